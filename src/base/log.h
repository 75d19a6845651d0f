// The debug log, the debugger output and the configuration file.
//
// Settings live in one file of elements (<KEY>value</KEY>) read anew at every
// lookup; the log is appended to under the system drive when ISLOG is not "0".
// Secrets (PINs, passwords, keys) are masked here, by the writers themselves, so
// that no call site can forget: any "name=value" field whose name is one of the
// secret fields has its value written as "***".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"

// Configuration keys.
#define CONF_ISLOG "ISLOG"
#define CONF_ISUSESM4 "ISUseSM4"
#define CONF_AUTHDATA1 "AuthData1"
#define CONF_VMAUTHDATA "vmAuthData"
#define CONF_ISCHANGEAUTHDATA "ISChangeAuthData"
#define CONF_KEYDIGEST "KeyDigest"

// Longest value a setting may have (a longer one counts as missing).
constexpr size_t kConfValueMax = 32;
// The most bytes of one data dump that reach the log (the rest is only counted).
constexpr size_t kLogDumpMax = 65536;

// The system drive ("C:"; on Linux the RUVEDURAZ_SYSTEM_DRIVE prefix) into `out`
// of `size` bytes. 0, or the system error code (the text is then empty).
int GetSystemDrive(char* out, size_t size);
// Full paths of the configuration file and of the debug log, per call.
std::string ConfigFilePath();
std::string LogFilePath();

// Looks `key` up in the configuration file. `out` must hold at least 33 bytes and
// be cleared by the caller; the value is copied without a terminator.
// 0 on success, -1 when the file or the key is missing or the value is too long.
int GetParamFromConf(char* out, const char* key);
// The same lookup over text already in memory (the file's bytes).
int FindConfValue(const char* text, size_t length, const char* key, char* out);

// The four writers. The message is written literally (never used as a format).
int WriteLog(const char* message);
int WriteLogLabel(const char* caption);
void WriteLogText(std::string_view text);
void WriteLogData(ruv::ByteView bytes);

// Debugger output, with the same secret mask.
void DebugLog(const char* text);

// printf into a string, for composing log lines.
std::string LogFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The length of the longest prefix of `text` of at most `max` bytes that does not
// end inside a double-byte GBK character.
size_t GbkPrefixLength(const char* text, size_t length, size_t max);

// Replaces the value of every secret field ("i_pin=...") by "***". A value runs to
// the next ',' or line end; that also covers fields placed by LogFormat.
std::string MaskSecrets(const std::string& text);
// True when `name` (without the '=') is a secret field name.
bool IsSecretField(const char* name, size_t length);
