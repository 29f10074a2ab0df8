#include "app/dump/LorvaneDumpText.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "id3/moxID3.h"
#include "mediainfo/moxText.h"

namespace {

constexpr size_t kNameColumnMost = 24;  // a longer name is cut in its row and shown whole under it
constexpr size_t kValueRoomLeast = 12;  // a value with less room than this goes under its row

// Control characters and U+FEFF shown as escapes, so one frame stays on one visible line.
std::string Printable(std::u16string_view text) {
  std::string out;
  size_t run = 0;  // the first unit not yet written
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0x20 && c != 0x7F && c != 0xFEFF) continue;
    out += TextToUtf8(text.substr(run, i - run));
    run = i + 1;
    char escape[8];
    if (c == u'\n')
      out += "\\n";
    else if (c == u'\r')
      out += "\\r";
    else if (c == u'\t')
      out += "\\t";
    else if (c == 0xFEFF)
      out += "\\uFEFF";
    else {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out + TextToUtf8(text.substr(run));
}

std::string Printable(const std::string& bytes) { return Printable(Utf8ToText(bytes)); }

// Columns a UTF-8 string takes: one per character.
size_t Width(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `columns` characters of s, the last of them "…" when s is longer.
std::string Cut(const std::string& s, size_t columns) {
  if (Width(s) <= columns) return s;
  size_t kept = 0, at = 0;
  while (at < s.size() && kept + 1 < columns) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    ++kept;
  }
  return s.substr(0, at) + "…";
}

std::string Padded(const std::string& s, size_t width) {
  return s + std::string(width - std::min(width, Width(s)), ' ');
}

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : ", ") + s;
  return out.empty() ? "-" : out;
}

// The first `columns` characters of s, taken off its front.
std::string TakeColumns(std::string& s, size_t columns) {
  size_t at = 0;
  for (size_t kept = 0; at < s.size() && kept < columns; ++kept) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  }
  std::string head = s.substr(0, at);
  s.erase(0, at);
  return head;
}

// Text after a label, broken at spaces (inside a word longer than a line, anywhere) into
// lines of at most `width` columns; the lines after the first are indented to the text.
std::string Wrapped(const std::string& label, const std::string& text, size_t width) {
  const size_t indent = Width(label);
  const size_t room = width > indent + 8 ? width - indent : 8;
  std::vector<std::string> lines{""};
  for (size_t from = 0; from <= text.size();) {
    const size_t to = std::min(text.find(' ', from), text.size());
    std::string word = text.substr(from, to - from);
    from = to + 1;
    if (!lines.back().empty() && Width(lines.back()) + 1 + Width(word) > room) lines.emplace_back();
    if (!lines.back().empty()) lines.back() += ' ';
    while (Width(lines.back()) + Width(word) > room) {
      lines.back() += TakeColumns(word, room - Width(lines.back()));
      lines.emplace_back();
    }
    lines.back() += word;
  }
  std::string out = label + lines[0] + "\n";
  for (size_t i = 1; i < lines.size(); ++i) out += std::string(indent, ' ') + lines[i] + "\n";
  return out;
}

// "89504E47 0D0A1A0A 0000000D 49484452  .PNG........IHDR": the bytes in hex and as text.
std::string Preview(const TDumpBinary& binary) {
  std::string hex, text;
  for (size_t i = 0; i < binary.Head.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", binary.Head[i]);
    hex += (i > 0 && i % 4 == 0 ? " " : "") + std::string(byte);
    const uint8_t b = binary.Head[i];
    text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
  }
  if (binary.Size > static_cast<int64_t>(binary.Head.size())) text += "…";
  return hex + "  " + text;
}

std::string ErrorText(const std::string& message, const std::optional<std::string>& detail) {
  return Printable(message) + (detail ? ": " + *detail : "");
}

using Detail = std::pair<const char*, std::string>;  // a label and its text

// The lines under an item's row for what its layout holds beyond the value.
std::vector<Detail> DetailLines(const TDumpItem& item) {
  std::vector<Detail> lines;
  if (Width(Printable(item.Name)) > kNameColumnMost) lines.emplace_back("name         ", Printable(item.Name));
  if (item.FlagWord && *item.FlagWord) lines.emplace_back("flags        ", Joined(*item.Flags));
  // The fields of a compressed or encrypted body are read from bytes that are not the frame's.
  if (item.Opaque) {
    if (item.Binary && !item.Binary->Head.empty()) lines.emplace_back("preview      ", Preview(*item.Binary));
    return lines;
  }
  for (const std::u16string& v : item.MoreValues) lines.emplace_back("more value   ", Printable(v));
  if (item.StoredText) lines.emplace_back("stored text  ", Printable(*item.StoredText));
  if (item.Language) lines.emplace_back("language     ", Printable(AnsiToText(*item.Language)));
  if (item.Description) lines.emplace_back("description  ", Printable(*item.Description));
  if (item.MimeType) lines.emplace_back("mime type    ", Printable(AnsiToText(*item.MimeType)));
  if (item.DataSize) lines.emplace_back("data size    ", std::to_string(*item.DataSize) + " bytes");
  if (item.Binary && !item.Binary->Head.empty()) lines.emplace_back("preview      ", Preview(*item.Binary));
  return lines;
}

// The detail lines: a failure wrapped like prose, values cut on a terminal and wrapped in a pipe.
std::string DetailText(const TDumpItem& item, const TDumpTextOptions& options) {
  const size_t width = options.Width ? options.Width : kDumpPipeWidth;
  std::string out;
  if (item.Error) out += Wrapped("      error        ", ErrorText(*item.Error, item.ErrorDetail), width);
  for (const auto& [label, text] : DetailLines(item)) {
    const std::string lead = std::string("      ") + label;
    out += options.Width ? Cut(lead + text, options.Width) + "\n" : Wrapped(lead, text, width);
  }
  return out;
}

// The VALUE column: a binary body by its size, text as the reader renders it.
std::string ValueText(const TDumpItem& item) {
  if (item.Opaque && item.Binary) return std::to_string(item.Binary->Size) + " bytes, not read";
  if (item.Binary && !item.DataSize) return std::to_string(item.Binary->Size) + " bytes";
  return Printable(item.Value);
}

std::string FlagsColumn(const TDumpItem& item) {
  if (!item.FlagWord) return "";
  if (*item.FlagWord == 0) return "-";
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X %02X", *item.FlagWord & 0xFF, *item.FlagWord >> 8);
  return hex;
}

bool Shown(const TDumpItem& item, const TDumpTextOptions& options) {
  return options.Classes || item.Kind == TDumpItemKind::Frame || item.Kind == TDumpItemKind::Other;
}

using Row = std::vector<std::string>;  // the columns before VALUE, then VALUE

Row RowOf(const TDumpItem& item, const TDumpTextOptions& options) {
  const bool frame = item.Kind == TDumpItemKind::Frame;
  const std::string name = Printable(item.Name);
  Row row{Printable(item.ID),
          Width(name) > kNameColumnMost ? Cut(name, kNameColumnMost) : name,
          frame ? std::to_string(item.Offset) : "",
          frame ? std::to_string(item.Size) : "",
          FlagsColumn(item),
          ValueText(item)};
  if (options.Classes) row.insert(row.begin(), item.Class);
  return row;
}

// A row's line: the value cut on a terminal, or moved under the row when it has no room.
std::string RowLines(const std::string& lead, const std::string& value, const TDumpTextOptions& options) {
  const size_t width = options.Width ? options.Width : kDumpPipeWidth;
  const std::string trimmed = lead.substr(0, lead.find_last_not_of(' ') + 1);
  if (value.empty()) return trimmed + "\n";
  const size_t room = width > Width(lead) ? width - Width(lead) : 0;
  if (Width(value) <= room) return lead + value + "\n";
  const std::string under = "        = ";
  if (!options.Width) return trimmed + "\n" + Wrapped(under, value, width);
  if (room >= kValueRoomLeast) return lead + Cut(value, room) + "\n";
  return trimmed + "\n" + under + Cut(value, width > Width(under) ? width - Width(under) : 1) + "\n";
}

std::string NoteLines(const std::string& label, const std::vector<std::string>& notes, size_t width) {
  std::string out;
  for (const std::string& note : notes) out += Wrapped(label, note, width);
  return out;
}

std::string Table(const TDumpTag& tag, const TDumpTextOptions& options) {
  const size_t width = options.Width ? options.Width : kDumpPipeWidth;
  std::vector<const TDumpItem*> items;
  for (const TDumpItem& item : tag.Items)
    if (Shown(item, options)) items.push_back(&item);
  Row head{"ID", "NAME", "OFFSET", "SIZE", "FLAGS", "VALUE"};
  if (options.Classes) head.insert(head.begin(), "CLASS");
  std::vector<Row> rows{head};
  for (const TDumpItem* item : items) rows.push_back(RowOf(*item, options));
  const size_t columns = head.size() - 1;
  const size_t nameColumn = columns - 5 + 1;
  std::vector<size_t> widths(columns);
  for (const Row& row : rows)
    for (size_t c = 0; c < columns; ++c)
      widths[c] = std::max(widths[c], std::min(Width(row[c]), c == nameColumn ? kNameColumnMost : size_t{48}));
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TDumpItem* item = i > 0 ? items[i - 1] : nullptr;
    std::string lead = item && item->Error ? "! " : "  ";
    for (size_t c = 0; c < columns; ++c) {
      // Numbers stand right-aligned.
      const bool number = c == nameColumn + 1 || c == nameColumn + 2;
      const std::string& cell = rows[i][c];
      lead += (number && i > 0 ? std::string(widths[c] - std::min(widths[c], Width(cell)), ' ') + cell
                               : Padded(cell, widths[c])) +
              "  ";
    }
    out += RowLines(lead, rows[i][columns], options);
    if (!item) continue;
    out += DetailText(*item, options);
    out += NoteLines("      note         ", item->Notes, width);
  }
  return out;
}

// One "label  value" line of the ID3v1 section.
std::string FieldLine(const std::string& label, const std::string& value) {
  return "    " + (value.empty() ? label : Padded(label, 9) + value) + "\n";
}

std::string TagPlusText(const TmoxID3v1EnhancedFields& e) {
  std::string out = "  TAG+\n";
  out += FieldLine("title", Printable(e.Title));
  out += FieldLine("artist", Printable(e.Artist));
  out += FieldLine("album", Printable(e.Album));
  out += FieldLine("speed", std::to_string(e.Speed));
  out += FieldLine("genre", Printable(e.Genre));
  out += FieldLine("start", Printable(e.StartTime));
  out += FieldLine("end", Printable(e.EndTime));
  return out;
}

std::string ID3v1Text(const TDumpID3v1& v1) {
  const TmoxID3v1Fields& f = v1.Fields;
  std::string out = std::string("  ") + (v1.V11 ? "ID3v1.1" : "ID3v1") + "\n";
  out += FieldLine("title", Printable(f.Title));
  out += FieldLine("artist", Printable(f.Artist));
  out += FieldLine("album", Printable(f.Album));
  out += FieldLine("year", Printable(f.Year));
  out += FieldLine("comment", Printable(f.Comment));
  if (v1.V11) out += FieldLine("track", std::to_string(f.Track));
  const std::u16string genre = GenreName(f.Genre);
  const std::string genreText = (genre.empty() ? "?" : Printable(genre)) + " (" + std::to_string(f.Genre) + ")";
  out += FieldLine("genre", f.Genre == 255 ? "-" : genreText);
  if (v1.Enhanced) out += TagPlusText(*v1.Enhanced);
  return out;
}

std::string FileLines(const TDumpTag& tag) {
  if (!tag.Entry) return Printable(tag.File) + "\n";
  std::string out = Printable(tag.File) + ": " + Printable(*tag.Entry) + "\n";
  out += "  origin      " + (tag.Origin ? Printable(*tag.Origin) : std::string("-")) + "\n";
  return tag.Where.empty() ? out : out + "  where       " + Printable(tag.Where) + "\n";
}

std::string HeaderLines(const TDumpTag& tag, size_t width) {
  std::string out = "  version     " + (tag.Version.empty() ? std::string("-") : tag.Version) + "\n";
  out += "  size        " + std::to_string(tag.DeclaredSize) + " declared\n";
  out += "  flags       " + Joined(tag.HeaderFlags) + "\n";
  out += "  padding     " + std::to_string(tag.Padding) + "\n";
  for (const std::string& w : tag.Warnings) out += "  warning     " + w + "\n";
  out += "  tagEnd      " + std::to_string(tag.TagEnd) + "\n";
  out += "  parseError  " + std::string(tag.ParseError ? "true" : "false") + "\n";
  out += Wrapped("  loadError   ", tag.LoadFailed ? ErrorText(tag.LoadError, tag.LoadErrorDetail) : "-", width);
  out += Wrapped("  report      ", tag.Report.empty() ? std::string("-") : Printable(tag.Report), width);
  return out + NoteLines("  note        ", tag.Notes, width);
}

// The dump of one tag read, without the file's further tags.
std::string TagText(const TDumpTag& tag, const TDumpTextOptions& options) {
  const size_t width = options.Width ? options.Width : kDumpPipeWidth;
  std::string out = FileLines(tag);
  if (!tag.Error.empty()) return out + "  error       " + Printable(tag.Error) + "\n";
  if (!tag.HasTag) return out + "  no ID3v2 tag\n" + (tag.ID3v1 ? ID3v1Text(*tag.ID3v1) : "");
  out += HeaderLines(tag, width) + Table(tag, options);
  if (tag.ID3v1) out += ID3v1Text(*tag.ID3v1);
  return out;
}

}  // namespace

std::string DumpText(const TDumpTag& tag, const TDumpTextOptions& options) {
  std::string out = TagText(tag, options);
  if (!tag.SearchCap.empty())
    out += "  searchCap   " + tag.SearchCap + ": further tags beyond them were not looked for\n";
  // Each further tag follows as a block of its own, headed "FILE (WHERE)".
  for (const TDumpTag& other : tag.OtherTags) out += TagText(other, options);
  return out;
}
