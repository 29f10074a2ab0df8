/*
 * Runs the scan in a small window: RunWindow checks for a display, holds Qt's startup messages
 * while QApplication connects, and then creates TForm7. The form takes a folder from the command
 * line or a picker, starts the enumerating and working threads, and polls them once a second to
 * show progress and the current file. Once the work thread finishes, it shows the end-of-run
 * messages and posts its own close. The Stop button, closing the window and a termination signal
 * all go through StopScan, and the destructor waits for both threads before freeing them.
 */
#include "app/window/LorvaneMainFormUnit.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "app/cli/LorvaneCommands.h"
#include "app/scan/LorvaneFolders.h"
#include "app/scan/LorvaneScanRun.h"
#include "mediainfo/moxError.h"

namespace {

// kNoDisplay is used when no display variable is set at all; kNoUsableDisplay is used when one is
// set but Qt fails fatally while connecting.
constexpr const char* kNoDisplay =
    "lorvane: no display to open the window on; to scan without a window run: lorvane scan FOLDER\n";
constexpr const char* kNoUsableDisplay =
    "lorvane: cannot open the window: no usable display; to scan without a window run: lorvane scan FOLDER\n";

// Only checks that one of the three variables is non-empty; whether the display can be reached is
// found out when QApplication is constructed under StartupMessageHandler.
bool HasDisplay() {
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

struct TStartupMessage {
  QtMsgType Type;
  const char* File;
  int Line;
  const char* Function;
  const char* Category;
  QString Text;
};
// Points at RunWindow's local list only while QApplication is being constructed; the handler
// dereferences it, so it must not be null while the handler is installed.
std::vector<TStartupMessage>* StartupMessages = nullptr;

// Holds back Qt's messages while the application connects to the display: a display that
// cannot be reached ends the program with one line instead of the toolkit's abort.
void StartupMessageHandler(QtMsgType AType, const QMessageLogContext& AContext, const QString& AText) {
  // _exit ends the process at once without running exit handlers, using status 2, the same status
  // RunWindow returns when there is no display.
  if (AType == QtFatalMsg) {
    std::fputs(kNoUsableDisplay, stderr);
    std::fflush(stderr);
    _exit(2);
  }
  // Other messages are kept in arrival order so RunWindow can replay them afterwards through the
  // previous handler.
  StartupMessages->push_back({AType, AContext.file, AContext.line, AContext.function, AContext.category, AText});
}

}  // namespace

TForm7Dialogs DesktopDialogs() {
  TForm7Dialogs dialogs;
  dialogs.PickFolder = [](QWidget* AOwner, const QString& ATitle) -> std::optional<QString> {
    const QString folder = QFileDialog::getExistingDirectory(AOwner, ATitle, QDir::homePath(),
                                                             QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    // A cancelled picker returns an empty string, which becomes nullopt so the form closes without
    // scanning.
    if (folder.isEmpty()) return std::nullopt;
    return folder;
  };
  dialogs.ShowMessage = [](QWidget* AOwner, const TForm7Message& AMessage) {
    QMessageBox box(AMessage.Icon, AMessage.Caption, AMessage.Text, QMessageBox::Ok, AOwner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  };
  return dialogs;
}

// The result holds one or two messages: a failure if there was one, then exactly one of: all
// samples lost, archive plus loss, archive only, or nothing found.
std::vector<TForm7Message> EndOfRunMessages(const TWorkThread& AWorkThread) {
  const TScanOutcome outcome = ScanOutcome(AWorkThread);
  std::vector<TForm7Message> messages;
  if (outcome.Failed) messages.push_back({outcome.Error, "Error", QMessageBox::Critical});
  // Samples that could not be stored are never reported as success.
  if (outcome.AllLost)
    messages.push_back({outcome.Lost, "Error", QMessageBox::Critical});
  else if (!outcome.Lost.isEmpty())
    messages.push_back({outcome.Archive + "\n" + outcome.Lost, "Report file", QMessageBox::Warning});
  else if (!outcome.Archive.isEmpty())
    messages.push_back({outcome.Archive, "Report file", QMessageBox::Information});
  else
    messages.push_back({"Unknown tags not found", "Report", QMessageBox::Information});
  return messages;
}

// The caller passes ACounted only when it is above 0; a reached count above the total clamps to
// 100. For example, 3 of 8 gives 37.5 before RoundToEven.
int ProgressPosition(qint64 AReached, qint64 ACounted) {
  const double percent = static_cast<double>(AReached) / static_cast<double>(ACounted) * 100.0;
  return RoundToEven(std::clamp(percent, 0.0, 100.0));
}

TAutoSizeLabel::TAutoSizeLabel(QWidget* AParent) : QLabel(AParent) {
  setTextFormat(Qt::PlainText);
  AdjustBounds();
}

void TAutoSizeLabel::SetCaption(const QString& ACaption) {
  setText(ACaption);
  AdjustBounds();
}

void TAutoSizeLabel::changeEvent(QEvent* AEvent) {
  QLabel::changeEvent(AEvent);
  if (AEvent->type() == QEvent::FontChange) AdjustBounds();
}

// Width is the text's horizontal advance and height is one line of the current font.
void TAutoSizeLabel::AdjustBounds() {
  const QFontMetrics metrics(font(), this);
  resize(metrics.horizontalAdvance(text()), metrics.height());
}

TForm7::TForm7(TForm7Setup ASetup)
    : Label1(new TAutoSizeLabel(this)),
      ProgressBar1(new QProgressBar(this)),
      Button1(new QPushButton(QStringLiteral("Stop"), this)),
      Timer1(new QTimer(this)),
      Dialogs(std::move(ASetup.Dialogs)) {
  setObjectName(QStringLiteral("Form7"));
  setWindowTitle(QStringLiteral("Lorvane"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setBackgroundRole(QPalette::Button);
  Label1->move(24, 24);
  ProgressBar1->setGeometry(24, 43, 505, 17);
  // A range of 0..0 makes the bar show as busy until Timer1Timer knows the total.
  ProgressBar1->setRange(0, 0);
  ProgressBar1->setTextVisible(false);
  Button1->setGeometry(486, 83, 75, 25);
  Timer1->setInterval(1000);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

  // The picker is owned by the window.
  HandleNeeded();
  // An empty Folder means none was given, so the picker is shown instead.
  std::optional<QString> picked = ASetup.Folder;
  if (picked->isEmpty()) picked = Dialogs.PickFolder(this, QStringLiteral("Select directory with ID3 audio"));
  if (!picked) {
    // Closing is posted rather than done here, so it runs from the event loop after construction
    // has returned.
    PostClose();
    return;
  }
  try {
    const QFileInfo folder(*picked);
    if (!folder.isDir()) throw EmoxError("Incorrect directory");
    // The absolute path ends with '/', which is the form the walking threads take.
    const QString path = WithTrailingSlash(folder.absoluteFilePath());
    // A desktop that cannot be made fails the run before the walk, not each sample after it.
    if (!ASetup.WorkOptions.DryRun && ASetup.WorkOptions.OutputDir.isEmpty())
      ASetup.WorkOptions.OutputDir = PrepareDesktopFolder();
    StartScanThreads(path, std::move(ASetup.WorkOptions), EnumThread, WorkThread);
    // The timer starts only after both threads are started; if anything above throws, no tick ever
    // runs.
    Timer1->start();
  } catch (const std::exception& e) {
    ShowMessage({QString::fromUtf8(e.what()), QStringLiteral("Error"), QMessageBox::Critical});
    PostClose();
  }
}

TForm7::~TForm7() {
  // The timer is stopped first so no tick reads the threads while they are stopped and freed.
  Timer1->stop();
  if (WorkThread) {
    StopScanThreads(EnumThread.get(), WorkThread.get());
    FinishScanThreads(*EnumThread, *WorkThread);
  }
  WorkThread.reset();
  EnumThread.reset();
}

void TForm7::AfterConstruction() {
  TmoxShellUIForm::AfterConstruction();
  CenterOnMonitor(this);
}

void TForm7::SizeControls() {
  ShellUI()->SizeProgressBar(ProgressBar1);
  ShellUI()->SizeButton(Button1);
}

void TForm7::ArrangeControls() {
  const TmoxShellUI& ui = *ShellUI();
  Label1->move(ui.MarginX(), ui.MarginY());
  ProgressBar1->move(ui.MarginX(), Label1->y() + Label1->height() + ui.LabelGapY());
  ProgressBar1->resize(PendingClientWidth() - 2 * ui.MarginX(), ProgressBar1->height());
  Button1->move(ProgressBar1->x() + ProgressBar1->width() - Button1->width(),
                ProgressBar1->y() + ProgressBar1->height() + ui.UnrelatedGapY());
  // Label, bar and button are stacked top to bottom, with the button right-aligned under the bar;
  // the client height is derived from the button's bottom edge.
  SetPendingClientHeight(Button1->y() + Button1->height() + ui.MarginY());
}

void TForm7::GetInitialClientSize(int& AWidth, int& AHeight) {
  AWidth = ShellUI()->CharsToPixels(90);
  // Height 0 here; ArrangeControls sets the client height from the controls.
  AHeight = 0;
}

// The resizing edge codes, from HTLEFT to HTBOTTOMRIGHT, are reported as a plain border, so the
// window cannot be resized by dragging its edges.
int TForm7::NCHitTest(int ACode) const { return ACode >= HTLEFT && ACode <= HTBOTTOMRIGHT ? HTBORDER : ACode; }

void TForm7::Timer1Timer() {
  // The total is known only once the enumeration has finished; until then the bar stays busy.
  if (EnumThread && EnumThread->Finished() && WorkThread) {
    qint64 counted = 0, reached = 0;
    {
      QMutexLocker enumLock(&EnumThread->Lock);
      counted = EnumThread->FileCount;
      if (counted > 0) {
        // The work thread's lock is taken inside the enumerator's lock, only when there is a total
        // to divide by.
        QMutexLocker workLock(&WorkThread->Lock);
        reached = WorkThread->FileCount;
      }
    }
    if (counted > 0) {
      ProgressBar1->setRange(0, 100);
      ProgressBar1->setValue(ProgressPosition(reached, counted));
    }
  }
  if (WorkThread) {
    QString current;
    {
      QMutexLocker workLock(&WorkThread->Lock);
      current = WorkThread->CurrentFile;
    }
    Label1->SetCaption(current);
  }
  if (WorkThread && WorkThread->Finished()) {
    Timer1->stop();
    for (const TForm7Message& message : EndOfRunMessages(*WorkThread)) {
      // A stop while a message is shown ends the messages too.
      if (Stopped) break;
      ShowMessage(message);
    }
    PostClose();
  }
}

// A termination signal also calls this, through the handler in RunWindow.
void TForm7::Button1Click() {
  StopScan();
  PostClose();
}

void TForm7::closeEvent(QCloseEvent* AEvent) {
  StopScan();
  TmoxShellUIForm::closeEvent(AEvent);
}

void TForm7::StopScan() {
  // Stopped is set first so a message loop under way in Timer1Timer sees it.
  Stopped = true;
  StopScanThreads(EnumThread.get(), WorkThread.get());
  // Qt does not promise that a posted close runs before a timer that is already due, and a
  // tick after Stop would report the stopped walk.
  Timer1->stop();
}

void TForm7::PostClose() {
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void TForm7::ShowMessage(const TForm7Message& AMessage) { Dialogs.ShowMessage(this, AMessage); }

int RunWindow(int argc, char** argv) {
  if (argc > 2) {
    std::fputs("lorvane: too many arguments; usage: lorvane [FOLDER]\n", stderr);
    return 2;
  }
  if (!HasDisplay()) {
    std::fputs(kNoDisplay, stderr);
    return 2;
  }
  // The argument is decoded from the file system's local encoding.
  const QString folder = argc == 2 ? QFile::decodeName(argv[1]) : QString();

  std::vector<TStartupMessage> held;
  StartupMessages = &held;
  // The handler is installed only around QApplication's construction; held messages are then
  // replayed through qt_message_output once the previous handler is back.
  const QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
  QApplication app(argc, argv);
  qInstallMessageHandler(previous);
  StartupMessages = nullptr;
  for (const TStartupMessage& message : held)
    qt_message_output(message.Type, QMessageLogContext(message.File, message.Line, message.Function, message.Category),
                      message.Text);

  QGuiApplication::setDesktopFileName(QStringLiteral("lorvane"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("lorvane")));
  TForm7Setup setup;
  setup.Folder = folder;
  TmoxShellFormPtr<TForm7> form;
  // Holds the number of the signal that stopped the run, or 0 when no signal did.
  int stoppedBy = 0;
  // A termination signal is a Stop: both threads end, the destructor waits for the last commit.
  const TStopSignals stops([&form, &stoppedBy](int ASignal) {
    stoppedBy = ASignal;
    if (form) form->Button1Click();
    // The folder picker or a message box open at the time would hold the close back.
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  form = CreateShellForm<TForm7>(std::move(setup));
  SetApplicationMainForm(form.get());
  form->show();
  const int status = QApplication::exec();
  // The main form is cleared before the form is destroyed; destroying the form waits for the
  // threads.
  SetApplicationMainForm(nullptr);
  form.reset();
  // A run stopped by a signal exits with 128 plus that signal's number; otherwise it returns the
  // event loop's status.
  return stoppedBy != 0 ? 128 + stoppedBy : status;
}
