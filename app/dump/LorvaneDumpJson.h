#pragma once
#include <string>

#include "app/dump/LorvaneDumpModel.h"

// The dump of one file as one line of compact JSON (the keys of docs/dump-json.md), without
// the line end.
std::string DumpJson(const TDumpTag& tag);
