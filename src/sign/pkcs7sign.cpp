// PKCS#7 signatures: signing on the key into signedData messages (with the data,
// the signer's certificate, or both) and their verification.
//
// The signer's fields (version, digest algorithms, certificate, signer infos) are
// encoded by CPKCS7_SignedData; the outer levels that hold the data are written
// here straight into the caller's buffer, so that a large message is copied once
// and its lengths may take the four-octet form.
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asn1/der.h"
#include "cert/pkcs7.h"
#include "cert/x509cert.h"
#include "device/log.h"
#include "device/registry.h"
#include "sign/sign.h"
#include "storage/pubkey.h"

namespace {

// Signature types.
constexpr int32_t kSignRaw = 0;
constexpr int32_t kSignWithData = 1;
constexpr int32_t kSignDetachedCert = 2;
constexpr int32_t kSignDataAndCert = 3;
// Size-query answers: room for the message around the data.
constexpr int32_t kRawQuerySize = 2048;
constexpr int32_t kDataMessageRoom = 2048;
constexpr int32_t kCertMessageRoom = 4096;
// Working buffers.
constexpr uint32_t kCertBufferSize = 8192;
constexpr int32_t kSignatureBufferSize = 256;
// Limits of pkiSignData's texts.
constexpr size_t kKeyLabelMax = 255;
constexpr size_t kPasswdMax = 30;

const char kMask[] = "***";
const char kSignCertLabel[] = "LAB_USERCERT_SIG";
// OBJECT IDENTIFIER 1.2.840.113549.1.7.1 (data), as an element.
const unsigned char kOidDataElement[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

const char* S(const char* p) { return p ? p : ""; }
size_t Z(int32_t n) { return static_cast<size_t>(n); }

void Dump(const char* caption, size_t length, const void* bytes) {
  WriteLogLabel(caption);
  WriteLogData(length, bytes);
}

// ---- Writing the message ----------------------------------------------------

using der::HeaderSize;

unsigned char* Put(unsigned char* p, const PKI_DATA& d) {
  if (d.length > 0) std::memcpy(p, d.value, Z(d.length));
  return p + d.length;
}

// ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
// encapContentInfo { data, [0] OCTET STRING (data) }, [certificates,] signerInfos } }
// from the parts of an encoded message `m`. data may be empty (detached).
class MessageLayout {
 public:
  MessageLayout(const CPKCS7_SignedData& m, const unsigned char* data, size_t dataLen)
      : m_(m), data_(data), dataLen_(dataLen) {
    octets_ = HeaderSize(dataLen_) + dataLen_;
    explicitData_ = HeaderSize(octets_) + octets_;
    encapBody_ = sizeof kOidDataElement + (dataLen_ > 0 ? explicitData_ : 0);
    encap_ = HeaderSize(encapBody_) + encapBody_;
    signedBody_ = Z(m.m_Version.length) + Z(m.m_DigestAlgorithms.length) + encap_ + Z(m.m_Certificate.length) +
                  Z(m.m_SignerInfos.length);
    signed_ = HeaderSize(signedBody_) + signedBody_;
    outerBody_ = Z(m.m_ContentType.length) + HeaderSize(signed_) + signed_;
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
    std::memcpy(p, kOidDataElement, sizeof kOidDataElement);
    p += sizeof kOidDataElement;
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

// ---- The two signing functions --------------------------------------------------

struct SignCall {
  const char* fn;      // "pkiGetSignatureForPKCS7" / "pkiSignData"
  PKI_HANDLE hDev;
  PKI_HANDLE hApp;
  int32_t signType;    // -1: not printed
  const char* label;
  int32_t digestAlgo;

  void Log(const char* step, long rc, bool decimal = false) const {
    const std::string code = decimal ? LogFormat("%d", static_cast<int>(rc)) : LogFormat("%02X", Hex(rc));
    const std::string type = signType >= 0 ? LogFormat("i_signType=%d,", signType) : std::string();
    WriteLog(LogFormat("razuze.cpp %s==>%s,ret=%s,i_hDev=%lld,i_hApp=%lld,%si_keylabel=%s,i_passwd=%s,i_digestAlgo=%d\n",
                       fn, step, code.c_str(), H(hDev), H(hApp), type.c_str(), S(label), kMask, digestAlgo)
                 .c_str());
  }
};

// The signer's certificate: the label's own, else the signature licence certificate.
int32_t ReadSignerCert(PKI_HANDLE hDev, PKI_HANDLE hApp, const char* label, std::vector<unsigned char>& cert) {
  cert.assign(kCertBufferSize, 0);
  uint32_t length = kCertBufferSize;
  int32_t rc = pkiReadLabel(hDev, hApp, label, 1, cert.data(), &length);
  if (rc != 0) {
    length = kCertBufferSize;
    rc = pkiReadLabel(hDev, hApp, kSignCertLabel, 1, cert.data(), &length);
  }
  if (rc != 0) return rc;
  if (length > kCertBufferSize) return PKI_ERR_BAD_ARGUMENT;
  cert.resize(length);
  return 0;
}

// Size-query answer of a signature type; false when it has no 32-bit form.
bool QuerySize(int32_t signType, int32_t dataLen, int32_t* size) {
  int64_t n = kRawQuerySize;
  if (signType == kSignWithData) n = int64_t(dataLen) + kDataMessageRoom;
  if (signType == kSignDetachedCert) n = kCertMessageRoom;
  if (signType == kSignDataAndCert) n = int64_t(dataLen) + kCertMessageRoom;
  if (n > INT32_MAX) return false;
  *size = static_cast<int32_t>(n);
  return true;
}

// Sets the algorithms, encodes and copies the message into out (whose length is
// its capacity). -1 for a failing codec step, -140002 when it would not fit.
int32_t FinishMessage(const SignCall& c, CPKCS7_SignedData& msg, uint32_t keyAlgo, bool withData, int32_t dataLen,
                      const unsigned char* data, PKI_DATA* out, const std::vector<unsigned char>* dumpCert) {
  auto fail = [&](const char* step, int32_t rc) {
    c.Log(step, rc);
    if (dumpCert) {
      Dump("签名原文值：", Z(dataLen), data);
      Dump("执照数据值：", dumpCert->size(), dumpCert->data());
    }
    return rc;
  };
  if (msg.SetDigestAlgorithm(c.digestAlgo) != 0) return fail("SetDigestAlgorithm", PKI_ERR_CODEC);
  if (msg.SetEncryptionAlgorithm(static_cast<int32_t>(keyAlgo)) != 0) return fail("SetEncryptionAlgorithm", PKI_ERR_CODEC);
  if (msg.EncodeContentInfo() != 0) return fail("EncodeContentInfo", PKI_ERR_CODEC);
  const MessageLayout layout(msg, data, withData ? Z(dataLen) : 0);
  if (layout.total() > static_cast<size_t>(INT32_MAX) || out->length < 0 || layout.total() > Z(out->length))
    return fail("EncodeContentInfo(输出缓冲区不足)", PKI_ERR_BAD_ARGUMENT);
  layout.Write(out->value);
  out->length = static_cast<int32_t>(layout.total());
  return 0;
}

int32_t GetSignatureForPKCS7(PKI_HANDLE hDev, PKI_HANDLE hApp, const char* i_keylabel, int32_t i_signType,
                             const char* i_passwd, int32_t i_digestAlgo, int32_t dataLen, const unsigned char* data,
                             PKI_DATA* out) {
  const SignCall c = {"pkiGetSignatureForPKCS7", hDev, hApp, i_signType, i_keylabel, i_digestAlgo};
  if (i_signType < kSignRaw || i_signType > kSignDataAndCert || !data || dataLen <= 0 || !out)
    return PKI_ERR_BAD_ARGUMENT;
  if (!out->value) {
    int32_t size = 0;
    if (!QuerySize(i_signType, dataLen, &size)) return PKI_ERR_BAD_ARGUMENT;
    out->length = size;
    return 0;
  }

  unsigned char sig[kSignatureBufferSize] = {0};
  PKI_DATA s = {kSignatureBufferSize, sig};
  if (i_signType == kSignRaw) {
    if (i_digestAlgo == 0) return PKI_ERR_BAD_ARGUMENT;
    const int32_t rc = pkiGetSignature(hDev, hApp, i_keylabel, i_passwd, i_digestAlgo, dataLen, data, &s);
    if (rc != 0) {
      c.Log("pkiGetSignature", rc);
      Dump("原文值：", Z(dataLen), data);
      return rc;
    }
    if (out->length < s.length) {
      c.Log("pkiGetSignature(输出缓冲区不足)", PKI_ERR_BAD_ARGUMENT);
      return PKI_ERR_BAD_ARGUMENT;
    }
    std::memcpy(out->value, sig, Z(s.length));
    out->length = s.length;
    return 0;
  }

  CPKCS7_SignedData msg;
  std::unique_ptr<CCertParser> parser(new CCertParser());
  std::vector<unsigned char> cert;
  int32_t rc = ReadSignerCert(hDev, hApp, i_keylabel, cert);
  if (rc != 0) {
    c.Log("pkiReadLabel", rc);
    return rc;
  }
  const PKI_DATA certData = {static_cast<int32_t>(cert.size()), cert.data()};
  PKI_DATA issuer = {0, nullptr}, serial = {0, nullptr}, pubKey = {0, nullptr};
  const char* failedStep = nullptr;
  if (parser->InputCert(&certData) != 0) {
    failedStep = "tmpParser.InputCert";
  } else if (parser->Parse() != 0) {
    failedStep = "tmpParser.Parse";
  }
  if (failedStep) {
    // The data is still signed; without a key algorithm the message then fails.
    c.Log(failedStep, PKI_ERR_BAD_CERT, true);
    Dump("证书值：", cert.size(), cert.data());
  } else {
    issuer = parser->m_Issuer;
    serial = parser->m_SerialNumber;
    pubKey = parser->m_PublicKeyInfo;
  }
  uint32_t keyAlgo = 0;
  if (pubKey.value) GetPubKeyAlgorithm(&pubKey, &keyAlgo);

  rc = pkiGetSignature(hDev, hApp, i_keylabel, i_passwd, i_digestAlgo, dataLen, data, &s);
  if (rc != 0) {
    c.Log("pkiGetSignature", rc);
    Dump("原文值：", Z(dataLen), data);
    return rc;
  }
  msg.SetSignature(&s);
  if (i_signType != kSignWithData) msg.SetCertificate(&certData);
  if (issuer.value) msg.SetIssuer(&issuer);
  if (serial.value) msg.SetSerialNumber(&serial);
  const bool withData = i_signType != kSignDetachedCert;
  return FinishMessage(c, msg, keyAlgo, withData, dataLen, data, out, nullptr);
}

int32_t SignData(PKI_HANDLE hDev, PKI_HANDLE hApp, const char* i_keylabel, const char* i_passwd, int32_t i_digestAlgo,
                 int32_t dataLen, const unsigned char* data, PKI_DATA* out) {
  const SignCall c = {"pkiSignData", hDev, hApp, -1, i_keylabel, i_digestAlgo};
  if (!i_keylabel || strnlen(i_keylabel, kKeyLabelMax + 1) > kKeyLabelMax ||
      (i_passwd && strnlen(i_passwd, kPasswdMax + 1) > kPasswdMax) || !data || dataLen < 1 || !out)
    return PKI_ERR_BAD_ARGUMENT;
  if (!out->value) {
    int32_t size = 0;
    if (!QuerySize(kSignWithData, dataLen, &size)) return PKI_ERR_BAD_ARGUMENT;
    out->length = size;
    return 0;
  }

  std::vector<unsigned char> cert;
  int32_t rc = ReadSignerCert(hDev, hApp, i_keylabel, cert);
  if (rc != 0) {
    c.Log("pkiReadLabel", rc);
    Dump("签名原文值：", Z(dataLen), data);
    return rc;
  }
  auto fail = [&](const char* step, int32_t code) {
    c.Log(step, code);
    Dump("签名原文值：", Z(dataLen), data);
    Dump("执照数据值：", cert.size(), cert.data());
    return code;
  };
  const PKI_DATA certData = {static_cast<int32_t>(cert.size()), cert.data()};
  std::unique_ptr<CCertParser> parser(new CCertParser());
  rc = parser->InputCert(&certData);
  if (rc != 0) return fail("InputCert", rc);
  rc = parser->Parse();
  if (rc != 0) return fail("Parse", rc);

  unsigned char sig[kSignatureBufferSize] = {0};
  PKI_DATA s = {kSignatureBufferSize, sig};
  rc = pkiGetSignature(hDev, hApp, i_keylabel, i_passwd, i_digestAlgo, dataLen, data, &s);
  if (rc != 0) return fail("pkiGetSignature", rc);

  uint32_t keyAlgo = 0;
  GetPubKeyAlgorithm(&parser->m_PublicKeyInfo, &keyAlgo);
  CPKCS7_SignedData msg;
  msg.SetSignature(&s);
  msg.SetIssuer(&parser->m_Issuer);
  msg.SetSerialNumber(&parser->m_SerialNumber);
  return FinishMessage(c, msg, keyAlgo, true, dataLen, data, out, &cert);
}

// ---- Verification ------------------------------------------------------------------

bool KnownKeyAlgorithm(int32_t a) { return a == kP7KeyRsa || a == kP7KeySm2; }

int32_t VerifyData(PKI_HANDLE hDev, PKI_HANDLE hApp, int32_t certLen, const unsigned char* cert, int32_t p7Len,
                   const unsigned char* p7) {
  if (certLen <= 0 || !cert) return PKI_ERR_BAD_ARGUMENT;
  const PKI_DATA certData = {certLen, const_cast<unsigned char*>(cert)};
  std::unique_ptr<CCertParser> parser(new CCertParser());
  int32_t rc = parser->InputCert(&certData);
  if (rc != 0) {
    WriteLog(LogFormat("razuze.cpp pkiVerifyData==>certparser.InputCert,ret=%d\n", rc).c_str());
    return rc;
  }
  rc = parser->Parse();
  if (rc != 0) {
    WriteLog(LogFormat("razuze.cpp pkiVerifyData==>certparser.Parse,ret=%d\n", rc).c_str());
    return rc;
  }
  if (p7Len <= 0 || !p7) return PKI_ERR_BAD_ARGUMENT;

  const PKI_DATA message = {p7Len, const_cast<unsigned char*>(p7)};
  CPKCS7_SignedData msg(&message);
  if (msg.Parse() != 0) {
    WriteLog(LogFormat("razuze.cpp pkiVerifyData==>tmpSignedData.Parse,ret=%d\n", PKI_ERR_CODEC).c_str());
    return PKI_ERR_CODEC;
  }
  if (!msg.IsSignedData()) return PKI_ERR_NOT_SIGNED;

  // The content octets of the certificate's serial number.
  der::Reader serialElement(parser->m_SerialNumber.value, Z(parser->m_SerialNumber.length)), serial;
  if (!serialElement.Read(der::kInteger, &serial)) serial = der::Reader();
  if (msg.GetSignerNumber() < 1) {
    WriteLog("razuze.cpp pkiVerifyData==>tmpSignedData.GetSignerNumber count < 1\n");
    return PKI_ERR_NOT_SIGNED;
  }
  int32_t signer = -1;
  for (int32_t i = 0; i < msg.GetSignerNumber() && signer < 0; ++i) {
    PKI_DATA own = {0, nullptr};
    if (msg.GetSerialContent(i, &own) && own.length > 0 && serial.Equals(own.value, Z(own.length))) signer = i;
  }
  if (signer < 0) return PKI_ERR_NO_MATCHING_PARTY;
  if (!KnownKeyAlgorithm(msg.GetEncryptionAlgorithm(signer))) {
    WriteLog("razuze.cpp pkiVerifyData==>signKeyAlgo is error\n");
    return PKI_ERR_SIGNER_ALGORITHM;
  }
  PKI_DATA sig = {0, nullptr};
  msg.GetSignature(signer, &sig);
  // The certificate is known to be one: its key is handed on as such.
  rc = pkiVerifySignatureEx(hDev, hApp, msg.GetDigestAlgorithm(signer), parser->m_PublicKeyInfo.length,
                            parser->m_PublicKeyInfo.value, msg.m_Data.length, msg.m_Data.value, sig.length, sig.value);
  if (rc != 0) {
    WriteLog(LogFormat("razuze.cpp pkiVerifyData==>pkiVerifySignature,ret=%d\n", rc).c_str());
    return rc;
  }
  return 0;
}

int32_t VerifySignatureForPKCS7(PKI_HANDLE hDev, PKI_HANDLE hApp, int32_t signType, int32_t digestAlgo, int32_t certLen,
                                const unsigned char* cert, int32_t dataLen, const unsigned char* data, int32_t sigLen,
                                const unsigned char* sig) {
  if (digestAlgo == 0 || !sig || sigLen <= 0 || signType < kSignRaw || signType > kSignDataAndCert)
    return PKI_ERR_BAD_ARGUMENT;
  const bool haveCert = certLen > 0 && cert;
  const bool haveData = dataLen > 0 && data;

  if (signType == kSignRaw) {
    if (!haveCert || !haveData) return PKI_ERR_BAD_ARGUMENT;
    const int32_t rc = pkiVerifySignature(hDev, hApp, digestAlgo, certLen, cert, dataLen, data, sigLen, sig);
    if (rc != 0) {
      WriteLog(LogFormat("razuze.cpp pkiVerifySignatureForPKCS7(P7验签)==>pkiVerifySignature(验签失败),ret=%d,digestAlgo=%d\n",
                         rc, digestAlgo).c_str());
      Dump("证书值：", Z(certLen), cert);
      Dump("原文值：", Z(dataLen), data);
      Dump("签名值：", Z(sigLen), sig);
    }
    return rc;
  }
  if (signType == kSignWithData) {
    if (!haveCert) return PKI_ERR_BAD_ARGUMENT;
    const int32_t rc = VerifyData(hDev, hApp, certLen, cert, sigLen, sig);
    if (rc != 0) {
      WriteLog(LogFormat("razuze.cpp pkiVerifySignatureForPKCS7==>pkiVerifyData,ret=%d,digestAlgo=%d\n", rc, digestAlgo)
                   .c_str());
      Dump("证书值：", Z(certLen), cert);
      Dump("签名值：", Z(sigLen), sig);
    }
    return rc;
  }

  if (signType == kSignDetachedCert && !haveData) return PKI_ERR_BAD_ARGUMENT;
  const PKI_DATA message = {sigLen, const_cast<unsigned char*>(sig)};
  CPKCS7_SignedData msg(&message);
  if (msg.Parse() != 0 || !msg.IsSignedData()) return PKI_ERR_NOT_SIGNED;

  if (signType == kSignDetachedCert) {
    if (msg.GetSignerNumber() < 1) return PKI_ERR_NOT_SIGNED;
    if (!KnownKeyAlgorithm(msg.GetEncryptionAlgorithm(0))) return PKI_ERR_SIGNER_ALGORITHM;
    PKI_DATA value = {0, nullptr};
    msg.GetSignature(0, &value);
    const int32_t digest = msg.GetDigestAlgorithm(0);
    if (msg.m_Certificate.length <= 0) return PKI_ERR_CODEC;
    std::unique_ptr<CCertParser> parser(new CCertParser());
    if (parser->InputCert(&msg.m_Certificate) != 0 || parser->Parse() != 0) return PKI_ERR_BAD_CERT;
    const PKI_DATA& spki = parser->m_PublicKeyInfo;
    const int32_t rc =
        pkiVerifySignatureEx(hDev, hApp, digest, spki.length, spki.value, dataLen, data, value.length, value.value);
    if (rc != 0) {
      WriteLog(LogFormat("razuze.cpp pkiVerifySignatureForPKCS7==>pkiVerifySignatureEx,ret=%d,digestAlgo=%d\n", rc, digest)
                   .c_str());
      Dump("公钥值：", Z(spki.length), spki.value);
      if (haveCert) Dump("证书值：", Z(certLen), cert);
      Dump("签名值：", Z(value.length), value.value);
    }
    return rc;
  }

  // Type 3: the message names its own certificate.
  if (msg.m_Certificate.length <= 0) return PKI_ERR_CODEC;
  const int32_t rc = VerifyData(hDev, hApp, msg.m_Certificate.length, msg.m_Certificate.value, sigLen, sig);
  if (rc != 0) {
    WriteLog(LogFormat("razuze.cpp pkiVerifySignatureForPKCS7==>pkiVerifyData,ret=%d\n", rc).c_str());
    Dump("证书值：", Z(msg.m_Certificate.length), msg.m_Certificate.value);
    Dump("签名值：", Z(sigLen), sig);
  }
  return rc;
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
    return VerifySignatureForPKCS7(i_hDev, i_hApp, i_signType, i_digestAlgo, i_certLen, i_cert, i_dataLen, i_data,
                                   i_signatureLen, i_signature);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiVerifyData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                           const unsigned char* i_cert, int32_t i_p7Len, const unsigned char* i_p7) {
  return Guarded([&] { return VerifyData(i_hDev, i_hApp, i_certLen, i_cert, i_p7Len, i_p7); });
}

RUVEDURAZ_API int32_t PKIAPI pkiSignData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                         const char* i_passwd, int32_t i_digestAlgo, int32_t i_dataLen,
                                         const unsigned char* i_data, PKI_DATA* o_data) {
  return Guarded([&] {
    return SignData(i_hDev, i_hApp, i_keylabel, i_passwd, i_digestAlgo, i_dataLen, i_data, o_data);
  });
}
