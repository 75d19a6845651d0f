// Cryptography of the software key: random numbers, SM3/SHA digests, SM2, RSA, the
// symmetric ciphers, PIN-based key wrapping and the sealing of private keys at rest,
// from libgcrypt except the SM2 curve arithmetic and SM4, which are the key's own
// and the library's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "common/secure.h"
#include "skf.h"

struct gcry_sexp;
struct gcry_md_handle;

namespace vmsk {

// Memory for secrets: on Linux whole pages kept out of core dumps (MADV_DONTDUMP)
// and locked in memory where the system allows it; wiped before it is given back.
void* SecureAlloc(size_t n);
void SecureFree(void* p, size_t n);

// Bytes that are wiped when released (keys, PINs, plaintext private keys), kept
// in the pages above.
struct SecurePages {
  static void* Allocate(size_t bytes) { return SecureAlloc(bytes); }
  static void Release(void* p, size_t bytes) noexcept { SecureFree(p, bytes); }
};
template <class T>
using WipingAllocator = ruv::WipingAllocator<T, SecurePages>;

using Bytes = std::vector<uint8_t>;
using SecBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// The tree's one wipe (common/secure.h), under the module's name.
inline void Wipe(void* p, size_t n) { ruv::SecureZero(p, n); }
void InitCrypto();
void RandomBytes(uint8_t* out, size_t n);
// Random bytes for the key's callers (SKF_GenRandom: challenges, session keys), from
// an HMAC-DRBG over the process's secret and a counter, as the signatures' nonces:
// drawing from libgcrypt's generator polls the system's entropy sources at each
// call, which under Windows costs more than an envelope's whole encryption.
void CallerRandomBytes(uint8_t* out, size_t n);
uint64_t RandomU64();

// ---- Digests -----------------------------------------------------------------
// SGD_SM3 / SGD_SHA1 / SGD_SHA256 to the libgcrypt identifier; 0 when unknown.
int DigestAlgo(ULONG sgdId);
size_t DigestLength(ULONG sgdId);
// A fresh libgcrypt digest context of `algo`, reused where one is idle: opening one
// polls entropy under libgcrypt's random-pool lock, which every signing thread would
// wait for. Null when none can be opened. Release hands it back (reset).
gcry_md_handle* AcquireDigest(int algo);
void ReleaseDigest(gcry_md_handle* md);
void Sm3(const uint8_t* data, size_t n, uint8_t out[32]);
void Sha256(const uint8_t* data, size_t n, uint8_t out[32]);

// ---- SM2 ------------------------------------------------------------------------
struct Sm2Point {
  uint8_t x[32];
  uint8_t y[32];
};
// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
void Sm2Z(const Sm2Point& pub, const uint8_t* id, size_t idLen, uint8_t z[32]);
bool Sm2IsOnCurve(const Sm2Point& p);
// d in [1, n-2]; computes d*G.
bool Sm2PublicFromPrivate(const uint8_t d[32], Sm2Point& pub);
bool Sm2Generate(SecBytes& d, Sm2Point& pub);
bool Sm2Verify(const Sm2Point& pub, const uint8_t e[32], const uint8_t r[32], const uint8_t s[32]);
bool Sm2Encrypt(const Sm2Point& pub, const uint8_t* msg, size_t n, Sm2Point& c1, uint8_t c3[32], uint8_t* c2);
bool Sm2PointFromBlob(const ECCPUBLICKEYBLOB& blob, Sm2Point& p);
void Sm2PointToBlob(const Sm2Point& p, ECCPUBLICKEYBLOB& blob);

// ---- RSA ------------------------------------------------------------------------------
// Values big-endian without leading zeros, except where said.
struct RsaPrivate {
  uint32_t bits = 0;
  SecBytes n, e, d, p, q, dp, dq, qinv;  // PKCS#1 order: p = prime1, qinv = q^-1 mod p
};
bool RsaGenerate(uint32_t bits, RsaPrivate& key);
// From the blob; checks that n = p*q and that the private exponent inverts e.
ULONG RsaFromBlob(const RSAPRIVATEKEYBLOB& blob, RsaPrivate& key, bool requirePrimes);
void RsaToBlob(const RsaPrivate& key, RSAPRIVATEKEYBLOB& blob);
void RsaToPublicBlob(const RsaPrivate& key, RSAPUBLICKEYBLOB& blob);
// Modulus (stripped) and exponent of a public blob; SAR_INVALIDPARAMERR when malformed.
ULONG RsaPublicFromBlob(const RSAPUBLICKEYBLOB& blob, Bytes& n, Bytes& e);
// out = in^e mod n, in and out of k = modulus bytes; SAR_INDATAERR when in >= n.
ULONG RsaPublicRaw(const Bytes& n, const Bytes& e, const uint8_t* in, uint8_t* out);

// ---- Private keys in use -----------------------------------------------------------------
// A private key ready for use: what an operation needs (the libgcrypt key object of
// RSA, (1 + d)^-1 of SM2) is made once, when the key is opened, so an operation does
// no parsing and no disk I/O.
class PrivateKey {
 public:
  ~PrivateKey();
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;

  static std::shared_ptr<PrivateKey> FromSm2(const uint8_t d[32]);
  static std::shared_ptr<PrivateKey> FromRsa(const RsaPrivate& key);

  ULONG alg() const { return alg_; }
  size_t modulusBytes() const { return k_; }
  const Sm2Point& sm2Public() const { return pub_; }

  bool Sm2Sign(const uint8_t e[32], uint8_t r[32], uint8_t s[32]) const;
  // Plaintext length = c2 length; false when C1 is off the curve or C3 does not match.
  bool Sm2Decrypt(const Sm2Point& c1, const uint8_t c3[32], const uint8_t* c2, size_t n, uint8_t* out) const;
  // Raw private operation on k bytes; SAR_INDATAERR when in >= n.
  ULONG RsaPrivateRaw(const uint8_t* in, uint8_t* out) const;
  // Decrypts a PKCS#1 v1.5 encryption block (k bytes in) that must hold a key of
  // exactly keyLen bytes, without telling anyone whether it did: the block is
  // checked in constant time, and a malformed block or a key of another length
  // gives a pseudo-random key derived from the private key and the ciphertext
  // instead, the same one each time. SAR_INDATAERR only when in >= n, which the
  // modulus tells anyway.
  ULONG RsaDecryptKey(const uint8_t* in, size_t keyLen, uint8_t* out) const;

 private:
  PrivateKey() = default;
  ULONG alg_ = 0;
  gcry_sexp* sexp_ = nullptr;
  Sm2Point pub_{};
  SecBytes d_;     // SM2: the private key
  SecBytes dInv_;  // SM2: (1 + d)^-1 mod n, for signing
  size_t k_ = 0;
  Bytes n_;
  uint8_t rejectKey_[32] = {};  // RSA: SHA-256 of d, the key of the replacement keys
};

// PKCS#1 v1.5: block type 1 (signature) and 2 (encryption) of k bytes around data.
bool Pkcs1Pad(int type, const uint8_t* data, size_t n, size_t k, uint8_t* out);
// Block type 2 of k bytes holding exactly keyLen bytes, in constant time: out gets
// them when the block is well formed, else `replacement` (keyLen bytes). The
// result says which, for tests only: callers must not branch on it.
bool Pkcs1UnpadKeyOrReplace(const uint8_t* block, size_t k, size_t keyLen, const uint8_t* replacement, uint8_t* out);

// ---- Symmetric ciphers ---------------------------------------------------------------------
struct SymAlg {
  ULONG id = 0;
  int cipher = 0;      // libgcrypt cipher
  int mode = 0;        // libgcrypt mode
  size_t keyLen = 0;
  size_t block = 0;    // 1 for the stream cipher
  bool cbc = false;
};
// SGD identifier (SM1 and SSF33 run as SM4) to the cipher; false when not supported.
bool LookupSymAlg(ULONG id, SymAlg& alg);

// One pass of a cipher over whole blocks (ECB, CBC) or bytes (RC4), keeping its
// chaining state between calls. SM4 runs on the library's kernels (the fastest path
// the processor has); the other ciphers on libgcrypt.
class CipherRun {
 public:
  CipherRun() = default;
  ~CipherRun();
  CipherRun(const CipherRun&) = delete;
  CipherRun& operator=(const CipherRun&) = delete;
  bool Start(const SymAlg& alg, const uint8_t* key, const uint8_t* iv);
  bool Encrypt(uint8_t* data, size_t n);
  bool Decrypt(uint8_t* data, size_t n);
  bool started() const { return hd_ != nullptr || sm4_; }
  void Reset();

 private:
  bool Sm4Run(uint8_t* data, size_t n, bool encrypt);
  void* hd_ = nullptr;
  bool sm4_ = false;
  bool cbc_ = false;
  algo::Sm4Key enc_{}, dec_{};
  uint8_t iv_[16] = {};
};

// ---- Key wrapping at rest ------------------------------------------------------------------------
// How a PIN becomes a key. Keys made before Argon2id keep PBKDF2 until their PIN changes.
enum : uint32_t { kKdfPbkdf2Sha256 = 1, kKdfArgon2id = 2 };
struct KdfParams {
  uint32_t kdf = kKdfArgon2id;
  uint32_t passes = 1;         // PBKDF2: iterations; Argon2id: time cost
  uint32_t memoryKiB = 65536;  // Argon2id only
  uint32_t lanes = 1;          // Argon2id only
};
// New wrappings: Argon2id over 64 MiB, one pass; VMSOFTTOGM_KDF_MEMORY (KiB) may
// raise the memory up to 131072. Only a build for the test suites (VMSOFTTOGM_TEST_KDF)
// lets it go below the default, down to 8192: the environment of a host is no place
// from which to make PINs cheaper to guess.
KdfParams DefaultKdf();
constexpr uint32_t kKdfMinMemoryKiB = 8192, kKdfMaxMemoryKiB = 131072;
// The memory a setting of VMSOFTTOGM_KDF_MEMORY gives: the number when it is
// within [floorKiB, kKdfMaxMemoryKiB], else `fallback`.
inline uint32_t KdfMemoryFromSetting(const std::string& setting, uint32_t floorKiB, uint32_t fallback) {
  if (setting.empty() || setting.size() > 9) return fallback;
  uint32_t v = 0;
  for (char c : setting) {
    if (c < '0' || c > '9') return fallback;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v >= floorKiB && v <= kKdfMaxMemoryKiB ? v : fallback;
}
// Whether a stored record costs less than new wrappings do (it is wrapped again when
// its PIN is next verified).
bool KdfWeakerThanDefault(const KdfParams& p);
// Whether stored parameters are within what this key ever writes, give or take:
// a tampered file must not make one PIN check take seconds (or memory without end).
bool KdfParamsAcceptable(const KdfParams& p);
// The 32-byte key of a PIN; false when the parameters are refused or the KDF fails.
bool DerivePinKey(const char* pin, size_t pinLen, const uint8_t* salt, size_t saltLen, const KdfParams& p,
                  uint8_t out[32]);
// HMAC-SHA256 over the concatenation of two parts.
void HmacSha256(const uint8_t* key, size_t keyLen, const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen,
                uint8_t out[32]);
// AES-256-GCM: nonce (12) || ciphertext || tag (16), bound to `aad`.
Bytes Seal(const uint8_t key[32], const std::string& aad, const uint8_t* data, size_t n);
bool Unseal(const uint8_t key[32], const std::string& aad, const Bytes& sealed, SecBytes& data);

}  // namespace vmsk
