#include "mediainfo/moxStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

TmoxMemoryStream::TmoxMemoryStream(std::vector<uint8_t> bytes) : own_(std::move(bytes)) {
  SetBytes(own_.data(), static_cast<int64_t>(own_.size()));
}

namespace {

// The size of the regular file open as `fd`; -1 for anything else.
int64_t RegularFileSize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

}  // namespace

TmoxFileStream::TmoxFileStream(const std::string& path) {
  FileDescriptorGuard fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw EmoxError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  const int64_t size = RegularFileSize(fd.get());
  if (size < 0) throw EmoxError("Cannot open file \"" + path + "\". Not a regular file");
  SetBytes(nullptr, size);
  fd_ = fd.release();
  ownsFd_ = true;
}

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

size_t ReadFully(int fd, uint8_t* out, size_t count, int64_t pos) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, pos + static_cast<int64_t>(done));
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
    done = std::min(count, windowSize_ - offset);
    std::memcpy(out, window_ + offset, done);
    if (done == count) return done;
    pos += static_cast<int64_t>(done);
  }
  if (count - done >= kWindowSize) return done + ReadFully(fd_, out + done, count - done, pos);
  windowPos_ = pos;
  windowSize_ = ReadFully(fd_, window_, kWindowSize, pos);
  const size_t n = std::min(count - done, windowSize_);
  std::memcpy(out + done, window_, n);
  return done + n;
}
