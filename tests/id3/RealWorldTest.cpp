/*
 * Runs the ID3 reader over a directory of real sample files. For each file it checks whether a tag
 * is detected, where the tag ends, whether parsing flagged an error and what unknown-frame report
 * results. A second test checks that every loaded item can be queried without throwing. Both tests
 * are skipped when the sample directory does not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "id3/moxID3.h"
#include "tests/support/ByteBuilder.h"

namespace {

const std::filesystem::path kSamples = LORVANE_REALWORLD_SAMPLES;

// Real files with odd tags written by real tools: what the reader makes of each.
TEST(RealWorldTags, ReportsAndExtents) {
  if (!std::filesystem::exists(kSamples)) GTEST_SKIP() << "real-world samples not configured: " << kSamples;
  struct Case {
    const char* file;
    bool hasTag;
    int32_t tagEnd;
    bool parseError;
    const char* report;
  } cases[] = {
      {"005411.id3", true, 38402, false, ""},
      {"ape-id3v2.mp3", true, 1050, false, ""},
      {"broken-tenc.id3", true, 280, true, "Error"},
      {"compressed_id3_frame.mp3", true, 4088, true, "Error, APIC: Compression"},
      {"duplicate_id3v2.mp3", true, 3943, false, ""},
      {"excessive_alloc.mp3", true, 925, true, "Error, TXXX: Compression, TXXX:, 0091"},
      {"extended-header.mp3", true, 159, true, "Error, 2013"},
      {"id3v22-tda.mp3", true, 512, false, ""},
      {"itunes10.mp3", true, 10433, false, ""},
      {"rare_frames.mp3", true, 1007, false, "TXXX:userTextDescription1, TXXX:QuodLibet::userTextDescription2"},
      {"unsynch.id3", true, 186, true, "Error, 3TLE: Grouping, 3TLE"},
      {"unsynch24.id3", true, 28, false, ""},
      {"w000.mp3", true, 512, false, "W000"},
      {"garbage.mp3", false, 0, false, ""},
      {"ape-id3v1.mp3", false, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TmoxFileStream stream((kSamples / c.file).string());
    // Detection and loading share one stream. Files expected to fail detection have no tag and
    // skip the remaining checks.
    ASSERT_EQ(TmoxID3v22HeaderClass.CanLoadFromStream(stream), c.hasTag);
    if (!c.hasTag) continue;
    TmoxID3 tag;
    // Files expected to carry a parse error must still load without throwing; the error shows only
    // in ParseError and in the report.
    ASSERT_NO_THROW(tag.LoadFromStream(stream));
    EXPECT_EQ(tag.TagEnd(), c.tagEnd);
    EXPECT_EQ(tag.ParseError(), c.parseError);
    EXPECT_EQ(U8(tag.GetUnknownReport()), c.report);
  }
}

TEST(RealWorldTags, EveryItemRendersWithoutFailing) {
  if (!std::filesystem::exists(kSamples)) GTEST_SKIP() << "real-world samples not configured: " << kSamples;
  for (const auto& entry : std::filesystem::directory_iterator(kSamples)) {
    SCOPED_TRACE(entry.path().filename().string());
    TmoxFileStream stream(entry.path().string());
    TmoxID3 tag;
    // Load errors are swallowed so that items read before the error are still checked by the
    // accessor loop below.
    try {
      tag.LoadFromStream(stream);
    } catch (const EmoxError&) {
    }
    for (int i = 0; i < tag.Count(); ++i) {
      const TmoxMediaInfoItem* item = tag.GetItem(i);
      EXPECT_NO_THROW((void)item->GetID());
      EXPECT_NO_THROW((void)item->GetName());
      EXPECT_NO_THROW((void)item->GetValueText());
    }
    EXPECT_NO_THROW((void)tag.GetUnknownReport());
  }
}

}  // namespace
