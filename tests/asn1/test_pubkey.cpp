// Public-key encodings: exact DER, blob/record conversions, algorithm recognition,
// keys out of certificates, and OpenSSL's keys and readings.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/der.h"
#include "der_helpers.h"
#include "sign/sign.h"
#include "codec/pubkey.h"
#ifndef _WIN32
#include "test_env.h"  // (its <windows.h> and the key interface's types do not mix)
#endif

using namespace dertest;

namespace {

const char kSm2Prefix[] = "3059301306072A8648CE3D020106082A811CCF5501822D034200" "04";
const char kRsa1024Prefix[] = "30819F300D06092A864886F70D010101050003818D0030818902818100";

Bytes Counting(size_t n, unsigned char start) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(start + i);
  return b;
}

SM2PublicKeyRef Sm2Ref(const Bytes& x, const Bytes& y) {
  SM2PublicKeyRef ref;
  ref.bits = 256;
  std::memcpy(ref.x, x.data(), 32);
  std::memcpy(ref.y, y.data(), 32);
  return ref;
}

// Two-call use of an encoder: size query, then an exact-size buffer.
template <typename F>
Bytes TwoCall(F encode) {
  PKI_DATA size = {0, nullptr};
  if (encode(&size) != 0) return Bytes();
  Exact out(Bytes(static_cast<size_t>(size.length), 0));
  PKI_DATA o = out.data();
  EXPECT_EQ(encode(&o), 0);
  EXPECT_EQ(o.length, size.length);
  return Bytes(out.get(), out.get() + o.length);
}

RSAPUBLICKEYBLOB RsaBlob(uint32_t bits, const Bytes& modulus, const Bytes& exponent) {
  RSAPUBLICKEYBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  blob.AlgID = SGD_RSA;
  blob.BitLen = bits;
  std::memcpy(blob.Modulus + 256 - modulus.size(), modulus.data(), modulus.size());
  std::memcpy(blob.PublicExponent + 4 - exponent.size(), exponent.data(), exponent.size());
  return blob;
}

Bytes Modulus(size_t n) {
  Bytes m = Counting(n, 0x21);
  m[0] = 0xC5;  // top bit set, as a modulus of whole bytes has it
  return m;
}

// ---- Writers --------------------------------------------------------------------

TEST(PubKey, Sm2SubjectPublicKeyInfoIs91Bytes) {
  const Bytes x = Counting(32, 0x80), y = Counting(32, 0x01);
  const SM2PublicKeyRef ref = Sm2Ref(x, y);
  const Bytes der = TwoCall([&](PKI_DATA* o) { return EncodeSM2PubKeyInfo(&ref, o); });
  ASSERT_EQ(der.size(), 91u);
  EXPECT_EQ(ToHex(der), std::string(kSm2Prefix) + ToHex(x) + ToHex(y));

  // Too small a buffer is refused and left alone.
  Exact small(Bytes(90, 0xEE));
  PKI_DATA o = small.data();
  EXPECT_EQ(EncodeSM2PubKeyInfo(&ref, &o), -1);
  EXPECT_EQ(o.length, 90);
  EXPECT_EQ(small.get()[0], 0xEE);
  EXPECT_EQ(EncodeSM2PubKeyInfo(nullptr, &o), -1);
  EXPECT_EQ(EncodeSM2PubKeyInfo(&ref, nullptr), -1);
}

TEST(PubKey, Rsa1024SubjectPublicKeyInfoIs162Bytes) {
  const Bytes n = Modulus(128);
  const RSAPUBLICKEYBLOB blob = RsaBlob(1024, n, Hex("00 01 00 01"));
  RSAPublicKeyRef ref;
  RsaBlobToRef(&blob, &ref);
  const std::string expected = std::string(kRsa1024Prefix) + ToHex(n) + "0203010001";
  const Bytes fromRef = TwoCall([&](PKI_DATA* o) { return EncodeRSAPubKeyInfo(&ref, o); });
  ASSERT_EQ(fromRef.size(), 162u);
  EXPECT_EQ(ToHex(fromRef), expected);
  const Bytes fromBlob = TwoCall([&](PKI_DATA* o) {
    return RsaBlobToPubKeyInfo({reinterpret_cast<const unsigned char*>(&blob), sizeof blob}, o);
  });
  EXPECT_EQ(ToHex(fromBlob), expected);
}

// The content octets of the modulus INTEGER (sign octet included) of an RSA
// SubjectPublicKeyInfo, read strictly: every element used up.
Bytes ModulusInteger(const Bytes& der) {
  der::Reader in(der), info, bits, key, modulus;
  EXPECT_TRUE(in.Read(der::kSequence, &info) && in.empty());
  EXPECT_TRUE(info.Skip(der::kSequence) && info.ReadBitStringOctets(&bits) && info.empty());
  EXPECT_TRUE(bits.Read(der::kSequence, &key) && bits.empty());
  EXPECT_TRUE(key.Read(der::kInteger, &modulus) && key.Skip(der::kInteger) && key.empty());
  return modulus.ToVector();
}

TEST(PubKey, ModulusIntegerLengths) {
  struct Case {
    uint32_t bits;
    size_t modulusBytes;
    bool topBit;
    size_t contentOctets;
  };
  const Case cases[] = {{2048, 256, true, 257}, {1024, 128, true, 129}, {1024, 128, false, 128}, {512, 64, true, 65}};
  for (const Case& c : cases) {
    Bytes n = Modulus(c.modulusBytes);
    if (!c.topBit) n[0] = 0x45;
    const RSAPUBLICKEYBLOB blob = RsaBlob(c.bits, n, Hex("01 00 01"));
    const Bytes der = TwoCall([&](PKI_DATA* o) {
      return RsaBlobToPubKeyInfo({reinterpret_cast<const unsigned char*>(&blob), sizeof blob}, o);
    });
    const Bytes integer = ModulusInteger(der);
    EXPECT_EQ(integer.size(), c.contentOctets) << c.bits;
    EXPECT_EQ(ToHex(Bytes(integer.end() - static_cast<long>(n.size()), integer.end())), ToHex(n)) << c.bits;
    RSAPublicKeyRef ref;
    RsaBlobToRef(&blob, &ref);
    const Bytes fromRef = TwoCall([&](PKI_DATA* o) { return EncodeRSAPubKeyInfo(&ref, o); });
    EXPECT_EQ(ToHex(fromRef), ToHex(der)) << c.bits;
  }
}

TEST(PubKey, RsaExponentWritten) {
  struct Case {
    const char* field;  // PublicExponent, 4 bytes
    const char* integer;
  };
  const Case cases[] = {{"00010001", "0203010001"},
                        {"00000000", "0203010001"},  // left empty by the key: 65537
                        {"00000003", "020103"},
                        {"80000001", "02050080000001"}};
  const Bytes n = Modulus(128);
  for (const Case& c : cases) {
    const RSAPUBLICKEYBLOB blob = RsaBlob(1024, n, Hex(c.field));
    const Bytes der = TwoCall([&](PKI_DATA* o) {
      return RsaBlobToPubKeyInfo({reinterpret_cast<const unsigned char*>(&blob), sizeof blob}, o);
    });
    const std::string hex = ToHex(der);
    EXPECT_EQ(hex.substr(hex.size() - std::strlen(c.integer)), c.integer) << c.field;
    RSAPublicKeyRef ref;
    RsaBlobToRef(&blob, &ref);
    EXPECT_EQ(ToHex(TwoCall([&](PKI_DATA* o) { return EncodeRSAPubKeyInfo(&ref, o); })), hex) << c.field;
  }
}

TEST(PubKey, RsaWritersRefuseKeysWithoutASize) {
  const Bytes n = Modulus(128);
  PKI_DATA o = {0, nullptr};
  for (uint32_t bits : {0u, 7u, 2056u, 4096u}) {
    const RSAPUBLICKEYBLOB blob = RsaBlob(bits, n, Hex("01 00 01"));
    EXPECT_EQ(RsaBlobToPubKeyInfo({reinterpret_cast<const unsigned char*>(&blob), sizeof blob}, &o), -1) << bits;
    RSAPublicKeyRef ref;
    RsaBlobToRef(&blob, &ref);
    if (bits == 7u) continue;  // one byte of modulus is a size EncodeRSAPubKeyInfo can write
    EXPECT_EQ(EncodeRSAPubKeyInfo(&ref, &o), -1) << bits;
  }
  const RSAPUBLICKEYBLOB blob = RsaBlob(1024, n, Hex("01 00 01"));
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&blob);
  EXPECT_EQ(RsaBlobToPubKeyInfo({raw, 11}, &o), -1);
  EXPECT_EQ(RsaBlobToPubKeyInfo({nullptr, sizeof blob}, &o), -1);
  // A shorter blob whose Modulus field cannot hold BitLen / 8 bytes.
  EXPECT_EQ(RsaBlobToPubKeyInfo({raw, 12 + 127}, &o), -1);
  Exact small(Bytes(161, 0));
  PKI_DATA s = small.data();
  EXPECT_EQ(RsaBlobToPubKeyInfo({raw, sizeof blob}, &s), -1);
  EXPECT_EQ(s.length, 161);
}

// ---- Blobs and records ------------------------------------------------------------

TEST(PubKey, EccBlobAndRecord) {
  ECCPUBLICKEYBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  blob.BitLen = 256;
  const Bytes x = Counting(32, 0x10), y = Counting(32, 0x90);
  std::memcpy(blob.XCoordinate + 32, x.data(), 32);
  std::memcpy(blob.YCoordinate + 32, y.data(), 32);
  SM2PublicKeyRef ref;
  EccBlobToRef(&blob, &ref);
  EXPECT_EQ(ref.bits, 256u);
  EXPECT_EQ(ToHex(ref.x, 32), ToHex(x));
  EXPECT_EQ(ToHex(ref.y, 32), ToHex(y));
  ECCPUBLICKEYBLOB back;
  std::memset(&back, 0x77, sizeof back);
  EccRefToBlob(&ref, &back);
  EXPECT_EQ(ToHex(reinterpret_cast<unsigned char*>(&back), sizeof back),
            ToHex(reinterpret_cast<unsigned char*>(&blob), sizeof blob));
}

TEST(PubKey, RsaBlobToRecord) {
  const Bytes n = Modulus(256);
  const RSAPUBLICKEYBLOB blob = RsaBlob(2048, n, Hex("00 01 00 01"));
  RSAPublicKeyRef ref;
  std::memset(&ref, 0x55, sizeof ref);
  RsaBlobToRef(&blob, &ref);
  EXPECT_EQ(ref.bits, 2048u);
  EXPECT_EQ(ToHex(ref.modulus, 256), ToHex(n));
  EXPECT_EQ(ToHex(ref.exponent, 256), std::string(504, '0') + "00010001");
}

// ---- Recognition and decoding ---------------------------------------------------

Bytes Sm2Info(const Bytes& algOid, const Bytes& point) {
  return Seq({Seq({algOid, Hex("06 08 2A 81 1C CF 55 01 82 2D")}), Tlv(0x03, Cat({Hex("00"), point}))});
}

TEST(PubKey, AlgorithmRecognition) {
  const Bytes point = Cat({Hex("04"), Counting(64, 1)});
  const Bytes ecOid = Hex("06 07 2A 86 48 CE 3D 02 01");
  const Bytes sm2Oid = Hex("06 08 2A 81 1C CF 55 01 82 2D");
  const Bytes rsaOid = Hex("06 09 2A 86 48 86 F7 0D 01 01 01");
  const Bytes rsaBits = Tlv(0x03, Hex("00 30 06 02 01 05 02 01 03"));
  struct Case {
    const char* name;
    Bytes info;
    uint32_t expected;  // 0x1234: left unchanged
  };
  const Case cases[] = {
      {"EcPublicKey", Sm2Info(ecOid, point), kPubKeyAlgSm2},
      {"Sm2CurveAsAlgorithm", Seq({Seq({sm2Oid}), Tlv(0x03, Cat({Hex("00"), point}))}), kPubKeyAlgSm2},
      {"Rsa", Seq({Seq({rsaOid, Hex("05 00")}), rsaBits}), kPubKeyAlgRsa},
      {"RsaOidCut", Seq({Seq({Hex("06 08 2A 86 48 86 F7 0D 01 01"), Hex("05 00")}), rsaBits}), 0x1234},
      {"RsaOidLonger", Seq({Seq({Hex("06 0A 2A 86 48 86 F7 0D 01 01 01 01"), Hex("05 00")}), rsaBits}), 0x1234},
      {"EcOidCut", Seq({Seq({Hex("06 06 2A 86 48 CE 3D 02")}), rsaBits}), 0x1234},
      {"Dsa", Seq({Seq({Hex("06 07 2A 86 48 CE 38 04 01")}), rsaBits}), 0x1234},
      {"AlgorithmNotOid", Seq({Seq({Hex("04 09 2A 86 48 86 F7 0D 01 01 01")}), rsaBits}), 0x1234},
      {"EmptyAlgorithm", Seq({Seq({}), rsaBits}), 0x1234},
      {"EmptyInfo", Seq({}), 0x1234},
      {"NotSequence", Hex("04 02 30 00"), 0x1234},
      {"Truncated", Hex("30 13 30 11 06 09 2A 86 48"), 0x1234},
  };
  for (const Case& c : cases) {
    Exact info(c.info);
    PKI_DATA d = info.data();
    uint32_t algo = 0x1234;
    testing::internal::CaptureStdout();
    GetPubKeyAlgorithm(&d, &algo);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(algo, c.expected) << c.name;
    int32_t signedAlgo = 0;
    GetPubKeyAlgorithm(&d, &signedAlgo);
    EXPECT_EQ(signedAlgo, c.expected == 0x1234 ? 0 : static_cast<int32_t>(c.expected)) << c.name;
  }
  uint32_t algo = 7;
  GetPubKeyAlgorithm(nullptr, &algo);
  EXPECT_EQ(algo, 7u);
}

TEST(PubKey, MissingElementsAreRefusedQuietly) {
  Exact info(Seq({}));
  PKI_DATA d = info.data();
  uint32_t algo = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  GetPubKeyAlgorithm(&d, &algo);
  SM2PublicKeyRef ref;
  EXPECT_EQ(PubKeyDecode(&d, &ref), PKI_ERR_BAD_PUBKEY);
  RSAPUBLICKEYBLOB blob;
  EXPECT_EQ(RsaBlobFromPubKeyInfo(&d, blob), PKI_ERR_BAD_PUBKEY);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(algo, 0u);
}

TEST(PubKey, Sm2Decoding) {
  const Bytes x = Counting(32, 0x40), y = Counting(32, 0xC0);
  const Bytes ecOid = Hex("06 07 2A 86 48 CE 3D 02 01");
  {
    Exact info(Sm2Info(ecOid, Cat({Hex("04"), x, y})));
    PKI_DATA d = info.data();
    SM2PublicKeyRef ref;
    ASSERT_EQ(PubKeyDecode(&d, &ref), 0);
    EXPECT_EQ(ref.bits, 256u);
    EXPECT_EQ(ToHex(ref.x, 32), ToHex(x));
    EXPECT_EQ(ToHex(ref.y, 32), ToHex(y));
    // And written again, the same bytes.
    EXPECT_EQ(ToHex(TwoCall([&](PKI_DATA* o) { return EncodeSM2PubKeyInfo(&ref, o); })), ToHex(Of(d)));
  }
  struct Case {
    const char* name;
    Bytes info;
  };
  const Case bad[] = {
      {"Compressed", Sm2Info(ecOid, Cat({Hex("02"), x}))},
      {"OneShort", Sm2Info(ecOid, Cat({Hex("04"), x, Bytes(y.begin(), y.end() - 1)}))},
      {"OneLong", Sm2Info(ecOid, Cat({Hex("04"), x, y, Hex("00")}))},
      {"Rsa", Seq({Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 01"), Hex("05 00")}),
                   Tlv(0x03, Hex("00 30 06 02 01 05 02 01 03"))})},
      {"KeyNotBitString", Seq({Seq({ecOid}), Tlv(0x04, Cat({Hex("00 04"), x, y}))})},
      {"OneElement", Seq({Seq({ecOid})})},
      {"KeyPastEnd", Cat({Hex("30 59 30 13"), Bytes(19, 0x06), Hex("03 42 00 04")})},
      {"NotSequence", Hex("31 00")},
  };
  for (const Case& c : bad) {
    Exact info(c.info);
    PKI_DATA d = info.data();
    SM2PublicKeyRef ref;
    std::memset(&ref, 0x99, sizeof ref);
    testing::internal::CaptureStdout();
    EXPECT_EQ(PubKeyDecode(&d, &ref), PKI_ERR_BAD_PUBKEY) << c.name;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ref.bits, 0x99999999u) << c.name;
  }
}

// ---- Keys out of certificates ------------------------------------------------------

Bytes Fixture(const char* name) { return ReadBytes(std::string(RUV_FIXTURES_DIR) + "/" + name); }

// A certificate around a given SubjectPublicKeyInfo, version 3 or version 1.
Bytes CertWith(const Bytes& info, bool v3 = true) {
  const Bytes name = Seq({Set({Seq({Hex("06 03 55 04 03"), Tlv(0x0C, Hex("41"))})})});
  const Bytes alg = Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 0B"), Hex("05 00")});
  const Bytes validity = Seq({Tlv(0x17, Bytes(13, '0')), Tlv(0x17, Bytes(13, '0'))});
  const Bytes tbs = v3 ? Seq({Hex("A0 03 02 01 02"), Hex("02 01 01"), alg, name, validity, name, info})
                       : Seq({Hex("02 01 01"), alg, name, validity, name, info});
  return Seq({tbs, alg, Hex("03 02 00 00")});
}

Bytes BlobFromCert(const Bytes& cert, int32_t* rc) {
  Exact c(cert);
  PKI_DATA out = {0, nullptr};
  EXPECT_EQ(GetPublicKeyFromCert({c.get(), c.size()}, &out), 0);
  EXPECT_EQ(out.length, kPubKeyBlobQuerySize);
  Bytes buf(static_cast<size_t>(out.length), 0xEE);
  out.value = buf.data();
  *rc = GetPublicKeyFromCert({c.get(), c.size()}, &out);
  if (*rc != 0) return Bytes();
  buf.resize(static_cast<size_t>(out.length));
  return buf;
}

TEST(PubKey, SizeQueryDoesNotReadTheCertificate) {
  PKI_DATA out = {0, nullptr};
  EXPECT_EQ(GetPublicKeyFromCert({nullptr, 100}, &out), 0);
  EXPECT_EQ(out.length, 2048);
  EXPECT_EQ(GetPublicKeyFromCert({nullptr, 0}, nullptr), PKI_ERR_BAD_ARGUMENT);
}

TEST(PubKey, KeysOfHandMadeCertificates) {
  const Bytes x = Counting(32, 0x30), y = Counting(32, 0xA0);
  const Bytes ecOid = Hex("06 07 2A 86 48 CE 3D 02 01");
  const Bytes n = Modulus(128);
  const Bytes rsaInfo = Seq({Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 01"), Hex("05 00")}),
                             Tlv(0x03, Cat({Hex("00"), Seq({Tlv(0x02, Cat({Hex("00"), n})), Hex("02 03 01 00 01")})}))});
  for (bool v3 : {true, false}) {
    int32_t rc = 0;
    const Bytes sm2 = BlobFromCert(CertWith(Sm2Info(ecOid, Cat({Hex("04"), x, y})), v3), &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(sm2.size(), 132u);
    EXPECT_EQ(ToHex(sm2), "00010000" + std::string(64, '0') + ToHex(x) + std::string(64, '0') + ToHex(y));

    const Bytes rsa = BlobFromCert(CertWith(rsaInfo, v3), &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(rsa.size(), 268u);
    const RSAPUBLICKEYBLOB expected = RsaBlob(1024, n, Hex("01 00 01"));
    EXPECT_EQ(ToHex(rsa), ToHex(reinterpret_cast<const unsigned char*>(&expected), sizeof expected));
  }

  struct Case {
    const char* name;
    Bytes cert;
    int32_t rc;
  };
  const Bytes bigModulus = Cat({Hex("00"), Modulus(257)});
  const Case bad[] = {
      {"Sm2KeyCompressed", CertWith(Sm2Info(ecOid, Cat({Hex("03"), x}))), PKI_ERR_BAD_PUBKEY},
      {"RsaUnusedBits",
       CertWith(Seq({Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 01"), Hex("05 00")}),
                     Tlv(0x03, Cat({Hex("01"), Seq({Tlv(0x02, n), Hex("02 03 01 00 01")})}))})),
       -1},
      {"RsaModulusTooLarge",
       CertWith(Seq({Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 01"), Hex("05 00")}),
                     Tlv(0x03, Cat({Hex("00"), Seq({Tlv(0x02, bigModulus), Hex("02 03 01 00 01")})}))})),
       PKI_ERR_BAD_PUBKEY},
      {"RsaExponentTooLarge",
       CertWith(Seq({Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 01"), Hex("05 00")}),
                     Tlv(0x03, Cat({Hex("00"), Seq({Tlv(0x02, Cat({Hex("00"), n})), Hex("02 05 01 00 00 00 01")})}))})),
       PKI_ERR_BAD_PUBKEY},
      {"RsaKeyWithoutExponent",
       CertWith(Seq({Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 01"), Hex("05 00")}),
                     Tlv(0x03, Cat({Hex("00"), Seq({Tlv(0x02, n)})}))})),
       -1},
      {"RsaEmptyBitString",
       CertWith(Seq({Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 01"), Hex("05 00")}), Hex("03 00")})), -1},
      {"NotACertificate", Hex("30 03 02 01 01"), PKI_ERR_BAD_CERT},
      {"TwoChildren", Seq({Seq({}), Seq({})}), PKI_ERR_BAD_CERT},
      {"ShortBody", Seq({Seq({Hex("02 01 01")}), Seq({}), Hex("03 01 00")}), PKI_ERR_BAD_CERT},
      {"LengthPastEnd", Hex("30 82 01 00 30 00"), PKI_ERR_BAD_CERT},
  };
  for (const Case& c : bad) {
    int32_t rc = 0;
    testing::internal::CaptureStdout();
    BlobFromCert(c.cert, &rc);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.rc) << c.name;
  }
  unsigned char buf[16];
  PKI_DATA out = {16, buf};
  EXPECT_EQ(GetPublicKeyFromCert({buf, 0}, &out), PKI_ERR_NO_CERT);
  EXPECT_EQ(GetPublicKeyFromCert({nullptr, 10}, &out), PKI_ERR_NO_CERT);
  // A buffer too small for the blob.
  const Bytes cert = CertWith(Sm2Info(ecOid, Cat({Hex("04"), x, y})));
  Exact c(cert);
  unsigned char small[131];
  PKI_DATA s = {131, small};
  EXPECT_EQ(GetPublicKeyFromCert({c.get(), c.size()}, &s), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(s.length, 131);
}

// Whatever decides a signature reads the key exactly: the encodings we write and
// nothing else.
TEST(PubKey, KeysAreReadExactly) {
  const Bytes x = Counting(32, 0x41), y = Counting(32, 0x91);
  const Bytes ecOid = Hex("06 07 2A 86 48 CE 3D 02 01");
  const Bytes rsaAlg = Seq({Hex("06 09 2A 86 48 86 F7 0D 01 01 01"), Hex("05 00")});
  const Bytes n = Modulus(128);
  const Bytes modulus = Tlv(0x02, Cat({Hex("00"), n}));
  const Bytes e = Hex("02 03 01 00 01");
  auto rsaInfo = [&](const Bytes& rsaKey) { return Seq({rsaAlg, Tlv(0x03, Cat({Hex("00"), rsaKey}))}); };
  const Bytes goodSm2 = Sm2Info(ecOid, Cat({Hex("04"), x, y}));
  const Bytes goodRsa = rsaInfo(Seq({modulus, e}));
  {
    Exact a(goodSm2), b(goodRsa);
    PKI_DATA da = a.data(), db = b.data();
    SM2PublicKeyRef ref;
    RSAPUBLICKEYBLOB blob;
    ASSERT_EQ(PubKeyDecode(&da, &ref), 0);
    ASSERT_EQ(RsaBlobFromPubKeyInfo(&db, blob), 0);
    EXPECT_EQ(blob.BitLen, 1024u);
  }
  // The long form of a short length, written by hand.
  Bytes longSm2 = goodSm2;
  longSm2.insert(longSm2.begin() + 1, 0x81);
  const struct {
    const char* name;
    Bytes info;
    bool sm2;
  } bad[] = {
      {"Sm2ThenJunk", Cat({goodSm2, Hex("00")}), true},
      {"Sm2ThenElement", Cat({goodSm2, Hex("05 00")}), true},
      {"Sm2LongFormLength", longSm2, true},
      {"Sm2ThirdElement", Seq({Seq({ecOid, Hex("06 08 2A 81 1C CF 55 01 82 2D")}), Tlv(0x03, Cat({Hex("00 04"), x, y})),
                               Hex("05 00")}),
       true},
      {"Sm2UnusedBits", Seq({Seq({ecOid}), Tlv(0x03, Cat({Hex("01 04"), x, y}))}), true},
      {"Sm2AlgorithmWithTwoParameters",
       Seq({Seq({ecOid, Hex("06 08 2A 81 1C CF 55 01 82 2D"), Hex("05 00")}), Tlv(0x03, Cat({Hex("00 04"), x, y}))}),
       true},
      {"RsaThenJunk", Cat({goodRsa, Hex("00 00")}), false},
      {"RsaKeyThenJunkInTheBitString", rsaInfo(Cat({Seq({modulus, e}), Hex("00")})), false},
      {"RsaThirdInteger", rsaInfo(Seq({modulus, e, Hex("02 01 01")})), false},
      {"RsaModulusWithoutSignOctet", rsaInfo(Seq({Tlv(0x02, n), e})), false},
      {"RsaModulusWithSuperfluousZero", rsaInfo(Seq({Tlv(0x02, Cat({Hex("00 00"), n})), e})), false},
      {"RsaExponentWithSuperfluousZero", rsaInfo(Seq({modulus, Hex("02 04 00 01 00 01")})), false},
      {"RsaNegativeExponent", rsaInfo(Seq({modulus, Hex("02 01 81")})), false},
      {"RsaLongFormLength", rsaInfo(Seq({modulus, Hex("02 81 03 01 00 01")})), false},
  };
  for (const auto& c : bad) {
    Exact info(c.info);
    PKI_DATA d = info.data();
    if (c.sm2) {
      SM2PublicKeyRef ref;
      EXPECT_EQ(PubKeyDecode(&d, &ref), PKI_ERR_BAD_PUBKEY) << c.name;
    } else {
      RSAPUBLICKEYBLOB blob;
      EXPECT_EQ(RsaBlobFromPubKeyInfo(&d, blob), PKI_ERR_BAD_PUBKEY) << c.name;
      // (In a certificate, what follows the key is the certificate's next field.)
      if (std::strstr(c.name, "ThenJunk") != nullptr) continue;
      int32_t rc = 0;
      BlobFromCert(CertWith(c.info), &rc);
      EXPECT_NE(rc, 0) << c.name;
    }
  }
}

TEST(PubKey, KeysOfFixtureCertificates) {
  struct Case {
    const char* file;
    size_t blobSize;
    uint32_t bits;  // RSA BitLen or ECC BitLen
  };
  const Case cases[] = {{"sm2_utf8.der", 132, 256},
                        {"rsa1024_sha1.der", 268, 1024},
                        {"rsa2048_sha256.der", 268, 2048},
                        {"v1.der", 268, 1024},
                        {"ca_rsa.der", 268, 2048}};
  for (const Case& c : cases) {
    const Bytes cert = Fixture(c.file);
    if (cert.empty()) GTEST_SKIP() << "fixture " << c.file << " not present";
    int32_t rc = 0;
    const Bytes blob = BlobFromCert(cert, &rc);
    ASSERT_EQ(rc, 0) << c.file;
    ASSERT_EQ(blob.size(), c.blobSize) << c.file;
    // Written back as DER, the key is the certificate's own SubjectPublicKeyInfo.
    Bytes der;
    if (c.blobSize == 132) {
      ECCPUBLICKEYBLOB ecc;
      std::memcpy(&ecc, blob.data(), sizeof ecc);
      EXPECT_EQ(ecc.BitLen, c.bits);
      SM2PublicKeyRef ref;
      EccBlobToRef(&ecc, &ref);
      der = TwoCall([&](PKI_DATA* o) { return EncodeSM2PubKeyInfo(&ref, o); });
    } else {
      RSAPUBLICKEYBLOB rsa;
      std::memcpy(&rsa, blob.data(), sizeof rsa);
      EXPECT_EQ(rsa.AlgID, SGD_RSA);
      EXPECT_EQ(rsa.BitLen, c.bits) << c.file;
      der = TwoCall([&](PKI_DATA* o) { return RsaBlobToPubKeyInfo({blob.data(), sizeof rsa}, o); });
    }
    EXPECT_NE(ToHex(cert).find(ToHex(der)), std::string::npos) << c.file;
  }
}

TEST(PubKey, DamagedCertificatesNeverReadPastTheirBytes) {
  for (const char* file : {"sm2_utf8.der", "rsa1024_sha1.der"}) {
    const Bytes good = Fixture(file);
    if (good.empty()) GTEST_SKIP() << "fixture not present";
    testing::internal::CaptureStdout();
    for (size_t n = 0; n < good.size(); n += 7) {
      int32_t rc = 0;
      BlobFromCert(Bytes(good.begin(), good.begin() + static_cast<long>(n)), &rc);
      EXPECT_NE(rc, 0) << n;
    }
    for (size_t i = 0; i < good.size(); ++i) {
      for (unsigned char v : {0x00, 0x7F, 0x81, 0x84, 0xFF}) {
        Bytes bad = good;
        bad[i] = v;
        int32_t rc = 0;
        BlobFromCert(bad, &rc);
      }
    }
    testing::internal::GetCapturedStdout();
  }
}

// ---- OpenSSL's keys and readings (native only) -----------------------------------

#ifndef _WIN32

// The hexadecimal digits of the indented block after `label` in `openssl -text` output.
std::string HexBlock(const std::string& text, const std::string& label) {
  size_t pos = text.find(label);
  if (pos == std::string::npos) return std::string();
  pos = text.find('\n', pos) + 1;
  std::string hex;
  while (pos < text.size() && text[pos] == ' ') {
    const size_t end = text.find('\n', pos);
    for (size_t i = pos; i < end; ++i) {
      const char ch = text[i];
      if (std::isxdigit(static_cast<unsigned char>(ch))) hex += static_cast<char>(std::toupper(ch));
    }
    pos = end + 1;
  }
  return hex;
}

class OpenSslKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Sh("openssl version").rc != 0) GTEST_SKIP() << "no openssl command";
  }
  std::string Path(const std::string& name) const { return tmp_.path() + "/" + name; }
  Bytes Slurp(const std::string& name) const {
    const std::string s = ruvtest::ReadFile(Path(name));
    return Bytes(s.begin(), s.end());
  }
  void Write(const std::string& name, const Bytes& b) const {
    ruvtest::WriteFile(Path(name), std::string(b.begin(), b.end()));
  }
  // Key file -> DER SubjectPublicKeyInfo (pub.der) and a certificate of it (cert.der).
  void Export(const std::string& key, const std::string& md) {
    const std::string cd = "cd '" + tmp_.path() + "' && ";
    Shell r = Sh(cd + "openssl pkey -in " + key + " -pubout -outform DER -out " + key + ".pub.der");
    ASSERT_EQ(r.rc, 0) << r.out;
    r = Sh(cd + "openssl req -x509 -new -key " + key + " " + md + " -subj /CN=peer -days 1 -outform DER -out " +
            key + ".cert.der");
    ASSERT_EQ(r.rc, 0) << r.out;
  }
  ruvtest::TempDir tmp_;
};

TEST_F(OpenSslKeys, Sm2KeysOfOpenSsl) {
  for (int round = 0; round < 3; ++round) {
    const std::string key = "sm2_" + std::to_string(round) + ".key";
    const Shell gen =
        Sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out '" + Path(key) + "'");
    ASSERT_EQ(gen.rc, 0) << gen.out;
    Export(key, "-sm3");
    const Bytes spki = Slurp(key + ".pub.der");

    // Their DER -> our record -> our DER: the same bytes.
    Exact info(spki);
    PKI_DATA d = info.data();
    uint32_t algo = 0;
    GetPubKeyAlgorithm(&d, &algo);
    EXPECT_EQ(algo, kPubKeyAlgSm2);
    SM2PublicKeyRef ref;
    ASSERT_EQ(PubKeyDecode(&d, &ref), 0);
    const Bytes ours = TwoCall([&](PKI_DATA* o) { return EncodeSM2PubKeyInfo(&ref, o); });
    EXPECT_EQ(ToHex(ours), ToHex(spki));

    // Their certificate -> our blob -> our DER: the same bytes again.
    int32_t rc = 0;
    const Bytes blobBytes = BlobFromCert(Slurp(key + ".cert.der"), &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(blobBytes.size(), sizeof(ECCPUBLICKEYBLOB));
    ECCPUBLICKEYBLOB blob;
    std::memcpy(&blob, blobBytes.data(), sizeof blob);
    SM2PublicKeyRef fromBlob;
    EccBlobToRef(&blob, &fromBlob);
    EXPECT_EQ(ToHex(TwoCall([&](PKI_DATA* o) { return EncodeSM2PubKeyInfo(&fromBlob, o); })), ToHex(spki));

    // OpenSSL reads our DER as the SM2 key it made.
    Write("ours.der", ours);
    const Shell text = Sh("openssl pkey -pubin -inform DER -in '" + Path("ours.der") + "' -text -noout");
    ASSERT_EQ(text.rc, 0) << text.out;
    EXPECT_EQ(HexBlock(text.out, "pub:"), "04" + ToHex(ref.x, 32) + ToHex(ref.y, 32)) << text.out;
    EXPECT_NE(text.out.find("ASN1 OID: SM2"), std::string::npos) << text.out;
    const Shell asn1 = Sh("openssl asn1parse -inform DER -in '" + Path("ours.der") + "'");
    EXPECT_EQ(asn1.rc, 0) << asn1.out;
    EXPECT_NE(asn1.out.find(":id-ecPublicKey"), std::string::npos) << asn1.out;
    EXPECT_NE(asn1.out.find(":sm2"), std::string::npos) << asn1.out;
  }
}

TEST_F(OpenSslKeys, RsaKeysOfOpenSsl) {
  for (const char* bits : {"1024", "2048"}) {
    const std::string key = std::string("rsa") + bits + ".key";
    const Shell gen = Sh("openssl genrsa -out '" + Path(key) + "' " + bits);
    ASSERT_EQ(gen.rc, 0) << gen.out;
    Export(key, "-sha256");
    const Bytes spki = Slurp(key + ".pub.der");
    if (std::string(bits) == "1024") {
      EXPECT_EQ(spki.size(), 162u);
    }

    Exact info(spki);
    PKI_DATA d = info.data();
    uint32_t algo = 0;
    GetPubKeyAlgorithm(&d, &algo);
    EXPECT_EQ(algo, kPubKeyAlgRsa);

    // Their certificate -> our blob -> our DER (both writers): their bytes.
    int32_t rc = 0;
    const Bytes blobBytes = BlobFromCert(Slurp(key + ".cert.der"), &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(blobBytes.size(), sizeof(RSAPUBLICKEYBLOB));
    RSAPUBLICKEYBLOB blob;
    std::memcpy(&blob, blobBytes.data(), sizeof blob);
    EXPECT_EQ(blob.BitLen, static_cast<ULONG>(std::stoi(bits)));
    const Bytes fromBlob =
        TwoCall([&](PKI_DATA* o) { return RsaBlobToPubKeyInfo({blobBytes.data(), sizeof blob}, o); });
    EXPECT_EQ(ToHex(fromBlob), ToHex(spki));
    RSAPublicKeyRef ref;
    RsaBlobToRef(&blob, &ref);
    const Bytes fromRef = TwoCall([&](PKI_DATA* o) { return EncodeRSAPubKeyInfo(&ref, o); });
    EXPECT_EQ(ToHex(fromRef), ToHex(spki));

    // OpenSSL reads our DER with their modulus and exponent.
    Write("ours.der", fromRef);
    const Shell text = Sh("openssl pkey -pubin -inform DER -in '" + Path("ours.der") + "' -text -noout");
    ASSERT_EQ(text.rc, 0) << text.out;
    const std::string modulusHex = HexBlock(text.out, "Modulus:");
    const Bytes n(blob.Modulus + 256 - blob.BitLen / 8, blob.Modulus + 256);
    EXPECT_EQ(modulusHex, "00" + ToHex(n)) << text.out;
    EXPECT_NE(text.out.find("Exponent: 65537 (0x10001)"), std::string::npos) << text.out;
    EXPECT_EQ(Sh("openssl asn1parse -inform DER -in '" + Path("ours.der") + "'").rc, 0);
  }
}
#else
TEST(OpenSslKeys, KeysOfOpenSsl) { GTEST_SKIP() << "the OpenSSL command line is checked natively"; }
#endif

}  // namespace
