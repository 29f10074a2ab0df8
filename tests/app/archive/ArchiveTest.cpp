/*
 * Tests the sample archive end to end. They cover how a sample's path becomes an entry name that
 * is safe, unique and at most 255 bytes, and a two-line entry comment. They also cover how added
 * samples are spooled and committed by appending to a ZIP file, and how a full disk, an unwritable
 * path, an address-space limit or a failed rename makes samples wait or be lost. Most tests build
 * a TSampleArchive with kManualCommits, add samples from memory streams, commit with Flush or
 * Close, then read the file back through libzip, Python's zipfile, unzip, zipinfo or bsdtar. The
 * Stored, Lost, Changed and LostReason counters are checked against what the file holds. Tests
 * that need a fresh process rerun this binary through /proc/<pid>/exe, filtered to a DISABLED_
 * test and configured by environment variables, and judge it by its exit status.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <zip.h>
#include <zlib.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "app/archive/LorvaneArchive.h"
#include "app/archive/LorvaneArchiveFile.h"
#include "app/archive/LorvaneArchiveWriter.h"
#include "app/archive/LorvaneSample.h"
#include "mediainfo/moxSwap.h"
#include "tests/app/support/ScanTestSupport.h"

namespace {

// Commits only on Flush and Close, so a test sees exactly what it committed.
constexpr TCommitPolicy kManualCommits{std::chrono::hours(1), 4};

// Text-like bytes that Deflate levels 6 and 9 compress differently.
Bytes Prose(size_t size) {
  // Fifteen words, matching the modulus 15 below that picks one; adding a word here without
  // raising that modulus leaves the new word unused.
  static const char* const kWords[] = {"tag ", "frame ", "title ", "artist ", "album ",   "cover ", "lyrics ", "the ",
                                       "of ",  "and ",   "ID3 ",   "sample ", "unknown ", "genre ", "year "};
  Bytes bytes;
  // A fixed seed makes every call with the same size return identical bytes, which lets a test
  // compress the data locally and compare the result with what the archive stored.
  uint32_t seed = 7;
  while (bytes.size() < size) {
    // A linear congruential step in unsigned 32-bit arithmetic, which wraps modulo 2^32; the word
    // is chosen from bits 16 and up rather than the low bits.
    seed = seed * 1664525u + 1013904223u;
    for (const char* c = kWords[(seed >> 16) % 15]; *c; ++c) bytes.push_back(static_cast<uint8_t>(*c));
  }
  // Appending whole words can overshoot size by up to one word minus one byte, so the buffer is
  // trimmed to exactly size.
  bytes.resize(size);
  return bytes;
}

// Compresses data as a raw Deflate stream (negative window bits: no zlib header or checksum), the
// form in which a ZIP Deflate entry holds its bytes. The result can therefore be compared byte for
// byte with an entry read back still compressed, but only if level, window and memory level match
// the archive's own compressor.
Bytes RawDeflate(const Bytes& data, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives an upper bound for the whole input, so the single Z_FINISH call below has
  // room for all output.
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END confirms that the one call consumed all input and ended the stream; total_out
  // then gives the real length to trim to.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Returns an entry's stored bytes without inflating them, for comparison with RawDeflate. An
// archive that does not open or a name that is missing yields an empty vector; if zip_fopen fails,
// the result is comp_size zero bytes.
Bytes CompressedEntry(const std::string& archive, const std::string& name) {
  int code = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) return {};
  zip_stat_t st;
  zip_stat_init(&st);
  Bytes bytes;
  if (zip_stat(za, name.c_str(), 0, &st) == 0) {
    bytes.resize(st.comp_size);
    // ZIP_FL_COMPRESSED makes zip_fread return the raw compressed data instead of the inflated
    // sample.
    zip_file_t* file = zip_fopen(za, name.c_str(), ZIP_FL_COMPRESSED);
    if (file) {
      zip_fread(file, bytes.data(), bytes.size());
      zip_fclose(file);
    }
  }
  // Opened read-only, so the archive is closed without writing anything back.
  zip_discard(za);
  return bytes;
}

// Adds the bytes as the sample of path; true when spooled.
bool AddSample(TSampleArchive& archive, const std::string& path, const Bytes& bytes) {
  TmoxMemoryStream stream(bytes.data(), bytes.size());
  // Every sample gets the one-item report ZZZZ, which the comment tests later expect as the second
  // line of an entry comment.
  return archive.Add(stream, static_cast<int64_t>(bytes.size()), TSample{path, {u"ZZZZ"}});
}

// Runs python3 over a script that writes the archive at sys.argv[1] (sys and zipfile imported);
// true when it succeeded.
bool WriteZipWithPython(const std::string& archive, const std::string& script, const TempDir& dir) {
  // The script is rewritten at the same name on each call, so one TempDir serves several calls.
  WriteFile(dir / "make.py", B("import sys, zipfile\n" + script));
  // Only a zero exit status counts as success, so a Python exception or a missing python3 both
  // return false.
  return std::system(("python3 '" + (dir / "make.py") + "' '" + archive + "'").c_str()) == 0;
}

// Runs python3 over a zipfile script with the archive as argv[1]; its stdout.
std::string PythonZip(const std::string& archive, const std::string& script, const TempDir& dir) {
  // The prelude opens sys.argv[1] as z, so every probe script reads the archive through z and only
  // adds its own lines.
  WriteFile(dir / "probe.py", B("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n" + script));
  // stdout goes to probe.out and is read back; stderr is not captured, so a failing probe shows up
  // only as a nonzero status.
  const std::string command = "python3 '" + (dir / "probe.py") + "' '" + archive + "' >'" + (dir / "probe.out") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const Bytes out = ReadFile(dir / "probe.out");
  return std::string(out.begin(), out.end());
}

// Each case maps a full sample path to the entry name EntryName builds. Every result must also fit
// kNameLimit, including names that replacement characters made longer.
TEST(TSampleArchiveNames, EntryNameIsTheBareNameInASafeForm) {
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"bare name of a path", "/music/rock/song.mp3", "song.mp3"},
      {"name without folder", "song.mp3", "song.mp3"},
      {"backslash is no folder separator", "/music/AC\\DC.mp3", "AC_DC.mp3"},
      {"UTF-8 kept", "/music/Caf\xC3\xA9.mp3", "Caf\xC3\xA9.mp3"},
      {"invalid UTF-8 replaced, not dropped",
       "/music/a\xFF"
       "b.mp3",
       "a\xEF\xBF\xBD"
       "b.mp3"},
      {"truncated sequence replaced", "/music/x\xC3.mp3", "x\xEF\xBF\xBD.mp3"},
      {"control characters ZIP names refuse", "/music/\x1B[1mbold\x07\x01.mp3", "?[1mbold??.mp3"},
      {"tab, line ends and DEL, which break listings", "/music/two\nlines\t\r\x7F.mp3", "two?lines???.mp3"},
      {"drive letter no extractor drops", "/music/C:evil.mp3", "C_evil.mp3"},
      {"lower-case drive letter", "/music/z:x", "z_x"},
      {"colon elsewhere kept", "/music/Artist: Title.mp3", "Artist: Title.mp3"},
      {"no drive without a letter", "/music/1:x.mp3", "1:x.mp3"},
      {"a name of 255 bytes kept whole", "/m/" + std::string(251, 'x') + ".mp3", std::string(251, 'x') + ".mp3"},
      {"replaced bytes cut to 255 at a character, keeping the extension", "/m/" + std::string(100, '\xFF') + ".mp3",
       [] {
         // 100 invalid bytes become 100 three-byte replacement characters, 300 bytes plus ".mp3".
         // Of 255 bytes, the extension takes 4, leaving 251, and the last whole character ends at
         // 249, so 83 replacements are kept.
         std::string cut;
         for (int i = 0; i < 83; ++i) cut += "\xEF\xBF\xBD";
         return cut + ".mp3";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TSampleArchive::EntryName(c.path), c.expected);
    // Checked separately from the exact match, so a wrong name that still overflows the limit
    // reports both failures.
    EXPECT_LE(TSampleArchive::EntryName(c.path).size(), TSampleArchive::kNameLimit);
  }
}

// The number goes in parentheses before the last dot, and a dot at the first character does not
// start an extension.
TEST(TSampleArchiveNames, NumberGoesBeforeTheExtension) {
  struct Case {
    const char* name;
    const char* in;
    int n;
    const char* expected;
  };
  const Case cases[] = {
      {"extension", "song.mp3", 2, "song (2).mp3"}, {"last extension only", "mix.tar.gz", 3, "mix.tar (3).gz"},
      {"no extension", "README", 2, "README (2)"},  {"leading dot is no extension", ".hidden", 2, ".hidden (2)"},
      {"two digits", "a.mp3", 12, "a (12).mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TSampleArchive::NumberedName(c.in, c.n), c.expected);
  }
}

// A name too long to take every number is cut once, the same for every number, at a character,
// so that name, number and extension stay within 255 bytes.
TEST(TSampleArchiveNames, LongNamesAreCutTheSameForEveryNumber) {
  const std::string e = "\xC3\xA9";  // two bytes
  std::string accents;
  for (int i = 0; i < 125; ++i) accents += e;
  struct Case {
    const char* name;
    std::string in;
    std::string stem;       // of the numbered names
    std::string extension;  // of the numbered names
  };
  // The longest number, 2147483647, takes 13 bytes with the space and parentheses, so stem and
  // extension share 255 - 13 = 242 bytes. That is why 238 + 4 stays whole while 239 + 4 loses one
  // byte. With two-byte accents, 238 bytes end on a character; after a leading "b", 237 would
  // split one, so 236 accent bytes are kept.
  const Case cases[] = {
      {"242 bytes take every number", std::string(238, 'a') + ".mp3", std::string(238, 'a'), ".mp3"},
      {"243 bytes are cut to 242", std::string(239, 'a') + ".mp3", std::string(238, 'a'), ".mp3"},
      {"255 bytes", std::string(251, 'a') + ".mp3", std::string(238, 'a'), ".mp3"},
      {"cut at a character", accents + ".mp3", accents.substr(0, 238), ".mp3"},
      {"cut at a character, odd", "b" + accents + ".mp3", "b" + accents.substr(0, 236), ".mp3"},
      {"no extension", std::string(255, 'a'), std::string(242, 'a'), ""},
      {"leading dot is no extension", "." + std::string(254, 'a'), "." + std::string(241, 'a'), ""},
      {"a long extension keeps what the stem leaves", "a." + std::string(253, 'x'), "a", "." + std::string(240, 'x')},
      {"a short stem leaves the rest to a long extension", std::string(100, 'a') + "." + std::string(154, 'x'),
       std::string(100, 'a'), "." + std::string(141, 'x')},
      {"a short extension is kept whole", std::string(230, 'a') + "." + std::string(24, 'x'), std::string(217, 'a'),
       "." + std::string(24, 'x')},
      {"a long extension keeps 32 bytes beside a long stem", std::string(220, 'a') + "." + std::string(34, 'x'),
       std::string(210, 'a'), "." + std::string(31, 'x')},
  };
  // Cases on extensions: a 25-byte extension beside a long stem stays whole (stem 242 - 25 = 217);
  // a 35-byte one is cut to 32 (stem 210); a stem of 1 or 100 bytes leaves 241 or 142 bytes to a
  // long extension.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same cut must serve every number, from one digit to ten, so names of one source differ
    // only in the number.
    for (const int n : {2, 10, 12345, 2147483647}) {
      const std::string numbered = TSampleArchive::NumberedName(c.in, n);
      EXPECT_EQ(numbered, c.stem + " (" + std::to_string(n) + ")" + c.extension) << n;
      EXPECT_LE(numbered.size(), TSampleArchive::kNameLimit);
    }
  }
}

// The key two entry names must not share: what a case-insensitive, normalizing file system or
// an extractor dropping drive letters makes of them.
TEST(TSampleArchiveNames, NameKeysAreWhatExtractorsMapToOneFile) {
  // same says whether the two names must produce one key. The last case shows that an underscore
  // left by EntryName's drive-letter replacement no longer counts as a drive.
  struct Case {
    const char* name;
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"case", "Song.MP3", "song.mp3", true},
      {"NFC and NFD", "caf\xC3\xA9.mp3", "cafe\xCC\x81.mp3", true},
      {"NFD and case", "CAFE\xCC\x81.mp3", "caf\xC3\xA9.mp3", true},
      {"drive letter", "C:evil.mp3", "evil.mp3", true},
      {"lower-case drive letter", "c:Evil.mp3", "EVIL.mp3", true},
      {"only one drive letter", "C:D:x", "x", false},
      {"Latin-1 and Latin Extended-A case", "\xC3\xBF\xC5\x93", "\xC5\xB8\xC5\x92", true},
      {"Greek final sigma", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", true},
      {"Cyrillic", "\xD0\x9C\xD0\xB8\xD1\x80", "\xD0\xBC\xD0\x98\xD0\xA0", true},
      {"dotless i as earlier versions compared it", "\xC4\xB1.mp3", "I.mp3", true},
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F", true},
      {"different names", "song.mp3", "song2.mp3", false},
      {"accent matters", "cafe.mp3", "caf\xC3\xA9.mp3", false},
      {"the colon of a kept drive letter", "C_evil.mp3", "evil.mp3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntryNameKey(c.a) == EntryNameKey(c.b), c.same);
  }
}

// Three samples cover a tiny tag, one larger than a copy chunk and an empty one; entries keep the
// order of adding, all use Deflate, and their times fall near the clock.
TEST(TSampleArchive, StoresEverySampleAsADeflateEntryUnderItsBareName) {
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  const Bytes small = UnknownTag();
  const Bytes large = Noise(3 * 1024 * 1024 + 17, 1);  // larger than one copy chunk
  const Bytes empty;
  // before and after bracket the archive's whole life, so each entry's modification time can be
  // checked to lie between them.
  const std::time_t before = std::time(nullptr);
  {
    TSampleArchive archive(path, {}, kManualCommits);
    EXPECT_TRUE(AddSample(archive, "/m/a.mp3", small));
    EXPECT_TRUE(AddSample(archive, "/m/sub/big.mp3", large));
    EXPECT_TRUE(AddSample(archive, "/m/Caf\xC3\xA9.mp3", empty));
    archive.Close();
    EXPECT_EQ(archive.Stored(), 3);
    EXPECT_EQ(archive.Lost(), 0);
    EXPECT_EQ(archive.LostReason(), "");
  }
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(UnzipAccepts(path));
  const std::vector<ZipEntry> entries = ReadZip(path);
  ASSERT_EQ(entries.size(), 3u);
  // ReadZip yields entries in archive order, which matches the order of the AddSample calls above.
  const Bytes* expected[] = {&small, &large, &empty};
  const char* names[] = {"a.mp3", "big.mp3", "Caf\xC3\xA9.mp3"};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(entries[i].Name, names[i]);
    EXPECT_EQ(entries[i].Data, *expected[i]);
    EXPECT_EQ(entries[i].Method, ZIP_CM_DEFLATE);
    // DOS times have a two-second grain.
    EXPECT_GE(entries[i].Modified, before - 2);
    EXPECT_LE(entries[i].Modified, after + 2);
  }
  // The UTF-8 flag (bit 11) marks the non-ASCII name; Python decodes names by it.
  TempDir probe;
  // In Python's zipfile, compress_type 8 is Deflate; only the entry whose name has bytes above
  // ASCII carries flag bit 0x800.
  EXPECT_EQ(
      PythonZip(path, "for i in z.infolist(): print(i.filename, i.flag_bits & 0x800 != 0, i.compress_type)\n", probe),
      "a.mp3 False 8\nbig.mp3 False 8\nCaf\xC3\xA9.mp3 True 8\n");
}

// The ASSERT below guards the test itself: if levels 6 and 9 gave equal bytes, matching level 6
// would prove nothing.
TEST(TSampleArchive, CompressesAtZlibLevelSix) {
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  const Bytes data = Prose(200000);
  ASSERT_NE(RawDeflate(data, 6), RawDeflate(data, 9)) << "the data must tell the levels apart";
  {
    TSampleArchive archive(path, {}, kManualCommits);
    ASSERT_TRUE(AddSample(archive, "/m/prose.mp3", data));
  }
  // The archive went out of scope without Close, and this read expects its destruction to have
  // committed the sample.
  EXPECT_EQ(CompressedEntry(path, "prose.mp3"), RawDeflate(data, 6));
}

// Names collide without regard to case and across commits, and a name that already looks numbered
// gets a number of its own.
TEST(TSampleArchive, SameNameGetsANumberBeforeItsExtension) {
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  const Bytes samples[] = {UnknownTag("one"), UnknownTag("two"), UnknownTag("three"), UnknownTag("four"),
                           UnknownTag("five")};
  {
    TSampleArchive archive(path, {}, kManualCommits);
    AddSample(archive, "/a/song.mp3", samples[0]);
    AddSample(archive, "/b/song.mp3", samples[1]);
    archive.Flush();  // the third meets the first two in the archive, not in the same batch
    AddSample(archive, "/c/Song.mp3", samples[2]);
    AddSample(archive, "/d/song (2).mp3", samples[3]);
    AddSample(archive, "/e/README", samples[4]);
  }
  const std::vector<ZipEntry> entries = ReadZip(path);
  // Song.mp3 meets song.mp3 and song (2).mp3 without case, so it takes 3; "song (2).mp3" is itself
  // taken, so its number goes after it.
  const char* names[] = {"song.mp3", "song (2).mp3", "Song (3).mp3", "song (2) (2).mp3", "README"};
  ASSERT_EQ(entries.size(), 5u);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(entries[i].Name, names[i]);
    EXPECT_EQ(entries[i].Data, samples[i]);
  }
}

// The contents of the regular files under dir, each once per file.
std::multiset<std::string> ContentsUnder(const std::string& dir) {
  std::multiset<std::string> contents;
  for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) {
      const Bytes bytes = ReadFile(entry.path().string());
      contents.emplace(bytes.begin(), bytes.end());
    }
  return contents;
}

// A shell command's output; fails the test when it fails.
std::string Output(const std::string& command, const TempDir& dir) {
  // The command runs through the shell, so callers quote its arguments with ShellQuote; output
  // goes to command.out in dir and is read back.
  EXPECT_EQ(std::system((command + " >" + ShellQuote(dir / "command.out")).c_str()), 0) << command;
  const Bytes out = ReadFile(dir / "command.out");
  return std::string(out.begin(), out.end());
}

// Names that extractors would put in one file (one case apart, NFC and NFD, a drive letter
// apart), that are too long to number, or that hold control characters: each sample's entry is
// listed on a line of its own and extracted to a file of its own by unzip, bsdtar and Python,
// and ordinary names keep their exact names.
TEST(TSampleArchive, EverySampleLandsInAFileOfItsOwnWhenExtracted) {
  // longName is 255 bytes, the full limit, so a second copy must be cut to 238 bytes before "
  // (2).mp3"; accents is 250 bytes of two-byte characters with the same budget.
  const std::string longName = std::string(251, 'x') + ".mp3";
  std::string accents;
  for (int i = 0; i < 125; ++i) accents += "\xC3\xA9";
  struct Case {
    const char* name;
    const char* before;  // a zipfile script writing the archive at sys.argv[1] first, or none
    std::vector<std::pair<std::string, std::string>> samples;  // path, entry name
  };
  // In the first case, names collide only through EntryNameKey (case, NFC against NFD, a dropped
  // drive letter), and each later one is numbered. In the second case, names stored earlier and
  // unsanitized, such as C:evil.mp3, still count as taken.
  const Case cases[] = {
      {"a new archive",
       nullptr,
       {
           {"/a/caf\xC3\xA9.mp3", "caf\xC3\xA9.mp3"},
           {"/b/cafe\xCC\x81.mp3", "cafe\xCC\x81 (2).mp3"},
           {"/c/Song.mp3", "Song.mp3"},
           {"/d/song.mp3", "song (2).mp3"},
           {"/e/SONG (2).mp3", "SONG (2) (2).mp3"},
           {"/f/evil.mp3", "evil.mp3"},
           {"/g/C:evil.mp3", "C_evil.mp3"},
           {"/h/c_evil.mp3", "c_evil (2).mp3"},
           {"/i/tab\there.mp3", "tab?here.mp3"},
           {"/j/tab\nhere.mp3", "tab?here (2).mp3"},
           {"/k/cr\rdel\x7F.mp3", "cr?del?.mp3"},
           {"/l/" + longName, longName},
           {"/m/" + longName, std::string(238, 'x') + " (2).mp3"},
           {"/n/" + accents + ".mp3", accents + ".mp3"},
           {"/o/" + accents + ".mp3", accents.substr(0, 238) + " (2).mp3"},
           {"/p/README", "README"},
           {"/q/Artist: Title.mp3", "Artist: Title.mp3"},
       }},
      {"an archive whose names an earlier version or another program stored",
       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "  for i, name in enumerate(['C:evil.mp3', 'CAFE\\u0301.MP3', 'x' * 251 + '.mp3']):\n"
       "    z.writestr(name, b'old %d' % i)\n",
       {
           {"/a/evil.mp3", "evil (2).mp3"},
           {"/b/caf\xC3\xA9.mp3", "caf\xC3\xA9 (2).mp3"},
           {"/c/" + longName, std::string(238, 'x') + " (2).mp3"},
       }},
  };
  // bsdtar is optional: found through command -v, and when it is missing only unzip and Python
  // extract.
  const bool bsdtar = std::system("command -v bsdtar >/dev/null 2>&1") == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, probe;
    const std::string path = dir / "ID3.0.zip";
    // An archive written by Python before the run stands for one from another program or an
    // earlier version.
    if (c.before) {
      ASSERT_TRUE(WriteZipWithPython(path, c.before, probe));
    }
    {
      TSampleArchive archive(path, {}, kManualCommits);
      for (const auto& [sample, entry] : c.samples) ASSERT_TRUE(AddSample(archive, sample, UnknownTag(sample)));
      archive.Close();
      EXPECT_EQ(archive.Lost(), 0) << archive.LostReason();
    }
    const std::vector<ZipEntry> entries = ReadZip(path);
    // The script's entries come first, so the samples start at index old; when there is no script,
    // old is 0.
    const size_t old = entries.size() - c.samples.size();
    ASSERT_EQ(entries.size(), c.samples.size() + (c.before ? 3 : 0));
    std::multiset<std::string> contents;
    std::set<std::u16string> keys;
    std::string names;
    for (size_t i = 0; i < entries.size(); ++i) {
      const ZipEntry& entry = entries[i];
      if (i >= old) {
        const auto& [sample, name] = c.samples[i - old];
        EXPECT_EQ(entry.Name, name) << sample;
        EXPECT_EQ(entry.Data, UnknownTag(sample));
      }
      EXPECT_LE(entry.Name.size(), TSampleArchive::kNameLimit);
      // One key per entry, across old and new entries alike: a duplicate key means two entries
      // that some extractor would write to one file.
      keys.insert(EntryNameKey(entry.Name));
      contents.emplace(entry.Data.begin(), entry.Data.end());
      names += entry.Name + "\n";
    }
    EXPECT_EQ(keys.size(), entries.size()) << "no two names are one file to an extractor";
    // The listings have a line for each entry.
    EXPECT_EQ(Output("unzip -Z1 " + ShellQuote(path), probe), names);
    EXPECT_EQ(
        PythonZip(path,
                  "import unicodedata\n"
                  "names = z.namelist()\n"
                  "keys = {unicodedata.normalize('NFC', n[2:] if n[1:2] == ':' else n).casefold() for n in names}\n"
                  "assert len(keys) == len(names), names\n"
                  "print('\\n'.join(names))\n",
                  probe),
        names);
    // Each extractor puts every entry in a file of its own.
    std::vector<std::pair<std::string, std::string>> extractors = {
        {"unzip", "unzip -q -o " + ShellQuote(path) + " -d " + ShellQuote(probe / "unzip")},
        {"python", "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' " +
                       ShellQuote(path) + " " + ShellQuote(probe / "python")},
    };
    // bsdtar extracts into the current directory, so the command creates the folder and changes
    // into it first.
    if (bsdtar)
      extractors.emplace_back("bsdtar", "mkdir " + ShellQuote(probe / "bsdtar") + " && cd " +
                                            ShellQuote(probe / "bsdtar") + " && bsdtar -xf " + ShellQuote(path));
    for (const auto& [extractor, command] : extractors) {
      SCOPED_TRACE(extractor);
      // The extractor's stderr is kept, so a failing extractor shows its own message in the
      // assertion.
      const int status = std::system((command + " 2>" + ShellQuote(probe / "extract.err")).c_str());
      const Bytes errors = ReadFile(probe / "extract.err");
      ASSERT_EQ(status, 0) << std::string(errors.begin(), errors.end());
      // Each extractor's folder must hold one file per entry with that entry's bytes; an entry
      // written over another would change the multiset.
      EXPECT_EQ(ContentsUnder(probe / extractor), contents);
    }
  }
  if (!bsdtar) std::cout << "bsdtar is not installed (package libarchive-tools): not extracted with it\n";
}

// Names the archive already holds, numbered or merely looking so, number a new sample as if every
// name were compared whole, without case.
TEST(TSampleArchive, NumbersCountOnlyWhereTheyWereGiven) {
  // The archive holds a plain name, numbered names, a name whose number has a leading zero, and a
  // name whose "(1)" was never given by this program.
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  TempDir probe;
  ASSERT_TRUE(WriteZipWithPython(path,
                                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "  for name in ['song.mp3', 'song (3).mp3', 'song (02).mp3', 'Track (2).MP3',\n"
                                 "               'a (1).mp3']:\n"
                                 "    z.writestr(name, b'old')\n",
                                 probe));
  // song.mp3 takes 2. SONG.mp3 finds song, song (2) and the stored song (3) taken, so it takes 4.
  // track (2).mp3 meets Track (2).MP3 whole and gets its own number. a.mp3 stays free because "a
  // (1).mp3" is not a numbered "a.mp3".
  const char* added[][2] = {
      {"/x/song.mp3", "song (2).mp3"},   {"/y/SONG.mp3", "SONG (4).mp3"}, {"/z/track (2).mp3", "track (2) (2).mp3"},
      {"/w/a (1).mp3", "a (1) (2).mp3"}, {"/v/a.mp3", "a.mp3"},           {"/u/song (02).mp3", "song (02) (2).mp3"},
  };
  {
    TSampleArchive archive(path, {}, kManualCommits);
    for (const auto& sample : added) AddSample(archive, sample[0], UnknownTag());
  }
  const std::vector<ZipEntry> entries = ReadZip(path);
  ASSERT_EQ(entries.size(), 5 + std::size(added));
  for (size_t i = 0; i < std::size(added); ++i) EXPECT_EQ(entries[5 + i].Name, added[i][1]);
}

// An archive from another program gains a numbered entry at its end, and its own entries,
// including one that is not a sample, keep their names and data.
TEST(TSampleArchive, AppendingKeepsTheEntriesAlreadyThere) {
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  TempDir probe;
  ASSERT_TRUE(WriteZipWithPython(path,
                                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "  z.writestr('song.mp3', b'old sample')\n"
                                 "  z.writestr('notes.txt', b'kept')\n",
                                 probe));
  {
    TSampleArchive archive(path, {}, kManualCommits);
    AddSample(archive, "/m/song.mp3", UnknownTag());
  }
  EXPECT_TRUE(UnzipAccepts(path));
  const std::vector<ZipEntry> entries = ReadZip(path);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Name, "song.mp3");
  EXPECT_EQ(entries[0].Data, B("old sample"));
  EXPECT_EQ(entries[1].Name, "notes.txt");
  EXPECT_EQ(entries[2].Name, "song (2).mp3");
  EXPECT_EQ(entries[2].Data, UnknownTag());
}

// The umask 027 applies while the archive file is first created, giving 0666 & ~027 = 0640. The
// file is then set to 0600 to show that a later commit keeps whatever mode the file has.
TEST(TSampleArchive, CommitLeavesStoredEntriesInPlaceAndKeepsTheFileMode) {
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  // umask is process-wide; it is restored right after the first Flush.
  const mode_t mask = ::umask(027);
  TSampleArchive archive(path, {}, kManualCommits);
  AddSample(archive, "/m/1.mp3", Noise(70000, 1));
  archive.Flush();
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
  std::filesystem::permissions(path, std::filesystem::perms(0600));
  const Bytes first = ReadFile(path);
  ASSERT_GE(first.size(), 22u);
  // The end-of-central-directory record gives where the entries end.
  const uint8_t* end = first.data() + first.size() - 22;
  // In the ZIP end-of-central-directory record, offset 16 holds the little-endian start of the
  // central directory, which is where the stored entries end.
  const size_t entriesEnd = end[16] | end[17] << 8 | end[18] << 16 | static_cast<size_t>(end[19]) << 24;

  AddSample(archive, "/m/2.mp3", Noise(50000, 2));
  archive.Close();
  const Bytes second = ReadFile(path);
  ASSERT_GT(second.size(), entriesEnd);
  // The second commit must not move or rewrite the first entry's bytes: everything before the old
  // central directory stays identical.
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + static_cast<ptrdiff_t>(entriesEnd), second.begin()));
  EXPECT_EQ(ReadZip(path).at(1).Data, Noise(50000, 2));
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
  // Only the archive remains in the folder, so no temporary file of either commit is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no temporary file is left";
}

// The fourth argument chooses the next name; each call advances chosen, so its final value shows
// how many names were tried.
TEST(TSampleArchive, NewArchiveWhoseNameWasTakenMovesToTheNextNameAndLeavesTheOtherAlone) {
  TempDir dir;
  int chosen = 0;
  TSampleArchive archive(dir / "a0.zip", {}, kManualCommits,
                         [&] { return dir / ("a" + std::to_string(++chosen) + ".zip"); });
  AddSample(archive, "/m/1.mp3", UnknownTag("1"));
  // Another run creates both names before this one commits.
  WriteFile(dir / "a0.zip", B("not ours"));
  WriteFile(dir / "a1.zip", B("not ours either"));
  archive.Flush();
  // a0 and a1 both exist when the first commit runs, so the chooser is called twice and the
  // archive takes a2.
  EXPECT_EQ(archive.Path(), dir / "a2.zip");
  EXPECT_EQ(ZipNames(dir / "a2.zip"), std::vector<std::string>{"1.mp3"});
  // Once created, the archive is this run's own: later commits append to it.
  AddSample(archive, "/m/2.mp3", UnknownTag("2"));
  archive.Close();
  EXPECT_EQ(ZipNames(dir / "a2.zip"), (std::vector<std::string>{"1.mp3", "2.mp3"}));
  EXPECT_EQ(archive.Stored(), 2);
  EXPECT_EQ(archive.Lost(), 0);
  EXPECT_EQ(ReadFile(dir / "a0.zip"), B("not ours"));
  EXPECT_EQ(ReadFile(dir / "a1.zip"), B("not ours either"));
  // Two calls to the chooser, and no further call once a2 is the archive's own.
  EXPECT_EQ(chosen, 2);
}

// The report callback fires only for committed samples, so reported follows what the file holds.
TEST(TSampleArchive, ArchiveOnDiskIsWholeAndHoldsOnlyCommittedSamples) {
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  std::vector<std::string> reported;
  TSampleArchive archive(
      path, [&](const TSample& s, const std::string&) { reported.push_back(s.Path); }, kManualCommits);
  AddSample(archive, "/m/1.mp3", UnknownTag("1"));
  // Nothing is created on disk until a commit.
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written before the first commit";
  archive.Flush();
  EXPECT_EQ(reported, std::vector<std::string>{"/m/1.mp3"});
  AddSample(archive, "/m/2.mp3", UnknownTag("2"));
  AddSample(archive, "/m/3.mp3", UnknownTag("3"));
  EXPECT_TRUE(UnzipAccepts(path));
  // Samples 2 and 3 are added but not yet committed, and the file on disk still holds only the
  // first and still opens.
  EXPECT_EQ(ZipNames(path), std::vector<std::string>{"1.mp3"});
  EXPECT_EQ(archive.Stored(), 1);
  archive.Close();
  EXPECT_EQ(ZipNames(path), (std::vector<std::string>{"1.mp3", "2.mp3", "3.mp3"}));
  EXPECT_EQ(reported, (std::vector<std::string>{"/m/1.mp3", "/m/2.mp3", "/m/3.mp3"}));
  EXPECT_EQ(archive.Stored(), 3);
  // Adding after Close returns false and counts the sample as lost.
  EXPECT_FALSE(AddSample(archive, "/m/4.mp3", UnknownTag("4"))) << "a closed archive takes no samples";
  EXPECT_EQ(archive.Lost(), 1);
}

// A policy whose age limit is zero makes every sample due at once, so a background commit happens
// without any Flush or Close. The test waits on the report callback and would hang if that commit
// never happened.
TEST(TSampleArchive, YoungSamplesAreCommittedWithoutAFlush) {
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  std::mutex mutex;
  std::condition_variable stored;
  int count = 0;
  TSampleArchive archive(
      path,
      [&](const TSample&, const std::string&) {
        std::lock_guard lock(mutex);
        ++count;
        stored.notify_all();
      },
      TCommitPolicy{std::chrono::milliseconds(0), 4});
  AddSample(archive, "/m/1.mp3", UnknownTag("1"));
  std::unique_lock lock(mutex);
  // The predicate makes the wait end even when the notify came before wait started.
  stored.wait(lock, [&] { return count == 1; });
  EXPECT_EQ(ZipNames(path), std::vector<std::string>{"1.mp3"});
}

TEST(TSampleArchive, SourceShorterThanItsSampleLosesOnlyThatSample) {
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  TSampleArchive archive(path, {}, kManualCommits);
  const Bytes shrunk = UnknownTag("shrunk");
  TmoxMemoryStream stream(shrunk.data(), shrunk.size());
  // The declared size is 100 bytes more than the stream holds, so reading the sample fails and Add
  // returns false.
  EXPECT_FALSE(archive.Add(stream, static_cast<int64_t>(shrunk.size()) + 100, TSample{"/m/shrunk.mp3", {u"ZZZZ"}}));
  EXPECT_EQ(archive.LostReason(), "Stream read error");
  // The failure is tied to that one sample; the archive keeps working for the next one.
  EXPECT_TRUE(AddSample(archive, "/m/next.mp3", UnknownTag("next")));
  archive.Close();
  EXPECT_EQ(archive.Stored(), 1);
  EXPECT_EQ(archive.Lost(), 1);
  const std::vector<ZipEntry> entries = ReadZip(path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Data, UnknownTag("next"));
}

// Each case gives a path the archive cannot write: a file that is not a ZIP, a missing parent
// folder, or a folder with the archive's name.
TEST(TSampleArchive, ArchiveThatCannotBeWrittenLosesItsSamplesWithAReason) {
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> prepare;  // returns the archive path
  };
  const Case cases[] = {
      {"existing file that is not a ZIP",
       [](const TempDir& d) {
         WriteFile(d / "ID3.0.zip", B("not a zip archive at all"));
         return d / "ID3.0.zip";
       }},
      {"folder missing", [](const TempDir& d) { return d / "missing/ID3.0.zip"; }},
      {"folder of the archive's name",
       [](const TempDir& d) {
         std::filesystem::create_directory(d / "ID3.0.zip");
         return d / "ID3.0.zip";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = c.prepare(dir);
    // The existing file's bytes are saved, so the check below can prove it was left untouched.
    const bool wasFile = std::filesystem::is_regular_file(path);
    const Bytes before = wasFile ? ReadFile(path) : Bytes{};
    TSampleArchive archive(path, {}, kManualCommits);
    AddSample(archive, "/m/a.mp3", UnknownTag("a"));
    AddSample(archive, "/m/b.mp3", UnknownTag("b"));
    archive.Close();
    EXPECT_EQ(archive.Stored(), 0);
    EXPECT_EQ(archive.Lost(), 2);
    EXPECT_NE(archive.LostReason(), "");
    if (wasFile) {
      EXPECT_EQ(ReadFile(path), before) << "a file that is not ours is never overwritten";
    }
  }
}

// A file-size limit stands in for a full disk: writes past it fail with EFBIG.
class FileSizeLimit {
public:
  // RLIMIT_FSIZE applies to the whole process, so every thread's writes, including a background
  // commit's, hit it. SIGXFSZ is ignored because its default action would end the test process
  // instead of failing the write.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the limit and the old signal handler, so the simulated full disk ends when the object
  // leaves scope.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// Each sample is 64 KiB of noise and each is its own commit, so once the file would pass the 300
// KiB limit, commits fail while earlier ones stay on disk.
TEST(TSampleArchive, FullDiskKeepsAValidArchiveOfEveryCommittedSample) {
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  std::vector<std::string> reported;
  int64_t stored = 0, lost = 0;
  std::string reason;
  {
    TSampleArchive archive(
        path, [&](const TSample& s, const std::string&) { reported.push_back(s.Path); }, kManualCommits);
    FileSizeLimit limit(300 * 1024);
    for (int i = 0; i < 10; ++i) {
      AddSample(archive, "/m/" + std::to_string(i) + ".mp3", Noise(64 * 1024, static_cast<uint32_t>(i)));
      archive.Flush();
    }
    archive.Close();
    stored = archive.Stored();
    lost = archive.Lost();
    reason = archive.LostReason();
  }
  EXPECT_GT(stored, 0);
  EXPECT_GT(lost, 0);
  // Every one of the ten samples ends up either stored or lost, never both or neither.
  EXPECT_EQ(stored + lost, 10);
  EXPECT_NE(reason, "");
  EXPECT_TRUE(UnzipAccepts(path));
  const std::vector<ZipEntry> entries = ReadZip(path);
  ASSERT_EQ(static_cast<int64_t>(entries.size()), stored);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Stored entries are exactly the first samples in order, without a gap, and each one was
    // reported.
    EXPECT_EQ(entries[i].Name, std::to_string(i) + ".mp3");
    EXPECT_EQ(entries[i].Data, Noise(64 * 1024, static_cast<uint32_t>(i)));
    EXPECT_EQ(reported[i], "/m/" + std::to_string(i) + ".mp3");
  }
  EXPECT_EQ(static_cast<int64_t>(reported.size()), stored);
}

}  // namespace

namespace {

// A commit that fails is retried later: byNextCommit picks whether the retry comes from a later
// Flush or from Close.
TEST(TSampleArchive, FailedCommitKeepsItsSamplesForTheNextCommitAndTheLast) {
  for (const bool byNextCommit : {true, false}) {
    SCOPED_TRACE(byNextCommit ? "next commit" : "close");
    TempDir dir;
    const std::string path = dir / "ID3.0.zip";
    std::vector<std::string> reported;
    TSampleArchive archive(
        path, [&](const TSample& s, const std::string&) { reported.push_back(s.Path); }, kManualCommits);
    AddSample(archive, "/m/a.mp3", Noise(64 * 1024, 1));
    archive.Flush();
    ASSERT_EQ(archive.Stored(), 1);
    {
      // Room for the spool of the next sample but not for the archive that would hold it.
      FileSizeLimit limit(static_cast<rlim_t>(std::filesystem::file_size(path)) + 16 * 1024);
      ASSERT_TRUE(AddSample(archive, "/m/b.mp3", Noise(30 * 1024, 2)));
      archive.Flush();
      // The failed commit leaves sample b neither stored nor lost, still pending.
      EXPECT_EQ(archive.Stored(), 1);
      EXPECT_EQ(archive.Lost(), 0) << "a failed commit loses nothing yet";
      EXPECT_EQ(ZipNames(path), std::vector<std::string>{"a.mp3"});
    }
    // After the limit is lifted, b must follow a, and c follows b when a further commit is made.
    std::vector<std::string> names{"a.mp3", "b.mp3"};
    if (byNextCommit) {
      AddSample(archive, "/m/c.mp3", UnknownTag("c"));
      archive.Flush();
      names.push_back("c.mp3");
      EXPECT_EQ(ZipNames(path), names);
    }
    archive.Close();
    EXPECT_EQ(archive.Lost(), 0);
    EXPECT_EQ(archive.Stored(), static_cast<int64_t>(names.size()));
    EXPECT_EQ(ZipNames(path), names);
    // Entry 1 is b, whose bytes came through the failed commit intact.
    EXPECT_EQ(ReadZip(path).at(1).Data, Noise(30 * 1024, 2));
    EXPECT_EQ(reported.size(), names.size());
  }
}

// The comment is the path, a newline, then the report items joined by ", ". Control characters
// become ? so the comment stays on two lines, and bytes that are not UTF-8 are replaced.
TEST(TSampleArchiveNames, EntryCommentIsThePathAndTheReportOnTwoLines) {
  struct Case {
    const char* name;
    std::string path;
    std::u16string report;
    std::string expected;
  };
  const Case cases[] = {
      {"path and report", "Artist/Album/01.mp3", u"ZZZZ, COMM:key", "Artist/Album/01.mp3\nZZZZ, COMM:key"},
      {"UTF-8 kept", "Caf\xC3\xA9/\xE6\x9B\xB2.mp3", u"TXXX:\u00e9t\u00e9",
       "Caf\xC3\xA9/\xE6\x9B\xB2.mp3\nTXXX:\xC3\xA9t\xC3\xA9"},
      {"control characters cannot break the lines", "two\nlines\t.mp3", u"COMM:a\nb\r", "two?lines?.mp3\nCOMM:a?b?"},
      {"bytes that are not UTF-8 replaced", "a\xFF.mp3", u"ZZZZ", "a\xEF\xBF\xBD.mp3\nZZZZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TSampleArchive::EntryComment(c.path, c.report), c.expected);
  }
  // Cut to the ZIP limit at a character boundary: "é" takes two bytes, so 65,535 is one short.
  const std::string cut = TSampleArchive::EntryComment("a.mp3", std::u16string(40000, u'\u00e9'));
  // "a.mp3\n" takes 6 bytes, leaving 65,529, an odd count; 32,764 two-byte characters fill 65,528,
  // for 65,534 in all.
  EXPECT_EQ(cut.size(), 65534u);
  EXPECT_EQ(cut.substr(0, 8), "a.mp3\n\xC3\xA9");
  EXPECT_EQ(cut.substr(cut.size() - 2), "\xC3\xA9");
}

// zipinfo -v's report of the archive at path.
std::string ZipInfo(const std::string& path, const TempDir& dir) {
  // stderr is merged into the output, so zipinfo's complaints appear in the failure message.
  const std::string command = "zipinfo -v '" + path + "' >'" + (dir / "zipinfo.out") + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const Bytes out = ReadFile(dir / "zipinfo.out");
  return std::string(out.begin(), out.end());
}

// The fifth constructor argument is the base folder that comment paths are made relative to; the
// fourth, a name chooser in other tests, is left empty.
TEST(TSampleArchive, EveryEntryCarriesItsPathAndReportAsItsComment) {
  TempDir dir, probe;
  const std::string path = dir / "ID3.0.zip";
  const std::string longReport(70000, 'X');
  {
    TSampleArchive archive(path, {}, kManualCommits, {}, "/music/");
    AddSample(archive, "/music/Artist/Album/01 Song.mp3", UnknownTag("1"));
    archive.Flush();
    const Bytes second = UnknownTag("2");
    TmoxMemoryStream secondStream(second.data(), second.size());
    archive.Add(secondStream, static_cast<int64_t>(second.size()),
                TSample{"/music/Caf\xC3\xA9/01 Song.mp3", {u"TXXX:\u00e9t\u00e9", u"COMM:key"}});
    const Bytes third = UnknownTag("3");
    TmoxMemoryStream thirdStream(third.data(), third.size());
    // The path lies outside /music/, so its comment keeps the full path; the 70,000-byte report
    // forces a cut at the ZIP limit.
    archive.Add(thirdStream, static_cast<int64_t>(third.size()),
                TSample{"/elsewhere/x.mp3", {std::u16string(longReport.begin(), longReport.end())}});
    archive.Close();
    EXPECT_EQ(archive.Stored(), 3);
  }
  // "/elsewhere/x.mp3\n" is 17 bytes, so 65,535 - 17 report bytes remain. Python prints each
  // newline in a comment as the two characters \n.
  const std::string expected =
      "01 Song.mp3|Artist/Album/01 Song.mp3\\nZZZZ\n"
      "01 Song (2).mp3|Caf\xC3\xA9/01 Song.mp3\\nTXXX:\xC3\xA9t\xC3\xA9, COMM:key\n"
      "x.mp3|/elsewhere/x.mp3\\n" +
      longReport.substr(0, 0xFFFF - 17) + "\n";
  EXPECT_EQ(PythonZip(path,
                      "for i in z.infolist():\n"
                      "  print(i.filename + '|' + i.comment.decode('utf-8').replace('\\n', '\\\\n'))\n",
                      probe),
            expected);
  const std::vector<ZipEntry> entries = ReadZip(path);
  ASSERT_EQ(entries.size(), 3u);
  // The comment lives only in the directory, not in the sample's data.
  EXPECT_EQ(entries[1].Data, UnknownTag("2")) << "the entry's data is the sample alone";
  const std::string info = ZipInfo(path, probe);
  EXPECT_NE(info.find("Artist/Album/01 Song.mp3\nZZZZ"), std::string::npos) << info.substr(0, 4000);
}

// Two archive objects in turn, each appending one sample, and each must leave the archive comment
// and the old entry's comment and data as they were.
TEST(TSampleArchive, AppendingKeepsTheCommentsOfStoredEntries) {
  TempDir dir, probe;
  const std::string path = dir / "ID3.0.zip";
  ASSERT_TRUE(WriteZipWithPython(path,
                                 "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "  z.comment = b'the archive'\n"
                                 "  z.writestr('old.mp3', b'old sample')\n"
                                 "  z.infolist()[0].comment = b'old comment'\n",
                                 probe));
  for (const char* name : {"/m/new.mp3", "/m/newer.mp3"}) {
    TSampleArchive archive(path, {}, kManualCommits, {}, "/m/");
    AddSample(archive, name, UnknownTag(name));
  }
  EXPECT_EQ(
      PythonZip(path,
                "print(z.comment.decode())\n"
                "for i in z.infolist(): print(i.filename, repr(i.comment.decode()), z.read(i) == b'old sample')\n",
                probe),
      "the archive\n"
      "old.mp3 'old comment' True\n"
      "new.mp3 'new.mp3\\nZZZZ' False\n"
      "newer.mp3 'newer.mp3\\nZZZZ' False\n");
}

// A real scan with its output in out: comments are relative to the scanned root, and Entries lists
// the entry names in order.
TEST(TWorkThread, EntryCommentsAreRelativeToTheScannedFolderAndNamesAreReported) {
  TempDir root, out, probe;
  WriteFile(root / "song.mp3", UnknownTag("top"));
  WriteFile(root / "Artist/song.mp3", UnknownTag("artist"));
  const ScanRun run = RunScanInto(root.Path(), out.Path());
  ASSERT_EQ(run.Stored, 2);
  EXPECT_EQ(run.Entries, (std::vector<QString>{"song.mp3", "song (2).mp3"}));
  EXPECT_EQ(PythonZip(out / "ID3.0.zip", "for i in z.infolist(): print(i.filename, repr(i.comment.decode()))\n", probe),
            "song.mp3 'song.mp3\\nZZZZ'\n"
            "song (2).mp3 'Artist/song.mp3\\nZZZZ'\n");
  TWorkOptions dry;
  dry.DryRun = true;
  // A dry run writes no archive, so each found sample reports an empty entry name.
  EXPECT_EQ(RunScan(root.Path(), std::move(dry)).Entries, (std::vector<QString>{QString(), QString()}));
}

}  // namespace

namespace {

// Control characters, including ESC, BEL, 0x01 and DEL, are each stored as ? in the name, and the
// data is stored unchanged.
TEST(TSampleArchive, NamesWithControlCharactersAreStored) {
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  const std::string names[] = {"/m/esc\x1b[0m.mp3", "/m/bell\x07.mp3", "/m/\x01start.mp3", "/m/del\x7f.mp3"};
  TSampleArchive archive(path, {}, kManualCommits);
  for (const std::string& name : names) EXPECT_TRUE(AddSample(archive, name, UnknownTag(name)));
  archive.Close();
  EXPECT_EQ(archive.Lost(), 0) << archive.LostReason();
  EXPECT_TRUE(UnzipAccepts(path));
  const std::vector<ZipEntry> entries = ReadZip(path);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Name, "esc?[0m.mp3");
  EXPECT_EQ(entries[1].Name, "bell?.mp3");
  EXPECT_EQ(entries[2].Name, "?start.mp3");
  EXPECT_EQ(entries[3].Name, "del?.mp3");
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].Data, UnknownTag(names[i]));
}

// A tmpfs of its own size at a temporary folder, unmounted with its files when destroyed.
class SmallDisk {
public:
  // dir_ is a member, so the folder exists before the body mounts over it. Mounting needs
  // privileges; on failure the error text is kept, and tests skip through SKIP_WITHOUT.
  explicit SmallDisk(size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    // MNT_DETACH unmounts even while files are still open. The body runs before members are
    // destroyed, so the tmpfs is gone before dir_ removes its folder.
    if (mounted_) ::umount2(dir_.Path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  std::string operator/(const std::string& relative) const { return dir_ / relative; }

  // Writes a file until the disk is full.
  void Fill() {
    std::ofstream out(dir_ / "filler", std::ios::binary);
    const Bytes chunk = Noise(4096, 9);
    // Flushing after each 4 KiB chunk makes the failure show at once, so the loop ends with the
    // tmpfs full to within one chunk.
    while (out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size())) &&
           out.flush()) {
    }
  }
  // Removing the filler frees the space it took for the archive.
  void Free() { std::filesystem::remove(dir_ / "filler"); }

private:
  TempDir dir_;
  bool mounted_ = false;
  std::string error_;
};

// GTEST_SKIP returns from the current function, so inside a loop it ends the whole test, not only
// the iteration.
#define SKIP_WITHOUT(disk) \
  if (!(disk).Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << (disk).Error() << ")"

// With the disk full, Add still succeeds and holds the samples in memory; whether space comes back
// decides if they are finally stored or lost.
TEST(TSampleArchive, SamplesAFullDiskCannotSpoolWaitInMemoryUntilSpaceComesBack) {
  for (const bool spaceComesBack : {true, false}) {
    SCOPED_TRACE(spaceComesBack ? "space comes back" : "the disk stays full");
    SmallDisk disk(1 << 20);
    SKIP_WITHOUT(disk);
    const std::string path = disk / "ID3.0.zip";
    std::vector<std::string> reported;
    TSampleArchive archive(
        path, [&](const TSample& s, const std::string&) { reported.push_back(s.Path); }, kManualCommits);
    ASSERT_TRUE(AddSample(archive, "/m/0.mp3", Noise(20000, 0)));
    archive.Flush();
    ASSERT_EQ(archive.Stored(), 1);
    // Sample 0 is already committed; the disk is filled only afterwards, so it stays in the
    // archive either way.
    disk.Fill();
    for (uint32_t i = 1; i <= 5; ++i)
      EXPECT_TRUE(AddSample(archive, "/m/" + std::to_string(i) + ".mp3", Noise(20000, i))) << archive.LostReason();
    archive.Flush();
    // A commit that cannot write holds its samples instead of counting them lost.
    EXPECT_EQ(archive.Lost(), 0) << "held, not lost: " << archive.LostReason();
    EXPECT_EQ(ZipNames(path), std::vector<std::string>{"0.mp3"});
    if (spaceComesBack) disk.Free();
    EXPECT_TRUE(AddSample(archive, "/m/6.mp3", Noise(20000, 6)));
    archive.Close();
    EXPECT_TRUE(UnzipAccepts(path));
    const std::vector<ZipEntry> entries = ReadZip(path);
    if (!spaceComesBack) {
      EXPECT_EQ(entries.size(), 1u);
      // Samples 1 to 6 never reach the disk, so all six are lost at Close with a reason, and the
      // archive keeps only sample 0.
      EXPECT_EQ(archive.Lost(), 6);
      EXPECT_EQ(archive.LostReason().empty(), false);
      continue;
    }
    EXPECT_EQ(archive.Lost(), 0) << archive.LostReason();
    ASSERT_EQ(entries.size(), 7u);
    for (uint32_t i = 0; i < 7; ++i) {
      EXPECT_EQ(entries[i].Name, std::to_string(i) + ".mp3");
      EXPECT_EQ(entries[i].Data, Noise(20000, i));
      EXPECT_EQ(reported[i], "/m/" + std::to_string(i) + ".mp3");
    }
  }
}

// Samples of 1 MiB of noise each, three more than kHeldBytes allows: the memory bound caps how
// many a full disk can hold.
TEST(TSampleArchive, MemoryHoldsAtMostItsBoundOfSamplesAFullDiskCannotTake) {
  SmallDisk disk(1 << 20);
  SKIP_WITHOUT(disk);
  const std::string path = disk / "ID3.0.zip";
  TSampleArchive archive(path, {}, kManualCommits);
  disk.Fill();
  constexpr size_t kSample = 1 << 20;
  // kHeldBytes divided by the sample size is how many samples fit in memory; three more must be
  // refused.
  const int count = static_cast<int>(TSampleArchive::kHeldBytes / kSample) + 3;
  int held = 0;
  // AddSample returns a bool, which adds 0 or 1 to held.
  for (int i = 0; i < count; ++i) held += AddSample(archive, "/m/" + std::to_string(i) + ".mp3", Noise(kSample, i));
  EXPECT_EQ(held, TSampleArchive::kHeldBytes / kSample);
  EXPECT_EQ(archive.Lost(), count - held);
  // The reason is the system's text for ENOSPC, since the spool could not be written.
  EXPECT_EQ(archive.LostReason(), std::strerror(ENOSPC));
  disk.Free();
  // The tmpfs takes the archive once the filler is gone: 16 MiB of noise needs a larger disk.
  archive.Close();
  // Every Add, refused or held, ends as either stored or lost after Close.
  EXPECT_EQ(archive.Stored() + archive.Lost(), count);
}

// Adds the count bytes at offset of the file at path as its sample, as the scan does: from
// memory, saying where they stand in the file.
bool AddFromFile(TSampleArchive& archive, const std::string& path, size_t offset, size_t count) {
  const Bytes file = ReadFile(path);
  TmoxMemoryStream stream(file.data() + offset, count);
  return archive.Add(stream, static_cast<int64_t>(count), TSample{path, {u"ZZZZ"}}, static_cast<int64_t>(offset));
}

TEST(TSampleArchive, SamplesPastTheMemoryBoundWaitInTheirFilesUntilSpaceComesBack) {
  // Each file holds its sample after a head; the samples past the memory bound wait in their files.
  constexpr size_t kSample = 1 << 20, kHead = 100;
  // kHeld samples fit the memory bound; the four after them must wait in their files.
  constexpr int kHeld = static_cast<int>(TSampleArchive::kHeldBytes / kSample);
  constexpr int kCount = kHeld + 4;
  // Seed 99 gives bytes different from every original file, so a rewritten file no longer holds
  // its sample.
  const auto rewrite = [](const std::string& file) { WriteFile(file, Noise(kHead + kSample, 99)); };
  const auto remove = [](const std::string& file) { std::filesystem::remove(file); };
  struct Case {
    const char* name;
    bool spaceComesBack;
    // Done to the files of the samples touched before space comes back.
    std::function<void(const std::string& file)> meanwhile;
    std::set<int> touched;
    // The touched samples that are not stored: those only their files held.
    std::set<int> changed;
  };
  // Sample 0 lies within the memory bound, so rewriting its file changes nothing stored. Sample
  // kHeld+1 waits in its file, so once rewritten it is not stored and counts as Changed, as does a
  // removed waiting file.
  const Case cases[] = {
      {"space comes back", true, {}, {}, {}},
      {"waiting files rewritten", true, rewrite, {0, kHeld + 1}, {kHeld + 1}},
      {"a waiting file removed", true, remove, {kHeld + 2}, {kHeld + 2}},
      {"the disk stays full", false, {}, {}, {}},
  };
  TempDir sources, roomy;
  std::vector<std::string> files;
  for (int i = 0; i < kCount; ++i) {
    files.push_back(sources / (std::to_string(i) + ".mp3"));
    WriteFile(files.back(), Noise(kHead + kSample, static_cast<uint32_t>(i)));
  }
  {
    // A reference archive written with room to spare gives the names and data the full-disk runs
    // must match.
    TSampleArchive archive(roomy / "ID3.0.zip", {}, kManualCommits);
    for (const std::string& file : files) ASSERT_TRUE(AddFromFile(archive, file, kHead, kSample));
  }
  const std::vector<ZipEntry> withSpace = ReadZip(roomy / "ID3.0.zip");
  ASSERT_EQ(withSpace.size(), static_cast<size_t>(kCount));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files are restored before every case, since an earlier case may have rewritten or removed
    // some.
    for (int i = 0; i < kCount; ++i) WriteFile(files[i], Noise(kHead + kSample, static_cast<uint32_t>(i)));
    // Room for the spool and the archive of every sample once the filler is gone.
    SmallDisk disk(3 * static_cast<size_t>(kCount) * kSample);
    SKIP_WITHOUT(disk);
    const std::string path = disk / "ID3.0.zip";
    std::vector<std::string> reported;
    TSampleArchive archive(
        path, [&](const TSample& s, const std::string&) { reported.push_back(s.Path); }, kManualCommits);
    // The disk fills after the archive is created, so every later spool write finds no space.
    disk.Fill();
    for (const std::string& file : files) EXPECT_TRUE(AddFromFile(archive, file, kHead, kSample)) << file;
    archive.Flush();
    EXPECT_EQ(archive.Lost(), 0) << "waiting, not lost: " << archive.LostReason();
    for (const int i : c.touched) c.meanwhile(files[i]);
    if (c.spaceComesBack) disk.Free();
    archive.Close();
    // Changed counts the samples whose files no longer held their bytes when they were read again.
    EXPECT_EQ(archive.Changed(), static_cast<int64_t>(c.changed.size()));
    if (!c.spaceComesBack) {
      EXPECT_EQ(archive.Lost(), kCount);
      EXPECT_EQ(archive.LostReason(), std::strerror(ENOSPC));
      continue;
    }
    EXPECT_EQ(archive.Lost(), 0) << archive.LostReason();
    std::vector<ZipEntry> expected;
    std::vector<std::string> expectedReported;
    // The expected archive is the reference without the changed samples, in the same order; only
    // stored samples are reported.
    for (int i = 0; i < kCount; ++i)
      if (!c.changed.count(i)) {
        expected.push_back(withSpace[i]);
        expectedReported.push_back(files[i]);
      }
    const std::vector<ZipEntry> entries = ReadZip(path);
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].Name, expected[i].Name);
      EXPECT_TRUE(entries[i].Data == expected[i].Data) << entries[i].Name << " holds other bytes";
    }
    EXPECT_EQ(reported, expectedReported);
  }
}

// A real scan whose samples pass the memory bound while the disk is full must end with the same
// archive as a scan with room, with tags read again from their files.
TEST(TWorkThread, TagsPastTheMemoryBoundForAFullDiskAreReadFromTheirFilesAgain) {
  // Each file holds two tags of 1 MiB, at its start and after the first: past the memory bound,
  // both kinds wait in the file.
  constexpr int kFiles = static_cast<int>(TSampleArchive::kHeldBytes >> 21) + 3;
  TempDir root, roomy;
  // Each tag holds 1 MiB of one letter plus which and the index, so every tag is unique and about
  // 1 MiB.
  const auto tag = [](int i, const char* which) {
    return UnknownTag(std::string(1 << 20, static_cast<char>('a' + i % 26)) + which + std::to_string(i));
  };
  for (int i = 0; i < kFiles; ++i)
    WriteFile(root / (std::to_string(i) + ".mp3"), Cat({tag(i, "first"), tag(i, "second"), Audio()}));
  TWorkOptions withSpace;
  withSpace.OutputDir = Q(roomy.Path());
  withSpace.AllTags = true;
  const ScanRun reference = RunScan(root.Path(), std::move(withSpace));
  ASSERT_EQ(reference.Stored, 2 * kFiles);
  // 8 MiB per file leaves room for spool and archive of both tags once the filler is gone.
  SmallDisk disk(static_cast<size_t>(8 * kFiles) << 20);
  SKIP_WITHOUT(disk);
  disk.Fill();
  TWorkOptions full;
  full.OutputDir = Q(disk / "");
  full.AllTags = true;
  // Space comes back as the last sample is found, before the archive takes it.
  full.OnSampleFound = [&, found = 0](const std::string&, const std::vector<std::u16string>&) mutable {
    // found is the lambda's own counter; the disk is freed when the 2 * kFiles-th sample, the
    // last, is found.
    if (++found == 2 * kFiles) disk.Free();
  };
  const ScanRun run = RunScan(root.Path(), std::move(full));
  EXPECT_EQ(run.Lost, 0) << run.LostReason.toStdString();
  EXPECT_EQ(run.Stored, 2 * kFiles);
  // The entry names must match the reference run's exactly, in the same order.
  EXPECT_EQ(run.Entries, reference.Entries);
  const std::vector<ZipEntry> stored = ReadZip(disk / "ID3.0.zip"), expected = ReadZip(roomy / "ID3.0.zip");
  ASSERT_EQ(stored.size(), expected.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].Name, expected[i].Name);
    EXPECT_TRUE(stored[i].Data == expected[i].Data) << stored[i].Name << " holds other bytes";
  }
}

// The address space the process has mapped.
rlim_t MappedBytes() {
  // VmSize is given in kB; stoull skips the leading spaces and stops at " kB". Without the line
  // the function returns 0.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  return 0;
}

// How a run under an address-space limit ended, as the child's exit status.
enum LimitedRun { kThreadNotStarted = 10, kSamplesLost = 11, kAllStored = 12, kMiscounted = 13 };

// Twenty samples of 50,000 bytes each; the child's counts are checked against this.
constexpr int kLimitedSamples = 20;

// Run by the next test in a fresh process: stores samples in the archive LORVANE_TEST_ARCHIVE with
// only LORVANE_TEST_HEADROOM bytes of address space left beyond what is mapped; exits with how
// that went.
TEST(TSampleArchiveUnderLimit, DISABLED_StoreSamples) {
  std::vector<Bytes> samples;
  for (uint32_t i = 0; i < kLimitedSamples; ++i) samples.push_back(Noise(50000, i));
  // Only the soft limit is set to what is mapped plus headroom, with no hard limit, so allocations
  // past the headroom fail.
  const rlimit limit{MappedBytes() + std::stoull(std::getenv("LORVANE_TEST_HEADROOM")), RLIM_INFINITY};
  ::setrlimit(RLIMIT_AS, &limit);
  // std::system_error is caught as the sign that the archive could not start its thread.
  try {
    TSampleArchive target(std::getenv("LORVANE_TEST_ARCHIVE"), {}, kManualCommits);
    for (size_t i = 0; i < samples.size(); ++i) AddSample(target, "/m/new" + std::to_string(i) + ".mp3", samples[i]);
    target.Close();
    // Counted correctly means every sample stored or lost, and a reason given whenever one was
    // lost.
    const bool counted =
        target.Stored() + target.Lost() == kLimitedSamples && (target.Lost() == 0 || !target.LostReason().empty());
    ::_exit(!counted ? kMiscounted : target.Lost() > 0 ? kSamplesLost : kAllStored);
  } catch (const std::system_error&) {
    ::_exit(kThreadNotStarted);
  }
}

// Each archive copy is committed to in a child with 0, 12, 16 or 1024 MiB of headroom; every run
// must end in a known status and leave a readable archive.
TEST(TSampleArchive, ACommitWithoutMemoryFailsWithoutEndingTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps more address space than a limit can leave";
#else
  TempDir dir, probe;
  // A directory of 10,000 entries with long comments that libzip reads whole into memory: the
  // entries were written with data descriptors, which a commit leaves to libzip. Written to a
  // pipe, Python's zipfile writes them so.
  const std::string foreign = dir / "foreign.zip";
  // Each of the 10,000 entries gets a 1,000-byte comment, so reading the directory needs about 10
  // MB.
  WriteFile(probe / "make.py", B("import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                 "  for i in range(10000):\n"
                                 "    info = zipfile.ZipInfo('old%d.mp3' % i)\n"
                                 "    info.comment = b'x' * 1000\n"
                                 "    z.writestr(info, b'old sample')\n"));
  ASSERT_EQ(std::system(("python3 '" + (probe / "make.py") + "' | cat >'" + foreign + "'").c_str()), 0);
  // The same directory as this program writes it: a commit appends without reading it.
  const std::string own = dir / "own.zip";
  {
    TSampleArchive archive(own, {}, kManualCommits);
    const Bytes tag = UnknownTag();
    for (int i = 0; i < 10000; ++i) {
      TmoxMemoryStream stream(tag.data(), tag.size());
      archive.Add(stream, static_cast<int64_t>(tag.size()),
                  TSample{"/m/old" + std::to_string(i) + ".mp3", {std::u16string(1000, u'x')}});
    }
  }
  // seen gathers statuses from all eight runs; each of the three good outcomes must appear at
  // least once.
  std::set<int> seen;
  // Too little for the committing thread's stack, too little for a commit, and enough.
  for (const std::string& original : {foreign, own})
    for (const int headroom : {0, 12, 16, 1024}) {
      SCOPED_TRACE(original + " with " + std::to_string(headroom) + " MiB of headroom");
      // Each run works on a fresh copy, so one run's commits never change the next run's input.
      const std::string archive = dir / ("run" + std::to_string(headroom) + ".zip");
      std::filesystem::copy_file(original, archive);
      // The child is this same binary, limited by filter to the disabled test. Headroom is passed
      // in bytes, the MiB count shifted left by 20.
      const std::string command = "LORVANE_TEST_ARCHIVE='" + archive +
                                  "' LORVANE_TEST_HEADROOM=" + std::to_string(headroom << 20) + " /proc/" +
                                  std::to_string(::getpid()) +
                                  "/exe --gtest_also_run_disabled_tests "
                                  "--gtest_filter=TSampleArchiveUnderLimit.DISABLED_StoreSamples >/dev/null 2>&1";
      const int raw = std::system(command.c_str());
      // A child ended by a signal fails here, before its status is read.
      ASSERT_TRUE(WIFEXITED(raw));
      const int status = WEXITSTATUS(raw);
      EXPECT_TRUE(status == kThreadNotStarted || status == kSamplesLost || status == kAllStored)
          << "status " << status << " (134: aborted)";
      seen.insert(status);
      // Whatever the outcome, the copy on disk must still open.
      EXPECT_TRUE(UnzipAccepts(archive)) << "the archive on disk stays whole";
      std::filesystem::remove(archive);
    }
  EXPECT_TRUE(seen.count(kThreadNotStarted)) << "a thread that cannot start is a failure the caller sees";
  EXPECT_TRUE(seen.count(kSamplesLost)) << "some limit was tight enough to fail a commit";
  EXPECT_TRUE(seen.count(kAllStored)) << "enough memory stores every sample";
#endif
}

// Five commits of 300 samples each, added to no archive, one with comments, or one with data
// descriptors. Every old and new entry's name, comment and data must read back whole.
TEST(TSampleArchive, CommitsAppendingToAnArchiveKeepEveryEntryWhole) {
  struct Case {
    const char* name;
    const char* make;    // a zipfile script writing the archive at sys.argv[1] first, or none
    const char* before;  // what the script's entries show, one "name|comment" line each
  };
  const Case cases[] = {
      {"no archive yet", nullptr, ""},
      {"another program's archive with a comment of its own",
       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "  z.comment = b'the archive'\n"
       "  z.writestr('song.mp3', b'old sample')\n"
       "  z.infolist()[0].comment = b'old comment'\n",
       "song.mp3|old comment\n"},
      {"entries with data descriptors, which libzip rewrites",
       "class Pipe:\n"
       "  def __init__(self, f): self.f = f\n"
       "  def write(self, b): return self.f.write(b)\n"
       "  def flush(self): self.f.flush()\n"
       "with open(sys.argv[1], 'wb') as f, zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "  z.writestr('song.mp3', b'old sample')\n",
       "song.mp3|\n"},
  };
  // More than a commit hands libzip in one pass.
  constexpr int kPerCommit = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, probe;
    const std::string path = dir / "ID3.0.zip";
    if (c.make) {
      ASSERT_TRUE(WriteZipWithPython(path, c.make, probe));
    }
    std::string expected = c.before;
    std::vector<Bytes> data;
    {
      TSampleArchive archive(path, {}, kManualCommits, {}, "/m/");
      // Five commits; the same bare names come back in every one, and in upper case.
      for (int commit = 0; commit < 5; ++commit) {
        for (int i = 0; i < kPerCommit; ++i) {
          const std::string folder = "d" + std::to_string(commit) + "/";
          // Odd i gives the same bare Song.mp3 in every commit; even i gives a name that repeats
          // across commits in other folders.
          const std::string bare = (i % 2 ? "Song.mp3" : "caf\xC3\xA9 " + std::to_string(i) + ".mp3");
          data.push_back(UnknownTag(folder + bare));
          TmoxMemoryStream stream(data.back().data(), data.back().size());
          ASSERT_TRUE(archive.Add(stream, static_cast<int64_t>(data.back().size()),
                                  TSample{"/m/" + folder + bare, {u"ZZZZ", u"TXXX:\u00e9t\u00e9"}}));
        }
        archive.Flush();
        // Each Flush must store its whole batch.
        EXPECT_EQ(archive.Stored(), kPerCommit * (commit + 1));
      }
      archive.Close();
      EXPECT_EQ(archive.Lost(), 0) << archive.LostReason();
    }
    EXPECT_TRUE(UnzipAccepts(path));
    // What Python reads back: every name, comment and sample, checked against its CRC.
    const std::string read = PythonZip(path,
                                       "for i in z.infolist():\n"
                                       "  data = z.read(i)\n"
                                       "  print(i.filename + '|' + i.comment.decode('utf-8').replace('\\n', '/'))\n",
                                       probe);
    int song = 0;
    for (int commit = 0; commit < 5; ++commit)
      for (int i = 0; i < kPerCommit; ++i) {
        const std::string folder = "d" + std::to_string(commit) + "/";
        // song counts Song.mp3 samples; only the very first is unnumbered, and only when no old
        // song.mp3 exists. For example, with no script, i = 3 in commit 0 is the second Song and
        // becomes Song (2).mp3; with the script, the first Song already becomes Song (2).mp3.
        const bool numbered = i % 2 && (++song > 1 || c.make);
        const int number = song + (c.make ? 1 : 0);
        const std::string bare = i % 2 ? "Song.mp3" : "caf\xC3\xA9 " + std::to_string(i) + ".mp3";
        std::string name = bare;
        // An even name first met in commit 0 gets number commit + 1 in later commits: "café 4.mp3"
        // in commit 2 becomes "café 4 (3).mp3".
        if (!(i % 2) && commit > 0)
          name = "caf\xC3\xA9 " + std::to_string(i) + " (" + std::to_string(commit + 1) + ").mp3";
        if (numbered) name = "Song (" + std::to_string(number) + ").mp3";
        expected += name + "|" + folder + bare + "/ZZZZ, TXXX:\xC3\xA9t\xC3\xA9\n";
      }
    EXPECT_EQ(read, expected);
    const std::vector<ZipEntry> entries = ReadZip(path);
    // Old entries come first, so new data starts at index 1 when a script made an archive.
    ASSERT_EQ(entries.size(), data.size() + (c.make ? 1 : 0));
    for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(entries[i + (c.make ? 1 : 0)].Data, data[i]);
    // Only the case named with "comment" set an archive comment, which must survive five appends.
    if (c.make && std::string(c.name).find("comment") != std::string::npos) {
      EXPECT_EQ(PythonZip(path, "print(z.comment.decode())\n", probe), "the archive\n");
    }
  }
}

// Every field of a sample comes back from its packed form, empty or not, with any bytes.
TEST(TSample, PackedSampleComesBackWhole) {
  // Cases cover an empty sample, a report with an embedded NUL and an empty item, a path with a
  // byte that is not UTF-8, and a path starting with NUL.
  const TSample cases[] = {
      {},
      {"/m/a.mp3", {u"ZZZZ"}},
      {"/m/caf\xC3\xA9\xFF.mp3", {u"TXXX:\u00e9t\u00e9", std::u16string(u"a\0b", 3), u""}, "appended at offset 1234"},
      {std::string("\0/x", 3), {}, "where"},
  };
  for (const TSample& sample : cases) {
    SCOPED_TRACE(sample.Path);
    const TSample back = UnpackSample(PackSample(sample));
    EXPECT_EQ(back.Path, sample.Path);
    EXPECT_EQ(back.Report, sample.Report);
    EXPECT_EQ(back.Where, sample.Where);
  }
}

// The folder check, the leftovers of killed commits and the first free name, as a run opens
// its archive.
TEST(TSampleArchiveNames, OpenInFolderTakesTheFirstFreeNameAfterRemovingLeftovers) {
  // present lists names made before opening; expected is the archive name OpenInFolder must
  // choose.
  struct Case {
    const char* name;
    std::vector<std::string> present;  // a trailing '/' makes a folder
    const char* expected;
  };
  const Case cases[] = {
      {"empty folder", {}, "ID3.0.zip"},
      {"a folder and a file take names", {"ID3.0.zip/", "ID3.1.zip"}, "ID3.2.zip"},
      {"a later name taken", {"ID3.1.zip"}, "ID3.0.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& name : c.present)
      if (name.ends_with('/'))
        std::filesystem::create_directory(dir / name);
      else
        WriteFile(dir / name, B("taken"));
    // Old and empty: what a killed commit leaves beside an archive, and the same beside another file.
    for (const char* name : {"ID3.0.zip.a1b2c3", "other.zip.a1b2c3"}) {
      // Both leftovers are empty files with a suffix after a .zip name.
      WriteFile(dir / name, {});
      // Access and modification times set to the epoch make the files as old as possible.
      const utimbuf old{0, 0};
      ASSERT_EQ(::utime((dir / name).c_str(), &old), 0);
    }
    std::string path, failure;
    const std::unique_ptr<TSampleArchive> archive = TSampleArchive::OpenInFolder(dir.Path(), {}, {}, path, failure);
    ASSERT_NE(archive, nullptr) << failure;
    EXPECT_EQ(path, dir / c.expected);
    EXPECT_EQ(archive->Path(), path);
    // Only the leftover beside the chosen name ID3.0.zip is removed; the one beside other.zip
    // stays, even in cases where ID3.0.zip itself is taken.
    EXPECT_FALSE(std::filesystem::exists(dir / "ID3.0.zip.a1b2c3"));
    EXPECT_TRUE(std::filesystem::exists(dir / "other.zip.a1b2c3"));
  }
  TempDir dir;
  std::string path, failure;
  // A missing folder returns no archive, a failure text naming the folder, and an untouched empty
  // path.
  EXPECT_EQ(TSampleArchive::OpenInFolder(dir / "missing", {}, {}, path, failure), nullptr);
  EXPECT_EQ(failure, "Folder not found: " + (dir / "missing"));
  EXPECT_EQ(path, "");
}

// Past 65,535 entries an appending commit writes ZIP64 end records as libzip does, and the next
// one reads them: exactly 65,535 entries (no ZIP64 records), then over, then more.
TEST(TSampleArchive, AppendingCommitsGrowAnArchivePast65535Entries) {
  TempDir dir, probe;
  const std::string path = dir / "ID3.0.zip";
  // 65,535 entries fill the 16-bit count exactly, then 3 more pass it, then 2 more append to an
  // archive already in ZIP64 form.
  const int commits[] = {0xFFFF, 3, 2};
  int total = 0;
  {
    TSampleArchive archive(path, {}, kManualCommits);
    const Bytes tiny = B("x");
    for (const int count : commits) {
      // Names are the running index, so names[0] is "0" and the last is total - 1 in the Python
      // check.
      for (int i = 0; i < count; ++i, ++total) ASSERT_TRUE(AddSample(archive, "/m/" + std::to_string(total), tiny));
      archive.Flush();
      ASSERT_EQ(archive.Stored(), total) << archive.LostReason();
      const Bytes bytes = ReadFile(path);
      // The signature assert requires the 22-byte end record to sit at the very end, with no
      // archive comment after it.
      const uint8_t* end = bytes.data() + bytes.size() - 22;
      ASSERT_EQ(LoadLE32(end), 0x06054b50u);
      // Offset 10 of the end record is the 16-bit total entry count, which stays at 0xFFFF once
      // there are more.
      EXPECT_EQ(LoadLE16(end + 10), std::min(total, 0xFFFF));
      const bool zip64 = total > 0xFFFF;
      // The ZIP64 locator takes the 20 bytes just before the end record and is present only past
      // 65,535 entries.
      EXPECT_EQ(LoadLE32(end - 20) == 0x07064b50u, zip64) << total;
      if (zip64) {
        // The ZIP64 end record, 56 bytes without extensible data, sits right before the locator.
        const uint8_t* record = end - 20 - 56;
        EXPECT_EQ(LoadLE32(record), 0x06064b50u);
        EXPECT_EQ(LoadLE16(record + 12), 45);
        // Offset 24 is the entry count on this disk, equal to the total for a single-file archive.
        EXPECT_EQ(LoadLE64(record + 24), static_cast<uint64_t>(total));
        // Locator offset 8 holds the file position of the ZIP64 end record.
        EXPECT_EQ(LoadLE64(end - 20 + 8), static_cast<uint64_t>(record - bytes.data()));
        // Central directory offset plus size must equal the record's position: the directory ends
        // exactly where the ZIP64 record begins.
        EXPECT_EQ(LoadLE64(record + 48) + LoadLE64(record + 40), static_cast<uint64_t>(record - bytes.data()));
      }
    }
  }
  EXPECT_TRUE(UnzipAccepts(path));
  EXPECT_EQ(PythonZip(path,
                      "names = [i.filename for i in z.infolist()]\n"
                      "assert all(z.read(n) == b'x' for n in names)\n"
                      "print(len(names), names[0], names[-1], len(set(names)))\n",
                      probe),
            std::to_string(total) + " 0 " + std::to_string(total - 1) + " " + std::to_string(total) + "\n");
}

// A run killed between two passes of a commit leaves a temporary file that a later run takes
// for a leftover: no unzipper opens it.
TEST(TArchiveAppend, BetweenPassesTheTemporaryFileIsNoArchive) {
  TempDir dir;
  const std::string path = dir / "ID3.0.zip";
  // O_TMPFILE makes an unnamed spool file in dir, so the listing below never shows it; the only
  // name seen is the pass's temporary file.
  const int spool = ::open(dir.Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(spool, 0);
  TArchiveAppend append(-1, TArchiveLayout{}, path, true, spool);
  for (const char* name : {"first.mp3", "second.mp3"}) {
    zip_error_t error;
    zip_error_init(&error);
    // Each pass hands libzip a source; opening it, adding one entry and closing writes that pass.
    zip_source_t* source = append.NextPass(&error);
    ASSERT_NE(source, nullptr);
    zip_t* za = zip_open_from_source(source, ZIP_CREATE, &error);
    ASSERT_NE(za, nullptr) << zip_error_strerror(&error);
    zip_error_fini(&error);
    // A freep of 0 leaves the buffer to its owner; the string literal lives for the whole program.
    ASSERT_GE(zip_file_add(za, name, zip_source_buffer(za, name, std::strlen(name), 0), 0), 0);
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
    std::vector<std::string> files;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir.Path()))
      files.push_back(entry.path().filename().string());
    // Until Finish, no file exists under the archive's own name.
    ASSERT_EQ(files.size(), 1u) << "only the temporary file until the commit is finished";
    EXPECT_TRUE(files[0].starts_with("ID3.0.zip.")) << files[0];
    // Checked after both passes, so neither an intermediate nor the last temporary file is a valid
    // archive.
    EXPECT_FALSE(UnzipAccepts(dir / files[0])) << "after " << name;
  }
  int code = 0;
  std::string failure;
  ASSERT_TRUE(append.Finish(code, failure)) << failure;
  EXPECT_TRUE(UnzipAccepts(path));
  EXPECT_EQ(ZipNames(path), (std::vector<std::string>{"first.mp3", "second.mp3"}));
  // After Finish only the archive remains; the temporary file was renamed into place.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace

namespace {

// Run by the next test in a process of its own with the rename shim loaded: the first commit
// creates the archive, every later one fails to replace it.
TEST(TSampleArchiveUnderShim, DISABLED_ALastCommitThatCannotReplaceTheArchiveMovesToTheNextName) {
  // LORVANE_TEST_DIR is set by the parent test, which runs this one under the shim and reads its
  // log.
  const std::string dir = std::getenv("LORVANE_TEST_DIR");
  int next = 0;
  TSampleArchive archive(dir + "/ID3.0.zip", {}, kManualCommits,
                         [&] { return dir + "/ID3." + std::to_string(++next) + ".zip"; });
  AddSample(archive, "/m/a.mp3", UnknownTag("a"));
  archive.Flush();
  ASSERT_EQ(archive.Stored(), 1);
  AddSample(archive, "/m/b.mp3", UnknownTag("b"));
  archive.Flush();
  // The second Flush cannot replace the archive, so b stays pending and is not counted stored.
  EXPECT_EQ(archive.Stored(), 1) << "a commit before the last waits for the next";
  AddSample(archive, "/m/c.mp3", UnknownTag("c"));
  archive.Close();
  EXPECT_EQ(archive.Lost(), 0) << archive.LostReason();
  EXPECT_EQ(archive.Stored(), 3);
  EXPECT_EQ(archive.Path(), dir + "/ID3.1.zip");
  // MovedFrom names the old path and the rename error that made the archive move to the next name.
  EXPECT_EQ(archive.MovedFrom(), dir + "/ID3.0.zip: Renaming temporary file failed: Input/output error");
  EXPECT_EQ(ZipNames(dir + "/ID3.1.zip"), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
  EXPECT_EQ(ZipNames(dir + "/ID3.0.zip"), std::vector<std::string>{"a.mp3"});
}

TEST(TSampleArchive, ALastCommitThatCannotReplaceTheArchiveMovesToTheNextName) {
  TempDir dir;
  // LORVANE_FAULT_SHIM is a macro pasted into the literal as the preloaded library's path. The
  // shim variables name which renames fail and a skip count. ASAN_OPTIONS lets a sanitizer build
  // accept a library preloaded before its runtime.
  const std::string command =
      "LORVANE_TEST_DIR='" + dir.Path() +
      "' LD_PRELOAD='" LORVANE_FAULT_SHIM
      "' LORVANE_SHIM_RENAME_FAILS='*/ID3.0.zip' LORVANE_SHIM_RENAME_SKIP=1 "
      "ASAN_OPTIONS=verify_asan_link_order=0 /proc/" +
      std::to_string(::getpid()) +
      "/exe --gtest_also_run_disabled_tests "
      "--gtest_filter=TSampleArchiveUnderShim.DISABLED_ALastCommitThatCannotReplaceTheArchiveMovesToTheNextName >'" +
      (dir / "log") + "' 2>&1";
  const int raw = std::system(command.c_str());
  const Bytes log = ReadFile(dir / "log");
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << std::string(log.begin(), log.end());
  // A filter matching no test also exits with status 0, so the log must show that exactly one test
  // ran and passed.
  EXPECT_NE(std::string(log.begin(), log.end()).find("[  PASSED  ] 1 test"), std::string::npos);
}

}  // namespace
