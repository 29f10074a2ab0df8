#pragma once
#include <QString>

#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/scan/LorvaneScanThreads.h"
#include "tests/support/ByteBuilder.h"

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
  std::string path_;
};

// Writes bytes to path, creating its folders.
void WriteFile(const std::string& path, const Bytes& bytes);
// The bytes of a file.
Bytes ReadFile(const std::string& path);
// The first count bytes of bytes.
Bytes Head(const Bytes& bytes, size_t count);

// One entry of a ZIP archive as libzip reads it back.
struct ZipEntry {
  std::string Name;
  Bytes Data;
  int32_t Method = 0;
  std::time_t Modified = 0;
};
// Every entry of the archive at path, in directory order; fails the test when it cannot
// be read.
std::vector<ZipEntry> ReadZip(const std::string& path);
// Entry names only.
std::vector<std::string> ZipNames(const std::string& path);
// Whether Info-ZIP's unzip finds the archive whole.
bool UnzipAccepts(const std::string& path);

// A tag whose ZZZZ frame the reader does not know, so its report is not empty.
Bytes UnknownTag(const std::string& payload = "sample");
// A tag with only a title frame: its report is empty.
Bytes KnownTag();
// Audio-like bytes that follow a tag.
Bytes Audio();
// v as 4 bytes little-endian, and as an ID3v2 syncsafe number.
Bytes LE32(uint32_t v);
Bytes SyncSafe(uint32_t v);
// A WAV file whose "id3 " chunk holds tag, after a format chunk: the tag is at offset 44.
Bytes Wav(const Bytes& tag);
// An ID3v2.4 tag with a footer, whose ZZZZ frame the reader does not know.
Bytes FootedTag(const std::string& payload);
// Bytes that do not compress, the same for the same seed.
Bytes Noise(size_t size, uint32_t seed);

// Output of a command run through the shell.
struct CommandResult {
  int Status = -1;  // exit status, or 128 + signal
  std::string Out;
  std::string Err;
};
// Runs the built lorvane binary with args (each quoted for the shell), in folder workDir when
// one is given.
CommandResult RunLorvane(const std::vector<std::string>& args, const std::string& workDir = {});
// The same with environment ("NAME=value" each) added to the program's own.
CommandResult RunLorvane(const std::vector<std::string>& args, const std::string& workDir,
                         const std::vector<std::string>& environment);
// A shell command's text quoted as one word.
std::string ShellQuote(const std::string& text);
// In a forked child: replaces it with lorvane run with args; exits with failStatus when that fails.
[[noreturn]] void ExecLorvane(const std::vector<std::string>& args, int failStatus);
// Starts the built lorvane binary with args, its stdout to stdoutPath and its stderr
// discarded; returns its process id.
pid_t StartLorvane(const std::vector<std::string>& args, const std::string& stdoutPath = "/dev/null");
// The same with its stderr to stderrPath.
pid_t StartLorvane(const std::vector<std::string>& args, const std::string& stdoutPath, const std::string& stderrPath);
// Waits for a process started by StartLorvane: its exit status, or 128 + signal.
int WaitForExit(pid_t pid);
// Lines of text without their line ends.
std::vector<std::string> Lines(const std::string& text);

// A variable of the environment set (or, with no value, unset) until destroyed, when its old
// value (or its absence) comes back.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Points the desktop at home/Desktop (HOME set, XDG_CONFIG_HOME unset) until destroyed.
class ScopedHome {
public:
  explicit ScopedHome(const std::string& home) : home_("HOME", home), config_("XDG_CONFIG_HOME", std::nullopt) {}

private:
  ScopedEnv home_, config_;
};

// A path in file-system bytes as the walker threads take it.
QString Q(const std::string& path);

// What the two walker threads made of one tree, walked at the same time as `scan` and the
// window walk it.
struct ScanRun {
  qint64 Counted = 0, Walked = 0, Found = 0, Stored = 0, Lost = 0;
  bool CounterError = false, WorkerError = false;
  QString ArchivePath, LostReason;
  // The samples reported stored (found, in a dry run), in the order reported.
  std::vector<std::string> Reported;
  // Their entry names as reported (empty in a dry run).
  std::vector<QString> Entries;
};
// Runs both threads over root with options and waits for them; the work thread must not fail.
ScanRun RunScan(const std::string& root, TWorkOptions options);
// The same, storing the samples in folder out.
ScanRun RunScanInto(const std::string& root, const std::string& out);

// Why no user whom folder permissions bind can run a test's code here, as the reason to skip
// it; empty when one can (root becomes user and group 65534, another user is one already).
std::string UnprivilegedUserMissing();
// In a forked child: becomes that user, without supplementary groups; false when it cannot.
bool BecomeUnprivileged();

// A copy of the built lorvane in a temporary folder every user can enter, so that a user with
// fewer rights runs it wherever the build tree lives; removed with its folder.
class ReachableLorvane {
public:
  ReachableLorvane();
  // The copy's path.
  const std::string& Path() const { return path_; }
  // In a forked child: replaces it with the copy run with args from the copy's folder; exits
  // with failStatus when that fails.
  [[noreturn]] void Exec(const std::vector<std::string>& args, int failStatus) const;

private:
  TempDir dir_;
  std::string path_;
};

// Runs lorvane with args as that user, whom folder permissions bind (root ignores them).
CommandResult RunLorvaneUnprivileged(const std::vector<std::string>& args);
