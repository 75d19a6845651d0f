// The core's clock, for figures in cycles: a chain of dependent additions runs at
// one per cycle on every x86 processor. The best of five runs of 40 million.
#pragma once
#include <chrono>

namespace ruvbench {

inline double CoreHz() {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  double best = 0;
  for (int r = 0; r < 5; ++r) {
    unsigned n = 40000000, x = 0;
    const auto t0 = std::chrono::steady_clock::now();
    __asm__ volatile("1:\n\taddl $1, %0\n\taddl $1, %0\n\taddl $1, %0\n\taddl $1, %0\n\tsubl $4, %1\n\tjnz 1b"
                     : "+r"(x), "+r"(n)
                     :
                     : "cc");
    const double hz = 40e6 / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (hz > best) best = hz;
  }
  return best;
#else
  return 0;
#endif
}

}  // namespace ruvbench
