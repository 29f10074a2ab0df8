/*
 * Exercises how ID3v2 frames are read: frame sizes in each version, de-unsynchronisation and the
 * data length indicator, empty bodies, frame IDs, names and flags, what a frame with an unknown
 * text encoding leaves behind, and the ReadEncodedString and CommaJoin helpers. Each test builds
 * tag bytes with the ByteBuilder helpers, loads them through LoadTag and inspects the tag's
 * children by index. The header is child 0, so the first frame is item 1 and Count includes the
 * header.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "id3/moxID3.h"
#include "mediainfo/moxText.h"
#include "tests/support/ByteBuilder.h"

namespace {

// Casts without checking the class, so it is only for indexes whose frame is known to derive from
// TmoxID3v23CustomTag.
const TmoxID3v23CustomTag& FrameAt(const LoadedTag& loaded, int index) {
  return *static_cast<const TmoxID3v23CustomTag*>(loaded.tag->GetItem(index));
}

// The same size bytes decode differently by version: in ID3v2.4, 00 00 02 01 is syncsafe, 2*128 +
// 1 = 257; 00 00 01 80 has a top bit set, so it is read as plain big-endian, 256 + 128 = 384;
// ID3v2.3 reads 00 00 02 01 as plain, 2*256 + 1 = 513. The body holds exactly the expected number
// of bytes, so a wrong decoding shows as a different RawData size or a parse error.
TEST(FrameSize, SyncSafeOnlyInID3v24AndWithoutTopBits) {
  struct Case {
    const char* name;
    int major;
    Bytes size;
    size_t expected;
  } cases[] = {
      {"v2.4 syncsafe", 4, B({0, 0, 2, 1}), 257},
      {"v2.4 top bit set: plain", 4, B({0, 0, 1, 0x80}), 384},
      {"v2.3 always plain", 3, B({0, 0, 2, 1}), 513},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame is built by hand as ID, size bytes, two flag bytes and body; XYZW loads as the
    // class of unrecognised frames, whose RawData is the body.
    const Bytes frame = Cat({B("XYZW"), c.size, B({0, 0}), Bytes(c.expected, 'a')});
    LoadedTag loaded = LoadTag(Tag(c.major, Cat({frame, Zeros(4)})));
    ASSERT_EQ(loaded.tag->Count(), 2);
    EXPECT_EQ(static_cast<const TmoxID3v23Tag*>(loaded.tag->GetItem(1))->RawData().size(), c.expected);
    EXPECT_FALSE(loaded.tag->ParseError());
  }
}

// The frame flag of ID3v2.4 and the tag flag of ID3v2.3 must give the same bytes. FF 00 E0 loses
// its zero and FF 00 00 loses just one, while FF FF 00 and a trailing lone FF come through
// unchanged.
TEST(FrameBody, DeUnsynchronisation) {
  struct Case {
    const char* name;
    Bytes body, expected;
  } cases[] = {
      {"FF 00 E0", B({0xFF, 0x00, 0xE0}), B({0xFF, 0xE0})},
      {"FF 00 00", B({0xFF, 0x00, 0x00}), B({0xFF, 0x00})},
      {"FF FF 00", B({0xFF, 0xFF, 0x00}), B({0xFF, 0xFF, 0x00})},
      {"final lone FF", B({0x41, 0xFF}), B({0x41, 0xFF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTag byFrameFlag = LoadTag(Tag(4, Frame24("XYZW", c.body, 0, 0x02)));
    EXPECT_EQ(static_cast<const TmoxID3v23Tag*>(byFrameFlag.tag->GetItem(1))->RawData(), c.expected);
    LoadedTag byTagFlag = LoadTag(Tag(3, Frame23("XYZW", c.body), 0x80));
    EXPECT_EQ(static_cast<const TmoxID3v23Tag*>(byTagFlag.tag->GetItem(1))->RawData(), c.expected);
  }
  // ID3v2.2 bodies are never de-unsynchronised.
  LoadedTag v22 = LoadTag(Tag(2, Frame22("XYZ", B({0xFF, 0x00, 0xE0})), 0x80));
  EXPECT_EQ(static_cast<const TmoxID3v22Tag*>(v22.tag->GetItem(1))->RawData(), B({0xFF, 0x00, 0xE0}));
}

// The body starts with a four-byte data length indicator before the TIT2 encoding byte. With 0x03,
// which also holds the 0x02 unsynchronisation bit, and with 0x01 alone, the text must be "Title",
// so the indicator is dropped on both paths.
TEST(FrameBody, DataLengthIndicatorIsDroppedOnBothPaths) {
  const Bytes body = Cat({B({0x7F, 0x7F, 0x7F, 0x7F}), B("\x00Title")});
  for (uint8_t flags2 : {uint8_t(0x03), uint8_t(0x01)}) {
    SCOPED_TRACE(int(flags2));
    LoadedTag loaded = LoadTag(Tag(4, Frame24("TIT2", body, 0, flags2)));
    EXPECT_EQ(U8(loaded.tag->GetItem(1)->GetValueText()), "Title");
  }
}

// A TIT2 of size zero shows empty text and an unrecognised frame "0 bytes"; Count 3 shows the ten
// bytes of padding add no frame. In ID3v2.2 the XYQ frame after the empty XYZ must still be read.
TEST(FrameBody, SizeZeroReadsNoBody) {
  LoadedTag loaded = LoadTag(Tag(3, Cat({Frame23("TIT2", {}), Frame23("XYZW", {}), Zeros(10)})));
  ASSERT_EQ(loaded.tag->Count(), 3);
  EXPECT_EQ(U8(loaded.tag->GetItem(1)->GetValueText()), "");
  EXPECT_EQ(U8(loaded.tag->GetItem(2)->GetValueText()), "0 bytes");
  LoadedTag v22 = LoadTag(Tag(2, Cat({Frame22("XYZ", {}), Frame22("XYQ", B("ab"))})));
  ASSERT_EQ(v22.tag->Count(), 3);
  EXPECT_EQ(U8(v22.tag->GetItem(1)->GetValueText()), "");
}

TEST(FrameHeader, IDNameAndFlags) {
  LoadedTag loaded = LoadTag(Tag(3, Cat({Frame23(std::string("TCP\0", 4), B("\x00"
                                                                            "1")),
                                         Frame23("TCP ", B("\x00"
                                                           "1")),
                                         Frame23("XYZW", B("a"), 0xFF, 0xFF)})));
  ASSERT_EQ(loaded.tag->Count(), 4);
  // The NUL in the ID is shown escaped, yet the name lookup still finds "Compilation"; "TCP " has
  // no table entry and falls back to the ID.
  EXPECT_EQ(FrameAt(loaded, 1).GetID(), "TCP\\x00");
  EXPECT_EQ(U8(FrameAt(loaded, 1).GetName()), "Compilation");
  EXPECT_EQ(FrameAt(loaded, 2).GetID(), "TCP ");
  EXPECT_EQ(U8(FrameAt(loaded, 2).GetName()), "TCP ");
  // Flag bytes FF FF set bits 0 to 15; indexes outside that range, here 16 and -1, read as false.
  const TmoxID3v23CustomTag& flagged = FrameAt(loaded, 3);
  EXPECT_TRUE(flagged.GetFlag(0));
  EXPECT_TRUE(flagged.GetFlag(15));
  EXPECT_FALSE(flagged.GetFlag(16));
  EXPECT_FALSE(flagged.GetFlag(-1));
  // SetFlag(9, true) sets 1 << 9 = 0x0200 in the 16-bit flags word, and clearing it leaves 0.
  TmoxID3v23Tag frame(TmoxID3v23TagClass, nullptr);
  frame.SetFlag(9, true);
  EXPECT_EQ(frame.Flags(), 0x0200);
  frame.SetFlag(9, false);
  EXPECT_EQ(frame.Flags(), 0);
}

// Frame flags by name in the layout of each version, and which of them leave the body opaque
// (compressed or encrypted): ID3v2.3 stores them where ID3v2.4 has grouping and reserved bits.
TEST(FrameHeader, FlagNamesAndOpaqueBodies) {
  struct Case {
    int major, index;
    const char* name;
    bool opaque;
  } cases[] = {
      {3, 7, "tag alter preservation", false},
      {3, 5, "read-only", false},
      {3, kFrame23Compression, "compression", true},
      {3, kFrame23Encryption, "encryption", true},
      {3, kFrame23Grouping, "grouping", false},
      {3, kFrameCompression, nullptr, false},
      {3, kFrameDataLengthIndicator, nullptr, false},
      {4, 6, "tag alter preservation", false},
      {4, 4, "read-only", false},
      {4, kFrameGrouping, "grouping", false},
      {4, kFrameCompression, "compression", true},
      {4, kFrameEncryption, "encryption", true},
      {4, kFrameUnsynchronisation, "unsynchronisation", false},
      {4, kFrameDataLengthIndicator, "data length indicator", false},
      {4, 15, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "/" + std::to_string(c.index));
    const char* name = FrameFlagName(c.major, c.index);
    EXPECT_EQ(name ? std::string(name) : "(none)", c.name ? std::string(c.name) : "(none)");
    // FrameBodyOpaque takes a whole flags word; 1u << index sets just the case's bit, so each flag
    // is judged alone.
    EXPECT_EQ(FrameBodyOpaque(c.major, static_cast<uint16_t>(1u << c.index)), c.opaque);
  }
}

TEST(FrameBody, FailuresOfID3v23FramesAreSwallowedAndFlagged) {
  // Unknown encoding byte: the frame stays, ParseError is set, the next frame is still read.
  LoadedTag loaded = LoadTag(Tag(3, Cat({Frame23("TIT2", B("\x05Title")), Frame23("TALB", B("\x00"
                                                                                            "Album"))})));
  // The load as a whole succeeds although ParseError is set, and the failed TIT2 keeps its place
  // between the header and TALB.
  EXPECT_FALSE(loaded.failed);
  EXPECT_TRUE(loaded.tag->ParseError());
  EXPECT_EQ(ChildClasses(*loaded.tag),
            (std::vector<std::string>{"TmoxID3v22Header", "TmoxID3v23TIT2Tag", "TmoxID3v23TALBTag"}));
  EXPECT_EQ(U8(loaded.tag->GetItem(2)->GetValueText()), "Album");

  // A frame without owner swallows its failure with no flag to set.
  TmoxMemoryStream stream(Frame23("TIT2", B("\x09x")));
  TmoxID3v23CustomEncodingTextTag orphan(TmoxID3v23CustomEncodingTextTagClass, nullptr);
  EXPECT_NO_THROW(orphan.LoadFromStream(stream));
}

// An unknown encoding byte ends a frame's reading where its first text field begins, in every
// family that reads one: the fields before it stay, none after it is read, the frame records
// "Unknown encode" and the next frame is read (ID3v2.3/2.4); in ID3v2.2 the load fails.
TEST(FrameBody, UnknownEncodingEndsTheFrameAtItsFirstText) {
  // clang-format off
  struct Case {
    const char* name;
    Bytes frame;
    // The value is what GetValueText shows after the failure; the picture and object keep the MIME
    // type that precedes their first encoded text.
    const char* value;
  } cases[] = {
      {"comment", Frame23("COMM", B("\x09" "engdesc\x00" "text")), ""},
      {"lyrics", Frame23("USLT", B("\x09" "engdesc\x00" "words")), "="},
      {"terms of use", Frame23("USER", B("\x09" "engterms")), ""},
      {"picture", Frame23("APIC", B("\x09" "image/png\x00\x03" "desc\x00" "data")), "image/png 0x0"},
      {"object", Frame23("GEOB", B("\x09" "text/plain\x00" "f.txt\x00" "d\x00" "data")), "text/plain, 0 bytes"},
      {"genre", Frame23("TCON", B("\x09" "(17)Rock")), ""},
      {"involved people", Frame23("IPLS", B("\x09" "producer\x00" "Name")), ""},
      {"synchronised lyrics", Frame23("SYLT", B("\x09" "eng\x02\x01" "d\x00" "la\x00\x00\x00\x00\x01")), ""},
      {"languages", Frame24("TLAN", B("\x09" "eng\x00" "deu")), ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each frame sits in an ID3v2.4 tag even when built with Frame23: bodies under 128 bytes have
    // the same plain and syncsafe size bytes. The TALB after it checks that reading resumes.
    LoadedTag loaded = LoadTag(Tag(4, Cat({c.frame, Frame24("TALB", B("\x00next"))})));
    EXPECT_FALSE(loaded.failed);
    EXPECT_TRUE(loaded.tag->ParseError());
    ASSERT_EQ(loaded.tag->Count(), 3);
    const auto* frame = static_cast<const TmoxID3v23CustomTag*>(loaded.tag->GetItem(1));
    EXPECT_EQ(frame->LoadError(), "Unknown encode");
    EXPECT_EQ(U8(frame->GetValueText()), c.value);
    // A TLAN frame must also hold no languages, so neither "eng" nor "deu" after the bad byte is
    // read.
    if (frame->Is(TmoxID3v23TLANTagClass)) {
      EXPECT_TRUE(static_cast<const TmoxID3v23TLANTag*>(frame)->Languages().empty());
    }
    EXPECT_EQ(U8(loaded.tag->GetItem(2)->GetValueText()), "next");
  }
  // clang-format off
  for (const Bytes& frame : {Frame22("COM", B("\x09" "engdesc\x00" "text")), Frame22("PIC", B("\x09" "PNG\x03" "d\x00")),
                             Frame22("TCO", B("\x09" "Rock")), Frame22("ULT", B("\x09" "engd\x00" "w"))}) {
    // clang-format on
    LoadedTag loaded = LoadTag(Tag(2, Cat({frame, Frame22("TAL", B("\x00next"))})));
    // In ID3v2.2 the same failure ends the whole load; Count 2 leaves room for just one item
    // beside the header, so reading stops before TAL.
    EXPECT_TRUE(loaded.failed);
    EXPECT_EQ(loaded.loadError, "Unknown encode");
    EXPECT_TRUE(loaded.tag->ParseError());
    EXPECT_EQ(loaded.tag->Count(), 2);
  }
}

// Going by the case names, encoding 0 is 8-bit, 1 UTF-16 with an optional mark, 2 UTF-16BE and 3
// UTF-8. The limit counts UTF-16 characters but UTF-8 bytes: limit 2 on 41 C3 A9 stops inside the
// sequence, which becomes U+FFFD. -1 means no limit; 0 and -2 read nothing. A mark read under
// encoding 1 is not counted: limit 3 after FF FE reads "ABC" in 2 + 6 = 8 bytes, while encoding 2
// keeps FE FF as U+FEFF.
TEST(StringReaders, LimitsTerminatorsAndMarks) {
  struct Case {
    const char* name;
    uint8_t encoding;
    int limit;
    Bytes bytes;
    std::u16string expected;
    int64_t consumed;
  } cases[] = {
      {"UTF-16 LE mark", 1, -1, B({0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00}), u"A", 6},
      {"UTF-16 BE mark", 1, -1, B({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00}), u"A", 6},
      {"UTF-16 no mark, unterminated", 1, -1, B({0x41, 0x00, 0x42, 0x00}), u"AB", 4},
      {"UTF-16 odd last byte", 1, -1, B({0x41, 0x00, 0x42}), u"A", 2},
      {"UTF-16 limit 3, mark free", 1, 3, B({0xFF, 0xFE, 0x41, 0, 0x42, 0, 0x43, 0, 0x44, 0}), u"ABC", 8},
      {"UTF-16 limit 1 after a mark", 1, 1, B({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}), u"A", 4},
      {"UTF-16 limit as long as the text", 1, 2, B({0x41, 0x00, 0x42, 0x00, 0x00, 0x00}), u"AB", 4},
      {"UTF-16 terminator inside the limit", 1, 5, B({0x41, 0x00, 0x00, 0x00, 0x42, 0x00}), u"A", 4},
      {"UTF-16BE limit 1, no free mark", 2, 1, B({0xFE, 0xFF, 0x00, 0x41}), u"\uFEFF", 2},
      {"UTF-16 terminator on whole units", 1, -1, B({0x41, 0x00, 0x00, 0x42, 0x00, 0x00}), u"A\u4200", 6},
      {"UTF-16BE keeps FEFF", 2, -1, B({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x00}), u"\uFEFFA", 6},
      {"8-bit lone zero", 0, -1, B({0x00, 0x41}), u"", 1},
      {"UTF-8 lone zero", 3, -1, B({0x00, 0x41}), u"", 1},
      {"8-bit limit 3", 0, 3, B({0x4A, 0x50, 0x47, 0x00}), u"JPG", 3},
      {"8-bit unterminated", 0, -1, B({0x4A, 0x50}), u"JP", 2},
      {"UTF-8 limit inside a sequence", 3, 2, B({0x41, 0xC3, 0xA9, 0x00}), u"A\uFFFD", 2},
      {"8-bit code page", 0, -1, B({0x80, 0xE9, 0x00}), u"\u20AC\u00E9", 3},
      {"UTF-8", 3, -1, B({0xC3, 0xA9, 0x00}), u"\u00E9", 3},
      {"limit 0 reads nothing", 0, 0, B({0x41, 0x00}), u"", 0},
      {"limit -2 reads nothing", 1, -2, B({0x41, 0x00}), u"", 0},
      {"empty stream", 1, -1, {}, u"", 0},
  };
  // Each case is read from memory and from a file, whose stream holds no bytes in memory.
  const auto file = std::filesystem::temp_directory_path() / ("lorvane-strings-" + std::to_string(::getpid()));
  // A terminator is consumed but not returned, and is matched on whole units: in 41 00 00 42 00 00
  // the unit 00 42 is U+4200 and only the last 00 00 ends the text. A lone trailing byte is left
  // unread.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmoxMemoryStream stream(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ReadEncodedString(stream, c.encoding, c.limit), c.expected);
    EXPECT_EQ(stream.Position(), c.consumed);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // TmoxFileStream opens the file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    TmoxFileStream fileStream(file.string());
    EXPECT_EQ(ReadEncodedString(fileStream, c.encoding, c.limit), c.expected);
    EXPECT_EQ(fileStream.Position(), c.consumed);
  }
  std::filesystem::remove(file);
  // Encoding 4 has no reading: the call throws before consuming anything, so the position stays 0.
  TmoxMemoryStream stream(B("abc"));
  try {
    ReadEncodedString(stream, 4, -1);
    FAIL();
  } catch (const EmoxError& e) {
    EXPECT_EQ(e.Message(), "Unknown encode");
  }
  EXPECT_EQ(stream.Position(), 0);
}

TEST(StringReaders, CommaJoin) {
  std::u16string text;
  // An empty piece adds nothing and the first piece gets no leading separator.
  for (std::u16string_view piece : {u"A", u"", u"B"}) CommaJoin(text, piece);
  EXPECT_EQ(text, u"A, B");
}

}  // namespace
