/*
 * Holds the class objects and shared helpers of the identifier-like frames: unique file
 * identifiers, podcast markers, play counters, popularimeters, music CD identifiers and replay
 * gain adjustments. Each class object names its base, so POPM derives from PCNT and reuses its
 * counter reading after its own e-mail and rating. The header's templates call UniqueFileIDText,
 * ReadPodcastValue and PodcastValueText, so the ID3v2.2 and ID3v2.3 frames share one body.
 * LoadData stores the fields, and GetValueText formats them.
 */
#include "id3/moxID3IdentifierFrames.h"

#include <vector>

#include "id3/moxID3Encoding.h"
#include "id3/moxID3Escapes.h"
#include "mediainfo/moxText.h"

constinit const ClassOf<TmoxID3v22UFITag, ID3ItemClass> TmoxID3v22UFITagClass{"TmoxID3v22UFITag", &TmoxID3v22TagClass};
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

// For example, owner "x" with identifier bytes 41 01 shows "x: A\x01".
std::u16string UniqueFileIDText(const std::string& owner, std::span<const uint8_t> identifier) {
  return AnsiToText(owner) + u": " +
         EscapeControlBytes(std::string_view(reinterpret_cast<const char*>(identifier.data()), identifier.size()));
}

// The four bytes are read little-endian, so PodcastValueText shows them in reverse of their stored
// order.
uint32_t ReadPodcastValue(TmoxStream& body) { return ReadLE32(body); }

// Bytes are printed from the highest (shift 24) down, so 1 gives "00000001".
std::u16string PodcastValueText(uint32_t value) {
  std::u16string text;
  for (int shift = 24; shift >= 0; shift -= 8) AppendHex(text, uint8_t(value >> shift));
  return text;
}

// Each byte shifts the counter left by 8, so bytes 01 02 give 258; a body longer than eight bytes
// pushes the earliest bytes out of the top. An empty body leaves counterPresent_ false, so no
// value is shown rather than 0.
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

// The order is needed: the e-mail string, then one rating byte, then the base reads every
// remaining byte as the counter.
void TmoxID3v23POPMTag::LoadData(TmoxStream& body) {
  email_ = ReadAnsiString(body, -1);
  rating_ = body.ReadByte();
  TmoxID3v23PCNTTag::LoadData(body);
}

// Rating 255 with e-mail "a@b" gives "255, (a@b)"; without an e-mail only "255" is shown, and the
// counter never appears.
std::u16string TmoxID3v23POPMTag::GetValueText() const {
  std::u16string text = AsciiToText(std::to_string(rating_));
  if (!email_.empty()) text += u", (" + AnsiToText(email_) + u")";
  return text;
}

// Any body that is not exactly 8 bytes leaves all three values at zero, so GetValueText shows "0 0
// 0".
void TmoxID3v23RGADTag::LoadData(TmoxStream& body) {
  if (body.Size() != 8) return;
  const uint32_t peak = ReadBE32(body);
  const uint16_t radio = ReadBE16(body);
  const uint16_t audiophile = ReadBE16(body);
  peak_ = peak;
  radioAdjustment_ = radio;
  audiophileAdjustment_ = audiophile;
}

// The adjustments are shown as raw unsigned 16-bit numbers, separated by spaces.
std::u16string TmoxID3v23RGADTag::GetValueText() const {
  return AsciiToText(std::to_string(peak_) + " " + std::to_string(radioAdjustment_) + " " +
                     std::to_string(audiophileAdjustment_));
}
