/*
 * Reads the text fields of ID3 frame bodies in the four encodings that an encoding byte selects,
 * and defines the class objects of the frames whose bodies start with that byte. The string
 * readers share a count of units, `limit`. When the stream is held in memory they scan its bytes
 * directly and skip past the string; otherwise they read one unit at a time. ReadEncodedString
 * dispatches on the byte and throws on an unknown one, ReadTextField fails the stream instead, and
 * ReadFurtherStrings repeats the dispatch to the stream's end.
 */
#include "id3/moxID3Encoding.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "mediainfo/moxText.h"

// Each class object names its base's object, so each Lang and MIME-type class chains to an
// encoding class, which chains to its version's custom tag class.
constinit const ClassOf<TmoxID3v22CustomEncodingTag, ID3ItemClass> TmoxID3v22CustomEncodingTagClass{
    "TmoxID3v22CustomEncodingTag", &TmoxID3v22CustomTagClass};
constinit const ClassOf<TmoxID3v22CustomEncodingLangTag, ID3ItemClass> TmoxID3v22CustomEncodingLangTagClass{
    "TmoxID3v22CustomEncodingLangTag", &TmoxID3v22CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v23CustomEncodingTag, ID3ItemClass> TmoxID3v23CustomEncodingTagClass{
    "TmoxID3v23CustomEncodingTag", &TmoxID3v23CustomTagClass};
constinit const ClassOf<TmoxID3v23CustomEncodingLangTag, ID3ItemClass> TmoxID3v23CustomEncodingLangTagClass{
    "TmoxID3v23CustomEncodingLangTag", &TmoxID3v23CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v23CustomEncodingMIMETypeTag, ID3ItemClass> TmoxID3v23CustomEncodingMIMETypeTagClass{
    "TmoxID3v23CustomEncodingMIMETypeTag", &TmoxID3v23CustomEncodingTagClass};

namespace {

bool LimitReached(int limit) { return limit != -1 && limit <= 0; }

// The counting units a read may consume: all that remain, or `limit` of them.
size_t UnitsAllowed(const TmoxStream& stream, int limit, size_t unitSize) {
  // A trailing odd byte never makes a unit: 7 bytes left with unitSize 2 gives 3.
  const auto available = static_cast<size_t>(stream.Remaining()) / unitSize;
  return limit == -1 ? available : std::min(available, static_cast<size_t>(limit));
}

// The bytes of an 8-bit string in a memory stream, up to a 0x00 byte; the stream is left
// after the terminator.
std::string_view TakeAnsi(TmoxStream& stream, int limit) {
  const size_t span = LimitReached(limit) ? 0 : UnitsAllowed(stream, limit, 1);
  if (span == 0) return {};
  const auto* start = reinterpret_cast<const char*>(stream.Data() + stream.Position());
  // The search is bounded by `span`, so a string with no terminator within the limit ends at the
  // limit.
  const void* zero = std::memchr(start, 0, span);
  const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - start) : span;
  // The terminator is consumed only when found inside the span. For the bytes "AB\0", limit 2
  // gives "AB" and leaves the stream on the 0x00, while limit 3 gives "AB" and leaves it after the
  // 0x00.
  stream.Skip(static_cast<int64_t>(zero ? length + 1 : length));
  // The view points into the stream's own bytes, not a copy.
  return {start, length};
}

// The 16-bit units of a UTF-16 string, low byte first, up to a zero unit or the end.
std::u16string ReadUnits(TmoxStream& stream, int limit, bool markIsFree) {
  std::u16string units;
  if (LimitReached(limit) || stream.Remaining() < 2) return units;
  // A non-null Data() means the bytes are in memory; other streams take the unit-by-unit loop
  // below.
  if (const uint8_t* data = stream.Data()) {
    const uint8_t* p = data + stream.Position();
    const size_t pairs = static_cast<size_t>(stream.Remaining()) / 2;
    size_t allowed = UnitsAllowed(stream, limit, 2);
    // A leading byte order mark is not counted against the limit.
    const bool mark = (p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF);
    // `allowed < pairs` keeps the extra unit inside the bytes present. For FF FE 41 00 42 00 00 00
    // with limit 2, allowed becomes 3, the mark, 'A' and 'B' are taken, and 6 bytes are skipped,
    // leaving the stream on the zero unit.
    if (markIsFree && mark && allowed < pairs) ++allowed;
    size_t length = 0;
    while (length < allowed && (p[2 * length] | p[2 * length + 1]) != 0) ++length;
    units.resize(length);
    // On a little-endian host the low-byte-first pairs already have char16_t's layout.
    if constexpr (std::endian::native == std::endian::little)
      std::memcpy(units.data(), p, 2 * length);
    else
      for (size_t i = 0; i < length; ++i) units[i] = char16_t(LoadLE16(p + 2 * i));
    // length < allowed can only mean the scan stopped at a zero unit, since allowed never exceeds
    // pairs, so that terminator is skipped too.
    stream.Skip(static_cast<int64_t>(2 * (length < allowed ? length + 1 : length)));
    return units;
  }
  bool first = true;
  while (!LimitReached(limit) && stream.Remaining() >= 2) {
    const char16_t unit = char16_t(ReadLE16(stream));
    const bool freeMark = markIsFree && first && (unit == 0xFEFF || unit == 0xFFFE);
    // A limit of -1 is never counted down. A counted limit includes the terminator unit.
    if (limit >= 0 && !freeMark) --limit;
    first = false;
    if (unit == 0) break;
    units += unit;
  }
  return units;
}

// Exchanges the two bytes of each unit from `from` on: 0x4100 becomes 0x0041.
void SwapUnits(std::u16string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) text[i] = char16_t((text[i] >> 8) | (text[i] << 8));
}

}  // namespace

std::string ReadAnsiString(TmoxStream& stream, int limit) {
  if (stream.Data()) return std::string(TakeAnsi(stream, limit));
  std::string bytes;
  uint8_t b;
  // The terminator byte counts against the limit and is consumed but not kept.
  while (!LimitReached(limit) && stream.Read(&b, 1) == 1) {
    if (limit >= 0) --limit;
    if (b == 0) break;
    bytes += static_cast<char>(b);
  }
  return bytes;
}

std::u16string ReadUnicodeString(TmoxStream& stream, int limit) {
  std::u16string text = ReadUnits(stream, limit, true);
  // The units were read low byte first, so U+FEFF means the data was little-endian and needs no
  // change. 0xFFFE means the mark was FE FF, so the rest is swapped: FE FF 00 41 reads as FFFE
  // 4100 and gives "A".
  if (!text.empty() && text[0] == 0xFEFF) {
    text.erase(0, 1);
  } else if (!text.empty() && text[0] == 0xFFFE) {
    text.erase(0, 1);
    SwapUnits(text, 0);
  }
  return text;
}

std::u16string ReadUnicodeBEString(TmoxStream& stream, int limit) {
  // The mark is not free here. Swapping the low-byte-first units turns the big-endian bytes into
  // their values.
  std::u16string text = ReadUnits(stream, limit, false);
  SwapUnits(text, 0);
  return text;
}

std::u16string ReadUTF8String(TmoxStream& stream, int limit) {
  // The in-memory path decodes straight from the view, without building a std::string first.
  if (stream.Data()) return Utf8ToText(TakeAnsi(stream, limit));
  return Utf8ToText(ReadAnsiString(stream, limit));
}

std::u16string ReadEncodedString(TmoxStream& stream, uint8_t encoding, int limit) {
  switch (encoding) {
    case kEncodingAnsi:
      return stream.Data() ? AnsiToText(TakeAnsi(stream, limit)) : AnsiToText(ReadAnsiString(stream, limit));
    case kEncodingUTF16: return ReadUnicodeString(stream, limit);
    case kEncodingUTF16BE: return ReadUnicodeBEString(stream, limit);
    case kEncodingUTF8: return ReadUTF8String(stream, limit);
    default: throw EmoxError(kUnknownEncode);
  }
}

std::u16string ReadTextField(TmoxStream& stream, uint8_t encoding, int limit) {
  if (encoding > kEncodingUTF8) {
    stream.Fail(kUnknownEncode);
    return {};
  }
  return ReadEncodedString(stream, encoding, limit);
}

std::vector<std::u16string> ReadFurtherStrings(TmoxStream& stream, uint8_t encoding) {
  std::vector<std::u16string> strings;
  // A lone last byte of UTF-16 is never consumed: stop when a read makes no progress.
  for (int64_t before = stream.Position(); stream.Remaining() > 0; before = stream.Position()) {
    strings.push_back(ReadEncodedString(stream, encoding, -1));
    if (stream.Position() == before) break;
  }
  while (!strings.empty() && strings.back().empty()) strings.pop_back();
  return strings;
}

void TmoxID3v23CustomEncodingMIMETypeTag::DescribeFields(TmoxID3FrameFields& fields) const {
  TmoxID3v23CustomEncodingTag::DescribeFields(fields);
  fields.MimeType = mimeType_;
}

void TmoxID3v23CustomEncodingMIMETypeTag::LoadData(TmoxStream& body) {
  // The base reads the encoding byte first, so the MIME type is read from the byte after it,
  // unlimited, up to and past its 0x00.
  TmoxID3v23CustomEncodingTag::LoadData(body);
  mimeType_ = ReadAnsiString(body, -1);
}
