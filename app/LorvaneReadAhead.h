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
// that moment, its first bytes (the whole declared tag when it fit the byte budget) and its
// last bytes.
struct TFetchedFile {
  TFetchedFile() = default;
  TFetchedFile(const TFetchedFile&) = delete;
  TFetchedFile& operator=(const TFetchedFile&) = delete;
  ~TFetchedFile();

  // Reads the file at path: the first bytes, the rest of the declared tag when reserve
  // grants its size, and the last bytes. Leaves Fd closed when the file cannot be opened or
  // is no regular file.
  void Fetch(const std::string& path, const std::function<bool(int64_t)>& reserve);
  // A stream over the bytes read ahead and the descriptor, taking both, when path still
  // names the same file with the same size and time stamps; null otherwise.
  std::unique_ptr<TmoxStream> TakeStream(const std::string& path);

  // Bytes read from the start for every file; holds the tag's header and a small tag whole.
  static constexpr size_t kHeadSize = 512;
  // Bytes read from the end; holds the ID3v1 area and what lies just before it.
  static constexpr size_t kTailSize = 512;

  int Fd = -1;
  struct stat Stat{};
  std::vector<uint8_t> Head;
  std::vector<uint8_t> Tail;
  // Bytes of Head beyond kHeadSize, granted by the reserve given to Fetch.
  int64_t Reserved = 0;
};

// A bounded window of the files a walk is about to process, read ahead in walk order by a
// small pool of threads. One thread walks and puts what it reaches in order (Folder,
// File), ending with End; another takes the items in the same order with Next. At most
// `files` files wait in the window, and the tag bodies read ahead hold at most `bytes` bytes
// together; a tag beyond that budget is left to the taker.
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

  // The most bytes of tag bodies held when no number is given.
  static constexpr int64_t kDefaultBytes = 4 << 20;
  // The most read-ahead threads, whatever the window.
  static constexpr int kMaxThreads = 16;

private:
  void Put(std::unique_ptr<TItem> item);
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
