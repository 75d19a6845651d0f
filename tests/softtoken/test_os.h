// Operating-system helpers of the software key's tests: loading the module by
// name, the environment, temporary stores. Kept apart from skf.h, whose type
// names collide with <windows.h>.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace skt {

// VMSOFTTOGM by its Windows name: VMSOFTTOGM.dll, or libVMSOFTTOGM.so in the output directory.
void* LoadSoftKey(std::string& error);
void* Symbol(void* module, const char* name);
void Unload(void* module);

// Sets (value not null) or removes a variable of the process environment, where
// the module reads it (the Windows environment block and the C runtime's copy).
void SetEnv(const char* name, const char* value);
// A new empty directory under the system's temporary directory (a Windows path under Wine).
std::string MakeTempDir();
void RemoveTree(const std::string& dir);
std::string Join(const std::string& dir, const std::string& name);
// Every regular file below dir, with its path.
std::vector<std::string> FilesBelow(const std::string& dir);
bool ReadFile(const std::string& path, std::vector<uint8_t>& data);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);
// Makes a directory unwritable (true) or writable again (false).
bool SetReadOnly(const std::string& dir, bool readOnly);
bool RunningAsRoot();
bool IsDirectory(const std::string& path);
// Makes one directory (its owner's only where the system has modes).
bool MakeDir(const std::string& path);
// Owner-only access (POSIX modes; true where the system has no such modes).
bool OwnerOnly(const std::string& path);

// A program of the test output directory (softkey_worker) run as a child process
// with the environment of this one, its standard output into a file.
struct Child {
  intptr_t id = 0;  // process id, or the process handle on Windows
};
bool StartChild(const std::string& program, const std::vector<std::string>& args, const std::string& outFile,
                Child& child);
// Its exit status (-1 when killed or lost).
int WaitChild(Child& child);
// Ends it at once, as kill -9 does.
void KillChild(Child& child);
void SleepMs(unsigned ms);

}  // namespace skt
