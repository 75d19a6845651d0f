// The few operating-system calls of the detector. Kept apart from the GM/T 0016
// header, whose type names clash with <windows.h>.
#pragma once
#include <string>

namespace zor {

// Full path of the drivers listing file: the configuration directory of the
// library (under the system drive) followed by zorDrivers.conf.
std::string DriversListPath();

// Loads a key driver by its Windows name ("VMSOFTTOGM.dll"): on Windows beside this
// module first, then from the system directory (never the current directory or
// PATH); on POSIX NAME.dll is looked up as libNAME.so (or NAME.so), beside this
// module first, then on the normal search path. Null when it cannot be loaded.
void* LoadDriver(const char* name);
void* FindExport(void* module, const char* name);

// Whether two module names name the same module (case-blind where the file system is).
bool SameModuleName(const std::string& a, const std::string& b);

}  // namespace zor
