/*
 * Loads the ID3v2.3 private frame and offers several readings of its private data: 8-bit text,
 * UTF-8, UTF-16, a GUID, a 32-bit number or hex bytes. The base PRIV class reads the owner
 * identifier and leaves the rest as rawData_. Each variant overrides only GetValueText and reads
 * rawData_ afresh on every call. The variants' class objects chain to the keyed PRIVEx class
 * object, which points at the PRIV class object.
 */
#include "id3/moxID3PrivateFrames.h"

#include <cstdio>

#include "mediainfo/moxText.h"

constinit const ClassOf<TmoxID3v23PRIVTag, ListedFrameMeta> TmoxID3v23PRIVTagClass{"TmoxID3v23PRIVTag",
                                                                                   &TmoxID3v23TagClass};
constinit const KeyedFrameMeta TmoxID3v23PRIVExTagClass{"TmoxID3v23PRIVExTag", &TmoxID3v23PRIVTagClass,
                                                        "TmoxID3v23PRIVEx", false};
constinit const ClassOf<TmoxID3v23PRIVExUTF8Tag, ID3ItemClass> TmoxID3v23PRIVExUTF8TagClass{"TmoxID3v23PRIVExUTF8Tag",
                                                                                            &TmoxID3v23PRIVExTagClass};
constinit const ClassOf<TmoxID3v23PRIVExUnicodeTag, ID3ItemClass> TmoxID3v23PRIVExUnicodeTagClass{
    "TmoxID3v23PRIVExUnicodeTag", &TmoxID3v23PRIVExTagClass};
constinit const ClassOf<TmoxID3v23PRIVExGUIDTag, ID3ItemClass> TmoxID3v23PRIVExGUIDTagClass{"TmoxID3v23PRIVExGUIDTag",
                                                                                            &TmoxID3v23PRIVExTagClass};
constinit const ClassOf<TmoxID3v23PRIVExDWORDTag, ID3ItemClass> TmoxID3v23PRIVExDWORDTagClass{
    "TmoxID3v23PRIVExDWORDTag", &TmoxID3v23PRIVExTagClass};
constinit const ClassOf<TmoxID3v23PRIVExHexTag, ID3ItemClass> TmoxID3v23PRIVExHexTagClass{"TmoxID3v23PRIVExHexTag",
                                                                                          &TmoxID3v23PRIVExTagClass};

namespace {

TmoxMemoryStream DataStream(const TmoxBytes& data) { return TmoxMemoryStream(data.data(), data.size()); }

// n is the count of characters snprintf wrote and becomes the length of the text; the GUID form is
// 38 characters and the number form 8, both within the 64-byte buffer.
std::u16string Formatted(const char* format, auto... values) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  return AsciiToText(std::string_view(buffer, static_cast<size_t>(n)));
}

}  // namespace

TmoxID3v23PRIVTag::TmoxID3v23PRIVTag(const ItemClass& cls, TmoxMediaInfoParentItem* parent)
    : TmoxID3v23Tag(cls, parent) {
  // Only a class object that reports being listed in its owner puts the frame in the PRIV list.
  if (ID3Class().IsListedInOwner()) EnterOwnerList(TmoxID3FrameList::PRIV);
}

void TmoxID3v23PRIVTag::LoadData(TmoxStream& body) {
  // The owner identifier is read first, so the base LoadData takes only what follows it as the
  // private data.
  ownerID_ = ReadAnsiString(body, -1);
  TmoxID3v23Tag::LoadData(body);
}

std::u16string TmoxID3v23PRIVTag::GetName() const { return AnsiToText(ownerID_); }

std::u16string TmoxID3v23PRIVTag::GetValueText() const {
  // A new memory stream over rawData_ is made on each call, so reading the value leaves the stored
  // data untouched.
  TmoxMemoryStream data = DataStream(rawData_);
  return AnsiToText(ReadAnsiString(data, -1));
}

std::u16string TmoxID3v23PRIVExUTF8Tag::GetValueText() const {
  TmoxMemoryStream data = DataStream(rawData_);
  return ReadUTF8String(data, -1);
}

std::u16string TmoxID3v23PRIVExUnicodeTag::GetValueText() const {
  TmoxMemoryStream data = DataStream(rawData_);
  return ReadUnicodeString(data, -1);
}

// Empty data gives empty text, and fewer than 16 bytes give the stream read error text. The first
// three groups are read little-endian and the last eight bytes are printed in order, so bytes 01
// 02 03 04 05 06 07 08 give "{04030201-0605-0807-" followed by bytes 8 to 15.
std::u16string TmoxID3v23PRIVExGUIDTag::GetValueText() const {
  if (rawData_.empty()) return {};
  if (rawData_.size() < 16) return AsciiToText(kStreamReadError);
  const uint8_t* b = rawData_.data();
  const uint32_t d1 = LoadLE32(b);
  const unsigned d2 = LoadLE16(b + 4);
  const unsigned d3 = LoadLE16(b + 6);
  return Formatted("{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}", d1, d2, d3, b[8], b[9], b[10], b[11], b[12],
                   b[13], b[14], b[15]);
}

std::u16string TmoxID3v23PRIVExDWORDTag::GetValueText() const {
  if (rawData_.empty()) return {};
  if (rawData_.size() < 4) return AsciiToText(kStreamReadError);
  // Bytes 78 56 34 12 give "12345678"; bytes past the fourth are not shown.
  return Formatted("%.8X", LoadLE32(rawData_.data()));
}

std::u16string TmoxID3v23PRIVExHexTag::GetValueText() const {
  std::u16string text;
  // The reserve allows three characters per byte: a blank and a hex pair.
  text.reserve(rawData_.size() * 3);
  for (uint8_t b : rawData_) {
    if (!text.empty()) text += u' ';
    AppendHex(text, b);
  }
  return text;
}
