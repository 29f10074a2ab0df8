/*
 * Supplies the library loader that every optional-library wrapper uses, and wraps the optional
 * entry points of uxtheme.dll, each giving a fixed answer when the library or the entry point is
 * missing. The loader defaults to dlopen and dlsym and can be swapped at run time through an
 * atomic pointer. The theme entry points are loaded on the first wrapper call, copied out under
 * the library's lock, and freed by a static finalizer at exit.
 */
#include "shell/moxShellThemes.h"

#include <dlfcn.h>

#include <atomic>

namespace {

class TSystemLibraryLoader final : public TmoxLibraryLoader {
public:
  constexpr TSystemLibraryLoader() = default;
  // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here rather
  // than at a later call; RTLD_LOCAL keeps its symbols out of later lookups for other libraries.
  void* LoadLibrary(const char* AName) override { return dlopen(AName, RTLD_NOW | RTLD_LOCAL); }
  void* GetProcAddress(void* ALibrary, const char* AName) override { return dlsym(ALibrary, AName); }
  void FreeLibrary(void* ALibrary) override { dlclose(ALibrary); }
};

constinit TSystemLibraryLoader SystemLoader;
// Atomic so that a loader swap and a concurrent LibraryLoader call do not race; it never holds
// null, since SetLibraryLoader maps null to SystemLoader.
constinit std::atomic<TmoxLibraryLoader*> CurrentLoader{&SystemLoader};

struct TThemeEntryPoints {
  // Set by the lookup, which runs only when the library loaded, so it tells a loaded library
  // without theme entry points from a missing library.
  bool LibraryLoaded = false;
  TmoxCloseThemeDataProc CloseThemeData = nullptr;
  TmoxGetThemeFontProc GetThemeFont = nullptr;
  TmoxGetWindowThemeProc GetWindowTheme = nullptr;
  TmoxIsAppThemedProc IsAppThemed = nullptr;
  TmoxIsThemeActiveProc IsThemeActive = nullptr;
  TmoxOpenThemeDataProc OpenThemeData = nullptr;
  TmoxOpenThemeDataForDpiProc OpenThemeDataForDpi = nullptr;
};

constinit TmoxOptionalLibrary<TThemeEntryPoints> ThemeLibrary{
    "uxtheme.dll", [](TmoxLibraryLoader& ALoader, void* ALibrary, TThemeEntryPoints& AEntries) {
      AEntries.LibraryLoaded = true;
      LookUpEntryPoint(ALoader, ALibrary, "CloseThemeData", AEntries.CloseThemeData);
      LookUpEntryPoint(ALoader, ALibrary, "GetThemeFont", AEntries.GetThemeFont);
      LookUpEntryPoint(ALoader, ALibrary, "GetWindowTheme", AEntries.GetWindowTheme);
      LookUpEntryPoint(ALoader, ALibrary, "IsAppThemed", AEntries.IsAppThemed);
      LookUpEntryPoint(ALoader, ALibrary, "IsThemeActive", AEntries.IsThemeActive);
      LookUpEntryPoint(ALoader, ALibrary, "OpenThemeData", AEntries.OpenThemeData);
      LookUpEntryPoint(ALoader, ALibrary, "OpenThemeDataForDpi", AEntries.OpenThemeDataForDpi);
    }};

TThemeEntryPoints Entries() { return ThemeLibrary.Get(); }

struct TThemeUnitFinalizer {
  ~TThemeUnitFinalizer() { UnloadThemeEntryPoints(); }
} ThemeUnitFinalizer;

}  // namespace

TmoxLibraryLoader& LibraryLoader() { return *CurrentLoader.load(); }

// Libraries already loaded keep handles from the previous loader, and Unload frees them through
// whichever loader is current at that time.
void SetLibraryLoader(TmoxLibraryLoader* ALoader) { CurrentLoader.store(ALoader ? ALoader : &SystemLoader); }

void LoadThemeEntryPoints() { Entries(); }

void UnloadThemeEntryPoints() { ThemeLibrary.Unload(); }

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
  // utf16() gives a null-terminated buffer owned by AClassList, valid only while that string lives
  // unchanged, so the entry point must not keep the pointer.
  return e.OpenThemeData ? e.OpenThemeData(AWindow, reinterpret_cast<const char16_t*>(AClassList.utf16())) : 0;
}

TmoxThemeHandle OpenThemeDataForDpi(QWidget* AWindow, const QString& AClassList, unsigned ADpi, bool AFallback) {
  const auto e = Entries();
  // AFallback is consulted only without the entry point, and the fallback opens the theme without
  // ADpi.
  if (e.OpenThemeDataForDpi)
    return e.OpenThemeDataForDpi(AWindow, reinterpret_cast<const char16_t*>(AClassList.utf16()), ADpi);
  return AFallback ? OpenThemeData(AWindow, AClassList) : 0;
}

// Short-circuits, so neither entry point is called when the library failed to load.
bool IsThemingActive() { return Entries().LibraryLoaded && IsThemeActive() && IsAppThemed(); }
