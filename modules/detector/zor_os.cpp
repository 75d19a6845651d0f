// Operating-system calls of the detector: the configuration path (the same rule
// as the library's zorClient.conf) and loading drivers by name.
#include "zor_os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zor {

#ifdef _WIN32

namespace {

// The Windows directory up to its first backslash ("C:"); empty when unreadable.
std::string SystemDrive() {
  char dir[MAX_PATH + 1] = {0};
  UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return std::string();
  std::string d(dir);
  return d.substr(0, d.find('\\'));
}

bool IsWow64() {
  typedef BOOL(WINAPI * IsWow64Fn)(HANDLE, PBOOL);
  HMODULE k = GetModuleHandleA("kernel32");
  if (!k) return false;
  IsWow64Fn fn = reinterpret_cast<IsWow64Fn>(reinterpret_cast<void*>(GetProcAddress(k, "IsWow64Process")));
  BOOL wow = FALSE;
  return fn && fn(GetCurrentProcess(), &wow) && wow;
}

}  // namespace

std::string DriversListPath() {
  // The separators differ between the two forms, as for zorClient.conf.
  if (IsWow64()) return SystemDrive() + "\\Program Files (x86)\\dovadarodovoz\\zorConfig\\zorDrivers.conf";
  return SystemDrive() + "/Program Files/dovadarodovoz/zorConfig/zorDrivers.conf";
}

namespace {

// The directory this module was loaded from.
std::string OwnDirectory() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&OwnDirectory), &self);
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string();
  std::string s(path, n);
  size_t slash = s.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

// A driver's own imports come from beside it and the system directory only, where
// the system has those flags; elsewhere beside it first.
HMODULE LoadFromPath(const std::string& path) {
  static const bool safeFlags = [] {
    HMODULE k32 = GetModuleHandleA("kernel32");
    return k32 && GetProcAddress(k32, "AddDllDirectory") != nullptr;
  }();
  if (safeFlags)
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool IsFullPath(const char* name) {
  return (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' && (name[2] == '\\' || name[2] == '/')) ||
         ((name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/'));
}

}  // namespace

void* FindExport(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

// Beside this module first (as on Linux, and as the library loads), then the
// system directory; never the current directory or PATH.
void* LoadDriver(const char* name) {
  if (!name || !*name) return nullptr;
  if (std::strchr(name, '\\') || std::strchr(name, '/'))
    return IsFullPath(name) ? reinterpret_cast<void*>(LoadFromPath(name)) : nullptr;
  // As LoadLibrary does, a name without an extension means NAME.dll.
  const std::string file = std::strchr(name, '.') ? std::string(name) : std::string(name) + ".dll";
  const std::string dir = OwnDirectory();
  if (!dir.empty()) {
    const std::string beside = dir + "\\" + file;
    if (GetFileAttributesA(beside.c_str()) != INVALID_FILE_ATTRIBUTES)
      if (HMODULE h = LoadFromPath(beside)) return reinterpret_cast<void*>(h);
  }
  char system[MAX_PATH + 1] = {0};
  UINT n = GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return nullptr;
  return reinterpret_cast<void*>(LoadFromPath(std::string(system) + "\\" + file));
}

bool SameModuleName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

#else

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The directory this module was loaded from.
std::string OwnDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    char resolved[4096];
    if (realpath(path.c_str(), resolved)) path = resolved;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  return ".";
}

}  // namespace

std::string DriversListPath() {
  const char* drive = std::getenv("RUVEDURAZ_SYSTEM_DRIVE");
  return std::string(drive ? drive : "") + "/Program Files/dovadarodovoz/zorConfig/zorDrivers.conf";
}

void* LoadDriver(const char* name) {
  std::string stem(name);
  if (stem.size() > 4) {
    std::string ext = stem.substr(stem.size() - 4);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".dll") stem.resize(stem.size() - 4);
  }
  if (stem.empty()) return nullptr;
  if (stem.find('/') != std::string::npos) return dlopen(stem.c_str(), RTLD_NOW | RTLD_LOCAL);
  const std::string candidates[] = {"lib" + stem + ".so", stem + ".so"};
  const std::string dir = OwnDirectory();
  for (const auto& c : candidates) {
    const std::string beside = dir + "/" + c;
    if (IsFile(beside))
      if (void* h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  }
  for (const auto& c : candidates)
    if (void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  return nullptr;
}

void* FindExport(void* module, const char* name) { return dlsym(module, name); }

bool SameModuleName(const std::string& a, const std::string& b) { return a == b; }

#endif

}  // namespace zor
