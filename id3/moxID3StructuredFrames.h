#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "id3/moxID3Encoding.h"
#include "id3/moxID3TextFrames.h"

// The roles an involved people list names, in the order its value text shows them.
enum class TmoxIPLSRole { Arranger, DJMixer, Engineer, Instrument, Mixer, Producer, Count };

// The involved people list: a person for each recognised role, every other text in order.
class TmoxID3v23IPLSTag : public TmoxID3v23CustomEncodingTag {
public:
  using TmoxID3v23CustomEncodingTag::TmoxID3v23CustomEncodingTag;
  void LoadData(TmoxStream& body) override;
  // "Producer: John, ..." for the roles in table order, then the other entries.
  std::u16string GetValueText() const override;
  // The person of `role`; empty when the list names none.
  const std::u16string& Person(TmoxIPLSRole role) const { return people_[static_cast<size_t>(role)]; }
  // Texts that are not a recognised role or its person, in body order.
  const std::vector<std::u16string>& OtherEntries() const { return others_; }

private:
  std::array<std::u16string, static_cast<size_t>(TmoxIPLSRole::Count)> people_;
  std::vector<std::u16string> others_;
};

// One text of synchronised lyrics and the time it starts, in the frame's time stamp unit.
struct TmoxSYLTEntry {
  std::u16string Text;
  uint32_t TimeStamp = 0;
};

// Synchronised lyrics or text; its value is the content descriptor.
class TmoxID3v23SYLTTag : public TmoxID3v23CustomEncodingLangTag {
public:
  using TmoxID3v23CustomEncodingLangTag::TmoxID3v23CustomEncodingLangTag;
  void LoadData(TmoxStream& body) override;
  std::u16string GetValueText() const override { return descriptor_; }
  uint8_t TimeStampFormat() const { return timeStampFormat_; }
  uint8_t ContentType() const { return contentType_; }
  const std::u16string& ContentDescriptor() const { return descriptor_; }
  const std::vector<TmoxSYLTEntry>& Entries() const { return entries_; }

private:
  uint8_t timeStampFormat_ = 0;
  uint8_t contentType_ = 0;
  std::u16string descriptor_;
  std::vector<TmoxSYLTEntry> entries_;
};

// The languages of the audio, one entry per terminated string.
class TmoxID3v23TLANTag : public TmoxID3v23CustomEncodingTag {
public:
  using TmoxID3v23CustomEncodingTag::TmoxID3v23CustomEncodingTag;
  void LoadData(TmoxStream& body) override;
  // The languages joined with ", ", empty entries kept.
  std::u16string GetValueText() const override;
  const std::vector<std::u16string>& Languages() const { return languages_; }

private:
  std::vector<std::u16string> languages_;
};

// The file type; its value is the readable name of a known type code.
class TmoxID3v23TFLTTag : public TmoxID3v23CustomEncodingTextTag {
public:
  using TmoxID3v23CustomEncodingTextTag::TmoxID3v23CustomEncodingTextTag;
  std::u16string GetValueText() const override;
};

extern const ClassOf<TmoxID3v23IPLSTag, ID3ItemClass> TmoxID3v23IPLSTagClass;
extern const ClassOf<TmoxID3v23SYLTTag, ID3ItemClass> TmoxID3v23SYLTTagClass;
extern const ClassOf<TmoxID3v23TLANTag, ID3ItemClass> TmoxID3v23TLANTagClass;
extern const ClassOf<TmoxID3v23TFLTTag, ID3ItemClass> TmoxID3v23TFLTTagClass;
