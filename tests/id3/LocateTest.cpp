/*
 * Tests LocateOtherID3Tags, which looks for ID3 tags other than one at a stream's start. It
 * searches inside RIFF/WAV and AIFF/AIFC chunks, at the offset a DSF header names, directly after
 * an earlier tag, and appended before trailing APE, Lyrics3, TAG+ and ID3v1 blocks. Helpers build
 * each layout byte by byte, and At and Following build the expected TmoxID3Location values, which
 * are compared exactly. Other tests check that malformed input ends the search without throwing,
 * that reaching a cap is reported, that the stream position is restored, that only headers are
 * read, and that DescribeID3Location words each place.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "id3/moxID3.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FixtureScript.h"

namespace {

namespace fs = std::filesystem;
using P = TmoxID3Place;
using Found = std::vector<TmoxID3Location>;

// Least significant byte first; LE64 writes the low 32-bit word, then the high one.
Bytes LE32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes LE64(uint64_t v) { return Cat({LE32(uint32_t(v)), LE32(uint32_t(v >> 32))}); }
// Seven bits per byte with each top bit clear, most significant group first: 1000 = 7 * 128 + 104
// gives 00 00 07 68.
Bytes SyncSafe(uint32_t v) {
  return {uint8_t((v >> 21) & 0x7F), uint8_t((v >> 14) & 0x7F), uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)};
}

// A RIFF chunk (sizes little-endian) or an AIFF chunk (big-endian), padded to even.
Bytes RiffChunk(std::string_view id, const Bytes& body, uint32_t size) {
  // The separate size lets a chunk declare more than its body holds. An odd body gets one zero pad
  // byte (body.size() % 2), and the pad is never counted in the size.
  return Cat({B(id), LE32(size), body, Zeros(body.size() % 2)});
}
Bytes RiffChunk(std::string_view id, const Bytes& body) { return RiffChunk(id, body, uint32_t(body.size())); }
Bytes AiffChunk(std::string_view id, const Bytes& body) {
  return Cat({B(id), U32BE(uint32_t(body.size())), body, Zeros(body.size() % 2)});
}
// The size covers "WAVE" plus all chunks, so the first chunk starts at offset 12. Form uses the
// same layout with a big-endian size.
Bytes Riff(const Bytes& chunks) { return Cat({B("RIFF"), LE32(uint32_t(4 + chunks.size())), B("WAVE"), chunks}); }
Bytes Form(std::string_view type, const Bytes& chunks) {
  return Cat({B("FORM"), U32BE(uint32_t(4 + chunks.size())), B(type), chunks});
}
// A DSF file's 28-byte header naming `metadata` as the tag's offset, then `rest`.
Bytes Dsf(uint64_t metadata, const Bytes& rest) {
  // The header holds "DSD ", its own size 28, the total file size, and the metadata offset, so
  // `rest` begins at offset 28.
  return Cat({B("DSD "), LE64(28), LE64(28 + rest.size()), LE64(metadata), rest});
}
// An ID3v2.4 footer for a body of `size` bytes.
Bytes Footer(uint32_t size) { return Cat({B("3DI"), {4, 0, 0x10}, SyncSafe(size)}); }
// An ID3v2.4 tag with its footer.
Bytes TagWithFooter(const Bytes& body) { return Cat({Tag(4, body, 0x10), Footer(uint32_t(body.size()))}); }
// An APE tag of `items` bytes: its footer, and its header first when withHeader.
Bytes Ape(const Bytes& items, bool withHeader) {
  const uint32_t flags = withHeader ? 0x80000000u : 0;
  auto part = [&](uint32_t more) {
    // The size field counts the items plus the 32-byte footer, not the header. The 0x80000000 flag
    // says the tag has a header.
    return Cat({B("APETAGEX"), LE32(2000), LE32(uint32_t(items.size() + 32)), LE32(1), LE32(flags | more), Zeros(8)});
  };
  // The header's copy also sets 0x20000000, the APEv2 flag that marks the header itself; the
  // footer's copy does not.
  return Cat({withHeader ? part(0x20000000u) : Bytes{}, items, part(0)});
}
// 128 bytes in all: "TAG" and 125 zero bytes.
Bytes ID3v1() { return Cat({B("TAG"), Zeros(125)}); }
// A Lyrics3 v2 block: its fields, then their size in six digits and "LYRICS200".
Bytes Lyrics3v2(const std::string& fields) {
  const std::string block = "LYRICSBEGIN" + fields;
  // Room for the six digits and snprintf's terminating zero. The size counts "LYRICSBEGIN" and the
  // fields, but not the size digits or "LYRICS200".
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", block.size());
  return B(block + size + "LYRICS200");
}
// A Lyrics3 v1 block: the lyrics between "LYRICSBEGIN" and "LYRICSEND".
Bytes Lyrics3v1(const std::string& lyrics) { return B("LYRICSBEGIN" + lyrics + "LYRICSEND"); }
// 227 bytes in all: "TAG+" and 223 zero bytes.
Bytes TagPlus() { return Cat({B("TAG+"), Zeros(223)}); }

// A small tag: 22 bytes (10 of header, one 12-byte frame).
const Bytes kTag = Tag(4, Frame24("TIT2", B({3, 'x'})));
// 10 bytes of tag header, a 10-byte frame header and the 2-byte body.
const int64_t kTagSize = 22;

TmoxID3Location At(P place, int64_t offset, int64_t size, std::string chunk = {}) {
  return {place, std::move(chunk), offset, size};
}
// A tag following the one before it, the number-th of the file.
TmoxID3Location Following(int64_t offset, int64_t size, int number = 2) {
  return {P::Following, {}, offset, size, number};
}

Found Locate(const Bytes& bytes) {
  TmoxMemoryStream stream(bytes.data(), bytes.size());
  return LocateOtherID3Tags(stream);
}

// One line per location, used in failure messages so a mismatch shows what was actually found.
std::string Show(const Found& found) {
  std::string out;
  for (const auto& l : found) out += DescribeID3Location(l) + " size " + std::to_string(l.Size) + "; ";
  return out;
}

// Each place a tag can stand, written as a tagger would.
TEST(LocateOtherTags, FindsEachPlace) {
  // 24 bytes: an 8-byte chunk header and a 16-byte body.
  const Bytes fmt = RiffChunk("fmt ", Zeros(16));
  // An odd-sized data chunk and its pad byte: 12 + 24 + 18 = 54, the id3 chunk's body at 62.
  const Bytes oddData = RiffChunk("data", Zeros(9));
  // Chunk offsets are those of the chunk bodies. With two ID3 chunks, the first body is at 12 + 8
  // = 20 and the second at 20 + 22 + 8 = 50. In AIFF, COMM takes 26 bytes and SSND's 7-byte body
  // is padded to 16 bytes in all, so 12 + 26 + 16 + 8 = 62. For DSF, 28 header bytes plus 40 zeros
  // put the tag at 68.
  struct Case {
    const char* name;
    Bytes bytes;
    Found found;
  } cases[] = {
      {"a file without tags", Zeros(1000), {}},
      {"a tag at the start only", Cat({kTag, Zeros(500)}), {}},
      {"WAV, \"id3 \" chunk after a padded chunk",
       Riff(Cat({fmt, oddData, RiffChunk("id3 ", kTag)})),
       {At(P::RiffChunk, 62, kTagSize, "id3 ")}},
      {"WAV, \"ID3 \" chunk",
       Riff(Cat({fmt, RiffChunk("ID3 ", kTag), RiffChunk("data", Zeros(8))})),
       {At(P::RiffChunk, 44, kTagSize, "ID3 ")}},
      {"WAV, two ID3 chunks",
       Riff(Cat({RiffChunk("id3 ", kTag), RiffChunk("ID3 ", kTag)})),
       {At(P::RiffChunk, 20, kTagSize, "id3 "), At(P::RiffChunk, 50, kTagSize, "ID3 ")}},
      {"AIFF, \"ID3 \" chunk after a padded chunk",
       Form("AIFF", Cat({AiffChunk("COMM", Zeros(18)), AiffChunk("SSND", Zeros(7)), AiffChunk("ID3 ", kTag)})),
       {At(P::AiffChunk, 12 + 26 + 16 + 8, kTagSize, "ID3 ")}},
      {"AIFC, \"id3 \" chunk",
       Form("AIFC", Cat({AiffChunk("FVER", Zeros(4)), AiffChunk("id3 ", kTag)})),
       {At(P::AiffChunk, 32, kTagSize, "id3 ")}},
      {"DSF, the tag at the offset its header names",
       Dsf(28 + 40, Cat({Zeros(40), kTag})),
       {At(P::DsfMetadata, 68, kTagSize)}},
      {"a second tag right after the first", Cat({kTag, kTag, Zeros(50)}), {Following(22, kTagSize)}},
      {"a second tag after a first with a footer", Cat({TagWithFooter(Zeros(5)), kTag}), {Following(25, kTagSize)}},
      {"a third tag after the second",
       Cat({kTag, Tag(3, Zeros(4)), kTag}),
       {Following(22, 14), Following(36, kTagSize, 3)}},
      {"appended at the end", Cat({Zeros(100), TagWithFooter(Zeros(6))}), {At(P::Appended, 100, 26)}},
      {"appended before an ID3v1 block",
       Cat({Zeros(100), TagWithFooter(Zeros(6)), ID3v1()}),
       {At(P::Appended, 100, 26)}},
      {"appended before TAG+ and ID3v1 blocks",
       Cat({Zeros(100), TagWithFooter(Zeros(6)), TagPlus(), ID3v1()}),
       {At(P::Appended, 100, 26)}},
      {"appended before an APE tag",
       Cat({Zeros(100), TagWithFooter(Zeros(6)), Ape(Zeros(40), false)}),
       {At(P::Appended, 100, 26)}},
      {"appended before an APE tag with a header and an ID3v1 block",
       Cat({Zeros(600), TagWithFooter(Zeros(6)), Ape(Zeros(400), true), ID3v1()}),
       {At(P::Appended, 600, 26)}},
      {"appended before a Lyrics3 v2 block and an ID3v1 block",
       Cat({Zeros(100), TagWithFooter(Zeros(6)), Lyrics3v2("IND00003110LYR00005la la"), ID3v1()}),
       {At(P::Appended, 100, 26)}},
      {"appended before a Lyrics3 v1 block and an ID3v1 block",
       Cat({Zeros(100), TagWithFooter(Zeros(6)), Lyrics3v1("la la\r\nLYRICS in the lyrics"), ID3v1()}),
       {At(P::Appended, 100, 26)}},
      {"appended before an APE tag, then a Lyrics3 v2 block",
       Cat({Zeros(100), TagWithFooter(Zeros(6)), Ape(Zeros(40), true), Lyrics3v2("LYR00002ok"), ID3v1()}),
       {At(P::Appended, 100, 26)}},
      {"appended before a Lyrics3 v2 block, then an APE tag",
       Cat({Zeros(100), TagWithFooter(Zeros(6)), Lyrics3v2("LYR00002ok"), Ape(Zeros(40), false), ID3v1()}),
       {At(P::Appended, 100, 26)}},
      {"a Lyrics3 v2 size that points before its start: nothing",
       Cat({Zeros(100), TagWithFooter(Zeros(6)), B("LYRICSBEGINxx999999LYRICS200"), ID3v1()}),
       {}},
      {"a Lyrics3 v1 end without its beginning: nothing",
       Cat({Zeros(100), TagWithFooter(Zeros(6)), B("la laLYRICSEND"), ID3v1()}),
       {}},
      {"a tag at the start, a second one and one appended",
       Cat({kTag, kTag, Zeros(30), TagWithFooter(Zeros(6)), ID3v1()}),
       {Following(22, kTagSize), At(P::Appended, 74, 26)}},
      {"WAV whose ID3 chunk ends the file with a footer: found once",
       Riff(RiffChunk("id3 ", TagWithFooter(Zeros(6)))),
       {At(P::RiffChunk, 20, 26, "id3 ")}},
      {"a second tag that ends the file with a footer: found once",
       Cat({kTag, TagWithFooter(Zeros(6))}),
       {Following(22, 26)}},
      {"an ID3 chunk whose tag declares more than the file holds",
       Riff(RiffChunk("id3 ", Cat({B("ID3"), {4, 0, 0}, SyncSafe(1000), Zeros(20)}))),
       {At(P::RiffChunk, 20, 30, "id3 ")}},
  };
  // TagWithFooter(Zeros(5)) is 10 + 5 + 10 = 25 bytes, and Tag(3, Zeros(4)) is 14, so the third
  // tag lands at 22 + 14 = 36. An appended tag of 26 bytes is found whatever TAG+, APE, Lyrics3 or
  // ID3v1 blocks follow it. A tag reachable both as a chunk or following tag and by its footer is
  // reported once. A tag declaring more than its chunk holds is clipped to the 10 + 20 = 30 bytes
  // present.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Found found = Locate(c.bytes);
    EXPECT_EQ(found, c.found) << Show(found);
  }
}

// Input that does not hold together ends the search cleanly, finding what was found before.
TEST(LocateOtherTags, EndsCleanlyOnHostileInput) {
  Bytes manyChunks;
  // kMaxID3SearchChunks - 1 chunks of 10 bytes each, so an id3 chunk after them is the last chunk
  // the walk reads.
  for (int i = 0; i < kMaxID3SearchChunks - 1; ++i) manyChunks = Cat({manyChunks, RiffChunk("junk", Zeros(2))});
  Bytes manyTags;
  // Empty ID3v2.3 tags are 10 bytes each, so every one claims to be followed by the next.
  for (int i = 0; i < 3 * kMaxID3FollowingTags; ++i) manyTags = Cat({manyTags, Tag(3, {})});
  Found boundedTags;
  // The i-th found tag sits at 10 * i and is numbered i + 1, because the tag at offset 0 is the
  // start tag and is not reported.
  for (int i = 1; i <= kMaxID3FollowingTags; ++i) boundedTags.push_back(Following(10 * i, 10, i + 1));
  // The third size byte, 0x80, has its top bit set, so the size is not syncsafe.
  const Bytes badSize = Cat({B("ID3"), {4, 0, 0}, B({0, 0, 0x80, 0})});
  struct Case {
    const char* name;
    Bytes bytes;
    Found found;
  } cases[] = {
      {"an empty file", {}, {}},
      {"a file of one byte", B("R"), {}},
      {"a RIFF header cut short", B("RIFF\0\0\0\0WA"), {}},
      {"a DSF header cut short", Cat({B("DSD "), LE64(28), LE64(0)}), {}},
      {"a chunk size beyond the file hides what follows",
       Riff(Cat({RiffChunk("data", Zeros(8), 0x7FFFFFF0), RiffChunk("id3 ", kTag)})),
       {}},
      {"a chunk size that overflows 32 bits with its pad byte",
       Riff(Cat({RiffChunk("data", Zeros(8), 0xFFFFFFFF), RiffChunk("id3 ", kTag)})),
       {}},
      {"a chunk ID that is no text ends the walk", Riff(Cat({B({1, 2, 3, 4}), LE32(0), RiffChunk("id3 ", kTag)})), {}},
      {"an ID3 chunk holding no tag", Riff(RiffChunk("id3 ", Zeros(30))), {}},
      {"an ID3 chunk whose tag header is not one", Riff(RiffChunk("id3 ", Cat({badSize, Zeros(20)}))), {}},
      {"the last chunk the walk reads",
       Riff(Cat({manyChunks, RiffChunk("id3 ", kTag)})),
       {At(P::RiffChunk, 12 + 10 * (kMaxID3SearchChunks - 1) + 8, kTagSize, "id3 ")}},
      {"a chunk beyond the chunks the walk reads",
       Riff(Cat({manyChunks, RiffChunk("junk", {}), RiffChunk("id3 ", kTag)})),
       {}},
      {"a DSF tag offset of zero (none)", Dsf(0, kTag), {}},
      {"a DSF tag offset into its own header", Dsf(10, kTag), {}},
      {"a DSF tag offset at the end of the file", Dsf(28 + 22, kTag), {}},
      {"a DSF tag offset beyond any file", Dsf(~uint64_t(0), kTag), {}},
      {"a DSF tag offset where no tag is", Dsf(28, Cat({Zeros(8), kTag})), {}},
      {"tags that claim to follow each other stop at the bound", manyTags, boundedTags},
      {"a second tag whose size byte is not syncsafe", Cat({kTag, badSize, Zeros(10)}), {}},
      {"a tag at the start declaring more than the file holds",
       Cat({B("ID3"), {4, 0, 0}, SyncSafe(0x0FFFFFFF), kTag}),
       {}},
      {"a footer whose size reaches before the file's start", Cat({Zeros(20), Footer(0x0FFFFFFF)}), {}},
      {"a footer whose size reaches one byte before the file's start", Cat({B("ID3"), Zeros(7), Footer(1)}), {}},
      {"a footer whose tag is the one at the start", TagWithFooter(Zeros(6)), {}},
      {"a footer whose header declares another size", Cat({Zeros(50), Tag(4, Zeros(6), 0x10), Footer(7)}), {}},
      {"a footer where no header is", Cat({Zeros(50), Zeros(16), Footer(6)}), {}},
      {"an APE tag larger than the file",
       Cat({Zeros(50), TagWithFooter(Zeros(6)), B("APETAGEX"), LE32(2000), LE32(100000), LE32(0), LE32(0), Zeros(8)}),
       {}},
      {"an APE tag smaller than its footer",
       Cat({Zeros(50), TagWithFooter(Zeros(6)), B("APETAGEX"), LE32(2000), LE32(8), LE32(0), LE32(0), Zeros(8)}),
       {}},
  };
  // Every case must return without throwing. In the one-byte-before case, the footer sits at
  // offset 10 and declares a 1-byte body, so the tag would start at 10 - 1 - 10 = -1. A DSF offset
  // of 28 + 22 = 50 equals the file length. An APE size of 8 is smaller than the 32-byte footer it
  // must include.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Found found;
    ASSERT_NO_THROW(found = Locate(c.bytes));
    EXPECT_EQ(found, c.found) << Show(found);
  }
}

// A search that stops at a cap while the file goes on says which cap it reached.
TEST(LocateOtherTags, SaysWhenACapEndedTheSearch) {
  auto chunks = [](int count) {
    Bytes bytes;
    // Each junk chunk is 10 bytes, so the file holds exactly `count` chunks after the RIFF header.
    for (int i = 0; i < count; ++i) bytes = Cat({bytes, RiffChunk("junk", Zeros(2))});
    return Riff(bytes);
  };
  auto tags = [](int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes = Cat({bytes, Tag(3, {})});
    // The trailing zeros keep the file going after the last tag, so stopping there is a cap and
    // not the file's end.
    return Cat({bytes, Zeros(20)});
  };
  struct Case {
    const char* name;
    Bytes bytes;
    size_t found;
    std::string cap;
  } cases[] = {
      {"as many chunks as the cap", chunks(kMaxID3SearchChunks), 0, ""},
      {"one chunk more", chunks(kMaxID3SearchChunks + 1), 0, "64 chunks"},
      {"as many following tags as the cap", tags(kMaxID3FollowingTags + 1), kMaxID3FollowingTags, ""},
      {"one following tag more", tags(kMaxID3FollowingTags + 2), kMaxID3FollowingTags, "8 following tags"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmoxMemoryStream stream(c.bytes.data(), c.bytes.size());
    // Prefilled to show that the search overwrites the text, setting it empty when no cap was
    // reached.
    std::string cap = "left from before";
    // kMaxID3FollowingTags + 1 tags is the start tag plus exactly the cap, so all are found and no
    // cap is named. One more tag leaves the last one unvisited.
    EXPECT_EQ(LocateOtherID3Tags(stream, &cap).size(), c.found);
    EXPECT_EQ(cap, c.cap);
  }
}

TEST(LocateOtherTags, KeepsTheStreamPosition) {
  const Bytes bytes = Cat({kTag, kTag, Zeros(30), TagWithFooter(Zeros(6))});
  TmoxMemoryStream stream(bytes.data(), bytes.size());
  // Starts away from 0; after the search, the two tags found are the following tag at 22 and the
  // appended one at 74.
  stream.Seek(17);
  EXPECT_EQ(LocateOtherID3Tags(stream).size(), 2u);
  EXPECT_EQ(stream.Position(), 17);
}

// A stream whose bytes are read through ReadAt, as a file's are, counting the reads.
class CountingStream : public TmoxStream {
public:
  // Only a length and no data pointer is given, so every read goes through ReadAt and is counted.
  explicit CountingStream(Bytes bytes) : bytes_(std::move(bytes)) { SetBytes(nullptr, int64_t(bytes_.size())); }
  int Reads = 0;
  int64_t BytesRead = 0;

protected:
  size_t ReadAt(int64_t pos, void* buffer, size_t count) override {
    ++Reads;
    // Clamps the read to the bytes left after pos.
    const size_t n = std::min(count, bytes_.size() - size_t(pos));
    std::memcpy(buffer, bytes_.data() + pos, n);
    BytesRead += int64_t(n);
    return n;
  }

private:
  Bytes bytes_;
};

// The search reads headers, never bodies, and the end of the file once.
TEST(LocateOtherTags, ReadsHeadersOnly) {
  Bytes chunks;
  // Five 200000-byte bodies, so reading any body would far exceed the byte bounds below.
  for (int i = 0; i < 5; ++i) chunks = Cat({chunks, RiffChunk("data", Zeros(200000))});
  struct Case {
    const char* name;
    Bytes bytes;
    int reads;          // at most
    int64_t bytesRead;  // at most
  } cases[] = {
      // The end, then the start.
      {"a file that is no container and has no tag", Zeros(1 << 20), 2, 355 + 28},
      // The end, the start, the header of the tag after the first.
      {"a file with a tag at the start", Cat({kTag, Zeros(1 << 20)}), 3, 355 + 28 + 10},
      // The end, the start, five chunk headers, the sixth chunk's header and its tag's header.
      {"WAV of large chunks", Riff(Cat({chunks, RiffChunk("id3 ", kTag)})), 2 + 5 + 2, 355 + 28 + 6 * 8 + 10},
      {"a chunk claiming more than the file", Riff(RiffChunk("data", Zeros(100), 0x7FFFFFFF)), 3, 355 + 28 + 8},
      // The APE tag's start lies before the end read at first: the footer before it costs one read,
      // the header it points to another.
      {"appended before a large APE tag", Cat({Zeros(100), TagWithFooter(Zeros(6)), Ape(Zeros(4000), true)}), 4,
       355 + 28 + 10 + 10},
  };
  // Reads and BytesRead are upper bounds. In the WAV case, 6 * 8 covers the five data chunk
  // headers and the id3 chunk header, and 10 covers its tag header.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingStream stream(c.bytes);
    LocateOtherID3Tags(stream);
    EXPECT_LE(stream.Reads, c.reads);
    EXPECT_LE(stream.BytesRead, c.bytesRead);
  }
}

// The text names the place, quotes the chunk ID, gives the offset in decimal, and turns a
// following tag's number into an ordinal word.
TEST(LocateOtherTags, DescribesWhereATagStood) {
  struct Case {
    TmoxID3Location location;
    const char* text;
  } cases[] = {
      {At(P::RiffChunk, 4096, 1, "id3 "), "RIFF chunk \"id3 \" at offset 4096"},
      {At(P::AiffChunk, 870, 1, "ID3 "), "AIFF chunk \"ID3 \" at offset 870"},
      {At(P::DsfMetadata, 8284, 1), "DSF metadata at offset 8284"},
      {Following(3943, 1), "second tag at offset 3943"},
      {Following(5000, 1, 3), "third tag at offset 5000"},
      {Following(6000, 1, 9), "ninth tag at offset 6000"},
      {At(P::Appended, 100, 1), "appended at offset 100"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeID3Location(c.location), c.text);
}

// Files written by real taggers through tests/data/make_container_fixtures.sh, in a temporary
// folder: each tag is found where its tagger put it and reads as the tagger wrote it.
class TaggedContainers : public FixtureScriptSuite<TaggedContainers> {
public:
  // The script the suite runs to write its fixture files into the folder Dir() returns.
  static constexpr const char* kScript = "make_container_fixtures.sh";
};

TEST_F(TaggedContainers, FindsEachTagWhereItsTaggerPutIt) {
  struct Case {
    const char* file;
    const char* tool;
    P place;
    const char* chunk;
    const char* title;
  } cases[] = {
      {"ffmpeg.aiff", "ffmpeg", P::AiffChunk, "ID3 ", "ffmpeg aiff"},
      {"mutagen.wav", "mutagen", P::RiffChunk, "id3 ", "mutagen wav"},
      {"mutagen.aiff", "mutagen", P::AiffChunk, "ID3 ", "mutagen aiff"},
      {"mutagen.dsf", "mutagen", P::DsfMetadata, "", "mutagen dsf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = Dir() / c.file;
    // A tagger that is not installed leaves its file unwritten, and the test is skipped.
    if (!fs::exists(path)) GTEST_SKIP() << c.tool << " is not installed";
    TmoxFileStream stream(path.string());
    // No tag at the start, so the tag found can only be one of the other places.
    ASSERT_FALSE(TmoxID3v22HeaderClass.CanLoadFromStream(stream));
    const Found found = LocateOtherID3Tags(stream);
    ASSERT_EQ(found.size(), 1u) << Show(found);
    EXPECT_EQ(found[0].Place, c.place);
    EXPECT_EQ(found[0].ChunkID, c.chunk);
    // Copies exactly the located span and loads it as a tag of its own.
    Bytes bytes(size_t(found[0].Size));
    stream.Seek(found[0].Offset);
    stream.ReadBuffer(bytes.data(), bytes.size());
    const LoadedTag loaded = LoadTag(bytes);
    ASSERT_FALSE(loaded.failed) << loaded.loadError;
    EXPECT_FALSE(loaded.tag->ParseError());
    // The whole declared tag: the tagger's padding ends where the chunk or file does.
    EXPECT_EQ(loaded.tag->TagEnd(), found[0].Size);
    bool titled = false;
    for (const TmoxID3Item* frame : Frames(*loaded.tag))
      titled |= frame->GetID() == "TIT2" && U8(frame->GetValueText()) == c.title;
    EXPECT_TRUE(titled);
    EXPECT_EQ(U8(loaded.tag->GetUnknownReport()), "TXXX:Mood");
  }
}

// A folder set when the tests are built. The test below is skipped when the folder is absent.
const fs::path kSamples = LORVANE_REALWORLD_SAMPLES;

// Real files a peer's tests keep: the second tag of duplicate_id3v2.mp3, and no further tag in
// files with APE and ID3v1 tags at their end.
TEST(RealWorldTagsElsewhere, FindsTheSecondTagOnly) {
  if (!fs::exists(kSamples)) GTEST_SKIP() << "real-world samples not configured: " << kSamples;
  for (const auto& entry : fs::directory_iterator(kSamples)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    TmoxFileStream stream(entry.path().string());
    const Found found = LocateOtherID3Tags(stream);
    if (name == "duplicate_id3v2.mp3")
      EXPECT_EQ(found, Found{Following(3943, 4106)}) << Show(found);
    else
      EXPECT_EQ(found, Found{}) << Show(found);
  }
}

}  // namespace
