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
// Creates the directory and its missing parents.
bool MakeDirectories(const std::string& path);
bool ListEntries(const std::string& dir, bool directories, std::vector<std::string>& names);
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data);
bool RemoveFile(const std::string& path);
bool RemoveDir(const std::string& path);

// Replaces `path` by `data` so that a crash or a full disk leaves either the old or
// the new content: a temporary file beside it, flushed to the disk, then renamed
// over the old one. `simulateFullDisk` (test switch) stops half-way as a full disk
// would. The temporary file is removed on failure.
bool ReplaceFileAtomically(const std::string& path, const uint8_t* data, size_t size, bool simulateFullDisk);

// The debugger output (OutputDebugStringA) on Windows; standard error elsewhere,
// only when RUVEDURAZ_DEBUG is set. Never the host's streams otherwise.
void DebugOutput(const char* text);

uint32_t ProcessId();
void SleepMilliseconds(unsigned ms);
uint64_t MonotonicMilliseconds();

}  // namespace os
}  // namespace vmsk
