/*
 * Keeps samples waiting for a commit in unlinked spool files, so that thousands of them need no
 * memory. Add turns the source stream into three callbacks, and Take writes the bytes and then the
 * packed sample at the waiting batch's end. When the disk is full, Hold keeps them in memory up to
 * kHeldBytes; past that it keeps only a TFilePlace recording where the bytes stand in their file.
 * Respool later writes such items into their batch's file, re-reading file-backed ones and
 * checking device, inode, size, times and an FNV-1a hash; any whose file changed is dropped.
 * heldBytes_ and placeBytes_ total both bounds over every batch.
 */
#include "app/archive/LorvaneSpool.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/archive/LorvaneArchiveFile.h"
#include "app/scan/LorvaneFolders.h"

namespace {

// Chunks of 1 MiB bound a copy's buffer whatever the sample's size.
constexpr size_t kCopyChunk = 1 << 20;

// A write to the spool that failed because its disk is full: space may come back.
struct TSpoolFull {
  int Code;
};

// Writes count bytes at offset of fd; throws TSpoolFull for a full disk, EmoxError otherwise.
void SpoolWrite(int fd, const uint8_t* data, size_t count, int64_t offset) {
  if (WriteAt(fd, data, count, static_cast<uint64_t>(offset))) return;
  // A full disk and an exceeded quota may both free up later, so Take catches TSpoolFull and holds
  // the sample; any other error aborts the add.
  if (errno == ENOSPC || errno == EDQUOT) throw TSpoolFull{errno};
  throw EmoxError(std::strerror(errno));
}

void SpoolWrite(int fd, const std::string& bytes, int64_t offset) {
  SpoolWrite(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), offset);
}

// Hands the first count bytes of source to take, at once when they are in memory, else a chunk
// at a time with how many came before it.
void ForEachChunk(TmoxStream& source, int64_t count,
                  const std::function<void(const uint8_t* data, size_t size, int64_t done)>& take) {
  // When the stream exposes its data in memory and that data covers count, one call hands it all
  // over, with done 0.
  if (source.Data() != nullptr && count <= source.Size()) {
    take(source.Data(), static_cast<size_t>(count), 0);
    return;
  }
  // The buffer is never larger than count. A 300-byte sample gets a 300-byte buffer; a 5 MiB one
  // gets a 1 MiB buffer reused for five chunks.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, kCopyChunk)));
  source.Seek(0);
  for (int64_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(count - done, kCopyChunk));
    source.ReadBuffer(buffer.data(), n);
    take(buffer.data(), n, done);
    done += static_cast<int64_t>(n);
  }
}

// The 64-bit FNV-1a offset basis; the loop below multiplies by the 64-bit FNV prime.
constexpr uint64_t kFnvBasis = 14695981039346656037ull;

uint64_t Fnv1a(uint64_t hash, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

// The regular file at path opened (never through a symbolic link, nor waiting for a writer), st
// set to its status; -1 when there is none.
int OpenRegular(const std::string& path, struct stat& st) {
  // O_NOFOLLOW refuses a symbolic link at path. O_NONBLOCK keeps the open of a FIFO from waiting
  // for a writer, and the S_ISREG check then rejects it.
  const int fd = OpenPath(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The place of count bytes at offset of the file at path as it is now; throws
// TSampleFileChanged when the file holds no such bytes.
TFilePlace PlaceNow(const std::string& path, int64_t offset, int64_t count) {
  struct stat st {};
  const FileDescriptorGuard fd(OpenRegular(path, st));
  // The file must reach offset + count. For example, offset 100 and count 50 need a size of at
  // least 150.
  if (fd.get() < 0 || offset + count > st.st_size) throw TSampleFileChanged{};
  // Hash starts at the basis; Add's place callback folds the sample's bytes into it.
  return {offset, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, kFnvBasis};
}

// The memory a sample left in its file takes while it waits, with its packed sample of packedSize.
int64_t PlaceSize(size_t packedSize) {
  // The item and its THeld plus the packed sample; Bytes stays empty for file-backed samples, so
  // it adds nothing.
  return static_cast<int64_t>(sizeof(TSpooledSample) + sizeof(TSpooledSample::THeld) + packedSize);
}

}  // namespace

TSpoolBatch::~TSpoolBatch() {
  if (Fd >= 0) ::close(Fd);
}

TSample TSpoolBatch::SampleOf(const TSpooledSample& item) const {
  // A held item keeps its packed sample in memory; a spooled one is read from the spool file at
  // SampleOffset.
  if (item.Held) return UnpackSample(item.Held->Sample);
  std::string packed(item.SampleSize, '\0');
  // errno is cleared first, so that a short read that sets no error code is reported as EIO.
  errno = 0;
  if (ReadFully(Fd, reinterpret_cast<uint8_t*>(packed.data()), packed.size(), item.SampleOffset) != packed.size())
    throw EmoxError(std::string("Cannot read the spool file: ") + std::strerror(errno ? errno : EIO));
  return UnpackSample(packed);
}

int TSampleSpool::NewFile(std::string& error) const {
  // Unlinked from the start, so that nothing is left behind by a killed run.
  int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    QByteArray name = QFile::encodeName(QDir::tempPath()) + "/lorvane-spool-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.constData());
  }
  if (fd < 0) error = std::string("Cannot create a spool file: ") + std::strerror(errno);
  return fd;
}

void TSampleSpool::Add(TmoxStream& source, int64_t count, TSample sample, std::optional<int64_t> offsetInFile) {
  // Copies the stream's bytes into the spool file, each chunk at offset plus what came before it.
  auto spool = [&](int fd, int64_t offset) {
    ForEachChunk(source, count,
                 [&](const uint8_t* data, size_t size, int64_t done) { SpoolWrite(fd, data, size, offset + done); });
  };
  // Reads all count bytes into memory; Hold calls it only when the disk is full and the held bound
  // still has room.
  auto hold = [&] {
    std::string bytes(static_cast<size_t>(count), '\0');
    source.Seek(0);
    source.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
  };
  // One reference captured, so that the function allocates nothing for each sample.
  const struct {
    TmoxStream& Source;
    int64_t Count, Offset;
  } bytes{source, count, offsetInFile.value_or(0)};
  std::function<TFilePlace(const std::string&)> place;
  // Only when the bytes stand in sample.Path. The place hashes the stream's bytes, not the file's,
  // so Respool can check that the file still holds exactly what was read.
  if (offsetInFile)
    place = [&bytes](const std::string& path) {
      TFilePlace at = PlaceNow(path, bytes.Offset, bytes.Count);
      ForEachChunk(bytes.Source, bytes.Count,
                   [&at](const uint8_t* data, size_t size, int64_t) { at.Hash = Fnv1a(at.Hash, data, size); });
      return at;
    };
  Take(std::move(sample), count, spool, hold, place);
}

void TSampleSpool::Take(TSample sample, int64_t size, const std::function<void(int fd, int64_t offset)>& spool,
                        const std::function<std::string()>& hold,
                        const std::function<TFilePlace(const std::string& path)>& place) {
  // The first sample after TakeWaiting opens a new spool file for a new batch.
  if (!waiting_) {
    std::string error;
    const int fd = NewFile(error);
    if (fd < 0) throw EmoxError(error);
    waiting_ = std::make_unique<TSpoolBatch>();
    waiting_->Fd = fd;
  }
  TSpoolBatch& batch = *waiting_;
  std::string packed = PackSample(sample);
  TSpooledSample item;
  // The bytes go at End and the packed sample right after. For example, End 1000, size 200 and a
  // 60-byte packed sample give Offset 1000 and SampleOffset 1200, and End becomes 1260.
  item.Offset = batch.End;
  item.Size = size;
  item.SampleOffset = batch.End + size;
  item.SampleSize = static_cast<uint32_t>(packed.size());
  item.Added = std::time(nullptr);
  try {
    spool(batch.Fd, item.Offset);
    SpoolWrite(batch.Fd, packed, item.SampleOffset);
    // End and Bytes advance only after both writes succeed, so a failure leaves End after the last
    // complete item.
    batch.End = item.SampleOffset + item.SampleSize;
    batch.Bytes += size;
  } catch (const TSpoolFull& full) {
    // Later samples are written over the partial one; cutting it off only frees space.
    [[maybe_unused]] const int cut = ::ftruncate(batch.Fd, batch.End);
    // The held item's offsets point at the old End; Spooled sets its real ones once it is written.
    item.Held = Hold(batch, sample, size, std::move(packed), full.Code, hold, place);
  } catch (...) {
    // On any other error the partial write is cut off and the item is not added.
    [[maybe_unused]] const int cut = ::ftruncate(batch.Fd, batch.End);
    throw;
  }
  // Oldest marks when the batch's first item arrived.
  if (batch.Items.empty()) batch.Oldest = std::chrono::steady_clock::now();
  batch.Items.push_back(std::move(item));
}

std::unique_ptr<TSpooledSample::THeld> TSampleSpool::Hold(TSpoolBatch& batch, const TSample& sample, int64_t size,
                                                          std::string packed, int error,
                                                          const std::function<std::string()>& hold,
                                                          const std::function<TFilePlace(const std::string&)>& place) {
  // Memory comes first. For example, with 15 MiB already held, a 2 MiB sample would pass the 16
  // MiB bound, so it falls through to its place in its file.
  if (heldBytes_ + size <= kHeldBytes) {
    auto held = std::make_unique<TSpooledSample::THeld>(TSpooledSample::THeld{hold(), std::move(packed)});
    heldBytes_ += size;
    batch.HeldBytes += size;
    return held;
  }
  const int64_t placeSize = PlaceSize(packed.size());
  // A sample in no file, or one past kPlaceBytes, is refused with the spool's own disk error.
  if (!place || placeBytes_ + placeSize > kPlaceBytes) throw EmoxError(std::strerror(error));
  // place may throw TSampleFileChanged out of Add; the counters are raised only after it returns.
  auto held = std::make_unique<TSpooledSample::THeld>(TSpooledSample::THeld{{}, std::move(packed), place(sample.Path)});
  placeBytes_ += placeSize;
  batch.PlaceBytes += placeSize;
  batch.FileBytes += size;
  return held;
}

void TSampleSpool::Keep(std::unique_ptr<TSpoolBatch>& batch) {
  // An empty batch is not kept; its destructor closes its file.
  if (batch && !batch->Items.empty()) uncommitted_.push_back(std::move(batch));
}

size_t TSampleSpool::UncommittedSamples() const {
  size_t count = 0;
  for (const std::unique_ptr<TSpoolBatch>& batch : uncommitted_) count += batch->Items.size();
  return count;
}

size_t TSampleSpool::Respool() {
  size_t changed = 0;
  // Items that are not held are already in their spool file and are passed over.
  for (const std::unique_ptr<TSpoolBatch>& batch : uncommitted_) {
    for (auto at = batch->Items.begin(); at != batch->Items.end();) {
      TSpooledSample& item = *at;
      try {
        // A false result, a disk still full, leaves the item held for the next Respool.
        if (item.Held && (item.Held->InFile ? SpoolFromFile(*batch, item) : SpoolHeld(*batch, item)))
          Spooled(*batch, item);
        ++at;
      } catch (const TSampleFileChanged&) {
        // Release gives back the memory the item was counted for before it is erased.
        Release(*batch, item);
        at = batch->Items.erase(at);
        ++changed;
      }
    }
  }
  return changed;
}

bool TSampleSpool::LeftInFiles() const {
  return std::any_of(uncommitted_.begin(), uncommitted_.end(),
                     [](const std::unique_ptr<TSpoolBatch>& batch) { return batch->PlaceBytes > 0; });
}

bool TSampleSpool::SpoolHeld(TSpoolBatch& batch, const TSpooledSample& item) {
  const std::string& bytes = item.Held->Bytes;
  // Writes at End without moving it; Spooled moves End only once the packed sample fits too.
  const auto end = static_cast<uint64_t>(batch.End);
  if (WriteAt(batch.Fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), end)) return true;
  [[maybe_unused]] const int cut = ::ftruncate(batch.Fd, batch.End);
  return false;
}

bool TSampleSpool::SpoolFromFile(TSpoolBatch& batch, const TSpooledSample& item) {
  const TFilePlace& place = *item.Held->InFile;
  struct stat st {};
  const FileDescriptorGuard fd(OpenRegular(UnpackSample(item.Held->Sample).Path, st));
  // The file must match the identity recorded when the sample was taken before any byte is read.
  if (fd.get() < 0 || st.st_dev != place.Device || st.st_ino != place.Inode || st.st_size != place.FileSize ||
      !SameTime(st.st_mtim, place.Modified) || !SameTime(st.st_ctim, place.Changed))
    throw TSampleFileChanged{};
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(item.Size, kCopyChunk)));
  uint64_t hash = kFnvBasis;
  for (int64_t done = 0; done < item.Size;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(item.Size - done, kCopyChunk));
    const bool read = ReadFully(fd.get(), buffer.data(), n, place.Offset + done) == n;
    if (!read || !WriteAt(batch.Fd, buffer.data(), n, static_cast<uint64_t>(batch.End + done))) {
      [[maybe_unused]] const int cut = ::ftruncate(batch.Fd, batch.End);
      // A failed write means the spool's disk is still full, so the item stays held. A failed read
      // means the file no longer holds the bytes.
      if (read) return false;
      throw TSampleFileChanged{};
    }
    hash = Fnv1a(hash, buffer.data(), n);
    done += static_cast<int64_t>(n);
  }
  // Compared with the hash of the stream's bytes taken by Add.
  if (hash == place.Hash) return true;
  [[maybe_unused]] const int cut = ::ftruncate(batch.Fd, batch.End);
  throw TSampleFileChanged{};
}

void TSampleSpool::Spooled(TSpoolBatch& batch, TSpooledSample& item) {
  const std::string& packed = item.Held->Sample;
  // The packed sample goes right after the bytes that SpoolHeld or SpoolFromFile wrote at End.
  const auto at = static_cast<uint64_t>(batch.End + item.Size);
  if (!WriteAt(batch.Fd, reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), at)) {
    [[maybe_unused]] const int cut = ::ftruncate(batch.Fd, batch.End);
    return;
  }
  // For example, End 1260, Size 200 and SampleSize 60 give Offset 1260 and SampleOffset 1460, and
  // End becomes 1520.
  item.Offset = batch.End;
  item.SampleOffset = item.Offset + item.Size;
  batch.End = item.SampleOffset + item.SampleSize;
  batch.Bytes += item.Size;
  Release(batch, item);
}

void TSampleSpool::Release(TSpoolBatch& batch, TSpooledSample& item) {
  // File-backed items were counted against the place bounds; the others against the held bound.
  if (item.Held->InFile) {
    const int64_t placeSize = PlaceSize(item.Held->Sample.size());
    batch.FileBytes -= item.Size;
    batch.PlaceBytes -= placeSize;
    placeBytes_ -= placeSize;
  } else {
    batch.HeldBytes -= item.Size;
    heldBytes_ -= item.Size;
  }
  item.Held.reset();
}

std::vector<std::unique_ptr<TSpoolBatch>> TSampleSpool::TakeUncommitted() {
  // clear puts the moved-from vector in a known empty state for later Keep calls.
  std::vector<std::unique_ptr<TSpoolBatch>> taken = std::move(uncommitted_);
  uncommitted_.clear();
  for (const std::unique_ptr<TSpoolBatch>& batch : taken) {
    // The batches' totals leave the spool's totals, so new samples have that room again.
    heldBytes_ -= batch->HeldBytes;
    placeBytes_ -= batch->PlaceBytes;
  }
  return taken;
}
