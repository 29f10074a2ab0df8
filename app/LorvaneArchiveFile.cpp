/*
 * Presents an archive file to libzip as a writable source: libzip drives one TArchiveFile through
 * Call, reading the archive at from_ and committing to path_. Reads go through a single descriptor
 * opened by Open and positioned only by readOffset_ through pread, so seeks never touch the
 * descriptor. A write begins with BeginWrite, which creates a uniquely named temporary file beside
 * path_ and, for a cloning write, copies the archive's first bytes into it. Write and the seek
 * commands then fill it, and Commit closes and renames it into place. Rollback or destruction
 * removes it instead.
 */
#include "app/LorvaneArchiveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

namespace {

// Owned by the libzip source that NewArchiveFileSource makes and deleted by its ZIP_SOURCE_FREE
// command.
class TArchiveFile {
public:
  TArchiveFile(std::string from, std::string path, bool createOnly)
      : from_(std::move(from)), path_(std::move(path)), createOnly_(createOnly) {
    // error_ must be set up before any Fail, since every failing command writes into it.
    zip_error_init(&error_);
  }
  // CloseRead before Rollback is not required by either call, but both must run so an abandoned
  // write leaves no temporary file beside the archive.
  ~TArchiveFile() {
    CloseRead();
    Rollback();
    zip_error_fini(&error_);
  }

  zip_int64_t Call(void* data, zip_uint64_t len, zip_source_cmd_t cmd);

private:
  // Returns -1, which libzip takes as failure before asking for the error through
  // ZIP_SOURCE_ERROR; the default reads errno when called, so a caller must not run a system call
  // between the failure and this.
  zip_int64_t Fail(int zipError, int systemError = errno) {
    zip_error_set(&error_, zipError, systemError);
    return -1;
  }
  zip_int64_t Stat(zip_stat_t* st);
  zip_int64_t Open();
  zip_int64_t Read(void* data, zip_uint64_t len);
  // Moves offset as libzip's seek arguments in data ask, within a file of size bytes.
  zip_int64_t Seek(zip_uint64_t& offset, zip_uint64_t size, void* data, zip_uint64_t len) {
    // A negative result means the arguments could not be turned into a position; error_ has
    // already been filled then.
    const zip_int64_t to = zip_source_seek_compute_offset(offset, size, data, len, &error_);
    if (to < 0) return -1;
    offset = static_cast<zip_uint64_t>(to);
    return 0;
  }
  zip_int64_t BeginWrite(zip_uint64_t keep);
  zip_int64_t Write(const void* data, zip_uint64_t len);
  zip_int64_t Commit();
  bool CopyFront(zip_uint64_t count);
  bool MoveIntoPlace();
  void CloseRead();
  void Rollback();

  const std::string from_;  // read from
  const std::string path_;  // committed to
  const bool createOnly_;
  zip_error_t error_;
  // -1 while no read descriptor is open; reads use pread, so readOffset_ alone is the read
  // position.
  int readFd_ = -1;
  zip_uint64_t readOffset_ = 0;
  // The archive's size at the first Open, the bound for ZIP_SOURCE_SEEK.
  zip_uint64_t readSize_ = 0;
  // -1 whenever no write is in progress, which is what Rollback and Commit test.
  int writeFd_ = -1;
  std::string writePath_;
  zip_uint64_t writeOffset_ = 0;
  // The furthest byte written, the bound for ZIP_SOURCE_SEEK_WRITE, so a seek back and forth stays
  // inside the written data.
  zip_uint64_t writeSize_ = 0;
};

// Reports on the open descriptor once there is one, and on from_ by name before Open.
zip_int64_t TArchiveFile::Stat(zip_stat_t* st) {
  struct stat info {};
  const int result = readFd_ >= 0 ? ::fstat(readFd_, &info) : ::stat(from_.c_str(), &info);
  // libzip takes a read error with ENOENT for "no archive yet".
  if (result != 0) return Fail(ZIP_ER_READ);
  zip_stat_init(st);
  st->size = static_cast<zip_uint64_t>(info.st_size);
  st->mtime = info.st_mtime;
  st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
  // libzip expects the size of the filled structure as the result.
  return sizeof(zip_stat_t);
}

// The descriptor is opened once and reused across OPEN commands, since ZIP_SOURCE_CLOSE leaves it
// open; each OPEN only rewinds to 0.
zip_int64_t TArchiveFile::Open() {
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
    // A short read is returned as it is and 0 means end of file; only EINTR is retried.
    const ssize_t n = ::pread(readFd_, data, len, static_cast<off_t>(readOffset_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ZIP_ER_READ);
    readOffset_ += static_cast<zip_uint64_t>(n);
    return n;
  }
}

// Copies bytes [0, count) of the read file to the same offsets of the write file; copy_file_range
// moves from and to itself. A zero return means the archive ended early and becomes EIO, which is
// not among the fallback errors, so the copy fails.
bool TArchiveFile::CopyFront(zip_uint64_t count) {
  loff_t from = 0, to = 0;
  while (static_cast<zip_uint64_t>(from) < count) {
    const ssize_t n = ::copy_file_range(readFd_, &from, writeFd_, &to, count - static_cast<zip_uint64_t>(from), 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (errno != ENOSYS && errno != EXDEV && errno != EOPNOTSUPP && errno != EINVAL) return false;
    // A file system without copy_file_range: copy through a buffer.
    char buffer[1 << 16];
    while (static_cast<zip_uint64_t>(from) < count) {
      // Resumes at from, so bytes the kernel already copied are not copied again.
      const ssize_t got = ::pread(readFd_, buffer, std::min<zip_uint64_t>(sizeof buffer, count - from), from);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      // pwrite may take fewer bytes than asked, so each chunk is written until all of it is done.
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
  // Drops any earlier unfinished write, so at most one temporary file exists.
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
    // Six characters from the 62 letters; the minus one leaves out the string's closing NUL.
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a taken name is retried, up to 100 times; any other open error ends the search at once.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(ZIP_ER_TMPOPEN);
  writeFd_ = fd;
  writePath_ = std::move(name);
  struct stat info {};
  // The mode comes from from_, the archive that was read, even when the commit goes to a different
  // path_.
  const bool replaces = ::stat(from_.c_str(), &info) == 0;
  if ((replaces && ::fchmod(writeFd_, info.st_mode & 07777) != 0) ||
      (keep > 0 && (readFd_ < 0 || keep > readSize_ || !CopyFront(keep)))) {
    // Without a read descriptor errno holds nothing from this failure, so EBADF is reported
    // instead.
    const int error = readFd_ < 0 ? EBADF : errno;
    Rollback();
    return Fail(ZIP_ER_WRITE, error);
  }
  // The copied front counts as written, so libzip's writes continue after it; with keep 4096 the
  // first Write lands at byte 4096.
  writeOffset_ = writeSize_ = keep;
  return 0;
}

zip_int64_t TArchiveFile::Write(const void* data, zip_uint64_t len) {
  const char* bytes = static_cast<const char*>(data);
  // Loops until every byte is written, because pwrite may stop short; a zero-byte write is taken
  // as EIO.
  for (zip_uint64_t done = 0; done < len;) {
    const ssize_t n = ::pwrite(writeFd_, bytes + done, len - done, static_cast<off_t>(writeOffset_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(ZIP_ER_WRITE, n == 0 ? EIO : errno);
    done += static_cast<zip_uint64_t>(n);
    writeOffset_ += static_cast<zip_uint64_t>(n);
  }
  writeSize_ = std::max(writeSize_, writeOffset_);
  return static_cast<zip_int64_t>(len);
}

zip_int64_t TArchiveFile::Commit() {
  // writeFd_ is cleared before close so a later Rollback never closes this descriptor a second
  // time.
  const int fd = writeFd_;
  writeFd_ = -1;
  // A failed close can report an earlier write that did not reach the file, so the commit fails
  // and the temporary file is removed.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(writePath_.c_str());
    return Fail(ZIP_ER_WRITE, error);
  }
  if (!MoveIntoPlace()) {
    const int error = errno;
    ::unlink(writePath_.c_str());
    writePath_.clear();
    // With createOnly, a name that came to exist meanwhile is reported as ZIP_ER_EXISTS rather
    // than as a rename failure.
    return error == EEXIST && createOnly_ ? Fail(ZIP_ER_EXISTS, 0) : Fail(ZIP_ER_RENAME, error);
  }
  writePath_.clear();
  return 0;
}

bool TArchiveFile::MoveIntoPlace() {
  // Without createOnly, rename replaces any file at path_ in one step.
  if (!createOnly_) return ::rename(writePath_.c_str(), path_.c_str()) == 0;
  if (::renameat2(AT_FDCWD, writePath_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without no-replace renames: a hard link fails just as well on a taken name.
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

// Dispatches libzip's commands; anything not listed fails with ZIP_ER_OPNOTSUPP.
zip_int64_t TArchiveFile::Call(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      // Declaring cloning lets libzip start a commit with BEGIN_WRITE_CLONING, passing in len the
      // count of unchanged bytes to keep.
      return ZIP_SOURCE_SUPPORTS_WRITABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_BEGIN_WRITE_CLONING);
    case ZIP_SOURCE_STAT: {
      zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
      return st ? Stat(st) : -1;
    }
    case ZIP_SOURCE_OPEN: return Open();
    case ZIP_SOURCE_READ: return Read(data, len);
    // The read descriptor stays open so the next OPEN reuses it; it is closed by REMOVE or by
    // destruction.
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
      CloseRead();
      // Removes path_, not from_; an archive already gone counts as removed.
      if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return Fail(ZIP_ER_REMOVE);
      return 0;
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
    // The object is gone after this, so nothing may touch a member once FREE returns.
    case ZIP_SOURCE_FREE: delete this; return 0;
    default: return Fail(ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

// Until the source exists the caller owns file and deletes it on failure; after that only
// ZIP_SOURCE_FREE deletes it. The lambda captures nothing, so it converts to the plain function
// pointer libzip takes.
zip_source_t* NewArchiveFileSource(const std::string& from, const std::string& path, bool createOnly,
                                   zip_error_t* error) {
  auto* file = new TArchiveFile(from, path, createOnly);
  zip_source_t* source = zip_source_function_create(
      [](void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<TArchiveFile*>(state)->Call(data, len, cmd);
      },
      file, error);
  if (source == nullptr) delete file;
  return source;
}
