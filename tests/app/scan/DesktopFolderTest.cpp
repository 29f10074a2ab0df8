/*
 * Checks where a scan puts its archive when no output folder is given. From the command line it
 * creates the desktop folder, including missing parents named in the user-dirs file, or stops
 * before walking with a message naming the desktop and the reason. Dry runs and runs with
 * --output-dir leave the desktop absent. The work thread, run directly with default options,
 * stores into the desktop the same way, or counts its sample as lost with a reason when HOME is
 * unusable or the desktop cannot be made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/scan/LorvaneScanThreads.h"
#include "tests/app/support/ScanTestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(DesktopFolder, ScanMakesAMissingDesktopOrFailsBeforeTheWalk) {
  struct Case {
    const char* name;
    std::function<void(const TempDir& home)> prepare;
    std::vector<std::string> options;
    std::string desktop;  // relative to home
    std::string reason;   // empty: the run succeeds
  };
  const Case cases[] = {
      {"no desktop folder", [](const TempDir&) {}, {}, "Desktop", ""},
      {"user dirs name a desktop below missing folders",
       [](const TempDir& home) {
         // Neither folder under $HOME exists yet, so both must be created.
         WriteFile(home / ".config/user-dirs.dirs", B("XDG_DESKTOP_DIR=\"$HOME/My Files/Desk\"\n"));
       },
       {},
       "My Files/Desk",
       ""},
      {"a file where the desktop should be",
       [](const TempDir& home) { WriteFile(home / "Desktop", B("notes")); },
       {},
       "Desktop",
       "Not a directory"},
      {"a file where a parent should be",
       [](const TempDir& home) {
         WriteFile(home / ".config/user-dirs.dirs", B("XDG_DESKTOP_DIR=\"$HOME/notes/Desktop\"\n"));
         // A plain file named notes stands where a parent folder must go, so creation fails with
         // Not a directory.
         WriteFile(home / "notes", B("notes"));
       },
       {},
       "notes/Desktop",
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, home;
    WriteFile(root / "a.mp3", UnknownTag("a"));
    c.prepare(home);
    ScopedHome scoped(home.Path());
    std::vector<std::string> args{"scan", "--list"};
    args.push_back(root.Path());
    const CommandResult result = RunLorvane(args);
    const std::string desktop = home / c.desktop;
    if (c.reason.empty()) {
      EXPECT_EQ(result.Status, 0) << result.Err;
      // The list line for a.mp3 is followed by the archive path, ID3.0.zip inside the desktop,
      // which exists only if the missing folders were made.
      EXPECT_EQ(result.Out, (root / "a.mp3") + "\tZZZZ\ta.mp3\n" + (desktop + "/ID3.0.zip") + "\n");
      EXPECT_EQ(ZipNames(desktop + "/ID3.0.zip"), std::vector<std::string>{"a.mp3"});
    } else {
      EXPECT_EQ(result.Status, 1);
      EXPECT_EQ(result.Out, "") << "nothing is walked";
      EXPECT_EQ(result.Err, "lorvane scan: Cannot create the desktop folder " + desktop + ": " + c.reason +
                                "; choose another folder with --output-dir DIR\n");
    }
  }
}

TEST(DesktopFolder, RunsThatWriteNoArchiveOnTheDesktopMakeNoDesktop) {
  TempDir root, home, out;
  WriteFile(root / "a.mp3", UnknownTag("a"));
  ScopedHome scoped(home.Path());
  // A dry run writes no archive, and --output-dir sends it elsewhere; neither may create the
  // desktop.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--dry-run"}, std::vector<std::string>{"--output-dir", out.Path()}}) {
    SCOPED_TRACE(options.front());
    std::vector<std::string> args{"scan"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(root.Path());
    EXPECT_EQ(RunLorvane(args).Status, 0);
    EXPECT_FALSE(fs::exists(home / "Desktop"));
  }
}

TEST(DesktopFolder, WorkThreadGivenNoFolderStoresOnTheDesktopOrLosesItsSamplesSayingWhy) {
  struct Case {
    const char* name;
    std::optional<std::string> home;  // "HOME" for the temporary home
    std::function<void(const TempDir& home)> prepare;
    std::string reason;  // "DESKTOP" for the desktop's path; empty: the sample is stored
  };
  const Case cases[] = {
      {"a home", "HOME", [](const TempDir&) {}, ""},
      {"HOME unset", std::nullopt, [](const TempDir&) {}, "HOME is not set, so there is no desktop folder"},
      {"HOME empty", "", [](const TempDir&) {}, "HOME is not set, so there is no desktop folder"},
      {"HOME relative", "relative", [](const TempDir&) {},
       "HOME is not an absolute path (relative), so there is no desktop folder"},
      {"a file where the desktop should be", "HOME",
       [](const TempDir& home) { WriteFile(home / "Desktop", B("notes")); },
       "Cannot create the desktop folder DESKTOP: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, home;
    WriteFile(root / "a.mp3", UnknownTag("a"));
    c.prepare(home);
    const std::string desktop = home / "Desktop";
    // The value HOME stands for the temporary home; any other value, including nullopt, is passed
    // to ScopedEnv as it is.
    ScopedEnv scopedHome("HOME", c.home == "HOME" ? home.Path() : c.home);
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const ScanRun run = RunScan(root.Path(), TWorkOptions{});
    // A lost sample is counted in Lost and is not a worker error.
    EXPECT_FALSE(run.WorkerError);
    if (c.reason.empty()) {
      EXPECT_EQ(run.Stored, 1);
      EXPECT_EQ(run.ArchivePath.toStdString(), desktop + "/ID3.0.zip");
      EXPECT_EQ(ZipNames(desktop + "/ID3.0.zip"), std::vector<std::string>{"a.mp3"});
    } else {
      std::string reason = c.reason;
      // 7 is the length of DESKTOP, which is replaced by the real desktop path.
      if (const size_t at = reason.find("DESKTOP"); at != std::string::npos) reason.replace(at, 7, desktop);
      EXPECT_EQ(run.Stored, 0);
      EXPECT_EQ(run.Lost, 1);
      EXPECT_EQ(run.LostReason.toStdString(), reason);
    }
  }
}

}  // namespace
