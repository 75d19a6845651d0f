// SM2 signing and verification (GB/T 32918.2) on a fixed-base table of the
// generator: libgcrypt's gcry_pk_sign spends most of its time on a generic k*G, the
// table makes that a walk of 64 point additions. Signing is libgcrypt's curve and MPI
// code; verification and the multiplications of encryption and decryption are the
// key's own arithmetic (sm2curve.cpp), on the same table for multiples of G.
// Values are 32-byte big-endian.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vmsk {

// x coordinate of k*G; false when k is not in [1, n-1].
bool Sm2BaseMulX(const uint8_t k[32], uint8_t x[32]);

// (1 + d)^-1 mod n, kept with an opened key; false when d is not in [1, n-2].
bool Sm2SignInverse(const uint8_t d[32], uint8_t inv[32]);

// Source of the nonce of one signing attempt: 32 bytes, used as k when they lie in
// [1, n-1], else drawn again.
using Sm2NonceFn = void (*)(void* ctx, uint8_t k[32]);

// The nonces of a signature without a source of its own: the HMAC-DRBG of RFC 6979
// (on HMAC-SM3) seeded with d, e and `extra`. The signer gives a secret drawn once
// per process and a counter as `extra`, so that nonces are unpredictable without
// drawing random numbers (and taking libgcrypt's random-pool lock) per signature,
// and differ between signatures of the same value.
class Sm2NonceDrbg {
 public:
  Sm2NonceDrbg(const uint8_t d[32], const uint8_t e[32], const uint8_t* extra, size_t extraLen);
  ~Sm2NonceDrbg();
  Sm2NonceDrbg(const Sm2NonceDrbg&) = delete;
  Sm2NonceDrbg& operator=(const Sm2NonceDrbg&) = delete;
  // The next candidate: a fresh 32-byte block of the generator.
  void Next(uint8_t k[32]);
  static void NextOf(void* self, uint8_t k[32]) { static_cast<Sm2NonceDrbg*>(self)->Next(k); }

 private:
  void Update(const uint8_t* const* parts, const size_t* lens, int count, uint8_t separator);
  uint8_t key_[32];
  uint8_t v_[32];
  bool first_ = true;
};

// HMAC-SM3 of the concatenation of `count` parts, on libgcrypt's one-shot digest
// (which opens no context and polls no entropy).
void HmacSm3(const uint8_t key[32], const uint8_t* const* parts, const size_t* lens, int count, uint8_t out[32]);

// Signs the 32-byte value e (already hashed over Z and the message) with d, given
// dInv = (1 + d)^-1 mod n. Draws a new k while r = 0, r + k = n or s = 0; false after
// kMaxSm2SignAttempts attempts without a signature (a broken nonce source). Without a
// nonce source, the nonces come from Sm2NonceDrbg(d, e, extra).
constexpr int kMaxSm2SignAttempts = 32;
bool Sm2SignFast(const uint8_t d[32], const uint8_t dInv[32], const uint8_t e[32], uint8_t r[32], uint8_t s[32],
                 Sm2NonceFn nonce = nullptr, void* nonceCtx = nullptr, const uint8_t* extra = nullptr,
                 size_t extraLen = 0);

// The affine point (2j + 1) * 16^i * G of the signing table (i < 64, j < 8), for
// verification; false when the table could not be made.
bool Sm2BaseTablePoint(int i, int j, uint8_t x[32], uint8_t y[32]);

// SM2 verification (GB/T 32918.2, sm2curve.cpp) of (r, s) over e with the public
// point (qx, qy), which the caller has checked to lie on the curve.
bool Sm2VerifyFast(const uint8_t qx[32], const uint8_t qy[32], const uint8_t e[32], const uint8_t r[32],
                   const uint8_t s[32]);
// True when 0 <= x, y < p and y^2 = x^3 + ax + b (the curve has no point of small order).
bool Sm2OnCurveFast(const uint8_t x[32], const uint8_t y[32]);

// k*P and k*G (affine, 32-byte coordinates), constant-time in k as the signing is: for
// the private key of a decryption and the nonce of an encryption. P must lie on the
// curve (checked by the caller). False when k is not in [1, n-1].
bool Sm2MulCt(const uint8_t k[32], const uint8_t px[32], const uint8_t py[32], uint8_t x[32], uint8_t y[32]);
bool Sm2BaseMulCt(const uint8_t k[32], uint8_t x[32], uint8_t y[32]);

}  // namespace vmsk
