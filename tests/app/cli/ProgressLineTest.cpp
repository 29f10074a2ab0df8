/*
 * Tests the scan's progress line in two ways. ProgressText and DisplayWidth are called directly
 * for a range of widths and awkward names, and lorvane itself runs on a pseudo-terminal made by
 * forkpty so that its raw terminal bytes can be inspected. RunOnTerminal collects everything
 * written to that terminal and can send Ctrl-C once a count appears. Drawn then pulls out each
 * line drawn between a carriage return and an erase-to-end-of-line sequence. The WideNamesScan
 * fixture builds one tree of 4000 tagged files with wide names; it is created once for all its
 * tests and deleted after the last one.
 */
#include <gtest/gtest.h>

#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <regex>

#include "app/cli/LorvaneProgressLine.h"
#include "tests/app/support/ScanTestSupport.h"

namespace {

// Round-trips the bytes through QString: invalid UTF-8 is replaced while decoding, so the
// re-encoded bytes no longer equal the input.
bool IsUtf8(const std::string& text) { return QString::fromUtf8(text).toUtf8().toStdString() == text; }

// A path of long names in wide (two-column) characters.
const std::string kWidePath = "/home/user/Music/夜の音楽/第二集/青い空・ライブ録音・完全版・リマスター二〇二四年.mp3";

TEST(ProgressText, FitsEveryWidthWithoutCuttingACharacter) {
  struct Case {
    const char* name;
    int64_t done, total;
    std::string file;
  };
  const Case cases[] = {
      {"counting, wide names", 1234, -1, kWidePath},
      {"counted, wide names", 123456, 234567, kWidePath},
      {"counted, control characters in the name", 5, 10, "/music/two\nlines\t\x7f\xc2\x85.mp3"},
      {"counted, bytes that are no UTF-8", 5, 10, "/music/\xe6\x9d\xb1\xff\xfe.mp3"},
      {"counted, combining accents", 5, 10, "/music/Cafe\xcc\x81 Cafe\xcc\x81 Cafe\xcc\x81 Cafe\xcc\x81.mp3"},
  };
  for (const Case& c : cases) {
    // The line is built for every width from 17 to 140 columns and must fit each one.
    for (int columns = 17; columns <= 140; ++columns) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(columns) + " columns");
      TProgress progress;
      progress.Done = c.done;
      progress.Total = c.total;
      // 3723000 ms is 1 h 2 min 3 s, an elapsed time long enough to need hours.
      progress.ElapsedMs = 3723000;
      progress.File = c.file;
      const std::string text = ProgressText(progress, columns);
      EXPECT_TRUE(IsUtf8(text)) << text;
      EXPECT_LE(DisplayWidth(text), columns) << text;
      // No byte below 0x20 and no 0x7F may reach the terminal, so the control characters in one
      // case's name must not be copied through.
      for (unsigned char ch : text) EXPECT_FALSE(ch < 0x20 || ch == 0x7F) << text;
      // With a known total (Total > 0) a percent sign must stay, and without one the done count
      // itself must stay, at every width tested.
      EXPECT_NE(text.find(c.total > 0 ? "%" : std::to_string(c.done)), std::string::npos)
          << "the counts stay: " << text;
      // From 100 columns up, the end of the file's name must fit as well.
      if (columns >= 100) {
        EXPECT_NE(text.find(".mp3"), std::string::npos) << "the file's name shows: " << text;
      }
    }
  }
  // Each of the two wide characters takes two columns, and the trailing combining mark adds none,
  // so the second string is 4 columns.
  EXPECT_EQ(DisplayWidth("青空"), 4);
  EXPECT_EQ(DisplayWidth("Cafe\xcc\x81"), 4);
}

// What a scan wrote to its terminal.
struct TerminalRun {
  int Status = -1;
  std::string Terminal;
};

// Runs lorvane with args on a new pseudo-terminal of the given width, stdout to stdoutPath
// when one is given; with interrupt, types Ctrl-C once the progress line is drawn.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, int columns, const std::string& stdoutPath = {},
                          bool interrupt = false) {
  // The pseudo-terminal is 24 rows by the given number of columns, so the scan sees that width.
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  int master = -1;
  // forkpty returns 0 in the child, whose standard streams are the new terminal, and the master
  // side's descriptor to the parent in master.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    if (!stdoutPath.empty()) {
      // Exit code 120 tells the parent that the stdout redirect could not be set up.
      const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(120);
    }
    ExecLorvane(args, 121);
  }
  TerminalRun run;
  EXPECT_GT(pid, 0);
  // A failed forkpty leaves Status at -1 and Terminal empty.
  if (pid <= 0) return run;
  bool interrupted = false;
  for (;;) {
    pollfd poll{master, POLLIN, 0};
    // Reading stops after 30 seconds without output, so a stuck scan cannot hang the test.
    if (::poll(&poll, 1, 30000) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the scan has ended
    run.Terminal.append(buffer, static_cast<size_t>(n));
    // Ctrl-C is typed once, and only after " files" has appeared, that is once a count has been
    // drawn.
    if (interrupt && !interrupted && run.Terminal.find(" files") != std::string::npos) {
      EXPECT_EQ(::write(master, "\x03", 1), 1);
      interrupted = true;
    }
  }
  ::close(master);
  // Reaping the child gives the exit status that the tests compare.
  run.Status = WaitForExit(pid);
  return run;
}

// The lines the progress line drew: what follows each "\r" up to the "\033[K" that ends it.
std::vector<std::string> Drawn(const std::string& terminal) {
  std::vector<std::string> lines;
  // Captures what follows a carriage return up to ESC [K with no CR, LF or ESC in between, so text
  // cut short by another CR or a newline is not taken as a drawn line.
  static const std::regex drawn("\r([^\r\n\033]+)\033\\[K");
  for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), drawn); it != std::sregex_iterator(); ++it)
    lines.push_back((*it)[1]);
  return lines;
}

// A tree of tagged files with long wide names, large enough for a scan to redraw its line.
class WideNamesScan : public ::testing::Test {
protected:
  // Builds 40 folders of 100 files, 4000 in all; each file is an unknown tag followed by audio, so
  // every file gives one sample.
  static void SetUpTestSuite() {
    tree_ = new TempDir;
    for (int d = 0; d < 40; ++d)
      for (int f = 0; f < 100; ++f)
        WriteFile(*tree_ / ("夜の音楽・第" + std::to_string(d) + "/青い空・ライブ録音・完全版・リマスター" +
                            std::to_string(f) + ".mp3"),
                  Cat({UnknownTag(std::to_string(f)), Audio()}));
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }
  static TempDir* tree_;
};

// Set only between SetUpTestSuite and TearDownTestSuite, and null otherwise.
TempDir* WideNamesScan::tree_ = nullptr;

TEST_F(WideNamesScan, ProgressLineStaysOnOneLineAndIsClearedBeforeTheResult) {
  // Widths from narrow to wide, each run with its own output folder so the archive is always
  // ID3.0.zip.
  for (const int columns : {20, 33, 56, 80, 132}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    TempDir out;
    const TerminalRun run = RunOnTerminal({"scan", "--output-dir", out.Path(), tree_->Path()}, columns);
    EXPECT_EQ(run.Status, 0) << run.Terminal;
    const std::vector<std::string> drawn = Drawn(run.Terminal);
    ASSERT_FALSE(drawn.empty()) << run.Terminal;
    for (const std::string& line : drawn) {
      EXPECT_TRUE(IsUtf8(line)) << line;
      // Room is left for the "^C" a terminal echoes, so that even that never wraps.
      EXPECT_LE(DisplayWidth(line) + 2, columns - 1) << line;
    }
    // The last CR ESC [K clears the progress line. Everything from 4 bytes past its start must be
    // only the counts and the archive path, each ending in the terminal's CR LF.
    const size_t last = run.Terminal.rfind("\r\033[K");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(run.Terminal.substr(last + 4), "4000 files read, 4000 samples stored\r\n" + (out / "ID3.0.zip") + "\r\n");
  }
}

TEST_F(WideNamesScan, CtrlCLeavesNoProgressLineBehind) {
  TempDir out;
  const TerminalRun run = RunOnTerminal({"scan", "--output-dir", out.Path(), tree_->Path()}, 40, {}, true);
  // 130 is 128 plus SIGINT's number, 2.
  EXPECT_EQ(run.Status, 130) << run.Terminal;
  const size_t echo = run.Terminal.find("^C");
  ASSERT_NE(echo, std::string::npos) << run.Terminal;
  // The final clear must come after the terminal's ^C echo, so the echo is wiped along with the
  // line.
  const size_t clear = run.Terminal.rfind("\r\033[K");
  ASSERT_NE(clear, std::string::npos);
  EXPECT_GT(clear, echo) << "the line is cleared after the echo";
  const std::string after = run.Terminal.substr(clear + 4);
  // Only the stop, the counts and the last line follow.
  const std::vector<std::string> lines = Lines(after);
  ASSERT_EQ(lines.size(), 3u) << after;
  EXPECT_EQ(lines[0].find("lorvane scan: stopped after "), 0u) << after;
  // A stop can come as early as after the first file: "1 file read, 1 sample stored".
  EXPECT_TRUE(std::regex_search(lines[1], std::regex("^[0-9]+ files? read, "))) << after;
  // At 40 columns every drawn line plus the two-column ^C must fit in 39 columns.
  for (const std::string& line : Drawn(run.Terminal)) EXPECT_LE(DisplayWidth(line) + 2, 39) << line;
}

TEST_F(WideNamesScan, ListToAPipeKeepsTheProgressLineOnTheTerminal) {
  TempDir out, capture;
  // stdout goes to a file, so only stderr, and with it the progress line, reaches the terminal.
  const TerminalRun run =
      RunOnTerminal({"scan", "--list", "--output-dir", out.Path(), tree_->Path()}, 80, capture / "stdout");
  EXPECT_EQ(run.Status, 0) << run.Terminal;
  const std::vector<std::string> drawn = Drawn(run.Terminal);
  const bool counts = std::any_of(drawn.begin(), drawn.end(),
                                  [](const std::string& line) { return line.find(" files") != std::string::npos; });
  EXPECT_TRUE(counts) << run.Terminal;
  // Counts every clear sequence on the terminal; exactly one is allowed, the one before the
  // result.
  size_t clears = 0;
  for (size_t at = run.Terminal.find("\r\033[K"); at != std::string::npos; at = run.Terminal.find("\r\033[K", at + 1))
    ++clears;
  EXPECT_EQ(clears, 1u) << "samples going to the pipe never take the line off the terminal; only the result does";
  EXPECT_EQ(run.Terminal.find(".mp3\tZZZZ"), std::string::npos) << "the list goes to stdout only";
  const Bytes listed = ReadFile(capture / "stdout");
  const std::vector<std::string> lines = Lines(std::string(listed.begin(), listed.end()));
  // 4000 list lines plus the archive path on the last line.
  ASSERT_EQ(lines.size(), 4001u);
  EXPECT_EQ(lines.back(), out / "ID3.0.zip");
}

TEST_F(WideNamesScan, ListOnTheTerminalPrintsEachSampleOnALineOfItsOwn) {
  TempDir out;
  const TerminalRun run = RunOnTerminal({"scan", "--list", "--output-dir", out.Path(), tree_->Path()}, 40);
  EXPECT_EQ(run.Status, 0);
  size_t listed = 0;
  for (const std::string& line : Lines(run.Terminal)) {
    const size_t path = line.find(tree_->Path());
    // Only list lines count: those holding the tree's path and the tag ID ZZZZ between tabs.
    if (line.find("\tZZZZ\t") == std::string::npos || path == std::string::npos) continue;
    ++listed;
    const std::string before = line.substr(0, path);
    EXPECT_TRUE(before.empty() || before.ends_with("\r\033[K")) << "the progress line is taken off first: " << line;
  }
  EXPECT_EQ(listed, 4000u);
  // As without --list, the tail after the last clear is only the counts and the archive path.
  const size_t last = run.Terminal.rfind("\r\033[K");
  EXPECT_EQ(run.Terminal.substr(last + 4), "4000 files read, 4000 samples stored\r\n" + (out / "ID3.0.zip") + "\r\n");
}

}  // namespace
