/*
 * Checks how ID3 identifier and counter frames (UFID/UFI, PCST/PCS, PCNT, POPM, MCDI, RGAD) are
 * decoded and shown. A table of cases pairs tag bytes built with the support helpers with the
 * frame class and value text each should produce. AddFrameCases registers the table at static
 * initialisation, and ExpectFrames checks it. Further tests load tags with LoadTag and read the
 * typed accessors through dynamic_cast. They also check that a failing PCS body stops an ID3v2.2
 * load, and that UFID and UFI frames join and leave their tag's per-kind frame lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "id3/moxID3.h"
#include "tests/support/FrameCases.h"

namespace {

using namespace std::literals;

// clang-format off
std::vector<FrameCase> FrameCases() {
  // Each entry holds a case name, the tag bytes, the expected frame class, an expected name (left
  // as {} here), the expected value text, and whether the frame should be flagged as read with an
  // error. PCST bytes 01 02 03 04 show as 04030201: a little-endian 32-bit value printed in hex,
  // and a body shorter than four bytes gives 00000000. PCNT is big-endian, so 00 00 01 00 is 256,
  // and of nine bytes only the last eight count. RGAD needs exactly eight bytes; any other size
  // gives 0 0 0.
  return {
      {"UFID owner and identifier", Tag(3, Frame23("UFID", Cat({B("abc\0"sv), B({0x31, 0x09, 0xE9})}))),
       "TmoxID3v23UFIDTag", {}, u"abc: 1\\x09é", false},
      {"UFID without a zero byte is all owner", Tag(3, Frame23("UFID", B("http://example.org"))), "TmoxID3v23UFIDTag", {},
       u"http://example.org: ", false},
      {"UFID starting with a zero byte", Tag(3, Frame23("UFID", B({0, '4', '2'}))), "TmoxID3v23UFIDTag", {}, u": 42",
       false},
      {"UFID identifier bytes 00, 1F, 20, 7F, 80, FF",
       Tag(3, Frame23("UFID", B({'o', 0, 0x00, 0x1F, 0x20, 0x7F, 0x80, 0xFF}))), "TmoxID3v23UFIDTag", {},
       u"o: \\x00\\x1F \u007F\u0080\u00FF", false},
      {"UFID owner in the system code page", Tag(3, Frame23("UFID", B({0x80, 0xE9, 0, 0x80}))), "TmoxID3v23UFIDTag", {},
       u"€é: \u0080", false},
      {"UFID in ID3v2.4", Tag(4, Frame24("UFID", Cat({B("abc\0"sv), B({0x31})}))), "TmoxID3v23UFIDTag", {}, u"abc: 1",
       false},
      {"UFID of size 0", Tag(3, Frame23("UFID", {})), "TmoxID3v23UFIDTag", {}, u": ", false},
      {"UFI owner and identifier", Tag(2, Frame22("UFI", Cat({B("abc\0"sv), B({0x31, 0x09, 0xE9})}))),
       "TmoxID3v22UFITag", {}, u"abc: 1\\x09é", false},

      {"PCST little-endian as it lies", Tag(3, Frame23("PCST", B({1, 2, 3, 4}))), "TmoxID3v23PCSTTag", {}, u"04030201",
       false},
      {"PCST 00 00 00 01", Tag(3, Frame23("PCST", B({0, 0, 0, 1}))), "TmoxID3v23PCSTTag", {}, u"01000000", false},
      {"PCST bytes after the fourth are ignored", Tag(3, Frame23("PCST", B({0xAB, 0, 0, 0, 0xFF}))),
       "TmoxID3v23PCSTTag", {}, u"000000AB", false},
      {"PCST body too short", Tag(3, Frame23("PCST", B({1, 2, 3}))), "TmoxID3v23PCSTTag", {}, u"00000000", true},
      {"PCST of size 0", Tag(3, Frame23("PCST", {})), "TmoxID3v23PCSTTag", {}, u"00000000", false},
      {"PCS", Tag(2, Frame22("PCS", B({1, 2, 3, 4}))), "TmoxID3v22PCSTag", {}, u"04030201", false},

      {"PCNT of size 0", Tag(3, Frame23("PCNT", {})), "TmoxID3v23PCNTTag", {}, u"", false},
      {"PCNT 00 00 01 00", Tag(3, Frame23("PCNT", B({0, 0, 1, 0}))), "TmoxID3v23PCNTTag", {}, u"256", false},
      {"PCNT one zero byte", Tag(3, Frame23("PCNT", B({0}))), "TmoxID3v23PCNTTag", {}, u"0", false},
      {"PCNT of nine bytes keeps the last eight", Tag(3, Frame23("PCNT", B({1, 0, 0, 0, 0, 0, 0, 0, 5}))),
       "TmoxID3v23PCNTTag", {}, u"5", false},
      {"PCNT with the top bit set is unsigned", Tag(3, Frame23("PCNT", B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}))),
       "TmoxID3v23PCNTTag", {}, u"18446744073709551614", false},

      {"POPM rating and e-mail", Tag(3, Frame23("POPM", Cat({B("abc\0"sv), B({196})}))), "TmoxID3v23POPMTag", {},
       u"196, (abc)", false},
      {"POPM without e-mail", Tag(3, Frame23("POPM", B({0, 5}))), "TmoxID3v23POPMTag", {}, u"5", false},
      {"POPM rating 255 with a counter", Tag(3, Frame23("POPM", B({0, 255, 0, 0, 1, 0}))), "TmoxID3v23POPMTag", {},
       u"255", false},
      {"POPM e-mail in the system code page", Tag(3, Frame23("POPM", B({'\x80', 0, 1}))), "TmoxID3v23POPMTag", {},
       u"1, (€)", false},
      {"POPM ending after the e-mail", Tag(3, Frame23("POPM", B("abc\0"sv))), "TmoxID3v23POPMTag", {}, u"0, (abc)",
       true},
      {"POPM e-mail without terminator", Tag(3, Frame23("POPM", B("abc"))), "TmoxID3v23POPMTag", {}, u"0, (abc)", true},

      {"MCDI", Tag(3, Frame23("MCDI", Zeros(804))), "TmoxID3v23MCDITag", {}, u"804 bytes", false},
      {"MCDI of size 0", Tag(3, Frame23("MCDI", {})), "TmoxID3v23MCDITag", {}, u"0 bytes", false},

      {"RGAD of 8 bytes", Tag(3, Frame23("RGAD", B({0, 0, 1, 0, 0x21, 0x0A, 0x40, 0x0B}))), "TmoxID3v23RGADTag", {},
       u"256 8458 16395", false},
      {"RGAD of 8 bytes, largest values", Tag(3, Frame23("RGAD", B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))),
       "TmoxID3v23RGADTag", {}, u"4294967295 65535 65535", false},
      {"RGAD of 7 bytes", Tag(3, Frame23("RGAD", B({0, 0, 1, 0, 0x21, 0x0A, 0x40}))), "TmoxID3v23RGADTag", {}, u"0 0 0",
       false},
      {"RGAD of 9 bytes", Tag(3, Frame23("RGAD", B({0, 0, 1, 0, 0x21, 0x0A, 0x40, 0x0B, 0}))), "TmoxID3v23RGADTag", {},
       u"0 0 0", false},
      {"RGAD of size 0", Tag(3, Frame23("RGAD", {})), "TmoxID3v23RGADTag", {}, u"0 0 0", false},
  };
}
// clang-format on

const bool kCasesAdded = AddFrameCases(FrameCases);

// A UFID value is the owner, a colon, then the identifier. Identifier bytes 00, 09 and 1F become
// \xNN escapes, while 20, 7F, 80 and FF pass through as the code points of the same value. The
// owner is decoded in the system code page. POPM shows the rating, then the e-mail in parentheses
// unless it is empty, and never the counter.
TEST(IdentifierFrames, ValuesOfLoadedFrames) { ExpectFrames(FrameCases()); }

TEST(IdentifierFrames, FieldsAsRead) {
  // The POPM body is the e-mail a@b and its terminator, rating 128, then the counter bytes 00 00
  // 01 00 00, which read big-endian as 65536. The RGAD bytes are the same as in the eight-byte
  // table case.
  LoadedTag loaded = LoadTag(Tag(3, Cat({Frame23("UFID", Cat({B("owner\0"sv), B({1, 0, 2})})),
                                         Frame23("POPM", Cat({B("a@b\0"sv), B({128, 0, 0, 1, 0, 0})})),
                                         Frame23("RGAD", B({0, 0, 1, 0, 0x21, 0x0A, 0x40, 0x0B}))})));
  // The indices below rely on Frames returning frames in the order they were written.
  const std::vector<TmoxID3Item*> frames = Frames(*loaded.tag);
  ASSERT_EQ(frames.size(), 3u);
  const auto* ufid = dynamic_cast<TmoxID3v23UFIDTag*>(frames[0]);
  ASSERT_NE(ufid, nullptr);
  EXPECT_EQ(ufid->OwnerID(), "owner");
  // The raw data is every byte after the owner's terminator, including the zero byte inside the
  // identifier.
  EXPECT_EQ(ufid->RawData(), B({1, 0, 2}));
  const auto* popm = dynamic_cast<TmoxID3v23POPMTag*>(frames[1]);
  ASSERT_NE(popm, nullptr);
  EXPECT_EQ(popm->Email(), "a@b");
  EXPECT_EQ(popm->Rating(), 128);
  EXPECT_TRUE(popm->CounterPresent());
  EXPECT_EQ(popm->Counter(), 65536u);
  const auto* rgad = dynamic_cast<TmoxID3v23RGADTag*>(frames[2]);
  ASSERT_NE(rgad, nullptr);
  EXPECT_EQ(rgad->Peak(), 256u);
  EXPECT_EQ(rgad->RadioAdjustment(), 8458);
  EXPECT_EQ(rgad->AudiophileAdjustment(), 16395);
}

// A PCS body that fails ends the ID3v2.2 parse: the failure reaches the caller.
TEST(IdentifierFrames, FailedPCSBodyEndsTheTag) {
  LoadedTag loaded = LoadTag(Tag(2, Cat({Frame22("PCS", B({1, 2})), Frame22("TT2", B("\0x"sv))})));
  EXPECT_TRUE(loaded.failed);
  EXPECT_EQ(loaded.loadError, "Stream read error");
}

TEST(IdentifierFrames, UniqueFileIdentifiersEnterAndLeaveTheirContainerLists) {
  LoadedTag v23 =
      LoadTag(Tag(3, Cat({Frame23("UFID", B("a\0\x01"sv)), Frame23("PCNT", B({1})), Frame23("UFID", B("b\0\x02"sv))})));
  const std::vector<TmoxID3Item*> frames = Frames(*v23.tag);
  ASSERT_EQ(frames.size(), 3u);
  // The PCNT frame between the two UFID frames is skipped, so the UFID list holds just the first
  // and third frames, in file order.
  EXPECT_EQ(v23.tag->Frames(TmoxID3FrameList::UFID), (std::vector<TmoxID3Item*>{frames[0], frames[2]}));
  // Deleting a frame through its own pointer removes it from the tag's UFID list, leaving only the
  // first frame.
  delete frames[2];
  EXPECT_EQ(v23.tag->Frames(TmoxID3FrameList::UFID), (std::vector<TmoxID3Item*>{frames[0]}));
  // The two lists are kept apart: an ID3v2.3 tag fills only the UFID list, and an ID3v2.2 tag only
  // the UFI list.
  EXPECT_TRUE(v23.tag->Frames(TmoxID3FrameList::UFI).empty());

  LoadedTag v22 = LoadTag(Tag(2, Frame22("UFI", B("a\0\x01"sv))));
  EXPECT_EQ(v22.tag->Frames(TmoxID3FrameList::UFI), Frames(*v22.tag));
  EXPECT_TRUE(v22.tag->Frames(TmoxID3FrameList::UFID).empty());
}

}  // namespace
