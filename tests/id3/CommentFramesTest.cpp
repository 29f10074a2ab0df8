/*
 * Checks how COMM, COM, USLT, ULT, USER and TXXX frames load, by building tags in memory, loading
 * them and comparing each frame's name, value text, language and the tag's parse-error state. The
 * NamesAndValues table is run here through ExpectFrames and is also passed to AddFrameCases during
 * static initialisation, with the result kept in kNamesAndValuesAdded. The other tests cover
 * bodies cut short, where a version 3 tag stays loaded but flags ParseError while a version 2 tag
 * fails to load, and the mapping of a TXXX VideoKind value to its display text.
 */
#include <gtest/gtest.h>

#include "id3/moxID3.h"
#include "tests/support/FrameCases.h"

namespace {

// clang-format off
std::vector<FrameCase> NamesAndValues() {
  // Each row gives a label, the tag bytes, a null entry, then the expected name and value text. An
  // empty COMM description is shown as "Comments". A description with no terminator runs to the
  // body's end and leaves an empty value. The three language bytes are skipped whatever they hold,
  // zeros included. USLT and ULT values come out as description=text, so an empty description
  // gives "=la".
  return {
      {"COMM empty description", Tag(3, Frame23("COMM", B("\x00" "eng\x00text"))), nullptr, "Comments", "text"},
      {"COMM with description", Tag(3, Frame23("COMM", B("\x00" "engfoo\x00text"))), nullptr, "foo", "text"},
      {"COM same as COMM", Tag(2, Frame22("COM", B("\x00" "engfoo\x00text"))), nullptr, "foo", "text"},
      {"COMM only encoding and language", Tag(3, Frame23("COMM", B("\x00" "eng"))), nullptr, "Comments", ""},
      {"COMM UTF-16", Tag(3, Frame23("COMM", Cat({B("\x01" "eng"), B({0xFF, 0xFE, 0, 0}), B({0xFF, 0xFE}), UTF16LE(u"h\u00E9")}))), nullptr,
       "Comments", "h\xC3\xA9"},
      {"COMM any language bytes", Tag(3, Frame23("COMM", B("\x00\x00\x00\x00" "d\x00t"))), nullptr, "d", "t"},
      {"COMM description to the end", Tag(3, Frame23("COMM", B("\x00" "engdesc"))), nullptr, "desc", ""},
      {"USLT", Tag(3, Frame23("USLT", B("\x00" "eng\x00la"))), nullptr, "Unsynchronised lyrics", "=la"},
      {"ULT", Tag(2, Frame22("ULT", B("\x00" "engd\x00la"))), nullptr, "Unsynchronised lyrics", "d=la"},
      {"USER", Tag(3, Frame23("USER", B("\x00" "engterms"))), nullptr, "Terms of use", "terms"},
      {"TXXX with description", Tag(3, Frame23("TXXX", B("\x00musicbrainz album id\x00v"))), nullptr, "musicbrainz album id", "v"},
      {"TXXX empty description", Tag(3, Frame23("TXXX", B("\x00\x00v"))), nullptr, "", "v"},
  };
}
// clang-format on
const bool kNamesAndValuesAdded = AddFrameCases(NamesAndValues);

TEST(CommentFrames, NamesAndValues) { ExpectFrames(NamesAndValues()); }

// A COMM body that ends inside its language is not a load failure under version 3: the tag stays
// loaded, flags ParseError and reports just "Error". The same cut in a version 2 COM makes the
// load itself fail.
TEST(CommentFrames, ShortBodiesFail) {
  // clang-format off
  LoadedTag loaded = LoadTag(Tag(3, Frame23("COMM", B("\x00" "en"))));
  // clang-format on
  EXPECT_TRUE(loaded.tag->ParseError());
  EXPECT_EQ(U8(loaded.tag->GetUnknownReport()), "Error");
  // clang-format off
  LoadedTag v22 = LoadTag(Tag(2, Frame22("COM", B("\x00" "en"))));
  // clang-format on
  EXPECT_TRUE(v22.failed);
}

// A field whose read fails keeps the value it had: a body that ends inside the 3-byte language
// leaves the language unread, in every frame that reads one (the first case is the smallest
// such tag, 22 bytes).
TEST(CommentFrames, ALanguageCutShortStaysUnread) {
  // clang-format off
  const Bytes smallest = Tag(3, Frame23("COMM", B("\x00" "e")));
  // clang-format on
  EXPECT_EQ(smallest, B({0x49, 0x44, 0x33, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x43,
                         0x4f, 0x4d, 0x4d, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x65}));
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"COMM", smallest},
      // clang-format off
      {"USLT", Tag(3, Frame23("USLT", B("\x00" "en")))},
      {"USER", Tag(3, Frame23("USER", B("\x01" "e")))},
      {"COM", Tag(2, Frame22("COM", B("\x00" "en")))},
      {"ULT", Tag(2, Frame22("ULT", B("\x00" "e")))},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each stream holds one frame, and it must still be there after the failed read.
    LoadedTag loaded = LoadTag(c.stream);
    EXPECT_TRUE(loaded.tag->ParseError());
    const std::vector<TmoxID3Item*> frames = Frames(*loaded.tag);
    ASSERT_EQ(frames.size(), 1u);
    std::string_view language;
    // Version 3 and version 2 frames expose Language through different bases, so each cast is
    // tried in turn; if neither matches, language stays empty and the check below fails.
    if (const auto* v23 = dynamic_cast<const TmoxID3v23CustomEncodingLangTag*>(frames[0]))
      language = v23->Language();
    else if (const auto* v22 = dynamic_cast<const TmoxID3v22CustomEncodingLangTag*>(frames[0]))
      language = v22->Language();
    EXPECT_EQ(language, std::string_view("\0\0\0", 3));
  }
}

// The VideoKind description selects a dedicated TXXX class whose value text names known numbers
// and otherwise prints "Unknown " followed by the raw value, even an empty or non-numeric one.
TEST(CommentFrames, VideoKind) {
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {{"9", "Short video"}, {"3", "Unknown 3"}, {"", "Unknown "}, {"1", "Normal"},
               {"14", "Rington"},    {"x", "Unknown x"}, {"10", "TV show"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LoadedTag loaded = LoadTag(Tag(3, Frame23("TXXX", Cat({B("\x00VideoKind"), B({0}), B(c.value)}))));
    // Item 0 is the tag header, so item 1 is the frame.
    ASSERT_EQ(loaded.tag->GetItem(1)->ClassType().name(), "TmoxID3v23TXXXExVideoKindTag");
    EXPECT_EQ(U8(loaded.tag->GetItem(1)->GetValueText()), c.text);
  }
}

}  // namespace
