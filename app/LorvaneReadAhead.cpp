#include "app/LorvaneReadAhead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "mediainfo/moxError.h"

namespace {

// Reads up to count bytes at pos; returns how many it read.
size_t ReadAll(int fd, uint8_t* out, size_t count, int64_t pos) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, pos + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Where the ID3v2 tag that head begins with ends (header, body and footer); 0 without one.
int64_t DeclaredTagEnd(const uint8_t* head, size_t size) {
  if (size < 10 || head[0] != 'I' || head[1] != 'D' || head[2] != '3') return 0;
  const int64_t body = (int64_t(head[6] & 0x7f) << 21) | (int64_t(head[7] & 0x7f) << 14) |
                       (int64_t(head[8] & 0x7f) << 7) | int64_t(head[9] & 0x7f);
  const bool footer = head[3] == 4 && (head[5] & 0x10) != 0;
  return 10 + body + (footer ? 10 : 0);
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
        n = ReadAll(fd_, out + done, gap, at);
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

void TFetchedFile::Fetch(const std::string& path, const std::function<uint8_t*(int64_t)>& bodyBuffer) {
  // A path too long to open by name is left to the taker.
  if (path.size() >= PATH_MAX) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (::fstat(fd, &Stat) != 0 || !S_ISREG(Stat.st_mode)) {
    ::close(fd);
    return;
  }
  Fd = fd;
  const int64_t size = Stat.st_size;
  HeadSize = ReadAll(fd, Start, static_cast<size_t>(std::min<int64_t>(size, kHeadSize)), 0);
  const int64_t tagEnd = std::min(DeclaredTagEnd(Start, HeadSize), size);
  if (HeadSize == kHeadSize && tagEnd > static_cast<int64_t>(kHeadSize)) {
    if (uint8_t* body = bodyBuffer(tagEnd)) {
      Body = body;
      BodySize = tagEnd;
      std::memcpy(Body, Start, kHeadSize);
      HeadSize = kHeadSize + ReadAll(fd, Body + kHeadSize, static_cast<size_t>(tagEnd) - kHeadSize, kHeadSize);
    }
  }
  const int64_t tailPos = std::max<int64_t>(static_cast<int64_t>(HeadSize), size - static_cast<int64_t>(kTailSize));
  if (tailPos < size) {
    const size_t want = static_cast<size_t>(size - tailPos);
    TailSize = ReadAll(fd, Tail, want, tailPos) == want ? want : 0;
  }
}

std::unique_ptr<TmoxStream> TFetchedFile::TakeStream(const std::string& path) {
  if (Fd < 0) return nullptr;
  struct stat now{};
  if (::stat(path.c_str(), &now) != 0 || now.st_dev != Stat.st_dev || now.st_ino != Stat.st_ino ||
      now.st_size != Stat.st_size || !SameTime(now.st_mtim, Stat.st_mtim) || !SameTime(now.st_ctim, Stat.st_ctim))
    return nullptr;
  return std::make_unique<TFetchedStream>(*this);
}

TReadAhead::TReadAhead(int files, int64_t bytes, std::function<bool()> stopped,
                       std::function<void(const std::string&)> onFetched)
    : files_(std::max(files, 1)), bytes_(bytes), stopped_(std::move(stopped)), onFetched_(std::move(onFetched)) {
  slotsSize_ = static_cast<size_t>(files_ + 1) * kSlotBytes;
  void* mapped = ::mmap(nullptr, slotsSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped != MAP_FAILED) {
    slots_ = static_cast<uint8_t*>(mapped);
    for (int i = files_; i >= 0; --i) freeSlots_.push_back(i);
  }
  const int threads = std::min(files_, kMaxThreads);
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ReadLoop(); });
}

TReadAhead::~TReadAhead() {
  Close();
  for (std::thread& thread : threads_) thread.join();
  for (const auto& item : waiting_) ReleaseBody(item->File);
  if (current_) ReleaseBody(current_->File);
  if (slots_) ::munmap(slots_, slotsSize_);
}

uint8_t* TReadAhead::BodyBuffer(int64_t size) {
  std::lock_guard lock(mutex_);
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
  if (file.BodySize <= kSlotBytes) {
    freeSlots_.push_back(static_cast<int>((file.Body - slots_) / kSlotBytes));
  } else {
    ::munmap(file.Body, static_cast<size_t>(file.BodySize));
    bytesHeld_ -= file.BodySize;
  }
  file.Body = nullptr;
}

void TReadAhead::PutFolder(const std::string& dir) {
  auto item = std::make_unique<TItem>();
  item->Kind = EKind::Folder;
  item->Path = dir;
  Put(std::move(item));
}

void TReadAhead::PutFile(const std::string& path) {
  auto item = std::make_unique<TItem>();
  item->Path = path;
  Put(std::move(item));
}

void TReadAhead::Put(std::unique_ptr<TItem> item) {
  const bool file = item->Kind == EKind::File;
  std::unique_lock lock(mutex_);
  // Folders take room too, so that a chain of empty folders cannot grow the window.
  room_.wait(lock, [&] {
    return closed_ || ((!file || filesWaiting_ < files_) && waiting_.size() < static_cast<size_t>(4 * files_));
  });
  if (closed_) throw EmoxError("");
  waiting_.push_back(std::move(item));
  if (file) {
    ++filesWaiting_;
    work_.notify_one();
  }
  ready_.notify_one();
}

void TReadAhead::PutEnd(std::optional<QString> error) {
  auto item = std::make_unique<TItem>();
  item->Kind = EKind::End;
  item->Error = std::move(error);
  std::lock_guard lock(mutex_);
  if (closed_) return;
  waiting_.push_back(std::move(item));
  ready_.notify_one();
}

TReadAhead::TItem* TReadAhead::FirstUntaken() const {
  for (const auto& item : waiting_)
    if (item->Kind == EKind::File && !item->Taken) return item.get();
  return nullptr;
}

TReadAhead::TItem& TReadAhead::Next() {
  std::unique_lock lock(mutex_);
  if (current_) {
    ReleaseBody(current_->File);
    current_.reset();
  }
  for (;;) {
    if (!waiting_.empty()) {
      TItem& front = *waiting_.front();
      if (front.Kind != EKind::File || front.Fetched) break;
      if (!front.Taken) {
        // A stop leaves unread files unread; otherwise a file no thread has started on yet
        // is read here rather than waited for.
        if (stopped_()) break;
        front.Taken = true;
        lock.unlock();
        Fetch(front);
        lock.lock();
        break;
      }
    }
    // The stop is a flag of the caller's, set without this lock: look again now and then.
    ready_.wait_for(lock, std::chrono::milliseconds(50));
  }
  current_ = std::move(waiting_.front());
  waiting_.pop_front();
  if (current_->Kind == EKind::File) --filesWaiting_;
  room_.notify_one();
  return *current_;
}

void TReadAhead::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  work_.notify_all();
  room_.notify_all();
}

void TReadAhead::Fetch(TItem& item) {
  try {
    item.File.Fetch(item.Path, [this](int64_t size) { return BodyBuffer(size); });
    if (onFetched_) onFetched_(item.Path);
  } catch (const std::exception&) {
    // The taker reads a file whose read-ahead failed itself.
    if (item.File.Fd >= 0) ::close(item.File.Fd);
    item.File.Fd = -1;
  }
}

void TReadAhead::ReadLoop() {
  pthread_setname_np(pthread_self(), "lorvane-read");
  std::unique_lock lock(mutex_);
  for (;;) {
    TItem* item = nullptr;
    work_.wait(lock, [&] { return closed_ || (!stopped_() && (item = FirstUntaken()) != nullptr); });
    if (closed_) return;
    item->Taken = true;
    lock.unlock();
    Fetch(*item);
    lock.lock();
    item->Fetched = true;
    if (item == waiting_.front().get()) ready_.notify_one();
  }
}
