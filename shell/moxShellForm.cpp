/*
 * Base Qt forms that keep their layout, font and window resources in step with DPI, theme and
 * screen changes. TmoxShellBaseUIForm creates its native window and shell UI on demand, and only
 * after AfterConstruction marks it constructed do DPI, theme and resize events resize and arrange
 * its controls. TmoxShellUIForm adds top-level window handling: outer-bounds changes can be
 * batched between BeginUpdate and EndUpdate as deltas against the current frame and committed at
 * once, size constraints are lifted during each change and put back after, and DPI changes are
 * queued and processed one at a time, each telling child widgets before and after the form is
 * resized.
 */
#include "shell/moxShellForm.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

// Runs a clean-up step on the way out of a scope, on return and on throw alike.
template <class F>
class TScopeExit {
public:
  explicit TScopeExit(F AStep) : Step(std::move(AStep)) {}
  // The step runs from the destructor, so it also runs when the scope is left by an exception.
  ~TScopeExit() { Step(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

private:
  F Step;
};

}  // namespace

QEvent::Type TmoxShellMessageEvent::EventType() {
  // The type is registered once, on first call, and the same value is returned after.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

TmoxShellBaseUIForm::TmoxShellBaseUIForm(QWidget* AParent, Qt::WindowFlags AFlags) : QWidget(AParent, AFlags) {}

// Releases the shell UI in the destructor body, before the form's other members go.
TmoxShellBaseUIForm::~TmoxShellBaseUIForm() { ShellUI_.reset(); }

TmoxShellUI* TmoxShellBaseUIForm::ShellUI() {
  // Created on first use; the form is passed to the factory only once its native window exists.
  if (!ShellUI_) ShellUI_ = ShellUIClass()(HandleAllocated() ? this : nullptr, 0, 0);
  return ShellUI_.get();
}

TmoxShellUIClass TmoxShellBaseUIForm::ShellUIClass() const { return &ShellUIClassOf<TmoxShellUI>; }

bool TmoxShellBaseUIForm::HandleAllocated() const { return testAttribute(Qt::WA_WState_Created); }

// CreateParams sets the geometry before create() makes the native window, and WindowCreated runs
// after it so resources attach to a real window.
void TmoxShellBaseUIForm::HandleNeeded() {
  if (HandleAllocated()) return;
  CreateParams();
  create();
  WindowCreated();
}

void TmoxShellBaseUIForm::WindowCreated() { AttachWindowResources(); }

void TmoxShellBaseUIForm::AfterConstruction() {
  HandleNeeded();
  ShellUI()->SetDpi(this, 0);
  setFont(ShellUI()->Font());
  // Must be set before ReapplyDpi, since ApplyDpi does nothing while the form is not ready.
  Constructed_ = true;
  ReapplyDpi();
}

void TmoxShellBaseUIForm::BeforeDestruction() {
  Destroying_ = true;
  // Resources were attached only if the native window was created, so only then are they detached.
  if (HandleAllocated()) DetachWindowResources();
}

bool TmoxShellBaseUIForm::IsReady() const { return Constructed_; }

// Arranging_ stops ArrangeControls from re-entering through the resize events its own changes
// raise.
bool TmoxShellBaseUIForm::CanArrange() const { return !Arranging_ && IsReady(); }

void TmoxShellBaseUIForm::ApplyDpi(int ADpiX, int ADpiY) {
  if (!IsReady()) return;
  ShellUI()->SetDpi(this, ADpiX, ADpiY);
  ApplyUI();
}

void TmoxShellBaseUIForm::ReapplyDpi() { ApplyDpi(0, 0); }

void TmoxShellBaseUIForm::ApplyUI() {
  // The font is set first so SizeControls measures with it, and controls are sized before they are
  // arranged.
  setFont(ShellUI()->Font());
  SizeControls();
  ArrangeControls();
  update();
}

void TmoxShellBaseUIForm::ThemeChanged() {
  ShellUI()->RefreshFont();
  // Detaching then attaching rebuilds the window resources for the new theme.
  DetachWindowResources();
  AttachWindowResources();
  ReapplyDpi();
  update();
}

void TmoxShellBaseUIForm::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  // Nothing is arranged before construction ends, while an arrangement runs, or once destruction
  // has begun.
  if (!CanArrange() || Destroying_) return;
  Arranging_ = true;
  // Clears Arranging_ even when ArrangeControls throws, so later resizes still arrange.
  TScopeExit done([this] { Arranging_ = false; });
  ArrangeControls();
  update();
}

bool TmoxShellBaseUIForm::event(QEvent* AEvent) {
  if (AEvent->type() == TmoxShellMessageEvent::EventType()) {
    // Every shell message event is consumed; only the before-parent DPI message triggers a
    // refresh.
    if (static_cast<TmoxShellMessageEvent*>(AEvent)->Message == WM_DPICHANGED_BEFOREPARENT) ThemeChanged();
    return true;
  }
  const bool handled = QWidget::event(AEvent);
  // Qt follows a theme change with a style change, and sends one when the style changes.
  if (AEvent->type() == QEvent::StyleChange) ThemeChanged();
  return handled;
}

TmoxShellUIForm::TmoxShellUIForm() : TmoxShellBaseUIForm(nullptr, Qt::Window) {
  // Without a QGuiApplication there are no screens to watch.
  if (!qGuiApp) return;
  for (QScreen* screen : QGuiApplication::screens()) WatchScreen(screen);
  // Using the form as context disconnects these when it is destroyed; a new screen is watched and
  // also counts as a display change.
  connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* AScreen) {
    WatchScreen(AScreen);
    DisplayChanged();
  });
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { DisplayChanged(); });
}

TmoxShellUIForm::~TmoxShellUIForm() = default;

void TmoxShellUIForm::WatchScreen(QScreen* AScreen) {
  connect(AScreen, &QScreen::geometryChanged, this, [this] { DisplayChanged(); });
}

void TmoxShellUIForm::CreateParams() {
  const QScreen* monitor = PrimaryMonitor();
  // Starts from the primary monitor's available area, or 640 by 480 at the origin when there is
  // none.
  TmoxRect bounds = monitor ? ToRect(monitor->availableGeometry()) : TmoxRect{0, 0, 640, 480};
  const TmoxRect designed = bounds;
  AdjustInitialBounds(bounds);
  // When the hook changed the bounds, AfterConstruction keeps them instead of applying the initial
  // client size.
  BoundsFromHook_ = bounds != designed;
  setGeometry(ToQRect(bounds));
}

void TmoxShellUIForm::WindowCreated() {
  TmoxShellBaseUIForm::WindowCreated();
  EnableNonClientDpiScaling(this);
  if (QWindow* window = windowHandle())
    connect(window, &QWindow::screenChanged, this, [this](QScreen* AScreen) { ScreenChanged(AScreen); });
}

void TmoxShellUIForm::AfterConstruction() {
  TmoxShellBaseUIForm::AfterConstruction();
  if (!BoundsFromHook_) {
    int width = 0, height = 0;
    GetInitialClientSize(width, height);
    // A size of zero or less means no preference and leaves that dimension as it is.
    if (width > 0) SetPendingClientWidth(width);
    if (height > 0) SetPendingClientHeight(height);
  }
  Ready_ = true;
  // The empty batch commits the pending client size set above and reapplies size constraints.
  UpdateLayout();
}

bool TmoxShellUIForm::IsReady() const { return Ready_ && TmoxShellBaseUIForm::IsReady(); }

// No arrangement happens while an update batch is open; EndUpdate's commit happens before the
// count reaches zero.
bool TmoxShellUIForm::CanArrange() const { return UpdateCount_ == 0 && TmoxShellBaseUIForm::CanArrange(); }

void TmoxShellUIForm::AdjustInitialBounds(TmoxRect&) {}

void TmoxShellUIForm::GetMinimumSize(int& AWidth, int& AHeight) { AWidth = AHeight = 0; }

void TmoxShellUIForm::GetInitialClientSize(int& AWidth, int& AHeight) { AWidth = AHeight = 0; }

// Returns each code unchanged, so FrameSizable finds this form sizable unless a subclass maps the
// sizing codes elsewhere.
int TmoxShellUIForm::NCHitTest(int ACode) const { return ACode; }

TmoxRect TmoxShellUIForm::BoundsRect() const { return ToRect(frameGeometry()); }

// Frame size minus client size: the total border width and height.
QSize TmoxShellUIForm::FrameSize() const { return frameGeometry().size() - size(); }

void TmoxShellUIForm::BeginUpdate() {
  // Only the outermost BeginUpdate resets the deltas and lifts the size constraints; nested calls
  // only count.
  if (++UpdateCount_ != 1) return;
  DeltaLeft_ = DeltaTop_ = DeltaWidth_ = DeltaHeight_ = 0;
  FrameDeltaWidth_ = FrameDeltaHeight_ = 0;
  ApplySizeConstraints();
}

void TmoxShellUIForm::EndUpdate() {
  Q_ASSERT(UpdateCount_ > 0);
  // Commits while the count is still 1: the Pending getters then include the deltas and
  // SetOuterBounds skips its own constraint handling; after decrementing, the deltas would be
  // ignored.
  if (UpdateCount_ == 1) SetOuterBounds(PendingLeft(), PendingTop(), PendingWidth(), PendingHeight());
  if (--UpdateCount_ == 0) ApplySizeConstraints();
}

void TmoxShellUIForm::UpdateLayout() {
  BeginUpdate();
  EndUpdate();
}

void TmoxShellUIForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (UpdateCount_ > 0) {
    SetPendingLeft(ALeft);
    SetPendingTop(ATop);
    SetPendingWidth(AWidth);
    SetPendingHeight(AHeight);
  } else {
    SetOuterBounds(ALeft, ATop, AWidth, AHeight);
  }
}

// Pending values are the current frame plus the batch's deltas, e.g. frame width 800 after
// SetPendingWidth(1000) gives DeltaWidth_ 200 and PendingWidth 1000.
int TmoxShellUIForm::PendingLeft() const { return BoundsRect().Left + (UpdateCount_ > 0 ? DeltaLeft_ : 0); }
int TmoxShellUIForm::PendingTop() const { return BoundsRect().Top + (UpdateCount_ > 0 ? DeltaTop_ : 0); }
int TmoxShellUIForm::PendingWidth() const { return BoundsRect().Width() + (UpdateCount_ > 0 ? DeltaWidth_ : 0); }
int TmoxShellUIForm::PendingHeight() const { return BoundsRect().Height() + (UpdateCount_ > 0 ? DeltaHeight_ : 0); }

int TmoxShellUIForm::PendingClientWidth() const {
  // FrameDeltaWidth_ is the expected change in border width, so client width 780, DeltaWidth_ 200
  // and FrameDeltaWidth_ 4 give 976.
  return UpdateCount_ > 0 ? width() + DeltaWidth_ - FrameDeltaWidth_ : width();
}

int TmoxShellUIForm::PendingClientHeight() const {
  return UpdateCount_ > 0 ? height() + DeltaHeight_ - FrameDeltaHeight_ : height();
}

void TmoxShellUIForm::SetPendingLeft(int AValue) {
  const TmoxRect r = BoundsRect();
  if (UpdateCount_ > 0)
    DeltaLeft_ = AValue - r.Left;
  else
    SetOuterBounds(AValue, r.Top, r.Width(), r.Height());
}

void TmoxShellUIForm::SetPendingTop(int AValue) {
  const TmoxRect r = BoundsRect();
  if (UpdateCount_ > 0)
    DeltaTop_ = AValue - r.Top;
  else
    SetOuterBounds(r.Left, AValue, r.Width(), r.Height());
}

void TmoxShellUIForm::SetPendingWidth(int AValue) {
  const TmoxRect r = BoundsRect();
  if (UpdateCount_ > 0)
    DeltaWidth_ = AValue - r.Width();
  else
    SetOuterBounds(r.Left, r.Top, AValue, r.Height());
}

void TmoxShellUIForm::SetPendingHeight(int AValue) {
  const TmoxRect r = BoundsRect();
  if (UpdateCount_ > 0)
    DeltaHeight_ = AValue - r.Height();
  else
    SetOuterBounds(r.Left, r.Top, r.Width(), AValue);
}

void TmoxShellUIForm::SetPendingClientWidth(int AValue) {
  if (UpdateCount_ > 0)
    DeltaWidth_ = AValue + FrameDeltaWidth_ - width();
  else
    SetClientSize(AValue, height());
}

void TmoxShellUIForm::SetPendingClientHeight(int AValue) {
  if (UpdateCount_ > 0)
    DeltaHeight_ = AValue + FrameDeltaHeight_ - height();
  else
    SetClientSize(width(), AValue);
}

void TmoxShellUIForm::SetOuterBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  // Converts frame bounds to client geometry: frame at (100,50) 800x600 with client at (104,80)
  // 792x566 turns (0,0,1000,700) into (4,30,992,666).
  const QRect target(ALeft + client.x() - frame.x(), ATop + client.y() - frame.y(),
                     AWidth - (frame.width() - client.width()), AHeight - (frame.height() - client.height()));
  if (UpdateCount_ > 0) {
    // Inside a batch the constraints are already lifted, and EndUpdate reapplies them.
    setGeometry(target);
    return;
  }
  // Lifts min and max first so a fixed size cannot block the change, then puts them back.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setGeometry(target);
  ApplySizeConstraints();
}

void TmoxShellUIForm::SetClientSize(int AWidth, int AHeight) {
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  resize(AWidth, AHeight);
  ApplySizeConstraints();
}

bool TmoxShellUIForm::FrameSizable() const {
  // HTLEFT..HTBOTTOMRIGHT are the eight edge and corner sizing codes; any one still answering as a
  // sizing code makes the frame sizable.
  for (int code = HTLEFT; code <= HTBOTTOMRIGHT; ++code) {
    const int answer = NCHitTest(code);
    if (answer >= HTLEFT && answer <= HTBOTTOMRIGHT) return true;
  }
  return false;
}

// The window manager offers mouse resizing unless the size is fixed, so a frame without
// sizing borders becomes fixed constraints at the current size, lifted again for every size
// change the form makes itself.
void TmoxShellUIForm::ApplySizeConstraints() {
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (UpdateCount_ > 0) {
    // Within a batch every size must be reachable, so the minimum is lifted too.
    setMinimumSize(0, 0);
    return;
  }
  int width = 0, height = 0;
  GetMinimumSize(width, height);
  const QSize frame = FrameSize();
  // GetMinimumSize gives outer sizes; subtracting the borders gives the client minimum, e.g.
  // 400x300 with borders 8x34 gives 392x266.
  setMinimumSize(std::max(0, width - frame.width()), std::max(0, height - frame.height()));
  if (!FrameSizable()) setFixedSize(size());
}

void TmoxShellUIForm::DpiChanged(std::uint32_t AParam, const TmoxRect* ASuggestedRect) {
  // Recorded even before the form is ready, so ExitSizeMove relayouts after a move that crossed a
  // DPI change.
  DpiChangedInMove_ = true;
  if (!IsReady()) return;
  if (AParam != 0 && ASuggestedRect) {
    if (DpiChangeCount_ == DpiChangeCapacity()) {
      const int capacity = DpiChangeCapacity();
      // Grows by 4 up to 8 entries, by 16 up to 64, then by a quarter: 8 becomes 12, 64 becomes
      // 80, 100 becomes 125.
      const int growth = capacity <= 8 ? 4 : capacity <= 64 ? 16 : capacity / 4;
      DpiChanges_.resize(static_cast<std::size_t>(capacity + growth));
    }
    DpiChanges_[static_cast<std::size_t>(DpiChangeCount_++)] = {static_cast<int>(AParam >> 16),
                                                                static_cast<int>(AParam & 0xFFFF), *ASuggestedRect};
  }
  // A DPI change raised while one is processed is only queued; the running loop drains it in
  // order.
  if (ProcessingDpiChanges_) return;
  ProcessingDpiChanges_ = true;
  TScopeExit done([this] { ProcessingDpiChanges_ = false; });
  while (DpiChangeCount_ > 0) {
    const TmoxShellDPIChangeRec rec = DpiChanges_.front();
    // Takes the oldest entry and shifts the rest down, keeping the queue in arrival order.
    std::copy(DpiChanges_.begin() + 1, DpiChanges_.begin() + DpiChangeCount_, DpiChanges_.begin());
    --DpiChangeCount_;
    ProcessDpiChange(rec);
  }
}

void TmoxShellUIForm::ProcessDpiChange(const TmoxShellDPIChangeRec& ARec) {
  DetachWindowResources();
  AttachWindowResources();
  BroadcastToControls(this, WM_DPICHANGED_BEFOREPARENT);
  TmoxRect frame{0, 0, PendingClientWidth(), PendingClientHeight()};
  // Computes the outer size that the pending client size needs at the new DPI; when that fails the
  // current outer size is used, so the frame deltas are zero.
  if (!AdjustWindowRectExForDpi(frame, static_cast<std::uint32_t>(windowFlags()), false, 0,
                                static_cast<unsigned>(ARec.DpiY), true))
    frame = {0, 0, PendingWidth(), PendingHeight()};
  {
    BeginUpdate();
    TScopeExit done([this] { EndUpdate(); });
    // The change in border size between the new DPI and now, used by the PendingClient getters and
    // setters.
    FrameDeltaWidth_ = frame.Width() - PendingWidth();
    FrameDeltaHeight_ = frame.Height() - PendingHeight();
    const TmoxRect& suggested = ARec.SuggestedRect;
    SetBounds(suggested.Left, suggested.Top, suggested.Width(), suggested.Height());
    ShellUI()->SetDpi(this, ARec.DpiX, ARec.DpiY);
    UpdateLayout();
    // Centres the form horizontally on the suggested rectangle: left 100, width 1000 and pending
    // width 900 give left 150.
    SetPendingLeft(suggested.Left + suggested.Width() / 2 - PendingWidth() / 2);
  }
  // Sent after the scope above has committed the new bounds.
  BroadcastToControls(this, WM_DPICHANGED_AFTERPARENT);
}

void TmoxShellUIForm::BroadcastToControls(QWidget* AControl, int AMessage) {
  // Iterates a copy of the child list; each widget gets the event synchronously before its own
  // descendants.
  const QObjectList children = AControl->children();
  for (QObject* child : children) {
    auto* control = qobject_cast<QWidget*>(child);
    if (!control) continue;
    TmoxShellMessageEvent message(AMessage);
    QCoreApplication::sendEvent(control, &message);
    BroadcastToControls(control, AMessage);
  }
}

void TmoxShellUIForm::DisplayChanged() {
  {
    BeginUpdate();
    TScopeExit done([this] { EndUpdate(); });
    ShellUI()->RefreshFont();
    UpdateLayout();
  }
  // Runs after the batch commits, so the monitor check sees the new bounds.
  KeepOnNearestMonitor(this);
}

void TmoxShellUIForm::EnterSizeMove() { DpiChangedInMove_ = false; }

// Non-client mouse press and release in event bracket this as a move or size.
void TmoxShellUIForm::ExitSizeMove() {
  if (DpiChangedInMove_) UpdateLayout();
}

void TmoxShellUIForm::ScreenChanged(QScreen* AScreen) {
  if (!AScreen) return;
  const int oldDpi = ShellUI()->DpiY();
  const int dpi = qRound(AScreen->logicalDotsPerInchY());
  // An unknown previous DPI or no change leaves the form as it is.
  if (dpi == oldDpi || oldDpi <= 0) return;
  const TmoxRect bounds = BoundsRect();
  // Keeps the top-left and scales the size by dpi/oldDpi: 800x600 going from 96 to 144 becomes
  // 1200x900.
  const TmoxRect suggested{bounds.Left, bounds.Top, bounds.Left + MulDiv(bounds.Width(), dpi, oldDpi),
                           bounds.Top + MulDiv(bounds.Height(), dpi, oldDpi)};
  // The same DPI is packed into both 16-bit halves of the parameter.
  DpiChanged(static_cast<std::uint32_t>(dpi) << 16 | static_cast<std::uint32_t>(dpi), &suggested);
}

bool TmoxShellUIForm::event(QEvent* AEvent) {
  const bool handled = TmoxShellBaseUIForm::event(AEvent);
  if (AEvent->type() == QEvent::NonClientAreaMouseButtonPress)
    EnterSizeMove();
  else if (AEvent->type() == QEvent::NonClientAreaMouseButtonRelease)
    ExitSizeMove();
  return handled;
}
