// Initialisation internals shared with the PIN and formatting functions.
#pragma once
#include <cstdint>
#include <string>

#include "device/driver.h"

// The label written to a key whose device information cannot be read at first.
extern const char kDefaultDeviceLabel[];

// The algorithm name from DEVINFO.AlgAsymCap; null when neither SM2 nor RSA.
const char* AlgNameFromCap(ULONG algAsymCap);

// The licence holder's name of a key: dn_o of the signature certificate's subject,
// else dn_cn, else the sentinel texts "空KEY" / "卡片中文件不完整".
// name: 256-byte area or null (then *nameLen = 128).
int GetKeySubject_CN(PKI_HANDLE hApp, PKI_HANDLE hDev, const SkfFunctions& funcs, char* name, int32_t* nameLen);

// The text between the first "<tag>" and the first "</tag>" of text, into out
// (cleared by the caller, at most outSize - 1 bytes). 0, or -1 when missing.
int GetParam(const char* text, const char* tagName, char* out, size_t outSize);

// The application that formatting makes beside `appName` while it deletes and
// makes that one again (20 characters: "FMT_" and 16 hex digits of the name's SM3).
// A key found with it and without `appName` was being formatted when its host
// died: initialisation says so rather than offering a key that cannot log in.
std::string FormatMarkerName(const char* appName);
