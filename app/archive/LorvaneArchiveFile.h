#pragma once
#include <zip.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The archive file as a libzip source that libzip reads from and commits to. A commit writes
// a temporary "<archive>.XXXXXX" beside the archive, flushes it to the disk, renames it over
// the archive and flushes the folder, so the file on disk is always whole, also after a power
// cut, and a commit is done only once both flushes succeeded. The temporary file starts as a
// kernel-side copy of the archive's unchanged front (every entry already stored), so a commit
// writes only the new entries and the central directory itself.
//
// With createOnly the commit never replaces a file: when path came to exist meanwhile, the
// commit fails with ZIP_ER_EXISTS and leaves that file alone.
//
// The archive is read from from and committed to path: the same file but for an archive kept
// under a new name when it could not be replaced.
//
// Returns nullptr with error set when the source cannot be made; libzip frees the source.
zip_source_t* NewArchiveFileSource(const std::string& from, const std::string& path, bool createOnly,
                                   zip_error_t* error);

// Flushes the file open at fd to its disk (fsync), retrying when interrupted. False with errno
// set when the flush failed; true also when the file system does not flush such a file at all.
// Whatever puts a file in place by a rename or link flushes it first and its folder after
// (SyncFolderOf), and counts a failed flush as a failed commit.
bool SyncFile(int fd);
// Flushes the folder that holds path (the entries that name its files) after a rename or link
// put path in place; false with errno set when that failed. A folder that cannot be read is not
// flushed.
bool SyncFolderOf(const std::string& path);

// Writes count bytes at offset of fd, retrying short writes; false with errno set.
bool WriteAt(int fd, const uint8_t* data, size_t count, uint64_t offset);

// The most bytes of an archive's end records, ZIP64 ones included, before its comment.
constexpr uint64_t kArchiveEndRecords = 22 + 56 + 20;

// Where the entries and the central directory of an archive stand.
struct TArchiveLayout {
  uint64_t EntriesEnd = 0;  // where the data of the last entry ends
  uint64_t DirectoryOffset = 0;
  uint64_t DirectorySize = 0;
  uint64_t Entries = 0;
  std::string Comment;  // the archive's own comment
};

// Reads the layout of the archive open at fd and gives each entry's name to onName, in
// directory order, reading the directory in pieces rather than holding it. False for anything
// but a one-disk ZIP within 4 GiB (ZIP64 end records allowed, no ZIP64 sizes or offsets) without
// data descriptors or encryption extras whose names libzip takes as they are: libzip then reads
// that file itself.
bool ReadArchiveLayout(int fd, TArchiveLayout& layout, const std::function<void(std::string_view name)>& onName);

class TArchiveFile;

// A commit that appends to an archive in passes, without libzip reading the archive: each pass
// is a libzip archive of its own (NextPass) holding some of the new entries, so that libzip
// holds only one pass's entries at a time. The temporary file starts as a kernel-side copy of
// the archive's entries; each pass's entries follow those of the pass before, and their
// directory records wait in a spool file. Finish then writes the archive's directory, copied
// from the file, the new entries' directory and a new end record, and renames as
// NewArchiveFileSource does; past 65,535 entries with ZIP64 end records, as libzip writes them. A
// commit whose archive would need 64-bit offsets or sizes fails with ZIP_ER_INCONS and leaves
// the archive as it was.
class TArchiveAppend {
public:
  // Appends to the archive open at fd, whose layout ReadArchiveLayout gave, keeping the new
  // entries' directory records in the file open at spoolFd (empty, unlinked); takes both. With
  // fd -1 and an empty layout, the commit creates a new archive.
  TArchiveAppend(int fd, const TArchiveLayout& layout, const std::string& path, bool createOnly, int spoolFd);
  // Removes the temporary file of a commit that was not finished.
  ~TArchiveAppend();
  TArchiveAppend(const TArchiveAppend&) = delete;
  TArchiveAppend& operator=(const TArchiveAppend&) = delete;

  // A libzip source for the next pass (libzip sees no archive in it); nullptr with error set
  // when it cannot be made. A pass that fails fails the commit.
  zip_source_t* NextPass(zip_error_t* error);
  // Completes the commit; with no pass that wrote entries, leaves the archive as it was. False
  // with the libzip error code and its text when it fails.
  bool Finish(int& code, std::string& failure);

private:
  std::unique_ptr<TArchiveFile> file_;
};
