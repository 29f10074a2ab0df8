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
#include <deque>
#include <memory>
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

// Reads the entries of an open listing of folder into listing; throws on a stop.
void ReadEntries(DIR* dir, const std::string& path, const TFolderFd& folderFd, TListing& listing,
                 const std::function<bool()>& stopped) {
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
      listing.Files.push_back(
          {path + entry->d_name, device, inode, type == DT_REG, identified, folder.st_ino, folderFd});
  }
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Lists the open folder through a listing of its own, so that the folder keeps no listing's
// buffer while its files wait to be read.
TListing ListFolderOnce(const TFolderFd& folder, const std::string& dir, const std::function<bool()>& stopped) {
  TListing listing;
  const int fd = OpenWaiting([&] { return ::openat(folder->get(), ".", kFolderFlags); }, stopped);
  DIR* handle = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (handle == nullptr) {
    listing.Error = errno;
    if (fd >= 0) ::close(fd);
    if (stopped()) throw EmoxError("");
    return listing;
  }
  const DirectoryGuard closer(handle);
  ReadEntries(handle, dir, folder, listing, stopped);
  return listing;
}

// Lists dir; a listing memory ran short for is made again once other work may have given some
// back (a commit, the reads ahead), and after a while the folder is unreadable for want of it.
TListing ListFolder(const TFolderFd& folder, const std::string& dir, const std::function<bool()>& stopped) {
  for (auto pause = std::chrono::milliseconds(10);; pause *= 2) {
    try {
      return ListFolderOnce(folder, dir, stopped);
    } catch (const std::bad_alloc&) {
      if (stopped()) throw EmoxError("");
      if (pause > std::chrono::seconds(1)) return {{}, {}, ENOMEM};
    }
    std::this_thread::sleep_for(pause);
  }
}

// The last name of the folder path dir, which ends with '/'.
std::string LastName(const std::string& dir) {
  const size_t end = dir.size() - 1;
  const size_t slash = dir.rfind('/', end - 1);
  return dir.substr(slash + 1, end - slash - 1);
}

// The folders from the root down to the one entered last, each with its identity, the deepest
// few of them open. A folder is opened relative to its parent; a parent closed since is reached
// again through ".." from the nearest open folder below it, which the walk has just left: every
// step down and back up costs one open, whatever the depth.
class TWalkChain {
public:
  // Opens the folder at dir, depth levels below the root; null with errno set when it cannot be.
  TFolderFd Enter(const std::string& dir, size_t depth, const std::function<bool()>& stopped);

private:
  struct TLevel {
    dev_t Device = 0;
    ino_t Inode = 0;
    TFolderFd Folder;
  };
  // The folders kept open: the one entered last and its parent, or the folder one climbed from.
  static constexpr size_t kOpenLevels = 2;

  // Folder level, open again when it was closed; null when it cannot be reached so.
  const FileDescriptorGuard* Parent(size_t level, const std::function<bool()>& stopped);
  // Forgets the levels from depth on.
  void Truncate(size_t depth);
  // Keeps folder open as level, the last level, closing the shallowest one kept beyond kOpenLevels.
  void Keep(size_t level, int fd);

  std::vector<TLevel> levels_;
  // The levels kept open, shallowest first.
  std::deque<size_t> open_;
};

TFolderFd TWalkChain::Enter(const std::string& dir, size_t depth, const std::function<bool()>& stopped) {
  const FileDescriptorGuard* parent = depth > 0 ? Parent(depth - 1, stopped) : nullptr;
  int fd = -1;
  if (parent != nullptr) {
    const std::string name = LastName(dir);
    fd = OpenWaiting([&] { return ::openat(parent->get(), name.c_str(), kFolderFlags | O_NOFOLLOW); }, stopped);
  } else {
    fd = OpenWaiting([&] { return OpenPath(dir, O_RDONLY | O_DIRECTORY); }, stopped);
  }
  const int error = errno;
  Truncate(depth);
  if (fd < 0) {
    errno = error;
    return nullptr;
  }
  try {
    Keep(depth, fd);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  return levels_.back().Folder;
}

const FileDescriptorGuard* TWalkChain::Parent(size_t level, const std::function<bool()>& stopped) {
  if (level >= levels_.size()) return nullptr;
  if (levels_[level].Folder) return levels_[level].Folder.get();
  const auto below = std::upper_bound(open_.begin(), open_.end(), level);
  if (below == open_.end()) return nullptr;
  size_t steps = *below - level;
  int fd =
      OpenWaiting([&, from = levels_[*below].Folder] { return ::openat(from->get(), "..", kFolderFlags); }, stopped);
  Truncate(level + 1);
  while (fd >= 0 && --steps > 0) {
    const FileDescriptorGuard child(fd);
    fd = OpenWaiting([&] { return ::openat(child.get(), "..", kFolderFlags); }, stopped);
  }
  // Only the very folder listed: one moved since is opened by its path again.
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != levels_[level].Device || st.st_ino != levels_[level].Inode) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  levels_.pop_back();
  Keep(level, fd);
  return levels_.back().Folder.get();
}

void TWalkChain::Truncate(size_t depth) {
  while (!open_.empty() && open_.back() >= depth) open_.pop_back();
  if (levels_.size() > depth) levels_.resize(depth);
}

void TWalkChain::Keep(size_t level, int fd) {
  FileDescriptorGuard guard(fd);
  struct stat st {};
  ::fstat(fd, &st);
  while (open_.size() >= kOpenLevels) {
    levels_[open_.front()].Folder.reset();
    open_.pop_front();
  }
  levels_.push_back({st.st_dev, st.st_ino, nullptr});
  levels_.back().Folder = std::make_shared<const FileDescriptorGuard>(guard.release());
  open_.push_back(level);
}

// A folder still to walk: its path and its depth below the root.
struct TPendingFolder {
  std::string Path;
  size_t Depth = 0;
};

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

int OpenWaiting(const std::function<int()>& open, const std::function<bool()>& stopped) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int fd = open();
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

int TWalkedFile::Open(int flags) const {
  if (!Folder) return OpenPath(Path, flags);
  return ::openat(Folder->get(), Path.c_str() + Path.rfind('/') + 1, flags | O_CLOEXEC);
}

void WalkTree(const std::string& root, TWalkSink& sink, const std::function<bool()>& stopped) {
  TWalkChain chain;
  // Folders still to walk, the next one last.
  std::vector<TPendingFolder> pending{{root, 0}};
  while (!pending.empty()) {
    const TPendingFolder next = std::move(pending.back());
    pending.pop_back();
    if (stopped()) throw EmoxError("");
    const TFolderFd folder = chain.Enter(next.Path, next.Depth, stopped);
    const int openError = errno;
    if (!folder && stopped()) throw EmoxError("");
    sink.FolderEntered(next.Path, folder);
    TListing listing = folder ? ListFolder(folder, next.Path, stopped) : TListing{{}, {}, openError};
    if (listing.Error != 0) sink.FolderUnreadable(next.Path, listing.Error);
    for (TWalkedFile& file : listing.Files) sink.FileReached(std::move(file));
    for (auto name = listing.Subdirs.rbegin(); name != listing.Subdirs.rend(); ++name)
      pending.push_back({next.Path + *name + '/', next.Depth + 1});
  }
}
