#include "id3/moxID3v1.h"

#include <cstring>

constinit const ClassOf<TmoxID31Header, TmoxID31HeaderMeta> TmoxID31HeaderClass{"TmoxID31Header", &TmoxID3ItemClass};

namespace {

bool HasMagicAt(TmoxStream& stream, int64_t pos, const char* magic, size_t length) {
  char bytes[4];
  stream.Seek(pos);
  return stream.Read(bytes, length) == length && std::memcmp(bytes, magic, length) == 0;
}

bool HasEnhancedBlock(TmoxStream& stream, int64_t remaining) {
  return remaining >= TmoxID31Header::kEnhancedOffset &&
         HasMagicAt(stream, stream.Size() - TmoxID31Header::kEnhancedOffset, "TAG+", 4);
}

}  // namespace

bool TmoxID31HeaderMeta::canLoadFromStream(const ItemClass&, TmoxStream& stream) const {
  StreamPositionGuard guard(stream);
  const int64_t remaining = stream.Remaining();
  if (remaining < TmoxID31Header::kBlockSize) return false;
  if (HasEnhancedBlock(stream, remaining)) return true;
  return HasMagicAt(stream, stream.Size() - TmoxID31Header::kBlockSize, "TAG", 3);
}

TmoxID31Header::TmoxID31Header(const ItemClass& cls, TmoxMediaInfoParentItem* parent) : TmoxID3Item(cls, parent) {
  AdoptAsOwners(TmoxID3HeaderItem::ID31Header);
}

void TmoxID31Header::LoadFromStream(TmoxStream& stream) {
  std::memset(enhanced_, 0, sizeof enhanced_);
  std::memset(block_, 0, sizeof block_);
  const int64_t remaining = stream.Remaining();
  if (remaining < kBlockSize) return;
  if (HasEnhancedBlock(stream, remaining)) {
    stream.Seek(stream.Size() - kEnhancedOffset);
    stream.ReadBuffer(enhanced_, kEnhancedSize);
  }
  stream.Seek(stream.Size() - kBlockSize);
  stream.ReadBuffer(block_, kBlockSize);
}
