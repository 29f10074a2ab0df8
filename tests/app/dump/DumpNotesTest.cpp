// `lorvane dump` notes where the reader departs from the ID3v2 standards, and says in numbers
// what made a frame fail; the reader's values and report stay as they are.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/app/support/DumpTestSupport.h"

namespace {

// An ID3v2.3 frame as the standard writes it into a tag with the unsynchronisation flag: the
// size counts the body before a zero byte is put after every FF.
Bytes UnsynchronisedFrame23(std::string_view id, const Bytes& body) {
  // The header carries the body's size before unsynchronisation and two zero flag bytes. Only the
  // body is unsynchronised, so a body holding FF is stored in more bytes than it declares: the
  // first note case declares 9 bytes and stores 10.
  return Cat({B(id), U32BE(static_cast<uint32_t>(body.size())), B({0, 0}), Unsynchronise(body)});
}

Bytes Deflate(const Bytes& bytes) {
  // compressBound gives the largest output compress can produce for this input. compress writes
  // the size it actually used back into size, which the resize then keeps. A failed compress is
  // recorded against the calling test, and the buffer is returned anyway.
  uLongf size = compressBound(bytes.size());
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, bytes.data(), bytes.size()), Z_OK);
  out.resize(size);
  return out;
}

// A note of `notes` that holds every one of `parts`.
bool HasNote(const QStringList& notes, const QStringList& parts) {
  // Every part must occur in one and the same note, not spread over several. With no notes the
  // result is false, and an empty parts list matches the first note.
  for (const QString& note : notes)
    if (std::all_of(parts.begin(), parts.end(), [&](const QString& p) { return note.contains(p); })) return true;
  return false;
}

struct NoteCase {
  const char* name;
  Bytes file;
  QString frame;        // whose notes hold the note; empty for the file's own
  QStringList parts;    // what the note says
  // A null report skips the comparison, and the cases that give QString() leave it null; a case
  // that gives a text expects exactly that report.
  QString report = {};  // the report, which the notes leave as it was
  std::function<void(const QJsonObject&)> check = {};
};

// In the ID3v2.4 extended-header case the 6-byte header occupies offsets 10 to 16. Read as an
// ID3v2.3 size, which leaves out its own 4 bytes, it sends the frame search to 10 + 4 + 6 = 20. In
// the frame-size case the byte 0x81 breaks the syncsafe rule; read plain it gives 129, the
// encoding byte plus 128 a's.
TEST(DumpNotes, DeparturesFromTheStandard) {
  ScopedEnv locale("LC_ALL", "C");
  TempDir dir;
  // Encoding byte 0, one of the four the reader defines, followed by the text Hi.
  const Bytes text =
      B("\x00"
        "Hi");
  // Flags are the standard's: in the tag header 0x80 is unsynchronisation, 0x40 is the extended
  // header (compression in ID3v2.2) and 0x10 is the footer. In ID3v2.4 frame format flags 0x40 is
  // grouping, 0x08 compression, 0x04 encryption and 0x01 the data length indicator, so 0x09 and
  // 0x41 combine two. In the skipped-bytes case TIT2 spans offsets 10 to 23, which is where abc
  // begins.
  const NoteCase cases[] = {
      {"ID3v2.3 tag unsynchronisation: a body with an FF 00 pair is cut short and the reader goes on early",
       Tag(3,
           Cat({UnsynchronisedFrame23("TIT2", B("\x00\xFF"
                                                "Track 3")),
                Frame23("TALB", B("\x00"
                                  "Album"))}),
           0x80),
       "TIT2",
       {"unsynchronised", "takes 10 stored bytes, to offset 30", "lacks the body's last 1 byte",
        "next frame from offset 29"},
       QString(),
       [](const QJsonObject& d) {
         EXPECT_TRUE(HasNote(Strings(d["notes"]), {"ID3v2.3 unsynchronisation flag", "1 frame reads otherwise"}));
         // Taking 9 stored bytes from offset 20 ends before the final 3, so the value lacks it.
         EXPECT_EQ(Item(d, "TIT2")["value"], QString::fromUtf8("\xC3\xBFTrack "));
         // The reader meets the body's last byte and the next frame's identifier as a frame.
         EXPECT_EQ(d["items"][2]["id"], "3TAL");
       }},
      {"ID3v2.3 tag unsynchronisation without any FF: read as the standard reads it",
       Tag(3, Frame23("TIT2", text), 0x80),
       "",
       {"ID3v2.3 unsynchronisation flag", "no frame body here"}},
      {"ID3v2.4 extended header read in the ID3v2.3 layout",
       Tag(4, Cat({B({0, 0, 0, 6, 1, 0}), Frame24("TIT2", text), Frame24("TALB", text)}), 0x40),
       "",
       {"ID3v2.4 extended header", "00 00 00 06", "6 bytes (syncsafe)", "begins at offset 16", "from offset 20"}},
      {"ID3v2.4 group byte read as the text encoding",
       Tag(4, Frame24("TIT2",
                      B("\x07\x00"
                        "Hi"),
                      0, 0x40)),
       "TIT2",
       {"grouped (group byte 0x07)"},
       "Error, TIT2: Grouping",
       [](const QJsonObject& d) {
         // The group byte 0x07 sits where the reader looks for the encoding byte, so the failure
         // names encoding 0x07.
         EXPECT_EQ(Item(d, "TIT2")["error"], "Unknown encode");
         EXPECT_EQ(Item(d, "TIT2")["errorDetail"], "encoding byte 0x07 (0 to 3 are defined)");
       }},
      {"ID3v2.4 compressed frame with its data length indicator",
       Tag(4, Frame24("TIT2", Cat({B({0, 0, 0, 3}), Deflate(text)}), 0, 0x09)),
       "TIT2",
       {"compressed", "does not decompress"},
       "Error, TIT2: Compression"},
      {"ID3v2.4 encrypted frame",
       Tag(4, Frame24("ZZZZ",
                      B("\x80"
                        "secret"),
                      0, 0x04)),
       "ZZZZ",
       {"encrypted (method byte 0x80)"},
       "ZZZZ: Encryption, ZZZZ"},
      {"ID3v2.4 group byte before the data length indicator",
       Tag(4, Frame24("TIT2", Cat({B({0x05, 0, 0, 0, 3}), text}), 0, 0x41)),
       "TIT2",
       {"data length indicator", "body byte 1", "drops the first 4 bytes"}},
      {"ID3v2.3 encryption bit, which the report calls grouping",
       Tag(3, Frame23("ZZZZ",
                      B("\x80"
                        "secret"),
                      0, 0x40)),
       "ZZZZ",
       {"ID3v2.3 format flags 0x40", "(encryption)", "ID3v2.4 layout", "\"ZZZZ: Grouping\""},
       "ZZZZ: Grouping, ZZZZ"},
      {"ID3v2.3 compression bit, which the report does not name",
       Tag(3, Frame23("TIT2", Cat({U32BE(3), Deflate(text)}), 0, 0x80)),
       "TIT2",
       {"(compression)", "says nothing"}},
      {"ID3v2.3 reserved bit read as the data length indicator",
       Tag(3, Frame23("TIT2", Cat({B("wxyz"), text}), 0, 0x01)),
       "TIT2",
       {"format bit 0x01", "drops the first 4"}},
      {"bytes between two frames skipped by the frame search",
       Tag(3, Cat({Frame23("TIT2", text), B("abc"), Frame23("TALB", text)})),
       "TALB",
       {"skipped 3 bytes at offset 23", "(61 62 63)"}},
      {"ID3v2.4 frame size with a top bit set, read as a plain number",
       Tag(4, Cat({B("TIT2"), B({0, 0, 0, 0x81, 0, 0}), B("\x00"), Bytes(128, 'a')})),
       "TIT2",
       {"size bytes 00 00 00 81", "plain number 129"}},
      {"ID3v2.4 footer, neither read nor stored", Tag(4, Frame24("TIT2", text), 0x10), "", {"footer"}, "FooterPresent"},
      {"ID3v2.2 unsynchronisation flag, not undone",
       Tag(2, Frame22("TT2", text), 0x80),
       "",
       {"ID3v2.2 unsynchronisation flag"}},
      {"ID3v2.2 compression flag, read as an extended header",
       Tag(2, Cat({B({0, 0, 0, 0}), Frame22("TT2", text)}), 0x40),
       "",
       {"ID3v2.2 compression flag"}},
  };
  int n = 0;
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("case" + std::to_string(n++) + ".mp3");
    WriteFile(path, c.file);
    const QJsonObject d = DumpJson(path);
    // An empty frame selects the file-wide notes. Otherwise the notes of that item are used, so a
    // note attached to another frame does not count.
    const QStringList notes = c.frame.isEmpty() ? Strings(d["notes"]) : Strings(Item(d, c.frame)["notes"]);
    EXPECT_TRUE(HasNote(notes, c.parts)) << notes.join("\n").toStdString();
    if (!c.report.isNull()) {
      EXPECT_EQ(d["report"], c.report);
    }
    if (c.check) c.check(d);
    // The text shows the same notes (wrapped, so the first words only).
    const CommandResult shown = RunLorvane({"dump", path});
    EXPECT_NE(shown.Out.find("note  "), std::string::npos) << shown.Out;
  }
}

// A tag the reader reads as the standards do has no notes, whatever its version.
TEST(DumpNotes, CleanTagsHaveNone) {
  TempDir dir;
  const Bytes text =
      B("\x00"
        "Hi");
  // The ID3v2.3 extended header's size 6 leaves out its own 4 bytes, which is why 10 bytes are
  // written.
  const std::pair<const char*, Bytes> cases[] = {
      {"ID3v2.2", Tag(2, Cat({Frame22("TT2", text), Zeros(20)}))},
      {"ID3v2.3 with an extended header",
       Tag(3, Cat({B({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}), Frame23("TIT2", text)}), 0x40)},
      {"ID3v2.3 status flags", Tag(3, Frame23("TIT2", text, 0xE0, 0))},
      {"ID3v2.4 data length indicator and unsynchronisation", Tag(4, Frame24("TIT2",
                                                                             Cat({B({0, 0, 0, 4}), B("\x00\xFF\x00"
                                                                                                     "a")}),
                                                                             0, 0x03))},
      {"ID3v2.4 tag unsynchronisation", Tag(4,
                                            Frame24("TIT2", B("\x00\xFF\x00"
                                                              "a")),
                                            0x80)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    WriteFile(dir / "clean.mp3", bytes);
    const QJsonObject d = DumpJson(dir / "clean.mp3");
    EXPECT_TRUE(AllNotes(d).isEmpty()) << AllNotes(d).join("\n").toStdString();
    // The notes key stays present as an array even when it is empty.
    EXPECT_TRUE(d["notes"].isArray());
    EXPECT_EQ(RunLorvane({"dump", dir / "clean.mp3"}).Out.find("note"), std::string::npos);
  }
}

// The failure texts stay; errorDetail says what failed.
TEST(DumpNotes, FailureDetails) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes file;
    QString frame;  // the failed frame; empty when the tag itself failed
    QString error, detail;
  };
  // The frame sizes traced: U32BE(256) meets the six bytes 00 short left after the header, and the
  // ID3v2.2 size bytes 00 01 00 also give 256. The COMM body 00 e holds the encoding byte and one
  // language letter. The ID3v2.4 COMM's length indicator cuts its 6 bytes to 2. The cut header
  // TALB 00 is 5 bytes, and the file holds 7 of a 10-byte tag header.
  const Case cases[] = {
      {"unknown encoding byte",
       Tag(3, Frame23("TALB", B("\x09"
                                "abc"))),
       "TALB", "Unknown encode", "encoding byte 0x09 (0 to 3 are defined)"},
      {"a body that runs past the tag",
       Tag(3, Cat({B("TALB"), U32BE(256), B({0, 0}),
                   B("\x00"
                     "short")})),
       "TALB", "Stream read error", "the frame declares a body of 256 bytes; 6 remain in the tag"},
      {"a field that runs past its body", Tag(3, Frame23("COMM", B({0, 'e'}))), "COMM", "Stream read error",
       "a field runs past the end of the body: the frame declares 2 bytes"},
      {"a field past a body cut by its data length indicator",
       Tag(4, Frame24("COMM", B({0, 0, 0, 2, 0, 'e'}), 0, 0x01)), "COMM", "Stream read error",
       "a field runs past the end of the body: the frame declares 6 bytes, 2 as read"},
      {"an ID3v2.2 body that runs past the tag ends the load",
       Tag(2, Cat({B("TAL"), B({0, 1, 0}),
                   B("\x00"
                     "short")})),
       "TAL", "Stream read error", "the frame declares a body of 256 bytes; 6 remain in the tag"},
      {"a frame header cut by the end of the tag",
       Tag(3, Cat({Frame23("TIT2", B("\x00"
                                     "a")),
                   B("TALB\x00")})),
       "TALB", "Stream read error", "the frame header needs 10 bytes; 5 remain in the tag"},
      {"a tag header cut by the end of the file", B("ID3\x03\x00\x00\x00"), "", "Stream read error",
       "the tag header needs 10 bytes; the file holds 7"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("case" + std::to_string(n++) + ".mp3");
    WriteFile(path, c.file);
    const QJsonObject d = DumpJson(path);
    // A tag that fails as a whole yields no item, so its failure is read from the load fields.
    if (c.frame.isEmpty()) {
      EXPECT_EQ(d["loadError"], c.error);
      EXPECT_EQ(d["loadErrorDetail"], c.detail);
    } else {
      EXPECT_EQ(Item(d, c.frame)["error"], c.error);
      EXPECT_EQ(Item(d, c.frame)["errorDetail"], c.detail);
      // When a frame failure also ends the load, the load detail must be the frame's own.
      if (!d["loadError"].isNull()) {
        EXPECT_EQ(d["loadErrorDetail"], c.detail);
      }
    }
    const std::string shown = RunLorvane({"dump", path}).Out;
    // Only the first 20 characters of the detail are matched after the error and colon.
    EXPECT_NE(shown.find((c.error + ": " + c.detail.left(20)).toStdString()), std::string::npos) << shown;
  }
}

}  // namespace
