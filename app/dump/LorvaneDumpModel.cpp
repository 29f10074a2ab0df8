/*
 * Builds the TDumpTag that dump reports, from what the ID3 reader loads out of a stream. Examine
 * seeks to the start, asks the header class whether a tag is there, and loads the container. It
 * then copies the header, the ID3v1 block and the reader's report, and turns each loaded item into
 * a TDumpItem with its frame place, flags and layout fields. For a tag it then measures padding
 * and body-size warnings and adds departure notes. A further tag also has its offsets shifted to
 * count from its file's start. ExamineFile adds the further tags found after the first, each
 * examined from its own byte copy.
 */
#include "app/dump/LorvaneDumpModel.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>

#include "app/dump/LorvaneDumpNotes.h"
#include "app/scan/LorvaneOtherTags.h"
#include "id3/moxID3.h"

namespace {

// A binary field keeps at most this many leading bytes as a preview. Its full size is kept
// separately.
constexpr size_t kPreviewBytes = 16;

// Names of the set bits of a tag header's flags byte, in the layout of the tag's version.
std::vector<std::string> HeaderFlagNames(int major, uint8_t flags) {
  std::vector<std::string> names;
  // Bits are walked from 7 down to 0, so names come highest bit first. A bit with no name becomes,
  // for example, "reserved 0x10" for bit 4.
  for (int bit = 7; bit >= 0; --bit) {
    if (!(flags & (1 << bit))) continue;
    const char* name = TagFlagName(major, bit);
    char other[32];
    std::snprintf(other, sizeof other, "reserved 0x%02X", 1 << bit);
    names.emplace_back(name ? name : other);
  }
  return names;
}

// Names of the set bits of a frame's flag bytes (status byte first), in the layout of the
// tag's version.
std::vector<std::string> FrameFlagNames(int major, uint16_t word) {
  std::vector<std::string> names;
  for (int byte = 0; byte < 2; ++byte) {
    for (int bit = 7; bit >= 0; --bit) {
      // Byte 0 covers indexes 0 to 7, the low byte of word, which FrameFlagText calls the status
      // byte. For example, word 0x0040 gives index 6, and word 0x0100 gives index 8 in the format
      // byte.
      const int index = 8 * byte + bit;
      if ((word >> index) & 1) names.push_back(FrameFlagText(major, index));
    }
  }
  return names;
}

TDumpBinary BinaryOf(std::span<const uint8_t> bytes) {
  // The size keeps the full length, while the vector keeps only the first kPreviewBytes. For
  // example, 300 bytes give Size 300 and a 16-byte preview.
  return {static_cast<int64_t>(bytes.size()),
          std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(bytes.size(), kPreviewBytes))};
}

// The fields that only some frame families have, as the frame describes them.
void AddLayoutFields(const TmoxMediaInfoItem* item, TDumpItem& d) {
  // Items that are not ID3 frames return here with every layout field unset.
  const auto* frame = dynamic_cast<const TmoxID3Item*>(item);
  if (!frame) return;
  TmoxID3FrameFields fields;
  frame->DescribeFields(fields);
  if (fields.MoreValues) d.MoreValues = std::move(*fields.MoreValues);
  d.StoredText = std::move(fields.StoredText);
  d.Language = std::move(fields.Language);
  d.Description = std::move(fields.Description);
  d.MimeType = std::move(fields.MimeType);
  if (fields.EmbeddedData) {
    d.DataSize = static_cast<int64_t>(fields.EmbeddedData->size());
    d.Binary = BinaryOf(*fields.EmbeddedData);
  }
  // When RawData is present, its preview replaces the embedded-data preview set above, while
  // DataSize still reports the embedded data's length.
  if (fields.RawData) d.Binary = BinaryOf(*fields.RawData);
}

// The frame header's place, size and flags.
void AddFrameFields(const TmoxMediaInfoItem* item, int major, TDumpItem& d) {
  if (auto* f = dynamic_cast<const TmoxID3v22CustomTag*>(item)) {
    d.Kind = TDumpItemKind::Frame;
    // The frame's own Offset counts from the end of the tag header. Adding kID3v2HeaderSize makes
    // it count from the start of the stream.
    d.Offset = kID3v2HeaderSize + f->Offset();
    d.Size = f->DataSize();
    // HeaderSize lets later code find the body at Offset + HeaderSize, in AddStoredBody and in the
    // frames' end in ExamineLayout.
    d.HeaderSize = 6;
  }
  if (auto* f = dynamic_cast<const TmoxID3v23CustomTag*>(item)) {
    d.Kind = TDumpItemKind::Frame;
    d.Offset = kID3v2HeaderSize + f->Offset();
    d.Size = f->DataSize();
    d.HeaderSize = 10;
    d.FlagWord = f->Flags();
    d.Flags = FrameFlagNames(major, f->Flags());
    if (!f->LoadError().empty()) d.Error = f->LoadError();
    // Opaque decides whether ItemOf previews the body exactly as stored, through AddStoredBody.
    d.Opaque = FrameBodyOpaque(major, f->Flags());
  }
}

// The body of a compressed or encrypted frame as stored, as far as the tag holds it.
void AddStoredBody(TmoxStream& stream, int32_t tagEnd, TDumpItem& d) {
  const int64_t body = d.Offset + d.HeaderSize;
  // held is clamped to what lies between the body start and TagEnd. For example, a frame that
  // declares 500 bytes but whose body starts 200 bytes before TagEnd gets 200, and a body past
  // TagEnd gets 0.
  const int64_t held = std::clamp<int64_t>(tagEnd - body, 0, d.Size);
  d.Binary = BinaryOf(BytesAt(stream, body, body + std::min<int64_t>(held, kPreviewBytes)));
  // The size is set after BinaryOf, so it reports every byte the tag holds and not just the
  // preview's length.
  d.Binary->Size = held;
}

TDumpItemKind KindOf(const TmoxMediaInfoItem* item) {
  if (dynamic_cast<const TmoxID3v22Header*>(item)) return TDumpItemKind::Header;
  if (dynamic_cast<const TmoxID3v22ExtendedHeader*>(item)) return TDumpItemKind::ExtendedHeader;
  if (dynamic_cast<const TmoxID31Header*>(item)) return TDumpItemKind::ID3v1;
  return TDumpItemKind::Other;
}

TDumpItem ItemOf(TmoxStream& stream, const TmoxMediaInfoItem* item, int major, int32_t tagEnd) {
  TDumpItem d;
  d.Kind = KindOf(item);
  d.Class = item->ClassType().name();
  d.ID = item->GetID();
  d.Name = item->GetName();
  d.Value = item->GetValueText();
  AddFrameFields(item, major, d);
  AddLayoutFields(item, d);
  if (d.Opaque) AddStoredBody(stream, tagEnd, d);
  return d;
}

// The tag header's layout as the reader reads it, and what the body holds beyond the frames.
void ExamineLayout(TmoxStream& stream, TDumpTag& result) {
  result.Extent = PeekID3v2Extent(BytesAt(stream, 0, kID3v2HeaderSize + 4));
  if (result.Extent) {
    result.DeclaredSize = result.Extent->BodySize;
    // held counts the bytes after the 10-byte header. For example, a 1000-byte stream holds 990,
    // so a declared size of 4096 adds a warning.
    const int64_t held = stream.Size() - kID3v2HeaderSize;
    if (result.DeclaredSize > held)
      result.Warnings.push_back("the tag declares " + std::to_string(result.DeclaredSize) +
                                " bytes but the file holds only " + std::to_string(held) + " after the tag header");
  }
  // With TagEnd at 0 there is no loaded body, so there is nothing to measure padding against.
  if (result.TagEnd == 0) return;
  // The frames' end starts where the extent says frames begin, or right after the header. Each
  // frame can push it further. For example, frames ending at 1034 in a tag ending at 2058 leave
  // 1024 bytes of padding.
  int64_t framesEnd = result.Extent ? result.Extent->FramesStart() : kID3v2HeaderSize;
  for (const TDumpItem& item : result.Items)
    if (item.Kind == TDumpItemKind::Frame) framesEnd = std::max(framesEnd, item.Offset + item.HeaderSize + item.Size);
  if (framesEnd >= result.TagEnd) return;
  result.Padding = result.TagEnd - framesEnd;
  const std::vector<uint8_t> rest = BytesAt(stream, framesEnd, result.TagEnd);
  // Only a nonzero byte in the padding counts. Its count goes into the warning together with the
  // padding's length.
  const auto others = std::count_if(rest.begin(), rest.end(), [](uint8_t b) { return b != 0; });
  if (others > 0)
    result.Warnings.push_back(std::to_string(others) + " of the " + std::to_string(result.Padding) +
                              " bytes after the last frame are not zero");
}

TDumpID3v1 ID3v1Of(const TmoxID31Header& block) {
  TDumpID3v1 v1;
  v1.Fields = block.Fields();
  // The block counts as ID3v1.1 exactly when its track byte is nonzero.
  v1.V11 = v1.Fields.Track != 0;
  if (block.HoldsEnhancedBlock()) v1.Enhanced = block.EnhancedFields();
  return v1;
}

// The container's items, and the failure that left the load on the item read last.
void AddItems(TmoxStream& stream, const TmoxID3& tag, TDumpTag& result) {
  for (int i = 0; i < tag.Count(); ++i) {
    TDumpItem d = ItemOf(stream, tag.GetItem(i), tag.MajorVersion(), result.TagEnd);
    // FailureDetail gets the result as built so far, which includes TagEnd and the items added
    // before this one.
    if (d.Error) d.ErrorDetail = FailureDetail(stream, *tag.GetItem(i), d, result);
    result.Items.push_back(std::move(d));
  }
  // When the load threw, the failure is pinned on the last item read. If that item is a frame
  // without an error of its own, it takes LoadError. The tag-level detail then comes from that
  // frame, or from LoadFailureDetail for a header or other item.
  if (!result.LoadFailed || result.Items.empty()) return;
  const int last = tag.Count() - 1;
  TDumpItem& item = result.Items.back();
  if (item.Kind == TDumpItemKind::Frame && !item.Error) {
    item.Error = result.LoadError;
    item.ErrorDetail = FailureDetail(stream, *tag.GetItem(last), item, result);
  }
  result.LoadErrorDetail =
      item.Kind == TDumpItemKind::Frame ? item.ErrorDetail : LoadFailureDetail(stream, tag, item.Kind);
}

// A further tag's TagEnd and frame offsets, counted from its file's start; TagEnd is where the
// bytes a scan stores of it end, at its declared end, footer included.
void ShiftToFile(TmoxStream& stream, TDumpTag& result) {
  // A tag with a footer ends at its declared size, footer included, bounded by the bytes the
  // stream holds.
  if (result.TagEnd != 0 && result.Extent && result.Extent->Footer)
    result.TagEnd = std::min(result.Extent->TagSize(), stream.Size());
  // The shift is added after the footer rule. For example, a tag found at offset 5000 whose bytes
  // end at 300 gets TagEnd 5300.
  if (result.TagEnd != 0) result.TagEnd += result.Offset;
  for (TDumpItem& item : result.Items)
    if (item.Kind == TDumpItemKind::Frame) item.Offset += result.Offset;
}

// What the reader makes of the tag at the start of stream; a further tag (where not empty) stands
// at offset in its file, from which its TagEnd, frame offsets and notes are counted.
TDumpTag Examine(TmoxStream& stream, const std::string& path, const std::string& where, int64_t offset) {
  TDumpTag result;
  result.File = path;
  result.Where = where;
  result.Offset = offset;
  // The stream may have been read before, so Examine always starts at 0. A check that throws
  // counts as no tag.
  stream.Seek(0);
  try {
    result.HasTag = TmoxID3v22HeaderClass.CanLoadFromStream(stream);
  } catch (const EmoxError&) {
    result.HasTag = false;
  }
  TmoxID3 tag;
  try {
    // A failed load is recorded, not rethrown. The header, items and report the reader got before
    // the failure are still dumped.
    tag.LoadFromStream(stream);
  } catch (const EmoxError& e) {
    result.LoadFailed = true;
    result.LoadError = e.Message();
  }
  if (const TmoxID31Header* v1 = tag.ID31Header()) result.ID3v1 = ID3v1Of(*v1);
  if (const TmoxID3v22Header* header = tag.Header()) {
    result.Major = header->MajorVersion();
    result.Version = "ID3v2." + std::to_string(header->MajorVersion()) + "." + std::to_string(header->Revision());
    result.HeaderFlagBits = header->Flags();
    result.HeaderFlags = HeaderFlagNames(header->MajorVersion(), header->Flags());
  }
  result.TagEnd = tag.TagEnd();
  result.ParseError = tag.ParseError();
  result.Report = tag.GetUnknownReport();
  AddItems(stream, tag, result);
  // Layout and departure notes need a tag header. A file without one gets only its items and any
  // ID3v1 block.
  if (result.HasTag) {
    ExamineLayout(stream, result);
    AddDepartureNotes(stream, result);
  }
  // Layout and notes are computed while offsets still count from the stream's start. Only
  // afterwards are they moved into file offsets.
  if (!where.empty()) ShiftToFile(stream, result);
  return result;
}

}  // namespace

bool TDumpID3v1::operator==(const TDumpID3v1& o) const {
  auto same = [](const TmoxID3v1Fields& a, const TmoxID3v1Fields& b) {
    return a.Title == b.Title && a.Artist == b.Artist && a.Album == b.Album && a.Year == b.Year &&
           a.Comment == b.Comment && a.Track == b.Track && a.Genre == b.Genre;
  };
  auto sameEnhanced = [](const TmoxID3v1EnhancedFields& a, const TmoxID3v1EnhancedFields& b) {
    return a.Title == b.Title && a.Artist == b.Artist && a.Album == b.Album && a.Genre == b.Genre &&
           a.StartTime == b.StartTime && a.EndTime == b.EndTime && a.Speed == b.Speed;
  };
  if (!same(Fields, o.Fields) || V11 != o.V11 || Enhanced.has_value() != o.Enhanced.has_value()) return false;
  // Reached only when both sides have Enhanced or neither has it. Two absent blocks are equal.
  return !Enhanced || sameEnhanced(*Enhanced, *o.Enhanced);
}

std::string FrameFlagText(int major, int index) {
  if (const char* name = FrameFlagName(major, index)) return name;
  char other[48];
  // For example, index 12 gives "reserved 0x10 (format byte)".
  std::snprintf(other, sizeof other, "reserved 0x%02X (%s byte)", 1 << (index % 8), index < 8 ? "status" : "format");
  return other;
}

std::vector<uint8_t> BytesAt(TmoxStream& stream, int64_t from, int64_t to) {
  // An empty or reversed range gives no bytes. A short read shrinks the vector to what was read,
  // so the result may be shorter than asked for.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, to - from)));
  stream.Seek(from);
  bytes.resize(stream.Read(bytes.data(), bytes.size()));
  return bytes;
}

TDumpTag ExamineStream(TmoxStream& stream, const std::string& path) { return Examine(stream, path, {}, 0); }

TDumpTag ExamineFurtherTag(TmoxStream& stream, const std::string& path, const std::string& where, int64_t offset) {
  TDumpTag dump = Examine(stream, path, where, offset);
  // A further tag's dump reports its ID3v2 tag only. Any ID3v1 block the reader found in its bytes
  // is dropped.
  dump.ID3v1.reset();
  return dump;
}

TDumpTag ExamineFile(const std::string& path) {
  std::unique_ptr<TmoxFileStream> stream;
  try {
    // A file that cannot be opened gets a dump holding only its path and the error.
    stream = std::make_unique<TmoxFileStream>(path);
  } catch (const EmoxError& e) {
    TDumpTag result;
    result.File = path;
    result.Error = e.Message();
    return result;
  }
  TDumpTag result = ExamineStream(*stream, path);
  // Only a whole file is searched for further tags. Examining a stream alone never adds them.
  AddOtherTags(*stream, result);
  return result;
}

void AddOtherTags(TmoxStream& stream, TDumpTag& tag) {
  // LocateOtherID3Tags records in SearchCap whatever limited the search, which DumpJson writes as
  // searchCap.
  for (TmoxID3Location& location : LocateOtherID3Tags(stream, &tag.SearchCap)) {
    const TOtherTag other = ReadOtherTag(stream, std::move(location));
    TmoxMemoryStream memory(other.Bytes.data(), other.Bytes.size());
    tag.OtherTags.push_back(
        ExamineFurtherTag(memory, tag.File + " (" + other.Where + ")", other.Where, other.Location.Offset));
  }
}
