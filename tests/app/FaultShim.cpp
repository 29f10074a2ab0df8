// Faults injected into a lorvane run with LD_PRELOAD, for the tests of the scan at its edges:
// - LORVANE_SHIM_THREADS=N: the first N threads start, every later pthread_create fails with
//   EAGAIN, as under a limit on threads or processes;
// - a file whose path holds "never-returns" is a file of a server that stopped answering: a read
//   that may wait never returns (one that may not is refused, as such file systems do), and
//   the file LORVANE_SHIM_MARK is created once a read hangs;
// - a file whose path holds "io-error" fails every read with EIO.
#include <dlfcn.h>
#include <fcntl.h>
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

enum class EFault { None, NeverReturns, IoError };

EFault FaultOf(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n < 0) return EFault::None;
  path[n] = 0;
  if (std::strstr(path, "never-returns")) return EFault::NeverReturns;
  if (std::strstr(path, "io-error")) return EFault::IoError;
  return EFault::None;
}

// Applies the fault of fd to a read; false when the read is to go ahead.
bool Faulted(int fd, bool mayWait, ssize_t& result) {
  switch (FaultOf(fd)) {
    case EFault::None: return false;
    case EFault::IoError: errno = EIO; break;
    case EFault::NeverReturns:
      if (mayWait) {
        if (const char* mark = std::getenv("LORVANE_SHIM_MARK")) ::close(::open(mark, O_WRONLY | O_CREAT, 0644));
        for (;;) ::pause();
      }
      errno = EOPNOTSUPP;
      break;
  }
  result = -1;
  return true;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const auto real = Next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (const char* limit = std::getenv("LORVANE_SHIM_THREADS"); limit && gThreadsStarted++ >= std::atoi(limit))
    return EAGAIN;
  return real(thread, attr, start, arg);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static const auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  ssize_t result = 0;
  return Faulted(fd, true, result) ? result : real(fd, buffer, count, offset);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) { return pread64(fd, buffer, count, offset); }

ssize_t preadv64v2(int fd, const iovec* iov, int count, off_t offset, int flags) {
  static const auto real = Next<ssize_t (*)(int, const iovec*, int, off_t, int)>("preadv64v2");
  ssize_t result = 0;
  return Faulted(fd, (flags & RWF_NOWAIT) == 0, result) ? result : real(fd, iov, count, offset, flags);
}

ssize_t preadv2(int fd, const iovec* iov, int count, off_t offset, int flags) {
  return preadv64v2(fd, iov, count, offset, flags);
}

}  // extern "C"
