#pragma once
#include <QLabel>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/scan/LorvaneScanThreads.h"
#include "shell/moxShellForm.h"

class QProgressBar;
class QPushButton;
class QTimer;

// One message box: its text, caption and icon.
struct TForm7Message {
  QString Text;
  QString Caption;
  QMessageBox::Icon Icon = QMessageBox::Information;

  bool operator==(const TForm7Message&) const = default;
};

// What the main window asks of the desktop: a folder and message boxes.
struct TForm7Dialogs {
  // Shows the folder picker owned by AOwner; the picked folder, or none when cancelled.
  std::function<std::optional<QString>(QWidget* AOwner, const QString& ATitle)> PickFolder;
  // Shows a message box modal to AOwner.
  std::function<void(QWidget* AOwner, const TForm7Message& AMessage)> ShowMessage;
};

// The desktop's folder picker (folders only, no button to create one) and message boxes.
TForm7Dialogs DesktopDialogs();

// How the main window starts.
struct TForm7Setup {
  // The folder to scan; empty: ask with the folder picker.
  QString Folder;
  // The folder picker and the message boxes.
  TForm7Dialogs Dialogs = DesktopDialogs();
  // Where the work thread stores its samples.
  TWorkOptions WorkOptions;
};

// The messages shown when the work thread has finished, in order: its failure if any, then
// the archive's path or "Unknown tags not found".
std::vector<TForm7Message> EndOfRunMessages(const TWorkThread& AWorkThread);

// The progress bar's position for AReached of ACounted files: the percentage rounded with
// halves to the even neighbour, at most 100 (files added between the two walks).
int ProgressPosition(qint64 AReached, qint64 ACounted);

// A one-line text label that keeps the size of its caption in its font.
class TAutoSizeLabel : public QLabel {
public:
  explicit TAutoSizeLabel(QWidget* AParent);
  // Sets the caption, shown as plain text, and resizes the label to it.
  void SetCaption(const QString& ACaption);

protected:
  void changeEvent(QEvent* AEvent) override;

private:
  void AdjustBounds();
};

// The main window: asks for a folder, runs the two walker threads on it, shows the file
// reached and the progress once a second, and reports where the samples went.
class TForm7 final : public TmoxShellUIForm {
public:
  // Shows the folder picker (unless ASetup names a folder) and starts the scan.
  explicit TForm7(TForm7Setup ASetup = {});
  // Stops and waits for the work thread, then the counting thread.
  ~TForm7() override;

  // The shell form's step, then centring on the monitor.
  void AfterConstruction() override;
  // The bar's and the button's sizes from the UI font.
  void SizeControls() override;
  // Label, bar and button from the margins down; the client height follows the button.
  void ArrangeControls() override;
  // 90 average characters wide; the height is left to ArrangeControls.
  void GetInitialClientSize(int& AWidth, int& AHeight) override;
  // Sizing borders answer as a plain border: the window cannot be resized with the mouse.
  int NCHitTest(int ACode) const override;

  // Once a second: progress, current file, and the end of the run.
  void Timer1Timer();
  // Stop: tells both threads to terminate and closes the window.
  void Button1Click();

  // Shows the file being reached.
  TAutoSizeLabel* const Label1;
  // A marquee until the files are counted, then the share of files reached.
  QProgressBar* const ProgressBar1;
  // "Stop".
  QPushButton* const Button1;
  // Drives Timer1Timer every 1000 ms while the scan runs.
  QTimer* const Timer1;
  // The counting thread; none until the scan starts.
  std::unique_ptr<TEnumThread> EnumThread;
  // The work thread; none until the scan starts.
  std::unique_ptr<TWorkThread> WorkThread;

protected:
  // Closing the window by its title bar or system menu stops the scan as Stop does.
  void closeEvent(QCloseEvent* AEvent) override;

private:
  void StopScan();
  void PostClose();
  void ShowMessage(const TForm7Message& AMessage);

  TForm7Dialogs Dialogs;
  // True once Stop, a close or a termination signal has stopped the scan.
  bool Stopped = false;
};
