#pragma once
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <string>
#include <vector>

#include "tests/app/support/ScanTestSupport.h"

// The JSON objects `lorvane dump --json` prints for args, one per line.
inline std::vector<QJsonObject> DumpObjects(const std::vector<std::string>& args, int status = 0) {
  std::vector<std::string> command{"dump", "--json"};
  command.insert(command.end(), args.begin(), args.end());
  const CommandResult r = RunLorvane(command);
  EXPECT_EQ(r.Status, status) << r.Err;
  std::vector<QJsonObject> objects;
  for (const std::string& line : Lines(r.Out)) {
    QJsonParseError error{};
    objects.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object());
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
  }
  return objects;
}

// The one JSON object `lorvane dump --json path` prints.
inline QJsonObject DumpJson(const std::string& path) {
  const std::vector<QJsonObject> objects = DumpObjects({path});
  EXPECT_EQ(objects.size(), 1u);
  return objects.empty() ? QJsonObject() : objects.front();
}

// The first item whose ID is id; an empty object when there is none.
inline QJsonObject Item(const QJsonObject& dump, const QString& id) {
  for (const QJsonValue& v : dump["items"].toArray())
    if (v["id"].toString() == id) return v.toObject();
  ADD_FAILURE() << "no item " << id.toStdString();
  return {};
}

inline QStringList Strings(const QJsonValue& array) {
  QStringList list;
  for (const QJsonValue& v : array.toArray()) list << v.toString();
  return list;
}

// Every note of the dump: the file's, then each frame's.
inline QStringList AllNotes(const QJsonObject& dump) {
  QStringList notes = Strings(dump["notes"]);
  for (const QJsonValue& item : dump["items"].toArray()) notes += Strings(item["notes"]);
  return notes;
}
