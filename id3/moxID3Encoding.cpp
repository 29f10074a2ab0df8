#include "id3/moxID3Encoding.h"

#include "mediainfo/moxText.h"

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

// The 16-bit units of a UTF-16 string, low byte first, up to a zero unit or the end.
std::u16string ReadUnits(TmoxStream& stream, int limit, bool markIsFree) {
  std::u16string units;
  bool first = true;
  while (!LimitReached(limit) && stream.Remaining() >= 2) {
    uint8_t b[2];
    stream.ReadBuffer(b, 2);
    const char16_t unit = char16_t(b[0] | (b[1] << 8));
    const bool freeMark = markIsFree && first && (unit == 0xFEFF || unit == 0xFFFE);
    if (limit >= 0 && !freeMark) --limit;
    first = false;
    if (unit == 0) break;
    units += unit;
  }
  return units;
}

void SwapUnits(std::u16string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) text[i] = char16_t((text[i] >> 8) | (text[i] << 8));
}

}  // namespace

std::string ReadAnsiString(TmoxStream& stream, int limit) {
  std::string bytes;
  uint8_t b;
  while (!LimitReached(limit) && stream.Read(&b, 1) == 1) {
    if (limit >= 0) --limit;
    if (b == 0) break;
    bytes += static_cast<char>(b);
  }
  return bytes;
}

std::u16string ReadUnicodeString(TmoxStream& stream, int limit) {
  std::u16string text = ReadUnits(stream, limit, true);
  if (!text.empty() && text[0] == 0xFEFF) {
    text.erase(0, 1);
  } else if (!text.empty() && text[0] == 0xFFFE) {
    text.erase(0, 1);
    SwapUnits(text, 0);
  }
  return text;
}

std::u16string ReadUnicodeBEString(TmoxStream& stream, int limit) {
  std::u16string text = ReadUnits(stream, limit, false);
  SwapUnits(text, 0);
  return text;
}

std::u16string ReadUTF8String(TmoxStream& stream, int limit) { return Utf8ToText(ReadAnsiString(stream, limit)); }

std::u16string ReadEncodedString(TmoxStream& stream, uint8_t encoding, int limit) {
  switch (encoding) {
    case kEncodingAnsi: return AnsiToText(ReadAnsiString(stream, limit));
    case kEncodingUTF16: return ReadUnicodeString(stream, limit);
    case kEncodingUTF16BE: return ReadUnicodeBEString(stream, limit);
    case kEncodingUTF8: return ReadUTF8String(stream, limit);
    default: throw EmoxError(kUnknownEncode);
  }
}

void CommaJoin(std::u16string& text, std::u16string_view piece) {
  if (piece.empty()) return;
  if (!text.empty()) text += u", ";
  text += piece;
}

void TmoxID3v22CustomEncodingTag::LoadData(TmoxStream& body) { encoding_ = body.ReadByte(); }

void TmoxID3v22CustomEncodingLangTag::LoadData(TmoxStream& body) {
  TmoxID3v22CustomEncodingTag::LoadData(body);
  body.ReadBuffer(language_, 3);
}

void TmoxID3v23CustomEncodingTag::LoadData(TmoxStream& body) { encoding_ = body.ReadByte(); }

void TmoxID3v23CustomEncodingLangTag::LoadData(TmoxStream& body) {
  TmoxID3v23CustomEncodingTag::LoadData(body);
  body.ReadBuffer(language_, 3);
}

void TmoxID3v23CustomEncodingMIMETypeTag::LoadData(TmoxStream& body) {
  TmoxID3v23CustomEncodingTag::LoadData(body);
  mimeType_ = ReadAnsiString(body, -1);
}
