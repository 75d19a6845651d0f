// Certificate checks against a given CA certificate or the CA certificates of the
// CA directory, and the revoked serial numbers of a CRL.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/der.h"
#include "common/oids.h"
#include "codec/record.h"
#include "cert/certreq.h"
#include "codec/x509cert.h"
#include "device/registry.h"
#include "platform/platform.h"
#include "sign/sign.h"
#include "sign/softverify.h"
#include "codec/pubkey.h"

namespace {

// The CA directory is under "Program Files" whatever the process's bitness (the
// certificate installer of the service writes it there).
#if defined(_WIN32)
const char* const kCaDirForm = "%s\\Program Files\\dornwick\\Brisken\\cacert\\";
#else
const char* const kCaDirForm = "%s/Program Files/dornwick/Brisken/cacert/";
#endif
// A CA file larger than this is passed over.
constexpr long kCaFileMax = 2048;

// Signature algorithms of the certificates checked: OID content octets and the
// caller digest code of the verification (0: known, but its digest is not one the
// library computes). sha256WithRSAEncryption beside the others, since most RSA
// certificates use it now. The 1.2.156.197.1.50x entries are a mis-encoding of
// the 1.2.156.10197 arc that stored certificates may carry: they read as the
// algorithms they were meant to name.
struct CertAlgorithm {
  oid::Ref oid;
  int32_t digest;
};
const CertAlgorithm kCertAlgorithms[] = {
    {oid::Of(oid::kMd2WithRsa), 0},
    {oid::Of(oid::kMd5WithRsa), 0},
    {oid::Of(oid::kSha1WithRsa), kDigestSha1},
    {oid::Of(oid::kSha256WithRsa), kDigestSha256},
    {oid::Of(oid::kSha1Old), 0},
    {oid::Of(oid::kSm2WithSm3), kDigestSm3},
    {oid::Of(oid::kSm2WithSha1), kDigestSha1},
    {oid::Of(oid::kSm2WithSha256), kDigestSha256},
    {oid::Of(oid::kRsaWithSm3), kDigestSm3},
    {oid::Of(oid::kSmAlgorithm506), kDigestSha256},
    {oid::Of(oid::kShortArc502), kDigestSha1},
    {oid::Of(oid::kShortArc503), kDigestSha256},
    {oid::Of(oid::kShortArc504), kDigestSm3},
    {oid::Of(oid::kShortArc506), kDigestSha256},
};

// keyCertSign (bit 5) of the key usage.
constexpr der::Byte kKeyCertSignBit = 0x04;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool Digits(const unsigned char* p, size_t n, int* value) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return true;
}

// The key identifier octets of an authorityKeyIdentifier or subjectKeyIdentifier
// extension value, given as the parser's hexadecimal text.
bool KeyIdentifier(const PKI_DATA& hex, bool authority, std::vector<der::Byte>& id) {
  if (!hex.value || hex.length <= 0 || hex.length % 2 != 0) return false;
  std::vector<der::Byte> value;
  for (int32_t i = 0; i < hex.length; i += 2) {
    auto nibble = [](unsigned char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(hex.value[i]), lo = nibble(hex.value[i + 1]);
    if (hi < 0 || lo < 0) return false;
    value.push_back(static_cast<der::Byte>(hi * 16 + lo));
  }
  der::Reader in(value), seq, kid;
  if (authority) {
    bool present = false;
    // AuthorityKeyIdentifier ::= SEQUENCE { keyIdentifier [0] IMPLICIT OCTET STRING OPTIONAL, ... }
    if (!in.Read(der::kSequence, &seq) || !in.empty() || !seq.ReadOptional(0x80, &kid, &present) || !present)
      return false;
  } else if (!in.Read(der::kOctetString, &kid) || !in.empty()) {
    return false;
  }
  if (kid.empty()) return false;
  id = kid.ToVector();
  return true;
}

int32_t ParseCert(CCertParser& parser, PKI_DATA& holder, int32_t length, const unsigned char* bytes) {
  holder = ReadOnlyRecord(bytes, length);
  const int32_t rc = parser.InputCert(&holder);
  return rc != 0 ? rc : parser.Parse();
}

// The certificate's signature algorithm in the table, or null.
const CertAlgorithm* SignatureAlgorithm(const CCertParser& cert) {
  der::Reader in = ViewOf(cert.m_Signature), seq, oid;
  if (!in.Read(der::kSequence, &seq) || !seq.ReadOid(&oid)) return nullptr;
  for (const CertAlgorithm& a : kCertAlgorithms)
    if (oid.Equals(a.oid.octets, a.oid.length)) return &a;
  return nullptr;
}

// Verifies the certificate's signature with the issuer's public key: RSA (up to
// 4096 bits) here, SM2 on the key of hDev with the value computed here.
int32_t VerifyIssuedBy(PKI_HANDLE hDev, PKI_HANDLE hApp, const CCertParser& cert, const CCertParser& issuer) {
  const CertAlgorithm* alg = SignatureAlgorithm(cert);
  if (alg == nullptr) return PKI_ERR_BAD_CERT;
  if (alg->digest == 0) return static_cast<int32_t>(PKI_SAR_BAD_DIGEST_CODE);
  if (!cert.m_SignValue.value || cert.m_SignValue.length <= 0 || !cert.m_TBS.value || cert.m_TBS.length <= 0 ||
      !issuer.m_PublicKeyInfo.value || issuer.m_PublicKeyInfo.length <= 0)
    return PKI_ERR_BAD_CERT;
  const der::Reader spki = ViewOf(issuer.m_PublicKeyInfo), tbs = ViewOf(cert.m_TBS), sig = ViewOf(cert.m_SignValue);
  uint32_t keyAlgo = 0;
  GetPubKeyAlgorithm(spki, &keyAlgo);
  if (keyAlgo == kPubKeyAlgRsa) {
    unsigned char digest[32];
    size_t n = 0;
    if (!SoftDigest(alg->digest, tbs, digest, &n)) return static_cast<int32_t>(SAR_HASHERR);
    // sm3WithRSAEncryption signs the SM3 DigestInfo; certificates signed with the
    // bare SM3 digest, as the library's requests were, are read too.
    return SoftRsaVerify(spki, alg->digest, {digest, n}, sig, alg->digest == kDigestSm3);
  }
  SM2PublicKeyRef key;
  std::memset(&key, 0, sizeof key);
  if (PubKeyDecode(spki, &key) != 0) return PKI_ERR_BAD_PUBKEY;
  unsigned char value[32];
  if (!Sm2SignedValue(alg->digest, key.x, key.y, {kDefaultUserId, kDefaultUserIdLen}, tbs, value))
    return static_cast<int32_t>(SAR_HASHERR);
  return VerifySm2ValueForX509(hDev, hApp, spki, value, sig);
}

}  // namespace

// Whether the issuer's certificate lets it issue certificates: within its
// validity at `now`; and, when it carries extensions, basicConstraints with cA
// TRUE and, when present, keyUsage with keyCertSign. A certificate without
// extensions (version 1) is taken as a CA's, as it always was.
int32_t IssuerMayIssue(const CCertParser& issuer, int64_t now) {
  if (CheckCertValidity(issuer, now) != 0) return PKI_ERR_ISSUER_EXPIRED;
  if (!issuer.m_Extensions.value) return 0;
  der::Reader in = ViewOf(issuer.m_Extensions), wrapper, list;
  if (!in.Read(der::kContext3, &wrapper) || !in.empty() || !wrapper.Read(der::kSequence, &list) || !wrapper.empty())
    return PKI_ERR_ISSUER_NOT_CA;
  bool ca = false, haveBasic = false, certSign = true;
  while (!list.empty()) {
    // Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
    der::Reader ext, oid, flag, value;
    bool critical = false;
    if (!list.Read(der::kSequence, &ext) || !ext.ReadOid(&oid) || !ext.ReadOptional(der::kBoolean, &flag, &critical) ||
        !ext.Read(der::kOctetString, &value) || !ext.empty())
      return PKI_ERR_ISSUER_NOT_CA;
    if (oid.Equals(oid::kBasicConstraints)) {
      // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL };
      // a non-zero octet is TRUE, as the readers of CA certificates take it.
      der::Reader bc, cA;
      bool present = false;
      if (haveBasic || !value.Read(der::kSequence, &bc) || !value.empty() ||
          !bc.ReadOptional(der::kBoolean, &cA, &present))
        return PKI_ERR_ISSUER_NOT_CA;
      haveBasic = true;
      ca = present && cA.size() == 1 && cA.data()[0] != 0;
    } else if (oid.Equals(oid::kKeyUsage)) {
      // KeyUsage ::= BIT STRING: the unused-bits octet, then bit 0 as 0x80 of the first octet.
      der::Reader bits;
      if (!value.Read(der::kBitString, &bits) || !value.empty() || bits.empty() || bits.data()[0] > 7)
        return PKI_ERR_ISSUER_NOT_CA;
      certSign = certSign && bits.size() >= 2 && (bits.data()[1] & kKeyCertSignBit) != 0;
    }
  }
  return ca && certSign ? 0 : PKI_ERR_ISSUER_NOT_CA;
}

namespace {

// The answer for one candidate issuer: its signature, then whether it may issue.
// *signed is set when the signature verified.
int32_t CheckIssuer(PKI_HANDLE hDev, PKI_HANDLE hApp, const CCertParser& cert, const CCertParser& issuer,
                    int64_t now, bool* signedBy) {
  const int32_t rc = VerifyIssuedBy(hDev, hApp, cert, issuer);
  *signedBy = rc == 0;
  return rc != 0 ? rc : IssuerMayIssue(issuer, now);
}

int32_t CheckWithCa(PKI_HANDLE hDev, PKI_HANDLE hApp, const CCertParser& cert, int32_t caLen,
                    const unsigned char* caCert, int64_t now) {
  CCertParser ca;
  PKI_DATA caData;
  int32_t rc = ParseCert(ca, caData, caLen, caCert);
  if (rc != 0) return rc;
  std::vector<der::Byte> certId, caId;
  if (!KeyIdentifier(cert.m_AuthorityKeyId, true, certId) || !KeyIdentifier(ca.m_SubjectKeyId, false, caId) ||
      certId != caId)
    return PKI_ERR_KEYID_MISMATCH;
  bool signedBy = false;
  return CheckIssuer(hDev, hApp, cert, ca, now, &signedBy);
}

// The bytes of a CA file, unless it cannot be read or exceeds the limit.
bool ReadCaFile(const std::string& path, std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes.clear();
  unsigned char buf[512];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    bytes.insert(bytes.end(), buf, buf + n);
    if (bytes.size() > static_cast<size_t>(kCaFileMax)) {
      ok = false;
      break;
    }
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok && !bytes.empty();
}

// Every file whose subject key identifier is the certificate's authority key
// identifier is tried, in the byte order of the file names (the same on every
// system), until one signed the certificate and may issue it. Otherwise the
// answer of the first file that signed it, else that of the first candidate: a
// second file with the same key identifier changes neither a success nor the
// reason of a failure.
int32_t CheckWithCaDirectory(PKI_HANDLE hDev, PKI_HANDLE hApp, const CCertParser& cert, int64_t now) {
  std::vector<der::Byte> certId;
  if (!KeyIdentifier(cert.m_AuthorityKeyId, true, certId)) return PKI_ERR_NO_ISSUER;
  const std::string dir = CaCertDirectory();
  std::vector<std::string> names;
  if (!plat::ListDirectory(dir.substr(0, dir.size() - 1), "*", names)) return PKI_ERR_NO_ISSUER;
  std::sort(names.begin(), names.end());
  int32_t firstSigned = 0, firstFailure = 0;
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    std::vector<unsigned char> bytes;
    if (!ReadCaFile(dir + name, bytes)) continue;
    CCertParser ca;
    PKI_DATA caData;
    if (ParseCert(ca, caData, static_cast<int32_t>(bytes.size()), bytes.data()) != 0) continue;
    std::vector<der::Byte> caId;
    if (!KeyIdentifier(ca.m_SubjectKeyId, false, caId) || caId != certId) continue;
    bool signedBy = false;
    const int32_t rc = CheckIssuer(hDev, hApp, cert, ca, now, &signedBy);
    if (rc == 0) return 0;
    if (signedBy && firstSigned == 0) firstSigned = rc;
    if (firstFailure == 0) firstFailure = rc;
  }
  if (firstSigned != 0) return firstSigned;
  return firstFailure != 0 ? firstFailure : PKI_ERR_NO_ISSUER;
}

int32_t CheckCert(PKI_HANDLE hDev, PKI_HANDLE hApp, int32_t certLen, const unsigned char* cert, int32_t caLen,
                  const unsigned char* caCert) {
  if (certLen <= 0 || !cert) return PKI_ERR_BAD_ARGUMENT;
  CCertParser parser;
  PKI_DATA certData;
  int32_t rc = ParseCert(parser, certData, certLen, cert);
  if (rc != 0) return rc;
  const int64_t now = CurrentUtcMinutes();
  rc = CheckCertValidity(parser, now);
  if (rc != 0) return rc;
  // The algorithm outside the signed part must be the one inside it.
  if (!ViewOf(parser.m_SignAlg).Equals(ViewOf(parser.m_Signature))) return PKI_ERR_ALGORITHM_MISMATCH;
  if (caCert) return CheckWithCa(hDev, hApp, parser, caLen, caCert, now);
  return CheckWithCaDirectory(hDev, hApp, parser, now);
}

// A Time (UTCTime or GeneralizedTime) of a CRL.
bool SkipTime(der::Reader& in) {
  uint8_t tag = 0;
  if (!in.PeekTag(&tag) || (tag != der::kUtcTime && tag != der::kGeneralizedTime)) return false;
  return in.SkipAny();
}

int32_t GetCrlInfo(int32_t crlLen, const unsigned char* crl, PKI_DATA* out) {
  if (crlLen <= 0 || !crl || !out) return PKI_ERR_BAD_ARGUMENT;
  if (out->length == 0 || !out->value) {
    out->length = crlLen;
    return 0;
  }
  std::vector<std::vector<unsigned char>> serials;
  const int32_t rc = ReadCrlSerials({crl, ruv::Len(crlLen)}, serials);
  if (rc != 0) return rc;
  size_t total = 0;
  for (const auto& s : serials) total += s.size() + 1;
  if (out->length < 0 || total > static_cast<size_t>(out->length)) return PKI_ERR_BAD_ARGUMENT;
  size_t pos = 0;
  for (const auto& s : serials) {
    std::memcpy(out->value + pos, s.data(), s.size());
    pos += s.size();
    out->value[pos++] = '+';
  }
  // The last '+' is written but not counted.
  out->length = total == 0 ? 0 : static_cast<int32_t>(total - 1);
  return 0;
}

}  // namespace

bool CertTimeMinutes(uint8_t tag, ruv::ByteView time, int64_t* minutes) {
  const unsigned char* text = time.data();
  const size_t length = time.size();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  size_t pos = 0;
  if (tag == der::kUtcTime) {
    if (length < 12 || !Digits(text, 2, &year)) return false;
    year += year >= 50 ? 1900 : 2000;
    pos = 2;
  } else if (tag == der::kGeneralizedTime) {
    if (length < 14 || !Digits(text, 4, &year)) return false;
    pos = 4;
  } else {
    return false;
  }
  if (!Digits(text + pos, 2, &month) || !Digits(text + pos + 2, 2, &day) || !Digits(text + pos + 4, 2, &hour) ||
      !Digits(text + pos + 6, 2, &minute))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return false;
  *minutes = (DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute;
  return true;
}

int32_t CheckCertValidity(const CCertParser& cert, int64_t nowMinutes) {
  der::Reader in = ViewOf(cert.m_Validity), seq, notBefore, notAfter;
  uint8_t beforeTag = 0, afterTag = 0;
  if (!in.Read(der::kSequence, &seq) || !seq.ReadAny(&beforeTag, &notBefore) || !seq.ReadAny(&afterTag, &notAfter) ||
      !seq.empty())
    return PKI_ERR_BAD_CERT;
  int64_t from = 0, until = 0;
  if (!CertTimeMinutes(beforeTag, notBefore, &from) || !CertTimeMinutes(afterTag, notAfter, &until))
    return PKI_ERR_BAD_CERT;
  return nowMinutes < from || nowMinutes > until ? PKI_ERR_CERT_EXPIRED : 0;
}

int64_t CurrentUtcMinutes() { return static_cast<int64_t>(std::time(nullptr)) / 60; }

std::string CaCertDirectory() {
  std::string drive;
  plat::GetSystemDrive(drive);
  char path[512];
  std::snprintf(path, sizeof path, kCaDirForm, drive.c_str());
  return path;
}

int32_t ReadCrlSerials(ruv::ByteView crl, std::vector<std::vector<unsigned char>>& serials) {
  serials.clear();
  der::Reader in(crl), certList, tbs, revoked, ignored;
  bool present = false;
  // CertificateList ::= SEQUENCE { tbsCertList, signatureAlgorithm, signatureValue }
  if (!in.Read(der::kSequence, &certList) || !in.empty() || !certList.Read(der::kSequence, &tbs) ||
      !certList.Skip(der::kSequence) || !certList.Skip(der::kBitString) || !certList.empty())
    return PKI_ERR_BAD_ARGUMENT;
  // TBSCertList ::= SEQUENCE { version OPTIONAL, signature, issuer, thisUpdate,
  //   nextUpdate OPTIONAL, revokedCertificates OPTIONAL, [0] crlExtensions OPTIONAL }
  if (!tbs.ReadOptional(der::kInteger, &ignored, &present) || !tbs.Skip(der::kSequence) ||
      !tbs.Skip(der::kSequence) || !SkipTime(tbs))
    return PKI_ERR_BAD_ARGUMENT;
  uint8_t tag = 0;
  if (tbs.PeekTag(&tag) && (tag == der::kUtcTime || tag == der::kGeneralizedTime) && !SkipTime(tbs))
    return PKI_ERR_BAD_ARGUMENT;
  if (!tbs.ReadOptional(der::kSequence, &revoked, &present) || !tbs.ReadOptional(der::kContext0, &ignored, &present) ||
      !tbs.empty())
    return PKI_ERR_BAD_ARGUMENT;
  std::vector<std::vector<unsigned char>> found;
  while (!revoked.empty()) {
    der::Reader entry, serial;
    // SEQUENCE { userCertificate INTEGER, revocationDate Time, crlEntryExtensions OPTIONAL }
    if (!revoked.Read(der::kSequence, &entry) || !entry.Read(der::kInteger, &serial) || serial.empty() ||
        serial.size() > kCrlSerialMax || !SkipTime(entry) || !entry.ReadOptional(der::kSequence, &ignored, &present) ||
        !entry.empty())
      return PKI_ERR_BAD_ARGUMENT;
    found.push_back(serial.ToVector());
  }
  serials.swap(found);
  return 0;
}

RUVEDURAZ_API int32_t PKIAPI pkiCheckCert(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                          const unsigned char* i_cert, int32_t i_caLen, const unsigned char* i_caCert,
                                          int32_t, int32_t, int32_t, int32_t) {
  return Guarded([&] { return CheckCert(i_hDev, i_hApp, i_certLen, i_cert, i_caLen, i_caCert); });
}

RUVEDURAZ_API int32_t PKIAPI pkiGetCRLInfo(PKI_HANDLE, PKI_HANDLE, int32_t i_crlLen, const unsigned char* i_crl,
                                           PKI_DATA* o_serials) {
  return Guarded([&] { return GetCrlInfo(i_crlLen, i_crl, o_serials); });
}
