/*
 * Tests the shell form's life cycle through a logging subclass whose hooks append their names to a
 * shared log, so each test can check which hooks ran and in what order. MakeForm lets a test set
 * fields before AfterConstruction, which attaches resources and chooses the first bounds. The
 * tests cover showing, update brackets that defer geometry to the outermost EndUpdate, fixed
 * frames, and theme changes. They also cover the queue of DPI changes, the one-step move to a
 * suggested rectangle, display changes, the end of a move, and destruction. The DPI move is
 * observed through a shell UI subclass, a child that records messages, and a nested form.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <functional>
#include <string>
#include <vector>

#include "shell/moxShellForm.h"
#include "tests/shell/FakeLibraryLoader.h"
#include "tests/shell/ShellTestApp.h"

namespace {

using TLog = std::vector<std::string>;

// A shell form that logs its hooks; ArrangeControls sizes the client area to ContentHeight.
class TLoggingForm : public TmoxShellUIForm {
public:
  explicit TLoggingForm(TLog& ALog) : Log(ALog) {}

  using TmoxShellUIForm::BroadcastToControls;

  TLog& Log;
  // The client width GetInitialClientSize reports; the opening test checks the form for 333.
  int InitialWidth = 333;
  int InitialHeight = 0;
  int MinimumWidth = 0;
  int MinimumHeight = 0;
  // The client height ArrangeControls requests, so an arranged form's client area becomes 77 high.
  int ContentHeight = 77;
  bool Fixed = false;
  // When set, AdjustInitialBounds hands it the rectangle; a hook that fills the rectangle makes
  // the form skip GetInitialClientSize.
  std::function<void(TmoxRect&)> InitialBounds;
  std::function<void(const TmoxShellDPIChangeRec&)> OnDpiChange;
  // When false, a DPI change is only logged and passed to OnDpiChange, and the base class does not
  // handle it.
  bool BaseDpiChange = true;

protected:
  void SizeControls() override { Log.push_back("SizeControls"); }
  // Requests the content height as the pending client height, which the form takes on after
  // arranging.
  void ArrangeControls() override {
    Log.push_back("ArrangeControls");
    SetPendingClientHeight(ContentHeight);
  }
  void AttachWindowResources() override { Log.push_back("Attach"); }
  void DetachWindowResources() override { Log.push_back("Detach"); }
  void AdjustInitialBounds(TmoxRect& ARect) override {
    if (InitialBounds) InitialBounds(ARect);
  }
  void GetMinimumSize(int& AWidth, int& AHeight) override {
    Log.push_back("GetMinimumSize");
    AWidth = MinimumWidth;
    AHeight = MinimumHeight;
  }
  void GetInitialClientSize(int& AWidth, int& AHeight) override {
    Log.push_back("GetInitialClientSize");
    AWidth = InitialWidth;
    AHeight = InitialHeight;
  }
  // With Fixed set, codes 10 through 17 are answered as 18. This is the only setup the fixed-frame
  // test adds to get a form without sizing borders.
  int NCHitTest(int ACode) const override { return Fixed && ACode >= 10 && ACode <= 17 ? 18 : ACode; }
  // Logs the horizontal DPI first, so the log shows the order in which queued changes are
  // processed.
  void ProcessDpiChange(const TmoxShellDPIChangeRec& ARec) override {
    Log.push_back("ProcessDpiChange " + std::to_string(ARec.DpiX));
    if (OnDpiChange) OnDpiChange(ARec);
    if (BaseDpiChange) TmoxShellUIForm::ProcessDpiChange(ARec);
  }
};

// Records the window messages that reach it.
class TMessageRecorder : public QWidget {
public:
  using QWidget::QWidget;
  std::vector<int> Messages;

protected:
  // Keeps the number of each shell message event and still lets the widget handle it.
  bool event(QEvent* AEvent) override {
    if (AEvent->type() == TmoxShellMessageEvent::EventType())
      Messages.push_back(static_cast<TmoxShellMessageEvent*>(AEvent)->Message);
    return QWidget::event(AEvent);
  }
};

// A nested shell form that counts its theme reactions.
class TNestedForm : public TmoxShellBaseUIForm {
public:
  using TmoxShellBaseUIForm::TmoxShellBaseUIForm;
  int Attached = 0;

protected:
  // One call comes from its own AfterConstruction, and the DPI test below expects one more.
  void AttachWindowResources() override { ++Attached; }
};

int Count(const TLog& ALog, const std::string& AEntry) {
  return static_cast<int>(std::count(ALog.begin(), ALog.end(), AEntry));
}

QRect WorkArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Setup runs before AfterConstruction, because that call already attaches resources, asks for the
// initial and minimum sizes, and places the form.
TmoxShellFormPtr<TLoggingForm> MakeForm(TLog& ALog, const std::function<void(TLoggingForm&)>& ASetUp = {}) {
  TmoxShellFormPtr<TLoggingForm> form(new TLoggingForm(ALog));
  if (ASetUp) ASetUp(*form);
  form->AfterConstruction();
  return form;
}

// Packs the DPI into both 16-bit halves, so 144 becomes 144 << 16 | 144.
std::uint32_t DpiParam(int ADpi) { return static_cast<std::uint32_t>(ADpi) << 16 | static_cast<std::uint32_t>(ADpi); }

// AfterConstruction attaches, takes the initial client size and reads the minimum size twice,
// without arranging. The form opens at the work area's top-left, 333 wide and as tall as the work
// area.
TEST(ShellForm, OpensOnTheWorkAreaThenTakesItsInitialClientSizeWithoutArranging) {
  TestApplication();
  TLog log;
  auto form = MakeForm(log);
  EXPECT_EQ(log, (TLog{"Attach", "GetInitialClientSize", "GetMinimumSize", "GetMinimumSize"}));
  EXPECT_TRUE(form->Constructed());
  EXPECT_TRUE(form->Ready());
  EXPECT_TRUE(form->IsReady());
  EXPECT_FALSE(form->BoundsFromHook());
  EXPECT_EQ(form->geometry(), QRect(WorkArea().topLeft(), QSize(333, WorkArea().height())));
  EXPECT_EQ(form->font(), form->ShellUI()->Font());
  EXPECT_EQ(form->ShellUI()->DpiY(), GetDpiForWindow(form.get()));
}

// The hook's rectangle {20, 30, 220, 130} becomes a 200 × 100 frame at (20, 30), and
// GetInitialClientSize is never asked.
TEST(ShellForm, BoundsChosenByTheHookKeepTheInitialClientSizeUnused) {
  TestApplication();
  TLog log;
  auto form = MakeForm(log, [](TLoggingForm& f) { f.InitialBounds = [](TmoxRect& r) { r = {20, 30, 220, 130}; }; });
  EXPECT_TRUE(form->BoundsFromHook());
  EXPECT_EQ(Count(log, "GetInitialClientSize"), 0);
  EXPECT_EQ(form->geometry(), QRect(20, 30, 200, 100));
}

// Showing arranges once and resizes the form to 333 × 77. A later pending client width arranges
// once more and keeps the height at 77.
TEST(ShellForm, TheFirstShowArrangesOnceAndTheResizeItCausesDoesNotArrangeAgain) {
  TestApplication();
  TLog log;
  auto form = MakeForm(log);
  log.clear();
  form->show();
  EXPECT_EQ(Count(log, "ArrangeControls"), 1);
  EXPECT_EQ(form->size(), QSize(333, 77));
  EXPECT_FALSE(form->Arranging());

  log.clear();
  form->SetPendingClientWidth(400);
  EXPECT_EQ(Count(log, "ArrangeControls"), 1);
  EXPECT_EQ(form->size(), QSize(400, 77));
}

// Inside a bracket the minimum size is zero, and SetBounds and client-size changes only update the
// pending values. PendingWidth is the 320 client width plus the frame.
TEST(ShellForm, AnUpdateBracketRecordsBoundsAndAppliesThemAtTheOutermostEnd) {
  TestApplication();
  TLog log;
  auto form = MakeForm(log, [](TLoggingForm& f) {
    f.MinimumWidth = 150;
    f.MinimumHeight = 60;
  });
  form->show();
  const QRect before = form->frameGeometry();
  const QSize frame = before.size() - form->size();
  EXPECT_EQ(form->minimumSize() + frame, QSize(150, 60));
  log.clear();

  form->BeginUpdate();
  EXPECT_EQ(form->minimumSize(), QSize(0, 0));
  form->SetBounds(before.left() + 10, before.top() + 20, 300, 200);
  form->BeginUpdate();
  form->SetPendingClientWidth(320);
  EXPECT_EQ(form->PendingLeft(), before.left() + 10);
  EXPECT_EQ(form->PendingTop(), before.top() + 20);
  EXPECT_EQ(form->PendingWidth(), 320 + frame.width());
  EXPECT_EQ(form->PendingClientWidth(), 320);
  EXPECT_EQ(form->PendingHeight(), 200);
  // The inner EndUpdate applies nothing, and arranging stays blocked.
  form->EndUpdate();
  EXPECT_EQ(form->frameGeometry(), before);
  EXPECT_EQ(form->minimumSize(), QSize(0, 0));
  EXPECT_FALSE(form->CanArrange());

  // Only the outermost EndUpdate moves the frame and restores the 150 × 60 minimum, with one
  // GetMinimumSize call and no arranging.
  form->EndUpdate();
  EXPECT_EQ(form->frameGeometry(), QRect(before.left() + 10, before.top() + 20, 320 + frame.width(), 200));
  EXPECT_EQ(form->minimumSize() + frame, QSize(150, 60));
  EXPECT_EQ(Count(log, "ArrangeControls"), 0);
  EXPECT_EQ(Count(log, "GetMinimumSize"), 1);
  EXPECT_TRUE(form->CanArrange());
}

// A fixed frame pins its minimum and maximum to its size, follows its own pending width to 500,
// and ignores an outside resize. A sizable form keeps no maximum.
TEST(ShellForm, AFrameWithoutSizingBordersKeepsItsSizeFixedBetweenItsOwnChanges) {
  TestApplication();
  TLog log;
  auto form = MakeForm(log, [](TLoggingForm& f) { f.Fixed = true; });
  form->show();
  EXPECT_EQ(form->minimumSize(), form->size());
  EXPECT_EQ(form->maximumSize(), form->size());
  form->SetPendingClientWidth(500);
  EXPECT_EQ(form->size(), QSize(500, 77));
  EXPECT_EQ(form->maximumSize(), QSize(500, 77));
  form->resize(600, 300);
  EXPECT_EQ(form->size(), QSize(500, 77));

  TLog sizableLog;
  auto sizable = MakeForm(sizableLog);
  EXPECT_EQ(sizable->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

// A theme change detaches and reattaches resources, sizes and arranges the controls, then
// refreshes the minimum size, in that order, and gives the form the UI font again.
TEST(ShellForm, ThemeChangeReappliesFontSizesAndLayout) {
  TestApplication();
  TLog log;
  auto form = MakeForm(log);
  log.clear();
  QEvent themeChange(QEvent::ThemeChange);
  QCoreApplication::sendEvent(form.get(), &themeChange);
  EXPECT_EQ(log, (TLog{"Detach", "Attach", "SizeControls", "ArrangeControls", "GetMinimumSize"}));
  EXPECT_EQ(form->font(), form->ShellUI()->Font());
}

// Without AfterConstruction the form is not ready, so the change is only marked as happening in a
// move, nothing is queued, and the hook never runs.
TEST(ShellForm, ADpiChangeBeforeReadyIsDroppedButMarksTheMove) {
  TestApplication();
  TLog log;
  TLoggingForm form(log);
  const TmoxRect suggested{0, 0, 400, 300};
  form.DpiChanged(DpiParam(144), &suggested);
  EXPECT_TRUE(form.DpiChangedInMove());
  EXPECT_EQ(form.DpiChangeCount(), 0);
  EXPECT_EQ(Count(log, "ProcessDpiChange 144"), 0);
}

// A zero DPI or a missing rectangle is ignored outright, and the queue's capacity stays 0.
TEST(ShellForm, ADpiChangeWithoutDpiOrRectangleQueuesNothing) {
  TestApplication();
  TLog log;
  auto form = MakeForm(log);
  const TmoxRect suggested{0, 0, 400, 300};
  form->DpiChanged(0, &suggested);
  form->DpiChanged(DpiParam(144), nullptr);
  EXPECT_EQ(form->DpiChangeCapacity(), 0);
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.rfind("ProcessDpiChange", 0) == 0; }),
      0);
}

// While handling DPI 1, the hook sends DPIs 2 to 81. Each is queued rather than processed at once,
// and the capacity grows through 4, 8, 12, 28, 44, 60, 76 and 95. After the outer call, all 81
// have run in arrival order and the queue is empty.
TEST(ShellForm, DpiChangesArrivingDuringProcessingRunAfterwardsInArrivalOrder) {
  TestApplication();
  TLog log;
  auto form = MakeForm(log);
  form->BaseDpiChange = false;
  std::vector<int> capacities;
  form->OnDpiChange = [&](const TmoxShellDPIChangeRec& ARec) {
    if (ARec.DpiX != 1) return;
    for (int dpi = 2; dpi <= 81; ++dpi) {
      const TmoxRect suggested{0, 0, dpi, dpi};
      form->DpiChanged(DpiParam(dpi), &suggested);
      if (capacities.empty() || capacities.back() != form->DpiChangeCapacity())
        capacities.push_back(form->DpiChangeCapacity());
    }
    EXPECT_EQ(form->DpiChangeCount(), 80);
  };
  const TmoxRect first{0, 0, 1, 1};
  form->DpiChanged(DpiParam(1), &first);
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95}));
  TLog expected;
  for (int dpi = 1; dpi <= 81; ++dpi) expected.push_back("ProcessDpiChange " + std::to_string(dpi));
  TLog processed;
  std::copy_if(log.begin(), log.end(), std::back_inserter(processed),
               [](const std::string& s) { return s.rfind("ProcessDpiChange", 0) == 0; });
  EXPECT_EQ(processed, expected);
  EXPECT_EQ(form->DpiChangeCount(), 0);
  EXPECT_FALSE(form->ProcessingDpiChanges());
}

// Adds 8 to the right edge only at DPI 144, so the frame is 8 pixels wider there and adds nothing
// at other DPIs.
int FakeAdjustWindowRectExForDpi(TmoxRect* ARect, std::uint32_t, int, std::uint32_t, unsigned ADpi) {
  if (ADpi == 144) ARect->Right += 8;
  return 1;
}

// Set only around the DPI change in the test below, so that the observing UI reads that form.
TLoggingForm* Observed = nullptr;
int ClientWidthSeen = 0;

// Reads the form's pending client width when it is asked for the font of DPI 144.
class TObservingShellUI : public TmoxShellUI {
public:
  using TmoxShellUI::TmoxShellUI;
  // Captures the pending client width at the moment the 144-DPI font is built.
  std::optional<QFont> CreateFontHandle() override {
    if (DpiY() == 144 && Observed) ClientWidthSeen = Observed->PendingClientWidth();
    return TmoxShellUI::CreateFontHandle();
  }
};

class TObservedForm : public TLoggingForm {
public:
  using TLoggingForm::TLoggingForm;

protected:
  // Makes the form build its shell UI from TObservingShellUI.
  TmoxShellUIClass ShellUIClass() const override { return &ShellUIClassOf<TObservingShellUI>; }
};

// The suggested rectangle is 600 wide, and the fake frame at 144 takes 8, so the font is built
// while the pending client width is already 592. Afterwards the bounds equal the suggestion
// without any arranging. Children get the before-parent message and then the after-parent one, the
// nested form reattaches once more, and the update count is back to 0.
TEST(ShellForm, ADpiChangeMovesTheFormToTheSuggestedRectangleInOneStep) {
  TestApplication();
  TFakeLibraryLoader loader;
  loader.Add("User32.dll", "AdjustWindowRectExForDpi", &FakeAdjustWindowRectExForDpi);
  TLog log;
  TmoxShellFormPtr<TObservedForm> form(new TObservedForm(log));
  auto* recorder = new TMessageRecorder(form.get());
  // The nested form is constructed before its parent, which gives its first Attached count.
  auto* nested = new TNestedForm(form.get());
  nested->AfterConstruction();
  form->AfterConstruction();
  form->show();
  Observed = form.get();
  log.clear();

  const TmoxRect suggested{40, 50, 640, 350};
  form->DpiChanged(DpiParam(144), &suggested);
  Observed = nullptr;

  EXPECT_EQ(ClientWidthSeen, 600 - 8);
  EXPECT_EQ(form->ShellUI()->DpiX(), 144);
  EXPECT_EQ(form->ShellUI()->DpiY(), 144);
  EXPECT_EQ(form->BoundsRect(), suggested);
  EXPECT_EQ(Count(log, "ArrangeControls"), 0);
  EXPECT_EQ(recorder->Messages, (std::vector<int>{WM_DPICHANGED_BEFOREPARENT, WM_DPICHANGED_AFTERPARENT}));
  EXPECT_EQ(nested->Attached, 2);
  EXPECT_EQ(form->UpdateCount(), 0);
}

// A form moved 50 pixels past the right edge is brought back so that its frame's right edge
// matches the work area's, and no update is left open.
TEST(ShellForm, ADisplayChangeBringsTheFormBackOntoTheMonitor) {
  TestApplication();
  TLog log;
  auto form = MakeForm(log);
  form->show();
  form->move(WorkArea().right() + 50, WorkArea().top());
  form->DisplayChanged();
  EXPECT_EQ(form->frameGeometry().right(), WorkArea().right());
  EXPECT_EQ(form->UpdateCount(), 0);
}

// Ending a move refreshes the minimum size only if a DPI change arrived during it. BaseDpiChange
// is off, so the change itself lays nothing out.
TEST(ShellForm, TheEndOfAMoveLaysOutAgainOnlyAfterADpiChange) {
  TestApplication();
  TLog log;
  auto form = MakeForm(log);
  form->EnterSizeMove();
  log.clear();
  form->ExitSizeMove();
  EXPECT_EQ(Count(log, "GetMinimumSize"), 0);

  form->EnterSizeMove();
  form->BaseDpiChange = false;
  const TmoxRect suggested{0, 0, 400, 300};
  form->DpiChanged(DpiParam(144), &suggested);
  log.clear();
  form->ExitSizeMove();
  EXPECT_EQ(Count(log, "GetMinimumSize"), 1);
}

// Destroying the form calls only DetachWindowResources.
TEST(ShellForm, DestructionDetachesTheWindowResources) {
  TestApplication();
  TLog log;
  auto form = MakeForm(log);
  log.clear();
  form.reset();
  EXPECT_EQ(log, TLog{"Detach"});
}

}  // namespace
