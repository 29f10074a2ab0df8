#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/app/support/ScanTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The shell command that runs lorvane with args under the limits (ulimit options) and with the
// fault shim loaded when faults (environment settings) are given.
std::string Command(const std::string& limits, const std::vector<std::string>& faults,
                    const std::vector<std::string>& args) {
  std::string command = limits.empty() ? std::string() : "ulimit " + limits + " && ";
  command += "exec env";
  if (!faults.empty()) {
    // The sanitizers' runtime need not come first for a shim that only wraps calls.
    command += " ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + Quote(LORVANE_FAULT_SHIM);
    for (const std::string& fault : faults) command += " " + Quote(fault);
  }
  command += " " + Quote(LORVANE_BINARY);
  for (const std::string& arg : args) command += " " + Quote(arg);
  return command;
}

// Runs lorvane in a child shell as Command describes; stdin is empty.
CommandResult RunLimited(const std::string& limits, const std::vector<std::string>& faults,
                         const std::vector<std::string>& args) {
  TempDir capture;
  // Redirected before the limits, which may leave the shell too few descriptors of its own.
  const std::string command = "{ " + Command(limits, faults, args) + "; } >" + Quote(capture / "out") + " 2>" +
                              Quote(capture / "err") + " </dev/null";
  const int raw = std::system(command.c_str());
  CommandResult result;
  result.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  const Bytes out = ReadFile(capture / "out"), err = ReadFile(capture / "err");
  result.Out.assign(out.begin(), out.end());
  result.Err.assign(err.begin(), err.end());
  return result;
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A chain of levels folders "d" under root, built one folder at a time (the deepest path is
// longer than PATH_MAX), with a file of an unknown frame every 1,000 levels.
bool MakeChain(const std::string& root, int levels) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const Bytes deep = UnknownTag("deep");
  for (int level = 0; level < levels && fd >= 0; ++level) {
    if (level % 1000 == 999) {
      const int out = ::openat(fd, "deep.mp3", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      EXPECT_EQ(::write(out, deep.data(), deep.size()), static_cast<ssize_t>(deep.size()));
      ::close(out);
    }
    const int parent = fd;
    fd = ::mkdirat(parent, "d", 0755) == 0 ? ::openat(parent, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(parent);
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Removes what MakeChain made, from the deepest folder up: too deep for the temporary folder's
// own removal, and for rm -rf in good time.
void RemoveChain(const std::string& root, int levels) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && fd >= 0; ++level) {
    const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = child;
  }
  for (int level = 0; level < levels && fd >= 0; ++level) {
    ::unlinkat(fd, "deep.mp3", 0);
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
    EXPECT_TRUE(fd >= 0 && ::unlinkat(fd, "d", AT_REMOVEDIR) == 0);
  }
  if (fd >= 0) ::close(fd);
}

// Albums in folders of their own: some files with something unknown, some without.
void MakeAlbums(const std::string& root, int albums, int files) {
  for (int a = 0; a < albums; ++a)
    for (int f = 0; f < files; ++f)
      WriteFile(
          root + "/artist" + std::to_string(a % 4) + "/album" + std::to_string(a) + "/" + std::to_string(f) + ".mp3",
          Cat({f % 3 == 0 ? KnownTag() : UnknownTag(std::to_string(a * 100 + f)), Audio()}));
}

TEST(ScanLimits, FewDescriptorsSlowTheScanButEveryFileIsRead) {
  TempDir root;
  MakeAlbums(root.Path(), 40, 12);
  const CommandResult free = RunLimited("", {}, {"scan", "--dry-run", "--list", root.Path()});
  ASSERT_EQ(free.Status, 0) << free.Err;
  ASSERT_GT(Lines(free.Out).size(), 300u);
  // 64 leaves room for many reading threads, 24 for one.
  for (const char* limit : {"-n 64", "-n 24"}) {
    for (const char* window : {"128", "256"}) {
      SCOPED_TRACE(std::string(limit) + ", " + window + " files read ahead");
      const CommandResult limited =
          RunLimited(limit, {}, {"scan", "--dry-run", "--list", "--read-ahead", window, root.Path()});
      EXPECT_EQ(limited.Status, 0) << limited.Err;
      EXPECT_EQ(SortedLines(limited.Out), SortedLines(free.Out));
      EXPECT_EQ(limited.Err.find("could not be read"), std::string::npos) << limited.Err;
    }
  }
}

TEST(ScanLimits, LittleAddressSpaceSlowsTheScanButEveryFileIsRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
  TempDir root;
  MakeAlbums(root.Path(), 20, 12);
  // Tags larger than the window's budget, read at their turn.
  for (int i = 0; i < 12; ++i)
    WriteFile(root / ("large/" + std::to_string(i) + ".mp3"),
              Cat({Tag(3, Frame23("ZZZZ", Noise(300000, static_cast<uint32_t>(i)))), Audio()}));
  const CommandResult free = RunLimited("", {}, {"scan", "--dry-run", "--list", root.Path()});
  ASSERT_EQ(free.Status, 0) << free.Err;
  // Each thread's own memory arena and a stack the size of the main thread's would have taken
  // the most of these limits.
  for (const char* limit : {"-v 120000", "-v 90000"}) {
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"--read-ahead", "1"}, {"--read-ahead", "256"}, {"--all-tags"}}) {
      SCOPED_TRACE(std::string(limit) + ", " + options.front());
      TempDir out;
      std::vector<std::string> args = {"scan", "--list", "--output-dir", out.Path()};
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(root.Path());
      const CommandResult limited = RunLimited(limit, {}, args);
      EXPECT_EQ(limited.Status, 0) << limited.Err;
      EXPECT_EQ(Lines(limited.Out).size(), Lines(free.Out).size()) << limited.Err;
      EXPECT_EQ(limited.Err.find("could not be read"), std::string::npos) << limited.Err;
      EXPECT_EQ(limited.Err.find("memory"), std::string::npos) << limited.Err;
    }
  }
}

// With --all-tags, a tag beyond the start that memory runs short for is counted and named, and
// the tags after it are still read and stored.
TEST(ScanLimits, AFurtherTagMemoryRunsShortForIsCountedAndNamed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
  TempDir root;
  const std::string file = root / "chained.mp3";
  // The start tag, then a tag of 200 MiB (mostly a hole), then a small one.
  constexpr uint32_t kHuge = 200u << 20;
  const Bytes first = UnknownTag("first");
  const Bytes huge = Cat({B("ID3"),
                          {4, 0, 0},
                          {uint8_t((kHuge >> 21) & 0x7F), uint8_t((kHuge >> 14) & 0x7F), uint8_t((kHuge >> 7) & 0x7F),
                           uint8_t(kHuge & 0x7F)},
                          Frame24("ZZZZ", B("huge"))});
  const Bytes last = UnknownTag("last");
  const off_t lastAt = off_t(first.size()) + 10 + kHuge;
  WriteFile(file, Cat({first, huge}));
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, last.data(), last.size(), lastAt), ssize_t(last.size()));
  ::close(fd);
  TempDir out;
  const CommandResult limited =
      RunLimited("-v 120000", {}, {"scan", "--all-tags", "--list", "--output-dir", out.Path(), root.Path()});
  EXPECT_EQ(limited.Status, 0) << limited.Err;
  EXPECT_EQ(Lines(limited.Out).size(), 3u) << limited.Out << limited.Err;
  const std::string named =
      "cannot read " + file + ": second tag at offset " + std::to_string(first.size()) + ": not enough memory";
  EXPECT_NE(limited.Err.find(named), std::string::npos) << limited.Err;
  EXPECT_NE(limited.Err.find("1 tag beyond the start could not be read"), std::string::npos) << limited.Err;
}

// A chain of folders with a sample every 1,000 levels: walked on a small stack, and with few
// descriptors, as each folder is opened from the one above it (a walk that opened each by its
// path would take minutes at 10,000 levels, and one that kept every folder open would run out).
TEST(ScanLimits, TreesThousandsDeepAreWalkedUnderLimits) {
  const struct {
    int depth;
    const char* limit;
  } cases[] = {{3000, "-s 256"}, {10000, "-n 40"}};
  for (const auto& c : cases) {
    TempDir root;
    ASSERT_TRUE(MakeChain(root.Path(), c.depth));
    for (const char* window : {"1", "128"}) {
      SCOPED_TRACE(std::to_string(c.depth) + " levels, ulimit " + c.limit + ", " + window + " files read ahead");
      const CommandResult run =
          RunLimited(c.limit, {}, {"scan", "--dry-run", "--list", "--read-ahead", window, root.Path()});
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_EQ(Lines(run.Out).size(), size_t(c.depth / 1000 + 1)) << "a sample every 1,000 levels and the result";
    }
    RemoveChain(root.Path(), c.depth);
  }
}

// How many threads start before pthread_create fails, and what the run makes of it.
struct ThreadLimit {
  const char* Name;
  const char* Started;
  std::vector<std::string> Options;
  bool Fails;
};

TEST(ScanLimits, ThreadsThatCannotStartSlowTheScanOrFailItClearly) {
  TempDir root;
  MakeAlbums(root.Path(), 10, 12);
  const CommandResult free = RunLimited("", {}, {"scan", "--dry-run", "--list", root.Path()});
  ASSERT_EQ(free.Status, 0) << free.Err;
  // Threads start in this order: the counting thread, the work thread, the walking thread
  // (reading ahead) or the committing thread (storing, one file at a time), the reading threads.
  const std::vector<ThreadLimit> limits = {
      {"no thread", "0", {"--dry-run"}, true},
      {"no work thread", "1", {"--dry-run"}, true},
      {"no walking thread", "2", {"--dry-run"}, true},
      {"no reading thread", "3", {"--dry-run"}, false},
      {"a few reading threads", "5", {"--dry-run"}, false},
      {"no committing thread", "2", {"--read-ahead", "1"}, true},
  };
  for (const ThreadLimit& limit : limits) {
    SCOPED_TRACE(limit.Name);
    TempDir out;
    std::vector<std::string> args = {"scan", "--list", "--output-dir", out.Path()};
    args.insert(args.end(), limit.Options.begin(), limit.Options.end());
    args.push_back(root.Path());
    const CommandResult run = RunLimited("", {std::string("LORVANE_SHIM_THREADS=") + limit.Started}, args);
    if (limit.Fails) {
      EXPECT_EQ(run.Status, 1) << run.Err;
      EXPECT_NE(run.Err.find("Cannot start a thread: Resource temporarily unavailable"), std::string::npos) << run.Err;
    } else {
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_EQ(SortedLines(run.Out), SortedLines(free.Out));
    }
  }
}

// Waits for path to exist; false after a minute (something hangs).
bool AppearsSoon(const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The exit status of pid once it ends; none when it has not ended after a minute (it is then
// killed).
std::optional<int> ExitWithinAMinute(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

TEST(ScanLimits, StopEndsAScanStuckOnAReadThatNeverReturns) {
  TempDir root;
  for (int i = 0; i < 30; ++i) WriteFile(root / ("f" + std::to_string(i) + ".mp3"), UnknownTag(std::to_string(i)));
  WriteFile(root / "never-returns.mp3", UnknownTag("hung"));
  // One file at a time reads at its turn; a larger window reads ahead.
  for (const char* window : {"1", "2", "128"}) {
    SCOPED_TRACE(std::string(window) + " files read ahead");
    TempDir out, capture;
    const std::string mark = capture / "hung";
    const std::string command =
        Command("", {"LORVANE_SHIM_READ_HANGS=*/never-returns.mp3", "LORVANE_SHIM_MARK=" + mark},
                {"scan", "--list", "--read-ahead", window, "--output-dir", out.Path(), root.Path()}) +
        " >" + Quote(capture / "out") + " 2>/dev/null </dev/null";
    pid_t pid = -1;
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ASSERT_TRUE(AppearsSoon(mark)) << "the read never started";
    ::kill(pid, SIGTERM);
    const std::optional<int> status = ExitWithinAMinute(pid);
    ASSERT_TRUE(status) << "the stop did not end the scan";
    EXPECT_EQ(*status, 128 + SIGTERM);
    // Every sample listed is in the archive; the hung file is not.
    const Bytes text = ReadFile(capture / "out");
    std::vector<std::string> listed = Lines(std::string(text.begin(), text.end()));
    ASSERT_FALSE(listed.empty()) << "the result line";
    listed.pop_back();
    if (listed.empty()) {
      EXPECT_FALSE(fs::exists(out / "ID3.0.zip"));
      continue;
    }
    const std::vector<std::string> names = ZipNames(out / "ID3.0.zip");
    EXPECT_EQ(names.size(), listed.size());
    EXPECT_EQ(std::count(names.begin(), names.end(), "never-returns.mp3"), 0);
  }
}

// The fewest descriptors a scan of root needs, as a scan under too few says ("at least N are
// needed"); -1 when it does not say.
int LeastDescriptors(const std::string& root) {
  const CommandResult run = RunLimited("-n 16", {}, {"scan", "--dry-run", root});
  const size_t at = run.Err.find("at least ");
  return at == std::string::npos ? -1 : std::atoi(run.Err.c_str() + at + 9);
}

// What a scan with --list printed before the archive's path: the samples and the result.
std::vector<std::string> ListedBeforeTheArchive(const std::string& out) {
  std::vector<std::string> lines = Lines(out);
  if (!lines.empty()) lines.pop_back();
  return lines;
}

TEST(ScanLimits, EveryLimitFromTheFewestNeededStoresEverySampleAndFewerFailClearly) {
  TempDir root, freeOut;
  MakeAlbums(root.Path(), 40, 12);
  const CommandResult free = RunLimited("", {}, {"scan", "--list", "--output-dir", freeOut.Path(), root.Path()});
  ASSERT_EQ(free.Status, 0) << free.Err;
  const int least = LeastDescriptors(root.Path());
  ASSERT_GT(least, 8);
  // Too few: said before the walk, which lists nothing and leaves no archive. How many are
  // needed counts those open below the limit.
  for (const int limit : {8, 12, least - 1}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    TempDir out;
    const CommandResult run =
        RunLimited("-n " + std::to_string(limit), {}, {"scan", "--list", "--output-dir", out.Path(), root.Path()});
    EXPECT_EQ(run.Status, 1);
    const std::string said = "lorvane scan: too few file descriptors (ulimit -n " + std::to_string(limit) + "): ";
    EXPECT_TRUE(run.Err.starts_with(said + "at least ") && run.Err.ends_with(" are needed\n")) << run.Err;
    if (limit == least - 1) {
      EXPECT_EQ(run.Err, said + "at least " + std::to_string(least) + " are needed\n");
    }
    EXPECT_EQ(run.Out, "");
    EXPECT_FALSE(fs::exists(out / "ID3.0.zip"));
  }
  // Enough: every file read and every sample stored, under the same names.
  for (const int limit : {least, least + 1, least + 4, least + 16, least + 40}) {
    for (const char* window : {"1", "128"}) {
      SCOPED_TRACE("ulimit -n " + std::to_string(limit) + ", " + window + " files read ahead");
      TempDir out;
      const CommandResult run =
          RunLimited("-n " + std::to_string(limit), {},
                     {"scan", "--list", "--read-ahead", window, "--output-dir", out.Path(), root.Path()});
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_EQ(run.Err.find("could not be read"), std::string::npos) << run.Err;
      EXPECT_EQ(ListedBeforeTheArchive(run.Out), ListedBeforeTheArchive(free.Out));
      EXPECT_EQ(ZipNames(out / "ID3.0.zip"), ZipNames(freeOut / "ID3.0.zip"));
    }
  }
}

TEST(ScanLimits, StopUnderTheFewestDescriptorsKeepsEverySampleFound) {
  TempDir root;
  for (int i = 0; i < 30; ++i) WriteFile(root / ("f" + std::to_string(i) + ".mp3"), UnknownTag(std::to_string(i)));
  // In a subfolder: reached after every file of the root.
  WriteFile(root / "sub/never-returns.mp3", UnknownTag("hung"));
  const int least = LeastDescriptors(root.Path());
  ASSERT_GT(least, 8);
  for (const int limit : {least, least + 8}) {
    for (const char* window : {"1", "128"}) {
      SCOPED_TRACE("ulimit -n " + std::to_string(limit) + ", " + window + " files read ahead");
      TempDir out, capture;
      const std::string mark = capture / "hung";
      const std::string command =
          Command("-n " + std::to_string(limit),
                  {"LORVANE_SHIM_READ_HANGS=*/never-returns.mp3", "LORVANE_SHIM_MARK=" + mark},
                  {"scan", "--list", "--read-ahead", window, "--output-dir", out.Path(), root.Path()}) +
          " >" + Quote(capture / "out") + " 2>" + Quote(capture / "err") + " </dev/null";
      pid_t pid = -1;
      const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
      ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
      ASSERT_TRUE(AppearsSoon(mark)) << "the read never started";
      ::kill(pid, SIGTERM);
      const std::optional<int> status = ExitWithinAMinute(pid);
      ASSERT_TRUE(status) << "the stop did not end the scan";
      EXPECT_EQ(*status, 128 + SIGTERM);
      const Bytes err = ReadFile(capture / "err");
      EXPECT_EQ(std::string(err.begin(), err.end()).find("lost"), std::string::npos);
      // Every sample listed is in the archive; one file at a time reads every file of the root
      // before the hung one.
      const Bytes text = ReadFile(capture / "out");
      std::vector<std::string> listed = Lines(std::string(text.begin(), text.end()));
      ASSERT_FALSE(listed.empty()) << "the result line";
      listed.pop_back();
      if (std::string(window) == "1") {
        EXPECT_EQ(listed.size(), 30u);
      }
      if (listed.empty()) continue;
      EXPECT_EQ(ZipNames(out / "ID3.0.zip").size(), listed.size());
    }
  }
}

}  // namespace
