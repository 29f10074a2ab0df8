#pragma once
#include <functional>
#include <string>

#include "app/dump/LorvaneDumpModel.h"

// Whether the file at path begins with a ZIP signature (a local file header, or the end record
// of an empty archive).
bool IsZipArchive(const std::string& path);
// Calls take with the dump of every entry of the ZIP archive at path, in directory order, each
// read as the file its bytes came from; an entry that cannot be read carries Error. Returns
// false with why when the archive itself cannot be read.
bool ExamineArchive(const std::string& path, const std::function<void(const TDumpTag&)>& take, std::string& why);
