/*
 * Checks that PRIV frames render their data with a renderer chosen by the frame's owner string.
 * Each table row becomes a version 2.3 tag whose PRIV body is the owner, one zero byte, then the
 * data, and the owner is the expected item name. The table is also registered for the shared
 * coverage checks.
 */
#include <gtest/gtest.h>

#include "id3/moxID3.h"
#include "mediainfo/moxText.h"
#include "tests/support/FrameCases.h"

namespace {

// One PRIV frame per renderer class, named by its owner.
// clang-format off
std::vector<FrameCase> FrameCases() {
  // The expected values come from the renderer each owner selects. For example, the DWORD bytes 10
  // 27 00 00 are read little-endian as 0x2710 and shown as eight hex digits, and the GUID's first
  // four bytes 0 1 2 3 appear as 03020100.
  struct Case {
    const char* name;
    Bytes owner;
    Bytes data;
    const char* value;
  } cases[] = {
      {"plain owner, 8-bit text", B("owner.example"), B("abc\x00" "def"), "abc"},
      {"plain owner, empty data", B("owner.example"), {}, ""},
      {"GUID", B("WM/WMContentID"), B({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       "{03020100-0504-0706-0809-0A0B0C0D0E0F}"},
      {"GUID too short", B("WM/WMContentID"), Bytes(15, 1), "Stream read error"},
      {"GUID empty", B("WM/WMContentID"), {}, ""},
      {"DWORD", B("PeakValue"), B({0x10, 0x27, 0, 0}), "00002710"},
      {"DWORD too short", B("AverageLevel"), B({1, 2, 3}), "Stream read error"},
      {"DWORD empty", B("PeakValue"), {}, ""},
      {"hex", B("ZuneUserEditedFields"), B({0x01, 0xAB}), "01 AB"},
      {"hex empty", B("ZuneUserEditedFields"), {}, ""},
      {"UTF-8", B("XMP"), B("<x>\xC3\xA9\x00tail"), "<x>\xC3\xA9"},
      {"UTF-16", B("WM/Mood"), Cat({B({0xFF, 0xFE}), UTF16LE(u"Calm"), B({0, 0})}), "Calm"},
      {"UTF-16 big-endian mark", B("WM/Provider"), B({0xFE, 0xFF, 0, 'A', 0, 'B'}), "AB"},
      {"8-bit text class", B("TRAKTOR4"), B("abc"), "abc"},
  };
  std::vector<FrameCase> frameCases;
  for (const Case& c : cases)
    frameCases.push_back({c.name, Tag(3, Frame23("PRIV", Cat({c.owner, B({0}), c.data}))), nullptr,
                          AnsiToText(std::string(c.owner.begin(), c.owner.end())), c.value});
  return frameCases;
}
// clang-format on

const bool kCasesAdded = AddFrameCases(FrameCases);

TEST(PrivateFrames, RenderersByOwner) { ExpectFrames(FrameCases()); }

// Without a zero byte the whole body becomes the owner. A body that starts with zero gives an
// empty owner, which the report shows as a bare PRIV:.
TEST(PrivateFrames, OwnerWithoutTerminatorTakesTheWholeBody) {
  LoadedTag loaded = LoadTag(Tag(3, Frame23("PRIV", B("owner"))));
  EXPECT_EQ(U8(loaded.tag->GetItem(1)->GetName()), "owner");
  EXPECT_EQ(U8(loaded.tag->GetUnknownReport()), "PRIV:owner");
  LoadedTag emptyOwner = LoadTag(Tag(3, Frame23("PRIV", B("\x00"
                                                          "data"))));
  EXPECT_EQ(U8(emptyOwner.tag->GetUnknownReport()), "PRIV:");
}

}  // namespace
