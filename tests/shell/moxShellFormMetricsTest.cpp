/*
 * Checks the shell UI's dialog-unit metrics: base units derived from a measured text extent, the
 * spacings and pixel sizes computed from them, the UI font and how it follows DPI, button and
 * progress-bar sizing, and window placement on the work area. Pure functions such as
 * BaseUnitsFromExtent, ButtonSizeFor, CenteredPosition and KeptRect are fed fixed numbers. Tests
 * that build widgets first call TestApplication so that a QApplication exists. A
 * TFakeLibraryLoader supplies a table of entry points for the one test that takes the message font
 * from the DPI-aware query.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "shell/moxShellForm.h"
#include "tests/shell/FakeLibraryLoader.h"
#include "tests/shell/ShellTestApp.h"

namespace {

// Gathers the thirteen spacing values in a fixed order, so that a whole set can be compared with
// one expected vector.
std::vector<int> Spacings(const TmoxShellUI& AUI) {
  return {AUI.MarginX(),       AUI.MarginY(),    AUI.GroupTopY(),   AUI.GroupInsetX(), AUI.GroupBottomY(),
          AUI.LabelGapX(),     AUI.LabelGapY(),  AUI.RelatedGapX(), AUI.RelatedGapY(), AUI.UnrelatedGapX(),
          AUI.UnrelatedGapY(), AUI.ButtonGapX(), AUI.ButtonGapY()};
}

// Counts the fonts it is asked for.
class TCountingShellUI : public TmoxShellUI {
public:
  using TmoxShellUI::TmoxShellUI;
  // Counts each font build and still returns the base result, so the test can tell when SetDpi
  // rebuilt the font without changing what it gets.
  std::optional<QFont> CreateFontHandle() override {
    ++Calls;
    return TmoxShellUI::CreateFontHandle();
  }
  int Calls = 0;
};

// Stands in for the DPI-aware parameter query. It answers only the non-client metrics request,
// with a 15-pixel bold serif message font scaled to the given DPI, so at 192 the height is
// -MulDiv(15, 192, 96) = -30.
int FakeSystemParametersInfoForDpi(unsigned AAction, unsigned, void* AData, unsigned, unsigned ADpi) {
  if (AAction != SPI_GETNONCLIENTMETRICS) return 0;
  auto* metrics = static_cast<TmoxNonClientMetrics*>(AData);
  metrics->MessageFont.Height = -MulDiv(15, static_cast<int>(ADpi), 96);
  metrics->MessageFont.Weight = 700;
  metrics->MessageFont.FaceName = QStringLiteral("DejaVu Serif");
  return 1;
}

// An extent of 312 over 52 letters gives a horizontal base unit of 6, and the height 15 is the
// vertical one. The expected MarginX of 11 is MulDiv(7, 6, 4) = 10.5 rounded up, matching the
// formula the creation test asserts.
TEST(ShellUI, SpacingsFollowTheBaseUnitsOfThe52LetterExtent) {
  TestApplication();
  TmoxShellUI ui(nullptr, 96, 96);
  ui.ApplyBaseUnits(BaseUnitsFromExtent(312, 15));
  EXPECT_EQ(ui.BaseUnitX(), 6);
  EXPECT_EQ(ui.BaseUnitY(), 15);
  EXPECT_EQ(Spacings(ui), (std::vector<int>{11, 13, 21, 9, 13, 5, 6, 6, 8, 11, 13, 6, 8}));
}

// 337 / 52 = 6.4808 truncates to a base unit of 6, but CharsToPixels uses the exact width: 90 ×
// 6.4808 = 583.27, which gives 583.
TEST(ShellUI, CharsToPixelsUsesTheExactAverageWidthWithTiesToEven) {
  TestApplication();
  TmoxShellUI ui(nullptr, 96, 96);
  ui.ApplyBaseUnits(BaseUnitsFromExtent(337, 15));
  EXPECT_EQ(ui.BaseUnitX(), 6);
  EXPECT_NEAR(ui.AvgCharWidth(), 6.4808, 0.0001);
  EXPECT_EQ(ui.CharsToPixels(90), 583);

  // At 338 the width is exactly 6.5, so halves appear: 6.5 rounds to 6, 3 × 6.5 = 19.5 rounds to
  // 20, and 585 needs no rounding.
  ui.ApplyBaseUnits(BaseUnitsFromExtent(338, 15));
  EXPECT_EQ(ui.AvgCharWidth(), 6.5);
  EXPECT_EQ(ui.CharsToPixels(1), 6);
  EXPECT_EQ(ui.CharsToPixels(3), 20);
  EXPECT_EQ(ui.CharsToPixels(90), 585);
}

// A zero extent, as a failed measurement gives, must yield all thirteen spacings as zero.
TEST(ShellUI, AFailedMeasurementGivesZeroSpacings) {
  TestApplication();
  TmoxShellUI ui(nullptr, 96, 96);
  ui.ApplyBaseUnits(BaseUnitsFromExtent(0, 0));
  EXPECT_EQ(Spacings(ui), std::vector<int>(13, 0));
}

// A DPI of 0 in the constructor means the system DPI, and the base units must match a fresh
// measurement of the UI font.
TEST(ShellUI, MeasuresTheUIFontOnCreation) {
  TestApplication();
  TmoxShellUI ui(nullptr, 0, 0);
  EXPECT_EQ(ui.DpiX(), GetDpiForSystem());
  EXPECT_EQ(ui.DpiY(), GetDpiForSystem());
  const TmoxBaseUnits measured = MeasureBaseUnits(nullptr, ui.Font());
  EXPECT_GT(measured.X, 0);
  EXPECT_EQ(ui.BaseUnitX(), measured.X);
  EXPECT_EQ(ui.BaseUnitY(), measured.Y);
  EXPECT_EQ(ui.MarginX(), MulDiv(7, measured.X, 4));
}

// A zero DPI, a zero pair, or the window's current DPI leave the font alone and return false. Only
// a real change rebuilds it, including a change of DpiY alone from (192, 192) to (192, 144);
// repeating the same pair does not.
TEST(ShellUI, SetDpiRebuildsTheFontOnlyWhenTheDpiChanges) {
  TestApplication();
  QWidget window;
  TCountingShellUI ui(&window, 0, 0);
  EXPECT_FALSE(ui.SetDpi(&window, 0));
  EXPECT_FALSE(ui.SetDpi(&window, 0, 0));
  EXPECT_FALSE(ui.SetDpi(&window, GetDpiForWindow(&window)));
  EXPECT_EQ(ui.Calls, 0);

  EXPECT_TRUE(ui.SetDpi(&window, 192));
  EXPECT_EQ(ui.Calls, 1);
  EXPECT_EQ(ui.DpiX(), 192);
  EXPECT_EQ(ui.DpiY(), 192);
  EXPECT_TRUE(ui.SetDpi(&window, 192, 144));
  EXPECT_EQ(ui.DpiX(), 192);
  EXPECT_EQ(ui.DpiY(), 144);
  EXPECT_FALSE(ui.SetDpi(&window, 192, 144));
  EXPECT_EQ(ui.Calls, 2);
}

// Doubling both DPI values doubles the font's pixel size, and the taller font gives a larger
// vertical base unit.
TEST(ShellUI, TheUIFontFollowsDpiY) {
  TestApplication();
  const int system = GetDpiForSystem();
  TmoxShellUI atSystem(nullptr, system, system);
  TmoxShellUI doubled(nullptr, 2 * system, 2 * system);
  EXPECT_EQ(doubled.Font().pixelSize(), MulDiv(atSystem.Font().pixelSize(), 2, 1));
  EXPECT_GT(doubled.BaseUnitY(), atSystem.BaseUnitY());
}

// Scaling from 96 to 120 turns height -12 into -12 × 120 / 96 = -15 and clears Width to 0. At
// equal DPI the record comes back unchanged.
TEST(ShellUI, AMessageFontFromThePlainQueryIsScaledToTheDpi) {
  TmoxFontRecord font;
  font.Height = -12;
  font.Width = 7;
  const TmoxFontRecord scaled = FontRecordForDpi(font, 96, 120);
  EXPECT_EQ(scaled.Height, -15);
  EXPECT_EQ(scaled.Width, 0);
  const TmoxFontRecord same = FontRecordForDpi(font, 96, 96);
  EXPECT_EQ(same.Height, -12);
  EXPECT_EQ(same.Width, 7);
}

// With the entry point registered, the font comes from its record: height -30 at DPI 192 becomes
// pixel size 30, and weight 700 becomes QFont::Bold.
TEST(ShellUI, TheDpiEntryPointSuppliesTheMessageFontWhenPresent) {
  TestApplication();
  TFakeLibraryLoader loader;
  loader.Add("User32.dll", "SystemParametersInfoForDpi", &FakeSystemParametersInfoForDpi);
  TmoxShellUI ui(nullptr, 192, 192);
  EXPECT_EQ(ui.Font().pixelSize(), 30);
  EXPECT_EQ(ui.Font().weight(), QFont::Bold);
  EXPECT_EQ(ui.Font().family(), "DejaVu Serif");
}

// Only the height changes. Eight vertical dialog units at a base unit of 13 is MulDiv(8, 13, 8) =
// 13, while the width stays 200.
TEST(ShellUI, SizeProgressBarGivesEightVerticalDialogUnits) {
  TestApplication();
  TmoxShellUI ui(nullptr, 96, 96);
  ui.ApplyBaseUnits(BaseUnitsFromExtent(312, 13));
  QProgressBar bar;
  bar.resize(200, 17);
  ui.SizeProgressBar(&bar);
  EXPECT_EQ(bar.size(), QSize(200, 13));
}

// With base units 6 and 15, a 30-pixel caption gets the 75 × 26 minimum, where 26 is MulDiv(14,
// 15, 8), and a 100-pixel caption grows the width to 118. A left image adds its width plus the
// left margin (138), a right image adds its width plus the right margin (136), and a centred image
// adds nothing. A 40-pixel text height sets the height, and the split part does not widen the
// button here.
TEST(ShellUI, ButtonSizeFollowsTheCaptionAndTheDialogUnits) {
  struct Case {
    const char* name;
    TmoxButtonMeasure measure;
    QSize expected;
  };
  auto with = [](int textWidth) {
    TmoxButtonMeasure m;
    m.BaseUnitX = 6;
    m.BaseUnitY = 15;
    m.TextWidth = textWidth;
    m.TextHeight = 15;
    return m;
  };
  auto image = [&](int alignment) {
    TmoxButtonMeasure m = with(100);
    m.HasImage = true;
    m.ImageWidth = 16;
    m.ImageMarginLeft = 4;
    m.ImageMarginRight = 2;
    m.ImageAlignment = alignment;
    return m;
  };
  TmoxButtonMeasure tall = with(30);
  tall.TextHeight = 40;
  TmoxButtonMeasure split = with(30);
  split.IsSplit = true;
  split.SplitWidth = 12;
  const Case cases[] = {
      {"short caption", with(30), {75, 26}},
      {"long caption", with(100), {118, 26}},
      {"tall caption", tall, {75, 40}},
      {"image on the left", image(0), {138, 26}},
      {"image on the right", image(1), {136, 26}},
      {"image centred", image(4), {118, 26}},
      {"split part before version 6", split, {75, 26}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ButtonSizeFor(c.measure), c.expected);
  }
}

// The expected size is rebuilt from the 40-pixel button font's own base units and caption metrics,
// not from the UI font. That font also makes the button taller than 14 vertical units of the UI
// font.
TEST(ShellUI, SizeButtonMeasuresWithTheButtonsOwnFont) {
  TestApplication();
  TmoxShellUI ui(nullptr, 96, 96);
  QPushButton button("&Stop");
  QFont font = button.font();
  font.setPixelSize(40);
  button.setFont(font);
  ui.SizeButton(&button);
  const TmoxBaseUnits units = MeasureBaseUnits(&button, font);
  const QFontMetrics metrics(font, &button);
  TmoxButtonMeasure expected;
  expected.BaseUnitX = units.X;
  expected.BaseUnitY = units.Y;
  expected.TextWidth = metrics.horizontalAdvance("&Stop");
  expected.TextHeight = metrics.height();
  EXPECT_EQ(button.size(), ButtonSizeFor(expected));
  EXPECT_GT(button.height(), MulDiv(14, ui.BaseUnitY(), 8));

  // Adding a 16-pixel icon widens the button by the icon plus 4, as in the image-on-the-left case.
  QPixmap icon(16, 16);
  icon.fill(Qt::red);
  button.setIcon(QIcon(icon));
  button.setIconSize(QSize(16, 16));
  const int plain = button.width();
  ui.SizeButton(&button);
  EXPECT_EQ(button.width(), plain + 4 + 16);
}

// Within 1920 × 1030, a 400 × 300 window lands at (1520 / 2, 730 / 2) = (760, 365). A 1101-pixel
// height gives -71 / 2 = -35.5, which truncates to -35. An offset work area shifts the result by
// its origin.
TEST(Placement, CentringTruncatesTowardZero) {
  const TmoxRect work{0, 0, 1920, 1030};
  EXPECT_EQ(CenteredPosition({0, 0, 400, 300}, work), QPoint(760, 365));
  EXPECT_EQ(CenteredPosition({0, 0, 400, 1101}, work).y(), -35);
  EXPECT_EQ(CenteredPosition({0, 0, 400, 300}, {100, 50, 2020, 1080}), QPoint(860, 415));
}

// Rectangles are left, top, right, bottom. A window past an edge moves back by the overlap, so a
// right edge of 2000 moves left by 80. A window larger than the work area aligns to the left or
// top and overflows the other side.
TEST(Placement, KeptRectPushesTheWindowInsideLeftAndTopWinning) {
  struct Case {
    const char* name;
    TmoxRect window;
    TmoxRect expected;
  };
  const TmoxRect work{0, 0, 1920, 1040};
  const Case cases[] = {
      {"left of the work area", {-20, 10, 380, 110}, {0, 10, 400, 110}},
      {"past the right edge", {1800, 10, 2000, 110}, {1720, 10, 1920, 110}},
      {"below", {10, 1000, 110, 1100}, {10, 940, 110, 1040}},
      {"above", {10, -5, 110, 95}, {10, 0, 110, 100}},
      {"wider than the work area", {100, 10, 2100, 110}, {0, 10, 2000, 110}},
      {"taller than the work area", {10, 100, 110, 1300}, {10, 0, 110, 1200}},
      {"inside", {10, 10, 110, 110}, {10, 10, 110, 110}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeptRect(c.window, work), c.expected);
  }
}

// Centring works on the frame geometry within the primary screen's available area, and
// CenterOnMonitor accepts nullptr. A window hanging off the left and bottom is moved so that its
// frame's left matches the work area's and its bottom row is work.bottom().
TEST(Placement, WindowsAreCentredOnAndKeptOnTheMonitor) {
  TestApplication();
  QScreen* primary = PrimaryMonitor();
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary, QGuiApplication::primaryScreen());
  const QRect work = primary->availableGeometry();

  QWidget window;
  window.setGeometry(5, 5, 300, 100);
  CenterOnMonitor(&window);
  EXPECT_EQ(window.frameGeometry().topLeft(), CenteredPosition(ToRect(window.frameGeometry()), ToRect(work)));
  CenterOnMonitor(nullptr);

  QWidget offLeft(nullptr, Qt::Window);
  offLeft.setGeometry(work.left() - 30, work.bottom() - 50, 300, 100);
  KeepOnNearestMonitor(&offLeft);
  EXPECT_EQ(offLeft.frameGeometry(), QRect(work.left(), work.bottom() - 99, 300, 100));
}

}  // namespace
