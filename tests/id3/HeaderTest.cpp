/*
 * Covers the tag-level structures around the frames: recognising and reading the ID3v2 header,
 * syncsafe sizes, PeekID3v2Extent's size and frame start from a tag's first bytes, header flag
 * names, the extended header, the ID3v1 block at the end of a stream and the frame-name tables.
 * Tests read a structure straight from a TmoxMemoryStream or load a whole tag with LoadTag and
 * check its children.
 */
#include <gtest/gtest.h>

#include "id3/moxID3.h"
#include "mediainfo/moxSwap.h"
#include "tests/support/ByteBuilder.h"

namespace {

// Size bytes 00 00 02 01 are syncsafe, 2*128 + 1 = 257, so the tag ends at 10 + 257;
// CanLoadFromStream only peeks and leaves the position at 0.
TEST(TagHeader, RecognisesID3AndReadsVersionAndFlags) {
  const Bytes bytes = B({0x49, 0x44, 0x33, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01});
  TmoxMemoryStream stream(bytes.data(), bytes.size());
  EXPECT_TRUE(TmoxID3v22HeaderClass.CanLoadFromStream(stream));
  EXPECT_EQ(stream.Position(), 0);
  LoadedTag loaded = LoadTag(Cat({bytes, Zeros(257)}));
  const TmoxID3v22Header* header = loaded.tag->Header();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->MajorVersion(), 3);
  EXPECT_EQ(header->Revision(), 0);
  EXPECT_EQ(header->Flags(), 0);
  EXPECT_EQ(loaded.tag->TagEnd(), 10 + 257);
  EXPECT_EQ(U8(header->GetValueText()), "ID3v3.0");
}

TEST(TagHeader, CanLoadFromStream) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool expected;
  } cases[] = {
      {"ID3", B("ID3\x04"), true},
      {"fourth byte ignored", B("ID3\xFF"), true},
      {"ID2", B("ID2\x03"), false},
      {"lowercase", B("id3\x03"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmoxMemoryStream stream(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(TmoxID3v22HeaderClass.CanLoadFromStream(stream), c.expected);
    EXPECT_EQ(stream.Position(), 0);
  }
  // Only the three magic bytes are compared, case-sensitively, yet a stream of three bytes throws
  // rather than returning false.
  TmoxMemoryStream shortStream(std::vector<uint8_t>{'I', 'D', '3'});
  EXPECT_THROW(TmoxID3v22HeaderClass.CanLoadFromStream(shortStream), EmoxError);
}

TEST(TagHeader, FlagsAndValueText) {
  // Flags byte 0x50 has bits 6 and 4 set; these six bytes are enough to load, and five are not.
  TmoxMemoryStream stream(B({'I', 'D', '3', 4, 0, 0x50}));
  TmoxID3v22Header header(TmoxID3v22HeaderClass, nullptr);
  header.LoadFromStream(stream);
  EXPECT_TRUE(header.GetFlag(6));
  EXPECT_TRUE(header.GetFlag(4));
  EXPECT_FALSE(header.GetFlag(7));
  EXPECT_EQ(U8(header.GetValueText()), "ID3v4.0");
  TmoxMemoryStream tooShort(B("ID3\x04\x00"));
  EXPECT_THROW(header.LoadFromStream(tooShort), EmoxError);
}

TEST(SyncSafe, MasksTopBits) {
  const uint8_t a[] = {0x7F, 0x7F, 0x7F, 0x7F}, b[] = {0xFF, 0xFF, 0xFF, 0xFF}, c[] = {0, 0, 2, 1};
  // Each byte gives 7 bits, so FF bytes decode like 7F to 0x0FFFFFFF.
  EXPECT_EQ(DecodeSyncSafe(a), 0x0FFFFFFFu);
  EXPECT_EQ(DecodeSyncSafe(b), 0x0FFFFFFFu);
  EXPECT_EQ(DecodeSyncSafe(c), 257u);
}

// A tag's extent from its first 10 bytes: the syncsafe body size, and 10 more for the footer of
// an ID3v2.4 tag that declares one; from 14 bytes, where the reader looks for the first frame.
TEST(TagHeader, PeekExtent) {
  struct Case {
    const char* name;
    Bytes head;
    bool tag;
    uint32_t bodySize;
    bool footer;
    int64_t tagSize;
    // After the header by default. With extended-header flag 0x40 and 14 bytes present it is 14
    // plus the extended size read plain: ID3v2.3 00 00 01 06 gives 14 + 262; ID3v2.4 6 gives 20;
    // ID3v2.2 reads the flag the same way, 14 + 8 = 22; with 13 bytes it stays 10.
    int64_t framesStart = 10;
  } cases[] = {
      {"ID3v2.3", B({'I', 'D', '3', 3, 0, 0, 0, 0, 0x02, 0x01}), true, 257, false, 267},
      {"top bits masked", B({'I', 'D', '3', 3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), true, 0x0FFFFFFF, false,
       0x0FFFFFFF + 10},
      {"ID3v2.4 with footer", B({'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 20}), true, 20, true, 40},
      {"footer flag of ID3v2.3", B({'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 20}), true, 20, false, 30},
      {"more bytes than the header", Cat({B({'I', 'D', '3', 2, 0, 0, 0, 0, 1, 0}), B("TT2")}), true, 128, false, 138},
      {"nine bytes", B({'I', 'D', '3', 3, 0, 0, 0, 0, 1}), false, 0, false, 0},
      {"no magic", B({'I', 'D', '2', 3, 0, 0, 0, 0, 1, 0}), false, 0, false, 0},
      {"extended header: a plain size", B({'I', 'D', '3', 3, 0, 0x40, 0, 0, 1, 0, 0, 0, 1, 6}), true, 128, false, 138,
       14 + 262},
      {"ID3v2.4 extended header: plain too", B({'I', 'D', '3', 4, 0, 0x40, 0, 0, 1, 0, 0, 0, 0, 6}), true, 128, false,
       138, 20},
      {"ID3v2.2 compression read as extended", B({'I', 'D', '3', 2, 0, 0x40, 0, 0, 1, 0, 0, 0, 0, 8}), true, 128, false,
       138, 22},
      {"extended header cut short", B({'I', 'D', '3', 3, 0, 0x40, 0, 0, 1, 0, 0, 0, 1}), true, 128, false, 138},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TagSize adds 10 for the header and 10 for a footer, which only ID3v2.4 honours: body 20
    // gives 40 there but 30 in ID3v2.3. Fewer than ten bytes or no "ID3" gives no extent.
    const std::optional<TmoxID3v2Extent> extent = PeekID3v2Extent(c.head);
    ASSERT_EQ(extent.has_value(), c.tag);
    if (!extent) continue;
    EXPECT_EQ(extent->BodySize, c.bodySize);
    EXPECT_EQ(extent->Footer, c.footer);
    EXPECT_EQ(extent->TagSize(), c.tagSize);
    EXPECT_EQ(extent->FramesStart(), c.framesStart);
    EXPECT_EQ(Bytes(extent->SizeBytes.begin(), extent->SizeBytes.end()),
              Bytes(c.head.begin() + 6, c.head.begin() + 10));
  }
}

// Header flags by name in the layout of each version; reserved bits have none.
TEST(TagHeader, FlagNames) {
  struct Case {
    int major, index;
    const char* name;
  } cases[] = {
      {2, kTagUnsynchronisation, "unsynchronisation"},
      {2, kTagCompression, "compression"},
      {2, kTagExperimental, nullptr},
      {3, kTagExtendedHeader, "extended header"},
      {3, kTagExperimental, "experimental"},
      {3, kTagFooter, nullptr},
      {4, kTagFooter, "footer present"},
      {4, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "/" + std::to_string(c.index));
    // Null for bits a version does not name: experimental in ID3v2.2, the footer in ID3v2.3, bit 3
    // in ID3v2.4.
    const char* name = TagFlagName(c.major, c.index);
    EXPECT_EQ(name ? std::string(name) : "(none)", c.name ? std::string(c.name) : "(none)");
  }
}

TEST(ExtendedHeader, TakesFourPlusItsPlainSize) {
  struct Case {
    const char* name;
    Bytes bytes;
    int64_t consumed;
    Bytes flags, padding, crc;
    int64_t fieldBytes;  // read exactly, the rest skipped
  } cases[] = {
      {"size 6: flags, rest skipped", B({0, 0, 0, 6, 0x80, 0x01, 1, 2, 3, 4, 9, 9}), 10, B({0x80, 0x01}), Zeros(4),
       Zeros(4), 6},
      {"size 10: CRC skipped", B({0, 0, 0, 10, 0x80, 0, 0, 0, 1, 0, 5, 6, 7, 8}), 14, B({0x80, 0}), B({0, 0, 1, 0}),
       Zeros(4), 10},
      {"size 14: CRC kept", B({0, 0, 0, 14, 0x80, 0, 0, 0, 1, 0, 5, 6, 7, 8, 9, 9, 9, 9}), 18, B({0x80, 0}),
       B({0, 0, 1, 0}), B({5, 6, 7, 8}), 14},
      {"size 2: only flags", B({0, 0, 0, 2, 0x40, 0}), 6, Zeros(2), Zeros(4), Zeros(4), 4},
      {"size past the end", B({0, 0, 0, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 68, B({1, 2}), B({3, 4, 5, 6}),
       B({7, 8, 9, 10}), 14},
  };
  // Each reading moves 4 + size bytes, size read plain, even past the stream's end: 64 moves 68 in
  // 14 bytes. FieldBytes maps 2 to 4, 6 and 10 to themselves, 14 and 64 to 14; unread fields stay
  // zero, so size 10 keeps padding but no CRC.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmoxMemoryStream stream(c.bytes.data(), c.bytes.size());
    TmoxID3v22ExtendedHeader header(TmoxID3v22ExtendedHeaderClass, nullptr);
    header.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), c.consumed);
    EXPECT_EQ(Bytes(header.FlagBytes(), header.FlagBytes() + 2), c.flags);
    EXPECT_EQ(Bytes(header.PaddingSize(), header.PaddingSize() + 4), c.padding);
    EXPECT_EQ(Bytes(header.CRC(), header.CRC() + 4), c.crc);
    EXPECT_EQ(TmoxID3v22ExtendedHeader::FieldBytes(LoadBE32(c.bytes.data())), c.fieldBytes);
  }
}

// With size 64 the fields must be read in full, and only 3 of their bytes are present.
TEST(ExtendedHeader, ShortFieldsFail) {
  TmoxMemoryStream stream(B({0, 0, 0, 0x40, 1, 2, 3}));
  TmoxID3v22ExtendedHeader header(TmoxID3v22ExtendedHeaderClass, nullptr);
  EXPECT_THROW(header.LoadFromStream(stream), EmoxError);
}

TEST(ExtendedHeader, SizePastTheBodyLeavesNoFramesAndNoError) {
  LoadedTag loaded = LoadTag(Tag(3, Cat({B({0, 0, 0, 2, 0, 0}), B({0, 0, 0, 0x7F})}), 0x40));
  ASSERT_FALSE(loaded.failed);
  EXPECT_FALSE(loaded.tag->ParseError());
  EXPECT_EQ(ChildClasses(*loaded.tag), (std::vector<std::string>{"TmoxID3v22Header", "TmoxID3v22ExtendedHeader"}));
}

TEST(ExtendedHeader, AnID3v24SizeSkipsIntoTheFirstFrame) {
  // The plain reading of a 6-byte ID3v2.4 extended header moves 10 bytes: 4 into the frame.
  const Bytes body = Cat({B({0, 0, 0, 6, 1, 0}), Frame24("TIT2", B("\x00Title")), Zeros(8)});
  // The skip lands 4 bytes into TIT2, so no frame is found after the extended header.
  LoadedTag loaded = LoadTag(Tag(4, body, 0x40));
  EXPECT_EQ(ChildClasses(*loaded.tag), (std::vector<std::string>{"TmoxID3v22Header", "TmoxID3v22ExtendedHeader"}));
}

TEST(ID3v1, BlocksAtTheEnd) {
  // The ID3v1 block is the last 128 bytes, "TAG" plus 125; the enhanced block is 227, "TAG+" plus
  // 223, before it. Either magic is recognised; 127 bytes are not.
  Bytes v1 = Cat({B("TAG"), Zeros(125)});
  Bytes enhanced = Cat({B("TAG+"), Zeros(223)});
  struct Case {
    const char* name;
    Bytes stream;
    bool recognised;
    bool hasEnhanced;
  } cases[] = {
      {"exactly 128 bytes", v1, true, false},
      {"127 bytes", Bytes(v1.begin(), v1.end() - 1), false, false},
      {"TAG+ and TAG", Cat({Zeros(7), enhanced, v1}), true, true},
      {"TAG+ without TAG", Cat({enhanced, Zeros(128)}), true, true},
      {"no magic", Zeros(400), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmoxMemoryStream stream(c.stream.data(), c.stream.size());
    EXPECT_EQ(TmoxID31HeaderClass.CanLoadFromStream(stream), c.recognised);
    EXPECT_EQ(stream.Position(), 0);
    if (!c.recognised) continue;
    TmoxID31Header header(TmoxID31HeaderClass, nullptr);
    header.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(Bytes(header.ID3v1Block(), header.ID3v1Block() + 128), Bytes(c.stream.end() - 128, c.stream.end()));
    // The enhanced block's first byte serves as the presence test: 'T' only when it was found.
    EXPECT_EQ(header.EnhancedBlock()[0] == 'T', c.hasEnhanced);
    if (c.hasEnhanced) {
      EXPECT_EQ(Bytes(header.EnhancedBlock(), header.EnhancedBlock() + 227), enhanced);
    }
  }
}

TEST(ID3v1, MeasuredFromTheEndOfTheID3v2Tag) {
  const Bytes v1 = Cat({B("TAG"), Zeros(125)});
  // The ID3v2 body swallows part of the ID3v1 block: fewer than 128 bytes are left after it.
  LoadedTag near = LoadTag(Cat({Tag(3, Zeros(20)), v1}));
  EXPECT_EQ(ChildClasses(*near.tag).back(), "TmoxID31Header");
  // The header declares 30 body bytes but 10 follow, so the tag ends 20 bytes into the ID3v1
  // block, leaving 108, and no TmoxID31Header is added.
  LoadedTag overlapping = LoadTag(Cat({B("ID3\x03\x00\x00"), B({0, 0, 0, 30}), Zeros(10), v1}));
  EXPECT_EQ(ChildClasses(*overlapping.tag), std::vector<std::string>{"TmoxID3v22Header"});
}

TEST(FrameNames, TablesAndFallback) {
  struct Case {
    std::string id;
    const char* expected;
  } v23[] = {
      // clang-format off
      {std::string("TCP\0", 4), "Compilation"}, {"TCP ", "TCP "},
      {"TIME", "Date recorded"},                {"TORY", "Original date released"},
      {"XDOR", "Original date released"},       {"ISRC", "ISRC"},
      {"RVA2", "Relative volume adjustment"},   {"WORS", "Internet radio staion web URL"},
      {"TMED", "Media Type"},                   {"TFLT", "File Type"},
      {"TBPM", "Beats-per-minute"},             {"COMM", "Comments"},
      {"TXXX", "TXXX"},                         {"APIC", "APIC"},
      {"ABC\x01", "ABC\\x01"},                  {"TDR ", "Date released"},
      // clang-format on
      {"\xFF\x41\x42\x43", "\\xFFABC"},
  };
  for (const Case& c : v23) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(U8(ID3v23FrameName(c.id)), c.expected);
  }
  EXPECT_EQ(U8(ID3v22FrameName("TIM")), "Time recorded");
  EXPECT_EQ(U8(ID3v22FrameName("TXX")), "TXX");
  // Each table is searched only for its version, so "TIT" in ID3v2.2 and "TT2 " in ID3v2.3 fall
  // back to the ID; bytes outside printable ASCII are escaped as \xNN.
  EXPECT_EQ(U8(ID3v22FrameName("TIT")), "TIT");  // no cross-version lookup
  EXPECT_EQ(U8(ID3v23FrameName("TT2 ")), "TT2 ");
}

}  // namespace
