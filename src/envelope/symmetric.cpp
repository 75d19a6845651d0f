// Symmetric encryption with a caller's key, on the key (SKF session keys, ECB,
// no driver padding) or in the partner library (3DES, RC4), with the library's
// PKCS#7 padding; keys derived from passwords by iterated SHA-1.
#include <cstring>
#include <string>

#include "codec/record.h"
#include "common/bytes.h"
#include "device/registry.h"
#include "dkharddll.h"
#include "envelope/envelope.h"
#include "platform/platform.h"
#include "platform/secure.h"
#include "sign/sign.h"

namespace {

// Any other mode number is refused by ArgumentsFit and PbkCrypt. Seal passes 1 for its content
// encryption, so these values have to agree with that call.
constexpr int32_t kModeDecrypt = 0;
constexpr int32_t kModeEncrypt = 1;
constexpr int32_t kDigestSha1 = 0x8004;
constexpr size_t kSha1Len = 20;
// The driving constant of the derivation: F picks this many bytes of a digest, T yields this many,
// and GenKey divides the wanted key length by it to count its rounds.
constexpr int32_t kBlockLen = 5;  // key bytes per derivation block

// ---- The partner library -----------------------------------------------------------


void* PartnerModule() { return plat::LoadKeptModule("dkharddll.dll"); }

// Runs before any key bytes reach a cipher. For 3DES both forms pass here, 24 bytes and 16 bytes;
// PbkCrypt extends its 16 derived bytes to 24 itself before it calls.
bool KeyLengthFits(const SymmAlgo& a, size_t keyLen) {
  switch (a.code) {
    case kSymm3Des:
      return keyLen == 24 || keyLen == 16;
    case kSymmSsf33:
    case kSymmSm1:
    case kSymmRc4:
      return keyLen == 16;
    default:
      return keyLen > 0;  // the codes of 32-byte blocks take any key
  }
}

// The checks both paths share.
bool ArgumentsFit(int32_t mode, const SymmAlgo* a, ruv::ByteView key, int32_t dataLen, const unsigned char* data,
                  const PKI_DATA* out) {
  // A null data pointer passes only with length 0. Encrypting nothing is valid: with a block
  // cipher it yields one whole block of padding.
  return (mode == kModeEncrypt || mode == kModeDecrypt) && a && !key.empty() && KeyLengthFits(*a, key.size()) &&
         dataLen >= 0 && (data || dataLen == 0) && out;
}

// Output length of an encryption (the padded length) or of a decryption.
size_t OutputLength(const SymmAlgo& a, int32_t mode, int32_t dataLen) {
  // For decryption this is an upper bound, since RemovePadding shortens the result afterwards. A
  // block of 0 marks a stream cipher, whose output is as long as its input.
  if (mode == kModeDecrypt || a.block == 0) return ruv::Len(dataLen);
  // Padding is added even to data that already fills its blocks, so that decryption can tell
  // padding from data. With a block of 8, 20 bytes become 20 + 8 - 4 = 24, and 16 bytes become 16
  // + 8 - 0 = 24.
  return ruv::Len(dataLen) + ruv::Len(a.block) - ruv::Len(dataLen) % ruv::Len(a.block);
}

// After decryption: a valid padding is removed and a zero written where it began.
int32_t RemovePadding(const SymmAlgo& a, PKI_DATA* out) {
  // PaddingLength puts the length of the data without its padding into n. On failure the length in
  // out keeps the unpadded value.
  size_t n = 0;
  if (!PaddingLength({out->value, ruv::Len(out->length)}, ruv::Len(a.block), &n)) return PKI_ERR_BAD_PADDING;
  out->value[n] = 0;
  out->length = static_cast<int32_t>(n);
  return 0;
}

// Works in place in the caller's output buffer: copy the input there, pad it, then let the library
// transform the buffer onto itself. The module is loaded before the arguments are looked at, so a
// missing library is reported first, even for a size query.
int32_t PartnerCrypt(const SymmAlgo& a, int32_t mode, ruv::ByteView key, int32_t dataLen, const unsigned char* data,
                     PKI_DATA* out) {
  void* module = PartnerModule();
  if (!module) return PKI_ERR_PARTNER_MISSING;
  if (!ArgumentsFit(mode, &a, key, dataLen, data, out)) return PKI_ERR_BAD_ARGUMENT;
  // Stream ciphers take any length; the test on the block also keeps the remainder from dividing
  // by zero.
  if (mode == kModeDecrypt && a.block && dataLen % a.block) return PKI_ERR_CODEC;
  const size_t n = OutputLength(a, mode, dataLen);
  if (n > static_cast<size_t>(INT32_MAX)) return PKI_ERR_BAD_ARGUMENT;
  // Set before the null test, so a size query and the real call state the same length. The length
  // passed in is not read as a capacity: the buffer must hold n bytes.
  out->length = static_cast<int32_t>(n);
  if (!out->value) return 0;
  auto fn = reinterpret_cast<PFN_DK_SymmetricEncrypt>(
      plat::FindSymbol(module, mode == kModeEncrypt ? "DK_SymmetricEncrypt" : "DK_SymmetryDecrypt"));
  if (!fn) return PKI_ERR_PARTNER_EXPORT;

  // The caller may encrypt or decrypt in place or with overlapping buffers, which memmove allows
  // and memcpy would not.
  if (dataLen) std::memmove(out->value, data, ruv::Len(dataLen));
  if (mode == kModeEncrypt && a.block) AppendPadding(out->value, ruv::Len(dataLen), ruv::Len(a.block));
  unsigned char zeros[8] = {0};
  // The key is not empty (checked above), so the record has the caller's length.
  const DK_DATA keyRecord = ReadOnlyRecord<DK_DATA>(key.data(), static_cast<int32_t>(key.size()));
  // ECB uses no IV; the zero record only fills the parameter of the library's function.
  const DK_DATA ivRecord = {8, zeros};
  int32_t outLen = static_cast<int32_t>(n);
  // Padding is already in the buffer and switched off in the library, so the output must be
  // exactly n bytes. Another length counts as a failure, even when the call itself returns 0.
  if (fn(&keyRecord, &ivRecord, DK_PAD_NONE, out->value, static_cast<int32_t>(n), out->value, &outLen, a.code,
         DK_MODE_ECB) != 0 ||
      outLen != static_cast<int32_t>(n)) {
    if (mode == kModeDecrypt) plat::SecureZero(out->value, n);
    return PKI_ERR_BAD_PADDING;
  }
  if (mode == kModeDecrypt && a.block) return RemovePadding(a, out);
  return 0;
}

int32_t TokenCrypt(PKI_HANDLE hDev, PKI_HANDLE hApp, const SymmAlgo& a, int32_t mode, ruv::ByteView key,
                   int32_t dataLen, const unsigned char* data, PKI_DATA* out) {
  if (!ArgumentsFit(mode, &a, key, dataLen, data, out)) return PKI_ERR_BAD_ARGUMENT;
  HandleRecord r;
  if (const int32_t rc = CallContext("pkiSymmCryptData", hDev, hApp).Resolve(r, Lookup::Quiet())) return rc;
  const SkfFunctions& t = r.funcs;
  if (mode == kModeDecrypt && dataLen % a.block) return PKI_ERR_CODEC;
  const size_t n = OutputLength(a, mode, dataLen);
  if (n > static_cast<size_t>(INT32_MAX)) return PKI_ERR_BAD_ARGUMENT;
  out->length = static_cast<int32_t>(n);
  if (!out->value) return 0;

  // The key sees only the session key handle; the driver copies the key bytes.
  plat::SecureBytes keyCopy(key.begin(), key.end());
  HandleGuard h(t);
  // A failure is kept in kr instead of returned: the later driver calls are skipped and control
  // reaches the one exit below, which clears the output of a failed decryption.
  ULONG kr = SKF(t, SKF_SetSymmKey, ToHandle(hDev), keyCopy.data(), a.tokenAlgo, h.Out());
  BLOCKCIPHERPARAM param;
  // All zero means no IV and no padding by the driver; AppendPadding and RemovePadding do that
  // work here.
  std::memset(&param, 0, sizeof param);
  // Goes in as the room in the output buffer and comes back as the length the driver wrote.
  ULONG outLen = static_cast<ULONG>(n);
  if (mode == kModeEncrypt) {
    // The padding has to follow the data directly, so encryption needs its own copy in the output
    // buffer. Decryption adds nothing and reads straight from data.
    if (dataLen) std::memmove(out->value, data, ruv::Len(dataLen));
    AppendPadding(out->value, ruv::Len(dataLen), ruv::Len(a.block));
    if (kr == 0) kr = SKF(t, SKF_EncryptInit, h.Get(), param);
    if (kr == 0) kr = SKF(t, SKF_Encrypt, h.Get(), out->value, static_cast<ULONG>(n), out->value, &outLen);
  } else {
    if (kr == 0) kr = SKF(t, SKF_DecryptInit, h.Get(), param);
    if (kr == 0) kr = SKF(t, SKF_Decrypt, h.Get(), data, static_cast<ULONG>(dataLen), out->value,
                          &outLen);
  }
  // A driver that reports more than the buffer holds is treated as failed, before its number can
  // become out->length.
  if (kr == 0 && outLen > n) kr = SAR_BUFFER_TOO_SMALL;
  if (kr != 0) {
    if (mode == kModeDecrypt) plat::SecureZero(out->value, n);
    return static_cast<int32_t>(kr);
  }
  out->length = static_cast<int32_t>(outLen);
  if (mode == kModeDecrypt && outLen % ruv::Len(a.block) == 0) return RemovePadding(a, out);
  return 0;
}

// ---- Password-based keys ----------------------------------------------------------------

// SHA-1 through pkiHashData of the n bytes at p into d.
int32_t Sha1(PKI_HANDLE hDev, PKI_HANDLE hApp, const unsigned char* p, size_t n, unsigned char d[kSha1Len]) {
  unsigned char out[32];
  PKI_DATA o = {sizeof out, out};
  int32_t rc = HashData(hDev, hApp, kDigestSha1, {p, n}, &o);
  // Without this check a shorter digest would leave bytes in out that the hash never wrote, and
  // they would enter the key.
  if (rc == 0 && o.length != static_cast<int32_t>(kSha1Len)) rc = static_cast<int32_t>(SAR_HASHERR);
  if (rc == 0) std::memcpy(d, out, kSha1Len);
  plat::SecureZero(out, sizeof out);
  return rc;
}

// The password and the handles, held for one derivation. GenKey asks T for numbered blocks and T
// chains F three times; F hashes three times, so one block costs nine SHA-1 calls. The password is
// copied without its terminating zero.
class Derivation {
 public:
  Derivation(PKI_HANDLE hDev, PKI_HANDLE hApp, const char* password)
      : hDev_(hDev), hApp_(hApp), p_(password, password + std::strlen(password)) {}

  // F(X): D1 = H(P || X), D2 = H(Z || D1), D3 = H(Z || D2), Z as many zeros as
  // P has bytes; bytes 0, 5, 7, 9 and 13 of D3.
  int32_t F(const unsigned char* x, size_t n, unsigned char out[kBlockLen]) {
    plat::SecureBytes work(p_);
    work.insert(work.end(), x, x + n);
    unsigned char d[kSha1Len];
    int32_t rc = Sha1(hDev_, hApp_, work.data(), work.size(), d);
    for (int round = 0; rc == 0 && round < 2; ++round) {
      // Only the first hash sees the password; the next two see zeros in its place. For a 4-byte
      // password and the 24 bytes T passes first, the inputs are 28, 24 and 24 bytes long.
      work.assign(p_.size(), 0);
      work.insert(work.end(), d, d + kSha1Len);
      rc = Sha1(hDev_, hApp_, work.data(), work.size(), d);
    }
    if (rc == 0) {
      static const size_t kPick[kBlockLen] = {0, 5, 7, 9, 13};
      for (int i = 0; i < kBlockLen; ++i) out[i] = d[kPick[i]];
    }
    plat::SecureZero(d, sizeof d);
    return rc;
  }

  // T(i) = U1 ^ U2 ^ U3 with U1 = F(S || i as 32-bit little-endian), U2 = F(U1), U3 = F(U2).
  int32_t T(const unsigned char s[kSha1Len], uint32_t i, unsigned char out[kBlockLen]) {
    unsigned char x[kSha1Len + 4];
    std::memcpy(x, s, kSha1Len);
    // Written byte by byte, so the result does not depend on the machine's byte order: i = 1 gives
    // 01 00 00 00.
    for (int b = 0; b < 4; ++b) x[kSha1Len + b] = static_cast<unsigned char>(i >> (8 * b));
    unsigned char u[kBlockLen];
    int32_t rc = F(x, sizeof x, u);
    std::memcpy(out, u, kBlockLen);
    for (int round = 0; rc == 0 && round < 2; ++round) {
      unsigned char next[kBlockLen];
      rc = F(u, kBlockLen, next);
      // u carries the chain to the next round while out gathers the XOR of all three values.
      std::memcpy(u, next, kBlockLen);
      for (int b = 0; b < kBlockLen; ++b) out[b] ^= u[b];
      plat::SecureZero(next, sizeof next);
    }
    plat::SecureZero(u, sizeof u);
    plat::SecureZero(x, sizeof x);
    return rc;
  }

 private:
  PKI_HANDLE hDev_, hApp_;
  plat::SecureBytes p_;
};

// saltKey is both input and output: the salt is hashed to S first, then its buffer receives the
// key. The buffer must therefore hold k bytes, whatever the length of the salt.
int32_t GenKey(PKI_HANDLE hDev, PKI_HANDLE hApp, const char* password, int32_t k, PKI_DATA* saltKey) {
  if (!password || k < 0 || !saltKey || !saltKey->value || saltKey->length <= 0) return PKI_ERR_BAD_ARGUMENT;
  unsigned char s[kSha1Len];
  int32_t rc = Sha1(hDev, hApp, saltKey->value, ruv::Len(saltKey->length), s);
  if (rc != 0) return rc;
  Derivation d(hDev, hApp, password);
  plat::SecureBytes key;
  // The bound is inclusive, so the blocks always cover k and the surplus is dropped. For k = 16, i
  // runs from 0 to 3 and gives 20 bytes; for k = 32 it runs to 6 and gives 35.
  for (uint32_t i = 0; rc == 0 && i <= static_cast<uint32_t>(k / kBlockLen); ++i) {
    unsigned char t[kBlockLen];
    rc = d.T(s, i, t);
    key.insert(key.end(), t, t + kBlockLen);
    plat::SecureZero(t, sizeof t);
  }
  plat::SecureZero(s, sizeof s);
  if (rc != 0) return rc;
  // Copied only after every block succeeded, so a failed derivation leaves the caller's salt as it
  // was.
  if (k) std::memcpy(saltKey->value, key.data(), ruv::Len(k));
  saltKey->length = k;
  return 0;
}

// Derives a key from the password, then hands over to SymmCryptData. Both directions must choose
// the same key length for a code, or decryption would derive another key. A size query goes
// through the derivation too.
int32_t PbkCrypt(PKI_HANDLE hDev, PKI_HANDLE hApp, int32_t mode, int32_t code, const char* password, int32_t dataLen,
                 const unsigned char* data, PKI_DATA* out) {
  if ((mode != kModeEncrypt && mode != kModeDecrypt) || !password) return PKI_ERR_BAD_ARGUMENT;
  const SymmAlgo* a = FindSymmAlgo(code);
  // Of the RC2 range only the last code gets through, and it is the one that takes a 32-byte key
  // below. Unlike SymmCryptData, this refuses empty data.
  if (!a || (code >= kSymmRc2First && code < kSymmRc2Last) || dataLen <= 0 || !data || !out)
    return PKI_ERR_BAD_ARGUMENT;
  // The salt is as many zero bytes as the key has.
  const int32_t keyLen = code == kSymmRc2Last ? 32 : 16;
  // The 8 bytes beyond the key leave room for the 3DES extension below. GenKey reads the zeros as
  // its salt and then overwrites them with the key.
  plat::SecureBytes key(ruv::Len(keyLen) + 8, 0);
  PKI_DATA saltKey = {keyLen, key.data()};
  int32_t rc = GenKey(hDev, hApp, password, keyLen, &saltKey);
  if (rc != 0) return rc;
  int32_t used = keyLen;
  if (code == kSymm3Des) {
    std::memcpy(key.data() + 16, key.data(), 8);  // K || K1: a 24-byte key
    used = 24;
  }
  return SymmCryptData(hDev, hApp, mode, code, {key.data(), ruv::Len(used)}, dataLen, data, out);
}

}  // namespace

int32_t SymmCryptData(PKI_HANDLE hDev, PKI_HANDLE hApp, int32_t mode, int32_t code, ruv::ByteView key,
                      int32_t dataLen, const unsigned char* data, PKI_DATA* out) {
  const SymmAlgo* a = FindSymmAlgo(code);
  // The partner path gets no handles, so ciphers marked for it never look at hDev or hApp.
  if (a && a->partner) return PartnerCrypt(*a, mode, key, dataLen, data, out);
  if (!a) return PKI_ERR_BAD_ARGUMENT;
  return TokenCrypt(hDev, hApp, *a, mode, key, dataLen, data, out);
}

RUVEDURAZ_API int32_t PKIAPI pkiSymmCryptData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_mode,
                                              int32_t i_symmAlgo, int32_t i_keyLen, const unsigned char* i_key,
                                              int32_t i_dataLen, const unsigned char* i_data, PKI_DATA* o_data) {
  return Guarded(
      [&] { return SymmCryptData(i_hDev, i_hApp, i_mode, i_symmAlgo, {i_key, ruv::Len(i_keyLen)}, i_dataLen, i_data,
                                 o_data); });
}

// Behaves exactly as pkiSymmCryptData, so a change there changes this export as well.
RUVEDURAZ_API int32_t PKIAPI pkiRWKCryptData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_mode,
                                             int32_t i_symmAlgo, int32_t i_keyLen, const unsigned char* i_key,
                                             int32_t i_dataLen, const unsigned char* i_data, PKI_DATA* o_data) {
  return pkiSymmCryptData(i_hDev, i_hApp, i_mode, i_symmAlgo, i_keyLen, i_key, i_dataLen, i_data, o_data);
}

// i_reserved is ignored. On success io_saltKey holds the key in place of the salt, and its length
// becomes i_keyLen.
RUVEDURAZ_API int32_t PKIAPI GenKeyFrompasswd(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_passwd,
                                              int32_t i_reserved, int32_t i_keyLen, PKI_DATA* io_saltKey) {
  return Guarded([&] { return GenKey(i_hDev, i_hApp, i_passwd, i_keyLen, io_saltKey); });
}

RUVEDURAZ_API int32_t PKIAPI pkiPBKCryptData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_mode, int32_t i_symmAlgo,
                                             const char* i_passwd, int32_t i_dataLen, const unsigned char* i_data,
                                             PKI_DATA* o_data) {
  return Guarded([&] { return PbkCrypt(i_hDev, i_hApp, i_mode, i_symmAlgo, i_passwd, i_dataLen, i_data, o_data); });
}
