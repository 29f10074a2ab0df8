#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

// Runs the fixture script tests/data/SCRIPT with dir as the folder it writes into; true when it
// succeeded (a tool it lacks writes nothing, with a note on stderr, and is no failure).
bool RunFixtureScript(const std::string& script, const std::filesystem::path& dir);

// A temporary folder of its own that the fixture script tests/data/SCRIPT wrote; removed with
// the object.
class FixtureScriptFiles {
public:
  explicit FixtureScriptFiles(const std::string& script);
  ~FixtureScriptFiles();
  FixtureScriptFiles(const FixtureScriptFiles&) = delete;
  FixtureScriptFiles& operator=(const FixtureScriptFiles&) = delete;

  // The folder the script wrote.
  const std::filesystem::path& Dir() const { return dir_; }
  // Why the files are not there: "no temporary folder" or "the fixture script failed"; empty
  // when they are.
  const std::string& Failure() const { return failure_; }

private:
  std::filesystem::path dir_;
  std::string failure_;
};

// A test suite over the files of the fixture script Suite::kScript: the script runs once before
// the suite's first test, and its folder goes after the last; each test fails at once when the
// files are not there.
template <class Suite>
class FixtureScriptSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() { files_ = std::make_unique<FixtureScriptFiles>(Suite::kScript); }
  static void TearDownTestSuite() { files_.reset(); }
  void SetUp() override { ASSERT_EQ(files_->Failure(), ""); }

  // The folder the script wrote.
  static const std::filesystem::path& Dir() { return files_->Dir(); }

private:
  static inline std::unique_ptr<FixtureScriptFiles> files_;
};
