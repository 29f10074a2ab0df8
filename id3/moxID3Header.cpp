/*
 * Reads the ID3v2 tag header and the extended header, and works out a tag's layout from its first
 * bytes. TmoxID3v22HeaderMeta tests a stream for the "ID3" magic before TmoxID3v22Header reads the
 * identifier, version and flag bytes. Both header classes make themselves the owner's header item
 * of their kind when constructed. PeekID3v2Extent works on a plain byte span instead, giving the
 * tag's total size and where frames start. FieldBytes repeats the extended header's read loop, so
 * a caller knows how many bytes LoadFromStream reads rather than skips.
 */
#include "id3/moxID3Header.h"

#include <cstring>

#include "mediainfo/moxSwap.h"
#include "mediainfo/moxText.h"

constinit const ClassOf<TmoxID3v22Header, TmoxID3v22HeaderMeta> TmoxID3v22HeaderClass{"TmoxID3v22Header",
                                                                                      &TmoxID3ItemClass};
constinit const ClassOf<TmoxID3v22ExtendedHeader, ID3ItemClass> TmoxID3v22ExtendedHeaderClass{
    "TmoxID3v22ExtendedHeader", &TmoxID3ItemClass};

namespace {

// The widths of the extended header's fields after its size: flags, padding size, CRC.
constexpr uint32_t kExtendedFieldWidths[] = {2, 4, 4};

}  // namespace

// Bit 6 means compression in v2.2 and extended header later (kTagCompression equals
// kTagExtendedHeader). Experimental exists only from major 3 and footer only from major 4, so
// TagFlagName(3, 4) is null while TagFlagName(4, 4) is "footer present".
const char* TagFlagName(int major, int index) {
  if (index == kTagUnsynchronisation) return "unsynchronisation";
  if (index == kTagExtendedHeader) return major == 2 ? "compression" : "extended header";
  if (index == kTagExperimental && major >= 3) return "experimental";
  if (index == kTagFooter && major >= 4) return "footer present";
  return nullptr;
}

std::optional<TmoxID3v2Extent> PeekID3v2Extent(std::span<const uint8_t> head) {
  // Only the length and the "ID3" magic are checked; the version and flag bytes are taken as they
  // are.
  if (head.size() < kID3v2HeaderSize || std::memcmp(head.data(), "ID3", 3) != 0) return std::nullopt;
  TmoxID3v2Extent extent;
  extent.BodySize = DecodeSyncSafe(head.data() + 6);
  // The footer counts only when the major version byte is 4, so the same bit in a v2.3 tag adds no
  // 10 bytes to TagSize.
  extent.Footer = head[3] == 4 && ((head[5] >> kTagFooter) & 1) != 0;
  std::memcpy(extent.SizeBytes.data(), head.data() + 6, 4);
  // The extended header's size is the plain 32-bit value right after the 10-byte header, so it
  // needs 14 bytes; with fewer, the extent lacks it and FramesStart gives 10.
  if (((head[5] >> kTagExtendedHeader) & 1) != 0 && head.size() >= kID3v2HeaderSize + 4)
    extent.ExtendedHeaderSize = LoadBE32(head.data() + kID3v2HeaderSize);
  return extent;
}

bool TmoxID3v22HeaderMeta::canLoadFromStream(const ItemClass&, TmoxStream& stream) const {
  StreamPositionGuard guard(stream);
  uint8_t magic[4];
  stream.ReadBuffer(magic, 4);
  return std::memcmp(magic, "ID3", 3) == 0;
}

TmoxID3v22Header::TmoxID3v22Header(const ItemClass& cls, TmoxMediaInfoParentItem* parent) : TmoxID3Item(cls, parent) {
  AdoptAsOwners(TmoxID3HeaderItem::Header);
}

// Reads the three identifier bytes, major version, revision and flags; the size field after them
// stays in the stream.
void TmoxID3v22Header::LoadFromStream(TmoxStream& stream) {
  uint8_t bytes[6];
  stream.ReadBuffer(bytes, 6);
  std::memcpy(identifier_, bytes, 3);
  majorVersion_ = bytes[3];
  revision_ = bytes[4];
  flags_ = bytes[5];
}

// The version bytes are printed as decimal numbers, so a 2.3.0 tag shows "ID3v3.0".
std::u16string TmoxID3v22Header::GetValueText() const {
  std::string text(reinterpret_cast<const char*>(identifier_), 3);
  text += 'v';
  text += std::to_string(majorVersion_);
  text += '.';
  text += std::to_string(revision_);
  return AnsiToText(text);
}

TmoxID3v22ExtendedHeader::TmoxID3v22ExtendedHeader(const ItemClass& cls, TmoxMediaInfoParentItem* parent)
    : TmoxID3Item(cls, parent) {
  AdoptAsOwners(TmoxID3HeaderItem::ExtendedHeader);
}

// The size counts the bytes after itself. Size 6 reads the flags (n becomes 4), stops at padding
// because 4 > 4 fails, then skips 4. Size 10 reads flags and padding and skips the last 4.
void TmoxID3v22ExtendedHeader::LoadFromStream(TmoxStream& stream) {
  uint32_t n = ReadBE32(stream);
  uint8_t* const fields[] = {flags_, paddingSize_, crc_};
  // A field is read while the size counts more bytes than it takes.
  for (size_t i = 0; i < std::size(fields) && n > kExtendedFieldWidths[i]; ++i) {
    stream.ReadBuffer(fields[i], kExtendedFieldWidths[i]);
    n -= kExtendedFieldWidths[i];
  }
  if (n != 0) stream.Skip(n);
}

// This uses the same strict > test as LoadFromStream, so FieldBytes(6) = 4 + 2 = 6 and
// FieldBytes(11) = 4 + 2 + 4 + 4 = 14; the two loops must change together.
int64_t TmoxID3v22ExtendedHeader::FieldBytes(uint32_t size) {
  int64_t bytes = 4;
  for (size_t i = 0; i < std::size(kExtendedFieldWidths) && size > kExtendedFieldWidths[i]; ++i) {
    bytes += kExtendedFieldWidths[i];
    size -= kExtendedFieldWidths[i];
  }
  return bytes;
}

// The two stored flag bytes are combined by LoadLE16; any index outside 0-15 gives false.
bool TmoxID3v22ExtendedHeader::GetFlag(int index) const {
  if (index < 0 || index > 15) return false;
  const uint16_t word = LoadLE16(flags_);
  return (word >> index) & 1;
}
