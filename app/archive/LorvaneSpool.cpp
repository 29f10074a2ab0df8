#include "app/archive/LorvaneSpool.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/archive/LorvaneArchiveFile.h"

namespace {

constexpr size_t kCopyChunk = 1 << 20;

// A write to the spool that failed because its disk is full: space may come back.
struct TSpoolFull {
  int Code;
};

// Writes count bytes at offset of fd; throws TSpoolFull for a full disk, EmoxError otherwise.
void SpoolWrite(int fd, const uint8_t* data, size_t count, int64_t offset) {
  if (WriteAt(fd, data, count, static_cast<uint64_t>(offset))) return;
  if (errno == ENOSPC || errno == EDQUOT) throw TSpoolFull{errno};
  throw EmoxError(std::strerror(errno));
}

void SpoolWrite(int fd, const std::string& bytes, int64_t offset) {
  SpoolWrite(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), offset);
}

}  // namespace

TSpoolBatch::~TSpoolBatch() {
  if (Fd >= 0) ::close(Fd);
}

TSample TSpoolBatch::SampleOf(const TSpooledSample& item) const {
  if (item.Held) return UnpackSample(item.Held->Sample);
  std::string packed(item.SampleSize, '\0');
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

void TSampleSpool::Add(TmoxStream& source, int64_t count, TSample sample) {
  auto spool = [&](int fd, int64_t offset) {
    // Bytes already in memory are written from there.
    if (source.Data() != nullptr && count <= source.Size()) {
      SpoolWrite(fd, source.Data(), static_cast<size_t>(count), offset);
      return;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, kCopyChunk)));
    source.Seek(0);
    for (int64_t done = 0; done < count;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(count - done, kCopyChunk));
      source.ReadBuffer(buffer.data(), n);
      SpoolWrite(fd, buffer.data(), n, offset + done);
      done += static_cast<int64_t>(n);
    }
  };
  auto hold = [&] {
    std::string bytes(static_cast<size_t>(count), '\0');
    source.Seek(0);
    source.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
  };
  Take(std::move(sample), count, spool, hold);
}

void TSampleSpool::Take(TSample sample, int64_t size, const std::function<void(int fd, int64_t offset)>& spool,
                        const std::function<std::string()>& hold) {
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
  item.Offset = batch.End;
  item.Size = size;
  item.SampleOffset = batch.End + size;
  item.SampleSize = static_cast<uint32_t>(packed.size());
  item.Added = std::time(nullptr);
  try {
    spool(batch.Fd, item.Offset);
    SpoolWrite(batch.Fd, packed, item.SampleOffset);
    batch.End = item.SampleOffset + item.SampleSize;
    batch.Bytes += size;
  } catch (const TSpoolFull& full) {
    // Later samples are written over the partial one; cutting it off only frees space.
    [[maybe_unused]] const int cut = ::ftruncate(batch.Fd, batch.End);
    if (heldBytes_ + size > kHeldBytes) throw EmoxError(std::strerror(full.Code));
    item.Held = std::make_unique<TSpooledSample::THeld>(TSpooledSample::THeld{hold(), std::move(packed)});
    heldBytes_ += size;
    batch.HeldBytes += size;
  } catch (...) {
    [[maybe_unused]] const int cut = ::ftruncate(batch.Fd, batch.End);
    throw;
  }
  if (batch.Items.empty()) batch.Oldest = std::chrono::steady_clock::now();
  batch.Items.push_back(std::move(item));
}

void TSampleSpool::Keep(std::unique_ptr<TSpoolBatch>& batch) {
  if (batch && !batch->Items.empty()) uncommitted_.push_back(std::move(batch));
}

size_t TSampleSpool::UncommittedSamples() const {
  size_t count = 0;
  for (const std::unique_ptr<TSpoolBatch>& batch : uncommitted_) count += batch->Items.size();
  return count;
}

void TSampleSpool::Respool() {
  for (const std::unique_ptr<TSpoolBatch>& batch : uncommitted_) {
    for (TSpooledSample& item : batch->Items) {
      if (!item.Held) continue;
      const std::string& bytes = item.Held->Bytes;
      const std::string& packed = item.Held->Sample;
      const auto end = static_cast<uint64_t>(batch->End);
      if (!WriteAt(batch->Fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), end) ||
          !WriteAt(batch->Fd, reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), end + bytes.size())) {
        [[maybe_unused]] const int cut = ::ftruncate(batch->Fd, batch->End);
        continue;
      }
      item.Offset = batch->End;
      item.SampleOffset = item.Offset + item.Size;
      item.Held.reset();
      batch->End = item.SampleOffset + item.SampleSize;
      batch->Bytes += item.Size;
      batch->HeldBytes -= item.Size;
      heldBytes_ -= item.Size;
    }
  }
}

std::vector<std::unique_ptr<TSpoolBatch>> TSampleSpool::TakeUncommitted() {
  std::vector<std::unique_ptr<TSpoolBatch>> taken = std::move(uncommitted_);
  uncommitted_.clear();
  for (const std::unique_ptr<TSpoolBatch>& batch : taken) heldBytes_ -= batch->HeldBytes;
  return taken;
}
