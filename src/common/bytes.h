// Byte order and sizes: the big-endian words of the ciphers and digests, the
// little-endian words of the key's own records, and the cast of an interface
// length (int32_t) to a size.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ruv {

inline uint32_t LoadBE(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline void StoreLE(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// An interface length as a size; a negative one (refused before any use) counts as none.
inline size_t Len(int32_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

}  // namespace ruv
