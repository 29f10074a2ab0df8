/*
 * Helpers for tests that write audio fixtures, run the lorvane binary and inspect what it leaves
 * behind. TempDir gives each test a private folder, and WriteFile, ReadFile and the ZIP readers
 * work inside it, while the byte builders put together ID3 tags, WAV chunks and noise that does
 * not compress. The binary runs in one of three ways: through the shell with its output captured,
 * spawned in the background and collected with WaitForExit, or in a forked child that has dropped
 * to a user with fewer rights. RunScan runs the two walker threads in this process instead and
 * gathers their counters into a ScanRun.
 */
#include "tests/app/support/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "lorvane-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place with a unique suffix, so the string must be writable,
  // and only after that does it become the path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go into ec and are ignored, so the destructor does not throw and a failed step only
  // leaves files behind. Linked folders are skipped because changing permissions through a link
  // would reach a target outside the tree.
  std::error_code ec;
  // Folders a test made unreadable must be opened again before they can be emptied.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Head(const Bytes& bytes, size_t count) {
  // Asking for more bytes than exist returns all of them: three bytes with count 10 give those
  // three.
  return Bytes(bytes.begin(), bytes.begin() + std::min(count, bytes.size()));
}

std::vector<ZipEntry> ReadZip(const std::string& path) {
  std::vector<ZipEntry> entries;
  int code = 0;
  // ZIP_CHECKCONS makes libzip run stricter consistency checks when it opens the archive, so a
  // damaged archive fails here and the message includes its error code.
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  EXPECT_NE(za, nullptr) << path << ": libzip error " << code;
  if (za == nullptr) return entries;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    EXPECT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
    ZipEntry entry;
    entry.Name = st.name;
    entry.Method = st.comp_method;
    entry.Modified = st.mtime;
    // Data is sized from the stated length before reading, so an entry that cannot be opened still
    // appears, filled with zeros, next to the recorded failure.
    entry.Data.resize(st.size);
    if (zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
      EXPECT_EQ(zip_fread(file, entry.Data.data(), st.size), static_cast<zip_int64_t>(st.size)) << entry.Name;
      zip_fclose(file);
    } else {
      ADD_FAILURE() << "cannot open entry " << entry.Name;
    }
    entries.push_back(std::move(entry));
  }
  zip_discard(za);
  return entries;
}

std::vector<std::string> ZipNames(const std::string& path) {
  std::vector<std::string> names;
  for (const ZipEntry& entry : ReadZip(path)) names.push_back(entry.Name);
  return names;
}

namespace {

// Wraps text in single quotes for the shell, which treats nothing inside them as special except
// the quote itself. Each quote becomes '\'' (close, escaped quote, reopen), so it's becomes
// 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Follows the shell's convention: a normal exit gives its code, death by signal 9 gives 128 + 9 =
// 137, and any other status gives -1.
int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

bool UnzipAccepts(const std::string& path) {
  // -t tests every entry and -qq hides the listing; all output is discarded, so only an exit
  // status of 0 counts as acceptance.
  return StatusOf(std::system(("unzip -tqq " + Quote(path) + " >/dev/null 2>&1").c_str())) == 0;
}

Bytes UnknownTag(const std::string& payload) { return Tag(3, Frame23("ZZZZ", B(payload))); }

Bytes KnownTag() { return Tag(3, Frame23("TIT2", Cat({B({0}), B("Title")}))); }

Bytes Audio() { return Cat({B({0xFF, 0xFB, 0x90, 0x64}), Zeros(400)}); }

Bytes LE32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Seven bits per byte with the top bit always clear, most significant group first: 200 = 1 × 128 +
// 72 becomes 00 00 01 48.
Bytes SyncSafe(uint32_t v) {
  return {uint8_t((v >> 21) & 0x7F), uint8_t((v >> 14) & 0x7F), uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)};
}

Bytes Wav(const Bytes& tag) {
  // The format chunk takes 8 + 16 bytes and the "id3 " header 8 more, so after the 12-byte RIFF
  // header the tag starts at 12 + 24 + 8 = 44. A tag of odd size gets one zero pad byte so that
  // the next chunk starts at an even offset.
  const Bytes chunks = Cat({B("fmt "), LE32(16), Zeros(16), B("id3 "), LE32(uint32_t(tag.size())), tag,
                            Zeros(tag.size() % 2), B("data"), LE32(4), Zeros(4)});
  return Cat({B("RIFF"), LE32(uint32_t(4 + chunks.size())), B("WAVE"), chunks});
}

Bytes FootedTag(const std::string& payload) {
  const Bytes body = Frame24("ZZZZ", B(payload));
  return Cat({Tag(4, body, 0x10), B("3DI"), {4, 0, 0x10}, SyncSafe(uint32_t(body.size()))});
}

Bytes Noise(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) {
    // One step of a linear congruential generator. The top byte of the state is used because its
    // low bits repeat in short cycles, and the same seed always gives the same bytes.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

pid_t StartLorvane(const std::vector<std::string>& args, const std::string& stdoutPath) {
  return StartLorvane(args, stdoutPath, "/dev/null");
}

pid_t StartLorvane(const std::vector<std::string>& args, const std::string& stdoutPath, const std::string& stderrPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {LORVANE_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, so all must stay alive through posix_spawn; the list ends
  // with a null pointer.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, LORVANE_BINARY, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitForExit(pid_t pid) {
  int raw = 0;
  EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

CommandResult RunLorvane(const std::vector<std::string>& args, const std::string& workDir) {
  return RunLorvane(args, workDir, {});
}

std::string ShellQuote(const std::string& text) { return Quote(text); }

CommandResult RunLorvane(const std::vector<std::string>& args, const std::string& workDir,
                         const std::vector<std::string>& environment) {
  TempDir capture;
  // With workDir /w, environment {"X=1"} and args {"scan"}, the command starts cd '/w' && env
  // 'X=1', followed by the quoted binary path and 'scan'. Every word is quoted, so spaces and
  // quotes in paths survive.
  std::string command = workDir.empty() ? "" : "cd " + Quote(workDir) + " && ";
  if (!environment.empty()) command += "env";
  for (const std::string& variable : environment) command += " " + Quote(variable);
  command += " " + Quote(LORVANE_BINARY);
  for (const std::string& arg : args) command += " " + Quote(arg);
  // Standard input comes from /dev/null, so the program cannot wait on the terminal. The capture
  // folder is removed on return, after both files have been read.
  command += " >" + Quote(capture / "out") + " 2>" + Quote(capture / "err") + " </dev/null";
  CommandResult result;
  result.Status = StatusOf(std::system(command.c_str()));
  const Bytes out = ReadFile(capture / "out"), err = ReadFile(capture / "err");
  result.Out.assign(out.begin(), out.end());
  result.Err.assign(err.begin(), err.end());
  return result;
}

void ExecLorvane(const std::vector<std::string>& args, int failStatus) {
  // execv returns only when it fails. _exit then ends the forked child without running exit
  // handlers or the destructors of the parent's objects.
  std::vector<std::string> all = {LORVANE_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(LORVANE_BINARY, argv.data());
  ::_exit(failStatus);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final line end adds no empty line: "a\nb\n" gives "a" and "b", "a\n\nb" gives "a", "" and
  // "b", and an empty text gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // The old value is saved before the change. An unset variable leaves saved_ empty, which the
  // destructor tells apart from a variable set to an empty string.
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

QString Q(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

ScanRun RunScan(const std::string& root, TWorkOptions options) {
  ScanRun run;
  // The caller's callback is kept and called after each report is recorded. run is captured by
  // reference, which holds because both threads are waited for before run is returned.
  auto report = std::move(options.OnSampleStored);
  options.OnSampleStored = [&run, report](const std::string& path, const std::vector<std::u16string>& text,
                                          const QString& entry) {
    run.Reported.push_back(path);
    run.Entries.push_back(entry);
    if (report) report(path, text, entry);
  };
  // Both threads walk the same root at the same time, and every counter is read only after both
  // have finished.
  TEnumThread counter(Q(root));
  TWorkThread worker(Q(root), std::move(options));
  worker.WaitFor();
  counter.WaitFor();
  run.Counted = counter.FileCount;
  run.CounterError = counter.HasError;
  run.Walked = worker.FileCount;
  run.WorkerError = worker.HasError;
  run.Found = worker.SamplesFound;
  run.Stored = worker.SamplesStored;
  run.Lost = worker.SamplesLost;
  run.ArchivePath = worker.ArchivePath;
  run.LostReason = worker.LostReason;
  // Only a worker failure fails the test, explained by LostReason; a counter error is just passed
  // on in CounterError.
  EXPECT_FALSE(run.WorkerError) << run.LostReason.toStdString();
  return run;
}

ScanRun RunScanInto(const std::string& root, const std::string& out) {
  TWorkOptions options;
  options.OutputDir = Q(out);
  return RunScan(root, std::move(options));
}

bool BecomeUnprivileged() {
  if (::geteuid() != 0) return true;
  // Groups are dropped before the user, because after setuid the process could no longer change
  // them. A process that is not root is left as it is.
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

std::string UnprivilegedUserMissing() {
  // A child becomes the user, then must reach a temporary folder and be kept out of a locked one.
  TempDir probe;
  ::chmod(probe.Path().c_str(), 0755);
  // The probe is opened to everyone so the child can enter it, while locked has mode 0 and must
  // stay closed to anyone bound by permissions.
  const std::string locked = probe / "locked";
  if (::mkdir(locked.c_str(), 0) != 0) return "cannot make " + locked;
  const pid_t child = ::fork();
  if (child == 0) {
    // The child answers through its exit status: errno when dropping rights fails and errno is
    // below 201, 201 otherwise, 202 when it cannot enter the probe, 203 when the locked folder
    // opens anyway, and 0 on success. _exit stops the child from removing the parent's probe.
    if (!BecomeUnprivileged()) ::_exit(errno == 0 || errno > 200 ? 201 : errno);
    if (::access(probe.Path().c_str(), X_OK) != 0) ::_exit(202);
    ::_exit(::access(locked.c_str(), R_OK | X_OK) == 0 ? 203 : 0);
  }
  const int status = WaitForExit(child);
  const std::string who = ::geteuid() == 0 ? "user 65534" : "user " + std::to_string(::geteuid());
  switch (status) {
    case 0: return {};
    case 202: return who + " cannot enter the temporary folder " + fs::temp_directory_path().string();
    case 203: return who + " is not bound by folder permissions";
    case 201: return "root cannot become user 65534 here";
    default: return "root cannot become user 65534 here: " + std::string(std::strerror(status));
  }
}

// path_ is built from dir_, which works only because dir_ is declared first and so is constructed
// first. Both the folder and the copy get mode 0755, so another user can enter the one and run the
// other.
ReachableLorvane::ReachableLorvane() : path_(dir_ / "lorvane") {
  ::chmod(dir_.Path().c_str(), 0755);
  fs::copy_file(LORVANE_BINARY, path_);
  fs::permissions(path_, fs::perms(0755));
}

void ReachableLorvane::Exec(const std::vector<std::string>& args, int failStatus) const {
  std::vector<std::string> all = {path_};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The program starts in the copy's folder so that it has a working directory it can reach; a
  // failure of chdir or of execv ends the child with failStatus.
  if (::chdir(dir_.Path().c_str()) != 0) ::_exit(failStatus);
  ::execv(path_.c_str(), argv.data());
  ::_exit(failStatus);
}

CommandResult RunLorvaneUnprivileged(const std::vector<std::string>& args) {
  TempDir capture;
  ::chmod(capture.Path().c_str(), 0777);
  const ReachableLorvane lorvane;
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // The output files are opened while the child still has full rights, and they stay writable
    // through stdout and stderr after the rights are dropped. Statuses 120, 121 and 122 tell which
    // step failed.
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(120);
    if (!BecomeUnprivileged()) ::_exit(121);
    lorvane.Exec(args, 122);
  }
  CommandResult result;
  result.Status = WaitForExit(child);
  const Bytes out = ReadFile(capture / "out"), err = ReadFile(capture / "err");
  result.Out.assign(out.begin(), out.end());
  result.Err.assign(err.begin(), err.end());
  return result;
}
