#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/LorvaneCommands.h"
#include "app/LorvaneScanThreads.h"
#include "mediainfo/moxText.h"

namespace {

volatile std::sig_atomic_t gStopSignal = 0;
// The running walk, stopped from the signal handler itself; set and cleared on the main thread,
// the only thread the stop signals are delivered to.
TEnumThread* gStopCounter = nullptr;
TEnumThread* gStopWorker = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free, "Terminate must be safe in a signal handler");

void OnStopSignal(int signal) {
  gStopSignal = signal;
  if (gStopWorker != nullptr) gStopWorker->Terminate();
  if (gStopCounter != nullptr) gStopCounter->Terminate();
}

// Ctrl-C (or a plain kill) stops the walk the way the window's Stop does; a second one ends
// the program at once, which still leaves the archive whole.
void CatchStopSignals() {
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Blocks the stop signals on the calling thread, so that threads started meanwhile inherit
// the block and leave the signals to the main thread; returns the mask to restore.
sigset_t BlockStopSignals() {
  sigset_t stops, previous;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  return previous;
}

// One line of output per sample: control characters in a path or report would break it.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return text;
}

std::string Clock(qint64 ms) {
  const qint64 s = ms / 1000;
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%02lld:%02lld", s / 60, s % 60);
  return text;
}

int TerminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

// The progress line on stderr: a marquee until the files are counted, then a percentage.
class TProgressLine {
public:
  explicit TProgressLine(bool shown) : shown_(shown) { clock_.start(); }

  void Draw(TEnumThread& counter, TWorkThread& worker) {
    if (!shown_) return;
    qint64 total = -1, done = 0;
    QString current;
    {
      QMutexLocker counterLock(&counter.Lock);
      if (counter.Finished()) total = counter.FileCount;
      QMutexLocker workerLock(&worker.Lock);
      done = worker.FileCount;
      current = worker.CurrentFile;
    }
    constexpr int kBar = 24;
    std::string bar(kBar, ' ');
    std::string counts;
    if (total > 0) {
      const int percent = static_cast<int>(std::min(100.0, std::nearbyint(100.0 * double(done) / double(total))));
      bar.replace(0, static_cast<size_t>(percent * kBar / 100), static_cast<size_t>(percent * kBar / 100), '#');
      counts = std::to_string(percent) + "%  " + std::to_string(done) + "/" + std::to_string(total) + " files";
    } else {
      const int span = 2 * (kBar - 3);
      const int step = tick_++ % span;
      bar.replace(static_cast<size_t>(step < kBar - 3 ? step : span - step), 3, "<=>");
      counts = std::to_string(done) + " files";
    }
    std::string line = "[" + bar + "] " + counts + "  " + Clock(clock_.elapsed()) + "  ";
    const std::string file = OneLine(current.toStdString());
    const size_t room = static_cast<size_t>(TerminalWidth() - 1);
    if (line.size() < room) line += file.size() <= room - line.size() ? file : "..." + file.substr(file.size() - (room - line.size() - 3));
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
  }

  // Removes the progress line so that a line of output can take its place.
  void Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }

  std::mutex& Mutex() { return mutex_; }

private:
  bool shown_;
  int tick_ = 0;
  QElapsedTimer clock_;
  std::mutex mutex_;
};

}  // namespace

int RunScan(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("lorvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(LORVANE_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Scans FOLDER without a window and stores the tag of every file whose tag holds\n"
      "something the reader does not recognise in ID3.<n>.zip on the desktop."));
  const QCommandLineOption outputDir(QStringLiteral("output-dir"),
                                     QStringLiteral("Store the archive in DIR instead of on the desktop."),
                                     QStringLiteral("DIR"));
  const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("Print PATH<TAB>REPORT for every stored sample."));
  const QCommandLineOption dryRun(QStringLiteral("dry-run"), QStringLiteral("Find the samples but write no archive."));
  const QCommandLineOption readAhead(
      QStringLiteral("read-ahead"),
      QStringLiteral("Keep N files read ahead of the one being parsed (1: one file at a time; default %1).")
          .arg(TWorkOptions::kDefaultReadAhead),
      QStringLiteral("N"));
  parser.addOptions({outputDir, list, dryRun, readAhead});
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The folder to scan."));

  QStringList arguments = QCoreApplication::arguments();
  arguments[0] = QStringLiteral("lorvane scan");
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "lorvane scan: %s\n\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
    return 2;
  }
  if (parser.isSet(help)) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("lorvane %s\n", LORVANE_VERSION);
    return 0;
  }
  if (parser.positionalArguments().size() != 1) {
    std::fprintf(stderr, "lorvane scan: expected one FOLDER\n\n%s", qPrintable(parser.helpText()));
    return 2;
  }
  const QString folder = parser.positionalArguments().front();
  if (!QFileInfo(folder).isDir()) {
    std::fputs("Incorrect directory\n", stderr);
    return 2;
  }

  TWorkOptions options;
  options.DryRun = parser.isSet(dryRun);
  if (parser.isSet(readAhead)) {
    bool number = false;
    options.ReadAhead = parser.value(readAhead).toInt(&number);
    if (!number || options.ReadAhead < 1 || options.ReadAhead > 256) {
      std::fprintf(stderr, "lorvane scan: --read-ahead takes a number from 1 to 256\n");
      return 2;
    }
  }
  if (parser.isSet(outputDir)) {
    const QFileInfo dir(parser.value(outputDir));
    options.OutputDir = dir.absoluteFilePath();
    if (!dir.isDir()) {
      std::fprintf(stderr, "lorvane scan: output folder not found: %s\n", qPrintable(options.OutputDir));
      return 2;
    }
    if (!options.DryRun && ::access(QFile::encodeName(options.OutputDir).constData(), W_OK | X_OK) != 0) {
      std::fprintf(stderr, "lorvane scan: output folder not writable: %s\n", qPrintable(options.OutputDir));
      return 2;
    }
  }

  TProgressLine progress(::isatty(STDERR_FILENO) == 1);
  if (parser.isSet(list)) {
    options.OnSampleStored = [&progress](const std::string& path, const std::u16string& report) {
      std::lock_guard lock(progress.Mutex());
      progress.Clear();
      std::printf("%s\t%s\n", OneLine(path).c_str(), OneLine(TextToUtf8(report)).c_str());
      std::fflush(stdout);
    };
  }

  const sigset_t unblocked = BlockStopSignals();
  TEnumThread counter(folder);
  TWorkThread worker(folder, std::move(options));
  gStopCounter = &counter;
  gStopWorker = &worker;
  CatchStopSignals();
  pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
  progress.Draw(counter, worker);
  while (!worker.wait(QDeadlineTimer(200))) progress.Draw(counter, worker);
  worker.WaitFor();
  counter.Terminate();
  counter.WaitFor();
  const int stoppedBy = gStopSignal;
  gStopCounter = nullptr;
  gStopWorker = nullptr;
  {
    std::lock_guard lock(progress.Mutex());
    progress.Clear();
  }

  int status = 0;
  if (worker.HasError && !worker.ErrorMessage.isEmpty()) {
    std::fprintf(stderr, "lorvane scan: %s\n", qPrintable(worker.ErrorMessage));
    status = 1;
  }
  QString last;
  if (parser.isSet(dryRun)) {
    last = worker.SamplesFound == 0 ? QStringLiteral("Unknown tags not found")
                                    : SampleCount(worker.SamplesFound) + QStringLiteral(" would be stored");
  } else if (worker.SamplesLost > 0) {
    last = worker.SamplesStored > 0 ? QStringLiteral("%1 (%2)").arg(worker.ArchivePath, LostSamplesText(worker))
                                    : LostSamplesText(worker);
    status = 1;
  } else {
    last = worker.ArchivePath.isEmpty() ? QStringLiteral("Unknown tags not found") : worker.ArchivePath;
  }
  std::printf("%s\n", qPrintable(last));
  std::fflush(stdout);
  if (stoppedBy != 0) return 128 + stoppedBy;
  return status;
}
