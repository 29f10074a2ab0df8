#pragma once
#include "id3/moxID3TextFrames.h"

// The genre frame of ID3v2.2.
class TmoxID3v22TCOTag : public TmoxID3v22CustomEncodingTextListTag {
public:
  using TmoxID3v22CustomEncodingTextListTag::TmoxID3v22CustomEncodingTextListTag;
};

// The genre frame of ID3v2.3/2.4.
class TmoxID3v23TCONTag : public TmoxID3v23CustomEncodingTextListTag {
public:
  using TmoxID3v23CustomEncodingTextListTag::TmoxID3v23CustomEncodingTextListTag;
};

extern const ClassOf<TmoxID3v22TCOTag, ID3ItemClass> TmoxID3v22TCOTagClass;
extern const ClassOf<TmoxID3v23TCONTag, ID3ItemClass> TmoxID3v23TCONTagClass;
