/*
 * Tests the theme wrappers. With no theme library, each wrapper gives a fixed answer: false,
 * E_NOTIMPL or a zero handle. With fake entry points registered in a TFakeLibraryLoader under
 * "uxtheme.dll", the wrappers call through to them. The fakes write the class list and DPI they
 * receive into file-level globals, and they read the globals ThemeActive and AppThemed, so tests
 * set or check those globals around each call. The cases cover falling back from
 * OpenThemeDataForDpi to OpenThemeData, loading only once even after a failed load or with threads
 * racing, and loading again after an unload.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <thread>
#include <vector>

#include "shell/moxShellForm.h"
#include "shell/moxShellThemes.h"
#include "tests/shell/FakeLibraryLoader.h"
#include "tests/shell/ShellTestApp.h"

namespace {

// Written by the fakes so a test can check what a wrapper passed through; these values carry over
// from one test to the next.
QString LastClassList;
unsigned LastDpi = 0;
// Read by the fake IsThemeActive and IsAppThemed; the case table sets both before each
// IsThemingActive call.
int ThemeActive = 1;
int AppThemed = 1;
TmoxThemeHandle FakeOpenThemeData(QWidget*, const char16_t* AClassList) {
  LastClassList = QString::fromUtf16(AClassList);
  // The two fakes return different handles, 0x1234 here and 0x5678 below, so a test can tell which
  // entry point answered.
  return 0x1234;
}
TmoxThemeHandle FakeOpenThemeDataForDpi(QWidget*, const char16_t* AClassList, unsigned ADpi) {
  LastClassList = QString::fromUtf16(AClassList);
  LastDpi = ADpi;
  return 0x5678;
}
int FakeIsThemeActive() { return ThemeActive; }
int FakeIsAppThemed() { return AppThemed; }
TmoxHResult FakeGetThemeFont(TmoxThemeHandle, QPaintDevice*, int APart, int AState, int AProperty,
                             TmoxFontRecord* AFont) {
  // Only part 1, state 1, property 210 succeeds; any other triple gets E_NOTIMPL, the same answer
  // as a missing entry point.
  if (APart != 1 || AState != 1 || AProperty != 210) return E_NOTIMPL;
  AFont->Height = -17;
  AFont->FaceName = QStringLiteral("DejaVu Serif");
  return S_OK;
}

TEST(ThemeWrappers, WithoutTheLibraryEveryWrapperGivesItsFixedAnswer) {
  TestApplication();
  // The system's loader: this platform has no theme library.
  UnloadThemeEntryPoints();
  // Unloading first drops whatever entry points an earlier test loaded, so every answer below
  // comes from a fresh load.
  SetLibraryLoader(nullptr);
  QWidget window;
  TmoxFontRecord font;
  EXPECT_FALSE(IsThemingActive());
  EXPECT_FALSE(IsThemeActive());
  EXPECT_FALSE(IsAppThemed());
  EXPECT_EQ(GetThemeFont(1, &window, 1, 1, 210, font), E_NOTIMPL);
  EXPECT_EQ(CloseThemeData(1), E_NOTIMPL);
  EXPECT_EQ(GetWindowTheme(&window), 0u);
  EXPECT_EQ(OpenThemeData(&window, "BUTTON"), 0u);
  EXPECT_EQ(OpenThemeDataForDpi(&window, "BUTTON", 96, true), 0u);
  EXPECT_EQ(OpenThemeDataForDpi(&window, "BUTTON", 96, false), 0u);
  // Pins E_NOTIMPL to its standard HRESULT value, 0x80004001.
  EXPECT_EQ(static_cast<std::uint32_t>(E_NOTIMPL), 0x80004001u);
}

TEST(ThemeWrappers, PresentLibraryWithoutTheDpiEntryPointFallsBackToOpenThemeData) {
  TFakeLibraryLoader loader;
  loader.Add("uxtheme.dll", "OpenThemeData", &FakeOpenThemeData);
  // Only OpenThemeData is present, so the DPI call with a true last argument answers 0x1234 and
  // the 144 is not passed on; with false, below, it gives the zero handle.
  EXPECT_EQ(OpenThemeDataForDpi(nullptr, "BUTTON", 144, true), 0x1234u);
  EXPECT_EQ(LastClassList, "BUTTON");
  EXPECT_EQ(OpenThemeDataForDpi(nullptr, "BUTTON", 144, false), 0u);
  // The entry points that are missing keep their fixed answers.
  TmoxFontRecord font;
  EXPECT_EQ(GetThemeFont(1, nullptr, 1, 1, 210, font), E_NOTIMPL);
  EXPECT_FALSE(IsThemingActive());
}

TEST(ThemeWrappers, PresentEntryPointsAreCalled) {
  TFakeLibraryLoader loader;
  loader.Add("uxtheme.dll", "OpenThemeData", &FakeOpenThemeData);
  loader.Add("uxtheme.dll", "OpenThemeDataForDpi", &FakeOpenThemeDataForDpi);
  loader.Add("uxtheme.dll", "GetThemeFont", &FakeGetThemeFont);
  // With OpenThemeDataForDpi present, it is called even when the last argument is false, and the
  // DPI of 144 reaches it.
  EXPECT_EQ(OpenThemeDataForDpi(nullptr, "BUTTON", 144, false), 0x5678u);
  EXPECT_EQ(LastDpi, 144u);
  TmoxFontRecord font;
  // The fake ignores the handle; success depends only on the 1, 1, 210 triple.
  EXPECT_EQ(GetThemeFont(0x5678, nullptr, 1, 1, 210, font), S_OK);
  EXPECT_EQ(font.Height, -17);
}

TEST(ThemeWrappers, ThemingIsActiveOnlyWhenTheThemeAndTheApplicationSaySo) {
  struct Case {
    const char* name;
    bool withEntryPoints;
    int themeActive;
    int appThemed;
    bool expected;
  };
  const Case cases[] = {
      {"both say yes", true, 1, 1, true},
      {"no active theme", true, 0, 1, false},
      {"application not themed", true, 1, 0, false},
      {"library without the entry points", false, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeLibraryLoader loader;
    // The library itself is present in every case; only the last case leaves out the two entry
    // points.
    loader.AddEmpty("uxtheme.dll");
    if (c.withEntryPoints) {
      loader.Add("uxtheme.dll", "IsThemeActive", &FakeIsThemeActive);
      loader.Add("uxtheme.dll", "IsAppThemed", &FakeIsAppThemed);
    }
    ThemeActive = c.themeActive;
    AppThemed = c.appThemed;
    EXPECT_EQ(IsThemingActive(), c.expected);
  }
}

// The loader has nothing registered, yet three wrapper calls plus an explicit LoadThemeEntryPoints
// count one load, so a failed load is not retried.
TEST(ThemeWrappers, TheLoaderRunsOnceEvenAfterAFailedLoad) {
  TFakeLibraryLoader loader;
  TmoxFontRecord font;
  EXPECT_FALSE(IsThemingActive());
  EXPECT_EQ(GetThemeFont(1, nullptr, 1, 1, 210, font), E_NOTIMPL);
  EXPECT_EQ(OpenThemeData(nullptr, "BUTTON"), 0u);
  LoadThemeEntryPoints();
  EXPECT_EQ(loader.ThemeLoads, 1);
}

TEST(ThemeWrappers, RacingThreadsLoadTheLibraryOnce) {
  TFakeLibraryLoader loader;
  loader.Add("uxtheme.dll", "IsThemeActive", &FakeIsThemeActive);
  loader.Add("uxtheme.dll", "IsAppThemed", &FakeIsAppThemed);
  ThemeActive = AppThemed = 1;
  std::vector<std::thread> threads;
  std::atomic<int> active{0};
  // Eight threads call concurrently; all must see true while the library is loaded once.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&active] {
      if (IsThemingActive()) ++active;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(active, 8);
  EXPECT_EQ(loader.ThemeLoads, 1);
}

TEST(ThemeWrappers, UnloadingFreesTheLibraryAndTheNextCallLoadsAgain) {
  TFakeLibraryLoader loader;
  loader.Add("uxtheme.dll", "OpenThemeData", &FakeOpenThemeData);
  EXPECT_EQ(OpenThemeData(nullptr, "BUTTON"), 0x1234u);
  UnloadThemeEntryPoints();
  // A second unload frees nothing more, and the next call loads again, making two loads in all.
  EXPECT_EQ(loader.Frees, 1);
  UnloadThemeEntryPoints();
  EXPECT_EQ(loader.Frees, 1);
  EXPECT_EQ(OpenThemeData(nullptr, "BUTTON"), 0x1234u);
  EXPECT_EQ(loader.ThemeLoads, 2);
}

}  // namespace
