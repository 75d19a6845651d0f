// The one GBK rule of both targets: code page 936 by its own table, without any
// best fit. The operating system's converters (iconv, WideCharToMultiByte)
// disagree on thousands of characters and replace some with look-alikes; the
// texts that leave the library are converted here instead.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

constexpr size_t kGbkLeadCount = 126;   // 0x81 .. 0xFE
constexpr size_t kGbkTrailCount = 191;  // 0x40 .. 0xFE
constexpr size_t kGbkTableSize = kGbkLeadCount * kGbkTrailCount;
// UTF-16 value of every two-byte code, row by row (U+FFFD: unassigned).
extern const uint16_t kGbkTable[kGbkTableSize];

// The two-byte code of c: the first table entry that holds it (for U+FFFD the
// first unassigned code). False when the table holds no such character.
bool GbkTwoByteCode(char16_t c, unsigned char out[2]);
// The code page 936 form of one code point: 1 byte (ASCII, and 0x80 for the euro
// sign), 2 bytes (the table), or 0 when the code page has no such character.
size_t GbkCode(uint32_t codePoint, unsigned char out[2]);

}  // namespace plat
