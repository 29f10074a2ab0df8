/*
 * Wraps QCommandLineParser alike for each command. The constructor adds the command's own help and
 * version options, and AddOptions records which option names take a value. Parse keeps argv's
 * bytes and answers help, version and parse errors. ArgumentBytes then walks those kept bytes to
 * return the positional arguments without decoding them.
 */
#include "app/cli/LorvaneCommandLine.h"

#include <QCoreApplication>

#include <cstdio>

TCommandLine::TCommandLine(QString command, const QString& description)
    : command_(std::move(command)),
      help_(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")),
      version_(QStringList{QStringLiteral("v"), QStringLiteral("version")},
               QStringLiteral("Show the program's version and exit.")) {
  parser_.setApplicationDescription(description);
  // The parser's own help option would also advertise --help-all, which only process() knows.
  parser_.addOption(help_);
  parser_.addOption(version_);
}

void TCommandLine::AddOptions(const QList<QCommandLineOption>& options) {
  for (const QCommandLineOption& option : options)
    if (!option.valueName().isEmpty())
      for (const QString& name : option.names()) valued_.insert(name.toStdString());
  parser_.addOptions(options);
}

int TCommandLine::Parse(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) {
    argv_.emplace_back(argv[i]);
    arguments << QString::fromLocal8Bit(argv[i]);
  }
  // The parser expects the program's name first; with no argv at all, the command's name stands
  // in.
  if (arguments.isEmpty()) arguments << command_;
  if (!parser_.parse(arguments)) return UsageError(parser_.errorText());
  if (parser_.isSet(help_)) {
    std::fputs(qPrintable(HelpText()), stdout);
    return 0;
  }
  if (parser_.isSet(version_)) {
    std::printf("lorvane %s\n", LORVANE_VERSION);
    return 0;
  }
  // -1 tells the caller that no help, version or error was printed and the command should run.
  return -1;
}

std::vector<std::string> TCommandLine::ArgumentBytes() const {
  std::vector<std::string> arguments;
  bool optionsEnded = false;
  for (size_t i = 1; i < argv_.size(); ++i) {
    const std::string& argument = argv_[i];
    // A lone "-" is kept as an argument, as is everything after "--".
    if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
      arguments.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else {
      const std::string name = argument.substr(argument.starts_with("--") ? 2 : 1);
      // For example, in "--output-dir out x", output-dir takes a value, so "out" is skipped and
      // "x" kept. "--output-dir=out" carries its value in one argument.
      if (name.find('=') == std::string::npos && valued_.count(name) > 0) ++i;
    }
  }
  return arguments;
}

int TCommandLine::UsageError(const QString& message) const {
  std::fprintf(stderr, "%s: %s\n\n%s", qPrintable(command_), qPrintable(message), qPrintable(UsageText()));
  return 2;
}

QString TCommandLine::HelpText() const {
  return Epilogue.isEmpty() ? UsageText() : UsageText() + QLatin1Char('\n') + Epilogue;
}

QString TCommandLine::UsageText() const {
  // The parser names the program after the application's first argument, or a placeholder.
  const QString usage = QStringLiteral("Usage: ");
  const QString named = usage + (QCoreApplication::instance() != nullptr ? QCoreApplication::arguments().constFirst()
                                                                         : QStringLiteral("<executable_name>"));
  QString text = parser_.helpText();
  // Swaps the program's name for the command's, e.g. "Usage: ./lorvane-window [options]" becomes
  // "Usage: lorvane scan [options]".
  if (text.startsWith(named)) text.replace(0, named.size(), usage + command_);
  return text;
}
