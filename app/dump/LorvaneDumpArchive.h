#pragma once
#include <functional>
#include <string>

#include "app/dump/LorvaneDumpModel.h"

// Whether the file at path begins with a ZIP signature (a local file header, or the end record
// of an empty archive).
bool IsZipArchive(const std::string& path);
// How the ZIP archive at path was read.
enum class TArchiveRead {
  Read,          // every entry
  NotAnArchive,  // not at all: the file is no archive, though it begins like one
  Failed,        // not whole: why says what, after any entries its local headers gave
};

// Calls take with the dump of every entry of the ZIP archive at path, in directory order, each
// read as the file its bytes came from; an entry that cannot be read carries Error. An archive
// whose directory cannot be read, its end cut off, gives the entries its local headers hold
// whole, in file order and without their comments, and fails with why.
TArchiveRead ExamineArchive(const std::string& path, const std::function<void(const TDumpTag&)>& take,
                            std::string& why);
