#include <gtest/gtest.h>

#include "id3/moxID3.h"
#include "tests/support/ByteBuilder.h"

namespace {

struct FrameCase {
  const char* name;
  Bytes tag;
  const char* frameName;
  const char* value;
};

void ExpectFrames(std::initializer_list<FrameCase> cases) {
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTag loaded = LoadTag(c.tag);
    ASSERT_GE(loaded.tag->Count(), 2);
    const TmoxMediaInfoItem* frame = loaded.tag->GetItem(1);
    EXPECT_EQ(U8(frame->GetName()), c.frameName);
    EXPECT_EQ(U8(frame->GetValueText()), c.value);
  }
}

TEST(CommentFrames, NamesAndValues) {
  ExpectFrames({
      {"COMM empty description", Tag(3, Frame23("COMM", B("\x00" "eng\x00text"))), "Comments", "text"},
      {"COMM with description", Tag(3, Frame23("COMM", B("\x00" "engfoo\x00text"))), "foo", "text"},
      {"COM same as COMM", Tag(2, Frame22("COM", B("\x00" "engfoo\x00text"))), "foo", "text"},
      {"COMM only encoding and language", Tag(3, Frame23("COMM", B("\x00" "eng"))), "Comments", ""},
      {"COMM UTF-16", Tag(3, Frame23("COMM", Cat({B("\x01" "eng"), B({0xFF, 0xFE, 0, 0}), B({0xFF, 0xFE}), UTF16LE(u"h\u00E9")}))),
       "Comments", "h\xC3\xA9"},
      {"COMM any language bytes", Tag(3, Frame23("COMM", B("\x00\x00\x00\x00" "d\x00t"))), "d", "t"},
      {"COMM description to the end", Tag(3, Frame23("COMM", B("\x00" "engdesc"))), "desc", ""},
      {"USLT", Tag(3, Frame23("USLT", B("\x00" "eng\x00la"))), "Unsynchronised lyrics", "=la"},
      {"ULT", Tag(2, Frame22("ULT", B("\x00" "engd\x00la"))), "Unsynchronised lyrics", "d=la"},
      {"USER", Tag(3, Frame23("USER", B("\x00" "engterms"))), "Terms of use", "terms"},
      {"TXXX with description", Tag(3, Frame23("TXXX", B("\x00musicbrainz album id\x00v"))), "musicbrainz album id", "v"},
      {"TXXX empty description", Tag(3, Frame23("TXXX", B("\x00\x00v"))), "", "v"},
  });
}

TEST(CommentFrames, ShortBodiesFail) {
  LoadedTag loaded = LoadTag(Tag(3, Frame23("COMM", B("\x00" "en"))));
  EXPECT_TRUE(loaded.tag->ParseError());
  EXPECT_EQ(U8(loaded.tag->GetUnknownReport()), "Error");
  LoadedTag v22 = LoadTag(Tag(2, Frame22("COM", B("\x00" "en"))));
  EXPECT_TRUE(v22.failed);
}

TEST(CommentFrames, VideoKind) {
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {{"9", "Short video"}, {"3", "Unknown 3"}, {"", "Unknown "}, {"1", "Normal"}, {"14", "Rington"},
               {"x", "Unknown x"}, {"10", "TV show"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LoadedTag loaded = LoadTag(Tag(3, Frame23("TXXX", Cat({B("\x00VideoKind"), B({0}), B(c.value)}))));
    ASSERT_EQ(loaded.tag->GetItem(1)->ClassType().name(), "TmoxID3v23TXXXExVideoKindTag");
    EXPECT_EQ(U8(loaded.tag->GetItem(1)->GetValueText()), c.text);
  }
}

}  // namespace
