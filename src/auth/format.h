// Device authentication steps of formatting (each 0 or the failing step's code).
#pragma once
#include "device/driver.h"

// Device authentication with AuthData1 first, then vmAuthData: the software SM4 over
// the key's challenge (softSm4), else the key's own cipher (DEVINFO.DevAuthAlgId,
// SSF33 when 0).
int DevAuth(PKI_HANDLE hDev, const SkfFunctions& funcs, bool softSm4);
// With ISChangeAuthData "1", replaces the device-authentication key by vmAuthData's.
int ISChangeAuthData(PKI_HANDLE hDev, const SkfFunctions& funcs);
