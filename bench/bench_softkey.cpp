// The software key's SM2 signature through its SKF entry point (module loaded by
// name, as the library loads it) against libgcrypt signing the same value with
// the same key.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include "ratio.h"
#include "softkey_setup.h"

namespace {

using ruvbench::Setup;
Setup& Get() { return ruvbench::SoftKey(); }

void BM_SoftKeySm2Sign_Ours(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  ECCSIGNATUREBLOB sig;
  for (auto _ : state) {
    if (s.sign(s.container, s.e, 32, &sig) != SAR_OK) {
      state.SkipWithError("SKF_ECCSignData failed");
      break;
    }
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SoftKeySm2Sign_Libgcrypt(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state) {
    gcry_sexp_t data = nullptr, sig = nullptr;
    gcry_sexp_build(&data, nullptr, "(data (flags sm2) (hash sm3 %b))", 32, s.e);
    if (gcry_pk_sign(&sig, data, s.key)) {
      state.SkipWithError("gcry_pk_sign failed");
      gcry_sexp_release(data);
      break;
    }
    benchmark::DoNotOptimize(sig);
    gcry_sexp_release(sig);
    gcry_sexp_release(data);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SoftKeySm2Verify_Ours(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (s.verify(s.dev, &s.pub, s.e, 32, &s.signature) != SAR_OK) {
      state.SkipWithError("SKF_ECCVerify failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SoftKeySm2Verify_Libgcrypt(benchmark::State& state) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (gcry_pk_verify(s.sigVal, s.data, s.publicKey) != 0) {
      state.SkipWithError("gcry_pk_verify failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// SM2 decryption of a session key on the key (SKF_ImportSessionKey, as envelopes are
// opened) and encryption to a public key (SKF_ExtECCEncrypt), against
// gcry_pk_decrypt / gcry_pk_encrypt with the same key.
template <bool (Setup::*Op)() const>
void SessionKeyBench(benchmark::State& state, const char* what) {
  Setup& s = Get();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!(s.*Op)()) {
      state.SkipWithError(what);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SoftKeySm2Decrypt_Ours(benchmark::State& state) { SessionKeyBench<&Setup::Unwrap>(state, "SKF_ImportSessionKey failed"); }
void BM_SoftKeySm2Decrypt_Libgcrypt(benchmark::State& state) {
  SessionKeyBench<&Setup::TheirUnwrap>(state, "gcry_pk_decrypt failed");
}
void BM_SoftKeySm2Encrypt_Ours(benchmark::State& state) { SessionKeyBench<&Setup::WrapAgain>(state, "SKF_ExtECCEncrypt failed"); }
void BM_SoftKeySm2Encrypt_Libgcrypt(benchmark::State& state) {
  SessionKeyBench<&Setup::TheirWrap>(state, "gcry_pk_encrypt failed");
}

BENCHMARK(BM_SoftKeySm2Sign_Ours);
BENCHMARK(BM_SoftKeySm2Sign_Libgcrypt);
BENCHMARK(BM_SoftKeySm2Verify_Ours);
BENCHMARK(BM_SoftKeySm2Verify_Libgcrypt);
RUV_RATIO("softkey_sm2_sign_vs_libgcrypt", "BM_SoftKeySm2Sign_Ours", "BM_SoftKeySm2Sign_Libgcrypt");
RUV_RATIO("softkey_sm2_verify_vs_libgcrypt", "BM_SoftKeySm2Verify_Ours", "BM_SoftKeySm2Verify_Libgcrypt");
BENCHMARK(BM_SoftKeySm2Decrypt_Ours);
BENCHMARK(BM_SoftKeySm2Decrypt_Libgcrypt);
BENCHMARK(BM_SoftKeySm2Encrypt_Ours);
BENCHMARK(BM_SoftKeySm2Encrypt_Libgcrypt);
RUV_RATIO("softkey_sm2_decrypt_vs_libgcrypt", "BM_SoftKeySm2Decrypt_Ours", "BM_SoftKeySm2Decrypt_Libgcrypt");
RUV_RATIO("softkey_sm2_encrypt_vs_libgcrypt", "BM_SoftKeySm2Encrypt_Ours", "BM_SoftKeySm2Encrypt_Libgcrypt");

}  // namespace
