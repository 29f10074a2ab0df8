#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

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

// One sample: the file it came from and that file's unknown-frame report.
struct TSample {
  std::string Path;
  // The unknown-frame report, item by item.
  std::vector<std::u16string> Report;
  // Where in the file a tag beyond its start stood ("appended at offset N"); empty for the tag
  // at the start.
  std::string Where = {};
};

// The tag sample archive: a ZIP file with one Deflate entry per sample. Samples are spooled
// to an unlinked temporary file and committed in batches by a thread of the archive's own;
// each commit writes a whole new archive and renames it over the old one, so the file on
// disk is always a valid ZIP holding every sample committed so far. A commit reads the
// archive's directory in pieces and copies it, and hands libzip its samples a few hundred at a
// time (TArchiveAppend), so that its memory grows neither with the archive nor with the batch;
// libzip reads the archive itself only when it needs ZIP64 records or holds entries of a kind
// only libzip rewrites (see ReadArchiveLayout). A commit that fails (or throws) keeps
// its samples waiting: they are tried again with the next commit and at Close.
// The last commit is tried kLastCommitTries times; when the archive still cannot be replaced,
// the new archive is kept under the next free name (the archive moves there, see MovedFrom).
// A sample the spool has no room for (a full disk) is held in memory, up to kHeldBytes, and
// spooled again at the next commit. Only what reaches no file on disk is counted lost.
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

  // Spools the first count bytes of source as the sample of sample.Path; false when they
  // can be neither spooled nor held in memory (the sample is then counted lost).
  bool Add(TmoxStream& source, int64_t count, TSample sample);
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
  // Why the last lost sample was lost; empty when none was.
  std::string LostReason() const;
  // The archive this one could not replace at its last commit, and why ("PATH: REASON"); Path()
  // then holds its entries and every later sample. Empty when the archive never moved so.
  std::string MovedFrom() const;

  // Bytes of samples held in memory at most while the spool's disk is full.
  static constexpr int64_t kHeldBytes = 16 << 20;
  // Tries of the last commit, kRetryPause apart (doubling), before it moves to the next name.
  static constexpr int kLastCommitTries = 4;
  static constexpr std::chrono::milliseconds kRetryPause{100};

  // The entry name of a file: its bare name, backslashes made "_", invalid UTF-8 replaced and
  // control characters ZIP names cannot hold (all but tab, line feed and return) made '?'.
  static std::string EntryName(std::string_view path);
  // name with " (n)" before its extension: "song.mp3" gives "song (2).mp3".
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

private:
  struct Pending;
  struct Batch;
  struct Attempt;

  // Spools the sample with spool (which writes its bytes at an offset of a file), or holds the
  // bytes hold gives in memory when the disk is full.
  bool Take(TSample sample, int64_t size, const std::function<void(int fd, int64_t offset)>& spool,
            const std::function<std::string()>& hold);
  void CommitLoop();
  bool Due(std::chrono::steady_clock::time_point now) const;
  void CommitSafely(std::unique_ptr<Batch> batch, bool last);
  void Commit(std::unique_ptr<Batch>& batch, bool last);
  Attempt CommitHere();
  Attempt CommitElsewhere(const Attempt& failed);
  void Respool();
  void Stored(const std::string& path, const Attempt& attempt);
  Attempt TryCommit(const std::string& from, const std::string& path, bool createOnly);
  // Commits by appending to the archive at from without libzip reading its directory; false
  // when that archive is not one an append can take, and libzip is to rewrite it.
  bool TryAppend(const std::string& from, const std::string& path, bool createOnly, Attempt& attempt);
  // Adds up to count uncommitted samples, from the next-th on (in order, counted across the
  // batches), to the libzip archive under names not in taken; next moves past them.
  void AddEntries(struct zip* archive, std::unordered_set<std::u16string>& taken, Attempt& attempt, size_t& next,
                  size_t count);
  // The waiting sample item of batch, from the spool or memory; throws EmoxError when the spool
  // cannot be read.
  static TSample SampleOf(const Batch& batch, const Pending& item);
  // The comment of the sample's entry.
  std::string CommentOf(const TSample& sample) const;
  // The most bytes CommentOf can give for the sample.
  static int64_t CommentBound(const TSample& sample);
  // The name key with the number NumberedName gave it taken out; empty when it has none.
  static std::u16string Unnumbered(const std::u16string& key);
  // An unlinked file for spooling; -1 with error set when none can be made.
  int NewSpool(std::string& error) const;
  std::unique_ptr<Batch> NewBatch(std::string& error) const;
  void LoseSamples(size_t count, const std::string& reason);
  void LoseUncommitted(const std::string& reason);
  void DropUncommitted();

  const std::string dir_;  // the archive's folder
  const std::string root_;
  const StoredListener onStored_;
  const TCommitPolicy policy_;
  const PathChooser nextPath_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Batch> waiting_;  // guarded by mutex_
  // Batches taken for a commit that did not store them yet, oldest first; the committing
  // thread's.
  std::vector<std::unique_ptr<Batch>> uncommitted_;
  bool flushing_ = false;   // guarded by mutex_
  bool closing_ = false;    // guarded by mutex_
  std::string lostReason_;  // guarded by mutex_
  std::string movedFrom_;   // guarded by mutex_
  int64_t heldBytes_ = 0;   // guarded by mutex_: bytes of samples held in memory
  std::string path_;        // guarded by mutex_; changed only by the committing thread
  bool claiming_;           // the committing thread's: no commit has created the archive yet
  std::atomic<int64_t> archiveBytes_{0};
  std::atomic<int64_t> stored_{0};
  std::atomic<int64_t> lost_{0};
  std::thread committer_;
};
