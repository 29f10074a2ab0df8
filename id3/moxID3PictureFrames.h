#pragma once
#include "id3/moxID3Encoding.h"

// The attached picture of ID3v2.2.
class TmoxID3v22PICTag : public TmoxID3v22CustomEncodingTag {
public:
  using TmoxID3v22CustomEncodingTag::TmoxID3v22CustomEncodingTag;
};

// The attached picture of ID3v2.3/2.4.
class TmoxID3v23APICTag : public TmoxID3v23CustomEncodingMIMETypeTag {
public:
  using TmoxID3v23CustomEncodingMIMETypeTag::TmoxID3v23CustomEncodingMIMETypeTag;
};

// The general encapsulated object.
class TmoxID3v23GEOBTag : public TmoxID3v23CustomEncodingMIMETypeTag {
public:
  using TmoxID3v23CustomEncodingMIMETypeTag::TmoxID3v23CustomEncodingMIMETypeTag;
};

extern const ClassOf<TmoxID3v22PICTag, ID3ItemClass> TmoxID3v22PICTagClass;
extern const ClassOf<TmoxID3v23APICTag, ID3ItemClass> TmoxID3v23APICTagClass;
extern const ClassOf<TmoxID3v23GEOBTag, ID3ItemClass> TmoxID3v23GEOBTagClass;
