// The platform layer on Linux and other POSIX systems.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "platform/platform.h"

namespace plat {

namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "NAME.dll" -> "NAME"; other names stay as they are.
std::string StemOf(const char* name) {
  std::string s(name);
  if (s.size() > 4) {
    std::string ext = s.substr(s.size() - 4);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".dll") s.resize(s.size() - 4);
  }
  return s;
}

}  // namespace

std::string ModuleDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    // dli_fname of the main program may be relative or bare; resolve it.
    char resolved[4096];
    if (realpath(path.c_str(), resolved)) path = resolved;
    auto slash = path.rfind('/');
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  return ".";
}

void* LoadModule(const char* name) {
  if (!name || !*name) return nullptr;
  std::string stem = StemOf(name);
  if (stem.find('/') != std::string::npos) return dlopen(stem.c_str(), RTLD_NOW | RTLD_LOCAL);
  const std::string candidates[] = {"lib" + stem + ".so", stem + ".so"};
  const std::string dir = ModuleDirectory();
  for (const auto& c : candidates) {
    std::string beside = dir + "/" + c;
    if (FileExists(beside)) {
      if (void* h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
  }
  for (const auto& c : candidates) {
    if (void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  }
  return nullptr;
}

void* FindSymbol(void* module, const char* symbol) {
  if (!module || !symbol) return nullptr;
  return dlsym(module, symbol);
}

void UnloadModule(void* module) {
  if (module) dlclose(module);
}

bool UnloadGivesBack() { return true; }

void DebugOutput(const char* text) {
  if (!text || !std::getenv("RUVEDURAZ_DEBUG")) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

int GetSystemDrive(std::string& drive) {
  const char* v = std::getenv("RUVEDURAZ_SYSTEM_DRIVE");
  drive = v ? v : "";
  return 0;
}

bool IsWow64() { return false; }

LocalTime GetLocalTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     static_cast<int>(tv.tv_usec / 1000)};
}

bool AppendToPrivateFile(const std::string& path, const char* bytes, size_t n) {
  // Not through a symbolic link (which would send the lines into a file of the
  // planter's choice), and only a file of this user that nobody else may write: a
  // log another user made for the purpose would receive signed documents.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char line[160];
    std::snprintf(line, sizeof line, "refused: not a file of this user only (owner %lu, mode %04o)",
                  static_cast<unsigned long>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    ::close(fd);
    DebugOutput((path + ": " + line + "\n").c_str());
    errno = EPERM;
    return false;
  }
  bool ok = true;
  while (ok && n > 0) {
    const ssize_t wrote = ::write(fd, bytes, n);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) bytes += wrote, n -= static_cast<size_t>(wrote);
  }
  const int err = errno;
  if (::close(fd) != 0 && ok) return false;
  errno = err;
  return ok;
}

bool ListDirectory(const std::string& dir, const char* pattern, std::vector<std::string>& names) {
  names.clear();
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (::stat((dir + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (pattern && *pattern && fnmatch(pattern, n.c_str(), 0) != 0) continue;
    names.push_back(n);
  }
  closedir(d);
  return true;
}

void KeepModuleLoaded(const void* address) {
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname) return;
  Dl_info self;
  if (dladdr(reinterpret_cast<const void*>(&KeepModuleLoaded), &self) && self.dli_fbase == info.dli_fbase) return;
  // A handle that is never closed: the library stays, as RTLD_NODELETE asks.
  (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::string LastErrorText() { return std::strerror(errno); }

char PathSeparator() { return '/'; }

namespace {

// A conversion descriptor per direction and thread, opened once: iconv_open is
// far too slow to pay for every name of every certificate.
struct Converter {
  iconv_t cd;
  Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

iconv_t Descriptor(int which) {
  static const char* const kPairs[][2] = {
      {"UTF-8", "GBK"}, {"UTF-16LE", "GBK"}};
  thread_local Converter* table[2] = {nullptr, nullptr};
  thread_local struct Cleanup {
    Converter** t;
    ~Cleanup() {
      for (int i = 0; i < 2; ++i) delete t[i];
    }
  } cleanup{table};
  if (!table[which]) table[which] = new Converter(kPairs[which][0], kPairs[which][1]);
  return table[which]->cd;
}

enum { kGbkToUtf8, kGbkToUtf16 };

// One conversion; false on invalid or incomplete input.
bool Convert(int which, const char* in, size_t inLen, std::string& out) {
  out.clear();
  iconv_t cd = Descriptor(which);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
  char stackBuf[512];
  std::string heap;
  size_t cap = inLen * 4 + 16;
  char* buf = stackBuf;
  if (cap > sizeof stackBuf) {
    heap.resize(cap);
    buf = &heap[0];
  } else {
    cap = sizeof stackBuf;
  }
  char* src = const_cast<char*>(in);
  size_t srcLeft = inLen;
  char* dst = buf;
  size_t dstLeft = cap;
  while (srcLeft > 0) {
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r == static_cast<size_t>(-1)) return false;  // EILSEQ / EINVAL (E2BIG cannot happen at 4x)
  }
  if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  out.assign(buf, static_cast<size_t>(dst - buf));
  return true;
}

}  // namespace

bool GbkToUtf8(const std::string& gbk, std::string& utf8) {
  return Convert(kGbkToUtf8, gbk.data(), gbk.size(), utf8);
}

bool GbkToUtf16(const std::string& gbk, std::u16string& utf16) {
  std::string raw;
  utf16.clear();
  if (!Convert(kGbkToUtf16, gbk.data(), gbk.size(), raw)) return false;
  utf16.resize(raw.size() / 2);
  for (size_t i = 0; i < utf16.size(); ++i)
    utf16[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                     (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
  return true;
}

bool Utf8ToAnsi(const std::string& utf8, std::string& ansi, const char* fallback) {
  return Utf8ToGbk(utf8, ansi, fallback);
}

int ShowMessageBox(const char* text, const char* caption, unsigned type) {
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  return (type & 0xF) == kMbYesNo ? kIdYes : kIdOk;
}

namespace {
size_t WholePages(size_t n) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return ((n ? n : 1) + page - 1) / page * page;
}
}  // namespace

void* AllocLockedPages(size_t n) {
  const size_t len = WholePages(n);
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_DONTDUMP
  ::madvise(p, len, MADV_DONTDUMP);
#endif
  ::mlock(p, len);  // a wish: without the right to lock, the pages stay as they are
  return p;
}

void FreeLockedPages(void* p, size_t n) {
  if (!p) return;
  const size_t len = WholePages(n);
  SecureZero(p, len);
  ::munlock(p, len);
  ::munmap(p, len);
}

bool GetEnv(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

}  // namespace plat
