#pragma once
#include <QApplication>

// Fontconfig keeps its configuration until the process ends, and Qt never releases it.
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The application the widget tests run in, created on first use on the offscreen platform so
// that sizes and DPI do not depend on a display.
inline QApplication& TestApplication() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "lorvane_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: it must outlive every widget a test leaves to static destruction.
  static auto* app = new QApplication(argc, argv);
  // The offscreen platform warns on every size constraint it cannot pass on.
  static const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType AType, const QMessageLogContext& AContext, const QString& AMessage) {
        if (!AMessage.contains(QLatin1String("propagateSizeHints"))) previous(AType, AContext, AMessage);
      });
  app->setQuitOnLastWindowClosed(false);
  return *app;
}
