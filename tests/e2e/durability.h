// What the durability tests and their host program (durability_host.cpp) share:
// the application, the PINs and the contents written.
#pragma once
#include <vector>

namespace ruvtest {

constexpr char kDurabilityApp[] = "DZYYZZ_APP";
constexpr char kDurabilityUserPin[] = "12345678";
constexpr char kDurabilityAdminPin[] = "87654321";

// `size` bytes that tell the seed they were made from, and are never all zero.
inline std::vector<unsigned char> DurabilityContent(int size, int seed) {
  std::vector<unsigned char> out(size > 0 ? static_cast<size_t>(size) : 0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1) | 1;
  return out;
}

}  // namespace ruvtest
