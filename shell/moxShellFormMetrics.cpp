/*
 * Measures fonts and turns the result into the spacing metrics of a form, sizes push buttons and
 * progress bars from those metrics, and places top-level windows on monitors. A TmoxShellUI
 * resolves its DPI, then runs one chain: CreateFontHandle builds the font, SetFontHandle stores
 * it, FontChanged measures its base units, and ComputeMetrics derives every spacing from them. Any
 * DPI or font change goes through the same chain, so spacings always follow the stored base units.
 * Placement helpers share the main form recorded through SetApplicationMainForm.
 */
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

#include "shell/moxShellForm.h"

namespace {

// BaseUnitsFromExtent divides by 52, so this string must keep exactly these 52 letters.
constexpr const char* kBaseUnitLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

QSize TextExtent(const QFontMetrics& AMetrics, const QString& AText) {
  return QSize(AMetrics.horizontalAdvance(AText), AMetrics.height());
}

QWidget* MainForm = nullptr;

TmoxRect WorkArea(const QScreen* AMonitor) { return ToRect(AMonitor->availableGeometry()); }

// A null window falls back to the primary monitor, which is itself null when there are no screens.
QScreen* NearestMonitor(QWidget* AWindow) { return AWindow ? AWindow->screen() : PrimaryMonitor(); }

// Until a window manager has framed a window, its frame is unknown and a move places the client
// area. This places the frame where centring meant it to be once the window is first shown
// with a frame: its top where the centred rectangle's top was, centred across the work area
// with the frame's width.
class TFramePlacement final : public QObject {
public:
  // Parented to the native window, so it is freed with it; callers must make sure windowHandle is
  // not null.
  TFramePlacement(QWidget* AWindow, const TmoxRect& ARect, const TmoxRect& AWorkArea)
      : QObject(AWindow->windowHandle()), Window(AWindow), Rect(ARect), Area(AWorkArea) {
    setObjectName(kName);
    AWindow->windowHandle()->installEventFilter(this);
  }

  static constexpr const char* kName = "FramePlacement";

protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override {
    if (AEvent->type() != QEvent::Expose) return false;
    const QMargins frame = Window->windowHandle()->frameMargins();
    // Exposes that arrive before the frame is known pass through, so the placement waits for a
    // later one; the filter never consumes an event.
    if (frame.isNull()) return false;
    TmoxRect outer = Rect;
    // Horizontal centring uses the outer width, while vertical uses the unchanged rectangle.
    // Example: work area 0..1920, width 800, frame 8+8: outer 816 gives x = 552, and the client
    // lands at 560.
    outer.Right += frame.left() + frame.right();
    const QPoint at(CenteredPosition(outer, Area).x(), CenteredPosition(Rect, Area).y());
    Window->setGeometry(QRect(at + QPoint(frame.left(), frame.top()), Window->size()));
    // One-shot: the filter removes itself and the object deletes itself after the first framed
    // expose.
    AObject->removeEventFilter(this);
    deleteLater();
    return false;
  }

private:
  QWidget* const Window;
  const TmoxRect Rect;
  const TmoxRect Area;
};

}  // namespace

// Example: an extent of 370 pixels gives X = 7 (truncated) and AvgCharWidth ≈ 7.115.
TmoxBaseUnits BaseUnitsFromExtent(int ACx, int ACy) { return {ACx / 52, ACy, ACx / 52.0}; }

TmoxBaseUnits MeasureBaseUnits(const QPaintDevice* ADC, const QFont& AFont) {
  const QFontMetrics metrics = ADC ? QFontMetrics(AFont, ADC) : QFontMetrics(AFont);
  const QSize extent = TextExtent(metrics, QString::fromLatin1(kBaseUnitLetters));
  return BaseUnitsFromExtent(extent.width(), extent.height());
}

std::optional<TmoxBaseUnits> MeasureFontBaseUnits(const QFont& AFont) {
  if (!qGuiApp || !QGuiApplication::primaryScreen()) return std::nullopt;
  return MeasureBaseUnits(nullptr, AFont);
}

QFont FontFromRecord(const TmoxFontRecord& ARecord) {
  QFont font(ARecord.FaceName);
  // The sign of Height is dropped and its size taken as pixels; 0 keeps the default size. Width is
  // not used.
  if (ARecord.Height != 0) font.setPixelSize(std::abs(ARecord.Height));
  if (ARecord.Weight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(ARecord.Weight, 1, 1000)));
  font.setItalic(ARecord.Italic);
  return font;
}

TmoxFontRecord FontRecordForDpi(TmoxFontRecord ARecord, int ASystemDpi, int ADpi) {
  if (ASystemDpi != ADpi) {
    // Example: Height -12 moved from 96 to 144 DPI gives MulDiv(-12, 144, 96) = -18. With equal
    // DPIs the record, Width included, stays as it is.
    ARecord.Height = MulDiv(ARecord.Height, ADpi, ASystemDpi);
    ARecord.Width = 0;
  }
  return ARecord;
}

QSize ButtonSizeFor(const TmoxButtonMeasure& AMeasure) {
  // Example: BaseUnitX 7 gives MulDiv(50, 7, 4) = 87.5 → 88; with a caption 60 pixels wide, 3·7 +
  // 60 = 81, so the width is 88.
  int width = std::max(MulDiv(50, AMeasure.BaseUnitX, 4), 3 * AMeasure.BaseUnitX + AMeasure.TextWidth);
  const int height = std::max(MulDiv(14, AMeasure.BaseUnitY, 8), AMeasure.TextHeight);
  if (IsWindowsXPOrLater() && AMeasure.HasImage) {
    if (AMeasure.ImageAlignment == 0)
      width += AMeasure.ImageMarginLeft + AMeasure.ImageWidth;
    else if (AMeasure.ImageAlignment == 1)
      width += AMeasure.ImageMarginRight + AMeasure.ImageWidth;
  }
  if (IsWindowsVistaOrLater() && AMeasure.IsSplit) width += AMeasure.SplitWidth;
  return QSize(width, height);
}

TmoxShellUI::TmoxShellUI(QWidget* AWindow, int ADpiX, int ADpiY) : DpiX_(ADpiX), DpiY_(ADpiY) {
  // If either value is 0, both take the one looked-up DPI, and a nonzero partner is discarded.
  if (DpiX_ == 0 || DpiY_ == 0) DpiX_ = DpiY_ = AWindow ? GetDpiForWindow(AWindow) : GetDpiForSystem();
  // Inside this constructor the virtual CreateFontHandle resolves to this class's own version.
  RefreshFont();
}

TmoxShellUI::~TmoxShellUI() = default;

std::optional<QFont> TmoxShellUI::CreateFontHandle() {
  TmoxNonClientMetrics metrics;
  // The per-DPI query runs without fallback. If it fails, the plain query gives the font at the
  // system DPI, which FontRecordForDpi then scales to DpiY_.
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, 0, &metrics, 0, DpiY_, false))
    return FontFromRecord(metrics.MessageFont);
  if (!SystemParametersInfo(SPI_GETNONCLIENTMETRICS, 0, &metrics, 0)) return std::nullopt;
  return FontFromRecord(FontRecordForDpi(metrics.MessageFont, GetDpiForSystem(), DpiY_));
}

bool TmoxShellUI::SetDpi(QWidget* AWindow, int ADpi) {
  if (ADpi == 0) ADpi = AWindow ? GetDpiForWindow(AWindow) : GetDpiForSystem();
  // An unchanged DPI leaves font and metrics untouched.
  if (ADpi == DpiX_ && ADpi == DpiY_) return false;
  DpiX_ = DpiY_ = ADpi;
  SetFontHandle(CreateFontHandle());
  return true;
}

bool TmoxShellUI::SetDpi(QWidget* AWindow, int ADpiX, int ADpiY) {
  if (ADpiX == 0 || ADpiY == 0) ADpiX = ADpiY = AWindow ? GetDpiForWindow(AWindow) : GetDpiForSystem();
  if (ADpiX == DpiX_ && ADpiY == DpiY_) return false;
  DpiX_ = ADpiX;
  DpiY_ = ADpiY;
  SetFontHandle(CreateFontHandle());
  return true;
}

void TmoxShellUI::RefreshFont() { SetFontHandle(CreateFontHandle()); }

void TmoxShellUI::SetFontHandle(std::optional<QFont> AFont) {
  // Without a font the default QFont is used, and the metrics are still recomputed.
  Font_ = AFont ? *AFont : QFont();
  FontChanged();
}

void TmoxShellUI::FontChanged() {
  // When nothing can be measured, the spacings are recomputed from the previous base units, which
  // are zero on the first run.
  if (const auto units = MeasureFontBaseUnits(Font_))
    ApplyBaseUnits(*units);
  else
    ComputeMetrics();
}

void TmoxShellUI::ApplyBaseUnits(const TmoxBaseUnits& AUnits) {
  BaseUnitX_ = AUnits.X;
  BaseUnitY_ = AUnits.Y;
  AvgCharWidth_ = AUnits.AvgCharWidth;
  ComputeMetrics();
}

void TmoxShellUI::ComputeMetrics() {
  // Horizontal dialog units are quarters of BaseUnitX and vertical ones eighths of BaseUnitY.
  // Example: BaseUnitX 7 gives MarginX = MulDiv(7, 7, 4) = 12.25 → 12.
  MarginX_ = MulDiv(7, BaseUnitX_, 4);
  MarginY_ = MulDiv(7, BaseUnitY_, 8);
  GroupTopY_ = MulDiv(11, BaseUnitY_, 8);
  GroupInsetX_ = MulDiv(6, BaseUnitX_, 4);
  GroupBottomY_ = MulDiv(7, BaseUnitY_, 8);
  LabelGapX_ = MulDiv(3, BaseUnitX_, 4);
  LabelGapY_ = MulDiv(3, BaseUnitY_, 8);
  RelatedGapX_ = MulDiv(4, BaseUnitX_, 4);
  RelatedGapY_ = MulDiv(4, BaseUnitY_, 8);
  UnrelatedGapX_ = MulDiv(7, BaseUnitX_, 4);
  UnrelatedGapY_ = MulDiv(7, BaseUnitY_, 8);
  ButtonGapX_ = MulDiv(4, BaseUnitX_, 4);
  ButtonGapY_ = MulDiv(4, BaseUnitY_, 8);
}

// Example: AvgCharWidth 7.5 and 3 characters give 22.5, which rounds to 22.
int TmoxShellUI::CharsToPixels(int ACount) const { return RoundToEven(ACount * AvgCharWidth_); }

void TmoxShellUI::SizeButton(QPushButton* AButton) const {
  const QString text = AButton->text();
  TmoxButtonMeasure measure;
  bool measured = false;
  // A theme already on the button is borrowed; one opened here is closed again after its font has
  // been read.
  if (IsThemingActive()) {
    TmoxThemeHandle theme = GetWindowTheme(AButton);
    const bool openedHere = theme == 0;
    if (openedHere) theme = OpenThemeDataForDpi(AButton, QStringLiteral("BUTTON"), GetDpiForWindow(AButton), true);
    if (theme != 0) {
      TmoxFontRecord record;
      if (GetThemeFont(theme, AButton, 1, 1, 210, record) == S_OK) {
        const QFont font = FontFromRecord(record);
        const TmoxBaseUnits units = MeasureBaseUnits(AButton, font);
        const QSize extent = TextExtent(QFontMetrics(font, AButton), text);
        measure.BaseUnitX = units.X;
        measure.BaseUnitY = units.Y;
        measure.TextWidth = extent.width();
        measure.TextHeight = extent.height();
        measured = true;
      }
      if (openedHere) CloseThemeData(theme);
    }
  }
  // Reached when theming is off, no theme could be opened, or the theme font query failed; the
  // button's own font is measured then.
  if (!measured) {
    const TmoxBaseUnits units = MeasureBaseUnits(AButton, AButton->font());
    const QSize extent = TextExtent(QFontMetrics(AButton->font(), AButton), text);
    measure.BaseUnitX = units.X;
    measure.BaseUnitY = units.Y;
    measure.TextWidth = extent.width();
    measure.TextHeight = extent.height();
  }
  // A push button draws its icon left of the caption, with the style's usual 4 pixels between.
  if (!AButton->icon().isNull()) {
    measure.HasImage = true;
    measure.ImageWidth = AButton->iconSize().width();
    measure.ImageMarginLeft = 4;
  }
  // The split width is always recorded, but ButtonSizeFor adds it only on version 6.0 or later.
  if (AButton->menu()) {
    measure.IsSplit = true;
    measure.SplitWidth = AButton->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, AButton);
  }
  const QSize size = ButtonSizeFor(measure);
  AButton->resize(size.width(), AButton->height());
  AButton->resize(AButton->width(), size.height());
}

// 8 vertical dialog units are exactly BaseUnitY; for example 15 → 15 pixels.
void TmoxShellUI::SizeProgressBar(QProgressBar* ABar) const { ABar->resize(ABar->width(), MulDiv(8, BaseUnitY_, 8)); }

QWidget* ApplicationMainForm() { return MainForm; }

void SetApplicationMainForm(QWidget* AForm) { MainForm = AForm; }

QScreen* PrimaryMonitor() {
  if (!qGuiApp) return nullptr;
  QScreen* result = nullptr;
  // Returns the primary screen when it is in the list, otherwise the first screen; an empty list
  // gives null.
  for (QScreen* monitor : QGuiApplication::screens()) {
    if (!result) result = monitor;
    if (monitor == QGuiApplication::primaryScreen()) return monitor;
  }
  return result;
}

QPoint CenteredPosition(const TmoxRect& AWindowRect, const TmoxRect& AWorkArea) {
  // Division truncates toward zero; a window 1101 wide in an area 1000 wide gives -101 / 2 = -50,
  // so it starts 50 pixels left of the area.
  return QPoint(AWorkArea.Left + (AWorkArea.Width() - AWindowRect.Width()) / 2,
                AWorkArea.Top + (AWorkArea.Height() - AWindowRect.Height()) / 2);
}

void CenterOnMonitor(QWidget* AWindow) {
  if (!AWindow) return;
  QScreen* monitor = nullptr;
  if (QWidget* mainForm = ApplicationMainForm()) {
    QWidget* active = QApplication::activeWindow();
    // With a main form the active window's screen wins, whichever window is active.
    monitor = active ? active->screen() : mainForm->screen();
  } else {
    monitor = PrimaryMonitor();
  }
  if (!monitor) return;
  // Before a window manager frames the window, this is only the client rectangle, which is why
  // TFramePlacement corrects it later.
  const TmoxRect rect = ToRect(AWindow->frameGeometry());
  AWindow->move(CenteredPosition(rect, WorkArea(monitor)));
  if (QWindow* window = AWindow->windowHandle(); window && !AWindow->isVisible()) {
    // Any earlier placement helper is deleted first, so the latest centring is the one applied
    // when the window is shown.
    delete window->findChild<QObject*>(TFramePlacement::kName, Qt::FindDirectChildrenOnly);
    new TFramePlacement(AWindow, rect, WorkArea(monitor));
  }
}

TmoxRect KeptRect(const TmoxRect& AWindowRect, const TmoxRect& AWorkArea) {
  TmoxRect r = AWindowRect;
  auto shift = [&r](int dx, int dy) {
    r.Left += dx;
    r.Right += dx;
    r.Top += dy;
    r.Bottom += dy;
  };
  // Right and bottom are fixed before left and top, so a rectangle larger than the area ends flush
  // left and top. Example: area 0..1000, rect 100..1300 becomes -200..1000, then 0..1200.
  if (r.Right > AWorkArea.Right) shift(AWorkArea.Right - r.Right, 0);
  if (r.Bottom > AWorkArea.Bottom) shift(0, AWorkArea.Bottom - r.Bottom);
  if (r.Left < AWorkArea.Left) shift(AWorkArea.Left - r.Left, 0);
  if (r.Top < AWorkArea.Top) shift(0, AWorkArea.Top - r.Top);
  return r;
}

void KeepOnMonitor(QWidget* AWindow, QScreen* AMonitor) {
  if (!AWindow || !AMonitor) return;
  const TmoxRect work = WorkArea(AMonitor);
  const TmoxRect r = KeptRect(ToRect(AWindow->frameGeometry()), work);
  AWindow->move(r.Left, r.Top);
  if (AWindow->windowFlags().testFlag(Qt::WindowMaximizeButtonHint)) {
    // The frame size is subtracted because resize takes a client size while the limit applies to
    // the outer rectangle.
    const QSize frame = AWindow->frameGeometry().size() - AWindow->size();
    AWindow->resize(std::min(work.Width(), r.Width()) - frame.width(),
                    std::min(work.Height(), r.Height()) - frame.height());
  }
}

void KeepOnNearestMonitor(QWidget* AWindow) { KeepOnMonitor(AWindow, NearestMonitor(AWindow)); }
