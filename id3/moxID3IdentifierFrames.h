#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "id3/moxID3Encoding.h"
#include "id3/moxID3Frame.h"

// "owner: identifier", identifier bytes from 0x20 on as the characters of the same code,
// bytes below as \xNN.
std::u16string UniqueFileIDText(const std::string& owner, std::span<const uint8_t> identifier);
// A podcast marker's four bytes: a little-endian number.
uint32_t ReadPodcastValue(TmoxStream& body);
// A podcast marker's value text: eight hex digits.
std::u16string PodcastValueText(uint32_t value);

// A unique file identifier on the raw-data frame Base of its version: an 8-bit owner, then the
// identifier bytes kept as the raw data; it enters its owner's list `List`.
template <class Base, TmoxID3FrameList List>
class TmoxID3UniqueFileIDBody : public Base {
public:
  TmoxID3UniqueFileIDBody(const ItemClass& cls, TmoxMediaInfoParentItem* parent) : Base(cls, parent) {
    this->EnterOwnerList(List);
  }
  void LoadData(TmoxStream& body) override {
    ownerID_ = ReadAnsiString(body, -1);
    Base::LoadData(body);
  }
  std::u16string GetValueText() const override { return UniqueFileIDText(ownerID_, this->rawData_); }
  const std::string& OwnerID() const { return ownerID_; }

private:
  std::string ownerID_;
};

// The ID3v2.2 unique file identifier.
class TmoxID3v22UFITag : public TmoxID3UniqueFileIDBody<TmoxID3v22Tag, TmoxID3FrameList::UFI> {
public:
  using TmoxID3UniqueFileIDBody::TmoxID3UniqueFileIDBody;
};

// The ID3v2.3/2.4 unique file identifier.
class TmoxID3v23UFIDTag : public TmoxID3UniqueFileIDBody<TmoxID3v23Tag, TmoxID3FrameList::UFID> {
public:
  using TmoxID3UniqueFileIDBody::TmoxID3UniqueFileIDBody;
};

// A podcast marker on the custom frame of its version: a 32-bit value shown as eight hex digits.
template <class Base>
class TmoxID3PodcastBody : public Base {
public:
  using Base::Base;
  void LoadData(TmoxStream& body) override { podcastValue_ = ReadPodcastValue(body); }
  std::u16string GetValueText() const override { return PodcastValueText(podcastValue_); }
  uint32_t PodcastValue() const { return podcastValue_; }

private:
  uint32_t podcastValue_ = 0;
};

// The ID3v2.2 podcast marker.
class TmoxID3v22PCSTag : public TmoxID3PodcastBody<TmoxID3v22CustomTag> {
public:
  using TmoxID3PodcastBody::TmoxID3PodcastBody;
};

// The ID3v2.3/2.4 podcast marker.
class TmoxID3v23PCSTTag : public TmoxID3PodcastBody<TmoxID3v23CustomTag> {
public:
  using TmoxID3PodcastBody::TmoxID3PodcastBody;
};

// The play counter: a big-endian number of any length, of which the last eight bytes count.
class TmoxID3v23PCNTTag : public TmoxID3v23CustomTag {
public:
  using TmoxID3v23CustomTag::TmoxID3v23CustomTag;
  void LoadData(TmoxStream& body) override;
  // The counter in decimal; empty when the body held none.
  std::u16string GetValueText() const override;
  bool CounterPresent() const { return counterPresent_; }
  uint64_t Counter() const { return counter_; }

private:
  bool counterPresent_ = false;
  uint64_t counter_ = 0;
};

// The popularimeter: e-mail, rating and play counter; its value is "rating, (e-mail)".
class TmoxID3v23POPMTag : public TmoxID3v23PCNTTag {
public:
  using TmoxID3v23PCNTTag::TmoxID3v23PCNTTag;
  void LoadData(TmoxStream& body) override;
  std::u16string GetValueText() const override;
  const std::string& Email() const { return email_; }
  uint8_t Rating() const { return rating_; }

private:
  std::string email_;
  uint8_t rating_ = 0;
};

// The music CD identifier: the table of contents kept as raw data, shown as its size.
class TmoxID3v23MCDITag : public TmoxID3v23Tag {
public:
  using TmoxID3v23Tag::TmoxID3v23Tag;
};

// The replay gain adjustment: peak, radio and audiophile adjustments, read from an 8-byte
// body only.
class TmoxID3v23RGADTag : public TmoxID3v23CustomTag {
public:
  using TmoxID3v23CustomTag::TmoxID3v23CustomTag;
  void LoadData(TmoxStream& body) override;
  std::u16string GetValueText() const override;
  uint32_t Peak() const { return peak_; }
  uint16_t RadioAdjustment() const { return radioAdjustment_; }
  uint16_t AudiophileAdjustment() const { return audiophileAdjustment_; }

private:
  uint32_t peak_ = 0;
  uint16_t radioAdjustment_ = 0;
  uint16_t audiophileAdjustment_ = 0;
};

extern const ClassOf<TmoxID3v22UFITag, ID3ItemClass> TmoxID3v22UFITagClass;
extern const ClassOf<TmoxID3v23UFIDTag, ID3ItemClass> TmoxID3v23UFIDTagClass;
extern const ClassOf<TmoxID3v22PCSTag, ID3ItemClass> TmoxID3v22PCSTagClass;
extern const ClassOf<TmoxID3v23PCSTTag, ID3ItemClass> TmoxID3v23PCSTTagClass;
extern const ClassOf<TmoxID3v23PCNTTag, ID3ItemClass> TmoxID3v23PCNTTagClass;
extern const ClassOf<TmoxID3v23POPMTag, ID3ItemClass> TmoxID3v23POPMTagClass;
extern const ClassOf<TmoxID3v23MCDITag, ID3ItemClass> TmoxID3v23MCDITagClass;
extern const ClassOf<TmoxID3v23RGADTag, ID3ItemClass> TmoxID3v23RGADTagClass;
