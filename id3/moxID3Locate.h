#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mediainfo/moxStream.h"

// Where an ID3v2 tag other than the one at the start of a stream stands.
enum class TmoxID3Place {
  RiffChunk,    // the body of an "id3 " or "ID3 " chunk of a RIFF/WAVE file
  AiffChunk,    // the body of an "ID3 " or "id3 " chunk of an AIFF or AIFC file
  DsfMetadata,  // at the metadata offset a DSF file's header names
  Following,    // right after the tag before it, the first of them the tag at the start
  Appended,     // at the end, found by its footer, before any ID3v1 block, Lyrics3 block and APE tag
};

// One ID3v2 tag found beyond the start of a stream.
struct TmoxID3Location {
  TmoxID3Place Place = TmoxID3Place::Following;
  // The chunk's four characters for the chunk places; empty for the others.
  std::string ChunkID;
  // Stream position of the tag header.
  int64_t Offset = 0;
  // Bytes from the header to the declared end, footer included, as far as the stream holds them.
  int64_t Size = 0;
  // For a following tag, its number among the file's tags: 2 for the one right after the tag at
  // the start, 3 for the next; 0 for the other places.
  int Number = 0;

  bool operator==(const TmoxID3Location&) const = default;
};

// Chunk headers read per file at most; a file with more chunks is searched no further.
constexpr int kMaxID3SearchChunks = 64;
// Tags following each other that are looked for at most.
constexpr int kMaxID3FollowingTags = 8;

// Finds the ID3v2 tags of stream beyond the one at its start: in the ID3 chunks of a RIFF/WAVE,
// AIFF or AIFC file, at the metadata offset of a DSF file, right after the tag at the start
// (and after each tag found so), and appended at the end. Reads only chunk headers and tag
// headers, the end of the stream once, and never fails: whatever does not hold together ends
// the search where it is. Each tag is found once, in order of offset; the stream's position is
// kept. A search that stops at a cap (kMaxID3SearchChunks, kMaxID3FollowingTags) while the stream
// goes on says so in capReached, when given: "64 chunks" or "8 following tags"; it is cleared
// otherwise.
std::vector<TmoxID3Location> LocateOtherID3Tags(TmoxStream& stream, std::string* capReached = nullptr);

// Where a tag stood, for people: "RIFF chunk "id3 " at offset 4096", "AIFF chunk "ID3 " at
// offset N", "DSF metadata at offset N", "second tag at offset N" (third, fourth, ...),
// "appended at offset N".
std::string DescribeID3Location(const TmoxID3Location& location);
