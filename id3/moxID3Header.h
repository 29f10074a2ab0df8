#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "id3/moxID3Item.h"

// Indexes of the tag header's flags for GetFlag.
enum TmoxID3TagFlag : int {
  kTagFooter = 4,
  kTagExperimental = 5,
  kTagExtendedHeader = 6,
  // ID3v2.2's name for the extended header's bit; the reader reads it as an extended header.
  kTagCompression = 6,
  kTagUnsynchronisation = 7,
};

// The bytes of the tag header, and of the footer where there is one.
inline constexpr int kID3v2HeaderSize = 10;

// The name of flag `index` in the layout of an ID3v2.`major` tag header ("footer present");
// null for a bit that layout reserves.
const char* TagFlagName(int major, int index);

// The 10-byte ID3v2 tag header (all versions); reads the 6 bytes up to the size field.
class TmoxID3v22Header : public TmoxID3Item {
public:
  TmoxID3v22Header(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  void LoadFromStream(TmoxStream& stream) override;
  // "ID3v4.0" for a version 2.4.0 tag.
  std::u16string GetValueText() const override;
  // Bit `index` of the flags byte (see TmoxID3TagFlag).
  bool GetFlag(int index) const { return index >= 0 && index < 8 && (flags_ >> index) & 1; }
  uint8_t MajorVersion() const { return majorVersion_; }
  uint8_t Revision() const { return revision_; }
  uint8_t Flags() const { return flags_; }

private:
  uint8_t identifier_[3]{};
  uint8_t majorVersion_ = 0;
  uint8_t revision_ = 0;
  uint8_t flags_ = 0;
};

// Class-level test of the tag header: does the stream begin with "ID3"?
class TmoxID3v22HeaderMeta : public ID3ItemClass {
public:
  using ID3ItemClass::ID3ItemClass;
  bool canLoadFromStream(const ItemClass& self, TmoxStream& stream) const override;
};

// The extended header at the start of the tag body, read by its plain 32-bit size and skipped.
class TmoxID3v22ExtendedHeader : public TmoxID3Item {
public:
  TmoxID3v22ExtendedHeader(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  void LoadFromStream(TmoxStream& stream) override;
  // The bytes LoadFromStream reads exactly for the size field `size`: the 4 size bytes and the
  // fields the size holds; the rest it skips.
  static int64_t FieldBytes(uint32_t size);
  bool GetFlag(int index) const;
  const uint8_t* FlagBytes() const { return flags_; }
  const uint8_t* PaddingSize() const { return paddingSize_; }
  const uint8_t* CRC() const { return crc_; }

private:
  uint8_t flags_[2]{};
  uint8_t paddingSize_[4]{};
  uint8_t crc_[4]{};
};

// The bytes an ID3v2 tag spans, as its 10-byte header declares them.
struct TmoxID3v2Extent {
  // The body size of the header's syncsafe size field (the extended header included).
  uint32_t BodySize = 0;
  // An ID3v2.4 tag with the footer flag: 10 footer bytes follow the body.
  bool Footer = false;
  // The size field as stored; the reader masks off each byte's top bit.
  std::array<uint8_t, 4> SizeBytes{};
  // The extended header's size field as the reader reads it, a plain 32-bit count of the bytes
  // after it, in every version; none without the flag (kTagExtendedHeader) or when the bytes
  // given end before it.
  std::optional<uint32_t> ExtendedHeaderSize;
  // Header, body and footer: where the tag ends, counted from the header's start.
  int64_t TagSize() const { return kID3v2HeaderSize + int64_t(BodySize) + (Footer ? kID3v2HeaderSize : 0); }
  // Where the reader looks for the first frame, counted from the header's start: after the
  // extended header as it reads it.
  int64_t FramesStart() const { return kID3v2HeaderSize + (ExtendedHeaderSize ? 4 + int64_t(*ExtendedHeaderSize) : 0); }
  bool operator==(const TmoxID3v2Extent&) const = default;
};

// The extent of the tag whose header `head` begins with; none when `head` holds fewer than
// 10 bytes or does not begin with "ID3". The extended header's size needs 14 bytes.
std::optional<TmoxID3v2Extent> PeekID3v2Extent(std::span<const uint8_t> head);

extern const ClassOf<TmoxID3v22Header, TmoxID3v22HeaderMeta> TmoxID3v22HeaderClass;
extern const ClassOf<TmoxID3v22ExtendedHeader, ID3ItemClass> TmoxID3v22ExtendedHeaderClass;
