#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/scan/LorvaneFileRead.h"
#include "app/scan/LorvaneFolders.h"

// A bounded window of the files a walk is about to process, read ahead in walk order by a
// small pool of threads. The walk writes into it as its sink, ending with PutEnd; another
// thread takes the items in the same order with Next. At most `files` files wait in the
// window; each tag read ahead sits in a slot of its own or, when larger than a slot, in at most
// `bytes` bytes together; a tag beyond both is read ahead without being kept, and read again,
// from memory, at its turn. Each read opens, reads and closes; the window holds only the folders
// of the items waiting, opened by the walk, at most `Folders` of a TDescriptorShare at once.
// A window of one file reads each file at its turn, once the taker is done with the one before:
// the taker reads a file in memory itself and hands one that is not to a single reading
// thread, so that a stop abandons a read that never returns as it does with a larger window.
//
// Hand-overs are kept few, since with the files in memory they cost more than the reads: the
// pool starts empty, the taker reading each file in memory itself and handing a file that is
// not to the pool, which grows by one while every thread is busy; the walking thread, once
// the window is full, is woken only when a quarter of it is free again; a sleeping thread is
// woken only when there is work for it; the taker sees a finished read through the item's own
// flag and spins briefly before it sleeps. After a stop, reads still running are abandoned:
// their threads are left to finish (or hang) on their own.
// How a run shares the descriptors the process may open (ulimit -n): first what the run needs
// whatever its reading threads, then reading threads and folders the window holds, out of the
// rest.
struct TDescriptorShare {
  // The most a sample archive holds at once: the batch samples join, one being committed, the
  // directory's spool, the archive read and its temporary file and folder; when it opens, a
  // leftover file, its folder and its check.
  static constexpr int kArchive = 7;
  // What the run holds beside the walks, the window's folders and the reading threads: the file
  // the taker reads at its turn.
  static constexpr int kTaker = 1;

  // The process's limit; 0 when there is none worth counting.
  int Limit = 0;
  // The fewest the run needs: those open before it, the two walks, the taker's file, the
  // archive, one folder in the window (with the last one put and the one taken) and one reading
  // thread.
  int Needed = 0;
  // Reading threads, at least 1 and at most TReadAhead::kMaxThreads.
  int Readers = 1;
  // Folders the window holds beside the one put last and the one taken; at least 1.
  int Folders = 1;

  // The share of a run about to start with a window of files, counting the descriptors open now.
  static TDescriptorShare Now(int files);
};

class TReadAhead final : public TWalkSink {
public:
  enum class EKind { Folder, File, End };
  struct TItem {
    EKind Kind = EKind::File;
    // The file as walked; for a folder, its path and the folder open.
    TWalkedFile File;
    // For a folder: why it could not be listed (an errno); 0 when it is being entered.
    int FolderError = 0;
    // For End: how the walk ended.
    TWalkEnd WalkEnd;
    // What was read of the file, and how that ended.
    TFetchedFile Fetched;
    EFetch Outcome = EFetch::WouldWait;
    bool Taken = false;             // a thread has started on it
    bool AtTurn = false;            // read by the taker, into its own buffer
    bool Handed = false;            // not in memory at its turn: left to a reading thread
    bool NewFolder = false;         // holds a folder the item put before it does not
    std::atomic<bool> Done{false};  // its read has finished; Fetched and Outcome are complete
  };

  // stopped: once true, no further file is read. onFetched: called on a reading thread after
  // each file's read ahead, before the file can be taken; never in a window of one file.
  // share: the reading threads and folders it may take; none: TDescriptorShare::Now.
  TReadAhead(int files, int64_t bytes, std::function<bool()> stopped,
             std::function<void(const std::string&)> onFetched = {}, std::optional<TDescriptorShare> share = {});
  // Closes the window and joins the reading threads; a thread whose read does not end soon is
  // left to it.
  ~TReadAhead() override;
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // The most bytes of one file's tag kept in a slot of the window's own; larger tags share a
  // budget of `bytes` bytes. Slots and budget are mapped once and stay resident for the scan.
  static constexpr int64_t kSlotBytes = 16 << 10;
  // Each reading thread's buffer for reading a tag it has no room to keep.
  static constexpr size_t kScratchBytes = 64 << 10;
  // The most bytes of tags larger than a slot held when no number is given.
  static constexpr int64_t kDefaultBytes = 4 << 20;
  // The most reading threads, whatever the window.
  static constexpr int kMaxThreads = 16;

  // The walking side. Each call blocks while the window is full; after Close they throw
  // EmoxError with an empty message (the walk's abort).
  void FolderEntered(const std::string& dir, const TFolderFd& folder) override;
  void FolderUnreadable(const std::string& dir, int error) override;
  void FileReached(TWalkedFile file) override;
  // The walk's last item; never blocks.
  void PutEnd(TWalkEnd end);

  // The taking side: the next item in walk order, its file read (or, after a stop, as it
  // is). Valid until the next call; never null, End is the last.
  TItem& Next();
  // Ends the window: the walk's next Put throws, reads not yet started are not started.
  void Close();

  // How many reading threads run so far.
  int Threads();

private:
  class TState;
  std::shared_ptr<TState> state_;
};
