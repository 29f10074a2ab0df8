#include "shell/moxShellThemes.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

class TSystemLibraryLoader final : public TmoxLibraryLoader {
public:
  constexpr TSystemLibraryLoader() = default;
  void* LoadLibrary(const char* AName) override { return dlopen(AName, RTLD_NOW | RTLD_LOCAL); }
  void* GetProcAddress(void* ALibrary, const char* AName) override { return dlsym(ALibrary, AName); }
  void FreeLibrary(void* ALibrary) override { dlclose(ALibrary); }
};

constinit TSystemLibraryLoader SystemLoader;
constinit std::atomic<TmoxLibraryLoader*> CurrentLoader{&SystemLoader};

struct TThemeEntryPoints {
  bool LibraryLoaded = false;
  TmoxCloseThemeDataProc CloseThemeData = nullptr;
  TmoxGetThemeFontProc GetThemeFont = nullptr;
  TmoxGetWindowThemeProc GetWindowTheme = nullptr;
  TmoxIsAppThemedProc IsAppThemed = nullptr;
  TmoxIsThemeActiveProc IsThemeActive = nullptr;
  TmoxOpenThemeDataProc OpenThemeData = nullptr;
  TmoxOpenThemeDataForDpiProc OpenThemeDataForDpi = nullptr;
};

constinit std::mutex ThemeLock;
constinit bool ThemeLibraryTried = false;
constinit void* ThemeLibrary = nullptr;
constinit TThemeEntryPoints ThemeEntryPoints;

template <class Proc>
void LookUp(TmoxLibraryLoader& ALoader, const char* AName, Proc& ASlot) {
  ASlot = reinterpret_cast<Proc>(ALoader.GetProcAddress(ThemeLibrary, AName));
}

// Runs the loader and copies the slots under ThemeLock, so a wrapper never reads a slot that
// an unload is clearing.
TThemeEntryPoints Entries() {
  std::lock_guard lock(ThemeLock);
  if (!ThemeLibraryTried) {
    ThemeLibraryTried = true;
    TmoxLibraryLoader& loader = LibraryLoader();
    ThemeLibrary = loader.LoadLibrary("uxtheme.dll");
    ThemeEntryPoints = {};
    if (ThemeLibrary) {
      ThemeEntryPoints.LibraryLoaded = true;
      LookUp(loader, "CloseThemeData", ThemeEntryPoints.CloseThemeData);
      LookUp(loader, "GetThemeFont", ThemeEntryPoints.GetThemeFont);
      LookUp(loader, "GetWindowTheme", ThemeEntryPoints.GetWindowTheme);
      LookUp(loader, "IsAppThemed", ThemeEntryPoints.IsAppThemed);
      LookUp(loader, "IsThemeActive", ThemeEntryPoints.IsThemeActive);
      LookUp(loader, "OpenThemeData", ThemeEntryPoints.OpenThemeData);
      LookUp(loader, "OpenThemeDataForDpi", ThemeEntryPoints.OpenThemeDataForDpi);
    }
  }
  return ThemeEntryPoints;
}

struct TThemeUnitFinalizer {
  ~TThemeUnitFinalizer() { UnloadThemeEntryPoints(); }
} ThemeUnitFinalizer;

}  // namespace

TmoxLibraryLoader& LibraryLoader() { return *CurrentLoader.load(); }

void SetLibraryLoader(TmoxLibraryLoader* ALoader) { CurrentLoader.store(ALoader ? ALoader : &SystemLoader); }

void LoadThemeEntryPoints() { Entries(); }

void UnloadThemeEntryPoints() {
  std::lock_guard lock(ThemeLock);
  if (!ThemeLibraryTried) return;
  ThemeLibraryTried = false;
  if (ThemeLibrary) LibraryLoader().FreeLibrary(ThemeLibrary);
  ThemeLibrary = nullptr;
  ThemeEntryPoints = {};
}

TmoxHResult CloseThemeData(TmoxThemeHandle ATheme) {
  const auto e = Entries();
  return e.CloseThemeData ? e.CloseThemeData(ATheme) : E_NOTIMPL;
}

TmoxHResult GetThemeFont(TmoxThemeHandle ATheme, QPaintDevice* ADC, int APart, int AState, int AProperty,
                         TmoxFontRecord& AFont) {
  const auto e = Entries();
  return e.GetThemeFont ? e.GetThemeFont(ATheme, ADC, APart, AState, AProperty, &AFont) : E_NOTIMPL;
}

TmoxThemeHandle GetWindowTheme(QWidget* AWindow) {
  const auto e = Entries();
  return e.GetWindowTheme ? e.GetWindowTheme(AWindow) : 0;
}

bool IsAppThemed() {
  const auto e = Entries();
  return e.IsAppThemed && e.IsAppThemed() != 0;
}

bool IsThemeActive() {
  const auto e = Entries();
  return e.IsThemeActive && e.IsThemeActive() != 0;
}

TmoxThemeHandle OpenThemeData(QWidget* AWindow, const QString& AClassList) {
  const auto e = Entries();
  return e.OpenThemeData ? e.OpenThemeData(AWindow, reinterpret_cast<const char16_t*>(AClassList.utf16())) : 0;
}

TmoxThemeHandle OpenThemeDataForDpi(QWidget* AWindow, const QString& AClassList, unsigned ADpi,
                                    bool AFallback) {
  const auto e = Entries();
  if (e.OpenThemeDataForDpi)
    return e.OpenThemeDataForDpi(AWindow, reinterpret_cast<const char16_t*>(AClassList.utf16()), ADpi);
  return AFallback ? OpenThemeData(AWindow, AClassList) : 0;
}

bool IsThemingActive() { return Entries().LibraryLoaded && IsThemeActive() && IsAppThemed(); }
