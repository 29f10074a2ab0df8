/*
 * Builds streams over memory and over files, byte buffers that share ownership with their source,
 * and a windowed file reader. A memory stream keeps its bytes alive through a shared keeper handed
 * to SetBytes. A file stream registers no bytes and serves reads through ReadAt, which copies from
 * a cached window or reads with pread. TakeRemaining and AppendRemaining share the stream's memory
 * instead of copying when the stream exposes both data and a keeper.
 */
#include "mediainfo/moxStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

// The bytes move into a shared vector first, so the pointer given to SetBytes stays valid for as
// long as the keeper lives.
TmoxMemoryStream::TmoxMemoryStream(std::vector<uint8_t> bytes) {
  auto own = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  SetBytes(own->data(), static_cast<int64_t>(own->size()), own);
}

TmoxBytes::TmoxBytes(std::span<const uint8_t> bytes) : size_(bytes.size()) {
  if (bytes.empty()) return;
  // for_overwrite skips zeroing because every byte is copied in next. An empty span keeps no
  // buffer.
  auto copy = std::make_shared_for_overwrite<uint8_t[]>(bytes.size());
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  data_ = copy.get();
  keeper_ = std::move(copy);
}

TmoxBytes TakeRemaining(TmoxStream& stream) { return AppendRemaining(stream, TmoxBytes()); }

TmoxBytes AppendRemaining(TmoxStream& stream, const TmoxBytes& bytes) {
  const auto n = static_cast<size_t>(stream.Remaining());
  // With nothing left to read, `bytes` is returned unchanged, even when it is empty.
  if (n == 0) return bytes;
  const uint8_t* data = stream.Data();
  // Sharing works only when there is nothing to prepend. The result then points into the stream's
  // own memory, kept alive by its keeper, and the stream is moved past those bytes as a read
  // would.
  if (data && bytes.empty() && stream.Keeper()) {
    TmoxBytes shared(data + stream.Position(), n, stream.Keeper());
    stream.Skip(static_cast<int64_t>(n));
    return shared;
  }
  // Otherwise one new buffer holds the old bytes followed by the rest of the stream. For example,
  // 10 bytes with 5 remaining give 15.
  auto copy = std::make_shared_for_overwrite<uint8_t[]>(bytes.size() + n);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  stream.ReadBuffer(copy.get() + bytes.size(), n);
  const uint8_t* start = copy.get();
  return TmoxBytes(start, bytes.size() + n, std::move(copy));
}

namespace {

// The size of the regular file open as `fd`; -1 for anything else.
int64_t RegularFileSize(int fd) {
  struct stat st {};
  // Pipes, devices and directories get -1, because the size must be known up front.
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

}  // namespace

TmoxFileStream::TmoxFileStream(const std::string& path) {
  // O_NONBLOCK keeps open from blocking on special files, which the size check then rejects.
  FileDescriptorGuard fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw EmoxError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  const int64_t size = RegularFileSize(fd.get());
  if (size < 0) throw EmoxError("Cannot open file \"" + path + "\". Not a regular file");
  SetBytes(nullptr, size);
  // Ownership leaves the guard only after every check has passed, so a throw above closes the
  // descriptor.
  fd_ = fd.release();
  ownsFd_ = true;
}

// The descriptor is not marked as owned here, unlike in the path constructor, so the destructor's
// ownsFd_ check decides whether it is closed.
TmoxFileStream::TmoxFileStream(int fd) : fd_(fd) {
  const int64_t size = RegularFileSize(fd);
  if (size < 0) throw EmoxError("Cannot open file descriptor " + std::to_string(fd) + ". Not a regular file");
  SetBytes(nullptr, size);
}

TmoxFileStream::~TmoxFileStream() {
  if (ownsFd_) ::close(fd_);
}

FileDescriptorGuard::~FileDescriptorGuard() {
  if (fd_ >= 0) ::close(fd_);
}

bool TmoxStream::ReadFromElsewhere(void* buffer, size_t count) {
  // Small reads go through a scratch copy, so that a read failing midway changes nothing.
  if (count > 64) return Read(buffer, count) == count;
  uint8_t scratch[64];
  if (Read(scratch, count) != count) return false;
  std::memcpy(buffer, scratch, count);
  return true;
}

size_t ReadFully(int fd, uint8_t* out, size_t count, int64_t pos) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, pos + static_cast<int64_t>(done));
    // EINTR retries the read. End of file (0) or any other error stops the loop and returns the
    // count so far, so a short count means end or failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t TmoxFileStream::ReadAt(int64_t pos, void* buffer, size_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  // The part the window holds comes from the window, whatever the size of the read.
  if (pos >= windowPos_ && pos < windowPos_ + static_cast<int64_t>(windowSize_)) {
    const size_t offset = static_cast<size_t>(pos - windowPos_);
    // Example: with a window at 1000 holding 4096 bytes, a read of 100 bytes at 4050 takes 46 from
    // the window and continues at 5096.
    done = std::min(count, windowSize_ - offset);
    std::memcpy(out, window_ + offset, done);
    if (done == count) return done;
    pos += static_cast<int64_t>(done);
  }
  // A remainder as large as the window bypasses it and leaves the window unchanged.
  if (count - done >= kWindowSize) return done + ReadFully(fd_, out + done, count - done, pos);
  // Otherwise the window is refilled from pos. Near the end of the file it may hold fewer than
  // kWindowSize bytes, and only what it holds is returned.
  windowPos_ = pos;
  windowSize_ = ReadFully(fd_, window_, kWindowSize, pos);
  const size_t n = std::min(count - done, windowSize_);
  std::memcpy(out + done, window_, n);
  return done + n;
}
