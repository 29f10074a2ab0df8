#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// No sample is longer than a tag can be: a header and the largest syncsafe body.
inline constexpr uint64_t kDumpEntryMost = 10 + 0x0FFFFFFF;

// An entry of a ZIP archive as its local header and data give it.
struct TLocalEntry {
  std::string Name;
  int64_t Offset = 0;  // of its local header
  std::vector<uint8_t> Bytes;
};

// How a walk over the local headers of an archive ended.
struct TLocalWalk {
  int64_t Entries = 0;  // entries read whole
  // Where and why the walk stopped: "entry "a.mp3" at offset 120 is cut short", "its directory
  // begins at offset 4096", ...
  std::string Stop;
};

// Reads the entries of the ZIP archive at path from its start, local header after local header,
// and hands each whole one to take, until the directory, an entry that is cut short or fails its
// CRC-32, or bytes that are no local header. Entries may be stored or deflated, with a data
// descriptor (when deflated) and ZIP64 sizes.
TLocalWalk ReadLocalEntries(const std::string& path, const std::function<void(const TLocalEntry&)>& take);
