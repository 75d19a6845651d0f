// The 32-bit benchmark: the product as it runs (the Windows build, under Wine here)
// against libgcrypt i686, linked statically into the same process, and a textbook
// Base64 table codec built with the same flags. Google Benchmark has no mingw
// build, so this program times by itself: batches of at least 60 ms, ours and
// theirs alternating, the best of ten batches of each side counts. It
// prints one line per operation and the RATIO lines of the native benchmark
// (ours / theirs throughput, higher is better for us).
#include <gcrypt.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "razuze.h"
#include "bench_data.h"
#include "core_clock.h"
#include "envelope_oracle.h"
#include "library_key.h"
#include "softkey_setup.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile unsigned char g_sink;

using ruvbench::Bytes;

// Operations per second in one batch of at least 60 ms.
double Batch(const std::function<void()>& op) {
  long count = 0;
  const auto t0 = Clock::now();
  auto t1 = t0;
  do {
    op();
    ++count;
    t1 = Clock::now();
  } while (t1 - t0 < std::chrono::milliseconds(60));
  return count / std::chrono::duration<double>(t1 - t0).count();
}

struct Comparison {
  const char* name;
  double unitsPerOp;  // bytes, or 1 for signatures
  std::function<void()> ours, theirs;
  std::function<void()> before, after;  // around our side (forcing a path)
};

struct Best {
  double ours, theirs;  // operations per second
};

// Batches of ours and theirs alternate (a busy machine slows both alike), ten of
// each after a warm-up; the best batch of each side counts.
Best Run(const Comparison& c) {
  double ours = 0, theirs = 0;
  for (int round = 0; round < 11; ++round) {
    if (c.before) c.before();
    const double a = Batch(c.ours);
    if (c.after) c.after();
    const double b = Batch(c.theirs);
    if (round == 0) continue;  // warm-up
    if (a > ours) ours = a;
    if (b > theirs) theirs = b;
  }
  const bool bytes = c.unitsPerOp > 1;
  std::printf("%-44s ours %10.1f %s  theirs %10.1f %s\n", c.name, bytes ? ours * c.unitsPerOp / 1e6 : ours,
              bytes ? "MB/s" : "op/s", bytes ? theirs * c.unitsPerOp / 1e6 : theirs, bytes ? "MB/s" : "op/s");
  std::printf("RATIO %s %.3f\n", c.name, ours / theirs);
  std::fflush(stdout);
  return {ours, theirs};
}

// How close SM3 comes to what the algorithm allows. Each round's new E depends on
// the last E through at least seven operations in rounds 16-63 (E & F and ~E & G,
// two additions to join them with H + W and with SS1 = rol(rol(A, 12) + E + T, 7),
// then P0's two rotations and two XORs, of which one pair runs side by side) and
// six in rounds 0-15 (one XOR for GG): 16 * 6 + 48 * 7 = 432 cycles per 64-byte
// block on a processor whose simple operations take one cycle, however many of
// them it runs at once. Above that, only the other implementation's overhead is
// left to win.
void PrintSm3Cycles(const Best& b, double bytesPerOp) {
  const double hz = ruvbench::CoreHz();
  const double blocks = bytesPerOp / 64;
  std::printf("sm3 cycles per 64-byte block at %.2f GHz: ours %.0f, theirs %.0f (the rounds' chain allows no fewer "
              "than 432)\n",
              hz / 1e9, hz / (b.ours * blocks), hz / (b.theirs * blocks));
  std::fflush(stdout);
}

// ---- The textbook Base64 codec: one table lookup per character ---------------------

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t TableEncode(const unsigned char* in, size_t n, char* out) {
  char* o = out;
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (n - i) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (n - i == 2 ? uint32_t(in[i + 1]) << 8 : 0u);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = n - i == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
  }
  *o = 0;
  return static_cast<size_t>(o - out);
}

struct DecodeTable {
  int8_t v[256];
  DecodeTable() {
    std::memset(v, -1, sizeof v);
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    v['='] = 0;
  }
};
const DecodeTable kDecode;

// Length of the result, or -1 for a character outside the alphabet.
long TableDecode(const unsigned char* text, size_t n, unsigned char* out) {
  unsigned char* o = out;
  for (size_t i = 0; i + 4 <= n; i += 4, o += 3) {
    const int a = kDecode.v[text[i]], b = kDecode.v[text[i + 1]], c = kDecode.v[text[i + 2]], d = kDecode.v[text[i + 3]];
    if ((a | b | c | d) < 0) return -1;
    const uint32_t w = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    o[0] = static_cast<unsigned char>(w >> 16);
    o[1] = static_cast<unsigned char>(w >> 8);
    o[2] = static_cast<unsigned char>(w);
  }
  long len = static_cast<long>(o - out);
  if (n >= 1 && text[n - 1] == '=') --len;
  if (n >= 2 && text[n - 2] == '=') --len;
  return len;
}

void Restrict(bool gfni) {
  algo::CpuFeatures f = algo::AllCpuFeatures();
  f.gfni = gfni;
  algo::RestrictCpuFeatures(f);
}

void OnlyBmi2() {
  algo::CpuFeatures f;
  f.bmi2 = true;
  algo::RestrictCpuFeatures(f);
}

// libgcrypt's notes (its Windows entropy gatherer talks about disk statistics) stay out
// of the table.
void Quiet(void*, int, const char*, va_list) {}

std::vector<unsigned char> ReadFixture(const char* name) {
  std::ifstream in(std::string(RUV_FIXTURES_DIR "/../e2e/fixtures/") + name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Null on success, else what failed.
template <class Wanted>
const char* LibraryRuns(const Wanted& wanted) {
  const char kApp[] = "BENCH32_APP", kPin[] = "12345678", kLabel[] = "LAB_USERCERT_SIG", kEncLabel[] = "LAB_USERCERT_ENC";
  const std::vector<unsigned char> cert = ReadFixture("holder_cn.cer"), raw = ReadFixture("holder_cn.sm2raw");
  if (cert.empty() || raw.size() < 32) return "fixtures missing";
  ECCPRIVATEKEYBLOB priv;
  std::memset(&priv, 0, sizeof priv);
  priv.BitLen = 256;
  std::memcpy(priv.PrivateKey + 32, raw.data(), 32);
  static ruvbench::LibraryKey key;
  const char* why = key.Make("BENCH32", kApp, kPin, "87654321", true, priv, cert);
  if (!why) why = key.Place(false, &priv, sizeof priv, cert);
  std::memset(&priv, 0, sizeof priv);
  if (why) return why;
  const PKI_HANDLE dev = key.hDev, app = key.hApp;

  bool failed = false;
  const size_t kKiB = 1024, kMiB = 1 << 20, k10MiB = 10 << 20;
  const auto doc = Bytes(k10MiB, 0xD0C);
  std::vector<unsigned char> out(k10MiB + 4096), sealed(kMiB + 4096), opened(kMiB + 16), ecb(kMiB + 16);
  auto p7 = [&](size_t n) {
    return [&, n] {
      PKI_DATA o = {static_cast<int32_t>(out.size()), out.data()};
      failed |= pkiGetSignatureForPKCS7(dev, app, kLabel, 1, kPin, 1, static_cast<int32_t>(n), doc.data(), &o) != 0;
    };
  };
  unsigned char e[32];
  for (int i = 0; i < 32; ++i) e[i] = static_cast<unsigned char>(0x3C ^ (i * 5));
  int32_t sealedLen = 0;
  auto seal = [&] {
    PKI_DATA o = {static_cast<int32_t>(sealed.size()), sealed.data()};
    failed |= pkiSealEnvelope(dev, app, static_cast<int32_t>(cert.size()), cert.data(), 0x6614,
                              static_cast<int32_t>(kMiB), doc.data(), &o) != 0;
    sealedLen = o.length;
  };
  seal();
  auto open = [&] {
    PKI_DATA o = {0, opened.data()};
    failed |= pkiOpenEnvelope(dev, app, kEncLabel, kPin, sealedLen, sealed.data(), &o) != 0 ||
              o.length != static_cast<int32_t>(kMiB);
  };
  // The envelopes' content padded to whole blocks, as they encrypt it.
  const unsigned char sm4Key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  gcry_cipher_hd_t sm4 = nullptr;
  gcry_cipher_open(&sm4, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_ECB, 0);
  std::memcpy(ecb.data(), doc.data(), kMiB);
  std::memset(ecb.data() + kMiB, 16, 16);
  auto theirEcb = [&](bool encrypt) {
    return [&, encrypt] {
      gcry_cipher_setkey(sm4, sm4Key, sizeof sm4Key);
      if (encrypt) {
        gcry_cipher_encrypt(sm4, out.data(), kMiB + 16, ecb.data(), kMiB + 16);
      } else {
        gcry_cipher_decrypt(sm4, out.data(), kMiB + 16, ecb.data(), kMiB + 16);
      }
      g_sink = out[0];
    };
  };
  unsigned char digest[32];
  const Comparison runs[] = {
      {"pkcs7_sign_1KiB_vs_key_sm2_sign", 1.0, p7(kKiB), [&] { failed |= !key.RawSign(e); }, nullptr, nullptr},
      {"pkcs7_sign_10MiB_vs_libgcrypt_sm3", double(k10MiB), p7(k10MiB),
       [&] {
         gcry_md_hash_buffer(GCRY_MD_SM3, digest, doc.data(), k10MiB);
         g_sink = digest[0];
       },
       nullptr, nullptr},
      {"seal_envelope_1MiB_vs_libgcrypt_sm4", double(kMiB), seal, theirEcb(true), nullptr, nullptr},
      {"open_envelope_1MiB_vs_libgcrypt_sm4", double(kMiB), open, theirEcb(false), nullptr, nullptr},
  };
  for (const Comparison& c : runs)
    if (wanted(c)) Run(c);
  gcry_cipher_close(sm4);
  return failed ? "a library call failed" : nullptr;
}

}  // namespace

// Optional argument: run only the comparisons whose name contains it.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  auto wanted = [&](const Comparison& c) { return only.empty() || std::string(c.name).find(only) != std::string::npos; };
  gcry_set_log_handler(Quiet, nullptr);
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

  const algo::CpuFeatures cpu = algo::DetectedCpuFeatures();
  std::printf("32-bit process; offered: avx %d avx2 %d bmi2 %d aesni %d vaes %d gfni %d avx512 %d\n", cpu.avx, cpu.avx2,
              cpu.bmi2, cpu.aesni, cpu.vaes, cpu.gfni, cpu.avx512);

  const size_t kMiB = 1 << 20;
  const auto data = Bytes(kMiB, 1);
  std::vector<unsigned char> out(2 * kMiB);
  unsigned char digest[32];
  int outLen = 0;
  const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  gcry_cipher_hd_t sm4 = nullptr;
  gcry_cipher_open(&sm4, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_ECB, 0);

  auto sm3Ours = [&] {
    Sm3Hash(data.data(), static_cast<unsigned>(data.size()), digest);
    g_sink = digest[0];
  };
  auto sm3Theirs = [&] {
    gcry_md_hash_buffer(GCRY_MD_SM3, digest, data.data(), data.size());
    g_sink = digest[0];
  };
  // Key schedule included on both sides.
  auto sm4Ours = [&](size_t n) {
    return [&, n] {
      sm4EncryptECB(key, &outLen, data.data(), static_cast<int>(n), out.data());
      g_sink = out[0];
    };
  };
  auto sm4Theirs = [&](size_t n) {
    return [&, n] {
      gcry_cipher_setkey(sm4, key, sizeof key);
      gcry_cipher_encrypt(sm4, out.data(), n, data.data(), n);
      g_sink = out[0];
    };
  };
  auto all = [] { algo::RestrictCpuFeatures(algo::AllCpuFeatures()); };

  std::string text(2 * kMiB, '\0');
  text.resize(Base64EncodeCore(data.data(), data.size(), &text[0]));
  auto b64EncOurs = [&] {
    PKI_DATA o{0, out.data()};
    pkiBase64Encode(static_cast<int32_t>(data.size()), data.data(), &o);
    g_sink = out[0];
  };
  auto b64EncTheirs = [&] {
    TableEncode(data.data(), data.size(), reinterpret_cast<char*>(out.data()));
    g_sink = out[0];
  };
  auto b64DecOurs = [&] {
    PKI_DATA o{0, out.data()};
    pkiBase64Decode(static_cast<int32_t>(text.size()), text.data(), &o);
    g_sink = out[0];
  };
  auto b64DecTheirs = [&] {
    TableDecode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
    g_sink = out[0];
  };

  const Comparison comparisons[] = {
      {"sm3_1MiB_vs_libgcrypt", double(kMiB), sm3Ours, sm3Theirs, all, nullptr},
      {"sm3_bmi2_1MiB_vs_libgcrypt", double(kMiB), sm3Ours, sm3Theirs, [] { OnlyBmi2(); }, all},
      {"sm3_portable_1MiB_vs_libgcrypt", double(kMiB), sm3Ours, sm3Theirs, [] { AlgoForcePortable(true); }, all},
      {"sm4_ecb_1KiB_vs_libgcrypt", 1024.0, sm4Ours(1024), sm4Theirs(1024), all, nullptr},
      {"sm4_ecb_1MiB_vs_libgcrypt", double(kMiB), sm4Ours(kMiB), sm4Theirs(kMiB), all, nullptr},
      {"sm4_ecb_nogfni_1MiB_vs_libgcrypt", double(kMiB), sm4Ours(kMiB), sm4Theirs(kMiB), [] { Restrict(false); },
       all},
      {"sm4_ecb_portable_1MiB_vs_libgcrypt", double(kMiB), sm4Ours(kMiB), sm4Theirs(kMiB),
       [] { AlgoForcePortable(true); }, all},
      {"base64_encode_1MiB_vs_table", double(kMiB), b64EncOurs, b64EncTheirs, all, nullptr},
      {"base64_decode_1MiB_vs_table", double(kMiB), b64DecOurs, b64DecTheirs, all, nullptr},
  };
  // The paths the dispatch takes with nothing forced.
  all();
  sm3Ours();
  sm4Ours(kMiB)();
  b64EncOurs();
  b64DecOurs();
  std::printf("paths: SM3 %s, SM4 %s, Base64 %s / %s\n", algo::LastPath(algo::Algo::kSm3),
              algo::LastPath(algo::Algo::kSm4), algo::LastPath(algo::Algo::kBase64Encode),
              algo::LastPath(algo::Algo::kBase64Decode));
  for (const Comparison& c : comparisons) {
    if (!wanted(c)) continue;
    const Best b = Run(c);
    if (std::strcmp(c.name, "sm3_1MiB_vs_libgcrypt") == 0) PrintSm3Cycles(b, c.unitsPerOp);
  }
  gcry_cipher_close(sm4);

  // Opening for an RSA recipient: a malformed session-key block against a wrong key,
  // median times of alternating openings (no libgcrypt side).
  if (only.empty() || std::string("open_envelope_bad_padding_vs_wrong_key").find(only) != std::string::npos) {
    ruvbench::EnvelopeOracle oracle(RUV_FIXTURES_DIR "/../e2e/fixtures/");
    double bad = 0, wrong = 0;
    if (!oracle.ok) {
      std::printf("envelope oracle: %s\n", oracle.error.c_str());
    } else if (!oracle.Measure(21, &bad, &wrong)) {
      std::printf("envelope oracle: an opening did not answer -140106\n");
    } else {
      std::printf("%-44s bad padding %8.2f ms  wrong key %8.2f ms\n", "open_envelope_bad_padding_vs_wrong_key",
                  bad * 1e3, wrong * 1e3);
      std::printf("RATIO open_envelope_bad_padding_vs_wrong_key %.3f\n", bad / wrong);
    }
    std::fflush(stdout);
  }

  // The library's exported functions on a software key (holder_cn's SM2 pair as the
  // signature and the encryption pair), against the key's raw signature and
  // libgcrypt's SM3 and SM4-ECB over the same data.
  if (only.empty() || only.find("pkcs7") != std::string::npos || only.find("envelope_1MiB") != std::string::npos) {
    const char* why = LibraryRuns(wanted);
    if (why) {
      std::printf("library key: %s\n", why);
      return 1;
    }
  }

  // The software key through its SKF entry points, against libgcrypt with the same key.
  if (!only.empty() && only.find("softkey") == std::string::npos) return 0;
  ruvbench::Setup& s = ruvbench::SoftKey();
  if (!s.ok) {
    std::printf("software key: %s\n", s.error.c_str());
    return 1;
  }
  ECCSIGNATUREBLOB sig;
  bool failed = false;
  const Comparison keyComparisons[] = {
      {"softkey_sm2_sign_vs_libgcrypt", 1.0,
       [&] { failed |= s.sign(s.container, s.e, 32, &sig) != SAR_OK; },
       [&] {
         gcry_sexp_t data = nullptr, sv = nullptr;
         gcry_sexp_build(&data, nullptr, "(data (flags sm2) (hash sm3 %b))", 32, s.e);
         failed |= gcry_pk_sign(&sv, data, s.key) != 0;
         gcry_sexp_release(sv);
         gcry_sexp_release(data);
       },
       nullptr, nullptr},
      {"softkey_sm2_verify_vs_libgcrypt", 1.0,
       [&] { failed |= s.verify(s.dev, &s.pub, s.e, 32, &s.signature) != SAR_OK; },
       [&] { failed |= gcry_pk_verify(s.sigVal, s.data, s.publicKey) != 0; }, nullptr, nullptr},
      // A session key decrypted on the key as envelopes open theirs, and encrypted to a
      // public key, against gcry_pk_decrypt / gcry_pk_encrypt.
      {"softkey_sm2_decrypt_vs_libgcrypt", 1.0, [&] { failed |= !s.Unwrap(); }, [&] { failed |= !s.TheirUnwrap(); },
       nullptr, nullptr},
      {"softkey_sm2_encrypt_vs_libgcrypt", 1.0, [&] { failed |= !s.WrapAgain(); }, [&] { failed |= !s.TheirWrap(); },
       nullptr, nullptr},
  };
  for (const Comparison& c : keyComparisons) {
    if (wanted(c)) Run(c);
  }
  if (failed) std::printf("a signature operation failed\n");
  return failed ? 1 : 0;
}
