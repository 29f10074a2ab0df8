#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mediainfo/moxError.h"

// A seekable byte stream. Reads never go past the end; an exact read that comes up short
// consumes what there is and fails with "Stream read error".
class TmoxStream {
public:
  virtual ~TmoxStream() = default;
  virtual int64_t Size() const = 0;
  int64_t Position() const { return pos_; }
  // Moves the position; positions past the end are allowed and read nothing.
  void Seek(int64_t pos) { pos_ = pos < 0 ? 0 : pos; }
  void Skip(int64_t count) { Seek(pos_ + count); }
  // Bytes between the position and the end (0 when past the end).
  int64_t Remaining() const { return pos_ < Size() ? Size() - pos_ : 0; }
  // Reads up to count bytes; returns how many were read.
  size_t Read(void* buffer, size_t count);
  // Reads exactly count bytes or fails with "Stream read error".
  void ReadBuffer(void* buffer, size_t count);
  uint8_t ReadByte();

protected:
  virtual size_t ReadAt(int64_t pos, void* buffer, size_t count) = 0;

private:
  int64_t pos_ = 0;
};

// A stream over bytes in memory: either its own bytes or a view of bytes owned elsewhere.
class TmoxMemoryStream : public TmoxStream {
public:
  TmoxMemoryStream() = default;
  explicit TmoxMemoryStream(std::vector<uint8_t> bytes);
  // A view of size bytes at data; the bytes must outlive the stream.
  TmoxMemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Size() const override { return static_cast<int64_t>(size_); }
  const uint8_t* Data() const { return data_; }

protected:
  size_t ReadAt(int64_t pos, void* buffer, size_t count) override;

private:
  std::vector<uint8_t> own_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A read-only file stream. Anything but a regular file (a FIFO, a device, a folder) fails
// to open at once, like an unreadable file.
class TmoxFileStream : public TmoxStream {
public:
  explicit TmoxFileStream(const std::string& path);
  ~TmoxFileStream() override;
  TmoxFileStream(const TmoxFileStream&) = delete;
  TmoxFileStream& operator=(const TmoxFileStream&) = delete;
  int64_t Size() const override { return size_; }

protected:
  size_t ReadAt(int64_t pos, void* buffer, size_t count) override;

private:
  int fd_ = -1;
  int64_t size_ = 0;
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
