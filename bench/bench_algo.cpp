// SM3, SM4 ECB and Base64: ours against libcrypto and libgcrypt on the same buffers.
#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "algo/algo.h"
#include "bench_data.h"
#include "core_clock.h"
#include "ratio.h"
#include "razuze.h"

namespace {

using ruvbench::Bytes;

void GcryptReady() {
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

// Once per run, before the first of these benchmarks measures anything: a quarter
// of a second of work, so that the first one does not also pay for the processor
// coming up to speed (every side alike).
void WarmUp() {
  static const bool warm = [] {
    const auto buffer = Bytes(1 << 16, 9);
    unsigned char digest[32];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (std::chrono::steady_clock::now() < end) {
      Sm3Hash(buffer.data(), static_cast<unsigned>(buffer.size()), digest);
      benchmark::DoNotOptimize(digest);
    }
    return true;
  }();
  (void)warm;
}

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// The portable paths, for comparison with the dispatched ones.
struct PortableScope {
  PortableScope() { AlgoForcePortable(true); }
  ~PortableScope() { AlgoForcePortable(false); }
};

// Everything but GFNI: the path of processors with VAES and without GFNI.
struct NoGfniScope {
  NoGfniScope() {
    algo::CpuFeatures f = algo::AllCpuFeatures();
    f.gfni = false;
    algo::RestrictCpuFeatures(f);
  }
  ~NoGfniScope() { algo::RestrictCpuFeatures(algo::AllCpuFeatures()); }
};

// ---- SM3 ----------------------------------------------------------------------

// For long messages, SM3 also in cycles per 64-byte block at the core's clock
// measured after the timed loop (see the 32-bit benchmark for the fewest the
// rounds allow).
template <class Hash>
void Sm3Loop(benchmark::State& state, Hash&& hash) {
  WarmUp();
  const auto data = Bytes(state.range(0), 1);
  unsigned char digest[32];
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    hash(data, digest);
    benchmark::DoNotOptimize(digest);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  if (state.range(0) >= 65536 && state.iterations() > 0) {
    const double blocks = double(state.iterations()) * double(state.range(0)) / 64;
    state.counters["cycles_per_block"] = ruvbench::CoreHz() * seconds / blocks;
  }
}

void BM_Sm3_Ours(benchmark::State& state) {
  Sm3Loop(state, [](const std::vector<unsigned char>& data, unsigned char* digest) {
    Sm3Hash(data.data(), static_cast<unsigned>(data.size()), digest);
  });
}

void BM_Sm3_OursPortable(benchmark::State& state) {
  PortableScope portable;
  BM_Sm3_Ours(state);
}

void BM_Sm3_Libgcrypt(benchmark::State& state) {
  GcryptReady();
  Sm3Loop(state, [](const std::vector<unsigned char>& data, unsigned char* digest) {
    gcry_md_hash_buffer(GCRY_MD_SM3, digest, data.data(), data.size());
  });
}

void BM_Sm3_Libcrypto(benchmark::State& state) {
  WarmUp();
  const auto data = Bytes(state.range(0), 1);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_sm3();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// ---- SM4 ECB (key schedule included on every side) -------------------------------

void BM_Sm4Ecb_Ours(benchmark::State& state) {
  WarmUp();
  const auto data = Bytes(state.range(0), 2);
  std::vector<unsigned char> out(data.size());
  int outLen = 0;
  for (auto _ : state) {
    sm4EncryptECB(kKey, &outLen, data.data(), static_cast<int>(data.size()), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Sm4Ecb_OursPortable(benchmark::State& state) {
  PortableScope portable;
  BM_Sm4Ecb_Ours(state);
}

void BM_Sm4Ecb_OursNoGfni(benchmark::State& state) {
  NoGfniScope noGfni;
  BM_Sm4Ecb_Ours(state);
}

void BM_Sm4Ecb_Libcrypto(benchmark::State& state) {
  WarmUp();
  const auto data = Bytes(state.range(0), 2);
  std::vector<unsigned char> out(data.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = EVP_sm4_ecb();
  int outLen = 0;
  for (auto _ : state) {
    EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &outLen, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Sm4Ecb_Libgcrypt(benchmark::State& state) {
  WarmUp();
  GcryptReady();
  const auto data = Bytes(state.range(0), 2);
  std::vector<unsigned char> out(data.size());
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_ECB, 0) != 0) {
    state.SkipWithError("libgcrypt has no SM4");
    return;
  }
  for (auto _ : state) {
    gcry_cipher_setkey(h, kKey, sizeof kKey);
    gcry_cipher_encrypt(h, out.data(), out.size(), data.data(), data.size());
    benchmark::DoNotOptimize(out.data());
  }
  gcry_cipher_close(h);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// ---- Base64 (libgcrypt has none) ----------------------------------------------

void BM_Base64Encode_Ours(benchmark::State& state) {
  WarmUp();
  const auto data = Bytes(state.range(0), 3);
  std::vector<unsigned char> text((4 * data.size() + 24) / 3);
  for (auto _ : state) {
    PKI_DATA out{0, text.data()};
    pkiBase64Encode(static_cast<int32_t>(data.size()), data.data(), &out);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Base64Encode_OursPortable(benchmark::State& state) {
  PortableScope portable;
  BM_Base64Encode_Ours(state);
}

void BM_Base64Encode_Libcrypto(benchmark::State& state) {
  WarmUp();
  const auto data = Bytes(state.range(0), 3);
  std::vector<unsigned char> text((4 * data.size() + 24) / 3);
  for (auto _ : state) {
    EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The text of range(0) random bytes; throughput counts the decoded bytes.
std::vector<unsigned char> Text(size_t n) {
  const auto data = Bytes(n, 4);
  std::vector<unsigned char> text((4 * n + 24) / 3);
  text.resize(Base64EncodeCore(data.data(), n, reinterpret_cast<char*>(text.data())));
  return text;
}

void BM_Base64Decode_Ours(benchmark::State& state) {
  WarmUp();
  const auto text = Text(state.range(0));
  std::vector<unsigned char> out(text.size() / 4 * 3 + 5);
  for (auto _ : state) {
    PKI_DATA o{0, out.data()};
    pkiBase64Decode(static_cast<int32_t>(text.size()), reinterpret_cast<const char*>(text.data()), &o);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Base64Decode_OursPortable(benchmark::State& state) {
  PortableScope portable;
  BM_Base64Decode_Ours(state);
}

void BM_Base64Decode_Libcrypto(benchmark::State& state) {
  WarmUp();
  const auto text = Text(state.range(0));
  std::vector<unsigned char> out(text.size() / 4 * 3 + 5);
  for (auto _ : state) {
    EVP_DecodeBlock(out.data(), text.data(), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

#define RUV_ALGO_SIZES Arg(64)->Arg(1024)->Arg(1048576)

BENCHMARK(BM_Sm3_Ours)->RUV_ALGO_SIZES;
BENCHMARK(BM_Sm3_OursPortable)->Arg(1048576);
BENCHMARK(BM_Sm3_Libgcrypt)->RUV_ALGO_SIZES;
BENCHMARK(BM_Sm3_Libcrypto)->RUV_ALGO_SIZES;
BENCHMARK(BM_Sm4Ecb_Ours)->RUV_ALGO_SIZES;
BENCHMARK(BM_Sm4Ecb_OursPortable)->Arg(1048576);
BENCHMARK(BM_Sm4Ecb_OursNoGfni)->Arg(1048576);
BENCHMARK(BM_Sm4Ecb_Libcrypto)->RUV_ALGO_SIZES;
BENCHMARK(BM_Sm4Ecb_Libgcrypt)->RUV_ALGO_SIZES;
BENCHMARK(BM_Base64Encode_Ours)->RUV_ALGO_SIZES;
BENCHMARK(BM_Base64Encode_OursPortable)->Arg(1048576);
BENCHMARK(BM_Base64Encode_Libcrypto)->RUV_ALGO_SIZES;
BENCHMARK(BM_Base64Decode_Ours)->RUV_ALGO_SIZES;
BENCHMARK(BM_Base64Decode_OursPortable)->Arg(1048576);
BENCHMARK(BM_Base64Decode_Libcrypto)->RUV_ALGO_SIZES;

RUV_RATIO("sm3_64B_vs_libgcrypt", "BM_Sm3_Ours/64", "BM_Sm3_Libgcrypt/64");
RUV_RATIO("sm3_1KiB_vs_libgcrypt", "BM_Sm3_Ours/1024", "BM_Sm3_Libgcrypt/1024");
RUV_RATIO("sm3_1MiB_vs_libgcrypt", "BM_Sm3_Ours/1048576", "BM_Sm3_Libgcrypt/1048576");
RUV_RATIO("sm3_64B_vs_libcrypto", "BM_Sm3_Ours/64", "BM_Sm3_Libcrypto/64");
RUV_RATIO("sm3_1KiB_vs_libcrypto", "BM_Sm3_Ours/1024", "BM_Sm3_Libcrypto/1024");
RUV_RATIO("sm3_1MiB_vs_libcrypto", "BM_Sm3_Ours/1048576", "BM_Sm3_Libcrypto/1048576");
RUV_RATIO("sm3_portable_1MiB_vs_libgcrypt", "BM_Sm3_OursPortable/1048576", "BM_Sm3_Libgcrypt/1048576");

RUV_RATIO("sm4_ecb_64B_vs_libcrypto", "BM_Sm4Ecb_Ours/64", "BM_Sm4Ecb_Libcrypto/64");
RUV_RATIO("sm4_ecb_1KiB_vs_libcrypto", "BM_Sm4Ecb_Ours/1024", "BM_Sm4Ecb_Libcrypto/1024");
RUV_RATIO("sm4_ecb_1MiB_vs_libcrypto", "BM_Sm4Ecb_Ours/1048576", "BM_Sm4Ecb_Libcrypto/1048576");
RUV_RATIO("sm4_ecb_64B_vs_libgcrypt", "BM_Sm4Ecb_Ours/64", "BM_Sm4Ecb_Libgcrypt/64");
RUV_RATIO("sm4_ecb_1KiB_vs_libgcrypt", "BM_Sm4Ecb_Ours/1024", "BM_Sm4Ecb_Libgcrypt/1024");
RUV_RATIO("sm4_ecb_1MiB_vs_libgcrypt", "BM_Sm4Ecb_Ours/1048576", "BM_Sm4Ecb_Libgcrypt/1048576");
RUV_RATIO("sm4_ecb_nogfni_1MiB_vs_libcrypto", "BM_Sm4Ecb_OursNoGfni/1048576", "BM_Sm4Ecb_Libcrypto/1048576");
RUV_RATIO("sm4_ecb_portable_1MiB_vs_libcrypto", "BM_Sm4Ecb_OursPortable/1048576", "BM_Sm4Ecb_Libcrypto/1048576");

RUV_RATIO("base64_encode_64B_vs_libcrypto", "BM_Base64Encode_Ours/64", "BM_Base64Encode_Libcrypto/64");
RUV_RATIO("base64_encode_1KiB_vs_libcrypto", "BM_Base64Encode_Ours/1024", "BM_Base64Encode_Libcrypto/1024");
RUV_RATIO("base64_encode_1MiB_vs_libcrypto", "BM_Base64Encode_Ours/1048576", "BM_Base64Encode_Libcrypto/1048576");
RUV_RATIO("base64_encode_portable_1MiB_vs_libcrypto", "BM_Base64Encode_OursPortable/1048576",
          "BM_Base64Encode_Libcrypto/1048576");
RUV_RATIO("base64_decode_64B_vs_libcrypto", "BM_Base64Decode_Ours/64", "BM_Base64Decode_Libcrypto/64");
RUV_RATIO("base64_decode_1KiB_vs_libcrypto", "BM_Base64Decode_Ours/1024", "BM_Base64Decode_Libcrypto/1024");
RUV_RATIO("base64_decode_1MiB_vs_libcrypto", "BM_Base64Decode_Ours/1048576", "BM_Base64Decode_Libcrypto/1048576");
RUV_RATIO("base64_decode_portable_1MiB_vs_libcrypto", "BM_Base64Decode_OursPortable/1048576",
          "BM_Base64Decode_Libcrypto/1048576");

}  // namespace
