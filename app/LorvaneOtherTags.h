#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "id3/moxID3Locate.h"
#include "mediainfo/moxStream.h"

// One ID3v2 tag of a file beyond the one at its start, read by the reader over its own bytes.
struct TOtherTag {
  TmoxID3Location Location;
  // Header to declared end, footer included, as far as the file holds them.
  std::vector<uint8_t> Bytes;
  // The tag's unknown-frame report, item by item; empty when nothing is unknown or the load failed.
  std::vector<std::u16string> Report;
  // Where the tag stood: "RIFF chunk "id3 " at offset 4096", "appended at offset N", ...
  std::string Where;
  // The failure that ended reading the tag; none when it was read.
  std::optional<std::string> LoadError;
};

// The tags of stream beyond the one at its start (LocateOtherID3Tags), in order of offset, each
// read into memory and parsed there; the stream's position is kept.
std::vector<TOtherTag> ReadOtherTags(TmoxStream& stream);
