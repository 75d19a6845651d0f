// Envelopes through the library (the software key behind the driver table) against
// libcrypto's SM4-ECB over the same data, the work that grows with the data:
// - pkiSealEnvelope / pkiOpenEnvelope of 1 MiB and 64 MiB with code 0x6614 (SM1,
//   which the software key runs as SM4) for an SM2 recipient;
// - pkiExternalEnvelopByPubKey of 64 MiB (the library's own SM4);
// - pkiOpenEnvelope for an RSA-2048 recipient of 1 MiB whose session-key block is
//   malformed, against the same opening with a well-formed block of a wrong key
//   (open_envelope_bad_padding_vs_wrong_key: median time of the first over the
//   second; near 1 when the time tells nothing).
// The 64 MiB sealing also reports its peak resident memory: peak_above_MiB over
// what the caller holds, and peak_x_data, the caller's data and output buffer
// and that peak, in multiples of the data.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_data.h"
#include "envelope_oracle.h"
#include "library_key.h"
#include "device/driver.h"
#include "base/log.h"
#include "platform/platform.h"
#include "ratio.h"
#include "razuze.h"

namespace {

const char kApp[] = "BENCH_ENV_APP";
const char kUserPin[] = "12345678";
const char kAdminPin[] = "87654321";
const char kLabel[] = "LAB_USERCERT_ENC";
const char kFixtures[] = RUV_FIXTURES_DIR "/../e2e/fixtures/";
constexpr int32_t kSm1 = 0x6614;
constexpr uint32_t kExternalSm4 = 0x401;

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A software key holding holder_cn's SM2 encryption pair and certificate.
struct Setup {
  bool ok = false;
  std::string error;
  ruvbench::LibraryKey key;
  PKI_HANDLE hDev = 0, hApp = 0;
  std::vector<unsigned char> cert, spki;

  Setup() {
    const char* why = Init();
    ok = why == nullptr;
    if (why) error = why;
  }

  const char* Init() {
    cert = ReadAll(std::string(kFixtures) + "holder_cn.cer");
    FILE* f = std::fopen((std::string(kFixtures) + "holder_cn.key.pem").c_str(), "r");
    if (!f || cert.empty()) return "fixtures missing";
    EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!pkey) return "fixture key unreadable";
    BIGNUM* d = nullptr;
    const bool got = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1;
    unsigned char* der = nullptr;
    const int spkiLen = i2d_PUBKEY(pkey, &der);
    if (spkiLen > 0) spki.assign(der, der + spkiLen);
    OPENSSL_free(der);
    EVP_PKEY_free(pkey);
    if (!got || spki.empty()) {
      BN_free(d);
      return "fixture key parameters";
    }
    ECCPRIVATEKEYBLOB priv;
    std::memset(&priv, 0, sizeof priv);
    priv.BitLen = 256;
    BN_bn2binpad(d, priv.PrivateKey + 32, 32);
    BN_clear_free(d);
    const char* why = key.Make("BENCHENV", kApp, kUserPin, kAdminPin, false, priv, cert);
    std::memset(&priv, 0, sizeof priv);
    hDev = key.hDev;
    hApp = key.hApp;
    return why;
  }
};

Setup& Get() {
  static Setup s;
  return s;
}

const std::vector<unsigned char>& Data(size_t n) {
  static std::map<size_t, std::vector<unsigned char>> data;
  std::vector<unsigned char>& v = data[n];
  if (v.size() != n) v = ruvbench::Bytes(n, 0x5EA1u);
  return v;
}

// Resident memory in KiB: the peak since the last reset, or now.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

bool ResetPeak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

int32_t Seal(const Setup& s, const std::vector<unsigned char>& data, std::vector<unsigned char>& out) {
  PKI_DATA o = {static_cast<int32_t>(out.size()), out.data()};
  const int32_t rc = pkiSealEnvelope(s.hDev, s.hApp, static_cast<int32_t>(s.cert.size()), s.cert.data(), kSm1,
                                     static_cast<int32_t>(data.size()), data.data(), &o);
  if (rc == 0) out.resize(static_cast<size_t>(o.length));
  return rc;
}

void BM_SealEnvelope_Ours(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char>& data = Data(n);
  PKI_DATA q = {0, nullptr};
  if (pkiSealEnvelope(s.hDev, s.hApp, static_cast<int32_t>(s.cert.size()), s.cert.data(), kSm1,
                      static_cast<int32_t>(n), data.data(), &q) != 0) {
    state.SkipWithError("size query failed");
    return;
  }
  std::vector<unsigned char> out(static_cast<size_t>(q.length), 0);
  double above = 0;
  for (auto _ : state) {
    const bool reset = ResetPeak();
    const long before = StatusKiB("VmRSS:");
    out.resize(static_cast<size_t>(q.length));
    if (Seal(s, data, out) != 0) {
      state.SkipWithError("pkiSealEnvelope failed");
      break;
    }
    const long high = StatusKiB("VmHWM:");
    if (reset && before > 0 && high > 0) above = std::max(above, (high - before) / 1024.0);
    benchmark::DoNotOptimize(out[0]);
  }
  state.counters["peak_above_MiB"] = above;
  state.counters["peak_x_data"] = (2.0 * static_cast<double>(n) + above * 1048576.0) / static_cast<double>(n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_OpenEnvelope_Ours(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> msg(n + 4096, 0);
  if (Seal(s, Data(n), msg) != 0) {
    state.SkipWithError("pkiSealEnvelope failed");
    return;
  }
  std::vector<unsigned char> out(n + 16, 0);
  for (auto _ : state) {
    PKI_DATA o = {0, out.data()};
    if (pkiOpenEnvelope(s.hDev, s.hApp, kLabel, kUserPin, static_cast<int32_t>(msg.size()), msg.data(), &o) != 0 ||
        static_cast<size_t>(o.length) != n) {
      state.SkipWithError("pkiOpenEnvelope failed");
      break;
    }
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_ExternalEnvelope_Ours(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char>& data = Data(n);
  std::vector<unsigned char> out(n + 648, 0);
  for (auto _ : state) {
    PKI_DATA o = {0, out.data()};
    if (pkiExternalEnvelopByPubKey(s.hDev, s.hApp, static_cast<int32_t>(n), data.data(),
                                   static_cast<int32_t>(s.spki.size()), s.spki.data(), kExternalSm4, &o) != 0) {
      state.SkipWithError("pkiExternalEnvelopByPubKey failed");
      break;
    }
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_OpenEnvelope_BadPaddingVsWrongKey(benchmark::State& state) {
  static ruvbench::EnvelopeOracle oracle(kFixtures);
  if (!oracle.ok) {
    state.SkipWithError(oracle.error.c_str());
    return;
  }
  double bad = 0, wrong = 0;
  for (auto _ : state) {
    if (!oracle.Measure(21, &bad, &wrong)) {
      state.SkipWithError("an opening did not answer -140106");
      return;
    }
  }
  state.counters["bad_padding_ms"] = bad * 1e3;
  state.counters["wrong_key_ms"] = wrong * 1e3;
  ruvbench::ReportRatio("open_envelope_bad_padding_vs_wrong_key", bad / wrong);
}

// libcrypto's SM4-ECB over the same data, padded as the envelopes pad it.
void BM_EnvelopeSm4Ecb_Libcrypto(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char>& data = Data(n);
  std::vector<unsigned char> out(n + 16);
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EVP_CIPHER* sm4 = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  if (!sm4) {
    state.SkipWithError("no SM4-ECB in libcrypto");
    return;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int a = 0, b = 0;
    if (EVP_EncryptInit_ex2(ctx, sm4, key, nullptr, nullptr) != 1 ||
        EVP_EncryptUpdate(ctx, out.data(), &a, data.data(), static_cast<int>(n)) != 1 ||
        EVP_EncryptFinal_ex(ctx, out.data() + a, &b) != 1) {
      state.SkipWithError("EVP failed");
      break;
    }
    benchmark::DoNotOptimize(out[0]);
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(sm4);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace

BENCHMARK(BM_SealEnvelope_Ours)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenEnvelope_Ours)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenEnvelope_BadPaddingVsWrongKey)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExternalEnvelope_Ours)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnvelopeSm4Ecb_Libcrypto)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

RUV_RATIO("seal_envelope_1MiB_vs_libcrypto_sm4", "BM_SealEnvelope_Ours/1048576/real_time",
          "BM_EnvelopeSm4Ecb_Libcrypto/1048576/real_time");
RUV_RATIO("seal_envelope_64MiB_vs_libcrypto_sm4", "BM_SealEnvelope_Ours/67108864/real_time",
          "BM_EnvelopeSm4Ecb_Libcrypto/67108864/real_time");
RUV_RATIO("open_envelope_1MiB_vs_libcrypto_sm4", "BM_OpenEnvelope_Ours/1048576/real_time",
          "BM_EnvelopeSm4Ecb_Libcrypto/1048576/real_time");
RUV_RATIO("open_envelope_64MiB_vs_libcrypto_sm4", "BM_OpenEnvelope_Ours/67108864/real_time",
          "BM_EnvelopeSm4Ecb_Libcrypto/67108864/real_time");
RUV_RATIO("external_envelope_64MiB_vs_libcrypto_sm4", "BM_ExternalEnvelope_Ours/67108864/real_time",
          "BM_EnvelopeSm4Ecb_Libcrypto/67108864/real_time");
