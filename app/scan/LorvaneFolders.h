#pragma once
#include <dirent.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class FileDescriptorGuard;
class QString;

// An open folder of the walk, shared by the walk and the files it listed: closed when the last
// of them lets go. Opening relative to it costs the same at any depth.
using TFolderFd = std::shared_ptr<const FileDescriptorGuard>;

// Owns an open directory listing (`opendir`/`fdopendir`): closes it when the guard goes.
class DirectoryGuard {
public:
  explicit DirectoryGuard(DIR* dir) : dir_(dir) {}
  ~DirectoryGuard();
  DirectoryGuard(const DirectoryGuard&) = delete;
  DirectoryGuard& operator=(const DirectoryGuard&) = delete;
  DIR* get() const { return dir_; }

private:
  DIR* dir_;
};

// The folder path `dir` ending with exactly the one '/' it may already have.
std::string WithTrailingSlash(std::string_view dir);
// The same for a folder path held as text.
QString WithTrailingSlash(const QString& dir);

// Creates and removes a file in the folder dir; the errno of the failure, 0 when both worked.
int ProbeWrite(const std::string& dir);

// Opens path like open(2) with O_CLOEXEC, also when it is longer than PATH_MAX (a tree can be
// deeper than that): such a path is opened a part of fewer bytes at a time, each relative to
// the last. flags apply to the last part only.
int OpenPath(const std::string& path, int flags);

// Calls open (an open(2) of some kind) until it returns a descriptor or fails for good: again at
// once when interrupted, and while the process or the system is out of descriptors (EMFILE,
// ENFILE) once one may have been freed, until stopped says so.
int OpenWaiting(const std::function<int()>& open, const std::function<bool()>& stopped);

// A file as the walk found it: its path and its identity in the folder's listing.
struct TWalkedFile {
  std::string Path;
  // The device of its folder and its inode number, as listed.
  dev_t Device = 0;
  ino_t Inode = 0;
  // Listed as a regular file; anything else (a FIFO, a socket, a device) holds no tag.
  bool Regular = true;
  // Device and Inode are the file's: false where the listing makes up its inode numbers (FUSE)
  // or its files lie on other devices than their folder (overlays).
  bool Identified = true;
  // The inode number of the folder that listed it (on Device); 0 when unknown.
  ino_t FolderInode = 0;
  // The folder that listed it, open; null for a file the caller did not walk to. For a folder
  // the walk entered, that folder itself.
  TFolderFd Folder = nullptr;

  // The file at path as it is now (lstat), for callers that did not walk to it.
  static TWalkedFile At(const std::string& path);
  // Opens the file like OpenPath: relative to Folder when it has one, else by its path.
  int Open(int flags) const;
};

// Where a walk puts what it reaches, in walk order.
class TWalkSink {
public:
  virtual ~TWalkSink() = default;
  // Entering dir (ending with '/'), before it is listed; folder is it open, null when it could
  // not be opened (FolderUnreadable follows).
  virtual void FolderEntered(const std::string& dir, const TFolderFd& folder) = 0;
  // dir could not be listed; error is the errno.
  virtual void FolderUnreadable(const std::string& dir, int error) = 0;
  // A file of the folder entered last (anything but a folder or a symbolic link).
  virtual void FileReached(TWalkedFile file) = 0;
};

// How a walk ended.
struct TWalkEnd {
  enum class EKind { Completed, Stopped, Failed };
  EKind Kind = EKind::Completed;
  // Why it failed, in UTF-8; empty unless Failed.
  std::string Message;

  static TWalkEnd Stop() { return {EKind::Stopped, {}}; }
  static TWalkEnd Failure(std::string message) { return {EKind::Failed, std::move(message)}; }
  bool operator==(const TWalkEnd&) const = default;
};

// The most descriptors a walk holds at once, beside the folders its files still hold.
constexpr int kWalkDescriptors = 3;

// Walks the tree under root (ending with '/') depth-first, pre-order, on an explicit stack:
// the files of a folder in listing order, then its subfolders in listing order. Symbolic links
// are never followed. Each folder is opened relative to its parent, so that a folder costs the
// same at any depth. Throws EmoxError with an empty message once stopped says so.
void WalkTree(const std::string& root, TWalkSink& sink, const std::function<bool()>& stopped);
