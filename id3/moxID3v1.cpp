/*
 * Reads the ID3v1 block at the end of a stream and the enhanced "TAG+" block that may sit before
 * it, keeping both as raw bytes and decoding text only when Fields or EnhancedFields is asked. The
 * class-level test and LoadFromStream both measure from the stream's size, not its position, and
 * both need at least one 128-byte block left unread. The enhanced block is only looked for when
 * 355 bytes remain. Each field accessor checks its block's magic before slicing the block at fixed
 * offsets.
 */
#include "id3/moxID3v1.h"

#include <cstring>
#include <string_view>

#include "mediainfo/moxText.h"

constinit const ClassOf<TmoxID31Header, TmoxID31HeaderMeta> TmoxID31HeaderClass{"TmoxID31Header", &TmoxID3ItemClass};

namespace {

// Reads `length` bytes at `pos` and compares them with the magic, so `length` must not exceed 4,
// the size of the local buffer. A short read counts as no match. The stream position moves, so
// callers restore or reset it.
bool HasMagicAt(TmoxStream& stream, int64_t pos, const char* magic, size_t length) {
  char bytes[4];
  stream.Seek(pos);
  return stream.Read(bytes, length) == length && std::memcmp(bytes, magic, length) == 0;
}

// The enhanced block starts 355 bytes before the end (its 227 bytes plus the 128-byte ID3v1
// block), so at least that much must remain unread for it to count.
bool HasEnhancedBlock(TmoxStream& stream, int64_t remaining) {
  return remaining >= TmoxID31Header::kEnhancedOffset &&
         HasMagicAt(stream, stream.Size() - TmoxID31Header::kEnhancedOffset, "TAG+", 4);
}

// A fixed-width text field: up to its first zero byte, trailing spaces removed.
std::u16string FieldText(const uint8_t* bytes, size_t width) {
  std::string_view field(reinterpret_cast<const char*>(bytes), width);
  // Without a zero byte find returns npos, and substr(0, npos) keeps the whole field.
  field = field.substr(0, field.find('\0'));
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return AnsiToText(field);
}

}  // namespace

bool TmoxID31HeaderMeta::canLoadFromStream(const ItemClass&, TmoxStream& stream) const {
  // The guard puts the position back after the probes' seeks, as the class-level test promises.
  StreamPositionGuard guard(stream);
  const int64_t remaining = stream.Remaining();
  // A stream with fewer than 128 bytes left cannot end in an ID3v1 block.
  if (remaining < TmoxID31Header::kBlockSize) return false;
  // A "TAG+" block is enough on its own, even when the last 128 bytes lack "TAG".
  if (HasEnhancedBlock(stream, remaining)) return true;
  return HasMagicAt(stream, stream.Size() - TmoxID31Header::kBlockSize, "TAG", 3);
}

TmoxID31Header::TmoxID31Header(const ItemClass& cls, TmoxMediaInfoParentItem* parent) : TmoxID3Item(cls, parent) {
  AdoptAsOwners(TmoxID3HeaderItem::ID31Header);
}

void TmoxID31Header::LoadFromStream(TmoxStream& stream) {
  // Both buffers are cleared first, so a block that is absent or not read holds no magic, and its
  // accessor returns empty fields.
  std::memset(enhanced_, 0, sizeof enhanced_);
  std::memset(block_, 0, sizeof block_);
  const int64_t remaining = stream.Remaining();
  if (remaining < kBlockSize) return;
  if (HasEnhancedBlock(stream, remaining)) {
    stream.Seek(stream.Size() - kEnhancedOffset);
    stream.ReadBuffer(enhanced_, kEnhancedSize);
  }
  // Reading the last 128 bytes leaves the stream at its end.
  stream.Seek(stream.Size() - kBlockSize);
  stream.ReadBuffer(block_, kBlockSize);
}

bool TmoxID31Header::HoldsID3v1Block() const { return std::memcmp(block_, "TAG", 3) == 0; }

bool TmoxID31Header::HoldsEnhancedBlock() const { return std::memcmp(enhanced_, "TAG+", 4) == 0; }

TmoxID3v1Fields TmoxID31Header::Fields() const {
  TmoxID3v1Fields f;
  if (!HoldsID3v1Block()) return f;
  // Layout of the 128 bytes: "TAG", then title at 3, artist at 33 and album at 63 (30 bytes each),
  // year at 93 (4 bytes), comment from 97, and track and genre in the last bytes.
  f.Title = FieldText(block_ + 3, 30);
  f.Artist = FieldText(block_ + 33, 30);
  f.Album = FieldText(block_ + 63, 30);
  f.Year = FieldText(block_ + 93, 4);
  // ID3v1.1: a zero byte ends a 28-byte comment and the track number follows.
  const bool v11 = block_[125] == 0 && block_[126] != 0;
  // Example: byte 125 = 0 and byte 126 = 7 give a 28-byte comment and track 7. A zero at byte 126
  // keeps the full 30-byte comment and track 0.
  f.Comment = FieldText(block_ + 97, v11 ? 28 : 30);
  f.Track = v11 ? block_[126] : 0;
  f.Genre = block_[127];
  return f;
}

TmoxID3v1EnhancedFields TmoxID31Header::EnhancedFields() const {
  TmoxID3v1EnhancedFields f;
  if (!HoldsEnhancedBlock()) return f;
  // Layout of the 227 bytes: "TAG+", then title, artist and album of 60 bytes each at 4, 64 and
  // 124, the speed byte at 184, a 30-byte genre at 185, and 6-byte start and end times at 215 and
  // 221.
  f.Title = FieldText(enhanced_ + 4, 60);
  f.Artist = FieldText(enhanced_ + 64, 60);
  f.Album = FieldText(enhanced_ + 124, 60);
  f.Speed = enhanced_[184];
  f.Genre = FieldText(enhanced_ + 185, 30);
  f.StartTime = FieldText(enhanced_ + 215, 6);
  f.EndTime = FieldText(enhanced_ + 221, 6);
  return f;
}
