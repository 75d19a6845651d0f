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

void* LoadModule(std::string& error) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  HMODULE m = nullptr;
  if (n > 0 && n < MAX_PATH) {
    std::string dir(path, n);
    size_t cut = dir.find_last_of("\\/");
    if (cut != std::string::npos) m = LoadLibraryA((dir.substr(0, cut + 1) + "VMSOFTTOGM.dll").c_str());
  }
  if (!m) m = LoadLibraryA("VMSOFTTOGM.dll");
  if (!m) error = "VMSOFTTOGM.dll cannot be loaded (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(m);
}

void* Symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

#else

void* LoadModule(std::string& error) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  void* m = nullptr;
  if (n > 0) {
    std::string dir(path, static_cast<size_t>(n));
    size_t cut = dir.find_last_of('/');
    if (cut != std::string::npos) m = dlopen((dir.substr(0, cut + 1) + "libVMSOFTTOGM.so").c_str(), RTLD_NOW);
    // Installed: the tool in bin, the modules beside the library in lib.
    if (!m && cut != std::string::npos) m = dlopen((dir.substr(0, cut + 1) + "../lib/libVMSOFTTOGM.so").c_str(), RTLD_NOW);
  }
  if (!m) m = dlopen("libVMSOFTTOGM.so", RTLD_NOW);
  if (!m) {
    const char* e = dlerror();
    error = std::string("libVMSOFTTOGM.so cannot be loaded: ") + (e ? e : "unknown error");
  }
  return m;
}

void* Symbol(void* module, const char* name) { return dlsym(module, name); }

bool StdinIsTerminal() { return isatty(0) != 0; }

#endif

}  // namespace softkey
