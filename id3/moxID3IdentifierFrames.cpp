#include "id3/moxID3IdentifierFrames.h"

#include <cstdio>
#include <vector>

#include "id3/moxID3Encoding.h"
#include "mediainfo/moxSwap.h"
#include "mediainfo/moxText.h"

constinit const ClassOf<TmoxID3v22UFITag, ID3ItemClass> TmoxID3v22UFITagClass{"TmoxID3v22UFITag",
                                                                              &TmoxID3v22TagClass};
constinit const ClassOf<TmoxID3v23UFIDTag, ID3ItemClass> TmoxID3v23UFIDTagClass{"TmoxID3v23UFIDTag",
                                                                               &TmoxID3v23TagClass};
constinit const ClassOf<TmoxID3v22PCSTag, ID3ItemClass> TmoxID3v22PCSTagClass{"TmoxID3v22PCSTag",
                                                                              &TmoxID3v22CustomTagClass};
constinit const ClassOf<TmoxID3v23PCSTTag, ID3ItemClass> TmoxID3v23PCSTTagClass{"TmoxID3v23PCSTTag",
                                                                               &TmoxID3v23CustomTagClass};
constinit const ClassOf<TmoxID3v23PCNTTag, ID3ItemClass> TmoxID3v23PCNTTagClass{"TmoxID3v23PCNTTag",
                                                                               &TmoxID3v23CustomTagClass};
constinit const ClassOf<TmoxID3v23POPMTag, ID3ItemClass> TmoxID3v23POPMTagClass{"TmoxID3v23POPMTag",
                                                                               &TmoxID3v23PCNTTagClass};
constinit const ClassOf<TmoxID3v23MCDITag, ID3ItemClass> TmoxID3v23MCDITagClass{"TmoxID3v23MCDITag",
                                                                               &TmoxID3v23TagClass};
constinit const ClassOf<TmoxID3v23RGADTag, ID3ItemClass> TmoxID3v23RGADTagClass{"TmoxID3v23RGADTag",
                                                                               &TmoxID3v23CustomTagClass};

std::u16string UniqueFileIDText(const std::string& owner, const std::vector<uint8_t>& identifier) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text = AnsiToText(owner);
  text.reserve(text.size() + 2 + identifier.size() * 4);
  text += u": ";
  for (uint8_t b : identifier) {
    if (b >= 0x20) {
      text += char16_t(b);
    } else {
      text += u"\\x";
      text += kHex[b >> 4];
      text += kHex[b & 0x0F];
    }
  }
  return text;
}

uint32_t ReadPodcastValue(TmoxStream& body) {
  uint8_t b[4];
  body.ReadBuffer(b, 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}

std::u16string PodcastValueText(uint32_t value) {
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08X", value);
  return AsciiToText(buffer);
}

void TmoxID3v23PCNTTag::LoadData(TmoxStream& body) {
  // Only the last eight bytes of a longer counter remain.
  uint8_t b;
  while (body.Read(&b, 1) == 1) {
    counter_ = (counter_ << 8) | b;
    counterPresent_ = true;
  }
}

std::u16string TmoxID3v23PCNTTag::GetValueText() const {
  // A counter of eight or more bytes may have its top bit set: it is shown unsigned.
  return counterPresent_ ? AsciiToText(std::to_string(counter_)) : std::u16string();
}

void TmoxID3v23POPMTag::LoadData(TmoxStream& body) {
  email_ = ReadAnsiString(body, -1);
  rating_ = body.ReadByte();
  TmoxID3v23PCNTTag::LoadData(body);
}

std::u16string TmoxID3v23POPMTag::GetValueText() const {
  std::u16string text = AsciiToText(std::to_string(rating_));
  if (!email_.empty()) text += u", (" + AnsiToText(email_) + u")";
  return text;
}

void TmoxID3v23RGADTag::LoadData(TmoxStream& body) {
  if (body.Size() != 8) return;
  uint32_t peak;
  uint16_t radio, audiophile;
  body.ReadBuffer(&peak, 4);
  body.ReadBuffer(&radio, 2);
  body.ReadBuffer(&audiophile, 2);
  peak_ = Swap32(peak);
  radioAdjustment_ = Swap16(radio);
  audiophileAdjustment_ = Swap16(audiophile);
}

std::u16string TmoxID3v23RGADTag::GetValueText() const {
  return AsciiToText(std::to_string(peak_) + " " + std::to_string(radioAdjustment_) + " " +
                     std::to_string(audiophileAdjustment_));
}
