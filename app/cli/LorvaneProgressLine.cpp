#include "app/cli/LorvaneProgressLine.h"

#include <locale.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "app/scan/LorvaneScanThreads.h"

namespace {

// One character of a UTF-8 text: its bytes and the columns it takes.
struct TGlyph {
  size_t Offset = 0, Size = 0;
  int Width = 0;
  bool Printable = false;  // a character a terminal prints as it is
};

// Splits text into characters, measured in a UTF-8 locale for LC_CTYPE set on this thread
// only, so that the program's own locale (dates, numbers) is left alone. Bytes that are no
// character, and characters a terminal would not print, count as one column each: the caller
// shows them as '?'.
std::vector<TGlyph> Glyphs(const std::string& text) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  const locale_t previous = utf8 != locale_t(nullptr) ? ::uselocale(utf8) : locale_t(nullptr);
  std::vector<TGlyph> glyphs;
  std::mbstate_t state{};
  for (size_t at = 0; at < text.size();) {
    wchar_t c = 0;
    size_t size = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    int width = -1;
    if (size == 0 || size > text.size() - at) {
      size = 1;
      state = {};
    } else {
      width = ::wcwidth(c);
    }
    glyphs.push_back({at, size, width < 0 ? 1 : width, width >= 0});
    at += size;
  }
  if (previous != locale_t(nullptr)) ::uselocale(previous);
  return glyphs;
}

// text with what a terminal would not print as it is made '?'.
std::string Printable(const std::string& text) {
  std::string out;
  for (const TGlyph& g : Glyphs(text)) out += g.Printable ? text.substr(g.Offset, g.Size) : std::string("?");
  return out;
}

// The end of text in at most columns columns, "..." in front when cut.
std::string Tail(const std::string& text, int columns) {
  const std::vector<TGlyph> glyphs = Glyphs(text);
  int width = 0;
  for (const TGlyph& g : glyphs) width += g.Width;
  if (width <= columns) return text;
  int kept = 0;
  size_t from = text.size();
  for (auto g = glyphs.rbegin(); g != glyphs.rend() && kept + g->Width <= columns - 3; ++g) {
    kept += g->Width;
    from = g->Offset;
  }
  return "..." + text.substr(from);
}

std::string Clock(int64_t ms) {
  const int64_t s = ms / 1000;
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  else
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return text;
}

// The terminal's width in columns, 80 when it does not say.
int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

int DisplayWidth(const std::string& text) {
  int width = 0;
  for (const TGlyph& g : Glyphs(text)) width += g.Width;
  return width;
}

std::string ProgressText(const TProgress& progress, int columns) {
  constexpr int kBar = 24;
  std::string bar(kBar, ' ');
  std::string counts, shortCounts, shortest;
  const std::string done = std::to_string(progress.Done);
  if (progress.Total > 0) {
    const int percent =
        static_cast<int>(std::min(100.0, std::nearbyint(100.0 * double(progress.Done) / double(progress.Total))));
    bar.replace(0, static_cast<size_t>(percent * kBar / 100), static_cast<size_t>(percent * kBar / 100), '#');
    shortest = std::to_string(percent) + "%";
    shortCounts = shortest + " " + done + "/" + std::to_string(progress.Total);
    counts = shortest + "  " + done + "/" + std::to_string(progress.Total) + " files";
  } else {
    const int span = 2 * (kBar - 3);
    const int step = progress.Tick % span;
    bar.replace(static_cast<size_t>(step < kBar - 3 ? step : span - step), 3, "<=>");
    shortest = done;
    shortCounts = counts = done + " files";
  }
  const std::string clock = Clock(progress.ElapsedMs);
  // The richest layout that fits; ASCII only, so bytes are columns.
  std::string line;
  for (const std::string& candidate :
       {"[" + bar + "] " + counts + "  " + clock, counts + "  " + clock, counts, shortCounts, shortest}) {
    line = candidate;
    if (static_cast<int>(line.size()) <= columns) break;
  }
  if (static_cast<int>(line.size()) > columns) return line.substr(0, static_cast<size_t>(std::max(columns, 0)));
  // A file shown in fewer columns than this tells nothing.
  constexpr int kFileMin = 8;
  const int room = columns - static_cast<int>(line.size()) - 2;
  if (!progress.File.empty() && room >= kFileMin) line += "  " + Tail(Printable(progress.File), room);
  return line;
}

TProgressLine::TProgressLine(bool shown, bool stdoutOnTerminal) : shown_(shown), stdoutOnTerminal_(stdoutOnTerminal) {
  clock_.start();
}

void TProgressLine::Draw(TEnumThread& counter, TWorkThread& worker) {
  std::lock_guard lock(mutex_);
  if (!shown_) return;
  TProgress progress;
  QString current;
  {
    QMutexLocker counterLock(&counter.Lock);
    if (counter.Finished()) progress.Total = counter.FileCount;
    QMutexLocker workerLock(&worker.Lock);
    progress.Done = worker.FileCount;
    current = worker.CurrentFile;
  }
  progress.ElapsedMs = clock_.elapsed();
  progress.Tick = tick_++;
  progress.File = current.toStdString();
  // The last columns stay free: the cursor then never reaches the margin, and the "^C" a
  // terminal echoes on Ctrl-C fits without wrapping the line.
  text_ = ProgressText(progress, TerminalColumns() - 3);
  Show();
}

bool TProgressLine::Print(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (outputError_ == EPIPE) return false;
  const bool sharing = shown_ && stdoutOnTerminal_ && !text_.empty();
  if (sharing) Erase();
  errno = 0;
  const bool written =
      std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
  if (!written && outputError_ == 0) outputError_ = errno != 0 ? errno : EIO;
  // A failed write leaves its bytes in the buffer, to fail again at every later flush.
  if (!written) ::__fpurge(stdout);
  if (sharing) Show();
  return written;
}

void TProgressLine::Note(const std::string& line) {
  std::lock_guard lock(mutex_);
  const bool drawn = shown_ && !text_.empty();
  if (drawn) Erase();
  std::fprintf(stderr, "%s\n", line.c_str());
  if (drawn) Show();
}

int TProgressLine::OutputError() const {
  std::lock_guard lock(mutex_);
  return outputError_;
}

int TProgressLine::FlushOutput() {
  std::lock_guard lock(mutex_);
  errno = 0;
  if (outputError_ != EPIPE && (std::fflush(stdout) != 0 || std::ferror(stdout)) && outputError_ == 0)
    outputError_ = errno != 0 ? errno : EIO;
  return outputError_;
}

void TProgressLine::Clear() {
  std::lock_guard lock(mutex_);
  if (shown_ && !text_.empty()) Erase();
  shown_ = false;
}

void TProgressLine::Show() {
  std::fprintf(stderr, "\r%s\033[K", text_.c_str());
  std::fflush(stderr);
}

void TProgressLine::Erase() {
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}
