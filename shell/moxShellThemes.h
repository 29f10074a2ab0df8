#pragma once
#include <QString>

#include <cstdint>
#include <mutex>

class QPaintDevice;
class QWidget;

// Loads shared libraries and looks up entry points for the optional-feature wrappers.
class TmoxLibraryLoader {
public:
  virtual ~TmoxLibraryLoader() = default;
  // The library's handle, or null when it cannot be loaded.
  virtual void* LoadLibrary(const char* AName) = 0;
  // The address of an entry point of a loaded library, or null.
  virtual void* GetProcAddress(void* ALibrary, const char* AName) = 0;
  // Unloads a library that LoadLibrary returned.
  virtual void FreeLibrary(void* ALibrary) = 0;
};

// The loader the wrappers use: dlopen and dlsym unless another one was installed.
TmoxLibraryLoader& LibraryLoader();
// Installs ALoader (null: the system's). Unload the libraries of the previous loader first.
void SetLibraryLoader(TmoxLibraryLoader* ALoader);

// Sets ASlot to the entry point AName of ALibrary, or null.
template <class Proc>
void LookUpEntryPoint(TmoxLibraryLoader& ALoader, void* ALibrary, const char* AName, Proc& ASlot) {
  ASlot = reinterpret_cast<Proc>(ALoader.GetProcAddress(ALibrary, AName));
}

// The entry points of one optional library, loaded through LibraryLoader() once, on the first
// Get from any thread, and copied out under a lock, so that a caller never reads a slot that
// Unload is clearing. TEntries is a struct of function pointers that ALookUp fills from the
// loaded library.
template <class TEntries>
class TmoxOptionalLibrary {
public:
  using TLookUp = void (*)(TmoxLibraryLoader& ALoader, void* ALibrary, TEntries& AEntries);

  constexpr TmoxOptionalLibrary(const char* AName, TLookUp ALookUp) : FName(AName), FLookUp(ALookUp) {}

  TEntries Get() {
    std::lock_guard lock(FLock);
    if (!FTried) {
      FTried = true;
      TmoxLibraryLoader& loader = LibraryLoader();
      FLibrary = loader.LoadLibrary(FName);
      FEntries = {};
      if (FLibrary) FLookUp(loader, FLibrary, FEntries);
    }
    return FEntries;
  }

  // Frees the library; the next Get loads it again.
  void Unload() {
    std::lock_guard lock(FLock);
    if (FLibrary) LibraryLoader().FreeLibrary(FLibrary);
    FLibrary = nullptr;
    FEntries = {};
    FTried = false;
  }

private:
  const char* FName;
  TLookUp FLookUp;
  std::mutex FLock;
  bool FTried = false;
  void* FLibrary = nullptr;
  TEntries FEntries{};
};

// A status code of the theme library; 0 is success.
using TmoxHResult = std::int32_t;
// Success.
inline constexpr TmoxHResult S_OK = 0;
// The answer of a theme wrapper whose entry point is missing.
inline constexpr TmoxHResult E_NOTIMPL = static_cast<TmoxHResult>(0x80004001u);
// An open theme of the theme library; 0 is none.
using TmoxThemeHandle = std::uintptr_t;

// A font description: height in pixels (negative: without internal leading), average width
// (0: chosen from the height), weight (400 normal, 700 bold), italic flag and face name.
struct TmoxFontRecord {
  std::int32_t Height = 0;
  std::int32_t Width = 0;
  std::int32_t Weight = 400;
  bool Italic = false;
  QString FaceName;
};

// Entry points of the theme library, as the loader looks them up by name.
using TmoxCloseThemeDataProc = TmoxHResult (*)(TmoxThemeHandle ATheme);
using TmoxGetThemeFontProc = TmoxHResult (*)(TmoxThemeHandle ATheme, QPaintDevice* ADC, int APart, int AState,
                                             int AProperty, TmoxFontRecord* AFont);
using TmoxGetWindowThemeProc = TmoxThemeHandle (*)(QWidget* AWindow);
using TmoxIsAppThemedProc = int (*)();
using TmoxIsThemeActiveProc = int (*)();
using TmoxOpenThemeDataProc = TmoxThemeHandle (*)(QWidget* AWindow, const char16_t* AClassList);
using TmoxOpenThemeDataForDpiProc = TmoxThemeHandle (*)(QWidget* AWindow, const char16_t* AClassList, unsigned ADpi);

// Loads the theme library and its entry points once, on the first call from any thread.
void LoadThemeEntryPoints();
// Unloads the theme library and forgets the entry points; the next wrapper call loads again.
void UnloadThemeEntryPoints();

// Theme wrappers: each calls its entry point, or gives the fixed answer when it is missing.
// Closes a theme; E_NOTIMPL without the entry point.
TmoxHResult CloseThemeData(TmoxThemeHandle ATheme);
// The font a theme gives a part in a state; E_NOTIMPL without the entry point.
TmoxHResult GetThemeFont(TmoxThemeHandle ATheme, QPaintDevice* ADC, int APart, int AState, int AProperty,
                         TmoxFontRecord& AFont);
// The theme open on a window; 0 without the entry point.
TmoxThemeHandle GetWindowTheme(QWidget* AWindow);
// Whether the application is themed; false without the entry point.
bool IsAppThemed();
// Whether a theme is active; false without the entry point.
bool IsThemeActive();
// Opens the theme of a class list for a window; 0 without the entry point.
TmoxThemeHandle OpenThemeData(QWidget* AWindow, const QString& AClassList);
// Opens a theme for a DPI; without the entry point OpenThemeData when AFallback, else 0.
TmoxThemeHandle OpenThemeDataForDpi(QWidget* AWindow, const QString& AClassList, unsigned ADpi, bool AFallback);
// True only when the theme library is loaded and both IsThemeActive and IsAppThemed say so.
bool IsThemingActive();
