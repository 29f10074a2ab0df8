/*
 * Table-driven checks of how ID3v2.2 to v2.4 text, list, number, date and URL frames decode and
 * render. Each case table is a function returning FrameCase entries. It is passed once to
 * AddFrameCases during static initialisation and also run by its own TEST through ExpectFrames.
 * DateTimeFrames pins LC_TIME to C around the date cases so rendered dates can be compared. The
 * other tests load single tags by hand to reach list items, frame names, per-kind frame lists and
 * class families.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "id3/moxID3.h"
#include "tests/support/FrameCases.h"

namespace {

// Dates render in the user's locale; in the C locale, pinned here, they are ISO 8601.
class DateTimeFrames : public ::testing::Test {
protected:
  // The current locale is copied before it is changed, since the pointer setlocale returns may be
  // overwritten by the next call.
  void SetUp() override {
    saved_ = std::setlocale(LC_TIME, nullptr);
    ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
  }
  // Runs even when a case fails, so later tests see the locale they started with.
  void TearDown() override { std::setlocale(LC_TIME, saved_.c_str()); }

private:
  std::string saved_;
};

// clang-format off
std::vector<FrameCase> TextInEveryEncoding() {
  // Encoding byte 0 is read as the 1252 code page: 0x80 becomes the euro sign, and 0x81,
  // unassigned there, becomes U+0081. UTF-16 without a mark reads little-endian and leaves an odd
  // last byte unread. UTF-16BE keeps a leading FE FF as a U+FEFF character instead of taking it as
  // a mark. Identifiers padded with a space or a zero byte get class names with x20 or x00.
  return {
      {"8-bit", Tag(3, Frame23("TIT2", B("\x00" "Title"))), "TmoxID3v23TIT2Tag", {}, "Title"},
      {"8-bit is the 1252 code page", Tag(3, Frame23("TIT2", B({0, 0x80, 0xE9, 0x81}))), "TmoxID3v23TIT2Tag", {},
       "\xE2\x82\xAC\xC3\xA9\xC2\x81"},
      {"8-bit terminated, trailing zeros ignored", Tag(3, Frame23("TIT2", B("\x00" "Ti\x00\x00\x00"))),
       "TmoxID3v23TIT2Tag", {}, "Ti"},
      {"UTF-16 little-endian mark", Tag(3, Frame23("TIT2", Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"h\u00E9"), B({0, 0})}))),
       "TmoxID3v23TIT2Tag", {}, "h\xC3\xA9"},
      {"UTF-16 big-endian mark", Tag(3, Frame23("TIT2", B({1, 0xFE, 0xFF, 0x00, 0x41, 0x20, 0xAC}))),
       "TmoxID3v23TIT2Tag", {}, "A\xE2\x82\xAC"},
      {"UTF-16 without mark is little-endian", Tag(3, Frame23("TIT2", Cat({B({1}), UTF16LE(u"AB")}))),
       "TmoxID3v23TIT2Tag", {}, "AB"},
      {"UTF-16 odd last byte stays unread", Tag(3, Frame23("TIT2", B({1, 0x41, 0x00, 0x42}))), "TmoxID3v23TIT2Tag", {},
       "A"},
      {"UTF-16BE", Tag(4, Frame24("TIT2", B({2, 0x00, 0x41, 0x00, 0xE9}))), "TmoxID3v23TIT2Tag", {}, "A\xC3\xA9"},
      {"UTF-16BE keeps a leading FE FF", Tag(4, Frame24("TIT2", B({2, 0xFE, 0xFF, 0x00, 0x41}))),
       "TmoxID3v23TIT2Tag", {}, "\xEF\xBB\xBF" "A"},
      {"UTF-8", Tag(4, Frame24("TIT2", B("\x03" "h\xC3\xA9"))), "TmoxID3v23TIT2Tag", {}, "h\xC3\xA9"},
      {"ID3v2.4 multi-value: first value only", Tag(4, Frame24("TIT2", B("\x03" "Rock\x00Pop"))),
       "TmoxID3v23TIT2Tag", {}, "Rock"},
      {"only the encoding byte", Tag(3, Frame23("TIT2", B({0}))), "TmoxID3v23TIT2Tag", {}, ""},
      {"empty body", Tag(3, Frame23("TIT2", {})), "TmoxID3v23TIT2Tag", {}, ""},
      {"ID3v2.2", Tag(2, Frame22("TT2", B("\x00" "Title"))), "TmoxID3v22TT2Tag", {}, "Title"},
      {"ID3v2.2 UTF-16", Tag(2, Frame22("TT2", Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"T\u00EF")}))), "TmoxID3v22TT2Tag", {},
       "T\xC3\xAF"},
      {"unregistered T frame is text", Tag(3, Frame23("TQQQ", B("\x00" "odd"))), "TmoxID3v23CustomEncodingTextTag", {},
       "odd"},
      {"ID3v2.2 identifier padded with a space", Tag(3, Frame23("TSA ", B("\x00" "sort"))), "TmoxID3v23TSAx20Tag", {},
       "sort"},
      {"ID3v2.2 identifier padded with a zero byte", Tag(3, Frame23(std::string_view("TSP\0", 4), B("\x00" "x"))),
       "TmoxID3v23TSPx00Tag", {}, "x"},
  };
}
// clang-format on
const bool kTextInEveryEncodingAdded = AddFrameCases(TextInEveryEncoding);

TEST(TextFrames, TextInEveryEncoding) { ExpectFrames(TextInEveryEncoding()); }

// clang-format off
std::vector<FrameCase> NumberAndPositionGroupsAreNotSplit() {
  // Number and position frames keep their slash, so "3/12" stays one value instead of becoming a
  // list.
  return {
      {"TRCK", Tag(3, Frame23("TRCK", B("\x00" "3/12"))), "TmoxID3v23TRCKTag", {}, "3/12"},
      {"TPOS", Tag(4, Frame24("TPOS", B("\x00" "1/2"))), "TmoxID3v23TPOSTag", {}, "1/2"},
      {"TRK", Tag(2, Frame22("TRK", B("\x00" "3/12"))), "TmoxID3v22TRKTag", {}, "3/12"},
      {"TPA", Tag(2, Frame22("TPA", B("\x00" "1/2"))), "TmoxID3v22TPATag", {}, "1/2"},
      {"TYER is no date", Tag(3, Frame23("TYER", B("\x00" "2004"))), "TmoxID3v23TYERTag", {}, "2004"},
      {"TDA", Tag(2, Frame22("TDA", B("\x00" "0605"))), "TmoxID3v22TDATag", {}, "0605"},
      {"TCP padded", Tag(3, Frame23("TCP ", B("\x00" "1"))), "TmoxID3v23TCPx20Tag", {}, "1"},
  };
}
// clang-format on
const bool kNumberAndPositionGroupsAreNotSplitAdded = AddFrameCases(NumberAndPositionGroupsAreNotSplit);

TEST(TextFrames, NumberAndPositionGroupsAreNotSplit) { ExpectFrames(NumberAndPositionGroupsAreNotSplit()); }

// clang-format off
std::vector<FrameCase> ListsSplitAtSlash() {
  // Lists split at each slash, drop empty pieces and join with ", " without trimming. So "A / B"
  // gives "A " and " B", rendered "A ,  B". A text of only slashes renders as nothing.
  return {
      {"empty pieces skipped", Tag(3, Frame23("TPE1", B("\x00" "A/B//C/"))), "TmoxID3v23TPE1Tag", {}, "A, B, C"},
      {"names are split too", Tag(3, Frame23("TPE1", B("\x00" "AC/DC"))), "TmoxID3v23TPE1Tag", {}, "AC, DC"},
      {"pieces are not trimmed", Tag(3, Frame23("TCOM", B("\x00" "A / B"))), "TmoxID3v23TCOMTag", {}, "A ,  B"},
      {"only slashes", Tag(3, Frame23("TEXT", B("\x00" "//"))), "TmoxID3v23TEXTTag", {}, ""},
      {"leading slash", Tag(3, Frame23("TOLY", B("\x00" "/A"))), "TmoxID3v23TOLYTag", {}, "A"},
      {"ID3v2.4 multi-value: first value only", Tag(4, Frame24("TOPE", B("\x03" "A/B\x00" "C"))),
       "TmoxID3v23TOPETag", {}, "A, B"},
      {"UTF-16", Tag(3, Frame23("TPE1", Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"\u00C9/F")}))), "TmoxID3v23TPE1Tag", {},
       "\xC3\x89, F"},
      {"ID3v2.2 TP1", Tag(2, Frame22("TP1", B("\x00" "A/B//C/"))), "TmoxID3v22TP1Tag", {}, "A, B, C"},
      {"ID3v2.2 TCM", Tag(2, Frame22("TCM", B("\x00" "AC/DC"))), "TmoxID3v22TCMTag", {}, "AC, DC"},
  };
}
// clang-format on
const bool kListsSplitAtSlashAdded = AddFrameCases(ListsSplitAtSlash);

TEST(TextFrames, ListsSplitAtSlash) { ExpectFrames(ListsSplitAtSlash()); }

// List items keep duplicates in body order: "B/A/B" gives three items.
TEST(TextFrames, ListItemsKeepDuplicatesInOrder) {
  // clang-format off
  LoadedTag loaded = LoadTag(Tag(3, Frame23("TPE1", B("\x00" "B/A/B"))));
  // clang-format on
  const auto* list = dynamic_cast<const TmoxID3v23CustomEncodingTextListTag*>(loaded.tag->GetItem(1));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Items().size(), 3u);
  EXPECT_EQ(U8(list->Items()[0].Text), "B");
  EXPECT_EQ(U8(list->Items()[1].Text), "A");
  EXPECT_EQ(U8(list->Items()[2].Text), "B");
}

// ParseDateValue reads fixed positions: year at 0-3, month 5-6, day 8-9, hour 11-12 and minute
// 14-15. Seconds and the separators between fields are never read, as the x/y/z/w case shows.
// Fewer than four year digits, or year 0, make the value invalid. A bad field resets itself and
// every later field. Month 13 or 00 gives month 1 and day 1. Day 30 in February keeps month 2 with
// day 1. Hour 24 zeroes hour and minute, and minute 60 zeroes only the minute.
TEST(TextFrames, DateValueByCharacterPositions) {
  struct Case {
    const char16_t* text;
    TmoxDateValue expected;
  } cases[] = {
      {u"2004", {true, 2004, 1, 1, 0, 0}},
      {u"2004-05-06T24:30", {true, 2004, 5, 6, 0, 0}},
      {u"2004-13-01", {true, 2004, 1, 1, 0, 0}},
      {u"2004-05-06T12:30:59", {true, 2004, 5, 6, 12, 30}},
      {u"2004-05-06T12:60", {true, 2004, 5, 6, 12, 0}},
      {u"2004-05-06T12", {true, 2004, 5, 6, 12, 0}},
      {u"2004-05", {true, 2004, 5, 1, 0, 0}},
      {u"2004-5", {true, 2004, 1, 1, 0, 0}},
      {u"2004x05y06z07w08", {true, 2004, 5, 6, 7, 8}},
      {u"2004-02-30", {true, 2004, 2, 1, 0, 0}},
      {u"2000-02-29", {true, 2000, 2, 29, 0, 0}},
      {u"1900-02-29", {true, 1900, 2, 1, 0, 0}},
      {u"2004-04-31", {true, 2004, 4, 1, 0, 0}},
      {u"2004-00-10", {true, 2004, 1, 1, 0, 0}},
      {u"2004-ab", {true, 2004, 1, 1, 0, 0}},
      {u"0000", {}},
      {u"abcd", {}},
      {u"200", {}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.text));
    const TmoxDateValue v = ParseDateValue(c.text);
    EXPECT_EQ(v.valid, c.expected.valid);
    // Invalid expectations leave their fields default, so only valid values are compared field by
    // field.
    if (!v.valid) continue;
    EXPECT_EQ(v.year, c.expected.year);
    EXPECT_EQ(v.month, c.expected.month);
    EXPECT_EQ(v.day, c.expected.day);
    EXPECT_EQ(v.hour, c.expected.hour);
    EXPECT_EQ(v.minute, c.expected.minute);
  }
}

// clang-format off
std::vector<FrameCase> RenderLocalDateAndTime() {
  // A valid date renders without a time when hour and minute are both zero, and otherwise with the
  // time and seconds shown as 00. Text that is not a valid date renders as it stands. In the C
  // locale this gives the ISO form shown.
  return {
      {"year only: a date without time", Tag(4, Frame24("TDRC", B("\x00" "2004"))), "TmoxID3v23TDRCTag", {}, "2004-01-01"},
      {"hour 24: the date stands", Tag(4, Frame24("TDRC", B("\x00" "2004-05-06T24:30"))), "TmoxID3v23TDRCTag", {},
       "2004-05-06"},
      {"month 13: 1 January", Tag(4, Frame24("TDRL", B("\x00" "2004-13-01"))), "TmoxID3v23TDRLTag", {}, "2004-01-01"},
      {"date and time, seconds never read", Tag(4, Frame24("TDRC", B("\x00" "2004-05-06T12:30:15"))),
       "TmoxID3v23TDRCTag", {}, "2004-05-06 12:30:00"},
      {"exactly midnight: no time", Tag(4, Frame24("TDEN", B("\x00" "2004-05-06T00:00"))), "TmoxID3v23TDENTag", {},
       "2004-05-06"},
      {"a minute past midnight", Tag(4, Frame24("TDTG", B("\x00" "2004-05-06T00:01"))), "TmoxID3v23TDTGTag", {},
       "2004-05-06 00:01:00"},
      {"not a date: raw text", Tag(4, Frame24("TDRC", B("\x00" "abcd"))), "TmoxID3v23TDRCTag", {}, "abcd"},
      {"empty text", Tag(4, Frame24("TDRC", B({0}))), "TmoxID3v23TDRCTag", {}, ""},
      {"empty body", Tag(4, Frame24("TDRC", {})), "TmoxID3v23TDRCTag", {}, ""},
      {"XDOR", Tag(3, Frame23("XDOR", B("\x00" "1999-12-31"))), "TmoxID3v23XDORTag", {}, "1999-12-31"},
      {"TDR padded", Tag(3, Frame23("TDR ", B("\x00" "1999-12-31T23:59"))), "TmoxID3v23TDRx20Tag", {},
       "1999-12-31 23:59:00"},
      {"ID3v2.2 TDR", Tag(2, Frame22("TDR", B("\x00" "1999-12-31T23:59"))), "TmoxID3v22TDRTag", {}, "1999-12-31 23:59:00"},
      {"UTF-16", Tag(3, Frame23("TDRC", Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"2010-03")}))), "TmoxID3v23TDRCTag", {},
       "2010-03-01"},
  };
}
// clang-format on
const bool kRenderLocalDateAndTimeAdded = AddFrameCases(RenderLocalDateAndTime);

TEST_F(DateTimeFrames, RenderLocalDateAndTime) { ExpectFrames(RenderLocalDateAndTime()); }

// clang-format off
std::vector<FrameCase> UrlFramesHaveNoEncodingByte() {
  // URL frames carry no encoding byte. The body is 1252 text up to the first zero byte, so a
  // leading zero leaves an empty URL. The ID3v2.2 WFD frame, by contrast, is a text frame with an
  // encoding byte.
  return {
      {"WCOM", Tag(3, Frame23("WCOM", B("http://buy.example/"))), "TmoxID3v23WCOMTag", {}, "http://buy.example/"},
      {"URL ends at a zero byte", Tag(4, Frame24("WOAF", B("http://a/\x00junk"))), "TmoxID3v23WOAFTag", {}, "http://a/"},
      {"URL in the 1252 code page", Tag(3, Frame23("WPUB", B({'h', 0xE9, 0x80}))), "TmoxID3v23WPUBTag", {},
       "h\xC3\xA9\xE2\x82\xAC"},
      {"WFED: a leading zero byte ends the URL", Tag(3, Frame23("WFED", B("\x00http://feed/"))), "TmoxID3v23WFEDTag", {},
       ""},
      {"WFD of ID3v2.2 is text with an encoding byte", Tag(2, Frame22("WFD", B("\x00http://feed/"))),
       "TmoxID3v22WFDTag", {}, "http://feed/"},
      {"WOAR", Tag(3, Frame23("WOAR", B("http://artist/"))), "TmoxID3v23WOARTag", {}, "http://artist/"},
  };
}
// clang-format on
const bool kUrlFramesHaveNoEncodingByteAdded = AddFrameCases(UrlFramesHaveNoEncodingByte);

TEST(TextFrames, UrlFramesHaveNoEncodingByte) { ExpectFrames(UrlFramesHaveNoEncodingByte()); }

// The description becomes the frame's name. An empty description falls back to the default WXXX
// name. When the URL part is empty and the description starts with an http or https scheme in any
// case, the description moves into the URL and the name falls back. Other schemes stay as the
// name. A description that looks like a URL is kept as the name when a URL follows it.
TEST(TextFrames, UserUrlNameAndSchemePrefix) {
  // The default name is computed at run time rather than written into the cases.
  const std::string wxxxName = U8(ID3v23FrameName("WXXX"));
  struct Case {
    const char* name;
    Bytes body;
    std::string frameName;
    const char* url;
    // clang-format off
  } cases[] = {
      {"description and URL", B("\x00Home\x00http://h/"), "Home", "http://h/"},
      {"empty description", B("\x00\x00http://h/"), wxxxName, "http://h/"},
      {"lower-case scheme moves into the URL", B("\x00http://example.com/"), wxxxName, "http://example.com/"},
      {"upper-case https", B("\x00HTTPS://X/\x00"), wxxxName, "HTTPS://X/"},
      {"URL present: description kept", B("\x00http://d/\x00http://u/"), "http://d/", "http://u/"},
      {"other scheme stays a description", B("\x00" "ftp://x/"), "ftp://x/", ""},
      {"UTF-16 description moves as 8-bit",
       Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"http://\u00E9/"), B({0, 0})}), wxxxName, "http://\xC3\xA9/"},
      {"only the encoding byte", B({0}), wxxxName, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTag loaded = LoadTag(Tag(3, Frame23("WXXX", c.body)));
    ASSERT_EQ(loaded.tag->Count(), 2);
    const TmoxMediaInfoItem* frame = loaded.tag->GetItem(1);
    EXPECT_EQ(frame->ClassType().name(), "TmoxID3v23WXXXTag");
    EXPECT_EQ(U8(frame->GetName()), c.frameName);
    EXPECT_EQ(U8(frame->GetValueText()), c.url);
  }
}

// Unlike WXXX, an empty description stays an empty name with no fallback. The value runs to the
// end of the body unless a zero byte ends the first value.
TEST(TextFrames, UserTextNameIsTheDescription) {
  struct Case {
    const char* name;
    Bytes body;
    const char* frameName;
    const char* value;
    // clang-format off
  } cases[] = {
      {"description and value", B("\x00Mood\x00" "calm"), "Mood", "calm"},
      {"empty description: empty name", B("\x00\x00" "calm"), "", "calm"},
      {"UTF-16, a mark on each string",
       Cat({B({1, 0xFF, 0xFE}), UTF16LE(u"M\u00F6"), B({0, 0, 0xFE, 0xFF, 0x00, 0x76})}), "M\xC3\xB6", "v"},
      {"value runs to the end", B("\x03" "D\x00" "a\xC3\xA9"), "D", "a\xC3\xA9"},
      {"ID3v2.4 multi-value: first value only", B("\x03" "D\x00" "a\x00" "b"), "D", "a"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built as ID3v2.4 so that the UTF-8 encoding byte 3 is accepted.
    LoadedTag loaded = LoadTag(Tag(4, Frame24("TXXX", c.body)));
    ASSERT_EQ(loaded.tag->Count(), 2);
    const TmoxMediaInfoItem* frame = loaded.tag->GetItem(1);
    EXPECT_EQ(frame->ClassType().name(), "TmoxID3v23TXXXTag");
    EXPECT_EQ(U8(frame->GetName()), c.frameName);
    EXPECT_EQ(U8(frame->GetValueText()), c.value);
  }
}

// Frames are also indexed by kind through Frames. Both WXXX frames enter the same list, and
// entries give access to their names.
TEST(TextFrames, UrlAndUserFramesEnterTheirLists) {
  // clang-format off
  LoadedTag loaded = LoadTag(Tag(3, Cat({Frame23("WOAR", B("http://a/")), Frame23("WCOM", B("http://c/")),
                                         Frame23("WXXX", B("\x00" "a\x00http://1/")),
                                         Frame23("WXXX", B("\x00" "b\x00http://2/")),
                                         Frame23("TXXX", B("\x00" "Mood\x00" "calm"))})));
  // clang-format on
  EXPECT_EQ(loaded.tag->Frames(TmoxID3FrameList::WOAR).size(), 1u);
  EXPECT_EQ(loaded.tag->Frames(TmoxID3FrameList::WXXX).size(), 2u);
  ASSERT_EQ(loaded.tag->Frames(TmoxID3FrameList::TXXX).size(), 1u);
  EXPECT_EQ(U8(loaded.tag->Frames(TmoxID3FrameList::TXXX)[0]->GetName()), "Mood");
}

// The same rejected encoding byte is tried in each frame family, so each family's reader is
// checked on its own.
TEST(TextFrames, UnknownEncodingFails) {
  struct Case {
    const char* name;
    Bytes frame;
    // clang-format off
  } cases[] = {
      {"text", Frame23("TIT2", B("\x04" "abc"))},
      {"list", Frame23("TPE1", B("\x04" "a/b"))},
      {"date", Frame23("TDRC", B("\x04" "2004"))},
      {"user URL", Frame23("WXXX", B("\x04" "d\x00http://u/"))},
      {"user text", Frame23("TXXX", B("\x04" "d\x00v"))},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ID3v2.3: the frame stays empty, the tag records the error and reading goes on.
    // clang-format off
    LoadedTag loaded = LoadTag(Tag(3, Cat({c.frame, Frame23("TALB", B("\x00" "next"))})));
    // clang-format on
    EXPECT_FALSE(loaded.failed);
    EXPECT_TRUE(loaded.tag->ParseError());
    ASSERT_EQ(loaded.tag->Count(), 3);
    EXPECT_EQ(U8(loaded.tag->GetItem(1)->GetValueText()), "");
    EXPECT_EQ(U8(loaded.tag->GetItem(2)->GetValueText()), "next");
  }
  // ID3v2.2: the failure ends the tag.
  for (const char* id : {"TT2", "TP1", "TDR", "WFD"}) {
    SCOPED_TRACE(id);
    // clang-format off
    LoadedTag loaded = LoadTag(Tag(2, Frame22(id, B("\x04" "abc"))));
    // clang-format on
    EXPECT_TRUE(loaded.failed);
    // In ID3v2.2 the load fails outright, and loadError holds the text of the failure.
    EXPECT_EQ(loaded.loadError, "Unknown encode");
  }
}

// Every registered member of the family answers to its identifier with its own class name and
// reads as its family.
TEST(TextFrames, FamilyMembersByIdentifier) {
  // The expected class name is the version prefix, then the identifier with a space spelled x20
  // and a zero byte x00, then "Tag". For example "TCP " in ID3v2.3 gives TmoxID3v23TCPx20Tag.
  struct Case {
    int version;
    std::vector<std::string_view> ids;
    const ID3ItemClass& family;
    // clang-format off
  } cases[] = {
      {2, {"CM1", "TAL", "TDS", "TEN", "TID", "TMT", "TP2", "TS2", "TSA", "TSC", "TSP", "TSS", "TST", "TT1", "TT2", "TT3", "WFD"},
       TmoxID3v22CustomEncodingTextTagClass},
      {2, {"TBP", "TCP", "TYE"}, TmoxID3v22CustomEncodingTextNumTagClass},
      {2, {"TRK"}, TmoxID3v22CustomEncodingTextNum2TagClass},
      {2, {"TPA"}, TmoxID3v22NumExTextTagClass},
      {2, {"TDA", "TIM"}, TmoxID3v22NumExTextTag2Class},
      {2, {"TCM", "TP1"}, TmoxID3v22CustomEncodingTextListTagClass},
      {2, {"TDR"}, TmoxID3v22CustomEncodingTextDateTimeTagClass},
      {3, {"TALB", "TCAT", "TCOP", "TDAT", "TDES", "TENC", "TGID", "TIME", "TIT1", "TIT2", "TIT3", "TKEY", "TMED",
           "TMOO", "TOAL", "TOFN", "TPE2", "TPE3", "TPE4", "TPUB", "TRSN", "TRSO", "TSO2", "TSOA", "TSOC", "TSOP",
           "TSOT", "TSRC", "ISRC", "TSSE", "TSST", "TSVS", "TT22", "TZZZ", "XSOP", "CM1 ", std::string_view("CM1\0", 4),
           "TSA ", std::string_view("TSA\0", 4), "TSP ", std::string_view("TSP\0", 4), "TST ",
           std::string_view("TST\0", 4), "WFD ", std::string_view("WFD\0", 4)},
       TmoxID3v23CustomEncodingTextTagClass},
      {3, {"TBPM", "TCMP", "TLEN", "TORY", "TSIZ", "TYER", "TCP ", std::string_view("TCP\0", 4)},
       TmoxID3v23CustomEncodingTextNumTagClass},
      {3, {"TPOS", "TRCK"}, TmoxID3v23CustomEncodingTextNum2TagClass},
      {3, {"TCOM", "TEXT", "TOLY", "TOPE", "TPE1"}, TmoxID3v23CustomEncodingTextListTagClass},
      {3, {"TDEN", "TDRC", "TDRL", "TDTG", "XDOR", "TDR ", std::string_view("TDR\0", 4)},
       TmoxID3v23CustomEncodingTextDateTimeTagClass},
      {3, {"WCOM", "WFED", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB"}, TmoxID3v23CustomTextTagClass},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (std::string_view id : c.ids) {
      std::string expected = c.version == 2 ? "TmoxID3v22" : "TmoxID3v23";
      for (char ch : id) expected += ch == ' ' ? "x20" : ch == '\0' ? "x00" : std::string(1, ch);
      expected += "Tag";
      SCOPED_TRACE(expected);
      // clang-format off
      const Bytes body = B("\x00" "x");
      // clang-format on
      LoadedTag loaded = LoadTag(c.version == 2 ? Tag(2, Frame22(id, body)) : Tag(3, Frame23(id, body)));
      // The same one-character text body suits every family, since none of these classes needs
      // more.
      ASSERT_EQ(loaded.tag->Count(), 2);
      const TmoxMediaInfoItem* frame = loaded.tag->GetItem(1);
      EXPECT_EQ(frame->ClassType().name(), expected);
      // The exact class name pins the member, and Is confirms that the same frame also answers as
      // its family class.
      EXPECT_TRUE(frame->Is(c.family));
    }
  }
  // clang-format off
  LoadedTag isrc = LoadTag(Tag(3, Frame23("ISRC", B("\x00" "x"))));
  // clang-format on
  EXPECT_TRUE(isrc.tag->GetItem(1)->Is(TmoxID3v23TSRCTagClass));
}

}  // namespace
