#include "app/scan/LorvaneFileRead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "id3/moxID3.h"

namespace {

// Where the ID3v2 tag that head begins with ends (header, body and footer); 0 without one.
int64_t DeclaredTagEnd(const uint8_t* head, size_t size) {
  const std::optional<TmoxID3v2Extent> extent = PeekID3v2Extent({head, size});
  return extent ? extent->TagSize() : 0;
}

// Whether the first page of fd is in memory, when a read asking only for bytes in memory
// would not wait: a page marked for the kernel's own read-ahead refuses that read too. A page
// still being read from the storage does not count.
bool FirstPageInMemory(int fd) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* map = ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return false;
  unsigned char resident = 0;
  const bool inMemory = ::mincore(map, page, &resident) == 0 && (resident & 1) != 0;
  ::munmap(map, page);
  return inMemory;
}

// Reads up to count bytes at pos, going on after interrupted and short reads; returns how many
// it read, fewer at the end of the file. A failed read sets error (an errno).
size_t ReadAt(int fd, uint8_t* out, size_t count, int64_t pos, int& error) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, pos + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// A file read through what was held of it: the first and last bytes from memory; the middle,
// which the tag's parse never reads, reads as nothing.
class TFetchedStream final : public TmoxStream {
public:
  explicit TFetchedStream(const TFetchedFile& file)
      : head_(file.Head()),
        held_(file.Held),
        tail_(file.Tail),
        tailSize_(file.TailSize),
        tailPos_(file.Size - static_cast<int64_t>(file.TailSize)) {
    // The bytes held are read in place, and frames share them rather than copy them: a keeper
    // that owns nothing, as the file's bytes outlive every tag read from this stream.
    SetBytes(head_, file.Size, held_, std::shared_ptr<const void>(std::shared_ptr<const void>(), head_));
  }

protected:
  size_t ReadAt(int64_t pos, void* buffer, size_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
      const int64_t at = pos + static_cast<int64_t>(done);
      const int64_t want = static_cast<int64_t>(count - done);
      int64_t n = 0;
      if (at < held_) {
        n = std::min(want, held_ - at);
        std::memcpy(out + done, head_ + at, static_cast<size_t>(n));
      } else if (tailSize_ > 0 && at >= tailPos_ && at < Size()) {
        n = std::min(want, Size() - at);
        std::memcpy(out + done, tail_ + (at - tailPos_), static_cast<size_t>(n));
      } else {
        break;
      }
      done += static_cast<size_t>(n);
    }
    return done;
  }

private:
  const uint8_t* head_;
  int64_t held_;
  const uint8_t* tail_;
  size_t tailSize_;
  int64_t tailPos_;
};

// Whether the folder open as dir is the one that listed file and names, as file's name, the
// file open as st.
bool ListedFolderNames(int dir, const TWalkedFile& file, const struct stat& st) {
  struct stat folder {
  }, named{};
  return dir >= 0 && ::fstat(dir, &folder) == 0 && folder.st_dev == file.Device && folder.st_ino == file.FolderInode &&
         ::fstatat(dir, file.Path.c_str() + file.Path.rfind('/') + 1, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

// Whether the regular file open as st, not the one file names as listed, is a file saved over
// it: the file now at its name in the folder that listed it (the walk's own, else opened again,
// so that no folder swapped for a link leads elsewhere), and linked nowhere else.
bool SavedOverListedFile(const TWalkedFile& file, const struct stat& st, const std::function<bool()>& stopped) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || file.FolderInode == 0) return false;
  if (file.Folder) return ListedFolderNames(file.Folder->get(), file, st);
  const size_t slash = file.Path.rfind('/');
  if (slash == std::string::npos) return false;
  const FileDescriptorGuard dir(
      OpenWaiting([&] { return OpenPath(file.Path.substr(0, slash + 1), O_RDONLY | O_DIRECTORY); }, stopped));
  return ListedFolderNames(dir.get(), file, st);
}

}  // namespace

void TFetchedFile::Clear() {
  Held = 0;
  Size = 0;
  Error = 0;
  ReadFailed = false;
  Replaced = false;
  Body = nullptr;
  BodySize = 0;
  TailSize = 0;
}

EFetch TFetchedFile::Unreadable(int error, bool reading) {
  Error = error;
  ReadFailed = reading;
  Held = 0;
  TailSize = 0;
  return EFetch::Unreadable;
}

EFetch TFetchedFile::Fetch(const TWalkedFile& file, const TBodyGrant& grant, bool probe, std::span<uint8_t> scratch,
                           const std::function<bool()>& stopped) {
  Clear();
  if (!file.Regular) return EFetch::Special;
  // Never through a symbolic link, and without waiting for a writer or a device.
  const FileDescriptorGuard fd(OpenWaiting([&] { return file.Open(O_RDONLY | O_NONBLOCK | O_NOFOLLOW); }, stopped));
  if (fd.get() < 0) return Unreadable(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Unreadable(errno);
  // Only the file the walk listed, or one saved over it in its folder: not a link to a file
  // elsewhere, nor a file reached through a folder swapped for a link.
  const bool listed = !file.Identified || (st.st_dev == file.Device && st.st_ino == file.Inode);
  if (!listed) Replaced = SavedOverListedFile(file, st, stopped);
  if (!S_ISREG(st.st_mode) || (!listed && !Replaced)) return Unreadable(ENOENT);
  Size = st.st_size;
  return ReadOpen(fd.get(), grant, probe, scratch);
}

EFetch TFetchedFile::ReadOpen(int fd, const TBodyGrant& grant, bool probe, std::span<uint8_t> scratch) {
  EFetch outcome = EFetch::Read;
  if (!ReadHead(fd, probe, outcome)) return outcome;
  const int64_t tagEnd = std::min(DeclaredTagEnd(Start, static_cast<size_t>(Held)), Size);
  if (Held == static_cast<int64_t>(kHeadSize) && tagEnd > Held && !ReadTag(fd, tagEnd, grant, scratch, outcome))
    return outcome;
  ReadTail(fd);
  return EFetch::Read;
}

bool TFetchedFile::ReadHead(int fd, bool probe, EFetch& outcome) {
  const size_t want = static_cast<size_t>(std::min<int64_t>(Size, kHeadSize));
  if (want == 0) return true;
  // Probing, the first read asks only for what is in memory: a file that is not is read by
  // another thread, which may wait for the storage.
  if (probe) {
    iovec head{Start, want};
    ssize_t cached = 0;
    do cached = ::preadv2(fd, &head, 1, 0, RWF_NOWAIT);
    while (cached < 0 && errno == EINTR);
    if (cached == static_cast<ssize_t>(want)) {
      Held = cached;
      return true;
    }
    if (!(cached < 0 && errno == EAGAIN && FirstPageInMemory(fd))) {
      outcome = EFetch::WouldWait;
      return false;
    }
  }
  int error = 0;
  Held = static_cast<int64_t>(ReadAt(fd, Start, want, 0, error));
  if (error != 0) {
    outcome = Unreadable(error, true);
    return false;
  }
  return true;
}

bool TFetchedFile::ReadTag(int fd, int64_t tagEnd, const TBodyGrant& grant, std::span<uint8_t> scratch,
                           EFetch& outcome) {
  int error = 0;
  uint8_t* body = grant ? grant(tagEnd) : nullptr;
  if (body == nullptr) {
    // No room to keep the tag: it is read all the same, through the scratch buffer, so that
    // the storage delivers it now and it is read from memory at its turn.
    for (int64_t at = Held; !scratch.empty() && at < tagEnd;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(scratch.size()), tagEnd - at));
      const size_t n = ReadAt(fd, scratch.data(), want, at, error);
      if (n == 0) break;
      at += static_cast<int64_t>(n);
    }
    Held = 0;
    outcome = EFetch::NoRoom;
    return false;
  }
  Body = body;
  BodySize = tagEnd;
  // The head is read again with the rest: the bytes parsed are those of one read.
  Held = static_cast<int64_t>(ReadAt(fd, Body, static_cast<size_t>(tagEnd), 0, error));
  if (error != 0) {
    outcome = Unreadable(error, true);
    return false;
  }
  return true;
}

void TFetchedFile::ReadTail(int fd) {
  const int64_t tailPos = std::max<int64_t>(Held, Size - static_cast<int64_t>(kTailSize));
  if (tailPos >= Size) return;
  const size_t want = static_cast<size_t>(Size - tailPos);
  int error = 0;
  TailSize = ReadAt(fd, Tail, want, tailPos, error) == want ? want : 0;
}

std::unique_ptr<TmoxStream> TFetchedFile::Stream() const { return std::make_unique<TFetchedStream>(*this); }

uint8_t* TTurnBuffer::Grant(int64_t size) {
  if (bytes_.size() < static_cast<size_t>(size)) {
    // Nothing held is kept: the old buffer goes before the larger one is made.
    std::vector<uint8_t>().swap(bytes_);
    bytes_.resize(static_cast<size_t>(size));
  }
  return bytes_.data();
}

void TTurnBuffer::Trim() {
  constexpr size_t kKept = 1 << 20;
  if (bytes_.size() > kKept) std::vector<uint8_t>().swap(bytes_);
}
