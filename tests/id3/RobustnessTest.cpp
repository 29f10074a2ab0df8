#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "id3/moxID3.h"
#include "tests/support/ByteBuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLargestTagSize = 0x0FFFFFFF;  // 7F 7F 7F 7F, the largest syncsafe size

// The peak resident size of this process so far, in bytes.
int64_t PeakRss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return int64_t(usage.ru_maxrss) * 1024;
}

// A tag header declaring `size` body bytes, whatever follows it.
Bytes Header(int major, uint32_t size, uint8_t flags = 0) {
  return Cat({B("ID3"),
              {uint8_t(major), 0, flags},
              {uint8_t((size >> 21) & 0x7F), uint8_t((size >> 14) & 0x7F), uint8_t((size >> 7) & 0x7F),
               uint8_t(size & 0x7F)}});
}

class TempFolder : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lorvane-robust-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    return path;
  }

  fs::path dir_;
};

// What a load leaves behind, compared as a whole.
struct Outcome {
  bool failed;
  int32_t tagEnd;
  bool parseError;
  std::vector<std::string> children;
  std::string report;
};

Outcome Load(TmoxStream& stream) {
  TmoxID3 tag;
  bool failed = false;
  try {
    tag.LoadFromStream(stream);
  } catch (const EmoxError&) {
    failed = true;
  }
  return {failed, tag.TagEnd(), tag.ParseError(), ChildClasses(tag), U8(tag.GetUnknownReport())};
}

void ExpectOutcome(const Outcome& actual, const Outcome& expected) {
  EXPECT_EQ(actual.failed, expected.failed);
  EXPECT_EQ(actual.tagEnd, expected.tagEnd);
  EXPECT_EQ(actual.parseError, expected.parseError);
  EXPECT_EQ(actual.children, expected.children);
  EXPECT_EQ(actual.report, expected.report);
}

using RobustnessFiles = TempFolder;

// Declared sizes are taken as far as the data goes and never reserved: each of these files
// is read from memory and from disk alike, without the memory its sizes claim. Every tag
// declares more than the file holds, so every tag ends with the file.
TEST_F(RobustnessFiles, DeclaredSizesLargerThanTheDataReserveNothing) {
  const Bytes title = Frame23("TIT2", B("\0Title"));
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    Bytes file;
    bool failed, parseError;
    Names children;
    const char* report;
    // clang-format off
  } cases[] = {
      {"tag of 0x0FFFFFFF bytes in a small file", Cat({Header(3, kLargestTagSize), title}), false, false,
       {"TmoxID3v22Header", "TmoxID3v23TIT2Tag"}, ""},
      {"ID3v2.3 frame of 0xFFFFFFFF bytes", Cat({Header(3, 40), title, B("TALB"), U32BE(0xFFFFFFFF), {0, 0}, B("\0x")}),
       false, true, {"TmoxID3v22Header", "TmoxID3v23TIT2Tag", "TmoxID3v23TALBTag"}, "Error"},
      {"ID3v2.4 frame of 0x0FFFFFFF bytes with a data length indicator, unsynchronised",
       Cat({Header(4, 20), B("TALB"), {0x7F, 0x7F, 0x7F, 0x7F}, {0, 0x03}, B("\0x")}), false, true,
       {"TmoxID3v22Header", "TmoxID3v23TALBTag"}, "Error"},
      {"ID3v2.4 data length indicator of 0x0FFFFFFF",
       Cat({Header(4, 40), B("TIT2"), {0, 0, 0, 8}, {0, 0x03}, {0x7F, 0x7F, 0x7F, 0x7F}, B("\0A\xFF\0")}), false, false,
       {"TmoxID3v22Header", "TmoxID3v23TIT2Tag"}, ""},
      {"ID3v2.2 frame of 0xFFFFFF bytes", Cat({Header(2, 20), B("TT2\xFF\xFF\xFF"), B("\0x")}), true, true,
       {"TmoxID3v22Header", "TmoxID3v22TT2Tag"}, "Error"},
      {"extended header of 0xFFFFFFFF bytes", Cat({Header(3, 30, 0x40), U32BE(0xFFFFFFFF), {0, 0}, title}), false, false,
       {"TmoxID3v22Header", "TmoxID3v22ExtendedHeader"}, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome expected{c.failed, int32_t(c.file.size()), c.parseError, c.children, c.report};
    TmoxMemoryStream memory(c.file.data(), c.file.size());
    ExpectOutcome(Load(memory), expected);

    const int64_t before = PeakRss();
    TmoxFileStream file(Write("tag.mp3", c.file));
    ExpectOutcome(Load(file), expected);
    EXPECT_LT(PeakRss() - before, int64_t(32) << 20);
  }
}

// A tag of the largest declared size, held in full by a sparse file: the body is copied once
// and the frame keeps one copy of its bytes, nothing more.
TEST_F(RobustnessFiles, A256MegabyteTagLoadsWithBoundedMemory) {
  const uint32_t frameSize = kLargestTagSize - 10;
  const std::string path = Write("large.mp3", Cat({Header(3, kLargestTagSize), B("XYZW"), U32BE(frameSize), {0, 0}}));
  ASSERT_EQ(::truncate(path.c_str(), 10 + kLargestTagSize), 0);

  const int64_t before = PeakRss();
  {
    TmoxFileStream file(path);
    TmoxID3 tag;
    tag.LoadFromStream(file);
    EXPECT_EQ(tag.TagEnd(), int32_t(10 + kLargestTagSize));
    EXPECT_FALSE(tag.ParseError());
    ASSERT_EQ(ChildClasses(tag), (std::vector<std::string>{"TmoxID3v22Header", "TmoxID3v23Tag"}));
    EXPECT_EQ(U8(tag.GetItem(1)->GetValueText()), std::to_string(frameSize) + " bytes");
    EXPECT_EQ(U8(tag.GetUnknownReport()), "XYZW");
  }
  EXPECT_LT(PeakRss() - before, 3 * int64_t(kLargestTagSize));
}

// A failed allocation during the parse is no frame error: it leaves the load as std::bad_alloc
// (the caller decides), where an Error report item would claim the tag is odd. A child process
// runs under an address-space limit that holds the tag's body but not the de-unsynchronised
// copy of its one large frame.
TEST_F(RobustnessFiles, AFailedAllocationLeavesTheLoad) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#else
  constexpr uint32_t kBody = 64u << 20;
  const std::string path =
      Write("unsynchronised.mp3", Cat({Header(3, kBody, 0x80), B("XYZW"), U32BE(kBody - 10), {0, 0}}));
  ASSERT_EQ(::truncate(path.c_str(), 10 + kBody), 0);
  const auto loadUnderLimit = [&path] {
    TmoxFileStream file(path);
    TmoxID3 tag;
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + kBody + kBody / 2;
    const rlimit asLimit{limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &asLimit) != 0) std::_Exit(3);
    try {
      tag.LoadFromStream(file);
    } catch (const std::bad_alloc&) {
      std::_Exit(0);
    }
    std::_Exit(tag.ParseError() ? 1 : 2);
  };
  EXPECT_EXIT(loadUnderLimit(), ::testing::ExitedWithCode(0), "");
#endif
}

// Tags of very many small frames are read and freed in time linear in their frames: each
// frame leaves the container and its kind list from the back, where it stands.
TEST(Robustness, TagsOfManySmallFramesAreReadAndFreed) {
  constexpr size_t kFrames = 100'000;
  auto repeated = [](const Bytes& frame) {
    Bytes body;
    body.reserve(frame.size() * kFrames);
    for (size_t i = 0; i < kFrames; ++i) body.insert(body.end(), frame.begin(), frame.end());
    return body;
  };
  struct Case {
    const char* name;
    Bytes tag;
    const char* frameClass;
  } cases[] = {
      {"ID3v2.2 frames of six bytes", Tag(2, repeated(Frame22("XYZ", {}))), "TmoxID3v22Tag"},
      {"listed frames", Tag(3, repeated(Frame23("WOAR", {}))), "TmoxID3v23WOARTag"},
      {"description-keyed frames", Tag(3, repeated(Frame23("TXXX", B("\0d\0v")))), "TmoxID3v23TXXXTag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTag loaded = LoadTag(c.tag);
    EXPECT_FALSE(loaded.failed);
    ASSERT_EQ(loaded.tag->Count(), int(kFrames + 1));
    EXPECT_EQ(loaded.tag->GetItem(int(kFrames))->ClassType().name(), c.frameClass);
    loaded.tag.reset();
  }
}

// Frames of a megabyte are read in one pass over their bytes, however their fields repeat.
TEST(Robustness, LargeFramesAreReadInOnePass) {
  constexpr size_t kRepeats = 500'000;
  auto repeated = [](std::string_view piece) {
    Bytes out;
    for (size_t i = 0; i < kRepeats; ++i) out.insert(out.end(), piece.begin(), piece.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes frame;
    size_t valueSize;
  } cases[] = {
      {"text list of separators", Frame24("TPE1", Cat({B("\0"), repeated("/"), B("a/b")})), 4},
      {"genre of escaped parentheses", Frame24("TCON", Cat({B("\0"), repeated("((")})), kRepeats},
      {"languages", Frame24("TLAN", Cat({B("\0"), repeated(std::string_view("eng\0", 4))})), kRepeats * 5 - 2},
      {"unsynchronised text", Frame24("TIT2", Cat({B("\0"), repeated(std::string_view("\xFF\0", 2))}), 0, 0x02),
       kRepeats},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTag loaded = LoadTag(Tag(4, c.frame));
    EXPECT_FALSE(loaded.tag->ParseError());
    ASSERT_EQ(loaded.tag->Count(), 2);
    EXPECT_EQ(loaded.tag->GetItem(1)->GetValueText().size(), c.valueSize);
  }
}

}  // namespace
