// The software key's only contact with the operating system: environment, the
// store directory and atomic file replacement. Kept apart from skf.h, whose
// type names collide with <windows.h>.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmsk {
namespace os {

// An environment variable of the process (the Windows environment block, not a CRT copy).
bool GetEnv(const char* name, std::string& value);
char Separator();
std::string Join(const std::string& dir, const std::string& name);
// %APPDATA%\VMSOFTTOGM on Windows; $XDG_DATA_HOME/VMSOFTTOGM or ~/.local/share/VMSOFTTOGM elsewhere.
std::string DefaultStoreRoot();

bool IsDirectory(const std::string& path);
bool IsFile(const std::string& path);
// Creates the directory and its missing parents, open to their owner only.
bool MakeDirectories(const std::string& path);
bool ListEntries(const std::string& dir, bool directories, std::vector<std::string>& names);
// False when it cannot be read; *refused is set when it failed the check below.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data, bool* refused = nullptr);
bool RemoveFile(const std::string& path);
bool RemoveDir(const std::string& path);

// The first bytes of a file (at most n); false when it cannot be read.
bool ReadFileHead(const std::string& path, size_t n, std::vector<uint8_t>& data);

// What the file system tells of a file without opening it (times of change, size,
// identity), as one digest; `settled` when its last change lies further back by the
// wall clock than any file system's timestamp granularity (FAT's is two seconds), so
// that a later change is bound to show. Asked by path only: a handle kept open would
// stop the file from being replaced on Windows. False when there is no such file.
struct FileStamp {
  uint64_t digest = 0;
  bool settled = false;
};
bool StampOf(const std::string& path, FileStamp& out);

// The store's files are opened without following a symbolic link (or, on Windows, a
// reparse point) and must be plain files of this process's user that nobody else may
// write; its folders likewise folders of this user that nobody else may write (on
// POSIX: the owner and mode; on Windows the folders are made with a DACL for the
// owner and the system). A file or folder another local user planted or may change is
// refused, with a debugger line.
bool PrivateDirectory(const std::string& path);

// Replaces `path` by `data` so that a crash or a full disk leaves either the old or
// the new content: a temporary file beside it (named `path` + kTempMarker + a
// unique tail, made with exclusive creation), readable by its owner only, flushed
// to the disk, then renamed over the old one. `simulateFullDisk` (test switch)
// stops half-way as a full disk would. The temporary file is removed on failure.
constexpr const char* kTempMarker = ".tmp.";
bool ReplaceFileAtomically(const std::string& path, const uint8_t* data, size_t size, bool simulateFullDisk);

// An exclusive lock between processes (and between threads of one process) on a
// lock file, made when missing; held until the object goes. flock on POSIX,
// LockFileEx on Windows: the system drops it when a holder dies.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Waits for the lock; false when the lock file cannot be opened, or when it or the
  // folders above it (the key's, the store's) fail the check of PrivateFile and
  // PrivateDirectory (then refused() is true and the debugger output says why).
  bool Acquire(const std::string& path);
  void Release();
  bool held() const { return held_; }
  bool refused() const { return refused_; }

 private:
  bool held_ = false;
  bool refused_ = false;
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The debugger output (OutputDebugStringA) on Windows; standard error elsewhere,
// only when RUVEDURAZ_DEBUG is set. Never the host's streams otherwise.
void DebugOutput(const char* text);

uint32_t ProcessId();
void SleepMilliseconds(unsigned ms);
uint64_t MonotonicMilliseconds();

}  // namespace os
}  // namespace vmsk
