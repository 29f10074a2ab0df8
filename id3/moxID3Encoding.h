#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "id3/moxID3Frame.h"

// Text encoding bytes of frame bodies.
enum : uint8_t {
  kEncodingAnsi = 0,     // 8-bit text in the system code page
  kEncodingUTF16 = 1,    // UTF-16 with byte order mark
  kEncodingUTF16BE = 2,  // UTF-16 big-endian
  kEncodingUTF8 = 3,
};

inline constexpr const char* kUnknownEncode = "Unknown encode";

// String readers: read from the stream's position up to a terminator or the end, consuming
// at most `limit` counting units (bytes or 16-bit units, the terminator included); limit -1
// is no limit, 0 or any other negative value reads nothing. They never fail on missing data.

// Bytes up to a 0x00 byte.
std::string ReadAnsiString(TmoxStream& stream, int limit);
// UTF-16 with an optional byte order mark (a leading mark is not counted against the limit).
std::u16string ReadUnicodeString(TmoxStream& stream, int limit);
// UTF-16 big-endian; a leading FE FF stays as U+FEFF.
std::u16string ReadUnicodeBEString(TmoxStream& stream, int limit);
// UTF-8 bytes up to a 0x00 byte.
std::u16string ReadUTF8String(TmoxStream& stream, int limit);
// Dispatches on the encoding byte; a value above 3 fails with "Unknown encode".
std::u16string ReadEncodedString(TmoxStream& stream, uint8_t encoding, int limit);
// A frame's text field: as ReadEncodedString, but a value above 3 reads nothing and fails the
// stream with "Unknown encode" (TmoxStream::Fail) instead of throwing; the frame's reading
// then ends with that failure.
std::u16string ReadTextField(TmoxStream& stream, uint8_t encoding, int limit);
// The strings from the stream's position to its end, each read like ReadEncodedString with no
// limit: the values after the first of an ID3v2.4 multi-value frame. Empty strings at the end
// (trailing terminators) are left out.
std::vector<std::u16string> ReadFurtherStrings(TmoxStream& stream, uint8_t encoding);

// A frame whose body starts with an encoding byte, on the custom frame of its version.
template <class Base>
class TmoxID3EncodingBody : public Base {
public:
  using Base::Base;
  void LoadData(TmoxStream& body) override { encoding_ = body.ReadByte(); }
  uint8_t Encoding() const { return encoding_; }

protected:
  uint8_t encoding_ = 0;
};

// A frame whose body goes on, after what Base reads, with a 3-byte language.
template <class Base>
class TmoxID3LanguageBody : public Base {
public:
  using Base::Base;
  void LoadData(TmoxStream& body) override {
    Base::LoadData(body);
    body.ReadBuffer(language_, 3);
  }
  std::string_view Language() const { return {reinterpret_cast<const char*>(language_), 3}; }

protected:
  uint8_t language_[3]{};
};

// An ID3v2.2 frame whose body starts with an encoding byte.
class TmoxID3v22CustomEncodingTag : public TmoxID3EncodingBody<TmoxID3v22CustomTag> {
public:
  using TmoxID3EncodingBody::TmoxID3EncodingBody;
};

// An ID3v2.2 frame whose body starts with an encoding byte and a 3-byte language.
class TmoxID3v22CustomEncodingLangTag : public TmoxID3LanguageBody<TmoxID3v22CustomEncodingTag> {
public:
  using TmoxID3LanguageBody::TmoxID3LanguageBody;
};

// An ID3v2.3/2.4 frame whose body starts with an encoding byte.
class TmoxID3v23CustomEncodingTag : public TmoxID3EncodingBody<TmoxID3v23CustomTag> {
public:
  using TmoxID3EncodingBody::TmoxID3EncodingBody;
};

// An ID3v2.3/2.4 frame whose body starts with an encoding byte and a 3-byte language.
class TmoxID3v23CustomEncodingLangTag : public TmoxID3LanguageBody<TmoxID3v23CustomEncodingTag> {
public:
  using TmoxID3LanguageBody::TmoxID3LanguageBody;
};

// An ID3v2.3/2.4 frame whose body starts with an encoding byte and an 8-bit MIME type.
class TmoxID3v23CustomEncodingMIMETypeTag : public TmoxID3v23CustomEncodingTag {
public:
  using TmoxID3v23CustomEncodingTag::TmoxID3v23CustomEncodingTag;
  void LoadData(TmoxStream& body) override;
  void DescribeFields(TmoxID3FrameFields& fields) const override;
  const std::string& MIMEType() const { return mimeType_; }

protected:
  std::string mimeType_;
};

extern const ClassOf<TmoxID3v22CustomEncodingTag, ID3ItemClass> TmoxID3v22CustomEncodingTagClass;
extern const ClassOf<TmoxID3v22CustomEncodingLangTag, ID3ItemClass> TmoxID3v22CustomEncodingLangTagClass;
extern const ClassOf<TmoxID3v23CustomEncodingTag, ID3ItemClass> TmoxID3v23CustomEncodingTagClass;
extern const ClassOf<TmoxID3v23CustomEncodingLangTag, ID3ItemClass> TmoxID3v23CustomEncodingLangTagClass;
extern const ClassOf<TmoxID3v23CustomEncodingMIMETypeTag, ID3ItemClass> TmoxID3v23CustomEncodingMIMETypeTagClass;
