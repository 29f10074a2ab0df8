/*
 * Tests the folder walker TEnumThread and the scanning TWorkThread against real temporary trees,
 * special files, forked unprivileged children and a running lorvane process. TRecordingThread
 * subclasses the walker with a deferred start and overrides ProcessFile, so a test can see each
 * file reached and block the walk inside a chosen file. ExpectedWalk rebuilds the walk order
 * independently with std::filesystem so the recorded order can be compared with it. The work tests
 * write files with the helpers from ScanTestSupport, run a scan into an output folder, and then
 * read back the ID3.N.zip archive and the ScanRun counters.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <semaphore>

#include <chrono>
#include <csignal>
#include <thread>

#include "app/scan/LorvaneScanThreads.h"
#include "tests/app/support/ScanTestSupport.h"

namespace fs = std::filesystem;

namespace {

// A walker that records the files it reaches, started by the test.
class TRecordingThread : public TEnumThread {
public:
  // DeferStart keeps the base from starting the walk in its constructor, so the walk waits for
  // Start, by which time onFile_ and Files exist. The plain TEnumThread constructor used elsewhere
  // here starts at once.
  explicit TRecordingThread(const std::string& root, std::function<void(const std::string&)> onFile = {})
      : TEnumThread(Q(root), DeferStart{}), onFile_(std::move(onFile)) {}
  // Members are destroyed after this body, so stopping and joining here keeps a still running walk
  // from calling ProcessFile on a freed Files or onFile_.
  ~TRecordingThread() override {
    Terminate();
    WaitFor();
  }
  void Start() { start(); }
  // The files reached, in order; read after WaitFor.
  std::vector<std::string> Files;

protected:
  // Runs on the walker's own thread for each file reached. The hook may block, which lets a test
  // hold the walk at a known file.
  void ProcessFile(const std::string& path) override {
    Files.push_back(path);
    if (onFile_) onFile_(path);
  }

private:
  // Empty by default, in which case ProcessFile only records into Files.
  std::function<void(const std::string&)> onFile_;
};

// The walk's order observed through another listing: the files of a folder in listing order,
// then each subfolder the same way; links are not followed.
void ExpectedWalk(const fs::path& dir, std::vector<std::string>& out) {
  std::vector<fs::path> subdirs;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    // is_directory follows links, so links are dropped before it is asked; a link to either a
    // folder or a file is then neither walked nor listed.
    if (entry.is_symlink()) continue;
    if (entry.is_directory())
      subdirs.push_back(entry.path());
    else
      out.push_back(entry.path().string());
  }
  // Subfolders go only after every file of this folder, each in listing order, so root's four
  // files come before s1/d.mp3.
  for (const fs::path& sub : subdirs) ExpectedWalk(sub, out);
}

void MakeTree(const TempDir& root) {
  // MakeTree writes eight files over three levels, one hidden and one not an mp3, plus the empty
  // folder s3, which adds no file; later counts of 8 rest on this.
  for (const char* file : {"a.mp3", "b.mp3", "c.txt", "s1/d.mp3", "s1/e.mp3", "s1/t/f.mp3", "s2/g.mp3", ".hidden"})
    WriteFile(root / file, KnownTag());
  fs::create_directory(root / "s3");
}

TEST(TEnumThread, EmptyFolderFinishesWithoutFiles) {
  TempDir root;
  // No Start call: this constructor begins the walk itself.
  TEnumThread thread(Q(root.Path()));
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(thread.FileCount, 0);
  EXPECT_EQ(thread.CurrentFile, QString());
  EXPECT_FALSE(thread.HasError);
  EXPECT_EQ(thread.ErrorMessage, QString());
  // RootPath is kept with a trailing slash added to the given folder.
  EXPECT_EQ(thread.RootPath, Q(root.Path() + "/"));
}

TEST(TEnumThread, WalksFilesOfAFolderBeforeItsSubfoldersInListingOrder) {
  TempDir root;
  MakeTree(root);
  std::vector<std::string> expected;
  ExpectedWalk(root.Path(), expected);
  TRecordingThread thread(root.Path());
  thread.Start();
  thread.WaitFor();
  // Confirms that the reference listing itself saw all eight files, so the comparison below is not
  // between two empty lists.
  ASSERT_EQ(expected.size(), 8u);
  std::vector<std::string> reached;
  // Normalised so that redundant separators in the thread's paths do not count as a difference.
  for (const std::string& path : thread.Files) reached.push_back(fs::path(path).lexically_normal().string());
  EXPECT_EQ(reached, expected);
  EXPECT_EQ(thread.FileCount, 8);
  // After the walk ends, CurrentFile still names the last file reached.
  EXPECT_EQ(thread.CurrentFile, Q(thread.Files.back()));
  EXPECT_FALSE(thread.HasError);
}

TEST(TEnumThread, SymbolicLinksAreNeverFollowed) {
  TempDir root, outside;
  MakeTree(root);
  WriteFile(outside / "elsewhere.mp3", UnknownTag());
  fs::create_directory_symlink(root / "s1", root / "link-to-s1");
  // A link back to the root: following it would never end.
  fs::create_directory_symlink(root.Path(), root / "s2/loop");
  fs::create_directory_symlink(outside.Path(), root / "outside");
  fs::create_symlink(root / "a.mp3", root / "link-to-a.mp3");
  fs::create_symlink(outside / "elsewhere.mp3", root / "s1/elsewhere.mp3");
  // A link whose target does not exist.
  fs::create_symlink(root / "gone.mp3", root / "dangling.mp3");
  TRecordingThread thread(root.Path());
  thread.Start();
  thread.WaitFor();
  // Still MakeTree's 8: none of the six links adds a file.
  EXPECT_EQ(thread.FileCount, 8);
  for (const std::string& path : thread.Files) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(path.find("link-to"), std::string::npos);
    EXPECT_EQ(path.find("loop"), std::string::npos);
    EXPECT_EQ(path.find("outside"), std::string::npos);
  }
}

TEST(TEnumThread, UnreadableFolderIsSkippedAndItsSiblingsWalked) {
  if (const std::string missing = UnprivilegedUserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  TempDir root;
  MakeTree(root);
  WriteFile(root / "locked/inside.mp3", KnownTag());
  // Takes away every permission from the folder for everyone but root.
  fs::permissions(root / "locked", fs::perms::none);
  // Permissions do not bind root: walk as an unprivileged user in a child process then.
  ::chmod(root.Path().c_str(), 0755);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves by _exit, skipping the atexit handlers and static destructors of the copied
    // test process. Its exit status carries the outcome: 90 to 93 as the message below lists,
    // otherwise FileCount.
    if (!BecomeUnprivileged()) ::_exit(90);
    // If this user could still open the folder, the test would prove nothing.
    if (::opendir((root / "locked").c_str()) != nullptr) ::_exit(91);
    TRecordingThread thread(root.Path());
    thread.Start();
    thread.WaitFor();
    const bool insideReached = std::any_of(thread.Files.begin(), thread.Files.end(),
                                           [](const std::string& p) { return p.find("inside") != std::string::npos; });
    ::_exit(thread.HasError ? 92 : insideReached ? 93 : static_cast<int>(thread.FileCount));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 8 is MakeTree's files; locked/inside.mp3 must not add a ninth.
  EXPECT_EQ(WEXITSTATUS(status), 8) << "90: cannot drop privileges, 91: folder readable, 92: walk failed, "
                                       "93: unreadable folder walked";
}

TEST(TEnumThread, TerminateBeforeTheWalkEndsItAtOnceAsAnAbort) {
  TempDir root;
  MakeTree(root);
  TRecordingThread thread(root.Path());
  // Terminated before Start, the walk reaches no file. HasError with an empty ErrorMessage marks
  // an abort rather than a failure.
  thread.Terminate();
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(thread.Terminated());
  EXPECT_TRUE(thread.HasError);
  EXPECT_EQ(thread.ErrorMessage, QString());
  EXPECT_EQ(thread.FileCount, 0);
  EXPECT_TRUE(thread.Files.empty());
}

TEST(TEnumThread, TerminateDuringAFolderFinishesItsFilesThenStops) {
  TempDir root;
  MakeTree(root);
  std::binary_semaphore reached(0), go(0);
  bool first = true;
  // first is only read and written on the walker's thread, so it needs no lock.
  TRecordingThread thread(root.Path(), [&](const std::string&) {
    if (!first) return;
    first = false;
    reached.release();
    go.acquire();
  });
  thread.Start();
  // Waits until the walker sits inside its first file, terminates, then lets it go on.
  reached.acquire();
  thread.Terminate();
  go.release();
  thread.WaitFor();
  EXPECT_TRUE(thread.HasError);
  EXPECT_EQ(thread.ErrorMessage, QString());
  std::vector<std::string> topLevel;
  for (const fs::directory_entry& entry : fs::directory_iterator(root.Path()))
    if (entry.is_regular_file()) topLevel.push_back(entry.path().filename().string());
  std::vector<std::string> names;
  for (const std::string& path : thread.Files) names.push_back(fs::path(path).filename().string());
  // Expected: every regular file of the root in listing order, including those after the held one,
  // and nothing from s1 or s2.
  EXPECT_EQ(names, topLevel) << "the rest of the folder's files, and nothing below it";
  EXPECT_EQ(thread.FileCount, static_cast<qint64>(topLevel.size()));
}

TEST(TWorkThread, BothThreadsCountTheSameFilesAndSpecialFilesNeverHang) {
  TempDir root, out;
  MakeTree(root);
  // A FIFO with no writer; a blocking open or read of it would hang.
  ASSERT_EQ(::mkfifo((root / "s1/pipe.mp3").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = root / "s2/socket.mp3";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding creates a socket file in s2 that the walk meets.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  WriteFile(root / "s1/t/odd.mp3", UnknownTag());
  TWorkOptions options;
  options.OutputDir = Q(out.Path());
  TEnumThread counter(Q(root.Path()));
  TWorkThread worker(Q(root.Path()), options);
  worker.WaitFor();
  counter.WaitFor();
  ::close(sock);
  EXPECT_FALSE(counter.HasError);
  EXPECT_FALSE(worker.HasError);
  // 8 from MakeTree plus the pipe, the socket and odd.mp3 make 11; the two special files are
  // counted like any other.
  EXPECT_EQ(counter.FileCount, 11);
  EXPECT_EQ(worker.FileCount, counter.FileCount);
  // Only odd.mp3 carries an unknown frame; MakeTree writes KnownTag everywhere.
  EXPECT_EQ(worker.SamplesStored, 1);
  EXPECT_EQ(ZipNames(out / "ID3.0.zip"), std::vector<std::string>{"odd.mp3"});
}

TEST(TWorkThread, StoresTheFirstTagEndBytesOfEveryFileWithSomethingUnknown) {
  struct Case {
    const char* name;
    Bytes file;
    Bytes sample;  // empty: nothing stored
  };
  const Bytes unknown = UnknownTag("payload");
  // The header declares a tag size beyond the bytes that actually follow.
  const Bytes declaredTooLarge = Cat({B("ID3"), B({3, 0, 0, 0, 0, 0x10, 0}), Frame23("ZZZZ", B("cut short"))});
  // A version 4 header with the footer flag set and no frames.
  const Bytes footerOnly = Tag(4, {}, 0x10);
  const Case cases[] = {
      {"unknown frame: the tag without the audio", Cat({unknown, Audio()}), unknown},
      {"tag larger than its file: the whole file", declaredTooLarge, declaredTooLarge},
      {"size 0 with a footer flag: the ten header bytes", Cat({footerOnly, Audio()}), footerOnly},
      {"nothing unknown", Cat({KnownTag(), Audio()}), {}},
      {"no tag (a ZIP file)", Cat({B("PK\x03\x04"), Zeros(40)}), {}},
      {"shorter than the tag test", B("ID"), {}},
      {"empty file", {}, {}},
      {"header cut short: the parse fails", B("ID3\x03\x00\x00\x00"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, out;
    WriteFile(root / "file.mp3", c.file);
    const ScanRun run = RunScanInto(root.Path(), out.Path());
    // An empty sample means nothing is found, and no archive file is even created.
    if (c.sample.empty()) {
      EXPECT_EQ(run.Found, 0);
      EXPECT_EQ(run.ArchivePath, QString());
      EXPECT_TRUE(fs::is_empty(out.Path())) << "no archive is created";
      continue;
    }
    EXPECT_EQ(run.Found, 1);
    EXPECT_EQ(run.Stored, 1);
    EXPECT_EQ(run.ArchivePath, Q(out / "ID3.0.zip"));
    const std::vector<ZipEntry> entries = ReadZip(out / "ID3.0.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, "file.mp3");
    EXPECT_EQ(entries[0].Data, c.sample);
  }
}

// The entry names of the archive at path, in sorted order.
std::vector<std::string> SortedZipNames(const std::string& path) {
  std::vector<std::string> names = ZipNames(path);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TWorkThread, ParseFailureSkipsOnlyItsFile) {
  TempDir root, out;
  WriteFile(root / "1-good.mp3", UnknownTag("good"));
  // Five bytes, too few for a full header.
  WriteFile(root / "2-broken.mp3", B("ID3\x03\x00"));
  WriteFile(root / "sub/3-good.mp3", UnknownTag("also good"));
  const ScanRun run = RunScanInto(root.Path(), out.Path());
  // The broken file between them does not stop the run: both good files are still found and
  // stored.
  EXPECT_EQ(run.Found, 2);
  EXPECT_EQ(SortedZipNames(out / "ID3.0.zip"), (std::vector<std::string>{"1-good.mp3", "3-good.mp3"}));
}

TEST(TWorkThread, ArchiveIsTheFirstFreeNameAndCollectsTheWholeRun) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    const char* expected;
  };
  // The name is the lowest free index counted from 0, so a gap at 0 is reused, and both files of
  // one run share a single archive.
  const Case cases[] = {
      {"none yet", {}, "ID3.0.zip"},
      {"0 and 1 taken", {"ID3.0.zip", "ID3.1.zip"}, "ID3.2.zip"},
      {"only 1 taken", {"ID3.1.zip"}, "ID3.0.zip"},
      {"a folder takes the name too", {"ID3.0.zip/"}, "ID3.1.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, out;
    WriteFile(root / "a.mp3", UnknownTag("a"));
    WriteFile(root / "sub/b.mp3", UnknownTag("b"));
    for (const std::string& name : c.present) {
      // A trailing slash asks for a folder in place of a file.
      if (name.back() == '/')
        fs::create_directory(out / name);
      else
        WriteFile(out / name, B("someone else's file"));
    }
    const ScanRun run = RunScanInto(root.Path(), out.Path());
    EXPECT_EQ(run.ArchivePath, Q(out / c.expected));
    EXPECT_EQ(ZipNames(out / c.expected), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    for (const std::string& name : c.present) {
      if (name.back() != '/') {
        // Names already taken are left untouched by the run.
        EXPECT_EQ(ReadFile(out / name), B("someone else's file"));
      }
    }
  }
}

TEST(TWorkThread, TwoFilesOfTheSameNameKeepBothSamples) {
  TempDir root, out;
  WriteFile(root / "song.mp3", UnknownTag("top"));
  WriteFile(root / "other/song.mp3", UnknownTag("below"));
  const ScanRun run = RunScanInto(root.Path(), out.Path());
  const std::vector<ZipEntry> entries = ReadZip(out / "ID3.0.zip");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "song.mp3");
  EXPECT_EQ(entries[0].Data, UnknownTag("top"));
  // A repeated name gets " (2)" before its extension; entries follow walk order, so the top
  // folder's file keeps the plain name.
  EXPECT_EQ(entries[1].Name, "song (2).mp3");
  EXPECT_EQ(entries[1].Data, UnknownTag("below"));
  // Reported keeps the full paths, in the same order.
  EXPECT_EQ(run.Reported, (std::vector<std::string>{root / "song.mp3", root / "other/song.mp3"}));
}

TEST(TWorkThread, FileNamesThatAreNotUtf8AreStoredWithTheBytesReplaced) {
  TempDir root, out;
  WriteFile(root / "bad\xFF\xFEname.mp3", UnknownTag("x"));
  WriteFile(root / "back\\slash.mp3", UnknownTag("y"));
  const ScanRun run = RunScanInto(root.Path(), out.Path());
  EXPECT_EQ(run.Stored, 2);
  // A backslash becomes an underscore, and each of the two invalid bytes becomes one three-byte
  // replacement sequence.
  EXPECT_EQ(SortedZipNames(out / "ID3.0.zip"),
            (std::vector<std::string>{"back_slash.mp3", "bad\xEF\xBF\xBD\xEF\xBF\xBDname.mp3"}));
}

TEST(TWorkThread, DryRunFindsTheSameSamplesAndWritesNothing) {
  TempDir root, out;
  WriteFile(root / "a.mp3", UnknownTag("a"));
  WriteFile(root / "b.mp3", KnownTag());
  WriteFile(root / "sub/c.mp3", UnknownTag("c"));
  TWorkOptions options;
  options.OutputDir = Q(out.Path());
  options.DryRun = true;
  const ScanRun dry = RunScan(root.Path(), options);
  EXPECT_EQ(dry.Found, 2);
  EXPECT_EQ(dry.Stored, 0);
  EXPECT_EQ(dry.ArchivePath, QString());
  EXPECT_TRUE(fs::is_empty(out.Path()));
  const ScanRun real = RunScanInto(root.Path(), out.Path());
  // A real run afterwards reports the same files in the same order as the dry run.
  EXPECT_EQ(real.Reported, dry.Reported);
}

TEST(TWorkThread, FolderThousandDeepAndOddNamesAreWalked) {
  TempDir root, out;
  std::string deep;
  // A thousand nested folders named d, giving 2000 characters of path below the root.
  for (int i = 0; i < 1000; ++i) deep += "d/";
  WriteFile(root / (deep + "bottom.mp3"), UnknownTag("bottom"));
  WriteFile(root / "new\nline.mp3", UnknownTag("newline"));
  // The counting walker runs at the same time as the scan.
  TEnumThread counter(Q(root.Path()));
  const ScanRun run = RunScanInto(root.Path(), out.Path());
  counter.WaitFor();
  EXPECT_EQ(counter.FileCount, 2);
  EXPECT_EQ(run.Stored, 2);
  const std::vector<ZipEntry> entries = ReadZip(out / "ID3.0.zip");
  ASSERT_EQ(entries.size(), 2u);
  // The newline is stored as '?', and this file comes first because the root's files precede its
  // subfolders.
  EXPECT_EQ(entries[0].Name, "new?line.mp3");
  EXPECT_EQ(entries[1].Name, "bottom.mp3");
  EXPECT_EQ(entries[1].Data, UnknownTag("bottom"));
}

TEST(TWorkThread, ArchiveGoesToTheDesktopMadeWhenMissing) {
  TempDir root, home;
  WriteFile(root / "a.mp3", UnknownTag("a"));
  WriteFile(root / "b.mp3", UnknownTag("b"));
  ScopedHome scoped(home.Path());
  // Without an OutputDir the archive goes to HOME/Desktop, which the run creates here.
  const ScanRun run = RunScan(root.Path(), {});
  EXPECT_EQ(run.Stored, 2);
  EXPECT_EQ(run.Lost, 0);
  EXPECT_EQ(run.ArchivePath, Q(home / "Desktop/ID3.0.zip"));
  EXPECT_TRUE(UnzipAccepts(home / "Desktop/ID3.0.zip"));
}

TEST(TWorkThread, ArchiveThatCannotBeWrittenIsCountedLost) {
  TempDir root, out;
  WriteFile(root / "a.mp3", UnknownTag("a"));
  WriteFile(root / "b.mp3", UnknownTag("b"));
  TWorkOptions options;
  // A missing output folder is not created, unlike the Desktop.
  options.OutputDir = Q(out / "gone");
  const ScanRun run = RunScan(root.Path(), options);
  EXPECT_EQ(run.Found, 2);
  EXPECT_EQ(run.Stored, 0);
  // Both samples were found but could not be written, so both count as lost.
  EXPECT_EQ(run.Lost, 2);
  EXPECT_FALSE(run.LostReason.isEmpty());
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Whether the process runs a thread of the name, or has ended (and waits to be reaped).
bool RunsThreadOrEnded(pid_t pid, const std::string& name) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = Text(ReadFile(proc + "/stat"));
  // rfind, since the process name inside the parentheses may itself contain ')'.
  const size_t close = stat.rfind(')');
  // The state letter follows ") ". An unreadable or short stat, or the zombie state 'Z', counts as
  // ended, so the wait loop cannot spin forever on a dead process.
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') return true;
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc + "/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (Text(ReadFile(it->path() / "comm")) == name + "\n") return true;
  return false;
}

TEST(TWorkThread, CtrlCInAFlatFolderStopsBeforeTheFolderEnds) {
  TempDir root, out;
  const size_t files = 10000;
  for (size_t i = 0; i < files; ++i)
    WriteFile(root / ("f" + std::to_string(i) + ".mp3"), UnknownTag(std::to_string(i)));
  fs::create_directory(out / "archive");
  const std::string listing = out / "listing";
  const pid_t pid = StartLorvane({"scan", "--list", "--output-dir", out / "archive", root.Path()}, listing);
  // The archive's thread starts with the first sample found.
  while (!RunsThreadOrEnded(pid, "lorvane-archive")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // 130 is 128 plus SIGINT's number 2.
  EXPECT_EQ(WaitForExit(pid), 130);
  std::vector<std::string> listed;
  // A listing line is a path, a tab, then the rest; lines without a tab are skipped.
  for (const std::string& line : Lines(Text(ReadFile(listing))))
    if (const size_t tab = line.find('\t'); tab != std::string::npos)
      listed.push_back(fs::path(line.substr(0, tab)).filename().string());
  // Fewer than 5000 of the 10000 files may appear.
  EXPECT_LT(listed.size(), files / 2) << "the rest of the folder was still read";
  EXPECT_TRUE(UnzipAccepts(out / "archive/ID3.0.zip"));
  // The archive's entries match the listing exactly, in the same order.
  EXPECT_EQ(ZipNames(out / "archive/ID3.0.zip"), listed) << "the archive holds what was found before the stop";
}

}  // namespace
