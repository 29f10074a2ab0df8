#include "id3/moxID3Locate.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "mediainfo/moxSwap.h"

namespace {

constexpr int64_t kTagHeaderSize = 10;
constexpr int64_t kID3v1Size = 128;
constexpr int64_t kEnhancedSize = 227;
constexpr int64_t kApeFooterSize = 32;
constexpr uint32_t kApeHasHeader = 0x80000000u;
constexpr int64_t kDsfHeaderSize = 28;
// The end of the stream read at once: the ID3v1 and TAG+ blocks, the area the ID3v1 read
// leaves in a file stream's window.
constexpr int64_t kTailSize = 355;

// Exactly count bytes at pos, or false.
bool ReadAt(TmoxStream& stream, int64_t pos, void* out, size_t count) {
  if (pos < 0 || pos > stream.Size() - static_cast<int64_t>(count)) return false;
  stream.Seek(pos);
  return stream.Read(out, count) == count;
}

// The detection pattern of a tag header (or footer with magic "3DI"): magic, version and
// revision below FF, four syncsafe size bytes.
bool IsTagHeader(const uint8_t* bytes, const char* magic = "ID3") {
  if (std::memcmp(bytes, magic, 3) != 0 || bytes[3] == 0xFF || bytes[4] == 0xFF) return false;
  return ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) == 0;
}

// Bytes from a tag header to its declared end, footer included.
int64_t DeclaredTagSize(const uint8_t* header) {
  const bool footer = header[3] == 4 && (header[5] & 0x10) != 0;
  return kTagHeaderSize + DecodeSyncSafe(header + 6) + (footer ? kTagHeaderSize : 0);
}

bool IsChunkID(const uint8_t* id) {
  return std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

bool IsID3ChunkID(const uint8_t* id) { return std::memcmp(id, "id3 ", 4) == 0 || std::memcmp(id, "ID3 ", 4) == 0; }

// The search of one stream: what it found, each offset once.
class TSearch {
public:
  explicit TSearch(TmoxStream& stream) : stream_(stream), size_(stream.Size()) {}

  // Searches the stream once; returns what it found, in order of offset.
  std::vector<TmoxID3Location> Run(std::string& capReached) {
    ReadTail();
    uint8_t head[kDsfHeaderSize];
    const size_t headSize = static_cast<size_t>(std::min<int64_t>(size_, kDsfHeaderSize));
    stream_.Seek(0);
    if (stream_.Read(head, headSize) != headSize) return {};
    if (headSize >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
      WalkChunks(TmoxID3Place::RiffChunk, LoadLE32);
    else if (headSize >= 12 && std::memcmp(head, "FORM", 4) == 0 &&
             (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
      WalkChunks(TmoxID3Place::AiffChunk, LoadBE32);
    else if (headSize == kDsfHeaderSize && std::memcmp(head, "DSD ", 4) == 0)
      FindDsfTag(head);
    else if (headSize >= kTagHeaderSize && std::memcmp(head, "ID3", 3) == 0)
      FindFollowingTags(head);
    FindAppendedTag();
    std::sort(found_.begin(), found_.end(), [](const auto& a, const auto& b) { return a.Offset < b.Offset; });
    capReached = std::move(capReached_);
    return std::move(found_);
  }

private:
  void ReadTail() {
    tailPos_ = std::max<int64_t>(0, size_ - kTailSize);
    tailSize_ = static_cast<size_t>(size_ - tailPos_);
    if (!ReadAt(stream_, tailPos_, tail_, tailSize_)) tailSize_ = 0;
  }

  // Exactly count bytes at pos, from the end read before when it holds them.
  bool Bytes(int64_t pos, uint8_t* out, size_t count) {
    if (pos >= tailPos_ && pos + static_cast<int64_t>(count) <= tailPos_ + static_cast<int64_t>(tailSize_)) {
      std::memcpy(out, tail_ + (pos - tailPos_), count);
      return true;
    }
    return ReadAt(stream_, pos, out, count);
  }

  bool HasMagic(int64_t pos, std::string_view magic) {
    uint8_t bytes[16];
    const size_t n = std::min(magic.size(), sizeof bytes);
    return pos >= 0 && Bytes(pos, bytes, n) && std::memcmp(bytes, magic.data(), n) == 0;
  }

  // Adds the tag whose header is at offset, when one is there; returns whether one is, its
  // header in headerOut.
  bool AddTagAt(TmoxID3Place place, int64_t offset, std::string chunkID = {}, uint8_t* headerOut = nullptr,
                int number = 0) {
    uint8_t header[kTagHeaderSize];
    if (offset <= 0 || !Bytes(offset, header, sizeof header) || !IsTagHeader(header)) return false;
    if (headerOut) std::memcpy(headerOut, header, sizeof header);
    Add(place, offset, header, std::move(chunkID), number);
    return true;
  }

  // Adds the tag with this header at offset unless a tag at offset was found before.
  void Add(TmoxID3Place place, int64_t offset, const uint8_t* header, std::string chunkID = {}, int number = 0) {
    if (std::any_of(found_.begin(), found_.end(), [&](const auto& l) { return l.Offset == offset; })) return;
    found_.push_back({place, std::move(chunkID), offset, std::min(DeclaredTagSize(header), size_ - offset), number});
  }

  // The chunks after a 12-byte RIFF or FORM header: each header read, each body skipped.
  void WalkChunks(TmoxID3Place place, uint32_t (*load)(const uint8_t*)) {
    int64_t pos = 12;
    for (int n = 0; pos <= size_ - 8; ++n) {
      uint8_t header[8];
      if (!Bytes(pos, header, sizeof header) || !IsChunkID(header)) return;
      if (n == kMaxID3SearchChunks) {
        capReached_ = std::to_string(kMaxID3SearchChunks) + " chunks";
        return;
      }
      const int64_t body = pos + 8;
      if (IsID3ChunkID(header)) AddTagAt(place, body, std::string(reinterpret_cast<char*>(header), 4));
      const int64_t length = load(header + 4);
      pos = body + length + (length & 1);
    }
  }

  void FindDsfTag(const uint8_t* head) {
    const uint64_t metadata = (uint64_t(LoadLE32(head + 24)) << 32) | LoadLE32(head + 20);
    // Zero means none; anything before the end of the DSD chunk points into the header.
    if (metadata < uint64_t(kDsfHeaderSize) || metadata >= uint64_t(size_)) return;
    AddTagAt(TmoxID3Place::DsfMetadata, static_cast<int64_t>(metadata));
  }

  // Tags that follow the tag at the start one after the other; each begins past the one before.
  void FindFollowingTags(const uint8_t* startHeader) {
    int64_t next = DeclaredTagSize(startHeader);
    uint8_t header[kTagHeaderSize];
    for (int n = 0; next < size_; ++n) {
      if (n == kMaxID3FollowingTags) {
        if (Bytes(next, header, sizeof header) && IsTagHeader(header))
          capReached_ = std::to_string(kMaxID3FollowingTags) + " following tags";
        return;
      }
      if (!AddTagAt(TmoxID3Place::Following, next, {}, header, n + 2)) return;
      next += DeclaredTagSize(header);
    }
  }

  // A tag found by its footer at the end, before the blocks other tagging systems append: an
  // ID3v1 block (with any TAG+ block) last, and before it a Lyrics3 block and an APE tag, in
  // either order.
  void FindAppendedTag() {
    int64_t end = size_;
    if (end >= kID3v1Size && HasMagic(end - kID3v1Size, "TAG")) {
      end -= kID3v1Size;
      if (HasMagic(end - kEnhancedSize, "TAG+")) end -= kEnhancedSize;
    }
    uint8_t footer[kTagHeaderSize];
    bool lyrics = false, ape = false;
    while (end < kTagHeaderSize || !Bytes(end - kTagHeaderSize, footer, sizeof footer) || !IsTagHeader(footer, "3DI")) {
      if (!lyrics && SkipLyrics3(end)) {
        lyrics = true;
        continue;
      }
      if (ape || SkipApe(end) != EBlock::Skipped) return;
      ape = true;
    }
    const int64_t start = end - kTagHeaderSize - DecodeSyncSafe(footer + 6) - kTagHeaderSize;
    uint8_t header[kTagHeaderSize];
    if (start <= 0 || !Bytes(start, header, sizeof header) || !IsTagHeader(header) ||
        std::memcmp(header + 6, footer + 6, 4) != 0)
      return;
    Add(TmoxID3Place::Appended, start, header);
  }

  enum class EBlock { None, Skipped, Broken };

  // Moves end back over an APE tag that ends there, with or without its header; Broken when its
  // footer declares a size the file cannot hold.
  EBlock SkipApe(int64_t& end) {
    uint8_t ape[kApeFooterSize];
    if (end < kApeFooterSize || !Bytes(end - kApeFooterSize, ape, sizeof ape) || std::memcmp(ape, "APETAGEX", 8) != 0)
      return EBlock::None;
    const int64_t apeSize = int64_t(LoadLE32(ape + 12)) + ((LoadLE32(ape + 20) & kApeHasHeader) ? kApeFooterSize : 0);
    if (apeSize < kApeFooterSize || apeSize > end) return EBlock::Broken;
    end -= apeSize;
    return EBlock::Skipped;
  }

  // Moves end back over a Lyrics3 block that ends there: version 2 ("LYRICSBEGIN", fields, six
  // digits of size, "LYRICS200") or version 1 ("LYRICSBEGIN", at most 5,100 bytes of lyrics,
  // "LYRICSEND").
  bool SkipLyrics3(int64_t& end) {
    constexpr int64_t kEndSize = 9, kSizeDigits = 6, kBeginSize = 11, kMaxV1Lyrics = 5100;
    uint8_t tail[kSizeDigits + kEndSize];
    if (end < kBeginSize + kEndSize + kSizeDigits || !Bytes(end - sizeof tail, tail, sizeof tail)) return false;
    const std::string_view magic(reinterpret_cast<const char*>(tail) + kSizeDigits, kEndSize);
    if (magic == "LYRICS200") {
      int64_t size = 0;
      for (int i = 0; i < kSizeDigits; ++i) {
        if (tail[i] < '0' || tail[i] > '9') return false;
        size = size * 10 + (tail[i] - '0');
      }
      const int64_t start = end - static_cast<int64_t>(sizeof tail) - size;
      if (start < 0 || !HasMagic(start, "LYRICSBEGIN")) return false;
      end = start;
      return true;
    }
    if (magic != "LYRICSEND") return false;
    const int64_t from = std::max<int64_t>(0, end - kEndSize - kMaxV1Lyrics - kBeginSize);
    std::vector<uint8_t> block(static_cast<size_t>(end - kEndSize - from));
    if (!Bytes(from, block.data(), block.size())) return false;
    const std::string_view text(reinterpret_cast<const char*>(block.data()), block.size());
    const size_t begin = text.rfind("LYRICSBEGIN");
    if (begin == std::string_view::npos) return false;
    end = from + static_cast<int64_t>(begin);
    return true;
  }

  TmoxStream& stream_;
  const int64_t size_;
  std::vector<TmoxID3Location> found_;
  std::string capReached_;
  uint8_t tail_[kTailSize];
  int64_t tailPos_ = 0;
  size_t tailSize_ = 0;
};

// "second", "third", ... "tenth" for a following tag's number, then "11th" and on.
std::string OrdinalOf(int number) {
  static constexpr const char* kWords[] = {"second",  "third",  "fourth", "fifth", "sixth",
                                           "seventh", "eighth", "ninth",  "tenth"};
  if (number < 2) number = 2;
  const size_t index = static_cast<size_t>(number - 2);
  return index < std::size(kWords) ? kWords[index] : std::to_string(number) + "th";
}

}  // namespace

std::vector<TmoxID3Location> LocateOtherID3Tags(TmoxStream& stream, std::string* capReached) {
  StreamPositionGuard guard(stream);
  std::string cap;
  std::vector<TmoxID3Location> found = TSearch(stream).Run(cap);
  if (capReached) *capReached = std::move(cap);
  return found;
}

std::string DescribeID3Location(const TmoxID3Location& location) {
  const std::string at = "at offset " + std::to_string(location.Offset);
  switch (location.Place) {
    case TmoxID3Place::RiffChunk: return "RIFF chunk \"" + location.ChunkID + "\" " + at;
    case TmoxID3Place::AiffChunk: return "AIFF chunk \"" + location.ChunkID + "\" " + at;
    case TmoxID3Place::DsfMetadata: return "DSF metadata " + at;
    case TmoxID3Place::Following: return OrdinalOf(location.Number) + " tag " + at;
    case TmoxID3Place::Appended: return "appended " + at;
  }
  return at;
}
