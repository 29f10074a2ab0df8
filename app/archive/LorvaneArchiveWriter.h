#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "app/archive/LorvaneSpool.h"

// What one try at a commit did: how many samples it stored (each one's TSpooledSample::Number
// says under which name) and how many it could not add; the libzip error of a commit that
// failed as a whole (0 when it succeeded).
struct TCommitAttempt {
  size_t Added = 0;
  size_t Failed = 0;
  std::string Failure;
  int Code = 0;
};

// Writes the spool's uncommitted samples into an archive, one Deflate entry each, in order,
// under names not yet taken (see TSampleArchive::EntryName and NumberedName).
class TArchiveWriter {
public:
  // Writes for spool; entry comments give paths relative to root (see TSampleArchive).
  TArchiveWriter(TSampleSpool& spool, const std::string& root) : spool_(spool), root_(root) {}
  virtual ~TArchiveWriter() = default;
  TArchiveWriter(const TArchiveWriter&) = delete;
  TArchiveWriter& operator=(const TArchiveWriter&) = delete;

  // Commits to path, reading the archive at from (another file only for a move to a new name);
  // with createOnly, never replaces a file at path. False, having written nothing, when this
  // writer cannot take the archive at from.
  virtual bool Write(const std::string& from, const std::string& path, bool createOnly, TCommitAttempt& attempt) = 0;

protected:
  TSampleSpool& spool_;
  const std::string& root_;
};

// Appends the new entries to a copy of the archive, reading its directory in pieces and handing
// libzip a few hundred samples at a time (TArchiveAppend), so that its memory grows neither with
// the archive nor with the commit. Takes no archive beyond 4 GiB nor one of a kind only libzip
// rewrites (see ReadArchiveLayout).
class TAppendingWriter : public TArchiveWriter {
public:
  using TArchiveWriter::TArchiveWriter;
  bool Write(const std::string& from, const std::string& path, bool createOnly, TCommitAttempt& attempt) override;
};

// Has libzip read the whole archive and write it anew; takes any archive libzip opens.
class TRewritingWriter : public TArchiveWriter {
public:
  using TArchiveWriter::TArchiveWriter;
  bool Write(const std::string& from, const std::string& path, bool createOnly, TCommitAttempt& attempt) override;
};

// Commits the spool's uncommitted samples with the appending writer, or the rewriting one when
// the appending one cannot take the archive.
TCommitAttempt WriteCommit(TSampleSpool& spool, const std::string& root, const std::string& from,
                           const std::string& path, bool createOnly);

// The name an entry was stored under: name, numbered when number is above 1.
std::string NumberedEntryName(const std::string& name, int32_t number);

// What makes entry names the same file to some extractor: the name without a leading drive
// letter ("C:"), which extractors drop, in Unicode normalization form C and case-folded (after
// the upper-casing earlier versions compared names by), as case-insensitive and
// normalization-insensitive file systems compare names. A commit gives no two entries one key.
std::u16string EntryNameKey(std::string_view name);
