/*
 * Loads hand-built ID3 byte streams and checks the resulting structure: where the tag ends, which
 * child class each identifier or description key picks, where reading resumes after a keyed frame,
 * and which read failures only mark a parse error and which fail the load. It also checks where
 * the ID3v1 header lands, what the per-identifier frame lists keep, and what the unknown report
 * lists. Each test passes a stream to LoadTag and inspects the LoadedTag: failed and loadError for
 * the load, and Count, GetItem, ChildClasses, ParseError and GetUnknownReport for the tag. Where
 * an ID3v2 header is read, child 0 is a TmoxID3v22Header whatever the major version, so frames
 * start at item 1.
 */
#include <gtest/gtest.h>

#include "id3/moxID3.h"
#include "tests/support/ByteBuilder.h"

namespace {

using Names = std::vector<std::string>;

// Two well-formed version 3 text frames that are reused as filler and as the frame expected after
// odd bytes; their sizes feed the expected tag ends below.
const Bytes kTitle23 = Frame23("TIT2", B("\x00Title"));
// clang-format off
const Bytes kAlbum23 = Frame23("TALB", B("\x00" "Album"));
// clang-format on

TEST(Container, BodyExtentAndTagEnd) {
  // When the declared size exceeds what follows, the one frame is still read and the tag ends
  // after it. Zero padding ends frame reading, so the album after it is not a child, yet TagEnd
  // still counts through the padding and the album. Garbage between frames and a lowercase
  // identifier are stepped over and the album is still found. An unknown major version reads no
  // frames at all.
  struct Case {
    const char* name;
    Bytes stream;
    // The expected TagEnd; 0 leaves it unchecked for that case.
    int32_t tagEnd;
    Names children;
    // clang-format off
  } cases[] = {
      {"declared size 0", Tag(3, {}), 10, {"TmoxID3v22Header"}},
      {"only the 10 header bytes", B({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}), 10, {"TmoxID3v22Header"}},
      {"size larger than the file", Cat({B({'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0}), kTitle23}), 10 + int32_t(kTitle23.size()),
       {"TmoxID3v22Header", "TmoxID3v23TIT2Tag"}},
      {"zero padding after one frame", Tag(3, Cat({kTitle23, Zeros(20), kAlbum23})), 10 + int32_t(kTitle23.size()) + 20 + int32_t(kAlbum23.size()),
       {"TmoxID3v22Header", "TmoxID3v23TIT2Tag"}},
      {"garbage between frames", Tag(3, Cat({kTitle23, B("abc"), kAlbum23})), 0,
       {"TmoxID3v22Header", "TmoxID3v23TIT2Tag", "TmoxID3v23TALBTag"}},
      {"lowercase identifier skipped", Tag(3, Cat({Frame23("tit2", B("\x00x")), kAlbum23})), 0,
       {"TmoxID3v22Header", "TmoxID3v23TALBTag"}},
      {"unknown major version", Tag(5, kTitle23), 0, {"TmoxID3v22Header"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTag loaded = LoadTag(c.stream);
    EXPECT_FALSE(loaded.failed);
    EXPECT_FALSE(loaded.tag->ParseError());
    if (c.tagEnd) {
      EXPECT_EQ(loaded.tag->TagEnd(), c.tagEnd);
    }
    EXPECT_EQ(ChildClasses(*loaded.tag), c.children);
    // None of these layouts adds to the unknown report, not even the skipped garbage or the
    // lowercase identifier.
    EXPECT_EQ(U8(loaded.tag->GetUnknownReport()), "");
  }
}

TEST(Container, ChoosesTheClassOfEveryIdentifier) {
  struct Case {
    const char* name;
    Bytes stream;
    // The expected class name; bytes that cannot appear in a name are written as x and two hex
    // digits, as in TCPx20 for a trailing space.
    const char* cls;
    // clang-format off
  } cases[] = {
      {"TCP space", Tag(3, Frame23("TCP ", B("\x00" "1"))), "TmoxID3v23TCPx20Tag"},
      {"TCP zero", Tag(3, Frame23(std::string("TCP\0", 4), B("\x00" "1"))), "TmoxID3v23TCPx00Tag"},
      {"unregistered text frame", Tag(3, Frame23("TXYZ", B("\x00x"))), "TmoxID3v23CustomEncodingTextTag"},
      {"unregistered frame", Tag(3, Frame23("XYZW", B("x"))), "TmoxID3v23Tag"},
      {"unregistered ID3v2.2 text frame", Tag(2, Frame22("TXY", B("\x00x"))), "TmoxID3v22Tag"},
      {"ID3v2.2 TRK", Tag(2, Frame22("TRK", B("\x00" "1/2"))), "TmoxID3v22TRKTag"},
      {"ISRC", Tag(3, Frame23("ISRC", B("\x00x"))), "TmoxID3v23ISRCTag"},
      {"ID3v2.4 TIT2", Tag(4, Frame24("TIT2", B("\x03x"))), "TmoxID3v23TIT2Tag"},
      {"COMM with registered description", Tag(3, Frame23("COMM", B("\x00" "engSort Show\x00x"))), "TmoxID3v23COMMExSortx20ShowTag"},
      {"COMM iTunNORM", Tag(3, Frame23("COMM", B("\x00" "engiTunNORM\x00x"))), "TmoxID3v23COMMExiTunNORMTag"},
      {"COMM itunnorm", Tag(3, Frame23("COMM", B("\x00" "engitunnorm\x00x"))), "TmoxID3v23COMMTag"},
      {"COM iTunSMPB", Tag(2, Frame22("COM", B("\x00" "engiTunSMPB\x00x"))), "TmoxID3v22COMExiTunSMPBTag"},
      {"TXXX case-insensitive", Tag(3, Frame23("TXXX", B("\x00musicbrainz album id\x00x"))),
       "TmoxID3v23TXXXExMusicBrainzx20Albumx20IdTag"},
      {"TXXX cue track", Tag(3, Frame23("TXXX", B("\x00" "CUE_TRACK01_ISRC\x00x"))), "TmoxID3v23TXXXExcue_trackNN_isrcTag"},
      {"TXXX cue track with a tail", Tag(3, Frame23("TXXX", B("\x00" "cue_track99_isrc_extra\x00x"))),
       "TmoxID3v23TXXXExcue_trackNN_isrcTag"},
      {"TXXX cue track one digit", Tag(3, Frame23("TXXX", B("\x00" "cue_track1_isrc\x00x"))), "TmoxID3v23TXXXTag"},
      {"PRIV owner", Tag(3, Frame23("PRIV", B("WM/Mood\x00x"))), "TmoxID3v23PRIVExWMx2FMoodTag"},
      {"PRIV owner wrong case", Tag(3, Frame23("PRIV", B("wm/mood\x00x"))), "TmoxID3v23PRIVTag"},
      {"PRIV owner bytes", Tag(3, Frame23("PRIV", B("\x01\xFF\xFE\x00x"))), "TmoxID3v23PRIVExx01xFFxFETag"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTag loaded = LoadTag(c.stream);
    // Header plus exactly one frame, so item 1 is the frame under test.
    ASSERT_EQ(loaded.tag->Count(), 2);
    EXPECT_EQ(loaded.tag->GetItem(1)->ClassType().name(), c.cls);
  }
}

// The key that places a comment, user text or private frame is read from the frame's bytes
// exactly as the frame reads them: after a data length indicator, de-unsynchronised by the
// frame's flag or the tag's, and not at all where the frame's own reading fails (the plain
// class then, and the tag marked as partly failed).
TEST(Container, KeysAreReadAsTheFrameReadsThem) {
  // clang-format off
  const Bytes unsynchronisedComment = B("\x00\xFF\x00" "eniTunNORM\x00x");
  // The shared COMM body shows why the read matters. Once its FF 00 pair is collapsed, the
  // language is FF,e,n and the description is iTunNORM, a registered key. As stored, the language
  // takes FF,00,e and the description becomes niTunNORM, which picks the plain class.
  struct Case {
    const char* name;
    Bytes stream;
    const char* cls;
    // Whether the tag must flag ParseError and start its unknown report with Error.
    bool parseError;
  } cases[] = {
      {"after a data length indicator", Tag(4, Frame24("TXXX", Cat({U32BE(6), B("\x00" "ASIN\x00x")}), 0, 0x01)),
       "TmoxID3v23TXXXExASINTag", false},
      {"unsynchronised by the frame", Tag(4, Frame24("COMM", unsynchronisedComment, 0, 0x02)),
       "TmoxID3v23COMMExiTunNORMTag", false},
      {"unsynchronised by the tag", Tag(3, Frame23("COMM", unsynchronisedComment), 0x80), "TmoxID3v23COMMExiTunNORMTag",
       false},
      {"as stored without unsynchronisation", Tag(3, Frame23("COMM", unsynchronisedComment)), "TmoxID3v23COMMTag", false},
      {"unknown encoding", Tag(3, Frame23("TXXX", B("\x07" "ASIN\x00x"))), "TmoxID3v23TXXXTag", true},
      {"body ends in the language", Tag(3, Frame23("COMM", B("\x00" "en"))), "TmoxID3v23COMMTag", true},
      {"body past the tag", Tag(3, Cat({B("TXXX"), U32BE(50), B({0, 0}), B("\x00" "ASIN\x00x")})), "TmoxID3v23TXXXTag",
       true},
      {"empty body", Tag(3, Frame23("PRIV", {})), "TmoxID3v23PRIVTag", false},
      {"data length indicator cut short", Tag(4, Frame24("PRIV", B("WM"), 0, 0x01)), "TmoxID3v23PRIVTag", true},
      {"ID3v2.2 comment", Tag(2, Frame22("COM", B("\x00" "engiTunNORM\x00x"))), "TmoxID3v22COMExiTunNORMTag", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTag loaded = LoadTag(c.stream);
    ASSERT_EQ(loaded.tag->Count(), 2);
    EXPECT_EQ(loaded.tag->GetItem(1)->ClassType().name(), c.cls);
    // A failed key read still leaves the frame in the tag, in its plain class, with the failure
    // shown both in ParseError and at the head of the report.
    EXPECT_EQ(loaded.tag->ParseError(), c.parseError);
    EXPECT_EQ(U8(loaded.tag->GetUnknownReport()).starts_with("Error"), c.parseError);
  }
}

// A comment or user text keeps the description read to choose its class, and the frame after
// it is read from where that description ends: in every encoding, after a data length
// indicator, de-unsynchronised, unterminated, and not where the key's read failed.
TEST(Container, KeyedFramesKeepTheDescriptionReadForTheirClass) {
  // Placed after each keyed frame; if the keyed frame's read ran past its own body, this would not
  // come out as "Next".
  const Bytes next = Frame23("TIT2", B("\x00Next"));
  // clang-format off
  struct Case {
    // Encoding 0 reads one byte per character (E9 gives é), 1 starts each string with a byte-order
    // mark, 2 is big-endian without one, and 3 is UTF-8. The unsynchronised rows collapse FF 00 to
    // FF, giving the description ÿA. An unknown encoding leaves both the description and the value
    // empty.
    const char* name;
    Bytes tag;
    const char* cls;
    std::u16string description;
    std::u16string value;
    // Only the unknown-encoding case sets this.
    bool parseError = false;
  } cases[] = {
      {"8-bit", Tag(3, Cat({Frame23("TXXX", B("\x00" "Caf\xE9\x00" "cr\xE8me")), next})), "TmoxID3v23TXXXTag",
       u"Caf\u00E9", u"cr\u00E8me"},
      {"UTF-16 with a mark", Tag(3, Cat({Frame23("TXXX", Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"Mood"), B({0, 0, 0xFF, 0xFE}),
                                                              UTF16LE(u"calm")})), next})),
       "TmoxID3v23TXXXTag", u"Mood", u"calm"},
      {"UTF-16 big-endian", Tag(4, Cat({Frame24("TXXX", B({2, 0, 'K', 0, 'e', 0, 'y', 0, 0, 0, 'v'})), next})),
       "TmoxID3v23TXXXTag", u"Key", u"v"},
      {"UTF-8, registered", Tag(4, Cat({Frame24("TXXX", B("\x03" "ASIN\x00" "B000")), next})), "TmoxID3v23TXXXExASINTag",
       u"ASIN", u"B000"},
      {"empty description", Tag(3, Cat({Frame23("COMM", B("\x00" "eng\x00" "text")), next})), "TmoxID3v23COMMTag", u"",
       u"text"},
      {"unterminated description", Tag(3, Cat({Frame23("TXXX", B("\x00" "Alone")), next})), "TmoxID3v23TXXXTag",
       u"Alone", u""},
      {"after a data length indicator", Tag(4, Cat({Frame24("COMM", Cat({U32BE(13), B("\x00" "engiTunNORM\x00" "x")}), 0, 0x01),
                                                    next})),
       "TmoxID3v23COMMExiTunNORMTag", u"iTunNORM", u"x"},
      {"unsynchronised by the frame", Tag(4, Cat({Frame24("TXXX", B("\x00" "\xFF\x00" "A\x00" "v"), 0, 0x02), next})),
       "TmoxID3v23TXXXTag", u"\u00FFA", u"v"},
      {"unsynchronised by the tag", Tag(3, Cat({Frame23("TXXX", B("\x00" "\xFF\x00" "A\x00" "v")), next}), 0x80),
       "TmoxID3v23TXXXTag", u"\u00FFA", u"v"},
      {"unknown encoding", Tag(3, Cat({Frame23("TXXX", B("\x07" "ASIN\x00" "x")), next})), "TmoxID3v23TXXXTag", u"", u"",
       true},
      {"ID3v2.2 comment", Tag(2, Cat({Frame22("COM", B("\x00" "engiTunSMPB\x00" " 0")), Frame22("TT2", B("\x00Next"))})),
       "TmoxID3v22COMExiTunSMPBTag", u"iTunSMPB", u" 0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTag loaded = LoadTag(c.tag);
    ASSERT_FALSE(loaded.failed);
    // Header, keyed frame and the frame after it.
    ASSERT_EQ(loaded.tag->Count(), 3);
    const TmoxMediaInfoItem* frame = loaded.tag->GetItem(1);
    EXPECT_EQ(frame->ClassType().name(), c.cls);
    std::u16string description;
    // Description lives on three separate bases, so each is tried with Is; a frame of none of them
    // leaves description empty.
    if (frame->Is(TmoxID3v23TXXXTagClass)) description = static_cast<const TmoxID3v23TXXXTag*>(frame)->Description();
    if (frame->Is(TmoxID3v23COMMTagClass)) description = static_cast<const TmoxID3v23COMMTag*>(frame)->Description();
    if (frame->Is(TmoxID3v22COMTagClass)) description = static_cast<const TmoxID3v22COMTag*>(frame)->Description();
    EXPECT_EQ(U8(description), U8(c.description));
    EXPECT_EQ(U8(frame->GetValueText()), U8(c.value));
    EXPECT_EQ(loaded.tag->ParseError(), c.parseError);
    EXPECT_EQ(U8(loaded.tag->GetItem(2)->GetValueText()), "Next");
  }
}

TEST(Container, FrameFailures) {
  // ID3v2.3 frame running past the body: ParseError, the load completes, ID3v1 is read.
  const Bytes v1 = Cat({B("TAG"), Zeros(125)});
  // clang-format off
  LoadedTag overrun = LoadTag(Cat({Tag(3, Cat({kTitle23, B("TALB"), B({0, 0, 1, 0, 0, 0}), B("\x00" "Al")})), v1}));
  // clang-format on
  EXPECT_FALSE(overrun.failed);
  // The overrunning TALB still appears as a child, and reading then moves past the tag to find the
  // ID3v1 trailer.
  EXPECT_TRUE(overrun.tag->ParseError());
  EXPECT_EQ(ChildClasses(*overrun.tag),
            (Names{"TmoxID3v22Header", "TmoxID3v23TIT2Tag", "TmoxID3v23TALBTag", "TmoxID31Header"}));
  EXPECT_EQ(U8(overrun.tag->GetUnknownReport()), "Error");

  // ID3v2.2 frame running past the body: the load fails.
  // clang-format off
  LoadedTag overrun22 = LoadTag(Tag(2, Cat({Frame22("TT2", B("\x00T")), B("TAL"), B({0, 1, 0}), B("\x00" "Al")})));
  // clang-format on
  EXPECT_TRUE(overrun22.failed);
  EXPECT_TRUE(overrun22.tag->ParseError());
  // A failed load does not drop the items already added.
  EXPECT_EQ(overrun22.tag->Count(), 3);

  // A valid identifier in the last 4 to 9 bytes: the frame header read fails.
  LoadedTag shortHeader = LoadTag(Tag(3, Cat({kTitle23, B("TALB\x00\x00")})));
  EXPECT_TRUE(shortHeader.failed);
  // This failure surfaces as the load error text, unlike the version 2.2 overrun, whose message is
  // not checked.
  EXPECT_EQ(shortHeader.loadError, "Stream read error");
  EXPECT_TRUE(shortHeader.tag->ParseError());

  // Fewer than 10 bytes: the header read fails.
  LoadedTag shortTag = LoadTag(B("ID3\x03\x00\x00\x00"));
  EXPECT_TRUE(shortTag.failed);
  EXPECT_TRUE(shortTag.tag->ParseError());
}

// An ID3v1 trailer is found even after zero bytes beyond the tag, and it is added last. ID31Header
// returns that same child. With ten zero bytes instead of an ID3v2 header, the trailer is the only
// child and TagEnd stays 0.
TEST(Container, ID3v1IsTheLastChild) {
  LoadedTag loaded = LoadTag(Cat({Tag(3, kTitle23), Zeros(50), B("TAG"), Zeros(125)}));
  EXPECT_EQ(ChildClasses(*loaded.tag).back(), "TmoxID31Header");
  EXPECT_EQ(loaded.tag->ID31Header(), loaded.tag->GetItem(2));
  LoadedTag onlyV1 = LoadTag(Cat({Zeros(10), B("TAG"), Zeros(125)}));
  EXPECT_EQ(ChildClasses(*onlyV1.tag), Names{"TmoxID31Header"});
  EXPECT_EQ(onlyV1.tag->TagEnd(), 0);
}

TEST(Container, PlacementLeavesOnlyTheFinalFrameInChildrenAndLists) {
  // clang-format off
  LoadedTag loaded = LoadTag(Tag(3, Cat({Frame23("COMM", B("\x00" "engComment\x00hi")), Frame23("COMM", B("\x00" "engiTunNORM\x00x")),
                                         Frame23("COMM", B("\x00" "eng\x00plain")), Frame23("TXXX", B("\x00" "bar\x00v")),
                                         Frame23("TXXX", B("\x00" "ASIN\x00v")), Frame23("PRIV", B("foo\x00x")),
                                         Frame23("PRIV", B("XMP\x00x")), Frame23("WXXX", B("\x00\x00u")), Frame23("WOAR", B("u"))})));
  // clang-format on
  const TmoxID3& tag = *loaded.tag;
  // Header plus all nine frames, so every frame stays a child whatever the lists hold.
  EXPECT_EQ(tag.Count(), 10);
  auto listed = [&](TmoxID3FrameList list) {
    Names names;
    for (const TmoxID3Item* f : tag.Frames(list)) names.emplace_back(f->ClassType().name());
    return names;
  };
  // The iTunNORM comment is read but left out; the Comment-keyed and plain comments are listed in
  // stream order.
  EXPECT_EQ(listed(TmoxID3FrameList::COMM), (Names{"TmoxID3v23COMMExCommentTag", "TmoxID3v23COMMTag"}));
  // The ASIN-keyed TXXX and the XMP-owned PRIV are likewise left out, and only the unkeyed frames
  // remain.
  EXPECT_EQ(listed(TmoxID3FrameList::TXXX), (Names{"TmoxID3v23TXXXTag"}));
  EXPECT_EQ(listed(TmoxID3FrameList::PRIV), (Names{"TmoxID3v23PRIVTag"}));
  EXPECT_EQ(listed(TmoxID3FrameList::WXXX), (Names{"TmoxID3v23WXXXTag"}));
  EXPECT_EQ(listed(TmoxID3FrameList::WOAR), (Names{"TmoxID3v23WOARTag"}));
}

// Entries are joined by ", ". An unregistered identifier appears as itself, preceded by "ID: Flag"
// for each flag it carries; a registered frame lists only its flags. An unregistered TXXX, COMM,
// COM or PRIV key appears as "ID:key", and an empty TXXX description as "TXXX:", though an empty
// COMM description adds nothing. Tag-level FooterPresent and Error follow the same pattern,
// duplicates are repeated, and a zero byte in an identifier is written as \x00.
TEST(UnknownReport, ListsWhatTheReaderDidNotRecognise) {
  struct Case {
    const char* name;
    Bytes stream;
    const char* report;
    // clang-format off
  } cases[] = {
      {"registered frames only", Tag(3, Cat({kTitle23, kAlbum23})), ""},
      {"unregistered frame", Tag(3, Frame23("XYZW", B("x"))), "XYZW"},
      {"encrypted unregistered frame", Tag(3, Frame23("XYZW", B("x"), 0, 0x04)), "XYZW: Encryption, XYZW"},
      {"compressed and grouped", Tag(4, Frame24("TIT2", B("\x00x"), 0, 0x48)), "TIT2: Compression, TIT2: Grouping"},
      {"COMM with registered description", Tag(3, Frame23("COMM", B("\x00" "engiTunNORM\x00x"))), ""},
      {"COMM with unregistered description", Tag(3, Frame23("COMM", B("\x00" "engfoo\x00x"))), "COMM:foo"},
      {"COMM with empty description", Tag(3, Frame23("COMM", B("\x00" "eng\x00x"))), ""},
      {"COM with unregistered description", Tag(2, Frame22("COM", B("\x00" "engfoo\x00x"))), "COM:foo"},
      {"TXXX unregistered", Tag(3, Frame23("TXXX", B("\x00" "bar\x00v"))), "TXXX:bar"},
      {"TXXX empty description", Tag(3, Frame23("TXXX", B("\x00\x00v"))), "TXXX:"},
      {"PRIV unregistered", Tag(3, Frame23("PRIV", B("owner.example\x00x"))), "PRIV:owner.example"},
      {"footer and error", Tag(4, Frame24("TIT2", B("\x07x")), 0x10), "FooterPresent, Error"},
      {"two identical frames", Tag(3, Cat({Frame23("XYZW", B("a")), Frame23("XYZW", B("a"))})), "XYZW, XYZW"},
      {"ID3v2.2 TXX", Tag(2, Frame22("TXX", B("\x00" "a\x00" "b"))), "TXX"},
      {"unregistered text frame", Tag(3, Frame23("TXYZ", B("\x00x"))), "TXYZ"},
      {"escaped identifier", Tag(3, Frame23(std::string("XY1\0", 4), B("x"))), "XY1\\x00"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(U8(LoadTag(c.stream).tag->GetUnknownReport()), c.report);
  }
}

}  // namespace
