// PIN verification internals shared with the other subsystems.
#pragma once
#include <cstdint>

#include "platform/secure.h"
#include "razuze.h"

// The user PIN typed last into the PIN dialog (the whole entry, up to 32
// characters, without a terminator). An administrator PIN is never kept.
plat::SecureBytes PinCache();
void SetPinCache(const plat::SecureBytes& pin);
void ClearPinCache();

// pkiLogin without its boundary: the same lookup, verification, answers and log lines.
[[nodiscard]] int32_t Login(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin);
