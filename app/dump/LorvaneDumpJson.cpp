/*
 * Turns one TDumpTag into one compact JSON object. Byte strings pass through Utf8ToText and then
 * FromText, ANSI fields through AnsiToText, and UTF-16 text goes straight to FromText. DumpJson
 * writes the file key and the archive keys first. It then writes either the error alone, or the
 * tag keys, the ID3v1 block, the further tags and the search cap. Each further tag in otherTags
 * gets only the where keys and the tag keys, with no hasTag, id3v1 or nested otherTags. Optional
 * model fields become absent keys, except where the code writes null on purpose.
 */
#include "app/dump/LorvaneDumpJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/dump/LorvaneQtText.h"
#include "id3/moxID3.h"
#include "mediainfo/moxText.h"

namespace {

// Model strings hold UTF-8 bytes. They become the reader's text type first and then a QString.
QString FromBytes(const std::string& s) { return FromText(Utf8ToText(s)); }

QJsonArray JsonArray(const std::vector<std::string>& list) {
  QJsonArray a;
  for (const std::string& s : list) a.append(FromBytes(s));
  return a;
}

// The keys only some frame layouts have.
void AddLayoutKeys(const TDumpItem& item, QJsonObject& o) {
  if (!item.MoreValues.empty()) {
    QJsonArray more;
    for (const std::u16string& v : item.MoreValues) more.append(FromText(v));
    o["moreValues"] = more;
  }
  if (item.StoredText) o["storedText"] = FromText(*item.StoredText);
  // Language and MIME type are stored as ANSI bytes, so they are decoded with AnsiToText and not
  // as UTF-8.
  if (item.Language) o["language"] = FromText(AnsiToText(*item.Language));
  if (item.Description) o["description"] = FromText(*item.Description);
  if (item.MimeType) o["mimeType"] = FromText(AnsiToText(*item.MimeType));
  if (item.DataSize) o["dataSize"] = static_cast<qint64>(*item.DataSize);
}

QJsonObject JsonItem(const TDumpItem& item) {
  QJsonObject o{{"class", FromBytes(item.Class)},
                {"id", FromBytes(item.ID)},
                {"name", FromText(item.Name)},
                {"value", FromText(item.Value)}};
  // Only frames have a place, a size and notes. Header, extended-header, ID3v1 and other items
  // leave these keys out.
  if (item.Kind == TDumpItemKind::Frame) {
    o["offset"] = static_cast<qint64>(item.Offset);
    o["size"] = static_cast<qint64>(item.Size);
    o["notes"] = JsonArray(item.Notes);
  }
  if (item.Flags) o["flags"] = JsonArray(*item.Flags);
  if (item.Error) o["error"] = FromBytes(*item.Error);
  if (item.ErrorDetail) o["errorDetail"] = FromBytes(*item.ErrorDetail);
  AddLayoutKeys(item, o);
  return o;
}

QJsonObject JsonID3v1(const TDumpID3v1& v1) {
  const TmoxID3v1Fields& f = v1.Fields;
  // V11 picks the version name and also decides whether track is a number or null.
  QJsonObject o{{"version", v1.V11 ? "ID3v1.1" : "ID3v1"},
                {"title", FromText(f.Title)},
                {"artist", FromText(f.Artist)},
                {"album", FromText(f.Album)},
                {"year", FromText(f.Year)},
                {"comment", FromText(f.Comment)},
                {"track", v1.V11 ? QJsonValue(f.Track) : QJsonValue(QJsonValue::Null)},
                {"genre", f.Genre == 255 ? QJsonValue(QJsonValue::Null) : QJsonValue(FromText(GenreName(f.Genre)))},
                {"genreIndex", f.Genre}};
  if (v1.Enhanced) {
    const TmoxID3v1EnhancedFields& e = *v1.Enhanced;
    o["tagPlus"] = QJsonObject{{"title", FromText(e.Title)},    {"artist", FromText(e.Artist)},
                               {"album", FromText(e.Album)},    {"speed", e.Speed},
                               {"genre", FromText(e.Genre)},    {"startTime", FromText(e.StartTime)},
                               {"endTime", FromText(e.EndTime)}};
  }
  return o;
}

// The keys of a file with an ID3v2 tag.
void AddTagKeys(const TDumpTag& r, QJsonObject& o) {
  o["tagEnd"] = static_cast<qint64>(r.TagEnd);
  o["parseError"] = r.ParseError;
  // loadError is always present for a tag, and null when the load succeeded. loadErrorDetail is
  // written only when a failure and a detail both exist.
  o["loadError"] = r.LoadFailed ? QJsonValue(FromBytes(r.LoadError)) : QJsonValue(QJsonValue::Null);
  if (r.LoadFailed && r.LoadErrorDetail) o["loadErrorDetail"] = FromBytes(*r.LoadErrorDetail);
  o["report"] = FromText(r.Report);
  QJsonArray items;
  for (const TDumpItem& item : r.Items) items.append(JsonItem(item));
  o["items"] = items;
  o["version"] = FromBytes(r.Version);
  o["declaredSize"] = static_cast<qint64>(r.DeclaredSize);
  o["headerFlags"] = JsonArray(r.HeaderFlags);
  o["padding"] = static_cast<qint64>(r.Padding);
  o["warnings"] = JsonArray(r.Warnings);
  o["notes"] = JsonArray(r.Notes);
}

// Where a tag beyond the start of its file stood.
void AddWhereKeys(const TDumpTag& r, QJsonObject& o) {
  o["where"] = FromBytes(r.Where);
  o["offset"] = static_cast<qint64>(r.Offset);
}

}  // namespace

std::string DumpJson(const TDumpTag& r) {
  QJsonObject o;
  o["file"] = FromBytes(r.File);
  // entry, origin and the where keys exist only for samples read out of an archive. Where is empty
  // for a tag at the start of its file, so offset appears only for further tags.
  if (r.InArchive) {
    o["entry"] = r.Entry ? QJsonValue(FromBytes(*r.Entry)) : QJsonValue(QJsonValue::Null);
    o["origin"] = r.Origin ? QJsonValue(FromBytes(*r.Origin)) : QJsonValue(QJsonValue::Null);
    if (!r.Where.empty()) AddWhereKeys(r, o);
  }
  // A file that could not be opened, or an entry that could not be read, gets only the file key,
  // the archive keys and error.
  if (!r.Error.empty()) {
    o["error"] = FromBytes(r.Error);
  } else {
    o["hasTag"] = r.HasTag;
    if (r.HasTag) AddTagKeys(r, o);
    if (r.ID3v1) o["id3v1"] = JsonID3v1(*r.ID3v1);
    // Each element of otherTags is built from its own TDumpTag, whose Where and Offset give the
    // place of that further tag.
    if (!r.OtherTags.empty()) {
      QJsonArray others;
      for (const TDumpTag& other : r.OtherTags) {
        QJsonObject t;
        AddWhereKeys(other, t);
        AddTagKeys(other, t);
        others.append(t);
      }
      o["otherTags"] = others;
    }
    if (!r.SearchCap.empty()) o["searchCap"] = FromBytes(r.SearchCap);
  }
  // Compact output puts the whole object on one line, as the header promises.
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}
