#pragma once
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

  // Reads the file at path: the first bytes, the whole declared tag into the buffer that
  // bodyBuffer grants for its size (null: not read ahead), and the last bytes. Leaves Fd
  // closed when the file cannot be opened or is no regular file.
  void Fetch(const std::string& path, const std::function<uint8_t*(int64_t)>& bodyBuffer);
  // A stream over the bytes read ahead and the descriptor, taking the descriptor, when path
  // still names the same file with the same size and time stamps; null otherwise. The stream
  // reads this object's bytes: it must not outlive it.
  std::unique_ptr<TmoxStream> TakeStream(const std::string& path);

  // Bytes read from the start for every file; holds the tag's header and a small tag whole.
  static constexpr size_t kHeadSize = 512;
  // Bytes read from the end; holds the ID3v1 area and what lies just before it.
  static constexpr size_t kTailSize = 512;

  int Fd = -1;
  struct stat Stat{};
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
// larger than a slot, in at most `bytes` bytes together; a tag beyond both is left to the
// taker.
class TReadAhead {
public:
  enum class EKind { Folder, File, End };
  struct TItem {
    EKind Kind = EKind::File;
    std::string Path;
    // For End: the failure that ended the walk (empty for a stop); none when it completed.
    std::optional<QString> Error;
    TFetchedFile File;
    bool Taken = false;    // a read-ahead thread has started on it
    bool Fetched = false;  // its read-ahead has finished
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

private:
  void Put(std::unique_ptr<TItem> item);
  // A buffer for a tag of size bytes: a free slot, or mapped memory within the byte budget;
  // null when neither is there.
  uint8_t* BodyBuffer(int64_t size);
  // Gives back the buffer of a file that was taken or dropped; called with the lock held,
  // or once no other thread runs.
  void ReleaseBody(TFetchedFile& file);
  // The first file no thread has started on; null when there is none.
  TItem* FirstUntaken() const;
  // Reads item ahead; called without the lock, on a read-ahead thread or by the taker.
  void Fetch(TItem& item);
  void ReadLoop();

  const int files_;
  const int64_t bytes_;
  std::function<bool()> stopped_;
  std::function<void(const std::string&)> onFetched_;

  std::mutex mutex_;
  // files + 1 slots of kSlotBytes (the files waiting and the one taken), mapped once;
  // pages are touched only as tags are read into them.
  uint8_t* slots_ = nullptr;
  size_t slotsSize_ = 0;
  std::vector<int> freeSlots_;
  std::condition_variable work_;   // a file to read ahead, or the window closed
  std::condition_variable ready_;  // the front item may be ready
  std::condition_variable room_;   // the window has room, or closed
  std::deque<std::unique_ptr<TItem>> waiting_;
  std::unique_ptr<TItem> current_;
  int filesWaiting_ = 0;
  int64_t bytesHeld_ = 0;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};
