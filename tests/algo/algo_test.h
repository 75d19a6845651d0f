// Shared pieces of the algorithm tests: the two code paths, libgcrypt, test data.
#pragma once
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "test_hex.h"

namespace algotest {

// Every algorithm test runs once on each code path of the algorithm: the features
// a path may use are allowed and no others. A path the processor (or the operating
// system) does not offer is skipped, so a machine runs every path it has.
struct Path {
  const char* name;            // as algo::LastPath reports it
  algo::CpuFeatures allowed;
};

inline algo::CpuFeatures Features(bool avx, bool avx2, bool bmi2, bool aesni, bool vaes, bool gfni, bool avx512) {
  algo::CpuFeatures f;
  f.avx = avx, f.avx2 = avx2, f.bmi2 = bmi2, f.aesni = aesni, f.vaes = vaes, f.gfni = gfni, f.avx512 = avx512;
  return f;
}

//                                                        avx    avx2   bmi2   aesni  vaes   gfni   avx512
const Path kSm3Paths[] = {{"portable", algo::CpuFeatures()},
                          {"bmi2", Features(false, false, true, false, false, false, false)},
                          {"avx2", Features(true, true, true, false, false, false, false)}};
const Path kSm4Paths[] = {{"portable", algo::CpuFeatures()},
                          {"aesni", Features(true, false, false, true, false, false, false)},
                          {"vaes", Features(true, true, false, true, true, false, false)},
                          {"gfni-avx2", Features(true, true, false, false, false, true, false)},
                          {"gfni-avx512", Features(true, true, false, false, false, true, true)}};
const Path kBase64Paths[] = {{"portable", algo::CpuFeatures()},
                             {"avx2", Features(true, true, false, false, false, false, false)}};

inline bool Offered(const algo::CpuFeatures& want) {
  const algo::CpuFeatures have = algo::DetectedCpuFeatures();
  return (!want.avx || have.avx) && (!want.avx2 || have.avx2) && (!want.bmi2 || have.bmi2) &&
         (!want.aesni || have.aesni) && (!want.vaes || have.vaes) && (!want.gfni || have.gfni) &&
         (!want.avx512 || have.avx512);
}

class OnPath : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!Offered(GetParam().allowed)) GTEST_SKIP() << "this processor has no " << GetParam().name << " path";
    algo::RestrictCpuFeatures(GetParam().allowed);
  }
  void TearDown() override { algo::RestrictCpuFeatures(algo::AllCpuFeatures()); }
  // The portable result of f(), whatever path the test runs on.
  template <class F>
  static auto Portably(F&& f) {
    const algo::CpuFeatures allowed = algo::UsableCpuFeatures();
    algo::RestrictCpuFeatures(algo::CpuFeatures());
    auto r = f();
    algo::RestrictCpuFeatures(allowed);
    return r;
  }
};

inline std::string PathName(const ::testing::TestParamInfo<Path>& info) {
  std::string s;
  for (const char* p = info.param.name; *p; ++p) s += (*p == '-') ? '_' : *p;
  return s;
}

// Lengths for the comparisons with the portable path and the peer: random in
// [0, 100000], the same on every run.
inline std::vector<size_t> RandomLengths(size_t count, uint32_t seed, size_t multiple = 1) {
  std::vector<size_t> v;
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < count; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v.push_back((x % 100001) / multiple * multiple);
  }
  return v;
}

inline void GcryptReady() {
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

// Deterministic pseudo-random bytes.
inline std::vector<unsigned char> Bytes(size_t n, uint32_t seed) {
  std::vector<unsigned char> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x >> 11);
  }
  return v;
}

inline std::vector<unsigned char> FromHex(const std::string& hex) { return testhex::Hex(hex); }

using testhex::ToHex;

}  // namespace algotest
