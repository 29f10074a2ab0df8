/*
 * Checks tables of single-frame cases by loading each case's tag, and keeps a process-wide list of
 * case-table functions added through namespace-scope initialisers.
 */
#include "tests/support/FrameCases.h"

#include <gtest/gtest.h>

#include "mediainfo/moxText.h"

CaseText::CaseText(const char* utf8) : text(Utf8ToText(utf8)) {}

void ExpectFrames(std::span<const FrameCase> cases) {
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTag loaded = LoadTag(c.tag);
    EXPECT_EQ(loaded.loadError, "");
    const std::vector<TmoxID3Item*> frames = Frames(*loaded.tag);
    // ASSERT returns from ExpectFrames, so a case without exactly one frame also skips every later
    // case.
    ASSERT_EQ(frames.size(), 1u);
    // A null class name or an absent frame name leaves that check out.
    if (c.className) {
      EXPECT_EQ(frames[0]->ClassType().name(), c.className);
    }
    if (c.frameName) {
      EXPECT_EQ(U8(frames[0]->GetName()), U8(c.frameName->text));
    }
    EXPECT_EQ(U8(frames[0]->GetValueText()), U8(c.value.text));
    EXPECT_EQ(loaded.tag->ParseError(), c.parseError);
  }
}

namespace {

std::vector<std::vector<FrameCase> (*)()>& Tables() {
  // A function-local static, so the list exists before the first AddFrameCases call, whatever
  // order other files initialise in.
  static std::vector<std::vector<FrameCase> (*)()> tables;
  return tables;
}

}  // namespace

bool AddFrameCases(std::vector<FrameCase> (*cases)()) {
  Tables().push_back(cases);
  return true;
}

const std::vector<std::vector<FrameCase> (*)()>& FrameCaseTables() { return Tables(); }
