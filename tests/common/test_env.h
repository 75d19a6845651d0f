// A system drive the tests may write to, with the configuration and log
// directories of the library under it.
//
// Natively: a fresh temporary directory, announced to the library through
// RUVEDURAZ_SYSTEM_DRIVE. Under Windows (Wine): the real system drive of the
// prefix, where the tests create and remove their files.
#pragma once
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ruvtest {

inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
  SetEnvironmentVariableA(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
  SetEnvironmentVariableA(name, nullptr);
#else
  unsetenv(name);
#endif
}

// True for a 32-bit process on 64-bit Windows (so the "(x86)" forms apply).
inline bool Wow64() {
#ifdef _WIN32
  typedef BOOL(WINAPI * Fn)(HANDLE, PBOOL);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "IsWow64Process")));
  BOOL wow = FALSE;
  return fn && fn(GetCurrentProcess(), &wow) && wow;
#else
  return false;
#endif
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs a command line; its exit status and, when asked, its output (both streams).
inline int Shell(std::string cmd, std::string* output = nullptr) {
  cmd += " 2>&1";
#ifdef _WIN32
  // cmd.exe drops the outer quotes of a command line that holds more than two.
  cmd = "\"" + cmd + "\"";
  FILE* p = _popen(cmd.c_str(), "r");
#else
  FILE* p = popen(cmd.c_str(), "r");
#endif
  if (!p) return -1;
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
#ifdef _WIN32
  int rc = _pclose(p);
#else
  int rc = pclose(p);
  if (rc != -1 && WIFEXITED(rc)) rc = WEXITSTATUS(rc);
#endif
  if (output) *output = out;
  return rc;
}

// Whether OpenSSL's command line is there to act as an outside peer.
inline bool HaveOpenSsl() { return Shell("openssl version") == 0; }

// A fresh temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
    auto base = fs::temp_directory_path();
    for (int i = 0;; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "ruvtest-%u-%d", static_cast<unsigned>(std::rand()) ^
#ifdef _WIN32
                                                             static_cast<unsigned>(GetCurrentProcessId()),
#else
                                                             static_cast<unsigned>(getpid()),
#endif
                    i);
      fs::path p = base / name;
      std::error_code ec;
      if (fs::create_directory(p, ec)) {
        path_ = p.string();
        break;
      }
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class SystemDrive {
 public:
  SystemDrive() {
#ifdef _WIN32
    char dir[MAX_PATH] = {0};
    GetWindowsDirectoryA(dir, MAX_PATH);
    std::string d(dir);
    root_ = d.substr(0, d.find('\\'));
#else
    root_ = temp_.path();
    SetEnv("RUVEDURAZ_SYSTEM_DRIVE", root_);
#endif
    std::error_code ec;
    std::filesystem::create_directories(ConfDir(), ec);
    std::filesystem::create_directories(LogDir(), ec);
    RemoveConf();
    ClearLog();
  }
  ~SystemDrive() {
    RemoveConf();
    ClearLog();
#ifndef _WIN32
    UnsetEnv("RUVEDURAZ_SYSTEM_DRIVE");
#endif
  }

  const std::string& root() const { return root_; }
  std::string Base() const { return root_ + (Wow64() ? "/Program Files (x86)/dovadarodovoz" : "/Program Files/dovadarodovoz"); }
  std::string ConfDir() const { return Base() + "/zorConfig"; }
  std::string LogDir() const { return Base() + "/vmlogs"; }
  std::string ConfPath() const { return ConfDir() + "/zorClient.conf"; }
  std::string LogPath() const { return LogDir() + "/vm_log.log"; }

  void WriteConf(const std::string& content) const { WriteFile(ConfPath(), content); }
  void RemoveConf() const {
    std::error_code ec;
    std::filesystem::remove(ConfPath(), ec);
  }
  // Logging on, plus any further elements.
  void EnableLog(const std::string& more = std::string()) const { WriteConf("<ISLOG>1</ISLOG>" + more); }
  // The log is a text file: on Windows its lines end in CR LF; the tests read them as LF.
  std::string ReadLog() const {
    std::string s = ReadFile(LogPath());
#ifdef _WIN32
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
      if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    s.swap(out);
#endif
    return s;
  }
  void ClearLog() const {
    std::error_code ec;
    std::filesystem::remove(LogPath(), ec);
  }
  void RemoveLogDir() const {
    ClearLog();
    std::error_code ec;
    std::filesystem::remove(LogDir(), ec);
  }
  void MakeLogDir() const {
    std::error_code ec;
    std::filesystem::create_directories(LogDir(), ec);
  }

 private:
#ifndef _WIN32
  TempDir temp_;
#endif
  std::string root_;
};

#ifndef _WIN32
// The library's debugger output of a stretch of a test: natively it is standard
// error while RUVEDURAZ_DEBUG is set, captured here into a file.
class DebugOutputCapture {
 public:
  DebugOutputCapture() : path_(dir_.path() + "/debug.txt") {
    SetEnv("RUVEDURAZ_DEBUG", "1");
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~DebugOutputCapture() { Stop(); }
  // Ends the capture; the text written meanwhile.
  std::string Stop() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
      UnsetEnv("RUVEDURAZ_DEBUG");
    }
    return ReadFile(path_);
  }

 private:
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
};
#endif

}  // namespace ruvtest
