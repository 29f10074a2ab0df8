// A commit is durable once reported: the archive is flushed before its rename and its folder
// after, which the fault shim logs and fails, and which a file system shut down without
// flushing its log (as a power cut leaves it) shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>

#include "app/archive/LorvaneArchive.h"
#include "tests/app/support/ScanTestSupport.h"

namespace {

// Commits only on Flush and Close, so a test sees exactly what it committed.
constexpr TCommitPolicy kManualCommits{std::chrono::hours(1), 4};
constexpr int kCommits = 5;

bool AddSample(TSampleArchive& archive, const std::string& path, const Bytes& bytes) {
  TmoxMemoryStream stream(bytes.data(), bytes.size());
  return archive.Add(stream, static_cast<int64_t>(bytes.size()), TSample{path, {u"ZZZZ"}});
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the disabled test of name in a process of its own with the fault shim loaded, the folder
// dir and environment ("NAME=value" each) set; what it printed, and fails unless it passed.
std::string RunUnderShim(const std::string& name, const std::string& dir, const std::vector<std::string>& environment) {
  std::string command = "LORVANE_TEST_DIR=" + ShellQuote(dir) + " LD_PRELOAD='" LORVANE_FAULT_SHIM "'";
  for (const std::string& variable : environment) {
    const size_t equals = variable.find('=');
    command += " " + variable.substr(0, equals + 1) + ShellQuote(variable.substr(equals + 1));
  }
  command += " ASAN_OPTIONS=verify_asan_link_order=0 /proc/" + std::to_string(::getpid()) +
             "/exe --gtest_also_run_disabled_tests --gtest_filter=" + name + " >" + ShellQuote(dir + ".log") + " 2>&1";
  const int raw = std::system(command.c_str());
  const std::string log = Text(ReadFile(dir + ".log"));
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
  return log;
}

// The files in folder dir, by name.
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Run under the shim by the next tests: kCommits commits to a new archive (the first creates it
// without replacing a file, the others append), then one commit that libzip rewrites, to an
// archive whose entries have data descriptors.
TEST(TSampleArchiveUnderShim, DISABLED_CommitSeveralTimes) {
  const std::string dir = std::getenv("LORVANE_TEST_DIR");
  int next = 0;
  TSampleArchive archive(dir + "/ID3.0.zip", {}, kManualCommits,
                         [&] { return dir + "/ID3." + std::to_string(++next) + ".zip"; });
  for (int commit = 0; commit < kCommits; ++commit) {
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(AddSample(archive, "/m/" + std::to_string(commit) + "-" + std::to_string(i) + ".mp3",
                            Noise(20000, static_cast<uint32_t>(commit * 3 + i))));
    archive.Flush();
    ASSERT_EQ(archive.Stored(), 3 * (commit + 1)) << archive.LostReason();
  }
  archive.Close();
  EXPECT_EQ(archive.Lost(), 0) << archive.LostReason();
  EXPECT_EQ(archive.Path(), dir + "/ID3.0.zip");
  TSampleArchive rewritten(dir + "/rewritten.zip", {}, kManualCommits);
  AddSample(rewritten, "/m/new.mp3", UnknownTag("new"));
  rewritten.Close();
  EXPECT_EQ(rewritten.Stored(), 1) << rewritten.LostReason();
  EXPECT_EQ(ZipNames(dir + "/rewritten.zip"), (std::vector<std::string>{"old.mp3", "new.mp3"}));
}

// Each archive a commit puts in place by a rename or a link is flushed right before it, and its
// folder right after; with renameat2 RENAME_NOREPLACE missing, the first commit links.
TEST(TSampleArchive, EveryCommitFlushesTheArchiveBeforeItsRenameAndTheFolderAfter) {
  for (const bool noReplaceMissing : {false, true}) {
    SCOPED_TRACE(noReplaceMissing ? "no RENAME_NOREPLACE: the first commit links" : "renames");
    TempDir top;
    const std::string dir = std::filesystem::canonical(top.Path()).string() + "/archives";
    std::filesystem::create_directory(dir);
    // Written to a pipe, Python's zipfile gives its entries data descriptors, which only libzip
    // rewrites.
    const std::string make =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "  z.writestr('old.mp3', b'old sample')\n";
    WriteFile(top / "make.py", B(make));
    ASSERT_EQ(std::system(
                  ("python3 " + ShellQuote(top / "make.py") + " | cat >" + ShellQuote(dir + "/rewritten.zip")).c_str()),
              0);
    const std::string log = top / "sync.log";
    std::vector<std::string> environment = {"LORVANE_SHIM_SYNC_LOG=" + log};
    if (noReplaceMissing) environment.push_back("LORVANE_SHIM_NO_NOREPLACE=1");
    RunUnderShim("TSampleArchiveUnderShim.DISABLED_CommitSeveralTimes", dir, environment);
    const std::vector<std::string> lines = Lines(Text(ReadFile(log)));
    // Every call that put an archive in place: kCommits to ID3.0.zip and one to rewritten.zip.
    std::vector<std::string> placed;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      SCOPED_TRACE(line);
      const bool failed = line.ends_with(" failed");
      if (!line.starts_with("rename ") && !line.starts_with("renameat2 ") && !line.starts_with("link ")) {
        EXPECT_FALSE(failed) << "no flush fails here";
        continue;
      }
      if (failed) {
        EXPECT_TRUE(noReplaceMissing && line.starts_with("renameat2 ")) << "only the missing no-replace rename fails";
        continue;
      }
      const std::string call = line.substr(0, line.find(' '));
      const std::string from = line.substr(call.size() + 1, line.find(' ', call.size() + 1) - call.size() - 1);
      const std::string to = line.substr(call.size() + from.size() + 2);
      placed.push_back(call + " " + to.substr(dir.size() + 1));
      EXPECT_TRUE(from.starts_with(to + ".")) << "from the commit's temporary file";
      // Before it, the temporary file's flush (and the refused rename, for a link).
      size_t before = i;
      while (before > 0 && lines[before - 1].ends_with(" failed")) --before;
      ASSERT_GT(before, 0u) << "the file was flushed before it was put in place";
      EXPECT_EQ(lines[before - 1], "fsync " + from);
      ASSERT_LT(i + 1, lines.size()) << "the folder was flushed after";
      EXPECT_EQ(lines[i + 1], "fsync " + dir);
    }
    std::vector<std::string> expected(kCommits, "rename ID3.0.zip");
    expected[0] = noReplaceMissing ? "link ID3.0.zip" : "renameat2 ID3.0.zip";
    expected.push_back("rename rewritten.zip");
    EXPECT_EQ(placed, expected);
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"ID3.0.zip", "rewritten.zip"})) << "no temporary file is left";
    EXPECT_EQ(ZipNames(dir + "/ID3.0.zip").size(), static_cast<size_t>(3 * kCommits));
  }
}

// Run under the shim by the next test, as LORVANE_TEST_CASE names: the second commit's flush
// of the temporary file ("file") or of the folder ("folder") fails once, or every flush of this
// archive's temporary files fails ("always").
TEST(TSampleArchiveUnderShim, DISABLED_AFailedFlushIsAFailedCommit) {
  const std::string dir = std::getenv("LORVANE_TEST_DIR");
  const std::string kind = std::getenv("LORVANE_TEST_CASE");
  std::vector<std::string> stored;
  int next = 0;
  TSampleArchive archive(
      dir + "/ID3.0.zip", [&](const TSample&, const std::string& name) { stored.push_back(name); }, kManualCommits,
      [&] { return dir + "/ID3." + std::to_string(++next) + ".zip"; });
  AddSample(archive, "/m/a.mp3", UnknownTag("a"));
  archive.Flush();
  ASSERT_EQ(archive.Stored(), 1) << archive.LostReason();
  AddSample(archive, "/m/b.mp3", UnknownTag("b"));
  archive.Flush();
  EXPECT_EQ(archive.Stored(), 1) << "a commit whose flush failed is not done";
  EXPECT_EQ(archive.Lost(), 0) << "its samples wait for the next commit";
  EXPECT_EQ(stored, std::vector<std::string>{"a.mp3"});
  // Only a folder's failed flush comes after the rename, which then stands.
  const std::set<std::string> files = FilesIn(dir);
  EXPECT_EQ(files, std::set<std::string>{"ID3.0.zip"}) << "no temporary file is left";
  EXPECT_EQ(ZipNames(dir + "/ID3.0.zip"),
            kind == "folder" ? (std::vector<std::string>{"a.mp3", "b.mp3"}) : std::vector<std::string>{"a.mp3"});
  AddSample(archive, "/m/c.mp3", UnknownTag("c"));
  archive.Close();
  EXPECT_EQ(archive.Lost(), 0) << archive.LostReason();
  EXPECT_EQ(archive.Stored(), 3);
  if (kind == "always") {
    EXPECT_EQ(archive.Path(), dir + "/ID3.1.zip");
    EXPECT_EQ(archive.MovedFrom(), dir + "/ID3.0.zip: Write error: Input/output error");
    EXPECT_EQ(ZipNames(dir + "/ID3.0.zip"), std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(ZipNames(dir + "/ID3.1.zip"), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
  } else if (kind == "folder") {
    // The retry stores b again beside the copy the unflushed commit left.
    EXPECT_EQ(archive.Path(), dir + "/ID3.0.zip");
    EXPECT_EQ(ZipNames(dir + "/ID3.0.zip"), (std::vector<std::string>{"a.mp3", "b.mp3", "b (2).mp3", "c.mp3"}));
    EXPECT_EQ(stored, (std::vector<std::string>{"a.mp3", "b (2).mp3", "c.mp3"}));
  } else {
    EXPECT_EQ(archive.Path(), dir + "/ID3.0.zip");
    EXPECT_EQ(ZipNames(dir + "/ID3.0.zip"), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(stored, (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
  }
}

TEST(TSampleArchive, AFailedFlushIsAFailedCommitRetriedLikeAFailedRename) {
  for (const char* kind : {"file", "folder", "always"}) {
    SCOPED_TRACE(kind);
    TempDir top;
    const std::string dir = std::filesystem::canonical(top.Path()).string() + "/archives";
    std::filesystem::create_directory(dir);
    const std::string pattern = std::string(kind) == "folder" ? dir : dir + "/ID3.0.zip.*";
    std::vector<std::string> environment = {"LORVANE_TEST_CASE=" + std::string(kind),
                                            "LORVANE_SHIM_SYNC_FAILS=" + pattern, "LORVANE_SHIM_SYNC_SKIP=1"};
    if (std::string(kind) != "always") environment.push_back("LORVANE_SHIM_SYNC_COUNT=1");
    RunUnderShim("TSampleArchiveUnderShim.DISABLED_AFailedFlushIsAFailedCommit", dir, environment);
  }
}

// A loop-mounted file system of its own, in an image file, for a test run as root.
class LoopDisk {
public:
  // Makes a file system of type (ext4, xfs) in an image of size bytes and mounts it; Skip() says
  // why not when that cannot be done here.
  LoopDisk(const std::string& type, uint64_t size) : type_(type) {
    if (::geteuid() != 0) {
      skip_ = "needs root to mount a file system image";
      return;
    }
    if (std::system(("command -v mkfs." + type + " >/dev/null 2>&1").c_str()) != 0) {
      skip_ = "mkfs." + type + " is not installed";
      return;
    }
    WriteFile(Image(), {});
    std::filesystem::resize_file(Image(), size);
    const std::string quiet = " >" + ShellQuote(dir_ / "mkfs.log") + " 2>&1";
    if (std::system(("mkfs." + type + (type == "xfs" ? " -q -f " : " -q -F ") + ShellQuote(Image()) + quiet).c_str()) !=
        0) {
      skip_ = "mkfs." + type + " failed: " + Text(ReadFile(dir_ / "mkfs.log"));
      return;
    }
    std::filesystem::create_directory(Mount());
    if (!Remount()) skip_ = "cannot mount a loop device here: " + Text(ReadFile(dir_ / "mount.log"));
  }
  ~LoopDisk() { Unmount(); }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  const std::string& Skip() const { return skip_; }
  std::string Mount() const { return dir_ / "mnt"; }

  // What a power cut leaves: the file system stops at once, its log not flushed (the
  // shutdown ioctl of XFS, which ext4 shares, with LOGFLUSH off), and is mounted again, its log
  // replayed. False with a reason when it cannot be shut down.
  bool CutPower(std::string& failure) {
    constexpr unsigned long kGoingDown = _IOR('X', 125, uint32_t);
    constexpr uint32_t kNoLogFlush = 2;
    uint32_t flags = kNoLogFlush;
    const int fd = ::open(Mount().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool down = fd >= 0 && ::ioctl(fd, kGoingDown, &flags) == 0;
    failure = down ? "" : std::string("shutdown ioctl: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    if (!down) return false;
    Unmount();
    if (!Remount()) {
      failure = "mounting again failed: " + Text(ReadFile(dir_ / "mount.log"));
      return false;
    }
    return true;
  }

private:
  std::string Image() const { return dir_ / "disk.img"; }
  bool Remount() {
    // ext4 would commit its journal every 5 seconds: only what the program flushed survives.
    const std::string options = type_ == "ext4" ? "loop,commit=600" : "loop";
    mounted_ = std::system(("mount -o " + options + " " + ShellQuote(Image()) + " " + ShellQuote(Mount()) + " >" +
                            ShellQuote(dir_ / "mount.log") + " 2>&1")
                               .c_str()) == 0;
    return mounted_;
  }
  void Unmount() {
    if (mounted_ && ::umount2(Mount().c_str(), 0) != 0) ::umount2(Mount().c_str(), MNT_DETACH);
    mounted_ = false;
  }

  TempDir dir_;
  const std::string type_;
  bool mounted_ = false;
  std::string skip_;
};

// A scan that reported success, and kCommits commits of another archive, survive a power cut
// right after them: each archive is on the disk whole, with every sample.
TEST(TSampleArchive, ArchivesSurviveAPowerCutRightAfterTheirCommits) {
  std::string skipped;
  int ran = 0;
  for (const auto& [type, size] : {std::pair<std::string, uint64_t>{"ext4", 64 << 20}, {"xfs", 320 << 20}}) {
    SCOPED_TRACE(type);
    LoopDisk disk(type, size);
    if (!disk.Skip().empty()) {
      skipped += type + ": " + disk.Skip() + "; ";
      continue;
    }
    TempDir tree;
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i)
      WriteFile(tree / ("d" + std::to_string(i % 4) + "/" + std::to_string(i) + ".mp3"),
                UnknownTag("file " + std::to_string(i)));
    const CommandResult scan = RunLorvane({"scan", "--output-dir", disk.Mount(), tree.Path()});
    ASSERT_EQ(scan.Status, 0) << scan.Err;
    std::string path, failure;
    std::unique_ptr<TSampleArchive> archive = TSampleArchive::OpenInFolder(disk.Mount(), {}, {}, path, failure);
    ASSERT_NE(archive, nullptr) << failure;
    ASSERT_EQ(path, disk.Mount() + "/ID3.1.zip");
    for (int commit = 0; commit < kCommits; ++commit) {
      for (int i = 0; i < 10; ++i)
        AddSample(*archive, "/m/" + std::to_string(commit * 10 + i) + ".mp3",
                  Noise(30000, static_cast<uint32_t>(commit * 10 + i)));
      archive->Flush();
    }
    archive->Close();
    ASSERT_EQ(archive->Stored(), 10 * kCommits) << archive->LostReason();
    archive.reset();
    if (!disk.CutPower(failure)) {
      skipped += type + ": " + failure + "; ";
      continue;
    }
    ++ran;
    const std::string scanned = disk.Mount() + "/ID3.0.zip";
    ASSERT_TRUE(std::filesystem::exists(scanned)) << "the scan's archive is gone";
    EXPECT_TRUE(UnzipAccepts(scanned));
    const std::vector<ZipEntry> scannedEntries = ReadZip(scanned);
    EXPECT_EQ(scannedEntries.size(), static_cast<size_t>(kFiles));
    for (const ZipEntry& entry : scannedEntries)
      EXPECT_EQ(entry.Data, UnknownTag("file " + entry.Name.substr(0, entry.Name.find('.')))) << entry.Name;
    ASSERT_TRUE(std::filesystem::exists(path)) << "the committed archive is gone";
    EXPECT_TRUE(UnzipAccepts(path));
    const std::vector<ZipEntry> entries = ReadZip(path);
    ASSERT_EQ(entries.size(), static_cast<size_t>(10 * kCommits));
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].Name, std::to_string(i) + ".mp3");
      EXPECT_EQ(entries[i].Data, Noise(30000, static_cast<uint32_t>(i)));
    }
  }
  if (ran == 0) GTEST_SKIP() << skipped;
  if (!skipped.empty()) std::cout << "Not cut: " << skipped << "\n";
}

}  // namespace
