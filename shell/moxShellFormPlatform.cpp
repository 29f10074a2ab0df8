/*
 * Wraps optional per-DPI entry points of User32.dll and an OS version query, and falls back to
 * Qt's screen and font data when an entry point is missing. Each wrapper takes a locked copy of
 * the entry points from UserLibrary, which loads the library on first use. A static finalizer
 * unloads it at exit. The OS version is read from ntdll once, through a once flag, into atomics
 * whose defaults stand when that read fails; ReadOSVersion forces a fresh read. MulDiv and
 * RoundToEven are integer rounding helpers.
 */
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "shell/moxShellForm.h"

namespace {

// A slot stays null when User32.dll cannot be loaded or lacks that name; every wrapper below tests
// its slot before calling it.
struct TDpiEntryPoints {
  TmoxGetDpiForWindowProc GetDpiForWindow = nullptr;
  TmoxGetDpiForSystemProc GetDpiForSystem = nullptr;
  TmoxEnableNonClientDpiScalingProc EnableNonClientDpiScaling = nullptr;
  TmoxSystemParametersInfoForDpiProc SystemParametersInfoForDpi = nullptr;
  TmoxAdjustWindowRectExForDpiProc AdjustWindowRectExForDpi = nullptr;
};

// Constant-initialized, so wrappers called from other static initializers or destructors find it
// ready; the lambda runs only when the library loaded.
constinit TmoxOptionalLibrary<TDpiEntryPoints> UserLibrary{
    "User32.dll", [](TmoxLibraryLoader& ALoader, void* ALibrary, TDpiEntryPoints& AEntries) {
      LookUpEntryPoint(ALoader, ALibrary, "GetDpiForWindow", AEntries.GetDpiForWindow);
      LookUpEntryPoint(ALoader, ALibrary, "GetDpiForSystem", AEntries.GetDpiForSystem);
      LookUpEntryPoint(ALoader, ALibrary, "EnableNonClientDpiScaling", AEntries.EnableNonClientDpiScaling);
      LookUpEntryPoint(ALoader, ALibrary, "SystemParametersInfoForDpi", AEntries.SystemParametersInfoForDpi);
      LookUpEntryPoint(ALoader, ALibrary, "AdjustWindowRectExForDpi", AEntries.AdjustWindowRectExForDpi);
    }};

// A copy taken under the library's lock; the first call from any thread loads the library.
TDpiEntryPoints Entries() { return UserLibrary.Get(); }

// Its destructor runs at static destruction and frees User32.dll; a wrapper called after that
// loads the library again.
struct TDpiUnitFinalizer {
  ~TDpiUnitFinalizer() { UnloadDpiEntryPoints(); }
} DpiUnitFinalizer;

int ScreenDpi() {
  // qGuiApp is null before a QGuiApplication exists or after it is gone, and then 96 is the
  // answer; so it is without a primary screen.
  const QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
  return screen ? qRound(screen->logicalDotsPerInchY()) : 96;
}

struct TOSVersion {
  std::atomic<int> Major{5};
  std::atomic<int> Minor{1};
  std::atomic<int> Build{2600};
};

constinit TOSVersion Version;
constinit std::once_flag VersionRead;

// Loads ntdll.dll on each call and frees it afterwards; when the library, the entry point or the
// call fails, the defaults 5.1.2600 are stored, so a failed re-read replaces earlier values.
void ReadVersionFromKernel() {
  int major = 5, minor = 1, build = 2600;
  TmoxLibraryLoader& loader = LibraryLoader();
  if (void* kernel = loader.LoadLibrary("ntdll.dll")) {
    auto rtlGetVersion = reinterpret_cast<TmoxRtlGetVersionProc>(loader.GetProcAddress(kernel, "RtlGetVersion"));
    TmoxOSVersionInfo info;
    info.Size = 276;
    if (rtlGetVersion && rtlGetVersion(&info) == 0) {
      major = static_cast<int>(info.MajorVersion);
      minor = static_cast<int>(info.MinorVersion);
      build = static_cast<int>(info.BuildNumber);
    }
    loader.FreeLibrary(kernel);
  }
  Version.Major = major;
  Version.Minor = minor;
  Version.Build = build;
}

const TOSVersion& OSVersion() {
  std::call_once(VersionRead, ReadVersionFromKernel);
  return Version;
}

}  // namespace

TmoxRect ToRect(const QRect& ARect) {
  return {ARect.left(), ARect.top(), ARect.left() + ARect.width(), ARect.top() + ARect.height()};
}

QRect ToQRect(const TmoxRect& ARect) { return QRect(ARect.Left, ARect.Top, ARect.Width(), ARect.Height()); }

// Rounds half away from zero and returns -1 for a zero divisor or an int overflow, e.g. (10, 3,
// 4): 30 + 2 over 4 gives 8; (-10, 3, 4) gives -8.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long product = static_cast<long long>(a) * b;
  const long long divisor = std::llabs(static_cast<long long>(c));
  const long long quotient = (std::llabs(product) + divisor / 2) / divisor;
  const long long result = (product < 0) != (c < 0) ? -quotient : quotient;
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) return -1;
  return static_cast<int>(result);
}

// Rounds halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4; -2.5 floors to -3, which is
// odd, so it gives -2.
int RoundToEven(double AValue) {
  double whole = std::floor(AValue);
  const double fraction = AValue - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  return static_cast<int>(whole);
}

// Answers only SPI_GETNONCLIENTMETRICS, and only while a QGuiApplication exists; the second and
// fourth arguments are ignored. Only MessageFont is filled, from Qt's general system font.
bool SystemParametersInfo(unsigned AAction, unsigned, void* AData, unsigned) {
  if (AAction != SPI_GETNONCLIENTMETRICS || !AData || !qGuiApp) return false;
  const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  TmoxFontRecord& record = static_cast<TmoxNonClientMetrics*>(AData)->MessageFont;
  record = {};
  // A point size is converted at the system DPI, e.g. 9pt at 96 DPI gives -qRound(9 * 96 / 72) =
  // -12.
  record.Height = font.pixelSize() > 0 ? -font.pixelSize() : -qRound(font.pointSizeF() * GetDpiForSystem() / 72.0);
  record.Weight = font.weight();
  record.Italic = font.italic();
  record.FaceName = font.family();
  return true;
}

void LoadDpiEntryPoints() { Entries(); }

void UnloadDpiEntryPoints() { UserLibrary.Unload(); }

// Without the entry point, Qt's logical DPI of the widget, or of the primary screen when AWindow
// is null.
int GetDpiForWindow(QWidget* AWindow) {
  const auto e = Entries();
  if (e.GetDpiForWindow) return static_cast<int>(e.GetDpiForWindow(AWindow));
  return AWindow ? AWindow->logicalDpiY() : ScreenDpi();
}

int GetDpiForSystem() {
  const auto e = Entries();
  return e.GetDpiForSystem ? static_cast<int>(e.GetDpiForSystem()) : ScreenDpi();
}

// False when the entry point is missing; there is no fallback.
bool EnableNonClientDpiScaling(QWidget* AWindow) {
  const auto e = Entries();
  return e.EnableNonClientDpiScaling && e.EnableNonClientDpiScaling(AWindow) != 0;
}

// With the entry point, AFallback is ignored; without it, the DPI-less SystemParametersInfo above
// answers, ignoring ADpi, and only when AFallback is set.
bool SystemParametersInfoForDpi(unsigned AAction, unsigned AParam, void* AData, unsigned AWinIni, unsigned ADpi,
                                bool AFallback) {
  const auto e = Entries();
  if (e.SystemParametersInfoForDpi) return e.SystemParametersInfoForDpi(AAction, AParam, AData, AWinIni, ADpi) != 0;
  return AFallback && SystemParametersInfo(AAction, AParam, AData, AWinIni);
}

bool AdjustWindowRectExForDpi(TmoxRect& ARect, std::uint32_t AStyle, bool AMenu, std::uint32_t AExStyle, unsigned ADpi,
                              bool AFallback) {
  const auto e = Entries();
  if (e.AdjustWindowRectExForDpi) return e.AdjustWindowRectExForDpi(&ARect, AStyle, AMenu ? 1 : 0, AExStyle, ADpi) != 0;
  // The plain adjustment derives the frame from style words; the window manager draws the
  // frame here, so it has no answer and the caller keeps the current frame.
  (void)AFallback;
  return false;
}

// Completing the once flag with an empty lambda first keeps a later OSVersion call from running
// ReadVersionFromKernel again and overwriting this read.
void ReadOSVersion() {
  std::call_once(VersionRead, [] {});
  ReadVersionFromKernel();
}

int OSVersionMajor() { return OSVersion().Major; }
int OSVersionMinor() { return OSVersion().Minor; }
int OSVersionBuild() { return OSVersion().Build; }

// True for 5.1 and later, e.g. 5.1 or 6.0, false for 5.0; with the defaults it is true.
bool IsWindowsXPOrLater() {
  const int major = OSVersionMajor();
  return (major == 5 && OSVersionMinor() >= 1) || major > 5;
}

bool IsWindowsVistaOrLater() { return OSVersionMajor() >= 6; }
