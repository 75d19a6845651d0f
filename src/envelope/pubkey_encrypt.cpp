// Public-key encryption of short messages (session keys) through the driver's
// operations on external keys, and RSA decryption with the key object
// "LAB_TMPKEY". RSA ciphertexts cross the interface least significant byte
// first; SM2 ciphertexts as the DER SM2Cipher of GM/T 0009.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "codec/record.h"
#include "codec/x509cert.h"
#include "common/pkcs1.h"
#include "common/bytes.h"
#include "base/log.h"
#include "device/registry.h"
#include "envelope/envelope.h"
#include "platform/platform.h"
#include "platform/secure.h"
#include "sign/sign.h"
#include "codec/pubkey.h"
#include "storage/labels.h"

namespace {

// A key argument of 0x30 and at most this many bytes is a SubjectPublicKeyInfo,
// a longer one a certificate; anything else is text.
constexpr int32_t kPubKeyInfoMaxLen = 300;
// Room of the decoded key of the text form, and the longest text taken.
constexpr int32_t kKeyTextMax = 2048;
// The element of the text form ("执照公钥", in the library's GBK).
const char kKeyElement[] = "执照公钥";

// RSA limits of the blob and of the PKCS#1 v1.5 block.
constexpr size_t kRsaMaxModulus = 256;
constexpr size_t kRsaMaxExponent = 4;
constexpr size_t kPkcs1Overhead = 11;
// The key object of pkiPrivKeyDecrypt: an RSAPRIVATEKEYBLOB in a type-2 file.
const char kTmpKeyLabel[] = "LAB_TMPKEY";
constexpr int32_t kKeyFileType = 2;
constexpr uint32_t kRsaPrivateBlobLen = 1164;
constexpr int32_t kMaxRsaCiphertext = 256;
constexpr size_t kMaxLabelText = 255;

// An RSA SubjectPublicKeyInfo, read exactly: modulus and exponent magnitudes.
struct RsaKey {
  der::Reader modulus, exponent;
};

// 0; -1 for a BIT STRING with unused bits; -140023 for anything else unreadable
// or a key the blob cannot hold.
int32_t ReadRsaKey(ruv::ByteView key, RsaKey& k) {
  der::Reader in(key), spki, bits, rsa, seq;
  uint8_t tag = 0;
  if (!in.Read(der::kSequence, &spki) || !in.empty() || !spki.Read(der::kSequence, nullptr) ||
      !spki.ReadAny(&tag, &bits) || tag != der::kBitString || !spki.empty() || bits.empty())
    return PKI_ERR_BAD_PUBKEY;
  uint8_t unused = 0;
  if (!bits.ReadByte(&unused) || unused != 0) return PKI_ERR_CODEC;
  if (!bits.Read(der::kSequence, &seq) || !bits.empty() || !seq.ReadUnsigned(&k.modulus) ||
      !seq.ReadUnsigned(&k.exponent) || !seq.empty())
    return PKI_ERR_BAD_PUBKEY;
  if (k.modulus.size() > kRsaMaxModulus || k.exponent.size() > kRsaMaxExponent) return PKI_ERR_BAD_PUBKEY;
  return 0;
}

// Fills n bytes with random non-zero bytes drawn from the key.
ULONG NonZeroRandom(const SkfFunctions& t, PKI_HANDLE hDev, unsigned char* out, size_t n) {
  size_t filled = 0;
  unsigned char pool[64];
  while (filled < n) {
    ULONG rc = SKF(t, SKF_GenRandom, ToHandle(hDev), pool, static_cast<ULONG>(sizeof pool));
    if (rc != 0) {
      plat::SecureZero(pool, sizeof pool);
      return rc;
    }
    for (size_t i = 0; i < sizeof pool && filled < n; ++i)
      if (pool[i] != 0) out[filled++] = pool[i];
  }
  plat::SecureZero(pool, sizeof pool);
  return 0;
}

int32_t EncryptRsa(const CallContext& c, const SkfFunctions& t, PKI_HANDLE hDev, ruv::ByteView key, ruv::ByteView msg,
                   PKI_DATA* out) {
  RsaKey rk;
  int32_t rc = ReadRsaKey(key, rk);
  if (rc != 0) return rc;
  const size_t k = rk.modulus.size();
  // The block needs 00 02, eight padding bytes and 00 around the message.
  if (k < msg.size() + kPkcs1Overhead) return PKI_ERR_BAD_ARGUMENT;
  out->length = static_cast<int32_t>(k);
  if (!out->value) return 0;

  RSAPUBLICKEYBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  blob.AlgID = SGD_RSA;
  blob.BitLen = static_cast<ULONG>(8 * k);
  std::memcpy(blob.Modulus + sizeof blob.Modulus - k, rk.modulus.data(), k);
  std::memcpy(blob.PublicExponent + sizeof blob.PublicExponent - rk.exponent.size(), rk.exponent.data(),
              rk.exponent.size());

  // 00 02 PS 00 M: the block holds the session key.
  plat::SecureBytes block(k, 0);
  (void)ruv::Pkcs1Block(block.data(), k, 0x02, 0x00, msg.data(), msg.size());  // fits: checked above
  ULONG kr = NonZeroRandom(t, hDev, block.data() + 2, ruv::Pkcs1PadLength(k, msg.size()));
  if (kr != 0) {
    c.FailStep("SKF_GenRandom", kr);
    return static_cast<int32_t>(kr);
  }
  std::vector<unsigned char> result(k, 0);
  ULONG resultLen = static_cast<ULONG>(k);
  kr = SKF(t, SKF_ExtRSAPubKeyOperation, ToHandle(hDev), &blob, block.data(), static_cast<ULONG>(k), result.data(),
           &resultLen);
  if (kr == 0 && (resultLen == 0 || resultLen > k)) kr = SAR_BUFFER_TOO_SMALL;
  if (kr != 0) {
    c.FailStep("SKF_ExtRSAPubKeyOperation", kr);
    return static_cast<int32_t>(kr);
  }
  std::reverse_copy(result.begin(), result.begin() + resultLen, out->value);
  out->length = static_cast<int32_t>(resultLen);
  return 0;
}

int32_t EncryptSm2(const CallContext& c, const SkfFunctions& t, PKI_HANDLE hDev, ruv::ByteView key, ruv::ByteView msg,
                   PKI_DATA* out) {
  // At most kMaxPubKeyMessage bytes (checked by PubKeyEncrypt).
  const size_t bound = msg.size() + ruv::Len(kSm2CipherOverhead);
  if (!out->value) {
    out->length = static_cast<int32_t>(bound);
    return 0;
  }
  SM2PublicKeyRef ref;
  std::memset(&ref, 0, sizeof ref);
  int32_t rc = PubKeyDecode(der::Reader(key), &ref);
  if (rc != 0) {
    c.FailStep("PubKeyDecode", rc);
    return rc;
  }
  ECCPUBLICKEYBLOB pub;
  EccRefToBlob(&ref, &pub);
  // Room for a C2 as long as the message.
  std::vector<unsigned char> room(ECCCIPHERBLOB_HEADER_LEN + msg.size(), 0);
  auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(room.data());
  ULONG kr = SKF(t, SKF_ExtECCEncrypt, ToHandle(hDev), &pub, msg.data(), static_cast<ULONG>(msg.size()), blob);
  if (kr != 0) {
    c.FailStep("SKF_ExtECCEncrypt", kr);
    return static_cast<int32_t>(kr);
  }
  if (blob->CipherLen > msg.size()) return PKI_ERR_CODEC;  // the driver claims more than it had room for
  std::vector<unsigned char> der;
  der::Writer w(&der);
  WriteSm2Cipher(*blob, {room.data() + ECCCIPHERBLOB_HEADER_LEN, blob->CipherLen}, w);
  if (!w.ok() || der.size() > bound) return PKI_ERR_CODEC;
  std::memcpy(out->value, der.data(), der.size());
  out->length = static_cast<int32_t>(der.size());
  return 0;
}

// The key argument of pkiPubKeyEncryptByCert resolved to a SubjectPublicKeyInfo
// (a view of the caller's bytes, of the certificate, or of `decoded`).
struct KeyForm {
  CCertParser parser;
  PKI_DATA cert = {0, nullptr};
  std::vector<unsigned char> decoded;
  PKI_DATA spki = {0, nullptr};
};

// The key is not empty (PubKeyEncryptByCert refuses it), so its records and the
// text carry the caller's length.
int32_t ReadKeyForm(const CallContext& c, ruv::ByteView key, KeyForm& f) {
  const int32_t keyLen = static_cast<int32_t>(key.size());
  if (key[0] == 0x30 && keyLen <= kPubKeyInfoMaxLen) {
    f.spki = ReadOnlyRecord(key.data(), keyLen);
    return 0;
  }
  if (key[0] == 0x30) {
    f.cert = ReadOnlyRecord(key.data(), keyLen);
    int32_t rc = f.parser.InputCert(&f.cert);
    if (rc != 0) {
      c.FailStep("certparser.InputCert", rc);
      return rc;
    }
    rc = f.parser.Parse();
    if (rc == 0 && !f.parser.m_PublicKeyInfo.value) rc = PKI_ERR_BAD_CERT;
    if (rc != 0) {
      c.FailStep("certparser.Parse", rc);
      return rc;
    }
    f.spki = f.parser.m_PublicKeyInfo;
    return 0;
  }
  const char* text = reinterpret_cast<const char*>(key.data());
  if (strnlen(text, key.size()) > ruv::Len(kKeyTextMax)) return PKI_ERR_BAD_ARGUMENT;
  int32_t n = 0;
  int32_t rc = parseXML(text, keyLen, kKeyElement, nullptr, &n);
  if (rc != 0) {
    c.FailStep("parseXML", rc);
    return rc;
  }
  std::string b64(ruv::Len(n), '\0');
  rc = parseXML(text, keyLen, kKeyElement, &b64[0], &n);
  PKI_DATA d = {0, nullptr};
  if (rc == 0) rc = Base64Decode(n, b64.data(), &d);
  if (rc == 0) {
    f.decoded.assign(ruv::Len(std::max(d.length, 0)), 0);
    d.value = f.decoded.data();
    rc = Base64Decode(n, b64.data(), &d);
    if (rc == 0 && (d.length <= 0 || d.length > kKeyTextMax)) rc = PKI_ERR_BAD_ARGUMENT;
  }
  if (rc != 0) {
    c.FailStep("pkiBase64Decode", rc);
    return rc;
  }
  f.spki = PKI_DATA{d.length, f.decoded.data()};
  return 0;
}

}  // namespace

void WriteSm2Cipher(const ECCCIPHERBLOB& blob, ruv::ByteView cipher, der::Writer& w) {
  const size_t seq = w.Open(der::kSequence);
  w.AddUnsigned(blob.XCoordinate, sizeof blob.XCoordinate);
  w.AddUnsigned(blob.YCoordinate, sizeof blob.YCoordinate);
  w.Add(der::kOctetString, blob.HASH, sizeof blob.HASH);
  w.Add(der::kOctetString, cipher);
  (void)w.Close(seq);
}

namespace {

// A coordinate of an SM2Cipher as peers write it: the minimal INTEGER, or the 32
// octets of the field element as they are (leading zeros kept, no sign octet
// before a high bit), or those 32 after one 0x00. Its 1 to 32 value octets.
bool ReadCoordinate(der::Reader& seq, der::Reader* value) {
  der::Reader v;
  if (!seq.Read(der::kInteger, &v) || v.empty() || v.size() > 33) return false;
  if (v.size() == 33) {
    der::Reader sign;
    if (v.data()[0] != 0x00 || !v.ReadBytes(1, &sign)) return false;
  }
  *value = v;
  return true;
}

}  // namespace

bool ReadSm2Cipher(ruv::ByteView der, ECCCIPHERBLOB_FIXED* out) {
  std::memset(out, 0, sizeof *out);
  der::Reader in(der), seq, x, y, hash, c2;
  if (!in.Read(der::kSequence, &seq) || !in.empty() || !ReadCoordinate(seq, &x) || !ReadCoordinate(seq, &y) ||
      !seq.Read(der::kOctetString, &hash) || !seq.Read(der::kOctetString, &c2) || !seq.empty())
    return false;
  if (hash.size() != sizeof out->HASH || c2.empty() || c2.size() > sizeof out->Cipher) return false;
  std::memcpy(out->XCoordinate + sizeof out->XCoordinate - x.size(), x.data(), x.size());
  std::memcpy(out->YCoordinate + sizeof out->YCoordinate - y.size(), y.data(), y.size());
  std::memcpy(out->HASH, hash.data(), hash.size());
  out->CipherLen = static_cast<ULONG>(c2.size());
  std::memcpy(out->Cipher, c2.data(), c2.size());
  return true;
}

int32_t PubKeyCipherBound(const PKI_DATA& spki, int32_t msgLen) {
  uint32_t algo = 0;
  GetPubKeyAlgorithm(&spki, &algo);
  if (algo == kPubKeyAlgSm2) return msgLen + kSm2CipherOverhead;
  RsaKey k;
  if (spki.length <= 0 || ReadRsaKey({spki.value, ruv::Len(spki.length)}, k) != 0) return 0;
  return static_cast<int32_t>(k.modulus.size());
}

int32_t PubKeyEncrypt(PKI_HANDLE hDev, PKI_HANDLE hApp, ruv::ByteView key, ruv::ByteView msg, PKI_DATA* out) {
  const CallContext c("pkiPubKeyEncrypt", hDev, hApp);
  if (key.empty() || msg.empty() || msg.size() > ruv::Len(kMaxPubKeyMessage) || !out) return PKI_ERR_BAD_ARGUMENT;
  HandleRecord r;
  int32_t rc = c.Resolve(r, Lookup::Driver("pkiPubKeyEncrypt 查询设备失败"));
  if (rc != 0) return rc;
  const SkfFunctions& t = r.funcs;
  uint32_t algo = 0;
  GetPubKeyAlgorithm(der::Reader(key), &algo);
  if (algo == kPubKeyAlgSm2) return EncryptSm2(c, t, hDev, key, msg, out);
  return EncryptRsa(c, t, hDev, key, msg, out);
}

int32_t PubKeyEncryptByCert(PKI_HANDLE hDev, PKI_HANDLE hApp, ruv::ByteView key, ruv::ByteView msg, PKI_DATA* out) {
  const CallContext c("pkiPubKeyEncryptByCert", hDev, hApp);
  if (key.empty() || msg.empty() || !out) return PKI_ERR_BAD_ARGUMENT;
  std::unique_ptr<KeyForm> form(new KeyForm());
  int32_t rc = ReadKeyForm(c, key, *form);
  if (rc != 0) return rc;
  rc = PubKeyEncrypt(hDev, hApp, ViewOf(form->spki), msg, out);
  if (rc != 0) c.FailStep("pkiPubKeyEncrypt", rc);
  return rc;
}

namespace {

int32_t PrivKeyDecrypt(PKI_HANDLE hDev, PKI_HANDLE hApp, const char* label, const void* reserved, ruv::ByteView ct,
                       PKI_DATA* out) {
  if (!label || strnlen(label, kMaxLabelText + 1) > kMaxLabelText || !reserved || ct.empty() ||
      ct.size() > ruv::Len(kMaxRsaCiphertext) || !out)
    return PKI_ERR_BAD_ARGUMENT;
  plat::Wiped<RSAPRIVATEKEYBLOB> key;
  static_assert(sizeof(RSAPRIVATEKEYBLOB) == kRsaPrivateBlobLen, "the key object is an RSAPRIVATEKEYBLOB");
  std::memset(key.ptr(), 0, sizeof key.get());
  uint32_t keyLen = kRsaPrivateBlobLen;
  int32_t rc = ReadLabel(hDev, hApp, kTmpKeyLabel, kKeyFileType, reinterpret_cast<unsigned char*>(key.ptr()), &keyLen);
  if (rc != 0) return rc;

  HandleRecord r;
  rc = CallContext("pkiPrivKeyDecrypt", hDev, hApp)
           .Resolve(r, Lookup::Quiet()
                           .Only(Lookup::By::kApplication)
                           .AppDebug("pkiPrivKeyDecrypt -> SearchApiHandleForHash 失败"));
  if (rc != 0) return rc;
  const SkfFunctions& t = r.funcs;
  // Most significant byte first again for the driver.
  unsigned char work[kMaxRsaCiphertext];
  std::reverse_copy(ct.begin(), ct.end(), work);
  plat::SecureBytes block(kMaxRsaCiphertext, 0);
  ULONG blockLen = kMaxRsaCiphertext;
  const ULONG kr = SKF(t, SKF_ExtRSAPriKeyOperation, ToHandle(hDev), key.ptr(), work, static_cast<ULONG>(ct.size()),
                       block.data(), &blockLen);
  if (kr != 0) return static_cast<int32_t>(kr);
  if (blockLen > block.size()) return static_cast<int32_t>(SAR_BUFFER_TOO_SMALL);

  // EME-PKCS1-v1_5: 00 02, at least eight non-zero bytes, 00, the message.
  size_t sep = 2;
  while (sep < blockLen && block[sep] != 0) ++sep;
  if (blockLen < kPkcs1Overhead || block[0] != 0x00 || block[1] != 0x02 || sep < 10 || sep >= blockLen)
    return PKI_ERR_BAD_PADDING;
  const size_t n = blockLen - (sep + 1);
  if (out->value && n) std::memcpy(out->value, block.data() + sep + 1, n);
  out->length = static_cast<int32_t>(n);
  return 0;
}

}  // namespace

RUVEDURAZ_API int32_t PKIAPI pkiPubKeyEncrypt(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_keyLen,
                                              const unsigned char* i_key, int32_t i_dataLen,
                                              const unsigned char* i_data, PKI_DATA* o_data) {
  return Guarded([&] {
    return PubKeyEncrypt(i_hDev, i_hApp, {i_key, ruv::Len(i_keyLen)}, {i_data, ruv::Len(i_dataLen)}, o_data);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiPubKeyEncryptByCert(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_keyLen,
                                                    const unsigned char* i_key, int32_t i_dataLen,
                                                    const unsigned char* i_data, PKI_DATA* o_data) {
  return Guarded([&] {
    return PubKeyEncryptByCert(i_hDev, i_hApp, {i_key, ruv::Len(i_keyLen)}, {i_data, ruv::Len(i_dataLen)}, o_data);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiPrivKeyDecrypt(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_label,
                                               const void* i_reserved, int32_t i_dataLen, const unsigned char* i_data,
                                               PKI_DATA* o_data) {
  return Guarded(
      [&] { return PrivKeyDecrypt(i_hDev, i_hApp, i_label, i_reserved, {i_data, ruv::Len(i_dataLen)}, o_data); });
}
