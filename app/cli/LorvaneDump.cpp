/*
 * Runs `lorvane dump`. It parses the options, then either writes one file's raw tag bytes (--raw)
 * or prints every tag in each argument, as text fitted to the terminal or as one JSON line each.
 * TDumpPrinter tells a ZIP archive of samples from a file. The exit status is 1 when any file,
 * archive or entry failed.
 */
#include <sys/ioctl.h>
#include <unistd.h>
#include <QCommandLineParser>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli/LorvaneCommandLine.h"
#include "app/cli/LorvaneCommands.h"
#include "app/dump/LorvaneDumpArchive.h"
#include "app/dump/LorvaneDumpJson.h"
#include "app/dump/LorvaneDumpModel.h"
#include "app/dump/LorvaneDumpText.h"
#include "id3/moxID3.h"

namespace {

// Writes the first TagEnd bytes of path, the bytes a scan stores as its sample, to stdout.
int WriteRaw(const std::string& path) {
  // Binary tag bytes are refused on a terminal, with the usage-error status 2.
  if (::isatty(STDOUT_FILENO)) {
    std::fputs("lorvane dump: not writing tag bytes to a terminal; redirect them: lorvane dump --raw FILE > tag.id3\n",
               stderr);
    return 2;
  }
  try {
    TmoxFileStream stream(path);
    // The stream must begin with a header the reader can load.
    if (!TmoxID3v22HeaderClass.CanLoadFromStream(stream)) throw EmoxError("no ID3v2 tag");
    TmoxID3 tag;
    std::string why;
    // A load that throws may still have set TagEnd, so its bytes are written with a note instead
    // of failing.
    try {
      tag.LoadFromStream(stream);
      if (tag.GetUnknownReport().empty()) why = "nothing in its tag is unknown";
    } catch (const EmoxError& e) {
      why = "its tag failed to read: " + e.Message();
    }
    // A TagEnd of 0 means no part of the tag could be read, so there are no bytes to write.
    if (tag.TagEnd() == 0) throw EmoxError("no ID3v2 tag could be read: " + why);
    const std::vector<uint8_t> bytes = BytesAt(stream, 0, tag.TagEnd());
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      throw EmoxError(std::string("cannot write the tag bytes: ") + std::strerror(errno));
    // The bytes are out and the status is 0, but the note says why a scan would not keep this
    // file.
    if (!why.empty())
      std::fprintf(stderr, "lorvane dump: %s: a scan stores no sample of this file: %s\n", path.c_str(), why.c_str());
    return 0;
  } catch (const EmoxError& e) {
    std::fprintf(stderr, "lorvane dump: %s: %s\n", path.c_str(), e.Message().c_str());
    return 1;
  }
}

// The terminal's columns when stdout is one; 0 when it is piped or redirected.
size_t TerminalWidth() {
  if (!::isatty(STDOUT_FILENO)) return 0;
  winsize size{};
  // When the ioctl fails or reports 0 columns, the dump falls back to kDumpPipeWidth.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDumpPipeWidth;
}

// Prints the dumps of one argument, a file or a ZIP archive of samples (a file that only begins
// like one is read as a file); false when a file, an archive or an entry could not be read.
class TDumpPrinter {
public:
  TDumpPrinter(bool json, const TDumpTextOptions& text) : json_(json), text_(text) {}

  bool Print(const std::string& path) {
    bool ok = true;
    auto take = [&](const TDumpTag& tag) {
      // Once false it stays false, but every later tag is still printed.
      ok = ok && tag.Error.empty();
      Write(tag);
    };
    std::string why;
    // Only a file that passes IsZipArchive is examined as an archive; NotAnArchive from either
    // path reads it as one file.
    const TArchiveRead read = IsZipArchive(path) ? ExamineArchive(path, take, why) : TArchiveRead::NotAnArchive;
    if (read == TArchiveRead::NotAnArchive)
      take(ExamineFile(path));
    else if (read == TArchiveRead::Failed) {
      TDumpTag failed;
      failed.File = path;
      failed.Error = why;
      take(failed);
    }
    return ok;
  }

private:
  void Write(const TDumpTag& tag) {
    if (json_)
      std::printf("%s\n", DumpJson(tag).c_str());
    else
      std::printf("%s%s", first_ ? "" : "\n", DumpText(tag, text_).c_str());
    first_ = false;
  }

  const bool json_;
  const TDumpTextOptions text_;
  bool first_ = true;
};

}  // namespace

int RunDump(int argc, char** argv) {
  TCommandLine commandLine(QStringLiteral("lorvane dump"),
                           QStringLiteral("Shows every file's ID3 tag as Lorvane's reader sees it; a ZIP archive "
                                          "of samples, entry by entry."));
  QCommandLineParser& parser = commandLine.Parser();
  commandLine.AddOptions({{"json", "One JSON object per file (per archive entry) per line."},
                          {"classes", "Show the reader's class of every item, headers included."},
                          {"raw", "Write FILE's tag bytes, the sample a scan stores, to stdout."}});
  parser.addPositionalArgument("FILE", "Files or ZIP archives of samples to read.", "FILE...");
  // A status of 0 or more means help, the version or a usage error was printed.
  if (const int status = commandLine.Parse(argc, argv); status >= 0) return status;
  if (commandLine.Arguments().isEmpty()) return commandLine.UsageError(QStringLiteral("expected at least one FILE"));
  // --raw writes one binary stream, so it takes exactly one FILE and no JSON.
  if (parser.isSet("raw") && (parser.isSet("json") || commandLine.Arguments().size() != 1))
    return commandLine.UsageError(QStringLiteral("--raw takes one FILE and no --json"));
  TDumpPrinter printer(parser.isSet("json"), {parser.isSet("classes"), TerminalWidth()});
  int status = 0;
  // The arguments' own bytes are used, so file names that are not in the locale's encoding still
  // open.
  for (const std::string& arg : commandLine.ArgumentBytes()) {
    // --raw returns after its single argument, with WriteRaw's status.
    if (parser.isSet("raw")) return WriteRaw(arg);
    if (!printer.Print(arg)) status = 1;
  }
  return status;
}
