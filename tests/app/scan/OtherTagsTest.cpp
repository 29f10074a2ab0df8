/*
 * These tests cover how scan and dump handle ID3 tags that lie beyond the start of a file: inside
 * a WAV chunk, chained after a first tag, or appended after the audio before an ID3v1 trailer. The
 * fixture writes a small tree of such files. Its tests run the program and compare the ZIP archive
 * it writes (entry name, comment and bytes), the list, summary and JSON lines, and dump's JSON and
 * text output. Other tests drive the library directly on memory streams, check how many following
 * tags are looked for, and measure a child's peak memory over large chained tags.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/archive/LorvaneArchive.h"
#include "app/dump/LorvaneDumpModel.h"
#include "app/scan/LorvaneOtherTags.h"
#include "tests/app/support/ScanTestSupport.h"

namespace {

// An ID3v1 trailer of 128 bytes in all: "TAG" followed by 125 zero bytes.
Bytes ID3v1() { return Cat({B("TAG"), Zeros(125)}); }

// Each entry of a ZIP archive: its name, its comment and its bytes.
struct Entry {
  std::string Name, Comment;
  Bytes Data;
  bool operator==(const Entry&) const = default;
};
// Names and raw comments come from libzip, and bytes come from ReadZip at the same index, so both
// must list the entries in one order. An index ReadZip lacks gives empty bytes. On an open failure
// it records a failure and returns nothing, so the callers' size checks fail.
std::vector<Entry> Entries(const std::string& path) {
  std::vector<Entry> entries;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return entries;
  }
  const std::vector<ZipEntry> data = ReadZip(path);
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_uint32_t length = 0;
    // The comment is built with its length, and a null comment gives an empty string, so embedded
    // newlines survive and an absent comment is not dereferenced.
    const char* comment = zip_file_get_comment(zip, zip_uint64_t(i), &length, ZIP_FL_ENC_RAW);
    entries.push_back({zip_get_name(zip, zip_uint64_t(i), 0), std::string(comment ? comment : "", length),
                       size_t(i) < data.size() ? data[size_t(i)].Data : Bytes{}});
  }
  zip_discard(zip);
  return entries;
}

// A tree with a tag in each place beyond the start, and what a scan stores of it.
class OtherTagsTree : public ::testing::Test {
protected:
  // quiet.wav's known tag in a chunk yields no sample. plain.mp3 holds a tag at the start only,
  // the case the scan always read.
  void SetUp() override {
    WriteFile(root_ / "song.wav", Wav(UnknownTag("wav")));
    WriteFile(root_ / "quiet.wav", Wav(KnownTag()));
    WriteFile(root_ / "twice.mp3", Cat({UnknownTag("first"), UnknownTag("second"), Audio()}));
    WriteFile(root_ / "tail.mp3", Cat({Audio(), FootedTag("appended"), ID3v1()}));
    WriteFile(root_ / "plain.mp3", Cat({UnknownTag("plain"), Audio()}));
  }
  TempDir root_, out_;
};

// Entries are keyed by comment because both twice.mp3 samples start with the same path. Two equal
// comments would collapse into one key, which the size check below catches.
TEST_F(OtherTagsTree, AllTagsStoresEachTagWithWhereItStood) {
  const CommandResult result = RunLorvane({"scan", "--all-tags", "--output-dir", out_.Path(), root_.Path()});
  ASSERT_EQ(result.Status, 0) << result.Err;
  std::map<std::string, Entry> byComment;
  for (Entry& e : Entries(out_ / "ID3.0.zip")) byComment[e.Comment] = std::move(e);
  // tail.mp3's appended tag starts right after the audio, so its offset is Audio().size().
  const size_t footed = Audio().size();
  // A comment holds the path and the report, plus a third line saying where the tag stood for each
  // tag beyond the start. quiet.wav is absent because it has no sample.
  const std::vector<Entry> expected = {
      {"plain.mp3", "plain.mp3\nZZZZ", UnknownTag("plain")},
      {"song.wav", "song.wav\nZZZZ\nRIFF chunk \"id3 \" at offset 44", UnknownTag("wav")},
      {"tail.mp3", "tail.mp3\nFooterPresent, ZZZZ\nappended at offset " + std::to_string(footed),
       FootedTag("appended")},
      {"twice.mp3", "twice.mp3\nZZZZ", UnknownTag("first")},
      {"twice.mp3", "twice.mp3\nZZZZ\nsecond tag at offset " + std::to_string(UnknownTag("first").size()),
       UnknownTag("second")},
  };
  ASSERT_EQ(byComment.size(), expected.size()) << result.Out;
  for (const Entry& e : expected) {
    SCOPED_TRACE(e.Comment);
    ASSERT_TRUE(byComment.contains(e.Comment));
    const Entry& stored = byComment[e.Comment];
    // The second sample of twice.mp3 is numbered like any duplicate name.
    EXPECT_TRUE(stored.Name == e.Name || stored.Name == "twice (2).mp3") << stored.Name;
    EXPECT_EQ(stored.Data, e.Data);
  }
}

TEST_F(OtherTagsTree, EachTagIsASampleOfListDryRunAndSummary) {
  const CommandResult list = RunLorvane({"scan", "--all-tags", "--list", "--dry-run", root_.Path()});
  ASSERT_EQ(list.Status, 0) << list.Err;
  std::vector<std::string> lines = Lines(list.Out);
  ASSERT_FALSE(lines.empty());
  // The last line is the count, and every line before it is one sample.
  EXPECT_EQ(lines.back(), "5 samples would be stored");
  lines.pop_back();
  // Sorting makes the comparison independent of walk order.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{root_ / "plain.mp3\tZZZZ", root_ / "song.wav\tZZZZ",
                                             root_ / "tail.mp3\tFooterPresent, ZZZZ", root_ / "twice.mp3\tZZZZ",
                                             root_ / "twice.mp3\tZZZZ"}));
  // The summary counts files and tags apart: twice.mp3 holds ZZZZ in two tags.
  const CommandResult summary = RunLorvane({"scan", "--all-tags", "--summary", "--dry-run", root_.Path()});
  // The four ZZZZ files are song, tail, twice and plain. The two with a tag at the start are plain
  // and twice. The four tags beyond the start are song's chunk, quiet's chunk, twice's second tag
  // and tail's appended tag.
  EXPECT_EQ(summary.Out,
            "files  tags\n"
            "    4     5  ZZZZ\n"
            "    1     1  FooterPresent\n"
            "\n"
            "    5  files read\n"
            "    2  files with an ID3v2 tag\n"
            "    4  tags beyond the start of a file\n"
            "    5  samples found\n"
            "5 samples would be stored\n");
  const CommandResult json =
      RunLorvane({"scan", "--all-tags", "--summary", "--list", "--json", "--dry-run", root_.Path()});
  ASSERT_EQ(json.Status, 0) << json.Err;
  // With --json the result object is the last output line, after the list lines.
  const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(Lines(json.Out).back())).object();
  EXPECT_EQ(result["otherTags"], 4);
  EXPECT_EQ(result["summary"].toArray()[0].toObject(), (QJsonObject{{"item", "ZZZZ"}, {"files", 4}, {"tags", 5}}));
}

// Without the option only the tag at the start is read, as ever.
TEST_F(OtherTagsTree, WithoutAllTagsOnlyTheTagAtTheStartIsStored) {
  // Without --all-tags, only the first tags of plain.mp3 and twice.mp3 are stored, and their
  // comments have no third line.
  const CommandResult result = RunLorvane({"scan", "--list", "--output-dir", out_.Path(), root_.Path()});
  ASSERT_EQ(result.Status, 0) << result.Err;
  std::vector<Entry> entries = Entries(out_ / "ID3.0.zip");
  // The archive order is not asserted, so entries are sorted by name.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  EXPECT_EQ(entries, (std::vector<Entry>{{"plain.mp3", "plain.mp3\nZZZZ", UnknownTag("plain")},
                                         {"twice.mp3", "twice.mp3\nZZZZ", UnknownTag("first")}}));
}

TEST_F(OtherTagsTree, DumpShowsEveryTagWithWhereItStood) {
  const CommandResult json =
      RunLorvane({"dump", "--json", root_ / "song.wav", root_ / "twice.mp3", root_ / "plain.mp3"});
  ASSERT_EQ(json.Status, 0) << json.Err;
  const std::vector<std::string> lines = Lines(json.Out);
  // One JSON line per file, in the order the files were given.
  ASSERT_EQ(lines.size(), 3u);
  const QJsonObject wav = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0])).object();
  // song.wav has no tag at its start, so its chunk's tag appears only under otherTags.
  EXPECT_EQ(wav["hasTag"], false);
  const QJsonArray wavOthers = wav["otherTags"].toArray();
  ASSERT_EQ(wavOthers.size(), 1);
  const QJsonObject tag = wavOthers[0].toObject();
  EXPECT_EQ(tag["where"], "RIFF chunk \"id3 \" at offset 44");
  EXPECT_EQ(tag["offset"], 44);
  EXPECT_EQ(tag["report"], "ZZZZ");
  EXPECT_EQ(tag["version"], "ID3v2.3.0");
  // Offsets are the file's: the frame stands right after the tag header.
  EXPECT_EQ(tag["items"].toArray()[1].toObject()["offset"], 54);
  EXPECT_EQ(tag["tagEnd"], 44 + qint64(UnknownTag("wav").size()));
  // Only presence is checked: these keys appear even where they hold nothing for this tag.
  for (const char* key : {"parseError", "loadError", "declaredSize", "headerFlags", "padding", "warnings"})
    EXPECT_TRUE(tag.contains(key)) << key;

  const QJsonObject twice = QJsonDocument::fromJson(QByteArray::fromStdString(lines[1])).object();
  EXPECT_EQ(twice["otherTags"].toArray()[0].toObject()["where"],
            QString::fromStdString("second tag at offset " + std::to_string(UnknownTag("first").size())));
  // A file with no further tag keeps the keys it always had.
  EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(lines[2])).object().contains("otherTags"));

  const CommandResult text = RunLorvane({"dump", root_ / "song.wav"});
  // rfind with position 0 only matches at the start, so this checks that the text output begins
  // with these lines.
  EXPECT_EQ(text.Out.rfind(root_ / "song.wav\n  no ID3v2 tag\n" +
                               root_ / "song.wav (RIFF chunk \"id3 \" at offset 44)\n  version     ID3v2.3.0\n",
                           0),
            0u)
      << text.Out;
}

// The dump counts a further tag's tagEnd, frame offsets and the offsets its notes name from the
// start of the file, as it does for the tag at the start.
TEST(OtherTags, DumpCountsAFurtherTagsOffsetsFromTheFileStart) {
  // A text frame body: encoding byte 0 then "Hi". The explicit length keeps the leading NUL.
  const Bytes text = B(std::string("\0Hi", 3));
  // The three stray bytes between the frames give TALB a note about skipped bytes.
  const Bytes tag = Tag(3, Cat({Frame23("TIT2", text), B("abc"), Frame23("TALB", text)}));
  const Bytes wav = Wav(tag);
  struct Case {
    const char* Name;
    const Bytes& File;
    int64_t Offset;  // of the tag in the file
  };
  // In the WAV case the file has no tag at its start, so the dump's single further tag replaces it
  // and is checked the same way as the tag at the start.
  for (const Case& c : {Case{"tag at the start", tag, 0}, Case{"tag in a WAV chunk", wav, 44}}) {
    SCOPED_TRACE(c.Name);
    TmoxMemoryStream stream(c.File.data(), c.File.size());
    TDumpTag dump = ExamineStream(stream, "file");
    AddOtherTags(stream, dump);
    if (c.Offset != 0) {
      ASSERT_EQ(dump.OtherTags.size(), 1u);
      EXPECT_EQ(dump.OtherTags[0].Where, "RIFF chunk \"id3 \" at offset 44");
      dump = dump.OtherTags[0];
    }
    EXPECT_TRUE(dump.OtherTags.empty());
    EXPECT_EQ(dump.Offset, c.Offset);
    EXPECT_EQ(dump.TagEnd, c.Offset + int64_t(tag.size()));
    const auto talb = std::ranges::find(dump.Items, std::string("TALB"), &TDumpItem::ID);
    ASSERT_NE(talb, dump.Items.end());
    // 26 = 10 header bytes + TIT2 (10-byte frame header + 3 body bytes) + 3 skipped bytes. The
    // skipped bytes start at 10 + 13 = 23.
    EXPECT_EQ(talb->Offset, c.Offset + 26);
    ASSERT_EQ(talb->Notes.size(), 1u);
    EXPECT_NE(talb->Notes[0].find("skipped 3 bytes at offset " + std::to_string(c.Offset + 23) + " "),
              std::string::npos)
        << talb->Notes[0];
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Six tags of 48 MiB each, one after another, in a sparse file: a scan holds one of them at a
// time, not all six (the sanitizers keep freed memory, so only the plain build measures it).
TEST(OtherTags, ChainedLargeTagsAreReadOneAtATime) {
  // 48 MiB per tag, 288 MiB for all six.
  constexpr uint32_t kBody = 48u << 20;
  constexpr int kTags = 6;
  TempDir root;
  const std::string file = root / "chained.mp3";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kTags; ++i) {
    // Each tag's one frame is unknown; the rest of its body is padding, left as a hole.
    const Bytes head = Cat({B("ID3"), {4, 0, 0}, SyncSafe(kBody), Frame24("ZZZZ", B(std::to_string(i)))});
    // Each tag starts where the previous one ends, at i * (10 + kBody). Only its head is written.
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), off_t(i) * (10 + kBody)), ssize_t(head.size()));
  }
  // Extends the file so the last tag's body lies wholly inside it, as a hole.
  ASSERT_EQ(::ftruncate(fd, off_t(kTags) * (10 + kBody)), 0);
  ::close(fd);
  TempDir capture;
  // Runs in a child process so that wait4 reports that process's peak memory alone, with its
  // output captured to a file.
  const pid_t pid = StartLorvane({"scan", "--all-tags", "--dry-run", "--list", root.Path()}, capture / "out");
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Bytes out = ReadFile(capture / "out");
  EXPECT_EQ(Lines(std::string(out.begin(), out.end())).back(), "6 samples would be stored");
  // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB. The limit of 144 MiB is three
  // tags' worth, half of all six.
  const long peakMiB = usage.ru_maxrss / 1024;
  EXPECT_LT(peakMiB, 3 * 48) << "all six tags are " << kTags * 48 << " MiB";
}
#endif

// The tags of stream beyond its start, each read as a scan reads it.
std::vector<TOtherTag> OtherTagsOf(TmoxStream& stream) {
  std::vector<TOtherTag> tags;
  // Each located tag is read from the same stream, in the order LocateOtherID3Tags returns them.
  for (TmoxID3Location& location : LocateOtherID3Tags(stream)) tags.push_back(ReadOtherTag(stream, location));
  return tags;
}

TEST(OtherTags, ReadsEachTagFromItsOwnBytes) {
  // The tag's declared body is 15 bytes (4 + 4 + 2 + 5), while its ZZZZ frame claims 50.
  const Bytes broken = Cat({B("ID3"), {4, 0, 0}, SyncSafe(15), B("ZZZZ"), SyncSafe(50), Zeros(2), B("short")});
  const Bytes bytes = Cat({Audio(), FootedTag("appended"), ID3v1()});
  TmoxMemoryStream stream(bytes.data(), bytes.size());
  // Starting away from 0 shows the search returns the stream to where it stood.
  stream.Seek(7);
  const std::vector<TOtherTag> tags = OtherTagsOf(stream);
  EXPECT_EQ(stream.Position(), 7);
  // The ID3v1 trailer is not a further tag, so only the appended one counts.
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].Bytes, FootedTag("appended"));
  EXPECT_EQ(tags[0].Where, "appended at offset " + std::to_string(Audio().size()));
  const TOtherTagReport report = ReportOtherTag(tags[0]);
  EXPECT_EQ(report.Report, (std::vector<std::u16string>{u"FooterPresent", u"ZZZZ"}));
  EXPECT_FALSE(report.LoadError);
  // A frame that claims more than its tag holds fails as it would at the start of a file.
  const Bytes wav = Wav(broken);
  TmoxMemoryStream wavStream(wav.data(), wav.size());
  const std::vector<TOtherTag> failed = OtherTagsOf(wavStream);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Bytes, broken);
  LoadedTag atStart = LoadTag(broken);
  // Only the failure state is compared, so the tag beyond the start fails exactly when LoadTag
  // fails on the same bytes.
  EXPECT_EQ(ReportOtherTag(failed[0]).LoadError.has_value(), atStart.failed);
}

// A cap that ends the search is said by the scan (on stderr) and by dump; a file the caps do not
// reach says nothing of them.
TEST(OtherTags, ACapThatEndedTheSearchIsSaid) {
  TempDir root;
  Bytes chained;
  // Ten tags in a row: the scan takes the first and 8 following, and leaves the last 2
  // unlooked-for.
  for (int i = 0; i < 10; ++i) chained = Cat({chained, UnknownTag(std::to_string(i))});
  WriteFile(root / "chained.mp3", Cat({chained, Audio()}));
  WriteFile(root / "twice.mp3", Cat({UnknownTag("a"), UnknownTag("b"), Audio()}));
  const CommandResult scan = RunLorvane({"scan", "--all-tags", "--dry-run", root.Path()});
  ASSERT_EQ(scan.Status, 0) << scan.Err;
  EXPECT_EQ(scan.Out, "11 samples would be stored\n")
      << "twice.mp3: 2; chained.mp3: the tag at the start and 8 following";
  EXPECT_NE(scan.Err.find(
                "lorvane scan: further tags not looked for beyond 8 following tags: " + (root / "chained.mp3") + "\n"),
            std::string::npos)
      << scan.Err;
  // twice.mp3 stays under the cap, so stderr does not name it.
  EXPECT_EQ(scan.Err.find("twice.mp3"), std::string::npos) << scan.Err;
  const CommandResult json = RunLorvane({"dump", "--json", root / "chained.mp3", root / "twice.mp3"});
  const std::vector<std::string> lines = Lines(json.Out);
  ASSERT_EQ(lines.size(), 2u) << json.Err;
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(lines[0])).object()["searchCap"], "8 following tags");
  EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(lines[1])).object().contains("searchCap"));
  const CommandResult text = RunLorvane({"dump", root / "chained.mp3"});
  // The text dump states the cap, then goes on to the further tags, starting with the second.
  EXPECT_NE(text.Out.find("\n  searchCap   8 following tags: further tags beyond them were not looked for\n" +
                          (root / "chained.mp3") + " (second tag at offset "),
            std::string::npos)
      << text.Out;
}

TEST(OtherTags, EntryCommentHasWhereAsThirdLine) {
  // A where argument becomes the third line.
  EXPECT_EQ(TSampleArchive::EntryComment("a/b.wav", u"ZZZZ", "RIFF chunk \"id3 \" at offset 44"),
            "a/b.wav\nZZZZ\nRIFF chunk \"id3 \" at offset 44");
  // The newline in the report is replaced by '?', so the comment keeps its line structure. Without
  // a where argument there is no third line.
  EXPECT_EQ(TSampleArchive::EntryComment("a/b.mp3", u"Z\nZ"), "a/b.mp3\nZ?Z");
  // A tab in where is replaced by '?' as well.
  EXPECT_EQ(TSampleArchive::EntryComment("a/b.mp3", u"Z\nZ", "x\ty"), "a/b.mp3\nZ?Z\nx?y");
}

}  // namespace
