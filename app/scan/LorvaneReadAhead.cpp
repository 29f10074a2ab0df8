#include "app/scan/LorvaneReadAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "mediainfo/moxError.h"

namespace {

// The window's buffers, mapped once and kept for the whole scan: their pages are never given
// back, so each is touched at most once however many tags pass through it. One slot of
// TReadAhead::kSlotBytes for each file the window holds and the one taken; an area of the byte
// budget for larger tags, handed out first fit in whole units so that the pages in use stay
// the lowest; one scratch buffer for each reading thread. Nothing is allocated after the start,
// so a reading thread keeps no heap of its own.
class TBodyPool {
public:
  TBodyPool(int slotCount, int64_t bytes, int threads);
  ~TBodyPool();
  TBodyPool(const TBodyPool&) = delete;
  TBodyPool& operator=(const TBodyPool&) = delete;

  // A buffer of at least size bytes; null when the slots or the budget have no room.
  uint8_t* Grant(int64_t size);
  // Gives back what Grant gave for size bytes.
  void Release(uint8_t* body, int64_t size);
  // The scratch buffer of reading thread index; empty when there is none.
  std::span<uint8_t> Scratch(size_t index) const;

private:
  // The area is handed out in units of this many bytes.
  static constexpr size_t kUnit = 4096;

  bool UnitUsed(size_t unit) const { return (used_[unit / 64] >> (unit % 64)) & 1; }
  void MarkUnits(size_t first, size_t count, bool used);

  std::mutex mutex_;
  uint8_t* mapped_ = nullptr;
  size_t mappedSize_ = 0;
  uint8_t* slots_ = nullptr;
  std::vector<int> freeSlots_;
  uint8_t* area_ = nullptr;
  size_t units_ = 0;
  // One bit a unit of the area, set while it is granted.
  std::vector<uint64_t> used_;
  uint8_t* scratch_ = nullptr;
  size_t threads_ = 0;
};

TBodyPool::TBodyPool(int slotCount, int64_t bytes, int threads) {
  const size_t slotsSize = static_cast<size_t>(slotCount) * TReadAhead::kSlotBytes;
  const size_t units = (static_cast<size_t>(std::max<int64_t>(bytes, 0)) + kUnit - 1) / kUnit;
  const size_t scratchSize = static_cast<size_t>(threads) * TReadAhead::kScratchBytes;
  const size_t size = slotsSize + units * kUnit + scratchSize;
  if (size == 0) return;
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  mapped_ = static_cast<uint8_t*>(mapped);
  mappedSize_ = size;
  slots_ = mapped_;
  // Handed out last in, first out: the slots in use stay the same few while files are in memory.
  freeSlots_.reserve(static_cast<size_t>(slotCount));
  for (int i = slotCount - 1; i >= 0; --i) freeSlots_.push_back(i);
  area_ = mapped_ + slotsSize;
  units_ = units;
  used_.assign((units + 63) / 64, 0);
  scratch_ = area_ + units * kUnit;
  threads_ = static_cast<size_t>(threads);
}

TBodyPool::~TBodyPool() {
  if (mapped_) ::munmap(mapped_, mappedSize_);
}

void TBodyPool::MarkUnits(size_t first, size_t count, bool used) {
  for (size_t unit = first; unit < first + count; ++unit) {
    const uint64_t bit = uint64_t{1} << (unit % 64);
    used_[unit / 64] = used ? used_[unit / 64] | bit : used_[unit / 64] & ~bit;
  }
}

uint8_t* TBodyPool::Grant(int64_t size) {
  std::lock_guard lock(mutex_);
  if (size <= TReadAhead::kSlotBytes) {
    if (freeSlots_.empty()) return nullptr;
    const int slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slots_ + static_cast<size_t>(slot) * TReadAhead::kSlotBytes;
  }
  const size_t count = (static_cast<size_t>(size) + kUnit - 1) / kUnit;
  if (count > units_) return nullptr;
  // The lowest run of count free units.
  size_t run = 0;
  for (size_t unit = 0; unit < units_; ++unit) {
    if (run == 0 && unit % 64 == 0 && used_[unit / 64] == ~uint64_t{0}) {
      unit += 63;
      continue;
    }
    if (UnitUsed(unit)) {
      run = 0;
    } else if (++run == count) {
      const size_t first = unit + 1 - count;
      MarkUnits(first, count, true);
      return area_ + first * kUnit;
    }
  }
  return nullptr;
}

void TBodyPool::Release(uint8_t* body, int64_t size) {
  std::lock_guard lock(mutex_);
  if (size <= TReadAhead::kSlotBytes) {
    freeSlots_.push_back(static_cast<int>((body - slots_) / TReadAhead::kSlotBytes));
  } else {
    MarkUnits(static_cast<size_t>(body - area_) / kUnit, (static_cast<size_t>(size) + kUnit - 1) / kUnit, false);
  }
}

std::span<uint8_t> TBodyPool::Scratch(size_t index) const {
  if (index >= threads_) return {};
  return {scratch_ + index * TReadAhead::kScratchBytes, TReadAhead::kScratchBytes};
}

}  // namespace

// What the window's threads share. Reading threads hold it too, so that a thread left to a
// read that never ends touches nothing freed when it returns.
class TReadAhead::TState : public std::enable_shared_from_this<TState> {
public:
  TState(int files, int64_t bytes, const TDescriptorShare& share, std::function<bool()> stopped,
         std::function<void(const std::string&)> onFetched);
  ~TState();

  void Put(EKind kind, TWalkedFile file, int folderError = 0, TWalkEnd end = {});
  TItem& Next();
  void Close();
  // Closes, then joins the threads; those still reading after a while are left to their read.
  void Shut();
  int Threads();

private:
  struct TReader {
    pthread_t Thread{};
    bool Reading = false;
  };
  // What a reading thread starts with: the state it shares, and its index.
  struct TReaderStart {
    std::shared_ptr<TState> State;
    size_t Index = 0;
  };

  std::unique_ptr<TItem> NewItem();
  void Recycle();
  void ReleaseBody(TItem& item);
  // The stop as the taker sees it, passed on to the reading threads.
  bool Stopped();
  void WaitForFront(std::unique_lock<std::mutex>& lock);
  bool ReadFrontAtTurn(TItem& front, std::unique_lock<std::mutex>& lock);
  EFetch ReadAtTurn(TItem& item, bool probe);
  bool AddThread();
  bool StartReader(size_t index);
  static void* ReaderMain(void* start);
  void WakeReader();
  void ReadAhead(TItem& item, std::span<uint8_t> scratch);
  void ReadLoop(size_t index);
  void ReadFiles(size_t index, std::span<uint8_t> scratch);
  // Whether a reading thread has a file to read: any unread one, or, in a window of one file,
  // only the one the taker handed over at its turn.
  bool HasWork() const;

  // The most files waiting in the window.
  const int files_;
  // The most bytes of tags larger than a slot held at once.
  const int64_t bytes_;
  // The walking thread, once it found the window full, waits until this many files are free.
  const int refill_;
  // A window of one file: each file is read at its turn, never ahead of it.
  const bool atTurn_;
  // The most reading threads; 1 for a window of one file, 0 where descriptors leave no room.
  const int maxThreads_;
  // The most items waiting that hold a folder the item before them does not: a bound on the
  // folders the window holds open.
  const int maxFolders_;
  // Called by the taker only: a reading thread may outlive the window's owner.
  const std::function<bool()> stopped_;
  // Called by the reading threads without mutex_, never after Shut returns.
  const std::function<void(const std::string&)> onFetched_;
  // Set once the taker saw the stop or the window closed; what the reading threads look at,
  // without mutex_.
  std::atomic<bool> halted_{false};

  // The buffers tags are read ahead into, and the reading threads' scratch buffers; guarded by
  // its own lock.
  TBodyPool pool_;
  // The taker's buffer for the files it reads at their turn; the taker's alone.
  TTurnBuffer turnBuffer_;

  // Guards every field below, and the Taken and Handed flags of the items in waiting_. An item's
  // Fetched and Outcome belong to the thread that took it until its Done is set.
  std::mutex mutex_;
  // Idle reading threads wait on it: a file to read ahead, the stop, or the window closed.
  std::condition_variable work_;
  // The taker waits on it: the front item may be ready.
  std::condition_variable ready_;
  // The walking thread waits on it: the window has room, or closed.
  std::condition_variable room_;
  // Shut waits on it: a read ahead or a callback ended.
  std::condition_variable quiet_;
  // The items put and not yet taken, in walk order.
  std::deque<std::unique_ptr<TItem>> waiting_;
  // The files in waiting_ no thread has started on, in walk order.
  std::deque<TItem*> unread_;
  // The item Next returned last; the taker's alone.
  std::unique_ptr<TItem> current_;
  // Items taken and done with, kept for the next ones: a scan makes no item per file.
  std::vector<std::unique_ptr<TItem>> spare_;
  // The walk's end, made with the window: a walk that ran out of memory can still end.
  std::unique_ptr<TItem> end_;
  // Items a stop left to a read still running: never reused.
  std::vector<std::unique_ptr<TItem>> abandoned_;
  // The files in waiting_; at most files_.
  int filesWaiting_ = 0;
  // The items in waiting_ marked NewFolder; at most maxFolders_.
  int foldersWaiting_ = 0;
  // The folder of the item put last.
  TFolderFd lastFolder_;
  // Reading threads not waiting on work_: reading, or about to look for a file.
  int busyReaders_ = 0;
  // Reading threads waiting on work_.
  int idleReaders_ = 0;
  // Idle reading threads already woken that have not yet taken the lock.
  int readersWoken_ = 0;
  // Reading threads within a read ahead; Shut waits a while for none.
  int reading_ = 0;
  // Reading threads within onFetched_; Shut waits for none.
  int inCallback_ = 0;
  // The walking thread waits on room_.
  bool walkerWaiting_ = false;
  // The taker waits on ready_.
  bool takerWaiting_ = false;
  // Close or Shut was called: the walk's next Put throws and the reading threads end.
  bool closed_ = false;
  // The reading threads, each marked while within a read.
  std::vector<TReader> threads_;
};

namespace {

// The stack of a reading thread.
constexpr size_t kReaderStackBytes = 256 << 10;
// Above this limit descriptors are not counted: they do not run short.
constexpr rlim_t kCountedLimit = 1 << 16;

// The descriptors open in the process now, of those below limit: listed where the system lists
// them, else asked one by one.
int OpenDescriptors(int limit) {
  int open = 0;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own && fd < limit) ++open;
    }
    ::closedir(listing);
    return open;
  }
  for (int fd = 0; fd < limit; ++fd)
    if (::fcntl(fd, F_GETFD) != -1) ++open;
  return open;
}

}  // namespace

TDescriptorShare TDescriptorShare::Now(int files) {
  // A folder for every item the window holds.
  const int mostFolders = 4 * std::max(files, 1);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > kCountedLimit)
    return {0, 0, TReadAhead::kMaxThreads, mostFolders};
  TDescriptorShare share;
  share.Limit = static_cast<int>(limit.rlim_cur);
  // The window's least: one folder waiting, the one put last and the one taken, and one reading
  // thread, to which the taker leaves a read that may never return, so that a stop still ends the run.
  share.Needed = OpenDescriptors(share.Limit) + 2 * kWalkDescriptors + kTaker + kArchive + 4;
  const int rest = std::max(share.Limit - share.Needed, 0);
  share.Readers = std::min(1 + rest / 2, TReadAhead::kMaxThreads);
  share.Folders = std::min(1 + rest - (share.Readers - 1), mostFolders);
  return share;
}

TReadAhead::TState::TState(int files, int64_t bytes, const TDescriptorShare& share, std::function<bool()> stopped,
                           std::function<void(const std::string&)> onFetched)
    : files_(std::max(files, 1)),
      bytes_(bytes),
      refill_(std::max(files_ / 4, 1)),
      atTurn_(files_ == 1),
      maxThreads_(std::min({files_, kMaxThreads, share.Readers})),
      maxFolders_(std::max(share.Folders, 1)),
      stopped_(std::move(stopped)),
      onFetched_(std::move(onFetched)),
      // Only reading threads read into the pool.
      pool_(maxThreads_ > 0 ? files_ + 1 : 0, maxThreads_ > 0 ? bytes_ : 0, maxThreads_) {
  // Adding a thread allocates nothing but the thread itself, and keeping an item nothing.
  threads_.reserve(static_cast<size_t>(maxThreads_));
  spare_.reserve(static_cast<size_t>(4 * files_ + 2));
  end_ = std::make_unique<TItem>();
}

// The pool goes with the state, and with it every buffer an item still holds.
TReadAhead::TState::~TState() = default;

void TReadAhead::TState::Shut() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  work_.notify_all();
  room_.notify_all();
  // A read of ordinary storage ends soon; one that does not is left to its thread.
  quiet_.wait_for(lock, std::chrono::milliseconds(500), [&] { return reading_ == 0 && inCallback_ == 0; });
  quiet_.wait(lock, [&] { return inCallback_ == 0; });
  std::vector<pthread_t> joined;
  for (const TReader& reader : threads_) {
    if (reader.Reading)
      pthread_detach(reader.Thread);
    else
      joined.push_back(reader.Thread);
  }
  lock.unlock();
  for (const pthread_t thread : joined) pthread_join(thread, nullptr);
}

int TReadAhead::TState::Threads() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(threads_.size());
}

bool TReadAhead::TState::AddThread() {
  if (closed_ || threads_.size() >= static_cast<size_t>(maxThreads_)) return !threads_.empty();
  // A thread that cannot start (a limit on threads or memory) only slows the scan.
  if (!StartReader(threads_.size())) return !threads_.empty();
  ++busyReaders_;
  return true;
}

bool TReadAhead::TState::StartReader(size_t index) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // A read needs little stack: a small one leaves the address space to the rest where it is
  // limited (ulimit -v).
  pthread_attr_setstacksize(&attributes, kReaderStackBytes);
  auto* start = new (std::nothrow) TReaderStart{shared_from_this(), index};
  pthread_t thread{};
  const bool started = start != nullptr && pthread_create(&thread, &attributes, &TState::ReaderMain, start) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    delete start;
    return false;
  }
  // The thread takes mutex_, held here, before it looks at its entry.
  threads_.push_back({thread, false});
  return true;
}

void* TReadAhead::TState::ReaderMain(void* start) {
  const std::unique_ptr<TReaderStart> reader(static_cast<TReaderStart*>(start));
  reader->State->ReadLoop(reader->Index);
  return nullptr;
}

void TReadAhead::TState::WakeReader() {
  if (idleReaders_ > readersWoken_ && unread_.size() > static_cast<size_t>(busyReaders_ + readersWoken_)) {
    ++readersWoken_;
    work_.notify_one();
  }
}

void TReadAhead::TState::ReleaseBody(TItem& item) {
  TFetchedFile& file = item.Fetched;
  if (!file.Body) return;
  if (item.AtTurn)
    turnBuffer_.Trim();
  else
    pool_.Release(file.Body, file.BodySize);
  file.Body = nullptr;
}

std::unique_ptr<TReadAhead::TItem> TReadAhead::TState::NewItem() {
  if (spare_.empty()) {
    // Not value-initialised: the byte buffers are filled by the read, not cleared first.
    return std::unique_ptr<TItem>(new TItem);
  }
  std::unique_ptr<TItem> item = std::move(spare_.back());
  spare_.pop_back();
  return item;
}

void TReadAhead::TState::Put(EKind kind, TWalkedFile file, int folderError, TWalkEnd end) {
  const bool isFile = kind == EKind::File;
  std::unique_lock lock(mutex_);
  const bool newFolder = kind != EKind::End && file.Folder != lastFolder_;
  // Folders take room too, so that a chain of empty folders cannot grow the window. The end
  // never waits.
  auto hasRoom = [&] {
    return closed_ || kind == EKind::End ||
           ((!isFile || filesWaiting_ < files_) && waiting_.size() < static_cast<size_t>(4 * files_) &&
            (!newFolder || foldersWaiting_ < maxFolders_));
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
  std::unique_ptr<TItem> item = kind == EKind::End && end_ ? std::move(end_) : NewItem();
  item->Kind = kind;
  item->File = std::move(file);
  item->FolderError = folderError;
  item->WalkEnd = std::move(end);
  item->NewFolder = newFolder;
  if (newFolder) {
    ++foldersWaiting_;
    lastFolder_ = item->File.Folder;
  }
  if (isFile) {
    ++filesWaiting_;
    unread_.push_back(item.get());
  }
  waiting_.push_back(std::move(item));
  if (isFile && !atTurn_) WakeReader();
  if (takerWaiting_ && waiting_.size() == 1) ready_.notify_one();
}

bool TReadAhead::TState::Stopped() {
  if (!halted_.load(std::memory_order_relaxed) && stopped_()) {
    halted_.store(true, std::memory_order_relaxed);
    work_.notify_all();
  }
  return halted_.load(std::memory_order_relaxed);
}

void TReadAhead::TState::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  halted_.store(true, std::memory_order_relaxed);
  work_.notify_all();
  room_.notify_all();
}

EFetch TReadAhead::TState::ReadAtTurn(TItem& item, bool probe) {
  item.AtTurn = true;
  try {
    return item.Fetched.Fetch(
        item.File, [this](int64_t size) { return turnBuffer_.Grant(size); }, probe, {}, [this] { return stopped_(); });
  } catch (const std::bad_alloc&) {
    // Not enough memory to hold its tag.
    item.Fetched.Body = nullptr;
    item.Fetched.Error = ENOMEM;
    item.Fetched.ReadFailed = true;
    return EFetch::Unreadable;
  }
}

bool TReadAhead::TState::ReadFrontAtTurn(TItem& front, std::unique_lock<std::mutex>& lock) {
  front.Taken = true;
  unread_.pop_front();
  // With no thread to leave it to, the file is read here whether in memory or not.
  const bool probe = maxThreads_ > 0;
  lock.unlock();
  EFetch outcome = ReadAtTurn(front, probe);
  lock.lock();
  // Not in memory: a reading thread reads it, the pool growing by one when all are busy.
  if (outcome == EFetch::WouldWait && idleReaders_ == 0 && !AddThread()) {
    lock.unlock();
    outcome = ReadAtTurn(front, false);
    lock.lock();
  }
  if (outcome != EFetch::WouldWait) {
    front.Outcome = outcome;
    front.Done.store(true, std::memory_order_relaxed);
    return true;
  }
  front.Taken = false;
  front.AtTurn = false;
  front.Handed = true;
  unread_.push_front(&front);
  if (idleReaders_ > readersWoken_) {
    ++readersWoken_;
    work_.notify_one();
  }
  return false;
}

void TReadAhead::TState::WaitForFront(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (!waiting_.empty()) {
      TItem& front = *waiting_.front();
      if (front.Kind != EKind::File || front.Done.load(std::memory_order_acquire)) return;
      // A stop leaves unread files unread and abandons those being read.
      if (Stopped()) return;
      if (!front.Taken && !front.Handed) {
        if (ReadFrontAtTurn(front, lock)) return;
        continue;
      }
      // Being read: the pool, all busy, grows by one; a read about to finish is waited for
      // without sleeping. A file handed back and not yet taken wakes an idle thread for it.
      if (idleReaders_ == 0)
        AddThread();
      else if (!front.Taken)
        work_.notify_one();
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (!front.Done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      lock.lock();
      if (front.Done.load(std::memory_order_acquire)) return;
    }
    // The stop is a flag of the caller's, set without this lock: look again now and then.
    takerWaiting_ = true;
    ready_.wait_for(lock, std::chrono::milliseconds(50));
    takerWaiting_ = false;
  }
}

void TReadAhead::TState::Recycle() {
  if (!current_) return;
  TItem& item = *current_;
  const bool abandoned = item.Kind == EKind::File && item.Taken && !item.Done.load(std::memory_order_acquire);
  if (!abandoned) {
    ReleaseBody(item);
    item.Fetched.Clear();
    item.Taken = item.AtTurn = item.Handed = false;
    // A spare item holds no folder open.
    item.File.Folder.reset();
    item.Outcome = EFetch::WouldWait;
    item.Done.store(false, std::memory_order_relaxed);
  }
  std::lock_guard lock(mutex_);
  (abandoned ? abandoned_ : spare_).push_back(std::move(current_));
}

TReadAhead::TItem& TReadAhead::TState::Next() {
  Recycle();
  std::unique_lock lock(mutex_);
  WaitForFront(lock);
  current_ = std::move(waiting_.front());
  waiting_.pop_front();
  const bool folderFreed = current_->NewFolder && foldersWaiting_-- == maxFolders_;
  if (current_->Kind == EKind::File) {
    --filesWaiting_;
    // A stop can leave the front unread.
    if (!current_->Taken) unread_.pop_front();
  }
  // The walking thread, once it waits, fills a quarter of the window at a time.
  // One waiting for a folder's room is woken as soon as there is some.
  if (walkerWaiting_ && (folderFreed || (filesWaiting_ <= files_ - refill_ &&
                                         waiting_.size() <= static_cast<size_t>(4 * files_ - refill_))))
    room_.notify_one();
  lock.unlock();
  // A tag there was no room for is read again, from memory, at its turn.
  if (current_->Kind == EKind::File && current_->Done.load(std::memory_order_acquire) &&
      current_->Outcome == EFetch::NoRoom && !stopped_())
    current_->Outcome = ReadAtTurn(*current_, false);
  return *current_;
}

void TReadAhead::TState::ReadAhead(TItem& item, std::span<uint8_t> scratch) {
  try {
    item.Outcome = item.Fetched.Fetch(
        item.File, [this](int64_t size) { return pool_.Grant(size); }, false, scratch,
        [this] { return halted_.load(std::memory_order_relaxed); });
  } catch (const std::exception&) {
    // The taker reads a file whose read ahead failed itself.
    ReleaseBody(item);
    item.Outcome = EFetch::NoRoom;
  }
}

void TReadAhead::TState::ReadLoop(size_t index) {
  pthread_setname_np(pthread_self(), "lorvane-read");
  try {
    ReadFiles(index, pool_.Scratch(index));
  } catch (const std::exception&) {
    // Nothing a reading thread does throws past a read; a thread that ends only slows the scan.
  }
}

void TReadAhead::TState::ReadFiles(size_t index, std::span<uint8_t> scratch) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Started or woken busy: counts as busy until it finds nothing to read.
    if (!closed_ && (!HasWork() || halted_.load(std::memory_order_relaxed))) {
      --busyReaders_;
      ++idleReaders_;
      // Every wake-up settles one wake, also one that finds the file already taken by the
      // taker: a wake left counted would keep the idle threads from ever being woken again.
      while (!closed_ && (halted_.load(std::memory_order_relaxed) || !HasWork())) {
        work_.wait(lock);
        if (readersWoken_ > 0) --readersWoken_;
      }
      --idleReaders_;
      ++busyReaders_;
    }
    if (closed_) return;
    TItem* item = unread_.front();
    unread_.pop_front();
    item->Taken = true;
    threads_[index].Reading = true;
    ++reading_;
    lock.unlock();
    ReadAhead(*item, scratch);
    lock.lock();
    threads_[index].Reading = false;
    --reading_;
    if (!closed_ && !atTurn_ && onFetched_) {
      ++inCallback_;
      lock.unlock();
      onFetched_(item->File.Path);
      lock.lock();
      --inCallback_;
    }
    quiet_.notify_all();
    item->Done.store(true, std::memory_order_release);
    if (takerWaiting_ && !waiting_.empty() && item == waiting_.front().get()) ready_.notify_one();
  }
}

bool TReadAhead::TState::HasWork() const { return !unread_.empty() && (!atTurn_ || unread_.front()->Handed); }

TReadAhead::TReadAhead(int files, int64_t bytes, std::function<bool()> stopped,
                       std::function<void(const std::string&)> onFetched, std::optional<TDescriptorShare> share)
    : state_(std::make_shared<TState>(files, bytes, share ? *share : TDescriptorShare::Now(files), std::move(stopped),
                                      std::move(onFetched))) {}

TReadAhead::~TReadAhead() { state_->Shut(); }

void TReadAhead::FolderEntered(const std::string& dir, const TFolderFd& folder) {
  state_->Put(EKind::Folder, {dir, 0, 0, true, true, 0, folder});
}

void TReadAhead::FolderUnreadable(const std::string& dir, int error) { state_->Put(EKind::Folder, {dir}, error); }

void TReadAhead::FileReached(TWalkedFile file) { state_->Put(EKind::File, std::move(file)); }

void TReadAhead::PutEnd(TWalkEnd end) { state_->Put(EKind::End, {}, 0, std::move(end)); }

TReadAhead::TItem& TReadAhead::Next() { return state_->Next(); }

void TReadAhead::Close() { state_->Close(); }

int TReadAhead::Threads() { return state_->Threads(); }
