/*
 * Dispatches the command line: help and version print and exit 0, "dump" and "scan" go to their
 * runners with the subcommand as their argv[0], any other leading dash except a lone "-" exits 2
 * with the usage, and everything else replaces this process with the window program found beside
 * this executable.
 */
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/LorvaneCommands.h"

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  lorvane [FOLDER]                 open the window and scan FOLDER (asks for it when omitted)\n"
    "  lorvane scan [--output-dir DIR] [--list] [--dry-run] FOLDER\n"
    "                                   scan without a window; samples go to ID3.<n>.zip on the\n"
    "                                   desktop (or DIR)\n"
    "  lorvane dump [--json] FILE...    show every file's tag as the reader sees it\n"
    "  lorvane --help | --version\n"
    "\n"
    "Lorvane walks a folder tree, reads the ID3 tag of every file and stores the raw tag of\n"
    "every file whose tag holds something its reader does not recognise.\n";

// The window is a program of its own beside this one, so that the commands never load the
// GUI libraries; it gets this program's arguments.
int ExecWindow(char** argv) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  // readlink does not terminate the path, and a result filling the whole buffer may have been cut,
  // so it counts as too long.
  if (length <= 0 || length == sizeof self) {
    std::fprintf(stderr, "lorvane: cannot find the window program: %s\n",
                 length < 0 ? std::strerror(errno) : "path too long");
    return 1;
  }
  const std::string path(self, static_cast<size_t>(length));
  // For /usr/bin/lorvane this gives /usr/bin/lorvane-window.
  const std::string window = path.substr(0, path.rfind('/') + 1) + "lorvane-window";
  ::execv(window.c_str(), argv);
  // execv returns only when it failed, with errno set.
  std::fprintf(stderr, "lorvane: cannot start the window program %s: %s\n", window.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Dates in frame values follow the user's locale.
  std::setlocale(LC_TIME, "");
  // With no argument, the empty string matches nothing and leads to the window.
  const char* first = argc > 1 ? argv[1] : "";
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(first, "--version") == 0) {
    std::printf("lorvane %s\n", LORVANE_VERSION);
    return 0;
  }
  if (std::strcmp(first, "dump") == 0) return RunDump(argc - 1, argv + 1);
  if (std::strcmp(first, "scan") == 0) return RunScan(argc - 1, argv + 1);
  if (first[0] == '-' && std::strcmp(first, "-") != 0) {
    std::fprintf(stderr, "lorvane: unknown option %s\n\n%s", first, kUsage);
    return 2;
  }
  return ExecWindow(argv);
}
