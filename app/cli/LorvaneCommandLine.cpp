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

int TCommandLine::Parse(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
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
  return -1;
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
  if (text.startsWith(named)) text.replace(0, named.size(), usage + command_);
  return text;
}
