#pragma once
#include <atomic>
#include <map>
#include <string>

#include "shell/moxShellForm.h"
#include "shell/moxShellThemes.h"

// A library loader whose libraries are tables of entry points built by the test; it counts
// loads and unloads. Installed for the lifetime of the object; the loaders start afresh.
class TFakeLibraryLoader : public TmoxLibraryLoader {
public:
  using TLibrary = std::map<std::string, void*>;

  TFakeLibraryLoader() {
    UnloadThemeEntryPoints();
    UnloadDpiEntryPoints();
    SetLibraryLoader(this);
  }
  ~TFakeLibraryLoader() override {
    UnloadThemeEntryPoints();
    UnloadDpiEntryPoints();
    SetLibraryLoader(nullptr);
    ReadOSVersion();
  }

  // Adds an entry point to a library, creating the library.
  template <class Proc>
  void Add(const std::string& ALibrary, const std::string& AName, Proc AProc) {
    Libraries[ALibrary][AName] = reinterpret_cast<void*>(AProc);
  }
  // Makes a library loadable without any entry point.
  void AddEmpty(const std::string& ALibrary) { Libraries[ALibrary]; }

  void* LoadLibrary(const char* AName) override {
    const std::string name = AName;
    if (name == "uxtheme.dll") ++ThemeLoads;
    if (name == "User32.dll") ++UserLoads;
    const auto found = Libraries.find(name);
    return found == Libraries.end() ? nullptr : &found->second;
  }
  void* GetProcAddress(void* ALibrary, const char* AName) override {
    const auto& library = *static_cast<TLibrary*>(ALibrary);
    const auto found = library.find(AName);
    return found == library.end() ? nullptr : found->second;
  }
  void FreeLibrary(void*) override { ++Frees; }

  std::map<std::string, TLibrary> Libraries;
  std::atomic<int> ThemeLoads{0};
  std::atomic<int> UserLoads{0};
  std::atomic<int> Frees{0};
};
