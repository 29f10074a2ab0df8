// `lorvane dump` of archives a scan wrote, whole and cut short, and of files that only begin like
// an archive.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mediainfo/moxSwap.h"
#include "tests/app/support/DumpTestSupport.h"

namespace fs = std::filesystem;

namespace {

Bytes ID3v1Block() { return Cat({B("TAG"), Zeros(125)}); }

// The object without the keys given.
QJsonObject Without(QJsonObject object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) object.remove(key);
  return object;
}

// Where the local header of each entry and the directory of a ZIP archive begin, from its end
// record (an archive without comment).
struct ZipLayout {
  std::vector<size_t> Entries;
  size_t Directory = 0;
};
ZipLayout LayoutOf(const Bytes& zip) {
  ZipLayout layout;
  const uint8_t* end = zip.data() + zip.size() - 22;
  EXPECT_EQ(LoadLE32(end), 0x06054b50u);
  layout.Directory = LoadLE32(end + 16);
  for (size_t at = layout.Directory, n = 0; n < LoadLE16(end + 10); ++n) {
    const uint8_t* record = zip.data() + at;
    layout.Entries.push_back(LoadLE32(record + 42));
    at += 46 + LoadLE16(record + 28) + LoadLE16(record + 30) + LoadLE16(record + 32);
  }
  return layout;
}

// The output of `lorvane dump FILE` as text and as JSON objects, with the exit status expected.
struct Dumped {
  std::string Text;
  std::vector<QJsonObject> Json;
};
Dumped DumpBoth(const std::string& path, int status) {
  const CommandResult text = RunLorvane({"dump", path});
  EXPECT_EQ(text.Status, status) << text.Err;
  return {text.Out, DumpObjects({path}, status)};
}

// Tags at the start of a file and beyond it, each with a footer or without, and the archive a
// scan --all-tags stores of them.
class FurtherTagsArchive : public ::testing::Test {
protected:
  void SetUp() override {
    for (const auto& [name, bytes] : files_) WriteFile(root_ / name, bytes);
    const CommandResult scan = RunLorvane({"scan", "--all-tags", "--output-dir", out_.Path(), root_.Path()});
    ASSERT_EQ(scan.Status, 0) << scan.Err;
  }
  const std::vector<std::pair<std::string, Bytes>> files_ = {
      {"start.mp3", Cat({FootedTag("start"), Audio()})},
      {"tail.mp3", Cat({Audio(), FootedTag("appended"), ID3v1Block()})},
      {"song.wav", Wav(FootedTag("wav"))},
      {"twice.mp3", Cat({UnknownTag("first"), UnknownTag("second"), Audio()})},
  };
  TempDir root_, out_;
};

// The bytes a scan stores of each tag are those from its offset to its tagEnd, in the dump of its
// file and of its archive entry alike, and the footer's note says whether they hold the footer.
TEST_F(FurtherTagsArchive, TagEndIsWhereTheStoredBytesEnd) {
  const std::vector<QJsonObject> entries = DumpObjects({out_ / "ID3.0.zip"});
  const std::vector<ZipEntry> stored = ReadZip(out_ / "ID3.0.zip");
  ASSERT_EQ(entries.size(), 5u);
  ASSERT_EQ(stored.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const QJsonObject& entry = entries[i];
    SCOPED_TRACE(entry["origin"].toString().toStdString() + " " + entry["where"].toString().toStdString());
    const Bytes file = ReadFile(root_ / entry["origin"].toString().toStdString());
    const qint64 offset = entry["offset"].toInteger(), tagEnd = entry["tagEnd"].toInteger();
    ASSERT_LE(tagEnd, qint64(file.size()));
    EXPECT_EQ(stored[i].Data, Bytes(file.begin() + offset, file.begin() + tagEnd));
    const bool footer = Strings(entry["headerFlags"]).contains("footer present");
    if (!footer) continue;
    const QString note = Strings(entry["notes"]).filter("footer:").join("");
    const bool further = entry.contains("where");
    EXPECT_EQ(note.contains("they are part of tagEnd and of a scan's sample"), further) << note.toStdString();
    EXPECT_EQ(note.contains("are not part of tagEnd nor of a scan's sample"), !further) << note.toStdString();
    const std::string last(stored[i].Data.end() - 10, stored[i].Data.end() - 7);
    EXPECT_EQ(last == "3DI", further) << "the footer is stored with a further tag only";
  }
}

// An entry of a tag beyond the start of its file dumps as that tag does in its file's dump: where
// it stood, and offsets as in the file.
TEST_F(FurtherTagsArchive, EntriesOfFurtherTagsSayWhereTheyStood) {
  const std::vector<QJsonObject> entries = DumpObjects({out_ / "ID3.0.zip"});
  int further = 0;
  for (const QJsonObject& entry : entries) {
    const std::string origin = entry["origin"].toString().toStdString();
    SCOPED_TRACE(origin + " " + entry["where"].toString().toStdString());
    const QJsonObject file = DumpJson(root_ / origin);
    if (!entry.contains("where")) {
      EXPECT_FALSE(entry.contains("offset"));
      EXPECT_EQ(Without(entry, {"file", "entry", "origin"}), Without(file, {"file", "otherTags", "id3v1"}));
      continue;
    }
    ++further;
    QJsonObject other;
    for (const QJsonValue& tag : file["otherTags"].toArray())
      if (tag["where"] == entry["where"]) other = tag.toObject();
    EXPECT_EQ(Without(entry, {"file", "entry", "origin", "hasTag"}), other);
  }
  EXPECT_EQ(further, 3);
  const std::string text = RunLorvane({"dump", out_ / "ID3.0.zip"}).Out;
  const std::string wav =
      out_ / "ID3.0.zip: song.wav\n  origin      song.wav\n  where       RIFF chunk \"id3 \" at offset 44\n";
  EXPECT_NE(text.find(wav), std::string::npos) << text;
  // The frame stands right after the tag header, at offset 54 of the file.
  EXPECT_NE(text.find(wav + "  version     ID3v2.4.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  ZZZZ  ZZZZ      54"), std::string::npos) << text;
}

// A scan's archive cut short, or damaged, gives the entries its local headers hold whole, each
// dumped as the whole archive dumps it but for the comment, and then says why it stopped.
TEST(DumpArchive, CutArchivesGiveTheirWholeEntries) {
  TempDir root, out, dir;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    WriteFile(root / name, Cat({Tag(3, Cat({Frame23("TIT2", Cat({B({0}), B(std::string("title of ") + name)})),
                                            Frame23("ZZZZ", Noise(300, uint32_t(name[0])))})),
                                Audio()}));
  const CommandResult scan = RunLorvane({"scan", "--output-dir", out.Path(), root.Path()});
  ASSERT_EQ(scan.Status, 0) << scan.Err;
  const Bytes whole = ReadFile(out / "ID3.0.zip");
  const std::vector<QJsonObject> wholeDump = DumpObjects({out / "ID3.0.zip"});
  const ZipLayout zip = LayoutOf(whole);
  ASSERT_EQ(zip.Entries.size(), 3u);
  ASSERT_EQ(wholeDump.size(), 3u);
  auto entryAt = [&](size_t i) {
    return "entry \"" + wholeDump[i]["entry"].toString().toStdString() + "\" at offset " +
           std::to_string(zip.Entries[i]);
  };
  const std::string directory = std::to_string(zip.Directory);
  const std::string missing = "the archive's end is missing";
  struct Case {
    const char* name;
    size_t keep;                       // bytes of the archive kept
    std::function<void(Bytes&)> harm;  // what else befell it
    size_t entries;                    // read whole
    std::string why, stop;             // the last object's error: why, what was read, where it stopped
  };
  const Case cases[] = {
      {"cut in the end record", whole.size() - 1, {}, 3, missing, "its directory begins at offset " + directory},
      {"cut where the directory begins",
       zip.Directory,
       {},
       3,
       missing,
       "the file ends at offset " + directory + ", after the last entry"},
      {"cut in the last entry's data", zip.Directory - 2, {}, 2, missing, entryAt(2) + " is cut short"},
      {"cut in the second entry's local header",
       zip.Entries[1] + 10,
       {},
       1,
       missing,
       "the header at offset " + std::to_string(zip.Entries[1]) + " is cut short"},
      {"the second entry's CRC-32 changed, the end cut", zip.Directory,
       [&](Bytes& b) { b[zip.Entries[1] + 14] ^= 0x01; }, 1, missing,
       entryAt(1) + " fails its check: its CRC-32 or sizes are not those its header gives"},
      {"the directory damaged, its end record whole", whole.size(), [&](Bytes& b) { b[zip.Directory] = 'X'; }, 3,
       "cannot read the ZIP archive: ", "offset " + directory + " holds no local header"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes(whole.begin(), whole.begin() + c.keep);
    if (c.harm) c.harm(bytes);
    const std::string path = dir / ("case" + std::to_string(n++) + ".zip");
    WriteFile(path, bytes);
    const Dumped dump = DumpBoth(path, 1);
    ASSERT_EQ(dump.Json.size(), c.entries + 1);
    for (size_t i = 0; i < c.entries; ++i) {
      EXPECT_EQ(dump.Json[i]["file"], QString::fromStdString(path));
      EXPECT_TRUE(dump.Json[i]["origin"].isNull());
      EXPECT_EQ(Without(dump.Json[i], {"file", "origin"}), Without(wholeDump[i], {"file", "origin"}));
    }
    const QJsonObject last = dump.Json.back();
    EXPECT_EQ(last.keys(), (QStringList{"error", "file"}));
    const std::string read = c.entries == 1 ? "1 entry" : std::to_string(c.entries) + " entries";
    const std::string error = last["error"].toString().toStdString();
    EXPECT_EQ(error.rfind(c.why, 0), 0u) << error;
    EXPECT_TRUE(error.ends_with("; " + read + " read from local headers, without comments; " + c.stop)) << error;
    EXPECT_NE(dump.Text.find(path + "\n  error       " + error + "\n"), std::string::npos) << dump.Text;
    const std::string name0 = wholeDump[0]["entry"].toString().toStdString();
    EXPECT_EQ(dump.Text.rfind(path + ": " + name0 + "\n  origin      -\n  version     ID3v2.3.0\n", 0), 0u)
        << dump.Text;
  }
}

// Archives of other writers, cut where their directory begins: entries stored and deflated, with
// data descriptors and ZIP64 sizes in their local headers.
TEST(DumpArchive, CutArchivesOfOtherLayouts) {
  TempDir dir;
  const Bytes first = Tag(3, Frame23("TIT2", B("\0first"))), second = Tag(4, Frame24("TIT2", B("\0second")));
  WriteFile(dir / "first.id3", first);
  WriteFile(dir / "second.id3", second);
  struct Case {
    const char* name;
    std::string write;  // Python writing the archive to z, a ZipFile
    bool piped;         // written to a pipe: data descriptors
    size_t entries;     // read whole
    std::string stop;   // how the last object's error ends
  };
  const Case cases[] = {
      {"seekable, stored and deflated",
       "z.writestr('first.id3', first, zipfile.ZIP_STORED)\nz.writestr('second.id3', second, zipfile.ZIP_DEFLATED)\n"
       "z.writestr('third.id3', second, zipfile.ZIP_STORED)\n",
       false, 3, ", after the last entry"},
      {"piped, deflated with data descriptors and ZIP64 sizes, then stored",
       "i = zipfile.ZipInfo('first.id3'); i.compress_type = zipfile.ZIP_DEFLATED\n"
       "with z.open(i, 'w', force_zip64=True) as f: f.write(first)\n"
       "i = zipfile.ZipInfo('second.id3'); i.compress_type = zipfile.ZIP_DEFLATED\n"
       "with z.open(i, 'w') as f: f.write(second)\n"
       "i = zipfile.ZipInfo('third.id3'); i.compress_type = zipfile.ZIP_STORED\n"
       "with z.open(i, 'w') as f: f.write(second)\n",
       true, 2, " is stored with a data descriptor: where its data ends is not recorded"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("case" + std::to_string(n++) + ".zip");
    const std::string script =
        "import zipfile,sys\nfirst=open(sys.argv[1],'rb').read()\nsecond=open(sys.argv[2],'rb').read()\n"
        "z = zipfile.ZipFile(sys.stdout.buffer if " +
        std::string(c.piped ? "True" : "False") + " else sys.argv[3], 'w')\n" + c.write + "z.close()\n";
    WriteFile(dir / "make.py", B(script));
    const std::string command = "/usr/bin/python3 " + ShellQuote(dir / "make.py") + " " +
                                ShellQuote(dir / "first.id3") + " " + ShellQuote(dir / "second.id3") + " " +
                                ShellQuote(path) + (c.piped ? " | cat > " + ShellQuote(path) : "");
    ASSERT_EQ(std::system(command.c_str()), 0);
    Bytes zip = ReadFile(path);
    zip.resize(LayoutOf(zip).Directory);
    WriteFile(path, zip);
    const std::vector<QJsonObject> dump = DumpObjects({path}, 1);
    ASSERT_EQ(dump.size(), c.entries + 1);
    const char* const names[] = {"first.id3", "second.id3", "third.id3"};
    for (size_t i = 0; i < c.entries; ++i) {
      EXPECT_EQ(dump[i]["entry"], names[i]);
      const std::string source = dir / (i == 0 ? "first.id3" : "second.id3");
      EXPECT_EQ(Without(dump[i], {"file", "entry", "origin"}), Without(DumpJson(source), {"file"}));
    }
    const std::string error = dump.back()["error"].toString().toStdString();
    EXPECT_EQ(error.rfind("the archive's end is missing; " + std::to_string(c.entries) + " entries read", 0), 0u)
        << error;
    EXPECT_TRUE(error.ends_with(c.stop)) << error;
  }
}

// A file that begins like an archive but holds no whole entry is read as a file.
TEST(DumpArchive, FilesThatOnlyBeginLikeAnArchive) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes file;
    std::function<void(const QJsonObject&)> check = {};
  };
  const Bytes footed = FootedTag("appended");
  const Case cases[] = {
      {"a local header's signature, then noise", Cat({B("PK\x03\x04"), Noise(200, 1)})},
      {"an end record's signature, then noise", Cat({B("PK\x05\x06"), Noise(30, 2)})},
      {"a local header's signature, then a tag", Cat({B("PK\x03\x04"), UnknownTag()})},
      {"a local header's signature, noise and an appended tag", Cat({B("PK\x03\x04"), Noise(200, 3), footed}),
       [&](const QJsonObject& d) {
         const QJsonArray others = d["otherTags"].toArray();
         ASSERT_EQ(others.size(), 1);
         EXPECT_EQ(others[0]["where"], "appended at offset 204");
         EXPECT_EQ(others[0]["report"], "FooterPresent, ZZZZ");
         EXPECT_EQ(others[0]["tagEnd"], qint64(204 + footed.size()));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("case" + std::to_string(n++) + ".zip");
    WriteFile(path, c.file);
    const Dumped dump = DumpBoth(path, 0);
    ASSERT_EQ(dump.Json.size(), 1u);
    EXPECT_EQ(dump.Json[0]["file"], QString::fromStdString(path));
    EXPECT_EQ(dump.Json[0]["hasTag"], false);
    EXPECT_FALSE(dump.Json[0].contains("error"));
    EXPECT_EQ(dump.Text.rfind(path + "\n  no ID3v2 tag\n", 0), 0u) << dump.Text;
    if (c.check) c.check(dump.Json[0]);
  }
}

}  // namespace
