#include "app/scan/LorvaneFolders.h"

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "mediainfo/moxError.h"
#include "mediainfo/moxStream.h"

namespace {

// One folder's listing: its files and the names of its subfolders, in listing order.
struct TListing {
  std::vector<TWalkedFile> Files;
  std::vector<std::string> Subdirs;
  int Error = 0;
};

// Whether the listing gives the files' identity: the inode number it lists and the folder's
// device. Looking each file up where it does not (FUSE, overlays) would cost the walk a request
// a file on a share.
bool ListingHasIdentity(int dirFd, const struct stat& folder, const dirent& entry) {
  struct stat st {};
  return ::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == entry.d_ino &&
         st.st_dev == folder.st_dev;
}

// The next entry of an open listing; null at its end, or when it fails, with error set (an errno).
const dirent* NextEntry(DIR* dir, int& error) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry != nullptr || errno == 0) return entry;
    if (errno != EINTR) {
      error = errno;
      return nullptr;
    }
  }
}

// Reads the entries of an open listing into listing; throws on a stop.
void ReadEntries(DIR* dir, const std::string& path, TListing& listing, const std::function<bool()>& stopped) {
  struct stat folder {};
  ::fstat(::dirfd(dir), &folder);
  std::optional<bool> listedIdentity;
  while (const dirent* entry = NextEntry(dir, listing.Error)) {
    if (stopped()) throw EmoxError("");
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    ino_t inode = entry->d_ino;
    dev_t device = folder.st_dev;
    bool identified = true;
    if (type == DT_REG) {
      if (!listedIdentity) listedIdentity = ListingHasIdentity(::dirfd(dir), folder, *entry);
      identified = *listedIdentity;
    }
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      inode = st.st_ino;
      device = st.st_dev;
    }
    // A symbolic link is this platform's reparse point: never followed, folder or file.
    if (type == DT_LNK) continue;
    if (type == DT_DIR)
      listing.Subdirs.emplace_back(name);
    else
      listing.Files.push_back({path + entry->d_name, device, inode, type == DT_REG, identified, folder.st_ino});
  }
}

TListing ListFolderOnce(const std::string& dir, const std::function<bool()>& stopped) {
  TListing listing;
  DIR* handle = nullptr;
  const int fd = OpenPathWaiting(dir, O_RDONLY | O_DIRECTORY, stopped);
  if (fd >= 0) {
    handle = ::fdopendir(fd);
    if (handle == nullptr) {
      const int error = errno;
      ::close(fd);
      errno = error;
    }
  }
  if (handle == nullptr) {
    listing.Error = errno;
    if (stopped()) throw EmoxError("");
    return listing;
  }
  const DirectoryGuard closer(handle);
  ReadEntries(handle, dir, listing, stopped);
  return listing;
}

// Lists dir; a listing memory ran short for is made again once other work may have given some
// back (a commit, the reads ahead), and after a while the folder is unreadable for want of it.
TListing ListFolder(const std::string& dir, const std::function<bool()>& stopped) {
  for (auto pause = std::chrono::milliseconds(10);; pause *= 2) {
    try {
      return ListFolderOnce(dir, stopped);
    } catch (const std::bad_alloc&) {
      if (stopped()) throw EmoxError("");
      if (pause > std::chrono::seconds(1)) return {{}, {}, ENOMEM};
    }
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

DirectoryGuard::~DirectoryGuard() {
  if (dir_) ::closedir(dir_);
}

std::string WithTrailingSlash(std::string_view dir) {
  std::string out(dir);
  if (!out.ends_with('/')) out += '/';
  return out;
}

QString WithTrailingSlash(const QString& dir) { return dir.endsWith(u'/') ? dir : dir + u'/'; }

int ProbeWrite(const std::string& dir) {
  std::string probe = WithTrailingSlash(dir) + ".lorvane-probe-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return ::unlink(probe.c_str()) == 0 ? 0 : errno;
}

int OpenPath(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags | O_CLOEXEC);
  int dir = AT_FDCWD;
  size_t start = 0;
  while (path.size() - start >= PATH_MAX) {
    const FileDescriptorGuard parent(dir);
    const size_t cut = path.rfind('/', start + PATH_MAX - 2);
    if (cut == std::string::npos || cut <= start) {
      errno = ENAMETOOLONG;
      return -1;
    }
    dir = ::openat(dir, path.substr(start, cut - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    start = cut + 1;
  }
  const FileDescriptorGuard parent(dir);
  return ::openat(dir, path.c_str() + start, flags | O_CLOEXEC);
}

int OpenPathWaiting(const std::string& path, int flags, const std::function<bool()>& stopped) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int fd = OpenPath(path, flags);
    // An open interrupted by a signal is made again at once.
    if (fd < 0 && errno == EINTR) continue;
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
    if (stopped && stopped()) return -1;
    // Descriptors free up as other reads finish.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

TWalkedFile TWalkedFile::At(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {path, 0, 0, true, true};
  return {path, st.st_dev, st.st_ino, S_ISREG(st.st_mode), true};
}

void WalkTree(const std::string& root, TWalkSink& sink, const std::function<bool()>& stopped) {
  // Folders still to walk, the next one last.
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    if (stopped()) throw EmoxError("");
    sink.FolderEntered(dir);
    TListing listing = ListFolder(dir, stopped);
    if (listing.Error != 0) sink.FolderUnreadable(dir, listing.Error);
    for (TWalkedFile& file : listing.Files) sink.FileReached(std::move(file));
    for (auto name = listing.Subdirs.rbegin(); name != listing.Subdirs.rend(); ++name)
      pending.push_back(dir + *name + '/');
  }
}
