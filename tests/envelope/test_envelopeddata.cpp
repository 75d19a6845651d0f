// The envelopedData codec and the SM2Cipher reader: what they write, what they
// read back, and the malformed messages they refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/record.h"
#include "der_helpers.h"
#include "envelope/envelope.h"
#include "codec/envelopeddata.h"
#include "test_env.h"

using dertest::Bytes;
using dertest::Hex;
using dertest::Seq;
using dertest::Set;
using dertest::Tlv;

namespace {

Bytes Fixture(const std::string& name) { return dertest::ReadBytes(std::string(RUV_FIXTURES_DIR) + "/" + name); }

PKI_DATA View(const Bytes& b) { return ReadOnlyRecord(b.data(), static_cast<int32_t>(b.size())); }

Bytes Of(const der::Reader& r) { return r.ToVector(); }

// The serialNumber contents of a certificate, read by the test's own walk.
Bytes SerialOf(const Bytes& cert) {
  der::Reader in(cert), c, tbs, v, serial;
  EXPECT_TRUE(in.Read(der::kSequence, &c) && c.Read(der::kSequence, &tbs));
  if (tbs.Peek(der::kContext0)) EXPECT_TRUE(tbs.SkipAny());
  EXPECT_TRUE(tbs.Read(der::kInteger, &serial));
  return Of(serial);
}

class EnvelopedData : public ::testing::Test {
 protected:
  Bytes rsa = Fixture("rsa2048_sha256.der"), sm2 = Fixture("licence_sm2.der");
  Bytes content = Bytes(48, 0xC7), keyRsa = Bytes(268, 0x11), keySm2 = Bytes(153, 0x22);

  Bytes Encode(CPKCS7_EnvelopedData& e) {
    EXPECT_EQ(e.EncodeContentInfo(), 0);
    Bytes whole(e.m_Der.value, e.m_Der.value + e.m_Der.length);
    // The head with the content appended is the same message.
    std::vector<unsigned char> head;
    EXPECT_EQ(e.EncodeHead(content.size(), head), 0);
    head.insert(head.end(), content.begin(), content.end());
    EXPECT_EQ(head, whole);
    return whole;
  }
};

TEST_F(EnvelopedData, LibraryEnvelopeRoundTrip) {
  const PKI_DATA certs[2] = {View(rsa), View(sm2)};
  const PKI_DATA keys[2] = {View(keyRsa), View(keySm2)};
  CPKCS7_EnvelopedData e(View(content), certs, 2, 0x6614, keys);
  const Bytes msg = Encode(e);

  CPKCS7_EnvelopedData r(View(msg));
  ASSERT_EQ(r.Parse(), 0);
  EXPECT_TRUE(r.IsEnvelopedData());
  EXPECT_EQ(r.GetContentAlgorithm(), 0x6614);
  ASSERT_EQ(r.GetRecipientCount(), 2);
  der::Reader s, k;
  ASSERT_TRUE(r.GetSerialContent(0, &s) && r.GetEncryptedKey(0, &k));
  EXPECT_EQ(Of(s), SerialOf(rsa));
  EXPECT_EQ(Of(k), keyRsa);
  ASSERT_TRUE(r.GetSerialContent(1, &s) && r.GetEncryptedKey(1, &k));
  EXPECT_EQ(Of(s), SerialOf(sm2));
  EXPECT_EQ(Of(k), keySm2);
  EXPECT_FALSE(r.GetSerialContent(2, &s));
  EXPECT_EQ(Of(r.GetEncryptedContent()), content);
  EXPECT_TRUE(r.GetAlgParams().empty());

  // Versions 1 (not 0), the envelopedData OID again for the content, 0x80 content.
  der::Reader in(msg), info, oid, x, env, version, infos, ri, rv, eci, ctype, alg, algOid;
  ASSERT_TRUE(in.Read(der::kSequence, &info) && info.ReadOid(&oid) && info.Read(der::kContext0, &x) &&
              x.Read(der::kSequence, &env));
  ASSERT_TRUE(env.Read(der::kInteger, &version) && env.Read(der::kSet, &infos) && env.Read(der::kSequence, &eci));
  EXPECT_EQ(dertest::ToHex(Of(version)), "01");
  ASSERT_TRUE(infos.Read(der::kSequence, &ri) && ri.Read(der::kInteger, &rv));
  EXPECT_EQ(dertest::ToHex(Of(rv)), "01");
  ASSERT_TRUE(eci.ReadOid(&ctype) && eci.Read(der::kSequence, &alg) && alg.ReadOid(&algOid) && alg.empty());
  EXPECT_EQ(dertest::ToHex(Of(ctype)), "2A864886F70D010703");
  EXPECT_EQ(dertest::ToHex(Of(algOid)), "2A864886F70D030E");
  EXPECT_TRUE(eci.Peek(0x80));
}

TEST_F(EnvelopedData, Pkcs7EnvelopeDeclaresTheIv) {
  for (int32_t code : {9, 0x6603, 0x6801}) {
    const Bytes iv(code == 0x6603 ? 8 : 16, 0x5A);
    const PKI_DATA cert = View(sm2), key = View(keySm2);
    CPKCS7_EnvelopedData e(View(content), &cert, code, &key, View(iv));
    const Bytes msg = Encode(e);
    CPKCS7_EnvelopedData r(View(msg));
    ASSERT_EQ(r.Parse(), 0);
    EXPECT_EQ(r.GetRecipientCount(), 1);
    EXPECT_EQ(r.GetContentAlgorithm(), code);
    EXPECT_EQ(Of(r.GetAlgParams()), iv);
  }
}

TEST_F(EnvelopedData, KeyEncryptionAlgorithmFollowsTheRecipientKey) {
  // The key's own algorithm decides, not how its CA signed; the ordinary
  // certificates (an RSA key signed with RSA, an SM2 key with SM2) get the bytes
  // they always got.
  const std::string kRsa = "300D06092A864886F70D0101010500", kSm2 = "300A06082A811CCF55018375";
  struct Case {
    const char* cert;
    std::string written;
  } cases[] = {
      {"rsa2048_sha256.der", kRsa},
      {"licence_sm2.der", kSm2},
      {"../e2e/fixtures/rsa_under_sm2.cer", kRsa},  // an RSA key certified by an SM2 CA
      {"../e2e/fixtures/sm2_under_rsa.cer", kSm2},  // an SM2 key under an RSA CA
      {"../e2e/fixtures/rsa_pss.cer", kRsa},        // signed with RSASSA-PSS, whose parameters are no key's
  };
  for (const Case& c : cases) {
    const Bytes der = Fixture(c.cert);
    const PKI_DATA cert = View(der), key = View(keyRsa);
    CPKCS7_EnvelopedData e(View(content), &cert, 1, 9, &key);
    ASSERT_EQ(e.EncodeContentInfo(), 0) << c.cert;
    const std::string hex = dertest::ToHex(e.m_Der);
    EXPECT_NE(hex.find(c.written + "048201"), std::string::npos) << c.cert << " " << hex;
  }
  // A key that is neither (P-256) cannot be sealed for.
  const Bytes p256 = dertest::Cat({Hex("3059301306072A8648CE3D020106082A8648CE3D030107034200"), Bytes(65, 0x04)});
  EXPECT_TRUE(CPKCS7_EnvelopedData::KeyEncryptionAlgorithm(der::Reader(p256)).empty());
}

TEST_F(EnvelopedData, EncodingRefusals) {
  const PKI_DATA cert = View(sm2), key = View(keySm2);
  const Bytes junk = Hex("30 03 02 01 01");
  const PKI_DATA bad = View(junk);
  CPKCS7_EnvelopedData unknownCode(View(content), &cert, 1, 0x402, &key);
  EXPECT_EQ(unknownCode.EncodeContentInfo(), -1);
  CPKCS7_EnvelopedData badCert(View(content), &bad, 1, 9, &key);
  EXPECT_EQ(badCert.EncodeContentInfo(), -1);
  std::vector<unsigned char> head;
  EXPECT_EQ(badCert.EncodeHead(16, head), -1);
  EXPECT_TRUE(head.empty());
}

TEST_F(EnvelopedData, ParseRefusesMalformedMessages) {
  const Bytes oidEnv = Hex("06 09 2A864886F70D010703");
  const Bytes issuerAndSerial = Seq({Seq({Set({Seq({Hex("06 03 55 04 03"), Tlv(0x0C, {'x'})})})}), Hex("02 01 07")});
  const Bytes kea = Hex("300D06092A864886F70D0101010500");
  const Bytes ri = Seq({Hex("02 01 01"), issuerAndSerial, kea, Tlv(0x04, Bytes(20, 1))});
  const Bytes alg = Seq({Hex("06 08 2A864886F70D0307")});
  const Bytes eci = Seq({oidEnv, alg, Tlv(0x80, Bytes(16, 2))});
  auto message = [&](const Bytes& env) { return Seq({oidEnv, Tlv(0xA0, env)}); };
  auto envelope = [&](const Bytes& ri0, const Bytes& eci0) { return Seq({Hex("02 01 00"), Set({ri0}), eci0}); };

  const Bytes good = message(envelope(ri, eci));
  {
    CPKCS7_EnvelopedData r(View(good));
    ASSERT_EQ(r.Parse(), 0);
    EXPECT_EQ(r.GetContentAlgorithm(), 0x6603);
  }
  // What peers add, which an envelope without integrity of its own can leave unread.
  const Bytes attrs = Tlv(0xA1, Seq({Hex("06 03 55 04 03"), Set({Tlv(0x0C, {'a'})})}));
  struct Case {
    const char* what;
    Bytes msg;
  } accepted[] = {
      {"bytes after the ContentInfo", dertest::Cat({good, Hex("00 FF 30 00")})},
      {"unprotected attributes", message(Seq({Hex("02 01 02"), Set({ri}), eci, attrs}))},
  };
  for (const Case& c : accepted) {
    CPKCS7_EnvelopedData r(View(c.msg));
    ASSERT_EQ(r.Parse(), 0) << c.what;
    EXPECT_EQ(Of(r.GetEncryptedContent()), Bytes(16, 2)) << c.what;
  }
  Case cases[] = {
      {"unprotected attributes before the content", message(Seq({Hex("02 01 02"), Set({ri}), attrs, eci}))},
      {"an empty set of unprotected attributes", message(Seq({Hex("02 01 02"), Set({ri}), eci, Tlv(0xA1, {})}))},
      {"an attribute without values", message(Seq({Hex("02 01 02"), Set({ri}), eci,
                                                   Tlv(0xA1, Seq({Hex("06 03 55 04 03")}))}))},
      {"something after the attributes", message(Seq({Hex("02 01 02"), Set({ri}), eci, attrs, Hex("05 00")}))},
      {"algorithm with three children", message(envelope(ri, Seq({oidEnv, Seq({Hex("06 08 2A864886F70D0307"),
                                                                                 Hex("04 00"), Hex("05 00")}),
                                                                  Tlv(0x80, Bytes(16, 2))})))},
      {"RecipientInfo of three children", message(envelope(Seq({Hex("02 01 01"), issuerAndSerial, kea}), eci))},
      {"RecipientInfo of five children",
       message(envelope(Seq({Hex("02 01 01"), issuerAndSerial, kea, Tlv(0x04, {1}), Hex("05 00")}), eci))},
      {"no encrypted content", message(envelope(ri, Seq({oidEnv, alg})))},
      {"constructed encrypted content", message(envelope(ri, Seq({oidEnv, alg, Tlv(0xA0, Tlv(0x04, {1}))})))},
      {"no recipient", message(Seq({Hex("02 01 00"), Set({}), eci}))},
      {"a fourth EnvelopedData element", message(Seq({Hex("02 01 00"), Set({ri}), eci, Hex("05 00")}))},
      {"[1] instead of [0]", Seq({oidEnv, Tlv(0xA1, envelope(ri, eci))})},
      {"long form of a short length", Hex("30 81 03 06 01 00")},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"serial not an INTEGER", message(envelope(Seq({Hex("02 01 01"),
                                                      Seq({Seq({}), Tlv(0x04, {7})}), kea, Tlv(0x04, {1})}),
                                                 eci))},
  };
  for (const Case& c : cases) {
    CPKCS7_EnvelopedData r(View(c.msg));
    EXPECT_EQ(r.Parse(), -1) << c.what;
  }
  // Another content type is read no further, and is not an envelope.
  const Bytes signedData = Seq({Hex("06 09 2A864886F70D010702"), Tlv(0xA0, Seq({Hex("02 01 01")}))});
  CPKCS7_EnvelopedData s(View(signedData));
  EXPECT_EQ(s.Parse(), 0);
  EXPECT_FALSE(s.IsEnvelopedData());
}

TEST(Sm2CipherReader, TakesExactlyOneSm2Cipher) {
  const Bytes x = Hex("00 80") , y = Hex("7F 01");
  auto cipher = [](const Bytes& xi, const Bytes& yi, const Bytes& hash, const Bytes& c2) {
    return Seq({Tlv(0x02, xi), Tlv(0x02, yi), Tlv(0x04, hash), Tlv(0x04, c2)});
  };
  const Bytes hash(32, 0x33);
  const Bytes good = cipher(x, y, hash, Bytes(16, 0x44));
  ECCCIPHERBLOB_FIXED blob;
  ASSERT_TRUE(ReadSm2Cipher(good, &blob));
  EXPECT_EQ(blob.XCoordinate[63], 0x80);
  EXPECT_EQ(blob.XCoordinate[62], 0x00);
  EXPECT_EQ(blob.YCoordinate[62], 0x7F);
  EXPECT_EQ(blob.CipherLen, 16u);
  EXPECT_EQ(blob.Cipher[15], 0x44);
  EXPECT_TRUE(ReadSm2Cipher(cipher(Bytes(32, 0x11), y, hash, Bytes(64, 1)), &blob));
  // Coordinates as peers write them: 32 octets as they are (no sign octet before
  // a high bit, leading zeros kept), or those after a 0x00.
  Bytes high(32, 0x11), low(32, 0x22);
  high[0] = 0x9A;
  low[0] = 0x00;
  low[1] = 0x05;
  struct Fixed {
    const char* what;
    Bytes x;
  } fixed[] = {
      {"high bit without a sign octet", high},
      {"leading zero kept", low},
      {"0x00 before a low octet", dertest::Cat({Hex("00"), Bytes(32, 0x33)})},
  };
  for (const Fixed& f : fixed) {
    const Bytes der = cipher(f.x, f.x, hash, Bytes(16, 0x44));
    ASSERT_TRUE(ReadSm2Cipher(der, &blob)) << f.what;
    const Bytes value = f.x.size() == 33 ? Bytes(f.x.begin() + 1, f.x.end()) : f.x;
    EXPECT_EQ(Bytes(blob.XCoordinate + 32, blob.XCoordinate + 64), value) << f.what;
    EXPECT_EQ(Bytes(blob.YCoordinate + 32, blob.YCoordinate + 64), value) << f.what;
  }
  struct Case {
    const char* what;
    Bytes der;
  } cases[] = {
      {"C2 beyond the blob's 64 bytes", cipher(x, y, hash, Bytes(65, 1))},
      {"empty C2", cipher(x, y, hash, Bytes())},
      {"hash of 31 bytes", cipher(x, y, Bytes(31, 0x33), Bytes(16, 1))},
      {"x of 33 bytes", cipher(dertest::Cat({Hex("01"), Bytes(32, 0x11)}), y, hash, Bytes(16, 1))},
      {"x of 34 bytes", cipher(dertest::Cat({Hex("00 00"), Bytes(32, 0x11)}), y, hash, Bytes(16, 1))},
      {"y of 33 bytes", cipher(x, dertest::Cat({Hex("80"), Bytes(32, 0x11)}), hash, Bytes(16, 1))},
      {"empty x", cipher(Bytes(), y, hash, Bytes(16, 1))},
      {"three elements", Seq({Tlv(0x02, x), Tlv(0x04, hash), Tlv(0x04, Bytes(16, 1))})},
      {"C2 before C3", cipher(x, y, Bytes(16, 1), hash)},
      {"bytes after it", dertest::Cat({good, Hex("00")})},
      {"a fifth element", Seq({Tlv(0x02, x), Tlv(0x02, y), Tlv(0x04, hash), Tlv(0x04, {1}), Hex("05 00")})},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ReadSm2Cipher(c.der, &blob)) << c.what;
    EXPECT_EQ(blob.CipherLen, 0u) << c.what;
  }
}

TEST(Sm2CipherWriter, WritesWhatTheReaderTakes) {
  std::vector<unsigned char> room(ECCCIPHERBLOB_HEADER_LEN + 20, 0);
  auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(room.data());
  blob->XCoordinate[32] = 0x9A;  // top bit set: a sign octet
  blob->YCoordinate[40] = 0x01;  // leading zeros dropped
  blob->HASH[0] = 0x77;
  blob->CipherLen = 20;
  std::vector<unsigned char> der;
  der::Writer w(&der);
  WriteSm2Cipher(*blob, {room.data() + ECCCIPHERBLOB_HEADER_LEN, 20}, w);
  ASSERT_TRUE(w.ok());
  der::Reader in(der), seq, xi;
  ASSERT_TRUE(in.Read(der::kSequence, &seq) && seq.Read(der::kInteger, &xi));
  EXPECT_EQ(xi.size(), 33u);
  ECCCIPHERBLOB_FIXED back;
  ASSERT_TRUE(ReadSm2Cipher(der, &back));
  EXPECT_EQ(0, std::memcmp(back.XCoordinate, blob->XCoordinate, 64));
  EXPECT_EQ(0, std::memcmp(back.YCoordinate, blob->YCoordinate, 64));
  EXPECT_EQ(back.HASH[0], 0x77);
  EXPECT_EQ(back.CipherLen, 20u);
}

TEST(SymmetricCodes, OidsRoundTrip) {
  for (int32_t code : {9, 11, 12, 13, 14, 15, 0x6603, 0x6614, 0x6801}) {
    unsigned char oid[8];
    ASSERT_TRUE(SymmOidOf(code, oid)) << code;
    EXPECT_EQ(SymmCodeOfOid(der::Reader(oid, 8)), code);
  }
  unsigned char oid[8];
  EXPECT_FALSE(SymmOidOf(0x402, oid));
  const Bytes other = Hex("2A864886F70D0302"), longer = Hex("2A864886F70D03070A");
  EXPECT_EQ(SymmCodeOfOid(der::Reader(other)), 0);
  EXPECT_EQ(SymmCodeOfOid(der::Reader(longer)), 0);
}

TEST(Padding, AppendAndCheck) {
  unsigned char b[48] = {0};
  EXPECT_EQ(AppendPadding(b, 16, 16), 32u);
  EXPECT_EQ(b[31], 16);
  size_t n = 0;
  EXPECT_TRUE(PaddingLength({b, 32}, 16, &n));
  EXPECT_EQ(n, 16u);
  b[20] = 15;
  EXPECT_FALSE(PaddingLength({b, 32}, 16, &n));
  b[31] = 0;
  EXPECT_FALSE(PaddingLength({b, 32}, 16, &n));
  b[31] = 17;
  EXPECT_FALSE(PaddingLength({b, 32}, 16, &n));
  EXPECT_FALSE(PaddingLength({b, 0}, 16, &n));
}

}  // namespace
