#include "terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace cli {

#ifdef _WIN32
bool ReadSecret(const char* prompt, std::string& secret) {
  secret.clear();
  if (!_isatty(_fileno(stdin))) return false;
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  for (;;) {
    int c = _getch();
    if (c == '\r' || c == '\n') break;
    if (c == 3 || c == 27 || c == EOF) {  // Ctrl-C, Escape
      secret.clear();
      std::fputs("\n", stderr);
      return false;
    }
    if (c == '\b') {
      if (!secret.empty()) secret.pop_back();
      continue;
    }
    if (c == 0 || c == 0xE0) {  // a function key: its second byte follows
      _getch();
      continue;
    }
    secret.push_back(static_cast<char>(c));
  }
  std::fputs("\n", stderr);
  return true;
}
#else
bool ReadSecret(const char* prompt, std::string& secret) {
  secret.clear();
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  struct termios old;
  if (tcgetattr(fd, &old) != 0) {
    close(fd);
    return false;
  }
  if (write(fd, prompt, std::strlen(prompt)) < 0) {
    close(fd);
    return false;
  }
  struct termios quiet = old;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  quiet.c_lflag |= ICANON;
  tcsetattr(fd, TCSAFLUSH, &quiet);
  char c;
  bool ok = false;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n' || c == '\r') {
      ok = true;
      break;
    }
    secret.push_back(c);
  }
  tcsetattr(fd, TCSAFLUSH, &old);
  if (write(fd, "\n", 1) < 0) ok = false;
  close(fd);
  if (!ok) secret.clear();
  return ok;
}
#endif

namespace {

// Texts from a key or a certificate must not act on the terminal.
std::string Neutralised(std::string s) {
  for (auto& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

}  // namespace

#ifdef _WIN32
std::string ForTerminal(const std::string& raw) {
  const std::string gbk = Neutralised(raw);
  UINT cp = GetConsoleOutputCP();
  if (cp == 0 || cp == 936 || gbk.empty()) return gbk;
  int n = MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
  if (n <= 0) return gbk;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), &w[0], n);
  int m = WideCharToMultiByte(cp, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return gbk;
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(cp, 0, w.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}
#else
std::string ForTerminal(const std::string& raw) {
  const std::string gbk = Neutralised(raw);
  static const bool utf8 = [] {
    setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
  }();
  if (!utf8 || gbk.empty()) return gbk;
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
  std::string out(gbk.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(gbk.data());
  size_t inLeft = gbk.size();
  char* dst = &out[0];
  size_t dstLeft = out.size();
  size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return gbk;
  out.resize(out.size() - dstLeft);
  return out;
}
#endif

#ifdef _WIN32
namespace {
std::string Recode(const std::string& in, UINT from, UINT to) {
  if (in.empty() || from == to) return in;
  int n = MultiByteToWideChar(from, 0, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return in;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(from, 0, in.data(), static_cast<int>(in.size()), &w[0], n);
  int m = WideCharToMultiByte(to, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return in;
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(to, 0, w.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}
}  // namespace

std::string Utf8FromGbk(const std::string& gbk) { return Recode(gbk, 936, CP_UTF8); }
// The command line arrives in the ANSI code page.
std::string GbkFromArgument(const std::string& arg) { return Recode(arg, GetACP(), 936); }
#else
namespace {
bool Iconv(const std::string& in, const char* from, const char* to, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.assign(in.size() * 3 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = &out[0];
  size_t dstLeft = out.size();
  const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0;
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return ok;
}
}  // namespace

std::string Utf8FromGbk(const std::string& gbk) {
  std::string out;
  return Iconv(gbk, "GBK", "UTF-8", out) ? out : gbk;
}

// A UTF-8 command line (the usual one, whatever the locale says) is converted;
// text that is not UTF-8 is taken as GBK already.
std::string GbkFromArgument(const std::string& arg) {
  std::string out;
  return Iconv(arg, "UTF-8", "GBK", out) ? out : arg;
}
#endif

#ifdef _WIN32
bool AskTerminal(const std::string& question, std::string& answer) {
  answer.clear();
  if (!_isatty(_fileno(stdin))) return false;
  std::fputs(question.c_str(), stderr);
  std::fflush(stderr);
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) return false;
  answer = line;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return true;
}

void SetBinaryMode(FILE* stream) {
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
}

std::string SystemDrive() {
  char dir[MAX_PATH + 1] = {0};
  UINT n = GetWindowsDirectoryA(dir, sizeof dir);
  if (n == 0 || n > MAX_PATH) return std::string();
  const char* bs = std::strchr(dir, '\\');
  return std::string(dir, bs ? static_cast<size_t>(bs - dir) : std::strlen(dir));
}

bool Wow64() {
  typedef BOOL(WINAPI * Fn)(HANDLE, PBOOL);
  HMODULE k32 = GetModuleHandleA("kernel32");
  auto fn = k32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(k32, "IsWow64Process"))) : nullptr;
  BOOL wow = FALSE;
  return fn && fn(GetCurrentProcess(), &wow) && wow;
}

bool WritePrivateFile(const std::string& path, const std::string& text, std::string& why) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    why = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0) ok = false;
  if (!ok) why = std::strerror(errno);
  return ok;
}
#else
bool AskTerminal(const std::string& question, std::string& answer) {
  answer.clear();
  // A redirected standard input is a script: nobody to confirm.
  if (!isatty(STDIN_FILENO)) return false;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, question.data(), question.size()) == static_cast<ssize_t>(question.size());
  char c;
  bool ended = false;
  while (ok) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (c != '\r') answer.push_back(c);
  }
  close(fd);
  return ok && ended;
}

void SetBinaryMode(FILE*) {}

std::string SystemDrive() {
  const char* v = std::getenv("RUVEDURAZ_SYSTEM_DRIVE");
  return v ? v : "";
}

bool Wow64() { return false; }

bool WritePrivateFile(const std::string& path, const std::string& text, std::string& why) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || fchmod(fd, 0600) != 0) {
    why = std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      why = std::strerror(errno);
      close(fd);
      return false;
    }
    done += static_cast<size_t>(w);
  }
  if (close(fd) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}
#endif

namespace {
FILE* g_dataOut = nullptr;
}  // namespace

FILE* DataOut() { return g_dataOut ? g_dataOut : stdout; }

void ProtectStandardOutput() {
  std::fflush(stdout);
#ifdef _WIN32
  const int saved = _dup(_fileno(stdout));
  if (saved < 0) return;
  FILE* data = _fdopen(saved, "w");
  if (!data || _dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    if (data) std::fclose(data);
    return;
  }
#else
  const int saved = dup(STDOUT_FILENO);
  if (saved < 0) return;
  FILE* data = fdopen(saved, "w");
  if (!data || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (data) std::fclose(data);
    return;
  }
#endif
  g_dataOut = data;
}

bool MakeDirectories(const std::string& path, std::string& why) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path), ec);
  if (ec) why = ec.message();
  return !ec;
}

#ifdef _WIN32
#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

bool LoadLibraryBesideProgram(std::string& why) {
  // Later loads by name (a DLL the system or the library asks for) skip the
  // current directory and PATH, where the system has the call (Windows 7 with
  // KB2533623 and later).
  typedef BOOL(WINAPI * SetDirs)(DWORD);
  HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
  if (auto set = k32 ? reinterpret_cast<SetDirs>(GetProcAddress(k32, "SetDefaultDllDirectories")) : nullptr)
    set(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) {
    why = "the program's own path is not known";
    return false;
  }
  path.resize(n);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"ruveduraz.dll";
  if (LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) return true;
  why = "ruveduraz.dll cannot be loaded from the program's directory (error " + std::to_string(GetLastError()) +
        "): it must sit beside ruveduraz.exe";
  return false;
}

void* LoadedModuleEntry(const char* module, const char* name) {
  HMODULE m = GetModuleHandleA((std::string(module) + ".dll").c_str());
  return m ? reinterpret_cast<void*>(GetProcAddress(m, name)) : nullptr;
}
#else
bool LoadLibraryBesideProgram(std::string&) { return true; }

void* LoadedModuleEntry(const char* module, const char* name) {
  // The library looks beside itself first, then on the search path: either copy is
  // found again without loading a second one.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string file = std::string("lib") + module + ".so";
  void* h = ec ? nullptr : dlopen((self.parent_path() / file).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  void* entry = dlsym(h, name);
  dlclose(h);  // the library keeps its own reference
  return entry;
}
#endif

}  // namespace cli
