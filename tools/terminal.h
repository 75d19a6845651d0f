// What the command-line program takes from the operating system: the terminal
// (a PIN read without echo, a confirmation), binary standard streams, and the
// places of the library's files.
#pragma once
#include <cstdio>
#include <string>

namespace cli {

// Reads a line from the terminal without echo after printing the prompt.
// False when there is no terminal (or the input ended).
bool ReadSecret(const char* prompt, std::string& secret);

// Asks a question on the terminal and reads the answer (echoed). False when
// there is no terminal.
bool AskTerminal(const std::string& question, std::string& answer);

// The library's texts are GBK: converted for the terminal (or console) before printing.
std::string ForTerminal(const std::string& gbk);

// Standard input or output carries bytes as they are (no CR LF translation on Windows).
void SetBinaryMode(FILE* stream);

// From here on, what the program writes as its data goes to the standard output
// through DataOut(), and anything else written to the standard output (by a
// library) goes to the standard error instead, so that it never mixes into data.
void ProtectStandardOutput();
FILE* DataOut();

// The system drive as the library sees it: "C:" on Windows, RUVEDURAZ_SYSTEM_DRIVE elsewhere.
std::string SystemDrive();
// A 32-bit program on 64-bit Windows: the library then uses the "(x86)" folders.
bool Wow64();

// Creates a directory and its parents; false with the system's reason.
bool MakeDirectories(const std::string& path, std::string& why);
// Writes a file readable by its owner only (on Linux; ACLs decide on Windows).
bool WritePrivateFile(const std::string& path, const std::string& text, std::string& why);

// An entry point of a module that the library has loaded already ("VMSOFTTOGM":
// VMSOFTTOGM.dll, libVMSOFTTOGM.so beside the program); null when it is not loaded.
void* LoadedModuleEntry(const char* module, const char* name);

// Windows: loads ruveduraz.dll from the program's own directory, by its full path,
// before the first call into it (the program imports it delay-loaded, so a missing
// DLL is never looked for in the current directory or along PATH); and restricts the
// process's later loads by name to its own directory and the system directory.
// False, with the reason, when it is not there. Elsewhere the loader's run path
// ($ORIGIN) finds the library beside the program: true.
bool LoadLibraryBesideProgram(std::string& why);

}  // namespace cli
