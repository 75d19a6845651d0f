// PIN verification internals shared with the other subsystems.
#pragma once
#include <cstdint>

#include "device/pincache.h"
#include "platform/secure.h"
#include "razuze.h"

// pkiLogin without its boundary: the same lookup, verification, answers and log lines.
[[nodiscard]] int32_t Login(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin);
