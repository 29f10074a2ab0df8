#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/archive/LorvaneSample.h"
#include "mediainfo/moxStream.h"

// Where a sample's bytes stand in its file (TSample::Path), and that file as it was when the
// sample was spooled, so that they can be read from there again and known to be the same.
struct TFilePlace {
  int64_t Offset = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
  int64_t FileSize = 0;
  timespec Modified{};
  timespec Changed{};
  uint64_t Hash = 0;  // of the sample's bytes (FNV-1a)
};

// Thrown for a sample only its file could keep, when that file changed or is gone since the
// sample was read.
struct TSampleFileChanged {};

// A sample waiting in a batch. Thousands may wait for a commit, so all but the spool's places
// stay on disk: the bytes, then the sample itself, packed (PackSample).
struct TSpooledSample {
  int64_t Offset = 0;  // of the bytes in the spool
  int64_t Size = 0;
  int64_t SampleOffset = 0;  // of the packed sample in the spool
  uint32_t SampleSize = 0;
  // The number the last commit gave the entry's name (1 for the bare name, see
  // TSampleArchive::NumberedName); 0 when it stored no entry.
  int32_t Number = 0;
  std::time_t Added = 0;
  // While the spool has had no room for them: the bytes and the packed sample; past the bound
  // on bytes held, the bytes are left in the sample's file (InFile) and Bytes is empty.
  struct THeld {
    std::string Bytes;
    std::string Sample;
    std::optional<TFilePlace> InFile = std::nullopt;
  };
  std::unique_ptr<THeld> Held;
};

// Samples spooled to one unlinked file, committed together.
struct TSpoolBatch {
  int Fd = -1;
  int64_t Bytes = 0;       // of samples spooled
  int64_t HeldBytes = 0;   // of samples held in memory
  int64_t FileBytes = 0;   // of samples left in their files
  int64_t PlaceBytes = 0;  // of memory their places and packed samples take
  int64_t End = 0;         // of the spool file
  std::chrono::steady_clock::time_point Oldest;
  std::deque<TSpooledSample> Items;

  TSpoolBatch() = default;
  TSpoolBatch(const TSpoolBatch&) = delete;
  TSpoolBatch& operator=(const TSpoolBatch&) = delete;
  ~TSpoolBatch();

  // The sample of item, from the spool or memory; throws EmoxError when the spool cannot be read.
  TSample SampleOf(const TSpooledSample& item) const;
};

// The samples waiting for a commit: the batch new samples join, and the batches taken for
// commits that did not store them yet. A sample the spool's disk has no room for is held in
// memory, up to kHeldBytes, and spooled again before the next commit (Respool). Past that bound,
// a sample whose bytes stand in its file keeps only its place there (TFilePlace, up to
// kPlaceBytes of memory for all such samples) and is read from the file again; one whose file
// changed or is gone by then is dropped and counted changed, never stored with other bytes.
// The waiting batch is guarded by its owner's lock; the taken batches are the committing
// thread's.
class TSampleSpool {
public:
  // Spools to unlinked files in folder dir (ending with '/'), or the temporary folder.
  explicit TSampleSpool(std::string dir) : dir_(std::move(dir)) {}

  // Spools the first count bytes of source as the sample's; offsetInFile says where they stand
  // in sample.Path, when they do. Throws EmoxError (or std::bad_alloc) when they can be neither
  // spooled nor held, TSampleFileChanged when only the file could keep them and it changed.
  void Add(TmoxStream& source, int64_t count, TSample sample, std::optional<int64_t> offsetInFile = std::nullopt);
  // The batch new samples join; nullptr when none waits.
  const TSpoolBatch* Waiting() const { return waiting_.get(); }
  // Takes the waiting batch for a commit; new samples start another.
  std::unique_ptr<TSpoolBatch> TakeWaiting() { return std::move(waiting_); }
  // Keeps a taken batch (with samples) until a commit stores it.
  void Keep(std::unique_ptr<TSpoolBatch>& batch);
  // The batches taken for commits that did not store them yet, oldest first.
  std::vector<std::unique_ptr<TSpoolBatch>>& Uncommitted() { return uncommitted_; }
  // Samples in the batches taken for commits.
  size_t UncommittedSamples() const;
  // Spools the samples held in memory, or left in their files, again where the disk now has
  // room; drops those whose files changed and returns how many.
  size_t Respool();
  // Whether a sample of the batches taken for commits is still only in its file: a commit
  // cannot take it until Respool spools it.
  bool LeftInFiles() const;
  // Gives up the batches taken for commits (stored or lost) and the memory they held.
  std::vector<std::unique_ptr<TSpoolBatch>> TakeUncommitted();
  // An unlinked file beside the archive, so that it fills the same disk (or in the temporary
  // folder); -1 with error set when none can be made.
  int NewFile(std::string& error) const;

  // Bytes of samples held in memory at most while the spool's disk is full.
  static constexpr int64_t kHeldBytes = 16 << 20;
  // Bytes of memory at most for the samples past kHeldBytes left in their files.
  static constexpr int64_t kPlaceBytes = 16 << 20;

private:
  // Spools the sample with spool (which writes its bytes at an offset of a file), or holds the
  // bytes hold gives in memory when the disk is full, or past that bound the place place gives
  // (none when the bytes are in no file).
  void Take(TSample sample, int64_t size, const std::function<void(int fd, int64_t offset)>& spool,
            const std::function<std::string()>& hold, const std::function<TFilePlace(const std::string& path)>& place);
  // The held form of a sample the disk had no room for (see Take); throws EmoxError with the
  // spool's error when it is past both bounds.
  std::unique_ptr<TSpooledSample::THeld> Hold(TSpoolBatch& batch, const TSample& sample, int64_t size,
                                              std::string packed, int error, const std::function<std::string()>& hold,
                                              const std::function<TFilePlace(const std::string&)>& place);
  // Writes the bytes of a held item at the batch's spool end; false when the disk has no room
  // yet. SpoolFromFile reads them from the item's file and throws TSampleFileChanged when the
  // file is not as it was or cannot be read.
  static bool SpoolHeld(TSpoolBatch& batch, const TSpooledSample& item);
  static bool SpoolFromFile(TSpoolBatch& batch, const TSpooledSample& item);
  // Writes the packed sample of a held item after its bytes and makes it a spooled one.
  void Spooled(TSpoolBatch& batch, TSpooledSample& item);
  // Forgets what a held item holds.
  void Release(TSpoolBatch& batch, TSpooledSample& item);

  const std::string dir_;
  std::unique_ptr<TSpoolBatch> waiting_;
  std::vector<std::unique_ptr<TSpoolBatch>> uncommitted_;
  // Only Add adds to it, so that its bound holds while the committing thread takes off.
  std::atomic<int64_t> heldBytes_{0};
  std::atomic<int64_t> placeBytes_{0};
};
