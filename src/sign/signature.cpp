// Raw signatures: signing with a container's private key on the key, and
// verification on the key with a public key given as DER, as a certificate or as
// Base64 text in an element "执照公钥".
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "auth/pin.h"
#include "common/der.h"
#include "common/bytes.h"
#include "common/pkcs1.h"
#include "codec/x509cert.h"
#include "base/call.h"
#include "base/log.h"
#include "device/registry.h"
#include "sign/sign.h"
#include "sign/softverify.h"
#include "storage/keys.h"
#include "codec/pubkey.h"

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

void Dump(const char* caption, ruv::ByteView bytes) { CallContext::Dump(caption, bytes); }

// ---- pkiGetSignature --------------------------------------------------------

int32_t SignSm2(const CallContext& c, const SkfFunctions& t, ContainerGuard& con, int32_t digestAlgo, ruv::ByteView data,
                PKI_DATA* out) {
  // A null buffer is a size query, answered before any use of the private key. The 72 bytes are
  // the longest DER form: 2 for the SEQUENCE header and twice 2 + 33 for an INTEGER whose top bit
  // needs a leading 00.
  if (!out->value) {
    out->length = kSm2DerSignatureMax;
    return 0;
  }
  // The caller's length is its buffer's capacity: room for the longest encoding,
  // checked before the key signs.
  if (out->length < kSm2DerSignatureMax) {
    c.Fail("SKF_ECCSignData(输出缓冲区不足)", PKI_ERR_BAD_ARGUMENT);
    // The needed size goes back in the length along with the error, so the caller can enlarge its
    // buffer and call again.
    out->length = kSm2DerSignatureMax;
    return PKI_ERR_BAD_ARGUMENT;
  }
  // The key is read as an ECCPUBLICKEYBLOB whatever length the driver names.
  std::vector<unsigned char> blob;
  // Tells which of the two export calls failed, which picks the log line below.
  ULONG which = 0;
  ULONG rc = ExportPublicKey(t, con.Get(), true, blob, &which);
  if (rc != 0) {
    c.Fail(which == 1 ? "SKF_ExportPublicKey(获取公钥失败)--1,SM2" : "SKF_ExportPublicKey(获取公钥失败)--2,SM2", rc);
    return static_cast<int32_t>(rc);
  }
  ECCPUBLICKEYBLOB pub;
  std::memcpy(&pub, blob.data(), sizeof pub);

  // d.length goes in as the room in digest and comes back as the digest's real length, which is
  // what Sm2SignValue then checks.
  unsigned char digest[kMaxDigestLen] = {0};
  PKI_DATA d = {kMaxDigestLen, digest};
  // The exported key and the default user ID go into the SM3 digest through Z. VerifyEx uses the
  // same ID; a change on one side alone would make every new SM3 signature fail there.
  int32_t hr = pkiSM3HashData(&pub, kDefaultUserId, c.hDev(), c.hApp(), digestAlgo, kDefaultUserIdLen, &d, data);
  if (hr != 0) {
    c.Fail("pkiSM3HashData(HASH失败)", hr);
    Dump("原文值：", data);
    return hr;
  }
  unsigned char value[32];
  if (!Sm2SignValue({digest, ruv::Len(d.length)}, value)) {
    c.Fail("pkiSM3HashData(HASH失败)", SAR_HASHERR);
    return static_cast<int32_t>(SAR_HASHERR);
  }
  // r and s sit in the last 32 bytes of 64-byte fields; zeroing first leaves nothing undefined in
  // the halves that a driver may not write.
  ECCSIGNATUREBLOB sig;
  std::memset(&sig, 0, sizeof sig);
  rc = SKF(t, SKF_ECCSignData, con.Get(), value, 32, &sig);
  if (rc != 0) {
    c.Fail("SKF_ECCSignData(ECC签名失败)", rc);
    Dump("签名原文值：", value);
    return static_cast<int32_t>(rc);
  }
  // Writing straight into the caller's buffer relies on the capacity check above: the encoder
  // takes no length and may write 72 bytes.
  const int32_t n = EncodeSm2Signature(sig, out->value);
  if (n == 0) {
    c.Fail("SKF_ECCSignData(ECC签名失败)", PKI_ERR_CODEC);
    return PKI_ERR_CODEC;
  }
  out->length = n;
  // The code of closing the container is the result. The signature and its length are already
  // stored by then, so a caller can see an error together with a filled buffer.
  return static_cast<int32_t>(con.Close());
}

// Signs with an RSA container. The public key is exported just for the modulus length, which
// bounds the buffers before the key signs; then the data is hashed, wrapped by RsaSignValue,
// signed, and the result stored in reversed byte order. message selects the standard DigestInfo.
int32_t SignRsa(const CallContext& c, const SkfFunctions& t, ContainerGuard& con, int32_t digestAlgo, ruv::ByteView data,
                PKI_DATA* out, bool message) {
  // The size query answers the maximum, whatever the key: a 1024-bit key is announced with 256
  // bytes here and later returns 128.
  if (!out->value) {
    out->length = kRsaSignatureMax;
    return 0;
  }
  RSAPUBLICKEYBLOB pub;
  std::memset(&pub, 0, sizeof pub);
  ULONG blobLen = sizeof pub;
  ULONG rc = SKF(t, SKF_ExportPublicKey, con.Get(), TRUE, reinterpret_cast<BYTE*>(&pub), &blobLen);
  if (rc != 0) {
    c.Fail("SKF_ExportPublicKey(获取公钥失败),RSA", rc);
    return static_cast<int32_t>(rc);
  }
  // The signature is as long as the modulus, which the blob holds up to 2048 bits.
  ULONG sigLen = (pub.BitLen + 7) / 8;
  // Keeps the length within 1..256, the size of the local buffer sig. BitLen 1024 gives (1024 + 7)
  // / 8 = 128 and 2048 gives 256; a larger key is refused here.
  if (sigLen == 0 || sigLen > static_cast<ULONG>(kRsaSignatureMax)) {
    c.Fail("SKF_ExportPublicKey(获取公钥失败),RSA", SAR_MODULUSLENERR);
    return static_cast<int32_t>(SAR_MODULUSLENERR);
  }
  // The caller's length is its buffer's capacity, checked before the key signs.
  if (out->length < static_cast<int32_t>(sigLen)) {
    c.Fail("SKF_RSASignData(输出缓冲区不足)", PKI_ERR_BAD_ARGUMENT);
    // Unlike the size query this names the exact length for this key, for example 128 for 1024
    // bits.
    out->length = static_cast<int32_t>(sigLen);
    return PKI_ERR_BAD_ARGUMENT;
  }

  unsigned char digest[kMaxDigestLen] = {0};
  PKI_DATA d = {kMaxDigestLen, digest};
  // No public key and no user ID: an RSA signature covers the plain digest, so SM3 runs without Z
  // here.
  int32_t hr = pkiSM3HashData(nullptr, nullptr, c.hDev(), c.hApp(), digestAlgo, 0, &d, data);
  if (hr != 0) {
    c.Fail("pkiSM3HashData(HASH失败),RSA", hr);
    Dump("原文值：", data);
    return hr;
  }
  // RsaSignValue may put up to 19 bytes before the digest, at most 19 + 32 = 51, which fits these
  // 64.
  unsigned char value[kMaxDigestLen + 32];
  const int32_t valueLen = RsaSignValue(digestAlgo, {digest, ruv::Len(d.length)}, value, message);
  unsigned char sig[kRsaSignatureMax] = {0};
  // sigLen goes in as the modulus length and comes back as the number of bytes the driver wrote.
  rc = SKF(t, SKF_RSASignData, con.Get(), value, static_cast<ULONG>(valueLen), sig, &sigLen);
  if (rc == 0 && (sigLen == 0 || sigLen > static_cast<ULONG>(kRsaSignatureMax))) rc = SAR_BUFFER_TOO_SMALL;
  if (rc != 0) {
    c.Fail("SKF_RSASignData(RSA签名失败)", rc);
    Dump("签名原文值：", {value, ruv::Len(valueLen)});
    return static_cast<int32_t>(rc);
  }
  // RSA signatures leave the library least significant byte first.
  std::reverse_copy(sig, sig + sigLen, out->value);
  out->length = static_cast<int32_t>(sigLen);
  return static_cast<int32_t>(con.Close());
}

}  // namespace

// Resolves the handles and the password, turns the label into a container name, opens that
// container and lets its type choose SignSm2 or SignRsa. Those two receive the open container and
// return the code of closing it when they succeed.
int32_t GetSignature(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel, const char* i_passwd,
                     int32_t i_digestAlgo, ruv::ByteView data, PKI_DATA* o_signature, bool message) {
  // A null o_signature->value is not refused: it is the size query. It still needs the login and
  // the container, because the answer depends on the container's type (72 for SM2, 256 for RSA).
  // Empty data is refused, even for that query.
  if (!o_signature || !i_keylabel || data.empty()) return PKI_ERR_BAD_ARGUMENT;
  // Secret is handed the parameter's name alone, so the password itself is not among the logged
  // arguments. Keep it that way when adding arguments.
  const CallContext c("pkiGetSignature(获取签名值)", i_hDev, i_hApp,
                      LogArgs().Text("i_keylabel", i_keylabel).Secret("i_passwd").Int("i_digestAlgo", i_digestAlgo));
  HandleRecord r;
  // Fills r, whose function table and application handle serve all the steps below, so no key
  // access can move ahead of it.
  int rc = ResolveLoggedIn(c, Lookup().OwnRecord("SearchApiHandleInfo(链表中查询设备失败)"), i_passwd,
                           "pkiLogin(校验口令失败)", r);
  if (rc != 0) return rc;

  char name[kContainerNameSize] = {0};
  rc = ConvertLabelNametoContainerName(i_keylabel, name);
  if (rc != 0) {
    c.Fail("ConvertLabelNametoContainerName", rc);
    return rc;
  }
  ContainerGuard con(r.funcs);
  ULONG kr = con.Open(ToHandle(r.hApp), name);
  if (kr != 0) {
    c.Fail("SKF_OpenContainer(打开容器失败)", kr);
    return static_cast<int32_t>(kr);
  }
  ULONG type = 0;
  kr = SKF(r.funcs, SKF_GetContainerType, con.Get(), &type);
  if (kr != 0) {
    // The container is closed before the failure is logged, and the code of closing is dropped:
    // the caller gets the first error.
    con.Close();
    c.Fail("SKF_GetContainerType(获取容器类型失败)", kr, LogFormat(",pulContainerType=%u", static_cast<unsigned>(type)));
    return static_cast<int32_t>(kr);
  }
  // message is not passed on, because an SM2 signature has the same form for messages and for
  // plain callers.
  if (type == kContainerSm2) return SignSm2(c, r.funcs, con, i_digestAlgo, data, o_signature);
  if (type == kContainerRsa) return SignRsa(c, r.funcs, con, i_digestAlgo, data, o_signature, message);
  con.Close();
  // The driver call itself succeeded, so the log line carries code 0 and the type found; the
  // caller gets the separate bad-container code.
  c.Fail("SKF_GetContainerType(获取容器类型失败,pulContainerType正常值为1或者2)", 0,
         LogFormat(",o_pulContainerType=%u", static_cast<unsigned>(type)));
  return static_cast<int32_t>(PKI_SAR_BAD_CONTAINER_TYPE);
}

namespace {

// ---- Verification -------------------------------------------------------------

// How one verification reads its inputs.
struct VerifyMode {
  // A reference: the CallContext must outlive the mode. The functions that build a VerifyMode keep
  // both as locals of the same call.
  const CallContext& call;        // its lines carry the code alone
  const unsigned char* userId;    // SM2 user ID
  uint32_t userIdLen;
  bool raw;                       // raw r || s and big-endian RSA over the bare digest
  bool standard;                  // RSA SHA-256 with its DigestInfo (certificates, messages)
  bool messageOrder;              // a PKCS#7 message's signature: RSA big-endian first, then least
                                  // significant byte first; SM2 only as the DER the messages hold
};

void LogVerify(const VerifyMode& m, const char* step, long rc) {
  m.call.FailStep(step, rc);
}

// Hashes the data, builds the value that the signer should have signed, and asks the key to
// compare. Depending on the mode it tries two byte orders and two values, so one call may run the
// token's verification up to four times.
int32_t VerifyRsa(const VerifyMode& m, const HandleRecord& r, PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                  const der::Reader& spki, const der::Reader& data, const der::Reader& sig) {
  RSAPUBLICKEYBLOB blob;
  int32_t rc = RsaBlobFromPubKeyInfo(spki, blob);
  if (rc != 0) {
    LogVerify(m, "PUBKEY_FORMAT_ERROR", rc);
    Dump("公钥值：", spki);
    return rc;
  }
  unsigned char digest[kMaxDigestLen] = {0};
  PKI_DATA d = {kMaxDigestLen, digest};
  rc = HashData(i_hDev, i_hApp, i_digestAlgo, data, &d);
  if (rc != 0) {
    LogVerify(m, "pkiHashData", rc);
    Dump("HASH原文值：", data);
    return rc;
  }
  unsigned char value[kMaxDigestLen + 32];
  int32_t valueLen;
  // The raw form compares the digest itself for every code, SHA-1 included, where the other branch
  // would put a DigestInfo in front.
  if (m.raw) {
    std::memcpy(value, digest, ruv::Len(d.length));
    valueLen = d.length;
  } else {
    valueLen = RsaSignValue(i_digestAlgo, {digest, ruv::Len(d.length)}, value, m.standard);
  }
  // sm3WithRSAEncryption signs the SM3 DigestInfo; signatures made before carry
  // the bare digest and still verify.
  const bool bareToo = !m.raw && m.standard && valueLen != d.length;
  // The caller's signature stays as it was: the token gets a copy in its own order.
  std::vector<unsigned char> s = sig.ToVector();
  // s is captured by reference, so the same lambda tries whichever byte order s holds at the time.
  // Each try hands the driver a fresh copy, since it takes a writable pointer and a changed buffer
  // would spoil the next try.
  const auto verify = [&](const unsigned char* v, int32_t n) {
    std::vector<unsigned char> copy(s);
    return SKF(r.funcs, SKF_RSAVerify, ToHandle(i_hDev), &blob, v, static_cast<ULONG>(n),
               copy.data(), static_cast<ULONG>(copy.size()));
  };
  // A message's signature is tried as it came, big-endian. A failure here is neither logged nor
  // returned, because the reversed order below may still succeed.
  if (m.messageOrder && (verify(value, valueLen) == 0 || (bareToo && verify(digest, d.length) == 0))) return 0;
  // SignRsa stores signatures least significant byte first; reversing restores the big-endian
  // order that the token takes. Raw signatures arrive big-endian and stay as they are.
  if (!m.raw) std::reverse(s.begin(), s.end());
  ULONG kr = verify(value, valueLen);
  // The second try can clear the error but does not replace it: when both fail, the caller gets
  // the code of the first value, the one dumped below.
  if (kr != 0 && bareToo && verify(digest, d.length) == 0) kr = 0;
  if (kr != 0) {
    LogVerify(m, "SKF_RSAVerify", kr);
    Dump("公钥值：", ruv::BytesOf(blob));
    Dump("签名原文值：", {value, ruv::Len(valueLen)});
    Dump("签名值：", s);
    return static_cast<int32_t>(kr);
  }
  return 0;
}

// r and s of a raw signature: 32 bytes each, big-endian.
void RawToBlob(const der::Reader& sig, ECCSIGNATUREBLOB& s) {
  // Reads 64 bytes unchecked and leaves the first half of each field alone, so callers check the
  // size and zero the blob beforehand.
  std::memcpy(s.r + 32, sig.data(), 32);
  std::memcpy(s.s + 32, sig.data() + 32, 32);
}

// The key and the signature of an SM2 verification, refused before anything is
// hashed: a raw signature is r and s, 32 bytes each; the other form is exactly one
// DER SEQUENCE of two INTEGERs, or the 64 bytes r || s.
int32_t ReadSm2Inputs(const VerifyMode& m, const der::Reader& spki, const der::Reader& sig, ECCPUBLICKEYBLOB& blob,
                      ECCSIGNATUREBLOB& s) {
  SM2PublicKeyRef ref;
  std::memset(&ref, 0, sizeof ref);
  // This also rejects a key of another kind that cannot be decoded as SM2, as VerifyWithPubKeyInfo
  // sends everything but RSA this way.
  const int32_t rc = PubKeyDecode(spki, &ref);
  if (rc != 0) {
    LogVerify(m, "PubKeyDecode", rc);
    Dump("公钥值：", spki);
    return rc;
  }
  EccRefToBlob(&ref, &blob);
  std::memset(&s, 0, sizeof s);
  bool readable;
  if (m.raw) {
    readable = sig.size() >= 64;
    if (readable) RawToBlob(sig, s);
  } else {
    // DER is tried first, so 64 bytes that happen to form a valid DER signature are read as DER
    // and not as r || s.
    readable = DecodeSm2Signature(sig, s);
    // The raw r || s where a message holds DER would let one signature pass in two
    // encodings (a message changed without its signer).
    if (!readable && sig.size() == 64 && !m.messageOrder) {
      // The failed DER read has left the blob zeroed, as RawToBlob needs.
      RawToBlob(sig, s);
      readable = true;
    }
  }
  if (!readable) {
    // The step name covers malformed DER as well as a wrong length, so this line in a log does not
    // prove that the size was at fault.
    LogVerify(m, "signature length", PKI_ERR_BAD_ARGUMENT);
    return PKI_ERR_BAD_ARGUMENT;
  }
  return 0;
}

// The key's verification of the 32-byte value.
int32_t Sm2VerifyValue(const VerifyMode& m, const HandleRecord& r, PKI_HANDLE i_hDev, ECCPUBLICKEYBLOB& blob,
                       unsigned char value[32], ECCSIGNATUREBLOB& s) {
  // Runs on the device handle with the caller's public key; no container is opened. The driver's
  // parameters are not const, which is why blob, value and s are passed as writable.
  const ULONG kr = SKF(r.funcs, SKF_ECCVerify, ToHandle(i_hDev), &blob, value, 32, &s);
  if (kr != 0) {
    LogVerify(m, "SKF_ECCVerify", kr);
    Dump("公钥值：", ruv::BytesOf(blob));
    Dump("签名原文值：", {value, 32});
    Dump("签名值：", ruv::BytesOf(s));
    return static_cast<int32_t>(kr);
  }
  return 0;
}

int32_t VerifySm2(const VerifyMode& m, const HandleRecord& r, PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                  const der::Reader& spki, const der::Reader& data, const der::Reader& sig) {
  ECCPUBLICKEYBLOB blob;
  ECCSIGNATUREBLOB s;
  // Must precede the hash: blob is an input to Z, and an unreadable signature is refused without
  // hashing the data.
  int32_t rc = ReadSm2Inputs(m, spki, sig, blob, s);
  if (rc != 0) return rc;
  unsigned char digest[kMaxDigestLen] = {0};
  PKI_DATA d = {kMaxDigestLen, digest};
  // The user ID has to be the signer's. With another ID, Z and so the SM3 digest differ, and a
  // genuine signature is reported as wrong.
  rc = pkiSM3HashData(&blob, m.userId, i_hDev, i_hApp, i_digestAlgo, m.userIdLen, &d, data);
  if (rc != 0) {
    LogVerify(m, "pkiSM3HashData", rc);
    Dump("HASH原文值：", data);
    return rc;
  }
  unsigned char value[32];
  if (!Sm2SignValue({digest, ruv::Len(d.length)}, value)) {
    LogVerify(m, "pkiSM3HashData", SAR_HASHERR);
    return static_cast<int32_t>(SAR_HASHERR);
  }
  return Sm2VerifyValue(m, r, i_hDev, blob, value, s);
}

int32_t VerifyWithPubKeyInfo(const VerifyMode& m, const HandleRecord& r, PKI_HANDLE i_hDev, PKI_HANDLE i_hApp,
                             int32_t i_digestAlgo, const der::Reader& spki, const der::Reader& data,
                             const der::Reader& sig) {
  // Starts at 0 and the call's result is not examined: a key whose algorithm cannot be told goes
  // to the SM2 path, where PubKeyDecode supplies the error code.
  uint32_t algo = 0;
  GetPubKeyAlgorithm(spki, &algo);
  if (algo == kPubKeyAlgRsa) return VerifyRsa(m, r, i_hDev, i_hApp, i_digestAlgo, spki, data, sig);
  return VerifySm2(m, r, i_hDev, i_hApp, i_digestAlgo, spki, data, sig);
}

// The key argument of pkiVerifySignature and pkiVerifySignaturePure, resolved to a
// SubjectPublicKeyInfo (pointing into the argument, the parser or `decoded`).
struct KeyArgument {
  // Owns the parsed certificate when the argument is one; spki then points to the parser's key
  // info. The whole KeyArgument must therefore live until the verification is done.
  std::unique_ptr<CCertParser> parser;
  // Holds either the copy of the certificate that the parser reads or the key decoded from Base64.
  // Resizing it after spki is set could leave spki dangling.
  std::vector<unsigned char> decoded;
  der::Reader spki;
};

// Sorts the argument by its first byte and its size. The key must not be empty, as that byte is
// read at once; both callers check this. fn is the name under which a failure is logged.
int32_t ReadKeyArgument(const char* fn, const der::Reader& key, KeyArgument& ka) {
  const unsigned char first = key.data()[0];
  // The limit leaves room for the usual keys: an RSA key of 2048 bits with exponent 65537 takes
  // 294 bytes, an SM2 key 91. Here spki points into the caller's own bytes, without a copy.
  if (first == 0x30 && key.size() <= ruv::Len(kPubKeyInfoMaxLen)) {
    ka.spki = key;
    return 0;
  }
  if (first == 0x30) {
    ka.parser.reset(new CCertParser());
    // The parser takes its input as a record; it reads a copy of the argument,
    // which must live as long as the key info that points into it.
    ka.decoded = key.ToVector();
    const PKI_DATA cert = {static_cast<int32_t>(ka.decoded.size()), ka.decoded.data()};
    int32_t rc = ka.parser->InputCert(&cert);
    // step follows the calls so that the log names the one that failed.
    const char* step = "InputCert";
    if (rc == 0) {
      rc = ka.parser->Parse();
      step = "Parse";
    }
    if (rc != 0) {
      CallContext(fn, 0, 0).FailStep(step, rc);
      Dump("证书值：", key);
      return rc;
    }
    const PKI_DATA& info = ka.parser->m_PublicKeyInfo;
    ka.spki = der::Reader(info.value, ruv::Len(info.length));
    return 0;
  }
  // Anything not starting with 0x30 is taken as text, for instance XML, whose '<' is 0x3C.
  const char* text = reinterpret_cast<const char*>(key.data());
  const int32_t keyLen = static_cast<int32_t>(key.size());
  int32_t n = 0;
  // First pass with no output buffer: it just measures the element, so that the string can be
  // sized for the second pass. A missing tag returns parseXML's code without a log line here.
  int32_t rc = parseXML(text, keyLen, kKeyElement, nullptr, &n);
  if (rc != 0) return rc;
  std::string b64(ruv::Len(n), '\0');
  rc = parseXML(text, keyLen, kKeyElement, &b64[0], &n);
  if (rc != 0) return rc;
  PKI_DATA out = {0, nullptr};
  // With a null value this asks for the size; the real decoding follows once decoded has been
  // allocated.
  rc = Base64Decode(n, b64.data(), &out);
  if (rc == 0) {
    // The decoded key has room for 2048 bytes.
    if (out.length > kKeyTextDecodedMax + 5) {
      rc = PKI_ERR_BAD_ARGUMENT;
    } else {
      // out.length still holds the queried size, so it is both the size of the buffer and the
      // capacity told to the second call.
      ka.decoded.assign(ruv::Len(out.length), 0);
      out.value = ka.decoded.data();
      rc = Base64Decode(n, b64.data(), &out);
      // The limit is checked twice: loosely on the queried size, where up to 2053 passes, and
      // strictly on the bytes really decoded, where 2049 is refused.
      if (rc == 0 && out.length > kKeyTextDecodedMax) rc = PKI_ERR_BAD_ARGUMENT;
    }
  }
  if (rc != 0) {
    CallContext(fn, 0, 0).FailStep("pkiBase64Decode", rc);
    Dump("公钥值：", key);
    return rc;
  }
  // Uses the decoded length, not decoded.size(), as the buffer was sized from the query and may be
  // longer than the key.
  ka.spki = der::Reader(ka.decoded.data(), ruv::Len(out.length));
  return 0;
}

// Checks of pkiVerifySignatureEx: all lengths above 0 and all pointers given.
bool Given(int32_t n, const unsigned char* p, der::Reader* view) {
  // The view is left untouched on failure. The length is tested before it is converted to an
  // unsigned size.
  if (n <= 0 || p == nullptr) return false;
  *view = der::Reader(p, ruv::Len(n));
  return true;
}


// Takes the key as a SubjectPublicKeyInfo only; certificates and text go through VerifySignature.
// Both flags are false: RSA over the bare SM3 or SHA-256 digest, with the signature least
// significant byte first.
int32_t VerifySignatureEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, int32_t i_pubKeyLen,
                          const unsigned char* i_pubKey, int32_t i_dataLen, const unsigned char* i_data,
                          int32_t i_signatureLen, const unsigned char* i_signature) {
  der::Reader spki, data, sig;
  if (!Given(i_pubKeyLen, i_pubKey, &spki) || !Given(i_dataLen, i_data, &data) ||
      !Given(i_signatureLen, i_signature, &sig))
    return PKI_ERR_BAD_ARGUMENT;
  return VerifyEx(i_hDev, i_hApp, i_digestAlgo, spki, data, sig, false, false);
}

}  // namespace

// Accepts the three key forms of ReadKeyArgument and then verifies like pkiVerifySignatureEx.
int32_t VerifySignature(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, ruv::ByteView key,
                        ruv::ByteView data, ruv::ByteView signature) {
  if (key.empty()) return PKI_ERR_BAD_ARGUMENT;
  KeyArgument ka;
  const int32_t rc = ReadKeyArgument("pkiVerifySignature(验签)", key, ka);
  if (rc != 0) return rc;
  // Checked after the key is read, so with both a bad key and empty data the caller gets the key's
  // error code.
  if (data.empty() || signature.empty()) return PKI_ERR_BAD_ARGUMENT;
  return VerifyEx(i_hDev, i_hApp, i_digestAlgo, ka.spki, data, signature, false, false);
}

namespace {

int32_t VerifySignaturePure(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, int32_t i_keyLen,
                            const unsigned char* i_key, int32_t i_dataLen, const unsigned char* i_data,
                            int32_t i_userIdLen, const unsigned char* i_userId, int32_t i_signatureLen,
                            const unsigned char* i_signature) {
  der::Reader key, data, sig;
  // The user ID alone may be absent: length 0 with a null pointer passes, and SM3 then runs
  // without Z. A negative length, or a positive one without a pointer, is refused.
  if (!Given(i_keyLen, i_key, &key) || !Given(i_dataLen, i_data, &data) || !Given(i_signatureLen, i_signature, &sig) ||
      i_userIdLen < 0 || (i_userIdLen > 0 && !i_userId))
    return PKI_ERR_BAD_ARGUMENT;
  CallContext c("pkiVerifySignaturePure", i_hDev, i_hApp);
  c.DebugName("pkiVerifySignaturePure");
  HandleRecord r;
  // The device is resolved before the key is read, so a bad handle is reported ahead of a bad key;
  // VerifySignature does it the other way round.
  int32_t rc = c.Resolve(r, Need::kDevice);
  if (rc != 0) return rc;
  KeyArgument ka;
  rc = ReadKeyArgument("pkiVerifySignaturePure(验签)", key, ka);
  if (rc != 0) return rc;
  // The one place that sets raw, and the one that uses the caller's user ID instead of the
  // default.
  const VerifyMode mode = {c, i_userId, static_cast<uint32_t>(i_userIdLen), true, false, false};
  return VerifyWithPubKeyInfo(mode, r, i_hDev, i_hApp, i_digestAlgo, ka.spki, data, sig);
}

}  // namespace

int32_t GetSignatureForX509(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel, const char* i_passwd,
                            int32_t i_digestAlgo, ruv::ByteView data, PKI_DATA* o_signature) {
  return GetSignature(i_hDev, i_hApp, i_keylabel, i_passwd, i_digestAlgo, data, o_signature, true);
}

int32_t VerifySm2ValueForX509(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const der::Reader& spki,
                              const unsigned char value[32], const der::Reader& sig) {
  CallContext c("pkiVerifySignatureEx", i_hDev, i_hApp);
  c.DebugName("pkiVerifySignatureEx");
  HandleRecord r;
  if (const int32_t rc = c.Resolve(r, Need::kDevice)) return rc;
  // With messageOrder false the 64-byte r || s form is accepted besides DER. The standard flag has
  // no effect here, as it concerns RSA alone.
  const VerifyMode mode = {c, kDefaultUserId, kDefaultUserIdLen, false, true, false};
  ECCPUBLICKEYBLOB blob;
  ECCSIGNATUREBLOB s;
  if (const int32_t rc = ReadSm2Inputs(mode, spki, sig, blob, s)) return rc;
  unsigned char v[32];
  // A writable copy for the driver, so the caller's value stays const.
  std::memcpy(v, value, sizeof v);
  return Sm2VerifyValue(mode, r, i_hDev, blob, v, s);
}

int32_t VerifyEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, const der::Reader& spki,
                 const der::Reader& data, const der::Reader& sig, bool standard, bool messageOrder) {
  CallContext c("pkiVerifySignatureEx", i_hDev, i_hApp);
  c.DebugName("pkiVerifySignatureEx");
  HandleRecord r;
  if (const int32_t rc = c.Resolve(r, Need::kDevice)) return rc;
  const VerifyMode mode = {c, kDefaultUserId, kDefaultUserIdLen, false, standard, messageOrder};
  return VerifyWithPubKeyInfo(mode, r, i_hDev, i_hApp, i_digestAlgo, spki, data, sig);
}

// A 32-byte digest is signed as it is. A shorter one is padded to 32: a 20-byte SHA-1 digest gets
// 00 01, nine FF and 00 in front. The three fixed bytes leave room for 29 at most, so 30 and 31
// are refused.
bool Sm2SignValue(ruv::ByteView digest, unsigned char value[32]) {
  if (digest.size() == 32) {
    std::memcpy(value, digest.data(), 32);
    return true;
  }
  if (digest.size() < 1 || digest.size() > 29) return false;
  return ruv::Pkcs1Block(value, 32, 0x01, 0xFF, digest.data(), digest.size());
}

// Puts the DigestInfo head, when there is one for the case, in front of the digest. A SHA-1 digest
// becomes 15 + 20 = 35 bytes, a SHA-256 one 19 + 32 = 51 with standard set and 32 without. Signing
// and verification both use this function, so a change here affects signatures already made.
int32_t RsaSignValue(int32_t digestAlgo, ruv::ByteView digest, unsigned char* value, bool standard) {
  size_t headLen = 0;
  const unsigned char* head = nullptr;
  // Outside the standard forms the DigestInfo is built for SHA-1 and MD5 only: the
  // exported functions' callers rely on the bare SM3 and SHA-256 digests.
  if (!digest.empty() && (standard || digestAlgo == kDigestSha1 || digestAlgo == kDigestMd5))
    head = DigestInfoHead(digestAlgo, digest.size(), &headLen);
  if (head) std::memcpy(value, head, headLen);
  if (!digest.empty()) std::memcpy(value + headLen, digest.data(), digest.size());
  return static_cast<int32_t>(headLen + digest.size());
}

// Builds the DER in a vector and copies it out at the end, so a failure returns 0 with out
// untouched. The offset 32 skips the unused first half of each field.
int32_t EncodeSm2Signature(const ECCSIGNATUREBLOB& sig, unsigned char* out) {
  std::vector<unsigned char> der;
  der.reserve(kSm2DerSignatureMax);
  der::Writer w(&der);
  const size_t seq = w.Open(der::kSequence);
  w.AddUnsigned(sig.r + 32, 32);
  w.AddUnsigned(sig.s + 32, 32);
  if (!w.Close(seq) || der.size() > ruv::Len(kSm2DerSignatureMax)) return 0;
  std::memcpy(out, der.data(), der.size());
  return static_cast<int32_t>(der.size());
}

bool DecodeSm2Signature(der::Reader in, ECCSIGNATUREBLOB& sig) {
  std::memset(&sig, 0, sizeof sig);
  der::Reader seq, r, s;
  // The two empty() checks make the encoding exact: one refuses bytes after the SEQUENCE, the
  // other a third element within it.
  if (!in.Read(der::kSequence, &seq) || !in.empty() || !seq.ReadUnsigned(&r) || !seq.ReadUnsigned(&s) ||
      !seq.empty() || r.size() > 32 || s.size() > 32)
    return false;
  // Right-aligns the number: an r of 31 bytes goes to offset 64 - 31 = 33, and the zeroed byte at
  // 32 stands for its missing leading zero.
  std::memcpy(sig.r + 64 - r.size(), r.data(), r.size());
  std::memcpy(sig.s + 64 - s.size(), s.data(), s.size());
  return true;
}

int32_t RsaBlobFromPubKeyInfo(const der::Reader& pubKeyInfo, RSAPUBLICKEYBLOB& blob) {
  std::memset(&blob, 0, sizeof blob);
  der::Reader n, e;
  if (!ReadRsaPubKeyInfo(pubKeyInfo, &n, &e) || n.size() > sizeof blob.Modulus || e.size() > sizeof blob.PublicExponent)
    return PKI_ERR_BAD_PUBKEY;
  blob.AlgID = SGD_RSA;
  // Counts whole bytes, so a 256-byte modulus gives 2048.
  blob.BitLen = static_cast<ULONG>(n.size()) * 8;
  // Modulus and exponent are big-endian and right-aligned in their fields: a 128-byte modulus
  // fills the last 128 bytes, the exponent 01 00 01 the last three, and the zeroed bytes before
  // them do not change the values.
  std::memcpy(blob.Modulus + (sizeof blob.Modulus - n.size()), n.data(), n.size());
  std::memcpy(blob.PublicExponent + (sizeof blob.PublicExponent - e.size()), e.data(), e.size());
  return 0;
}

int32_t RsaBlobFromPubKeyInfo(const PKI_DATA* pubKeyInfo, RSAPUBLICKEYBLOB& blob) {
  if (!pubKeyInfo || pubKeyInfo->length <= 0 || !pubKeyInfo->value) {
    // Zeroed as in the other overload, so a caller sees an empty blob after any failure.
    std::memset(&blob, 0, sizeof blob);
    return PKI_ERR_BAD_PUBKEY;
  }
  return RsaBlobFromPubKeyInfo(der::Reader(pubKeyInfo->value, ruv::Len(pubKeyInfo->length)), blob);
}

// Called with a null o_signature->value it answers the size; called again, the length must state
// the buffer's capacity. RSA containers sign the bare SM3 or SHA-256 digest here, as message is
// false.
RUVEDURAZ_API int32_t PKIAPI pkiGetSignature(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                             const char* i_passwd, int32_t i_digestAlgo, int32_t i_dataLen,
                                             const unsigned char* i_data, PKI_DATA* o_signature) {
  return Guarded([&] {
    return GetSignature(i_hDev, i_hApp, i_keylabel, i_passwd, i_digestAlgo, {i_data, ruv::Len(i_dataLen)}, o_signature,
                        false);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiVerifySignatureEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                                                  int32_t i_pubKeyLen, const unsigned char* i_pubKey,
                                                  int32_t i_dataLen, const unsigned char* i_data,
                                                  int32_t i_signatureLen, const unsigned char* i_signature) {
  return Guarded([&] {
    return VerifySignatureEx(i_hDev, i_hApp, i_digestAlgo, i_pubKeyLen, i_pubKey, i_dataLen, i_data, i_signatureLen,
                             i_signature);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiVerifySignature(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                                                int32_t i_keyLen, const unsigned char* i_key, int32_t i_dataLen,
                                                const unsigned char* i_data, int32_t i_signatureLen,
                                                const unsigned char* i_signature) {
  return Guarded([&] {
    return VerifySignature(i_hDev, i_hApp, i_digestAlgo, {i_key, ruv::Len(i_keyLen)}, {i_data, ruv::Len(i_dataLen)},
                           {i_signature, ruv::Len(i_signatureLen)});
  });
}

// Raw counterpart of the other verifications: the SM2 signature is r || s, the RSA one big-endian
// over the bare digest. An RSA SHA-1 signature from pkiGetSignature does not match here even when
// reversed, because it covers a DigestInfo.
RUVEDURAZ_API int32_t PKIAPI pkiVerifySignaturePure(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                                                    int32_t i_keyLen, const unsigned char* i_key, int32_t i_dataLen,
                                                    const unsigned char* i_data, int32_t i_userIdLen,
                                                    const unsigned char* i_userId, int32_t i_signatureLen,
                                                    const unsigned char* i_signature) {
  return Guarded([&] {
    return VerifySignaturePure(i_hDev, i_hApp, i_digestAlgo, i_keyLen, i_key, i_dataLen, i_data, i_userIdLen, i_userId,
                               i_signatureLen, i_signature);
  });
}
