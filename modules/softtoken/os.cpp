// Operating-system layer of the software key (POSIX and Windows).
#include "os.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <sddl.h>
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace vmsk {
namespace os {

namespace {

// Changes within this time of the wall clock may share a timestamp with what was
// there before (the coarsest granularity, FAT's, is two seconds).
constexpr uint64_t kSettleNs = 3000000000ull;

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 29);
}

}  // namespace


namespace {

// File, directory, lock, environment and clock helpers, implemented once for Windows and once for
// POSIX behind the same signatures, with _WIN32 choosing at compile time. Files are replaced by
// writing a new file under a name from TempName, flushing it and renaming it over the target, so a
// reader finds either the old content or the new. Reading and replacing take no lock themselves;
// callers that must exclude each other hold a FileLock around them. This counter is the only
// variable the functions share, and it is atomic because threads may draw names at once.
std::atomic<uint32_t> g_tempCounter{0};

// A temporary name beside `path` that no other writer uses: process, counter and
// clock in the tail, and exclusive creation by the caller, which asks for another
// name when one exists (a stale file of a dead process whose id came back).
std::string TempName(const std::string& path, uint32_t pid) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "%lu.%u.%llx", static_cast<unsigned long>(pid),
                static_cast<unsigned>(++g_tempCounter),
                static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // The name stays in the target's directory, because a rename is atomic only within one file
  // system.
  return path + kTempMarker + tail;
}

// Bounds the search for a free name, so a directory where creation keeps colliding ends in
// failure, not in an endless loop.
const int kTempAttempts = 16;

}  // namespace

void DebugOutput(const char* text) {
  if (!text) return;
#if defined(_WIN32)
  OutputDebugStringA(text);
#else
  // Looked up on each call; any value turns the output on, even an empty one.
  if (std::getenv("RUVEDURAZ_DEBUG")) std::fputs(text, stderr);
#endif
}

char Separator() {
#if defined(_WIN32)
  return '\\';
#else
  return '/';
#endif
}

std::string Join(const std::string& dir, const std::string& name) {
  // An empty directory gives the bare name, not "/name", which would point at the root.
  if (dir.empty()) return name;
  char last = dir.back();
  // Both separators count on either system, so "a/" and "b" give "a/b" without a doubled one.
  if (last == '/' || last == '\\') return dir + name;
  return dir + Separator() + name;
}

#if defined(_WIN32)

bool GetEnv(const char* name, std::string& value) {
  char small[512];
  DWORD n = GetEnvironmentVariableA(name, small, sizeof small);
  if (n == 0) {
    value.clear();
    return GetLastError() != ERROR_ENVVAR_NOT_FOUND ? true : false;
  }
  // On success the returned count leaves out the terminator; when the buffer is too small it is
  // the size needed, terminator included. A 511-character value still fits here, while one of 512
  // returns 513.
  if (n < sizeof small) {
    value.assign(small, n);
    return true;
  }
  std::vector<char> big(n + 1);
  DWORD m = GetEnvironmentVariableA(name, big.data(), n + 1);
  // The variable may have grown between the two calls; a count above n then means that nothing
  // usable was copied.
  if (m == 0 || m > n) return false;
  value.assign(big.data(), m);
  return true;
}

std::string DefaultStoreRoot() {
  std::string base;
  if (!GetEnv("APPDATA", base) || base.empty()) {
    if (!GetEnv("USERPROFILE", base) || base.empty()) base = ".";
  }
  return Join(base, "VMSOFTTOGM");
}

bool IsDirectory(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  // The failure value has all bits set and would pass the directory test, so it is excluded first.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates parents first by recursion: for "C:\a\b" it makes "C:\a" and then "b", and stops
// climbing at the first directory that exists.
bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0) {
    std::string parent = path.substr(0, cut);
    // "C:" is a drive, not a directory to create.
    if (!(parent.size() == 2 && parent[1] == ':') && !MakeDirectories(parent)) return false;
  }
  // Only the owner (and the system) may enter; what the directory holds inherits it.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)", SDDL_REVISION_1,
                                                           &sd, nullptr))
    sa.lpSecurityDescriptor = sd;
  BOOL made = CreateDirectoryA(path.c_str(), sd ? &sa : nullptr);
  if (!made && sd && GetLastError() != ERROR_ALREADY_EXISTS) made = CreateDirectoryA(path.c_str(), nullptr);
  if (sd) LocalFree(sd);
  if (made) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(path);
}

bool ListEntries(const std::string& dir, bool directories, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(Join(dir, "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    bool isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (std::strcmp(fd.cFileName, ".") == 0 || std::strcmp(fd.cFileName, "..") == 0) continue;
    if (isDir == directories) names.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return true;
}

namespace {

// Opens a file of the store, only a plain file: a reparse point (a link planted in
// its place) or a folder is refused (then *refused is set). Told by the path's
// attributes before the open: a handle opened with FILE_FLAG_OPEN_REPARSE_POINT and
// queried would be a second system call on every read, from threads a host may end
// at any moment. The folders are made with a DACL for the owner and the system,
// which what they hold inherits.
HANDLE OpenPrivate(const std::string& path, DWORD access, DWORD disposition, bool* refused = nullptr) {
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    DebugOutput(("VMSOFTTOGM: " + path + ": refused: not a plain file\n").c_str());
    if (refused) *refused = true;
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD share = access & GENERIC_WRITE ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                             : FILE_SHARE_READ | FILE_SHARE_DELETE;
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool PrivateDirectory(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data, bool* refused) {
  data.clear();
  HANDLE h = OpenPrivate(path, GENERIC_READ, OPEN_EXISTING, refused);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (64LL << 20);
  if (ok) {
    data.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (ok && done < data.size()) {
      DWORD got = 0;
      ok = ReadFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &got, nullptr) && got > 0;
      done += got;
    }
  }
  CloseHandle(h);
  if (!ok) data.clear();
  return ok;
}

bool ReadFileHead(const std::string& path, size_t n, std::vector<uint8_t>& data) {
  data.assign(n, 0);
  HANDLE h = OpenPrivate(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < n) {
    DWORD got = 0;
    ok = ReadFile(h, data.data() + done, static_cast<DWORD>(n - done), &got, nullptr) != 0;
    if (got == 0) break;
    done += got;
  }
  CloseHandle(h);
  data.resize(done);
  return ok;
}

bool StampOf(const std::string& path, FileStamp& out) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d) || (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  auto time = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  const uint64_t written = time(d.ftLastWriteTime), made = time(d.ftCreationTime);
  uint64_t h = Mix(Mix(Mix(Mix(0, written), made), d.nFileSizeLow), d.nFileSizeHigh);
  out.digest = h ? h : 1;
  FILETIME nowFt;
  GetSystemTimeAsFileTime(&nowFt);
  const uint64_t now = time(nowFt), last = written > made ? written : made;  // 100 ns units
  out.settled = now > last && now - last > kSettleNs / 100;
  return true;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }
bool RemoveDir(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

bool FileLock::Acquire(const std::string& path) {
  Release();
  refused_ = false;
  HANDLE h = OpenPrivate(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, &refused_);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED ov = {};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
    CloseHandle(h);
    return false;
  }
  handle_ = h;
  held_ = true;
  return true;
}

void FileLock::Release() {
  if (!held_) return;
  OVERLAPPED ov = {};
  UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &ov);
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  held_ = false;
}

bool ReplaceFileAtomically(const std::string& path, const uint8_t* data, size_t size, bool simulateFullDisk) {
  std::string temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int i = 0; i < kTempAttempts && h == INVALID_HANDLE_VALUE; ++i) {
    temp = TempName(path, GetCurrentProcessId());
    h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name already taken is worth another attempt; a missing directory or denied access
    // would fail the same way again.
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  // The simulated failure writes half, 500 of 1000 bytes, and then takes the same cleanup path as
  // a real one.
  size_t limit = simulateFullDisk ? size / 2 : size;
  size_t done = 0;
  bool ok = true;
  while (ok && done < limit) {
    DWORD wrote = 0;
    ok = WriteFile(h, data + done, static_cast<DWORD>(limit - done), &wrote, nullptr) && wrote > 0;
    done += wrote;
  }
  if (simulateFullDisk) ok = false;
  // Flushed before the rename; otherwise a crash could leave the final name on content that never
  // reached the disk.
  if (ok) ok = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  // A reader holding the old file open for a moment (another process taking up a
  // change, without the store lock) makes the replacement fail with a sharing
  // error: it is tried again for a while, as that reader soon closes.
  for (int i = 0; ok && i < 200; ++i) {
    if (MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    DWORD err = GetLastError();
    // Other errors end the loop at once. With 200 attempts and 5 ms between them, a blocked
    // replacement gives up after about a second plus the time of the calls.
    if ((err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION) || i == 199)
      ok = false;
    else
      Sleep(5);
  }
  // On failure the half-made file goes away and the target keeps its old content.
  if (!ok) DeleteFileA(temp.c_str());
  return ok;
}

uint32_t ProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

#else  // POSIX

bool GetEnv(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  // Unset gives false; set but empty gives true with an empty value, so callers test for both.
  if (!v) {
    value.clear();
    return false;
  }
  value = v;
  return true;
}

std::string DefaultStoreRoot() {
  std::string base;
  // A relative path is ignored, as it would move the store with the working directory. The
  // fallback is .local/share under HOME.
  if (GetEnv("XDG_DATA_HOME", base) && !base.empty() && base[0] == '/') return Join(base, "VMSOFTTOGM");
  std::string home;
  if (!GetEnv("HOME", home) || home.empty()) home = ".";
  return Join(Join(Join(home, ".local"), "share"), "VMSOFTTOGM");
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as one, here and in ListEntries.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool StampOf(const std::string& path, FileStamp& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto ns = [](const struct timespec& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
  };
  const uint64_t written = ns(st.st_mtim), changed = ns(st.st_ctim);
  uint64_t h = Mix(Mix(Mix(Mix(Mix(0, written), changed), static_cast<uint64_t>(st.st_size)),
                       static_cast<uint64_t>(st.st_ino)),
                   static_cast<uint64_t>(st.st_dev));
  out.digest = h ? h : 1;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t n = ns(now), last = written > changed ? written : changed;
  out.settled = n > last && n - last > kSettleNs;
  return true;
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  size_t cut = path.find_last_of('/');
  // The cut > 0 test stops at the root: "/a" has its slash at 0, and "/" is not something to
  // create.
  if (cut != std::string::npos && cut > 0 && !MakeDirectories(path.substr(0, cut))) return false;
  // Mode 0700 lets only the owner in; the umask can narrow this but not widen it.
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  // Another process may have created it since the first check, which is as good; a plain file of
  // that name is not.
  return errno == EEXIST && IsDirectory(path);
}

bool ListEntries(const std::string& dir, bool directories, std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(dir.c_str());
  // A directory that does not exist counts as an empty one; other errors, such as denied access,
  // are reported.
  if (!d) return errno == ENOENT;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Whatever is not a directory is listed with the files, including an entry that vanished
    // before this check.
    bool isDir = IsDirectory(Join(dir, e->d_name));
    if (isDir == directories) names.push_back(e->d_name);
  }
  ::closedir(d);
  return true;
}

namespace {

void Refused(const std::string& path, const char* why, const struct stat& st) {
  char line[200];
  std::snprintf(line, sizeof line, ": refused: %s (owner %lu, mode %04o)\n", why, static_cast<unsigned long>(st.st_uid),
                static_cast<unsigned>(st.st_mode & 07777));
  DebugOutput(("VMSOFTTOGM: " + path + line).c_str());
}

// Whether what fd (or the folder) is belongs to this process's user and nobody else
// may write it.
bool Private(const std::string& path, const struct stat& st, bool directory) {
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    Refused(path, directory ? "not a folder" : "not a plain file", st);
    return false;
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    Refused(path, "of another user, or others may write it", st);
    return false;
  }
  return true;
}

// Opens a file of the store: never through a symbolic link, only a plain file of
// this user. -1 when it cannot be opened or fails the check (then *refused is set).
int OpenPrivate(const std::string& path, int flags, bool* refused = nullptr) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) {
    if (errno == ELOOP) {
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0) Refused(path, "a symbolic link", st);
      if (refused) *refused = true;
    }
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !Private(path, st, false)) {
    ::close(fd);
    if (refused) *refused = true;
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace

bool PrivateDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && Private(path, st, true);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data, bool* refused) {
  data.clear();
  int fd = OpenPrivate(path, O_RDONLY, refused);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (64LL << 20);
  if (ok) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < data.size()) {
      ssize_t got = ::read(fd, data.data() + done, data.size() - done);
      if (got < 0 && errno == EINTR) continue;
      ok = got > 0;
      if (ok) done += static_cast<size_t>(got);
    }
  }
  ::close(fd);
  if (!ok) data.clear();
  return ok;
}

bool ReadFileHead(const std::string& path, size_t n, std::vector<uint8_t>& data) {
  data.assign(n, 0);
  int fd = OpenPrivate(path, O_RDONLY);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < n) {
    ssize_t got = ::read(fd, data.data() + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  data.resize(done);
  return ok;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool RemoveDir(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool FileLock::Acquire(const std::string& path) {
  Release();
  refused_ = false;
  // The key's folder and the store's: a folder another user may change could have
  // its files replaced under the key.
  const size_t cut = path.find_last_of('/');
  const std::string keyDir = cut == std::string::npos ? std::string(".") : path.substr(0, cut ? cut : 1);
  const size_t up = keyDir.find_last_of('/');
  const std::string root = up == std::string::npos ? std::string(".") : keyDir.substr(0, up ? up : 1);
  if (!PrivateDirectory(keyDir) || !PrivateDirectory(root)) {
    refused_ = IsDirectory(keyDir);
    return false;
  }
  int fd = OpenPrivate(path, O_RDWR | O_CREAT, &refused_);
  if (fd < 0) return false;
  // flock, not fcntl: its lock belongs to this open file, so two threads of one
  // process exclude each other too, and closing another descriptor of the file
  // does not drop it.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return false;
    }
  }
  fd_ = fd;
  held_ = true;
  return true;
}

void FileLock::Release() {
  // The held_ test makes a second Release harmless and keeps it from closing a descriptor number
  // that has since been reused.
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  held_ = false;
}

bool ReplaceFileAtomically(const std::string& path, const uint8_t* data, size_t size, bool simulateFullDisk) {
  std::string temp;
  int fd = -1;
  for (int i = 0; i < kTempAttempts && fd < 0; ++i) {
    temp = TempName(path, static_cast<uint32_t>(::getpid()));
    // O_EXCL makes creation fail on an existing name, so two writers never share one temporary
    // file; mode 0600 carries over to the target with the rename.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  size_t limit = simulateFullDisk ? size / 2 : size;
  size_t done = 0;
  bool ok = true;
  while (ok && done < limit) {
    ssize_t wrote = ::write(fd, data + done, limit - done);
    // Interrupted before anything was written: the same range is tried again. A partial write just
    // moves `done` on.
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<size_t>(wrote);
  }
  if (simulateFullDisk) ok = false;
  if (ok) ok = ::fsync(fd) == 0;
  // close can report a write error that was held back until then, so its result counts before the
  // old file is replaced.
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself must reach the disk too.
  size_t cut = path.find_last_of('/');
  // The directory part of the path: "data/x" gives "data", "/x" gives "/", and a bare "x" gives
  // ".".
  std::string dir = cut == std::string::npos ? std::string(".") : path.substr(0, cut == 0 ? 1 : cut);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place by now, so trouble syncing the directory does not turn the
  // result into a failure.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

#endif

void SleepMilliseconds(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Counts from an arbitrary origin and is untouched by changes of the system time, so only
// differences between two values mean anything.
uint64_t MonotonicMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace os
}  // namespace vmsk
