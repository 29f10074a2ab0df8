/*
 * Tests how a scan behaves at its edges: files rewritten, swapped or removed while it runs, reads
 * that fail, stops at different points, and a per-item cap on stored samples. ReportOf parses a
 * file's bytes with TmoxID3 to give the report a test expects. Listed gives the order the walk
 * takes files, so a test knows which file is read second. RunWorker builds a TWorkThread, routes
 * its sample and unreadable callbacks into the test, waits for it to finish and checks that its
 * counts add up. Most tests set ReadAhead to 1, so a callback fired for one file runs before the
 * next file is read. Two tests run the lorvane command or the test binary itself as a child, with
 * a fault shim preloaded.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "app/scan/LorvaneFileRead.h"
#include "app/scan/LorvaneScanThreads.h"
#include "id3/moxID3.h"
#include "tests/app/support/ScanTestSupport.h"

namespace fs = std::filesystem;

namespace {

using Report = std::vector<std::u16string>;

// Parses the whole file from memory and returns the tag's unknown-item report, the value a scan's
// report for the same bytes is compared against.
Report ReportOf(const Bytes& file) {
  TmoxMemoryStream stream(file.data(), file.size());
  TmoxID3 tag;
  tag.LoadFromStream(stream);
  return tag.GetUnknownReportItems();
}

// The names of a folder's entries in listing order, the order the walk takes them.
std::vector<std::string> Listed(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, because the loop condition then yields
  // null at once.
  DIR* listing = ::opendir(dir.c_str());
  while (const dirent* entry = listing ? ::readdir(listing) : nullptr)
    if (entry->d_type == DT_REG) names.emplace_back(entry->d_name);
  if (listing) ::closedir(listing);
  return names;
}

// A file or folder the walk could not read, as reported.
struct Unreadable {
  std::string Path;
  std::string Reason;
  // Open unless a test names another kind, such as Read for a failed read or Folder for a folder.
  EUnreadable What = EUnreadable::Open;
  bool operator==(const Unreadable&) const = default;
};

// A work thread's counts once it finished.
struct Counts {
  // Reached is every file the walk met; RunWorker checks that it equals Read plus Unreadable plus
  // NotReached.
  qint64 Reached = 0, Read = 0, Unreadable = 0, NotReached = 0, UnreadableFolders = 0;
  bool Stopped = false;
  bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "reached " << c.Reached << ", read " << c.Read << ", unreadable " << c.Unreadable << ", not reached "
             << c.NotReached << ", unreadable folders " << c.UnreadableFolders << (c.Stopped ? ", stopped" : "");
}

// Maps the thread's public counters field by field; Reached comes from FileCount.
Counts CountsOf(const TWorkThread& worker) {
  return {worker.FileCount,       worker.FilesRead,         worker.FilesUnreadable,
          worker.FilesNotReached, worker.UnreadableFolders, worker.Stopped()};
}

// Runs a work thread over root with options; onSample is called in the work thread's place of
// OnSampleStored with the thread itself, so that it can stop it.
Counts RunWorker(const std::string& root, TWorkOptions options,
                 const std::function<void(TWorkThread&, const std::string&)>& onSample = {},
                 std::vector<Unreadable>* unreadable = nullptr) {
  // The stored callback can fire on the work thread before the constructor below returns, so it
  // spins until this pointer is set.
  std::atomic<TWorkThread*> self = nullptr;
  if (onSample)
    options.OnSampleStored = [&](const std::string& path, const Report&, const QString&) {
      while (!self.load()) std::this_thread::yield();
      onSample(*self.load(), path);
    };
  if (unreadable)
    options.OnUnreadable = [unreadable](const std::string& path, const QString& reason, EUnreadable what) {
      unreadable->push_back({path, reason.toStdString(), what});
    };
  // No start call follows: the worker runs from its construction, so self is published only after
  // it and the callbacks wait for it.
  TWorkThread worker(Q(root), std::move(options));
  self = &worker;
  worker.WaitFor();
  // Every file reached ends in exactly one of the three outcomes; a file left out or counted twice
  // fails here.
  EXPECT_EQ(worker.FileCount, worker.FilesRead + worker.FilesUnreadable + worker.FilesNotReached);
  return CountsOf(worker);
}

TEST(ScanEdges, FilesRewrittenInPlaceAreStoredAsOneWholeVersionWithItsReport) {
  // Two versions of the same size whose tags, longer than the first bytes read, differ in
  // their unknown frames.
  const Bytes tags[2] = {Tag(3, Frame23("ZZZZ", Noise(3000, 1))),
                         Tag(3, Cat({Frame23("YYYY", Noise(1500, 2)), Frame23("XXXX", Noise(1490, 3))}))};
  // The writer overwrites at offset 0 without truncating, so both versions must be the same size,
  // or the longer one's tail would remain after the shorter is written.
  ASSERT_EQ(tags[0].size(), tags[1].size());
  const Bytes versions[2] = {Cat({tags[0], Audio()}), Cat({tags[1], Audio()})};
  const Report reports[2] = {ReportOf(versions[0]), ReportOf(versions[1])};
  // The reports must differ, or a report paired with the wrong bytes could not be detected.
  ASSERT_NE(reports[0], reports[1]);
  TempDir root;
  constexpr int kFiles = 60;
  // Files start alternating between the two versions: f0 holds version 0, f1 holds version 1.
  for (int i = 0; i < kFiles; ++i) WriteFile(root / ("f" + std::to_string(i) + ".mp3"), versions[i % 2]);
  // A tagger saving over the files, each version in one write, while the scans run.
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (unsigned round = 0; !done; ++round) {
      for (int i = 0; i < kFiles; ++i) {
        // No O_TRUNC: the file never shrinks or goes empty, so a scan can only ever see a mix of
        // the two versions, never a short file.
        const int fd = ::open((root / ("f" + std::to_string(i) + ".mp3")).c_str(), O_WRONLY | O_CLOEXEC);
        // Each file flips version every round; for example f3 gets version 1 in round 0 and
        // version 0 in round 1.
        const Bytes& version = versions[(round + static_cast<unsigned>(i)) % 2];
        EXPECT_EQ(::pwrite(fd, version.data(), version.size(), 0), static_cast<ssize_t>(version.size()));
        ::close(fd);
      }
    }
  });
  // Runs once reading one file at a time and once with the default read-ahead window, four runs
  // each.
  for (const int window : {1, TWorkOptions::kDefaultReadAhead}) {
    for (int run = 0; run < 4; ++run) {
      SCOPED_TRACE(std::to_string(window) + " files read ahead, run " + std::to_string(run));
      TempDir out;
      std::map<std::string, Report> reported;
      TWorkOptions options;
      options.OutputDir = Q(out.Path());
      options.ReadAhead = window;
      // Keyed by the archive entry's name, so each stored entry can be matched to the report given
      // with it.
      options.OnSampleStored = [&](const std::string&, const Report& report, const QString& entry) {
        reported[entry.toStdString()] = report;
      };
      const ScanRun scan = RunScan(root.Path(), std::move(options));
      ASSERT_EQ(scan.Stored, kFiles);
      // Each stored entry must be one whole version of the tag, and its report must belong to that
      // same version, which shows the bytes and the report come from one read.
      for (const ZipEntry& entry : ReadZip(scan.ArchivePath.toStdString())) {
        const auto version = std::find(std::begin(tags), std::end(tags), entry.Data);
        ASSERT_NE(version, std::end(tags)) << entry.Name << " is no version of the file";
        EXPECT_EQ(reported[entry.Name], reports[version - std::begin(tags)]) << entry.Name;
      }
    }
  }
  // The writer loops until this flag is set, so it runs through every scan above.
  done = true;
  writer.join();
}

// How a file the walk listed is swapped for a way out of the tree before it is read.
struct Swap {
  // Shown by SCOPED_TRACE to tell the cases apart.
  const char* Name;
  // The folder of the files in the tree.
  const char* Folder;
  // Called with the root, the outside folder and the path of the second listed file.
  std::function<void(const std::string& root, const std::string& outside, const std::string& file)> Apply;
  // Why the file cannot be read; empty when it is read all the same, as listed.
  const char* Reason;
};

TEST(ScanEdges, LinkSwappedInAfterTheListingIsNotFollowed) {
  const std::vector<Swap> swaps = {
      {"the file, for a link", "",
       [](const std::string&, const std::string& outside, const std::string& file) {
         fs::remove(file);
         fs::create_symlink(outside + "/" + fs::path(file).filename().string(), file);
       },
       "Too many levels of symbolic links"},
      // The walk holds the folder it listed open: the file is read there, where it was moved.
      {"its folder, for a link", "sub/",
       [](const std::string& root, const std::string& outside, const std::string&) {
         fs::rename(root + "/sub", root + "/sub.old");
         fs::create_directory_symlink(outside, root + "/sub");
       },
       ""},
  };
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.Name);
    TempDir root, outside;
    for (const char* name : {"f0.mp3", "f1.mp3"}) {
      WriteFile(root / (std::string(swap.Folder) + name), UnknownTag("inside"));
      // Nothing to report: a file read outside the tree is told by its missing report.
      WriteFile(outside / name, KnownTag());
    }
    // One file at a time: the second file is read after the first file's sample is reported.
    const std::vector<std::string> listed = Listed(root / swap.Folder);
    // In listing order; the swap is applied to the second file once the first file's sample is
    // reported.
    const std::string first = root / (swap.Folder + listed[0]), second = root / (swap.Folder + listed[1]);
    TWorkOptions options;
    options.DryRun = true;
    options.ReadAhead = 1;
    std::vector<std::string> reported;
    std::vector<Unreadable> unreadable;
    const Counts counts = RunWorker(
        root.Path(), std::move(options),
        [&](TWorkThread&, const std::string& path) {
          reported.push_back(path);
          // Only on the first report; with ReadAhead 1 the second file has not been read yet.
          if (reported.size() == 1) swap.Apply(root.Path(), outside.Path(), second);
        },
        &unreadable);
    // An empty reason means the second file is still read from the folder the walk listed and
    // holds open.
    if (*swap.Reason == '\0') {
      EXPECT_EQ(reported, (std::vector<std::string>{first, second}));
      EXPECT_EQ(unreadable, std::vector<Unreadable>{});
      EXPECT_EQ(counts.Read, 2);
      continue;
    }
    // The link was not followed: the second file yields no sample and is named unreadable at open.
    EXPECT_EQ(reported, std::vector<std::string>{first});
    EXPECT_EQ(unreadable, (std::vector<Unreadable>{{second, swap.Reason, EUnreadable::Open}}));
    EXPECT_EQ(counts.Read, 1);
    EXPECT_EQ(counts.Unreadable, 1);
  }
  // A file read ahead is read as listed, whenever the swap comes.
  TempDir root, outside;
  WriteFile(root / "f.mp3", UnknownTag("inside"));
  WriteFile(outside / "f.mp3", UnknownTag("outside"));
  // Captures the file as the walk listed it; the fetches below are checked against this capture,
  // not against the path alone.
  const TWalkedFile listed = TWalkedFile::At(root / "f.mp3");
  fs::remove(root / "f.mp3");
  fs::create_symlink(outside / "f.mp3", root / "f.mp3");
  TFetchedFile fetched;
  // A symbolic link now at the listed name is refused with ELOOP rather than followed to the
  // outside copy.
  EXPECT_EQ(fetched.Fetch(listed, {}, false, {}, {}), EFetch::Unreadable);
  EXPECT_EQ(fetched.Error, ELOOP);
  fs::remove(root / "f.mp3");
  // A hard link puts a regular file at the same name, but not the file that was listed.
  fs::create_hard_link(outside / "f.mp3", root / "f.mp3");
  EXPECT_EQ(fetched.Fetch(listed, {}, false, {}, {}), EFetch::Unreadable);
  EXPECT_EQ(fetched.Error, ENOENT) << "a file the walk did not list is not read";
  // A fresh listing of the same path captures the linked file, which is then read.
  EXPECT_EQ(fetched.Fetch(TWalkedFile::At(root / "f.mp3"), {}, false, {}, {}), EFetch::Read);
}

// How a file the walk listed is replaced before its turn.
struct Replacement {
  const char* Name;
  std::function<void(const std::string& file, const std::string& outside, const Bytes& saved)> Apply;
  // The new file is read (and named as replaced); else the file is unreadable as gone.
  bool Read;
};

TEST(ScanEdges, FileSavedOverDuringTheScanIsReadAsSavedAndNamedReplaced) {
  // Its report differs from UnknownTag("listed"), so the found list shows which content was read.
  const Bytes saved = Cat({Tag(3, Frame23("YYYY", B("saved"))), Audio()});
  const std::vector<Replacement> replacements = {
      {"saved as a new file renamed over it, as taggers save",
       [](const std::string& file, const std::string&, const Bytes& bytes) {
         WriteFile(file + ".part", bytes);
         fs::rename(file + ".part", file);
       },
       true},
      {"a file elsewhere linked into its place",
       [](const std::string& file, const std::string& outside, const Bytes& bytes) {
         WriteFile(outside + "/other.mp3", bytes);
         fs::remove(file);
         fs::create_hard_link(outside + "/other.mp3", file);
       },
       false},
  };
  for (const Replacement& replacement : replacements) {
    SCOPED_TRACE(replacement.Name);
    TempDir root, outside;
    // Two files, so that the replacement can happen between the first file's report and the second
    // file's read.
    WriteFile(root / "f0.mp3", UnknownTag("first"));
    WriteFile(root / "f1.mp3", UnknownTag("listed"));
    const std::vector<std::string> listed = Listed(root.Path());
    const std::string first = root / listed[0], second = root / listed[1];
    TWorkOptions options;
    options.DryRun = true;
    options.ReadAhead = 1;
    std::vector<Report> found;
    options.OnSampleFound = [&](const std::string&, const Report& report) { found.push_back(report); };
    std::vector<std::string> replaced;
    options.OnReplaced = [&](const std::string& path) { replaced.push_back(path); };
    std::vector<Unreadable> unreadable;
    // One file at a time: the second file is read after the first file's sample is reported.
    const Counts counts = RunWorker(
        root.Path(), std::move(options),
        [&, once = false](TWorkThread&, const std::string&) mutable {
          // std::exchange makes the replacement run on the first stored sample only.
          if (!std::exchange(once, true)) replacement.Apply(second, outside.Path(), saved);
        },
        &unreadable);
    if (replacement.Read) {
      // A rename over the file is read as the new content and named through OnReplaced, not
      // counted unreadable.
      EXPECT_EQ(counts, (Counts{2, 2, 0, 0, 0, false}));
      EXPECT_EQ(found, (std::vector<Report>{ReportOf(UnknownTag("first")), ReportOf(saved)}));
      EXPECT_EQ(replaced, std::vector<std::string>{second});
      EXPECT_EQ(unreadable, std::vector<Unreadable>{});
    } else {
      // A hard link from elsewhere is not read: the second file counts as unreadable, with
      // ENOENT's message.
      EXPECT_EQ(counts, (Counts{2, 1, 1, 0, 0, false}));
      EXPECT_EQ(replaced, std::vector<std::string>{});
      EXPECT_EQ(unreadable, (std::vector<Unreadable>{{second, "No such file or directory", EUnreadable::Open}}));
    }
  }
}

TEST(ScanEdges, FilesAndFoldersThatCannotBeReadAreCountedApartAndNamedAsMet) {
  TempDir root;
  // Ten files in the root and one in a subfolder; Listed skips the subfolder, so listed[5] is
  // always a file.
  for (int i = 0; i < 10; ++i) WriteFile(root / ("f" + std::to_string(i) + ".mp3"), UnknownTag(std::to_string(i)));
  WriteFile(root / "sub/g.mp3", UnknownTag("g"));
  const std::vector<std::string> listed = Listed(root.Path());
  TWorkOptions options;
  options.DryRun = true;
  options.ReadAhead = 1;
  std::vector<Unreadable> unreadable;
  // Both vanish once the walk has listed them, as a file of an unmounted share would.
  const Counts counts = RunWorker(
      root.Path(), std::move(options),
      [&, once = false](TWorkThread&, const std::string&) mutable {
        // Only on the first sample, after the walk has listed both the file and the subfolder.
        if (std::exchange(once, true)) return;
        fs::remove(root / listed[5]);
        fs::remove_all(root / "sub");
      },
      &unreadable);
  // The removed file is reached but unreadable; the subfolder counts once as an unreadable folder,
  // and its file is never reached or counted.
  EXPECT_EQ(counts, (Counts{10, 9, 1, 0, 1, false}));
  // The file is named before the folder, and the folder's path ends in a slash.
  EXPECT_EQ(unreadable, (std::vector<Unreadable>{{root / listed[5], "No such file or directory", EUnreadable::Open},
                                                 {root / "sub/", "No such file or directory", EUnreadable::Folder}}));
}

TEST(ScanEdges, FileWhoseReadFailsIsCountedUnreadableAndNamed) {
  // Run again in a child process with the fault shim, which fails every read of the file.
  if (const char* root = std::getenv("LORVANE_TEST_IO_ERROR_ROOT")) {
    for (const int window : {1, TWorkOptions::kDefaultReadAhead}) {
      SCOPED_TRACE(std::to_string(window) + " files read ahead");
      TWorkOptions options;
      options.DryRun = true;
      options.ReadAhead = window;
      std::vector<Unreadable> unreadable;
      // Six files reached: five read and one unreadable. Its failure kind is Read, not Open,
      // because the open succeeds.
      EXPECT_EQ(RunWorker(root, std::move(options), {}, &unreadable), (Counts{6, 5, 1, 0, 0, false}));
      EXPECT_EQ(
          unreadable,
          (std::vector<Unreadable>{{std::string(root) + "/io-error.mp3", "Input/output error", EUnreadable::Read}}));
    }
    return;
  }
  TempDir root, capture;
  for (int i = 0; i < 5; ++i) WriteFile(root / ("f" + std::to_string(i) + ".mp3"), UnknownTag(std::to_string(i)));
  WriteFile(root / "io-error.mp3", UnknownTag("unreadable"));
  // Runs this same test in the current executable through /proc, filtered to this test, with the
  // shim preloaded and the marker variable set.
  const std::string command = "LORVANE_TEST_IO_ERROR_ROOT=" + root.Path() +
                              " LORVANE_SHIM_READ_FAILS='*/io-error.mp3' ASAN_OPTIONS=verify_asan_link_order=0"
                              " LD_PRELOAD=" LORVANE_FAULT_SHIM " /proc/" +
                              std::to_string(::getpid()) +
                              "/exe --gtest_filter=ScanEdges.FileWhoseReadFailsIsCountedUnreadableAndNamed";
  // The child's output goes to a log shown only if it fails; status 0 means its checks passed.
  const int status = std::system((command + " >" + (capture / "log") + " 2>&1").c_str());
  const Bytes log = ReadFile(capture / "log");
  EXPECT_EQ(status, 0) << std::string(log.begin(), log.end());
}

// Something a scan cannot read, and how the scan names it.
struct Failure {
  const char* Name;
  // Run as a user folder permissions bind; else with the environment, the fault shim loaded.
  bool Unprivileged;
  std::vector<std::string> Environment;
  // Makes it under root; the folder to scan.
  std::function<std::string(const TempDir& root)> Make;
  // The line naming it, and the exit status.
  std::function<std::string(const TempDir& root)> Line;
  int Status;
};

TEST(ScanEdges, WhatCannotBeReadIsNamedForHowItFailed) {
  // Non-empty when no such user is available; the unprivileged cases are then reported as skipped.
  const std::string missing = UnprivilegedUserMissing();
  const std::vector<Failure> failures = {
      {"a file that cannot be opened",
       true,
       {},
       [](const TempDir& root) {
         WriteFile(root / "locked.mp3", UnknownTag());
         ::chmod((root / "locked.mp3").c_str(), 0);
         return root.Path();
       },
       [](const TempDir& root) { return "lorvane scan: cannot open " + (root / "locked.mp3") + ": Permission denied"; },
       0},
      {"a file whose read fails",
       false,
       {"LORVANE_SHIM_READ_FAILS=*/io-error.mp3"},
       [](const TempDir& root) {
         WriteFile(root / "io-error.mp3", UnknownTag());
         return root.Path();
       },
       [](const TempDir& root) {
         return "lorvane scan: cannot read " + (root / "io-error.mp3") + ": Input/output error";
       },
       0},
      {"a scanned folder in a folder that cannot be entered",
       true,
       {},
       [](const TempDir& root) {
         WriteFile(root / "closed/music/a.mp3", UnknownTag());
         ::chmod((root / "closed").c_str(), 0);
         return root / "closed/music";
       },
       [](const TempDir& root) {
         return "lorvane scan: folder could not be read: " + (root / "closed/music") + " (Permission denied)";
       },
       1},
      {"a scanned folder that is a file",
       false,
       {},
       [](const TempDir& root) {
         WriteFile(root / "a.mp3", UnknownTag());
         return root / "a.mp3";
       },
       [](const TempDir& root) { return "lorvane scan: not a folder: " + (root / "a.mp3") + " (Not a directory)"; },
       2},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.Name);
    if (failure.Unprivileged && !missing.empty()) {
      std::cout << "[ SKIPPED  ] " << failure.Name << ": " << missing << "\n";
      continue;
    }
    TempDir root;
    ::chmod(root.Path().c_str(), 0755);
    // A readable file next to the failing one; only the first error line is compared.
    WriteFile(root / "readable.mp3", UnknownTag("readable"));
    const std::vector<std::string> args = {"scan", "--dry-run", failure.Make(root)};
    std::vector<std::string> environment = failure.Environment;
    // The shim and its sanitizer setting are loaded only for cases that name fault settings.
    if (!environment.empty()) {
      environment.push_back("LD_PRELOAD=" LORVANE_FAULT_SHIM);
      environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    const CommandResult run = failure.Unprivileged ? RunLorvaneUnprivileged(args) : RunLorvane(args, {}, environment);
    // Expected statuses: 0 when a file fails but the scan goes on, 1 for a folder that cannot be
    // read, and 2 for a path that is not a folder.
    EXPECT_EQ(run.Status, failure.Status) << run.Err;
    EXPECT_EQ(Lines(run.Err).front(), failure.Line(root)) << run.Err;
    ::chmod((root / "closed").c_str(), 0755);
  }
}

// When a stop comes: the walk done, during the commit of the last samples; or during the walk.
TEST(ScanEdges, StopDuringTheLastCommitIsToldApartFromAStopDuringTheWalk) {
  TempDir root;
  for (int i = 0; i < 20; ++i) WriteFile(root / ("f" + std::to_string(i) + ".mp3"), UnknownTag(std::to_string(i)));
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "stopped at the first sample found" : "stopped at the first sample committed");
    TempDir out;
    TWorkOptions options;
    options.OutputDir = Q(out.Path());
    options.DryRun = dryRun;
    options.ReadAhead = 1;
    std::atomic<TWorkThread*> self = nullptr;
    options.OnSampleStored = [&](const std::string&, const Report&, const QString&) {
      while (!self.load()) std::this_thread::yield();
      // Stops at the first stored sample.
      self.load()->Terminate();
    };
    TWorkThread worker(Q(root.Path()), std::move(options));
    self = &worker;
    worker.WaitFor();
    EXPECT_TRUE(worker.Stopped());
    // Samples wait for a commit longer than this walk takes: the first commit is the last.
    EXPECT_EQ(worker.StoppedCommitting(), !dryRun);
    // A dry run stops after one file read; a storing run has already read and stored all 20.
    EXPECT_EQ(worker.FilesRead, dryRun ? 1 : 20);
    EXPECT_EQ(worker.SamplesStored, dryRun ? 0 : 20);
  }
}

TEST(ScanEdges, FilesOfTheFolderLeftAfterAStopAreNotReachedRatherThanRead) {
  TempDir root;
  // Enough files that the stop comes well before the walk ends.
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) WriteFile(root / ("f" + std::to_string(i) + ".mp3"), UnknownTag(std::to_string(i)));
  for (const int window : {1, 2, TWorkOptions::kDefaultReadAhead}) {
    SCOPED_TRACE(std::to_string(window) + " files read ahead");
    TWorkOptions options;
    options.DryRun = true;
    options.ReadAhead = window;
    int samples = 0;
    const Counts counts = RunWorker(root.Path(), std::move(options), [&](TWorkThread& worker, const std::string&) {
      // Stops at the hundredth sample found.
      if (++samples == 100) worker.Terminate();
    });
    // Files read ahead of the stop but not yet reported count as not reached, so exactly 100 are
    // read and the other 1,900 are not reached.
    EXPECT_EQ(counts, (Counts{kFiles, 100, 0, kFiles - 100, 0, true}));
  }
}

TEST(ScanEdges, PerItemStoresAFileWhileOneOfItsItemsIsShortOfTheCount) {
  TempDir root;
  for (int i = 0; i < 6; ++i) WriteFile(root / ("z" + std::to_string(i) + ".mp3"), UnknownTag(std::to_string(i)));
  // Three files share another unknown frame, so two distinct reports are stored under the cap.
  for (int i = 0; i < 3; ++i) WriteFile(root / ("y" + std::to_string(i) + ".mp3"), Tag(3, Frame23("YYYY", B("y"))));
  // Has nothing unknown: it gives no sample, so nine samples are found, not ten.
  WriteFile(root / "known.mp3", KnownTag());
  for (const int window : {1, TWorkOptions::kDefaultReadAhead}) {
    for (const int perItem : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(window) + " files read ahead, per item " + std::to_string(perItem));
      TWorkOptions options;
      options.DryRun = true;
      options.ReadAhead = window;
      options.PerItem = perItem;
      int found = 0;
      options.OnSampleFound = [&](const std::string&, const Report& report) {
        EXPECT_FALSE(report.empty());
        ++found;
      };
      std::map<Report, int> stored;
      options.OnSampleStored = [&](const std::string&, const Report& report, const QString&) { ++stored[report]; };
      const ScanRun run = RunScan(root.Path(), std::move(options));
      // The cap limits only what is stored; every sample is still found.
      EXPECT_EQ(found, 9) << "every sample is found";
      EXPECT_EQ(run.Found, 9);
      // The test expects all six z files to share the report of UnknownTag("0"). A cap of 0 stores
      // every sample, while a cap of 1 or 2 stores that many of each report.
      const std::map<Report, int> expected = {{ReportOf(UnknownTag("0")), perItem == 0 ? 6 : perItem},
                                              {ReportOf(Tag(3, Frame23("YYYY", B("y")))), perItem == 0 ? 3 : perItem}};
      EXPECT_EQ(stored, expected);
    }
  }
}

}  // namespace
