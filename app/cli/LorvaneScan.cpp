#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/cli/LorvaneCommandLine.h"
#include "app/cli/LorvaneCommands.h"
#include "app/cli/LorvaneProgressLine.h"
#include "app/dump/LorvaneQtText.h"
#include "app/scan/LorvaneScanRun.h"
#include "app/scan/LorvaneScanThreads.h"
#include "id3/moxID3.h"
#include "mediainfo/moxError.h"
#include "mediainfo/moxText.h"

namespace {

// One line of output per sample: control characters in a path or report would break it.
std::string OneLine(std::string text) {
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

// One sample of `--list`: PATH<TAB>REPORT, and <TAB>ENTRY when it was stored.
std::string ListLine(const std::string& path, const std::vector<std::u16string>& report, const QString& entry,
                     bool dryRun) {
  std::string line = OneLine(path) + '\t' + OneLine(TextToUtf8(JoinUnknownReport(report)));
  if (!dryRun) line += '\t' + OneLine(entry.toStdString());
  return line;
}

// One sample of `--list --json`: {"path", "entry", "report": [items]}, entry null in a dry run.
std::string JsonLine(const std::string& path, const std::vector<std::u16string>& items, const QString& entry,
                     bool dryRun) {
  QJsonArray report;
  for (const std::u16string& item : items) report.append(FromText(item));
  const QJsonObject sample{{"path", QFile::decodeName(QByteArray::fromStdString(path))},
                           {"entry", dryRun ? QJsonValue(QJsonValue::Null) : QJsonValue(entry)},
                           {"report", report}};
  return QJsonDocument(sample).toJson(QJsonDocument::Compact).toStdString();
}

// How many files and how many tags each report item occurs in, over every sample found; a
// file's tags come one after another, so a file is known by its path staying the same.
struct TReportTally {
  struct TCount {
    qint64 Files = 0, Tags = 0;
  };
  std::map<std::u16string, TCount> Items;
  qint64 Samples = 0;

  void Add(const std::string& path, const std::vector<std::u16string>& items) {
    ++Samples;
    if (path != filePath_) {
      filePath_ = path;
      fileItems_.clear();
    }
    for (const std::u16string& item : std::set<std::u16string>(items.begin(), items.end())) {
      TCount& count = Items[item];
      ++count.Tags;
      if (fileItems_.insert(item).second) ++count.Files;
    }
  }
  // The items, in most files first (ties in the items' order).
  std::vector<std::pair<std::u16string, TCount>> Sorted() const {
    std::vector<std::pair<std::u16string, TCount>> items(Items.begin(), Items.end());
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.second.Files > b.second.Files; });
    return items;
  }
  qint64 MostTags() const {
    qint64 most = 0;
    for (const auto& [item, count] : Items) most = std::max(most, count.Tags);
    return most;
  }

private:
  std::string filePath_;
  std::set<std::u16string> fileItems_;
};

QString Count(qint64 n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// "N files read, M samples stored, U files could not be read, K folders could not be read":
// what a run did, on stderr before the last line. A dry run leaves the samples to the last line.
QString CountsText(const TWorkThread& worker, bool dryRun) {
  QString text = Count(worker.FilesRead, "file read", "files read");
  if (!dryRun) text += QStringLiteral(", ") + Count(worker.SamplesStored, "sample stored", "samples stored");
  if (worker.SamplesChanged > 0)
    text += QStringLiteral(", ") + Count(worker.SamplesChanged,
                                         "sample not stored: its file changed while it waited for space",
                                         "samples not stored: their files changed while they waited for space");
  if (worker.FilesUnreadable > 0)
    text += QStringLiteral(", ") + Count(worker.FilesUnreadable, "file could not be read", "files could not be read");
  if (worker.OtherTagsUnreadable > 0)
    text += QStringLiteral(", ") + Count(worker.OtherTagsUnreadable, "tag beyond the start could not be read",
                                         "tags beyond the start could not be read");
  if (worker.UnreadableFolders > 0)
    text +=
        QStringLiteral(", ") + Count(worker.UnreadableFolders, "folder could not be read", "folders could not be read");
  return text;
}

// What `lorvane scan` was asked to do.
struct TScanRequest {
  QString Folder;
  TWorkOptions Options;
  bool Listing = false, Json = false, Summary = false;
};

// A whole number from min to INT_MAX given to option, or a usage error's status.
int NumberOption(TCommandLine& commandLine, const QCommandLineOption& option, int min, int max, int& value) {
  bool number = false;
  value = commandLine.Parser().value(option).toInt(&number);
  if (number && value >= min && value <= max) return -1;
  const QString range =
      max == INT_MAX ? QStringLiteral("of at least %1").arg(min) : QStringLiteral("from %1 to %2").arg(min).arg(max);
  return commandLine.UsageError(QStringLiteral("--%1 takes a number %2").arg(option.names().constFirst(), range));
}

// The scan's options, declared on its command line.
struct TScanOptions {
  QCommandLineOption OutputDir{QStringLiteral("output-dir"),
                               QStringLiteral("Store the archive in DIR instead of on the desktop."),
                               QStringLiteral("DIR")};
  QCommandLineOption List{
      QStringLiteral("list"),
      QStringLiteral("Print PATH<TAB>REPORT<TAB>ENTRY for every stored sample (ENTRY: its name in the archive; "
                     "PATH<TAB>REPORT in a dry run).")};
  QCommandLineOption Json{
      QStringLiteral("json"),
      QStringLiteral("With --list, print one JSON object per sample instead: {\"path\", \"entry\" (null in a dry "
                     "run), \"report\": [items]}, and the run's result as the last object.")};
  QCommandLineOption Summary{
      QStringLiteral("summary"),
      QStringLiteral("After the walk, print each report item with the number of files it occurs in (with "
                     "--all-tags, also of tags), most frequent first, then the files read, the files with an "
                     "ID3v2 tag and the samples.")};
  QCommandLineOption DryRun{QStringLiteral("dry-run"), QStringLiteral("Find the samples but write no archive.")};
  QCommandLineOption AllTags{
      QStringLiteral("all-tags"),
      QStringLiteral("Also read the ID3v2 tags a file holds beyond its start: in WAV and AIFF chunks, at the "
                     "offset a DSF header names, right after the first tag, and appended at the end. Each tag "
                     "with a report is a sample of its own; its entry comment says where it stood.")};
  QCommandLineOption ReadAhead{
      QStringLiteral("read-ahead"),
      QStringLiteral("Keep N files read ahead of the one being parsed (1: one file at a time; default %1).")
          .arg(TWorkOptions::kDefaultReadAhead),
      QStringLiteral("N")};
  QCommandLineOption PerItem{
      QStringLiteral("per-item"),
      QStringLiteral("Store a file's sample only while one of its report items has been stored fewer than N "
                     "times in this run (--summary and the counts still cover every file)."),
      QStringLiteral("N")};
};

// Reads the numbers and the output folder of the options into request; -1, or the status of a
// usage error.
int ReadOptions(TCommandLine& commandLine, const TScanOptions& options, TScanRequest& request) {
  QCommandLineParser& parser = commandLine.Parser();
  request.Options.DryRun = parser.isSet(options.DryRun);
  request.Options.AllTags = parser.isSet(options.AllTags);
  request.Listing = parser.isSet(options.List);
  request.Json = parser.isSet(options.Json);
  request.Summary = parser.isSet(options.Summary);
  if (request.Json && !request.Listing) return commandLine.UsageError(QStringLiteral("--json needs --list"));
  if (parser.isSet(options.ReadAhead))
    if (const int status = NumberOption(commandLine, options.ReadAhead, 1, 256, request.Options.ReadAhead); status >= 0)
      return status;
  if (parser.isSet(options.PerItem))
    if (const int status = NumberOption(commandLine, options.PerItem, 1, INT_MAX, request.Options.PerItem); status >= 0)
      return status;
  if (parser.isSet(options.OutputDir)) {
    const QString dir = parser.value(options.OutputDir);
    if (dir.isEmpty()) return commandLine.UsageError(QStringLiteral("--output-dir needs a folder"));
    request.Options.OutputDir = QFileInfo(dir).absoluteFilePath();
  }
  return -1;
}

// Parses the command line into request; -1 when the scan is to run, else the exit status.
int ParseRequest(int argc, char** argv, TScanRequest& request) {
  TCommandLine commandLine(
      QStringLiteral("lorvane scan"),
      QStringLiteral("Scans FOLDER without a window and stores the tag of every file whose tag holds\n"
                     "something the reader does not recognise in ID3.<n>.zip on the desktop."));
  const TScanOptions options;
  commandLine.AddOptions({options.OutputDir, options.List, options.Json, options.Summary, options.DryRun,
                          options.AllTags, options.ReadAhead, options.PerItem});
  commandLine.Parser().addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The folder to scan."));
  commandLine.Epilogue = QString::fromLatin1(kReportLegend);
  if (const int status = commandLine.Parse(argc, argv); status >= 0) return status;
  if (commandLine.Arguments().size() != 1) return commandLine.UsageError(QStringLiteral("expected one FOLDER"));
  request.Folder = commandLine.Arguments().front();
  return ReadOptions(commandLine, options, request);
}

// -1 when FOLDER can be walked; else the exit status after saying why not.
int CheckFolder(const QString& folder) {
  const QByteArray bytes = QFile::encodeName(folder);
  struct stat st {};
  const int error = ::stat(bytes.constData(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (error == EACCES) {
    std::fprintf(stderr, "lorvane scan: folder could not be read: %s (%s)\n", bytes.constData(), std::strerror(error));
    return 1;
  }
  if (error != 0) {
    std::fprintf(stderr, "lorvane scan: not a folder: %s (%s)\n", bytes.constData(), std::strerror(error));
    return 2;
  }
  DIR* listing = ::opendir(bytes.constData());
  if (listing == nullptr) {
    std::fprintf(stderr, "lorvane scan: folder could not be read: %s (%s)\n", bytes.constData(), std::strerror(errno));
    return 1;
  }
  ::closedir(listing);
  return -1;
}

// -1 when the archive has a folder to go to (none is needed in a dry run); else the exit status.
int PrepareOutput(TWorkOptions& options) {
  if (!options.OutputDir.isEmpty()) {
    const QString problem = OutputFolderProblem(options.OutputDir, !options.DryRun);
    if (problem.isEmpty()) return -1;
    std::fprintf(stderr, "lorvane scan: %s\n", qPrintable(problem));
    return 2;
  }
  if (options.DryRun) return -1;
  try {
    options.OutputDir = PrepareDesktopFolder();
  } catch (const EmoxError& e) {
    std::fprintf(stderr, "lorvane scan: %s; choose another folder with --output-dir DIR\n", e.Message().c_str());
    return 1;
  }
  return -1;
}

// One run of the scan command: the threads, the progress line, the list, the tally and the
// run's end on stdout and stderr.
class TScanCommand {
public:
  explicit TScanCommand(TScanRequest request);
  // Walks, waits and reports; the exit status.
  int Run();

private:
  void Hook();
  void Listed(const std::string& path, const std::vector<std::u16string>& report, const QString& entry);
  void Unreadable(const std::string& path, const QString& reason, EUnreadable what);
  void Wait(const TStopSignals& stops);
  QString StoppedText() const;
  void PrintSummary();
  QJsonObject Result(const TScanOutcome& outcome) const;
  QString LastLine(const TScanOutcome& outcome) const;
  int End();

  TScanRequest request_;
  TProgressLine progress_;
  TReportTally tally_;
  std::atomic<qint64> stored_{0};  // samples reported stored (in a dry run: to be stored)
  std::unique_ptr<TEnumThread> counter_;
  std::unique_ptr<TWorkThread> worker_;
  int stoppedBy_ = 0;             // the stop signal, 0 for none
  bool stoppedByOutput_ = false;  // the reader of stdout went away before the walk ended
};

TScanCommand::TScanCommand(TScanRequest request)
    : request_(std::move(request)), progress_(::isatty(STDERR_FILENO) == 1, ::isatty(STDOUT_FILENO) == 1) {
  Hook();
}

void TScanCommand::Hook() {
  TWorkOptions& options = request_.Options;
  if (request_.Summary)
    options.OnSampleFound = [this](const std::string& path, const std::vector<std::u16string>& report) {
      tally_.Add(path, report);
    };
  options.OnSampleStored = [this](const std::string& path, const std::vector<std::u16string>& report,
                                  const QString& entry) { Listed(path, report, entry); };
  options.OnUnreadable = [this](const std::string& path, const QString& reason, EUnreadable what) {
    Unreadable(path, reason, what);
  };
  options.OnReplaced = [this](const std::string& path) {
    progress_.Note("lorvane scan: replaced during the scan, read as saved: " + OneLine(path));
  };
  options.OnSearchCapped = [this](const std::string& path, const std::string& cap) {
    progress_.Note("lorvane scan: further tags not looked for beyond " + cap + ": " + OneLine(path));
  };
}

void TScanCommand::Listed(const std::string& path, const std::vector<std::u16string>& report, const QString& entry) {
  ++stored_;
  if (!request_.Listing) return;
  const bool dry = request_.Options.DryRun;
  progress_.Print(request_.Json ? JsonLine(path, report, entry, dry) : ListLine(path, report, entry, dry));
}

void TScanCommand::Unreadable(const std::string& path, const QString& reason, EUnreadable what) {
  const char* head = what == EUnreadable::Folder ? "lorvane scan: cannot read folder "
                     : what == EUnreadable::Open ? "lorvane scan: cannot open "
                                                 : "lorvane scan: cannot read ";
  progress_.Note(head + OneLine(path) + ": " + OneLine(reason.toStdString()));
}

void TScanCommand::Wait(const TStopSignals& stops) {
  progress_.Draw(*counter_, *worker_);
  // A stop takes the line off at once, so that a second Ctrl-C, which ends the program on the
  // spot, leaves none behind. A reader of stdout that went away stops the walk as Ctrl-C does.
  for (bool stopping = false; !worker_->wait(QDeadlineTimer(200));) {
    if (!stopping && progress_.OutputError() == EPIPE) {
      stoppedByOutput_ = stopping = true;
      StopScanThreads(counter_.get(), worker_.get());
    }
    // The handler stops the threads itself, but not one that came before they were watched.
    if (stops.Signal() != 0) {
      StopScanThreads(counter_.get(), worker_.get());
      progress_.Clear();
    } else {
      progress_.Draw(*counter_, *worker_);
    }
  }
}

QString TScanCommand::StoppedText() const {
  if (worker_->StoppedCommitting()) return QStringLiteral("stopped during the last commit");
  const qint64 done = worker_->FileCount - worker_->FilesNotReached;
  QMutexLocker lock(&counter_->Lock);
  // A count the stop cut short is no total.
  if (!counter_->Finished() || counter_->HasError)
    return QStringLiteral("stopped after %1").arg(Count(done, "file", "files"));
  return QStringLiteral("stopped after %1 of %2").arg(done).arg(Count(counter_->FileCount, "file", "files"));
}

// `--summary`: each report item with the number of files it occurs in, then the run's totals;
// with --all-tags also the number of tags, under a heading; headed as a partial count when the
// run was stopped.
void TScanCommand::PrintSummary() {
  const TWorkThread& worker = *worker_;
  const bool dry = request_.Options.DryRun, perItem = request_.Options.PerItem > 0;
  const bool allTags = request_.Options.AllTags;
  auto digits = [](qint64 n) { return static_cast<int>(std::to_string(std::max(n, qint64(1))).size()); };
  const int width = std::max(digits(worker.FileCount), allTags ? 5 : 0);
  const int tagsWidth = std::max(digits(tally_.MostTags()), 4);
  auto number = [](qint64 count, int columns) {
    char text[32];
    std::snprintf(text, sizeof text, "%*lld", columns, static_cast<long long>(count));
    return std::string(text);
  };
  auto row = [&](qint64 count, const std::string& text) { progress_.Print(number(count, width) + "  " + text); };
  if (stoppedBy_ != 0 || stoppedByOutput_) progress_.Print("Partial count, " + StoppedText().toStdString() + ":");
  const auto items = tally_.Sorted();
  if (allTags && !items.empty())
    progress_.Print(std::string(width - 5, ' ') + "files  " + std::string(tagsWidth - 4, ' ') + "tags");
  for (const auto& [item, count] : items) {
    const std::string text = OneLine(TextToUtf8(item));
    row(count.Files, allTags ? number(count.Tags, tagsWidth) + "  " + text : text);
  }
  if (!items.empty()) progress_.Print("");
  row(worker.FilesRead, "files read");
  row(worker.TaggedFiles, "files with an ID3v2 tag");
  if (allTags) row(worker.OtherTags, "tags beyond the start of a file");
  if (perItem) row(tally_.Samples, "samples found");
  row(stored_, !dry ? "samples stored" : perItem ? "samples would be stored" : "samples found");
}

// The run's result, the last object of `--json` output.
QJsonObject TScanCommand::Result(const TScanOutcome& outcome) const {
  const TWorkThread& worker = *worker_;
  const bool dry = request_.Options.DryRun;
  auto text = [](const QString& s) { return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s); };
  QJsonObject result{
      {"archive", text(dry || worker.SamplesStored == 0 ? QString() : outcome.Archive)},
      {"filesRead", worker.FilesRead},
      {"samples", dry ? (request_.Options.PerItem > 0 ? stored_.load() : worker.SamplesFound) : worker.SamplesStored},
      {"stopped", stoppedBy_ != 0 || stoppedByOutput_},
      {"dryRun", dry},
      {"filesUnreadable", worker.FilesUnreadable},
      {"foldersUnreadable", worker.UnreadableFolders},
      {"filesWithTag", worker.TaggedFiles},
      {"samplesFound", worker.SamplesFound},
      {"samplesLost", worker.SamplesLost},
      {"lostReason", text(worker.LostReason)},
      {"error", text(outcome.Failed ? outcome.Error : QString())}};
  if (!worker.ArchiveMovedFrom.isEmpty()) result["movedFrom"] = worker.ArchiveMovedFrom;
  if (worker.SamplesChanged > 0) result["samplesChanged"] = worker.SamplesChanged;
  if (request_.Options.AllTags) {
    result["otherTags"] = worker.OtherTags;
    result["otherTagsUnreadable"] = worker.OtherTagsUnreadable;
  }
  if (request_.Summary) {
    QJsonArray summary;
    for (const auto& [item, count] : tally_.Sorted()) {
      QJsonObject row{{"item", FromText(item)}, {"files", count.Files}};
      if (request_.Options.AllTags) row["tags"] = count.Tags;
      summary.append(row);
    }
    result["summary"] = summary;
  }
  return result;
}

// The last line of text output: the archive, "Unknown tags not found", what was lost, or in a
// dry run how many samples would be stored.
QString TScanCommand::LastLine(const TScanOutcome& outcome) const {
  const TWorkThread& worker = *worker_;
  if (request_.Options.DryRun) {
    const qint64 samples = request_.Options.PerItem > 0 ? stored_.load() : worker.SamplesFound;
    return samples == 0 ? QStringLiteral("Unknown tags not found")
                        : SampleCount(samples) + QStringLiteral(" would be stored");
  }
  if (!outcome.Lost.isEmpty())
    return outcome.AllLost ? outcome.Lost : QStringLiteral("%1 (%2)").arg(outcome.Archive, outcome.Lost);
  return outcome.Archive.isEmpty() ? QStringLiteral("Unknown tags not found") : outcome.Archive;
}

int TScanCommand::End() {
  const TScanOutcome outcome = ScanOutcome(*worker_);
  int status = outcome.Status;
  if (outcome.Failed && !outcome.Error.isEmpty()) progress_.Note("lorvane scan: " + outcome.Error.toStdString());
  if (stoppedBy_ != 0 || stoppedByOutput_) progress_.Note("lorvane scan: " + StoppedText().toStdString());
  if (request_.Summary && !request_.Json) PrintSummary();
  progress_.FlushOutput();
  progress_.Note(CountsText(*worker_, request_.Options.DryRun).toStdString());
  if (!worker_->ArchiveMovedFrom.isEmpty())
    progress_.Note(QStringLiteral("lorvane scan: could not write %1; the archive is now %2")
                       .arg(worker_->ArchiveMovedFrom, outcome.Archive)
                       .toStdString());
  const std::string last = request_.Json ? QJsonDocument(Result(outcome)).toJson(QJsonDocument::Compact).toStdString()
                                         : LastLine(outcome).toStdString();
  const bool printed = progress_.Print(last);
  if (const int error = progress_.FlushOutput(); error != 0) {
    // What stdout could not take goes to stderr, so that the archive's path is never lost.
    progress_.Note(std::string("lorvane scan: cannot write the output: ") + std::strerror(error));
    if (!printed) progress_.Note(last);
    if (error == EPIPE) return 128 + SIGPIPE;
    status = 1;
  }
  return stoppedBy_ != 0 ? 128 + stoppedBy_ : status;
}

int TScanCommand::Run() {
  TStopSignals stops;
  try {
    StartScanThreads(request_.Folder, request_.Options, counter_, worker_);
  } catch (const EmoxError& e) {
    std::fprintf(stderr, "lorvane scan: %s\n", e.Message().c_str());
    return 1;
  }
  stops.Watch(counter_.get(), worker_.get());
  Wait(stops);
  FinishScanThreads(*counter_, *worker_);
  stops.Watch(nullptr, nullptr);
  stoppedBy_ = stops.Signal();
  progress_.Clear();
  return End();
}

}  // namespace

int RunScan(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("lorvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(LORVANE_VERSION));
  // A reader of stdout that goes away (`| head`) fails the next write with EPIPE, which stops
  // the walk; the signal would kill the process in the middle of a commit.
  std::signal(SIGPIPE, SIG_IGN);
  TScanRequest request;
  if (const int status = ParseRequest(argc, argv, request); status >= 0) return status;
  if (const int status = CheckFolder(request.Folder); status >= 0) return status;
  if (const int status = PrepareOutput(request.Options); status >= 0) return status;
  TScanCommand command(std::move(request));
  return command.Run();
}
