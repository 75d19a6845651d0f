// PKCS#1 v1.5 blocks: 00 || type || PS || 00 || M in k bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ruv {

// The length of PS for n message bytes in a k-byte block (k >= n + 3).
inline size_t Pkcs1PadLength(size_t k, size_t n) { return k - n - 3; }

// Writes the block with PS filled by `fill` (0xFF for type 1); a caller with a
// random PS (type 2) writes it over out + 2 afterwards. False, writing nothing,
// when the message does not fit.
inline bool Pkcs1Block(unsigned char* out, size_t k, unsigned char type, unsigned char fill,
                       const unsigned char* m, size_t n) {
  if (k < 3 || n > k - 3) return false;
  const size_t ps = Pkcs1PadLength(k, n);
  out[0] = 0x00;
  out[1] = type;
  std::memset(out + 2, fill, ps);
  out[2 + ps] = 0x00;
  if (n) std::memcpy(out + 3 + ps, m, n);
  return true;
}

}  // namespace ruv
