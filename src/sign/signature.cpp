// Raw signatures: signing with a container's private key on the key, and
// verification on the key with a public key given as DER, as a certificate or as
// Base64 text in an element "执照公钥".
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asn1/asn1.h"
#include "cert/x509cert.h"
#include "device/log.h"
#include "device/registry.h"
#include "sign/sign.h"
#include "storage/keys.h"
#include "storage/pubkey.h"

namespace {

// Container types reported by the key.
constexpr ULONG kContainerRsa = 1;
constexpr ULONG kContainerSm2 = 2;
// Sizes answered to a size query of pkiGetSignature.
constexpr int32_t kRsaSignatureMax = 256;
// A key argument of 0x30 and at most this many bytes is a SubjectPublicKeyInfo,
// a longer one a certificate.
constexpr int32_t kPubKeyInfoMaxLen = 300;
// Room for the decoded key of the text form.
constexpr int32_t kKeyTextDecodedMax = 2048;
// The element of the text form ("执照公钥", in the library's GBK).
const char kKeyElement[] = "执照公钥";
// The mask written for the PIN field of the log lines.
const char kMask[] = "***";

// SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING (digest) } heads of the PKCS#1 DigestInfo.
const unsigned char kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                         0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const unsigned char kSha256DigestInfo[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                           0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const unsigned char kMd5DigestInfo[] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                        0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};

const char* S(const char* p) { return p ? p : ""; }


void Dump(const char* caption, size_t length, const void* bytes) {
  WriteLogLabel(caption);
  WriteLogData(length, bytes);
}

// Bytes of a signed 32-bit content length as an index type.
size_t Z(int32_t n) { return static_cast<size_t>(n); }

// ---- pkiGetSignature --------------------------------------------------------

struct SignCall {
  PKI_HANDLE hDev;
  PKI_HANDLE hApp;
  const char* label;
  int32_t digestAlgo;
  bool x509 = false;  // RSA SHA-256 with its DigestInfo, as certificates and requests are signed

  void Log(const char* step, long rc, const std::string& extra = std::string()) const {
    WriteLog(LogFormat("razuze.cpp pkiGetSignature(获取签名值)==>%s,ret=%02X,i_hDev=%lld,i_hApp=%lld,i_keylabel=%s,"
                       "i_passwd=%s,i_digestAlgo=%d%s\n",
                       step, Hex(rc), H(hDev), H(hApp), S(label), kMask, digestAlgo, extra.c_str())
                 .c_str());
  }
};

int32_t SignSm2(const SignCall& c, const SkfFunctions& t, ContainerGuard& con, int32_t dataLen,
                const unsigned char* data, PKI_DATA* out) {
  if (!out->value) {
    out->length = kSm2DerSignatureMax;
    return 0;
  }
  // The key is read as an ECCPUBLICKEYBLOB whatever length the driver names.
  std::vector<unsigned char> blob;
  ULONG which = 0;
  ULONG rc = ExportPublicKey(t, con.Get(), true, blob, &which);
  if (rc != 0) {
    c.Log(which == 1 ? "SKF_ExportPublicKey(获取公钥失败)--1,SM2" : "SKF_ExportPublicKey(获取公钥失败)--2,SM2", rc);
    return static_cast<int32_t>(rc);
  }
  ECCPUBLICKEYBLOB pub;
  std::memcpy(&pub, blob.data(), sizeof pub);

  unsigned char digest[kMaxDigestLen] = {0};
  PKI_DATA d = {kMaxDigestLen, digest};
  int32_t hr = pkiSM3HashData(&pub, kDefaultUserId, c.hDev, c.hApp, c.digestAlgo, kDefaultUserIdLen, &d, dataLen, data);
  if (hr != 0) {
    c.Log("pkiSM3HashData(HASH失败)", hr);
    Dump("原文值：", Z(dataLen), data);
    return hr;
  }
  unsigned char value[32];
  if (!Sm2SignValue(digest, d.length, value)) {
    c.Log("pkiSM3HashData(HASH失败)", SAR_HASHERR);
    return static_cast<int32_t>(SAR_HASHERR);
  }
  ECCSIGNATUREBLOB sig;
  std::memset(&sig, 0, sizeof sig);
  rc = SKF(t, SKF_ECCSignData, con.Get(), value, 32, &sig);
  if (rc != 0) {
    c.Log("SKF_ECCSignData(ECC签名失败)", rc);
    Dump("签名原文值：", sizeof value, value);
    return static_cast<int32_t>(rc);
  }
  out->length = EncodeSm2Signature(sig, out->value);
  return static_cast<int32_t>(con.Close());
}

int32_t SignRsa(const SignCall& c, const SkfFunctions& t, ContainerGuard& con, int32_t dataLen,
                const unsigned char* data, PKI_DATA* out) {
  if (!out->value) {
    out->length = kRsaSignatureMax;
    return 0;
  }
  RSAPUBLICKEYBLOB pub;
  std::memset(&pub, 0, sizeof pub);
  ULONG blobLen = sizeof pub;
  ULONG rc = SKF(t, SKF_ExportPublicKey, con.Get(), TRUE, reinterpret_cast<BYTE*>(&pub), &blobLen);
  if (rc != 0) {
    c.Log("SKF_ExportPublicKey(获取公钥失败),RSA", rc);
    return static_cast<int32_t>(rc);
  }
  // The signature is as long as the modulus, which the blob holds up to 2048 bits.
  ULONG sigLen = (pub.BitLen + 7) / 8;
  if (sigLen == 0 || sigLen > static_cast<ULONG>(kRsaSignatureMax)) {
    c.Log("SKF_ExportPublicKey(获取公钥失败),RSA", SAR_MODULUSLENERR);
    return static_cast<int32_t>(SAR_MODULUSLENERR);
  }

  unsigned char digest[kMaxDigestLen] = {0};
  PKI_DATA d = {kMaxDigestLen, digest};
  int32_t hr = pkiSM3HashData(nullptr, nullptr, c.hDev, c.hApp, c.digestAlgo, 0, &d, dataLen, data);
  if (hr != 0) {
    c.Log("pkiSM3HashData(HASH失败),RSA", hr);
    Dump("原文值：", Z(dataLen), data);
    return hr;
  }
  unsigned char value[kMaxDigestLen + 32];
  const int32_t valueLen = RsaSignValue(c.digestAlgo, digest, d.length, value, c.x509);
  unsigned char sig[kRsaSignatureMax] = {0};
  rc = SKF(t, SKF_RSASignData, con.Get(), value, static_cast<ULONG>(valueLen), sig, &sigLen);
  if (rc == 0 && (sigLen == 0 || sigLen > static_cast<ULONG>(kRsaSignatureMax))) rc = SAR_BUFFER_TOO_SMALL;
  if (rc != 0) {
    c.Log("SKF_RSASignData(RSA签名失败)", rc);
    Dump("签名原文值：", Z(valueLen), value);
    return static_cast<int32_t>(rc);
  }
  // RSA signatures leave the library least significant byte first.
  std::reverse_copy(sig, sig + sigLen, out->value);
  out->length = static_cast<int32_t>(sigLen);
  return static_cast<int32_t>(con.Close());
}

int32_t GetSignature(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel, const char* i_passwd,
                     int32_t i_digestAlgo, int32_t i_dataLen, const unsigned char* i_data, PKI_DATA* o_signature,
                     bool x509 = false) {
  const SignCall c = {i_hDev, i_hApp, i_keylabel, i_digestAlgo, x509};
  if (!o_signature || !i_keylabel || i_dataLen <= 0 || !i_data) return PKI_ERR_BAD_ARGUMENT;

  Resolved r;
  const std::string fields = LogFormat(",i_keylabel=%s,i_passwd=%s,i_digestAlgo=%d", i_keylabel, kMask, i_digestAlgo);
  int rc = ResolveHandles(i_hDev, i_hApp, r, "pkiGetSignature(获取签名值)", fields.c_str(), nullptr);
  if (rc != 0) return rc;
  if (r.hApp == 0) return static_cast<int32_t>(PKI_SAR_NO_APPLICATION);
  ApiHandleInfo info;
  rc = SearchApiHandleInfo(r.hApp, &info);
  if (rc != 0) {
    c.Log("SearchApiHandleInfo(链表中查询设备失败)", rc);
    return rc;
  }
  if (!info.loggedIn) {
    rc = pkiLogin(i_hDev, i_hApp, 1, i_passwd);
    if (rc != 0) {
      c.Log("pkiLogin(校验口令失败)", rc);
      return rc;
    }
  }

  char name[kContainerNameSize] = {0};
  rc = ConvertLabelNametoContainerName(i_keylabel, name);
  if (rc != 0) {
    c.Log("ConvertLabelNametoContainerName", rc);
    return rc;
  }
  ContainerGuard con(r.funcs);
  ULONG kr = con.Open(ToHandle(r.hApp), name);
  if (kr != 0) {
    c.Log("SKF_OpenContainer(打开容器失败)", kr);
    return static_cast<int32_t>(kr);
  }
  ULONG type = 0;
  kr = SKF(r.funcs, SKF_GetContainerType, con.Get(), &type);
  if (kr != 0) {
    con.Close();
    c.Log("SKF_GetContainerType(获取容器类型失败)", kr, LogFormat(",pulContainerType=%u", static_cast<unsigned>(type)));
    return static_cast<int32_t>(kr);
  }
  if (type == kContainerSm2) return SignSm2(c, r.funcs, con, i_dataLen, i_data, o_signature);
  if (type == kContainerRsa) return SignRsa(c, r.funcs, con, i_dataLen, i_data, o_signature);
  con.Close();
  c.Log("SKF_GetContainerType(获取容器类型失败,pulContainerType正常值为1或者2)", 0,
        LogFormat(",o_pulContainerType=%u", static_cast<unsigned>(type)));
  return static_cast<int32_t>(PKI_SAR_BAD_CONTAINER_TYPE);
}

// ---- Verification -------------------------------------------------------------

// How one verification reads its inputs.
struct VerifyMode {
  const char* fn;                 // log prefix after "razuze.cpp "
  const unsigned char* userId;    // SM2 user ID
  uint32_t userIdLen;
  bool raw;                       // raw r || s and big-endian RSA over the bare digest
  bool x509 = false;              // RSA SHA-256 with its DigestInfo (certificate signatures)
};

void LogVerify(const VerifyMode& m, const char* step, long rc) {
  WriteLog(LogFormat("razuze.cpp %s==>%s,ret=%d\n", m.fn, step, static_cast<int>(rc)).c_str());
}

int32_t VerifyRsa(const VerifyMode& m, const Resolved& r, PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                  const PKI_DATA& spki, int32_t dataLen, const unsigned char* data, int32_t sigLen,
                  const unsigned char* sig) {
  RSAPUBLICKEYBLOB blob;
  int32_t rc = RsaBlobFromPubKeyInfo(&spki, blob);
  if (rc != 0) {
    LogVerify(m, "PUBKEY_FORMAT_ERROR", rc);
    Dump("公钥值：", Z(spki.length), spki.value);
    return rc;
  }
  unsigned char digest[kMaxDigestLen] = {0};
  PKI_DATA d = {kMaxDigestLen, digest};
  rc = pkiHashData(i_hDev, i_hApp, i_digestAlgo, dataLen, data, &d);
  if (rc != 0) {
    LogVerify(m, "pkiHashData", rc);
    Dump("HASH原文值：", Z(dataLen), data);
    return rc;
  }
  unsigned char value[kMaxDigestLen + 32];
  int32_t valueLen;
  if (m.raw) {
    std::memcpy(value, digest, Z(d.length));
    valueLen = d.length;
  } else {
    valueLen = RsaSignValue(i_digestAlgo, digest, d.length, value, m.x509);
  }
  // The caller's signature stays as it was: the token gets a copy in its own order.
  std::vector<unsigned char> s(sig, sig + sigLen);
  if (!m.raw) std::reverse(s.begin(), s.end());
  const ULONG kr = SKF(r.funcs, SKF_RSAVerify, ToHandle(i_hDev), &blob, value, static_cast<ULONG>(valueLen), s.data(),
                       static_cast<ULONG>(sigLen));
  if (kr != 0) {
    LogVerify(m, "SKF_RSAVerify", kr);
    Dump("公钥值：", sizeof blob, &blob);
    Dump("签名原文值：", Z(valueLen), value);
    Dump("签名值：", s.size(), s.data());
    return static_cast<int32_t>(kr);
  }
  return 0;
}

int32_t VerifySm2(const VerifyMode& m, const Resolved& r, PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                  const PKI_DATA& spki, int32_t dataLen, const unsigned char* data, int32_t sigLen,
                  const unsigned char* sig) {
  SM2PublicKeyRef ref;
  std::memset(&ref, 0, sizeof ref);
  int32_t rc = PubKeyDecode(&spki, &ref);
  if (rc != 0) {
    LogVerify(m, "PubKeyDecode", rc);
    Dump("公钥值：", Z(spki.length), spki.value);
    return rc;
  }
  ECCPUBLICKEYBLOB blob;
  EccRefToBlob(&ref, &blob);

  // Refused before anything is read: a raw signature is r and s, 32 bytes each.
  if (m.raw && sigLen < 64) {
    LogVerify(m, "signature length", PKI_ERR_BAD_ARGUMENT);
    return PKI_ERR_BAD_ARGUMENT;
  }
  unsigned char digest[kMaxDigestLen] = {0};
  PKI_DATA d = {kMaxDigestLen, digest};
  rc = pkiSM3HashData(&blob, m.userId, i_hDev, i_hApp, i_digestAlgo, m.userIdLen, &d, dataLen, data);
  if (rc != 0) {
    LogVerify(m, "pkiSM3HashData", rc);
    Dump("HASH原文值：", Z(dataLen), data);
    return rc;
  }
  unsigned char value[32];
  if (!Sm2SignValue(digest, d.length, value)) {
    LogVerify(m, "pkiSM3HashData", SAR_HASHERR);
    return static_cast<int32_t>(SAR_HASHERR);
  }
  ECCSIGNATUREBLOB s;
  std::memset(&s, 0, sizeof s);
  if (m.raw) {
    std::memcpy(s.r + 32, sig, 32);
    std::memcpy(s.s + 32, sig + 32, 32);
  } else if (!DecodeSm2Signature(sig, sigLen, s) && sigLen == 64) {
    // Not DER: exactly 64 bytes are read as r || s.
    std::memcpy(s.r + 32, sig, 32);
    std::memcpy(s.s + 32, sig + 32, 32);
  }
  const ULONG kr = SKF(r.funcs, SKF_ECCVerify, ToHandle(i_hDev), &blob, value, 32, &s);
  if (kr != 0) {
    LogVerify(m, "SKF_ECCVerify", kr);
    Dump("公钥值：", sizeof blob, &blob);
    Dump("签名原文值：", sizeof value, value);
    Dump("签名值：", sizeof s, &s);
    return static_cast<int32_t>(kr);
  }
  return 0;
}

int32_t VerifyWithPubKeyInfo(const VerifyMode& m, const Resolved& r, PKI_HANDLE i_hDev, PKI_HANDLE i_hApp,
                             int32_t i_digestAlgo, const PKI_DATA& spki, int32_t dataLen, const unsigned char* data,
                             int32_t sigLen, const unsigned char* sig) {
  uint32_t algo = 0;
  GetPubKeyAlgorithm(&spki, &algo);
  if (algo == kPubKeyAlgRsa) return VerifyRsa(m, r, i_hDev, i_hApp, i_digestAlgo, spki, dataLen, data, sigLen, sig);
  return VerifySm2(m, r, i_hDev, i_hApp, i_digestAlgo, spki, dataLen, data, sigLen, sig);
}

// The key argument of pkiVerifySignature and pkiVerifySignaturePure, resolved to a
// SubjectPublicKeyInfo (pointing into the argument, the parser or `decoded`).
struct KeyArgument {
  std::unique_ptr<CCertParser> parser;
  PKI_DATA cert = {0, nullptr};
  std::vector<unsigned char> decoded;
  PKI_DATA spki = {0, nullptr};
};

int32_t ReadKeyArgument(const char* fn, int32_t keyLen, const unsigned char* key, KeyArgument& ka) {
  if (key[0] == 0x30 && keyLen <= kPubKeyInfoMaxLen) {
    ka.spki = PKI_DATA{keyLen, const_cast<unsigned char*>(key)};
    return 0;
  }
  if (key[0] == 0x30) {
    ka.parser.reset(new CCertParser());
    ka.cert = PKI_DATA{keyLen, const_cast<unsigned char*>(key)};
    int32_t rc = ka.parser->InputCert(&ka.cert);
    const char* step = "InputCert";
    if (rc == 0) {
      rc = ka.parser->Parse();
      step = "Parse";
    }
    if (rc != 0) {
      WriteLog(LogFormat("razuze.cpp %s(验签)==>%s,ret=%d\n", fn, step, static_cast<int>(rc)).c_str());
      Dump("证书值：", Z(keyLen), key);
      return rc;
    }
    ka.spki = ka.parser->m_PublicKeyInfo;
    return 0;
  }
  const char* text = reinterpret_cast<const char*>(key);
  int32_t n = 0;
  int32_t rc = parseXML(text, keyLen, kKeyElement, nullptr, &n);
  if (rc != 0) return rc;
  std::string b64(Z(n), '\0');
  parseXML(text, keyLen, kKeyElement, &b64[0], &n);
  PKI_DATA out = {0, nullptr};
  rc = pkiBase64Decode(n, b64.data(), &out);
  if (rc == 0) {
    // The decoded key has room for 2048 bytes.
    if (out.length > kKeyTextDecodedMax + 5) {
      rc = PKI_ERR_BAD_ARGUMENT;
    } else {
      ka.decoded.assign(Z(out.length), 0);
      out.value = ka.decoded.data();
      rc = pkiBase64Decode(n, b64.data(), &out);
      if (rc == 0 && out.length > kKeyTextDecodedMax) rc = PKI_ERR_BAD_ARGUMENT;
    }
  }
  if (rc != 0) {
    WriteLog(LogFormat("razuze.cpp %s(验签)==>pkiBase64Decode,ret=%d\n", fn, static_cast<int>(rc)).c_str());
    Dump("公钥值：", Z(keyLen), key);
    return rc;
  }
  ka.spki = PKI_DATA{out.length, ka.decoded.data()};
  return 0;
}

int32_t VerifyEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, int32_t i_pubKeyLen,
                 const unsigned char* i_pubKey, int32_t i_dataLen, const unsigned char* i_data, int32_t i_signatureLen,
                 const unsigned char* i_signature, bool x509 = false) {
  if (i_pubKeyLen <= 0 || !i_pubKey || i_dataLen <= 0 || !i_data || i_signatureLen <= 0 || !i_signature)
    return PKI_ERR_BAD_ARGUMENT;
  Resolved r;
  int rc = ResolveHandles(i_hDev, i_hApp, r, "pkiVerifySignatureEx", "", i_hApp != 0 ? "pkiVerifySignatureEx" : nullptr);
  if (rc != 0) return rc;
  const VerifyMode mode = {"pkiVerifySignatureEx", kDefaultUserId, kDefaultUserIdLen, false, x509};
  const PKI_DATA spki = {i_pubKeyLen, const_cast<unsigned char*>(i_pubKey)};
  return VerifyWithPubKeyInfo(mode, r, i_hDev, i_hApp, i_digestAlgo, spki, i_dataLen, i_data, i_signatureLen,
                              i_signature);
}

// Big-endian content octets of an INTEGER into a 32-byte field, right-aligned.
// Leading zero octets beyond 32 are dropped; any other excess is refused.
bool IntegerTo32(const PKI_DATA& contents, unsigned char* field) {
  int32_t n = contents.length;
  const unsigned char* p = contents.value;
  if (n <= 0 || !p) return false;
  while (n > 32 && *p == 0) {
    ++p;
    --n;
  }
  if (n > 32) return false;
  std::memcpy(field + (32 - n), p, Z(n));
  return true;
}

// One minimal DER INTEGER of a 32-byte big-endian value.
int32_t WriteInteger(const unsigned char* v, unsigned char* out) {
  int32_t skip = 0;
  while (skip < 31 && v[skip] == 0) ++skip;
  const int32_t n = 32 - skip;
  const bool pad = (v[skip] & 0x80) != 0;
  out[0] = 0x02;
  out[1] = static_cast<unsigned char>(n + (pad ? 1 : 0));
  int32_t pos = 2;
  if (pad) out[pos++] = 0x00;
  std::memcpy(out + pos, v + skip, Z(n));
  return pos + n;
}

}  // namespace

bool Sm2SignValue(const unsigned char* digest, int32_t n, unsigned char value[32]) {
  if (n == 32) {
    std::memcpy(value, digest, 32);
    return true;
  }
  if (n < 1 || n > 29) return false;
  value[0] = 0x00;
  value[1] = 0x01;
  std::memset(value + 2, 0xFF, Z(32 - n - 3));
  value[32 - n - 1] = 0x00;
  std::memcpy(value + (32 - n), digest, Z(n));
  return true;
}

int32_t RsaSignValue(int32_t digestAlgo, const unsigned char* digest, int32_t n, unsigned char* value, bool x509) {
  const unsigned char* head = nullptr;
  size_t headLen = 0;
  if (digestAlgo == kDigestSha1 && n == 20) {
    head = kSha1DigestInfo;
    headLen = sizeof kSha1DigestInfo;
  } else if (x509 && digestAlgo == kDigestSha256 && n == 32) {
    head = kSha256DigestInfo;
    headLen = sizeof kSha256DigestInfo;
  } else if (digestAlgo == kDigestMd5 && n == 16) {
    head = kMd5DigestInfo;
    headLen = sizeof kMd5DigestInfo;
  }
  if (head) std::memcpy(value, head, headLen);
  std::memcpy(value + headLen, digest, Z(n));
  return static_cast<int32_t>(headLen) + n;
}

int32_t EncodeSm2Signature(const ECCSIGNATUREBLOB& sig, unsigned char* out) {
  unsigned char body[70];
  int32_t n = WriteInteger(sig.r + 32, body);
  n += WriteInteger(sig.s + 32, body + n);
  out[0] = 0x30;
  out[1] = static_cast<unsigned char>(n);
  std::memcpy(out + 2, body, Z(n));
  return n + 2;
}

bool DecodeSm2Signature(const unsigned char* der, int32_t length, ECCSIGNATUREBLOB& sig) {
  std::memset(&sig, 0, sizeof sig);
  const PKI_DATA whole = {length, const_cast<unsigned char*>(der)};
  int32_t type = 0, total = 0;
  PKI_DATA contents = {0, nullptr};
  if (!der || length <= 0 || !Asn1ReadElement(&whole, &type, &contents, &total) || der[0] != 0x30) return false;
  CASN1Name items;
  if (items.SetData(&contents) != 1 || items.GetSubStringCount() < 2) return false;
  unsigned char* fields[2] = {sig.r + 32, sig.s + 32};
  for (int32_t i = 0; i < 2; ++i) {
    PKI_DATA item = {0, nullptr}, value = {0, nullptr};
    if (items.GetSubString(i, &item) != 0 || !Asn1ReadElement(&item, &type, &value, &total) ||
        item.value[0] != 0x02 || !IntegerTo32(value, fields[i])) {
      std::memset(&sig, 0, sizeof sig);
      return false;
    }
  }
  return true;
}

int32_t RsaBlobFromPubKeyInfo(const PKI_DATA* pubKeyInfo, RSAPUBLICKEYBLOB& blob) {
  std::memset(&blob, 0, sizeof blob);
  int32_t type = 0, total = 0;
  PKI_DATA contents = {0, nullptr};
  if (!pubKeyInfo || !Asn1ReadElement(pubKeyInfo, &type, &contents, &total)) return PKI_ERR_BAD_PUBKEY;
  CASN1Name parts;
  PKI_DATA bitString = {0, nullptr}, bits = {0, nullptr};
  if (parts.SetData(&contents) != 1 || parts.GetSubString(1, &bitString) != 0 ||
      !Asn1ReadElement(&bitString, &type, &bits, &total) || bitString.value[0] != 0x03 || bits.length < 1)
    return PKI_ERR_BAD_PUBKEY;
  if (bits.value[0] != 0) return PKI_ERR_BAD_PUBKEY;  // unused bits
  const PKI_DATA rsaKey = {bits.length - 1, bits.value + 1};
  PKI_DATA seq = {0, nullptr};
  if (!Asn1ReadElement(&rsaKey, &type, &seq, &total) || rsaKey.value[0] != 0x30) return PKI_ERR_BAD_PUBKEY;
  CASN1Name ints;
  PKI_DATA n = {0, nullptr}, e = {0, nullptr}, nv = {0, nullptr}, ev = {0, nullptr};
  if (ints.SetData(&seq) != 1 || ints.GetSubString(0, &n) != 0 || ints.GetSubString(1, &e) != 0 ||
      !Asn1ReadElement(&n, &type, &nv, &total) || n.value[0] != 0x02 || !Asn1ReadElement(&e, &type, &ev, &total) ||
      e.value[0] != 0x02 || nv.length < 1 || ev.length < 1)
    return PKI_ERR_BAD_PUBKEY;
  // The sign octet of the modulus goes; so would any further leading zeros.
  while (nv.length > 1 && nv.value[0] == 0) {
    ++nv.value;
    --nv.length;
  }
  while (ev.length > 1 && ev.value[0] == 0) {
    ++ev.value;
    --ev.length;
  }
  if (nv.length > static_cast<int32_t>(sizeof blob.Modulus) || ev.length > static_cast<int32_t>(sizeof blob.PublicExponent))
    return PKI_ERR_BAD_PUBKEY;
  blob.AlgID = SGD_RSA;
  blob.BitLen = static_cast<ULONG>(nv.length) * 8;
  std::memcpy(blob.Modulus + (sizeof blob.Modulus - Z(nv.length)), nv.value, Z(nv.length));
  std::memcpy(blob.PublicExponent + (sizeof blob.PublicExponent - Z(ev.length)), ev.value, Z(ev.length));
  return 0;
}

int32_t GetSignatureForX509(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel, const char* i_passwd,
                            int32_t i_digestAlgo, int32_t i_dataLen, const unsigned char* i_data,
                            PKI_DATA* o_signature) {
  return GetSignature(i_hDev, i_hApp, i_keylabel, i_passwd, i_digestAlgo, i_dataLen, i_data, o_signature, true);
}

int32_t VerifySignatureForX509(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, int32_t i_pubKeyLen,
                               const unsigned char* i_pubKey, int32_t i_dataLen, const unsigned char* i_data,
                               int32_t i_signatureLen, const unsigned char* i_signature) {
  return VerifyEx(i_hDev, i_hApp, i_digestAlgo, i_pubKeyLen, i_pubKey, i_dataLen, i_data, i_signatureLen, i_signature,
                  true);
}

RUVEDURAZ_API int32_t PKIAPI pkiGetSignature(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                             const char* i_passwd, int32_t i_digestAlgo, int32_t i_dataLen,
                                             const unsigned char* i_data, PKI_DATA* o_signature) {
  return Guarded([&] {
    return GetSignature(i_hDev, i_hApp, i_keylabel, i_passwd, i_digestAlgo, i_dataLen, i_data, o_signature);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiVerifySignatureEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                                                  int32_t i_pubKeyLen, const unsigned char* i_pubKey,
                                                  int32_t i_dataLen, const unsigned char* i_data,
                                                  int32_t i_signatureLen, const unsigned char* i_signature) {
  return Guarded([&] {
    return VerifyEx(i_hDev, i_hApp, i_digestAlgo, i_pubKeyLen, i_pubKey, i_dataLen, i_data, i_signatureLen,
                    i_signature);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiVerifySignature(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                                                int32_t i_keyLen, const unsigned char* i_key, int32_t i_dataLen,
                                                const unsigned char* i_data, int32_t i_signatureLen,
                                                const unsigned char* i_signature) {
  return Guarded([&]() -> int32_t {
    if (i_keyLen < 1 || !i_key) return PKI_ERR_BAD_ARGUMENT;
    KeyArgument ka;
    const int32_t rc = ReadKeyArgument("pkiVerifySignature", i_keyLen, i_key, ka);
    if (rc != 0) return rc;
    return VerifyEx(i_hDev, i_hApp, i_digestAlgo, ka.spki.length, ka.spki.value, i_dataLen, i_data, i_signatureLen,
                    i_signature);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiVerifySignaturePure(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                                                    int32_t i_keyLen, const unsigned char* i_key, int32_t i_dataLen,
                                                    const unsigned char* i_data, int32_t i_userIdLen,
                                                    const unsigned char* i_userId, int32_t i_signatureLen,
                                                    const unsigned char* i_signature) {
  return Guarded([&]() -> int32_t {
    if (i_keyLen <= 0 || !i_key || i_dataLen <= 0 || !i_data || i_signatureLen <= 0 || !i_signature ||
        i_userIdLen < 0 || (i_userIdLen > 0 && !i_userId))
      return PKI_ERR_BAD_ARGUMENT;
    Resolved r;
    int32_t rc = ResolveHandles(i_hDev, i_hApp, r, "pkiVerifySignaturePure", "",
                                i_hApp != 0 ? "pkiVerifySignaturePure" : nullptr);
    if (rc != 0) return rc;
    KeyArgument ka;
    rc = ReadKeyArgument("pkiVerifySignaturePure", i_keyLen, i_key, ka);
    if (rc != 0) return rc;
    const VerifyMode mode = {"pkiVerifySignaturePure", i_userId, static_cast<uint32_t>(i_userIdLen), true};
    return VerifyWithPubKeyInfo(mode, r, i_hDev, i_hApp, i_digestAlgo, ka.spki, i_dataLen, i_data, i_signatureLen,
                                i_signature);
  });
}
