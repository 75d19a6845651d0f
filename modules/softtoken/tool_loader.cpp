// Module loading for the administrator tool; kept apart from skf.h, whose type
// names collide with <windows.h>.
#include "tool_loader.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace softkey {

#if defined(_WIN32)

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

void* LoadModule(std::string& error) {
  // Only the module beside the tool, by its full path: a bare name would be looked
  // for in the current directory and along PATH, where anyone may have put a DLL
  // of that name (and this tool handles the user PIN and private keys). Its own
  // imports come from its directory and the system directory where the system
  // has those flags.
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) {
    error = "the tool's own path is not known";
    return nullptr;
  }
  path.resize(n);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"VMSOFTTOGM.dll";
  HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
  const bool safeFlags = k32 && GetProcAddress(k32, "AddDllDirectory") != nullptr;
  HMODULE m = LoadLibraryExW(path.c_str(), nullptr,
                             safeFlags ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                                       : LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m)
    error = "VMSOFTTOGM.dll cannot be loaded from the tool's directory (error " + std::to_string(GetLastError()) +
            "): it must sit beside softkey.exe";
  return reinterpret_cast<void*>(m);
}

void* Symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

#else

void* LoadModule(std::string& error) {
  // Only the module beside the tool (or, installed, in ../lib beside the library), by
  // its full path: never by a bare name.
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    error = "the tool's own path is not known";
    return nullptr;
  }
  std::string dir(path, static_cast<size_t>(n));
  dir = dir.substr(0, dir.find_last_of('/') + 1);
  void* m = dlopen((dir + "libVMSOFTTOGM.so").c_str(), RTLD_NOW);
  if (!m) m = dlopen((dir + "../lib/libVMSOFTTOGM.so").c_str(), RTLD_NOW);
  if (!m) {
    const char* e = dlerror();
    error = "libVMSOFTTOGM.so cannot be loaded from the tool's directory: " + std::string(e ? e : "unknown error");
  }
  return m;
}

void* Symbol(void* module, const char* name) { return dlsym(module, name); }

bool StdinIsTerminal() { return isatty(0) != 0; }

#endif

}  // namespace softkey
