// The dispatch: with nothing forced, each algorithm runs the fastest path of those
// the processor offers. What the processor offers is read here through the
// compiler's own feature test, apart from the library's detection.
#include "algo_test.h"

namespace {

using algotest::Bytes;

struct Expected {
  const char* sm3 = "portable";
  const char* sm4 = "portable";
  const char* base64 = "portable";
};

Expected FromCompilerFeatureTest() {
  Expected e;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  __builtin_cpu_init();
  const bool avx = __builtin_cpu_supports("avx"), avx2 = avx && __builtin_cpu_supports("avx2");
  const bool bmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  const bool aes = __builtin_cpu_supports("aes"), gfni = __builtin_cpu_supports("gfni");
  const bool vaes = __builtin_cpu_supports("vaes");
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl");
  if (avx2 && bmi2) e.sm3 = "avx2";
  else if (avx && bmi2) e.sm3 = "bmi2";
  if (gfni && avx2 && avx512) e.sm4 = "gfni-avx512";
  else if (gfni && avx2) e.sm4 = "gfni-avx2";
  else if (vaes && avx2 && aes) e.sm4 = "vaes";
  else if (aes && avx) e.sm4 = "aesni";
  if (avx2) e.base64 = "avx2";
#endif
  return e;
}

TEST(Dispatch, TakesTheFastestPathTheProcessorOffers) {
  algo::RestrictCpuFeatures(algo::AllCpuFeatures());
  const Expected e = FromCompilerFeatureTest();
  std::printf("note: SM3 %s, SM4 %s, Base64 %s\n", e.sm3, e.sm4, e.base64);

  const auto data = Bytes(4096, 1);
  unsigned char digest[32];
  ASSERT_TRUE(Sm3Hash(data.data(), static_cast<unsigned>(data.size()), digest));
  EXPECT_STREQ(algo::LastPath(algo::Algo::kSm3), e.sm3);

  std::vector<unsigned char> out(data.size());
  int outLen = 0;
  ASSERT_EQ(sm4EncryptECB(data.data(), &outLen, data.data(), static_cast<int>(data.size()), out.data()), 0);
  EXPECT_STREQ(algo::LastPath(algo::Algo::kSm4), e.sm4);

  std::string text(data.size() * 2, '\0');
  Base64EncodeCore(data.data(), data.size(), &text[0]);
  EXPECT_STREQ(algo::LastPath(algo::Algo::kBase64Encode), e.base64);

  // Forcing the portable paths reaches every algorithm, and undoing it restores the choice.
  AlgoForcePortable(true);
  EXPECT_FALSE(AlgoFastPathsActive());
  ASSERT_EQ(sm4EncryptECB(data.data(), &outLen, data.data(), static_cast<int>(data.size()), out.data()), 0);
  EXPECT_STREQ(algo::LastPath(algo::Algo::kSm4), "portable");
  AlgoForcePortable(false);
  ASSERT_EQ(sm4EncryptECB(data.data(), &outLen, data.data(), static_cast<int>(data.size()), out.data()), 0);
  EXPECT_STREQ(algo::LastPath(algo::Algo::kSm4), e.sm4);
}

}  // namespace
