/*
 * Runs `lorvane scan`, the scan without a window. It parses and checks the options, the folder and
 * the output folder into TWorkOptions, then starts a TEnumThread counter and a TWorkThread worker
 * and redraws the progress line every 200 ms until the worker ends. Afterwards it prints any
 * error, the optional summary, the counts on stderr and a last line on stdout. Stop signals are
 * routed to the main thread, whose handler terminates both threads. Exit status is 2 for bad
 * arguments or folders, 1 for read or store failures, and 128 plus the signal number after a stop.
 */
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/LorvaneCommandLine.h"
#include "app/LorvaneCommands.h"
#include "app/LorvaneProgressLine.h"
#include "app/LorvaneScanThreads.h"
#include "id3/moxID3.h"
#include "mediainfo/moxError.h"
#include "mediainfo/moxText.h"

namespace {

// The number of the stop signal received, 0 while none; the main loop clears the progress line on
// it and the exit status is derived from it.
volatile std::sig_atomic_t gStopSignal = 0;
// The running walk, stopped from the signal handler itself; set and cleared on the main thread,
// the only thread the stop signals are delivered to.
TEnumThread* gStopCounter = nullptr;
TEnumThread* gStopWorker = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free, "Terminate must be safe in a signal handler");

// Records the signal, then asks the worker and the counter to end.
void OnStopSignal(int signal) {
  gStopSignal = signal;
  if (gStopWorker != nullptr) gStopWorker->Terminate();
  if (gStopCounter != nullptr) gStopCounter->Terminate();
}

// Ctrl-C, a plain kill and a closed terminal stop the walk.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Ctrl-C (or a plain kill) stops the walk the way the window's Stop does; a second one ends
// the program at once, which still leaves the archive whole.
void CatchStopSignals() {
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  // SA_RESETHAND restores the default action for that signal once it is caught, so a second SIGINT
  // kills the process. A SIGINT followed by a SIGTERM is still caught twice, since each signal
  // resets on its own.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

// Blocks the stop signals on the calling thread, so that threads started meanwhile inherit
// the block and leave the signals to the main thread; returns the mask to restore.
sigset_t BlockStopSignals() {
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (const int signal : kStopSignals) sigaddset(&stops, signal);
  // The previous mask is returned so that RunScan can restore it once the threads exist and the
  // handler is installed.
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  return previous;
}

// One line of output per sample: control characters in a path or report would break it.
std::string OneLine(std::string text) {
  // Every byte below 0x20, tab and newline included, becomes '?', so the tab separators of
  // ListLine stay unambiguous; "a\tb" becomes "a?b". Bytes of 0x80 and above pass through because
  // of the unsigned cast, so UTF-8 text survives.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return text;
}

// What the words of a report mean, for the help.
constexpr const char* kReportLegend =
    "A sample's report lists, comma separated, what the reader did not recognise in its tag:\n"
    "  FooterPresent     the tag declares a footer\n"
    "  Error             part of the tag could not be read\n"
    "  ID or name        a frame the reader does not know: its display name when it has one,\n"
    "                    else its ID (XYZW, TXX in ID3v2.2; Event timing codes)\n"
    "  ID: Compression   frame ID's flags say it is compressed\n"
    "  ID: Encryption    frame ID's flags say it is encrypted\n"
    "  ID: Grouping      frame ID's flags say it carries a group identifier\n"
    "                    (these three flags are read in the ID3v2.4 layout in every version)\n"
    "  COMM:key          a comment whose description (key) the reader does not know\n"
    "  COM:key           the same in ID3v2.2\n"
    "  TXXX:key          a user-defined text frame whose description the reader does not know\n"
    "  PRIV:owner        a private frame whose owner the reader does not know\n";

QString FromText(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// One sample of `--list`: PATH<TAB>REPORT, and <TAB>ENTRY when it was stored.
std::string ListLine(const std::string& path, const std::vector<std::u16string>& report, const QString& entry,
                     bool dryRun) {
  std::string line = OneLine(path) + '\t' + OneLine(TextToUtf8(JoinUnknownReport(report)));
  // The entry column is added only when an archive is written.
  if (!dryRun) line += '\t' + OneLine(entry.toStdString());
  return line;
}

// One sample of `--list --json`: {"path", "entry", "report": [items]}, entry null in a dry run.
std::string JsonLine(const std::string& path, const std::vector<std::u16string>& items, const QString& entry,
                     bool dryRun) {
  QJsonArray report;
  for (const std::u16string& item : items) report.append(FromText(item));
  // The path bytes are decoded with Qt's file-name encoding. The entry is JSON null in a dry run.
  const QJsonObject sample{{"path", QFile::decodeName(QByteArray::fromStdString(path))},
                           {"entry", dryRun ? QJsonValue(QJsonValue::Null) : QJsonValue(entry)},
                           {"report", report}};
  // Compact output holds no newlines and JSON escapes control characters, so each sample stays on
  // one line without OneLine.
  return QJsonDocument(sample).toJson(QJsonDocument::Compact).toStdString();
}

// How many samples each report item occurs in.
struct TReportTally {
  // Counts, per item, the calls to Add whose report holds it.
  std::map<std::u16string, qint64> Files;
  qint64 Samples = 0;

  void Add(const std::vector<std::u16string>& items) {
    ++Samples;
    // The set drops repeats within one report, so {"PRIV:x", "PRIV:x", "Error"} adds 1 to each of
    // the two items.
    for (const std::u16string& item : std::set<std::u16string>(items.begin(), items.end())) ++Files[item];
  }
};

// `--summary`: each report item with the number of files it occurs in, most frequent first
// (ties in the items' order), then the run's totals.
void PrintSummary(TProgressLine& out, const TReportTally& tally, const TWorkThread& worker, bool dryRun) {
  std::vector<std::pair<std::u16string, qint64>> items(tally.Files.begin(), tally.Files.end());
  // The map yields items in key order, and the stable sort by descending count keeps that order
  // among equal counts.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // The column is as wide as the digits of the file count, at least 1; 1234 files gives width 4,
  // so counts are right-aligned.
  const int width = static_cast<int>(std::to_string(std::max(worker.FileCount, qint64(1))).size());
  auto row = [&](qint64 count, const std::string& text) {
    char number[32];
    std::snprintf(number, sizeof number, "%*lld", width, static_cast<long long>(count));
    out.Print(number + ("  " + text));
  };
  for (const auto& [item, files] : items) row(files, OneLine(TextToUtf8(item)));
  // The blank line separating items from totals appears only when there are items.
  if (!items.empty()) out.Print("");
  row(worker.FileCount, "files read");
  row(worker.TaggedFiles, "files with an ID3v2 tag");
  row(tally.Samples, dryRun ? "samples found" : "samples stored");
}

// "N files read, M samples stored, K folders could not be read": what a run did, on stderr
// before the last line. A dry run leaves the samples to the last line.
QString CountsText(const TWorkThread& worker, bool dryRun) {
  // Only a count of exactly 1 takes the singular; 0 takes the plural.
  auto count = [](qint64 n, const char* one, const char* many) { return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many); };
  QString text = count(worker.FileCount, "file read", "files read");
  if (!dryRun) text += QStringLiteral(", ") + count(worker.SamplesStored, "sample stored", "samples stored");
  if (worker.UnreadableFolders > 0)
    text += QStringLiteral(", ") + count(worker.UnreadableFolders, "folder could not be read", "folders could not be read");
  return text;
}

}  // namespace

int RunScan(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("lorvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(LORVANE_VERSION));

  TCommandLine commandLine(
      QStringLiteral("lorvane scan"),
      QStringLiteral("Scans FOLDER without a window and stores the tag of every file whose tag holds\n"
                     "something the reader does not recognise in ID3.<n>.zip on the desktop."));
  QCommandLineParser& parser = commandLine.Parser();
  const QCommandLineOption outputDir(QStringLiteral("output-dir"),
                                     QStringLiteral("Store the archive in DIR instead of on the desktop."),
                                     QStringLiteral("DIR"));
  const QCommandLineOption list(
      QStringLiteral("list"),
      QStringLiteral("Print PATH<TAB>REPORT<TAB>ENTRY for every stored sample (ENTRY: its name in the archive; "
                     "PATH<TAB>REPORT in a dry run)."));
  const QCommandLineOption listJson(
      QStringLiteral("json"),
      QStringLiteral("With --list, print one JSON object per sample instead: {\"path\", \"entry\" (null in a dry "
                     "run), \"report\": [items]}."));
  const QCommandLineOption summaryOption(
      QStringLiteral("summary"),
      QStringLiteral("After the walk, print each report item with the number of files it occurs in, most frequent "
                     "first, then the files read, the files with an ID3v2 tag and the samples."));
  const QCommandLineOption dryRun(QStringLiteral("dry-run"), QStringLiteral("Find the samples but write no archive."));
  const QCommandLineOption readAhead(
      QStringLiteral("read-ahead"),
      QStringLiteral("Keep N files read ahead of the one being parsed (1: one file at a time; default %1).")
          .arg(TWorkOptions::kDefaultReadAhead),
      QStringLiteral("N"));
  const QCommandLineOption allTags(
      QStringLiteral("all-tags"),
      QStringLiteral("Also read the ID3v2 tags a file holds beyond its start: in WAV and AIFF chunks, at the "
                     "offset a DSF header names, right after the first tag, and appended at the end. Each tag "
                     "with a report is a sample of its own; its entry comment says where it stood."));
  parser.addOptions({outputDir, list, listJson, summaryOption, dryRun, allTags, readAhead});
  parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The folder to scan."));
  commandLine.Epilogue = QString::fromLatin1(kReportLegend);
  // A non-negative status from Parse ends the run with that status; a negative one lets it go on.
  if (const int status = commandLine.Parse(argc, argv); status >= 0) return status;
  if (commandLine.Arguments().size() != 1) return commandLine.UsageError(QStringLiteral("expected one FOLDER"));
  const bool dry = parser.isSet(dryRun), listing = parser.isSet(list), json = parser.isSet(listJson),
             summary = parser.isSet(summaryOption);
  if (json && !listing) return commandLine.UsageError(QStringLiteral("--json needs --list"));
  const QString folder = commandLine.Arguments().front();
  const QByteArray folderBytes = QFile::encodeName(folder);
  struct stat folderStat{};
  // Holds the errno of a failed stat, ENOTDIR for a non-folder, or 0.
  const int folderError = ::stat(folderBytes.constData(), &folderStat) != 0 ? errno
                          : S_ISDIR(folderStat.st_mode)                     ? 0
                                                                            : ENOTDIR;
  if (folderError != 0) {
    std::fprintf(stderr, "lorvane scan: not a folder: %s (%s)\n", folderBytes.constData(), std::strerror(folderError));
    return 2;
  }
  // A trial listing separates an unreadable folder (exit 1) from a missing one (exit 2) before any
  // thread starts.
  if (DIR* listing = ::opendir(folderBytes.constData())) {
    ::closedir(listing);
  } else {
    std::fprintf(stderr, "lorvane scan: folder could not be read: %s (%s)\n", folderBytes.constData(),
                 std::strerror(errno));
    return 1;
  }

  TWorkOptions options;
  options.DryRun = dry;
  options.AllTags = parser.isSet(allTags);
  if (parser.isSet(readAhead)) {
    bool number = false;
    options.ReadAhead = parser.value(readAhead).toInt(&number);
    // toInt reports non-numbers through `number`; the count must lie from 1 to 256.
    if (!number || options.ReadAhead < 1 || options.ReadAhead > 256) {
      return commandLine.UsageError(QStringLiteral("--read-ahead takes a number from 1 to 256"));
    }
  }
  if (parser.isSet(outputDir)) {
    const QFileInfo dir(parser.value(outputDir));
    options.OutputDir = dir.absoluteFilePath();
    if (!dir.isDir()) {
      std::fprintf(stderr, "lorvane scan: output folder not found: %s\n", qPrintable(options.OutputDir));
      return 2;
    }
    // Writing entries into the folder needs both write and search permission; a dry run writes
    // nothing, so it skips the check.
    if (!options.DryRun && ::access(QFile::encodeName(options.OutputDir).constData(), W_OK | X_OK) != 0) {
      std::fprintf(stderr, "lorvane scan: output folder not writable: %s\n", qPrintable(options.OutputDir));
      return 2;
    }
  }

  // Without --output-dir, the desktop folder is prepared only when an archive will be written; a
  // dry run leaves OutputDir empty.
  if (!options.DryRun && options.OutputDir.isEmpty()) {
    try {
      options.OutputDir = PrepareDesktopFolder();
    } catch (const EmoxError& e) {
      std::fprintf(stderr, "lorvane scan: %s; choose another folder with --output-dir DIR\n", e.Message().c_str());
      return 1;
    }
  }

  TProgressLine progress(::isatty(STDERR_FILENO) == 1, ::isatty(STDOUT_FILENO) == 1);
  TReportTally tally;
  if (listing || summary) {
    // The callback is installed only for --list or --summary. It captures progress and tally by
    // reference and the flags by value.
    options.OnSampleStored = [&, dry, listing, json, summary](const std::string& path, const std::vector<std::u16string>& report,
                                                             const QString& entry) {
      if (summary) tally.Add(report);
      if (listing) progress.Print(json ? JsonLine(path, report, entry, dry) : ListLine(path, report, entry, dry));
    };
  }

  // Order matters: signals are blocked before the threads are built, so they inherit the block.
  // The globals are set before the handler is installed, so it never sees them unset. The original
  // mask comes back last, so a signal pending meanwhile is delivered to the main thread.
  const sigset_t unblocked = BlockStopSignals();
  TEnumThread counter(folder);
  TWorkThread worker(folder, std::move(options));
  gStopCounter = &counter;
  gStopWorker = &worker;
  CatchStopSignals();
  pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
  progress.Draw(counter, worker);
  // A stop takes the line off at once, so that a second Ctrl-C, which ends the program on the
  // spot, leaves none behind.
  while (!worker.wait(QDeadlineTimer(200))) {
    // After a stop the line is cleared instead of redrawn.
    if (gStopSignal != 0) progress.Clear();
    else progress.Draw(counter, worker);
  }
  worker.WaitFor();
  // The counter may still be counting after the worker ends, so it is terminated and then waited
  // for.
  counter.Terminate();
  counter.WaitFor();
  // The signal is read before the globals are cleared, so a stop at any point of the run is
  // reflected in the exit status.
  const int stoppedBy = gStopSignal;
  gStopCounter = nullptr;
  gStopWorker = nullptr;
  progress.Clear();

  int status = 0;
  // A failure with an empty message prints nothing and leaves the status at 0.
  if (worker.HasError && !worker.ErrorMessage.isEmpty()) {
    std::fprintf(stderr, "lorvane scan: %s\n", qPrintable(worker.ErrorMessage));
    status = 1;
  }
  if (summary) PrintSummary(progress, tally, worker, dry);
  // stdout is flushed first so that the listed and summary lines precede the counts on a shared
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", qPrintable(CountsText(worker, dry)));
  QString last;
  if (dry) {
    // A dry run's last line is the number of samples found, or that none were found.
    last = worker.SamplesFound == 0 ? QStringLiteral("Unknown tags not found")
                                    : SampleCount(worker.SamplesFound) + QStringLiteral(" would be stored");
  } else if (worker.SamplesLost > 0) {
    // With samples lost, the line is the archive path followed by the loss text in parentheses, or
    // the loss text alone when nothing was stored; either way the status is 1.
    last = worker.SamplesStored > 0 ? QStringLiteral("%1 (%2)").arg(worker.ArchivePath, LostSamplesText(worker))
                                    : LostSamplesText(worker);
    status = 1;
  } else {
    // An empty archive path means no sample was stored.
    last = worker.ArchivePath.isEmpty() ? QStringLiteral("Unknown tags not found") : worker.ArchivePath;
  }
  std::printf("%s\n", qPrintable(last));
  std::fflush(stdout);
  // A stop overrides any other status: SIGINT (2) gives 130.
  if (stoppedBy != 0) return 128 + stoppedBy;
  return status;
}
