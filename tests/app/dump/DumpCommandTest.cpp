/*
 * Tests the dump command of the built binary from the outside: each test writes MP3 or archive
 * bytes into a temporary directory with the byte builders from DumpTestSupport, runs the binary,
 * and checks the JSON objects, the text lines or the raw bytes it prints. The crafted cases cover
 * ID3v1, TAG+ and ID3v2.2 to 2.4 tags. Tagger fixtures come from a shell script and are checked
 * only where that tagger is installed. Archive tests first run a scan to produce the archive, then
 * dump its entries. Terminal behaviour goes through script(1), because a pipe and a terminal are
 * laid out differently.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/wait.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/support/DumpTestSupport.h"
#include "tests/support/FixtureScript.h"

namespace fs = std::filesystem;

namespace {

// A 128-byte ID3v1 block.
Bytes ID3v1(const std::string& comment30, uint8_t genre) {
  // Pads each field to its fixed width, e.g. "Title" (5 bytes) gets 25 fills to make 30. Artist is
  // padded with spaces and the others with NULs, so the reader's trimming of both is exercised.
  // The sizes add up to 3 + 3×30 + 4 + 30 + 1 = 128.
  auto field = [](std::string text, size_t width, char fill) { return B(text.append(width - text.size(), fill)); };
  return Cat({B("TAG"), field("Title", 30, '\0'), field("Artist", 30, ' '), field("Album", 30, '\0'), B("1999"),
              B(comment30), Bytes{genre}});
}

// A 227-byte enhanced block.
Bytes TagPlus() {
  // The block is 4 + 3×60 + 1 speed byte + 30 + 6 + 6 = 227 bytes, with every text field
  // NUL-padded.
  auto field = [](std::string text, size_t width) { return B(text.append(width - text.size(), '\0')); };
  return Cat({B("TAG+"), field("more title", 60), field("more artist", 60), field("more album", 60), Bytes{2},
              field("Free genre", 30), B("001:30"), B("003:45")});
}

// A tag whose size field says `declared` whatever its body holds.
Bytes WithDeclaredSize(Bytes tag, uint32_t declared) {
  // Overwrites header bytes 6..9 with a synchsafe size: seven bits per byte, most significant
  // first. For example 5000 = 39×128 + 8 becomes 00 00 27 08. The tag must already hold its
  // 10-byte header.
  for (int i = 0; i < 4; ++i) tag[6 + i] = static_cast<uint8_t>((declared >> (21 - 7 * i)) & 0x7F);
  return tag;
}

// Expected strings are built from this character, because a plain literal of the byte order mark
// is hard to see in source.
const QString kBom = QString(QChar(0xFEFF));  // U+FEFF

TEST(DumpCommand, CraftedOddTags) {
  // Dates render as ISO 8601 when the locale states no preference.
  ScopedEnv locale("LC_ALL", "C");
  // Each case writes its own file here, and the files are removed with the directory.
  TempDir dir;
  // One crafted file, a check on its parsed JSON, substrings of the text output, and raw
  // substrings of the JSON output, kept for values a JSON parser would alter.
  struct Case {
    const char* name;
    Bytes file;
    std::function<void(const QJsonObject&)> check;
    std::vector<std::string> textLines;      // what the text output holds
    std::vector<std::string> jsonText = {};  // what the JSON output holds, byte for byte
  };
  // Each case is run three times: parsed JSON, raw --json output and text output.
  const Case cases[] = {
      {"ID3v1.1 and TAG+ without an ID3v2 tag",
       Cat({Audio(), TagPlus(), ID3v1(std::string("Comment").append(21, '\0') + std::string("\0\x07", 2), 17)}),
       [](const QJsonObject& d) {
         // The file has no ID3v2 tag, yet the trailing ID3v1 and TAG+ blocks are still reported.
         EXPECT_FALSE(d["hasTag"].toBool());
         const QJsonObject v1 = d["id3v1"].toObject();
         // The comment is 7 letters + 21 NULs, then a zero byte and byte 7, which is the ID3v1.1
         // layout. That is why the version reads ID3v1.1 and the track is 7.
         EXPECT_EQ(v1["version"], "ID3v1.1");
         EXPECT_EQ(v1["title"], "Title");
         EXPECT_EQ(v1["artist"], "Artist");
         EXPECT_EQ(v1["year"], "1999");
         EXPECT_EQ(v1["comment"], "Comment");
         EXPECT_EQ(v1["track"], 7);
         // Genre byte 17 maps to Rock; the text form also shows the number, as "Rock (17)".
         EXPECT_EQ(v1["genre"], "Rock");
         const QJsonObject plus = v1["tagPlus"].toObject();
         EXPECT_EQ(plus["title"], "more title");
         // The speed is the single byte between the album and the free genre field.
         EXPECT_EQ(plus["speed"], 2);
         EXPECT_EQ(plus["genre"], "Free genre");
         EXPECT_EQ(plus["startTime"], "001:30");
         EXPECT_EQ(plus["endTime"], "003:45");
       },
       {"no ID3v2 tag", "ID3v1.1", "track    7", "genre    Rock (17)", "TAG+", "title    more title"}},
      {"ID3v1 whose comment fills its field: no track; genre 255 is none",
       Cat({Audio(), ID3v1(std::string(30, 'c'), 255)}),
       [](const QJsonObject& d) {
         const QJsonObject v1 = d["id3v1"].toObject();
         // A comment with no zero byte before its last byte leaves room for no track, so the block
         // is plain ID3v1 and all 30 bytes are comment.
         EXPECT_EQ(v1["version"], "ID3v1");
         EXPECT_EQ(v1["comment"], QString(30, 'c'));
         EXPECT_TRUE(v1["track"].isNull());
         // Genre 255 yields a null genre, shown as "-" in text.
         EXPECT_TRUE(v1["genre"].isNull());
         // Without a TAG+ block before the ID3v1 block, the tagPlus key is absent rather than
         // empty.
         EXPECT_FALSE(v1.contains("tagPlus"));
       },
       {"ID3v1", "genre    -"}},
      {"a tag that declares more than its file holds",
       WithDeclaredSize(Tag(4, Frame24("TIT2", B("\x00"
                                                 "Hi"))),
                        5000),
       [](const QJsonObject& d) {
         // The declared size is reported as stored while tagEnd stops at the real end: a 10-byte
         // header plus one frame of 10 + 3 bytes gives 23. That frame of 13 bytes is the figure
         // the warning quotes.
         EXPECT_EQ(d["declaredSize"], 5000);
         EXPECT_EQ(d["tagEnd"], 23);
         ASSERT_EQ(d["warnings"].toArray().size(), 1);
         EXPECT_EQ(d["warnings"][0], "the tag declares 5000 bytes but the file holds only 13 after the tag header");
       },
       {"warning     the tag declares 5000 bytes but the file holds only 13 after the tag header"}},
      {"a frame that fails in the middle: marked, and the next one still read",
       Tag(3, Cat({Frame23("TIT2", B("\x00"
                                     "Hi")),
                   Frame23("TALB", B("\x07"
                                     "abc")),
                   Frame23("TPE1", B("\x00"
                                     "Me"))})),
       [](const QJsonObject& d) {
         // An unknown encoding byte fails only its own frame: parseError is set but loadError is
         // not, and the frame after it is still read.
         EXPECT_TRUE(d["parseError"].toBool());
         EXPECT_TRUE(d["loadError"].isNull());
         EXPECT_EQ(Item(d, "TALB")["error"], "Unknown encode");
         EXPECT_FALSE(Item(d, "TIT2").contains("error"));
         EXPECT_EQ(Item(d, "TPE1")["value"], "Me");
       },
       {"! TALB  Album", "error        Unknown encode: encoding byte 0x07"}},
      {"an ID3v2.2 frame running past the body ends the load",
       Tag(2, Cat({Frame22("TT2", B("\x00"
                                    "Hi")),
                   B("TAL"), B({0x00, 0x01, 0x00}),
                   B("\x00"
                     "short")})),
       [](const QJsonObject& d) {
         // The v2.2 size bytes 00 01 00 give 256, but only 6 bytes follow, so reading stops with a
         // load error. The frame is still listed with its declared size, and with no flags key,
         // since v2.2 frame headers carry no flags.
         EXPECT_EQ(d["loadError"], "Stream read error");
         const QJsonObject tal = Item(d, "TAL");
         EXPECT_EQ(tal["error"], "Stream read error");
         EXPECT_EQ(tal["size"], 256);
         EXPECT_FALSE(tal.contains("flags"));
       },
       {"loadError   Stream read error"}},
      {"multi-value ID3v2.4 frames: the value is the first, the rest beside it",
       Tag(4, Cat({Frame24("TPE1", B("\x03"
                                     "Simon\0Garfunkel\0")),
                   Frame24("TXXX", B("\x03"
                                     "Mood\0calm\0quiet")),
                   Frame24("TCON", B("\x01\xFF\xFE(\x00"
                                     "3\x00"
                                     "1\x00)\x00\x00\x00\xFF\xFEP\x00o\x00p\x00")),
                   // A lone last byte of UTF-16 is no further value.
                   Frame24("TIT3", B("\x01\xFF\xFE"
                                     "A\x00\x00\x00"
                                     "B"))})),
       [](const QJsonObject& d) {
         // UTF-8 values split at NULs, and the trailing NUL after Garfunkel adds no empty third
         // value.
         EXPECT_EQ(Item(d, "TPE1")["value"], "Simon");
         EXPECT_EQ(Strings(Item(d, "TPE1")["moreValues"]), QStringList{"Garfunkel"});
         // In TXXX the first string, Mood, is the description, so the value is the second string.
         EXPECT_EQ(Item(d, "TXXX")["value"], "calm");
         EXPECT_EQ(Strings(Item(d, "TXXX")["moreValues"]), QStringList{"quiet"});
         // The UTF-16 genre reference "(31)" renders as Trance, and a second BOM-led string gives
         // Pop.
         EXPECT_EQ(Item(d, "TCON")["value"], "Trance");
         EXPECT_EQ(Strings(Item(d, "TCON")["moreValues"]), QStringList{"Pop"});
         // After "A" and its UTF-16 terminator only one byte, "B", is left, too short for a
         // character, so there is no moreValues key.
         EXPECT_EQ(Item(d, "TIT3")["value"], "A");
         EXPECT_FALSE(Item(d, "TIT3").contains("moreValues"));
       },
       {"more value   Garfunkel", "more value   quiet", "more value   Pop"}},
      {"a leading U+FEFF in encoding 2 and 1 text stays",
       Tag(4, Cat({Frame24("TIT2", B("\x02\xFE\xFF\x00"
                                     "A\x00\x00")),
                   Frame24("TXXX", B("\x01\xFF\xFE\xFF\xFE"
                                     "D\x00\x00\x00\xFF\xFE"
                                     "V\x00"))})),
       [](const QJsonObject& d) {
         // Qt's own parser drops a leading U+FEFF; the output's bytes are checked below.
         EXPECT_EQ(Item(d, "TXXX")["value"], "V");
         // The report joins the frame id and its description, so it shows the U+FEFF kept at the
         // start of the description D.
         EXPECT_EQ(d["report"], "TXXX:" + kBom + "D");
       },
       {"\\uFEFFA", "report      TXXX:\\uFEFFD"},
       {"\"value\":\"\xEF\xBB\xBF"
        "A\"",
        "\"name\":\"\xEF\xBB\xBF"
        "D\""}},
      {"ID3v2.3 flag layout",
       Tag(3, Frame23("ZZZZ", B("x"), 0x20, 0x40)),
       [](const QJsonObject&
              d) { EXPECT_EQ(Strings(Item(d, "ZZZZ")["flags"]), (QStringList{"read-only", "encryption"})); },
       {"flags        read-only, encryption"}},
      {"ID3v2.4 flag layout: the same bytes mean other things; header flags by name",
       Tag(4, Frame24("ZZZZ", B("x"), 0x20, 0x43), 0x10),
       [](const QJsonObject& d) {
         // Header flag 0x10 in v2.4 is the footer bit; frame bytes 0x20 and 0x43 decode by the
         // v2.4 layout, 0x43 giving grouping (0x40), unsynchronisation (0x02) and data length
         // indicator (0x01).
         EXPECT_EQ(d["version"], "ID3v2.4.0");
         EXPECT_EQ(Strings(d["headerFlags"]), QStringList{"footer present"});
         EXPECT_EQ(Strings(Item(d, "ZZZZ")["flags"]),
                   (QStringList{"file alter preservation", "grouping", "unsynchronisation", "data length indicator"}));
       },
       {"flags       footer present"}},
      {"offsets, stored sizes and padding",
       Tag(3, Cat({Frame23("TIT2", B("\x00"
                                     "Title")),
                   Frame23("TALB", B("\x00"
                                     "Al")),
                   Zeros(100)})),
       [](const QJsonObject& d) {
         // The first frame starts after the 10-byte tag header, and its size counts only the body
         // "\0Title". The next frame therefore starts at 10 + 10 + 6 = 26.
         EXPECT_EQ(Item(d, "TIT2")["offset"], 10);
         EXPECT_EQ(Item(d, "TIT2")["size"], 6);
         EXPECT_EQ(Item(d, "TALB")["offset"], 26);
         EXPECT_EQ(Item(d, "TALB")["size"], 3);
         // Zero bytes after the last frame count as padding and raise no warning.
         EXPECT_EQ(d["padding"], 100);
         EXPECT_TRUE(d["warnings"].toArray().isEmpty());
       },
       {"padding     100"}},
      {"bytes after the last frame that are not padding",
       Tag(3, Cat({Frame23("TIT2", B("\x00"
                                     "Title")),
                   Zeros(4), B("junk")})),
       [](const QJsonObject& d) {
         // All 8 bytes after the frame count as padding, and the 4 non-zero ones of "junk" raise
         // the warning. This case checks no text lines.
         EXPECT_EQ(d["padding"], 8);
         EXPECT_EQ(Strings(d["warnings"]), QStringList{"4 of the 8 bytes after the last frame are not zero"});
       },
       {}},
      {"dates: the rendered value and the stored text",
       Tag(4, Cat({Frame24("TDRC", B("\x00"
                                     "2019-01-01T10:20:30")),
                   Frame24("TDRL", B("\x00"
                                     "2019"))})),
       [](const QJsonObject& d) {
         // The rendered date zeroes the seconds (10:20:30 shows as 10:20:00), and a bare year is
         // filled out to January 1st. storedText keeps the frame's own text.
         EXPECT_EQ(Item(d, "TDRC")["value"], "2019-01-01 10:20:00");
         EXPECT_EQ(Item(d, "TDRC")["storedText"], "2019-01-01T10:20:30");
         EXPECT_EQ(Item(d, "TDRL")["value"], "2019-01-01");
         EXPECT_EQ(Item(d, "TDRL")["storedText"], "2019");
       },
       {"stored text  2019-01-01T10:20:30"}},
      {"comment, lyrics, picture and object fields",
       Tag(3, Cat({Frame23("COMM", B("\x00"
                                     "eng"
                                     "desc\0text")),
                   Frame23("USLT", B("\x00"
                                     "deu"
                                     "Lied\0la la")),
                   Frame23("APIC", B("\x00"
                                     "image/png\0\x03"
                                     "Cover\0"
                                     "12345")),
                   Frame23("GEOB", B("\x00"
                                     "text/plain\0a.txt\0notes\0"
                                     "abc"))})),
       [](const QJsonObject& d) {
         // COMM and USLT hold encoding, three language bytes, then a NUL-ended description before
         // the text.
         EXPECT_EQ(Item(d, "COMM")["language"], "eng");
         EXPECT_EQ(Item(d, "COMM")["description"], "desc");
         EXPECT_EQ(Item(d, "USLT")["language"], "deu");
         EXPECT_EQ(Item(d, "USLT")["description"], "Lied");
         // The APIC body is encoding, NUL-ended mime type, picture type byte 3, NUL-ended
         // description, then 5 data bytes. GEOB adds a file name field, and its data is 3 bytes.
         EXPECT_EQ(Item(d, "APIC")["dataSize"], 5);
         EXPECT_EQ(Item(d, "APIC")["mimeType"], "image/png");
         EXPECT_EQ(Item(d, "APIC")["description"], "Cover");
         EXPECT_EQ(Item(d, "GEOB")["dataSize"], 3);
       },
       {"language     eng", "data size    5 bytes"}},
  };
  // Numbers the files case0.mp3, case1.mp3 and so on, so no case overwrites another.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("case" + std::to_string(n++) + ".mp3");
    WriteFile(path, c.file);
    c.check(DumpJson(path));
    // The raw --json output is searched as bytes, for values the parsed object loses, such as a
    // leading U+FEFF.
    const std::string json = RunLorvane({"dump", "--json", path}).Out;
    for (const std::string& expected : c.jsonText)
      EXPECT_NE(json.find(expected), std::string::npos) << "no " << expected << " in\n" << json;
    // The text form must exit with 0 even for files with frame errors, load errors or warnings.
    const CommandResult text = RunLorvane({"dump", path});
    EXPECT_EQ(text.Status, 0) << text.Err;
    for (const std::string& expected : c.textLines)
      EXPECT_NE(text.Out.find(expected), std::string::npos) << "no " << expected << " in\n" << text.Out;
  }
}

// Files written by real taggers: the frames lie end to end from the tag header, padding
// fills the rest, and each tagger's odd fields show.
TEST(DumpCommand, TaggerFiles) {
  // Fixes the date rendering to the ISO form the checks expect.
  ScopedEnv locale("LC_ALL", "C");
  TempDir dir;
  // The script writes a file for each tagger it can run; a tagger that is missing leaves its file
  // out.
  ASSERT_TRUE(RunFixtureScript("make_tagger_fixtures.sh", dir.Path()));
  struct Case {
    const char* file;
    std::function<void(const QJsonObject&)> check;
  };
  const Case cases[] = {
      {"eyed3-v24.mp3",
       [](const QJsonObject& d) {
         EXPECT_EQ(d["version"], "ID3v2.4.0");
         EXPECT_EQ(Item(d, "TDRC")["storedText"], "1980-07-25");
         EXPECT_EQ(Item(d, "TDRC")["value"], "1980-07-25");
       }},
      {"eyed3-v23.mp3", [](const QJsonObject& d) { EXPECT_EQ(d["version"], "ID3v2.3.0"); }},
      {"mutagen-v24.mp3",
       [](const QJsonObject& d) {
         EXPECT_EQ(Item(d, "TPE1")["value"], "Simon");
         EXPECT_EQ(Strings(Item(d, "TPE1")["moreValues"]), QStringList{"Garfunkel"});
         EXPECT_EQ(Item(d, "TDRC")["value"], "2004-05-06 12:30:00");
         EXPECT_EQ(Item(d, "TDRC")["storedText"], "2004-05-06T12:30:15");
       }},
      {"mutagen-v23.mp3", [](const QJsonObject& d) { EXPECT_EQ(d["version"], "ID3v2.3.0"); }},
      {"id3v2.mp3",
       [](const QJsonObject& d) {
         EXPECT_EQ(Item(d, "COMM")["language"], "eng");
         EXPECT_EQ(Item(d, "COMM")["description"], "Note");
         const QJsonObject v1 = d["id3v1"].toObject();
         EXPECT_EQ(v1["version"], "ID3v1.1");
         EXPECT_EQ(v1["title"], "The Boxer");
         EXPECT_EQ(v1["track"], 3);
         EXPECT_EQ(v1["genre"], "Rock");
       }},
      {"kid3.mp3",
       [](const QJsonObject& d) {
         EXPECT_EQ(Item(d, "COMM")["description"], "");
         EXPECT_EQ(Item(d, "COMM")["value"], "kid comment");
       }},
      {"ffmpeg.mp3",
       [](const QJsonObject& d) {
         EXPECT_EQ(d["version"], "ID3v2.4.0");
         EXPECT_EQ(Item(d, "TDRC")["value"], "2019-01-01");
         EXPECT_EQ(Item(d, "TXXX")["name"], "comment");
       }},
  };
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (!fs::exists(dir / c.file)) continue;  // its tagger is not installed
    ++checked;
    const QJsonObject d = DumpJson(dir / c.file);
    // Files written by real taggers must give no error or warning of any kind.
    EXPECT_TRUE(d["loadError"].isNull());
    EXPECT_FALSE(d["parseError"].toBool());
    EXPECT_TRUE(d["warnings"].toArray().isEmpty());
    // Real taggers write what the reader reads as the standards say: no notes.
    EXPECT_TRUE(AllNotes(d).isEmpty()) << AllNotes(d).join("\n").toStdString();
    // Walks the frames from offset 10, the end of the tag header. Each frame must begin where the
    // previous ended, at offset + 10-byte frame header + size; items without an offset are
    // skipped.
    int end = 10;
    for (const QJsonValue& item : d["items"].toArray()) {
      if (!item.toObject().contains("offset")) continue;
      EXPECT_EQ(item["offset"].toInt(), end) << item["id"].toString().toStdString();
      end = item["offset"].toInt() + 10 + item["size"].toInt();
    }
    // The frames and the padding together must reach the tag end exactly, leaving no gap.
    EXPECT_EQ(end + d["padding"].toInt(), d["tagEnd"].toInt());
    c.check(d);
  }
  // Skipped, not passed, when no tagger produced a file, so a bare machine does not report
  // coverage it lacks.
  if (checked == 0) GTEST_SKIP() << "no tagger is installed";
}

// Columns a line takes on a terminal: one per character.
size_t Columns(const std::string& line) {
  size_t n = 0;
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so the 3-byte "…" counts as one
  // column. '\r' is left out, since output through a terminal ends lines with \r\n.
  for (unsigned char c : line) n += (c & 0xC0) != 0x80 && c != '\r';
  return n;
}

// The text fits a terminal: the version once, class names only when asked for, binary bodies
// as their size and first bytes, long values cut on a terminal and whole in a pipe.
TEST(DumpCommand, TextLayout) {
  TempDir dir;
  // 6 + 100 + 4 = 110 characters with no space to break at, longer than both widths tested.
  const std::string longValue = "value:" + std::string(100, 'x') + ":end";  // one word, broken anywhere
  const std::string path = dir / "layout.mp3";
  // Holds a text frame, a picture whose 18 data bytes exceed the 16-byte preview, an unknown
  // frame, a long TXXX, and two frames with the v2.4 compression bit 0x08 whose bodies are not
  // decompressed.
  WriteFile(path, Tag(4, Cat({Frame24("TIT2", B("\x00"
                                                "Title")),
                              Frame24("APIC", B("\x00"
                                                "image/png\0\x03\0"
                                                "\x89PNG\r\n\x1A\n"
                                                "0123456789")),
                              Frame24("ZZZZ", B("raw bytes")),
                              Frame24("TXXX", Cat({B("\x00"
                                                     "Long\0"),
                                                   B(longValue)})),
                              Frame24("TALB",
                                      B("\x78\x9C"
                                        "compressed?"),
                                      0, 0x08),
                              Frame24("APIC",
                                      B("\x00"
                                        "\x78\x9C"
                                        "zlib\0\x03\0...."),
                                      0, 0x08)})));
  // Captured through a pipe, not a terminal, so long values are expected to wrap rather than be
  // cut.
  const std::string piped = RunLorvane({"dump", path}).Out;
  const std::vector<std::string> expected = {
      "  ID    NAME",
      "VALUE\n",
      "  TIT2  Title",
      "Title\n",
      "      preview      89504E47 0D0A1A0A 30313233 34353637  .PNG....01234567…",
      "  ZZZZ  ZZZZ",
      "9 bytes\n",
      "      preview      72617720 62797465 73  raw bytes\n",
      "13 bytes, not read\n",
      "      preview      789C636F 6D707265 73736564 3F  x.compressed?"};
  for (const std::string& text : expected) EXPECT_NE(piped.find(text), std::string::npos) << text << " in\n" << piped;
  // The version in class form and the class column appear only with --classes.
  for (const char* absent : {"ID3v4.0", "TmoxID3v23", "CLASS"})
    EXPECT_EQ(piped.find(absent), std::string::npos) << absent << " in\n" << piped;
  // The fields of the compressed picture are not shown: they were read from compressed bytes.
  EXPECT_EQ(piped.find("mime type"), piped.rfind("mime type")) << piped;
  // Even when piped, every line fits in 80 columns.
  for (const std::string& line : Lines(piped)) EXPECT_LE(Columns(line), 80u) << line;
  // The long value stands under its row, wrapped but whole.
  std::string unwrapped = piped;
  // Each wrap is a newline plus 10 spaces, 11 characters in all. Removing them rebuilds the value,
  // which must then appear whole after its "= " marker.
  for (size_t at; (at = unwrapped.find("\n          ")) != std::string::npos;) unwrapped.erase(at, 11);
  EXPECT_NE(unwrapped.find("        = " + longValue + "\n"), std::string::npos) << piped;

  // With --classes the class column and the class-style names appear beside the ids.
  const std::string classes = RunLorvane({"dump", "--classes", path}).Out;
  for (const char* text : {"  CLASS ", "TmoxID3v22Header", "ID3v4.0", "TmoxID3v23TIT2Tag  TIT2  Title"})
    EXPECT_NE(classes.find(text), std::string::npos) << text << " in\n" << classes;

  // A real terminal 50 columns wide, through script(1).
  const std::string command =
      "script -qec \"stty cols 50; " + std::string(LORVANE_BINARY) + " dump '" + path + "'\" /dev/null </dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string shown;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) shown.append(buffer, n);
  // pclose gives a wait status, so the exit code is taken out with WEXITSTATUS.
  EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 0);
  // At 50 columns the value begins, is cut before its end and marked with "…", and no line runs
  // past the width.
  EXPECT_NE(shown.find("value:xxx"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(longValue), std::string::npos) << shown;
  EXPECT_NE(shown.find("…"), std::string::npos) << shown;
  for (const std::string& line : Lines(shown)) EXPECT_LE(Columns(line), 50u) << line;
}

// The JSON of a dump without the keys that say where its bytes came from.
QJsonObject TagKeys(QJsonObject dump) {
  // Removes the keys that name where the bytes were read from, plus the ID3v1 part that a sample
  // does not hold.
  for (const char* key : {"file", "entry", "origin", "id3v1"}) dump.remove(key);
  QJsonArray items = dump["items"].toArray();
  // A last item of class TmoxID31Header is dropped as well, so a file's dump and its sample's dump
  // can compare equal.
  if (!items.isEmpty() && items.last()["class"] == "TmoxID31Header") items.removeLast();
  dump["items"] = items;
  return dump;
}

// A scan's archive dumps entry by entry as the files its samples came from.
TEST(DumpCommand, ArchiveEntriesDumpAsTheirFiles) {
  ScopedEnv locale("LC_ALL", "C");
  TempDir root, out;
  ASSERT_TRUE(RunFixtureScript("make_tagger_fixtures.sh", root / "taggers"));
  // Format flag 0x40 marks grouping, so the first body byte 0x07 is a group byte before the
  // encoding byte.
  WriteFile(root / "odd/grouped.mp3", Cat({Tag(4, Frame24("TIT2",
                                                          B("\x07\x00"
                                                            "Hi"),
                                                          0, 0x40)),
                                           Audio()}));
  WriteFile(root / "odd/unknown.mp3", Cat({UnknownTag(), Audio(), ID3v1(std::string(30, 'c'), 1)}));
  // Declares 4000 bytes but holds far fewer, so the scan stores a sample of a cut tag.
  WriteFile(root / "odd/cut.mp3", WithDeclaredSize(UnknownTag("cut short"), 4000));
  // The scan writes its samples into ID3.0.zip under the output directory.
  const CommandResult scan = RunLorvane({"scan", "--output-dir", out.Path(), root.Path()});
  ASSERT_EQ(scan.Status, 0) << scan.Err;
  // Recognised by its bytes, whatever its name.
  ASSERT_EQ(std::rename((out / "ID3.0.zip").c_str(), (out / "samples").c_str()), 0);
  // An archive dumps as one object per entry.
  const std::vector<QJsonObject> entries = DumpObjects({out / "samples"});
  // At least the three odd files give entries; the tagger files add more only where their taggers
  // ran.
  ASSERT_GE(entries.size(), 3u);
  for (const QJsonObject& entry : entries) {
    SCOPED_TRACE(entry["entry"].toString().toStdString());
    EXPECT_EQ(entry["file"], QString::fromStdString(out / "samples"));
    const std::string origin = entry["origin"].toString().toStdString();
    // Each entry is named after the file it came from, and origin gives that file's path relative
    // to the scanned root.
    EXPECT_EQ(fs::path(origin).filename().string(), entry["entry"].toString().toStdString());
    // The entry's dump must match its source file's dump once the provenance keys are removed.
    EXPECT_EQ(TagKeys(entry), TagKeys(DumpJson(root / origin)));
    EXPECT_FALSE(entry.contains("id3v1"));  // a sample holds the ID3v2 tag only
  }
  const CommandResult text = RunLorvane({"dump", out / "samples"});
  // Text output heads each entry with the archive path and entry name, then the origin line.
  EXPECT_NE(text.Out.find(out / "samples: grouped.mp3\n  origin      odd/grouped.mp3\n"), std::string::npos)
      << text.Out;
  // The group byte is named in the text output.
  EXPECT_NE(text.Out.find("grouped (group byte 0x07)"), std::string::npos) << text.Out;
}

// An archive that cannot be read whole: DumpArchive.CutArchivesGiveTheirWholeEntries; a file
// that only begins like one: DumpArchive.FilesThatOnlyBeginLikeAnArchive.
TEST(DumpCommand, ArchivesThatCannotBeRead) {
  TempDir dir;
  // An archive written elsewhere: an entry without a comment has no origin, and one whose
  // bytes fail their check is named with why.
  const std::string make =
      "/usr/bin/python3 -c \"import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  z.writestr('plain.id3', b'ID3\\x03\\x00\\x00\\x00\\x00\\x00\\x0bTIT2\\x00\\x00\\x00\\x01\\x00\\x00\\x00')\n"
      "  z.writestr('second.id3', b'not a tag', zipfile.ZIP_STORED)\n\" '" +
      dir / "other.zip" + "'";
  // plain.id3 is deflated; second.id3 is stored uncompressed so its bytes can be found and changed
  // in the archive.
  ASSERT_EQ(std::system(make.c_str()), 0);
  Bytes zip = ReadFile(dir / "other.zip");
  const std::string second = "not a tag";
  // Found only because that entry is stored, not deflated.
  auto at = std::search(zip.begin(), zip.end(), second.begin(), second.end());
  ASSERT_NE(at, zip.end());
  *at = 'N';  // its CRC no longer matches
  WriteFile(dir / "other.zip", zip);
  const std::vector<QJsonObject> other = DumpObjects({dir / "other.zip"}, 1);
  ASSERT_EQ(other.size(), 2u);
  EXPECT_EQ(other[0]["entry"], "plain.id3");
  // This zip has no entry comments, so no origin can be given.
  EXPECT_TRUE(other[0]["origin"].isNull());
  EXPECT_EQ(other[0]["hasTag"], true);
  // The tag declares 11 bytes: one TIT2 frame of size 1 holding a lone encoding byte.
  EXPECT_EQ(Item(other[0], "TIT2")["size"], 1);
  EXPECT_EQ(other[1]["entry"], "second.id3");
  // The changed entry is still listed, with an error, and does not stop the first entry from being
  // read.
  EXPECT_TRUE(other[1]["error"].toString().startsWith("cannot read the entry: "));
}

// Dates follow the user's locale; a locale that states no preference gets ISO 8601.
TEST(DumpCommand, DatesFollowTheLocale) {
  TempDir dir, locales;
  WriteFile(dir / "date.mp3", Tag(4, Frame24("TDRC", B("\x00"
                                                       "2004-05-06T12:30:15"))));
  // A user's locale compiled here, so that no locale needs to be installed system-wide.
  const bool britishBuilt =
      std::system(("localedef -i en_GB -f UTF-8 '" + (locales / "en_GB.UTF-8") + "' >/dev/null 2>&1").c_str()) == 0;
  // LOCPATH makes the C library look for locales in that directory.
  ScopedEnv path("LOCPATH", locales.Path().c_str());
  struct Case {
    const char* locale;
    const char* value;
  };
  // The C, POSIX and C.UTF-8 locales state no date order and get the ISO form. en_GB gives
  // day/month/two-digit year; the seconds are zeroed in every case.
  const Case cases[] = {{"C", "2004-05-06 12:30:00"},
                        {"POSIX", "2004-05-06 12:30:00"},
                        {"C.UTF-8", "2004-05-06 12:30:00"},
                        {"en_GB.UTF-8", "06/05/04 12:30:00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // Without the built locale the British case is reported on stderr and skipped, while the other
    // cases still run.
    if (std::string(c.locale) == "en_GB.UTF-8" && !britishBuilt) {
      std::fputs("localedef could not build en_GB.UTF-8 (Debian package locales): its case is left out\n", stderr);
      continue;
    }
    // Set per case; the value is restored when the ScopedEnv leaves scope at the end of each pass.
    ScopedEnv locale("LC_ALL", c.locale);
    const QJsonObject d = DumpJson(dir / "date.mp3");
    EXPECT_EQ(Item(d, "TDRC")["value"], c.value);
    EXPECT_EQ(Item(d, "TDRC")["storedText"], "2004-05-06T12:30:15");
  }
}

// --raw writes what a scan stores: compared with the entries of a real scan's archive.
TEST(DumpCommand, RawIsTheScanSample) {
  TempDir root, out;
  // One tag of each shape a scan stores: unknown, padded with 300 zero bytes, and cut short of its
  // declared 4000 bytes.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"plain.mp3", Cat({UnknownTag(), Audio()})},
      {"padded.mp3", Cat({Tag(4, Cat({Frame24("ZZZZ", B("z")), Zeros(300)})), Audio()})},
      {"cut.mp3", WithDeclaredSize(UnknownTag("cut short"), 4000)},
  };
  for (const auto& [name, bytes] : files) WriteFile(root / name, bytes);
  const CommandResult scan = RunLorvane({"scan", "--output-dir", out.Path(), root.Path()});
  ASSERT_EQ(scan.Status, 0) << scan.Err;
  const std::vector<ZipEntry> entries = ReadZip(out / "ID3.0.zip");
  // One sample per file, each named after its source file, which is how the source is found again
  // below.
  ASSERT_EQ(entries.size(), files.size());
  for (const ZipEntry& entry : entries) {
    SCOPED_TRACE(entry.Name);
    const CommandResult raw = RunLorvane({"dump", "--raw", root / entry.Name});
    EXPECT_EQ(raw.Status, 0) << raw.Err;
    EXPECT_EQ(raw.Err, "");
    // The raw output must equal the stored sample byte for byte, stderr must stay empty, and the
    // exit status must be 0.
    EXPECT_EQ(Bytes(raw.Out.begin(), raw.Out.end()), entry.Data);
  }
}

TEST(DumpCommand, RawRefusals) {
  TempDir dir;
  // KnownTag is a tag of which nothing is unknown, so a scan would store no sample of it.
  WriteFile(dir / "known.mp3", Cat({KnownTag(), Audio()}));
  WriteFile(dir / "none.mp3", Audio());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string known = dir / "known.mp3";
  // Exit status 0 writes the tag with a note, 1 is a file that has no tag or cannot be read, and 2
  // is a misuse of the options.
  const Case cases[] = {
      {"a tag a scan would not store: written, with a note",
       {"dump", "--raw", known},
       0,
       std::string(reinterpret_cast<const char*>(KnownTag().data()), KnownTag().size()),
       "a scan stores no sample of this file: nothing in its tag is unknown"},
      {"no ID3v2 tag", {"dump", "--raw", dir / "none.mp3"}, 1, "", "no ID3v2 tag"},
      {"a missing file", {"dump", "--raw", dir / "missing.mp3"}, 1, "", "missing.mp3"},
      {"two files", {"dump", "--raw", known, known}, 2, "", "--raw takes one FILE"},
      {"with --json", {"dump", "--raw", "--json", known}, 2, "", "--raw takes one FILE and no --json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = RunLorvane(c.args);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Out, c.out);
    // Only a substring of stderr is checked, so the wording around it can change.
    EXPECT_NE(r.Err.find(c.err), std::string::npos) << r.Err;
  }
  // A real terminal, through script(1): binary bytes are refused there.
  const std::string command =
      "script -qec \"" + std::string(LORVANE_BINARY) + " dump --raw '" + known + "'\" /dev/null </dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string shown;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) shown.append(buffer, n);
  const int status = ::pclose(pipe);
  // The refusal exits with 2, as the other misuses of --raw do.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(shown.find("not writing tag bytes to a terminal"), std::string::npos) << shown;
  // No tag byte reaches the terminal; "ID3" would be the start of one.
  EXPECT_EQ(shown.find("ID3"), std::string::npos) << shown;
}

}  // namespace
