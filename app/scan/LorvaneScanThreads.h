#pragma once
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/scan/LorvaneFileRead.h"
#include "app/scan/LorvaneFolders.h"

class TReadAhead;
class TSampleArchive;
class TmoxStream;
struct TSample;

// Walks a folder tree on a thread of its own, pre-order, and counts the files it reaches.
// The thread starts as soon as the object is constructed; its owner calls Terminate and
// WaitFor before freeing it (the destructor does both as well).
class TEnumThread : public QThread, protected TWalkSink {
public:
  // Starts walking rootPath (a trailing '/' is added when missing).
  explicit TEnumThread(const QString& rootPath);
  // Stops the walk and waits for it.
  ~TEnumThread() override;

  // Asks the walk to stop at its next check; never kills the thread.
  void Terminate();
  // True once Terminate was called.
  bool Terminated() const;
  // True once the walk has returned, or the thread could not start.
  bool Finished() const;
  // Blocks until the walk has returned.
  void WaitFor();

  // The folder walked, ending with '/'.
  const QString RootPath;
  // Guards FileCount and CurrentFile.
  QMutex Lock;
  // Files reached so far; read under Lock.
  qint64 FileCount = 0;
  // Full path of the file reached last; read under Lock.
  QString CurrentFile;
  // True when the walk ended with a failure (a stop included); read after Finished.
  bool HasError = false;
  // That failure's message, empty for a stop; read after Finished.
  QString ErrorMessage;
  // Folders that could not be listed, the root included; read after Finished.
  qint64 UnreadableFolders = 0;

protected:
  // Marks a constructor that leaves starting the thread to the most-derived class.
  struct DeferStart {};
  TEnumThread(const QString& rootPath, DeferStart);

  // Starts the thread; one that cannot start ends the run at once, with HasError.
  void Start();
  // The thread's body: walks RootPath and records a failure that leaves the walk.
  void run() override;
  // Walks RootPath into sink on the calling thread and says how the walk ended. Never throws.
  TWalkEnd Walk(TWalkSink& sink);
  // Records how the walk ended: a stop or a failure ends the run with HasError.
  void Finish(const TWalkEnd& end);
  // Whether the walk is to stop at its next check.
  virtual bool WalkStopped() const;
  // Records a failure that ends the run; an earlier message is kept.
  void Fail(const QString& message);
  void FolderEntered(const std::string& dir, const TFolderFd& folder) override;
  void FolderUnreadable(const std::string& dir, int error) override;
  // Counts the file as the current one, then processes it.
  void FileReached(TWalkedFile file) override;
  // Counts path as the file reached last.
  void CountFile(const std::string& path);
  // Called once per file reached, on the thread, outside Lock; path is in the file
  // system's bytes.
  virtual void ProcessFile(const std::string& path);

private:
  std::string rootBytes_;
  std::atomic<bool> terminated_{false};
  bool startFailed_ = false;
};

// What a walk could not read: a folder it could not list, a file it could not open, or a file
// whose read failed once open (also for want of memory).
enum class EUnreadable { Folder, Open, Read };

// How a work thread stores its samples.
struct TWorkOptions {
  // Files read ahead when no number is given.
  static constexpr int kDefaultReadAhead = 128;

  // Folder of the archive; empty for the desktop.
  QString OutputDir;
  // Finds and reports samples but writes no archive.
  bool DryRun = false;
  // Called once per sample when it is in the archive on disk (in a dry run, when it is
  // found), with the file's path, its unknown-frame report and the name of its entry as
  // stored (after any " (n)" numbering; empty in a dry run). Runs on a thread of the work
  // thread's own; calls are never concurrent.
  std::function<void(const std::string& path, const std::vector<std::u16string>& report, const QString& entryName)>
      OnSampleStored;
  // The size of the window the work thread takes its files from: files read ahead of the one
  // being parsed, in walk order; 1 reads each file at its turn.
  int ReadAhead = kDefaultReadAhead;
  // Called on a reading thread once a file's bytes are read ahead, before its turn; never with a
  // window of one file.
  std::function<void(const std::string& path)> OnReadAhead;
  // A file's sample is stored only while one of its report items has been stored fewer than
  // this many times in the run; 0: every sample.
  int PerItem = 0;
  // Called on the work thread with the path and report of every sample found, also those
  // PerItem does not store; with AllTags, a file's tags come one after another.
  std::function<void(const std::string& path, const std::vector<std::u16string>& report)> OnSampleFound;
  // Called on the work thread, in walk order, for a file that could not be opened or read and
  // for a folder that could not be listed, with the reason (UnreadableReason).
  std::function<void(const std::string& path, const QString& reason, EUnreadable what)> OnUnreadable;
  // Called on the work thread, in walk order, for a file read although it is not the file
  // listed: one saved over it during the scan (TFetchedFile::Replaced).
  std::function<void(const std::string& path)> OnReplaced;
  // Also stores the tags a file holds beyond its start (LocateOtherID3Tags, ReadOtherTag), each
  // as a sample of its own whose entry comment says where it stood.
  bool AllTags = false;
  // Called on the work thread, with AllTags, for a file whose search for further tags a cap
  // ended before the file's end: "64 chunks" or "8 following tags".
  std::function<void(const std::string& path, const std::string& cap)> OnSearchCapped;
};

// The desktop folder (XDG user dirs) for a run given no output folder, created with any missing
// parents when it does not exist, as a new user's session would; throws EmoxError saying why
// there is none: HOME unset or not absolute (the XDG folders all derive from it), a folder that
// cannot be created, or one a file cannot be created in (a read-only mount fails here, not at
// the first commit).
QString PrepareDesktopFolder();

// Walks the same tree and stores the tag of every file whose tag holds something the
// reader does not recognise as an entry of ID3.<n>.zip. The walk runs on a thread of its own
// into a TReadAhead window of TWorkOptions::ReadAhead files; this thread takes the items in walk
// order, so that files are counted, stopped at and processed exactly as a walk of its own would.
class TWorkThread final : public TEnumThread {
public:
  // Starts walking rootPath.
  explicit TWorkThread(const QString& rootPath, TWorkOptions options = {});
  // Stops the walk, commits what is waiting and waits for the thread.
  ~TWorkThread() override;

  // True when the run ended by Terminate. Read after Finished.
  bool Stopped() const { return stopped_; }
  // True when Terminate came once the walk was done, during the commit of the last samples.
  // Read after Finished.
  bool StoppedCommitting() const { return stoppedCommitting_; }

  // Full path of the archive of this run; empty until the first sample is found. Read
  // after Finished.
  QString ArchivePath;
  // Files opened and read. Read after Finished.
  qint64 FilesRead = 0;
  // Files that could not be opened or read. Read after Finished.
  qint64 FilesUnreadable = 0;
  // Files reached (in FileCount) but not processed because of a stop. Read after Finished.
  qint64 FilesNotReached = 0;
  // Files whose report was not empty. Read after Finished.
  qint64 SamplesFound = 0;
  // Files that begin with an ID3v2 tag. Read after Finished.
  qint64 TaggedFiles = 0;
  // Tags found beyond the start of their files (with AllTags). Read after Finished.
  qint64 OtherTags = 0;
  // Of those, the tags memory ran short for, each named through OnUnreadable with where it stood.
  // Read after Finished.
  qint64 OtherTagsUnreadable = 0;
  // Samples in the archive on disk. Read after Finished.
  qint64 SamplesStored = 0;
  // Samples found but not stored for want of a place (SamplesFound - SamplesStored -
  // SamplesChanged outside a dry run). Read after Finished.
  qint64 SamplesLost = 0;
  // Samples not stored because, while they waited in their files for disk space, the file
  // changed, went away or could not be read. Read after Finished.
  qint64 SamplesChanged = 0;
  // Why the last lost sample was lost; empty when none was. Read after Finished.
  QString LostReason;
  // The archive the last commit could not replace, and why ("PATH: REASON"); ArchivePath then
  // holds its samples and the later ones. Empty when it never moved so. Read after Finished.
  QString ArchiveMovedFrom;

protected:
  void run() override;
  bool WalkStopped() const override;
  void FolderUnreadable(const std::string& dir, int error) override;

private:
  // Walks on a thread of its own into the window and takes its items here.
  void WalkIntoWindow();
  // Takes the window's items until the walk's end or a stop.
  void TakeItems(TReadAhead& window);
  // Counts a file reached and read (or not) and parses what was read.
  void TakeFile(const std::string& path, const TFetchedFile& fetched, EFetch outcome);
  // Counts a file that could not be read and names it with the reason (an errno).
  void CountUnreadable(const std::string& path, int error, EUnreadable what);
  // Parses the tag from the bytes read and stores those same bytes when it is a sample; false
  // when memory ran out.
  bool Parse(const std::string& path, const TFetchedFile& fetched);
  // Whether PerItem leaves room for a sample of report; counts it as stored when it does.
  bool WantSample(const std::vector<std::u16string>& report);
  // Reads the file at path again and stores the tags it holds beyond its start.
  void StoreOtherTags(const std::string& path);
  // Counts a sample and stores the first count bytes of source, which stand at offsetInFile of
  // the sample's file, as it (reports it in a dry run).
  void StoreSample(TmoxStream& source, int64_t count, TSample sample, int64_t offsetInFile);
  bool OpenArchive();
  void CloseArchive();
  void LoseSample(const QString& reason);

  TWorkOptions options_;
  std::unique_ptr<TSampleArchive> archive_;
  // A failure that ends the run, as a stop of its own.
  std::atomic<bool> failed_{false};
  bool stopped_ = false;
  bool stoppedCommitting_ = false;
  // Samples stored per report item, for PerItem.
  std::map<std::u16string, int> storedPerItem_;
};

// Why something could not be read, for people: the system's text for error (an errno), or
// "not enough memory".
QString UnreadableReason(int error);

// "1 sample" or "N samples".
QString SampleCount(qint64 n);
// What became of the samples of a finished run that lost some: "N samples stored, M lost:
// REASON" or "No samples stored, M lost: REASON"; empty when none was lost.
QString LostSamplesText(const TWorkThread& worker);
