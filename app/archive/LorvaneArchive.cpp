#include "app/archive/LorvaneArchive.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>
#include <unordered_set>

#include "app/archive/LorvaneArchiveFile.h"
#include "app/scan/LorvaneFolders.h"
#include "id3/moxID3.h"
#include "mediainfo/moxText.h"

namespace {

constexpr size_t kCopyChunk = 1 << 20;
// zlib's default level, named because some ZIP writers take "default" to mean 9.
constexpr zip_uint32_t kDeflateLevel = 6;
// Samples a pass of an appending commit hands to libzip, which holds about 2 KiB for each
// until the pass is written.
constexpr size_t kEntriesAPass = 256;

// A write to the spool that failed because its disk is full: space may come back.
struct TSpoolFull {
  int Code;
};

// Writes count bytes at offset of fd; throws TSpoolFull for a full disk, EmoxError otherwise.
void SpoolWrite(int fd, const uint8_t* data, size_t count, int64_t offset) {
  if (WriteAt(fd, data, count, static_cast<uint64_t>(offset))) return;
  if (errno == ENOSPC || errno == EDQUOT) throw TSpoolFull{errno};
  throw EmoxError(std::strerror(errno));
}

// The sample as one string: its path, its place and its report items, each after its length.
std::string PackSample(const TSample& sample) {
  size_t size = 12 + sample.Path.size() + sample.Where.size();
  for (const std::u16string& item : sample.Report) size += 4 + 2 * item.size();
  std::string packed;
  packed.reserve(size);
  auto put = [&packed](size_t count, const void* data, size_t bytes) {
    const auto n = static_cast<uint32_t>(count);
    packed.append(reinterpret_cast<const char*>(&n), sizeof n);
    if (bytes > 0) packed.append(static_cast<const char*>(data), bytes);
  };
  put(sample.Path.size(), sample.Path.data(), sample.Path.size());
  put(sample.Where.size(), sample.Where.data(), sample.Where.size());
  put(sample.Report.size(), nullptr, 0);
  for (const std::u16string& item : sample.Report) put(item.size(), item.data(), 2 * item.size());
  return packed;
}

// The sample PackSample packed.
TSample UnpackSample(std::string_view packed) {
  auto count = [&packed] {
    uint32_t n = 0;
    std::memcpy(&n, packed.data(), 4);
    packed.remove_prefix(4);
    return n;
  };
  auto bytes = [&](size_t n) {
    const std::string_view taken = packed.substr(0, n);
    packed.remove_prefix(n);
    return taken;
  };
  TSample sample;
  sample.Path = bytes(count());
  sample.Where = bytes(count());
  sample.Report.resize(count());
  for (std::u16string& item : sample.Report) {
    item.resize(count());
    std::memcpy(item.data(), bytes(2 * item.size()).data(), 2 * item.size());
  }
  return sample;
}

// Releases a libzip archive that was neither closed nor discarded.
struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};

// A libzip archive over the source make gives (with libzip's error to set), opened with flags;
// nullptr, with the libzip error code and its text set, when either fails.
std::unique_ptr<zip_t, ZipDiscard> OpenArchive(const std::function<zip_source_t*(zip_error_t*)>& make, int flags,
                                               int& code, std::string& failure) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = make(&error);
  std::unique_ptr<zip_t, ZipDiscard> za(source ? zip_open_from_source(source, flags, &error) : nullptr);
  if (!za) {
    if (source) zip_source_free(source);
    code = zip_error_code_zip(&error);
    failure = zip_error_strerror(&error);
  }
  zip_error_fini(&error);
  return za;
}

// Writes and releases the archive, or sets the libzip error code and its text.
void CloseArchive(std::unique_ptr<zip_t, ZipDiscard>& za, int& code, std::string& failure) {
  if (zip_close(za.get()) != 0) {
    code = zip_error_code_zip(zip_get_error(za.get()));
    failure = zip_strerror(za.get());
    return;
  }
  za.release();
}

// Entry names compare as unzippers on case-insensitive file systems see them.
std::u16string NameKey(const std::string& name) { return UpperCase(Utf8ToText(name)); }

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

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

// A sample waiting in a batch. Thousands may wait for a commit, so all but the spool's places
// stay on disk: the bytes, then the sample itself, packed (PackSample).
struct TSampleArchive::Pending {
  int64_t Offset = 0;  // of the bytes in the spool
  int64_t Size = 0;
  int64_t SampleOffset = 0;  // of the packed sample in the spool
  uint32_t SampleSize = 0;
  std::time_t Added = 0;
  // While the spool has had no room for them: the bytes and the packed sample.
  struct THeld {
    std::string Bytes;
    std::string Sample;
  };
  std::unique_ptr<THeld> Held;
};

// What one try at a commit did: the samples it stored with their entry names and how many it
// could not add; the libzip error of a commit that failed as a whole (0 when it succeeded).
struct TSampleArchive::Attempt {
  struct TAdded {
    const Batch* From;
    const Pending* Item;
    std::string Name;
  };
  std::vector<TAdded> Added;
  size_t Failed = 0;
  std::string Failure;
  int Code = 0;
};

// Samples spooled to one unlinked file, committed together.
struct TSampleArchive::Batch {
  int Fd = -1;
  int64_t Bytes = 0;      // of samples spooled
  int64_t HeldBytes = 0;  // of samples held in memory
  int64_t End = 0;        // of the spool file
  std::chrono::steady_clock::time_point Oldest;
  std::deque<Pending> Items;

  Batch() = default;
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() {
    if (Fd >= 0) ::close(Fd);
  }
};

TSampleArchive::TSampleArchive(std::string path, StoredListener onStored, TCommitPolicy policy, PathChooser nextPath,
                               std::string root)
    : dir_(FolderOf(path)),
      root_(std::move(root)),
      onStored_(std::move(onStored)),
      policy_(policy),
      nextPath_(std::move(nextPath)),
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

std::string TSampleArchive::EntryName(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view bare = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string name = TextToUtf8(Utf8ToText(bare));
  for (char& c : name) {
    if (c == '\\') c = '_';
    // libzip refuses these in a UTF-8 name; tab and line ends it takes, and earlier runs stored.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '?';
  }
  return name;
}

std::string TSampleArchive::NumberedName(std::string_view name, int n) {
  const std::string number = " (" + std::to_string(n) + ")";
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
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

int TSampleArchive::NewSpool(std::string& error) const {
  // A spool lives beside the archive, so that it fills the same disk, and is unlinked from the
  // start, so that nothing is left behind by a killed run.
  int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    QByteArray name = QFile::encodeName(QDir::tempPath()) + "/lorvane-spool-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.constData());
  }
  if (fd < 0) error = std::string("Cannot create a spool file: ") + std::strerror(errno);
  return fd;
}

std::unique_ptr<TSampleArchive::Batch> TSampleArchive::NewBatch(std::string& error) const {
  const int fd = NewSpool(error);
  if (fd < 0) return nullptr;
  auto batch = std::make_unique<Batch>();
  batch->Fd = fd;
  return batch;
}

bool TSampleArchive::Add(TmoxStream& source, int64_t count, TSample sample) {
  auto spool = [&](int fd, int64_t offset) {
    // Bytes already in memory are written from there.
    if (source.Data() != nullptr && count <= source.Size()) {
      SpoolWrite(fd, source.Data(), static_cast<size_t>(count), offset);
      return;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, kCopyChunk)));
    source.Seek(0);
    for (int64_t done = 0; done < count;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(count - done, kCopyChunk));
      source.ReadBuffer(buffer.data(), n);
      SpoolWrite(fd, buffer.data(), n, offset + done);
      done += static_cast<int64_t>(n);
    }
  };
  auto hold = [&] {
    std::string bytes(static_cast<size_t>(count), '\0');
    source.Seek(0);
    source.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
  };
  return Take(std::move(sample), count, spool, hold);
}

bool TSampleArchive::Take(TSample sample, int64_t size, const std::function<void(int fd, int64_t offset)>& spool,
                          const std::function<std::string()>& hold) {
  std::lock_guard lock(mutex_);
  try {
    std::string error;
    if (closing_) throw EmoxError("The archive was already closed");
    if (!waiting_ && !(waiting_ = NewBatch(error))) throw EmoxError(error);
    Batch& batch = *waiting_;
    std::string packed = PackSample(sample);
    Pending item;
    item.Offset = batch.End;
    item.Size = size;
    item.SampleOffset = batch.End + size;
    item.SampleSize = static_cast<uint32_t>(packed.size());
    item.Added = std::time(nullptr);
    try {
      spool(batch.Fd, item.Offset);
      SpoolWrite(batch.Fd, reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), item.SampleOffset);
      batch.End = item.SampleOffset + item.SampleSize;
      batch.Bytes += size;
    } catch (const TSpoolFull& full) {
      // Later samples are written over the partial one; cutting it off only frees space.
      [[maybe_unused]] const int cut = ::ftruncate(batch.Fd, batch.End);
      if (heldBytes_ + size > kHeldBytes) throw EmoxError(std::strerror(full.Code));
      item.Held = std::make_unique<Pending::THeld>(Pending::THeld{hold(), std::move(packed)});
      heldBytes_ += size;
      batch.HeldBytes += size;
    } catch (...) {
      [[maybe_unused]] const int cut = ::ftruncate(batch.Fd, batch.End);
      throw;
    }
    if (batch.Items.empty()) batch.Oldest = std::chrono::steady_clock::now();
    batch.Items.push_back(std::move(item));
    changed_.notify_all();
    return true;
  } catch (const EmoxError& e) {
    lostReason_ = e.Message();
  } catch (const std::bad_alloc&) {
    lostReason_ = "Out of memory";
  }
  ++lost_;
  return false;
}

bool TSampleArchive::Due(std::chrono::steady_clock::time_point now) const {
  if (!waiting_ || waiting_->Items.empty()) return false;
  if (closing_ || flushing_) return true;
  return now - waiting_->Oldest >= policy_.MaxAge &&
         (waiting_->Bytes + waiting_->HeldBytes) * policy_.GrowthDivisor >= archiveBytes_.load();
}

void TSampleArchive::CommitLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A Flush or Close also tries again what an earlier commit could not store.
    if (Due(std::chrono::steady_clock::now()) || ((flushing_ || closing_) && !uncommitted_.empty())) {
      std::unique_ptr<Batch> batch = std::move(waiting_);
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
    const bool young =
        waiting_ && !waiting_->Items.empty() && std::chrono::steady_clock::now() - waiting_->Oldest < policy_.MaxAge;
    if (young)
      changed_.wait_until(lock, waiting_->Oldest + policy_.MaxAge);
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

void TSampleArchive::DropUncommitted() {
  int64_t held = 0;
  for (const std::unique_ptr<Batch>& batch : uncommitted_) held += batch->HeldBytes;
  uncommitted_.clear();
  std::lock_guard lock(mutex_);
  heldBytes_ -= held;
}

void TSampleArchive::LoseUncommitted(const std::string& reason) {
  size_t count = 0;
  for (const std::unique_ptr<Batch>& batch : uncommitted_) count += batch->Items.size();
  DropUncommitted();
  LoseSamples(count, reason);
}

TSampleArchive::Attempt TSampleArchive::TryCommit(const std::string& from, const std::string& path, bool createOnly) {
  {
    Attempt attempt;
    if (TryAppend(from, path, createOnly, attempt)) return attempt;
  }
  Attempt attempt;
  // Only a new archive of its own is created exclusively; a move to a new name reads the old.
  const int flags = createOnly && from == path ? ZIP_CREATE | ZIP_EXCL : ZIP_CREATE;
  std::unique_ptr<zip_t, ZipDiscard> za =
      OpenArchive([&](zip_error_t* error) { return NewArchiveFileSource(from, path, createOnly, error); }, flags,
                  attempt.Code, attempt.Failure);
  if (!za) return attempt;
  std::unordered_set<std::u16string> taken;
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (const char* name = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), 0)) taken.insert(NameKey(name));
  size_t next = 0;
  AddEntries(za.get(), taken, attempt, next, SIZE_MAX);
  CloseArchive(za, attempt.Code, attempt.Failure);
  return attempt;
}

bool TSampleArchive::TryAppend(const std::string& from, const std::string& path, bool createOnly, Attempt& attempt) {
  // A new archive of its own starts with no entries and no file to read.
  const bool fresh = createOnly && from == path;
  FileDescriptorGuard file(fresh ? -1 : ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fresh && file.get() < 0) return false;
  // Only the names a waiting sample could be stored under, numbered or not, are kept.
  std::unordered_set<std::u16string> waiting, taken;
  int64_t bound = 0;
  size_t samples = 0;
  for (const std::unique_ptr<Batch>& batch : uncommitted_)
    for (const Pending& item : batch->Items) {
      const TSample sample = SampleOf(*batch, item);
      const std::string name = EntryName(sample.Path);
      if (!fresh) waiting.insert(NameKey(name));
      // A local header, a directory record and Deflate's worst case (5 bytes a 16 KiB block).
      bound +=
          128 + 2 * static_cast<int64_t>(name.size()) + CommentBound(sample) + item.Size + (item.Size / 16384 + 1) * 5;
      ++samples;
    }
  TArchiveLayout layout;
  const bool plain = fresh || ReadArchiveLayout(file.get(), layout, [&](std::string_view name) {
                       std::u16string key = NameKey(std::string(name));
                       if (waiting.count(key) || waiting.count(Unnumbered(key))) taken.insert(std::move(key));
                     });
  // Beyond 65,535 entries or 4 GiB the archive needs ZIP64 records, which libzip writes.
  constexpr int64_t kZip32Limit = 0xFFFFFFFF;
  constexpr uint64_t kEndRecord = 22;
  if (!plain || layout.Entries + samples >= 0xFFFF ||
      static_cast<int64_t>(layout.DirectoryOffset + layout.DirectorySize + kEndRecord + layout.Comment.size()) +
              bound >=
          kZip32Limit)
    return false;
  waiting.clear();
  std::string spoolError;
  const int spool = NewSpool(spoolError);
  if (spool < 0) {
    attempt.Code = ZIP_ER_TMPOPEN;
    attempt.Failure = spoolError;
    return true;
  }
  TArchiveAppend append(file.release(), layout, path, createOnly, spool);
  for (size_t next = 0; next < samples && attempt.Code == 0;) {
    std::unique_ptr<zip_t, ZipDiscard> za = OpenArchive([&](zip_error_t* error) { return append.NextPass(error); },
                                                        ZIP_CREATE, attempt.Code, attempt.Failure);
    if (!za) break;
    AddEntries(za.get(), taken, attempt, next, kEntriesAPass);
    CloseArchive(za, attempt.Code, attempt.Failure);
  }
  if (attempt.Code == 0) append.Finish(attempt.Code, attempt.Failure);
  // An archive that turned out to need ZIP64 records is left as it was, for libzip to rewrite.
  return attempt.Code != ZIP_ER_INCONS;
}

std::string TSampleArchive::CommentOf(const TSample& sample) const {
  const bool inRoot = !root_.empty() && sample.Path.starts_with(root_);
  return EntryComment(std::string_view(sample.Path).substr(inRoot ? root_.size() : 0), JoinUnknownReport(sample.Report),
                      sample.Where);
}

int64_t TSampleArchive::CommentBound(const TSample& sample) {
  // Each UTF-16 unit of the comment takes at most three bytes of UTF-8.
  size_t units = sample.Path.size() + sample.Where.size() + 2;
  for (const std::u16string& item : sample.Report) units += item.size() + 2;
  return static_cast<int64_t>(std::min<size_t>(3 * units, 0xFFFF));
}

std::u16string TSampleArchive::Unnumbered(const std::u16string& key) {
  const size_t dot = key.rfind(u'.');
  const size_t stemEnd = dot == std::u16string::npos || dot == 0 ? key.size() : dot;
  if (stemEnd < 4 || key[stemEnd - 1] != u')') return {};
  size_t open = stemEnd - 1;
  while (open > 0 && key[open - 1] >= u'0' && key[open - 1] <= u'9') --open;
  if (open == stemEnd - 1 || open < 2 || key[open - 1] != u'(' || key[open - 2] != u' ') return {};
  return key.substr(0, open - 2) + key.substr(stemEnd);
}

void TSampleArchive::AddEntries(zip_t* archive, std::unordered_set<std::u16string>& taken, Attempt& attempt,
                                size_t& next, size_t count) {
  size_t first = next;
  for (const std::unique_ptr<Batch>& batch : uncommitted_) {
    if (count == 0) return;
    if (first >= batch->Items.size()) {
      first -= batch->Items.size();
      continue;
    }
    // libzip reads each entry's bytes from the spool only while closing the archive.
    const std::string spool = "/proc/self/fd/" + std::to_string(batch->Fd);
    for (; first < batch->Items.size() && count > 0; ++first, --count, ++next) {
      const Pending& item = batch->Items[first];
      // Made only now: libzip holds a copy of every comment of the pass anyway.
      const TSample sample = SampleOf(*batch, item);
      const std::string comment = CommentOf(sample);
      const std::string entryName = EntryName(sample.Path);
      std::string name = entryName;
      for (int n = 2; !taken.insert(NameKey(name)).second; ++n) name = NumberedName(entryName, n);
      zip_source_t* source =
          item.Held       ? zip_source_buffer(archive, item.Held->Bytes.data(), item.Held->Bytes.size(), 0)
          : item.Size > 0 ? zip_source_file(archive, spool.c_str(), static_cast<zip_uint64_t>(item.Offset), item.Size)
                          : zip_source_buffer(archive, nullptr, 0, 0);
      const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
      const auto at = static_cast<zip_uint64_t>(index);
      if (index < 0 || zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
          zip_file_set_mtime(archive, at, item.Added, 0) != 0 ||
          zip_file_set_comment(archive, at, comment.data(), static_cast<zip_uint16_t>(comment.size()),
                               ZIP_FL_ENC_UTF_8) != 0) {
        attempt.Failure = zip_strerror(archive);
        if (index < 0 && source) zip_source_free(source);
        if (index >= 0) zip_delete(archive, at);
        ++attempt.Failed;
        continue;
      }
      attempt.Added.push_back({batch.get(), &item, std::move(name)});
    }
    first = 0;
  }
}

void TSampleArchive::Respool() {
  for (const std::unique_ptr<Batch>& batch : uncommitted_) {
    for (Pending& item : batch->Items) {
      if (!item.Held) continue;
      const std::string& bytes = item.Held->Bytes;
      const std::string& packed = item.Held->Sample;
      const auto end = static_cast<uint64_t>(batch->End);
      if (!WriteAt(batch->Fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), end) ||
          !WriteAt(batch->Fd, reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), end + bytes.size())) {
        [[maybe_unused]] const int cut = ::ftruncate(batch->Fd, batch->End);
        continue;
      }
      item.Offset = batch->End;
      item.SampleOffset = item.Offset + item.Size;
      item.Held.reset();
      batch->End = item.SampleOffset + item.SampleSize;
      batch->Bytes += item.Size;
      batch->HeldBytes -= item.Size;
      std::lock_guard lock(mutex_);
      heldBytes_ -= item.Size;
    }
  }
}

TSample TSampleArchive::SampleOf(const Batch& batch, const Pending& item) {
  if (item.Held) return UnpackSample(item.Held->Sample);
  std::string packed(item.SampleSize, '\0');
  errno = 0;
  if (ReadFully(batch.Fd, reinterpret_cast<uint8_t*>(packed.data()), packed.size(), item.SampleOffset) != packed.size())
    throw EmoxError(std::string("Cannot read the spool file: ") + std::strerror(errno ? errno : EIO));
  return UnpackSample(packed);
}

TSampleArchive::Attempt TSampleArchive::CommitHere() {
  std::string path = Path();
  Attempt attempt = TryCommit(path, path, claiming_);
  // Another run took the name this run's first commit was to create: the next name is tried.
  while (claiming_ && attempt.Code == ZIP_ER_EXISTS) {
    path = nextPath_();
    {
      std::lock_guard lock(mutex_);
      path_ = path;
    }
    attempt = TryCommit(path, path, true);
  }
  if (attempt.Code == 0) claiming_ = false;
  return attempt;
}

TSampleArchive::Attempt TSampleArchive::CommitElsewhere(const Attempt& failed) {
  const std::string from = Path();
  std::string to;
  Attempt attempt;
  do {
    to = nextPath_();
    attempt = TryCommit(from, to, true);
  } while (attempt.Code == ZIP_ER_EXISTS);
  // An archive that cannot even be read: the new one holds the waiting samples alone.
  while (attempt.Code != 0) {
    attempt = TryCommit(to, to, true);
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

void TSampleArchive::Stored(const std::string& path, const Attempt& attempt) {
  LoseSamples(attempt.Failed, attempt.Failure);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) archiveBytes_ = st.st_size;
  stored_ += static_cast<int64_t>(attempt.Added.size());
  // The batches outlive the listener's calls, which refer to their samples, but are no longer
  // waiting: a listener that throws cannot make a stored sample count as lost.
  std::vector<std::unique_ptr<Batch>> done;
  int64_t held = 0;
  for (std::unique_ptr<Batch>& batch : uncommitted_) {
    held += batch->HeldBytes;
    done.push_back(std::move(batch));
  }
  uncommitted_.clear();
  {
    std::lock_guard lock(mutex_);
    heldBytes_ -= held;
  }
  if (onStored_)
    for (const Attempt::TAdded& added : attempt.Added) onStored_(SampleOf(*added.From, *added.Item), added.Name);
}

void TSampleArchive::CommitSafely(std::unique_ptr<Batch> batch, bool last) {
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

void TSampleArchive::Commit(std::unique_ptr<Batch>& batch, bool last) {
  if (batch && !batch->Items.empty()) uncommitted_.push_back(std::move(batch));
  if (uncommitted_.empty()) return;
  Respool();
  Attempt attempt = CommitHere();
  auto pause = kRetryPause;
  for (int tries = 1; last && attempt.Code != 0 && tries < kLastCommitTries; ++tries, pause *= 2) {
    std::this_thread::sleep_for(pause);
    attempt = CommitHere();
  }
  if (last && attempt.Code != 0 && nextPath_) attempt = CommitElsewhere(attempt);
  // The samples wait for the next commit; after the last one they are lost.
  if (attempt.Code != 0) {
    if (last) LoseUncommitted(attempt.Failure);
    return;
  }
  Stored(Path(), attempt);
}
