#pragma once
#include "id3/moxID3Encoding.h"
#include "id3/moxID3TextFrames.h"

// The involved people list.
class TmoxID3v23IPLSTag : public TmoxID3v23CustomEncodingTag {
public:
  using TmoxID3v23CustomEncodingTag::TmoxID3v23CustomEncodingTag;
};

// Synchronised lyrics or text.
class TmoxID3v23SYLTTag : public TmoxID3v23CustomEncodingLangTag {
public:
  using TmoxID3v23CustomEncodingLangTag::TmoxID3v23CustomEncodingLangTag;
};

// The languages of the audio.
class TmoxID3v23TLANTag : public TmoxID3v23CustomEncodingTag {
public:
  using TmoxID3v23CustomEncodingTag::TmoxID3v23CustomEncodingTag;
};

// The file type.
class TmoxID3v23TFLTTag : public TmoxID3v23CustomEncodingTextTag {
public:
  using TmoxID3v23CustomEncodingTextTag::TmoxID3v23CustomEncodingTextTag;
};

extern const ClassOf<TmoxID3v23IPLSTag, ID3ItemClass> TmoxID3v23IPLSTagClass;
extern const ClassOf<TmoxID3v23SYLTTag, ID3ItemClass> TmoxID3v23SYLTTagClass;
extern const ClassOf<TmoxID3v23TLANTag, ID3ItemClass> TmoxID3v23TLANTagClass;
extern const ClassOf<TmoxID3v23TFLTTag, ID3ItemClass> TmoxID3v23TFLTTagClass;
