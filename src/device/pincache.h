// The PIN cache of the PIN dialog: the user PIN typed last, kept for the logins that
// pass no PIN. Here, below the PIN functions, so that ending a key's use (pkiEnd)
// wipes it.
#pragma once
#include "platform/secure.h"

// The user PIN typed last into the PIN dialog (the whole entry, up to 32
// characters, without a terminator). An administrator PIN is never kept. It lives
// on locked pages left out of core dumps, wiped when cleared.
plat::SecureBytes PinCache();
void SetPinCache(const plat::SecureBytes& pin);
void ClearPinCache();
