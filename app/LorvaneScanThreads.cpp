#include "app/LorvaneScanThreads.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/LorvaneArchive.h"
#include "app/LorvaneFolders.h"
#include "app/LorvaneOtherTags.h"
#include "app/LorvaneReadAhead.h"
#include "id3/moxID3.h"
#include "mediainfo/moxError.h"
#include "mediainfo/moxStream.h"

namespace {

QString WithDelimiter(const QString& path) { return path.endsWith(u'/') ? path : path + u'/'; }

// Opens path like open(2), also when it is longer than PATH_MAX (a tree can be deeper than
// that): such a path is opened a part of fewer bytes at a time, each relative to the last.
int OpenPath(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags | O_CLOEXEC);
  int dir = AT_FDCWD;
  size_t start = 0;
  while (path.size() - start >= PATH_MAX) {
    const FileDescriptorGuard parent(dir);
    const size_t cut = path.rfind('/', start + PATH_MAX - 2);
    if (cut == std::string::npos || cut <= start) return -1;
    dir = ::openat(dir, path.substr(start, cut - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    start = cut + 1;
  }
  const FileDescriptorGuard parent(dir);
  return ::openat(dir, path.c_str() + start, flags | O_CLOEXEC);
}

// Whether dir (ending with '/') is still a folder.
bool FolderExists(const std::string& dir) {
  struct stat st{};
  if (dir.size() < PATH_MAX) return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const FileDescriptorGuard fd(OpenPath(dir, O_RDONLY | O_DIRECTORY));
  return fd.get() >= 0;
}

// Whether name is that of a sample archive, "ID3.<n>.zip".
bool IsArchiveName(std::string_view name) {
  if (name.size() < 9 || !name.starts_with("ID3.") || !name.ends_with(".zip")) return false;
  const std::string_view number = name.substr(4, name.size() - 8);
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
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

}  // namespace

// Threads are named for tools such as top -H and gdb.
TEnumThread::TEnumThread(const QString& rootPath) : TEnumThread(rootPath, DeferStart{}) {
  setObjectName(QStringLiteral("lorvane-count"));
  start();
}

TEnumThread::TEnumThread(const QString& rootPath, DeferStart)
    : RootPath(WithDelimiter(rootPath)), rootBytes_(WithTrailingSlash(QFile::encodeName(rootPath).toStdString())) {}

TEnumThread::~TEnumThread() {
  Terminate();
  WaitFor();
}

void TEnumThread::Terminate() { terminated_ = true; }

bool TEnumThread::Terminated() const { return terminated_; }

bool TEnumThread::Finished() const { return isFinished(); }

void TEnumThread::WaitFor() { wait(); }

void TEnumThread::run() {
  if (std::optional<QString> error = Walk()) {
    HasError = true;
    ErrorMessage = std::move(*error);
  }
}

std::optional<QString> TEnumThread::Walk() {
  try {
    WalkDirectory(rootBytes_);
  } catch (const EmoxError& e) {
    return QString::fromStdString(e.Message());
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  }
  return std::nullopt;
}

void TEnumThread::FolderEntered(const std::string&) {}

void TEnumThread::ReachFile(const std::string& path) {
  CountFile(path);
  ProcessFile(path);
}

void TEnumThread::CountFile(const std::string& path) {
  QMutexLocker locker(&Lock);
  CurrentFile = QFile::decodeName(QByteArray::fromStdString(path));
  ++FileCount;
}

void TEnumThread::ProcessFile(const std::string&) {}

void TEnumThread::WalkDirectory(const std::string& dir) {
  if (Terminated()) throw EmoxError("");
  FolderEntered(dir);
  std::vector<std::string> files, subdirs;
  DIR* listing = nullptr;
  if (const int fd = OpenPath(dir, O_RDONLY | O_DIRECTORY); fd >= 0) {
    listing = ::fdopendir(fd);
    if (listing == nullptr) ::close(fd);
  }
  if (listing == nullptr) ++UnreadableFolders;
  if (listing != nullptr) {
    const DirectoryGuard closer(listing);
    while (const dirent* entry = ::readdir(listing)) {
      if (Terminated()) throw EmoxError("");
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st{};
        if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      // A symbolic link is this platform's reparse point: never followed, folder or file.
      if (type == DT_LNK) continue;
      (type == DT_DIR ? subdirs : files).emplace_back(name);
    }
  }
  for (const std::string& name : files) ReachFile(dir + name);
  for (const std::string& name : subdirs) WalkDirectory(dir + name + '/');
}

TWorkThread::TWorkThread(const QString& rootPath, TWorkOptions options)
    : TEnumThread(rootPath, DeferStart{}), options_(std::move(options)) {
  setObjectName(QStringLiteral("lorvane-work"));
  start();
}

TWorkThread::~TWorkThread() {
  Terminate();
  WaitFor();
}

void TWorkThread::run() {
  if (options_.ReadAhead > 1)
    WalkReadingAhead();
  else
    TEnumThread::run();
  // Stop and the end of the walk alike commit every sample still waiting.
  if (archive_) {
    archive_->Close();
    // Another run may have taken the name first; the archive then moved on.
    ArchivePath = QFile::decodeName(QByteArray::fromStdString(archive_->Path()));
    SamplesStored = archive_->Stored();
    SamplesLost += archive_->Lost();
    if (archive_->Lost() > 0) LostReason = QString::fromStdString(archive_->LostReason());
  }
}

void TWorkThread::WalkReadingAhead() {
  TReadAhead window(options_.ReadAhead, TReadAhead::kDefaultBytes, [this] { return Terminated(); },
                    options_.OnReadAhead);
  readAhead_ = &window;
  // The walk runs ahead on a thread of its own; this thread replays it item by item, so
  // the files are counted, stopped at and processed exactly as a walk of its own would.
  std::thread walker([this, &window] {
    pthread_setname_np(pthread_self(), "lorvane-walk");
    window.PutEnd(Walk());
  });
  std::string gone;
  // Whatever ends the replay, the window closes and the walking thread is joined.
  try {
    for (;;) {
      TReadAhead::TItem& item = window.Next();
      if (item.Kind == TReadAhead::EKind::End) {
        if (item.Error) {
          HasError = true;
          ErrorMessage = *item.Error;
        }
        break;
      }
      if (item.Kind == TReadAhead::EKind::Folder) {
        // Where a walk of its own would enter the folder and find the stop.
        if (Terminated()) {
          HasError = true;
          ErrorMessage.clear();
          break;
        }
        // A folder gone since it was listed ahead would not have been listed at all.
        if (!gone.empty() && item.Path.starts_with(gone)) continue;
        gone = FolderExists(item.Path) ? std::string() : item.Path;
        continue;
      }
      if (!gone.empty() && item.Path.starts_with(gone)) continue;
      CountFile(item.Path);
      ProcessFile(item.Path, &item.File);
    }
  } catch (const std::exception& e) {
    HasError = true;
    ErrorMessage = QString::fromLocal8Bit(e.what());
  }
  window.Close();
  walker.join();
  readAhead_ = nullptr;
}

void TWorkThread::FolderEntered(const std::string& dir) {
  if (readAhead_) readAhead_->PutFolder(dir);
}

void TWorkThread::ReachFile(const std::string& path) {
  if (readAhead_)
    readAhead_->PutFile(path);
  else
    TEnumThread::ReachFile(path);
}

void TWorkThread::LoseSample(const QString& reason) {
  ++SamplesLost;
  LostReason = reason;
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
  struct stat st{};
  const QByteArray dirBytes = QFile::encodeName(dir);
  if (::stat(dirBytes.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    LoseSample(QStringLiteral("Folder not found: ") + dir);
    return false;
  }
  // A run killed while committing left libzip's temporary file beside its archive.
  TSampleArchive::RemoveLeftovers(dirBytes.toStdString(), IsArchiveName);
  const std::string prefix = WithTrailingSlash(dirBytes.toStdString()) + "ID3.";
  // The first free name from where the last search ended. Any entry of the name is taken, not
  // only a file: a folder named ID3.0.zip would fail every commit.
  auto nextPath = [prefix, n = qint64(0)]() mutable {
    for (;; ++n) {
      std::string path = prefix + std::to_string(n) + ".zip";
      struct stat entry{};
      if (::lstat(path.c_str(), &entry) != 0) {
        ++n;
        return path;
      }
    }
  };
  const std::string path = nextPath();
  ArchivePath = QFile::decodeName(QByteArray::fromStdString(path));
  auto onStored = [this](const TSample& sample, const std::string& entryName) {
    if (options_.OnSampleStored) options_.OnSampleStored(sample.Path, sample.Report, QString::fromStdString(entryName));
  };
  archive_ = std::make_unique<TSampleArchive>(path, onStored, TCommitPolicy{}, std::move(nextPath),
                                              QFile::encodeName(RootPath).toStdString());
  return true;
}

void TWorkThread::ProcessFile(const std::string& path) { ProcessFile(path, nullptr); }

void TWorkThread::ProcessFile(const std::string& path, TFetchedFile* fetched) {
  // A stop takes effect before the next file, also within a folder.
  if (Terminated()) return;
  try {
    std::unique_ptr<TmoxStream> source = fetched ? fetched->TakeStream(path) : nullptr;
    // A path too long to open by name is opened here and read through its descriptor.
    const FileDescriptorGuard held(source || path.size() < PATH_MAX ? -1 : OpenPath(path, O_RDONLY | O_NONBLOCK));
    if (!source && path.size() >= PATH_MAX && held.get() < 0) return;
    if (!source)
      source = held.get() < 0 ? std::make_unique<TmoxFileStream>(path) : std::make_unique<TmoxFileStream>(held.get());
    TmoxStream& stream = *source;
    TTagSample tag;
    try {
      tag = ReadTagSample(stream, TaggedFiles);
    } catch (const EmoxError&) {
      // A tag at the start that fails to parse leaves the file's other tags to be read.
      if (!options_.AllTags) throw;
    }
    if (!tag.Report.empty()) StoreSample(stream, tag.TagEnd, TSample{path, std::move(tag.Report)});
    if (options_.AllTags)
      for (TOtherTag& other : ReadOtherTags(stream)) {
        if (other.Report.empty()) continue;
        TmoxMemoryStream bytes(std::move(other.Bytes));
        StoreSample(bytes, bytes.Size(), TSample{path, std::move(other.Report), std::move(other.Where)});
      }
  } catch (const std::exception&) {
    // A file that cannot be read or parsed is skipped; the walk goes on.
  }
}

void TWorkThread::StoreSample(TmoxStream& source, int64_t count, TSample sample) {
  ++SamplesFound;
  if (options_.DryRun) {
    if (options_.OnSampleStored) options_.OnSampleStored(sample.Path, sample.Report, QString());
    return;
  }
  if (!OpenArchive()) return;
  archive_->Add(source, count, std::move(sample));
}

QString PrepareDesktopFolder() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (desktop.isEmpty()) throw EmoxError("Desktop folder not found");
  const QByteArray bytes = QFile::encodeName(desktop);
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(bytes.toStdString()), error);
  struct stat st{};
  if (!error && ::stat(bytes.constData(), &st) == 0 && !S_ISDIR(st.st_mode))
    error = std::make_error_code(std::errc::not_a_directory);
  if (error)
    throw EmoxError(QStringLiteral("Cannot create the desktop folder %1: %2")
                        .arg(desktop, QString::fromLocal8Bit(error.message()))
                        .toStdString());
  if (::access(bytes.constData(), W_OK | X_OK) != 0)
    throw EmoxError(
        QStringLiteral("Cannot write to the desktop folder %1: %2").arg(desktop, QString::fromLocal8Bit(std::strerror(errno))).toStdString());
  return desktop;
}

QString SampleCount(qint64 n) { return n == 1 ? QStringLiteral("1 sample") : QStringLiteral("%1 samples").arg(n); }

QString LostSamplesText(const TWorkThread& worker) {
  if (worker.SamplesLost == 0) return {};
  const QString lost = QStringLiteral("%1 lost: %2").arg(worker.SamplesLost).arg(worker.LostReason);
  if (worker.SamplesStored == 0) return QStringLiteral("No samples stored, ") + lost;
  return SampleCount(worker.SamplesStored) + QStringLiteral(" stored, ") + lost;
}
