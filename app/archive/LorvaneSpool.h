#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/archive/LorvaneSample.h"
#include "mediainfo/moxStream.h"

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
  // While the spool has had no room for them: the bytes and the packed sample.
  struct THeld {
    std::string Bytes;
    std::string Sample;
  };
  std::unique_ptr<THeld> Held;
};

// Samples spooled to one unlinked file, committed together.
struct TSpoolBatch {
  int Fd = -1;
  int64_t Bytes = 0;      // of samples spooled
  int64_t HeldBytes = 0;  // of samples held in memory
  int64_t End = 0;        // of the spool file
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
// memory, up to kHeldBytes, and spooled again before the next commit (Respool).
// The waiting batch is guarded by its owner's lock; the taken batches are the committing
// thread's.
class TSampleSpool {
public:
  // Spools to unlinked files in folder dir (ending with '/'), or the temporary folder.
  explicit TSampleSpool(std::string dir) : dir_(std::move(dir)) {}

  // Spools the first count bytes of source as the sample's; throws EmoxError (or
  // std::bad_alloc) when they can be neither spooled nor held in memory.
  void Add(TmoxStream& source, int64_t count, TSample sample);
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
  // Spools the samples held in memory again, where the disk now has room.
  void Respool();
  // Gives up the batches taken for commits (stored or lost) and the memory they held.
  std::vector<std::unique_ptr<TSpoolBatch>> TakeUncommitted();
  // An unlinked file beside the archive, so that it fills the same disk (or in the temporary
  // folder); -1 with error set when none can be made.
  int NewFile(std::string& error) const;

  // Bytes of samples held in memory at most while the spool's disk is full.
  static constexpr int64_t kHeldBytes = 16 << 20;

private:
  // Spools the sample with spool (which writes its bytes at an offset of a file), or holds the
  // bytes hold gives in memory when the disk is full.
  void Take(TSample sample, int64_t size, const std::function<void(int fd, int64_t offset)>& spool,
            const std::function<std::string()>& hold);

  const std::string dir_;
  std::unique_ptr<TSpoolBatch> waiting_;
  std::vector<std::unique_ptr<TSpoolBatch>> uncommitted_;
  // Only Add adds to it, so that its bound holds while the committing thread takes off.
  std::atomic<int64_t> heldBytes_{0};
};
