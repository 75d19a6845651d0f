// Signatures through the library (the software key behind the driver table, as a
// host program reaches it) against libgcrypt doing the same work directly:
// - an SM2/SM3 signature of a short message: SM3 of Z || data, then the SM2 sign;
// - a PKCS#7 signedData message carrying 1 MiB / 64 MiB of data, against the SM3
//   digest of the same data (the part of the work that grows with it).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../modules/softtoken/vmsoftkey.h"
#include "device/driver.h"
#include "base/log.h"
#include "platform/platform.h"
#include "library_key.h"
#include "pkcs11/cryptoki.h"
#include "ruveduraz-pkcs11.h"
#include "ratio.h"
#include "razuze.h"
#include "scaling.h"

namespace {

const char kApp[] = "BENCH_APP";
const char kUserPin[] = "12345678";
const char kAdminPin[] = "87654321";
const char kLabel[] = "LAB_USERCERT_SIG";
const char kFixtures[] = RUV_FIXTURES_DIR "/../e2e/fixtures/";

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The curve parameters that enter Z (GM/T 0003).
const char kSm2A[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
const char kSm2B[] = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
const char kSm2Gx[] = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
const char kSm2Gy[] = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";

void AppendHex(std::vector<unsigned char>& out, const char* hex) {
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    out.push_back(static_cast<unsigned char>(v(hex[i]) * 16 + v(hex[i + 1])));
  }
}

struct Setup {
  bool ok = false;
  std::string error;
  ruvbench::LibraryKey lib;
  PKI_HANDLE hDev = 0, hApp = 0;
  gcry_sexp_t key = nullptr;
  std::vector<unsigned char> zPrefix;  // ENTL || ID || a || b || Gx || Gy || x || y

  Setup() {
    const char* why = Init();
    ok = why == nullptr;
    if (why) error = why;
  }
  ~Setup() { gcry_sexp_release(key); }

  const char* Init() {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    // The key pair and certificate of a licence holder (an OpenSSL-made fixture).
    const std::vector<unsigned char> cert = ReadAll(std::string(kFixtures) + "holder_o.cer");
    FILE* f = std::fopen((std::string(kFixtures) + "holder_o.key.pem").c_str(), "r");
    if (!f || cert.empty()) return "fixtures missing";
    EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!pkey) return "fixture key unreadable";
    BIGNUM* d = nullptr;
    unsigned char pub[65] = {0};
    size_t pubLen = 0;
    const bool got = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1 &&
                     EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &pubLen) == 1;
    EVP_PKEY_free(pkey);
    if (!got || pubLen != 65) {
      BN_free(d);
      return "fixture key parameters";
    }
    unsigned char dBytes[32];
    BN_bn2binpad(d, dBytes, 32);
    BN_clear_free(d);

    // A software key, formatted by the library, with the pair in LAB_USERCERT.
    ECCPRIVATEKEYBLOB priv;
    std::memset(&priv, 0, sizeof priv);
    priv.BitLen = 256;
    std::memcpy(priv.PrivateKey + 32, dBytes, 32);
    const char* why = lib.Make("BENCHSIGN", kApp, kUserPin, kAdminPin, true, priv, cert);
    std::memset(&priv, 0, sizeof priv);
    hDev = lib.hDev;
    hApp = lib.hApp;
    if (why) return why;

    // The same key for libgcrypt, and the fixed part of Z.
    if (gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve sm2p256v1) (d %b) (q %b)))", 32, dBytes, 65, pub))
      return "no libgcrypt key";
    std::memset(dBytes, 0, sizeof dBytes);
    zPrefix = {0x00, 0x80};
    const char id[] = "1234567812345678";
    zPrefix.insert(zPrefix.end(), id, id + 16);
    for (const char* h : {kSm2A, kSm2B, kSm2Gx, kSm2Gy}) AppendHex(zPrefix, h);
    zPrefix.insert(zPrefix.end(), pub + 1, pub + 65);
    return nullptr;
  }
};

Setup& Get() {
  static Setup s;
  return s;
}

// One message per size, made once (references stay valid: map nodes do not move).
const std::vector<unsigned char>& Message(size_t n) {
  static std::map<size_t, std::vector<unsigned char>> messages;
  std::vector<unsigned char>& v = messages[n];
  if (v.size() != n) {
    v.resize(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
  }
  return v;
}

constexpr size_t kShortMessage = 100;

void BM_SignSm2_Ours(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const std::vector<unsigned char>& data = Message(kShortMessage);
  unsigned char sig[72];
  for (auto _ : state) {
    PKI_DATA out = {sizeof sig, sig};
    if (pkiGetSignature(s.hDev, s.hApp, kLabel, kUserPin, 1, static_cast<int32_t>(data.size()), data.data(), &out) != 0) {
      state.SkipWithError("pkiGetSignature failed");
      break;
    }
    benchmark::DoNotOptimize(sig[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

// The same key and message through the PKCS#11 module, loaded by its path as a host
// loads it: SM3 with Z and the signature on the key, as pkiGetSignature does.
void BM_SignSm2_Pkcs11(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  static CK_FUNCTION_LIST* f = nullptr;
  static CK_SESSION_HANDLE session = 0;
  static CK_OBJECT_HANDLE key = 0;
  if (!f) {
    void* m = plat::LoadModule("ruveduraz-pkcs11.dll");  // libruveduraz-pkcs11.so beside the program
    auto get = m ? reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST**)>(plat::FindSymbol(m, "C_GetFunctionList")) : nullptr;
    CK_SLOT_ID slot = 0;
    CK_ULONG n = 1;
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, const_cast<char*>("LAB_USERCERT"), 12}};
    CK_FUNCTION_LIST* list = nullptr;
    // The module shows the application the setting names.
    std::ofstream(ConfigFilePath(), std::ios::app) << "<PKCS11App>" << kApp << "</PKCS11App>";
    if (!get || get(&list) != CKR_OK || list->C_Initialize(nullptr) != CKR_OK ||
        list->C_GetSlotList(CK_TRUE, &slot, &n) != CKR_OK || n != 1 ||
        list->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK ||
        list->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kUserPin)),
                      std::strlen(kUserPin)) != CKR_OK ||
        list->C_FindObjectsInit(session, t, 2) != CKR_OK || list->C_FindObjects(session, &key, 1, &n) != CKR_OK ||
        n != 1 || list->C_FindObjectsFinal(session) != CKR_OK) {
      state.SkipWithError("the PKCS#11 module's session failed");
      return;
    }
    f = list;
  }
  const std::vector<unsigned char>& data = Message(kShortMessage);
  CK_MECHANISM mech = {RUV_CKM_SM2_SM3, nullptr, 0};
  unsigned char sig[64];
  for (auto _ : state) {
    CK_ULONG n = sizeof sig;
    if (f->C_SignInit(session, &mech, key) != CKR_OK ||
        f->C_Sign(session, const_cast<unsigned char*>(data.data()), data.size(), sig, &n) != CKR_OK) {
      state.SkipWithError("C_Sign failed");
      break;
    }
    benchmark::DoNotOptimize(sig[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SignSm2_Libgcrypt(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const std::vector<unsigned char>& data = Message(kShortMessage);
  for (auto _ : state) {
    unsigned char z[32], e[32];
    gcry_md_hash_buffer(GCRY_MD_SM3, z, s.zPrefix.data(), s.zPrefix.size());
    gcry_md_hd_t md;
    gcry_md_open(&md, GCRY_MD_SM3, 0);
    gcry_md_write(md, z, 32);
    gcry_md_write(md, data.data(), data.size());
    std::memcpy(e, gcry_md_read(md, GCRY_MD_SM3), 32);
    gcry_md_close(md);
    gcry_sexp_t in = nullptr, sig = nullptr;
    gcry_sexp_build(&in, nullptr, "(data (flags sm2) (hash sm3 %b))", 32, e);
    if (gcry_pk_sign(&sig, in, s.key)) {
      state.SkipWithError("gcry_pk_sign failed");
      gcry_sexp_release(in);
      break;
    }
    benchmark::DoNotOptimize(sig);
    gcry_sexp_release(sig);
    gcry_sexp_release(in);
  }
  state.SetItemsProcessed(state.iterations());
}

// Type 1 messages of n bytes signed while the state runs; false after a failure.
bool SignType1(benchmark::State& state, size_t n) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return false;
  }
  const std::vector<unsigned char>& data = Message(n);
  std::vector<unsigned char> out(n + 2048);
  for (auto _ : state) {
    PKI_DATA o = {static_cast<int32_t>(out.size()), out.data()};
    if (pkiGetSignatureForPKCS7(s.hDev, s.hApp, kLabel, 1, kUserPin, 1, static_cast<int32_t>(n), data.data(), &o) != 0) {
      state.SkipWithError("pkiGetSignatureForPKCS7 failed");
      return false;
    }
    benchmark::DoNotOptimize(out[0]);
  }
  return true;
}

void BM_Pkcs7Type1_Ours(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  if (SignType1(state, n)) state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// Short messages counted in signatures, beside the key's raw SM2 signature: what the
// library adds to the key's own work (certificate, digest, container, message).
void BM_Pkcs7Type1Messages_Ours(benchmark::State& state) {
  if (SignType1(state, static_cast<size_t>(state.range(0)))) state.SetItemsProcessed(state.iterations());
}

void BM_KeySm2SignRaw(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  unsigned char e[32];
  for (int i = 0; i < 32; ++i) e[i] = static_cast<unsigned char>(0x3C ^ (i * 5));
  for (auto _ : state) {
    if (!s.lib.RawSign(e)) {
      state.SkipWithError("SKF_ECCSignData failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Resident memory of the process in KiB: the peak since the last reset, and now.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

// Verification of a type 3 message (data and certificate carried) of range(0)
// bytes: the throughput, and the peak resident memory above what the caller holds
// (the message and its data), in MiB, as the counter peak_above_MiB.
void BM_Pkcs7Type3Verify_Ours(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char>& data = Message(n);
  std::vector<unsigned char> msg(n + 4096);
  PKI_DATA o = {static_cast<int32_t>(msg.size()), msg.data()};
  if (pkiGetSignatureForPKCS7(s.hDev, s.hApp, kLabel, 3, kUserPin, 1, static_cast<int32_t>(n), data.data(), &o) != 0) {
    state.SkipWithError("pkiGetSignatureForPKCS7 failed");
    return;
  }
  msg.resize(static_cast<size_t>(o.length));
  double peak = 0;
  for (auto _ : state) {
    const bool reset = ResetPeak();
    const long before = StatusKiB("VmRSS:");
    if (pkiVerifySignatureForPKCS7(s.hDev, s.hApp, 3, 1, 0, nullptr, 0, nullptr, static_cast<int32_t>(msg.size()),
                                   msg.data()) != 0) {
      state.SkipWithError("pkiVerifySignatureForPKCS7 failed");
      break;
    }
    const long high = StatusKiB("VmHWM:");
    if (reset && before > 0 && high > 0) peak = std::max(peak, (high - before) / 1024.0);
  }
  state.counters["peak_above_MiB"] = peak;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// Small PKCS#7 messages signed on one key from one thread and from eight, each
// thread with its own output buffer, as host threads would.
ruvbench::Workload SmallMessageSigner(Setup& s) {
  const std::vector<unsigned char>* data = &Message(kShortMessage);
  return [&s, data] {
    return ruvbench::Operation([&s, data, out = std::vector<unsigned char>(kShortMessage + 2048)]() mutable {
      PKI_DATA o = {static_cast<int32_t>(out.size()), out.data()};
      return pkiGetSignatureForPKCS7(s.hDev, s.hApp, kLabel, 1, kUserPin, 1, static_cast<int32_t>(data->size()),
                                     data->data(), &o) == 0;
    });
  };
}

// What the machine itself allows: a CPU-only operation of a similar length, k*G on
// the SM2 curve through libgcrypt with a context of each thread's own (no random
// numbers, no lock, nothing shared), from one thread and from eight.
struct CurveContext {
  gcry_ctx_t ctx = nullptr;
  gcry_mpi_t k = nullptr;
  gcry_mpi_point_t g = nullptr, r = nullptr;
  CurveContext() {
    if (gcry_mpi_ec_new(&ctx, nullptr, "sm2p256v1")) return;
    g = gcry_mpi_ec_get_point("g", ctx, 1);
    r = gcry_mpi_point_new(0);
    gcry_mpi_scan(&k, GCRYMPI_FMT_HEX, "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8", 0, nullptr);
  }
  ~CurveContext() {
    gcry_mpi_release(k);
    gcry_mpi_point_release(g);
    gcry_mpi_point_release(r);
    gcry_ctx_release(ctx);
  }
  CurveContext(const CurveContext&) = delete;
  CurveContext& operator=(const CurveContext&) = delete;
};

ruvbench::Workload CurveMultiplier() {
  return [] {
    auto c = std::make_shared<CurveContext>();
    return ruvbench::Operation([c] {
      if (!c->ctx || !c->g || !c->k) return false;
      gcry_mpi_ec_mul(c->r, c->k, c->g, c->ctx);
      return true;
    });
  };
}

// Both in the same rounds of alternating batches (200 ms each, the best of five per
// side); counters: operations per second on one thread and on eight, and how much
// more CPU an operation takes on eight than on one.
void BM_Pkcs7Small_Scaling(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  constexpr int kThreads = 8;
  std::vector<ruvbench::Scaling> r;
  for (auto _ : state)
    r = ruvbench::MeasureScaling({SmallMessageSigner(s), CurveMultiplier()}, kThreads, 5, std::chrono::milliseconds(200));
  if (r.size() != 2 || !r[0].ok || !r[1].ok) {
    state.SkipWithError(r.size() == 2 && !r[0].ok ? "pkiGetSignatureForPKCS7 failed" : "libgcrypt curve failed");
    return;
  }
  state.counters["sign_1t_per_s"] = r[0].one;
  state.counters["sign_8t_per_s"] = r[0].many;
  state.counters["sign_cpu_8t_vs_1t"] = r[0].cpuGrowth();
  state.counters["signatures"] = static_cast<double>(r[0].operations);
  state.counters["ecmul_8t_vs_1t"] = r[1].ratio();
  state.counters["ecmul_cpu_8t_vs_1t"] = r[1].cpuGrowth();
  ruvbench::ReportRatio("pkcs7_small_8_threads_vs_1", r[0].ratio());
  ruvbench::ReportRatio("machine_ec_mul_8_threads_vs_1", r[1].ratio());
}

void BM_P7Sm3_Libgcrypt(benchmark::State& state) {
  gcry_check_version(nullptr);
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char>& data = Message(n);
  unsigned char digest[32];
  for (auto _ : state) {
    gcry_md_hash_buffer(GCRY_MD_SM3, digest, data.data(), n);
    benchmark::DoNotOptimize(digest[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace

BENCHMARK(BM_SignSm2_Ours);
BENCHMARK(BM_SignSm2_Libgcrypt);
BENCHMARK(BM_SignSm2_Pkcs11);
BENCHMARK(BM_Pkcs7Type1_Ours)->Arg(1 << 20)->Arg(10 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_P7Sm3_Libgcrypt)->Arg(1 << 20)->Arg(10 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pkcs7Type1Messages_Ours)->Arg(1024);
BENCHMARK(BM_KeySm2SignRaw);
RUV_RATIO("pkcs7_sign_1KiB_vs_key_sm2_sign", "BM_Pkcs7Type1Messages_Ours/1024", "BM_KeySm2SignRaw");
RUV_RATIO("pkcs7_sign_10MiB_vs_libgcrypt_sm3", "BM_Pkcs7Type1_Ours/10485760", "BM_P7Sm3_Libgcrypt/10485760");
BENCHMARK(BM_Pkcs7Type3Verify_Ours)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
RUV_RATIO("pkcs7_type3_verify_64MiB_vs_sm3", "BM_Pkcs7Type3Verify_Ours/67108864", "BM_P7Sm3_Libgcrypt/67108864");
BENCHMARK(BM_Pkcs7Small_Scaling)->Iterations(1)->Unit(benchmark::kMillisecond);
RUV_RATIO("sign_sm2_vs_libgcrypt", "BM_SignSm2_Ours", "BM_SignSm2_Libgcrypt");
RUV_RATIO("pkcs11_sm2_sign_vs_library_sign", "BM_SignSm2_Pkcs11", "BM_SignSm2_Ours");
RUV_RATIO("pkcs7_type1_1MiB_vs_sm3", "BM_Pkcs7Type1_Ours/1048576", "BM_P7Sm3_Libgcrypt/1048576");
RUV_RATIO("pkcs7_type1_64MiB_vs_sm3", "BM_Pkcs7Type1_Ours/67108864", "BM_P7Sm3_Libgcrypt/67108864");
