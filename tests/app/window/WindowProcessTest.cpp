#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "tests/app/support/ScanTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The entries of a folder in the order its listing gives them, which is the walk's.
std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  while (const dirent* entry = listing ? ::readdir(listing) : nullptr)
    if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
      names.emplace_back(entry->d_name);
  if (listing) ::closedir(listing);
  return names;
}

// Bytes waiting in the spool of process pid, which lies unlinked in folder dir; 0 while it has none.
int64_t SpooledBytes(pid_t pid, const std::string& dir) {
  std::error_code ec;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with(dir + "/") && target.ends_with(" (deleted)")) {
      const auto size = fs::file_size(fd.path(), ec);
      if (!ec) return static_cast<int64_t>(size);
    }
  }
  return 0;
}

TEST(WindowProcess, ATerminationSignalStopsTheScanAndKeepsEverySampleFound) {
  // Folders of files that all hold a sample of one size, uniquely named.
  TempDir tree;
  const int64_t tagSize = static_cast<int64_t>(Tag(3, Frame23("ZZZZ", Noise(2048, 0))).size());
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 50; ++f)
      WriteFile(tree / ("d" + std::to_string(d) + "/f" + std::to_string(d) + "_" + std::to_string(f) + ".mp3"),
                Tag(3, Frame23("ZZZZ", Noise(2048, static_cast<uint32_t>(d * 50 + f)))));
  std::vector<std::string> walk;
  size_t longestPath = 0;
  for (const std::string& folder : Listed(tree.Path()))
    for (const std::string& file : Listed(tree / folder)) {
      walk.push_back(file);
      longestPath = std::max(longestPath, (tree / (folder + "/" + file)).size());
    }
  // The spool holds each sample's bytes, then its path, place and report ("ZZZZ"), each after
  // a 4-byte length.
  const int64_t spooledSample = tagSize + 4 + static_cast<int64_t>(longestPath) + 4 + 4 + 4 + 2 * 4;

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir home;
    pid_t pid = -1;
    {
      ScopedHome scoped(home.Path());
      pid = StartLorvane({tree.Path()});
    }
    // Samples are waiting for their first commit when the signal comes.
    int64_t spooled = 0;
    int raw = 0;
    bool ended = false;
    while (spooled == 0 && !ended) {
      spooled = SpooledBytes(pid, home / "Desktop");
      ended = ::waitpid(pid, &raw, WNOHANG) == pid;
    }
    ASSERT_FALSE(ended) << "the window ended before a sample was found";
    ASSERT_EQ(::kill(pid, signal), 0);
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw)) << "killed by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    EXPECT_EQ(WEXITSTATUS(raw), 128 + signal);
    const std::string archive = home / "Desktop/ID3.0.zip";
    EXPECT_TRUE(UnzipAccepts(archive));
    const std::vector<std::string> names = ZipNames(archive);
    EXPECT_GE(static_cast<int64_t>(names.size()), spooled / spooledSample)
        << "every sample found before the signal is stored";
    ASSERT_LE(names.size(), walk.size());
    EXPECT_EQ(names, std::vector<std::string>(walk.begin(), walk.begin() + static_cast<ptrdiff_t>(names.size())))
        << "the samples are those of the walk up to where it stopped";
  }
}

// Whether a program is on the PATH.
bool Installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A program started in the background with the current environment, ended with SIGTERM.
class Background {
public:
  explicit Background(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

private:
  pid_t pid_ = -1;
};

// The output of a shell command.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The numbers of a property of an X window (xprop's "NAME(CARDINAL) = a, b, c, d").
std::vector<int> Cardinals(const std::string& window, const std::string& property) {
  const std::string text = Output("xprop " + window + " " + property);
  std::vector<int> numbers;
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return numbers;
  const std::string values = text.substr(equals + 1);
  const std::regex number("-?[0-9]+");
  for (std::sregex_iterator it(values.begin(), values.end(), number), end; it != end; ++it)
    numbers.push_back(std::stoi(it->str()));
  return numbers;
}

TEST(WindowProcess, UnderAWindowManagerTheFrameOpensAtTheTopOfTheWorkAreaCentred) {
  for (const char* program : {"Xvfb", "openbox", "xwininfo", "xprop"})
    if (!Installed(program))
      GTEST_SKIP() << "needs Xvfb, openbox and x11-utils (Debian: xvfb openbox x11-utils); " << program
                   << " is missing";
  std::string display;
  for (int n = 140; n < 200 && display.empty(); ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      display = ":" + std::to_string(n);
  ASSERT_FALSE(display.empty()) << "no free X display number";
  Background xvfb({"Xvfb", display, "-screen", "0", "1024x640x24", "-nolisten", "tcp"});
  const ScopedEnv onDisplay("DISPLAY", display);
  const ScopedEnv xcb("QT_QPA_PLATFORM", std::string("xcb"));
  // Each step gets its own generous limit: a loaded machine (a sanitizer build beside it, a
  // cold font cache) can take many seconds for what is otherwise instant.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::system("xwininfo -root >/dev/null 2>&1") != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Background openbox({"openbox"});
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Cardinals("-root", "_NET_WORKAREA").size() < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::vector<int> work = Cardinals("-root", "_NET_WORKAREA");
  // A display or window manager that does not come up is this machine's trouble, not the window's.
  if (work.size() < 4) GTEST_SKIP() << "Xvfb with openbox did not start on " << display << " within a minute";

  TempDir tree, home;
  const ScopedHome scoped(home.Path());
  Background window({LORVANE_BINARY, tree.Path()});
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The window's client area, and the frame extents once the window manager has framed it.
  std::string id;
  std::vector<int> extents;
  int x = 0, y = 0, width = 0;
  for (bool placed = false; !placed && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::smatch match;
    const std::string tree = Output("xwininfo -root -tree");
    if (!std::regex_search(tree, match, std::regex("(0x[0-9a-f]+) \"Lorvane\":"))) continue;
    id = match[1];
    extents = Cardinals("-id " + id, "_NET_FRAME_EXTENTS");
    const std::string info = Output("xwininfo -id " + id);
    auto number = [&info](const char* key) {
      std::smatch m;
      return std::regex_search(info, m, std::regex(std::string(key) + ":\\s+(-?[0-9]+)")) ? std::stoi(m[1]) : 0;
    };
    x = number("Absolute upper-left X");
    y = number("Absolute upper-left Y");
    width = number("Width");
    placed = extents.size() == 4 && y - extents[2] == work[1];
  }
  ASSERT_FALSE(id.empty()) << "no window \"Lorvane\" appeared";
  ASSERT_EQ(extents.size(), 4u) << "the window manager set no frame extents";
  const int frameWidth = extents[0] + width + extents[1];
  EXPECT_GT(extents[2], 0) << "a title bar";
  EXPECT_EQ(y - extents[2], work[1]) << "the frame's top, title bar included, is the work area's top";
  EXPECT_EQ(x - extents[0], work[0] + (work[2] - frameWidth) / 2) << "the frame is centred";
}

}  // namespace
