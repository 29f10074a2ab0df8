/*
 * Runs the dump command: each file named is read by the library's ID3 reader, and the result is
 * printed either as aligned text or as one compact JSON object per line. Examine opens a file and
 * runs ExamineTag on the tag at its start, then on each tag ReadOtherTags finds, examined from its
 * own bytes in memory. ExamineTag collects the header, the items, per-frame offsets, flags and
 * errors, and the ID3v1 block. ExamineLayout then checks the declared size and the padding against
 * those items. Text and Json only render a DumpResult. With --raw the tag's bytes go unchanged to
 * a redirected stdout.
 */
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/LorvaneCommandLine.h"
#include "app/LorvaneCommands.h"
#include "app/LorvaneOtherTags.h"
#include "id3/moxID3.h"
#include "mediainfo/moxText.h"

namespace {

// Frame offsets from the reader count from the end of this header, so adding it makes them file
// positions.
constexpr int kTagHeaderSize = 10;

// One item of the tag; offset and size mean something only when isFrame is set.
struct DumpItem {
  std::string cls, id;
  std::u16string name, value;
  bool isFrame = false;
  int64_t offset = 0;  // of the frame header in the file
  uint32_t size = 0;   // the body size the frame header declares
  std::optional<std::vector<std::string>> flags;  // ID3v2.3/2.4 frames only
  std::optional<std::string> error;               // why reading this frame failed
  std::vector<std::u16string> moreValues;
  std::optional<std::u16string> storedText;  // of a frame rendered as a date
  std::optional<std::string> language;
  std::optional<std::u16string> description;
  std::optional<std::string> mimeType;
  std::optional<int64_t> dataSize;  // of an embedded picture or object
};

struct DumpID3v1 {
  TmoxID3v1Fields fields;
  // Inferred from a nonzero track number.
  bool v11 = false;
  std::optional<TmoxID3v1EnhancedFields> enhanced;
};

// What the reader makes of one file.
struct DumpResult {
  std::string file;
  std::string error;  // the file could not be opened
  bool hasTag = false;
  std::string version;
  // The header's size field as the tag declares it, whatever the file really holds.
  uint32_t declaredSize = 0;
  std::vector<std::string> headerFlags;
  // Bytes between the end of the last frame and tagEnd.
  int64_t padding = 0;
  std::vector<std::string> warnings;
  // 0 when no tag could be read; ExamineLayout stops early then.
  int64_t tagEnd = 0;
  bool parseError = false;
  bool loadFailed = false;
  std::string loadError;
  std::u16string report;
  std::vector<DumpItem> items;
  std::optional<DumpID3v1> id3v1;
  // A tag beyond the start of the file: where it stood and its offset (its tagEnd and frame
  // offsets are the file's).
  std::string where;
  int64_t offset = 0;
  // The file's tags beyond its start, in order of offset.
  std::vector<DumpResult> otherTags;
};

// Names of the set bits of a tag header's flags byte, in the layout of the tag's version.
std::vector<std::string> HeaderFlagNames(int major, uint8_t flags) {
  // Walks bits from high to low, so names come in header order; a bit unknown for the version is
  // named by its value, for example bit 4 in ID3v2.3 gives "reserved 0x10".
  std::vector<std::string> names;
  for (int bit = 7; bit >= 0; --bit) {
    if (!(flags & (1 << bit))) continue;
    const char* name = nullptr;
    if (bit == 7) name = "unsynchronisation";
    else if (bit == 6) name = major == 2 ? "compression" : "extended header";
    else if (bit == 5 && major >= 3) name = "experimental";
    else if (bit == 4 && major >= 4) name = "footer present";
    char other[32];
    std::snprintf(other, sizeof other, "reserved 0x%02X", 1 << bit);
    names.emplace_back(name ? name : other);
  }
  return names;
}

// Names of the set bits of a frame's flag bytes (status byte first), in the layout of the
// tag's version.
std::vector<std::string> FrameFlagNames(int major, uint16_t word) {
  // For ID3v2.4 the word 0x0140 gives "tag alter preservation" from the low byte 0x40 and "data
  // length indicator" from the high byte 0x01; any version but 4 uses the ID3v2.3 table.
  struct Bit {
    int byte, mask;
    const char* name;
  };
  static constexpr Bit kV23[] = {{0, 0x80, "tag alter preservation"}, {0, 0x40, "file alter preservation"},
                                 {0, 0x20, "read-only"},              {1, 0x80, "compression"},
                                 {1, 0x40, "encryption"},             {1, 0x20, "grouping"}};
  static constexpr Bit kV24[] = {{0, 0x40, "tag alter preservation"}, {0, 0x20, "file alter preservation"},
                                 {0, 0x10, "read-only"},              {1, 0x40, "grouping"},
                                 {1, 0x08, "compression"},            {1, 0x04, "encryption"},
                                 {1, 0x02, "unsynchronisation"},      {1, 0x01, "data length indicator"}};
  // The low byte is the status byte, the high byte the format byte.
  const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
  std::vector<std::string> names;
  for (int byte = 0; byte < 2; ++byte) {
    for (int mask = 0x80; mask != 0; mask >>= 1) {
      if (!(bytes[byte] & mask)) continue;
      const char* name = nullptr;
      for (const Bit& b : major == 4 ? std::span<const Bit>(kV24) : std::span<const Bit>(kV23))
        if (b.byte == byte && b.mask == mask) name = b.name;
      char other[48];
      std::snprintf(other, sizeof other, "reserved 0x%02X (%s byte)", mask, byte == 0 ? "status" : "format");
      names.emplace_back(name ? name : other);
    }
  }
  return names;
}

// Calls take with item when it has the data layout of one of Frames.
template <class... Frames, class Take>
void IfLayout(const TmoxMediaInfoItem* item, Take take) {
  (..., [&] {
    // The fold runs one cast per listed type, so take is called once for each listed type the item
    // derives from.
    if (auto* f = dynamic_cast<const Frames*>(item)) take(*f);
  }());
}

// The fields that only some frame layouts have.
void AddLayoutFields(const TmoxMediaInfoItem* item, DumpItem& d) {
  // A later call overwrites a field an earlier one set, so the order of these calls decides which
  // value stays.
  IfLayout<TmoxID3v23CustomEncodingTextTag, TmoxID3v23CustomEncodingTextListTag, TmoxID3v23TXXXTag>(
      item, [&](const auto& f) { d.moreValues = f.MoreValues(); });
  IfLayout<TmoxID3v22CustomEncodingTextDateTimeTag, TmoxID3v23CustomEncodingTextDateTimeTag>(
      item, [&](const auto& f) { d.storedText = f.Text(); });
  IfLayout<TmoxID3v22COMTag, TmoxID3v23COMMTag, TmoxID3v22ULTTag, TmoxID3v23USLTTag>(item, [&](const auto& f) {
    d.language = std::string(f.Language());
    d.description = f.Description();
  });
  IfLayout<TmoxID3v22PICTag, TmoxID3v23APICTag>(item, [&](const auto& f) {
    d.description = f.Description();
    d.dataSize = static_cast<int64_t>(f.PictureData().size());
  });
  IfLayout<TmoxID3v22PICTag>(item, [&](const auto& f) { d.mimeType = f.ImageFormat(); });
  IfLayout<TmoxID3v23APICTag, TmoxID3v23GEOBTag>(item, [&](const auto& f) { d.mimeType = f.MIMEType(); });
  IfLayout<TmoxID3v23GEOBTag>(item, [&](const auto& f) {
    d.description = f.Description();
    d.dataSize = static_cast<int64_t>(f.ObjectData().size());
  });
}

// The bytes [from, to) of the stream, as far as it holds them.
std::vector<uint8_t> BytesAt(TmoxStream& stream, int64_t from, int64_t to) {
  // A reversed range gives an empty vector; the result is cut to what Read returned, so it is
  // short near the end of the stream.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, to - from)));
  stream.Seek(from);
  bytes.resize(stream.Read(bytes.data(), bytes.size()));
  return bytes;
}

// The tag header's size field and what the body holds beyond the frames.
void ExamineLayout(TmoxStream& stream, const TmoxID3& tag, DumpResult& result) {
  // Fourteen bytes: the ten of the tag header and the four that hold an extended header's size.
  const std::vector<uint8_t> head = BytesAt(stream, 0, kTagHeaderSize + 4);
  if (head.size() >= kTagHeaderSize) {
    result.declaredSize = DecodeSyncSafe(head.data() + 6);
    // held can be smaller than the declared size only when the file is cut short.
    const int64_t held = stream.Size() - kTagHeaderSize;
    if (result.declaredSize > held)
      result.warnings.push_back("the tag declares " + std::to_string(result.declaredSize) +
                                " bytes but the file holds only " + std::to_string(held) + " after the tag header");
  }
  if (result.tagEnd == 0) return;
  // The extended header spans its plain 32-bit size and the four bytes that hold it.
  int64_t framesEnd = kTagHeaderSize;
  if (tag.ExtendedHeader() && head.size() == kTagHeaderSize + 4)
    framesEnd += 4 + ((int64_t(head[10]) << 24) | (head[11] << 16) | (head[12] << 8) | head[13]);
  for (const DumpItem& item : result.items)
    if (item.isFrame) framesEnd = std::max(framesEnd, item.offset + (tag.MajorVersion() == 2 ? 6 : 10) + item.size);
  if (framesEnd >= result.tagEnd) return;
  // With tagEnd 2058 and frames ending at 2000, padding is 58, and any of those bytes that are not
  // zero raises a warning.
  result.padding = result.tagEnd - framesEnd;
  const std::vector<uint8_t> rest = BytesAt(stream, framesEnd, result.tagEnd);
  const auto others = std::count_if(rest.begin(), rest.end(), [](uint8_t b) { return b != 0; });
  if (others > 0)
    result.warnings.push_back(std::to_string(others) + " of the " + std::to_string(result.padding) +
                              " bytes after the last frame are not zero");
}

// The block's own fields, with the enhanced block only when the file holds one.
DumpID3v1 ID3v1Of(const TmoxID31Header& block) {
  DumpID3v1 v1;
  v1.fields = block.Fields();
  v1.v11 = v1.fields.Track != 0;
  if (block.HoldsEnhancedBlock()) v1.enhanced = block.EnhancedFields();
  return v1;
}

// What the reader makes of the tag at the start of stream and the ID3v1 block at its end.
void ExamineTag(TmoxStream& stream, DumpResult& result) {
  // A header that throws while being checked counts as no tag.
  try {
    result.hasTag = TmoxID3v22HeaderClass.CanLoadFromStream(stream);
  } catch (const EmoxError&) {
    result.hasTag = false;
  }
  TmoxID3 tag;
  try {
    // A failed load is only recorded; the examination goes on with whatever the tag then reports.
    tag.LoadFromStream(stream);
  } catch (const EmoxError& e) {
    result.loadFailed = true;
    result.loadError = e.Message();
  }
  // The ID3v1 block is taken even from a file with no ID3v2 tag.
  if (const TmoxID31Header* v1 = tag.ID31Header()) result.id3v1 = ID3v1Of(*v1);
  if (!result.hasTag) return;
  // The header can be missing even when hasTag is set, which leaves version and header flags
  // empty.
  if (const TmoxID3v22Header* header = tag.Header()) {
    result.version = "ID3v2." + std::to_string(header->MajorVersion()) + "." + std::to_string(header->Revision());
    result.headerFlags = HeaderFlagNames(header->MajorVersion(), header->Flags());
  }
  result.tagEnd = tag.TagEnd();
  result.parseError = tag.ParseError();
  result.report = tag.GetUnknownReport();
  for (int i = 0; i < tag.Count(); ++i) {
    const TmoxMediaInfoItem* item = tag.GetItem(i);
    DumpItem d;
    d.cls = item->ClassType().name();
    d.id = item->GetID();
    d.name = item->GetName();
    d.value = item->GetValueText();
    if (auto* f = dynamic_cast<const TmoxID3v22CustomTag*>(item)) {
      d.isFrame = true;
      // The reader's offset counts from the end of the tag header; adding kTagHeaderSize makes it
      // a file position.
      d.offset = kTagHeaderSize + f->Offset();
      d.size = f->DataSize();
    }
    if (auto* f = dynamic_cast<const TmoxID3v23CustomTag*>(item)) {
      d.isFrame = true;
      d.offset = kTagHeaderSize + f->Offset();
      d.size = f->DataSize();
      // Only ID3v2.3 and 2.4 frames carry flags and a per-frame load error.
      d.flags = FrameFlagNames(tag.MajorVersion(), f->Flags());
      if (!f->LoadError().empty()) d.error = f->LoadError();
    }
    AddLayoutFields(item, d);
    result.items.push_back(std::move(d));
  }
  // A failure that left the load came from the frame read last.
  if (result.loadFailed && !result.items.empty() && result.items.back().isFrame && !result.items.back().error)
    result.items.back().error = result.loadError;
  // Runs last because it needs tagEnd and the frame offsets gathered above.
  ExamineLayout(stream, tag, result);
}

DumpResult Examine(const std::string& path) {
  DumpResult result;
  result.file = path;
  std::unique_ptr<TmoxFileStream> stream;
  try {
    // A file that cannot be opened yields only file and error; nothing else is examined.
    stream = std::make_unique<TmoxFileStream>(path);
  } catch (const EmoxError& e) {
    result.error = e.Message();
    return result;
  }
  ExamineTag(*stream, result);
  for (const TOtherTag& found : ReadOtherTags(*stream)) {
    DumpResult& other = result.otherTags.emplace_back();
    other.file = path + " (" + found.Where + ")";
    other.where = found.Where;
    other.offset = found.Location.Offset;
    TmoxMemoryStream bytes(found.Bytes.data(), found.Bytes.size());
    // Each other tag is read from its own bytes, so its offsets start at 0 and are shifted below.
    ExamineTag(bytes, other);
    // The end of a tag's bytes is not the end of the file, so only the file's own ID3v1 block is
    // kept.
    other.id3v1.reset();
    // A tag found at 5000 with a frame at 10 in its bytes reports that frame at 5010; a tagEnd of
    // 0 stays 0 so it still means no tag.
    if (other.tagEnd != 0) other.tagEnd += other.offset;
    for (DumpItem& item : other.items)
      if (item.isFrame) item.offset += other.offset;
  }
  return result;
}

// The UTF-16 units as they are: QString::fromUtf16 and fromUtf8 would drop a leading U+FEFF.
QString FromText(const std::u16string& s) {
  // char16_t and QChar are both 16-bit units, so the data is taken as it stands, unpaired
  // surrogates included.
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

QString FromBytes(const std::string& s) { return FromText(Utf8ToText(s)); }

QJsonArray JsonArray(const std::vector<std::string>& list) {
  QJsonArray a;
  for (const std::string& s : list) a.append(FromBytes(s));
  return a;
}

// Keys for optional fields appear only when set; offset and size only for frames.
QJsonObject JsonItem(const DumpItem& item) {
  QJsonObject o{{"class", FromBytes(item.cls)},
                {"id", FromBytes(item.id)},
                {"name", FromText(item.name)},
                {"value", FromText(item.value)}};
  if (item.isFrame) {
    o["offset"] = static_cast<qint64>(item.offset);
    o["size"] = static_cast<qint64>(item.size);
  }
  if (item.flags) o["flags"] = JsonArray(*item.flags);
  if (item.error) o["error"] = FromBytes(*item.error);
  if (!item.moreValues.empty()) {
    QJsonArray more;
    for (const std::u16string& v : item.moreValues) more.append(FromText(v));
    o["moreValues"] = more;
  }
  if (item.storedText) o["storedText"] = FromText(*item.storedText);
  if (item.language) o["language"] = FromText(AnsiToText(*item.language));
  if (item.description) o["description"] = FromText(*item.description);
  if (item.mimeType) o["mimeType"] = FromText(AnsiToText(*item.mimeType));
  if (item.dataSize) o["dataSize"] = static_cast<qint64>(*item.dataSize);
  return o;
}

QJsonObject JsonID3v1(const DumpID3v1& v1) {
  const TmoxID3v1Fields& f = v1.fields;
  QJsonObject o{{"version", v1.v11 ? "ID3v1.1" : "ID3v1"},
                {"title", FromText(f.Title)},
                {"artist", FromText(f.Artist)},
                {"album", FromText(f.Album)},
                {"year", FromText(f.Year)},
                {"comment", FromText(f.Comment)},
                {"track", v1.v11 ? QJsonValue(f.Track) : QJsonValue(QJsonValue::Null)},
                {"genre", f.Genre == 255 ? QJsonValue(QJsonValue::Null) : QJsonValue(FromText(GenreName(f.Genre)))},
                {"genreIndex", f.Genre}};
  if (v1.enhanced) {
    const TmoxID3v1EnhancedFields& e = *v1.enhanced;
    o["tagPlus"] = QJsonObject{{"title", FromText(e.Title)},         {"artist", FromText(e.Artist)},
                               {"album", FromText(e.Album)},         {"speed", e.Speed},
                               {"genre", FromText(e.Genre)},         {"startTime", FromText(e.StartTime)},
                               {"endTime", FromText(e.EndTime)}};
  }
  return o;
}

// The keys of a tag read.
void AddTagKeys(QJsonObject& o, const DumpResult& r) {
  // Shared by the file's own tag and each other tag, so both carry the same keys.
  o["tagEnd"] = static_cast<qint64>(r.tagEnd);
  o["parseError"] = r.parseError;
  o["loadError"] = r.loadFailed ? QJsonValue(FromBytes(r.loadError)) : QJsonValue(QJsonValue::Null);
  o["report"] = FromText(r.report);
  QJsonArray items;
  for (const DumpItem& item : r.items) items.append(JsonItem(item));
  o["items"] = items;
  o["version"] = FromBytes(r.version);
  o["declaredSize"] = static_cast<qint64>(r.declaredSize);
  o["headerFlags"] = JsonArray(r.headerFlags);
  o["padding"] = static_cast<qint64>(r.padding);
  o["warnings"] = JsonArray(r.warnings);
}

// An unopened file gives only file and error; hasTag false leaves out every tag key. Compact
// output keeps one object on one line.
std::string Json(const DumpResult& r) {
  QJsonObject o;
  o["file"] = FromBytes(r.file);
  if (!r.error.empty()) {
    o["error"] = FromBytes(r.error);
  } else {
    o["hasTag"] = r.hasTag;
    if (r.hasTag) AddTagKeys(o, r);
    if (r.id3v1) o["id3v1"] = JsonID3v1(*r.id3v1);
    if (!r.otherTags.empty()) {
      QJsonArray others;
      for (const DumpResult& other : r.otherTags) {
        QJsonObject t{{"where", FromBytes(other.where)}, {"offset", static_cast<qint64>(other.offset)}};
        AddTagKeys(t, other);
        others.append(t);
      }
      o["otherTags"] = others;
    }
  }
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Control characters and U+FEFF shown as escapes, so one frame stays on one visible line.
std::string Printable(std::u16string_view text) {
  // Ordinary units are copied in runs; each escaped unit ends a run, so "a\tb" becomes "a", then
  // "\t" spelled out, then "b".
  std::string out;
  size_t run = 0;  // the first unit not yet written
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0x20 && c != 0x7F && c != 0xFEFF) continue;
    out += TextToUtf8(text.substr(run, i - run));
    run = i + 1;
    char escape[8];
    if (c == u'\n') out += "\\n";
    else if (c == u'\r') out += "\\r";
    else if (c == u'\t') out += "\\t";
    else if (c == 0xFEFF) out += "\\uFEFF";
    else {
      // Only units below 0x20 and 0x7F reach this branch, so two hex digits always suffice.
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out + TextToUtf8(text.substr(run));
}

std::string Printable(const std::string& bytes) { return Printable(Utf8ToText(bytes)); }

// Counts UTF-8 lead bytes, skipping continuation bytes 10xxxxxx, so "é", two bytes, is width 1;
// every character counts as one column.
size_t Width(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Padded(const std::string& s, size_t width) {
  // The min keeps a cell wider than width from underflowing the pad count; it is then left as it
  // is.
  return s + std::string(width - std::min(width, Width(s)), ' ');
}

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : ", ") + s;
  // "-" stands for an empty list.
  return out.empty() ? "-" : out;
}

// The lines under an item's row for what its layout holds beyond the value.
std::vector<std::string> DetailLines(const DumpItem& item) {
  // Labels are padded to 13 columns so the values line up.
  std::vector<std::string> lines;
  if (item.error) lines.push_back("error        " + Printable(*item.error));
  for (const std::u16string& v : item.moreValues) lines.push_back("more value   " + Printable(v));
  if (item.storedText) lines.push_back("stored text  " + Printable(*item.storedText));
  if (item.language) lines.push_back("language     " + Printable(AnsiToText(*item.language)));
  if (item.description) lines.push_back("description  " + Printable(*item.description));
  if (item.mimeType) lines.push_back("mime type    " + Printable(AnsiToText(*item.mimeType)));
  if (item.dataSize) lines.push_back("data size    " + std::to_string(*item.dataSize) + " bytes");
  return lines;
}

// One "label  value" line of the ID3v1 section.
std::string FieldLine(const std::string& label, const std::string& value) {
  // An empty value prints the label alone, with no padding after it.
  return "    " + (value.empty() ? label : Padded(label, 9) + value) + "\n";
}

std::string ID3v1Text(const DumpID3v1& v1) {
  const TmoxID3v1Fields& f = v1.fields;
  std::string out = std::string("  ") + (v1.v11 ? "ID3v1.1" : "ID3v1") + "\n";
  out += FieldLine("title", Printable(f.Title));
  out += FieldLine("artist", Printable(f.Artist));
  out += FieldLine("album", Printable(f.Album));
  out += FieldLine("year", Printable(f.Year));
  out += FieldLine("comment", Printable(f.Comment));
  if (v1.v11) out += FieldLine("track", std::to_string(f.Track));
  const std::u16string genre = GenreName(f.Genre);
  // A genre with no name prints "?" with its number; 255, no genre, prints "-".
  const std::string genreText = (genre.empty() ? "?" : Printable(genre)) + " (" + std::to_string(f.Genre) + ")";
  out += FieldLine("genre", f.Genre == 255 ? "-" : genreText);
  if (v1.enhanced) {
    const TmoxID3v1EnhancedFields& e = *v1.enhanced;
    out += "  TAG+\n";
    out += FieldLine("title", Printable(e.Title));
    out += FieldLine("artist", Printable(e.Artist));
    out += FieldLine("album", Printable(e.Album));
    out += FieldLine("speed", std::to_string(e.Speed));
    out += FieldLine("genre", Printable(e.Genre));
    out += FieldLine("start", Printable(e.StartTime));
    out += FieldLine("end", Printable(e.EndTime));
  }
  return out;
}

// An unopened file or a file with no ID3v2 tag ends early; otherwise the header lines, then one
// row per item with detail lines under it, then the ID3v1 section.
std::string Text(const DumpResult& r) {
  std::string out = Printable(r.file) + "\n";
  if (!r.error.empty()) return out + "  error       " + Printable(r.error) + "\n";
  if (!r.hasTag) return out + "  no ID3v2 tag\n" + (r.id3v1 ? ID3v1Text(*r.id3v1) : "");
  out += "  version     " + (r.version.empty() ? std::string("-") : r.version) + "\n";
  out += "  size        " + std::to_string(r.declaredSize) + " declared\n";
  out += "  flags       " + Joined(r.headerFlags) + "\n";
  out += "  padding     " + std::to_string(r.padding) + "\n";
  for (const std::string& w : r.warnings) out += "  warning     " + w + "\n";
  out += "  tagEnd      " + std::to_string(r.tagEnd) + "\n";
  out += "  parseError  " + std::string(r.parseError ? "true" : "false") + "\n";
  out += "  loadError   " + (r.loadFailed ? Printable(r.loadError) : std::string("-")) + "\n";
  out += "  report      " + (r.report.empty() ? std::string("-") : Printable(r.report)) + "\n";
  constexpr size_t kColumns = 6;
  // Six padded columns and the value last, unpadded, so a long value never widens the table.
  std::vector<std::array<std::string, kColumns + 1>> rows{{"CLASS", "ID", "NAME", "OFFSET", "SIZE", "FLAGS", "VALUE"}};
  for (const DumpItem& item : r.items)
    rows.push_back({item.cls, Printable(item.id), Printable(item.name), item.isFrame ? std::to_string(item.offset) : "",
                    item.isFrame ? std::to_string(item.size) : "", item.flags ? Joined(*item.flags) : "",
                    Printable(item.value)});
  size_t widths[kColumns] = {};
  for (const auto& row : rows)
    for (size_t c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], std::min<size_t>(Width(row[c]), 48));
  for (size_t i = 0; i < rows.size(); ++i) {
    // Row 0 is the heading, so row i shows items[i - 1]; "!" marks a frame that failed to read.
    const bool failed = i > 0 && r.items[i - 1].error;
    std::string line = failed ? "! " : "  ";
    for (size_t c = 0; c < kColumns; ++c) line += Padded(rows[i][c], widths[c]) + "  ";
    // An empty value leaves no padding at the end of the line.
    const std::string& value = rows[i][kColumns];
    // With an empty value, the trailing spaces of the last padded column are cut off.
    out += (value.empty() ? line.substr(0, line.find_last_not_of(' ') + 1) : line + value) + "\n";
    if (i > 0)
      for (const std::string& detail : DetailLines(r.items[i - 1])) out += "      " + detail + "\n";
  }
  if (r.id3v1) out += ID3v1Text(*r.id3v1);
  return out;
}

// Writes the first TagEnd bytes of path, the bytes a scan stores as its sample, to stdout.
int WriteRaw(const std::string& path) {
  // Refuses a terminal with status 2, apart from the status 1 that read or write failures give.
  if (::isatty(STDOUT_FILENO)) {
    std::fputs("lorvane dump: not writing tag bytes to a terminal; redirect them: lorvane dump --raw FILE > tag.id3\n",
               stderr);
    return 2;
  }
  try {
    TmoxFileStream stream(path);
    if (!TmoxID3v22HeaderClass.CanLoadFromStream(stream)) throw EmoxError("no ID3v2 tag");
    TmoxID3 tag;
    std::string why;
    try {
      tag.LoadFromStream(stream);
      // why is set on success too: the bytes are still written, but stderr then explains why a
      // scan would store none.
      if (tag.GetUnknownReport().empty()) why = "nothing in its tag is unknown";
    } catch (const EmoxError& e) {
      why = "its tag failed to read: " + e.Message();
    }
    // A tagEnd of 0 means nothing to write, even when the header was found.
    if (tag.TagEnd() == 0) throw EmoxError("no ID3v2 tag could be read: " + why);
    const std::vector<uint8_t> bytes = BytesAt(stream, 0, tag.TagEnd());
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      throw EmoxError(std::string("cannot write the tag bytes: ") + std::strerror(errno));
    if (!why.empty())
      std::fprintf(stderr, "lorvane dump: %s: a scan stores no sample of this file: %s\n", path.c_str(), why.c_str());
    return 0;
  } catch (const EmoxError& e) {
    std::fprintf(stderr, "lorvane dump: %s: %s\n", path.c_str(), e.Message().c_str());
    return 1;
  }
}

}  // namespace

int RunDump(int argc, char** argv) {
  TCommandLine commandLine(QStringLiteral("lorvane dump"),
                           QStringLiteral("Shows every file's ID3 tag as Lorvane's reader sees it."));
  QCommandLineParser& parser = commandLine.Parser();
  parser.addOption({"json", "One JSON object per file per line."});
  parser.addOption({"raw", "Write FILE's tag bytes, the sample a scan stores, to stdout."});
  parser.addPositionalArgument("FILE", "Files to read.", "FILE...");
  // A status of zero or more from Parse ends the command with that status.
  if (const int status = commandLine.Parse(argc, argv); status >= 0) return status;
  if (commandLine.Arguments().isEmpty()) return commandLine.UsageError(QStringLiteral("expected at least one FILE"));
  if (parser.isSet("raw") && (parser.isSet("json") || commandLine.Arguments().size() != 1))
    return commandLine.UsageError(QStringLiteral("--raw takes one FILE and no --json"));
  const bool json = parser.isSet("json");
  int status = 0;
  bool optionsEnded = false;
  bool first = true;
  // Files are taken from argv again, skipping arguments that start with "--" until a "--" ends the
  // options.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg.starts_with("--")) continue;
    // --raw has already been limited to one file, so this is the only file handled.
    if (parser.isSet("raw")) return WriteRaw(arg);
    const DumpResult result = Examine(arg);
    // A file that cannot be opened sets status 1, but the remaining files are still read.
    if (!result.error.empty()) status = 1;
    if (json) {
      std::printf("%s\n", Json(result).c_str());
    } else {
      // Files are separated by a blank line; each file's other tags follow its own text.
      std::printf("%s%s", first ? "" : "\n", Text(result).c_str());
      for (const DumpResult& other : result.otherTags) std::printf("%s", Text(other).c_str());
    }
    first = false;
  }
  return status;
}
