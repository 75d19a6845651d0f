// The handle registry: one record per registered key connection, looked up by the
// driver's own device or application handle. Lookups return copies, so no call
// holds a pointer into a record; a lock keeps concurrent calls from corrupting it.
#pragma once
#include <cstdint>

#include "base/call.h"
#include "device/driver.h"
#include "common/lasting.h"

// One registered key connection, as the registry keeps it and as every lookup hands
// out a copy of it. The texts are cut to their areas (a key tag keeps 9 characters).
struct HandleRecord {
  SkfFunctions funcs;
  PKI_HANDLE hDev = 0;
  PKI_HANDLE hApp = 0;
  char algName[20] = {0};
  char symmAlgs[60] = {0};
  char keyTag[10] = {0};
  int32_t loggedIn = 0;
};

// Copies `text` into a fixed area, cut to fit, always terminated.
void CopyText(char* area, size_t size, const char* text);

// The first record of this application (Lookup::By::kApplication) or device
// (kDevice), copied into `out`; a handle of 0 never matches. 0, PKI_ERR_REGISTRY_EMPTY
// when nothing is registered, else PKI_ERR_NOT_REGISTERED; `out` is then empty.
// `traced`: every record passed on the way is told on the debugger output.
int FindRecord(Lookup::By by, PKI_HANDLE h, HandleRecord& out, bool traced = false);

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
