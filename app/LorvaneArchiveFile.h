#pragma once
#include <zip.h>
#include <string>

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
