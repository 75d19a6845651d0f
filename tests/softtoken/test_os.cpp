// Operating-system helpers of the software key's tests.
#include "test_os.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace skt {

std::string Join(const std::string& dir, const std::string& name) {
#if defined(_WIN32)
  return dir + "\\" + name;
#else
  return dir + "/" + name;
#endif
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

#if defined(_WIN32)

void* LoadSoftKey(std::string& error) {
  HMODULE m = LoadLibraryA("VMSOFTTOGM.dll");
  if (!m) error = "LoadLibrary(VMSOFTTOGM.dll) failed: " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(m);
}

void* Symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void Unload(void* module) {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}

void SetEnv(const char* name, const char* value) {
  SetEnvironmentVariableA(name, value);
  std::string s = std::string(name) + "=" + (value ? value : "");
  _putenv(s.c_str());
}

std::string MakeTempDir() {
  char base[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, base);
  std::string root(base, n);
  static unsigned counter = 0;
  for (;;) {
    std::string dir = root + "vmsk-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    if (CreateDirectoryA(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
}

static void Walk(const std::string& dir, std::vector<std::string>* files, bool remove) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string n = fd.cFileName;
      if (n == "." || n == "..") continue;
      std::string p = dir + "\\" + n;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        Walk(p, files, remove);
      } else {
        if (files) files->push_back(p);
        if (remove) {
          SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileA(p.c_str());
        }
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  if (remove) {
    SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(dir.c_str());
  }
}

void RemoveTree(const std::string& dir) {
  if (!dir.empty()) Walk(dir, nullptr, true);
}

std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  Walk(dir, &files, false);
  return files;
}

bool SetReadOnly(const std::string&, bool) { return false; }
bool RunningAsRoot() { return false; }
bool OwnerOnly(const std::string&) { return true; }

bool StartChild(const std::string& program, const std::vector<std::string>& args, const std::string& outFile,
                Child& child) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self, n);
  dir = dir.substr(0, dir.find_last_of("\\/"));
  std::string cmd = "\"" + dir + "\\" + program + ".exe\"";
  for (const auto& a : args) cmd += " \"" + a + "\"";
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = out;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(out);
  if (!ok) return false;
  CloseHandle(pi.hThread);
  child.id = reinterpret_cast<intptr_t>(pi.hProcess);
  return true;
}

int WaitChild(Child& child) {
  HANDLE h = reinterpret_cast<HANDLE>(child.id);
  if (!h) return -1;
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  child.id = 0;
  return static_cast<int>(code);
}

void KillChild(Child& child) {
  if (child.id) TerminateProcess(reinterpret_cast<HANDLE>(child.id), 137);
}

bool IsDirectory(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeDir(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

#else

void* LoadSoftKey(std::string& error) {
  std::string path = std::string(RUV_OUT_DIR) + "/libVMSOFTTOGM.so";
  void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m) {
    const char* e = dlerror();
    error = e ? e : "dlopen failed";
  }
  return m;
}

void* Symbol(void* module, const char* name) { return dlsym(module, name); }

void Unload(void* module) {
  if (module) dlclose(module);
}

void SetEnv(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vmsk-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

static void Walk(const std::string& dir, std::vector<std::string>* files, bool remove) {
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = dir + "/" + n;
      struct stat st;
      if (lstat(p.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (remove) chmod(p.c_str(), 0700);
        Walk(p, files, remove);
      } else {
        if (files) files->push_back(p);
        if (remove) unlink(p.c_str());
      }
    }
    closedir(d);
  }
  if (remove) rmdir(dir.c_str());
}

void RemoveTree(const std::string& dir) {
  if (dir.empty()) return;
  chmod(dir.c_str(), 0700);
  Walk(dir, nullptr, true);
}

std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  Walk(dir, &files, false);
  return files;
}

bool SetReadOnly(const std::string& dir, bool readOnly) { return chmod(dir.c_str(), readOnly ? 0500 : 0700) == 0; }
bool RunningAsRoot() { return geteuid() == 0; }

bool OwnerOnly(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

bool StartChild(const std::string& program, const std::vector<std::string>& args, const std::string& outFile,
                Child& child) {
  std::string path = std::string(RUV_OUT_DIR) + "/" + program;
  int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(out);
  if (pid < 0) return false;
  child.id = pid;
  return true;
}

int WaitChild(Child& child) {
  if (!child.id) return -1;
  int status = 0;
  pid_t pid = static_cast<pid_t>(child.id);
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  child.id = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void KillChild(Child& child) {
  if (child.id) kill(static_cast<pid_t>(child.id), SIGKILL);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

#endif

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace skt
