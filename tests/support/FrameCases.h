#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ByteBuilder.h"

// Reader text written in a case as UTF-8 or as UTF-16.
struct CaseText {
  CaseText(const char* utf8);
  CaseText(const char16_t* text) : text(text) {}
  CaseText(std::u16string text) : text(std::move(text)) {}
  std::u16string text;
};

// A tag holding one frame, and what the reader makes of that frame. An empty class or name
// is not checked.
struct FrameCase {
  std::string name;
  Bytes tag;
  const char* className = nullptr;
  std::optional<CaseText> frameName;
  CaseText value = "";
  bool parseError = false;
};

// Loads each case's tag (the load must complete) and checks its one frame: class, name,
// value text, and the tag's parse error.
void ExpectFrames(std::span<const FrameCase> cases);
inline void ExpectFrames(std::initializer_list<FrameCase> cases) { ExpectFrames({cases.begin(), cases.size()}); }

// Adds a table of cases to those the coverage guard loads; returns true, for use as
//   const bool kRegistered = AddFrameCases(MyCases);
bool AddFrameCases(std::vector<FrameCase> (*cases)());
// Every table added so far.
const std::vector<std::vector<FrameCase> (*)()>& FrameCaseTables();
