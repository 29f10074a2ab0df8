// Faults injected into a lorvane run (or a test process) with LD_PRELOAD. Nothing is injected
// but what these environment switches ask for; PATTERN is an fnmatch(3) pattern over the whole
// path, "/" matched by "*" too:
// - LORVANE_SHIM_THREADS=N: the first N threads start, every later pthread_create fails with
//   EAGAIN, as under a limit on threads or processes;
// - LORVANE_SHIM_READ_HANGS=PATTERN: a file of a server that stopped answering: a read that may
//   wait never returns (one that may not is refused, as such file systems do), and the file
//   LORVANE_SHIM_MARK is created once a read hangs;
// - LORVANE_SHIM_READ_FAILS=PATTERN: every read of the file fails with EIO;
// - LORVANE_SHIM_RENAME_FAILS=PATTERN: renames and hard links of a file into place at a target
//   path that matches fail with EIO, as a failing disk or network file system would;
//   LORVANE_SHIM_RENAME_SKIP=N lets that many matching calls through first,
//   LORVANE_SHIM_RENAME_COUNT=N fails that many after them (all when unset);
// - LORVANE_SHIM_NO_NOREPLACE=1: renameat2 with RENAME_NOREPLACE fails with EINVAL, as on file
//   systems without it;
// - LORVANE_SHIM_SYNC_FAILS=PATTERN: fsync and fdatasync of a file or folder whose path (read
//   from /proc/self/fd) matches fail with EIO, as a failing disk would; LORVANE_SHIM_SYNC_SKIP=N
//   and LORVANE_SHIM_SYNC_COUNT=N as for renames;
// - LORVANE_SHIM_SYNC_LOG=FILE: every fsync, fdatasync, rename, renameat, renameat2, link and
//   linkat is appended to FILE, one line each in call order: "fsync PATH" (the path read from
//   /proc/self/fd) or "rename FROM TO", with " failed" at the end when the call failed.
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> gThreadsStarted{0};
std::atomic<long> gRenames{0};
std::atomic<long> gSyncs{0};

// The switch's value; null when it is unset or empty.
const char* Switch(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

long Number(const char* name, long otherwise) {
  const char* value = Switch(name);
  return value != nullptr ? std::atol(value) : otherwise;
}

bool Matches(const char* pattern, const char* path) { return pattern != nullptr && ::fnmatch(pattern, path, 0) == 0; }

enum class EFault { None, Hangs, Fails };

EFault FaultOf(int fd) {
  const char *hangs = Switch("LORVANE_SHIM_READ_HANGS"), *fails = Switch("LORVANE_SHIM_READ_FAILS");
  if (hangs == nullptr && fails == nullptr) return EFault::None;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n < 0) return EFault::None;
  path[n] = 0;
  if (Matches(hangs, path)) return EFault::Hangs;
  if (Matches(fails, path)) return EFault::Fails;
  return EFault::None;
}

// Applies the fault of fd to a read; false when the read is to go ahead.
bool Faulted(int fd, bool mayWait, ssize_t& result) {
  switch (FaultOf(fd)) {
    case EFault::None: return false;
    case EFault::Fails: errno = EIO; break;
    case EFault::Hangs:
      if (mayWait) {
        if (const char* mark = Switch("LORVANE_SHIM_MARK")) ::close(::open(mark, O_WRONLY | O_CREAT, 0644));
        for (;;) ::pause();
      }
      errno = EOPNOTSUPP;
      break;
  }
  result = -1;
  return true;
}

// Whether the call that moves a file to target fails.
bool RenameFails(const char* target) {
  if (!Matches(Switch("LORVANE_SHIM_RENAME_FAILS"), target)) return false;
  const long call = gRenames++;
  const long skip = Number("LORVANE_SHIM_RENAME_SKIP", 0), count = Number("LORVANE_SHIM_RENAME_COUNT", -1);
  if (call < skip || (count >= 0 && call >= skip + count)) return false;
  errno = EIO;
  return true;
}

// The path of the file open at fd; empty when it cannot be read.
void PathOf(int fd, char* path, size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, size - 1);
  path[n < 0 ? 0 : n] = 0;
}

// Appends one line of the call to the sync log, when one is asked for.
void Log(const char* call, const char* first, const char* second, int result) {
  const char* log = Switch("LORVANE_SHIM_SYNC_LOG");
  if (log == nullptr) return;
  const int saved = errno;
  char line[2 * 4096 + 64];
  const int n = std::snprintf(line, sizeof line, "%s %s%s%s%s\n", call, first, second ? " " : "", second ? second : "",
                              result != 0 ? " failed" : "");
  // One write of an O_APPEND file: lines of different threads do not mix.
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && n > 0) {
    const ssize_t written =
        ::write(fd, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    (void)written;
  }
  if (fd >= 0) ::close(fd);
  errno = saved;
}

// Whether the flush of the file at path fails.
bool SyncFails(const char* path) {
  if (!Matches(Switch("LORVANE_SHIM_SYNC_FAILS"), path)) return false;
  const long call = gSyncs++;
  const long skip = Number("LORVANE_SHIM_SYNC_SKIP", 0), count = Number("LORVANE_SHIM_SYNC_COUNT", -1);
  if (call < skip || (count >= 0 && call >= skip + count)) return false;
  errno = EIO;
  return true;
}

// A flush of fd by real, logged, or failed as the switches ask.
int Sync(const char* call, int (*real)(int), int fd) {
  if (Switch("LORVANE_SHIM_SYNC_LOG") == nullptr && Switch("LORVANE_SHIM_SYNC_FAILS") == nullptr) return real(fd);
  char path[4096];
  PathOf(fd, path, sizeof path);
  const int result = SyncFails(path) ? -1 : real(fd);
  Log(call, path, nullptr, result);
  return result;
}

// The real function of the name, of type F.
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

#define FORWARD(name, type, ...) static const auto real = Next<type (*)(__VA_ARGS__)>(name)

extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  FORWARD("pthread_create", int, pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (const char* limit = Switch("LORVANE_SHIM_THREADS"); limit && gThreadsStarted++ >= std::atoi(limit)) return EAGAIN;
  return real(thread, attr, start, arg);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  FORWARD("pread64", ssize_t, int, void*, size_t, off_t);
  ssize_t result = 0;
  return Faulted(fd, true, result) ? result : real(fd, buffer, count, offset);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) { return pread64(fd, buffer, count, offset); }

ssize_t preadv64v2(int fd, const iovec* iov, int count, off_t offset, int flags) {
  FORWARD("preadv64v2", ssize_t, int, const iovec*, int, off_t, int);
  ssize_t result = 0;
  return Faulted(fd, (flags & RWF_NOWAIT) == 0, result) ? result : real(fd, iov, count, offset, flags);
}

ssize_t preadv2(int fd, const iovec* iov, int count, off_t offset, int flags) {
  return preadv64v2(fd, iov, count, offset, flags);
}

int rename(const char* from, const char* to) {
  FORWARD("rename", int, const char*, const char*);
  const int result = RenameFails(to) ? -1 : real(from, to);
  Log("rename", from, to, result);
  return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  FORWARD("renameat", int, int, const char*, int, const char*);
  const int result = RenameFails(to) ? -1 : real(fromDir, from, toDir, to);
  Log("renameat", from, to, result);
  return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  FORWARD("renameat2", int, int, const char*, int, const char*, unsigned);
  int result = -1;
  if ((flags & RENAME_NOREPLACE) != 0 && Switch("LORVANE_SHIM_NO_NOREPLACE") != nullptr)
    errno = EINVAL;
  else if (!RenameFails(to))
    result = real(fromDir, from, toDir, to, flags);
  Log("renameat2", from, to, result);
  return result;
}

int link(const char* from, const char* to) {
  FORWARD("link", int, const char*, const char*);
  const int result = RenameFails(to) ? -1 : real(from, to);
  Log("link", from, to, result);
  return result;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  FORWARD("linkat", int, int, const char*, int, const char*, int);
  const int result = RenameFails(to) ? -1 : real(fromDir, from, toDir, to, flags);
  Log("linkat", from, to, result);
  return result;
}

int fsync(int fd) {
  FORWARD("fsync", int, int);
  return Sync("fsync", real, fd);
}

int fdatasync(int fd) {
  FORWARD("fdatasync", int, int);
  return Sync("fdatasync", real, fd);
}

}  // extern "C"
