#include "mediainfo/moxStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

size_t TmoxStream::Read(void* buffer, size_t count) {
  if (count == 0 || pos_ >= Size()) return 0;
  const size_t n = ReadAt(pos_, buffer, count);
  pos_ += static_cast<int64_t>(n);
  return n;
}

void TmoxStream::ReadBuffer(void* buffer, size_t count) {
  if (Read(buffer, count) != count) throw EmoxError(kStreamReadError);
}

uint8_t TmoxStream::ReadByte() {
  uint8_t b;
  ReadBuffer(&b, 1);
  return b;
}

TmoxMemoryStream::TmoxMemoryStream(std::vector<uint8_t> bytes)
    : own_(std::move(bytes)), data_(own_.data()), size_(own_.size()) {}

size_t TmoxMemoryStream::ReadAt(int64_t pos, void* buffer, size_t count) {
  const size_t start = static_cast<size_t>(pos);
  const size_t n = std::min(count, size_ - start);
  std::memcpy(buffer, data_ + start, n);
  return n;
}

TmoxFileStream::TmoxFileStream(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw EmoxError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EmoxError("Cannot open file \"" + path + "\". Not a regular file");
  }
  size_ = st.st_size;
}

TmoxFileStream::~TmoxFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TmoxFileStream::ReadAt(int64_t pos, void* buffer, size_t count) {
  size_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, count - done, pos + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}
