#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

#include "tests/app/ScanTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The entries of a folder in the order its listing gives them, which is the walk's.
std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  while (const dirent* entry = listing ? ::readdir(listing) : nullptr)
    if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") names.emplace_back(entry->d_name);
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
  for (const std::string& folder : Listed(tree.Path()))
    for (const std::string& file : Listed(tree / folder)) walk.push_back(file);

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
    EXPECT_GE(static_cast<int64_t>(names.size()), spooled / tagSize) << "every sample found before the signal is stored";
    ASSERT_LE(names.size(), walk.size());
    EXPECT_EQ(names, std::vector<std::string>(walk.begin(), walk.begin() + static_cast<ptrdiff_t>(names.size())))
        << "the samples are those of the walk up to where it stopped";
  }
}

}  // namespace
