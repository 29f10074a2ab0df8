#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/archive/LorvaneArchiveWriter.h"
#include "app/archive/LorvaneSample.h"
#include "app/archive/LorvaneSpool.h"
#include "mediainfo/moxStream.h"

// When waiting samples are committed to the archive on disk.
struct TCommitPolicy {
  // Samples are committed once the oldest of them has waited this long (and, for a large archive,
  // once they are large enough; see GrowthDivisor).
  std::chrono::milliseconds MaxAge{1000};
  // Samples also wait until their bytes reach the archive's size divided by this, so that
  // rewriting the archive on each commit keeps the total cost linear.
  int64_t GrowthDivisor = 4;
};

// The tag sample archive: a ZIP file with one Deflate entry per sample, whole on disk after
// every commit. Its parts: the spool (TSampleSpool) keeps the waiting samples in batches, on disk
// or, while the disk is full, in memory; the writers (TArchiveWriter) write a commit's samples,
// appending or having libzip rewrite the archive (WriteCommit chooses); this class is the
// committer, a thread of the archive's own that commits the batches by TCommitPolicy, keeps the
// samples of a failed commit (or one that throws) for the next commit and Close, tries the last
// commit kLastCommitTries times and then moves the archive to the next free name (MovedFrom).
// Only what reaches no file on disk is counted lost.
//
// Each entry's comment says where the sample came from and why it was stored (EntryComment).
class TSampleArchive {
public:
  // Called once per sample, on the committing thread, after the commit that stored it, with
  // the entry name it was stored under.
  using StoredListener = std::function<void(const TSample&, const std::string& entryName)>;

  // Gives the next name to try for a new archive.
  using PathChooser = std::function<std::string()>;

  // An archive at path (file-system bytes); nothing is written until the first commit. With
  // nextPath, path is a name found free: the first commit creates the archive without
  // replacing any file, and when another run took the name meanwhile, the archive moves to
  // the names nextPath gives. Entry comments give the samples' paths relative to root (a
  // folder in file-system bytes); with no root, or a path outside it, the whole path.
  explicit TSampleArchive(std::string path, StoredListener onStored = {}, TCommitPolicy policy = {},
                          PathChooser nextPath = {}, std::string root = {});
  // Commits what is waiting.
  ~TSampleArchive();
  TSampleArchive(const TSampleArchive&) = delete;
  TSampleArchive& operator=(const TSampleArchive&) = delete;

  // Spools the first count bytes of source as the sample of sample.Path; offsetInFile says
  // where they stand in that file, when they do, so that a full disk can leave them there past
  // the memory bound (TSampleSpool). False when they can be neither spooled nor held (the sample
  // is then counted lost), or when only the file could keep them and it changed (counted
  // changed).
  bool Add(TmoxStream& source, int64_t count, TSample sample, std::optional<int64_t> offsetInFile = std::nullopt);
  // Commits every waiting sample before returning.
  void Flush();
  // Commits every waiting sample and stops the committing thread; later samples are lost.
  void Close();

  // Where the archive is (or is to be) on disk.
  std::string Path() const;
  // Samples in the archive on disk.
  int64_t Stored() const { return stored_; }
  // Samples that could not be stored.
  int64_t Lost() const { return lost_; }
  // Samples not stored because they were left in their files while the disk was full and the
  // files changed, went or could not be read before there was room: neither stored with other
  // bytes nor counted lost.
  int64_t Changed() const { return changedSamples_; }
  // Why the last lost sample was lost; empty when none was.
  std::string LostReason() const;
  // The archive this one could not replace at its last commit, and why ("PATH: REASON"); Path()
  // then holds its entries and every later sample. Empty when the archive never moved so.
  std::string MovedFrom() const;

  // Bytes of samples held in memory at most while the spool's disk is full.
  static constexpr int64_t kHeldBytes = TSampleSpool::kHeldBytes;
  // Tries of the last commit, kRetryPause apart (doubling), before it moves to the next name.
  static constexpr int kLastCommitTries = 4;
  static constexpr std::chrono::milliseconds kRetryPause{100};

  // The most bytes of an entry's name: extractors fail on longer file names.
  static constexpr size_t kNameLimit = 255;
  // The most bytes NumberedName adds: " (2147483647)".
  static constexpr size_t kNumberRoom = 13;
  // The entry name of a file: its bare name, backslashes made "_", invalid UTF-8 replaced,
  // control characters (C0 and DEL) made '?', the colon of a leading drive letter ("C:x.mp3")
  // made "_", and cut to kNameLimit bytes at a character, keeping the extension.
  static std::string EntryName(std::string_view path);
  // name with " (n)" before its extension: "song.mp3" gives "song (2).mp3". A name longer than
  // kNameLimit - kNumberRoom bytes is first cut to that, keeping the extension, whatever n is.
  static std::string NumberedName(std::string_view name, int n);
  // The comment of a sample's entry: two lines of UTF-8, the file's path relative to the
  // scanned folder and its unknown-frame report ("Artist/Album/01.mp3\nZZZZ, COMM:key").
  // Control characters show as '?' and bytes that are not UTF-8 as U+FFFD, so that the comment
  // always reads as those two lines; it is cut at a character to the ZIP limit of 65,535 bytes.
  // A sample with a place (TSample::Where) has it as a third line.
  static std::string EntryComment(std::string_view relativePath, std::u16string_view report,
                                  std::string_view where = {});

  // How long a commit's temporary file must lie untouched before it counts as left over: a
  // commit in progress, of this run or another, writes to its file all the time.
  static constexpr std::chrono::minutes kLeftoverAge{10};
  // Removes from folder dir the temporary files that commits killed midway left beside the
  // archives whose bare names isArchive accepts: "<archive>.XXXXXX" files (also libzip's own
  // "<archive>.XXXXXX.part") that are regular, untouched for kLeftoverAge, and empty or a ZIP
  // cut off before its directory.
  // Returns how many it removed.
  static int RemoveLeftovers(const std::string& dir, const std::function<bool(std::string_view)>& isArchive);
  // A new archive in folder dir (file-system bytes) under the first free name "ID3.<n>.zip",
  // path set to it, moving on to the next free names when needed (see nextPath above); the
  // leftovers of killed commits beside ID3.<n>.zip archives are removed first. Any entry of a
  // name takes it, not only a file. When dir is no folder, nullptr with failure set ("Folder
  // not found: DIR"); throws std::system_error when the committing thread cannot start.
  static std::unique_ptr<TSampleArchive> OpenInFolder(const std::string& dir, StoredListener onStored, std::string root,
                                                      std::string& path, std::string& failure);

private:
  void CommitLoop();
  bool Due(std::chrono::steady_clock::time_point now) const;
  void CommitSafely(std::unique_ptr<TSpoolBatch> batch, bool last);
  void Commit(std::unique_ptr<TSpoolBatch>& batch, bool last);
  TCommitAttempt CommitSpooled();
  TCommitAttempt CommitHere();
  TCommitAttempt CommitElsewhere(const TCommitAttempt& failed);
  void Stored(const std::string& path, const TCommitAttempt& attempt);
  void LoseSamples(size_t count, const std::string& reason);
  void LoseUncommitted(const std::string& reason);

  const std::string dir_;  // the archive's folder
  const std::string root_;
  const StoredListener onStored_;
  const TCommitPolicy policy_;
  const PathChooser nextPath_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TSampleSpool spool_;      // its waiting batch guarded by mutex_
  bool flushing_ = false;   // guarded by mutex_
  bool closing_ = false;    // guarded by mutex_
  std::string lostReason_;  // guarded by mutex_
  std::string movedFrom_;   // guarded by mutex_
  std::string path_;        // guarded by mutex_; changed only by the committing thread
  bool claiming_;           // the committing thread's: no commit has created the archive yet
  std::atomic<int64_t> archiveBytes_{0};
  std::atomic<int64_t> stored_{0};
  std::atomic<int64_t> lost_{0};
  std::atomic<int64_t> changedSamples_{0};
  std::thread committer_;
};
