#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "app/LorvaneCommandLine.h"
#include "app/LorvaneCommands.h"
#include "id3/moxID3.h"
#include "mediainfo/moxText.h"

namespace {

struct DumpItem {
  std::string cls, id, name, value;
};

// What the reader makes of one file.
struct DumpResult {
  std::string file;
  std::string error;  // the file could not be opened
  bool hasTag = false;
  int32_t tagEnd = 0;
  bool parseError = false;
  bool loadFailed = false;
  std::string loadError;
  std::string report;
  std::vector<DumpItem> items;
};

DumpResult Examine(const std::string& path) {
  DumpResult result;
  result.file = path;
  std::unique_ptr<TmoxFileStream> stream;
  try {
    stream = std::make_unique<TmoxFileStream>(path);
  } catch (const EmoxError& e) {
    result.error = e.Message();
    return result;
  }
  try {
    result.hasTag = TmoxID3v22HeaderClass.CanLoadFromStream(*stream);
  } catch (const EmoxError&) {
    result.hasTag = false;
  }
  if (!result.hasTag) return result;
  TmoxID3 tag;
  try {
    tag.LoadFromStream(*stream);
  } catch (const EmoxError& e) {
    result.loadFailed = true;
    result.loadError = e.Message();
  }
  result.tagEnd = tag.TagEnd();
  result.parseError = tag.ParseError();
  result.report = TextToUtf8(tag.GetUnknownReport());
  for (int i = 0; i < tag.Count(); ++i) {
    const TmoxMediaInfoItem* item = tag.GetItem(i);
    result.items.push_back({std::string(item->ClassType().name()), item->GetID(), TextToUtf8(item->GetName()),
                            TextToUtf8(item->GetValueText())});
  }
  return result;
}

QString FromBytes(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string Json(const DumpResult& r) {
  QJsonObject o;
  o["file"] = FromBytes(r.file);
  if (!r.error.empty()) {
    o["error"] = FromBytes(r.error);
  } else {
    o["hasTag"] = r.hasTag;
    if (r.hasTag) {
      o["tagEnd"] = r.tagEnd;
      o["parseError"] = r.parseError;
      o["loadError"] = r.loadFailed ? QJsonValue(FromBytes(r.loadError)) : QJsonValue(QJsonValue::Null);
      o["report"] = FromBytes(r.report);
      QJsonArray items;
      for (const DumpItem& item : r.items)
        items.append(QJsonObject{{"class", FromBytes(item.cls)},
                                 {"id", FromBytes(item.id)},
                                 {"name", FromBytes(item.name)},
                                 {"value", FromBytes(item.value)}});
      o["items"] = items;
    }
  }
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Control characters shown as escapes, so one frame stays on one line.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out;
}

size_t Width(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Padded(const std::string& s, size_t width) { return s + std::string(width - std::min(width, Width(s)), ' '); }

std::string Text(const DumpResult& r) {
  std::string out = Printable(r.file) + "\n";
  if (!r.error.empty()) return out + "  error       " + Printable(r.error) + "\n";
  if (!r.hasTag) return out + "  no ID3v2 tag\n";
  out += "  tagEnd      " + std::to_string(r.tagEnd) + "\n";
  out += "  parseError  " + std::string(r.parseError ? "true" : "false") + "\n";
  out += "  loadError   " + (r.loadFailed ? Printable(r.loadError) : std::string("-")) + "\n";
  out += "  report      " + (r.report.empty() ? std::string("-") : Printable(r.report)) + "\n";
  std::vector<std::array<std::string, 4>> rows{{"CLASS", "ID", "NAME", "VALUE"}};
  for (const DumpItem& item : r.items)
    rows.push_back({item.cls, Printable(item.id), Printable(item.name), Printable(item.value)});
  size_t widths[3] = {0, 0, 0};
  for (const auto& row : rows)
    for (int c = 0; c < 3; ++c) widths[c] = std::max(widths[c], std::min<size_t>(Width(row[c]), 48));
  for (const auto& row : rows)
    out += "  " + Padded(row[0], widths[0]) + "  " + Padded(row[1], widths[1]) + "  " + Padded(row[2], widths[2]) +
           "  " + row[3] + "\n";
  return out;
}

}  // namespace

int RunDump(int argc, char** argv) {
  TCommandLine commandLine(QStringLiteral("lorvane dump"),
                           QStringLiteral("Shows every file's ID3 tag as Lorvane's reader sees it."));
  QCommandLineParser& parser = commandLine.Parser();
  parser.addOption({"json", "One JSON object per file per line."});
  parser.addPositionalArgument("FILE", "Files to read.", "FILE...");
  if (const int status = commandLine.Parse(argc, argv); status >= 0) return status;
  if (commandLine.Arguments().isEmpty()) return commandLine.UsageError(QStringLiteral("expected at least one FILE"));
  const bool json = parser.isSet("json");
  int status = 0;
  bool optionsEnded = false;
  bool first = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg.starts_with("--")) continue;
    const DumpResult result = Examine(arg);
    if (!result.error.empty()) status = 1;
    if (json) {
      std::printf("%s\n", Json(result).c_str());
    } else {
      std::printf("%s%s", first ? "" : "\n", Text(result).c_str());
    }
    first = false;
  }
  return status;
}
