#include "app/archive/LorvaneArchiveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <random>
#include <vector>

#include "app/archive/LorvaneZipRecords.h"
#include "mediainfo/moxStream.h"
#include "mediainfo/moxSwap.h"

namespace {

// The version libzip writes into a ZIP64 end record: 4.5, the first with ZIP64 records.
constexpr uint16_t kZip64Version = 45;
constexpr uint16_t kManyEntries = 0xFFFF;

bool ReadAt(int fd, uint8_t* out, size_t count, uint64_t offset) {
  return ReadFully(fd, out, count, static_cast<int64_t>(offset)) == count;
}

}  // namespace

bool WriteAt(int fd, const uint8_t* data, size_t count, uint64_t offset) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, data, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

namespace {

// Whether a flush failed with an error that says only that this file system does not flush
// this kind of file (some do not flush folders): nothing more can be done for it, as SQLite
// concludes too.
bool CannotFlushHere(int error) { return error == EINVAL || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

bool SyncFile(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return CannotFlushHere(errno);
  }
  return true;
}

bool SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = -1;
  do fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  // A folder that may be written but not read cannot be opened to be flushed.
  if (fd < 0) return errno == EACCES;
  const bool synced = SyncFile(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

namespace {

// Whether libzip takes these name or comment bytes as they are (ASCII or UTF-8 by its own
// loose test); bytes it takes as code page 437 it converts, or refuses in a UTF-8 entry.
bool LibzipTakesAsIs(const uint8_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = s[i];
    if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t') continue;
    size_t more = 0;
    if ((c & 0xE0) == 0xC0)
      more = 1;
    else if ((c & 0xF0) == 0xE0)
      more = 2;
    else if ((c & 0xF8) == 0xF0)
      more = 3;
    else
      return false;
    if (i + more >= n) return false;
    for (size_t j = 1; j <= more; ++j)
      if ((s[i + j] & 0xC0) != 0x80) return false;
    i += more;
  }
  return true;
}

// Whether an entry's extra fields are well formed and hold none that libzip reads for itself
// (ZIP64 sizes, Unicode name and comment, encryption).
bool PlainExtraFields(const uint8_t* p, size_t n) {
  size_t at = 0;
  while (at + 4 <= n) {
    const uint16_t id = LoadLE16(p + at);
    const size_t size = LoadLE16(p + at + 2);
    if (id == 0x0001 || id == 0x7075 || id == 0x6375 || id == 0x9901 || at + 4 + size > n) return false;
    at += 4 + size;
  }
  return at == n;
}

// Reads a file front to back in pieces, each piece whole in memory while it is looked at.
class TPieceReader {
public:
  TPieceReader(int fd, uint64_t offset, uint64_t size) : fd_(fd), next_(offset), left_(size) {}
  // The next count bytes, valid until the next call; nullptr past the end or on a read error.
  const uint8_t* Take(size_t count) {
    if (held_ - at_ < count) {
      if (count > left_ + (held_ - at_)) return nullptr;
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(at_));
      held_ -= at_;
      at_ = 0;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, std::max(count - held_, kPiece)));
      buffer_.resize(held_ + want);
      if (!ReadAt(fd_, buffer_.data() + held_, want, next_)) return nullptr;
      next_ += want;
      left_ -= want;
      held_ += want;
    }
    const uint8_t* bytes = buffer_.data() + at_;
    at_ += count;
    return bytes;
  }
  bool AtEnd() const { return left_ == 0 && at_ == held_; }

private:
  static constexpr size_t kPiece = 64 << 10;
  const int fd_;
  uint64_t next_;
  uint64_t left_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
  size_t held_ = 0;
};

}  // namespace

class TArchiveFile {
public:
  TArchiveFile(std::string from, std::string path, bool createOnly)
      : from_(std::move(from)), path_(std::move(path)), createOnly_(createOnly) {
    zip_error_init(&error_);
  }
  // Appends to the archive open at fd in passes (see TArchiveAppend); libzip's sources over it
  // do not own it.
  TArchiveFile(int fd, const TArchiveLayout& layout, std::string path, bool createOnly, int spoolFd)
      : path_(std::move(path)), createOnly_(createOnly), append_(true), ownedByLibzip_(false), layout_(layout) {
    zip_error_init(&error_);
    readFd_ = fd;
    spoolFd_ = spoolFd;
  }
  ~TArchiveFile() {
    CloseRead();
    Rollback();
    if (spoolFd_ >= 0) ::close(spoolFd_);
    zip_error_fini(&error_);
  }

  zip_int64_t Call(void* data, zip_uint64_t len, zip_source_cmd_t cmd);
  // Writes the directory and end record after an append's passes and moves the file into place.
  zip_int64_t FinishAppend();
  zip_error_t* Error() { return &error_; }

private:
  zip_int64_t Dispatch(void* data, zip_uint64_t len, zip_source_cmd_t cmd);
  zip_int64_t Fail(int zipError, int systemError = errno) {
    zip_error_set(&error_, zipError, systemError);
    return -1;
  }
  zip_int64_t Stat(zip_stat_t* st);
  zip_int64_t Open();
  zip_int64_t Read(void* data, zip_uint64_t len);
  // Moves offset as libzip's seek arguments in data ask, within a file of size bytes.
  zip_int64_t Seek(zip_uint64_t& offset, zip_uint64_t size, void* data, zip_uint64_t len) {
    const zip_int64_t to = zip_source_seek_compute_offset(offset, size, data, len, &error_);
    if (to < 0) return -1;
    offset = static_cast<zip_uint64_t>(to);
    return 0;
  }
  zip_int64_t BeginWrite(zip_uint64_t keep);
  zip_int64_t Write(const void* data, zip_uint64_t len);
  zip_int64_t Commit();
  // Copies count bytes at from of the file open at fromFd to to of the temporary file.
  bool CopyRange(int fromFd, zip_uint64_t from, zip_uint64_t to, zip_uint64_t count);
  bool CopyFront(zip_uint64_t count) { return CopyRange(readFd_, 0, 0, count); }
  zip_int64_t TakePass();
  zip_int64_t Install();
  bool MoveIntoPlace();
  void CloseRead();
  void Rollback();

  const std::string from_;  // read from
  const std::string path_;  // committed to
  const bool createOnly_;
  const bool append_ = false;
  const bool ownedByLibzip_ = true;  // freed by libzip's last reference to its source
  const TArchiveLayout layout_;
  zip_error_t error_;
  int readFd_ = -1;
  zip_uint64_t readOffset_ = 0;
  zip_uint64_t readSize_ = 0;
  int writeFd_ = -1;
  std::string writePath_;
  zip_uint64_t writeBase_ = 0;  // where libzip's offset 0 stands in the file
  zip_uint64_t writeOffset_ = 0;
  zip_uint64_t writeSize_ = 0;
  // An append's passes: the new entries' directory records, rebased, and how many.
  int spoolFd_ = -1;
  zip_uint64_t spoolSize_ = 0;
  zip_uint64_t added_ = 0;
};

zip_int64_t TArchiveFile::Stat(zip_stat_t* st) {
  // An append shows libzip no archive: it writes the new entries as an archive of their own.
  if (append_) return Fail(ZIP_ER_READ, ENOENT);
  struct stat info {};
  const int result = readFd_ >= 0 ? ::fstat(readFd_, &info) : ::stat(from_.c_str(), &info);
  // libzip takes a read error with ENOENT for "no archive yet".
  if (result != 0) return Fail(ZIP_ER_READ);
  zip_stat_init(st);
  st->size = static_cast<zip_uint64_t>(info.st_size);
  st->mtime = info.st_mtime;
  st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
  return sizeof(zip_stat_t);
}

zip_int64_t TArchiveFile::Open() {
  if (append_) return Fail(ZIP_ER_OPNOTSUPP, 0);
  if (readFd_ < 0) {
    readFd_ = ::open(from_.c_str(), O_RDONLY | O_CLOEXEC);
    if (readFd_ < 0) return Fail(ZIP_ER_OPEN);
    struct stat info {};
    if (::fstat(readFd_, &info) != 0) return Fail(ZIP_ER_READ);
    readSize_ = static_cast<zip_uint64_t>(info.st_size);
  }
  readOffset_ = 0;
  return 0;
}

zip_int64_t TArchiveFile::Read(void* data, zip_uint64_t len) {
  for (;;) {
    const ssize_t n = ::pread(readFd_, data, len, static_cast<off_t>(readOffset_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ZIP_ER_READ);
    readOffset_ += static_cast<zip_uint64_t>(n);
    return n;
  }
}

bool TArchiveFile::CopyRange(int fromFd, zip_uint64_t fromOffset, zip_uint64_t toOffset, zip_uint64_t count) {
  auto from = static_cast<loff_t>(fromOffset), to = static_cast<loff_t>(toOffset);
  const zip_uint64_t fromEnd = fromOffset + count;
  while (static_cast<zip_uint64_t>(from) < fromEnd) {
    const ssize_t n = ::copy_file_range(fromFd, &from, writeFd_, &to, fromEnd - static_cast<zip_uint64_t>(from), 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (errno != ENOSYS && errno != EXDEV && errno != EOPNOTSUPP && errno != EINVAL) return false;
    // A file system without copy_file_range: copy through a buffer.
    char buffer[1 << 16];
    while (static_cast<zip_uint64_t>(from) < fromEnd) {
      const ssize_t got = ::pread(fromFd, buffer, std::min<zip_uint64_t>(sizeof buffer, fromEnd - from), from);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::pwrite(writeFd_, buffer + done, static_cast<size_t>(got - done), to);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += put;
        to += put;
      }
      from += got;
    }
  }
  return true;
}

zip_int64_t TArchiveFile::BeginWrite(zip_uint64_t keep) {
  // An append's later passes go on writing the same temporary file.
  if (append_ && writeFd_ >= 0) {
    writeOffset_ = writeSize_ = 0;
    return 0;
  }
  Rollback();
  // Created with the mode a new file gets (the kernel applies the umask); a replacement then
  // takes the old archive's mode.
  static constexpr char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Names need not be unpredictable, only distinct: O_EXCL turns away any taken one.
  std::minstd_rand random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          static_cast<unsigned>(::getpid()));
  std::string name;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    name = path_ + ".";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(ZIP_ER_TMPOPEN);
  writeFd_ = fd;
  writePath_ = std::move(name);
  struct stat info {};
  if (append_) {
    // A new archive (no file to read) keeps the mode the file was created with.
    if ((readFd_ >= 0 && (::fstat(readFd_, &info) != 0 || ::fchmod(writeFd_, info.st_mode & 07777) != 0)) ||
        !CopyFront(layout_.EntriesEnd)) {
      const int error = errno;
      Rollback();
      return Fail(ZIP_ER_WRITE, error);
    }
    writeBase_ = layout_.EntriesEnd;
    writeOffset_ = writeSize_ = 0;
    return 0;
  }
  const bool replaces = ::stat(from_.c_str(), &info) == 0;
  if ((replaces && ::fchmod(writeFd_, info.st_mode & 07777) != 0) ||
      (keep > 0 && (readFd_ < 0 || keep > readSize_ || !CopyFront(keep)))) {
    const int error = readFd_ < 0 ? EBADF : errno;
    Rollback();
    return Fail(ZIP_ER_WRITE, error);
  }
  writeOffset_ = writeSize_ = keep;
  return 0;
}

zip_int64_t TArchiveFile::Write(const void* data, zip_uint64_t len) {
  const char* bytes = static_cast<const char*>(data);
  for (zip_uint64_t done = 0; done < len;) {
    const ssize_t n = ::pwrite(writeFd_, bytes + done, len - done, static_cast<off_t>(writeBase_ + writeOffset_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(ZIP_ER_WRITE, n == 0 ? EIO : errno);
    done += static_cast<zip_uint64_t>(n);
    writeOffset_ += static_cast<zip_uint64_t>(n);
  }
  writeSize_ = std::max(writeSize_, writeOffset_);
  return static_cast<zip_int64_t>(len);
}

zip_int64_t TArchiveFile::Commit() {
  if (!append_) return Install();
  // A pass's entries stay in the temporary file for the next pass and FinishAppend.
  if (TakePass() == 0) return 0;
  Rollback();
  return -1;
}

zip_int64_t TArchiveFile::Install() {
  const int fd = writeFd_;
  writeFd_ = -1;
  // The file's bytes reach the disk before its name does: after a power cut the archive's name
  // never stands for a file cut short or of zeros.
  bool written = SyncFile(fd);
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(writePath_.c_str());
    writePath_.clear();
    return Fail(ZIP_ER_WRITE, error);
  }
  if (!MoveIntoPlace()) {
    error = errno;
    ::unlink(writePath_.c_str());
    writePath_.clear();
    return error == EEXIST && createOnly_ ? Fail(ZIP_ER_EXISTS, 0) : Fail(ZIP_ER_RENAME, error);
  }
  writePath_.clear();
  // The rename is done only once the folder that names the file is on the disk too. One that
  // fails leaves the archive in place, not reported stored: its samples wait for the next commit.
  if (!SyncFolderOf(path_)) return Fail(ZIP_ER_RENAME);
  return 0;
}

zip_int64_t TArchiveFile::TakePass() {
  // libzip wrote the pass's entries, their directory and an end record as an archive of their own.
  uint8_t end[kZipEndSize];
  if (writeSize_ < kZipEndSize || !ReadAt(writeFd_, end, kZipEndSize, writeBase_ + writeSize_ - kZipEndSize))
    return Fail(ZIP_ER_READ);
  const uint16_t added = LoadLE16(end + 10);
  const uint64_t size = LoadLE32(end + 12), offset = LoadLE32(end + 16);
  if (LoadLE32(end) != kZipEndMagic || LoadLE16(end + 20) != 0 || added == kManyEntries ||
      offset + size + kZipEndSize != writeSize_)
    return Fail(ZIP_ER_INCONS, 0);
  std::vector<uint8_t> directory(static_cast<size_t>(size));
  if (!ReadAt(writeFd_, directory.data(), directory.size(), writeBase_ + offset)) return Fail(ZIP_ER_READ);
  // Their offsets move past the entries before them; past 4 GiB they would need ZIP64 records.
  size_t at = 0;
  for (uint16_t i = 0; i < added; ++i) {
    if (at + kZipCentralSize > directory.size() || LoadLE32(&directory[at]) != kZipCentralMagic)
      return Fail(ZIP_ER_INCONS, 0);
    uint8_t* record = &directory[at];
    const uint64_t moved = LoadLE32(record + 42) + writeBase_;
    if (LoadLE32(record + 20) == kZipInZip64 || LoadLE32(record + 24) == kZipInZip64 || moved >= kZipInZip64)
      return Fail(ZIP_ER_INCONS, 0);
    StoreLE32(record + 42, static_cast<uint32_t>(moved));
    at += kZipCentralSize + LoadLE16(record + 28) + LoadLE16(record + 30) + LoadLE16(record + 32);
  }
  if (at != directory.size()) return Fail(ZIP_ER_INCONS, 0);
  if (!WriteAt(spoolFd_, directory.data(), directory.size(), spoolSize_)) return Fail(ZIP_ER_WRITE);
  spoolSize_ += size;
  added_ += added;
  // The next pass writes where this one's directory was. Cut off, so that a run killed between
  // passes leaves a file no unzipper opens, which a later run removes (RemoveLeftovers).
  writeBase_ += offset;
  writeOffset_ = writeSize_ = 0;
  if (::ftruncate(writeFd_, static_cast<off_t>(writeBase_)) != 0) return Fail(ZIP_ER_WRITE);
  return 0;
}

namespace {

// The end records of an archive of entries whose directory of size bytes stands at offset,
// then the archive's comment, as libzip writes them: past 65,535 entries a ZIP64 end record and
// its locator come first, and the classic record counts 0xFFFF.
std::vector<uint8_t> EndRecords(uint64_t entries, uint64_t offset, uint64_t size, const std::string& comment) {
  std::vector<uint8_t> records(kArchiveEndRecords + comment.size());
  uint8_t* p = records.data();
  if (entries > kManyEntries) {
    StoreLE32(p, kZip64EndMagic);
    StoreLE64(p + 4, kZip64EndSize - 12);
    StoreLE16(p + 12, kZip64Version);
    StoreLE16(p + 14, kZip64Version);
    StoreLE64(p + 24, entries);
    StoreLE64(p + 32, entries);
    StoreLE64(p + 40, size);
    StoreLE64(p + 48, offset);
    p += kZip64EndSize;
    StoreLE32(p, kZip64LocatorMagic);
    StoreLE64(p + 8, offset + size);
    StoreLE32(p + 16, 1);
    p += kZip64LocatorSize;
  }
  const auto count = static_cast<uint16_t>(std::min<uint64_t>(entries, kManyEntries));
  StoreLE32(p, kZipEndMagic);
  StoreLE16(p + 8, count);
  StoreLE16(p + 10, count);
  StoreLE32(p + 12, static_cast<uint32_t>(size));
  StoreLE32(p + 16, static_cast<uint32_t>(offset));
  StoreLE16(p + 20, static_cast<uint16_t>(comment.size()));
  std::copy(comment.begin(), comment.end(), p + kZipEndSize);
  records.resize(static_cast<size_t>(p - records.data()) + kZipEndSize + comment.size());
  return records;
}

}  // namespace

zip_int64_t TArchiveFile::FinishAppend() {
  if (added_ == 0) {
    Rollback();
    return 0;
  }
  if (writeFd_ < 0) return Fail(ZIP_ER_INTERNAL, 0);
  const uint64_t entries = layout_.Entries + added_;
  const uint64_t directoryOffset = writeBase_;
  const uint64_t directorySize = layout_.DirectorySize + spoolSize_;
  if (directoryOffset + directorySize >= kZipInZip64) {
    Rollback();
    return Fail(ZIP_ER_INCONS, 0);
  }
  const std::vector<uint8_t> record = EndRecords(entries, directoryOffset, directorySize, layout_.Comment);
  if (!CopyRange(readFd_, layout_.DirectoryOffset, directoryOffset, layout_.DirectorySize) ||
      !CopyRange(spoolFd_, 0, directoryOffset + layout_.DirectorySize, spoolSize_) ||
      !WriteAt(writeFd_, record.data(), record.size(), directoryOffset + directorySize) ||
      ::ftruncate(writeFd_, static_cast<off_t>(directoryOffset + directorySize + record.size())) != 0) {
    const int error = errno;
    Rollback();
    return Fail(ZIP_ER_WRITE, error);
  }
  return Install();
}

bool TArchiveFile::MoveIntoPlace() {
  if (!createOnly_) return ::rename(writePath_.c_str(), path_.c_str()) == 0;
  if (::renameat2(AT_FDCWD, writePath_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without no-replace renames: a hard link fails just as well on a taken name.
  // Install flushes the folder after both the link and the unlink.
  if (::link(writePath_.c_str(), path_.c_str()) != 0) return false;
  ::unlink(writePath_.c_str());
  return true;
}

void TArchiveFile::CloseRead() {
  if (readFd_ >= 0) ::close(readFd_);
  readFd_ = -1;
}

void TArchiveFile::Rollback() {
  if (writeFd_ < 0) return;
  ::close(writeFd_);
  ::unlink(writePath_.c_str());
  writeFd_ = -1;
  writePath_.clear();
}

zip_int64_t TArchiveFile::Call(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  // Nothing may be thrown through libzip.
  try {
    return Dispatch(data, len, cmd);
  } catch (const std::bad_alloc&) {
    return Fail(ZIP_ER_MEMORY, 0);
  }
}

zip_int64_t TArchiveFile::Dispatch(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_BEGIN_WRITE_CLONING);
    case ZIP_SOURCE_STAT: {
      zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
      return st ? Stat(st) : -1;
    }
    case ZIP_SOURCE_OPEN: return Open();
    case ZIP_SOURCE_READ: return Read(data, len);
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_SEEK: return Seek(readOffset_, readSize_, data, len);
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(readOffset_);
    case ZIP_SOURCE_BEGIN_WRITE: return BeginWrite(0);
    case ZIP_SOURCE_BEGIN_WRITE_CLONING: return BeginWrite(len);
    case ZIP_SOURCE_WRITE: return Write(data, len);
    case ZIP_SOURCE_SEEK_WRITE: return Seek(writeOffset_, writeSize_, data, len);
    case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(writeOffset_);
    case ZIP_SOURCE_COMMIT_WRITE: return Commit();
    case ZIP_SOURCE_ROLLBACK_WRITE: Rollback(); return 0;
    case ZIP_SOURCE_REMOVE:
      // libzip removes an archive it has no entries for: an append that added none keeps it.
      if (append_) return 0;
      CloseRead();
      if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return Fail(ZIP_ER_REMOVE);
      return 0;
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
    case ZIP_SOURCE_FREE:
      if (ownedByLibzip_) delete this;
      return 0;
    default: return Fail(ZIP_ER_OPNOTSUPP, 0);
  }
}

namespace {

// A libzip source over file; nullptr when it cannot be made.
zip_source_t* FunctionSource(TArchiveFile* file, zip_error_t* error) {
  return zip_source_function_create(
      [](void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<TArchiveFile*>(state)->Call(data, len, cmd);
      },
      file, error);
}

}  // namespace

zip_source_t* NewArchiveFileSource(const std::string& from, const std::string& path, bool createOnly,
                                   zip_error_t* error) {
  // The source owns the file from here.
  auto* file = new TArchiveFile(from, path, createOnly);
  zip_source_t* source = FunctionSource(file, error);
  if (source == nullptr) delete file;
  return source;
}

namespace {

// Sets the layout's entries and directory from the ZIP64 end record the locator at
// locatorOffset points to: one disk's, right before the locator, agreeing with the classic end
// record already in layout, its directory within 4 GiB. False for any other.
bool ReadZip64End(int fd, const uint8_t* locator, uint64_t locatorOffset, TArchiveLayout& layout) {
  const uint64_t at = LoadLE64(locator + 8);
  uint8_t record[kZip64EndSize];
  if (LoadLE32(locator + 4) != 0 || LoadLE32(locator + 16) != 1 || at + kZip64EndSize != locatorOffset ||
      !ReadAt(fd, record, kZip64EndSize, at) || LoadLE32(record) != kZip64EndMagic ||
      LoadLE64(record + 4) != kZip64EndSize - 12 || LoadLE32(record + 16) != 0 || LoadLE32(record + 20) != 0)
    return false;
  const uint64_t entries = LoadLE64(record + 24), size = LoadLE64(record + 40), offset = LoadLE64(record + 48);
  // The classic record holds each number, or all ones for one it cannot hold.
  if (LoadLE64(record + 32) != entries || (layout.Entries != kManyEntries && layout.Entries != entries) ||
      (layout.DirectorySize != kZipInZip64 && layout.DirectorySize != size) ||
      (layout.DirectoryOffset != kZipInZip64 && layout.DirectoryOffset != offset) || size >= kZipInZip64 ||
      offset >= kZipInZip64 || offset + size != at)
    return false;
  layout.Entries = entries;
  layout.DirectorySize = size;
  layout.DirectoryOffset = offset;
  return true;
}

// Sets the layout's entries, directory and comment from the end records of the archive open at
// fd, fileSize bytes long; false when they are not those of a one-disk ZIP.
bool ReadEndRecords(int fd, uint64_t fileSize, TArchiveLayout& layout) {
  if (fileSize < kZipEndSize) return false;
  // The end record closes the file, followed only by the archive's comment.
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kZipEndSize + 0xFFFF));
  std::vector<uint8_t> tail(tailSize);
  if (!ReadAt(fd, tail.data(), tailSize, fileSize - tailSize)) return false;
  const uint8_t* end = nullptr;
  for (size_t at = tailSize - kZipEndSize + 1; at-- > 0;)
    if (LoadLE32(&tail[at]) == kZipEndMagic && at + kZipEndSize + LoadLE16(&tail[at + 20]) == tailSize) {
      end = &tail[at];
      break;
    }
  if (end == nullptr) return false;
  const uint64_t endOffset = fileSize - tailSize + static_cast<uint64_t>(end - tail.data());
  layout.Entries = LoadLE16(end + 10);
  layout.DirectorySize = LoadLE32(end + 12);
  layout.DirectoryOffset = LoadLE32(end + 16);
  layout.Comment.assign(reinterpret_cast<const char*>(end) + kZipEndSize, LoadLE16(end + 20));
  if (LoadLE16(end + 4) != 0 || LoadLE16(end + 6) != 0 || LoadLE16(end + 8) != layout.Entries) return false;
  uint8_t locator[kZip64LocatorSize];
  if (endOffset >= kZip64LocatorSize && ReadAt(fd, locator, kZip64LocatorSize, endOffset - kZip64LocatorSize) &&
      LoadLE32(locator) == kZip64LocatorMagic)
    return ReadZip64End(fd, locator, endOffset - kZip64LocatorSize, layout);
  // Without ZIP64 records, 0xFFFF entries are as many (libzip writes so for exactly that many).
  return layout.DirectorySize != kZipInZip64 && layout.DirectoryOffset != kZipInZip64 &&
         layout.DirectoryOffset + layout.DirectorySize == endOffset;
}

// Reads the directory of layout from fd, giving each name to onName; sets where the entries end.
bool ReadDirectory(int fd, TArchiveLayout& layout, const std::function<void(std::string_view name)>& onName) {
  TPieceReader directory(fd, layout.DirectoryOffset, layout.DirectorySize);
  uint64_t last = 0, lastSize = 0;
  for (uint64_t i = 0; i < layout.Entries; ++i) {
    const uint8_t* record = directory.Take(kZipCentralSize);
    if (record == nullptr || LoadLE32(record) != kZipCentralMagic) return false;
    const uint16_t flags = LoadLE16(record + 8), method = LoadLE16(record + 10);
    const uint32_t compressed = LoadLE32(record + 20), size = LoadLE32(record + 24), offset = LoadLE32(record + 42);
    const size_t nameSize = LoadLE16(record + 28), extraSize = LoadLE16(record + 30),
                 commentSize = LoadLE16(record + 32);
    // Data descriptors (bit 3), an encryption method (99), a later disk or ZIP64 sizes: libzip's.
    if ((flags & 0x0008) != 0 || method == 99 || LoadLE16(record + 34) != 0 || compressed == kZipInZip64 ||
        size == kZipInZip64 || offset == kZipInZip64)
      return false;
    const uint8_t* rest = directory.Take(nameSize + extraSize + commentSize);
    if (rest == nullptr || !LibzipTakesAsIs(rest, nameSize) || !PlainExtraFields(rest + nameSize, extraSize) ||
        ((flags & 0x0800) != 0 && !LibzipTakesAsIs(rest + nameSize + extraSize, commentSize)))
      return false;
    onName(std::string_view(reinterpret_cast<const char*>(rest), nameSize));
    if (i == 0 || offset >= last) {
      last = offset;
      lastSize = compressed;
    }
  }
  if (!directory.AtEnd()) return false;
  layout.EntriesEnd = 0;
  if (layout.Entries == 0) return true;
  uint8_t local[kZipLocalSize];
  if (!ReadAt(fd, local, kZipLocalSize, last) || LoadLE32(local) != kZipLocalMagic) return false;
  layout.EntriesEnd = last + kZipLocalSize + LoadLE16(local + 26) + LoadLE16(local + 28) + lastSize;
  return layout.EntriesEnd <= layout.DirectoryOffset;
}

}  // namespace

bool ReadArchiveLayout(int fd, TArchiveLayout& layout, const std::function<void(std::string_view name)>& onName) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ReadEndRecords(fd, static_cast<uint64_t>(info.st_size), layout) && ReadDirectory(fd, layout, onName);
}

TArchiveAppend::TArchiveAppend(int fd, const TArchiveLayout& layout, const std::string& path, bool createOnly,
                               int spoolFd)
    : file_(std::make_unique<TArchiveFile>(fd, layout, path, createOnly, spoolFd)) {}

TArchiveAppend::~TArchiveAppend() = default;

zip_source_t* TArchiveAppend::NextPass(zip_error_t* error) { return FunctionSource(file_.get(), error); }

bool TArchiveAppend::Finish(int& code, std::string& failure) {
  if (file_->FinishAppend() == 0) return true;
  code = zip_error_code_zip(file_->Error());
  failure = zip_error_strerror(file_->Error());
  return false;
}
