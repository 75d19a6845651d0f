// The handle registry: one record per registered key connection, looked up by the
// driver's own device or application handle. Lookups return copies, so no call
// holds a pointer into a record; a lock keeps concurrent calls from corrupting it.
#pragma once
#include <cstdint>

#include "base/call.h"
#include "device/driver.h"
#include "common/lasting.h"

struct ApiHandleInfo {
  SkfFunctions funcs;
  PKI_HANDLE hApp = 0;
  PKI_HANDLE hDev = 0;
  char algName[20] = {0};
  char keyTag[10] = {0};
  char symmAlgs[60] = {0};
  int32_t loggedIn = 0;
};

// Copies `text` into a fixed area, cut to fit, always terminated.
void CopyText(char* area, size_t size, const char* text);

int SearchDevHandle(PKI_HANDLE hDev, SkfFunctions* funcs, char* algName, char* symmAlgs, PKI_HANDLE* hApp);
int SearchApiHandleForHash(PKI_HANDLE hApp, SkfFunctions* funcs, char* algName, char* symmAlgs, char* keyTag);
int SearchApiHandleInfo(PKI_HANDLE hApp, ApiHandleInfo* info);
int SearchAppHandle(PKI_HANDLE hApp, SkfFunctions* funcs, char* algName, char* symmAlgs);
void AddApiHandle(const SkfFunctions& funcs, PKI_HANDLE hApp, const char* algName, const char* symmAlgs,
                  const char* keyTag);
// The same for a record of a known device (not necessarily the current one).
void AddApiHandleForDev(const SkfFunctions& funcs, PKI_HANDLE hDev, PKI_HANDLE hApp, const char* algName,
                        const char* symmAlgs, const char* keyTag);
void SetApiHandleLogin(PKI_HANDLE hApp, int32_t value);
void DeleteApiHandleByApp(PKI_HANDLE hApp);
void DeleteApiHandleByDev(PKI_HANDLE hDev);
// Removes every record of this device (a closed connection).
void DeleteApiHandlesOfDev(PKI_HANDLE hDev);
// Removes the first record of this device that has no application.
void DeleteApiHandleWithoutApp(PKI_HANDLE hDev);
// Number of records (for tests and diagnostics).
size_t ApiHandleCount();

// The process-wide current handles of the latest initialisation.
PKI_HANDLE CurrentDevHandle();
PKI_HANDLE CurrentAppHandle();
void SetCurrentDevHandle(PKI_HANDLE h);
void SetCurrentAppHandle(PKI_HANDLE h);

// The PIN-verified flag (set by a successful PIN verification, cleared by logout
// and at the start of every initialisation).
bool PinVerified();
void SetPinVerified(bool value);

// The common handle resolution of the exported functions. With hApp set the
// application is looked up, else the device, whose record supplies the
// application handle. On failure the lookup's code is returned after the log line
// "razuze.cpp <fn>==>SearchApiHandleForHash(链表中查询设备失败),ret=..,i_hDev=..,i_hApp=.."
// + fields + "\n" (and, when debugName is set, the debugger text
// "razuze.cpp -> <debugName> 查询设备失败 ret = %d  ").
struct Resolved {
  SkfFunctions funcs;
  PKI_HANDLE hDev = 0;
  PKI_HANDLE hApp = 0;
  char algName[20] = {0};
  char symmAlgs[60] = {0};
  char keyTag[12] = {0};
};
// echo: the failure line also goes to the debugger output.
int ResolveHandles(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, Resolved& out, const char* fn, const char* fields,
                   const char* debugName, bool echo = false);

