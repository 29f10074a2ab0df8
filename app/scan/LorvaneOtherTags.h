#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "id3/moxID3Locate.h"
#include "mediainfo/moxStream.h"

// One ID3v2 tag of a file beyond the one at its start, as the file holds it.
struct TOtherTag {
  TmoxID3Location Location;
  // Header to declared end, footer included, as far as the file holds them.
  std::vector<uint8_t> Bytes;
  // Where the tag stood: "RIFF chunk "id3 " at offset 4096", "appended at offset N", ...
  std::string Where;
};

// The tag at location (one LocateOtherID3Tags found) read into memory, on its own: a file may
// hold many large ones. The stream's position is kept.
TOtherTag ReadOtherTag(TmoxStream& stream, TmoxID3Location location);

// What the reader reports of one such tag, read from its own bytes.
struct TOtherTagReport {
  // The tag's unknown-frame report, item by item; empty when nothing is unknown or the load failed.
  std::vector<std::u16string> Report;
  // The failure that ended reading the tag; none when it was read.
  std::optional<std::string> LoadError;
};

// Parses tag's bytes for its unknown-frame report.
TOtherTagReport ReportOtherTag(const TOtherTag& tag);
