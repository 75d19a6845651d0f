// Input of the benchmarks: the same pseudo-random bytes on every run and side.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ruvbench {

inline std::vector<unsigned char> Bytes(size_t n, uint32_t seed) {
  std::vector<unsigned char> v(n);
  uint32_t x = seed;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(x >> 24);
  }
  return v;
}

}  // namespace ruvbench
