#pragma once
#include <QString>

#include <functional>
#include <memory>

#include "app/scan/LorvaneScanThreads.h"

// What the scan command and the window share around the walker threads: the output folder,
// starting and stopping the threads, the stop signals and what a finished run comes to.

// Why dir cannot take an archive ("not found", "not a folder", "not writable (REASON)"), empty
// when it can. With writing, a file is created in it and removed, so that a read-only mount,
// /proc or /sys fails before the walk rather than at the first commit.
QString OutputFolderProblem(const QString& dir, bool writing);

// Starts the counting thread and the work thread over folder with the stop signals blocked, so
// that they reach only the calling thread; throws EmoxError ("Cannot start a thread: REASON")
// when either cannot start, with neither left running.
void StartScanThreads(const QString& folder, TWorkOptions options, std::unique_ptr<TEnumThread>& counter,
                      std::unique_ptr<TWorkThread>& worker);
// Asks both walks to stop; either may be null. Safe in a signal handler.
void StopScanThreads(TEnumThread* counter, TWorkThread* worker);
// Waits for the work thread, then stops the counting thread and waits for it.
void FinishScanThreads(TEnumThread& counter, TWorkThread& worker);

// Ctrl-C, a plain kill and a closed terminal (SIGINT, SIGTERM, SIGHUP) stop the scan: the
// handler stops the watched threads itself and, when onSignal is given, has it called on the
// thread of the event loop. A second signal ends the program at once, which still leaves the
// archive whole. One object at a time; the handlers are reset when it goes.
class TStopSignals {
public:
  explicit TStopSignals(std::function<void(int)> onSignal = {});
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // The threads the handler stops; null pointers for none.
  void Watch(TEnumThread* counter, TWorkThread* worker);
  // The signal that stopped the scan; 0 while none has.
  int Signal() const;

private:
  struct TNotifier;
  std::unique_ptr<TNotifier> notifier_;
};

// What a finished run comes to.
struct TScanOutcome {
  // The walk failed (a stop included); Error says why, empty for a stop.
  bool Failed = false;
  QString Error;
  // Where the samples are; empty in a dry run and when none was stored.
  QString Archive;
  // "N samples stored, M lost: REASON" or "No samples stored, …"; empty when none was lost.
  QString Lost;
  // Samples were lost, none stored.
  bool AllLost = false;
  // 0, or 1 when the walk failed with a message or samples were lost.
  int Status = 0;
};
// The outcome of worker's finished run.
TScanOutcome ScanOutcome(const TWorkThread& worker);
