#include "app/scan/LorvaneScanThreads.h"

#include <QFile>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "app/archive/LorvaneArchive.h"
#include "app/scan/LorvaneFolders.h"
#include "app/scan/LorvaneOtherTags.h"
#include "app/scan/LorvaneReadAhead.h"
#include "id3/moxID3.h"
#include "mediainfo/moxError.h"
#include "mediainfo/moxStream.h"

namespace {

// 0 when the folder entered is still there, else the errno a listing of it would meet.
int ListingError(const TWalkedFile& entered) {
  struct stat st {};
  // A folder removed since has no links left.
  if (entered.Folder) return ::fstat(entered.Folder->get(), &st) != 0 ? errno : st.st_nlink == 0 ? ENOENT : 0;
  const std::string& dir = entered.Path;
  if (dir.size() < PATH_MAX) {
    if (::stat(dir.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  const int fd = OpenPath(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// The unknown-frame report of the tag at the start of a file, and the bytes the tag spans.
struct TTagSample {
  std::vector<std::u16string> Report;
  int64_t TagEnd = 0;
};

// Reads the tag at the start of stream, counting it in taggedFiles; an empty report when
// there is no ID3v2 tag or nothing in it is unknown. A tag that fails to parse throws.
TTagSample ReadTagSample(TmoxStream& stream, qint64& taggedFiles) {
  if (!TmoxID3v22HeaderClass.CanLoadFromStream(stream)) return {};
  ++taggedFiles;
  TmoxID3 tag;
  tag.LoadFromStream(stream);
  return {tag.GetUnknownReportItems(), tag.TagEnd()};
}

// Why a run ends when memory runs out; short enough to be made without allocating.
constexpr char kOutOfMemory[] = "Out of memory";

// The message of an exception, in UTF-8.
std::string MessageOf(const std::exception& e) {
  if (const auto* error = dynamic_cast<const EmoxError*>(&e)) return error->Message();
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return kOutOfMemory;
  return QString::fromLocal8Bit(e.what()).toStdString();
}

// UTF-8 text as a message that ends a run; never throws, memory or not.
QString FailureText(const std::string& text) noexcept {
  try {
    return QString::fromStdString(text);
  } catch (const std::exception&) {
    return QStringLiteral("Out of memory");
  }
}

// The message of an exception that ends a run; never throws.
QString FailureText(const std::exception& e) noexcept {
  try {
    return FailureText(MessageOf(e));
  } catch (const std::exception&) {
    return QStringLiteral("Out of memory");
  }
}

// How an exception that leaves a walk ends it: a stop (an empty message) or a failure; never
// throws.
TWalkEnd WalkEndOf(const std::exception& e) noexcept {
  try {
    std::string message = MessageOf(e);
    return message.empty() ? TWalkEnd::Stop() : TWalkEnd::Failure(std::move(message));
  } catch (const std::exception&) {
    return TWalkEnd::Failure(kOutOfMemory);
  }
}

// The message of a run whose thread could not start.
QString ThreadFailure(const std::string& reason) {
  return QStringLiteral("Cannot start a thread: ") + QString::fromLocal8Bit(reason);
}

// The failure to action ("create", "write to") the desktop folder for reason.
EmoxError DesktopFailure(const char* action, const QString& desktop, const std::string& reason) {
  return EmoxError(QStringLiteral("Cannot %1 the desktop folder %2: %3")
                       .arg(QString::fromLatin1(action), desktop, QString::fromLocal8Bit(reason))
                       .toStdString());
}

}  // namespace

// Threads are named for tools such as top -H and gdb.
TEnumThread::TEnumThread(const QString& rootPath) : TEnumThread(rootPath, DeferStart{}) {
  setObjectName(QStringLiteral("lorvane-count"));
  Start();
}

TEnumThread::TEnumThread(const QString& rootPath, DeferStart)
    : RootPath(WithTrailingSlash(rootPath)), rootBytes_(WithTrailingSlash(QFile::encodeName(rootPath).toStdString())) {}

TEnumThread::~TEnumThread() {
  Terminate();
  WaitFor();
}

void TEnumThread::Start() {
  start();
  // QThread tells of a thread that could not start only by not running it; what stops
  // pthread_create is a limit on threads or memory.
  if (!isRunning() && !isFinished()) {
    startFailed_ = true;
    Fail(ThreadFailure(std::strerror(EAGAIN)));
  }
}

void TEnumThread::Terminate() { terminated_ = true; }

bool TEnumThread::Terminated() const { return terminated_; }

bool TEnumThread::Finished() const { return startFailed_ || isFinished(); }

void TEnumThread::WaitFor() { wait(); }

void TEnumThread::run() { Finish(Walk(*this)); }

TWalkEnd TEnumThread::Walk(TWalkSink& sink) {
  try {
    WalkTree(rootBytes_, sink, [this] { return WalkStopped(); });
  } catch (const std::exception& e) {
    // A stop leaves the walk as an EmoxError with an empty message.
    return WalkEndOf(e);
  }
  return {};
}

void TEnumThread::Finish(const TWalkEnd& end) {
  if (end.Kind != TWalkEnd::EKind::Completed) Fail(FailureText(end.Message));
}

bool TEnumThread::WalkStopped() const { return Terminated(); }

void TEnumThread::Fail(const QString& message) {
  HasError = true;
  if (ErrorMessage.isEmpty()) ErrorMessage = message;
}

void TEnumThread::FolderEntered(const std::string&, const TFolderFd&) {}

void TEnumThread::FolderUnreadable(const std::string&, int) { ++UnreadableFolders; }

void TEnumThread::FileReached(TWalkedFile file) {
  CountFile(file.Path);
  ProcessFile(file.Path);
}

void TEnumThread::CountFile(const std::string& path) {
  QMutexLocker locker(&Lock);
  CurrentFile = QFile::decodeName(QByteArray::fromStdString(path));
  ++FileCount;
}

void TEnumThread::ProcessFile(const std::string&) {}

TWorkThread::TWorkThread(const QString& rootPath, TWorkOptions options)
    : TEnumThread(rootPath, DeferStart{}), options_(std::move(options)) {
  setObjectName(QStringLiteral("lorvane-work"));
  Start();
}

TWorkThread::~TWorkThread() {
  Terminate();
  WaitFor();
}

void TWorkThread::run() {
  try {
    WalkIntoWindow();
  } catch (const std::exception& e) {
    Fail(FailureText(e));
  }
  const bool stoppedWalking = Terminated();
  // Stop and the end of the walk alike commit every sample still waiting.
  try {
    CloseArchive();
  } catch (const std::exception& e) {
    Fail(FailureText(e));
  }
  stopped_ = Terminated();
  stoppedCommitting_ = stopped_ && !stoppedWalking && archive_ != nullptr;
}

bool TWorkThread::WalkStopped() const { return Terminated() || failed_; }

void TWorkThread::WalkIntoWindow() {
  TReadAhead window(
      options_.ReadAhead, TReadAhead::kDefaultBytes, [this] { return WalkStopped(); }, options_.OnReadAhead);
  std::thread walker;
  try {
    walker = std::thread([this, &window] {
      pthread_setname_np(pthread_self(), "lorvane-walk");
      // Walk never throws, and the end is put without allocating.
      window.PutEnd(Walk(window));
    });
  } catch (const std::system_error& e) {
    Fail(ThreadFailure(e.code().message()));
    return;
  }
  // Whatever ends the taking, the window closes and the walking thread is joined.
  try {
    TakeItems(window);
  } catch (const std::exception& e) {
    Fail(FailureText(e));
  }
  window.Close();
  walker.join();
}

void TWorkThread::TakeItems(TReadAhead& window) {
  // A folder gone at its turn; what the walk listed ahead below it is skipped.
  std::string gone;
  for (;;) {
    TReadAhead::TItem& item = window.Next();
    const std::string& path = item.File.Path;
    if (item.Kind == TReadAhead::EKind::End) {
      Finish(item.WalkEnd);
      return;
    }
    if (item.Kind == TReadAhead::EKind::Folder && item.FolderError == 0) {
      // Where a walk of its own would enter the folder and find the stop.
      if (WalkStopped()) {
        Finish(TWalkEnd::Stop());
        return;
      }
      if (!gone.empty() && path.starts_with(gone)) continue;
      // A walk of its own would find the folder unreadable now, whatever was listed of it.
      const int error = ListingError(item.File);
      gone = error == 0 ? std::string() : path;
      if (error != 0) FolderUnreadable(path, error);
      continue;
    }
    if (!gone.empty() && path.starts_with(gone)) continue;
    if (item.Kind == TReadAhead::EKind::Folder) {
      FolderUnreadable(path, item.FolderError);
      continue;
    }
    CountFile(path);
    TakeFile(path, item.Fetched, item.Outcome);
  }
}

void TWorkThread::FolderUnreadable(const std::string& dir, int error) {
  ++UnreadableFolders;
  if (options_.OnUnreadable) options_.OnUnreadable(dir, UnreadableReason(error), EUnreadable::Folder);
}

void TWorkThread::TakeFile(const std::string& path, const TFetchedFile& fetched, EFetch outcome) {
  // A stop takes effect before the next file, also within a folder.
  if (WalkStopped()) {
    ++FilesNotReached;
    return;
  }
  if (outcome == EFetch::Unreadable) {
    CountUnreadable(path, fetched.Error, fetched.ReadFailed ? EUnreadable::Read : EUnreadable::Open);
    return;
  }
  // A parse memory ran short for leaves the file unread; the walk goes on.
  if (outcome == EFetch::Read && !Parse(path, fetched)) {
    CountUnreadable(path, ENOMEM, EUnreadable::Read);
    return;
  }
  ++FilesRead;
  if (fetched.Replaced && options_.OnReplaced) options_.OnReplaced(path);
}

void TWorkThread::CountUnreadable(const std::string& path, int error, EUnreadable what) {
  ++FilesUnreadable;
  if (options_.OnUnreadable) options_.OnUnreadable(path, UnreadableReason(error), what);
}

bool TWorkThread::Parse(const std::string& path, const TFetchedFile& fetched) {
  try {
    const std::unique_ptr<TmoxStream> stream = fetched.Stream();
    TTagSample tag;
    try {
      tag = ReadTagSample(*stream, TaggedFiles);
    } catch (const EmoxError&) {
      // A tag at the start that fails to parse leaves the file's other tags to be read.
      if (!options_.AllTags) throw;
    }
    if (!tag.Report.empty()) {
      // The very bytes parsed.
      TmoxMemoryStream held(fetched.Head(), static_cast<size_t>(fetched.Held));
      StoreSample(held, tag.TagEnd, TSample{path, std::move(tag.Report)}, 0);
    }
    if (options_.AllTags) StoreOtherTags(path);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::exception&) {
    // A file whose tag cannot be parsed is skipped; the walk goes on.
  }
  return true;
}

void TWorkThread::StoreOtherTags(const std::string& path) {
  // Never through a symbolic link, and without waiting for a writer or a device.
  const FileDescriptorGuard fd(OpenPath(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  TmoxFileStream file(fd.get());
  // One tag in memory at a time: a file may chain many large ones. One that memory runs short
  // for is counted and named; the tags after it are still read.
  std::string cap;
  for (TmoxID3Location& location : LocateOtherID3Tags(file, &cap)) {
    ++OtherTags;
    const std::string where = DescribeID3Location(location);
    try {
      TOtherTag other = ReadOtherTag(file, std::move(location));
      std::vector<std::u16string> report = ReportOtherTag(other).Report;
      if (report.empty()) continue;
      TmoxMemoryStream bytes(std::move(other.Bytes));
      StoreSample(bytes, bytes.Size(), TSample{path, std::move(report), std::move(other.Where)}, other.Location.Offset);
    } catch (const std::bad_alloc&) {
      ++OtherTagsUnreadable;
      if (options_.OnUnreadable)
        options_.OnUnreadable(path, QString::fromStdString(where) + ": " + UnreadableReason(ENOMEM), EUnreadable::Read);
    }
  }
  if (!cap.empty() && options_.OnSearchCapped) options_.OnSearchCapped(path, cap);
}

void TWorkThread::StoreSample(TmoxStream& source, int64_t count, TSample sample, int64_t offsetInFile) {
  ++SamplesFound;
  if (options_.OnSampleFound) options_.OnSampleFound(sample.Path, sample.Report);
  if (!WantSample(sample.Report)) return;
  if (options_.DryRun) {
    if (options_.OnSampleStored) options_.OnSampleStored(sample.Path, sample.Report, QString());
    return;
  }
  if (!OpenArchive()) return;
  archive_->Add(source, count, std::move(sample), offsetInFile);
}

bool TWorkThread::WantSample(const std::vector<std::u16string>& report) {
  if (options_.PerItem <= 0) return true;
  const bool wanted = std::any_of(report.begin(), report.end(), [this](const std::u16string& item) {
    const auto found = storedPerItem_.find(item);
    return found == storedPerItem_.end() || found->second < options_.PerItem;
  });
  if (wanted)
    for (const std::u16string& item : report) ++storedPerItem_[item];
  return wanted;
}

void TWorkThread::LoseSample(const QString& reason) {
  ++SamplesLost;
  LostReason = reason;
}

void TWorkThread::CloseArchive() {
  if (!archive_) return;
  try {
    archive_->Close();
  } catch (const std::exception& e) {
    Fail(FailureText(e));
  }
  // Another run may have taken the name first; the archive then moved on.
  ArchivePath = QFile::decodeName(QByteArray::fromStdString(archive_->Path()));
  SamplesStored = archive_->Stored();
  SamplesLost += archive_->Lost();
  SamplesChanged = archive_->Changed();
  if (archive_->Lost() > 0) LostReason = QString::fromStdString(archive_->LostReason());
  ArchiveMovedFrom = QFile::decodeName(QByteArray::fromStdString(archive_->MovedFrom()));
}

bool TWorkThread::OpenArchive() {
  if (archive_) return true;
  QString dir = options_.OutputDir;
  if (dir.isEmpty()) {
    try {
      dir = PrepareDesktopFolder();
    } catch (const EmoxError& e) {
      LoseSample(QString::fromStdString(e.Message()));
      return false;
    }
  }
  std::string path, failure;
  auto onStored = [this](const TSample& sample, const std::string& entryName) {
    if (options_.OnSampleStored) options_.OnSampleStored(sample.Path, sample.Report, QString::fromStdString(entryName));
  };
  // An archive that cannot start its committing thread ends the run.
  auto fail = [this, &path](const QString& message) {
    ArchivePath = QFile::decodeName(QByteArray::fromStdString(path));
    LoseSample(message);
    Fail(message);
    failed_ = true;
  };
  try {
    archive_ = TSampleArchive::OpenInFolder(QFile::encodeName(dir).toStdString(), onStored,
                                            QFile::encodeName(RootPath).toStdString(), path, failure);
  } catch (const std::system_error& e) {
    fail(ThreadFailure(e.code().message()));
  } catch (const EmoxError& e) {
    fail(QString::fromStdString(e.Message()));
  }
  if (archive_) ArchivePath = QFile::decodeName(QByteArray::fromStdString(path));
  if (!failure.empty()) LoseSample(QFile::decodeName(QByteArray::fromStdString(failure)));
  return archive_ != nullptr;
}

QString PrepareDesktopFolder() {
  // Without an absolute HOME, the XDG folders would make a desktop of "/Desktop".
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') throw EmoxError("HOME is not set, so there is no desktop folder");
  if (*home != '/')
    throw EmoxError(std::string("HOME is not an absolute path (") + home + "), so there is no desktop folder");
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (desktop.isEmpty()) throw EmoxError("Desktop folder not found");
  const QByteArray bytes = QFile::encodeName(desktop);
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(bytes.toStdString()), error);
  struct stat st {};
  if (!error && ::stat(bytes.constData(), &st) == 0 && !S_ISDIR(st.st_mode))
    error = std::make_error_code(std::errc::not_a_directory);
  if (error) throw DesktopFailure("create", desktop, error.message());
  if (::access(bytes.constData(), W_OK | X_OK) != 0) throw DesktopFailure("write to", desktop, std::strerror(errno));
  // A read-only mount passes access(): only a file made there tells.
  if (const int failure = ProbeWrite(bytes.toStdString()); failure != 0)
    throw DesktopFailure("write to", desktop, std::strerror(failure));
  return desktop;
}

QString UnreadableReason(int error) {
  if (error == ENOMEM) return QStringLiteral("not enough memory");
  return QString::fromLocal8Bit(std::strerror(error));
}

QString SampleCount(qint64 n) { return n == 1 ? QStringLiteral("1 sample") : QStringLiteral("%1 samples").arg(n); }

QString LostSamplesText(const TWorkThread& worker) {
  if (worker.SamplesLost == 0) return {};
  const QString lost = QStringLiteral("%1 lost: %2").arg(worker.SamplesLost).arg(worker.LostReason);
  if (worker.SamplesStored == 0) return QStringLiteral("No samples stored, ") + lost;
  return SampleCount(worker.SamplesStored) + QStringLiteral(" stored, ") + lost;
}
