#pragma once
#include <zip.h>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The archive file as a libzip source that libzip reads from and commits to. A commit writes
// a temporary "<archive>.XXXXXX" beside the archive and renames it over the archive, so the
// file on disk is always whole. The temporary file starts as a kernel-side copy of the
// archive's unchanged front (every entry already stored), so a commit writes only the new
// entries and the central directory itself.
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
// but a one-disk ZIP without ZIP64 records, data descriptors or encryption extras whose names
// libzip takes as they are: libzip then reads that file itself.
bool ReadArchiveLayout(int fd, TArchiveLayout& layout, const std::function<void(std::string_view name)>& onName);

// A libzip source for a commit that appends to the archive open at fd (the source takes fd),
// whose layout ReadArchiveLayout gave: libzip sees no archive and writes the new entries alone,
// after a kernel-side copy of the archive's entries; the commit then writes the archive's
// directory, copied from the file, the new entries' directory and a new end record, and
// renames as NewArchiveFileSource does. A commit whose archive would need ZIP64 records fails
// with ZIP_ER_INCONS and leaves the archive as it was.
zip_source_t* NewArchiveAppendSource(int fd, const TArchiveLayout& layout, const std::string& path, bool createOnly,
                                     zip_error_t* error);
