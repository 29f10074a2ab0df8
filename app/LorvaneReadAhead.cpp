#include "app/LorvaneReadAhead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include "mediainfo/moxError.h"

namespace {

// Where the ID3v2 tag that head begins with ends (header, body and footer); 0 without one.
int64_t DeclaredTagEnd(const uint8_t* head, size_t size) {
  if (size < 10 || head[0] != 'I' || head[1] != 'D' || head[2] != '3') return 0;
  const int64_t body = (int64_t(head[6] & 0x7f) << 21) | (int64_t(head[7] & 0x7f) << 14) |
                       (int64_t(head[8] & 0x7f) << 7) | int64_t(head[9] & 0x7f);
  const bool footer = head[3] == 4 && (head[5] & 0x10) != 0;
  return 10 + body + (footer ? 10 : 0);
}

// Whether the first page of fd is in memory, when a read asking only for bytes in memory
// would not wait: a page marked for the kernel's own read-ahead refuses that read too. A page
// still being read from the storage does not count.
bool FirstPageInMemory(int fd) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* map = ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return false;
  unsigned char resident = 0;
  const bool inMemory = ::mincore(map, page, &resident) == 0 && (resident & 1) != 0;
  ::munmap(map, page);
  return inMemory;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A file read through what was read ahead: the first and last bytes from memory, anything
// else from the descriptor, which it owns.
class TFetchedStream final : public TmoxStream {
public:
  explicit TFetchedStream(TFetchedFile& file)
      : fd_(file.Fd), head_(file.Head()), headSize_(file.HeadSize), tail_(file.Tail), tailSize_(file.TailSize),
        tailPos_(file.Stat.st_size - static_cast<int64_t>(file.TailSize)) {
    file.Fd = -1;
    SetBytes(nullptr, file.Stat.st_size);
  }
  ~TFetchedStream() override { ::close(fd_); }
  TFetchedStream(const TFetchedStream&) = delete;
  TFetchedStream& operator=(const TFetchedStream&) = delete;

protected:
  size_t ReadAt(int64_t pos, void* buffer, size_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
      const int64_t at = pos + static_cast<int64_t>(done);
      const size_t want = count - done;
      size_t n = 0;
      if (at < static_cast<int64_t>(headSize_)) {
        n = std::min(want, headSize_ - static_cast<size_t>(at));
        std::memcpy(out + done, head_ + at, n);
      } else if (tailSize_ > 0 && at >= tailPos_) {
        if (at >= Size()) break;
        n = std::min(want, static_cast<size_t>(Size() - at));
        std::memcpy(out + done, tail_ + (at - tailPos_), n);
      } else {
        const size_t gap = tailSize_ == 0 ? want : std::min(want, static_cast<size_t>(tailPos_ - at));
        n = ReadFully(fd_, out + done, gap, at);
        if (n == 0) break;
      }
      done += n;
    }
    return done;
  }

private:
  int fd_;
  const uint8_t* head_;
  size_t headSize_;
  const uint8_t* tail_;
  size_t tailSize_;
  int64_t tailPos_;
};

}  // namespace

TFetchedFile::~TFetchedFile() {
  if (Fd >= 0) ::close(Fd);
}

void TFetchedFile::Clear() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
  ReadAtItsTurn = false;
  HeadSize = 0;
  Body = nullptr;
  BodySize = 0;
  TailSize = 0;
}

bool TFetchedFile::Fetch(const std::string& path, const std::function<uint8_t*(int64_t)>& bodyBuffer, bool probe,
                         std::span<uint8_t> scratch) {
  // A path too long to open by name is left to the taker.
  if (path.size() >= PATH_MAX) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (::fstat(fd, &Stat) != 0 || !S_ISREG(Stat.st_mode)) {
    ::close(fd);
    return false;
  }
  Fd = fd;
  const int64_t size = Stat.st_size;
  const size_t headWant = static_cast<size_t>(std::min<int64_t>(size, kHeadSize));
  // Probing, the first read asks only for what is in memory: a file that is not is the sign
  // that reading ahead pays.
  bool cold = false;
  HeadSize = 0;
  if (probe && headWant > 0) {
    iovec head{Start, headWant};
    const ssize_t cached = ::preadv2(fd, &head, 1, 0, RWF_NOWAIT);
    if (cached == static_cast<ssize_t>(headWant))
      HeadSize = headWant;
    else
      cold = !(cached < 0 && errno == EAGAIN && FirstPageInMemory(fd));
  }
  if (HeadSize < headWant) HeadSize = ReadFully(fd, Start, headWant, 0);
  const int64_t tagEnd = std::min(DeclaredTagEnd(Start, HeadSize), size);
  if (HeadSize == kHeadSize && tagEnd > static_cast<int64_t>(kHeadSize)) {
    if (uint8_t* body = bodyBuffer(tagEnd)) {
      Body = body;
      BodySize = tagEnd;
      std::memcpy(Body, Start, kHeadSize);
      HeadSize = kHeadSize + ReadFully(fd, Body + kHeadSize, static_cast<size_t>(tagEnd) - kHeadSize, kHeadSize);
    } else if (!scratch.empty()) {
      // No room to keep the tag: it is read all the same, through the scratch buffer, so that
      // the storage delivers it now and the taker reads it from memory at its turn.
      for (int64_t at = kHeadSize; at < tagEnd;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(scratch.size()), tagEnd - at));
        const size_t n = ReadFully(fd, scratch.data(), want, at);
        if (n == 0) break;
        at += static_cast<int64_t>(n);
      }
    }
  }
  const int64_t tailPos = std::max<int64_t>(static_cast<int64_t>(HeadSize), size - static_cast<int64_t>(kTailSize));
  if (tailPos < size) {
    const size_t want = static_cast<size_t>(size - tailPos);
    TailSize = ReadFully(fd, Tail, want, tailPos) == want ? want : 0;
  }
  return cold;
}

std::unique_ptr<TmoxStream> TFetchedFile::TakeStream(const std::string& path) {
  if (Fd < 0) return nullptr;
  struct stat now{};
  if (!ReadAtItsTurn &&
      (::stat(path.c_str(), &now) != 0 || now.st_dev != Stat.st_dev || now.st_ino != Stat.st_ino ||
       now.st_size != Stat.st_size || !SameTime(now.st_mtim, Stat.st_mtim) || !SameTime(now.st_ctim, Stat.st_ctim)))
    return nullptr;
  return std::make_unique<TFetchedStream>(*this);
}

TReadAhead::TReadAhead(int files, int64_t bytes, std::function<bool()> stopped,
                       std::function<void(const std::string&)> onFetched)
    : files_(std::max(files, 1)), bytes_(bytes), refill_(std::max(files_ / 4, 1)), stopped_(std::move(stopped)),
      onFetched_(std::move(onFetched)) {
  slotsSize_ = static_cast<size_t>(files_ + 1) * kSlotBytes;
  void* mapped = ::mmap(nullptr, slotsSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped != MAP_FAILED) {
    slots_ = static_cast<uint8_t*>(mapped);
    for (int i = files_; i >= 0; --i) freeSlots_.push_back(i);
  }
}

TReadAhead::~TReadAhead() {
  Close();
  // No thread is added after Close.
  for (std::thread& thread : threads_) thread.join();
  for (const auto& item : waiting_) ReleaseBody(item->File);
  if (current_) ReleaseBody(current_->File);
  if (slots_) ::munmap(slots_, slotsSize_);
}

int TReadAhead::Threads() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(threads_.size());
}

void TReadAhead::AddThread() {
  if (closed_ || threads_.size() >= static_cast<size_t>(std::min(files_, kMaxThreads))) return;
  ++busyReaders_;
  threads_.emplace_back([this] { ReadLoop(); });
}

void TReadAhead::WakeReader() {
  if (idleReaders_ > readersWoken_ && unread_.size() > static_cast<size_t>(busyReaders_ + readersWoken_)) {
    ++readersWoken_;
    work_.notify_one();
  }
}

uint8_t* TReadAhead::BodyBuffer(int64_t size) {
  std::lock_guard lock(bodyMutex_);
  if (size <= kSlotBytes) {
    if (freeSlots_.empty()) return nullptr;
    const int slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slots_ + static_cast<size_t>(slot) * kSlotBytes;
  }
  if (bytesHeld_ + size > bytes_) return nullptr;
  void* body = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (body == MAP_FAILED) return nullptr;
  bytesHeld_ += size;
  return static_cast<uint8_t*>(body);
}

void TReadAhead::ReleaseBody(TFetchedFile& file) {
  if (!file.Body) return;
  if (file.BodySize <= kSlotBytes && file.BodySize > kSlotKeptBytes)
    ::madvise(file.Body + kSlotKeptBytes, static_cast<size_t>(file.BodySize - kSlotKeptBytes), MADV_DONTNEED);
  std::lock_guard lock(bodyMutex_);
  if (file.BodySize <= kSlotBytes) {
    freeSlots_.push_back(static_cast<int>((file.Body - slots_) / kSlotBytes));
  } else {
    ::munmap(file.Body, static_cast<size_t>(file.BodySize));
    bytesHeld_ -= file.BodySize;
  }
  file.Body = nullptr;
}

void TReadAhead::PutFolder(const std::string& dir) { Put(EKind::Folder, dir); }

void TReadAhead::PutFile(const std::string& path) { Put(EKind::File, path); }

void TReadAhead::PutEnd(std::optional<QString> error) { Put(EKind::End, std::string(), std::move(error)); }

void TReadAhead::Put(EKind kind, const std::string& path, std::optional<QString> error) {
  const bool file = kind == EKind::File;
  std::unique_lock lock(mutex_);
  // Folders take room too, so that a chain of empty folders cannot grow the window. The end
  // never waits.
  auto hasRoom = [&] {
    return closed_ || kind == EKind::End ||
           ((!file || filesWaiting_ < files_) && waiting_.size() < static_cast<size_t>(4 * files_));
  };
  if (!hasRoom()) {
    walkerWaiting_ = true;
    room_.wait(lock, hasRoom);
    walkerWaiting_ = false;
  }
  if (closed_) {
    if (kind == EKind::End) return;
    throw EmoxError("");
  }
  std::unique_ptr<TItem> item;
  if (spare_.empty()) {
    // Not value-initialised: the byte buffers are filled by the read, not cleared first.
    item.reset(new TItem);
  } else {
    item = std::move(spare_.back());
    spare_.pop_back();
  }
  item->Kind = kind;
  item->Path = path;
  item->Error = std::move(error);
  if (file) {
    ++filesWaiting_;
    unread_.push_back(item.get());
  }
  waiting_.push_back(std::move(item));
  if (file) WakeReader();
  if (takerWaiting_ && waiting_.size() == 1) ready_.notify_one();
}

void TReadAhead::WaitForFront(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (!waiting_.empty()) {
      TItem& front = *waiting_.front();
      if (front.Kind != EKind::File || front.Fetched.load(std::memory_order_acquire)) return;
      if (!front.Taken) {
        // A stop leaves unread files unread; otherwise a file no thread has started on yet
        // is read here rather than waited for. Files not in memory are the sign that the
        // files ahead are worth reading ahead: the pool, all busy, grows by one.
        if (stopped_()) return;
        front.Taken = true;
        unread_.pop_front();
        lock.unlock();
        const bool cold = Fetch(front, false);
        front.Fetched.store(true, std::memory_order_relaxed);
        lock.lock();
        coldInARow_ = cold ? coldInARow_ + 1 : 0;
        if (coldInARow_ >= kColdToGrow && idleReaders_ == 0) AddThread();
        return;
      }
      // Being read: the pool, all busy, grows by one; a read about to finish is waited for
      // without sleeping.
      if (idleReaders_ == 0) AddThread();
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (!front.Fetched.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      lock.lock();
      if (front.Fetched.load(std::memory_order_acquire)) return;
    }
    // The stop is a flag of the caller's, set without this lock: look again now and then.
    takerWaiting_ = true;
    ready_.wait_for(lock, std::chrono::milliseconds(50));
    takerWaiting_ = false;
  }
}

TReadAhead::TItem& TReadAhead::Next() {
  if (current_) {
    ReleaseBody(current_->File);
    current_->File.Clear();
    current_->Taken = false;
    current_->Fetched.store(false, std::memory_order_relaxed);
  }
  std::unique_lock lock(mutex_);
  if (current_) spare_.push_back(std::move(current_));
  WaitForFront(lock);
  current_ = std::move(waiting_.front());
  waiting_.pop_front();
  if (current_->Kind == EKind::File) {
    --filesWaiting_;
    // A stop can leave the front unread.
    if (!current_->Taken) unread_.pop_front();
  }
  // The walking thread, once it waits, fills a quarter of the window at a time.
  if (walkerWaiting_ && filesWaiting_ <= files_ - refill_ &&
      waiting_.size() <= static_cast<size_t>(4 * files_ - refill_))
    room_.notify_one();
  return *current_;
}

void TReadAhead::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  work_.notify_all();
  room_.notify_all();
}

bool TReadAhead::Fetch(TItem& item, bool ahead, std::span<uint8_t> scratch) {
  bool cold = false;
  try {
    // The taker reads the rest of a tag of its own through the stream, as a walk of its own
    // would: a buffer would only add a copy.
    item.File.ReadAtItsTurn = !ahead;
    cold = item.File.Fetch(
        item.Path, [this, ahead](int64_t size) { return ahead ? BodyBuffer(size) : nullptr; }, !ahead, scratch);
    if (ahead && onFetched_) onFetched_(item.Path);
  } catch (const std::exception&) {
    // The taker reads a file whose read-ahead failed itself.
    if (item.File.Fd >= 0) ::close(item.File.Fd);
    item.File.Fd = -1;
  }
  return cold;
}

void TReadAhead::ReadLoop() {
  pthread_setname_np(pthread_self(), "lorvane-read");
  // Mapped rather than allocated: a reading thread keeps no heap of its own.
  void* mapped = ::mmap(nullptr, kScratchBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const std::span<uint8_t> scratch(mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped),
                                   mapped == MAP_FAILED ? 0 : kScratchBytes);
  ReadFiles(scratch);
  if (!scratch.empty()) ::munmap(scratch.data(), scratch.size());
}

void TReadAhead::ReadFiles(std::span<uint8_t> scratch) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Started or woken busy: counts as busy until it finds nothing to read.
    if (unread_.empty() || stopped_()) {
      --busyReaders_;
      ++idleReaders_;
      work_.wait(lock, [&] { return closed_ || (!stopped_() && !unread_.empty()); });
      --idleReaders_;
      if (readersWoken_ > 0) --readersWoken_;
      ++busyReaders_;
    }
    if (closed_) return;
    TItem* item = unread_.front();
    unread_.pop_front();
    item->Taken = true;
    lock.unlock();
    Fetch(*item, true, scratch);
    lock.lock();
    item->Fetched.store(true, std::memory_order_release);
    if (takerWaiting_ && item == waiting_.front().get()) ready_.notify_one();
  }
}
