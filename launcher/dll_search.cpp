// The stub's DLL search guards. Tests: tests/e2e (dll_beside_the_package, load_configuration).
#include "launcher/dll_search.h"

#include <windows.h>

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY32 LoadConfiguration() {
  IMAGE_LOAD_CONFIG_DIRECTORY32 config{};
  config.Size = sizeof config;
  // The header's Reserved1 is DependentLoadFlags: how the loader searches for the DLLs of the
  // program's import graph (Windows 10 1607 and later; older systems ignore it).
  config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return config;
}

using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);

}  // namespace

// The linker makes the image's load configuration of this symbol; the stub's link keeps it
// (-u), since nothing refers to it.
extern "C" const IMAGE_LOAD_CONFIG_DIRECTORY32 _load_config_used = LoadConfiguration();

void LimitDllSearchToSystem() {
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesCall>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefault == nullptr || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryA("");
}
