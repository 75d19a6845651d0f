// The platform layer on Windows.
#include <windows.h>
#include <sddl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace plat {

namespace {

// The code page of the library's texts: GBK.
const UINT kGbk = 936;

HMODULE ThisModule() {
  HMODULE m = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &m);
  return m;
}

bool WideToMulti(UINT cp, const wchar_t* in, int n, std::string& out, bool strict) {
  out.clear();
  if (n == 0) return true;
  BOOL usedDefault = FALSE;
  // Strict conversions must notice characters without a form in the code page.
  BOOL* pUsed = (strict && cp != CP_UTF8) ? &usedDefault : nullptr;
  DWORD flags = (strict && cp == CP_UTF8) ? WC_ERR_INVALID_CHARS : 0;
  int len = WideCharToMultiByte(cp, flags, in, n, nullptr, 0, nullptr, pUsed);
  if (len <= 0 || usedDefault) return false;
  out.resize(static_cast<size_t>(len));
  WideCharToMultiByte(cp, flags, in, n, &out[0], len, nullptr, nullptr);
  return true;
}

bool MultiToWide(UINT cp, const std::string& in, std::wstring& out) {
  out.clear();
  if (in.empty()) return true;
  int len = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (len <= 0) return false;
  out.resize(static_cast<size_t>(len));
  MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), &out[0], len);
  return true;
}

// Loads a module from a full path. Its own imports are looked up beside it and in
// the system directory only, where the system has those search flags (Windows 7
// with KB2533623 and later); elsewhere beside it first, then the standard order.
HMODULE LoadFromPath(const std::string& path) {
  static const bool safeFlags = [] {
    HMODULE k32 = GetModuleHandleA("kernel32");
    return k32 && GetProcAddress(k32, "AddDllDirectory") != nullptr;
  }();
  if (safeFlags) return LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool IsFullPath(const char* name) {
  return (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' && (name[2] == '\\' || name[2] == '/')) ||
         ((name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/'));
}

}  // namespace

std::string ModuleDirectory() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(ThisModule(), path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return ".";
  std::string s(path, n);
  auto slash = s.find_last_of("\\/");
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

void* LoadModule(const char* name) {
  if (!name || !*name) return nullptr;
  // A full path is the caller's choice. A bare name is looked up beside this library
  // (an installation keeps its DLLs together), then in the system directory (where
  // vendors install key drivers) - never in the current directory or along PATH,
  // where anyone may have put a DLL of the same name.
  if (std::strchr(name, '\\') || std::strchr(name, '/')) {
    return IsFullPath(name) ? reinterpret_cast<void*>(LoadFromPath(name)) : nullptr;
  }
  // As LoadLibrary does, a name without an extension means NAME.dll.
  const std::string file = std::strchr(name, '.') ? std::string(name) : std::string(name) + ".dll";
  std::string beside = ModuleDirectory() + "\\" + file;
  if (GetFileAttributesA(beside.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (HMODULE h = LoadFromPath(beside)) return reinterpret_cast<void*>(h);
  }
  char system[MAX_PATH + 1] = {0};
  UINT n = GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return nullptr;
  return reinterpret_cast<void*>(LoadFromPath(std::string(system) + "\\" + file));
}

void* FindSymbol(void* module, const char* symbol) {
  if (!module || !symbol) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), symbol));
}

void UnloadModule(void* module) {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}

bool UnloadGivesBack() { return false; }

void DebugOutput(const char* text) {
  if (text) OutputDebugStringA(text);
}

int GetSystemDrive(std::string& drive) {
  char dir[MAX_PATH + 1] = {0};
  UINT n = GetWindowsDirectoryA(dir, sizeof dir);
  if (n == 0 || n > MAX_PATH) {
    drive.clear();
    return static_cast<int>(GetLastError());
  }
  const char* bs = std::strchr(dir, '\\');
  drive.assign(dir, bs ? static_cast<size_t>(bs - dir) : std::strlen(dir));
  return 0;
}

bool IsWow64() {
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
  HMODULE k32 = GetModuleHandleA("kernel32");
  if (!k32) return false;
  auto fn = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(k32, "IsWow64Process")));
  if (!fn) return false;
  BOOL wow = FALSE;
  if (!fn(GetCurrentProcess(), &wow)) return false;
  return wow != FALSE;
}

LocalTime GetLocalTime() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

namespace {

// "D:P(A;;FA;;;<the process's user>)(A;;FA;;;SY)": a DACL for this user and the system.
std::string OwnerOnlyDaclText() {
  std::string out;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
  DWORD n = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::vector<unsigned char> buf(n ? n : 1);
  char* sid = nullptr;
  if (n && GetTokenInformation(token, TokenUser, buf.data(), n, &n) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
    out = std::string("D:P(A;;FA;;;") + sid + ")(A;;FA;;;SY)";
    LocalFree(sid);
  }
  CloseHandle(token);
  return out;
}

// The security descriptor of that DACL, made once and kept for the process: the log
// is opened for every line, and a host may end while its threads are writing lines
// (the token and SDDL calls are not made again then).
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor() {
  static PSECURITY_DESCRIPTOR sd = [] {
    PSECURITY_DESCRIPTOR made = nullptr;
    const std::string dacl = OwnerOnlyDaclText();
    if (dacl.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorA(dacl.c_str(), SDDL_REVISION_1, &made, nullptr))
      return PSECURITY_DESCRIPTOR(nullptr);
    return made;
  }();
  return sd;
}

}  // namespace

bool AppendToPrivateFile(const std::string& path, const char* bytes, size_t n) {
  // A log the library makes is open to its user (and the system) only; an existing
  // one is used only as a plain file, never through a reparse point (a link planted
  // in its place). The line itself goes through the C runtime's append, as ever: a
  // host may end while its threads write lines, which the runtime's own exit allows.
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, OwnerOnlyDescriptor(), FALSE};
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           sa.lpSecurityDescriptor ? &sa : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    DebugOutput((path + ": refused: not a plain file\n").c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return false;
  const bool ok = (n == 0 || std::fwrite(bytes, 1, n, f) == n);
  return std::fclose(f) == 0 && ok;
}

bool ListDirectory(const std::string& dir, const char* pattern, std::vector<std::string>& names) {
  names.clear();
  std::string spec = (dir.empty() ? std::string(".") : dir) + "\\" + ((pattern && *pattern) ? pattern : "*");
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(spec.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) continue;
    names.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return true;
}

void KeepModuleLoaded(const void*) {}

std::string LastErrorText() {
  DWORD code = GetLastError();
  char buf[256] = {0};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           sizeof buf - 1, nullptr);
  if (n == 0) std::snprintf(buf, sizeof buf, "error %lu", static_cast<unsigned long>(code));
  return buf;
}

char PathSeparator() { return '\\'; }

bool GbkToUtf8(const std::string& gbk, std::string& utf8) {
  std::wstring w;
  if (!MultiToWide(kGbk, gbk, w)) {
    utf8.clear();
    return false;
  }
  return WideToMulti(CP_UTF8, w.data(), static_cast<int>(w.size()), utf8, true);
}

bool GbkToUtf16(const std::string& gbk, std::u16string& utf16) {
  std::wstring w;
  utf16.clear();
  if (!MultiToWide(kGbk, gbk, w)) return false;
  utf16.assign(w.begin(), w.end());
  return true;
}

bool Utf8ToAnsi(const std::string& utf8, std::string& ansi, const char* fallback) {
  if (GetACP() == kGbk) return Utf8ToGbk(utf8, ansi, fallback);
  // Another code page: character by character, never a best-fit look-alike.
  ansi.clear();
  std::wstring w;
  if (!MultiToWide(CP_UTF8, utf8, w)) {
    if (!fallback) return false;
    w.clear();
    for (unsigned char c : utf8) w += c < 0x80 ? static_cast<wchar_t>(c) : L'\xFFFD';
  }
  for (size_t i = 0; i < w.size(); ++i) {
    char piece[8];
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &w[i], 1, piece, sizeof piece, nullptr, &usedDefault);
    if (n > 0 && !usedDefault) {
      ansi.append(piece, static_cast<size_t>(n));
    } else if (fallback) {
      ansi += fallback;
    } else {
      ansi.clear();
      return false;
    }
  }
  return true;
}

int ShowMessageBox(const char* text, const char* caption, unsigned type) {
  // The library's texts are GBK whatever the system's code page.
  std::wstring t, c;
  if (MultiToWide(kGbk, text ? text : "", t) && MultiToWide(kGbk, caption ? caption : "", c))
    return ::MessageBoxW(nullptr, t.c_str(), c.c_str(), type);
  return ::MessageBoxA(nullptr, text, caption, type);
}

void* AllocLockedPages(size_t n) {
  void* p = VirtualAlloc(nullptr, n ? n : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
  VirtualLock(p, n ? n : 1);  // a wish: the working set may not allow it
  return p;
}

void FreeLockedPages(void* p, size_t n) {
  if (!p) return;
  SecureZeroMemory(p, n ? n : 1);
  VirtualUnlock(p, n ? n : 1);
  VirtualFree(p, 0, MEM_RELEASE);
}

bool GetEnv(const char* name, std::string& value) {
  char buf[32768];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return false;
  value.assign(buf, n);
  return true;
}

}  // namespace plat
