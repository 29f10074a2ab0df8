/*
 * Tests of the main scan window TForm7, which is driven through TDesktop: it answers the folder
 * picker and records every message box in place of real dialogs. Each window test writes a tree,
 * builds the form with MakeForm and pumps events with RunUntilClosed until the window closes
 * itself. It then compares the recorded messages, the thread pointers, the timer and the progress
 * bar. Other tests call EndOfRunMessages and ProgressPosition directly on values set by hand,
 * check the layout against the base units of the UI font, or run the binary without a display.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/window/LorvaneMainFormUnit.h"
#include "tests/app/support/ScanTestSupport.h"
#include "tests/shell/ShellTestApp.h"

namespace {

// Stands in for the desktop: picks a given folder (or cancels) and records every message box.
struct TDesktop {
  // An empty Pick makes the picker act as if it were cancelled.
  std::optional<QString> Pick;
  std::vector<QString> PickerTitles;
  std::vector<TForm7Message> Messages;

  // Both callbacks capture this, so a TDesktop must outlive every form made with its dialogs. Each
  // test declares it before the form, which is therefore destroyed first.
  TForm7Dialogs Dialogs() {
    TForm7Dialogs dialogs;
    dialogs.PickFolder = [this](QWidget*, const QString& ATitle) {
      PickerTitles.push_back(ATitle);
      return Pick;
    };
    dialogs.ShowMessage = [this](QWidget*, const TForm7Message& AMessage) { Messages.push_back(AMessage); };
    return dialogs;
  }
};

// An empty AFolder makes the form ask the picker, and an empty AOutputDir leaves the archive to
// the desktop folder under HOME, as the tests below rely on.
TmoxShellFormPtr<TForm7> MakeForm(TDesktop& ADesktop, const QString& AFolder, const QString& AOutputDir = {}) {
  TestApplication();
  TForm7Setup setup;
  setup.Folder = AFolder;
  setup.Dialogs = ADesktop.Dialogs();
  setup.WorkOptions.OutputDir = AOutputDir;
  return CreateShellForm<TForm7>(std::move(setup));
}

// Shows the window as the program does (unless it has already been shown) and runs its
// events until it has closed.
void RunUntilClosed(TForm7& AForm, bool AShow = true) {
  if (AShow) AForm.show();
  // Each wait sleeps for at most 100 ms, so visibility and the 120-second deadline are checked
  // that often without spinning.
  const QDeadlineTimer deadline(120000);
  while (AForm.isVisible() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
  ASSERT_FALSE(AForm.isVisible()) << "the window did not close";
}

TForm7Message Report(const QString& AText, const char* ACaption) {
  return {AText, QString::fromLatin1(ACaption), QMessageBox::Information};
}

TEST(MainForm, AScanEndsWithTheArchivePathOrUnknownTagsNotFound) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files;
    bool sample;
  };
  const Case cases[] = {
      {"empty folder", {}, false},
      {"no unusual tag", {{"a.mp3", Cat({KnownTag(), Audio()})}, {"sub/b.mp3", Audio()}}, false},
      {"one sample", {{"a.mp3", Cat({KnownTag(), Audio()})}, {"sub/odd.mp3", Cat({UnknownTag(), Audio()})}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree, output;
    for (const auto& [name, bytes] : c.files) WriteFile(tree / name, bytes);
    TDesktop desktop;
    auto form = MakeForm(desktop, Q(tree.Path()), Q(output.Path()));
    ASSERT_TRUE(form->WorkThread);
    RunUntilClosed(*form);
    // A stored sample yields the path of ID3.0.zip in the output folder under "Report file"; no
    // sample yields the plain "Unknown tags not found" report.
    const std::vector<TForm7Message> expected{c.sample ? Report(Q(output / "ID3.0.zip"), "Report file")
                                                       : Report("Unknown tags not found", "Report")};
    EXPECT_EQ(desktop.Messages, expected);
    EXPECT_TRUE(desktop.PickerTitles.empty());
    EXPECT_FALSE(form->Timer1->isActive());
    // With no files the bar keeps maximum 0, its marquee mode, while any file leaves it full at
    // 100 of 100.
    if (c.files.empty()) {
      EXPECT_EQ(form->ProgressBar1->maximum(), 0) << "the bar stays a marquee";
    } else {
      EXPECT_EQ(form->ProgressBar1->maximum(), 100);
      EXPECT_EQ(form->ProgressBar1->value(), 100);
    }
  }
}

TEST(MainForm, TheDesktopIsMadeBeforeTheScanOrItsFailureEndsTheRunAtOnce) {
  TempDir tree;
  WriteFile(tree / "odd.mp3", Cat({UnknownTag(), Audio()}));
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "a file where the desktop should be" : "no desktop folder");
    TempDir home;
    // A plain file named Desktop makes creating that folder fail with "Not a directory".
    if (blocked) WriteFile(home / "Desktop", B("notes"));
    ScopedHome scoped(home.Path());
    TDesktop desktop;
    auto form = MakeForm(desktop, Q(tree.Path()));
    // The desktop folder is made during construction, so after a failure neither thread exists and
    // the error is the only message.
    EXPECT_EQ(static_cast<bool>(form->WorkThread), !blocked);
    EXPECT_EQ(static_cast<bool>(form->EnumThread), !blocked);
    RunUntilClosed(*form);
    const TForm7Message expected =
        blocked ? TForm7Message{"Cannot create the desktop folder " + Q(home / "Desktop") + ": Not a directory",
                                "Error", QMessageBox::Critical}
                : Report(Q(home / "Desktop/ID3.0.zip"), "Report file");
    EXPECT_EQ(desktop.Messages, std::vector<TForm7Message>{expected});
  }
}

TEST(MainForm, ThePickedFolderIsScanned) {
  TempDir tree, output;
  WriteFile(tree / "odd.mp3", Cat({UnknownTag(), Audio()}));
  TDesktop desktop;
  desktop.Pick = Q(tree.Path());
  auto form = MakeForm(desktop, {}, Q(output.Path()));
  EXPECT_EQ(desktop.PickerTitles, std::vector<QString>{"Select directory with ID3 audio"});
  // The picked root gains a trailing slash.
  EXPECT_EQ(form->WorkThread->RootPath, Q(tree.Path()) + "/");
  RunUntilClosed(*form);
  EXPECT_EQ(desktop.Messages, std::vector<TForm7Message>{Report(Q(output / "ID3.0.zip"), "Report file")});
}

TEST(MainForm, CancellingThePickerClosesWithoutThreadOrMessage) {
  TDesktop desktop;
  auto form = MakeForm(desktop, {});
  // A cancel still counts as one picker call. The form then starts no thread or timer and closes
  // without a message.
  EXPECT_EQ(desktop.PickerTitles.size(), 1u);
  EXPECT_FALSE(form->EnumThread);
  EXPECT_FALSE(form->WorkThread);
  EXPECT_FALSE(form->Timer1->isActive());
  RunUntilClosed(*form);
  EXPECT_TRUE(desktop.Messages.empty());
}

TEST(MainForm, APathThatIsNotAFolderIsAnIncorrectDirectory) {
  TempDir tree;
  WriteFile(tree / "file.mp3", Audio());
  // A regular file and a missing path both count as an incorrect directory.
  for (const std::string& path : {tree / "file.mp3", tree / "missing"}) {
    SCOPED_TRACE(path);
    TDesktop desktop;
    auto form = MakeForm(desktop, Q(path));
    EXPECT_EQ(desktop.Messages, (std::vector<TForm7Message>{{"Incorrect directory", "Error", QMessageBox::Critical}}));
    EXPECT_FALSE(form->EnumThread);
    EXPECT_FALSE(form->WorkThread);
    RunUntilClosed(*form);
    EXPECT_EQ(desktop.Messages.size(), 1u);
  }
}

TEST(MainForm, StopOrClosingDuringAScanClosesWithoutAMessage) {
  TempDir tree, output;
  // 400 tagged files spread over 20 subfolders keep the scan busy long enough for Stop or a close
  // to catch it running.
  for (int i = 0; i < 400; ++i)
    WriteFile(tree / ("d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".mp3"), Cat({UnknownTag(), Audio()}));
  for (const bool byButton : {true, false}) {
    SCOPED_TRACE(byButton ? "Stop" : "title bar");
    TDesktop desktop;
    auto form = MakeForm(desktop, Q(tree.Path()), Q(output.Path()));
    form->show();
    if (byButton)
      form->Button1->click();
    else
      form->close();
    // Both threads are already asked to stop when the click or close returns, before any further
    // event runs.
    EXPECT_TRUE(form->WorkThread->Terminated());
    EXPECT_TRUE(form->EnumThread->Terminated());
    EXPECT_FALSE(form->Timer1->isActive());
    // The window is already shown, so RunUntilClosed only waits.
    RunUntilClosed(*form, false);
    // The form is destroyed before the check, so a message shown while it is torn down would also
    // be caught.
    form.reset();
    EXPECT_TRUE(desktop.Messages.empty());
  }
}

TEST(MainForm, AThemeChangeSizesTheControlsFromTheUIFont) {
  TDesktop desktop;
  auto form = MakeForm(desktop, {});
  form->show();
  // Construction keeps the designed sizes.
  EXPECT_EQ(form->ProgressBar1->height(), 17);
  EXPECT_EQ(form->Button1->size(), QSize(75, 25));
  QEvent themeChange(QEvent::ThemeChange);
  QCoreApplication::sendEvent(form.get(), &themeChange);
  const TmoxShellUI& ui = *form->ShellUI();
  // After the theme change the designed 17-pixel bar and 75 by 25 button give way to sizes taken
  // from the font's base units.
  EXPECT_EQ(form->ProgressBar1->height(), ui.BaseUnitY());
  EXPECT_GE(form->Button1->width(), MulDiv(50, ui.BaseUnitX(), 4));
  EXPECT_GE(form->Button1->height(), MulDiv(14, ui.BaseUnitY(), 8));
  EXPECT_EQ(form->height(), form->Button1->geometry().bottom() + 1 + ui.MarginY());
}

TEST(MainForm, TheEndMessagesShowTheWalksFailureBeforeTheReport) {
  TempDir tree;
  TWorkThread thread(Q(tree.Path()));
  thread.WaitFor();
  // The finished thread's results are overwritten by hand, so EndOfRunMessages sees a failed walk
  // that still produced an archive; the error comes first, then the report.
  thread.HasError = true;
  thread.ErrorMessage = "Access denied";
  thread.ArchivePath = "/home/user/Desktop/ID3.3.zip";
  EXPECT_EQ(EndOfRunMessages(thread),
            (std::vector<TForm7Message>{{"Access denied", "Error", QMessageBox::Critical},
                                        Report("/home/user/Desktop/ID3.3.zip", "Report file")}));
}

TEST(MainForm, TheEndMessagesSayHowManySamplesWereLost) {
  TempDir tree;
  TWorkThread thread(Q(tree.Path()));
  thread.WaitFor();
  thread.ArchivePath = "/home/user/Desktop/ID3.0.zip";
  thread.SamplesStored = 3;
  thread.SamplesLost = 2;
  thread.LostReason = "No space left on device";
  EXPECT_EQ(
      EndOfRunMessages(thread),
      (std::vector<TForm7Message>{{"/home/user/Desktop/ID3.0.zip\n3 samples stored, 2 lost: No space left on device",
                                   "Report file", QMessageBox::Warning}}));
  // With nothing stored, the message drops the archive path and becomes an error.
  thread.SamplesStored = 0;
  EXPECT_EQ(EndOfRunMessages(thread), (std::vector<TForm7Message>{{"No samples stored, 2 lost: No space left on device",
                                                                   "Error", QMessageBox::Critical}}));
}

TEST(MainForm, ProgressIsTheRoundedShareOfFilesReached) {
  struct Case {
    qint64 reached, counted;
    int expected;
  };
  // Halves round to the even number: 1 of 8 is 12.5 and gives 12, and 3 of 8 is 37.5 and gives 38.
  // 2 of 3 is 66.7 and gives 67, and more files reached than counted, even 2^40 of 1, stays at
  // 100.
  const Case cases[] = {{2, 3, 67}, {1, 8, 12}, {3, 8, 38}, {0, 5, 0}, {8, 8, 100}, {9, 8, 100}, {1LL << 40, 1, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reached << " of " << c.counted);
    EXPECT_EQ(ProgressPosition(c.reached, c.counted), c.expected);
  }
}

TEST(MainForm, LayoutFollowsTheMetricsOfTheUIFont) {
  TDesktop desktop;
  auto form = MakeForm(desktop, {});
  form->show();
  form->ShellUI()->ApplyBaseUnits({6, 15, 6.0});
  // These base units give a horizontal margin of 11 pixels.
  ASSERT_EQ(form->ShellUI()->MarginX(), 11);
  form->Label1->resize(form->Label1->width(), 15);
  form->ProgressBar1->resize(form->ProgressBar1->width(), 17);
  form->Button1->resize(75, 25);

  int width = 0, height = -1;
  form->GetInitialClientSize(width, height);
  EXPECT_EQ(width, 540);
  EXPECT_EQ(height, 0);
  // A size change of the ready window arranges the controls.
  form->SetPendingClientWidth(width);
  // With margins of 11 across and 13 down, the bar is 540 − 2 × 11 = 518 wide and the button ends
  // at 454 + 75 = 529 = 540 − 11. The button sits 13 below the bar, at 34 + 17 + 13 = 64, and the
  // window is 64 + 25 + 13 = 102 tall.
  EXPECT_EQ(form->Label1->pos(), QPoint(11, 13));
  EXPECT_EQ(form->ProgressBar1->geometry(), QRect(11, 34, 518, 17));
  EXPECT_EQ(form->Button1->geometry(), QRect(454, 64, 75, 25));
  EXPECT_EQ(form->size(), QSize(540, 102));

  form->ShellUI()->SizeProgressBar(form->ProgressBar1);
  form->Button1->resize(75, 26);
  form->ArrangeControls();
  // With a 15-pixel bar and a 26-pixel button, the button moves up to 34 + 15 + 13 = 62 and the
  // height becomes 62 + 26 + 13 = 101.
  EXPECT_EQ(form->ProgressBar1->geometry(), QRect(11, 34, 518, 15));
  EXPECT_EQ(form->Button1->geometry(), QRect(454, 62, 75, 26));
  EXPECT_EQ(form->size(), QSize(540, 101));

  // One more pixel of measured extent, 337 instead of 338... rather 338 instead of 337, widens the
  // initial client width from 583 to 585.
  form->ShellUI()->ApplyBaseUnits(BaseUnitsFromExtent(337, 15));
  form->GetInitialClientSize(width, height);
  EXPECT_EQ(width, 583);
  form->ShellUI()->ApplyBaseUnits(BaseUnitsFromExtent(338, 15));
  form->GetInitialClientSize(width, height);
  EXPECT_EQ(width, 585);
}

TEST(MainForm, OpensCentredAndSizedToItsContentWithoutMouseResizing) {
  TDesktop desktop;
  auto form = MakeForm(desktop, {});
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  const TmoxShellUI& ui = *form->ShellUI();
  // Before being shown, the window is 90 characters of the UI font wide and its frame is centred
  // across the primary screen's available area.
  EXPECT_EQ(form->width(), ui.CharsToPixels(90));
  EXPECT_EQ(form->frameGeometry().left(), work.left() + (work.width() - form->frameGeometry().width()) / 2);
  EXPECT_EQ(form->windowTitle(), "Lorvane");
  EXPECT_EQ(form->Button1->text(), "Stop");
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(form->font(), ui.Font());

  form->show();
  EXPECT_EQ(form->Label1->pos(), QPoint(ui.MarginX(), ui.MarginY()));
  EXPECT_EQ(form->Label1->height(), QFontMetrics(ui.Font()).height());
  EXPECT_EQ(form->ProgressBar1->geometry().right() + 1, form->width() - ui.MarginX());
  EXPECT_EQ(form->Button1->geometry().right(), form->ProgressBar1->geometry().right());
  EXPECT_EQ(form->height(), form->Button1->geometry().bottom() + 1 + ui.MarginY());
  // Equal minimum and maximum sizes fix the window at its content size.
  EXPECT_EQ(form->minimumSize(), form->size());
  EXPECT_EQ(form->maximumSize(), form->size());

  // Codes 10 to 17 all come back as 18; other codes, such as 8 or 20, pass through unchanged.
  for (int code : {10, 11, 12, 13, 14, 15, 16, 17}) EXPECT_EQ(form->NCHitTest(code), 18) << code;
  for (int code : {1, 2, 3, 8, 18, 20}) EXPECT_EQ(form->NCHitTest(code), code) << code;
}

TEST(MainForm, ALongFileNameDoesNotMoveTheLayout) {
  TDesktop desktop;
  auto form = MakeForm(desktop, {});
  form->show();
  const QRect bar = form->ProgressBar1->geometry();
  const QSize size = form->size();
  // A 400-character name must neither widen the window nor move the bar; the label grows past the
  // window instead.
  form->Label1->SetCaption(QString(400, QLatin1Char('x')) + "<b>.mp3");
  EXPECT_EQ(form->Label1->text(), QString(400, QLatin1Char('x')) + "<b>.mp3");
  EXPECT_GT(form->Label1->width(), form->width());
  EXPECT_EQ(form->ProgressBar1->geometry(), bar);
  EXPECT_EQ(form->size(), size);
}

TEST(MainForm, WithoutADisplayTheWindowPointsToTheScanCommand) {
  struct Case {
    const char* name;
    const char* display;
  };
  const Case cases[] = {{"no display at all", nullptr}, {"a display that cannot be reached", ":987"}};
  // Clearing the platform override and any Wayland display leaves DISPLAY alone to decide; each
  // variable is restored when its ScopedEnv goes out of scope.
  const ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv display("DISPLAY", c.display ? std::optional<std::string>(c.display) : std::nullopt);
    const CommandResult result = RunLorvane({});
    // RunLorvane's shell inherits the changed environment; without a display the binary exits with
    // 2, prints nothing on stdout and writes one stderr line naming the scan command.
    EXPECT_EQ(result.Status, 2);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
    EXPECT_NE(result.Err.find("lorvane scan FOLDER"), std::string::npos) << result.Err;
  }
}

}  // namespace
