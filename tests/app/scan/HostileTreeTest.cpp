/*
 * Drives the counting and work threads, and the sample archive, through hostile trees. These
 * include link loops and links out of the root, files and folders removed mid-walk, files cut
 * after their tag was parsed, one folder of 100,000 files, and paths longer than PATH_MAX. The
 * Leftovers tests check that the next writing run removes the temporary files of killed commits.
 * It removes only old, empty or half-written regular files named like this program's archives.
 * RunScan and RunScanInto return both threads' counts and the reported paths that the assertions
 * compare.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "app/archive/LorvaneArchive.h"
#include "app/scan/LorvaneScanThreads.h"
#include "tests/app/support/ScanTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Only three regular files exist. Every link must be neither counted nor walked, whether it loops
// on itself, loops between two links, or points up, to the root or out of the tree. known.mp3 is
// counted and walked but, unlike the two unknown tags, not stored.
TEST(HostileTree, LinkLoopsAndLinksOutOfTheTreeAreNeverFollowedByEitherThread) {
  TempDir root, outside, out;
  WriteFile(root / "a.mp3", UnknownTag("a"));
  WriteFile(root / "known.mp3", KnownTag());
  WriteFile(root / "sub/b.mp3", UnknownTag("b"));
  WriteFile(outside / "elsewhere.mp3", UnknownTag("outside"));
  fs::create_symlink("self", root / "self");
  fs::create_symlink("pong", root / "ping");
  fs::create_symlink("ping", root / "pong");
  fs::create_directory_symlink("..", root / "sub/up");
  fs::create_directory_symlink(root.Path(), root / "sub/top");
  fs::create_symlink(outside / "elsewhere.mp3", root / "elsewhere.mp3");
  fs::create_directory_symlink(outside.Path(), root / "sub/outside");
  const ScanRun run = RunScanInto(root.Path(), out.Path());
  EXPECT_FALSE(run.CounterError);
  EXPECT_FALSE(run.WorkerError);
  EXPECT_EQ(run.Counted, 3);
  EXPECT_EQ(run.Walked, 3);
  EXPECT_EQ(run.Stored, 2);
  EXPECT_EQ(Sorted(run.Reported), Sorted({root / "a.mp3", root / "sub/b.mp3"}));
  EXPECT_EQ(Sorted(ZipNames(out / "ID3.0.zip")), (std::vector<std::string>{"a.mp3", "b.mp3"}));
}

// The regular files of a folder in the order its listing gives them, which is the walk's.
std::vector<std::string> ListedFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  while (const dirent* entry = listing ? ::readdir(listing) : nullptr)
    if (fs::is_regular_file(fs::symlink_status(dir + "/" + entry->d_name))) names.emplace_back(entry->d_name);
  if (listing) ::closedir(listing);
  return names;
}

TEST(HostileTree, FilesAndFoldersThatVanishDuringTheWalkAreSkipped) {
  TempDir root, out;
  for (int i = 0; i < 6; ++i) WriteFile(root / ("f" + std::to_string(i) + ".mp3"), UnknownTag(std::to_string(i)));
  WriteFile(root / "sub/g.mp3", UnknownTag("g"));
  const std::vector<std::string> listed = ListedFiles(root.Path());
  ASSERT_EQ(listed.size(), 6u);
  // The first sample is reported while the folder's files are being processed: a file
  // listed after it and the subfolder vanish before the walk reaches them.
  TWorkOptions options;
  options.DryRun = true;
  bool removed = false;
  // Only the first call removes anything; later calls must not repeat removals of files already
  // gone.
  options.OnSampleStored = [&](const std::string&, const std::vector<std::u16string>&, const QString&) {
    if (removed) return;
    removed = true;
    fs::remove(root / listed[3]);
    fs::remove_all(root / "sub");
  };
  const ScanRun dry = RunScan(root.Path(), std::move(options));
  ASSERT_TRUE(removed);
  EXPECT_FALSE(dry.WorkerError);
  EXPECT_EQ(dry.Walked, 6) << "a listed file is reached even when it is gone";
  std::vector<std::string> expected;
  for (size_t i = 0; i < listed.size(); ++i)
    if (i != 3) expected.push_back(root / listed[i]);
  // Reported keeps listing order, minus the removed file and anything from sub.
  EXPECT_EQ(dry.Reported, expected);

  // The real run sees only the five files left over from the dry run.
  const ScanRun real = RunScanInto(root.Path(), out.Path());
  EXPECT_EQ(real.Counted, 5);
  EXPECT_EQ(real.Walked, 5);
  EXPECT_EQ(real.Stored, 5);
  EXPECT_EQ(real.Lost, 0);
  std::vector<std::string> names;
  for (const std::string& path : expected) names.push_back(fs::path(path).filename().string());
  EXPECT_EQ(Sorted(ZipNames(out / "ID3.0.zip")), Sorted(names));
}

TEST(HostileTree, FileThatShrinksAfterItsParseLosesAtMostItsOwnSample) {
  TempDir dir, out;
  struct Source {
    std::string name;
    Bytes tag;
    std::unique_ptr<TmoxFileStream> stream;
    int64_t tagEnd = 0;
  };
  // Larger than any window a file stream keeps, so that the copy reads the file again.
  std::vector<Source> sources;
  for (const char* name : {"cut-before-copy.mp3", "cut-after-copy.mp3", "gone-after-copy.mp3", "whole.mp3"}) {
    // Seeding Noise by index makes the four tags differ.
    Source source{name, Tag(3, Frame23("ZZZZ", Noise(8192, static_cast<uint32_t>(sources.size())))), nullptr};
    WriteFile(dir / name, Cat({source.tag, Audio()}));
    source.stream = std::make_unique<TmoxFileStream>(dir / name);
    TmoxID3 tag;
    tag.LoadFromStream(*source.stream);
    ASSERT_FALSE(tag.GetUnknownReport().empty());
    source.tagEnd = tag.TagEnd();
    // TagEnd must equal the tag's byte count, so the Audio bytes lie outside what is archived.
    ASSERT_EQ(source.tagEnd, static_cast<int64_t>(source.tag.size()));
    sources.push_back(std::move(source));
  }
  TSampleArchive archive(out / "ID3.0.zip", {}, TCommitPolicy{std::chrono::hours(1), 4});
  auto add = [&](Source& s) { return archive.Add(*s.stream, s.tagEnd, TSample{dir / s.name, {u"ZZZZ"}}); };
  // Cut to 100 bytes before Add, the copy reads past the end, and the sample is lost with Stream
  // read error.
  fs::resize_file(dir / sources[0].name, 100);
  EXPECT_FALSE(add(sources[0]));
  EXPECT_EQ(archive.LostReason(), "Stream read error");
  EXPECT_TRUE(add(sources[1]));
  // Cutting or removing a file after Add has returned must not change what is stored.
  fs::resize_file(dir / sources[1].name, 0);
  EXPECT_TRUE(add(sources[2]));
  fs::remove(dir / sources[2].name);
  EXPECT_TRUE(add(sources[3]));
  archive.Close();
  EXPECT_EQ(archive.Stored(), 3);
  EXPECT_EQ(archive.Lost(), 1);
  const std::vector<ZipEntry> entries = ReadZip(out / "ID3.0.zip");
  ASSERT_EQ(entries.size(), 3u);
  // Entries follow Add order without the lost first source, so entry i belongs to source i + 1.
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(sources[i + 1].name);
    EXPECT_EQ(entries[i].Name, sources[i + 1].name);
    EXPECT_EQ(entries[i].Data, sources[i + 1].tag) << "the bytes as parsed, whatever became of the file";
  }
}

TEST(HostileTree, HundredThousandFilesInOneFolder) {
  TempDir root, out;
  constexpr int kFiles = 100000;
  std::vector<std::string> odd;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    // Zero padding makes creation order the sorted order, so odd needs no sorting.
    std::snprintf(name, sizeof name, "f%06d.mp3", i);
    // Unknown tags go to odd indices, so exactly half the files are found and stored.
    const Bytes bytes = Cat({i % 2 ? UnknownTag(name) : KnownTag(), Audio()});
    const int fd = ::open((root / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    if (i % 2) odd.push_back(name);
  }
  const ScanRun run = RunScanInto(root.Path(), out.Path());
  EXPECT_FALSE(run.CounterError);
  EXPECT_FALSE(run.WorkerError);
  EXPECT_EQ(run.Counted, kFiles);
  EXPECT_EQ(run.Walked, kFiles);
  EXPECT_EQ(run.Found, kFiles / 2);
  EXPECT_EQ(run.Stored, kFiles / 2);
  EXPECT_EQ(run.Lost, 0);
  EXPECT_TRUE(UnzipAccepts(out / "ID3.0.zip"));
  EXPECT_EQ(Sorted(ZipNames(out / "ID3.0.zip")), odd);
}

TEST(HostileTree, FolderPathsLongerThanTheSystemLimitAreWalked) {
  TempDir root, out;
  // 1,000 folders of seven bytes a level: the deepest paths are twice PATH_MAX long, so the
  // tree is built (and removed) one folder at a time.
  struct Remover {
    std::string path;
    ~Remover() { std::system(("rm -rf '" + path + "'").c_str()); }
  } remover{root / "folder"};
  int fd = ::open(root.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> names;
  // Levels 0 to 1000 make 1,001 folders, and a file every 100 levels gives 11 files. Working
  // through descriptors with mkdirat and openat keeps each call's path to a single name, whatever
  // the depth.
  for (int level = 0; level <= 1000 && fd >= 0; ++level) {
    if (level % 100 == 0) {
      const std::string name = "level" + std::to_string(level) + ".mp3";
      const Bytes tag = UnknownTag(name);
      const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      EXPECT_EQ(::write(file, tag.data(), tag.size()), static_cast<ssize_t>(tag.size()));
      ::close(file);
      names.push_back(name);
    }
    const int parent = fd;
    // A failed mkdirat or openat sets fd to -1, which ends the loop and fails the ASSERT after it.
    fd = ::mkdirat(parent, "folder", 0755) == 0 ? ::openat(parent, "folder", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(parent);
  }
  ASSERT_GE(fd, 0);
  ::close(fd);
  const ScanRun run = RunScanInto(root.Path(), out.Path());
  EXPECT_FALSE(run.CounterError);
  EXPECT_FALSE(run.WorkerError);
  EXPECT_EQ(run.Counted, 11);
  EXPECT_EQ(run.Walked, 11);
  EXPECT_EQ(run.Stored, 11);
  ASSERT_EQ(run.Reported.size(), 11u);
  // The deepest file sits under 1,000 segments of folder/ at 7 bytes each, so its path passes
  // 7,000.
  EXPECT_GT(run.Reported.back().size(), 7000u);
  // Archive order is walk order, from level0 to level1000, not sorted order.
  EXPECT_EQ(ZipNames(out / "ID3.0.zip"), names);
}

// Sets a file's times an hour back without following a link.
void AgeAnHour(const std::string& path) {
  const timespec past{std::time(nullptr) - 3600, 0};
  const timespec times[2] = {past, past};
  // AT_SYMLINK_NOFOLLOW ages a link itself rather than its target.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The bytes of a whole archive of one sample.
Bytes WholeArchive() {
  TempDir dir;
  {
    // The archive is closed when this block ends, before its file is read.
    TSampleArchive archive(dir / "whole.zip");
    const Bytes sample = Noise(4096, 9);
    TmoxMemoryStream noise(sample.data(), sample.size());
    archive.Add(noise, static_cast<int64_t>(sample.size()), TSample{"/m/noise.mp3", {u"ZZZZ"}});
  }
  return ReadFile(dir / "whole.zip");
}

TEST(Leftovers, TemporaryFilesOfKilledCommitsAreRemovedWhenARunTakesItsArchive) {
  enum Kind { Unfinished, Whole, Empty, Text, Folder, Link };
  struct Case {
    const char* name;
    std::string entry;
    Kind kind;
    bool old;
    bool removed;
    bool dryRun = false;
  };
  // In these cases removal needs all of the following. The name must be ID3., a number, .zip. and
  // six characters, optionally followed by .part. The file must be aged an hour back and must be
  // empty or half an archive. It must be a regular file, not a folder or link, and the run must
  // not be a dry run.
  const Case cases[] = {
      {"unfinished commit beside a finished archive", "ID3.0.zip.k3x9q2", Unfinished, true, true},
      {"unfinished first commit of the name this run takes", "ID3.1.zip.0a0a0a", Unfinished, true, true},
      {"unfinished commit of an archive further on", "ID3.12.zip.zzzzzz", Unfinished, true, true},
      {"killed before its first write", "ID3.0.zip.000000", Empty, true, true},
      {"later libzip's form", "ID3.0.zip.k3x9q2.part", Unfinished, true, true},
      {"a commit still being written", "ID3.0.zip.k3x9q2", Unfinished, false, false},
      {"a whole archive someone copied", "ID3.0.zip.backup", Whole, true, false},
      {"not a ZIP", "ID3.0.zip.notes1", Text, true, false},
      {"another program's archive", "music.zip.k3x9q2", Unfinished, true, false},
      {"five characters", "ID3.0.zip.k3x9q", Unfinished, true, false},
      {"no number", "ID3.x.zip.k3x9q2", Unfinished, true, false},
      {"a folder", "ID3.0.zip.k3x9q2", Folder, true, false},
      {"a link to an unfinished commit", "ID3.0.zip.k3x9q2", Link, true, false},
      {"a dry run writes nothing", "ID3.0.zip.k3x9q2", Unfinished, true, false, true},
  };
  const Bytes whole = WholeArchive();
  // Half of a whole archive stands for a commit killed midway; it still begins with the ZIP local
  // header signature.
  const Bytes unfinished = Head(whole, whole.size() / 2);
  ASSERT_EQ(Head(unfinished, 4), B("PK\x03\x04"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, out, elsewhere;
    WriteFile(root / "a.mp3", UnknownTag("a"));
    // With ID3.0.zip taken, every writing run stores into ID3.1.zip.
    WriteFile(out / "ID3.0.zip", whole);
    const std::string path = out / c.entry;
    switch (c.kind) {
      case Unfinished: WriteFile(path, unfinished); break;
      case Whole: WriteFile(path, whole); break;
      case Empty: WriteFile(path, {}); break;
      case Text: WriteFile(path, B("shopping list")); break;
      case Folder: fs::create_directory(path); break;
      case Link:
        WriteFile(elsewhere / "target", unfinished);
        AgeAnHour(elsewhere / "target");
        fs::create_symlink(elsewhere / "target", path);
        break;
    }
    if (c.old) AgeAnHour(path);
    TWorkOptions options;
    options.OutputDir = Q(out.Path());
    options.DryRun = c.dryRun;
    const ScanRun run = RunScan(root.Path(), std::move(options));
    EXPECT_EQ(run.Found, 1);
    // symlink_status tests the entry itself, so a link counts as present even though its target
    // lies elsewhere.
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed);
    if (c.kind == Link) {
      EXPECT_TRUE(fs::exists(elsewhere / "target"));
    }
    EXPECT_EQ(ReadFile(out / "ID3.0.zip"), whole) << "the finished archive is left as it was";
    if (!c.dryRun) {
      EXPECT_EQ(ZipNames(out / "ID3.1.zip"), std::vector<std::string>{"a.mp3"});
    }
  }
}

TEST(Leftovers, RunKilledDuringACommitLeavesNothingAfterTheNextRun) {
  TempDir big, small, out;
  // Two samples of incompressible bytes, so that the commit takes long enough to be caught.
  for (uint32_t i = 0; i < 2; ++i)
    WriteFile(big / ("big" + std::to_string(i) + ".mp3"), Tag(3, Frame23("ZZZZ", Noise(12 << 20, i))));
  WriteFile(small / "small.mp3", UnknownTag("small"));
  const pid_t pid = StartLorvane({"scan", "--output-dir", out.Path(), big.Path()});
  std::string temporary;
  int raw = 0;
  bool ended = false;
  while (temporary.empty() && !ended) {
    std::string seen;
    for (const fs::directory_entry& entry : fs::directory_iterator(out.Path()))
      if (entry.path().filename().string().starts_with("ID3.0.zip.")) seen = entry.path().string();
    if (!seen.empty()) {
      // Stopped, the run is caught in its commit unless the commit ended meanwhile.
      ::kill(pid, SIGSTOP);
      // If waitpid returns another value or a status that is not a stop, the process has already
      // exited and is reaped here.
      ended = ::waitpid(pid, &raw, WUNTRACED) != pid || !WIFSTOPPED(raw);
      // The file must still exist once the process is stopped, because the commit may have ended
      // between the listing and the stop.
      if (!ended && fs::exists(seen)) temporary = seen;
      if (temporary.empty()) ::kill(pid, SIGCONT);
      continue;
    }
    // WNOHANG reaps an early exit without blocking the poll.
    ended = ::waitpid(pid, &raw, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
  }
  ASSERT_FALSE(temporary.empty()) << "the run ended before a commit was seen";
  ASSERT_TRUE(fs::exists(temporary)) << "the kill left the commit's temporary file";
  // Aged an hour, the file counts as old; a fresh one is kept as a commit still being written, as
  // the previous test expects.
  AgeAnHour(temporary);

  const CommandResult next = RunLorvane({"scan", "--output-dir", out.Path(), small.Path()});
  EXPECT_EQ(next.Status, 0) << next.Err;
  // The killed run may have finished a commit before the one it was killed in.
  const bool firstCommit = !fs::exists(out / "ID3.0.zip") || next.Out == (out / "ID3.0.zip") + "\n";
  const std::string archive = out / (firstCommit ? "ID3.0.zip" : "ID3.1.zip");
  EXPECT_EQ(next.Out, archive + "\n");
  EXPECT_EQ(ZipNames(archive), std::vector<std::string>{"small.mp3"});
  // Only the two archives may remain, each accepted by unzip, so the killed commit's temporary
  // file is gone.
  for (const fs::directory_entry& entry : fs::directory_iterator(out.Path())) {
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_TRUE(entry.path().filename() == "ID3.0.zip" || entry.path().filename() == "ID3.1.zip");
    EXPECT_TRUE(UnzipAccepts(entry.path().string()));
  }
}

}  // namespace
