// The only interface to the operating system. Two implementations: win32.cpp and
// posix.cpp. Nothing else in the library includes <windows.h> or <dlfcn.h>.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "common/secure.h"

namespace plat {

// ---- Modules ----------------------------------------------------------------
// Loads a module by its Windows name ("VMSOFTTOGM.dll"). On Windows a bare name is
// looked up beside ruveduraz.dll, then in the system directory, never in the current
// directory or along PATH; a full path is loaded as it is. On POSIX the name maps to
// libNAME.so (or NAME.so), looked up beside libruveduraz.so first, then on the
// normal search path. Returns null when it cannot be loaded.
void* LoadModule(const char* name);
void* FindSymbol(void* module, const char* symbol);
void UnloadModule(void* module);
// False where unloading a module does not give back all that loading it took: on
// Windows each load of a module with its own statically linked runtime (ours are
// built so) takes thread-local-storage slots that its unload leaves taken, so a
// module loaded and unloaded call after call ends the process when none are left.
// True on POSIX.
bool UnloadGivesBack();

// A module (key driver, partner library, certificate store) looked up by name at
// every call that needs it, so that one installed meanwhile is found, and kept
// loaded for the life of the process once found: one reference per file, the same
// file giving the same module again. Null when it cannot be loaded. Thread-safe.
void* LoadKeptModule(const char* name);

// A module wanted for the length of one call (the detector), looked up by name at
// every call. Where unloading gives back what loading took, it is released when the
// call ends, so that the next call loads whatever file is there then; elsewhere it
// is kept as LoadKeptModule keeps it. get() is null when it cannot be loaded.
class CallModule {
 public:
  explicit CallModule(const char* name);
  ~CallModule();
  CallModule(const CallModule&) = delete;
  CallModule& operator=(const CallModule&) = delete;
  void* get() const { return module_; }

 private:
  const bool release_;
  void* const module_;
};

// The directory this library's code was loaded from (no trailing separator).
std::string ModuleDirectory();
// Keeps the shared library that holds `address` loaded for the life of the
// process, whatever unloads this one (POSIX; nothing to do where it is linked in).
void KeepModuleLoaded(const void* address);

// ---- Debugger output ----------------------------------------------------------
// OutputDebugStringA on Windows; standard error when RUVEDURAZ_DEBUG is set on POSIX.
void DebugOutput(const char* text);

// ---- System drive and 32-on-64 --------------------------------------------------
// The Windows directory up to its first backslash ("C:"); on POSIX the value of
// RUVEDURAZ_SYSTEM_DRIVE (a directory prefix, empty when unset). Returns 0, or the
// system error code (the text is then empty).
int GetSystemDrive(std::string& drive);
// True for a 32-bit process on a 64-bit Windows (IsWow64Process looked up by name
// in kernel32); always false on POSIX.
bool IsWow64();

// ---- Time -----------------------------------------------------------------------
struct LocalTime {
  int year, month, day, hour, minute, second, milliseconds;
};
LocalTime GetLocalTime();

// ---- Files ------------------------------------------------------------------------
// Names of the entries of a directory matching a pattern with '*' and '?' (as
// FindFirstFile: "*.cer"): regular files only (no directories, devices, FIFOs or
// sockets, which a reader could block on). False when the directory cannot be read.
bool ListDirectory(const std::string& dir, const char* pattern, std::vector<std::string>& names);
// Appends bytes to a file (created when missing, readable and writable by its owner
// only; on Windows with a DACL for its user and the system), in one write. Never
// through a symbolic link or reparse point; on POSIX only to a plain file of this
// process's user that nobody else may write. False on failure (the reason in
// LastErrorText) or refusal (also told on the debugger output).
bool AppendToPrivateFile(const std::string& path, const char* bytes, size_t n);
// Text of the last system error, for diagnostics.
std::string LastErrorText();
// The path separator of the platform's native paths.
char PathSeparator();

// ---- Text conversion ----------------------------------------------------------------
// All return false when the input is not valid in its encoding (out is then cleared),
// except where said. GBK is code page 936.
bool GbkToUtf8(const std::string& gbk, std::string& utf8);
// UTF-8 and UTF-16 to GBK follow one rule on both targets (gbk.h): code page 936
// by its table, no best fit; with a `fallback`, every character without a GBK form
// (and every invalid sequence) becomes the fallback and the conversion goes on.
bool Utf8ToGbk(const std::string& utf8, std::string& gbk, const char* fallback = nullptr);
bool GbkToUtf16(const std::string& gbk, std::u16string& utf16);
// Characters without a GBK form are replaced by `fallback` (when not empty) instead of failing.
bool Utf16ToGbk(const std::u16string& utf16, std::string& gbk, const char* fallback = nullptr);
// UTF-8 to the system's ANSI code page (CP_ACP on Windows; GBK on POSIX). A
// Chinese system (code page 936) gets the GBK rule above; any other code page its
// own conversion without best fit.
bool Utf8ToAnsi(const std::string& utf8, std::string& ansi, const char* fallback = nullptr);

// ---- Message box ------------------------------------------------------------------------
enum { kMbOk = 0x0, kMbOkCancel = 0x1, kMbYesNo = 0x4, kMbIconError = 0x10, kMbIconWarning = 0x30,
       kMbIconInfo = 0x40 };
enum { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };
// MessageBoxA on Windows; standard error on POSIX (answers kIdOk).
int ShowMessageBox(const char* text, const char* caption, unsigned type);

// ---- Secrets --------------------------------------------------------------------------------
// The one wipe of the tree (common/secure.h): every secret copy goes through it.
using ruv::SecureZero;
// Memory for a secret that outlives a call (the PIN cache): whole pages of its own,
// left out of core dumps (MADV_DONTDUMP) and locked in memory where the system allows
// it (mlock, VirtualLock), wiped before they are given back. Throws std::bad_alloc.
void* AllocLockedPages(size_t n);
void FreeLockedPages(void* p, size_t n);

// ---- Environment ------------------------------------------------------------------------
// An environment variable's value; false when unset.
bool GetEnv(const char* name, std::string& value);

}  // namespace plat
