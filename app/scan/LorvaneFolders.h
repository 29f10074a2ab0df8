#pragma once
#include <dirent.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

class QString;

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

// Opens path like OpenPath; while the process or the system is out of descriptors (EMFILE,
// ENFILE) it waits for one to be freed rather than fail, until stopped says so.
int OpenPathWaiting(const std::string& path, int flags, const std::function<bool()>& stopped);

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

  // The file at path as it is now (lstat), for callers that did not walk to it.
  static TWalkedFile At(const std::string& path);
};

// Where a walk puts what it reaches, in walk order.
class TWalkSink {
public:
  virtual ~TWalkSink() = default;
  // Entering dir (ending with '/'), before it is listed.
  virtual void FolderEntered(const std::string& dir) = 0;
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

// Walks the tree under root (ending with '/') depth-first, pre-order, on an explicit stack:
// the files of a folder in listing order, then its subfolders in listing order. Symbolic links
// are never followed. Throws EmoxError with an empty message once stopped says so.
void WalkTree(const std::string& root, TWalkSink& sink, const std::function<bool()>& stopped);
