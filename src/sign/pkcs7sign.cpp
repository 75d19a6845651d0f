// PKCS#7 signatures: signing on the key into signedData messages (with the data,
// the signer's certificate, or both) and their verification.
//
// The signer's fields (version, digest algorithms, certificate, signer infos) are
// encoded by CPKCS7_SignedData; the outer levels that hold the data are written
// here straight into the caller's buffer, so that a large message is copied once
// and its lengths may take the four-octet form.
//
// A message proves who signed what only when both are checked: a verification
// given a certificate insists that the signer is that certificate (SignerInfo's
// issuer and serial number name it, and a certificate carried for that signer is
// the same one), and one given the data insists that the signed content is that
// data.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/der.h"
#include "common/bytes.h"
#include "common/oids.h"
#include "codec/record.h"
#include "codec/pkcs7.h"
#include "codec/x509cert.h"
#include "base/call.h"
#include "base/log.h"
#include "device/registry.h"
#include "sign/sign.h"
#include "storage/keys.h"
#include "codec/pubkey.h"
#include "storage/labels.h"

namespace {

// Signature types.
constexpr int32_t kSignRaw = 0;
constexpr int32_t kSignWithData = 1;
constexpr int32_t kSignDetachedCert = 2;
constexpr int32_t kSignDataAndCert = 3;
// Size-query answers: room for the message around the data (at least; more when
// the certificate needs it).
constexpr int32_t kRawQuerySize = 2048;
constexpr int32_t kDataMessageRoom = 2048;
constexpr int32_t kCertMessageRoom = 4096;
// Working buffers.
constexpr uint32_t kCertBufferSize = 8192;
constexpr int32_t kSignatureBufferSize = 256;
// Limits of pkiSignData's texts.
constexpr size_t kKeyLabelMax = 255;
constexpr size_t kPasswdMax = 30;

const char kSignCertLabel[] = "LAB_USERCERT_SIG";
// OBJECT IDENTIFIER data, as an element.
constexpr auto kOidDataElement = oid::Element(oid::kData);

void Dump(const char* caption, ruv::ByteView bytes) { CallContext::Dump(caption, bytes); }

// The digests a message can name and the key can compute.
bool SignableDigest(int32_t code) { return code == kDigestSm3 || code == kDigestSha1 || code == kDigestSha256; }

// ---- Writing the message ----------------------------------------------------

unsigned char* Put(unsigned char* p, const PKI_DATA& d) {
  if (d.length > 0) std::memcpy(p, d.value, ruv::Len(d.length));
  return p + ruv::Len(d.length);
}

// ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
// encapContentInfo { data, [0] OCTET STRING (data) }, [certificates,] signerInfos } }
// from the parts of an encoded message `m`. data may be empty (detached).
class MessageLayout {
 public:
  MessageLayout(const CPKCS7_SignedData& m, const unsigned char* data, size_t dataLen)
      : m_(m), data_(data), dataLen_(dataLen) {
    using der::HeaderSize;
    octets_ = HeaderSize(dataLen_) + dataLen_;
    explicitData_ = HeaderSize(octets_) + octets_;
    encapBody_ = kOidDataElement.size() + (dataLen_ > 0 ? explicitData_ : 0);
    encap_ = HeaderSize(encapBody_) + encapBody_;
    signedBody_ = ruv::Len(m.m_Version.length) + ruv::Len(m.m_DigestAlgorithms.length) + encap_ + ruv::Len(m.m_Certificate.length) +
                  ruv::Len(m.m_SignerInfos.length);
    signed_ = HeaderSize(signedBody_) + signedBody_;
    outerBody_ = ruv::Len(m.m_ContentType.length) + HeaderSize(signed_) + signed_;
    total_ = HeaderSize(outerBody_) + outerBody_;
  }
  size_t total() const { return total_; }

  void Write(unsigned char* out) const {
    unsigned char* p = out;
    p += der::PutHeader(der::kSequence, outerBody_, p);
    p = Put(p, m_.m_ContentType);
    p += der::PutHeader(der::kContext0, signed_, p);
    p += der::PutHeader(der::kSequence, signedBody_, p);
    p = Put(p, m_.m_Version);
    p = Put(p, m_.m_DigestAlgorithms);
    p += der::PutHeader(der::kSequence, encapBody_, p);
    std::memcpy(p, kOidDataElement.data(), kOidDataElement.size());
    p += kOidDataElement.size();
    if (dataLen_ > 0) {
      p += der::PutHeader(der::kContext0, octets_, p);
      p += der::PutHeader(der::kOctetString, dataLen_, p);
      std::memcpy(p, data_, dataLen_);
      p += dataLen_;
    }
    p = Put(p, m_.m_Certificate);
    Put(p, m_.m_SignerInfos);
  }

 private:
  const CPKCS7_SignedData& m_;
  const unsigned char* data_;
  size_t dataLen_;
  size_t octets_, explicitData_, encapBody_, encap_, signedBody_, signed_, outerBody_, total_;
};

// ---- The signer ---------------------------------------------------------------

// What one signing call sets out to produce.
struct SignRequest {
  PKI_HANDLE hDev;
  PKI_HANDLE hApp;
  const char* label;
  const char* passwd;
  int32_t digestAlgo;
  der::Reader data;
  bool withCert;  // the certificate goes into the message
  bool withData;  // the data goes into the message
  bool signData;  // pkiSignData: its step names and dumps
};

// The signer's certificate: the label's own, else the signature licence
// certificate; parsed, with its key's algorithm and the longest signature it makes.
struct SignerCert {
  std::vector<unsigned char> der;
  CCertParser parser;
  uint32_t keyAlgo = 0;
  size_t maxSignature = 0;

  PKI_DATA record() { return PKI_DATA{static_cast<int32_t>(der.size()), der.data()}; }
};

int32_t ReadSignerCert(PKI_HANDLE hDev, PKI_HANDLE hApp, const char* label, std::vector<unsigned char>& cert) {
  cert.assign(kCertBufferSize, 0);
  uint32_t length = kCertBufferSize;
  int32_t rc = ReadLabel(hDev, hApp, label, 1, cert.data(), &length);
  if (rc != 0) {
    length = kCertBufferSize;
    rc = ReadLabel(hDev, hApp, kSignCertLabel, 1, cert.data(), &length);
  }
  if (rc != 0) return rc;
  if (length > kCertBufferSize) return PKI_ERR_BAD_ARGUMENT;
  cert.resize(length);
  return 0;
}

// Reads and parses the signer's certificate; every failure is logged through c.
int32_t LoadSignerCert(const CallContext& c, const SignRequest& q, SignerCert& s) {
  int32_t rc = ReadSignerCert(q.hDev, q.hApp, q.label, s.der);
  if (rc != 0) {
    c.Fail("pkiReadLabel", rc);
    if (q.signData) Dump("签名原文值：", q.data);
    return rc;
  }
  const PKI_DATA cert = s.record();
  const char* step = q.signData ? "InputCert" : "tmpParser.InputCert";
  rc = s.parser.InputCert(&cert);
  if (rc == 0) {
    step = q.signData ? "Parse" : "tmpParser.Parse";
    rc = s.parser.Parse();
  }
  if (rc != 0) {
    // Without its certificate nothing is signed: the message could not name the
    // signer, and the key could not be checked against it.
    if (q.signData) {
      c.Fail(step, rc);
      Dump("签名原文值：", q.data);
      Dump("执照数据值：", s.der);
      return rc;
    }
    c.FailDecimal(step, PKI_ERR_BAD_CERT);
    Dump("证书值：", s.der);
    return PKI_ERR_BAD_CERT;
  }
  const der::Reader spki = ViewOf(s.parser.m_PublicKeyInfo);
  GetPubKeyAlgorithm(spki, &s.keyAlgo);
  der::Reader modulus, exponent;
  if (s.keyAlgo == kPubKeyAlgSm2) {
    s.maxSignature = kSm2DerSignatureMax;
  } else if (s.keyAlgo == kPubKeyAlgRsa && ReadRsaPubKeyInfo(spki, &modulus, &exponent) &&
             modulus.size() <= ruv::Len(kSignatureBufferSize)) {
    s.maxSignature = modulus.size();
  } else {
    c.Fail("SetEncryptionAlgorithm", PKI_ERR_CODEC);
    return PKI_ERR_CODEC;
  }
  return 0;
}

// Encodes the signer's fields of a message around `signature`. The failing
// step's name, or null.
const char* EncodeParts(CPKCS7_SignedData& msg, SignerCert& s, const SignRequest& q,
                        std::vector<unsigned char>& signature) {
  const PKI_DATA sig = {static_cast<int32_t>(signature.size()), signature.data()};
  const PKI_DATA cert = s.record();
  if (msg.SetSignature(&sig) != 0 || (q.withCert && msg.SetCertificate(&cert) != 0) ||
      msg.SetIssuer(&s.parser.m_Issuer) != 0 || msg.SetSerialNumber(&s.parser.m_SerialNumber) != 0)
    return "EncodeContentInfo";
  if (msg.SetDigestAlgorithm(q.digestAlgo) != 0) return "SetDigestAlgorithm";
  if (msg.SetEncryptionAlgorithm(static_cast<int32_t>(s.keyAlgo)) != 0) return "SetEncryptionAlgorithm";
  if (msg.EncodeContentInfo() != 0) return "EncodeContentInfo";
  return nullptr;
}

// The length of the message with the longest signature the key makes: what the
// caller's buffer must hold before the key signs.
int32_t MessageBound(const CallContext& c, SignerCert& s, const SignRequest& q, size_t* bound) {
  CPKCS7_SignedData trial;
  std::vector<unsigned char> longest(s.maxSignature, 0xFF);
  if (const char* step = EncodeParts(trial, s, q, longest)) {
    c.Fail(step, PKI_ERR_CODEC);
    return PKI_ERR_CODEC;
  }
  *bound = MessageLayout(trial, q.data.data(), q.withData ? q.data.size() : 0).total();
  return 0;
}

// Types 1 to 3 and pkiSignData: everything is checked (digest, certificate, that
// the certificate is the signing key's, room in the output) before the key signs.
int32_t SignMessage(const CallContext& c, const SignRequest& q, PKI_DATA* out) {
  auto dumpBoth = [&](const SignerCert& s) {
    if (!q.signData) return;
    Dump("签名原文值：", q.data);
    Dump("执照数据值：", s.der);
  };
  if (!SignableDigest(q.digestAlgo)) {
    c.Fail("SetDigestAlgorithm", PKI_ERR_CODEC);
    if (q.signData) Dump("签名原文值：", q.data);
    return PKI_ERR_CODEC;
  }
  SignerCert s;
  int32_t rc = LoadSignerCert(c, q, s);
  if (rc != 0) return rc;
  rc = CheckSignatureKey(c, q.label, s.der);
  if (rc != 0) {
    dumpBoth(s);
    return rc;
  }
  size_t bound = 0;
  rc = MessageBound(c, s, q, &bound);
  if (rc != 0) return rc;
  if (bound > static_cast<size_t>(INT32_MAX) || out->length < 0 || bound > ruv::Len(out->length)) {
    c.Fail("EncodeContentInfo(输出缓冲区不足)", PKI_ERR_BAD_ARGUMENT);
    return PKI_ERR_BAD_ARGUMENT;
  }

  std::vector<unsigned char> signature(kSignatureBufferSize, 0);
  PKI_DATA sig = {kSignatureBufferSize, signature.data()};
  rc = GetSignatureForX509(q.hDev, q.hApp, q.label, q.passwd, q.digestAlgo, q.data, &sig);
  if (rc != 0) {
    c.Fail("pkiGetSignature", rc);
    if (q.signData) {
      dumpBoth(s);
    } else {
      Dump("原文值：", q.data);
    }
    return rc;
  }
  signature.resize(ruv::Len(sig.length));
  // encryptedDigest holds an RSA signature in the standard big-endian order (the
  // raw signatures of this library leave it least significant byte first).
  if (s.keyAlgo == kPubKeyAlgRsa) std::reverse(signature.begin(), signature.end());

  CPKCS7_SignedData msg;
  if (const char* step = EncodeParts(msg, s, q, signature)) {
    c.Fail(step, PKI_ERR_CODEC);
    dumpBoth(s);
    return PKI_ERR_CODEC;
  }
  const MessageLayout layout(msg, q.data.data(), q.withData ? q.data.size() : 0);
  if (layout.total() > ruv::Len(out->length)) {
    c.Fail("EncodeContentInfo(输出缓冲区不足)", PKI_ERR_BAD_ARGUMENT);
    return PKI_ERR_BAD_ARGUMENT;
  }
  layout.Write(out->value);
  out->length = static_cast<int32_t>(layout.total());
  return 0;
}

// Size-query answer of a signature type: the fixed room, or more when the
// message with this certificate needs it. False when it has no 32-bit form.
bool FixedQuerySize(int32_t signType, int32_t dataLen, int64_t* size) {
  int64_t n = kRawQuerySize;
  if (signType == kSignWithData) n = int64_t(dataLen) + kDataMessageRoom;
  if (signType == kSignDetachedCert) n = kCertMessageRoom;
  if (signType == kSignDataAndCert) n = int64_t(dataLen) + kCertMessageRoom;
  *size = n;
  return n <= INT32_MAX;
}

int32_t QuerySize(const CallContext& c, const SignRequest& q, int32_t signType, PKI_DATA* out) {
  int64_t size = 0;
  if (!FixedQuerySize(signType, static_cast<int32_t>(q.data.size()), &size)) return PKI_ERR_BAD_ARGUMENT;
  if (q.withCert) {
    // The certificate is in the message: the answer covers the one that is read.
    SignerCert s;
    SignRequest sizing = q;
    if (!SignableDigest(sizing.digestAlgo)) sizing.digestAlgo = kDigestSha256;
    int32_t rc = LoadSignerCert(c, sizing, s);
    size_t bound = 0;
    if (rc == 0) rc = MessageBound(c, s, sizing, &bound);
    if (rc != 0) return rc;
    size = std::max<int64_t>(size, static_cast<int64_t>(bound));
    if (size > INT32_MAX) return PKI_ERR_BAD_ARGUMENT;
  }
  out->length = static_cast<int32_t>(size);
  return 0;
}

int32_t GetSignatureForPKCS7(PKI_HANDLE hDev, PKI_HANDLE hApp, const char* i_keylabel, int32_t i_signType,
                             const char* i_passwd, int32_t i_digestAlgo, int32_t dataLen, const unsigned char* data,
                             PKI_DATA* out) {
  if (i_signType < kSignRaw || i_signType > kSignDataAndCert || !data || dataLen <= 0 || !out)
    return PKI_ERR_BAD_ARGUMENT;
  const CallContext c("pkiGetSignatureForPKCS7", hDev, hApp,
                      LogArgs()
                          .Int("i_signType", i_signType)
                          .Text("i_keylabel", i_keylabel)
                          .Secret("i_passwd")
                          .Int("i_digestAlgo", i_digestAlgo));
  const SignRequest q = {hDev,   hApp, i_keylabel, i_passwd, i_digestAlgo, der::Reader(data, ruv::Len(dataLen)),
                         i_signType == kSignDetachedCert || i_signType == kSignDataAndCert,
                         i_signType != kSignDetachedCert, false};
  if (!out->value) return QuerySize(c, q, i_signType, out);

  if (i_signType != kSignRaw) return SignMessage(c, q, out);
  if (i_digestAlgo == 0) return PKI_ERR_BAD_ARGUMENT;
  unsigned char sig[kSignatureBufferSize] = {0};
  PKI_DATA s = {kSignatureBufferSize, sig};
  const int32_t rc = GetSignature(hDev, hApp, i_keylabel, i_passwd, i_digestAlgo, q.data, &s, false);
  if (rc != 0) {
    c.Fail("pkiGetSignature", rc);
    Dump("原文值：", {data, ruv::Len(dataLen)});
    return rc;
  }
  if (out->length < s.length) {
    c.Fail("pkiGetSignature(输出缓冲区不足)", PKI_ERR_BAD_ARGUMENT);
    return PKI_ERR_BAD_ARGUMENT;
  }
  std::memcpy(out->value, sig, ruv::Len(s.length));
  out->length = s.length;
  return 0;
}

int32_t SignData(PKI_HANDLE hDev, PKI_HANDLE hApp, const char* i_keylabel, const char* i_passwd, int32_t i_digestAlgo,
                 int32_t dataLen, const unsigned char* data, PKI_DATA* out) {
  if (!i_keylabel || strnlen(i_keylabel, kKeyLabelMax + 1) > kKeyLabelMax ||
      (i_passwd && strnlen(i_passwd, kPasswdMax + 1) > kPasswdMax) || !data || dataLen < 1 || !out)
    return PKI_ERR_BAD_ARGUMENT;
  const CallContext c("pkiSignData", hDev, hApp,
                      LogArgs().Text("i_keylabel", i_keylabel).Secret("i_passwd").Int("i_digestAlgo", i_digestAlgo));
  const SignRequest q = {hDev, hApp, i_keylabel, i_passwd, i_digestAlgo, der::Reader(data, ruv::Len(dataLen)),
                         false, true, true};
  if (!out->value) return QuerySize(c, q, kSignWithData, out);
  return SignMessage(c, q, out);
}

// ---- Verification ------------------------------------------------------------------

bool KnownKeyAlgorithm(int32_t a) { return a == kP7KeyRsa || a == kP7KeySm2; }

// A certificate that verifies: its bytes and its parser.
struct Party {
  der::Reader der;
  std::vector<unsigned char> copy;
  CCertParser parser;
};

// Parses a certificate (the parser reads a copy). The parser's code, or 0; *step
// names the failing call.
int32_t ParseParty(const der::Reader& cert, Party& p, const char** step) {
  p.der = cert;
  p.copy = cert.ToVector();
  const PKI_DATA record = {static_cast<int32_t>(p.copy.size()), p.copy.data()};
  *step = "InputCert";
  int32_t rc = p.parser.InputCert(&record);
  if (rc == 0) {
    *step = "Parse";
    rc = p.parser.Parse();
  }
  return rc;
}

// Whether SignerInfo i names the certificate: the same issuer and serial number.
bool Names(const CPKCS7_SignedData& msg, int32_t i, const CCertParser& cert) {
  const size_t k = static_cast<size_t>(i);
  return k < msg.m_Issuer.size() && k < msg.m_SerialNumber.size() &&
         ViewOf(msg.m_Issuer[k]).Equals(ViewOf(cert.m_Issuer)) && !ViewOf(cert.m_SerialNumber).empty() &&
         ViewOf(msg.m_SerialNumber[k]).Equals(ViewOf(cert.m_SerialNumber));
}

// The carried certificate that SignerInfo i names: 0 (found, in *out), or
// PKI_ERR_CODEC without any certificate, PKI_ERR_NO_MATCHING_PARTY when none is
// the signer's.
int32_t CarriedCertOf(const CPKCS7_SignedData& msg, int32_t i, Party& out) {
  if (msg.m_Certificates.empty()) return PKI_ERR_CODEC;
  for (const PKI_DATA& carried : msg.m_Certificates) {
    const char* step = nullptr;
    Party p;
    if (ParseParty(ViewOf(carried), p, &step) == 0 && Names(msg, i, p.parser)) return ParseParty(ViewOf(carried), out, &step);
  }
  return PKI_ERR_NO_MATCHING_PARTY;
}

// Whether signer i of a parsed message may be verified with this certificate: a
// certificate carried for that signer is the same one, and its key algorithm is
// known. 0, or the refusal.
int32_t CheckSigner(const CallContext& c, const CPKCS7_SignedData& msg, int32_t i, const Party& cert, bool logAlgorithm) {
  Party carried;
  if (CarriedCertOf(msg, i, carried) == 0 && !carried.der.Equals(cert.der)) {
    c.FailStep("tmpSignedData.m_Certificate(签名者证书与所给证书不符)", PKI_ERR_NO_MATCHING_PARTY);
    return PKI_ERR_NO_MATCHING_PARTY;
  }
  if (!KnownKeyAlgorithm(msg.GetEncryptionAlgorithm(i))) {
    if (logAlgorithm) c.Note("signKeyAlgo is error");
    return PKI_ERR_SIGNER_ALGORITHM;
  }
  // The algorithm the SignerInfo names is the certificate's key's: an SM2 signature
  // labelled rsaEncryption (or the reverse) is no signature of this message.
  uint32_t keyAlgorithm = 0;
  GetPubKeyAlgorithm(ViewOf(cert.parser.m_PublicKeyInfo), &keyAlgorithm);
  if (static_cast<uint32_t>(msg.GetEncryptionAlgorithm(i)) != keyAlgorithm) {
    if (logAlgorithm) c.Note("signKeyAlgo is not the certificate's key algorithm");
    return PKI_ERR_SIGNER_ALGORITHM;
  }
  return 0;
}

// The signature of signer i over `content` with the certificate's key.
int32_t VerifySignerOver(const CPKCS7_SignedData& msg, int32_t i, const Party& cert, const der::Reader& content,
                         PKI_HANDLE hDev, PKI_HANDLE hApp) {
  PKI_DATA sig = {0, nullptr};
  if (!msg.GetSignature(i, &sig)) return PKI_ERR_NOT_SIGNED;
  return VerifyEx(hDev, hApp, msg.GetDigestAlgorithm(i), ViewOf(cert.parser.m_PublicKeyInfo), content, ViewOf(sig),
                  true, true);
}

// Every SignerInfo of a message must verify, not only the one that was asked for: a
// message with a broken signature beside a good one is refused. Each other signer is
// checked with the caller's certificate when it names it, else with the carried
// certificate it names; a signer with neither cannot be verified and is refused.
int32_t VerifyOtherSigners(const CallContext& c, const CPKCS7_SignedData& msg, int32_t verified, const Party& cert,
                           const der::Reader& content) {
  for (int32_t j = 0; j < msg.GetSignerNumber(); ++j) {
    if (j == verified) continue;
    Party carried;
    const bool own = Names(msg, j, cert.parser);
    if (!own && CarriedCertOf(msg, j, carried) != 0) {
      return c.FailedStep(LogFormat("SignerInfo %d(签名者证书不存在)", j).c_str(), PKI_ERR_NO_MATCHING_PARTY);
    }
    const Party& party = own ? cert : carried;
    int32_t rc = CheckSigner(c, msg, j, party, false);
    if (rc == 0) rc = VerifySignerOver(msg, j, party, content, c.hDev(), c.hApp());
    if (rc != 0) {
      return c.FailedStep(LogFormat("SignerInfo %d(验签失败)", j).c_str(), rc);
    }
  }
  return 0;
}

// Whether the caller's data (when given) is the signed content of the message.
int32_t SameContent(const CallContext& c, const CPKCS7_SignedData& msg, const der::Reader& given) {
  if (given.empty() || given.Equals(ViewOf(msg.m_Data))) return 0;
  c.FailStep("tmpSignedData.m_Data(签名原文与所给原文不符)", PKI_ERR_CONTENT_MISMATCH);
  return PKI_ERR_CONTENT_MISMATCH;
}

// pkiVerifyData on a parsed message: the signer is the certificate's holder, the
// content the message's data (equal to `given`, when given).
int32_t VerifyParsed(const CallContext& c, const CPKCS7_SignedData& msg, const Party& cert, const der::Reader& given) {
  if (msg.GetSignerNumber() < 1) {
    c.Note("tmpSignedData.GetSignerNumber count < 1");
    return PKI_ERR_NOT_SIGNED;
  }
  int32_t signer = -1;
  for (int32_t i = 0; i < msg.GetSignerNumber() && signer < 0; ++i)
    if (Names(msg, i, cert.parser)) signer = i;
  if (signer < 0) return PKI_ERR_NO_MATCHING_PARTY;
  int32_t rc = CheckSigner(c, msg, signer, cert, true);
  if (rc == 0) rc = SameContent(c, msg, given);
  if (rc != 0) return rc;
  rc = VerifySignerOver(msg, signer, cert, ViewOf(msg.m_Data), c.hDev(), c.hApp());
  if (rc != 0) {
    c.FailStep("pkiVerifySignature", rc);
    return rc;
  }
  return VerifyOtherSigners(c, msg, signer, cert, ViewOf(msg.m_Data));
}

// Reads a message; -1 (logged) when it is no exact signedData DER, -140104 when
// its content type is another.
int32_t ParseMessage(const CallContext& c, CPKCS7_SignedData& msg, bool log) {
  if (msg.Parse() != 0) {
    if (log) c.FailStep("tmpSignedData.Parse", PKI_ERR_CODEC);
    return PKI_ERR_CODEC;
  }
  return msg.IsSignedData() ? 0 : PKI_ERR_NOT_SIGNED;
}

int32_t VerifyData(PKI_HANDLE hDev, PKI_HANDLE hApp, const PKI_DATA& cert, const PKI_DATA& p7,
                   const der::Reader& given) {
  if (cert.length <= 0 || !cert.value) return PKI_ERR_BAD_ARGUMENT;
  const CallContext c("pkiVerifyData", hDev, hApp);
  Party party;
  const char* step = nullptr;
  int32_t rc = ParseParty(ViewOf(cert), party, &step);
  if (rc != 0) {
    return c.FailedStep(LogFormat("certparser.%s", step).c_str(), rc);
  }
  if (p7.length <= 0 || !p7.value) return PKI_ERR_BAD_ARGUMENT;
  CPKCS7_SignedData msg(&p7, CPKCS7_SignedData::Borrowing{});  // no copy of the caller's message
  rc = ParseMessage(c, msg, true);
  if (rc != 0) return rc;
  return VerifyParsed(c, msg, party, given);
}

// Type 2: the data is the caller's; the signer is the caller's certificate when
// one is given, else the certificate that the first SignerInfo names.
int32_t VerifyDetached(const CallContext& c, const PKI_DATA& p7, const der::Reader& cert, const der::Reader& data) {
  CPKCS7_SignedData msg(&p7, CPKCS7_SignedData::Borrowing{});  // no copy of the caller's message
  if (ParseMessage(c, msg, false) != 0 || msg.GetSignerNumber() < 1) return PKI_ERR_NOT_SIGNED;
  int32_t signer = 0;
  Party party;
  if (!cert.empty()) {
    const char* step = nullptr;
    if (ParseParty(cert, party, &step) != 0) return PKI_ERR_BAD_CERT;
    signer = -1;
    for (int32_t i = 0; i < msg.GetSignerNumber() && signer < 0; ++i)
      if (Names(msg, i, party.parser)) signer = i;
    if (signer < 0) return PKI_ERR_NO_MATCHING_PARTY;
  } else {
    if (!KnownKeyAlgorithm(msg.GetEncryptionAlgorithm(0))) return PKI_ERR_SIGNER_ALGORITHM;
    const int32_t found = CarriedCertOf(msg, 0, party);
    if (found == PKI_ERR_NO_MATCHING_PARTY || found == PKI_ERR_CODEC) return found;
    if (found != 0) return PKI_ERR_BAD_CERT;
  }
  // A message that carries content of its own signed that content.
  if (!ViewOf(msg.m_Data).empty()) {
    const int32_t same = SameContent(c, msg, data);
    if (same != 0) return same;
  }
  int32_t rc = CheckSigner(c, msg, signer, party, false);
  if (rc != 0) return rc;
  rc = VerifySignerOver(msg, signer, party, data, c.hDev(), c.hApp());
  if (rc != 0) {
    PKI_DATA sig = {0, nullptr};
    if (!msg.GetSignature(signer, &sig)) sig = PKI_DATA{0, nullptr};
    const int32_t digest = msg.GetDigestAlgorithm(signer);
    c.FailStep("pkiVerifySignatureEx", rc, LogFormat(",digestAlgo=%d", digest));
    Dump("公钥值：", {party.parser.m_PublicKeyInfo.value, ruv::Len(party.parser.m_PublicKeyInfo.length)});
    if (!cert.empty()) Dump("证书值：", cert);
    Dump("签名值：", {sig.value, ruv::Len(sig.length)});
    return rc;
  }
  return VerifyOtherSigners(c, msg, signer, party, data);
}

// Type 3: the message carries data and certificate. The signer is the caller's
// certificate when one is given, else the carried one that the first SignerInfo
// names; the content must be the caller's data when that is given.
int32_t VerifyAttached(const PKI_DATA& p7, const der::Reader& cert, const der::Reader& data, PKI_HANDLE hDev,
                       PKI_HANDLE hApp) {
  const CallContext verify("pkiVerifyData", hDev, hApp);
  CPKCS7_SignedData msg(&p7, CPKCS7_SignedData::Borrowing{});  // no copy of the caller's message
  int32_t rc = ParseMessage(verify, msg, false);
  if (rc != 0) return PKI_ERR_NOT_SIGNED;
  Party party;
  if (!cert.empty()) {
    const char* step = nullptr;
    rc = ParseParty(cert, party, &step);
    if (rc != 0) {
      return verify.FailedStep(LogFormat("certparser.%s", step).c_str(), rc);
    }
  } else {
    if (msg.GetSignerNumber() < 1) return PKI_ERR_NOT_SIGNED;
    rc = CarriedCertOf(msg, 0, party);
    if (rc != 0) return rc;
  }
  return VerifyParsed(verify, msg, party, data);
}

int32_t VerifySignatureForPKCS7(PKI_HANDLE hDev, PKI_HANDLE hApp, int32_t signType, int32_t digestAlgo,
                                const PKI_DATA& cert, const PKI_DATA& data, const PKI_DATA& sig) {
  if (digestAlgo == 0 || !sig.value || sig.length <= 0 || signType < kSignRaw || signType > kSignDataAndCert)
    return PKI_ERR_BAD_ARGUMENT;
  const CallContext c("pkiVerifySignatureForPKCS7", hDev, hApp);
  const bool haveCert = cert.length > 0 && cert.value;
  const bool haveData = data.length > 0 && data.value;
  const der::Reader certView = haveCert ? ViewOf(cert) : der::Reader();
  const der::Reader dataView = haveData ? ViewOf(data) : der::Reader();

  if (signType == kSignRaw) {
    if (!haveCert || !haveData) return PKI_ERR_BAD_ARGUMENT;
    const int32_t rc =
        VerifySignature(hDev, hApp, digestAlgo, ViewOf(cert), ViewOf(data), ViewOf(sig));
    if (rc != 0) {
      CallContext("pkiVerifySignatureForPKCS7(P7验签)", hDev, hApp)
          .FailStep("pkiVerifySignature(验签失败)", rc, LogFormat(",digestAlgo=%d", digestAlgo));
      Dump("证书值：", {cert.value, ruv::Len(cert.length)});
      Dump("原文值：", {data.value, ruv::Len(data.length)});
      Dump("签名值：", {sig.value, ruv::Len(sig.length)});
    }
    return rc;
  }
  if (signType == kSignWithData) {
    if (!haveCert) return PKI_ERR_BAD_ARGUMENT;
    const int32_t rc = VerifyData(hDev, hApp, cert, sig, dataView);
    if (rc != 0) {
      c.FailStep("pkiVerifyData", rc, LogFormat(",digestAlgo=%d", digestAlgo));
      Dump("证书值：", {cert.value, ruv::Len(cert.length)});
      Dump("签名值：", {sig.value, ruv::Len(sig.length)});
    }
    return rc;
  }
  if (signType == kSignDetachedCert) {
    if (!haveData) return PKI_ERR_BAD_ARGUMENT;
    return VerifyDetached(c, sig, certView, dataView);
  }
  const int32_t rc = VerifyAttached(sig, certView, dataView, hDev, hApp);
  if (rc != 0) {
    c.FailStep("pkiVerifyData", rc);
    if (haveCert) Dump("证书值：", {cert.value, ruv::Len(cert.length)});
    Dump("签名值：", {sig.value, ruv::Len(sig.length)});
  }
  return rc;
}

// The exported arguments as records (the codec classes read PKI_DATA); the
// library only reads them.
PKI_DATA Record(int32_t length, const unsigned char* bytes) {
  return ReadOnlyRecord(bytes, bytes ? length : 0);
}

}  // namespace

RUVEDURAZ_API int32_t PKIAPI pkiGetSignatureForPKCS7(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                                     int32_t i_signType, const char* i_passwd, int32_t i_digestAlgo,
                                                     int32_t i_dataLen, const unsigned char* i_data,
                                                     PKI_DATA* o_data) {
  return Guarded([&] {
    return GetSignatureForPKCS7(i_hDev, i_hApp, i_keylabel, i_signType, i_passwd, i_digestAlgo, i_dataLen, i_data,
                                o_data);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiVerifySignatureForPKCS7(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_signType,
                                                        int32_t i_digestAlgo, int32_t i_certLen,
                                                        const unsigned char* i_cert, int32_t i_dataLen,
                                                        const unsigned char* i_data, int32_t i_signatureLen,
                                                        const unsigned char* i_signature) {
  return Guarded([&] {
    return VerifySignatureForPKCS7(i_hDev, i_hApp, i_signType, i_digestAlgo, Record(i_certLen, i_cert),
                                   Record(i_dataLen, i_data), Record(i_signatureLen, i_signature));
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiVerifyData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                           const unsigned char* i_cert, int32_t i_p7Len, const unsigned char* i_p7) {
  return Guarded(
      [&] { return VerifyData(i_hDev, i_hApp, Record(i_certLen, i_cert), Record(i_p7Len, i_p7), der::Reader()); });
}

RUVEDURAZ_API int32_t PKIAPI pkiSignData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                         const char* i_passwd, int32_t i_digestAlgo, int32_t i_dataLen,
                                         const unsigned char* i_data, PKI_DATA* o_data) {
  return Guarded([&] {
    return SignData(i_hDev, i_hApp, i_keylabel, i_passwd, i_digestAlgo, i_dataLen, i_data, o_data);
  });
}
