// Certificate requests made on the software key, certificate checks against CA
// certificates given or kept in the CA directory, CRLs, and the certificate
// store, through the exported functions. OpenSSL verifies our requests and
// certifies them natively; chains and CRLs it made are fixtures
// (tests/certreq/fixtures), so the checks run under Windows as well.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "e2e.h"
#include "sign_helpers.h"

using namespace ruvtest;

namespace {

constexpr int32_t kSm3 = 1;
constexpr int32_t kSha1 = 0x8004;
constexpr int32_t kSha256 = 0x800C;
const char kDistId[] = "1234567812345678";

Bytes CheckFixture(const std::string& name) {
  return ReadBytes(std::string(RUV_SOURCE_DIR) + "/tests/certreq/fixtures/" + name);
}
std::string CheckFixturePath(const std::string& name) {
  return std::string(RUV_SOURCE_DIR) + "/tests/certreq/fixtures/" + name;
}

int32_t Len(const Bytes& b) { return static_cast<int32_t>(b.size()); }

// The DER of one element's children, each as its whole encoding.
std::vector<Bytes> Elements(const Bytes& der) {
  Tlv outer;
  std::vector<Bytes> out;
  if (!ReadTlv(der.data(), der.size(), outer) || outer.total != der.size()) return out;
  for (const Tlv& c : Children(outer)) out.emplace_back(c.content - (c.total - c.length), c.content + c.length);
  return out;
}
Bytes Contents(const Bytes& element) {
  Tlv t;
  if (!ReadTlv(element.data(), element.size(), t)) return {};
  return Bytes(t.content, t.content + t.length);
}

// A certificate, the CA certificate it is checked against, the answer.
struct CheckCase {
  const char* what;
  Bytes cert;
  const Bytes* ca;
  int32_t rc;
};

class CertE2E : public E2E {
 protected:
  Key k;

  void SetUp() override {
    E2E::SetUp();
    PrepareKey("certkey", "--asym both");
    Install();
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  }

  int32_t Check(const Bytes& cert, const Bytes* ca) {
    return api().pkiCheckCert(k.hDev, k.hApp, Len(cert), cert.data(), ca ? Len(*ca) : 0, ca ? ca->data() : nullptr, 0,
                              0, 0, 0);
  }
};

// ---- Requests ----------------------------------------------------------------

// The subject of the request tests: GBK "测试公司" as UTF8String, "Zhang,San" with
// its comma as BMPString, an OU left out by "null", the country as
// PrintableString and an email address as IA5String.
const std::string kCompany = "\xB2\xE2\xCA\xD4\xB9\xAB\xCB\xBE";
const std::string kAttrs = "2.5.4.6=CN,2.5.4.10=" + kCompany + ",2.5.4.11=null,2.5.4.3=Zhang,San,1.2.840.113549.1.9.1=a@b.cn";
const std::string kCodes = "2.5.4.6=2,2.5.4.10=0,2.5.4.11=0,2.5.4.3=1,1.2.840.113549.1.9.1=3";

class Request : public CertE2E {
 protected:
  static constexpr const char* kSm2Label = "LAB_REQSM2_SIG";
  static constexpr const char* kRsaLabel = "LAB_REQRSA_SIG";

  void SetUp() override {
    CertE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(GenKey(kSm2Label, "SGD_SM2_1", 256), 0);
    ASSERT_EQ(GenKey(kRsaLabel, "RSA", 2048), 0);
  }

  int32_t GenKey(const char* label, const char* alg, int32_t bits) {
    Bytes spki(600, 0);
    PKI_DATA o = {600, spki.data()};
    return api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, label, kUserPin, bits, &o, alg);
  }

  Bytes PublicKey(const char* label) {
    Bytes b(800, 0);
    PKI_DATA o = {800, b.data()};
    EXPECT_EQ(api().pkiGetPublicKey(k.hDev, k.hApp, label, &o), 0);
    b.resize(static_cast<size_t>(o.length));
    return b;
  }

  int32_t Make(const char* label, int32_t digest, Bytes& out, const std::string& attrs = kAttrs,
               const std::string& codes = kCodes, const char* pin = kUserPin) {
    PKI_CERT_REQ_INFO info;
    std::memset(&info, 0, sizeof info);
    info.nameInfo.str = attrs.c_str();
    info.codeInfo.str = codes.c_str();
    PKI_DATA q = {0, nullptr};
    int32_t rc = api().pkiGenCertRequest(k.hDev, k.hApp, info, pin, 0, digest, label, &q);
    if (rc != 0) return rc;
    out.assign(static_cast<size_t>(q.length), 0);
    PKI_DATA o = {q.length, out.data()};
    rc = api().pkiGenCertRequest(k.hDev, k.hApp, info, pin, 0, digest, label, &o);
    if (rc == 0) out.resize(static_cast<size_t>(o.length));
    return rc;
  }
};

TEST_F(Request, CarriesTheKeyAndTheSubjectAndVerifies) {
  const struct {
    const char* label;
    int32_t digest;
    const char* algorithm;  // OID contents
  } cases[] = {
      {kSm2Label, kSm3, "2A811CCF55018375"},
      {kRsaLabel, kSha1, "2A864886F70D010105"},
      {kRsaLabel, kSha256, "2A864886F70D01010B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(HexOf(FromHex(c.algorithm)));
    Bytes req;
    ASSERT_EQ(Make(c.label, c.digest, req), 0) << Log();
    const std::vector<Bytes> parts = Elements(req);
    ASSERT_EQ(parts.size(), 3u);
    const std::vector<Bytes> info = Elements(parts[0]);
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(HexOf(info[0]), "020100");
    EXPECT_EQ(info[2], PublicKey(c.label));
    EXPECT_EQ(HexOf(info[3]), "A000");
    EXPECT_EQ(HexOf(parts[1]), HexOf(Bytes{0x30, static_cast<unsigned char>(std::strlen(c.algorithm) / 2 + 4), 0x06,
                                           static_cast<unsigned char>(std::strlen(c.algorithm) / 2)}) +
                                   c.algorithm + "0500");
    // The subject: four RDNs in list order, the OU left out.
    const std::vector<Bytes> rdns = Elements(info[1]);
    ASSERT_EQ(rdns.size(), 4u);
    const char* const expect[] = {
        "310B300906035504061302434E",
        "311530130603550 40A0C0CE6B58BE8AF95E585ACE58FB8",
        "311B30190603550403 1E12005A00680061006E0067002C00530061006E",
        "3115301306092A864886F70D01090116066140622E636E",
    };
    for (size_t i = 0; i < 4; ++i) {
      std::string e = expect[i];
      e.erase(std::remove(e.begin(), e.end(), ' '), e.end());
      EXPECT_EQ(HexOf(rdns[i]), e) << i;
    }
    // The size query answered the subject's length and 4096.
    PKI_CERT_REQ_INFO ri = {{kAttrs.c_str(), 0}, {kCodes.c_str(), 0}, 0};
    PKI_DATA q = {0, nullptr};
    EXPECT_EQ(api().pkiGenCertRequest(k.hDev, k.hApp, ri, kUserPin, 0, c.digest, c.label, &q), 0);
    EXPECT_EQ(q.length, Len(info[1]) + 4096);

    // Our own verification sees the key's signature over certificationRequestInfo
    // (RSA SHA-1 and SM2: the conventions of pkiVerifySignatureEx).
    const Bytes bits = Contents(parts[2]);
    ASSERT_FALSE(bits.empty());
    EXPECT_EQ(bits[0], 0);
    const Bytes sig(bits.begin() + 1, bits.end());
    if (c.digest != kSha256) {
      const Bytes s = c.digest == kSm3 ? sig : Bytes(sig.rbegin(), sig.rend());
      const Bytes spki = PublicKey(c.label);
      EXPECT_EQ(api().pkiVerifySignatureEx(k.hDev, k.hApp, c.digest, Len(spki), spki.data(), Len(parts[0]),
                                           parts[0].data(), Len(s), s.data()),
                0);
    }

    if (!HaveOpenSsl()) continue;
    TempDir t;
    const std::string d = t.path() + "/";
    WriteBytes(d + "req.der", req);
    const std::string vfy = c.digest == kSm3 ? std::string(" -vfyopt distid:") + kDistId : "";
    std::string out;
    EXPECT_EQ(Shell("openssl req -inform DER -in " + d + "req.der -verify -noout" + vfy, &out), 0) << out;
    EXPECT_EQ(Shell("openssl req -inform DER -in " + d + "req.der -noout -subject -nameopt RFC2253,utf8,-esc_msb", &out),
              0);
    EXPECT_NE(out.find("emailAddress=a@b.cn,CN=Zhang\\,San,O=\xE6\xB5\x8B\xE8\xAF\x95\xE5\x85\xAC\xE5\x8F\xB8,C=CN"),
              std::string::npos)
        << out;
    // The string types as OpenSSL reads them.
    ASSERT_EQ(Shell("openssl asn1parse -inform DER -in " + d + "req.der", &out), 0) << out;
    for (const char* type : {"prim: PRINTABLESTRING   :CN", "prim: UTF8STRING        :\xE6\xB5\x8B\xE8\xAF\x95",
                             "l=  18 prim: BMPSTRING", "prim: IA5STRING         :a@b.cn"})
      EXPECT_NE(out.find(type), std::string::npos) << type << "\n" << out;
    // The test CA certifies the request; the certificate goes back onto the key
    // (which checks that it carries the container's key) and is checked against the CA.
    const bool sm2 = c.digest == kSm3;
    const std::string ca = sm2 ? "ca_sm2" : "ca_rsa";
    WriteFile(d + "leaf.cnf", "basicConstraints=CA:FALSE\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n");
    ASSERT_EQ(Shell("openssl x509 -req -inform DER -in " + d + "req.der" + vfy + " -CA " +
                        CheckFixturePath(ca + ".der") + " -CAform DER -CAkey " + CheckFixturePath(ca + ".key.pem") +
                        (sm2 ? std::string(" -sm3 -sigopt distid:") + kDistId : std::string(" -sha256")) +
                        " -set_serial 0x4001 -days 30 -extfile " + d + "leaf.cnf -outform DER -out " + d + "cert.der",
                    &out),
              0)
        << out;
    const Bytes cert = ReadBytes(d + "cert.der");
    ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
    ASSERT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, c.label, 1, 0, cert.data(), Len(cert)), 0) << Log();
    Bytes back(4096, 0);
    uint32_t len = static_cast<uint32_t>(back.size());
    ASSERT_EQ(api().pkiReadLabel(k.hDev, k.hApp, c.label, 1, back.data(), &len), 0);
    back.resize(len);
    EXPECT_EQ(back, cert);
    const Bytes caCert = CheckFixture(ca + ".der");
    EXPECT_EQ(Check(back, &caCert), 0) << Log();
  }
}

// sm3WithRSAEncryption: PKCS#1 v1.5 over the DigestInfo of SM3
// (1.2.156.10197.1.401), as OpenSSL recovers it from the signature.
TEST_F(Request, RsaWithSm3SignsTheSm3DigestInfo) {
  Bytes req;
  ASSERT_EQ(Make(kRsaLabel, kSm3, req), 0) << Log();
  const std::vector<Bytes> parts = Elements(req);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(HexOf(parts[1]), "300C06082A811CCF550183780500");
  if (!HaveOpenSsl()) GTEST_SKIP() << "no openssl";
  TempDir t;
  const std::string d = t.path() + "/";
  const Bytes bits = Contents(parts[2]);
  ASSERT_FALSE(bits.empty());
  WriteBytes(d + "sig.bin", Bytes(bits.begin() + 1, bits.end()));
  WriteBytes(d + "info.der", parts[0]);
  WriteBytes(d + "pub.der", PublicKey(kRsaLabel));
  std::string out;
  ASSERT_EQ(Shell("openssl dgst -sm3 -binary -out " + d + "sm3.bin " + d + "info.der", &out), 0) << out;
  ASSERT_EQ(Shell("openssl pkeyutl -verifyrecover -pubin -keyform DER -inkey " + d + "pub.der -in " + d +
                      "sig.bin -out " + d + "recovered.bin",
                  &out),
            0)
      << out;
  EXPECT_EQ(HexOf(ReadBytes(d + "recovered.bin")),
            "303030" "0C06082A811CCF5501831105000420" + HexOf(ReadBytes(d + "sm3.bin")));
}

TEST_F(Request, RefusesBadArgumentsAndPassesTheKeysCodesOn) {
  Bytes req;
  ASSERT_EQ(Make(kSm2Label, kSm3, req), 0);
  PKI_CERT_REQ_INFO info = {{kAttrs.c_str(), 0}, {kCodes.c_str(), 0}, 0};

  // The size query does not reach the key: unknown handles do not matter.
  PKI_DATA q = {0, nullptr};
  EXPECT_EQ(api().pkiGenCertRequest(0x7777, 0x7777, info, kUserPin, 0, kSm3, kSm2Label, &q), 0);
  EXPECT_EQ(q.length, Len(Elements(Elements(req)[0])[1]) + 4096);

  // Too small for any SM2 request (their length varies with the signature's
  // integers): refused with the length needed, nothing written.
  Bytes buf(req.size() + 8, 0xEE);
  PKI_DATA small = {Len(req) - 8, buf.data()};
  EXPECT_EQ(api().pkiGenCertRequest(k.hDev, k.hApp, info, kUserPin, 0, kSm3, kSm2Label, &small), PKI_ERR_BAD_ARGUMENT);
  EXPECT_GT(small.length, Len(req) - 8);
  EXPECT_LE(small.length, Len(req) + 6);
  EXPECT_EQ(buf, Bytes(req.size() + 8, 0xEE));

  const std::string pin31(31, '1'), label256(256, 'L');
  PKI_DATA o = {Len(buf), buf.data()};
  EXPECT_EQ(api().pkiGenCertRequest(k.hDev, k.hApp, info, pin31.c_str(), 0, kSm3, kSm2Label, &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGenCertRequest(k.hDev, k.hApp, info, nullptr, 0, kSm3, kSm2Label, &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGenCertRequest(k.hDev, k.hApp, info, kUserPin, 0, kSm3, label256.c_str(), &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGenCertRequest(k.hDev, k.hApp, info, kUserPin, 0, kSm3, nullptr, &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGenCertRequest(k.hDev, k.hApp, info, kUserPin, 0, kSm3, kSm2Label, nullptr), PKI_ERR_BAD_ARGUMENT);
  PKI_CERT_REQ_INFO bad = {{"2.5.4.3", 0}, {"2.5.4.3=2", 0}, 0};
  EXPECT_EQ(api().pkiGenCertRequest(k.hDev, k.hApp, bad, kUserPin, 0, kSm3, kSm2Label, &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGenCertRequest(k.hDev, k.hApp, info, kUserPin, 0, 0x8003, kSm2Label, &o),
            static_cast<int32_t>(PKI_SAR_BAD_DIGEST_CODE));

  // Logged out, the request logs in on demand: a wrong PIN brings up the PIN dialog.
  ASSERT_EQ(api().pkiLogout(k.hDev, k.hApp), 0);
  ui.pins = {kUserPin};
  EXPECT_EQ(Make(kSm2Label, kSm3, req, kAttrs, kCodes, "00000000"), 0) << Log();
  EXPECT_EQ(ui.pinDialogs, 1);

  // Key faults: the failing step is logged and its code returned; the PIN never appears.
  drive.ClearLog();
  SetKeyFault("SKF_ExportPublicKey", SAR_FAIL, 1);
  EXPECT_EQ(Make(kSm2Label, kSm3, req), static_cast<int32_t>(SAR_FAIL));
  EXPECT_TRUE(LogHas("razuze.cpp pkiGenCertRequest(\xC9\xFA\xB3\xC9\xC7\xEB\xC7\xF3)==>pkiGetPublicKey("
                     "\xBB\xF1\xC8\xA1\xB9\xAB\xD4\xBF\xCA\xA7\xB0\xDC),ret=167772161\n"))
      << Log();
  SetKeyFault("SKF_ECCSignData", SAR_FAIL, 1);
  EXPECT_EQ(Make(kSm2Label, kSm3, req), static_cast<int32_t>(SAR_FAIL));
  EXPECT_TRUE(LogHas("razuze.cpp pkiGenCertRequest(\xC9\xFA\xB3\xC9\xC7\xEB\xC7\xF3)==>pkiGetSignature("
                     "\xBB\xF1\xC8\xA1\xC7\xA9\xC3\xFB\xD6\xB5\xCA\xA7\xB0\xDC),ret=167772161\n"))
      << Log();
  EXPECT_TRUE(LogHas("\xC7\xA9\xC3\xFB\xD4\xAD\xCE\xC4\xD6\xB5\xA3\xBA")) << Log();
  EXPECT_FALSE(LogHas(kUserPin));
}

// ---- Checks ----------------------------------------------------------------------

TEST_F(CertE2E, ChecksAgainstAGivenCaCertificate) {
  const Bytes caRsa = CheckFixture("ca_rsa.der"), caSm2 = CheckFixture("ca_sm2.der");
  Bytes changedRsa = CheckFixture("rsa_sha256.der"), changedSm2 = CheckFixture("sm2_sm3.der");
  // A byte of the subject's common name, inside the signed part.
  auto change = [](Bytes& b, const std::string& text) {
    auto at = std::search(b.begin(), b.end(), text.begin(), text.end());
    ASSERT_NE(at, b.end());
    *at ^= 0x01;
  };
  change(changedRsa, "holder rsa_sha256");
  change(changedSm2, "holder sm2_sm3");
  const Bytes notACert = ToBytes("not a certificate at all");
  const CheckCase cases[] = {
      {"RSA, SHA-1", CheckFixture("rsa_sha1.der"), &caRsa, 0},
      {"RSA, SHA-256", CheckFixture("rsa_sha256.der"), &caRsa, 0},
      {"SM2 with SM3", CheckFixture("sm2_sm3.der"), &caSm2, 0},
      {"expired", CheckFixture("expired.der"), &caRsa, PKI_ERR_CERT_EXPIRED},
      {"not yet valid", CheckFixture("future.der"), &caRsa, PKI_ERR_CERT_EXPIRED},
      {"of another CA", CheckFixture("other.der"), &caRsa, PKI_ERR_KEYID_MISMATCH},
      {"RSA certificate, SM2 CA", CheckFixture("rsa_sha1.der"), &caSm2, PKI_ERR_KEYID_MISMATCH},
      {"a CA without an authority key identifier checked as a certificate", caRsa, &caRsa, PKI_ERR_KEYID_MISMATCH},
      {"RSA, a changed byte in the signed part", changedRsa, &caRsa, static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
      {"SM2, a changed byte in the signed part", changedSm2, &caSm2, static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
      {"not a certificate", notACert, &caRsa, PKI_ERR_BAD_CERT},
      {"a CA that is not a certificate", CheckFixture("rsa_sha1.der"), &notACert, PKI_ERR_BAD_CERT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Check(c.cert, c.ca), c.rc) << Log();
  }
  EXPECT_EQ(api().pkiCheckCert(k.hDev, k.hApp, 0, caRsa.data(), Len(caRsa), caRsa.data(), 0, 0, 0, 0),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiCheckCert(k.hDev, k.hApp, Len(caRsa), nullptr, Len(caRsa), caRsa.data(), 0, 0, 0, 0),
            PKI_ERR_BAD_ARGUMENT);
}

// The outer signatureAlgorithm of a fixture changed from sha256WithRSAEncryption to
// sha1WithRSAEncryption (the signed part and the signature as they were).
Bytes WithOuterSha1(Bytes der) {
  const Bytes oid = FromHex("2A864886F70D01010B");
  auto last = std::find_end(der.begin(), der.end(), oid.begin(), oid.end());
  EXPECT_NE(last, der.end());
  if (last != der.end()) last[8] = 0x05;
  return der;
}

// Issuers as a relying party takes them: RSA keys up to 4096 bits, the signature
// algorithms certificates carry, and only an issuer that is a CA, within its
// validity, under the algorithm that was signed.
TEST_F(CertE2E, ChecksIssuersAsARelyingPartyDoes) {
  const Bytes root = CheckFixture("root4096.der"), int2048 = CheckFixture("int2048.der"),
              int4096 = CheckFixture("int4096.der"), caRsa = CheckFixture("ca_rsa.der"),
              caSm2 = CheckFixture("ca_sm2.der"), notCa = CheckFixture("notca.der"),
              expiredCa = CheckFixture("ca_expired.der"), renewedCa = CheckFixture("ca_renewed.der"),
              rogue = CheckFixture("rogue_rsa.der");
  Bytes changed4096 = CheckFixture("leaf_int4096.der"), changedSm2 = CheckFixture("sm2_sha256.der"),
        changedSm3 = CheckFixture("rsa_sm3.der");
  for (Bytes* b : {&changed4096, &changedSm2, &changedSm3}) {
    const std::string cn = "holder";
    *std::search(b->begin(), b->end(), cn.begin(), cn.end()) ^= 0x01;
  }
  const CheckCase cases[] = {
      {"RSA-2048 intermediate under an RSA-4096 root", int2048, &root, 0},
      {"RSA-4096 intermediate under an RSA-4096 root", int4096, &root, 0},
      {"a leaf under the 2048-bit intermediate", CheckFixture("leaf_int2048.der"), &int2048, 0},
      {"a leaf signed with a 4096-bit key", CheckFixture("leaf_int4096.der"), &int4096, 0},
      {"a 4096-bit signature over a changed byte", changed4096, &int4096, static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
      {"SM2 with SHA-1", CheckFixture("sm2_sha1.der"), &caSm2, 0},
      {"SM2 with SHA-256", CheckFixture("sm2_sha256.der"), &caSm2, 0},
      {"SM2 with SHA-256 over a changed byte", changedSm2, &caSm2, static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
      {"RSA with SM3 over its DigestInfo", CheckFixture("rsa_sm3.der"), &caRsa, 0},
      {"RSA with SM3 over the bare digest", CheckFixture("rsa_sm3_bare.der"), &caRsa, 0},
      {"RSA with SM3 over a changed byte", changedSm3, &caRsa, static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
      {"issued with an end-entity certificate's key", CheckFixture("leaf_notca.der"), &notCa,
       PKI_ERR_ISSUER_NOT_CA},
      {"issued by a CA whose certificate expired", CheckFixture("leaf_expired.der"), &expiredCa,
       PKI_ERR_ISSUER_EXPIRED},
      {"the same CA key under its renewed certificate", CheckFixture("leaf_expired.der"), &renewedCa, 0},
      {"the outer algorithm differs from the signed one", WithOuterSha1(CheckFixture("rsa_sha256.der")), &caRsa,
       PKI_ERR_ALGORITHM_MISMATCH},
      {"a CA with the same key identifier and another key", CheckFixture("rsa_sha256.der"), &rogue,
       static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Check(c.cert, c.ca), c.rc) << Log();
  }
  // An RSA issuer's signature is checked without the key.
  const Bytes leaf = CheckFixture("leaf_int4096.der");
  EXPECT_EQ(api().pkiCheckCert(0, 0, Len(leaf), leaf.data(), Len(int4096), int4096.data(), 0, 0, 0, 0), 0);
}

// The CA directory under the test system drive (on Windows: the prefix's own
// drive, so the test removes what it puts there); "Program Files" for 32-bit
// processes on 64-bit Windows too.
class CaDirectory : public CertE2E {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    CertE2E::SetUp();
    dir = std::filesystem::path(drive.root()) / "Program Files" / "dornwick" / "Brisken" / "cacert";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir.parent_path().parent_path(), ec);
    CertE2E::TearDown();
  }
  void Put(const std::string& name, const Bytes& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    WriteBytes((dir / name).string(), bytes);
  }
};

TEST_F(CaDirectory, FindsTheIssuerAmongSeveralFiles) {
  const Bytes rsa = CheckFixture("rsa_sha256.der");
  EXPECT_EQ(Check(rsa, nullptr), PKI_ERR_NO_ISSUER);  // no directory at all
  Put("placeholder.txt", {});
  EXPECT_EQ(Check(rsa, nullptr), PKI_ERR_NO_ISSUER);  // nothing but an empty file
  // The right file is never alone: another CA, a file that is no certificate, a
  // sub-directory, and a copy of the RSA CA padded past the 2048-byte limit.
  Bytes big = CheckFixture("ca_rsa.der");
  big.resize(2049, 0);
  Put("0-big.cer", big);
  Put("1-other.cer", CheckFixture("ca_other.der"));
  Put("2-text.cer", ToBytes("no certificate"));
  std::error_code ec;
  std::filesystem::create_directories(dir / "3-sub", ec);
  EXPECT_EQ(Check(rsa, nullptr), PKI_ERR_NO_ISSUER);
  Put("4-sm2.cer", CheckFixture("ca_sm2.der"));
  Put("5-rsa.cer", CheckFixture("ca_rsa.der"));
  const struct {
    const char* file;
    int32_t rc;
  } cases[] = {
      {"rsa_sha1.der", 0},     {"rsa_sha256.der", 0},           {"sm2_sm3.der", 0},
      {"other.der", 0},        {"expired.der", PKI_ERR_CERT_EXPIRED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Check(CheckFixture(c.file), nullptr), c.rc) << Log();
  }
  std::filesystem::remove(dir / "1-other.cer", ec);
  EXPECT_EQ(Check(CheckFixture("other.der"), nullptr), PKI_ERR_NO_ISSUER);
  // A certificate with a changed signed part is refused by the issuer found.
  Bytes changed = CheckFixture("sm2_sm3.der");
  const std::string cn = "holder sm2_sm3";
  *std::search(changed.begin(), changed.end(), cn.begin(), cn.end()) ^= 0x01;
  EXPECT_EQ(Check(changed, nullptr), static_cast<int32_t>(SAR_HASHNOTEQUALERR));
}

// Every file with the certificate's key identifier is tried, in the order of their
// names on every system: a rogue CA that claims the issuer's key identifier
// changes no answer, whether its name comes first or last.
TEST_F(CaDirectory, TriesEveryFileWithTheKeyIdentifier) {
  Bytes changed = CheckFixture("rsa_sha256.der");
  const std::string cn = "holder rsa_sha256";
  *std::search(changed.begin(), changed.end(), cn.begin(), cn.end()) ^= 0x01;
  Put("m-rsa.cer", CheckFixture("ca_rsa.der"));
  Put("n-notca.cer", CheckFixture("notca.der"));
  Put("o-expired.cer", CheckFixture("ca_expired.der"));
  const struct {
    const char* file;
    Bytes cert;
    int32_t rc;
  } checks[] = {
      {"rsa_sha256.der", CheckFixture("rsa_sha256.der"), 0},
      {"rsa_sm3.der", CheckFixture("rsa_sm3.der"), 0},
      {"changed rsa_sha256.der", changed, static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
      {"leaf_notca.der", CheckFixture("leaf_notca.der"), PKI_ERR_ISSUER_NOT_CA},
      {"leaf_expired.der", CheckFixture("leaf_expired.der"), PKI_ERR_ISSUER_EXPIRED},
  };
  for (const char* rogueName : {"", "a-rogue.cer", "z-rogue.cer"}) {
    std::error_code ec;
    std::filesystem::remove(dir / "a-rogue.cer", ec);
    std::filesystem::remove(dir / "z-rogue.cer", ec);
    if (*rogueName) Put(rogueName, CheckFixture("rogue_rsa.der"));
    for (const auto& c : checks) {
      SCOPED_TRACE(std::string(c.file) + " with the rogue CA as " + (*rogueName ? rogueName : "(none)"));
      EXPECT_EQ(Check(c.cert, nullptr), c.rc) << Log();
    }
  }
  // An expired CA certificate beside its renewal, in either order of names.
  for (const char* renewed : {"a-renewed.cer", "z-renewed.cer"}) {
    SCOPED_TRACE(renewed);
    Put(renewed, CheckFixture("ca_renewed.der"));
    EXPECT_EQ(Check(CheckFixture("leaf_expired.der"), nullptr), 0) << Log();
    std::error_code ec;
    std::filesystem::remove(dir / renewed, ec);
  }
  // Under the RSA-4096 root and its intermediates.
  Put("root.cer", CheckFixture("root4096.der"));
  Put("int2048.cer", CheckFixture("int2048.der"));
  Put("int4096.cer", CheckFixture("int4096.der"));
  for (const char* file : {"int2048.der", "int4096.der", "leaf_int2048.der", "leaf_int4096.der"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Check(CheckFixture(file), nullptr), 0) << Log();
  }
}

#ifndef _WIN32
// Only regular files are read: a FIFO (which would block its reader for good)
// and a link to a directory are passed over.
TEST_F(CaDirectory, PassesOverFilesThatAreNotRegular) {
  Put("b-rsa.cer", CheckFixture("ca_rsa.der"));
  ASSERT_EQ(mkfifo((dir / "a-fifo.cer").c_str(), 0600), 0);
  std::error_code ec;
  std::filesystem::create_directory_symlink(dir.parent_path(), dir / "c-link.cer", ec);
  EXPECT_EQ(Check(CheckFixture("rsa_sha256.der"), nullptr), 0) << Log();
  EXPECT_EQ(Check(CheckFixture("other.der"), nullptr), PKI_ERR_NO_ISSUER) << Log();
}
#endif

// ---- CRLs ---------------------------------------------------------------------------

TEST_F(CertE2E, ListsTheSerialsOfACrl) {
  const Bytes crl = CheckFixture("crl_short.der");
  PKI_DATA q = {0, nullptr};
  ASSERT_EQ(api().pkiGetCRLInfo(k.hDev, k.hApp, Len(crl), crl.data(), &q), 0);
  EXPECT_EQ(q.length, Len(crl));
  Bytes out(static_cast<size_t>(q.length), 0xEE);
  PKI_DATA o = {q.length, out.data()};
  ASSERT_EQ(api().pkiGetCRLInfo(0, 0, Len(crl), crl.data(), &o), 0);
  EXPECT_EQ(o.length, 4);
  EXPECT_EQ(HexOf(Bytes(out.begin(), out.begin() + 5)), "012B020A2B");
  EXPECT_EQ(out[5], 0xEE);

  Bytes few(4, 0xEE);
  PKI_DATA s = {4, few.data()};
  EXPECT_EQ(api().pkiGetCRLInfo(0, 0, Len(crl), crl.data(), &s), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(few, Bytes(4, 0xEE));

  const Bytes empty = CheckFixture("crl_empty.der"), longer = CheckFixture("crl_long.der");
  o = PKI_DATA{Len(out), out.data()};
  EXPECT_EQ(api().pkiGetCRLInfo(0, 0, Len(empty), empty.data(), &o), 0);
  EXPECT_EQ(o.length, 0);
  Bytes out2(longer.size(), 0);
  o = PKI_DATA{Len(out2), out2.data()};
  EXPECT_EQ(api().pkiGetCRLInfo(0, 0, Len(longer), longer.data(), &o), 0);
  EXPECT_EQ(HexOf(Bytes(out2.begin(), out2.begin() + o.length)), "7F2B0102030405060708090A0B0C0D0E0F1011121314");

  const Bytes cert = CheckFixture("ca_rsa.der");
  o = PKI_DATA{Len(out2), out2.data()};
  EXPECT_EQ(api().pkiGetCRLInfo(0, 0, Len(cert), cert.data(), &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGetCRLInfo(0, 0, 0, crl.data(), &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGetCRLInfo(0, 0, Len(crl), nullptr, &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGetCRLInfo(0, 0, Len(crl), crl.data(), nullptr), PKI_ERR_BAD_ARGUMENT);
}

// ---- The certificate store -------------------------------------------------------------

class Store : public E2E {
 protected:
  std::filesystem::path root() const { return std::filesystem::path(store.path()) / "certstore"; }
  void SetUp() override {
    E2E::SetUp();
    Install();
  }
  int32_t Export(const char* name, int32_t selector, int32_t type, Bytes& out) {
    int32_t len = 0;
    int32_t rc = api().pkiExportCert(name, selector, type, nullptr, &len);
    if (rc != 0) return rc;
    out.assign(static_cast<size_t>(len), 0);
    rc = api().pkiExportCert(name, selector, type, out.data(), &len);
    if (rc == 0) out.resize(static_cast<size_t>(len));
    return rc;
  }
};

TEST_F(Store, KeepsEachItemTypeApart) {
  const Bytes enc = CheckFixture("rsa_sha1.der"), sig = CheckFixture("sm2_sm3.der");
  const Bytes xmlEnc = ToBytes("<certinfo>enc</certinfo>"), xmlSig = ToBytes("<certinfo>sig</certinfo>");
  EXPECT_FALSE(std::filesystem::exists(root() / "abc"));
  const struct {
    int32_t type, selector;
    const Bytes* item;
    const char* file;
  } items[] = {{1, 1, &enc, "abc-CertEx.cer"}, {2, 2, &sig, "abc-CertSig.cer"}, {10, 3, &xmlEnc, "abc-XMLEx.cer"},
               {20, 4, &xmlSig, "abc-XMLSig.cer"}};
  for (const auto& i : items) {
    SCOPED_TRACE(i.file);
    EXPECT_EQ(api().pkiImportCert("abc", i.selector, i.type, i.item->data(), Len(*i.item)), 0);
    EXPECT_EQ(ReadBytes((root() / "abc" / i.file).string()), *i.item);
  }
  for (const auto& i : items) {
    SCOPED_TRACE(i.file);
    for (int32_t selector = 1; selector <= 4; ++selector) {
      Bytes out;
      EXPECT_EQ(Export("abc", selector, i.type, out), 0);
      EXPECT_EQ(out, *i.item);
    }
  }
  // A later import replaces the item.
  EXPECT_EQ(api().pkiImportCert("abc", 1, 2, enc.data(), Len(enc)), 0);
  Bytes out;
  EXPECT_EQ(Export("abc", 1, 2, out), 0);
  EXPECT_EQ(out, enc);

  // A buffer too small: the store's code, the needed length, nothing written.
  Bytes small(enc.size() - 1, 0xEE);
  int32_t len = Len(small);
  EXPECT_NE(api().pkiExportCert("abc", 1, 2, small.data(), &len), 0);
  EXPECT_EQ(len, Len(enc));
  EXPECT_EQ(small, Bytes(enc.size() - 1, 0xEE));
  // An item that is not there.
  EXPECT_NE(Export("nosuchstore", 1, 1, out), 0);
}

TEST_F(Store, RefusesBadArgumentsBeforeTouchingTheStore) {
  const Bytes cert = CheckFixture("rsa_sha1.der");
  const Bytes notACert = ToBytes("not a certificate");
  const std::string name255(255, 'n'), name256(256, 'n');
  // Not a certificate: the parser's code, and no store made for it.
  EXPECT_EQ(api().pkiImportCert("fresh", 1, 1, notACert.data(), Len(notACert)), PKI_ERR_BAD_CERT);
  EXPECT_EQ(api().pkiImportCert("fresh", 1, 2, notACert.data(), Len(notACert)), PKI_ERR_BAD_CERT);
  EXPECT_FALSE(std::filesystem::exists(root() / "fresh"));
  // The XML forms are not read.
  EXPECT_EQ(api().pkiImportCert("fresh", 1, 10, notACert.data(), Len(notACert)), 0);

  const struct {
    const char* what;
    const char* name;
    int32_t selector, type;
    const unsigned char* data;
    int32_t len;
    bool exportToo;  // the export takes the same name, selector and type
  } bad[] = {
      {"no name", nullptr, 1, 1, cert.data(), Len(cert), true},
      {"a name of 256 characters", name256.c_str(), 1, 1, cert.data(), Len(cert), true},
      {"selector 0", "abc", 0, 1, cert.data(), Len(cert), true},
      {"selector 5", "abc", 5, 1, cert.data(), Len(cert), true},
      {"type 3", "abc", 1, 3, cert.data(), Len(cert), true},
      {"no data", "abc", 1, 1, nullptr, Len(cert), false},
      {"no length", "abc", 1, 1, cert.data(), 0, false},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(api().pkiImportCert(b.name, b.selector, b.type, b.data, b.len), PKI_ERR_BAD_ARGUMENT);
    int32_t len = 100;
    Bytes out(100);
    if (b.exportToo) {
      EXPECT_EQ(api().pkiExportCert(b.name, b.selector, b.type, out.data(), &len), PKI_ERR_BAD_ARGUMENT);
    }
  }
  EXPECT_EQ(api().pkiExportCert("abc", 1, 1, nullptr, nullptr), PKI_ERR_BAD_ARGUMENT);
  int32_t len = 0;
  // A name whose item name would not fit 255 characters.
  EXPECT_EQ(api().pkiExportCert(name255.c_str(), 1, 1, nullptr, &len), PKI_ERR_BAD_ARGUMENT);
  // Names that would leave the store root: the store refuses them, nothing is written.
  for (const char* escape : {"../escape", "..", "a/b"}) {
    SCOPED_TRACE(escape);
    const int32_t rc = api().pkiImportCert(escape, 1, 1, cert.data(), Len(cert));
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, PKI_ERR_FAULT);
    EXPECT_NE(api().pkiExportCert(escape, 1, 1, nullptr, &len), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(store.path()) / "escape"));
}

#ifndef _WIN32
// A module named rudiradu beside the library that is not the store (Windows
// would find the real one beside the test program first).
TEST_F(Store, AStoreLibraryWithoutItsEntryPointsIsReported) {
  inst->Add(ModuleFile("detector_zero"), ModuleFile("rudiradu"));
  const Bytes cert = CheckFixture("rsa_sha1.der");
  EXPECT_EQ(api().pkiImportCert("abc", 1, 1, cert.data(), Len(cert)), PKI_ERR_CERTSTORE_EXPORT);
  int32_t len = 0;
  EXPECT_EQ(api().pkiExportCert("abc", 1, 1, nullptr, &len), PKI_ERR_CERTSTORE_EXPORT);
  EXPECT_FALSE(std::filesystem::exists(root() / "abc"));
}
#endif

}  // namespace
