// The signedData codec: exact bytes of what it writes, what it reads back,
// what it refuses, and OpenSSL's reading of our messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/der.h"
#include "codec/record.h"
#include "codec/pkcs7.h"
#include "der_helpers.h"
#include "test_env.h"

using namespace dertest;

namespace {

const Bytes kOidSignedData = Hex("06 09 2A 86 48 86 F7 0D 01 07 02");
const Bytes kOidData = Hex("06 09 2A 86 48 86 F7 0D 01 07 01");
const Bytes kSm3 = Hex("06 08 2A 81 1C CF 55 01 83 75");
const Bytes kSm2 = Hex("06 08 2A 81 1C CF 55 01 82 2D");
const Bytes kSha1Rsa = Hex("06 09 2A 86 48 86 F7 0D 01 01 05");
const Bytes kRsa = Hex("06 09 2A 86 48 86 F7 0D 01 01 01");
const Bytes kNull = Hex("05 00");
const Bytes kV1 = Hex("02 01 01");
// CN=AB, serial 7: a small signer identity.
const Bytes kIssuer = Seq({Set({Seq({Hex("06 03 55 04 03"), Tlv(0x0C, Hex("41 42"))})})});
const Bytes kSerial = Hex("02 01 07");

PKI_DATA View(const Bytes& b) { return ReadOnlyRecord(b.data(), static_cast<int32_t>(b.size())); }

Bytes SignerInfo(const Bytes& digestOid, const Bytes& keyOid, const Bytes& signature,
                 const Bytes& issuer = kIssuer, const Bytes& serial = kSerial) {
  return Seq({kV1, Seq({issuer, serial}), Seq({digestOid, kNull}), Seq({keyOid, kNull}), Tlv(0x04, signature)});
}

Bytes ContentInfo(const Bytes& signedDataBody, const Bytes& type = kOidSignedData) {
  return Seq({type, Tlv(0xA0, Tlv(0x30, signedDataBody))});
}

// The message as the codec must write it, built independently.
Bytes Expected(const Bytes& digestOid, const Bytes& keyOid, const Bytes& signature, const Bytes& data,
               const Bytes& cert) {
  const Bytes encap = data.empty() ? Seq({kOidData}) : Seq({kOidData, Tlv(0xA0, Tlv(0x04, data))});
  const Bytes certs = cert.empty() ? Bytes() : Tlv(0xA0, cert);
  return ContentInfo(Cat({kV1, Set({Seq({digestOid, kNull})}), encap, certs,
                          Set({SignerInfo(digestOid, keyOid, signature)})}));
}

struct Signing {
  int32_t digest;
  int32_t key;
  Bytes signature;
  Bytes data;
  Bytes cert;
};

Bytes Encode(const Signing& s, const Bytes& issuer = kIssuer, const Bytes& serial = kSerial) {
  CPKCS7_SignedData p7;
  PKI_DATA sig = View(s.signature), data = View(s.data), cert = View(s.cert);
  PKI_DATA iss = View(issuer), ser = View(serial);
  EXPECT_EQ(p7.SetSignature(&sig), 0);
  EXPECT_EQ(p7.SetContent(&data), 0);
  if (!s.cert.empty()) {
    EXPECT_EQ(p7.SetCertificate(&cert), 0);
  }
  EXPECT_EQ(p7.SetIssuer(&iss), 0);
  EXPECT_EQ(p7.SetSerialNumber(&ser), 0);
  EXPECT_EQ(p7.SetDigestAlgorithm(s.digest), 0);
  EXPECT_EQ(p7.SetEncryptionAlgorithm(s.key), 0);
  if (p7.EncodeContentInfo() != 0) return Bytes();
  return Of(p7.m_Der);
}

// A stand-in certificate: any SEQUENCE works for the codec.
const Bytes kCert = Seq({Seq({Hex("A0 03 02 01 02"), Hex("02 01 07")}), Seq({kSha1Rsa, kNull}), Hex("03 02 00 FF")});

TEST(SignedData, EncodesSm2WithDataAndNoCertificate) {
  const Signing s{kP7DigestSm3, kP7KeySm2, Bytes(64, 0x11), Hex("61 62 63"), Bytes()};
  EXPECT_EQ(ToHex(Encode(s)), ToHex(Expected(kSm3, kSm2, s.signature, s.data, Bytes())));
}

TEST(SignedData, EncodesWithoutData) {
  const Signing s{kP7DigestSha1, kP7KeyRsa, Bytes(128, 0x22), Bytes(), Bytes()};
  const Bytes out = Encode(s);
  EXPECT_EQ(ToHex(out), ToHex(Expected(kSha1Rsa, kRsa, s.signature, Bytes(), Bytes())));
  // The encapsulated content holds only the data OID.
  EXPECT_NE(ToHex(out).find(ToHex(Seq({kOidData}))), std::string::npos);
}

TEST(SignedData, EncodesCertificateBeforeSignerInfos) {
  const Signing s{kP7DigestSha1, kP7KeyRsa, Bytes(128, 0x33), Bytes(), kCert};
  const Bytes out = Encode(s);
  ASSERT_EQ(ToHex(out), ToHex(Expected(kSha1Rsa, kRsa, s.signature, Bytes(), kCert)));
  // Children of SignedData: version, digestAlgorithms, encapContentInfo, [0], signerInfos.
  der::Reader in(out), info, explicitContent, body;
  ASSERT_TRUE(in.Read(der::kSequence, &info));
  ASSERT_TRUE(info.SkipAny());
  ASSERT_TRUE(info.Read(der::kContext0, &explicitContent));
  ASSERT_TRUE(explicitContent.Read(der::kSequence, &body));
  const uint8_t ids[] = {0x02, 0x31, 0x30, 0xA0, 0x31};
  for (uint8_t id : ids) {
    uint8_t tag = 0;
    ASSERT_TRUE(body.ReadAny(&tag, nullptr));
    EXPECT_EQ(tag, id);
  }
  EXPECT_TRUE(body.empty());
}

TEST(SignedData, EncodingTwiceGivesTheSameMessage) {
  CPKCS7_SignedData p7;
  const Bytes sig(64, 0x44), data = Hex("01 02");
  PKI_DATA s = View(sig), d = View(data), c = View(kCert), i = View(kIssuer), n = View(kSerial);
  p7.SetSignature(&s);
  p7.SetContent(&d);
  p7.SetCertificate(&c);
  p7.SetIssuer(&i);
  p7.SetSerialNumber(&n);
  ASSERT_EQ(p7.SetDigestAlgorithm(kP7DigestSm3), 0);
  ASSERT_EQ(p7.SetEncryptionAlgorithm(kP7KeySm2), 0);
  ASSERT_EQ(p7.EncodeContentInfo(), 0);
  const Bytes first = Of(p7.m_Der);
  // The certificate member now holds the [0] element.
  EXPECT_EQ(ToHex(p7.m_Certificate), ToHex(Tlv(0xA0, kCert)));
  ASSERT_EQ(p7.EncodeContentInfo(), 0);
  EXPECT_EQ(ToHex(p7.m_Der), ToHex(first));
  EXPECT_EQ(ToHex(first), ToHex(Expected(kSm3, kSm2, sig, data, kCert)));
}

TEST(SignedData, AlgorithmCodesWritten) {
  struct Case {
    int32_t code;
    const char* oid;
  };
  const Case digests[] = {{kP7DigestSm3, "06082A811CCF55018375"},
                          {kP7DigestMd5Rsa, "06092A864886F70D010104"},
                          {kP7DigestSha1, "06092A864886F70D010105"},
                          {kP7DigestSha1Alt, "06052A560B0505"},
                          {kP7DigestSha256, "0609608648016503040201"}};
  for (const Case& c : digests) {
    const Signing s{c.code, kP7KeyRsa, Bytes(4, 0x01), Bytes(), Bytes()};
    EXPECT_EQ(ToHex(Encode(s)), ToHex(Expected(Hex(c.oid), kRsa, s.signature, Bytes(), Bytes()))) << c.code;
  }
  CPKCS7_SignedData p7;
  for (int32_t bad : {0, 2, 3, 0x8001, 0x8002, -1}) EXPECT_EQ(p7.SetDigestAlgorithm(bad), -1);
  for (int32_t bad : {0, 1, 0x00020200, 0x00020400, 0x00010001}) EXPECT_EQ(p7.SetEncryptionAlgorithm(bad), -1);
}

TEST(SignedData, EncodingNeedsSignerIdentityAndAlgorithms) {
  const Bytes sig(64, 0x01);
  PKI_DATA s = View(sig), i = View(kIssuer), n = View(kSerial);
  {
    CPKCS7_SignedData p7;  // no digest algorithm
    p7.SetSignature(&s);
    p7.SetIssuer(&i);
    p7.SetSerialNumber(&n);
    EXPECT_EQ(p7.SetEncryptionAlgorithm(kP7KeySm2), 0);
    EXPECT_EQ(p7.EncodeContentInfo(), -1);
  }
  {
    CPKCS7_SignedData p7;  // no key algorithm
    p7.SetSignature(&s);
    p7.SetIssuer(&i);
    p7.SetSerialNumber(&n);
    EXPECT_EQ(p7.SetDigestAlgorithm(kP7DigestSm3), 0);
    EXPECT_EQ(p7.EncodeContentInfo(), -1);
  }
  {
    CPKCS7_SignedData p7;  // no signature: nothing is signed
    p7.SetIssuer(&i);
    p7.SetSerialNumber(&n);
    EXPECT_EQ(p7.SetDigestAlgorithm(kP7DigestSm3), 0);
    EXPECT_EQ(p7.SetEncryptionAlgorithm(kP7KeySm2), 0);
    EXPECT_EQ(p7.EncodeContentInfo(), -1);
  }
  {
    CPKCS7_SignedData p7;  // no issuer and serial number (the certificate could not be read)
    p7.SetSignature(&s);
    EXPECT_EQ(p7.SetDigestAlgorithm(kP7DigestSm3), 0);
    EXPECT_EQ(p7.SetEncryptionAlgorithm(kP7KeySm2), 0);
    EXPECT_EQ(p7.EncodeContentInfo(), -1);
  }
  CPKCS7_SignedData p7;
  EXPECT_EQ(p7.SetSignature(nullptr), -1);
  EXPECT_EQ(p7.SetContent(nullptr), -1);
  EXPECT_EQ(p7.SetCertificate(nullptr), -1);
  EXPECT_EQ(p7.GetSignerNumber(), 1);
}

// ---- Reading ---------------------------------------------------------------------

struct Parsed {
  int32_t rc;
  std::unique_ptr<CPKCS7_SignedData> p7;
};

Parsed ParseMessage(const Bytes& message) {
  Exact copy(message);
  PKI_DATA m = copy.data();
  Parsed p{0, std::make_unique<CPKCS7_SignedData>(&m)};
  p.rc = p.p7->Parse();
  return p;
}

TEST(SignedData, ParsesItsOwnMessages) {
  const Signing cases[] = {
      {kP7DigestSm3, kP7KeySm2, Bytes(64, 0x5A), Hex("68 65 6C 6C 6F"), Bytes()},
      {kP7DigestSm3, kP7KeySm2, Bytes(72, 0x5B), Bytes(), kCert},
      {kP7DigestSha1, kP7KeyRsa, Bytes(256, 0x5C), Bytes(300, 0x01), kCert},
      {kP7DigestMd5Rsa, kP7KeyRsa, Bytes(128, 0x5D), Bytes(), Bytes()},
  };
  for (const Signing& s : cases) {
    const Bytes msg = Encode(s);
    Parsed p = ParseMessage(msg);
    ASSERT_EQ(p.rc, 0);
    CPKCS7_SignedData& r = *p.p7;
    EXPECT_TRUE(r.IsSignedData());
    ASSERT_EQ(r.GetSignerNumber(), 1);
    PKI_DATA sig, serial, issuer;
    ASSERT_TRUE(r.GetSignature(0, &sig));
    EXPECT_EQ(ToHex(sig), ToHex(s.signature));
    EXPECT_EQ(ToHex(r.m_Data), ToHex(s.data));
    EXPECT_EQ(ToHex(r.m_Certificate), ToHex(s.cert));
    ASSERT_TRUE(r.GetSerialContent(0, &serial));
    EXPECT_EQ(ToHex(serial), "07");
    ASSERT_TRUE(r.GetIssuerContent(0, &issuer));
    EXPECT_EQ(ToHex(issuer), ToHex(Bytes(kIssuer.begin() + 2, kIssuer.end())));
    EXPECT_EQ(ToHex(r.m_Issuer[0]), ToHex(kIssuer));
    EXPECT_EQ(ToHex(r.m_SerialNumber[0]), ToHex(kSerial));
    EXPECT_EQ(r.GetDigestAlgorithm(0), s.digest);
    EXPECT_EQ(r.GetEncryptionAlgorithm(0), s.key);
    EXPECT_EQ(r.GetDigestAlgorithm(1), 0);
    EXPECT_FALSE(r.GetSignature(1, &sig));
    EXPECT_FALSE(r.GetSignature(-1, &sig));
  }
}

// Read as a view, a message gives the same records, and they point into the
// caller's bytes (a verifier of a large message then holds no copy of it).
TEST(SignedData, ReadsAViewOfTheCallersMessage) {
  const Signing s = {kP7DigestSm3, kP7KeySm2, Bytes(72, 0x5B), Bytes(3000, 0x42), kCert};
  const Bytes msg = Encode(s);
  Exact copy(msg);
  PKI_DATA m = copy.data();
  CPKCS7_SignedData view(&m, CPKCS7_SignedData::Borrowing{});
  ASSERT_EQ(view.Parse(), 0);
  Parsed owned = ParseMessage(msg);
  ASSERT_EQ(owned.rc, 0);
  auto inside = [&](const PKI_DATA& d) { return d.value >= m.value && d.value + d.length <= m.value + m.length; };
  const CPKCS7_SignedData& o = *owned.p7;
  const std::pair<const PKI_DATA*, const PKI_DATA*> fields[] = {{&view.m_Data, &o.m_Data},
                                                                {&view.m_Certificate, &o.m_Certificate},
                                                                {&view.m_EncapContent, &o.m_EncapContent},
                                                                {&view.m_SignerInfos, &o.m_SignerInfos},
                                                                {&view.m_Der, &o.m_Der}};
  for (const auto& f : fields) {
    EXPECT_EQ(ToHex(*f.first), ToHex(*f.second));
    EXPECT_TRUE(inside(*f.first));
    EXPECT_FALSE(inside(*f.second));
  }
  EXPECT_EQ(ToHex(view.m_Data), ToHex(s.data));
  PKI_DATA sig;
  ASSERT_TRUE(view.GetSignature(0, &sig));
  EXPECT_TRUE(inside(sig));
  EXPECT_EQ(ToHex(sig), ToHex(s.signature));
  // A damaged message fails the same way in both readings.
  Bytes bad = msg;
  bad.back() ^= 0x01;
  bad.push_back(0x00);
  Exact badCopy(bad);
  PKI_DATA b = badCopy.data();
  CPKCS7_SignedData badView(&b, CPKCS7_SignedData::Borrowing{});
  EXPECT_EQ(badView.Parse(), -1);
  EXPECT_EQ(ParseMessage(bad).rc, -1);
}

TEST(SignedData, DigestAlgorithmsRead) {
  struct Case {
    const char* oid;
    int32_t code;
  };
  const Case cases[] = {
      {"06 09 2A 86 48 86 F7 0D 01 01 04", 0x8003}, {"06 09 2A 86 48 86 F7 0D 01 01 05", 0x8004},
      {"06 05 2B 0E 03 02 1A", 0x8004},             {"06 09 2A 86 48 86 F7 0D 01 01 02", 0x8001},
      {"06 05 2A 56 0B 05 05", 0x8005},             {"06 08 2A 81 1C 81 45 01 83 7A", 4},
      {"06 08 2A 81 1C 81 45 01 83 78", 1},         {"06 08 2A 81 1C CF 55 01 83 75", 1},
      {"06 08 2A 81 1C 81 45 01 83 76", 0x8004},    {"06 08 2A 81 1C 81 45 01 83 77", 4},
      // A prefix or an extension of a known OID is not that OID.
      {"06 08 2A 86 48 86 F7 0D 01 01", 0},         {"06 0A 2A 86 48 86 F7 0D 01 01 05 00", 0},
      {"06 09 60 86 48 01 65 03 04 02 02", 0},
      // The identifiers peers write for SM3 and SHA-256.
      {"06 08 2A 81 1C CF 55 01 83 11", 1},         {"06 09 60 86 48 01 65 03 04 02 01", 0x800C},
  };
  for (const Case& c : cases) {
    const Bytes msg = ContentInfo(Cat({kV1, Set({Seq({Hex(c.oid), kNull})}), Seq({kOidData}),
                                       Set({SignerInfo(Hex(c.oid), kSm2, Bytes(64, 1))})}));
    Parsed p = ParseMessage(msg);
    ASSERT_EQ(p.rc, 0) << c.oid;
    EXPECT_EQ(p.p7->GetDigestAlgorithm(0), c.code) << c.oid;
  }
  const struct {
    const char* oid;
    int32_t code;
  } keys[] = {{"06 09 2A 86 48 86 F7 0D 01 01 01", kP7KeyRsa},
              {"06 08 2A 81 1C CF 55 01 82 2D", kP7KeySm2},
              {"06 07 2A 86 48 CE 3D 02 01", 0},
              {"06 09 2A 86 48 86 F7 0D 01 01 0B", 0},
              // SM2 signature and SM2 with SM3, as peers write them.
              {"06 09 2A 81 1C CF 55 01 82 2D 01", kP7KeySm2},
              {"06 08 2A 81 1C CF 55 01 83 75", kP7KeySm2}};
  for (const auto& k : keys) {
    const Bytes msg = ContentInfo(
        Cat({kV1, Set({Seq({kSm3, kNull})}), Seq({kOidData}), Set({SignerInfo(kSm3, Hex(k.oid), Bytes(8, 1))})}));
    Parsed p = ParseMessage(msg);
    ASSERT_EQ(p.rc, 0) << k.oid;
    EXPECT_EQ(p.p7->GetEncryptionAlgorithm(0), k.code) << k.oid;
  }
}

TEST(SignedData, KeepsTheLastOfSeveralCertificates) {
  const Bytes second = Seq({Hex("02 01 02")});
  const Bytes msg = ContentInfo(Cat({kV1, Set({Seq({kSm3, kNull})}), Seq({kOidData}), Tlv(0xA0, Cat({kCert, second})),
                                     Set({SignerInfo(kSm3, kSm2, Bytes(64, 1))})}));
  Parsed p = ParseMessage(msg);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(ToHex(p.p7->m_Certificate), ToHex(second));
  // and every one of them is listed, in order, for finding the signer's.
  ASSERT_EQ(p.p7->m_Certificates.size(), 2u);
  EXPECT_EQ(ToHex(p.p7->m_Certificates[0].value, static_cast<size_t>(p.p7->m_Certificates[0].length)), ToHex(kCert));
  EXPECT_EQ(ToHex(p.p7->m_Certificates[1].value, static_cast<size_t>(p.p7->m_Certificates[1].length)), ToHex(second));
}

TEST(SignedData, ReadsSeveralSignersAndOptionalParts) {
  const Bytes serial2 = Hex("02 02 00 FF");
  const Bytes crls = Tlv(0xA1, Seq({Hex("02 01 00")}));
  const Bytes unauth = Tlv(0xA1, Seq({Hex("06 03 55 04 03"), Set({Hex("05 00")})}));
  Bytes signer2 = SignerInfo(kSha1Rsa, kRsa, Bytes(16, 2), kIssuer, serial2);
  // SignerInfo with unauthenticatedAttributes after encryptedDigest.
  Bytes signer1 = Seq({kV1, Seq({kIssuer, kSerial}), Seq({kSm3, kNull}), Seq({kSm2, kNull}), Tlv(0x04, Bytes(8, 1)),
                       unauth});
  const Bytes msg = ContentInfo(Cat({kV1, Set({Seq({kSm3, kNull}), Seq({kSha1Rsa, kNull})}),
                                     Seq({kOidData, Tlv(0xA0, Tlv(0x04, Hex("AA")))}), Tlv(0xA0, kCert), crls,
                                     Set({signer1, signer2})}));
  Parsed p = ParseMessage(msg);
  ASSERT_EQ(p.rc, 0);
  CPKCS7_SignedData& r = *p.p7;
  ASSERT_EQ(r.GetSignerNumber(), 2);
  EXPECT_EQ(ToHex(r.m_Data), "AA");
  EXPECT_EQ(ToHex(r.m_Certificate), ToHex(kCert));
  PKI_DATA serial;
  ASSERT_TRUE(r.GetSerialContent(1, &serial));
  EXPECT_EQ(ToHex(serial), "00FF");
  EXPECT_EQ(r.GetDigestAlgorithm(0), 1);
  EXPECT_EQ(r.GetDigestAlgorithm(1), 0x8004);
  EXPECT_EQ(r.GetEncryptionAlgorithm(1), kP7KeyRsa);
  PKI_DATA sig;
  ASSERT_TRUE(r.GetSignature(1, &sig));
  EXPECT_EQ(ToHex(sig), ToHex(Bytes(16, 2)));

  // No signer at all: read, with a count of 0.
  Parsed none = ParseMessage(ContentInfo(Cat({kV1, Set({}), Seq({kOidData}), Set({})})));
  ASSERT_EQ(none.rc, 0);
  EXPECT_EQ(none.p7->GetSignerNumber(), 0);
  EXPECT_EQ(none.p7->GetDigestAlgorithm(0), 0);
}

TEST(SignedData, EncapsulatedContentWithoutData) {
  Parsed p = ParseMessage(ContentInfo(Cat({kV1, Set({}), Seq({kOidData}), Set({SignerInfo(kSm3, kSm2, Bytes(1, 1))})})));
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.p7->m_Data.length, 0);
  EXPECT_EQ(p.p7->m_Data.value, nullptr);
}

TEST(SignedData, OtherContentTypeIsNotSignedData) {
  const Bytes body = Cat({kV1, Set({}), Seq({kOidData}), Set({SignerInfo(kSm3, kSm2, Bytes(1, 1))})});
  Parsed p = ParseMessage(ContentInfo(body, Hex("06 09 2A 86 48 86 F7 0D 01 07 03")));
  ASSERT_EQ(p.rc, 0);
  EXPECT_FALSE(p.p7->IsSignedData());
  // The same OID one octet shorter.
  Parsed q = ParseMessage(ContentInfo(body, Hex("06 08 2A 86 48 86 F7 0D 01 07")));
  ASSERT_EQ(q.rc, 0);
  EXPECT_FALSE(q.p7->IsSignedData());
}

TEST(SignedData, RefusesWhatItCannotReadSoundly) {
  const Bytes algs = Set({Seq({kSm3, kNull})});
  const Bytes encap = Seq({kOidData, Tlv(0xA0, Tlv(0x04, Hex("01")))});
  const Bytes signers = Set({SignerInfo(kSm3, kSm2, Bytes(64, 1))});
  const Bytes certs = Tlv(0xA0, kCert);
  const Bytes crls = Tlv(0xA1, Bytes());
  const Bytes authAttrs = Tlv(0xA0, Seq({Hex("06 09 2A 86 48 86 F7 0D 01 09 03"), Set({kOidData})}));
  const Bytes withAuth = Set({Seq({kV1, Seq({kIssuer, kSerial}), Seq({kSm3, kNull}), authAttrs, Seq({kSm2, kNull}),
                                   Tlv(0x04, Bytes(64, 1))})});
  const Bytes withAuthOnly5 =
      Set({Seq({kV1, Seq({kIssuer, kSerial}), Seq({kSm3, kNull}), authAttrs, Tlv(0x04, Bytes(64, 1))})});
  struct Case {
    const char* name;
    Bytes message;
  };
  const Case cases[] = {
      {"SevenChildren", ContentInfo(Cat({kV1, algs, encap, certs, crls, Tlv(0xA2, Bytes()), signers}))},
      {"AuthenticatedAttributes", ContentInfo(Cat({kV1, algs, encap, certs, withAuth}))},
      {"AuthenticatedAttributesFiveChildren", ContentInfo(Cat({kV1, algs, encap, withAuthOnly5}))},
      {"TwoChildren", ContentInfo(Cat({kV1, signers}))},
      {"SignerInfosNotASet", ContentInfo(Cat({kV1, algs, encap, Seq({})}))},
      {"SignerInfoFourChildren",
       ContentInfo(Cat({kV1, algs, encap, Set({Seq({kV1, Seq({kIssuer, kSerial}), Seq({kSm3, kNull}),
                                                    Seq({kSm2, kNull})})})}))},
      {"SignerInfoNotASequence", ContentInfo(Cat({kV1, algs, encap, Set({Hex("02 01 01")})}))},
      {"EncryptedDigestNotOctets",
       ContentInfo(Cat({kV1, algs, encap, Set({Seq({kV1, Seq({kIssuer, kSerial}), Seq({kSm3, kNull}),
                                                    Seq({kSm2, kNull}), Hex("02 01 01")})})}))},
      {"IssuerAndSerialShort",
       ContentInfo(Cat({kV1, algs, encap, Set({Seq({kV1, Seq({kIssuer}), Seq({kSm3, kNull}), Seq({kSm2, kNull}),
                                                    Tlv(0x04, Bytes(2, 1))})})}))},
      {"AlgorithmWithoutOid",
       ContentInfo(Cat({kV1, algs, encap, Set({Seq({kV1, Seq({kIssuer, kSerial}), Seq({kNull}), Seq({kSm2, kNull}),
                                                    Tlv(0x04, Bytes(2, 1))})})}))},
      {"DataNotOctetString", ContentInfo(Cat({kV1, algs, Seq({kOidData, Tlv(0xA0, Hex("02 01 01"))}), signers}))},
      {"OnlyContentType", Seq({kOidSignedData})},
      {"ContentNotExplicit", Seq({kOidSignedData, Tlv(0x30, Cat({kV1, algs, encap, signers}))})},
      {"ContentTypeNotOid", Seq({Hex("04 01 00"), Tlv(0xA0, Tlv(0x30, Cat({kV1, algs, encap, signers})))})},
      {"NotASequence", Hex("04 03 01 02 03")},
      {"Empty", Bytes()},
      {"ChildPastParent", Hex("30 0D 06 09 2A 86 48 86 F7 0D 01 07 02 A0 05 30")},
  };
  for (const Case& c : cases) {
    Parsed p = ParseMessage(c.message);
    EXPECT_EQ(p.rc, -1) << c.name;
  }
}

// What a verifier reads must be the one encoding we write: any other byte string
// for the same signature (trailing bytes, a second content, another content
// type, BER length forms) is refused, while the valid neighbours are read.
TEST(SignedData, ReadsExactlyOneEncoding) {
  const Bytes algs = Set({Seq({kSm3, kNull})});
  const Bytes octets = Tlv(0x04, Hex("61 62 63"));
  const Bytes encap = Seq({kOidData, Tlv(0xA0, octets)});
  const Bytes signer = SignerInfo(kSm3, kSm2, Bytes(64, 1));
  const Bytes signers = Set({signer});
  const Bytes good = ContentInfo(Cat({kV1, algs, encap, signers}));
  const Bytes goodBody = Cat({kOidSignedData, Tlv(0xA0, Tlv(0x30, Cat({kV1, algs, encap, signers})))});
  ASSERT_LT(goodBody.size(), 256u);
  // The same message with the OCTET STRING's length in a long form (BER).
  Bytes longOctets = Hex("04 81 03 61 62 63");
  const Bytes berEncap = Cat({Hex("30"), {static_cast<unsigned char>(11 + 2 + longOctets.size())}, kOidData,
                              Hex("A0"), {static_cast<unsigned char>(longOctets.size())}, longOctets});
  struct Case {
    const char* name;
    Bytes message;
    bool ok;
  };
  const Case cases[] = {
      {"Valid", good, true},
      {"ValidDetached", ContentInfo(Cat({kV1, algs, Seq({kOidData}), signers})), true},
      {"ValidWithCertificatesAndCrls",
       ContentInfo(Cat({kV1, algs, encap, Tlv(0xA0, kCert), Tlv(0xA1, Bytes()), signers})), true},
      {"ValidUnauthenticatedAttributes",
       ContentInfo(Cat({kV1, algs, encap,
                        Set({Seq({kV1, Seq({kIssuer, kSerial}), Seq({kSm3, kNull}), Seq({kSm2, kNull}),
                                  Tlv(0x04, Bytes(64, 1)), Tlv(0xA1, Bytes())})})})),
       true},
      {"TrailingByteAfterContentInfo", Cat({good, Hex("00")}), false},
      {"SecondContentInfoAfterIt", Cat({good, good}), false},
      {"ElementAfterExplicitContent", Seq({kOidSignedData, Tlv(0xA0, Tlv(0x30, Cat({kV1, algs, encap, signers}))),
                                           Hex("05 00")}),
       false},
      {"SecondElementInsideExplicitContent",
       Seq({kOidSignedData, Tlv(0xA0, Cat({Tlv(0x30, Cat({kV1, algs, encap, signers})), Hex("05 00")}))}), false},
      {"SecondOctetStringInContent", ContentInfo(Cat({kV1, algs, Seq({kOidData, Tlv(0xA0, Cat({octets, octets}))}),
                                                      signers})),
       false},
      {"ElementAfterContent", ContentInfo(Cat({kV1, algs, Seq({kOidData, Tlv(0xA0, octets), octets}), signers})),
       false},
      {"ContentTypeNotData",
       ContentInfo(Cat({kV1, algs, Seq({Hex("06 09 2A 86 48 86 F7 0D 01 07 05"), Tlv(0xA0, octets)}), signers})),
       false},
      {"ContentTypeDataPrefix", ContentInfo(Cat({kV1, algs, Seq({Hex("06 08 2A 86 48 86 F7 0D 01 07"), Tlv(0xA0, octets)}),
                                                 signers})),
       false},
      {"ConstructedOctetString",
       ContentInfo(Cat({kV1, algs, Seq({kOidData, Tlv(0xA0, Tlv(0x24, octets))}), signers})), false},
      {"NoEncapsulatedContent", ContentInfo(Cat({kV1, algs, signers})), false},
      {"CertificatesAfterCrls",
       ContentInfo(Cat({kV1, algs, encap, Tlv(0xA1, Bytes()), Tlv(0xA0, kCert), signers})), false},
      {"ElementAfterSignerInfos", ContentInfo(Cat({kV1, algs, encap, signers, Hex("05 00")})), false},
      {"ElementAfterEncryptedDigest",
       ContentInfo(Cat({kV1, algs, encap,
                        Set({Seq({kV1, Seq({kIssuer, kSerial}), Seq({kSm3, kNull}), Seq({kSm2, kNull}),
                                  Tlv(0x04, Bytes(64, 1)), Hex("05 00")})})})),
       false},
      {"SignerInfosHoldANonSequence", ContentInfo(Cat({kV1, algs, encap, Set({signer, Hex("05 00")})})), false},
      {"AlgorithmWithTwoParameters",
       ContentInfo(Cat({kV1, algs, encap,
                        Set({Seq({kV1, Seq({kIssuer, kSerial}), Seq({kSm3, kNull, kNull}), Seq({kSm2, kNull}),
                                  Tlv(0x04, Bytes(64, 1))})})})),
       false},
      {"IssuerAndSerialWithThirdElement",
       ContentInfo(Cat({kV1, algs, encap,
                        Set({Seq({kV1, Seq({kIssuer, kSerial, kNull}), Seq({kSm3, kNull}), Seq({kSm2, kNull}),
                                  Tlv(0x04, Bytes(64, 1))})})})),
       false},
      {"DigestAlgorithmsHoldANull", ContentInfo(Cat({kV1, Set({kNull}), encap, signers})), false},
      {"LongFormShortLength", ContentInfo(Cat({kV1, algs, berEncap, signers})), false},
      {"LongFormOuterLength", Cat({Hex("30 82"), {static_cast<unsigned char>(goodBody.size() >> 8)},
                                   {static_cast<unsigned char>(goodBody.size())}, goodBody}),
       false},
      {"IndefiniteLength", Cat({Hex("30 80"), goodBody, Hex("00 00")}), false},
  };
  for (const Case& c : cases) {
    Parsed p = ParseMessage(c.message);
    EXPECT_EQ(p.rc, c.ok ? 0 : -1) << c.name;
  }
}

// Messages of 16 MiB and more take four length octets; what the codec writes it
// reads back.
TEST(SignedData, LargeMessagesTakeFourLengthOctets) {
  for (size_t n : {size_t{(1u << 24) - 64}, size_t{1u << 24}, size_t{20u << 20}}) {
    SCOPED_TRACE(n);
    Signing s{kP7DigestSm3, kP7KeySm2, Bytes(64, 0x77), Bytes(n, 0x5A), kCert};
    s.data[0] = 0x01;
    s.data[n - 1] = 0x02;
    const Bytes msg = Encode(s);
    ASSERT_FALSE(msg.empty());
    EXPECT_EQ(msg[1], n + 200 < (1u << 24) ? 0x83 : 0x84);
    Parsed p = ParseMessage(msg);
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.p7->m_Data.length, static_cast<int32_t>(n));
    EXPECT_EQ(p.p7->m_Data.value[0], 0x01);
    EXPECT_EQ(p.p7->m_Data.value[n - 1], 0x02);
    PKI_DATA sig;
    ASSERT_TRUE(p.p7->GetSignature(0, &sig));
    EXPECT_EQ(ToHex(sig), ToHex(s.signature));
  }
}

TEST(SignedData, DamagedMessagesNeverReadPastTheirBytes) {
  const Signing s{kP7DigestSm3, kP7KeySm2, Bytes(64, 0x11), Hex("61 62 63"), kCert};
  const Bytes good = Encode(s);
  ASSERT_FALSE(good.empty());
  int parsed = 0;
  // Every prefix, and every octet set to a few telling values.
  for (size_t n = 0; n < good.size(); ++n) {
    Parsed p = ParseMessage(Bytes(good.begin(), good.begin() + static_cast<long>(n)));
    EXPECT_EQ(p.rc, -1) << n;
  }
  for (size_t i = 0; i < good.size(); ++i) {
    for (unsigned char v : {0x00, 0x01, 0x7F, 0x80, 0x81, 0x82, 0x84, 0xA0, 0xFF}) {
      Bytes bad = good;
      bad[i] = v;
      Parsed p = ParseMessage(bad);
      if (p.rc == 0) {
        ++parsed;
        // Whatever was read lies inside the message copy's own buffers.
        PKI_DATA sig;
        if (p.p7->GetSignerNumber() > 0) {
          ASSERT_TRUE(p.p7->GetSignature(0, &sig));
        }
      }
    }
  }
  EXPECT_GT(parsed, 0);  // changes inside contents still read
}

// ---- OpenSSL's reading of our messages (native only) --------------------------

#ifndef _WIN32

Bytes Slurp(const std::string& path) {
  const std::string s = ruvtest::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

// Issuer Name and serialNumber elements of a DER certificate (version 3).
void IssuerAndSerial(const Bytes& cert, Bytes* issuer, Bytes* serial) {
  der::Reader in(cert), certificate, tbs, version, serialElement, signature, issuerElement;
  ASSERT_TRUE(in.Read(der::kSequence, &certificate));
  ASSERT_TRUE(certificate.Read(der::kSequence, &tbs));
  ASSERT_TRUE(tbs.Skip(der::kContext0));
  ASSERT_TRUE(tbs.ReadElement(der::kInteger, &serialElement));
  ASSERT_TRUE(tbs.Skip(der::kSequence));
  ASSERT_TRUE(tbs.ReadElement(der::kSequence, &issuerElement));
  *serial = serialElement.ToVector();
  *issuer = issuerElement.ToVector();
}

class OpenSslPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Sh("openssl version").rc != 0) GTEST_SKIP() << "no openssl command";
    dir_ = tmp_.path();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // A key made with `openssl genpkey genArgs` and a self-signed certificate of it.
  bool MakeCert(const std::string& name, const std::string& genArgs, const std::string& md) {
    const Shell r = Sh("cd '" + dir_ + "' && openssl genpkey " + genArgs + " -out " + name +
                       ".key && openssl req -x509 -new -key " + name + ".key -subj '/C=CN/O=Peer Test/CN=" + name +
                       "' " + md + " -days 30 -outform DER -out " + name + ".der");
    EXPECT_EQ(r.rc, 0) << r.out;
    return r.rc == 0;
  }
  ruvtest::TempDir tmp_;
  std::string dir_;
};

TEST_F(OpenSslPeer, ReadsOurSignedDataMessages) {
  ASSERT_TRUE(MakeCert("rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "-sha256"));
  ASSERT_TRUE(MakeCert("sm2", "-algorithm EC -pkeyopt ec_paramgen_curve:SM2", "-sm3 -sigopt distid:1234567812345678"));
  const Bytes data = Hex("E7 AD BE E5 90 8D 20 64 61 74 61");  // some UTF-8 text
  struct Case {
    std::string cert;
    int32_t digest, key;
    bool withData, withCert;
    const char* digestName;  // as openssl cms -print names the digest algorithm
  };
  const Case cases[] = {
      {"rsa", kP7DigestSha1, kP7KeyRsa, true, true, "sha1WithRSAEncryption"},
      {"rsa", kP7DigestSha1, kP7KeyRsa, false, true, "sha1WithRSAEncryption"},
      {"rsa", kP7DigestMd5Rsa, kP7KeyRsa, true, false, "md5WithRSAEncryption"},
      {"rsa", kP7DigestSha1, kP7KeyRsa, false, false, "sha1WithRSAEncryption"},
      {"sm2", kP7DigestSm3, kP7KeySm2, true, true, "SM2-with-SM3"},
      {"sm2", kP7DigestSm3, kP7KeySm2, false, true, "SM2-with-SM3"},
      {"sm2", kP7DigestSm3, kP7KeySm2, true, false, "SM2-with-SM3"},
      {"sm2", kP7DigestSm3, kP7KeySm2, false, false, "SM2-with-SM3"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert + " data=" + std::to_string(c.withData) + " cert=" + std::to_string(c.withCert));
    const Bytes cert = Slurp(Path(c.cert + ".der"));
    Bytes issuer, serial;
    IssuerAndSerial(cert, &issuer, &serial);
    const Bytes signature(c.key == kP7KeyRsa ? 128 : 72, 0x3C);
    const Signing s{c.digest, c.key, signature, c.withData ? data : Bytes(), c.withCert ? cert : Bytes()};
    const Bytes msg = Encode(s, issuer, serial);
    ASSERT_FALSE(msg.empty());
    const std::string file = Path("msg" + std::to_string(i++) + ".p7");
    ruvtest::WriteFile(file, std::string(msg.begin(), msg.end()));

    const Shell asn1 = Sh("openssl asn1parse -inform DER -in '" + file + "'");
    EXPECT_EQ(asn1.rc, 0) << asn1.out;
    EXPECT_NE(asn1.out.find(":pkcs7-signedData"), std::string::npos) << asn1.out;

    const Shell cms = Sh("openssl cms -cmsout -print -inform DER -in '" + file + "'");
    EXPECT_EQ(cms.rc, 0) << cms.out;
    EXPECT_NE(cms.out.find("contentType: pkcs7-signedData"), std::string::npos) << cms.out;
    EXPECT_NE(cms.out.find("eContentType: pkcs7-data"), std::string::npos) << cms.out;
    EXPECT_NE(cms.out.find(c.digestName), std::string::npos) << cms.out;
    EXPECT_EQ(cms.out.find("eContent: <ABSENT>") != std::string::npos, !c.withData) << cms.out;
    EXPECT_EQ(cms.out.find("certificates:\n      <ABSENT>") == std::string::npos, c.withCert) << cms.out;
    EXPECT_NE(cms.out.find("CN=" + c.cert), std::string::npos) << cms.out;  // issuerAndSerialNumber

    const Shell p7 = Sh("openssl pkcs7 -inform DER -print -in '" + file + "'");
    EXPECT_EQ(p7.rc, 0) << p7.out;
    EXPECT_NE(p7.out.find("type: pkcs7-signedData"), std::string::npos) << p7.out;

    // OpenSSL's DER of the same message, re-encoded, is byte for byte ours.
    const std::string reencoded = Path("re" + std::to_string(i) + ".p7");
    const Shell re = Sh("openssl cms -cmsout -inform DER -outform DER -in '" + file + "' -out '" + reencoded + "'");
    EXPECT_EQ(re.rc, 0) << re.out;
    EXPECT_EQ(ToHex(Slurp(reencoded)), ToHex(msg));

    // And our reading of it gives back what went in.
    Parsed back = ParseMessage(msg);
    ASSERT_EQ(back.rc, 0);
    EXPECT_TRUE(back.p7->IsSignedData());
    EXPECT_EQ(ToHex(back.p7->m_Data), ToHex(s.data));
    EXPECT_EQ(ToHex(back.p7->m_Certificate), ToHex(s.cert));
    PKI_DATA serialContent;
    ASSERT_TRUE(back.p7->GetSerialContent(0, &serialContent));
    EXPECT_EQ(ToHex(serialContent), ToHex(Bytes(serial.begin() + 2, serial.end())));
  }
}

TEST_F(OpenSslPeer, VerifiesOurRsaSignedDataMessage) {
  // A real PKCS#1 v1.5 signature over SHA-1 of the data, made by OpenSSL, placed in
  // our message: OpenSSL then checks the message as a whole.
  ASSERT_TRUE(MakeCert("signer", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "-sha256"));
  const std::string text = "signed text for the peer check";
  ruvtest::WriteFile(Path("data.txt"), text);
  const Shell sign = Sh("cd '" + dir_ + "' && openssl dgst -sha1 -sign signer.key -out data.sig data.txt");
  ASSERT_EQ(sign.rc, 0) << sign.out;
  const Bytes cert = Slurp(Path("signer.der"));
  Bytes issuer, serial;
  IssuerAndSerial(cert, &issuer, &serial);
  const Signing s{kP7DigestSha1, kP7KeyRsa, Slurp(Path("data.sig")), Bytes(text.begin(), text.end()), cert};
  const Bytes msg = Encode(s, issuer, serial);
  ruvtest::WriteFile(Path("signed.p7"), std::string(msg.begin(), msg.end()));
  const Shell verify = Sh("cd '" + dir_ + "' && openssl cms -verify -noverify -inform DER -in signed.p7 -out out.txt");
  EXPECT_EQ(verify.rc, 0) << verify.out;
  EXPECT_EQ(ruvtest::ReadFile(Path("out.txt")), text);
  // A changed signature octet fails the check.
  Bytes bad = msg;
  bad[bad.size() - 10] ^= 0x01;
  ruvtest::WriteFile(Path("bad.p7"), std::string(bad.begin(), bad.end()));
  EXPECT_NE(Sh("cd '" + dir_ + "' && openssl cms -verify -noverify -inform DER -in bad.p7 -out out2.txt").rc, 0);
}
#else
TEST(OpenSslPeer, ReadsOurSignedDataMessages) { GTEST_SKIP() << "the OpenSSL command line is checked natively"; }
#endif

}  // namespace
