#pragma once
#include <cstdint>

#include "id3/moxID3Item.h"

// The ID3v1 block (the last 128 bytes) and the enhanced "TAG+" block before it, kept raw.
class TmoxID31Header : public TmoxID3Item {
public:
  TmoxID31Header(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  // Reads both blocks measured from the end; leaves the stream at its end.
  void LoadFromStream(TmoxStream& stream) override;
  const uint8_t* EnhancedBlock() const { return enhanced_; }
  const uint8_t* ID3v1Block() const { return block_; }

  static constexpr int kBlockSize = 128;
  static constexpr int kEnhancedSize = 227;
  static constexpr int kEnhancedOffset = 355;

private:
  uint8_t enhanced_[kEnhancedSize]{};
  uint8_t block_[kBlockSize]{};
};

// Class-level test: an ID3v1 or enhanced block ends the stream.
class TmoxID31HeaderMeta : public ID3ItemClass {
public:
  using ID3ItemClass::ID3ItemClass;
  bool canLoadFromStream(const ItemClass& self, TmoxStream& stream) const override;
};

extern const ClassOf<TmoxID31Header, TmoxID31HeaderMeta> TmoxID31HeaderClass;
