#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "app/scan/LorvaneReadAhead.h"
#include "app/scan/LorvaneScanThreads.h"
#include "tests/app/support/ScanTestSupport.h"

namespace fs = std::filesystem;

namespace {

// A tag whose unknown frame holds size bytes of noise.
Bytes UnknownTagOf(size_t size, uint32_t seed) { return Tag(3, Frame23("ZZZZ", Noise(size, seed))); }

// Whether the first bytes of the file at path are in memory; none where the file system
// cannot tell (tmpfs).
std::optional<bool> InMemory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  uint8_t byte = 0;
  iovec first{&byte, 1};
  const ssize_t n = ::preadv2(fd, &first, 1, 0, RWF_NOWAIT);
  const int error = errno;
  ::close(fd);
  if (n < 0 && error != EAGAIN) return std::nullopt;
  return n == 1;
}

// Drops every regular file under root from the page cache, so that reading it waits for the
// disk as after a reboot and a scan reads it ahead. False where the files stay in memory.
bool DropFromMemory(const std::string& root) {
  // A page still dirty, under writeback or held for a moment stays: a later round drops it.
  for (int round = 0; round < 10; ++round) {
    ::sync();
    if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string some;
    std::error_code error;
    // Paths too long to open are left where they are.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      if (it->path().native().size() > PATH_MAX / 2) it.disable_recursion_pending();
      std::error_code statusError;
      if (!fs::is_regular_file(it->symlink_status(statusError))) continue;
      const int fd = ::open(it->path().c_str(), O_RDONLY);
      if (fd < 0) continue;
      struct stat st {};
      ::fstat(fd, &st);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
      if (some.empty() && st.st_size > 0) some = it->path();
    }
    if (some.empty()) return false;
    // Where the file system cannot tell, a scan reads every file ahead.
    if (!InMemory(some).value_or(false)) return true;
  }
  return false;
}

// Albums of files of every kind a collection holds: tags with and without something unknown,
// no tag, empty and tiny files, a tag larger than the first bytes read, one larger than the
// read-ahead's byte budget, a tag declared longer than its file, an ID3v1 tag at the end.
void MakeCollection(const std::string& root) {
  std::mt19937 random(7);
  for (int album = 0; album < 24; ++album) {
    const std::string dir = root + "/artist" + std::to_string(album % 5) + "/album" + std::to_string(album) +
                            (album % 3 == 0 ? "/CD 1" : "");
    const int files = static_cast<int>(random() % 14);
    for (int f = 0; f < files; ++f) {
      const std::string path = dir + "/" + std::to_string(f) + ".mp3";
      switch (random() % 7) {
        case 0: WriteFile(path, Cat({UnknownTag(std::to_string(random())), Audio()})); break;
        case 1: WriteFile(path, Cat({KnownTag(), Audio()})); break;
        case 2: WriteFile(path, Audio()); break;
        case 3: WriteFile(path, Cat({UnknownTagOf(20000 + random() % 50000, random()), Audio()})); break;
        case 4: WriteFile(path, Bytes(random() % 200, 'I')); break;
        case 5: WriteFile(path, Head(UnknownTagOf(3000, random()), 700)); break;
        default: WriteFile(path, Cat({KnownTag(), Audio(), B("TAG"), Bytes(125, 'x')})); break;
      }
    }
    if (album % 4 == 0) fs::create_directories(dir + "/Scans/empty");
  }
  WriteFile(root + "/big/huge.mp3", Cat({UnknownTagOf(size_t(TReadAhead::kDefaultBytes) + 4096, 1), Audio()}));
  WriteFile(root + "/big/after.mp3", Cat({UnknownTag("after"), Audio()}));
  WriteFile(root + "/empty.mp3", {});
}

// What a walk of the collection cannot open or must not follow: a FIFO, a socket, link loops,
// a name that is not UTF-8, an unreadable file and folder, a path longer than PATH_MAX, a long
// chain of empty folders.
void MakeHostileTree(const std::string& root) {
  WriteFile(root + "/a.mp3", Cat({UnknownTag("a"), Audio()}));
  ASSERT_EQ(::mkfifo((root + "/fifo.mp3").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = root + "/socket.mp3";
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(sock);
  fs::create_symlink("self", root + "/self");
  fs::create_directory_symlink("..", root + "/up");
  WriteFile(root + "/\xff\xfe name.mp3", Cat({UnknownTag("latin"), Audio()}));
  WriteFile(root + "/locked/inside.mp3", Cat({UnknownTag("inside"), Audio()}));
  WriteFile(root + "/locked.mp3", Cat({UnknownTag("locked"), Audio()}));
  ::chmod((root + "/locked.mp3").c_str(), 0);
  ::chmod((root + "/locked").c_str(), 0);
  // Built one folder at a time: the deepest path is longer than PATH_MAX.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string name(200, 'd');
  for (int level = 0; level < 25 && fd >= 0; ++level) {
    const int parent = fd;
    fd = ::mkdirat(parent, name.c_str(), 0755) == 0 ? ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                                    : -1;
    ::close(parent);
  }
  ASSERT_GE(fd, 0);
  for (const auto& [file, tag] : {std::pair{"deep.mp3", UnknownTag("deep")}, std::pair{"known.mp3", KnownTag()}}) {
    const int out = ::openat(fd, file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_EQ(::write(out, tag.data(), tag.size()), static_cast<ssize_t>(tag.size()));
    ::close(out);
  }
  ::close(fd);
  std::string chain = root + "/chain";
  for (int i = 0; i < 100; ++i) chain += "/c";
  fs::create_directories(chain);
  WriteFile(root + "/z.mp3", Cat({UnknownTag("z"), Audio()}));
}

// Everything a run leaves to see: the counts, the samples in the order stored, the archive.
struct RunResult {
  ScanRun Run;
  std::vector<ZipEntry> Entries;
};

RunResult ScanWith(const std::string& root, int readAhead, std::function<void(const std::string&)> onReadAhead = {}) {
  TempDir out;
  TWorkOptions options;
  options.OutputDir = Q(out.Path());
  options.ReadAhead = readAhead;
  options.OnReadAhead = std::move(onReadAhead);
  RunResult result{RunScan(root, std::move(options)), {}};
  if (!result.Run.ArchivePath.isEmpty()) result.Entries = ReadZip(result.Run.ArchivePath.toStdString());
  return result;
}

void ExpectSameSamples(const RunResult& actual, const RunResult& expected) {
  EXPECT_EQ(actual.Run.Found, expected.Run.Found);
  EXPECT_EQ(actual.Run.Stored, expected.Run.Stored);
  EXPECT_EQ(actual.Run.Lost, expected.Run.Lost);
  EXPECT_EQ(actual.Run.Reported, expected.Run.Reported);
  ASSERT_EQ(actual.Entries.size(), expected.Entries.size());
  for (size_t i = 0; i < actual.Entries.size(); ++i) {
    EXPECT_EQ(actual.Entries[i].Name, expected.Entries[i].Name);
    EXPECT_TRUE(actual.Entries[i].Data == expected.Entries[i].Data) << actual.Entries[i].Name;
  }
}

void ExpectSameRun(const RunResult& actual, const RunResult& expected) {
  EXPECT_EQ(actual.Run.Walked, expected.Run.Walked);
  EXPECT_EQ(actual.Run.Counted, expected.Run.Counted);
  ExpectSameSamples(actual, expected);
}

// Each sample of run holds the first bytes of its file as it is on the disk.
void ExpectSamplesOfTheFiles(const RunResult& run) {
  ASSERT_EQ(run.Entries.size(), run.Run.Reported.size());
  for (size_t i = 0; i < run.Entries.size(); ++i) {
    const std::string& path = run.Run.Reported[i];
    SCOPED_TRACE(path);
    EXPECT_EQ(run.Entries[i].Name, run.Run.Entries[i].toStdString());
    // Too long a path to read here.
    if (path.size() >= PATH_MAX) continue;
    const Bytes file = ReadFile(path);
    EXPECT_TRUE(Head(file, run.Entries[i].Data.size()) == run.Entries[i].Data);
  }
}

TEST(ReadAhead, EveryWindowFindsAndStoresExactlyWhatOneFileAtATimeDoes) {
  TempDir collection, hostile;
  MakeCollection(collection.Path());
  MakeHostileTree(hostile.Path());
  for (const TempDir* tree : {&collection, &hostile}) {
    const RunResult single = ScanWith(tree->Path(), 1);
    ASSERT_GT(single.Run.Stored, 0);
    ExpectSamplesOfTheFiles(single);
    // Files in memory are read by the work thread itself; files on the disk by the readers,
    // except in a window of one file.
    for (const bool inMemory : {true, false}) {
      for (const int window : {1, 2, TWorkOptions::kDefaultReadAhead, 200}) {
        SCOPED_TRACE(tree->Path() + " with " + std::to_string(window) + " files read ahead, " +
                     (inMemory ? "in memory" : "on the disk"));
        if (!inMemory && !DropFromMemory(tree->Path())) GTEST_SKIP() << "files cannot be dropped from memory here";
        ExpectSameRun(ScanWith(tree->Path(), window), single);
      }
    }
  }
  ::chmod((hostile / "locked").c_str(), 0755);
  // Too deep for the temporary folder's own removal.
  std::system(("rm -rf '" + hostile.Path() + "/" + std::string(200, 'd') + "'").c_str());
}

// How a file changes between its read-ahead and its turn.
struct Change {
  const char* Name;
  std::function<void(const std::string& path)> Apply;
};

TEST(ReadAhead, FileChangedAfterItsReadAheadIsParsedAndStoredAsItWasRead) {
  const Bytes unknown = Cat({UnknownTagOf(900, 3), Audio()});
  const Bytes known = Cat({KnownTag(), Audio()});
  // The same size as unknown, so that only the contents and the time stamp tell it changed.
  const Bytes otherUnknown = Cat({UnknownTagOf(900, 4), Audio()});
  const std::vector<Change> changes = {
      {"rewritten in place, same size", [&](const std::string& p) { WriteFile(p, otherUnknown); }},
      {"unknown tag made known", [&](const std::string& p) { WriteFile(p, known); }},
      {"cut to nothing", [&](const std::string& p) { fs::resize_file(p, 0); }},
      {"grown",
       [&](const std::string& p) {
         WriteFile(p, Cat({UnknownTagOf(5000, 5), Audio()}));
       }},
      {"removed", [&](const std::string& p) { fs::remove(p); }},
      {"replaced by another file",
       [&](const std::string& p) {
         WriteFile(p + ".new", otherUnknown);
         fs::rename(p + ".new", p);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.Name);
    TempDir root;
    for (int i = 0; i < 40; ++i) WriteFile(root / ("f" + std::to_string(i) + ".mp3"), unknown);
    const RunResult before = ScanWith(root.Path(), 1);
    // Files on the disk are read ahead; files in memory are read at their turn.
    if (!DropFromMemory(root.Path())) GTEST_SKIP() << "files cannot be dropped from memory here";
    std::atomic<bool> changed = false;
    const RunResult run = ScanWith(root.Path(), TWorkOptions::kDefaultReadAhead, [&](const std::string& path) {
      // The first file read ahead, whichever thread read it.
      if (changed.exchange(true)) return;
      change.Apply(path);
    });
    ASSERT_TRUE(changed);
    // What was read is what is parsed and stored: the tree as it was when each file was read.
    ExpectSameSamples(run, before);
  }
}

TEST(ReadAhead, FilesInMemoryAreReadWithoutReadingThreadsAndFilesOnTheDiskStartThem) {
  TempDir root;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    paths.push_back(root / ("f" + std::to_string(i) + ".mp3"));
    WriteFile(paths.back(), Cat({UnknownTagOf(2000, i), Audio()}));
  }
  auto threadsFor = [&](int files) {
    TReadAhead window(files, TReadAhead::kDefaultBytes, [] { return false; });
    std::thread walker([&] {
      for (const std::string& path : paths) window.FileReached(TWalkedFile::At(path));
      window.PutEnd({});
    });
    size_t taken = 0;
    for (TReadAhead::TItem* item = &window.Next(); item->Kind != TReadAhead::EKind::End; item = &window.Next()) {
      EXPECT_EQ(item->File.Path, paths[taken]);
      EXPECT_EQ(item->Outcome, EFetch::Read) << item->File.Path;
      EXPECT_EQ(item->Fetched.Held, static_cast<int64_t>(UnknownTagOf(2000, 0).size())) << "the whole tag in one read";
      ++taken;
    }
    walker.join();
    EXPECT_EQ(taken, paths.size());
    return window.Threads();
  };
  // A file system that cannot answer what is in memory (tmpfs) has every file read ahead.
  if (!InMemory(paths.front())) GTEST_SKIP() << "the file system does not tell what is in memory";
  ASSERT_TRUE(*InMemory(paths.front()));
  EXPECT_EQ(threadsFor(TWorkOptions::kDefaultReadAhead), 0) << "files in memory cost no hand-over";
  if (!DropFromMemory(root.Path())) GTEST_SKIP() << "files cannot be dropped from memory here";
  EXPECT_EQ(threadsFor(1), 1) << "a window of one file hands each file on the disk, at its turn, to one thread";
  ASSERT_TRUE(DropFromMemory(root.Path()));
  EXPECT_GT(threadsFor(TWorkOptions::kDefaultReadAhead), 0) << "files on the disk are read ahead";
}

TEST(ReadAhead, EveryTagReachesTheTakerAsItsFileHoldsItWhateverBufferItWasReadInto) {
  // A small window and budget, so that the buffers are reused many times over and the budget's
  // area fills and is left in pieces: tags of a slot or less, larger ones that share the
  // budget, one that fills it alone and ones beyond it, read again at their turn.
  constexpr int kFiles = 16;
  constexpr int64_t kBudget = 256 << 10;
  const size_t slot = static_cast<size_t>(TReadAhead::kSlotBytes);
  const std::vector<size_t> edges = {1, 400, slot - 30, slot - 10, slot + 1, 3 * slot, kBudget - 64, kBudget + 4096};
  std::mt19937 random(11);
  TempDir root;
  std::vector<std::string> paths;
  std::vector<Bytes> contents;
  std::vector<int64_t> held;
  for (int i = 0; i < 400; ++i) {
    size_t size = edges[random() % edges.size()];
    if (i % 3 == 0) size = 1 + random() % (8 * slot);
    const Bytes tag = UnknownTagOf(size, static_cast<uint32_t>(i));
    paths.push_back(root / ("f" + std::to_string(i) + ".mp3"));
    contents.push_back(Cat({tag, Audio()}));
    // The first bytes, and the whole tag when it is longer.
    held.push_back(
        static_cast<int64_t>(std::max(tag.size(), std::min(contents.back().size(), TFetchedFile::kHeadSize))));
    WriteFile(paths.back(), contents.back());
  }
  for (const bool onDisk : {false, true}) {
    SCOPED_TRACE(onDisk ? "on the disk, read by the reading threads" : "in memory, read at their turn");
    if (onDisk && !DropFromMemory(root.Path())) GTEST_SKIP() << "files cannot be dropped from memory here";
    TReadAhead window(kFiles, kBudget, [] { return false; });
    std::thread walker([&] {
      for (const std::string& path : paths) window.FileReached(TWalkedFile::At(path));
      window.PutEnd({});
    });
    size_t taken = 0;
    for (TReadAhead::TItem* item = &window.Next(); item->Kind != TReadAhead::EKind::End; item = &window.Next()) {
      // The walker waits on the window: a failure here must not leave the loop.
      const size_t index = taken++;
      if (index >= paths.size() || item->File.Path != paths[index]) {
        ADD_FAILURE() << "out of walk order: " << item->File.Path;
        continue;
      }
      SCOPED_TRACE(item->File.Path);
      const Bytes& file = contents[index];
      const TFetchedFile& fetched = item->Fetched;
      EXPECT_EQ(item->Outcome, EFetch::Read);
      if (fetched.Held != held[index]) {
        ADD_FAILURE() << "held " << fetched.Held << " bytes instead of " << held[index];
        continue;
      }
      EXPECT_TRUE(std::equal(fetched.Head(), fetched.Head() + fetched.Held, file.begin()));
      const size_t tailPos = file.size() - fetched.TailSize;
      EXPECT_TRUE(std::equal(fetched.Tail, fetched.Tail + fetched.TailSize, file.begin() + tailPos));
    }
    walker.join();
    EXPECT_EQ(taken, paths.size());
  }
}

int EntriesIn(const std::string& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(ReadAhead, StopWithReadsInFlightEndsWithinTheFolderAndLeavesNoDescriptorOrThread) {
  TempDir root;
  const int files = 3000;
  for (int i = 0; i < files; ++i) WriteFile(root / ("f" + std::to_string(i) + ".mp3"), UnknownTag(std::to_string(i)));
  // Files on the disk, so that reading threads start.
  if (!DropFromMemory(root.Path())) GTEST_SKIP() << "files cannot be dropped from memory here";
  {
    // What the first work thread of a process sets up once stays: it is not counted.
    TempDir empty;
    TWorkThread(Q(empty.Path())).WaitFor();
  }
  const int descriptors = EntriesIn("/proc/self/fd");
  const int threads = EntriesIn("/proc/self/task");
  TWorkOptions options;
  options.DryRun = true;
  // Storage that takes its time over every file.
  options.OnReadAhead = [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  {
    TWorkThread worker(Q(root.Path()), std::move(options));
    for (;;) {
      {
        QMutexLocker locker(&worker.Lock);
        if (worker.FileCount >= 100) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.Terminate();
    worker.WaitFor();
    EXPECT_EQ(worker.FileCount, files) << "the rest of the folder is still reached";
    EXPECT_LT(worker.SamplesFound, files / 2) << "but no longer read";
  }
  EXPECT_EQ(EntriesIn("/proc/self/fd"), descriptors);
  // A finished thread may take a moment to leave the process.
  for (int i = 0; i < 500 && EntriesIn("/proc/self/task") > threads; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(EntriesIn("/proc/self/task"), threads);
}

}  // namespace
