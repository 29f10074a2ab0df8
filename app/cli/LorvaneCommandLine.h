#pragma once
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// The command line of one of the program's commands (`lorvane`, `lorvane scan`, `lorvane dump`):
// options and arguments declared on Parser(), and help, version, usage errors and "--" handled
// alike for every command.
class TCommandLine {
public:
  // command is the name users type, e.g. "lorvane scan"; description heads its help.
  TCommandLine(QString command, const QString& description);

  // Declares the command's options and positional arguments.
  QCommandLineParser& Parser() { return parser_; }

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

private:
  // The parser's help with the command's own name in its usage line.
  QString UsageText() const;

  const QString command_;
  QCommandLineParser parser_;
  const QCommandLineOption help_;
  const QCommandLineOption version_;
};
