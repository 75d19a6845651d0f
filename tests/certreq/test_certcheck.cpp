// The validity rule of certificate checks and the CRL reader, on certificates and
// CRLs made by OpenSSL (fixtures/make-fixtures.sh) and on hand-written DER.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/record.h"
#include "cert/certreq.h"
#include "codec/x509cert.h"
#include "cert_test.h"
#include "sign/sign.h"
#include "sign/softverify.h"
#include "skf.h"

using namespace certtest;

namespace {

Bytes CheckFixture(const std::string& name) {
  return B(ruvtest::ReadFile(std::string(RUV_SOURCE_DIR) + "/tests/certreq/fixtures/" + name));
}

// Reads a UTCTime (tag 0x17) into minutes for the tests below. EXPECT stands here because gtest's
// ASSERT macros need a function that returns void, so after a failed read the test goes on with
// whatever m holds.
int64_t Minutes(const char* utcTime) {
  int64_t m = 0;
  EXPECT_TRUE(CertTimeMinutes(0x17, {reinterpret_cast<const unsigned char*>(utcTime), std::strlen(utcTime)}, &m))
      << utcTime;
  return m;
}

TEST(CertTime, ReadsBothFormsAndTheCenturyRule) {
  // Expected values are whole days from 1970-01-01 turned into minutes. 2049-12-31 is day 29219:
  // 80 years of 365 days plus 20 leap days reach 2050-01-01, less one day. 1950-01-01 is day
  // -7305: 20 years of 365 days plus 5 leap days, counted back. The UTCTime years 49 and 50 sit on
  // both sides of the century change.
  const struct {
    uint8_t tag;
    const char* text;
    bool ok;
    int64_t minutes;
  } cases[] = {
      {0x17, "700101000000Z", true, 0},
      {0x17, "491231235959Z", true, (int64_t{29219} * 24 + 23) * 60 + 59},  // 2049-12-31 23:59
      {0x17, "500101000000Z", true, int64_t{-7305} * 24 * 60},              // 1950-01-01
      {0x18, "20491231235900Z", true, (int64_t{29219} * 24 + 23) * 60 + 59},
      {0x18, "20900101000000Z", true, int64_t{43830} * 24 * 60},
      {0x17, "4912312359Z", false, 0},    // no seconds: too short for the rule
      {0x17, "491331235959Z", false, 0},  // month 13
      {0x17, "4912312359xxZ", true, (int64_t{29219} * 24 + 23) * 60 + 59},  // seconds are not read
      {0x17, "4912312a5959Z", false, 0},
      {0x13, "491231235959Z", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects -1, so a call that reports success without writing a result fails the
    // comparison below.
    int64_t m = -1;
    EXPECT_EQ(CertTimeMinutes(c.tag, {reinterpret_cast<const unsigned char*>(c.text), std::strlen(c.text)}, &m), c.ok);
    if (c.ok) {
      EXPECT_EQ(m, c.minutes);
    }
  }
}

// Time is compared in whole minutes. The 59 seconds of notAfter are dropped, so 23:59 on the last
// day is still valid and 00:00 on 2050-01-01 is the first minute refused.
TEST(CertValidity, BothEndsCountToTheMinute) {
  // rsa_sha256.der: notBefore 20200101000000Z, notAfter 20491231235959Z.
  const Bytes der = CheckFixture("rsa_sha256.der");
  const PKI_DATA d = ReadOnlyRecord(der.data(), static_cast<int32_t>(der.size()));
  CCertParser cert;
  ASSERT_EQ(cert.InputCert(&d), 0);
  ASSERT_EQ(cert.Parse(), 0);
  const int64_t from = Minutes("200101000000Z"), until = Minutes("491231235959Z");
  EXPECT_EQ(CheckCertValidity(cert, from - 1), PKI_ERR_CERT_EXPIRED);
  EXPECT_EQ(CheckCertValidity(cert, from), 0);
  EXPECT_EQ(CheckCertValidity(cert, until), 0);  // the same minute as notAfter
  EXPECT_EQ(CheckCertValidity(cert, until + 1), PKI_ERR_CERT_EXPIRED);
  // This check depends on the machine's clock and holds while that clock lies between 2020 and the
  // end of 2049.
  EXPECT_EQ(CheckCertValidity(cert, CurrentUtcMinutes()), 0);
}

TEST(CertValidity, AnUnreadableValidityIsRefused) {
  CertParts p;
  // notBefore lacks its seconds, which makes it too short to read, while notAfter is well formed.
  // Parse still succeeds, so the refusal has to come from CheckCertValidity. The time asked about
  // is in 2025, before notAfter, and the expected code is the one for a bad certificate, not for
  // an expired one.
  p.validity = Seq({Tlv(0x17, B("2001020304Z")), Tlv(0x17, B("300102030405Z"))});
  const Bytes der = p.Der();
  const PKI_DATA d = ReadOnlyRecord(der.data(), static_cast<int32_t>(der.size()));
  CCertParser cert;
  ASSERT_EQ(cert.InputCert(&d), 0);
  ASSERT_EQ(cert.Parse(), 0);
  EXPECT_EQ(CheckCertValidity(cert, Minutes("250101000000Z")), PKI_ERR_BAD_CERT);
}

// A parsed certificate that owns its bytes.
struct Parsed {
  // Must stay declared before d: members are initialised in the order of declaration, and d is
  // built from the address and size of der.
  Bytes der;
  PKI_DATA d;
  CCertParser cert;
  // A constructor cannot use ASSERT, so a certificate that fails to parse is reported here and the
  // test still goes on with it.
  explicit Parsed(Bytes b) : der(std::move(b)), d(ReadOnlyRecord(der.data(), static_cast<int32_t>(der.size()))) {
    EXPECT_EQ(cert.InputCert(&d), 0);
    EXPECT_EQ(cert.Parse(), 0);
  }
};

// A certificate without extensions may issue. Once extensions are present, basicConstraints must
// appear once with cA TRUE, and keyUsage, if given, must include keyCertSign. The two rows outside
// the validity use a proper CA, so the time alone decides them: 03:03:59 falls in the minute
// before notBefore, 03:05:00 in the minute after notAfter.
TEST(Issuer, MayIssueOnlyAsACaWithinItsValidity) {
  // CertParts: valid 2020-01-02 03:04 to 2030-01-02 03:04.
  const Bytes basicCa = Extension("551D13", Seq({Tlv(0x01, {0xFF})}), Tlv(0x01, {0xFF}));
  // The first content octet of a BIT STRING counts the unused low bits, and bits are numbered from
  // the high end. 06 is 00000110, so bits 5 and 6 are set. The row with 0780 sets bit 0 alone, and
  // the row with 00 has no bits at all.
  const Bytes keyCertSign = Extension("551D0F", Tlv(0x03, Hex("0106")));  // keyCertSign, cRLSign
  const Bytes ski = Extension("551D0E", Tlv(0x04, Hex("0102")));
  const int64_t inside = Minutes("250101000000Z");
  const struct {
    const char* what;
    std::vector<Bytes> more;  // fields after subjectPublicKeyInfo
    int64_t now;
    int32_t rc;
  } cases[] = {
      {"no extensions, as a version 1 CA", {}, inside, 0},
      {"cA TRUE", {Extensions({basicCa})}, inside, 0},
      {"cA TRUE and keyCertSign", {Extensions({ski, keyCertSign, basicCa})}, inside, 0},
      {"cA as a BER TRUE", {Extensions({Extension("551D13", Seq({Tlv(0x01, {0x01})}))})}, inside, 0},
      {"cA TRUE with a path length", {Extensions({Extension("551D13", Seq({Tlv(0x01, {0xFF}), Tlv(0x02, {0})}))})},
       inside, 0},
      {"before its validity", {Extensions({basicCa})}, Minutes("200102030359Z"), PKI_ERR_ISSUER_EXPIRED},
      {"after its validity", {Extensions({basicCa})}, Minutes("300102030500Z"), PKI_ERR_ISSUER_EXPIRED},
      {"extensions without basicConstraints", {Extensions({ski})}, inside, PKI_ERR_ISSUER_NOT_CA},
      {"cA absent (FALSE)", {Extensions({Extension("551D13", Seq({}))})}, inside, PKI_ERR_ISSUER_NOT_CA},
      {"cA FALSE written out", {Extensions({Extension("551D13", Seq({Tlv(0x01, {0x00})}))})}, inside,
       PKI_ERR_ISSUER_NOT_CA},
      {"keyUsage without keyCertSign", {Extensions({basicCa, Extension("551D0F", Tlv(0x03, Hex("0780")))})}, inside,
       PKI_ERR_ISSUER_NOT_CA},
      {"keyUsage of no bits", {Extensions({basicCa, Extension("551D0F", Tlv(0x03, Hex("00")))})}, inside,
       PKI_ERR_ISSUER_NOT_CA},
      {"basicConstraints twice", {Extensions({basicCa, Extension("551D13", Seq({}))})}, inside,
       PKI_ERR_ISSUER_NOT_CA},
      {"basicConstraints that is no SEQUENCE", {Extensions({Extension("551D13", Tlv(0x01, {0xFF}))})}, inside,
       PKI_ERR_ISSUER_NOT_CA},
      {"an extension cut short", {Tlv(0xA3, Seq({Seq({Oid("551D13")})}))}, inside, PKI_ERR_ISSUER_NOT_CA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CertParts parts;
    parts.more = c.more;
    Parsed p(parts.Der());
    EXPECT_EQ(IssuerMayIssue(p.cert, c.now), c.rc);
  }
}

// The leaf's signature is checked with the public key of its issuer over the digest of the leaf's
// TBS part. A signature that does not fit gives SAR_HASHNOTEQUALERR, a key that cannot be used
// gives PKI_ERR_BAD_PUBKEY, and a digest code that is not accepted has its own error.
TEST(SoftRsa, VerifiesKeysUpToTheirLimitAndNothingLoose) {
  const Parsed leaf(CheckFixture("leaf_int4096.der")), ca(CheckFixture("int4096.der"));
  const der::Reader spki = ViewOf(ca.cert.m_PublicKeyInfo), tbs = ViewOf(leaf.cert.m_TBS);
  const Bytes sig(leaf.cert.m_SignValue.value, leaf.cert.m_SignValue.value + leaf.cert.m_SignValue.length);
  // 512 octets are 4096 bits, the largest key size taken. The altered signatures below are built
  // around this length.
  ASSERT_EQ(sig.size(), 512u);
  unsigned char digest[32];
  size_t n = 0;
  ASSERT_TRUE(SoftDigest(kDigestSha256, tbs, digest, &n));
  ASSERT_EQ(n, 32u);
  unsigned char sha1[32];
  size_t n1 = 0;
  ASSERT_TRUE(SoftDigest(kDigestSha1, tbs, sha1, &n1));
  // A modulus of 4104 bits (and exponent 65537) is past the limit.
  const Bytes big = Seq({Seq({Oid(kOidRsa), Tlv(0x05, {})}),
                         Tlv(0x03, Cat({{0x00}, Seq({Tlv(0x02, Cat({{0x00, 0xC1}, Bytes(512, 0x55)})),
                                                       Tlv(0x02, Hex("010001"))})}))});
  // The longer form has the same numeric value as the real signature, so its refusal shows that
  // the length must match the modulus exactly: 512 octets, neither 511 nor 513.
  Bytes shorter(sig.begin() + 1, sig.end()), longer = Cat({{0x00}, sig}), flipped = sig;
  flipped[100] ^= 0x01;
  // This is 2^4096 - 1, which no 4096-bit modulus exceeds. An RSA signature must be a number below
  // the modulus.
  const Bytes modulusOrMore(512, 0xFF);
  const Parsed sm2Ca(CheckFixture("ca_sm2.der"));
  // In the row with the SHA-1 digest, code and digest agree and the digest is correct for the TBS,
  // but the signature was made over another one. The MD5 row passes 16 octets, the right length
  // for MD5, so the code is what gets refused. The oversized modulus has 513 octets after its
  // leading zero, and 513 * 8 = 4104 bits.
  const struct {
    const char* what;
    der::Reader key;
    int32_t digestAlgo;
    const unsigned char* digest;
    size_t digestLen;
    Bytes signature;
    int32_t rc;
  } cases[] = {
      {"the signature", spki, kDigestSha256, digest, n, sig, 0},
      {"one bit changed", spki, kDigestSha256, digest, n, flipped, static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
      {"a leading octet dropped", spki, kDigestSha256, digest, n, shorter, static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
      {"a leading zero added", spki, kDigestSha256, digest, n, longer, static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
      {"not below the modulus", spki, kDigestSha256, digest, n, modulusOrMore,
       static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
      {"another digest", spki, kDigestSha1, sha1, n1, sig, static_cast<int32_t>(SAR_HASHNOTEQUALERR)},
      {"a digest code of no caller", spki, kDigestMd5, digest, 16, sig, static_cast<int32_t>(PKI_SAR_BAD_DIGEST_CODE)},
      {"a key over 4096 bits", der::Reader(big), kDigestSha256, digest, n, sig, PKI_ERR_BAD_PUBKEY},
      {"an SM2 key", ViewOf(sm2Ca.cert.m_PublicKeyInfo), kDigestSha256, digest, n, sig,
       PKI_ERR_BAD_PUBKEY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SoftRsaVerify(c.key, c.digestAlgo, {c.digest, c.digestLen}, der::Reader(c.signature), false), c.rc);
  }
  // The bare SM3 digest is taken only where it is allowed.
  const Parsed bare(CheckFixture("rsa_sm3_bare.der")), caRsa(CheckFixture("ca_rsa.der"));
  const der::Reader bareTbs = ViewOf(bare.cert.m_TBS);
  unsigned char sm3[32];
  ASSERT_TRUE(SoftDigest(kDigestSm3, bareTbs, sm3, &n));
  const der::Reader caKey = ViewOf(caRsa.cert.m_PublicKeyInfo), bareSig = ViewOf(bare.cert.m_SignValue);
  // The two calls differ in the last argument alone, so that flag decides whether the bare digest
  // is accepted.
  EXPECT_EQ(SoftRsaVerify(caKey, kDigestSm3, {sm3, n}, bareSig, true), 0);
  EXPECT_EQ(SoftRsaVerify(caKey, kDigestSm3, {sm3, n}, bareSig, false), static_cast<int32_t>(SAR_HASHNOTEQUALERR));
}

// A CRL around a hand-written tbsCertList.
Bytes Crl(const Bytes& tbsBody) {
  // tbsBody is the content without its SEQUENCE header, which is added here. The signature is two
  // filler octets after the count of unused bits, so the rows that succeed with such a CRL also
  // show that reading serials does not check the signature.
  return Seq({Tlv(0x30, tbsBody), Seq({Oid(kOidSha256Rsa), Tlv(0x05, {})}), Tlv(0x03, Hex("00A1A2"))});
}
// Drops the last octet, so the outer length promises one octet more than is there. b must not be
// empty.
Bytes Cut(Bytes b) {
  b.pop_back();
  return b;
}
// The serial is placed as given, without normalising, which lets a row encode an empty one or one
// with a leading zero.
Bytes Revoked(const Bytes& serial) { return Seq({Tlv(0x02, serial), Tlv(0x17, B("240101000000Z"))}); }

// The version, nextUpdate, the revoked list and the extensions may each be absent, and the reader
// has to tell from the tags which field comes next. Without thisUpdate, the revoked SEQUENCE
// stands where a time is required, and the CRL is refused.
TEST(CrlReader, ListsTheRevokedSerialsAsEncoded) {
  const Bytes alg = Seq({Oid(kOidSha256Rsa), Tlv(0x05, {})});
  const Bytes issuer = Seq({Atv(kOidCommonName, 0x13, B("CA"))});
  const Bytes thisUpdate = Tlv(0x17, B("240101000000Z")), nextUpdate = Tlv(0x18, B("20990101000000Z"));
  // Versions are encoded one lower than they are named, so the value 1 means v2.
  const Bytes v2 = Tlv(0x02, {0x01});
  const Bytes exts = Tlv(0xA0, Seq({Seq({Oid("551D14"), Tlv(0x04, Hex("020101"))})}));
  // 50 octets is the longest serial accepted and 51 the first length refused.
  const Bytes serial50(50, 0x11), serial51(51, 0x11);
  const struct {
    const char* what;
    Bytes crl;
    int32_t rc;
    // Content octets of the INTEGERs in the order of the list, without tag and length. 0080 stays
    // two octets and is not shortened to 80.
    std::vector<Bytes> serials;
  } cases[] = {
      {"openssl, v2", CheckFixture("crl_short.der"), 0, {Hex("01"), Hex("020A")}},
      {"openssl, v1 with a 20-octet serial", CheckFixture("crl_long.der"), 0,
       {Hex("7F"), Hex("0102030405060708090A0B0C0D0E0F1011121314")}},
      {"openssl, nothing revoked", CheckFixture("crl_empty.der"), 0, {}},
      {"without version and nextUpdate", Crl(Cat({alg, issuer, thisUpdate, Seq({Revoked(Hex("05"))})})), 0,
       {Hex("05")}},
      {"with everything, a leading zero kept",
       Crl(Cat({v2, alg, issuer, thisUpdate, nextUpdate, Seq({Revoked(Hex("0080")), Revoked(serial50)}), exts})), 0,
       {Hex("0080"), serial50}},
      {"extensions but no revoked entries", Crl(Cat({v2, alg, issuer, thisUpdate, exts})), 0, {}},
      {"a serial of 51 octets", Crl(Cat({alg, issuer, thisUpdate, Seq({Revoked(serial51)})})), PKI_ERR_BAD_ARGUMENT, {}},
      {"an empty serial", Crl(Cat({alg, issuer, thisUpdate, Seq({Revoked({})})})), PKI_ERR_BAD_ARGUMENT, {}},
      {"an entry that is not a SEQUENCE", Crl(Cat({alg, issuer, thisUpdate, Seq({Tlv(0x02, {0x01})})})),
       PKI_ERR_BAD_ARGUMENT, {}},
      {"no thisUpdate", Crl(Cat({alg, issuer, Seq({Revoked(Hex("05"))})})), PKI_ERR_BAD_ARGUMENT, {}},
      {"a certificate", CheckFixture("ca_rsa.der"), PKI_ERR_BAD_ARGUMENT, {}},
      {"bytes after the CRL", Cat({CheckFixture("crl_short.der"), Hex("00")}), PKI_ERR_BAD_ARGUMENT, {}},
      {"a CRL cut short", Cut(CheckFixture("crl_short.der")), PKI_ERR_BAD_ARGUMENT, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with a stale entry, so a successful read must replace the old content, even when
    // nothing is revoked. After a failure the content is not compared.
    std::vector<std::vector<unsigned char>> serials = {{0xEE}};
    EXPECT_EQ(ReadCrlSerials(c.crl, serials), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(serials, c.serials);
    }
  }
}

}  // namespace
