#pragma once
#include <QEvent>
#include <QFont>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "shell/moxShellThemes.h"

class QProgressBar;
class QPushButton;
class QScreen;

// A rectangle with exclusive right and bottom edges.
struct TmoxRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TmoxRect&) const = default;
};

// The rectangle a QRect covers.
TmoxRect ToRect(const QRect& ARect);
// The QRect covering a rectangle.
QRect ToQRect(const TmoxRect& ARect);

// a × b computed in 64 bits, divided by c, rounded to the nearest integer with halves away
// from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);
// The nearest integer to AValue, halves going to the even neighbour (6.5 → 6, 19.5 → 20).
int RoundToEven(double AValue);

// DPI entry points of the user-interface library, looked up by name on first use.
using TmoxGetDpiForWindowProc = unsigned (*)(QWidget* AWindow);
using TmoxGetDpiForSystemProc = unsigned (*)();
using TmoxEnableNonClientDpiScalingProc = int (*)(QWidget* AWindow);
using TmoxSystemParametersInfoForDpiProc = int (*)(unsigned AAction, unsigned AParam, void* AData, unsigned AWinIni,
                                                   unsigned ADpi);
using TmoxAdjustWindowRectExForDpiProc = int (*)(TmoxRect* ARect, std::uint32_t AStyle, int AMenu,
                                                 std::uint32_t AExStyle, unsigned ADpi);

// The system-parameters query for the non-client metrics (AData: TmoxNonClientMetrics).
inline constexpr unsigned SPI_GETNONCLIENTMETRICS = 0x29;
// The non-client metrics this platform reports: the font of message boxes.
struct TmoxNonClientMetrics {
  TmoxFontRecord MessageFont;
};

// The plain system-parameters query; SPI_GETNONCLIENTMETRICS gives the system's general UI
// font at the system DPI, other queries fail.
bool SystemParametersInfo(unsigned AAction, unsigned AParam, void* AData, unsigned AWinIni);

// Loads the user-interface library's DPI entry points once, on the first call from any thread.
void LoadDpiEntryPoints();
// Unloads that library and forgets its entry points; the next wrapper call loads again.
void UnloadDpiEntryPoints();

// DPI wrappers: each calls its entry point, or gives the fixed answer when it is missing.
// The window's DPI; without the entry point the vertical DPI of its display, 96 with none.
int GetDpiForWindow(QWidget* AWindow);
// The system DPI; without the entry point the primary screen's vertical DPI, 96 with none.
int GetDpiForSystem();
// Asks for DPI scaling of the window frame; false without the entry point.
bool EnableNonClientDpiScaling(QWidget* AWindow);
// A system-parameters query at a DPI; without the entry point the plain query when AFallback.
bool SystemParametersInfoForDpi(unsigned AAction, unsigned AParam, void* AData, unsigned AWinIni, unsigned ADpi,
                                bool AFallback);
// Grows a client rectangle to the window rectangle at a DPI; without the entry point the plain
// adjustment when AFallback.
bool AdjustWindowRectExForDpi(TmoxRect& ARect, std::uint32_t AStyle, bool AMenu, std::uint32_t AExStyle, unsigned ADpi,
                              bool AFallback);

// The version record of the kernel's version service.
struct TmoxOSVersionInfo {
  std::uint32_t Size = 0;
  std::uint32_t MajorVersion = 0;
  std::uint32_t MinorVersion = 0;
  std::uint32_t BuildNumber = 0;
};
// The kernel's version service; 0 is success.
using TmoxRtlGetVersionProc = std::int32_t (*)(TmoxOSVersionInfo* AInfo);

// Reads the operating-system version from the kernel's version service; 5.1.2600 when the
// service is missing or fails. Runs once by itself before the first version query.
void ReadOSVersion();
// The version numbers that ReadOSVersion read.
int OSVersionMajor();
int OSVersionMinor();
int OSVersionBuild();
// Version 5.1 or later.
bool IsWindowsXPOrLater();
// Version 6.0 or later.
bool IsWindowsVistaOrLater();

// The base units of a font: whole average character width, character height, and the exact
// average width.
struct TmoxBaseUnits {
  int X = 0;
  int Y = 0;
  double AvgCharWidth = 0;
};

// Base units from the extent of the 52 letters a-z, A-Z in a font.
TmoxBaseUnits BaseUnitsFromExtent(int ACx, int ACy);
// Measures the 52 letters with AFont on ADC (null: the screen).
TmoxBaseUnits MeasureBaseUnits(const QPaintDevice* ADC, const QFont& AFont);
// Measures on the screen; none when there is no screen to measure on.
std::optional<TmoxBaseUnits> MeasureFontBaseUnits(const QFont& AFont);
// A font from a font description.
QFont FontFromRecord(const TmoxFontRecord& ARecord);
// The message font of the system at ASystemDpi, made for ADpi: the height scaled, the width
// left to the height.
TmoxFontRecord FontRecordForDpi(TmoxFontRecord ARecord, int ASystemDpi, int ADpi);

// What a push button needs to sizes itself: base units and caption extent in its own font, and
// the image beside its caption.
struct TmoxButtonMeasure {
  int BaseUnitX = 0;
  int BaseUnitY = 0;
  int TextWidth = 0;
  int TextHeight = 0;
  bool HasImage = false;
  int ImageWidth = 0;
  int ImageMarginLeft = 0;
  int ImageMarginRight = 0;
  int ImageAlignment = 0;  // 0 left, 1 right, others add nothing
  bool IsSplit = false;
  int SplitWidth = 0;
};
// Width and height of a push button: 50 × 14 dialog units at least, the caption with 3 base
// units to spare, plus an image and a split part where the system version has them.
QSize ButtonSizeFor(const TmoxButtonMeasure& AMeasure);

// The metrics of one form: DPI, UI font, its dialog base units and the standard spacings.
class TmoxShellUI {
public:
  // Metrics for AWindow (none: the system) at ADpiX × ADpiY (0 for either: the window's or the
  // system's DPI). A subclass that supplies its own font calls RefreshFont in its constructor.
  TmoxShellUI(QWidget* AWindow, int ADpiX, int ADpiY);
  virtual ~TmoxShellUI();
  TmoxShellUI(const TmoxShellUI&) = delete;
  TmoxShellUI& operator=(const TmoxShellUI&) = delete;

  // A new UI font for DpiY from the system's message font; none when no description can be had.
  virtual std::optional<QFont> CreateFontHandle();

  // Moves the metrics to ADpi on both axes (0: the window's or the system's DPI); false when
  // already there.
  bool SetDpi(QWidget* AWindow, int ADpi);
  // Moves the metrics to ADpiX × ADpiY (0 for either: the window's or the system's DPI); false
  // when already there.
  bool SetDpi(QWidget* AWindow, int ADpiX, int ADpiY);
  // Gives Font a fresh font from CreateFontHandle.
  void RefreshFont();
  // Pixels for ACount average characters of Font.
  int CharsToPixels(int ACount) const;
  // Gives a push button its width and height from its caption in its own font.
  void SizeButton(QPushButton* AButton) const;
  // Gives a progress bar its height: 8 vertical dialog units.
  void SizeProgressBar(QProgressBar* ABar) const;
  // Takes the base units measured for Font and recomputes the spacings.
  void ApplyBaseUnits(const TmoxBaseUnits& AUnits);
  // Recomputes the thirteen spacings from the base units.
  void ComputeMetrics();

  // The horizontal and vertical DPI the metrics are for; the font is made for DpiY.
  int DpiX() const { return DpiX_; }
  int DpiY() const { return DpiY_; }
  // The UI font.
  const QFont& Font() const { return Font_; }
  // Whole average character width and character height of Font: 4 and 8 dialog units.
  int BaseUnitX() const { return BaseUnitX_; }
  int BaseUnitY() const { return BaseUnitY_; }
  // The exact average character width of Font.
  double AvgCharWidth() const { return AvgCharWidth_; }
  // The standard spacings in pixels: margins, group insets, and gaps beside labels, between
  // related and unrelated controls and between buttons.
  int MarginX() const { return MarginX_; }
  int MarginY() const { return MarginY_; }
  int GroupTopY() const { return GroupTopY_; }
  int GroupInsetX() const { return GroupInsetX_; }
  int GroupBottomY() const { return GroupBottomY_; }
  int LabelGapX() const { return LabelGapX_; }
  int LabelGapY() const { return LabelGapY_; }
  int RelatedGapX() const { return RelatedGapX_; }
  int RelatedGapY() const { return RelatedGapY_; }
  int UnrelatedGapX() const { return UnrelatedGapX_; }
  int UnrelatedGapY() const { return UnrelatedGapY_; }
  int ButtonGapX() const { return ButtonGapX_; }
  int ButtonGapY() const { return ButtonGapY_; }

private:
  void SetFontHandle(std::optional<QFont> AFont);
  void FontChanged();

  int DpiX_ = 0;
  int DpiY_ = 0;
  QFont Font_;
  int BaseUnitX_ = 0;
  int BaseUnitY_ = 0;
  double AvgCharWidth_ = 0;
  int MarginX_ = 0;
  int MarginY_ = 0;
  int GroupTopY_ = 0;
  int GroupInsetX_ = 0;
  int GroupBottomY_ = 0;
  int LabelGapX_ = 0;
  int LabelGapY_ = 0;
  int RelatedGapX_ = 0;
  int RelatedGapY_ = 0;
  int UnrelatedGapX_ = 0;
  int UnrelatedGapY_ = 0;
  int ButtonGapX_ = 0;
  int ButtonGapY_ = 0;
};

// A metrics class: builds the metrics object of a form.
using TmoxShellUIClass = std::unique_ptr<TmoxShellUI> (*)(QWidget* AWindow, int ADpiX, int ADpiY);
// The metrics class T.
template <class T>
std::unique_ptr<TmoxShellUI> ShellUIClassOf(QWidget* AWindow, int ADpiX, int ADpiY) {
  return std::make_unique<T>(AWindow, ADpiX, ADpiY);
}

// The application's main form, which placement follows once there is one.
QWidget* ApplicationMainForm();
// Makes AForm the main form (null: none).
void SetApplicationMainForm(QWidget* AForm);

// The primary monitor (the first one when none is marked primary); null without monitors.
QScreen* PrimaryMonitor();
// Top-left corner that centres AWindowRect in AWorkArea (halves truncated toward zero).
QPoint CenteredPosition(const TmoxRect& AWindowRect, const TmoxRect& AWorkArea);
// Centres a window on the monitor of the active or main form, or on the primary monitor
// when there is no main form yet.
void CenterOnMonitor(QWidget* AWindow);
// AWindowRect pushed inside AWorkArea, left and top edges winning.
TmoxRect KeptRect(const TmoxRect& AWindowRect, const TmoxRect& AWorkArea);
// Moves a window back inside a monitor's work area; one that can maximise also shrinks to it.
void KeepOnMonitor(QWidget* AWindow, QScreen* AMonitor);
// KeepOnMonitor with the monitor nearest the window.
void KeepOnNearestMonitor(QWidget* AWindow);

// Window messages that the shell forms send to their controls.
inline constexpr int WM_DPICHANGED_BEFOREPARENT = 0x02E2;
inline constexpr int WM_DPICHANGED_AFTERPARENT = 0x02E3;
// A window message sent to a control directly, with both parameters 0.
class TmoxShellMessageEvent : public QEvent {
public:
  explicit TmoxShellMessageEvent(int AMessage) : QEvent(EventType()), Message(AMessage) {}
  // The event type of these messages.
  static QEvent::Type EventType();
  // The message number.
  const int Message;
};

// A form with a metrics object and layout hooks: it puts the UI font on itself, re-applies
// everything after a theme change and arranges its controls whenever it is resized.
class TmoxShellBaseUIForm : public QWidget {
public:
  // A form below AParent (none: top-level) with the window flags AFlags.
  explicit TmoxShellBaseUIForm(QWidget* AParent = nullptr, Qt::WindowFlags AFlags = {});
  // Frees ShellUI.
  ~TmoxShellBaseUIForm() override;

  // The metrics object, created on first use.
  TmoxShellUI* ShellUI();
  // The step after the most-derived constructor: window, DPI, UI font, Constructed.
  virtual void AfterConstruction();
  // The step before the destructor: the window's resources go.
  virtual void BeforeDestruction();
  // Creates the window when it does not exist yet: creation parameters, then the window.
  void HandleNeeded();
  // Whether the window exists.
  bool HandleAllocated() const;
  // Whether construction has ended.
  virtual bool IsReady() const;
  // Whether a resize may arrange the controls now.
  virtual bool CanArrange() const;
  // UI font, control sizes and positions again, then a repaint.
  void ApplyUI();
  // ApplyDpi with the window's DPI.
  void ReapplyDpi();
  // Reacts as to a theme change: fresh font, resources re-attached, everything re-applied.
  void ThemeChanged();
  // True from the end of construction.
  bool Constructed() const { return Constructed_; }
  // True while the resize reaction runs ArrangeControls.
  bool Arranging() const { return Arranging_; }

protected:
  // The class of ShellUI.
  virtual TmoxShellUIClass ShellUIClass() const;
  // Moves ShellUI to a DPI (0: the window's) and re-applies the UI, once ready.
  virtual void ApplyDpi(int ADpiX, int ADpiY);
  // Hook: gives the controls their sizes.
  virtual void SizeControls() {}
  // Hook: places the controls and sizes the form around them through the pending accessors.
  virtual void ArrangeControls() {}
  // Hook: takes resources bound to the window, its theme or its DPI.
  virtual void AttachWindowResources() {}
  // Hook: frees what AttachWindowResources took.
  virtual void DetachWindowResources() {}
  // The creation parameters of the window, run just before it is created.
  virtual void CreateParams() {}
  // Runs once the window has been created.
  virtual void WindowCreated();

  // The resize reaction: arranges the controls once when CanArrange.
  void resizeEvent(QResizeEvent* AEvent) override;
  // Style changes (which follow theme changes) and the before-parent DPI message re-apply
  // the UI.
  bool event(QEvent* AEvent) override;

private:
  bool Constructed_ = false;
  bool Arranging_ = false;
  bool Destroying_ = false;
  std::unique_ptr<TmoxShellUI> ShellUI_;
};

// One queued DPI change: the new DPI and the window rectangle suggested for it.
struct TmoxShellDPIChangeRec {
  int DpiX = 0;
  int DpiY = 0;
  TmoxRect SuggestedRect;
};

// A top-level shell form: first bounds on a monitor's work area, initial and minimum size
// hooks, an update bracket in which bound changes are recorded and applied at once, queued
// DPI changes, and reactions to display changes and to the end of a move.
// Answers of the frame's hit test (NCHitTest): the sizing borders, left to bottom right, and a
// border that does not size.
constexpr int HTLEFT = 10;
constexpr int HTBOTTOMRIGHT = 17;
constexpr int HTBORDER = 18;

class TmoxShellUIForm : public TmoxShellBaseUIForm {
public:
  // A top-level form; its window follows its display's changes.
  TmoxShellUIForm();
  ~TmoxShellUIForm() override;

  // The base step, then the initial client size, Ready and one UpdateLayout.
  void AfterConstruction() override;
  // Also requires Ready.
  bool IsReady() const override;
  // Also requires being outside an update bracket.
  bool CanArrange() const override;

  // Starts recording bound changes instead of applying them.
  void BeginUpdate();
  // Ends a bracket; the outermost applies the recorded bounds with one call.
  void EndUpdate();
  // Re-applies the bounds and the size constraints in one step.
  void UpdateLayout();
  // Sets the outer bounds, recorded while updating.
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

  // Outer and client bounds as they will be at the end of the update bracket; setting them
  // outside a bracket moves or resizes the window at once.
  int PendingLeft() const;
  int PendingTop() const;
  int PendingWidth() const;
  int PendingHeight() const;
  int PendingClientWidth() const;
  int PendingClientHeight() const;
  void SetPendingLeft(int AValue);
  void SetPendingTop(int AValue);
  void SetPendingWidth(int AValue);
  void SetPendingHeight(int AValue);
  void SetPendingClientWidth(int AValue);
  void SetPendingClientHeight(int AValue);

  // The platform's DPI-change message: AParam holds DpiX in its high and DpiY in its low word.
  void DpiChanged(std::uint32_t AParam, const TmoxRect* ASuggestedRect);
  // The platform's display-change message: fresh font and bounds, back onto the nearest monitor.
  void DisplayChanged();
  // The start of an interactive move or size loop.
  void EnterSizeMove();
  // Its end: lays the form out again when the DPI changed meanwhile.
  void ExitSizeMove();

  // The outer bounds in screen coordinates.
  TmoxRect BoundsRect() const;
  // True when AdjustInitialBounds changed the first window rectangle.
  bool BoundsFromHook() const { return BoundsFromHook_; }
  // True when a DPI change arrived since the last start of a move or size loop.
  bool DpiChangedInMove() const { return DpiChangedInMove_; }
  // True while the queued DPI changes are being processed.
  bool ProcessingDpiChanges() const { return ProcessingDpiChanges_; }
  // Queued DPI changes, and the entries allocated for them.
  int DpiChangeCount() const { return DpiChangeCount_; }
  int DpiChangeCapacity() const { return static_cast<int>(DpiChanges_.size()); }
  // True from the end of construction of the top-level form.
  bool Ready() const { return Ready_; }
  // Depth of the update bracket.
  int UpdateCount() const { return UpdateCount_; }

protected:
  // Hook: the first window rectangle; changing it keeps GetInitialClientSize from being used.
  virtual void AdjustInitialBounds(TmoxRect& ARect);
  // Hook: the minimum outer size; 0 means none.
  virtual void GetMinimumSize(int& AWidth, int& AHeight);
  // Hook: the first client size; 0 keeps the size the window has.
  virtual void GetInitialClientSize(int& AWidth, int& AHeight);
  // The frame's answer where the mouse points (10 to 17: a sizing border). The frame offers
  // mouse resizing only while some sizing border keeps its code.
  virtual int NCHitTest(int ACode) const;
  // Applies one DPI change: resources, controls, bounds and metrics in one update bracket.
  virtual void ProcessDpiChange(const TmoxShellDPIChangeRec& ARec);
  // Sends a message to every control below AControl, depth first.
  void BroadcastToControls(QWidget* AControl, int AMessage);

  // The first bounds: the primary monitor's work area, or what AdjustInitialBounds makes of it.
  void CreateParams() override;
  // Also asks for DPI scaling of the frame and follows the window to other screens.
  void WindowCreated() override;
  // A press and a release on the frame stand for the start and the end of a move loop.
  bool event(QEvent* AEvent) override;

private:
  QSize FrameSize() const;
  void SetOuterBounds(int ALeft, int ATop, int AWidth, int AHeight);
  void SetClientSize(int AWidth, int AHeight);
  void ApplySizeConstraints();
  bool FrameSizable() const;
  void ScreenChanged(QScreen* AScreen);
  void WatchScreen(QScreen* AScreen);

  bool BoundsFromHook_ = false;
  bool DpiChangedInMove_ = false;
  bool ProcessingDpiChanges_ = false;
  std::vector<TmoxShellDPIChangeRec> DpiChanges_;
  int DpiChangeCount_ = 0;
  bool Ready_ = false;
  int UpdateCount_ = 0;
  int DeltaLeft_ = 0;
  int DeltaTop_ = 0;
  int DeltaWidth_ = 0;
  int DeltaHeight_ = 0;
  int FrameDeltaWidth_ = 0;
  int FrameDeltaHeight_ = 0;
};

// Deletes a shell form as the platform frees one: BeforeDestruction, then the destructor.
struct TmoxShellFormDeleter {
  void operator()(TmoxShellBaseUIForm* AForm) const {
    AForm->BeforeDestruction();
    delete AForm;
  }
};
// An owned shell form.
template <class T>
using TmoxShellFormPtr = std::unique_ptr<T, TmoxShellFormDeleter>;

// Constructs a shell form and runs its after-construction step, which C++ cannot run from a
// base constructor with the overrides of the most-derived class.
template <class T, class... Args>
TmoxShellFormPtr<T> CreateShellForm(Args&&... AArgs) {
  TmoxShellFormPtr<T> form(new T(std::forward<Args>(AArgs)...));
  form->AfterConstruction();
  return form;
}
