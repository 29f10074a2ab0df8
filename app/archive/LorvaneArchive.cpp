#include "app/archive/LorvaneArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "app/scan/LorvaneFolders.h"
#include "mediainfo/moxText.h"

namespace {

// The archive name of a commit's temporary file, "<archive>.XXXXXX" (libzip's own file
// source appends ".part" in later versions); empty for any other name.
std::string_view ArchiveOfTemporary(std::string_view name) {
  constexpr std::string_view kPart = ".part";
  constexpr size_t kRandom = 6;
  if (name.ends_with(kPart)) name.remove_suffix(kPart.size());
  if (name.size() < kRandom + 2 || name[name.size() - kRandom - 1] != '.') return {};
  for (const char c : name.substr(name.size() - kRandom))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
  return name.substr(0, name.size() - kRandom - 1);
}

// Whether the file name in folder dir (ending with '/') is what a commit killed midway
// leaves: a regular file untouched for kLeftoverAge, empty or beginning like a ZIP that
// libzip cannot open, its directory never written. A whole ZIP of such a name is a copy
// someone made and is kept.
bool IsLeftover(int dirFd, const std::string& dir, const char* name) {
  struct stat st {};
  // Only a regular file is opened: opening a device can do things.
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  const FileDescriptorGuard file(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) return false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime) <
      TSampleArchive::kLeftoverAge)
    return false;
  if (st.st_size == 0) return true;
  char signature[4];
  if (::pread(fd, signature, sizeof signature, 0) != 4 || std::memcmp(signature, "PK\x03\x04", 4) != 0) return false;
  int code = 0;
  zip_t* za = zip_open((dir + name).c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) return true;
  zip_discard(za);
  return false;
}

// Whether name is that of a sample archive, "ID3.<n>.zip".
bool IsArchiveName(std::string_view name) {
  if (name.size() < 9 || !name.starts_with("ID3.") || !name.ends_with(".zip")) return false;
  const std::string_view number = name.substr(4, name.size() - 8);
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

TSampleArchive::TSampleArchive(std::string path, StoredListener onStored, TCommitPolicy policy, PathChooser nextPath,
                               std::string root)
    : dir_(FolderOf(path)),
      root_(std::move(root)),
      onStored_(std::move(onStored)),
      policy_(policy),
      nextPath_(std::move(nextPath)),
      spool_(dir_),
      path_(std::move(path)),
      claiming_(static_cast<bool>(nextPath_)) {
  committer_ = std::thread([this] { CommitLoop(); });
  pthread_setname_np(committer_.native_handle(), "lorvane-archive");
}

TSampleArchive::~TSampleArchive() { Close(); }

std::string TSampleArchive::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::string TSampleArchive::LostReason() const {
  std::lock_guard lock(mutex_);
  return lostReason_;
}

std::string TSampleArchive::MovedFrom() const {
  std::lock_guard lock(mutex_);
  return movedFrom_;
}

namespace {

// Where a name's extension begins (its last dot), or its size when it has none: a leading dot
// begins no extension (".hidden").
size_t ExtensionAt(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// text cut to at most size bytes, at the start of a UTF-8 character.
std::string_view CutUtf8(std::string_view text, size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

// The bytes of an extension kept at least when a name is cut: a longer "extension" is more
// likely part of the name.
constexpr size_t kExtensionKept = 32;

// name cut to at most room bytes, each part at a character: the extension keeps what the stem
// leaves, or at least kExtensionKept bytes of it, and the stem the rest.
std::string FitName(std::string_view name, size_t room) {
  if (name.size() <= room) return std::string(name);
  const size_t dot = ExtensionAt(name);
  std::string_view stem = name.substr(0, dot), extension = name.substr(dot);
  const size_t stemLeaves = room > stem.size() ? room - stem.size() : 0;
  extension = CutUtf8(extension, std::max(stemLeaves, std::min(extension.size(), kExtensionKept)));
  stem = CutUtf8(stem, room - extension.size());
  return std::string(stem) + std::string(extension);
}

}  // namespace

std::string TSampleArchive::EntryName(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view bare = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string name = TextToUtf8(Utf8ToText(bare));
  for (char& c : name) {
    if (c == '\\') c = '_';
    // Control characters would break a listing's lines, and libzip refuses most in a UTF-8 name.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  // A drive letter: an extractor would drop it ("C:x.mp3" landing on "x.mp3"), or write the file
  // to that drive.
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name[1] = '_';
  // Replaced bytes take three bytes each.
  return FitName(name, kNameLimit);
}

std::string TSampleArchive::NumberedName(std::string_view name, int n) {
  const std::string number = " (" + std::to_string(n) + ")";
  // A name too long for every number is cut the same for all of them, so that its numbered names
  // share one name they are numbered from.
  const std::string fitted =
      name.size() + kNumberRoom > kNameLimit ? FitName(name, kNameLimit - kNumberRoom) : std::string(name);
  const size_t dot = ExtensionAt(fitted);
  return fitted.substr(0, dot) + number + fitted.substr(dot);
}

std::string TSampleArchive::EntryComment(std::string_view relativePath, std::u16string_view report,
                                         std::string_view where) {
  constexpr size_t kLimit = 0xFFFF;
  std::u16string text = Utf8ToText(relativePath);
  text += u'\n';
  const size_t pathEnd = text.size() - 1;
  text += report;
  const size_t reportEnd = text.size();
  if (!where.empty()) text += u'\n' + Utf8ToText(where);
  for (size_t i = 0; i < text.size(); ++i)
    if (i != pathEnd && (i != reportEnd || where.empty()) && (text[i] < 0x20 || text[i] == 0x7F)) text[i] = u'?';
  std::string comment = TextToUtf8(text);
  if (comment.size() > kLimit) {
    size_t cut = kLimit;
    while (cut > 0 && (static_cast<unsigned char>(comment[cut]) & 0xC0) == 0x80) --cut;
    comment.resize(cut);
  }
  return comment;
}

int TSampleArchive::RemoveLeftovers(const std::string& dir, const std::function<bool(std::string_view)>& isArchive) {
  const DirectoryGuard guard(::opendir(dir.c_str()));
  DIR* listing = guard.get();
  if (listing == nullptr) return 0;
  const std::string prefix = WithTrailingSlash(dir);
  // Collected first: a listing need not survive removals made while it is read.
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view archive = ArchiveOfTemporary(entry->d_name);
    if (!archive.empty() && isArchive(archive) && IsLeftover(::dirfd(listing), prefix, entry->d_name))
      leftovers.emplace_back(entry->d_name);
  }
  int removed = 0;
  for (const std::string& name : leftovers)
    if (::unlinkat(::dirfd(listing), name.c_str(), 0) == 0) ++removed;
  return removed;
}

std::unique_ptr<TSampleArchive> TSampleArchive::OpenInFolder(const std::string& dir, StoredListener onStored,
                                                             std::string root, std::string& path,
                                                             std::string& failure) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    failure = "Folder not found: " + dir;
    return nullptr;
  }
  // A run killed while committing left libzip's temporary file beside its archive.
  RemoveLeftovers(dir, IsArchiveName);
  const std::string prefix = WithTrailingSlash(dir) + "ID3.";
  // The first free name from where the last search ended. Any entry of the name is taken, not
  // only a file: a folder named ID3.0.zip would fail every commit.
  auto nextPath = [prefix, n = int64_t(0)]() mutable {
    for (;; ++n) {
      std::string name = prefix + std::to_string(n) + ".zip";
      struct stat entry {};
      if (::lstat(name.c_str(), &entry) != 0) {
        ++n;
        return name;
      }
    }
  };
  path = nextPath();
  return std::make_unique<TSampleArchive>(path, std::move(onStored), TCommitPolicy{}, std::move(nextPath),
                                          std::move(root));
}

bool TSampleArchive::Add(TmoxStream& source, int64_t count, TSample sample, std::optional<int64_t> offsetInFile) {
  std::lock_guard lock(mutex_);
  try {
    if (closing_) throw EmoxError("The archive was already closed");
    spool_.Add(source, count, std::move(sample), offsetInFile);
    changed_.notify_all();
    return true;
  } catch (const TSampleFileChanged&) {
    ++changedSamples_;
    return false;
  } catch (const EmoxError& e) {
    lostReason_ = e.Message();
  } catch (const std::bad_alloc&) {
    lostReason_ = "Out of memory";
  }
  ++lost_;
  return false;
}

bool TSampleArchive::Due(std::chrono::steady_clock::time_point now) const {
  const TSpoolBatch* waiting = spool_.Waiting();
  if (!waiting || waiting->Items.empty()) return false;
  if (closing_ || flushing_) return true;
  return now - waiting->Oldest >= policy_.MaxAge &&
         (waiting->Bytes + waiting->HeldBytes + waiting->FileBytes) * policy_.GrowthDivisor >= archiveBytes_.load();
}

void TSampleArchive::CommitLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A Flush or Close also tries again what an earlier commit could not store.
    if (Due(std::chrono::steady_clock::now()) || ((flushing_ || closing_) && !spool_.Uncommitted().empty())) {
      std::unique_ptr<TSpoolBatch> batch = spool_.TakeWaiting();
      const bool last = closing_;
      lock.unlock();
      CommitSafely(std::move(batch), last);
      // A commit's directory and names are freed in pieces between longer-lived blocks; handing
      // the free pages back keeps the next commit from growing the heap past them.
      malloc_trim(0);
      lock.lock();
      // The commit took every sample waiting when it began: a flush is done unless more came.
      if (flushing_ && !Due(std::chrono::steady_clock::now())) {
        flushing_ = false;
        changed_.notify_all();
      }
      continue;
    }
    if (flushing_) {
      flushing_ = false;
      changed_.notify_all();
    }
    if (closing_) return;
    const TSpoolBatch* waiting = spool_.Waiting();
    const bool young =
        waiting && !waiting->Items.empty() && std::chrono::steady_clock::now() - waiting->Oldest < policy_.MaxAge;
    if (young)
      changed_.wait_until(lock, waiting->Oldest + policy_.MaxAge);
    else
      changed_.wait(lock);
  }
}

void TSampleArchive::Flush() {
  std::unique_lock lock(mutex_);
  if (closing_) return;
  flushing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !flushing_; });
}

void TSampleArchive::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
    changed_.notify_all();
  }
  committer_.join();
}

void TSampleArchive::LoseSamples(size_t count, const std::string& reason) {
  if (count == 0) return;
  lost_ += static_cast<int64_t>(count);
  std::lock_guard lock(mutex_);
  lostReason_ = reason;
}

void TSampleArchive::LoseUncommitted(const std::string& reason) {
  const size_t count = spool_.UncommittedSamples();
  spool_.TakeUncommitted();
  LoseSamples(count, reason);
}

TCommitAttempt TSampleArchive::CommitSpooled() {
  changedSamples_ += static_cast<int64_t>(spool_.Respool());
  if (spool_.UncommittedSamples() == 0) return {};
  // A sample still only in its file: the disk has no room for the spool, nor for the archive.
  if (spool_.LeftInFiles()) return {0, 0, std::strerror(ENOSPC), ZIP_ER_WRITE};
  return CommitHere();
}

TCommitAttempt TSampleArchive::CommitHere() {
  std::string path = Path();
  TCommitAttempt attempt = WriteCommit(spool_, root_, path, path, claiming_);
  // Another run took the name this run's first commit was to create: the next name is tried.
  while (claiming_ && attempt.Code == ZIP_ER_EXISTS) {
    path = nextPath_();
    {
      std::lock_guard lock(mutex_);
      path_ = path;
    }
    attempt = WriteCommit(spool_, root_, path, path, true);
  }
  if (attempt.Code == 0) claiming_ = false;
  return attempt;
}

TCommitAttempt TSampleArchive::CommitElsewhere(const TCommitAttempt& failed) {
  const std::string from = Path();
  std::string to;
  TCommitAttempt attempt;
  do {
    to = nextPath_();
    attempt = WriteCommit(spool_, root_, from, to, true);
  } while (attempt.Code == ZIP_ER_EXISTS);
  // An archive that cannot even be read: the new one holds the waiting samples alone.
  while (attempt.Code != 0) {
    attempt = WriteCommit(spool_, root_, to, to, true);
    if (attempt.Code != ZIP_ER_EXISTS) break;
    to = nextPath_();
  }
  if (attempt.Code != 0) return failed;
  claiming_ = false;
  std::lock_guard lock(mutex_);
  path_ = to;
  movedFrom_ = from + ": " + failed.Failure;
  return attempt;
}

void TSampleArchive::Stored(const std::string& path, const TCommitAttempt& attempt) {
  LoseSamples(attempt.Failed, attempt.Failure);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) archiveBytes_ = st.st_size;
  stored_ += static_cast<int64_t>(attempt.Added);
  // The batches are no longer waiting: a listener that throws cannot make a stored sample count
  // as lost. Each entry's name is made again from its sample, one at a time.
  const std::vector<std::unique_ptr<TSpoolBatch>> done = spool_.TakeUncommitted();
  if (!onStored_) return;
  for (const std::unique_ptr<TSpoolBatch>& batch : done)
    for (const TSpooledSample& item : batch->Items) {
      if (item.Number == 0) continue;
      const TSample sample = batch->SampleOf(item);
      onStored_(sample, NumberedEntryName(EntryName(sample.Path), item.Number));
    }
}

void TSampleArchive::CommitSafely(std::unique_ptr<TSpoolBatch> batch, bool last) {
  const size_t count = batch ? batch->Items.size() : 0;
  std::string failure;
  try {
    Commit(batch, last);
    return;
  } catch (const std::bad_alloc&) {
    failure = "Out of memory";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // A commit that throws is a failed commit: its samples wait for the next one, and only the
  // last one loses them. A batch it could not even take is lost at once.
  if (batch) LoseSamples(count, failure);
  if (last) LoseUncommitted(failure);
}

void TSampleArchive::Commit(std::unique_ptr<TSpoolBatch>& batch, bool last) {
  spool_.Keep(batch);
  if (spool_.Uncommitted().empty()) return;
  TCommitAttempt attempt = CommitSpooled();
  auto pause = kRetryPause;
  for (int tries = 1; last && attempt.Code != 0 && tries < kLastCommitTries; ++tries, pause *= 2) {
    std::this_thread::sleep_for(pause);
    attempt = CommitSpooled();
  }
  if (last && attempt.Code != 0 && nextPath_ && !spool_.LeftInFiles()) attempt = CommitElsewhere(attempt);
  // The samples wait for the next commit; after the last one they are lost.
  if (attempt.Code != 0) {
    if (last) LoseUncommitted(attempt.Failure);
    return;
  }
  Stored(Path(), attempt);
}
