#pragma once
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "mediainfo/moxStream.h"

// What was read of one file ahead of its turn: the open descriptor, the file's identity at
// that moment, its first bytes (the whole declared tag when a buffer for it was granted) and
// its last bytes. Small parts are held inline, so that the reading threads allocate nothing of
// their own (each thread's allocations would keep a heap of their own).
struct TFetchedFile {
  TFetchedFile() = default;
  TFetchedFile(const TFetchedFile&) = delete;
  TFetchedFile& operator=(const TFetchedFile&) = delete;
  ~TFetchedFile();
  // Closes what is held and forgets what was read, ready for another file.
  void Clear();

  // Reads the file at path: the first bytes, the whole declared tag into the buffer that
  // bodyBuffer grants for its size (null: not read ahead), and the last bytes. Leaves Fd
  // closed when the file cannot be opened or is no regular file. A tag granted no buffer is
  // read through scratch when there is one, only to have the storage deliver it. Probing, true
  // when the first bytes were not all in memory (the reads had to wait for the storage); else
  // false.
  bool Fetch(const std::string& path, const std::function<uint8_t*(int64_t)>& bodyBuffer, bool probe,
             std::span<uint8_t> scratch = {});
  // A stream over the bytes read ahead and the descriptor, taking the descriptor, when path
  // still names the same file with the same size and time stamps (or was read at its turn);
  // null otherwise. The stream reads this object's bytes: it must not outlive it.
  std::unique_ptr<TmoxStream> TakeStream(const std::string& path);

  // Bytes read from the start for every file; holds the tag's header and a small tag whole.
  static constexpr size_t kHeadSize = 512;
  // Bytes read from the end; holds the ID3v1 area and what lies just before it.
  static constexpr size_t kTailSize = 512;

  int Fd = -1;
  struct stat Stat{};
  // Read by the taker right before it parses it, as a walk of its own would: nothing to check.
  bool ReadAtItsTurn = false;
  // The first HeadSize bytes of the file: in Body when one was granted, else in Start.
  const uint8_t* Head() const { return Body ? Body : Start; }
  size_t HeadSize = 0;
  uint8_t Start[kHeadSize];
  uint8_t* Body = nullptr;
  int64_t BodySize = 0;
  // The last TailSize bytes of the file.
  uint8_t Tail[kTailSize];
  size_t TailSize = 0;
};

// A bounded window of the files a walk is about to process, read ahead in walk order by a
// small pool of threads. One thread walks and puts what it reaches in order (Folder,
// File), ending with End; another takes the items in the same order with Next. At most
// `files` files wait in the window; each tag read ahead sits in a slot of its own or, when
// larger than a slot, in at most `bytes` bytes together; a tag beyond both is read ahead
// without being kept, and the taker reads it again, from the page cache, through the file's
// descriptor.
//
// Hand-overs are kept few, since with the files in memory they cost more than the reads: the
// pool starts empty, the taker reading each file itself, and grows by one thread while every
// thread is busy and the taker either read files that were not in memory or found its next
// file still being read; the walking thread, once the window is full, is woken only
// when a quarter of it is free again; a sleeping thread is woken only when there is work for
// it; the taker sees a finished read through the item's own flag and spins briefly before it
// sleeps.
class TReadAhead {
public:
  enum class EKind { Folder, File, End };
  struct TItem {
    EKind Kind = EKind::File;
    std::string Path;
    // For End: the failure that ended the walk (empty for a stop); none when it completed.
    std::optional<QString> Error;
    TFetchedFile File;
    bool Taken = false;               // a read-ahead thread has started on it
    std::atomic<bool> Fetched{false};  // its read-ahead has finished; File is complete
  };

  // stopped: once true, no further file is read ahead. onFetched: called on a read-ahead
  // thread after each file's read-ahead, before the file can be taken.
  TReadAhead(int files, int64_t bytes, std::function<bool()> stopped,
             std::function<void(const std::string&)> onFetched = {});
  // Closes the window and joins the read-ahead threads; closes every descriptor still held.
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // The most bytes of one file's tag kept in a slot of the window's own; larger tags come
  // from a budget of their own of `bytes` bytes.
  static constexpr int64_t kSlotBytes = 128 << 10;
  // What a slot keeps in memory once given back: a larger tag's further pages are returned to
  // the system, so that the slots hold at most this much each between tags.
  static constexpr int64_t kSlotKeptBytes = 16 << 10;
  // Each read-ahead thread's buffer for reading a tag it has no room to keep.
  static constexpr size_t kScratchBytes = 64 << 10;

  // The walking side. Each call blocks while the window is full; after Close they throw
  // EmoxError with an empty message (the walk's abort).
  void PutFolder(const std::string& dir);
  void PutFile(const std::string& path);
  // The walk's last item; never blocks.
  void PutEnd(std::optional<QString> error);

  // The taking side: the next item in walk order, once its read-ahead has finished (or at
  // once after a stop). Valid until the next call; never null, End is the last.
  TItem& Next();
  // Ends the window: the walk's next Put throws, reads not yet started are not started.
  void Close();

  // The most bytes of tags larger than a slot held when no number is given.
  static constexpr int64_t kDefaultBytes = 4 << 20;
  // The most read-ahead threads, whatever the window.
  static constexpr int kMaxThreads = 16;
  // How many read-ahead threads run so far.
  int Threads();

private:
  void Put(EKind kind, const std::string& path, std::optional<QString> error = std::nullopt);
  // A buffer for a tag of size bytes: a free slot, or mapped memory within the byte budget;
  // null when neither is there.
  uint8_t* BodyBuffer(int64_t size);
  // Gives back the buffer of a file that was taken or dropped.
  void ReleaseBody(TFetchedFile& file);
  // Waits, with the lock held, until the front item is ready or a stop leaves it unread.
  void WaitForFront(std::unique_lock<std::mutex>& lock);
  // Starts one more read-ahead thread; called with the lock held.
  void AddThread();
  // Wakes a sleeping read-ahead thread when files wait that the busy ones will not reach
  // next; called with the lock held.
  void WakeReader();
  // Reads item; called without the lock, ahead on a read-ahead thread with its scratch buffer,
  // or at its turn by the taker, who reads the rest of a large tag through the stream. True
  // when it had to wait for the storage.
  bool Fetch(TItem& item, bool ahead, std::span<uint8_t> scratch = {});
  // A read-ahead thread: its scratch buffer, then ReadFiles.
  void ReadLoop();
  void ReadFiles(std::span<uint8_t> scratch);

  const int files_;
  const int64_t bytes_;
  // The walking thread, once it found the window full, waits until this many files are free.
  const int refill_;
  std::function<bool()> stopped_;
  std::function<void(const std::string&)> onFetched_;

  // Guards the slots and the byte budget, apart from the window's lock.
  std::mutex bodyMutex_;
  // files + 1 slots of kSlotBytes (the files waiting and the one taken), mapped once;
  // pages are touched only as tags are read into them.
  uint8_t* slots_ = nullptr;
  size_t slotsSize_ = 0;
  std::vector<int> freeSlots_;
  int64_t bytesHeld_ = 0;

  std::mutex mutex_;
  std::condition_variable work_;   // a file to read ahead, or the window closed
  std::condition_variable ready_;  // the front item may be ready
  std::condition_variable room_;   // the window has room, or closed
  std::deque<std::unique_ptr<TItem>> waiting_;
  // The files in waiting_ no thread has started on, in walk order.
  std::deque<TItem*> unread_;
  std::unique_ptr<TItem> current_;
  // Items taken and done with, kept for the next ones: a scan makes no item per file.
  std::vector<std::unique_ptr<TItem>> spare_;
  int filesWaiting_ = 0;
  int busyReaders_ = 0;
  int idleReaders_ = 0;
  // Idle read-ahead threads already woken that have not yet taken the lock.
  int readersWoken_ = 0;
  bool walkerWaiting_ = false;
  bool takerWaiting_ = false;
  // Files the taker read itself that were not in memory, in a row; a single one is no sign
  // (a page just evicted, or marked for the kernel's own read-ahead).
  int coldInARow_ = 0;
  static constexpr int kColdToGrow = 3;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};
