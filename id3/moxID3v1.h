#pragma once
#include <cstdint>
#include <string>

#include "id3/moxID3Item.h"

// The fields of an ID3v1 or ID3v1.1 block: 8-bit text through the system code page, cut at
// the first zero byte, trailing spaces removed.
struct TmoxID3v1Fields {
  std::u16string Title, Artist, Album, Year, Comment;
  int Track = 0;        // the ID3v1.1 track byte; 0 when the block has none (ID3v1)
  uint8_t Genre = 255;  // the genre byte; 255 for none
};

// The fields of an enhanced "TAG+" block; its title, artist and album go on where those of
// the ID3v1 block stop.
struct TmoxID3v1EnhancedFields {
  std::u16string Title, Artist, Album, Genre, StartTime, EndTime;
  uint8_t Speed = 0;  // 0 unset, 1 slow, 2 medium, 3 fast, 4 hardcore
};

// The ID3v1 block (the last 128 bytes) and the enhanced "TAG+" block before it, kept raw.
class TmoxID31Header : public TmoxID3Item {
public:
  TmoxID31Header(const ItemClass& cls, TmoxMediaInfoParentItem* parent);
  // Reads both blocks measured from the end; leaves the stream at its end.
  void LoadFromStream(TmoxStream& stream) override;
  const uint8_t* EnhancedBlock() const { return enhanced_; }
  const uint8_t* ID3v1Block() const { return block_; }
  // Whether the blocks read begin with their magic "TAG" and "TAG+".
  bool HoldsID3v1Block() const;
  bool HoldsEnhancedBlock() const;
  // The fields of the blocks as stored (all empty for a block without its magic).
  TmoxID3v1Fields Fields() const;
  TmoxID3v1EnhancedFields EnhancedFields() const;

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
