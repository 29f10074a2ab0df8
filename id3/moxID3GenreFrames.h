#pragma once
#include <cstdint>
#include <string>

#include "id3/moxID3TextFrames.h"

// The name of ID3v1 genre `index` (0-191); empty for any other value.
std::u16string GenreName(int32_t index);

// The genre frame of ID3v2.2: one item per genre entry, its number in the item's Data.
class TmoxID3v22TCOTag : public TmoxID3v22CustomEncodingTextListTag {
public:
  using TmoxID3v22CustomEncodingTextListTag::TmoxID3v22CustomEncodingTextListTag;
  void LoadData(TmoxStream& body) override;
};

// The genre frame of ID3v2.3/2.4: one item per genre entry, its number in the item's Data.
class TmoxID3v23TCONTag : public TmoxID3v23CustomEncodingTextListTag {
public:
  using TmoxID3v23CustomEncodingTextListTag::TmoxID3v23CustomEncodingTextListTag;
  void LoadData(TmoxStream& body) override;
};

extern const ClassOf<TmoxID3v22TCOTag, ID3ItemClass> TmoxID3v22TCOTagClass;
extern const ClassOf<TmoxID3v23TCONTag, ID3ItemClass> TmoxID3v23TCONTagClass;
