#pragma once
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <set>
#include <string>
#include <vector>

// The command line of one of the program's commands (`lorvane`, `lorvane scan`, `lorvane dump`):
// options and arguments declared on Parser(), and help, version, usage errors and "--" handled
// alike for every command.
class TCommandLine {
public:
  // command is the name users type, e.g. "lorvane scan"; description heads its help.
  TCommandLine(QString command, const QString& description);

  // Declares the command's positional arguments; reads the options that were given.
  QCommandLineParser& Parser() { return parser_; }
  // Declares the command's options.
  void AddOptions(const QList<QCommandLineOption>& options);

  // Parses argv, whose first element is the command's own name. Returns -1 when the command is
  // to run; otherwise the exit status after printing the help (--help), the version (--version)
  // or a usage error.
  int Parse(int argc, char** argv);
  // Prints "COMMAND: message" and the usage on stderr; returns 2, the status of bad usage.
  int UsageError(const QString& message) const;

  // The help of --help: the usage, options and arguments, then epilogue.
  QString HelpText() const;
  // Text shown after the options in the help only.
  QString Epilogue;
  // Positional arguments, "--" already removed.
  QStringList Arguments() const { return parser_.positionalArguments(); }
  // The same arguments in their own bytes, as file names are: an option and the value it takes
  // are left out before the first "--", nothing after it.
  std::vector<std::string> ArgumentBytes() const;

private:
  // The parser's help with the command's own name in its usage line.
  QString UsageText() const;

  const QString command_;
  QCommandLineParser parser_;
  const QCommandLineOption help_;
  const QCommandLineOption version_;
  // Option names that take a value ("output-dir"), and argv as Parse was given it.
  std::set<std::string> valued_;
  std::vector<std::string> argv_;
};
