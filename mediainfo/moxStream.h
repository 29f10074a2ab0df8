#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mediainfo/moxError.h"
#include "mediainfo/moxSwap.h"

// A seekable byte stream of fixed size. Reads never go past the end; an exact read that
// comes up short consumes what there is and fails with "Stream read error"; it copies nothing
// when the stream ends too soon (a read of more than 64 bytes that an I/O error cuts short may
// have filled part of its buffer).
class TmoxStream {
public:
  virtual ~TmoxStream() = default;
  int64_t Size() const { return size_; }
  int64_t Position() const { return pos_; }
  // Moves the position; positions past the end are allowed and read nothing.
  void Seek(int64_t pos) { pos_ = pos < 0 ? 0 : pos; }
  void Skip(int64_t count) { Seek(pos_ + count); }
  // Bytes between the position and the end (0 when past the end).
  int64_t Remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  // All bytes of the stream when it holds them in memory (valid while the stream lives);
  // null for a stream that reads them from elsewhere.
  const uint8_t* Data() const { return held_ == size_ ? data_ : nullptr; }
  // The count bytes at the position when the stream holds them in memory (valid as Data()'s
  // are); null when some of them are not there or not held.
  const uint8_t* InMemory(int64_t count) const {
    return data_ && count >= 0 && pos_ <= held_ - count ? data_ + pos_ : nullptr;
  }
  // What keeps the bytes in memory alive when that is shared; null when they are borrowed. A
  // reader that holds it may refer to the bytes after the stream has gone.
  const std::shared_ptr<const void>& Keeper() const { return keeper_; }
  // Reads up to count bytes; returns how many were read.
  size_t Read(void* buffer, size_t count) {
    if (count == 0 || pos_ >= size_) return 0;
    const auto remaining = static_cast<size_t>(size_ - pos_);
    size_t n = count < remaining ? count : remaining;
    if (const uint8_t* at = InMemory(static_cast<int64_t>(n))) {
      std::memcpy(buffer, at, n);
    } else {
      n = ReadAt(pos_, buffer, count);
    }
    pos_ += static_cast<int64_t>(n);
    return n;
  }
  // Reads exactly count bytes or fails with "Stream read error".
  void ReadBuffer(void* buffer, size_t count) {
    if (!TryReadBuffer(buffer, count)) throw EmoxError(kStreamReadError);
  }
  // Reads exactly count bytes; false when they are not all there.
  bool TryReadBuffer(void* buffer, size_t count) {
    if (static_cast<uint64_t>(count) > static_cast<uint64_t>(Remaining())) {
      Seek(pos_ < size_ ? size_ : pos_);
      return false;
    }
    if (InMemory(static_cast<int64_t>(count))) return Read(buffer, count) == count;
    return ReadFromElsewhere(buffer, count);
  }
  // Ends reading without a throw: the stream moves to its end, so that every further read gets
  // nothing, and Failure() gives `message` (a text that outlives the stream). A reader that meets
  // a common fault fails its stream so, where a throw would cost more.
  void Fail(const char* message) {
    failure_ = message;
    if (pos_ < size_) pos_ = size_;
  }
  // The message of the failure that ended reading; null while none did.
  const char* Failure() const { return failure_; }
  uint8_t ReadByte() {
    if (data_ && pos_ < held_) return data_[pos_++];
    uint8_t b;
    ReadBuffer(&b, 1);
    return b;
  }

protected:
  // Reads bytes the stream does not hold in memory.
  virtual size_t ReadAt(int64_t pos, void* buffer, size_t count) = 0;
  // An exact read of bytes not in memory that may still come up short (an I/O error).
  bool ReadFromElsewhere(void* buffer, size_t count);
  // Subclasses set the size, and the bytes when they hold them in memory (with what keeps them
  // alive when that is shared).
  void SetBytes(const uint8_t* data, int64_t size, std::shared_ptr<const void> keeper = nullptr) {
    SetBytes(data, size, data ? size : 0, std::move(keeper));
  }
  // The same for a stream that holds only its first `held` bytes in memory, at data.
  void SetBytes(const uint8_t* data, int64_t size, int64_t held, std::shared_ptr<const void> keeper) {
    data_ = data;
    size_ = size;
    held_ = data ? std::clamp<int64_t>(held, 0, size) : 0;
    keeper_ = std::move(keeper);
  }

private:
  int64_t pos_ = 0;
  int64_t size_ = 0;
  // The first held_ bytes are at data_ (all of them when held_ == size_).
  int64_t held_ = 0;
  const uint8_t* data_ = nullptr;
  const char* failure_ = nullptr;
  std::shared_ptr<const void> keeper_;
};

// A stream over bytes in memory: either its own bytes (shared with what a reader keeps of
// them) or a view of bytes owned elsewhere.
class TmoxMemoryStream : public TmoxStream {
public:
  TmoxMemoryStream() = default;
  explicit TmoxMemoryStream(std::vector<uint8_t> bytes);
  // A view of size bytes at data, kept alive by `keeper` when given; without one the bytes
  // must outlive the stream.
  TmoxMemoryStream(const uint8_t* data, size_t size, std::shared_ptr<const void> keeper = nullptr) {
    SetBytes(data, static_cast<int64_t>(size), std::move(keeper));
  }

protected:
  // Never called: the bytes are in memory (a stream of none reads nothing).
  size_t ReadAt(int64_t, void*, size_t) override { return 0; }
};

// Bytes taken from a stream: shared with the buffer the stream reads from when that buffer is
// shared, else a copy of their own. Cheap to copy; never changes.
class TmoxBytes {
public:
  using value_type = uint8_t;
  using const_iterator = const uint8_t*;
  using iterator = const_iterator;

  TmoxBytes() = default;
  // Shares size bytes at data, which `keeper` keeps alive.
  TmoxBytes(const uint8_t* data, size_t size, std::shared_ptr<const void> keeper)
      : data_(data), size_(size), keeper_(std::move(keeper)) {}
  // A copy of `bytes`.
  explicit TmoxBytes(std::span<const uint8_t> bytes);

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  uint8_t operator[](size_t index) const { return data_[index]; }
  operator std::span<const uint8_t>() const { return {data_, size_}; }
  friend bool operator==(const TmoxBytes& a, std::span<const uint8_t> b) {
    return a.size_ == b.size() && (a.size_ == 0 || std::memcmp(a.data_, b.data(), a.size_) == 0);
  }

private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::shared_ptr<const void> keeper_;
};

// The stream's remaining bytes, which it consumes: shared with its buffer when that is shared,
// else copied.
TmoxBytes TakeRemaining(TmoxStream& stream);
// `bytes` followed by the stream's remaining bytes, which it consumes (shared when `bytes` is
// empty, as TakeRemaining).
TmoxBytes AppendRemaining(TmoxStream& stream, const TmoxBytes& bytes);

// A read-only file stream. Anything but a regular file (a FIFO, a device, a folder) fails
// to open at once, like an unreadable file. Small reads are served from one window of the
// file read whole, so a tag reader's probes of the first and last bytes cost one system
// call each.
class TmoxFileStream : public TmoxStream {
public:
  explicit TmoxFileStream(const std::string& path);
  // Reads the open descriptor `fd`, which stays the caller's to close after the stream.
  explicit TmoxFileStream(int fd);
  ~TmoxFileStream() override;
  TmoxFileStream(const TmoxFileStream&) = delete;
  TmoxFileStream& operator=(const TmoxFileStream&) = delete;

  // Bytes a small read brings into the window: the 355-byte ID3v1 area at the end fits.
  static constexpr size_t kWindowSize = 512;

protected:
  size_t ReadAt(int64_t pos, void* buffer, size_t count) override;

private:
  int fd_ = -1;
  bool ownsFd_ = false;
  int64_t windowPos_ = 0;
  size_t windowSize_ = 0;
  uint8_t window_[kWindowSize];
};

// Reads up to count bytes at pos from fd, going on after interrupted and short reads; returns
// how many it read (fewer at the end of the file or on an error).
size_t ReadFully(int fd, uint8_t* out, size_t count, int64_t pos);

// Owns an open file descriptor: closes it when the guard goes (a negative one is none).
class FileDescriptorGuard {
public:
  explicit FileDescriptorGuard(int fd) : fd_(fd) {}
  ~FileDescriptorGuard();
  FileDescriptorGuard(const FileDescriptorGuard&) = delete;
  FileDescriptorGuard& operator=(const FileDescriptorGuard&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor on; the guard then closes nothing.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// Puts a stream back where it stood when the guard was made, on return and on throw alike.
class StreamPositionGuard {
public:
  explicit StreamPositionGuard(TmoxStream& stream) : stream_(stream), pos_(stream.Position()) {}
  ~StreamPositionGuard() { stream_.Seek(pos_); }
  StreamPositionGuard(const StreamPositionGuard&) = delete;
  StreamPositionGuard& operator=(const StreamPositionGuard&) = delete;

private:
  TmoxStream& stream_;
  int64_t pos_;
};

// Numbers read from the stream's position, stored big-endian (BE) or little-endian (LE); a
// short read fails with "Stream read error".
template <size_t N, auto Load>
auto ReadStored(TmoxStream& stream) {
  uint8_t bytes[N];
  stream.ReadBuffer(bytes, N);
  return Load(bytes);
}
inline uint16_t ReadBE16(TmoxStream& stream) { return ReadStored<2, LoadBE16>(stream); }
inline uint32_t ReadBE24(TmoxStream& stream) { return ReadStored<3, LoadBE24>(stream); }
inline uint32_t ReadBE32(TmoxStream& stream) { return ReadStored<4, LoadBE32>(stream); }
inline uint64_t ReadBE64(TmoxStream& stream) { return ReadStored<8, LoadBE64>(stream); }
inline uint16_t ReadLE16(TmoxStream& stream) { return ReadStored<2, LoadLE16>(stream); }
inline uint32_t ReadLE32(TmoxStream& stream) { return ReadStored<4, LoadLE32>(stream); }
