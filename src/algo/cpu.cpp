// Run-time choice between the portable code and the x86 fast paths. The same code
// runs in 32-bit and 64-bit processes: cpuid tells what the processor has, xgetbv
// what the operating system saves on a thread switch (without that, a vector
// register could change under us).
#include <atomic>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define RUV_CPU_X86 1
#include <cpuid.h>
#endif

#include "algo/algo.h"

namespace algo {
namespace {

constexpr uint32_t kAvx = 1u << 0, kAvx2 = 1u << 1, kBmi2 = 1u << 2, kAesni = 1u << 3, kVaes = 1u << 4,
                   kGfni = 1u << 5, kAvx512 = 1u << 6, kAll = (1u << 7) - 1;

uint32_t ToBits(const CpuFeatures& f) {
  return (f.avx ? kAvx : 0) | (f.avx2 ? kAvx2 : 0) | (f.bmi2 ? kBmi2 : 0) | (f.aesni ? kAesni : 0) |
         (f.vaes ? kVaes : 0) | (f.gfni ? kGfni : 0) | (f.avx512 ? kAvx512 : 0);
}

CpuFeatures FromBits(uint32_t b) {
  CpuFeatures f;
  f.avx = b & kAvx;
  f.avx2 = b & kAvx2;
  f.bmi2 = b & kBmi2;
  f.aesni = b & kAesni;
  f.vaes = b & kVaes;
  f.gfni = b & kGfni;
  f.avx512 = b & kAvx512;
  return f;
}

std::atomic<uint32_t> g_allowed{kAll};

#ifdef RUV_CPU_X86
uint64_t SavedRegisterState() {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));  // xgetbv
  return (uint64_t(hi) << 32) | lo;
}
#endif

uint32_t Detect() {
  uint32_t f = 0;
#ifdef RUV_CPU_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  const bool ssse3 = c & (1u << 9), aes = c & (1u << 25), osxsave = c & (1u << 27), avx = c & (1u << 28);
  if (!ssse3 || !osxsave || !avx) return 0;  // every fast path needs the VEX forms
  const uint64_t xcr0 = SavedRegisterState();
  if ((xcr0 & 0x6) != 0x6) return 0;  // SSE and AVX state
  f |= kAvx;
  if (aes) f |= kAesni;
  unsigned b7 = 0, c7 = 0;
  if (__get_cpuid_count(7, 0, &a, &b7, &c7, &d)) {
    const bool avx2 = b7 & (1u << 5), bmi1 = b7 & (1u << 3), bmi2 = b7 & (1u << 8);
    const bool avx512 = (b7 & (1u << 16)) && (b7 & (1u << 30)) && (b7 & (1u << 31));  // F, BW, VL
    if (avx2) f |= kAvx2;
    if (bmi1 && bmi2) f |= kBmi2;
    if (avx2 && aes && (c7 & (1u << 9))) f |= kVaes;
    if (c7 & (1u << 8)) f |= kGfni;
    // Opmask, upper halves of zmm0-15 and zmm16-31 (the last only exists in 64-bit mode, but
    // the OS saves it there too).
    if (avx2 && avx512 && (xcr0 & 0xE0) == 0xE0) f |= kAvx512;
  }
#endif
  return f;
}

uint32_t Detected() {
  static const uint32_t detected = Detect();
  return detected;
}

std::atomic<const char*> g_lastPath[4];

}  // namespace

CpuFeatures DetectedCpuFeatures() { return FromBits(Detected()); }

CpuFeatures UsableCpuFeatures() { return FromBits(Detected() & g_allowed.load(std::memory_order_relaxed)); }

void RestrictCpuFeatures(const CpuFeatures& allowed) { g_allowed.store(ToBits(allowed), std::memory_order_relaxed); }

CpuFeatures AllCpuFeatures() { return FromBits(kAll); }

const char* LastPath(Algo a) {
  const char* p = g_lastPath[static_cast<int>(a)].load(std::memory_order_relaxed);
  return p ? p : "none";
}

void NoteLastPath(Algo a, const char* path) {
  // Written only when it changes: threads hashing and ciphering at once then share
  // the line instead of taking it from each other at every call.
  std::atomic<const char*>& last = g_lastPath[static_cast<int>(a)];
  if (last.load(std::memory_order_relaxed) != path) last.store(path, std::memory_order_relaxed);
}

}  // namespace algo

void AlgoForcePortable(bool on) { algo::RestrictCpuFeatures(on ? algo::CpuFeatures() : algo::AllCpuFeatures()); }

bool AlgoFastPathsActive() {
  algo::CpuFeatures f = algo::UsableCpuFeatures();
  return f.avx || f.avx2 || f.bmi2 || f.aesni || f.vaes || f.gfni || f.avx512;
}
