/*
 * Dispatches the command line. A first argument of dump or scan hands the rest of argv to RunDump
 * or RunScan, with the command word as the new argv[0]. Anything else is parsed as the window's
 * options and at most one FOLDER, and then the process is replaced by the lorvane-window program
 * that sits in the same directory as this executable. The setlocale call comes before any branch,
 * so every path runs with it.
 */
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli/LorvaneCommandLine.h"
#include "app/cli/LorvaneCommands.h"

namespace {

constexpr const char* kDescription =
    "Lorvane walks a folder tree, reads the ID3 tag of every file and stores the raw tag of\n"
    "every file whose tag holds something its reader does not recognise.\n"
    "\n"
    "Without a command, opens the window and scans FOLDER (asks for it when omitted).\n"
    "\n"
    "Commands:\n"
    "  lorvane scan [options] FOLDER   scan without a window; samples go to ID3.<n>.zip on the\n"
    "                                  desktop (see lorvane scan --help)\n"
    "  lorvane dump [options] FILE...  show every file's tag as the reader sees it\n"
    "                                  (see lorvane dump --help)";

// The window is a program of its own beside this one, so that the commands never load the
// GUI libraries; it gets the folder to scan, if any, as its only argument.
int ExecWindow(char* argv0, const char* folder) {
  // readlink writes no terminating null, so the length it returns builds the string. A result that
  // fills the whole buffer may have been cut off, so it is refused.
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  if (length <= 0 || length == sizeof self) {
    std::fprintf(stderr, "lorvane: cannot find the window program: %s\n",
                 length < 0 ? std::strerror(errno) : "path too long");
    return 1;
  }
  const std::string path(self, static_cast<size_t>(length));
  // For an executable at /opt/x/bin/lorvane, rfind('/') + 1 keeps /opt/x/bin/, which gives
  // /opt/x/bin/lorvane-window.
  const std::string window = path.substr(0, path.rfind('/') + 1) + "lorvane-window";
  // execv reads the arguments up to the first null, so with no folder the window gets only argv0.
  char* arguments[] = {argv0, const_cast<char*>(folder), nullptr};
  ::execv(window.c_str(), arguments);
  // execv returns only when it fails, so reaching this line means the window never started.
  std::fprintf(stderr, "lorvane: cannot start the window program %s: %s\n", window.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Dates in frame values follow the user's locale.
  std::setlocale(LC_TIME, "");
  // An empty string stands in for a missing argument, so the strcmp calls below need no null
  // check.
  const char* first = argc > 1 ? argv[1] : "";
  // Passing argv + 1 makes the command word the subcommand's argv[0], so its parser sees only what
  // follows it.
  if (std::strcmp(first, "dump") == 0) return RunDump(argc - 1, argv + 1);
  if (std::strcmp(first, "scan") == 0) return RunScan(argc - 1, argv + 1);

  TCommandLine commandLine(QStringLiteral("lorvane"), QString::fromLatin1(kDescription));
  commandLine.Parser().addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The folder to scan."),
                                             QStringLiteral("[FOLDER]"));
  // A non-negative status from Parse ends the program with that status. A negative one means the
  // arguments are left for this code to use.
  if (const int status = commandLine.Parse(argc, argv); status >= 0) return status;
  if (commandLine.Arguments().size() > 1) return commandLine.UsageError(QStringLiteral("expected at most one FOLDER"));
  // The folder goes on in its own bytes.
  const std::vector<std::string> folder = commandLine.ArgumentBytes();
  // The check above allows at most one FOLDER, so front() is that folder. Its c_str stays valid
  // because the vector lives until execv replaces the process.
  return ExecWindow(argv[0], folder.empty() ? nullptr : folder.front().c_str());
}
