#pragma once
#include <QElapsedTimer>

#include <cstdint>
#include <mutex>
#include <string>

class TEnumThread;
class TWorkThread;

// Where a scan stands, as the progress line shows it.
struct TProgress {
  // Files processed so far.
  int64_t Done = 0;
  // Files in the tree; -1 while they are still being counted.
  int64_t Total = -1;
  int64_t ElapsedMs = 0;
  // Advances the marquee shown while Total is unknown.
  int Tick = 0;
  // The file processed last, UTF-8.
  std::string File;
};

// The progress text in at most columns display columns: a bar, the counts, the time and the
// end of the current file's path, dropping parts (the file, the bar, the time, words) as room
// shrinks; never cuts a UTF-8 character.
std::string ProgressText(const TProgress& progress, int columns);

// The display columns text takes on a terminal (wcwidth of each character, UTF-8).
int DisplayWidth(const std::string& text);

// The scan's progress on stderr, one line that a terminal never wraps, redrawn in place and
// cleared before any other output.
class TProgressLine {
public:
  // Draws only when shown (stderr is a terminal). When stdout goes to that terminal as well,
  // each line printed there takes the progress line's place, which is drawn again below it.
  TProgressLine(bool shown, bool stdoutOnTerminal);

  // Draws the walk's current state.
  void Draw(TEnumThread& counter, TWorkThread& worker);
  // Prints line and a line end on stdout; false when stdout failed (see OutputError). Once the
  // reader of stdout has gone (EPIPE), nothing more is written there.
  bool Print(const std::string& line);
  // Prints line and a line end on stderr, the progress line taken off first and drawn again.
  void Note(const std::string& line);
  // The error of the first write to stdout that failed (EPIPE: its reader has gone); 0 when
  // none has.
  int OutputError() const;
  // Flushes stdout and returns OutputError().
  int FlushOutput();
  // Removes the progress line for good, before the run's final output.
  void Clear();

private:
  void Show();
  void Erase();

  bool shown_;
  const bool stdoutOnTerminal_;
  int tick_ = 0;
  std::string text_;  // what is drawn, empty when nothing is
  int outputError_ = 0;
  QElapsedTimer clock_;
  mutable std::mutex mutex_;
};
