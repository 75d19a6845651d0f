// Device queries: random numbers, the serial number, the container list.
#pragma once
#include <cstdint>

#include "razuze.h"

// pkiGenerateRandom without its boundary: the same lookup, answers and log lines.
[[nodiscard]] int32_t GenerateRandom(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_length, PKI_DATA* o_data);
