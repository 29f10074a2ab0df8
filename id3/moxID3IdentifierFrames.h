#pragma once
#include "id3/moxID3Frame.h"

// The unique file identifier of ID3v2.2.
class TmoxID3v22UFITag : public TmoxID3v22Tag {
public:
  using TmoxID3v22Tag::TmoxID3v22Tag;
};

// The unique file identifier of ID3v2.3/2.4.
class TmoxID3v23UFIDTag : public TmoxID3v23Tag {
public:
  using TmoxID3v23Tag::TmoxID3v23Tag;
};

// The podcast marker of ID3v2.2.
class TmoxID3v22PCSTag : public TmoxID3v22CustomTag {
public:
  using TmoxID3v22CustomTag::TmoxID3v22CustomTag;
  void LoadData(TmoxStream&) override {}
};

// The podcast marker of ID3v2.3/2.4.
class TmoxID3v23PCSTTag : public TmoxID3v23CustomTag {
public:
  using TmoxID3v23CustomTag::TmoxID3v23CustomTag;
  void LoadData(TmoxStream&) override {}
};

// The play counter.
class TmoxID3v23PCNTTag : public TmoxID3v23CustomTag {
public:
  using TmoxID3v23CustomTag::TmoxID3v23CustomTag;
  void LoadData(TmoxStream&) override {}
};

// The popularimeter.
class TmoxID3v23POPMTag : public TmoxID3v23PCNTTag {
public:
  using TmoxID3v23PCNTTag::TmoxID3v23PCNTTag;
};

// The music CD identifier.
class TmoxID3v23MCDITag : public TmoxID3v23Tag {
public:
  using TmoxID3v23Tag::TmoxID3v23Tag;
};

// The replay gain adjustment.
class TmoxID3v23RGADTag : public TmoxID3v23CustomTag {
public:
  using TmoxID3v23CustomTag::TmoxID3v23CustomTag;
  void LoadData(TmoxStream&) override {}
};

extern const ClassOf<TmoxID3v22UFITag, ID3ItemClass> TmoxID3v22UFITagClass;
extern const ClassOf<TmoxID3v23UFIDTag, ID3ItemClass> TmoxID3v23UFIDTagClass;
extern const ClassOf<TmoxID3v22PCSTag, ID3ItemClass> TmoxID3v22PCSTagClass;
extern const ClassOf<TmoxID3v23PCSTTag, ID3ItemClass> TmoxID3v23PCSTTagClass;
extern const ClassOf<TmoxID3v23PCNTTag, ID3ItemClass> TmoxID3v23PCNTTagClass;
extern const ClassOf<TmoxID3v23POPMTag, ID3ItemClass> TmoxID3v23POPMTagClass;
extern const ClassOf<TmoxID3v23MCDITag, ID3ItemClass> TmoxID3v23MCDITagClass;
extern const ClassOf<TmoxID3v23RGADTag, ID3ItemClass> TmoxID3v23RGADTagClass;
