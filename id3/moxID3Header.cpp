#include "id3/moxID3Header.h"

#include <cstring>

#include "mediainfo/moxSwap.h"
#include "mediainfo/moxText.h"

constinit const ClassOf<TmoxID3v22Header, TmoxID3v22HeaderMeta> TmoxID3v22HeaderClass{"TmoxID3v22Header",
                                                                                      &TmoxID3ItemClass};
constinit const ClassOf<TmoxID3v22ExtendedHeader, ID3ItemClass> TmoxID3v22ExtendedHeaderClass{
    "TmoxID3v22ExtendedHeader", &TmoxID3ItemClass};

std::optional<TmoxID3v2Extent> PeekID3v2Extent(std::span<const uint8_t> head) {
  if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0) return std::nullopt;
  return TmoxID3v2Extent{DecodeSyncSafe(head.data() + 6), head[3] == 4 && ((head[5] >> kTagFooter) & 1) != 0};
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

void TmoxID3v22Header::LoadFromStream(TmoxStream& stream) {
  uint8_t bytes[6];
  stream.ReadBuffer(bytes, 6);
  std::memcpy(identifier_, bytes, 3);
  majorVersion_ = bytes[3];
  revision_ = bytes[4];
  flags_ = bytes[5];
}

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

void TmoxID3v22ExtendedHeader::LoadFromStream(TmoxStream& stream) {
  uint32_t n = ReadBE32(stream);
  if (n > 2) {
    stream.ReadBuffer(flags_, 2);
    n -= 2;
  }
  if (n > 4) {
    stream.ReadBuffer(paddingSize_, 4);
    n -= 4;
  }
  if (n > 4) {
    stream.ReadBuffer(crc_, 4);
    n -= 4;
  }
  if (n != 0) stream.Skip(n);
}

bool TmoxID3v22ExtendedHeader::GetFlag(int index) const {
  if (index < 0 || index > 15) return false;
  const uint16_t word = LoadLE16(flags_);
  return (word >> index) & 1;
}
