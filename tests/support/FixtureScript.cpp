/*
 * Runs a shell script from the source tree's tests/data with a target folder, and gives each
 * fixture a temporary folder for that script's output.
 */
#include "tests/support/FixtureScript.h"

#include <stdlib.h>

#include <cstdlib>

bool RunFixtureScript(const std::string& script, const std::filesystem::path& dir) {
  // The script path and the folder are each wrapped in double quotes so that spaces in them
  // survive the shell.
  const std::string command =
      std::string("\"") + LORVANE_SOURCE_DIR + "/tests/data/" + script + "\" \"" + dir.string() + "\"";
  return std::system(command.c_str()) == 0;
}

FixtureScriptFiles::FixtureScriptFiles(const std::string& script) {
  // The stem runs up to the first dot: "tags.sh" gives "tags".
  const std::string stem = script.substr(0, script.find('.'));
  std::string pattern = (std::filesystem::temp_directory_path() / ("lorvane-" + stem + "-XXXXXX")).string();
  // mkdtemp creates the folder by replacing the trailing XXXXXX in place; on failure dir_ stays
  // empty, so the destructor removes nothing.
  if (mkdtemp(pattern.data()) == nullptr) {
    failure_ = "no temporary folder";
    return;
  }
  dir_ = pattern;
  if (!RunFixtureScript(script, dir_)) failure_ = "the fixture script failed";
}

FixtureScriptFiles::~FixtureScriptFiles() {
  std::error_code ignored;
  // The error_code overload keeps a removal failure from throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}
