// PIN verification internals shared with the other subsystems.
#pragma once
#include <cstdint>

#include "base/call.h"
#include "device/pincache.h"
#include "platform/secure.h"
#include "razuze.h"

// pkiLogin without its boundary: the same lookup, verification, answers and log lines.
[[nodiscard]] int32_t Login(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin);

// Log-in on demand: the call's key logged in with `pin` through Login (the user PIN;
// the cache or the dialog when it is empty), a failure writing `step` as the call's
// lookup writes its failures and returning Login's code.
// - unless a PIN was verified since the latest initialisation (the failure as the
//   call's failure line):
[[nodiscard]] int32_t LogInUnlessVerified(const CallContext& c, const char* pin, const char* step);
// - unless the call's record, resolved as `how` says (Lookup::OwnRecord), is logged
//   in; `r` is that record.
[[nodiscard]] int32_t ResolveLoggedIn(const CallContext& c, const Lookup& how, const char* pin, const char* step,
                                      HandleRecord& r);
