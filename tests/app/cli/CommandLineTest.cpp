/*
 * Checks that TCommandLine::ArgumentBytes returns the positional arguments exactly as given, byte
 * for byte, for a table of argv lists. Each case builds a new parser with the same three options,
 * one of which takes a value, and parses a writable copy of the case's argv. It then compares both
 * the byte strings and the size of Arguments() with the expected list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/LorvaneCommandLine.h"

// The positional arguments in their own bytes: options, and the values they take, are left out
// before the first "--" only.
TEST(CommandLine, ArgumentBytesAreThePositionalArgumentsAsGiven) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> expected;
  };
  // Each case covers one way an argument can be left out or kept: a flag, an option value given
  // separately or after "=", everything after the first "--", a lone "-", and bytes that are not
  // valid UTF-8.
  const Case cases[] = {
      {"flags", {"cmd", "--json", "a.mp3", "--classes", "b.mp3"}, {"a.mp3", "b.mp3"}},
      {"a value taken apart", {"cmd", "--output-dir", "out", "dir"}, {"dir"}},
      {"a value in the option", {"cmd", "--output-dir=out", "dir"}, {"dir"}},
      {"after the first --", {"cmd", "--", "--json", "--", "-x"}, {"--json", "--", "-x"}},
      {"a lone dash", {"cmd", "-", "--json"}, {"-"}},
      {"bytes that are not UTF-8", {"cmd", "caf\xe9.mp3", "\xff\xfe"}, {"caf\xe9.mp3", "\xff\xfe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCommandLine commandLine(QStringLiteral("cmd"), QStringLiteral("A command."));
    commandLine.AddOptions({{QStringLiteral("json"), QStringLiteral("JSON.")},
                            {QStringLiteral("classes"), QStringLiteral("Classes.")},
                            {QStringLiteral("output-dir"), QStringLiteral("Output."), QStringLiteral("DIR")}});
    // Parse takes char**, so argv points into copies, a vector of mutable strings that lives as
    // long as argv does.
    std::vector<char*> argv;
    std::vector<std::string> copies = c.argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    // Every case must parse to -1 before its arguments are compared.
    ASSERT_EQ(commandLine.Parse(static_cast<int>(argv.size()), argv.data()), -1);
    EXPECT_EQ(commandLine.ArgumentBytes(), c.expected);
    // The count must match even for the case with bytes that are not UTF-8, so Arguments() keeps
    // one entry for each positional argument.
    EXPECT_EQ(commandLine.Arguments().size(), static_cast<qsizetype>(c.expected.size()));
  }
}
