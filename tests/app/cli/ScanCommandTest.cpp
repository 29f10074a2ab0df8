/*
 * Runs the lorvane binary end to end on temporary trees of tagged files and checks its exit
 * status, stdout, stderr, archives and JSON. Most tests build files with the ScanTestSupport
 * helpers, run lorvane directly or through a shell, and compare the output text exactly.
 * JsonLines, JsonSamples and JsonResult split `--json` output into per-sample objects and the
 * result object that closes it. The LargeScan fixture builds a 10,000-file tree once and reuses it
 * for progress, signals, a closed pipe, concurrent runs and kills at random moments, polling /proc
 * to time the signals. A preloaded fault shim makes renames fail for the commit tests.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/app/support/ScanTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Copies the bytes unchanged into a std::string, so file contents can be compared with expected
// text.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Unsets the variables that give the window a display, so that `lorvane [FOLDER]` ends at once
// with the window program's own message; restores them on destruction.
struct NoDisplay {
  // std::nullopt unsets each variable for as long as the NoDisplay object lives.
  ScopedEnv platform{"QT_QPA_PLATFORM", std::nullopt}, display{"DISPLAY", std::nullopt},
      wayland{"WAYLAND_DISPLAY", std::nullopt};
};

// The three commands share one command line: help, version, usage errors and "--" alike.
TEST(CommandLine, TheThreeCommandsBehaveAlike) {
  TempDir root;
  // The names start with a dash, so they can only be passed after "--" and are otherwise taken for
  // options.
  WriteFile(root / "-song.mp3", UnknownTag());
  fs::create_directory(root / "-music");
  WriteFile(root / "-music/a.mp3", UnknownTag());
  const NoDisplay noDisplay;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // found in stdout
    std::string err;  // found in stderr
  };
  // Usage errors exit with 2, name the command that failed and then print that command's usage;
  // help and version exit with 0 on stdout.
  const Case cases[] = {
      {"help", {"--help"}, 0, "Usage: lorvane [options] [FOLDER]\n", ""},
      {"scan help", {"scan", "--help"}, 0, "Usage: lorvane scan [options] FOLDER\n", ""},
      {"dump help", {"dump", "-h"}, 0, "Usage: lorvane dump [options] FILE...\n", ""},
      {"version", {"--version"}, 0, "lorvane " LORVANE_VERSION "\n", ""},
      {"scan version", {"scan", "--version"}, 0, "lorvane " LORVANE_VERSION "\n", ""},
      {"dump version", {"dump", "-v"}, 0, "lorvane " LORVANE_VERSION "\n", ""},
      {"unknown option", {"--bogus"}, 2, "", "lorvane: Unknown option 'bogus'.\n\nUsage: lorvane [options]"},
      {"scan unknown option",
       {"scan", "--bogus", "music"},
       2,
       "",
       "lorvane scan: Unknown option 'bogus'.\n\nUsage: lorvane scan [options]"},
      {"dump unknown option",
       {"dump", "--bogus", "song.mp3"},
       2,
       "",
       "lorvane dump: Unknown option 'bogus'.\n\nUsage: lorvane dump [options]"},
      {"help-all is not an option", {"scan", "--help-all"}, 2, "", "Unknown option 'help-all'"},
      {"scan without a folder", {"scan"}, 2, "", "lorvane scan: expected one FOLDER\n\nUsage: lorvane scan"},
      {"scan with two folders", {"scan", "--", "-music", "-music"}, 2, "", "lorvane scan: expected one FOLDER"},
      {"dump without a file",
       {"dump", "--json"},
       2,
       "",
       "lorvane dump: expected at least one FILE\n\nUsage: lorvane dump"},
      {"option without its value", {"scan", "--output-dir"}, 2, "", "Missing value after '--output-dir'"},
      {"two folders for the window", {"--", "-music", "-music"}, 2, "", "lorvane: expected at most one FOLDER"},
      {"scan a folder named like an option",
       {"scan", "--dry-run", "--list", "--", "-music"},
       0,
       "-music/a.mp3\tZZZZ\n1 sample would be stored\n",
       ""},
      {"dump a file named like an option", {"dump", "--", "-song.mp3"}, 0, "-song.mp3\n", ""},
      // Without a display the window program says so: it got the folder, not an option.
      {"window for a folder named like an option", {"--", "-music"}, 2, "", "lorvane: no display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = RunLorvane(c.args, root.Path());
    EXPECT_EQ(result.Status, c.status) << result.Err;
    EXPECT_NE(result.Out.find(c.out), std::string::npos) << result.Out;
    EXPECT_NE(result.Err.find(c.err), std::string::npos) << result.Err;
    // A usage error writes nothing to stdout.
    if (c.status == 2) {
      EXPECT_EQ(result.Out, "");
    }
    // No output may hold the literal "<executable_name>" or mention --help-all.
    for (const std::string& text : {result.Out, result.Err}) {
      EXPECT_EQ(text.find("<executable_name>"), std::string::npos) << text;
      EXPECT_EQ(text.find("--help-all"), std::string::npos) << text;
    }
  }
}

TEST(ScanCommand, UsageErrorsExitWithTwoBeforeTheWalk) {
  TempDir root, out;
  WriteFile(root / "a.mp3", UnknownTag());
  WriteFile(root / "file.txt", B("not a folder"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // Each case fails in a different check of the folder, the output folder or --per-item.
  const Case cases[] = {
      {"folder missing",
       {"scan", root / "missing"},
       "lorvane scan: not a folder: " + (root / "missing") + " (No such file or directory)\n"},
      {"folder is a file",
       {"scan", root / "file.txt"},
       "lorvane scan: not a folder: " + (root / "file.txt") + " (Not a directory)\n"},
      {"output folder missing",
       {"scan", "--output-dir", out / "missing", root.Path()},
       "lorvane scan: output folder not found: " + (out / "missing") + " (No such file or directory)\n"},
      {"output folder is a file",
       {"scan", "--output-dir", root / "file.txt", root.Path()},
       "lorvane scan: output folder is not a folder: " + (root / "file.txt") + "\n"},
      {"output folder empty",
       {"scan", "--output-dir", "", root.Path()},
       "lorvane scan: --output-dir needs a folder\n\nUsage:"},
      // Folders that pass access(2) but take no file: found out before the walk.
      {"output folder /proc",
       {"scan", "--output-dir", "/proc", root.Path()},
       "lorvane scan: output folder not writable: /proc ("},
      {"output folder /sys",
       {"scan", "--output-dir", "/sys", root.Path()},
       "lorvane scan: output folder not writable: /sys ("},
      {"per item zero",
       {"scan", "--per-item", "0", root.Path()},
       "lorvane scan: --per-item takes a number of at least 1\n"},
      {"per item not a number",
       {"scan", "--per-item", "x", root.Path()},
       "lorvane scan: --per-item takes a number of at least 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = RunLorvane(c.args);
    EXPECT_EQ(result.Status, 2);
    EXPECT_NE(result.Err.find(c.err), std::string::npos) << result.Err;
    EXPECT_EQ(result.Out, "");
    // Every case fails before anything is written, so out stays empty.
    EXPECT_TRUE(fs::is_empty(out.Path())) << "nothing was written";
  }
}

TEST(ScanCommand, FoldersThatCannotBeReadAreCountedAndAnUnreadableRootFails) {
  // UnprivilegedUserMissing returns why no unprivileged run is possible, or an empty string when
  // one is.
  if (const std::string missing = UnprivilegedUserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  TempDir root, out;
  WriteFile(root / "a.mp3", UnknownTag());
  WriteFile(root / "b.mp3", KnownTag());
  WriteFile(root / "locked/c.mp3", UnknownTag());
  WriteFile(root / "open/locked/d.mp3", UnknownTag());
  // Mode 0 locks two folders, one at the top and one nested under an open folder, so the walk
  // meets both.
  for (const std::string& dir : {root.Path(), root / "open"}) ::chmod(dir.c_str(), 0755);
  for (const std::string& dir : {root / "locked", root / "open/locked"}) ::chmod(dir.c_str(), 0);
  ::chmod(out.Path().c_str(), 0777);

  // Run as an unprivileged user, for whom mode 0 denies access: a.mp3 and b.mp3 are read, but
  // c.mp3 and d.mp3 are not reached. Only a.mp3's unknown tag gives a sample.
  const CommandResult run = RunLorvaneUnprivileged({"scan", "--output-dir", out.Path(), root.Path()});
  EXPECT_EQ(run.Status, 0) << run.Err;
  // The unreadable folders are added to the counts line, and the run still exits with 0.
  EXPECT_EQ(Lines(run.Err).back(), "2 files read, 1 sample stored, 2 folders could not be read");
  EXPECT_EQ(run.Out, (out / "ID3.0.zip") + "\n");
  const CommandResult dry = RunLorvaneUnprivileged({"scan", "--dry-run", root.Path()});
  EXPECT_EQ(dry.Status, 0) << dry.Err;
  EXPECT_EQ(Lines(dry.Err).back(), "2 files read, 2 folders could not be read");
  EXPECT_EQ(dry.Out, "1 sample would be stored\n");
  // Each folder is named as it is met, before the counts.
  for (const CommandResult* result : {&run, &dry}) {
    const std::vector<std::string> lines = Lines(result->Err);
    // Two folder lines and then the counts line.
    ASSERT_EQ(lines.size(), 3u) << result->Err;
    std::set<std::string> named;
    for (size_t i = 0; i < 2; ++i) {
      const std::string prefix = "lorvane scan: cannot read folder ", suffix = ": Permission denied";
      ASSERT_TRUE(lines[i].starts_with(prefix) && lines[i].ends_with(suffix)) << lines[i];
      std::string folder = lines[i].substr(prefix.size(), lines[i].size() - prefix.size() - suffix.size());
      // A folder may be named with a trailing slash; it is dropped before the set is compared.
      if (folder.ends_with('/')) folder.pop_back();
      named.insert(folder);
    }
    EXPECT_EQ(named, (std::set<std::string>{root / "locked", root / "open/locked"}));
  }

  // When the root itself cannot be read the run exits with 1, writes one error line and nothing to
  // stdout.
  const CommandResult locked = RunLorvaneUnprivileged({"scan", "--output-dir", out.Path(), root / "locked"});
  EXPECT_EQ(locked.Status, 1);
  EXPECT_EQ(locked.Err, "lorvane scan: folder could not be read: " + (root / "locked") + " (Permission denied)\n");
  EXPECT_EQ(locked.Out, "");
}

// Declared here because the next test uses it before its definition.
QJsonObject JsonResult(const std::string& out);

TEST(ScanCommand, FilesThatCannotBeOpenedAreNamedAndCountedApartFromTheFilesRead) {
  TempDir root, out;
  WriteFile(root / "a.mp3", UnknownTag("a"));
  WriteFile(root / "locked.mp3", UnknownTag("locked"));
  WriteFile(root / "sub/b.mp3", KnownTag());
  ::chmod((root / "locked.mp3").c_str(), 0);
  for (const std::string& dir : {root.Path(), root / "sub"}) ::chmod(dir.c_str(), 0755);
  ::chmod(out.Path().c_str(), 0777);
  // The unopenable file must be reported the same way with --read-ahead 1 and with 128.
  for (const char* readAhead : {"1", "128"}) {
    SCOPED_TRACE(std::string("--read-ahead ") + readAhead);
    // A new world-writable output folder for each pass, so each real run writes ID3.0.zip.
    const TempDir runOut;
    ::chmod(runOut.Path().c_str(), 0777);
    const CommandResult run =
        RunLorvaneUnprivileged({"scan", "--read-ahead", readAhead, "--output-dir", runOut.Path(), root.Path()});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // The open error comes first, then the counts, with the unopenable file counted apart from the
    // 2 files read.
    EXPECT_EQ(run.Err, "lorvane scan: cannot open " + (root / "locked.mp3") +
                           ": Permission denied\n"
                           "2 files read, 1 sample stored, 1 file could not be read\n");
    EXPECT_EQ(run.Out, (runOut / "ID3.0.zip") + "\n");
    const CommandResult json =
        RunLorvaneUnprivileged({"scan", "--read-ahead", readAhead, "--dry-run", "--list", "--json", root.Path()});
    const QJsonObject result = JsonResult(json.Out);
    // The JSON result holds the same counts in filesRead, filesUnreadable and samples.
    EXPECT_EQ(result["filesRead"], 2);
    EXPECT_EQ(result["filesUnreadable"], 1);
    EXPECT_EQ(result["samples"], 1);
  }
}

TEST(ScanCommand, LastLineIsTheArchiveOrThatNothingWasFound) {
  TempDir plain, tagged, out;
  WriteFile(plain / "a.mp3", KnownTag());
  WriteFile(plain / "b.txt", B("hello"));
  const CommandResult none = RunLorvane({"scan", "--output-dir", out.Path(), plain.Path()});
  EXPECT_EQ(none.Status, 0);
  // A known tag alone gives no sample, so stdout says none were found and no archive is made.
  EXPECT_EQ(none.Out, "Unknown tags not found\n");
  EXPECT_EQ(none.Err, "2 files read, 0 samples stored\n");
  EXPECT_TRUE(fs::is_empty(out.Path()));

  WriteFile(tagged / "a.mp3", Cat({UnknownTag("a"), Audio()}));
  WriteFile(tagged / "sub/b.mp3", Cat({UnknownTag("b"), Audio()}));
  const CommandResult found = RunLorvane({"scan", "--output-dir", out.Path(), tagged.Path()});
  EXPECT_EQ(found.Status, 0);
  EXPECT_EQ(found.Out, (out / "ID3.0.zip") + "\n");
  EXPECT_EQ(found.Err, "2 files read, 2 samples stored\n") << "no progress line when stderr is not a terminal";
  EXPECT_TRUE(UnzipAccepts(out / "ID3.0.zip"));
  const std::vector<ZipEntry> entries = ReadZip(out / "ID3.0.zip");
  ASSERT_EQ(entries.size(), 2u);
  // Each entry holds the file's tag without the audio that follows it, a.mp3's entry before
  // sub/b.mp3's.
  EXPECT_EQ(entries[0].Data, UnknownTag("a"));
  EXPECT_EQ(entries[1].Data, UnknownTag("b"));

  const CommandResult again = RunLorvane({"scan", "--output-dir", out.Path(), tagged.Path()});
  // With ID3.0.zip already there, the second run writes ID3.1.zip.
  EXPECT_EQ(again.Out, (out / "ID3.1.zip") + "\n") << "a new run takes the next free name";
}

TEST(ScanCommand, ListAndDryRunListTheSameSamples) {
  TempDir root, out, dryOut;
  WriteFile(root / "a.mp3", UnknownTag("a"));
  WriteFile(root / "b.mp3", KnownTag());
  // c.mp3 holds two unknown frames; d.mp3 is a v4 tag with no frames and header flag 0x10. b.mp3
  // gives no sample, so 3 samples are found.
  WriteFile(root / "x/c.mp3", Tag(3, Cat({Frame23("ZZZZ", B("z")), Frame23("YYYY", B("y"))})));
  WriteFile(root / "x/y/d.mp3", Tag(4, {}, 0x10));
  const CommandResult real = RunLorvane({"scan", "--list", "--output-dir", out.Path(), root.Path()});
  const CommandResult dry = RunLorvane({"scan", "--list", "--dry-run", "--output-dir", dryOut.Path(), root.Path()});
  EXPECT_EQ(real.Status, 0);
  EXPECT_EQ(dry.Status, 0);
  std::vector<std::string> realLines = Lines(real.Out), dryLines = Lines(dry.Out);
  // Three sample lines plus the last line.
  ASSERT_EQ(realLines.size(), 4u) << real.Out;
  ASSERT_EQ(dryLines.size(), 4u) << dry.Out;
  EXPECT_EQ(realLines.back(), out / "ID3.0.zip");
  EXPECT_EQ(dryLines.back(), "3 samples would be stored");
  realLines.pop_back();
  dryLines.pop_back();
  // A real run adds each sample's entry name after a second tab.
  std::vector<std::string> entries;
  // Splits the entry name off at the last tab, which leaves the path and report exactly as a dry
  // run prints them.
  for (std::string& line : realLines) {
    const size_t tab = line.rfind('\t');
    entries.push_back(line.substr(tab + 1));
    line.erase(tab);
  }
  EXPECT_EQ(realLines, dryLines);
  EXPECT_EQ(realLines[0], (root / "a.mp3") + "\tZZZZ");
  // The third line belongs to x/y/d.mp3, so the list follows the walk order a, c, d.
  EXPECT_EQ(realLines[2].substr(0, realLines[2].find('\t')), root / "x/y/d.mp3");
  EXPECT_TRUE(fs::is_empty(dryOut.Path()));
  // Entries are named by the file's bare name, in the same order as the list.
  EXPECT_EQ(ZipNames(out / "ID3.0.zip"), (std::vector<std::string>{"a.mp3", "c.mp3", "d.mp3"}));
  EXPECT_EQ(entries, ZipNames(out / "ID3.0.zip"));
}

TEST(ScanCommand, ListKeepsOneLinePerSampleWhateverTheName) {
  TempDir root, out;
  // One name holds a newline and a tab; another sits in a folder whose name holds a backslash and
  // holds one itself.
  WriteFile(root / "two\nlines\t.mp3", UnknownTag());
  WriteFile(root / "back\\slash/AC\\DC.mp3", UnknownTag());
  // In the list, the newline and tab become ? and backslashes stay, so each sample keeps one line
  // and its fields stay tab-separated.
  const std::string first = (root / "two?lines?.mp3") + "\tZZZZ", second = (root / "back\\slash/AC\\DC.mp3") + "\tZZZZ";
  const CommandResult dry = RunLorvane({"scan", "--list", "--dry-run", root.Path()});
  EXPECT_EQ(dry.Status, 0);
  EXPECT_EQ(dry.Out, first + "\n" + second + "\n2 samples would be stored\n");
  const CommandResult real = RunLorvane({"scan", "--list", "--output-dir", out.Path(), root.Path()});
  EXPECT_EQ(real.Status, 0);
  // In the entry name the backslash becomes _ while the ? replacements stay.
  EXPECT_EQ(real.Out, first + "\ttwo?lines?.mp3\n" + second + "\tAC_DC.mp3\n" + (out / "ID3.0.zip") + "\n");
  EXPECT_EQ(ZipNames(out / "ID3.0.zip"), (std::vector<std::string>{"two?lines?.mp3", "AC_DC.mp3"}));
}

// A tree whose reports hold every kind of item, keys with the ", " that joins a report among
// them, and files with no sample.
void WriteReportTree(const TempDir& root) {
  // A TXXX body: encoding byte 0, the key "a, b", a zero terminator and the value. The key holds
  // the ", " that also joins report items.
  const Bytes text = Cat({B({0}), B("a, b"), B({0}), B("value")});
  WriteFile(root / "txxx.mp3", Tag(3, Frame23("TXXX", text)));
  // both.mp3 holds ZZZZ twice, and its report lists it twice.
  WriteFile(root / "both.mp3", Tag(3, Cat({Frame23("TXXX", text), Frame23("ZZZZ", B("z")), Frame23("ZZZZ", B("z"))})));
  // COMM holds encoding 0, language "eng", the description "x, ZZZZ" and the text; PRIV holds the
  // owner, a zero and the data.
  WriteFile(root / "sub/comm.mp3", Tag(3, Cat({Frame23("COMM", Cat({B({0}), B("eng"), B("x, ZZZZ"), B({0}), B("c")})),
                                               Frame23("PRIV", Cat({B("owner"), B({0}), B("data")}))})));
  // A v2.4 ZZZZ frame whose last flag argument is 0x08, reported as "ZZZZ: Compression" and then
  // "ZZZZ".
  WriteFile(root / "sub/flags.mp3", Tag(4, Frame24("ZZZZ", B("zz"), 0, 0x08)));
  WriteFile(root / "sub/zzzz.mp3", UnknownTag());
  // known.mp3 has a tag but no sample, and plain.txt has no tag: 7 files, 6 with a tag, 5 samples.
  WriteFile(root / "known.mp3", KnownTag());
  WriteFile(root / "plain.txt", B("no tag"));
}

// Every line of `--json` output as a JSON object; each line must be one.
std::vector<QJsonObject> JsonLines(const std::string& out) {
  std::vector<QJsonObject> objects;
  for (const std::string& line : Lines(out)) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    // A line that fails to parse still adds its empty object, so the count of objects follows the
    // count of lines.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_TRUE(document.isObject()) << line;
    objects.push_back(document.object());
  }
  return objects;
}

// The sample objects of `--list --json` output, the result object that ends it left out.
std::vector<QJsonObject> JsonSamples(const std::string& out) {
  std::vector<QJsonObject> samples = JsonLines(out);
  EXPECT_FALSE(samples.empty());
  if (!samples.empty()) {
    // The result object is told apart from the samples by its filesRead key.
    EXPECT_TRUE(samples.back().contains("filesRead")) << "the result comes last";
    samples.pop_back();
  }
  return samples;
}

// The result object that ends `--json` output.
QJsonObject JsonResult(const std::string& out) {
  const std::vector<QJsonObject> objects = JsonLines(out);
  // Empty output gives an empty object, so key checks fail instead of crashing.
  return objects.empty() ? QJsonObject() : objects.back();
}

TEST(ScanCommand, ListJsonGivesEachSamplesPathEntryAndReportItems) {
  TempDir root, out;
  WriteReportTree(root);
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    std::vector<std::string> args = {"scan", "--list", "--json", "--output-dir", out.Path(), root.Path()};
    // --dry-run goes in right after "scan".
    if (dry) args.insert(args.begin() + 1, "--dry-run");
    const CommandResult result = RunLorvane(args);
    EXPECT_EQ(result.Status, 0) << result.Err;
    const std::vector<QJsonObject> samples = JsonSamples(result.Out);
    ASSERT_EQ(samples.size(), 5u) << result.Out;
    std::map<std::string, QJsonObject> byPath;
    // Samples are keyed by path, so the reports are checked whatever order they come in.
    for (const QJsonObject& sample : samples) byPath[sample["path"].toString().toStdString()] = sample;
    EXPECT_EQ(byPath[root / "both.mp3"]["report"].toArray(), (QJsonArray{"TXXX:a, b", "ZZZZ", "ZZZZ"}));
    EXPECT_EQ(byPath[root / "sub/comm.mp3"]["report"].toArray(), (QJsonArray{"COMM:x, ZZZZ", "PRIV:owner"}));
    // The flagged frame yields two items: the flag and then the ID.
    EXPECT_EQ(byPath[root / "sub/flags.mp3"]["report"].toArray(), (QJsonArray{"ZZZZ: Compression", "ZZZZ"}));
    std::vector<std::string> entries;
    for (const QJsonObject& sample : samples) {
      // entry is null in a dry run and a string in a real run.
      EXPECT_EQ(sample["entry"].isNull(), dry);
      entries.push_back(sample["entry"].toString().toStdString());
    }
    if (!dry) {
      // In a real run the entries, in list order, are exactly the archive's names in order.
      EXPECT_EQ(entries, ZipNames(out / "ID3.0.zip"));
    }
  }
  // --json without --list is a usage error.
  const CommandResult alone = RunLorvane({"scan", "--json", root.Path()});
  EXPECT_EQ(alone.Status, 2);
  EXPECT_NE(alone.Err.find("lorvane scan: --json needs --list"), std::string::npos) << alone.Err;
}

TEST(ScanCommand, SummaryCountsTheFilesOfEachReportItemAsTheListShowsThem) {
  TempDir root, out;
  WriteReportTree(root);
  // ZZZZ counts 3 files (both.mp3, flags.mp3, zzzz.mp3) although both.mp3 holds it twice, because
  // each file counts an item once. TXXX:a, b counts txxx.mp3 and both.mp3. The totals come after a
  // blank line.
  const std::string expected =
      "3  ZZZZ\n"
      "2  TXXX:a, b\n"
      "1  COMM:x, ZZZZ\n"
      "1  PRIV:owner\n"
      "1  ZZZZ: Compression\n"
      "\n"
      "7  files read\n"
      "6  files with an ID3v2 tag\n";
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    const TempDir runOut, jsonOut;
    std::vector<std::string> args = {"scan", "--summary", "--list", "--output-dir", runOut.Path(), root.Path()};
    if (dry) args.insert(args.begin() + 1, "--dry-run");
    const CommandResult result = RunLorvane(args);
    EXPECT_EQ(result.Status, 0) << result.Err;
    // The list comes first, then the summary, then the last line as without --summary.
    const size_t summaryStart = result.Out.find("\n3  ZZZZ\n");
    ASSERT_NE(summaryStart, std::string::npos) << result.Out;
    const std::string summary = result.Out.substr(summaryStart + 1);
    const std::string last = dry ? "5 samples would be stored\n" : (runOut / "ID3.0.zip") + "\n";
    EXPECT_EQ(summary, expected + (dry ? "5  samples found\n" : "5  samples stored\n") + last);
    // Everything before the summary is the five list lines.
    EXPECT_EQ(Lines(result.Out.substr(0, summaryStart + 1)).size(), 5u) << "one list line per sample";

    // With --json the summary is the result's "summary", stdout holding JSON objects only.
    args.insert(args.begin() + 1, "--json");
    args[args.size() - 2] = jsonOut.Path();
    const CommandResult json = RunLorvane(args);
    EXPECT_EQ(json.Status, 0) << json.Err;
    std::map<QString, int> counted;
    for (const QJsonObject& sample : JsonSamples(json.Out)) {
      // A set, so an item repeated in one report counts that file once, as the text summary does.
      std::set<QString> items;
      for (const QJsonValue& item : sample["report"].toArray()) items.insert(item.toString());
      for (const QString& item : items) ++counted[item];
    }
    QJsonArray rows;
    // Rebuilds the expected JSON rows from the text rows up to the blank line, checking each count
    // against the listed samples.
    for (const std::string& line : Lines(expected)) {
      if (line.empty()) break;
      const size_t gap = line.find("  ");
      const QString item = QString::fromStdString(line.substr(gap + 2));
      const int files = std::stoi(line.substr(0, gap));
      EXPECT_EQ(counted[item], files) << line << ": each count is that of the listed samples holding the item";
      rows.append(QJsonObject{{"item", item}, {"files", files}});
    }
    EXPECT_EQ(JsonResult(json.Out)["summary"].toArray(), rows);
  }
}

TEST(ScanCommand, JsonOutputEndsWithTheRunsResult) {
  TempDir root, out, plain;
  WriteReportTree(root);
  WriteFile(plain / "a.mp3", KnownTag());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    QJsonObject expected;  // the keys checked
  };
  // The real run checks every result key; in the other cases the archive is null because nothing
  // was written.
  const Case cases[] = {
      {"real run",
       {"scan", "--list", "--json", "--output-dir", out.Path(), root.Path()},
       {{"archive", QString::fromStdString(out / "ID3.0.zip")},
        {"filesRead", 7},
        {"samples", 5},
        {"stopped", false},
        {"dryRun", false},
        {"filesWithTag", 6},
        {"samplesFound", 5},
        {"samplesLost", 0},
        {"lostReason", QJsonValue()},
        {"error", QJsonValue()},
        {"filesUnreadable", 0},
        {"foldersUnreadable", 0}}},
      {"dry run",
       {"scan", "--dry-run", "--list", "--json", root.Path()},
       {{"archive", QJsonValue()}, {"filesRead", 7}, {"samples", 5}, {"stopped", false}, {"dryRun", true}}},
      {"nothing found",
       {"scan", "--list", "--json", "--output-dir", out.Path(), plain.Path()},
       {{"archive", QJsonValue()}, {"filesRead", 1}, {"samples", 0}, {"stopped", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = RunLorvane(c.args);
    EXPECT_EQ(result.Status, 0) << result.Err;
    const QJsonObject last = JsonResult(result.Out);
    // Only the keys listed for the case are compared; any others in the result are not checked.
    for (auto key = c.expected.begin(); key != c.expected.end(); ++key)
      EXPECT_EQ(last[key.key()], key.value()) << key.key().toStdString() << " in " << result.Out;
    EXPECT_FALSE(last.contains("summary")) << "only with --summary";
  }
}

TEST(ScanCommand, PerItemStoresOneSampleOfEachOddityAndStillCountsEveryFile) {
  TempDir root;
  WriteReportTree(root);
  // A run without --per-item supplies the full summary to compare against.
  const CommandResult all = RunLorvane({"scan", "--dry-run", "--list", "--json", "--summary", root.Path()});
  ASSERT_EQ(all.Status, 0) << all.Err;
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    const TempDir out;
    std::vector<std::string> args = {"scan",      "--per-item",   "1",        "--list",   "--json",
                                     "--summary", "--output-dir", out.Path(), root.Path()};
    if (dry) args.insert(args.begin() + 1, "--dry-run");
    const CommandResult one = RunLorvane(args);
    EXPECT_EQ(one.Status, 0) << one.Err;
    std::map<QString, int> stored;
    const std::vector<QJsonObject> samples = JsonSamples(one.Out);
    for (const QJsonObject& sample : samples) {
      bool needed = false;
      // needed becomes true when any of this sample's items had no stored sample yet, because the
      // post-increment compares the old count with 0. With --per-item 1 every stored sample must
      // bring at least one such item.
      for (const QJsonValue& item : sample["report"].toArray()) needed |= stored[item.toString()]++ == 0;
      EXPECT_TRUE(needed) << sample["path"].toString().toStdString() << " stored although each of its items was before";
    }
    // 5 files have a report; storing one sample per item must leave out at least one of them.
    EXPECT_LT(samples.size(), 5u) << "fewer samples than files with a report";
    // All five distinct items of the tree have a stored sample.
    EXPECT_EQ(stored.size(), 5u) << "every item has its sample";
    if (!dry) {
      EXPECT_EQ(ZipNames(out / "ID3.0.zip").size(), samples.size());
    }
    const QJsonObject result = JsonResult(one.Out), without = JsonResult(all.Out);
    // The summary and samplesFound still cover every file, not only the stored samples.
    EXPECT_EQ(result["summary"], without["summary"]) << "the summary covers every file";
    EXPECT_EQ(result["samplesFound"], 5);
    EXPECT_EQ(result["samples"], static_cast<int>(samples.size()));
  }
  const CommandResult text = RunLorvane({"scan", "--dry-run", "--per-item", "1", "--summary", root.Path()});
  EXPECT_NE(text.Out.find("\n7  files read\n6  files with an ID3v2 tag\n5  samples found\n"), std::string::npos)
      << text.Out;
  // Only the form of the stored-count row is checked here, not its number.
  EXPECT_NE(text.Out.find("  samples would be stored\n"), std::string::npos) << text.Out;
}

// Every word a report can hold, made by a tag that holds it, is explained in `scan --help`.
TEST(ScanCommand, HelpExplainsEveryReportWord) {
  struct Case {
    const char* word;  // as the legend shows it
    Bytes tag;
    std::string item;  // as the report holds it
  };
  // Each tag yields one report item; the legend may name it in a general form, such as "ID or
  // name" for an ID the reader does not know.
  const Case cases[] = {
      {"FooterPresent", Tag(4, {}, 0x10), "FooterPresent"},
      {"Error",
       Tag(3, Frame23("COMM", B("\x00"
                                "en"))),
       "Error"},
      {"ID or name", UnknownTag(), "ZZZZ"},
      {"ID or name", Tag(2, Frame22("XYZ", B("x"))), "XYZ"},
      {"ID or name", Tag(3, Frame23("ETCO", B({1, 0}))), "Event timing codes"},
      {"ID: Compression", Tag(4, Frame24("TIT2", Cat({B({0}), B("t")}), 0, 0x08)), "TIT2: Compression"},
      {"ID: Encryption", Tag(4, Frame24("TIT2", Cat({B({0}), B("t")}), 0, 0x04)), "TIT2: Encryption"},
      {"ID: Grouping", Tag(4, Frame24("TIT2", Cat({B({0}), B("t")}), 0, 0x40)), "TIT2: Grouping"},
      {"COMM:key", Tag(3, Frame23("COMM", Cat({B({0}), B("eng"), B("key"), B({0}), B("c")}))), "COMM:key"},
      {"COM:key", Tag(2, Frame22("COM", Cat({B({0}), B("eng"), B("key"), B({0}), B("c")}))), "COM:key"},
      {"TXXX:key", Tag(3, Frame23("TXXX", Cat({B({0}), B("key"), B({0}), B("v")}))), "TXXX:key"},
      {"PRIV:owner", Tag(3, Frame23("PRIV", Cat({B("owner"), B({0}), B("data")}))), "PRIV:owner"},
  };
  const std::string help = RunLorvane({"scan", "--help"}).Out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    TempDir root;
    WriteFile(root / "a.mp3", c.tag);
    const std::vector<QJsonObject> samples =
        JsonSamples(RunLorvane({"scan", "--dry-run", "--list", "--json", root.Path()}).Out);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(samples[0]["report"].toArray().contains(QString::fromStdString(c.item))) << "the tag makes the word";
    // A legend line is two spaces, the word, then two more spaces.
    EXPECT_NE(help.find("\n  " + std::string(c.word) + "  "), std::string::npos) << help;
  }
}

TEST(ScanCommand, RelativeOutputFolderGivesAnAbsoluteArchivePath) {
  TempDir root, out;
  WriteFile(root / "a.mp3", UnknownTag());
  fs::create_directory(out / "rel");
  // Runs through the shell with out as the working directory, so --output-dir is relative, yet
  // stdout must give the absolute path.
  const std::string command = "cd '" + out.Path() + "' && '" LORVANE_BINARY "' scan --output-dir rel '" + root.Path() +
                              "' >'" + (out / "stdout") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Text(ReadFile(out / "stdout")), (out / "rel/ID3.0.zip") + "\n");
}

TEST(ScanCommand, LostSamplesAreReportedAndFailTheRun) {
  TempDir root, out;
  // A file-size limit below the sample's size: no sample can be written anywhere.
  WriteFile(root / "a.mp3", Tag(3, Frame23("ZZZZ", Noise(200000, 1))));
  // trap '' XFSZ ignores the file-size signal, so writes past ulimit -f 64 fail with EFBIG (File
  // too large) and the process is not killed. 64 blocks is far below the 200000-byte sample.
  WriteFile(out / "script.sh", B("trap '' XFSZ; ulimit -f 64; exec '" LORVANE_BINARY "' scan --output-dir '" +
                                 out.Path() + "' '" + root.Path() + "' >'" + (out / "stdout") + "' 2>/dev/null\n"));
  const int raw = std::system(("sh '" + (out / "script.sh") + "'").c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  // A sample that is lost makes the run exit with 1.
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(Text(ReadFile(out / "stdout")), "No samples stored, 1 lost: File too large\n");
}

TEST(ScanCommand, ControlCharactersInANameKeepItsSample) {
  TempDir root, out;
  // The name holds an escape sequence and a bell.
  WriteFile(root / "esc\x1b[0m bell\x07.mp3", UnknownTag("esc"));
  const CommandResult run = RunLorvane({"scan", "--list", "--output-dir", out.Path(), root.Path()});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "1 file read, 1 sample stored\n");
  // Each control byte becomes ? both in the list line and in the entry name, while the entry keeps
  // the tag's bytes.
  EXPECT_EQ(run.Out, (root / "esc?[0m bell?.mp3") + "\tZZZZ\tesc?[0m bell?.mp3\n" + (out / "ID3.0.zip") + "\n");
  const std::vector<ZipEntry> entries = ReadZip(out / "ID3.0.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "esc?[0m bell?.mp3");
  EXPECT_EQ(entries[0].Data, UnknownTag("esc"));
}

TEST(ScanCommand, OutputThatCannotBeWrittenFailsTheRunAndTheArchivePathGoesToStderr) {
  TempDir root, out, capture;
  WriteFile(root / "a.mp3", UnknownTag());
  for (const bool listing : {true, false}) {
    SCOPED_TRACE(listing ? "--list" : "the last line alone");
    const TempDir runOut;
    // stdout is /dev/full, where every write fails with ENOSPC, so the error and then the archive
    // path go to stderr.
    const std::string command = "'" LORVANE_BINARY "' scan " + std::string(listing ? "--list " : "") + "--output-dir " +
                                ShellQuote(runOut.Path()) + " " + ShellQuote(root.Path()) + " >/dev/full 2>" +
                                ShellQuote(capture / "err");
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(Text(ReadFile(capture / "err")),
              "1 file read, 1 sample stored\n"
              "lorvane scan: cannot write the output: No space left on device\n" +
                  (runOut / "ID3.0.zip") + "\n");
    // The archive is still committed and valid although its path could not reach stdout.
    EXPECT_TRUE(UnzipAccepts(runOut / "ID3.0.zip"));
  }
}

TEST(ScanCommand, WithoutHomeThereIsNoDesktopToWriteTo) {
  TempDir root;
  WriteFile(root / "a.mp3", UnknownTag());
  // HOME unset, empty or relative: each run exits with 1, and no folder named relative is created.
  for (const std::vector<std::string>& environment :
       {std::vector<std::string>{"-u", "HOME"}, {"HOME="}, {"HOME=relative"}}) {
    SCOPED_TRACE(environment.back());
    const CommandResult run = RunLorvane({"scan", root.Path()}, root.Path(), environment);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("so there is no desktop folder; choose another folder with --output-dir DIR\n"),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_FALSE(fs::exists(root / "relative"));
  }
  const CommandResult dry = RunLorvane({"scan", "--dry-run", root.Path()}, {}, {"-u", "HOME"});
  // A dry run writes no archive, so it succeeds without HOME.
  EXPECT_EQ(dry.Status, 0) << "a dry run needs no desktop: " << dry.Err;
}

// Runs lorvane with renames into place failing as the fault shim's settings say.
CommandResult RunWithFailingRenames(const std::vector<std::string>& args, std::vector<std::string> settings) {
  // settings is taken by value, so the preload is added only to this call's copy.
  settings.push_back("LD_PRELOAD=" LORVANE_FAULT_SHIM);
  // The shim is loaded before the sanitizer's runtime, which it leaves alone.
  settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return RunLorvane(args, {}, settings);
}

TEST(ScanCommand, ALastCommitThatFailsIsTriedAgainThenKeptUnderTheNextName) {
  TempDir root;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) WriteFile(root / name, UnknownTag(name));
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    int status;
    const char* archive;  // where the samples are, none for nowhere
    std::string err;      // found in stderr
  };
  // Per the case names, one or three failed renames of ID3.0.zip still end there, a name that
  // never takes falls back to ID3.1.zip with a warning, and when every rename fails all 3 samples
  // are lost with exit 1.
  const Case cases[] = {
      {"fails once",
       {"LORVANE_SHIM_RENAME_FAILS=*/ID3.0.zip", "LORVANE_SHIM_RENAME_COUNT=1"},
       0,
       "ID3.0.zip",
       "3 files read, 3 samples stored\n"},
      {"fails three times",
       {"LORVANE_SHIM_RENAME_FAILS=*/ID3.0.zip", "LORVANE_SHIM_RENAME_COUNT=3"},
       0,
       "ID3.0.zip",
       "3 files read, 3 samples stored\n"},
      {"never takes the name",
       {"LORVANE_SHIM_RENAME_FAILS=*/ID3.0.zip"},
       0,
       "ID3.1.zip",
       "/ID3.0.zip: Renaming temporary file failed: Input/output error; the archive is now "},
      {"no rename works", {"LORVANE_SHIM_RENAME_FAILS=*"}, 1, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    const CommandResult run = RunWithFailingRenames({"scan", "--output-dir", out.Path(), root.Path()}, c.settings);
    EXPECT_EQ(run.Status, c.status) << run.Err;
    EXPECT_NE(run.Err.find(c.err), std::string::npos) << run.Err;
    if (c.archive == nullptr) {
      EXPECT_EQ(run.Out, "No samples stored, 3 lost: Renaming temporary file failed: Input/output error\n");
      EXPECT_TRUE(fs::is_empty(out.Path())) << "no temporary file left behind";
      continue;
    }
    EXPECT_EQ(run.Out, (out / c.archive) + "\n");
    EXPECT_TRUE(UnzipAccepts(out / c.archive));
    const std::vector<std::string> names = ZipNames(out / c.archive);
    // Compared as sets, so only the presence of all three samples is checked, not their order.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
  }
}

// A tree of 10,000 files, one in two with a tag the reader does not know, each file named
// uniquely so that its entry name is its bare name.
class LargeScan : public ::testing::Test {
protected:
  // Seeded with 42, so the tree is the same on every run. Even f gets a ZZZZ tag of 1500 to 2499
  // random bytes, odd f a known tag, giving 5000 samples.
  static void SetUpTestSuite() {
    tree_ = new TempDir;
    std::mt19937 random(42);
    for (int d = 0; d < 100; ++d) {
      for (int f = 0; f < 100; ++f) {
        // Names f0 to f9999 are unique across the folders, so every entry name is the bare file
        // name.
        const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(d * 100 + f) + ".mp3";
        Bytes payload(1500 + random() % 1000);
        for (uint8_t& b : payload) b = static_cast<uint8_t>(random());
        WriteFile(*tree_ / name, Cat({f % 2 == 0 ? Tag(3, Frame23("ZZZZ", payload)) : KnownTag(), Audio()}));
      }
    }
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }

  // Starts `lorvane scan --list` over the tree into outDir, stdout to a file; returns its process id.
  static pid_t StartScan(const std::string& outDir, const std::string& stdoutPath) {
    return StartLorvane({"scan", "--list", "--output-dir", outDir, tree_->Path()}, stdoutPath);
  }

  // The bare names of the samples a run listed.
  static std::vector<std::string> Listed(const std::string& stdoutPath) {
    std::vector<std::string> names;
    for (const std::string& line : Lines(Text(ReadFile(stdoutPath)))) {
      const size_t tab = line.find('\t');
      // Lines without a tab, such as the archive path or summary rows, are skipped.
      if (tab != std::string::npos) names.push_back(fs::path(line.substr(0, tab)).filename().string());
    }
    return names;
  }

  static TempDir* tree_;
};

TempDir* LargeScan::tree_ = nullptr;

TEST_F(LargeScan, FinishesWithEverySampleAndShowsProgressOnATerminal) {
  TempDir out, capture;
  // script(1) gives the scan a terminal, so that it draws its progress line.
  const std::string command = "script -qfec \"'" LORVANE_BINARY "' scan --output-dir '" + out.Path() + "' '" +
                              tree_->Path() + "'\" /dev/null >'" + (capture / "terminal") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string terminal = Text(ReadFile(capture / "terminal"));
  EXPECT_NE(terminal.find(" files"), std::string::npos) << terminal.substr(0, 300);
  EXPECT_NE(terminal.find("\r\033[K"), std::string::npos);
  // Here the last ESC [K, 3 bytes long, is used, so its preceding CR is not part of the compared
  // tail.
  const size_t last = terminal.rfind("\033[K");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(terminal.substr(last + 3), "10000 files read, 5000 samples stored\r\n" + (out / "ID3.0.zip") + "\r\n")
      << "the progress line is cleared for the result";
  EXPECT_TRUE(UnzipAccepts(out / "ID3.0.zip"));
  // Half of the 10,000 files have the unknown tag: 5000 entries.
  EXPECT_EQ(ZipNames(out / "ID3.0.zip").size(), 5000u);
}

// Whether the process runs a thread of the name; the scan's archive thread is named
// "lorvane-archive" and starts with the first sample.
bool RunsThread(pid_t pid, const std::string& name) {
  // Reads each thread's comm under /proc/PID/task, where the name ends in a newline. Any error,
  // such as the process having gone, ends the loop and returns false.
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    if (Text(ReadFile(it->path() / "comm")) == name + "\n") return true;
  return false;
}

// Whether a child process has ended and waits to be reaped.
bool HasEnded(pid_t pid) {
  // The state letter follows ") " after the command name, and rfind takes the last parenthesis
  // because the name may hold one. A missing or short stat file also counts as ended, as does the
  // zombie state Z.
  const std::string stat = Text(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

TEST_F(LargeScan, CtrlCStopsTheWalkAndCommitsEverySampleFound) {
  // Ctrl-C, a plain kill and a closed terminal.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir out;
    const std::string listing = out / "listing";
    fs::create_directory(out / "archive");
    const pid_t pid = StartLorvane({"scan", "--list", "--summary", "--output-dir", out / "archive", tree_->Path()},
                                   listing, out / "stderr");
    // A run that ended first fails below instead of hanging here.
    while (!RunsThread(pid, "lorvane-archive") && !HasEnded(pid))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The signal is sent once the archive thread exists, that is after the first sample.
    ASSERT_EQ(::kill(pid, signal), 0);
    // The run exits with 128 plus the signal's number.
    EXPECT_EQ(WaitForExit(pid), 128 + signal);
    // The run says it was stopped, and its summary is a partial count.
    const std::string err = Text(ReadFile(out / "stderr")), listed = Text(ReadFile(listing));
    EXPECT_NE(err.find("lorvane scan: stopped after "), std::string::npos) << err;
    EXPECT_NE(listed.find("\nPartial count, stopped after "), std::string::npos)
        << listed.substr(listed.size() - std::min<size_t>(listed.size(), 500));
    std::vector<std::string> lines;
    for (const std::string& line : Lines(listed))
      if (line.find('\t') != std::string::npos || line == out / "archive/ID3.0.zip") lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), out / "archive/ID3.0.zip");
    const std::vector<std::string> names = Listed(listing);
    EXPECT_GE(names.size(), 1u);
    // Fewer than all 5000 samples shows that the walk stopped early.
    EXPECT_LT(names.size(), 5000u) << "the walk stopped early";
    EXPECT_TRUE(UnzipAccepts(out / "archive/ID3.0.zip"));
    // The archive's names equal the listed names in order, so nothing found was dropped.
    EXPECT_EQ(ZipNames(out / "archive/ID3.0.zip"), names) << "every sample found was committed";
  }
}

TEST_F(LargeScan, AReaderOfTheListThatGoesAwayStopsTheScanWithEverySampleFoundCommitted) {
  TempDir out, capture;
  // bash -c gives PIPESTATUS, and with it lorvane's own status, while head -3 closes the pipe
  // after three lines.
  const std::string command =
      "bash -c " +
      ShellQuote("'" LORVANE_BINARY "' scan --list --output-dir " + ShellQuote(out.Path()) + " " +
                 ShellQuote(tree_->Path()) + " 2>" + ShellQuote(capture / "err") + " | head -3 >" +
                 ShellQuote(capture / "head") + "; echo ${PIPESTATUS[0]} >" + ShellQuote(capture / "status"));
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Text(ReadFile(capture / "status")), "141\n") << "the status of a writer whose reader went away";
  const std::vector<std::string> head = Lines(Text(ReadFile(capture / "head")));
  ASSERT_EQ(head.size(), 3u);
  const std::vector<std::string> err = Lines(Text(ReadFile(capture / "err")));
  ASSERT_GE(err.size(), 3u) << Text(ReadFile(capture / "err"));
  // stderr ends with the counts, then the write error, then the archive path that stdout could not
  // take.
  EXPECT_EQ(err.back(), out / "ID3.0.zip") << "the path stdout could not take";
  EXPECT_EQ(err[err.size() - 2], "lorvane scan: cannot write the output: Broken pipe");
  const std::string counts = err[err.size() - 3];
  const size_t stored = counts.find(" samples stored");
  ASSERT_NE(stored, std::string::npos) << counts;
  const std::vector<std::string> names = ZipNames(out / "ID3.0.zip");
  // The number before " samples stored" must equal the archive's entry count.
  EXPECT_EQ(std::to_string(names.size()),
            counts.substr(counts.rfind(' ', stored - 1) + 1, stored - counts.rfind(' ', stored - 1) - 1));
  EXPECT_TRUE(UnzipAccepts(out / "ID3.0.zip"));
  const std::set<std::string> inArchive(names.begin(), names.end());
  // Each line that reached head names, after its last tab, an entry in the archive.
  for (const std::string& line : head) EXPECT_TRUE(inArchive.count(line.substr(line.rfind('\t') + 1))) << line;
}

TEST_F(LargeScan, TwoRunsIntoOneFolderKeepArchivesOfTheirOwn) {
  TempDir out, listings;
  // Both runs start before either is waited for, so they write into the same folder at once.
  const pid_t first = StartScan(out.Path(), listings / "first");
  const pid_t second = StartScan(out.Path(), listings / "second");
  EXPECT_EQ(WaitForExit(first), 0);
  EXPECT_EQ(WaitForExit(second), 0);
  const std::string firstArchive = Lines(Text(ReadFile(listings / "first"))).back();
  const std::string secondArchive = Lines(Text(ReadFile(listings / "second"))).back();
  // Each run claims its own name, so between them the two runs hold ID3.0.zip and ID3.1.zip.
  EXPECT_EQ(std::set<std::string>({firstArchive, secondArchive}),
            std::set<std::string>({out / "ID3.0.zip", out / "ID3.1.zip"}));
  for (const std::string& archive : {firstArchive, secondArchive}) {
    SCOPED_TRACE(archive);
    EXPECT_TRUE(UnzipAccepts(archive));
    EXPECT_EQ(ZipNames(archive).size(), 5000u);
  }
}

TEST_F(LargeScan, KilledAtRandomMomentsLeavesAValidArchiveOfEveryCommittedSample) {
  TempDir out;
  fs::create_directory(out / "full");
  const auto start = std::chrono::steady_clock::now();
  // A full run measures the scan's duration; kill moments are drawn from 0 up to it.
  ASSERT_EQ(WaitForExit(StartScan(out / "full", out / "full.txt")), 0);
  const auto duration = std::chrono::steady_clock::now() - start;
  // A fresh random seed on each run, shown by SCOPED_TRACE so that a failure can be repeated.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  for (int run = 0; run < 20; ++run) {
    const std::string dir = out / ("run" + std::to_string(run));
    fs::create_directory(dir);
    const int64_t delay = moment(random);
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(delay) + " us");
    const pid_t pid = StartScan(dir, dir + ".txt");
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(pid, SIGKILL);
    WaitForExit(pid);
    const std::vector<std::string> listed = Listed(dir + ".txt");
    const std::string archive = dir + "/ID3.0.zip";
    // Killed before the first commit: there is no archive and nothing was listed.
    if (!fs::exists(archive)) {
      EXPECT_TRUE(listed.empty());
      continue;
    }
    EXPECT_TRUE(UnzipAccepts(archive));
    const std::vector<std::string> names = ZipNames(archive);
    const std::set<std::string> stored(names.begin(), names.end());
    EXPECT_EQ(stored.size(), names.size()) << "every entry name is unique";
    // Every name the list showed must be in the archive, which may hold more than was listed.
    for (const std::string& name : listed) EXPECT_TRUE(stored.count(name)) << name << " was committed but is missing";
  }
}

}  // namespace
