#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "app/scan/LorvaneFolders.h"
#include "mediainfo/moxStream.h"

// How one read of a file ended.
enum class EFetch {
  Read,        // Head, tag and tail are held
  Special,     // not a regular file in the listing: holds no tag, nothing was opened
  Unreadable,  // could not be opened or read, or is no longer the file listed; see Error
  WouldWait,   // probing: the first bytes are not in memory (nothing is held)
  NoRoom,      // the tag was granted no buffer (nothing is held)
};

// Where a read puts a tag longer than the first bytes: a buffer of at least size bytes, or null.
using TBodyGrant = std::function<uint8_t*(int64_t size)>;

// One read of a file: its first TagEnd bytes (the whole declared tag, as far as the file holds
// it) in one read, and its last bytes, taken in one sequence from one descriptor that is closed
// before Fetch returns. The tag is parsed from these bytes and the same bytes are stored, so
// that both describe one state of the file. Small parts are held inline, so that the reading
// threads allocate nothing of their own (each thread's allocations would keep a heap of their
// own).
struct TFetchedFile {
  // Bytes read from the start for every file; holds the tag's header and a small tag whole.
  static constexpr size_t kHeadSize = 512;
  // Bytes read from the end; holds the ID3v1 area and what lies just before it.
  static constexpr size_t kTailSize = 512;

  // Forgets what was read, ready for another file.
  void Clear();
  // Opens file (never through a symbolic link; only the regular file that was listed, or one
  // saved over it since, see Replaced) and reads it. grant gives the buffer for a tag longer than kHeadSize; none:
  // NoRoom, after reading the tag through scratch when there is one, only to have the storage deliver it. probe: the
  // first bytes are read only when in memory, else WouldWait. While descriptors run out, waits until stopped says so.
  EFetch Fetch(const TWalkedFile& file, const TBodyGrant& grant, bool probe, std::span<uint8_t> scratch,
               const std::function<bool()>& stopped);
  // A stream over the bytes held: the file as it was read, its middle left out (the tag's parse
  // never reads it). It reads this object's bytes in place, and a tag read from it may refer to
  // them: neither the stream nor such a tag may outlive this object.
  std::unique_ptr<TmoxStream> Stream() const;

  // The first Held bytes of the file: in Body when the tag needed one, else in Start.
  const uint8_t* Head() const { return Body ? Body : Start; }
  int64_t Held = 0;
  // The file's size when it was opened.
  int64_t Size = 0;
  // Why the file is Unreadable (an errno), and whether a read of the open file failed rather
  // than opening it.
  int Error = 0;
  bool ReadFailed = false;
  // The file at the listed name is not the one listed but one saved over it since (a new file
  // renamed into its place, as taggers save): a regular file of its own in the listed folder.
  bool Replaced = false;
  uint8_t Start[kHeadSize];
  // Granted by the reader's grant; given back by whoever granted it.
  uint8_t* Body = nullptr;
  int64_t BodySize = 0;
  // The last TailSize bytes of the file.
  uint8_t Tail[kTailSize];
  size_t TailSize = 0;

private:
  EFetch Unreadable(int error, bool reading = false);
  EFetch ReadOpen(int fd, const TBodyGrant& grant, bool probe, std::span<uint8_t> scratch);
  bool ReadHead(int fd, bool probe, EFetch& outcome);
  bool ReadTag(int fd, int64_t tagEnd, const TBodyGrant& grant, std::span<uint8_t> scratch, EFetch& outcome);
  void ReadTail(int fd);
};

// A buffer for the tags a thread reads at their turn: grown as needed and reused, given back
// after a tag much larger than most.
class TTurnBuffer {
public:
  // At least size bytes.
  uint8_t* Grant(int64_t size);
  // Gives back the memory of a large tag.
  void Trim();

private:
  std::vector<uint8_t> bytes_;
};
