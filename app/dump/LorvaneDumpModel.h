#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "id3/moxID3Header.h"
#include "id3/moxID3v1.h"

class TmoxStream;

// What `lorvane dump` shows of a file: a model of what its tags hold (layout, values, notes),
// without Qt, rendered as text (LorvaneDumpText.h) or JSON (LorvaneDumpJson.h).

// Which of the reader's items a dump item is.
enum class TDumpItemKind { Header, ExtendedHeader, Frame, ID3v1, Other };

// The first bytes of a binary body and how many it holds.
struct TDumpBinary {
  int64_t Size = 0;
  std::vector<uint8_t> Head;  // the first 16 bytes at most
  bool operator==(const TDumpBinary&) const = default;
};

// One item of the tag as the reader made it.
struct TDumpItem {
  TDumpItemKind Kind = TDumpItemKind::Other;
  std::string Class, ID;
  std::u16string Name, Value;
  int64_t Offset = 0;                             // of the frame header in the file
  uint32_t Size = 0;                              // the body size the frame header declares
  int HeaderSize = 0;                             // 6 (ID3v2.2) or 10 bytes; 0 for other items
  std::optional<uint16_t> FlagWord;               // ID3v2.3/2.4 frames: first flag byte low
  std::optional<std::vector<std::string>> Flags;  // those flags by name
  std::optional<std::string> Error;               // why reading this frame failed
  std::optional<std::string> ErrorDetail;         // what failed, in numbers
  std::vector<std::u16string> MoreValues;
  std::optional<std::u16string> StoredText;  // of a frame rendered as a date
  std::optional<std::string> Language;
  std::optional<std::u16string> Description;
  std::optional<std::string> MimeType;
  std::optional<int64_t> DataSize;    // of an embedded picture or object
  std::optional<TDumpBinary> Binary;  // a body that is bytes rather than text
  bool Opaque = false;                // compressed or encrypted: the value is not the frame's
  std::vector<std::string> Notes;     // where the reader departs from the ID3 standard
  // Flag `index` of FlagWord, numbered as the reader's GetFlag (TmoxID3FrameFlag).
  bool HasFlag(int index) const { return FlagWord && ((*FlagWord >> index) & 1) != 0; }
  bool operator==(const TDumpItem&) const = default;
};

// The ID3v1 and TAG+ blocks.
struct TDumpID3v1 {
  TmoxID3v1Fields Fields;
  bool V11 = false;
  std::optional<TmoxID3v1EnhancedFields> Enhanced;
  bool operator==(const TDumpID3v1& o) const;
};

// What the reader makes of one file or archive entry.
struct TDumpTag {
  std::string File;                   // the path as given
  std::optional<std::string> Entry;   // the entry's name, for an archive entry
  std::optional<std::string> Origin;  // the path its comment names; nullopt without comment
  bool InArchive = false;
  std::string Error;  // the file or entry could not be read
  bool HasTag = false;
  std::string Version;  // "ID3v2.4.0"
  int Major = 0;
  uint32_t DeclaredSize = 0;
  uint8_t HeaderFlagBits = 0;            // the tag header's flags byte
  std::vector<std::string> HeaderFlags;  // its set flags by name, for output
  // The header's layout as the reader reads it (PeekID3v2Extent); nullopt without a tag.
  std::optional<TmoxID3v2Extent> Extent;
  int64_t Padding = 0;
  std::vector<std::string> Warnings;
  // Where the tag ends in its file: the end of the bytes a scan stores of it. For the tag at
  // the start, the end of the body as read; for a further tag, its declared end, footer included.
  int64_t TagEnd = 0;
  bool ParseError = false;
  bool LoadFailed = false;
  std::string LoadError;
  std::optional<std::string> LoadErrorDetail;
  std::u16string Report;
  std::vector<TDumpItem> Items;  // every item of the container, in order
  std::vector<std::string> Notes;
  std::optional<TDumpID3v1> ID3v1;
  // A further tag, in its file's dump or as an archive entry: where it stood ("second tag at
  // offset N"); empty otherwise.
  std::string Where;
  // A further tag: its header's offset in the file, from which its TagEnd, frame offsets and
  // notes are counted; 0 for the tag at the start.
  int64_t Offset = 0;
  std::vector<TDumpTag> OtherTags;  // the file's ID3v2 tags beyond its start, in order of offset
  // The cap that ended the search for them ("64 chunks", "8 following tags"); empty when none did.
  std::string SearchCap;
  // Flag `flag` of the tag header.
  bool HasHeaderFlag(TmoxID3TagFlag flag) const { return ((HeaderFlagBits >> flag) & 1) != 0; }
  bool operator==(const TDumpTag&) const = default;
};

// Reads the tags of the stream from its start; path is only recorded.
TDumpTag ExamineStream(TmoxStream& stream, const std::string& path);
// Opens and reads the file at path, the tags beyond its start too (AddOtherTags); Error says
// why it could not be opened.
TDumpTag ExamineFile(const std::string& path);
// Adds the tags of stream beyond the one at its start (LocateOtherID3Tags) to tag.OtherTags, each
// read and examined in its own bytes (ExamineFurtherTag), and the cap that ended the search to
// tag.SearchCap; the stream's position is kept.
void AddOtherTags(TmoxStream& stream, TDumpTag& tag);
// Reads a tag that stood beyond the start of its file, at offset and where (DescribeID3Location),
// from a stream that holds the bytes a scan stores of it, header to declared end; offsets are
// counted from the file's start, and no ID3v1 block is read.
TDumpTag ExamineFurtherTag(TmoxStream& stream, const std::string& path, const std::string& where, int64_t offset);
// The name of frame flag `index` (TmoxID3FrameFlag numbering) in the layout of an ID3v2.`major`
// frame; "reserved 0xNN (status byte)" or "(format byte)" for a bit that layout reserves.
std::string FrameFlagText(int major, int index);
// The bytes [from, to) of the stream, as far as it holds them.
std::vector<uint8_t> BytesAt(TmoxStream& stream, int64_t from, int64_t to);
