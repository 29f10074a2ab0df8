/*
 * Tests the wrappers around optional system entry points, plus the arithmetic helpers. Each DPI
 * and version test installs a TFakeLibraryLoader, whose constructor drops any loaded entry points,
 * and registers only the functions the case needs. The wrappers must then call a present entry
 * point, or fall back to the window's metrics, the system DPI or fixed defaults when it is absent.
 * The fake functions record what they are passed and answer from globals the tests set beforehand.
 * MulDiv and RoundToEven are checked against tables of rounding, sign and overflow cases.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <climits>

#include "shell/moxShellForm.h"
#include "tests/shell/FakeLibraryLoader.h"
#include "tests/shell/ShellTestApp.h"

namespace {

// A window whose display reports 120 pixels per inch.
class TDpi120Window : public QWidget {
protected:
  // Reports 120 for both DPI metrics, so the fallback value differs from the fake entry point's
  // 144.
  int metric(PaintDeviceMetric AMetric) const override {
    return AMetric == PdmDpiY || AMetric == PdmDpiX ? 120 : QWidget::metric(AMetric);
  }
};

unsigned FakeGetDpiForWindow(QWidget*) { return 144; }
int EnableAnswer = 0;
int FakeEnableNonClientDpiScaling(QWidget*) { return EnableAnswer; }
// Widens the rectangle by a twelfth of the DPI, so at 144 a right edge of 100 becomes 112.
int FakeAdjustWindowRectExForDpi(TmoxRect* ARect, std::uint32_t, int, std::uint32_t, unsigned ADpi) {
  ARect->Right += static_cast<int>(ADpi) / 12;
  return 1;
}

TmoxOSVersionInfo Reported;
std::int32_t ReportedStatus = 0;
std::uint32_t SeenSize = 0;
// Records the size field the caller set and fills in the version only when the status is zero, so
// a failing call leaves the caller's values alone.
std::int32_t FakeRtlGetVersion(TmoxOSVersionInfo* AInfo) {
  SeenSize = AInfo->Size;
  if (ReportedStatus == 0) {
    AInfo->MajorVersion = Reported.MajorVersion;
    AInfo->MinorVersion = Reported.MinorVersion;
    AInfo->BuildNumber = Reported.BuildNumber;
  }
  return ReportedStatus;
}

// Without an entry point, a window's DPI is read from its display (120), and no window means the
// system DPI. A User32 table that lacks the function, looked up afresh after UnloadDpiEntryPoints,
// changes nothing.
TEST(DpiWrappers, WithoutTheEntryPointTheWindowDpiIsItsDisplays) {
  TestApplication();
  TFakeLibraryLoader loader;
  TDpi120Window window;
  EXPECT_EQ(GetDpiForWindow(&window), 120);
  EXPECT_EQ(GetDpiForWindow(nullptr), GetDpiForSystem());
  loader.AddEmpty("User32.dll");
  UnloadDpiEntryPoints();
  EXPECT_EQ(GetDpiForWindow(&window), 120);
}

// Present entry points win over the window's own 120 and adjust the rectangle at DPI 144.
TEST(DpiWrappers, PresentEntryPointsAreCalled) {
  TestApplication();
  TFakeLibraryLoader loader;
  loader.Add("User32.dll", "GetDpiForWindow", &FakeGetDpiForWindow);
  loader.Add("User32.dll", "AdjustWindowRectExForDpi", &FakeAdjustWindowRectExForDpi);
  TDpi120Window window;
  EXPECT_EQ(GetDpiForWindow(&window), 144);
  TmoxRect r{0, 0, 100, 50};
  EXPECT_TRUE(AdjustWindowRectExForDpi(r, 0, false, 0, 144, false));
  EXPECT_EQ(r, (TmoxRect{0, 0, 112, 50}));
}

// A fresh loader in each iteration forces the entry point to be looked up again, so each answer is
// read anew. Without the function the result is false.
TEST(DpiWrappers, EnableNonClientDpiScalingIsTrueOnlyWhenTheEntryPointSaysSo) {
  {
    TFakeLibraryLoader loader;
    EXPECT_FALSE(EnableNonClientDpiScaling(nullptr));
  }
  for (int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    TFakeLibraryLoader loader;
    loader.Add("User32.dll", "EnableNonClientDpiScaling", &FakeEnableNonClientDpiScaling);
    EnableAnswer = answer;
    EXPECT_EQ(EnableNonClientDpiScaling(nullptr), answer != 0);
  }
}

// With no entry points, both calls fail and leave the metrics untouched. Only with the fallback
// flag does the message-font query fill in a face name and a negative height, and only for the
// non-client metrics action.
TEST(DpiWrappers, WithoutTheEntryPointsOnlyAFallbackGetsTheMessageFont) {
  TestApplication();
  TFakeLibraryLoader loader;
  TmoxNonClientMetrics metrics;
  metrics.MessageFont.FaceName = "untouched";
  EXPECT_FALSE(SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, 0, &metrics, 0, 96, false));
  EXPECT_EQ(metrics.MessageFont.FaceName, "untouched");

  EXPECT_TRUE(SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, 0, &metrics, 0, 96, true));
  EXPECT_NE(metrics.MessageFont.FaceName, "untouched");
  EXPECT_LT(metrics.MessageFont.Height, 0);
  EXPECT_FALSE(SystemParametersInfoForDpi(0x30, 0, &metrics, 0, 96, true));

  TmoxRect r{0, 0, 100, 50};
  EXPECT_FALSE(AdjustWindowRectExForDpi(r, 0, false, 0, 96, true));
  EXPECT_FALSE(AdjustWindowRectExForDpi(r, 0, false, 0, 96, false));
}

// User32 is never registered, so every load fails. Even so, the several wrappers and the explicit
// LoadDpiEntryPoints try it just once.
TEST(DpiWrappers, TheLoaderRunsOnceEvenAfterAFailedLoad) {
  TestApplication();
  TFakeLibraryLoader loader;
  GetDpiForSystem();
  GetDpiForWindow(nullptr);
  EnableNonClientDpiScaling(nullptr);
  LoadDpiEntryPoints();
  EXPECT_EQ(loader.UserLoads, 1);
}

// No service, or a nonzero status, gives the default 5.1.2600. XP or later starts at 5.1 and Vista
// or later at 6.0, and the service must be handed a size of 276.
TEST(OSVersion, ComesFromTheKernelsVersionServiceOr512600) {
  struct Case {
    const char* name;
    bool hasService;
    std::int32_t status;
    TmoxOSVersionInfo version;
    int major, minor, build;
    bool xp, vista;
  };
  const Case cases[] = {
      {"no kernel service", false, 0, {}, 5, 1, 2600, true, false},
      {"service fails", true, -1, {0, 10, 0, 19045}, 5, 1, 2600, true, false},
      {"5.0", true, 0, {0, 5, 0, 2195}, 5, 0, 2195, false, false},
      {"5.1", true, 0, {0, 5, 1, 2600}, 5, 1, 2600, true, false},
      {"5.2", true, 0, {0, 5, 2, 3790}, 5, 2, 3790, true, false},
      {"6.0", true, 0, {0, 6, 0, 6002}, 6, 0, 6002, true, true},
      {"6.1", true, 0, {0, 6, 1, 7601}, 6, 1, 7601, true, true},
      {"10.0", true, 0, {0, 10, 0, 19045}, 10, 0, 19045, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeLibraryLoader loader;
    if (c.hasService) loader.Add("ntdll.dll", "RtlGetVersion", &FakeRtlGetVersion);
    Reported = c.version;
    ReportedStatus = c.status;
    SeenSize = 0;
    ReadOSVersion();
    EXPECT_EQ(OSVersionMajor(), c.major);
    EXPECT_EQ(OSVersionMinor(), c.minor);
    EXPECT_EQ(OSVersionBuild(), c.build);
    EXPECT_EQ(IsWindowsXPOrLater(), c.xp);
    EXPECT_EQ(IsWindowsVistaOrLater(), c.vista);
    if (c.hasService) {
      EXPECT_EQ(SeenSize, 276u);
    }
  }
  // The last loader's destructor has already reread the version with no fake installed, and
  // reading again here still gives the default.
  ReadOSVersion();
  EXPECT_EQ(OSVersionMajor(), 5);
  EXPECT_EQ(OSVersionMinor(), 1);
  EXPECT_EQ(OSVersionBuild(), 2600);
}

// 7 × 6 / 4 = 10.5 rounds to 11, and -10.5 rounds to -11. A zero divisor yields -1, as does
// INT_MAX × 4 / 2, whose result does not fit an int, while INT_MAX × 2 / 2 comes back exactly.
TEST(Arithmetic, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    int a, b, c, expected;
  };
  const Case cases[] = {
      {7, 6, 4, 11},       {7, 15, 8, 13},           {11, 15, 8, 21},     {3, 6, 4, 5},   {3, 15, 8, 6},
      {-7, 6, 4, -11},     {7, -6, 4, -11},          {7, 6, -4, -11},     {-3, 6, -4, 5}, {1, 1, 0, -1},
      {INT_MAX, 4, 2, -1}, {INT_MAX, 2, 2, INT_MAX}, {-12, 120, 96, -15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " * " << c.b << " / " << c.c);
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected);
  }
}

// Exact halves go to the even neighbour, including negatives (-1.5 to -2, -0.5 to 0). Other values
// round to the nearest integer, so 583.27 becomes 583.
TEST(Arithmetic, RoundToEvenSendsHalvesToTheEvenNeighbour) {
  struct Case {
    double value;
    int expected;
  };
  const Case cases[] = {{6.5, 6}, {19.5, 20}, {0.5, 0},  {1.5, 2},   {12.5, 12}, {37.5, 38},
                        {2.4, 2}, {2.6, 3},   {-0.5, 0}, {-1.5, -2}, {-2.6, -3}, {583.27, 583}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(RoundToEven(c.value), c.expected);
  }
}

}  // namespace
