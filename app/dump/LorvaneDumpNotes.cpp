#include "app/dump/LorvaneDumpNotes.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "id3/moxID3.h"
#include "id3/moxID3Encoding.h"

namespace {

std::string Number(int64_t n) { return std::to_string(n); }

std::string HexByte(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

// Bytes as "61 62 63", the first `most` of them, "…" after a longer run.
std::string HexBytes(const std::vector<uint8_t>& bytes, size_t most = 8) {
  std::string out;
  for (size_t i = 0; i < std::min(bytes.size(), most); ++i) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", bytes[i]);
    out += (out.empty() ? "" : " ") + std::string(text);
  }
  return bytes.size() > most ? out + " …" : out;
}

std::string Bytes(int64_t n) { return Number(n) + (n == 1 ? " byte" : " bytes"); }

// FF 00 pairs undone as the reader undoes them: the byte after any FF is taken as it is.
std::vector<uint8_t> Deunsynchronised(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> clean;
  for (size_t i = 0; i < bytes.size(); ++i) {
    clean.push_back(bytes[i]);
    if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[++i] != 0x00) clean.push_back(bytes[i]);
  }
  return clean;
}

// The body the reader hands to the frame: the data length indicator dropped, unsynchronisation
// undone where the frame or the tag asks for it.
std::vector<uint8_t> BodyAsRead(TmoxStream& stream, const TDumpItem& item, const TDumpTag& tag) {
  const int64_t from = item.Offset + item.HeaderSize;
  std::vector<uint8_t> body = BytesAt(stream, from, from + item.Size);
  if (!item.FlagWord) return body;
  if (item.HasFlag(kFrameDataLengthIndicator))
    body.erase(body.begin(), body.begin() + std::min<size_t>(4, body.size()));
  if (!item.HasFlag(kFrameUnsynchronisation) && !tag.HasHeaderFlag(kTagUnsynchronisation)) return body;
  return Deunsynchronised(body);
}

std::optional<std::string> ShortReadDetail(TmoxStream& stream, const TDumpItem& item, const TDumpTag& tag) {
  const int64_t left = tag.TagEnd - item.Offset;
  if (left < item.HeaderSize)
    return "the frame header needs " + Bytes(item.HeaderSize) + "; " + Number(std::max<int64_t>(0, left)) +
           " remain in the tag";
  const int64_t bodyLeft = left - item.HeaderSize;
  if (item.Size > bodyLeft)
    return "the frame declares a body of " + Bytes(item.Size) + "; " + Number(bodyLeft) + " remain in the tag";
  const size_t read = BodyAsRead(stream, item, tag).size();
  std::string detail = "a field runs past the end of the body: the frame declares " + Bytes(item.Size);
  if (read != item.Size) detail += ", " + Number(static_cast<int64_t>(read)) + " as read";
  return detail;
}

// The encoding byte the frame read, when its layout starts with one.
std::optional<uint8_t> EncodingOf(const TmoxMediaInfoItem& frame) {
  if (auto* f = dynamic_cast<const TmoxID3EncodingBody<TmoxID3v23CustomTag>*>(&frame)) return f->Encoding();
  if (auto* f = dynamic_cast<const TmoxID3EncodingBody<TmoxID3v22CustomTag>*>(&frame)) return f->Encoding();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FailureDetail(TmoxStream& stream, const TmoxMediaInfoItem& frame, const TDumpItem& item,
                                         const TDumpTag& tag) {
  if (!item.Error) return std::nullopt;
  if (*item.Error == kUnknownEncode) {
    const std::optional<uint8_t> encoding = EncodingOf(frame);
    if (!encoding) return std::nullopt;
    return "encoding byte " + HexByte(*encoding) + " (0 to 3 are defined)";
  }
  if (*item.Error == kStreamReadError) return ShortReadDetail(stream, item, tag);
  return std::nullopt;
}

std::optional<std::string> LoadFailureDetail(TmoxStream& stream, const TmoxID3& tag, TDumpItemKind kind) {
  if (kind == TDumpItemKind::Header)
    return "the tag header needs " + Bytes(kID3v2HeaderSize) + "; the file holds " + Number(stream.Size());
  if (kind != TDumpItemKind::ExtendedHeader) return std::nullopt;
  const int64_t body = tag.TagEnd() - kID3v2HeaderSize;
  const std::optional<TmoxID3v2Extent> extent = PeekID3v2Extent(BytesAt(stream, 0, kID3v2HeaderSize + 4));
  const int64_t needed =
      extent && extent->ExtendedHeaderSize ? TmoxID3v22ExtendedHeader::FieldBytes(*extent->ExtendedHeaderSize) : 4;
  return "the extended header's size and fields need " + Bytes(needed) + "; the tag body holds " + Number(body);
}

namespace {

// Where the reader's frame search begins: after the extended header as it reads it.
int64_t FramesStart(const TDumpTag& tag) { return tag.Extent ? tag.Extent->FramesStart() : kID3v2HeaderSize; }

// The big-endian bytes of n.
std::vector<uint8_t> BigEndian(uint32_t n) { return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; }

// A scan stores the tag at the start of a file to the end of its body, and a further tag to its
// declared end.
std::string FooterNote(const TDumpTag& tag) {
  if (tag.Where.empty())
    return "footer: the 10 bytes after the tag body are not read, and are not part of tagEnd nor of a "
           "scan's sample";
  return "footer: the 10 bytes after the tag body are not read; a tag beyond the start of its file is "
         "stored from its header to its declared end, so they are part of tagEnd and of a scan's sample";
}

// Notes on the tag header and the extended header.
void AddTagNotes(TDumpTag& tag) {
  const std::array<uint8_t, 4> size = tag.Extent ? tag.Extent->SizeBytes : std::array<uint8_t, 4>{};
  if ((size[0] | size[1] | size[2] | size[3]) & 0x80)
    tag.Notes.push_back("the tag size bytes " + HexBytes({size.begin(), size.end()}) +
                        " have a top bit set, which a syncsafe number never has: this reader masks those bits off "
                        "and reads " +
                        Bytes(tag.DeclaredSize));
  if (tag.Major == 2 && tag.HasHeaderFlag(kTagCompression))
    tag.Notes.push_back(
        "ID3v2.2 compression flag: the standard says to skip such a tag whole; this reader takes the "
        "flag as an extended header's, skips the first 4 body bytes and as many bytes as they count, "
        "and reads frames after them");
  if (tag.Major == 2 && tag.HasHeaderFlag(kTagUnsynchronisation))
    tag.Notes.push_back(
        "ID3v2.2 unsynchronisation flag: this reader undoes unsynchronisation only in ID3v2.3/2.4 "
        "tags; these frame bodies are read as stored, FF 00 pairs included");
  if (tag.Major == 4 && tag.Extent && tag.Extent->ExtendedHeaderSize) {
    const std::vector<uint8_t> stored = BigEndian(*tag.Extent->ExtendedHeaderSize);
    const uint32_t whole = DecodeSyncSafe(stored.data());
    tag.Notes.push_back("ID3v2.4 extended header: its size bytes " + HexBytes(stored) + " count the whole header, " +
                        Bytes(whole) +
                        " (syncsafe), so the first frame begins at "
                        "offset " +
                        Number(tag.Offset + kID3v2HeaderSize + whole) +
                        "; this reader reads them in the ID3v2.3 layout, "
                        "as the plain number of bytes after them, and looks for the first frame from offset " +
                        Number(tag.Offset + FramesStart(tag)));
  }
  if (tag.Major == 4 && tag.HasHeaderFlag(kTagFooter)) tag.Notes.push_back(FooterNote(tag));
}

// The standard's reading of an unsynchronised ID3v2.3 tag: the stored bytes a body of `size`
// bytes takes once FF 00 pairs are undone.
int64_t StoredLength(const std::vector<uint8_t>& stored, uint32_t size) {
  size_t i = 0;
  for (uint32_t out = 0; out < size && i < stored.size(); ++out) {
    const bool pair = stored[i] == 0xFF && i + 1 < stored.size() && stored[i + 1] == 0x00;
    i += pair ? 2 : 1;
  }
  return static_cast<int64_t>(i);
}

// A frame of an ID3v2.3 tag with the unsynchronisation flag whose body holds FF 00 pairs;
// true when it added the note.
bool AddUnsynchronisedNote(TmoxStream& stream, const TDumpTag& tag, TDumpItem& frame) {
  if (frame.Size == 0) return false;
  const int64_t from = frame.Offset + frame.HeaderSize;
  const std::vector<uint8_t> stored =
      BytesAt(stream, from, std::min<int64_t>(tag.TagEnd, from + 2 * int64_t(frame.Size)));
  const int64_t length = StoredLength(stored, frame.Size);
  if (length <= frame.Size) return false;
  const std::vector<uint8_t> cut(stored.begin(), stored.begin() + std::min<size_t>(stored.size(), frame.Size));
  const auto kept = static_cast<int64_t>(Deunsynchronised(cut).size());
  const std::string effect =
      kept < frame.Size ? "so the value lacks the body's last " + Bytes(frame.Size - kept) + ", and " : "so ";
  frame.Notes.push_back("unsynchronised: the ID3v2.3 standard undoes FF 00 pairs before it counts the " +
                        Bytes(frame.Size) + " of the body, which so takes " + Number(length) +
                        " stored bytes, to offset " + Number(tag.Offset + from + length) +
                        "; this reader undoes them within the first " + Number(frame.Size) + " stored bytes, " +
                        effect + "it looks for the next frame from offset " + Number(tag.Offset + from + frame.Size));
  return true;
}

// The report's words for a frame's format flags, read in the ID3v2.4 layout.
std::string ReportWords(const TDumpItem& frame) {
  std::string words;
  const std::pair<int, const char*> kWords[] = {
      {kFrameEncryption, ": Encryption"}, {kFrameCompression, ": Compression"}, {kFrameGrouping, ": Grouping"}};
  for (const auto& [flag, word] : kWords)
    if (frame.HasFlag(flag)) words += (words.empty() ? "\"" : ", \"") + frame.ID + word + "\"";
  return words.empty() ? "nothing" : words;
}

// Where the standard puts the bytes a format flag adds before the frame's data; -1 for none.
struct TPrefix {
  int Method = -1, Group = -1;
  bool Compressed = false, SizeFirst = false;  // SizeFirst: ID3v2.3's decompressed size
};

// " (NAME XX)": the prefix byte at of body by name and value; nothing where body ends before it.
std::string PrefixByte(const std::vector<uint8_t>& body, int at, const char* name) {
  if (static_cast<size_t>(at) >= body.size()) return "";
  return std::string(" (") + name + " " + HexByte(body[static_cast<size_t>(at)]) + ")";
}

// The notes on bytes the standard reads before the frame's data and this reader reads as data.
void AddPrefixNotes(const std::vector<uint8_t>& body, const TPrefix& prefix, TDumpItem& frame) {
  if (prefix.Method >= 0)
    frame.Notes.push_back("encrypted" + PrefixByte(body, prefix.Method, "method byte") +
                          ": this reader does not decrypt; it reads the encrypted bytes as "
                          "the frame's fields, so the value shown is not the frame's");
  if (prefix.Group >= 0)
    frame.Notes.push_back("grouped" + PrefixByte(body, prefix.Group, "group byte") +
                          ": the standard reads the group byte apart from the frame's data; "
                          "this reader reads it as part of the data, so the fields are read from the wrong place");
  if (prefix.Compressed)
    frame.Notes.push_back(std::string("compressed: this reader does not decompress (zlib); it reads the ") +
                          (prefix.SizeFirst ? "decompressed size and the " : "") +
                          "compressed bytes as the frame's fields, so the value shown is not the frame's");
}

// ID3v2.4 format flags whose added bytes the reader reads as stored.
void AddV24FlagNotes(const std::vector<uint8_t>& body, TDumpItem& frame) {
  const bool grouped = frame.HasFlag(kFrameGrouping), encrypted = frame.HasFlag(kFrameEncryption);
  TPrefix prefix;
  prefix.Group = grouped ? 0 : -1;
  prefix.Method = encrypted ? (grouped ? 1 : 0) : -1;
  prefix.Compressed = frame.HasFlag(kFrameCompression);
  AddPrefixNotes(body, prefix, frame);
  const int indicatorAt = (grouped ? 1 : 0) + (encrypted ? 1 : 0);
  if (frame.HasFlag(kFrameDataLengthIndicator) && indicatorAt > 0)
    frame.Notes.push_back("data length indicator: the standard reads it from body byte " + Number(indicatorAt) +
                          " on, after the " +
                          (grouped && encrypted ? "group and method bytes"
                           : grouped            ? "group byte"
                                                : "method byte") +
                          "; this reader drops the first 4 bytes of the body as the indicator");
}

// The format flags the ID3v2.3 and ID3v2.4 layouts name differently: those of ID3v2.3, and the
// places where ID3v2.4 (and so the report) has compression and encryption.
constexpr int kDifferentlyNamed[] = {kFrame23Compression, kFrame23Encryption, kFrame23Grouping, kFrameCompression,
                                     kFrameEncryption};

// ID3v2.3 format flags: named in the ID3v2.3 layout by FLAGS, in the ID3v2.4 layout by the report
// and the reader.
void AddV23FlagNotes(const std::vector<uint8_t>& body, TDumpItem& frame) {
  if (std::ranges::any_of(kDifferentlyNamed, [&](int flag) { return frame.HasFlag(flag); })) {
    std::string named;
    for (int index = 15; index >= 8; --index)
      if (frame.HasFlag(index)) named += (named.empty() ? "" : ", ") + FrameFlagText(3, index);
    frame.Notes.push_back("ID3v2.3 format flags " + HexByte(static_cast<uint8_t>(*frame.FlagWord >> 8)) +
                          ": FLAGS names them as ID3v2.3 does (" + named +
                          "); the report reads them in the ID3v2.4 layout and says " + ReportWords(frame));
  }
  TPrefix prefix;
  prefix.Compressed = prefix.SizeFirst = frame.HasFlag(kFrame23Compression);
  prefix.Method = frame.HasFlag(kFrame23Encryption) ? (prefix.Compressed ? 4 : 0) : -1;
  prefix.Group = frame.HasFlag(kFrame23Grouping) ? (prefix.Compressed ? 4 : 0) + (prefix.Method >= 0 ? 1 : 0) : -1;
  AddPrefixNotes(body, prefix, frame);
  if (frame.HasFlag(kFrameUnsynchronisation))
    frame.Notes.push_back(
        "format bit 0x02, reserved in ID3v2.3: this reader takes it as ID3v2.4's "
        "unsynchronisation flag and undoes FF 00 pairs in the body");
  if (frame.HasFlag(kFrameDataLengthIndicator))
    frame.Notes.push_back(
        "format bit 0x01, reserved in ID3v2.3: this reader takes it as ID3v2.4's data length "
        "indicator and drops the first 4 bytes of the body");
}

// An ID3v2.4 frame size with a top bit set.
void AddSizeNote(TmoxStream& stream, TDumpItem& frame) {
  const std::vector<uint8_t> size = BytesAt(stream, frame.Offset + 4, frame.Offset + 8);
  if (size.size() < 4 || !((size[0] | size[1] | size[2] | size[3]) & 0x80)) return;
  frame.Notes.push_back("size bytes " + HexBytes(size) +
                        " have a top bit set, which a syncsafe number never has: "
                        "this reader reads them as the plain number " +
                        Number(frame.Size) + ", as in ID3v2.3");
}

// Bytes between the frame search's start and the frame, which the search skipped; base is the
// tag's offset in its file.
void AddSkipNote(TmoxStream& stream, int64_t base, int64_t searchFrom, TDumpItem& frame) {
  if (frame.Offset <= searchFrom) return;
  const std::vector<uint8_t> skipped = BytesAt(stream, searchFrom, frame.Offset);
  frame.Notes.push_back("the frame search skipped " + Bytes(frame.Offset - searchFrom) + " at offset " +
                        Number(base + searchFrom) + " before this frame (" + HexBytes(skipped) +
                        "): the standard has no bytes between frames; this reader looks for the next identifier "
                        "byte by byte");
}

// The notes on one frame; true when its body reads otherwise for the tag's unsynchronisation.
bool AddFrameNotes(TmoxStream& stream, const TDumpTag& tag, TDumpItem& frame) {
  if (!frame.FlagWord) return false;
  const int64_t from = frame.Offset + frame.HeaderSize;
  const std::vector<uint8_t> head = BytesAt(stream, from, from + std::min<int64_t>(frame.Size, 8));
  if (tag.Major == 4) AddV24FlagNotes(head, frame);
  if (tag.Major == 4) AddSizeNote(stream, frame);
  if (tag.Major == 3) AddV23FlagNotes(head, frame);
  return tag.Major == 3 && tag.HasHeaderFlag(kTagUnsynchronisation) && AddUnsynchronisedNote(stream, tag, frame);
}

}  // namespace

void AddDepartureNotes(TmoxStream& stream, TDumpTag& tag) {
  AddTagNotes(tag);
  int64_t searchFrom = FramesStart(tag);
  int differing = 0;
  for (TDumpItem& item : tag.Items) {
    if (item.Kind != TDumpItemKind::Frame) continue;
    AddSkipNote(stream, tag.Offset, searchFrom, item);
    differing += AddFrameNotes(stream, tag, item) ? 1 : 0;
    searchFrom = item.Offset + item.HeaderSize + item.Size;
  }
  if (tag.Major == 3 && tag.HasHeaderFlag(kTagUnsynchronisation))
    tag.Notes.insert(
        tag.Notes.begin(),
        "ID3v2.3 unsynchronisation flag: the standard undoes unsynchronisation over the whole tag "
        "before it reads frame headers and sizes; this reader reads frame headers as stored and undoes "
        "it in each frame body on its own" +
            std::string(differing == 0 ? ": no frame body here holds an FF 00 pair that this changes"
                                       : ": " + Number(differing) + (differing == 1 ? " frame reads" : " frames read") +
                                             " otherwise (see their notes)"));
}
