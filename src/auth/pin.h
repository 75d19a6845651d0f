// PIN verification internals shared with the other subsystems.
#pragma once
#include "platform/secure.h"

// The user PIN typed last into the PIN dialog (the whole entry, up to 32
// characters, without a terminator). An administrator PIN is never kept.
plat::SecureBytes PinCache();
void SetPinCache(const plat::SecureBytes& pin);
void ClearPinCache();
