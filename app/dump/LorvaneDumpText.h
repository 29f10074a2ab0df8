#pragma once
#include <cstddef>
#include <string>

#include "app/dump/LorvaneDumpModel.h"

// How the text of a dump is laid out.
struct TDumpTextOptions {
  bool Classes = false;  // a CLASS column, and rows for the headers and the ID3v1 item
  size_t Width = 0;      // the terminal's columns: longer values are cut with "…"; 0 cuts nothing
};

// Columns a line is laid out for when nothing is cut (notes are wrapped, long values moved
// under their row).
inline constexpr size_t kDumpPipeWidth = 80;

// The dump of one file as text, each line ending in "\n"; each further tag follows in a block
// headed "FILE (WHERE)".
std::string DumpText(const TDumpTag& tag, const TDumpTextOptions& options);
