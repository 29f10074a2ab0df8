// Loaded with LD_PRELOAD: makes renames and hard links of a file into place fail with EIO, as a
// failing disk or network file system would. LORVANE_FAIL_RENAME_TARGET restricts the faults to
// targets whose path ends with it; LORVANE_FAIL_RENAME_SKIP lets that many matching calls through
// first; LORVANE_FAIL_RENAME_COUNT fails that many after them (all when unset).
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> calls{0};

long Setting(const char* name, long otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atol(value) : otherwise;
}

// Whether the call that moves a file to target fails.
bool Fails(const char* target) {
  const char* suffix = std::getenv("LORVANE_FAIL_RENAME_TARGET");
  if (suffix != nullptr && *suffix != '\0') {
    const size_t length = std::strlen(target), wanted = std::strlen(suffix);
    if (length < wanted || std::strcmp(target + length - wanted, suffix) != 0) return false;
  }
  const long call = calls++;
  const long skip = Setting("LORVANE_FAIL_RENAME_SKIP", 0), count = Setting("LORVANE_FAIL_RENAME_COUNT", -1);
  if (call < skip || (count >= 0 && call >= skip + count)) return false;
  errno = EIO;
  return true;
}

// The real function of the name, of type T.
template <typename T>
T Real(const char* name) {
  return reinterpret_cast<T>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

#define FORWARD(name, type, ...) static const auto real = Real<type (*)(__VA_ARGS__)>(name)

extern "C" {

int rename(const char* from, const char* to) {
  FORWARD("rename", int, const char*, const char*);
  return Fails(to) ? -1 : real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  FORWARD("renameat", int, int, const char*, int, const char*);
  return Fails(to) ? -1 : real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  FORWARD("renameat2", int, int, const char*, int, const char*, unsigned);
  return Fails(to) ? -1 : real(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  FORWARD("link", int, const char*, const char*);
  return Fails(to) ? -1 : real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  FORWARD("linkat", int, int, const char*, int, const char*, int);
  return Fails(to) ? -1 : real(fromDir, from, toDir, to, flags);
}
}
