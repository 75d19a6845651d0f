// Public-key encryption and RSA decryption through the exported functions, on the
// software key; OpenSSL decrypts our ciphertexts and we decrypt its.
#include <functional>
#include <string>
#include <vector>

#include "envelope_helpers.h"

using namespace ruvtest;

namespace {

// The element "执照公钥" in GBK.
const std::string kKeyOpen = "<\xD6\xB4\xD5\xD5\xB9\xAB\xD4\xBF>";
// The last escape stops at `\xBF` because `>` is not a hex digit. A character from 0-9 or a-f
// placed there would be absorbed into the escape.
const std::string kKeyClose = "</\xD6\xB4\xD5\xD5\xB9\xAB\xD4\xBF>";
// The label under which RsaPair stores the private key. Dec never names it, yet its results depend
// on what this object holds, as the oversized-object case in DecryptionRefusesWhatIsNotPkcs1
// shows.
const char kTmpKey[] = "LAB_TMPKEY";

// Fixture that gives each test a key prepared for both kinds of asymmetric algorithm and a
// logged-in user. Enc and Dec wrap the two-call convention of the exported functions: a call with
// a null output pointer reports a size, and the same call with a buffer does the work. RsaPair
// must run before a test decrypts anything, because it puts the private key in place.
class Encrypt : public E2E {
 protected:
  Key k;
  Bytes sm2Cert, sm2Spki;

  void SetUp() override {
    E2E::SetUp();
    sm2Cert = Fixture("holder_cn.cer");
    sm2Spki = CertSpki(sm2Cert);
    // An SM2 public key in SubjectPublicKeyInfo form has one fixed size: 2 bytes of outer header,
    // 21 of algorithm identifier and 68 of BIT STRING (tag, length, unused-bits octet and a
    // 65-byte uncompressed point) make 91.
    ASSERT_EQ(sm2Spki.size(), 91u);
    PrepareKey("enc", "--asym both");
    Install();
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
    // The login has to follow pkiInitApp, which fills in both handles. Without it the type-2 key
    // object could not be read, as TheKeyObjectNeedsTheUser checks.
    ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
  }

  // Encrypts through a size query and then a real call, and returns the first non-zero code. An
  // input refused by the query leaves `out` as it was. `byCert` selects the function that also
  // accepts certificates and XML text; both take the same arguments.
  int32_t Enc(const Bytes& key, const Bytes& msg, Bytes& out, bool byCert = false) {
    PKI_DATA q = {0, nullptr};
    auto fn = byCert ? api().pkiPubKeyEncryptByCert : api().pkiPubKeyEncrypt;
    int32_t rc = fn(k.hDev, k.hApp, static_cast<int32_t>(key.size()), key.data(), static_cast<int32_t>(msg.size()),
                    msg.data(), &q);
    if (rc != 0) return rc;
    out.assign(static_cast<size_t>(q.length), 0xEE);
    PKI_DATA o = {-1, out.data()};  // the incoming length is not read
    rc = fn(k.hDev, k.hApp, static_cast<int32_t>(key.size()), key.data(), static_cast<int32_t>(msg.size()), msg.data(),
            &o);
    if (rc == 0) {
      // The query gives an upper bound, not the exact size: SM2 ciphertexts vary with the DER
      // length of their coordinates, so the buffer is cut to the length actually reported.
      EXPECT_LE(o.length, q.length);
      out.resize(static_cast<size_t>(o.length));
    }
    return rc;
  }

  // The counterpart of Enc. The application handle is a parameter so that a test can pass one that
  // is not registered. The same PKI_DATA serves as both the fourth argument and the output.
  int32_t Dec(const Bytes& ct, Bytes& out, PKI_HANDLE app) {
    PKI_DATA q = {0, nullptr};
    int32_t rc = api().pkiPrivKeyDecrypt(k.hDev, app, "unused", &q, static_cast<int32_t>(ct.size()), ct.data(), &q);
    if (rc != 0) return rc;
    // One byte more than the reported size is allocated and filled with 0xEE, so a write just past
    // the plaintext shows up in the check below.
    out.assign(static_cast<size_t>(q.length) + 1, 0xEE);
    PKI_DATA o = {0, out.data()};
    rc = api().pkiPrivKeyDecrypt(k.hDev, app, "unused", &o, static_cast<int32_t>(ct.size()), ct.data(), &o);
    if (rc == 0) {
      // Unlike encryption, the decryption query must give the exact plaintext length.
      EXPECT_EQ(o.length, q.length);
      EXPECT_EQ(out.back(), 0xEE) << "written past the length";
      out.resize(static_cast<size_t>(o.length));
    }
    return rc;
  }

  // An RSA pair made by the driver; its private key becomes LAB_TMPKEY.
  void RsaPair(uint32_t bits, Bytes& spki, Bytes& privDer) {
    // Room for the larger of the two key sizes used here: a 2048-bit public key takes 294 bytes in
    // this form. Both buffers are cut to the reported lengths after the call.
    spki.assign(300, 0);
    privDer.assign(1500, 0);
    PKI_DATA p = {0, spki.data()}, s = {0, privDer.data()};
    ASSERT_EQ(api().pkiGetRsaKeyPairDer(k.hDev, k.hApp, bits, &p, &s), 0);
    spki.resize(static_cast<size_t>(p.length));
    privDer.resize(static_cast<size_t>(s.length));
    const Bytes blob = RsaPrivateBlob(privDer);
    // The blob has a fixed layout, so its size is the same for 1024 and 2048 bits.
    ASSERT_EQ(blob.size(), 1164u);
    // A test may call this more than once, as the round trip does for two key sizes, so an earlier
    // object is removed before the write. The result is ignored because the first time there is
    // nothing to delete.
    api().pkiDeleteLabel(k.hDev, k.hApp, kTmpKey, 2);
    ASSERT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, kTmpKey, 2, 0, blob.data(), static_cast<int32_t>(blob.size())), 0);
  }
};

TEST_F(Encrypt, RsaRoundTripThroughTheKeyObject) {
  for (uint32_t bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    Bytes spki, priv;
    RsaPair(bits, spki, priv);
    const int32_t kLen = static_cast<int32_t>(bits / 8);
    PKI_DATA q = {0, nullptr};
    // The longest message a 1024-bit key can take: 128 bytes less the 11 that PKCS#1 v1.5 padding
    // needs at least.
    const Bytes msg117(117, 0x5C);
    ASSERT_EQ(api().pkiPubKeyEncrypt(k.hDev, k.hApp, static_cast<int32_t>(spki.size()), spki.data(), 117,
                                     msg117.data(), &q),
              0);
    // An RSA ciphertext is as long as the modulus whatever the message, so here the query is
    // exact.
    EXPECT_EQ(q.length, kLen);
    for (const Bytes& msg : {ToBytes("k"), ToBytes("0123456789abcdef"), msg117}) {
      Bytes c1, c2, back;
      ASSERT_EQ(Enc(spki, msg, c1), 0);
      ASSERT_EQ(Enc(spki, msg, c2), 0);
      EXPECT_EQ(c1.size(), static_cast<size_t>(kLen));
      EXPECT_NE(c1, c2) << "the padding is random";
      ASSERT_EQ(Dec(c1, back, k.hApp), 0);
      EXPECT_EQ(back, msg);
    }
    Bytes c;
    // The limit of 117 does not grow with the key: 118 bytes are refused for 2048 bits too, where
    // the padding would leave room for 256 - 11 = 245.
    EXPECT_EQ(Enc(spki, Bytes(118, 1), c), PKI_ERR_BAD_ARGUMENT);
  }
}

TEST_F(Encrypt, Sm2CiphertextIsSm2Cipher) {
  bool sawSignOctet = false;
  for (int i = 0; i < 24; ++i) {
    // Lengths run from 1 to 1 + 23 * 5 = 116, just inside the limit of 117.
    const Bytes msg(static_cast<size_t>(1 + i * 5), static_cast<unsigned char>(i));
    PKI_DATA q = {0, nullptr};
    ASSERT_EQ(api().pkiPubKeyEncrypt(k.hDev, k.hApp, static_cast<int32_t>(sm2Spki.size()), sm2Spki.data(),
                                     static_cast<int32_t>(msg.size()), msg.data(), &q),
              0);
    // The 109 bytes are the most that the DER structure can add: 35 for each coordinate with a
    // sign octet, 34 for the hash, 2 for the header of C2 and 3 for the outer header.
    EXPECT_EQ(q.length, static_cast<int32_t>(msg.size()) + 109);
    Bytes c;
    ASSERT_EQ(Enc(sm2Spki, msg, c), 0);
    Sm2CipherParts p;
    ASSERT_TRUE(SplitSm2Cipher(c, p)) << HexOf(c);
    EXPECT_EQ(p.hash.size(), 32u);
    EXPECT_EQ(p.c2.size(), msg.size());
    EXPECT_TRUE(MinimalInteger(p.x) && MinimalInteger(p.y));
    // DER puts a 00 before an integer whose top bit is set, so a 32-byte x becomes 33 octets. That
    // happens for about half of all points, and 24 encryptions without one have a chance of about
    // 1 in 16 million.
    if (p.x.size() == 33) sawSignOctet = true;
  }
  EXPECT_TRUE(sawSignOctet) << "no x of 0x80 or above in 24 encryptions";
  Bytes c;
  EXPECT_EQ(Enc(sm2Spki, Bytes(117, 7), c), 0);
  // SM2 has no padding that would impose this, but the same limit of 117 bytes applies.
  EXPECT_EQ(Enc(sm2Spki, Bytes(118, 7), c), PKI_ERR_BAD_ARGUMENT);
}

TEST_F(Encrypt, KeyFormsOfByCert) {
  Bytes spki2048, priv;
  RsaPair(2048, spki2048, priv);
  // At 294 bytes the key stays under the 300 above which the input is taken for a certificate, so
  // it is used as a bare key.
  ASSERT_EQ(spki2048.size(), 294u);
  const Bytes msg = ToBytes("session key 16 b");
  Bytes c, back;
  ASSERT_EQ(Enc(spki2048, msg, c, true), 0);
  EXPECT_EQ(c.size(), 256u);
  ASSERT_EQ(Dec(c, back, k.hApp), 0);
  EXPECT_EQ(back, msg);

  // A certificate (over 300 bytes) gives its key; so does the Base64 text form.
  ASSERT_GT(sm2Cert.size(), 300u);
  ASSERT_EQ(Enc(sm2Cert, msg, c, true), 0);
  Sm2CipherParts p;
  EXPECT_TRUE(SplitSm2Cipher(c, p));
  PKI_DATA b64q = {0, nullptr};
  ASSERT_EQ(api().pkiBase64Encode(static_cast<int32_t>(sm2Spki.size()), sm2Spki.data(), &b64q), 0);
  std::string b64(static_cast<size_t>(b64q.length) + 1, '\0');
  // The buffer is one byte longer than the queried length passed here as its size; the resize
  // afterwards drops whatever is spare.
  PKI_DATA b64o = {b64q.length, reinterpret_cast<unsigned char*>(&b64[0])};
  ASSERT_EQ(api().pkiBase64Encode(static_cast<int32_t>(sm2Spki.size()), sm2Spki.data(), &b64o), 0);
  b64.resize(static_cast<size_t>(b64o.length));
  const std::string xml = "<licence>" + kKeyOpen + b64 + kKeyClose + "</licence>";
  // The terminating NUL is part of the argument and counted in the key length.
  ASSERT_EQ(Enc(ToBytes(xml + '\0'), msg, c, true), 0);
  EXPECT_TRUE(SplitSm2Cipher(c, p));

  // Each text breaks one thing: the closing tag, the opening tag, the distance to the element, or
  // the Base64 alphabet. The third has both tags, yet 2100 spaces before them earn a bad-argument
  // code instead of an XML one.
  struct Case {
    std::string text;
    int32_t rc;
  } cases[] = {
      {"<licence>" + kKeyOpen + b64 + "</licence>", PKI_ERR_XML_NO_CLOSE},
      {"<licence>" + b64 + kKeyClose, PKI_ERR_XML_NO_OPEN},
      {"<a>" + std::string(2100, ' ') + kKeyOpen + b64 + kKeyClose, PKI_ERR_BAD_ARGUMENT},
      {kKeyOpen + "@@@@" + kKeyClose, PKI_ERR_BASE64_CHAR},
  };
  for (const Case& t : cases) EXPECT_EQ(Enc(ToBytes(t.text + '\0'), msg, c, true), t.rc) << t.text.substr(0, 40);
  EXPECT_TRUE(LogHas("razuze.cpp pkiPubKeyEncryptByCert==>parseXML,ret=-140017\n")) << Log();
  // A certificate that does not parse.
  Bytes junk(400, 0x30);
  // With 400 bytes the input is long enough to count as a certificate, and 0x30 is the SEQUENCE
  // tag, so the failure comes from the certificate parser.
  EXPECT_EQ(Enc(junk, msg, c, true), PKI_ERR_BAD_CERT);
  EXPECT_TRUE(LogHas("razuze.cpp pkiPubKeyEncryptByCert==>certparser.Parse,ret=-140020\n")) << Log();
}

TEST_F(Encrypt, TheKeyObjectNeedsTheUser) {
  Bytes spki, priv;
  RsaPair(1024, spki, priv);
  Bytes c, back;
  ASSERT_EQ(Enc(spki, ToBytes("abc"), c), 0);
  const Bytes other = ToBytes("an ordinary file");
  ASSERT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, "LAB_NOTE", 3, 0, other.data(), static_cast<int32_t>(other.size())), 0);
  ASSERT_EQ(api().pkiLogout(k.hDev, k.hApp), 0);
  // Type-2 files are the user's only; other files keep their rights.
  EXPECT_EQ(Dec(c, back, k.hApp), static_cast<int32_t>(SAR_USER_NOT_LOGGED_IN));
  Bytes blob(1164);
  uint32_t len = 1164;
  EXPECT_EQ(api().pkiReadLabel(k.hDev, k.hApp, kTmpKey, 2, blob.data(), &len), static_cast<int32_t>(SAR_USER_NOT_LOGGED_IN));
  Bytes note(64);
  // The length is passed by pointer and the refused read above had access to it, so the capacity
  // is set again.
  len = 64;
  EXPECT_EQ(api().pkiReadLabel(k.hDev, k.hApp, "LAB_NOTE", 3, note.data(), &len), 0);
  ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
  // The ciphertext made before the logout still decrypts: logging in again is enough, and the
  // stored key need not be rewritten.
  ASSERT_EQ(Dec(c, back, k.hApp), 0);
  EXPECT_EQ(back, ToBytes("abc"));
}

TEST_F(Encrypt, RsaKeysTheBlockCannotTake) {
  Bytes spki, priv;
  RsaPair(1024, spki, priv);
  const Bytes msg(16, 0x42);
  const Bytes mod257(257, 0xC1);
  // The limits behind the rows: a modulus of at most 256 bytes, an exponent of at most 4 octets,
  // and a modulus of at least message + 11 bytes. For the last, 16 + 11 = 27 is one more than the
  // 26 given.
  struct Case {
    const char* what;
    Bytes key;
    int32_t rc;
  } cases[] = {
      {"modulus of 257 bytes", RsaSpki(mod257, {0x01, 0x00, 0x01}), PKI_ERR_BAD_PUBKEY},
      {"exponent of 5 octets", RsaSpki(Bytes(128, 0xC1), {0x01, 0x00, 0x00, 0x00, 0x01}), PKI_ERR_BAD_PUBKEY},
      {"modulus shorter than the message + 11", RsaSpki(Bytes(26, 0xC1), {0x01, 0x00, 0x01}), PKI_ERR_BAD_ARGUMENT},
      {"bytes after the key", Cat({spki, {0x00}}), PKI_ERR_BAD_PUBKEY},
      {"unused bits", [&] { Bytes b = spki; b[21] = 0x01; return b; }(), PKI_ERR_CODEC},
  };
  // Guards the offset that the "unused bits" row changes. A 3-byte outer header and a 15-byte
  // algorithm identifier put the BIT STRING tag at 18, its two length bytes at 19 and 20, and the
  // unused-bits octet at 21.
  ASSERT_EQ(spki[18], 0x03);  // BIT STRING 03 81 8D 00 ...
  for (const Case& t : cases) {
    PKI_DATA q = {0, nullptr};
    // The output pointer is null, so these keys must be refused by the size query already.
    EXPECT_EQ(api().pkiPubKeyEncrypt(k.hDev, k.hApp, static_cast<int32_t>(t.key.size()), t.key.data(),
                                     static_cast<int32_t>(msg.size()), msg.data(), &q),
              t.rc)
        << t.what;
  }
}

TEST_F(Encrypt, DecryptionRefusesWhatIsNotPkcs1) {
  Bytes spki, priv;
  RsaPair(1024, spki, priv);
  Bytes back;
  // 1^d = 1: the block 00 .. 00 01 has no 00 02.
  Bytes one(128, 0);
  one[0] = 1;  // least significant byte first
  EXPECT_EQ(Dec(one, back, k.hApp), PKI_ERR_BAD_PADDING);
  Bytes c;
  ASSERT_EQ(Enc(spki, ToBytes("abc"), c), 0);
  // One byte more than the 256 of the largest modulus.
  EXPECT_EQ(Dec(Bytes(257, 1), back, k.hApp), PKI_ERR_BAD_ARGUMENT);
  PKI_DATA o = {0, nullptr};
  // The label name is not used to find the key, but it is still checked: null is refused here, and
  // so is a name of 256 characters below.
  EXPECT_EQ(api().pkiPrivKeyDecrypt(k.hDev, k.hApp, nullptr, &o, static_cast<int32_t>(c.size()), c.data(), &o),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiPrivKeyDecrypt(k.hDev, k.hApp, "x", nullptr, static_cast<int32_t>(c.size()), c.data(), &o),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiPrivKeyDecrypt(k.hDev, k.hApp, std::string(256, 'x').c_str(), &o,
                                    static_cast<int32_t>(c.size()), c.data(), &o),
            PKI_ERR_BAD_ARGUMENT);
  // The key object is read through the device, but the driver is looked up by
  // application: without one the lookup's code comes back.
  EXPECT_EQ(Dec(c, back, 0), PKI_ERR_NOT_REGISTERED);
  // A key object larger than the blob is refused.
  api().pkiDeleteLabel(k.hDev, k.hApp, kTmpKey, 2);
  // One byte more than the 1164 of a private key blob.
  const Bytes big(1165, 1);
  ASSERT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, kTmpKey, 2, 0, big.data(), static_cast<int32_t>(big.size())), 0);
  EXPECT_EQ(Dec(c, back, k.hApp), PKI_ERR_BAD_ARGUMENT);
}

// A negative length and a null pointer with a length, for the key, the message
// and the ciphertext, each refused as bad input; the size queries of the same
// calls with the arguments intact answer.
TEST_F(Encrypt, NegativeLengthsAndNullPointersAreRefused) {
  // No row expects this ciphertext to decrypt, so its bytes do not matter and no key object is
  // written in this test.
  const Bytes msg = ToBytes("abc"), ct(128, 0x5A);
  const int32_t spkiLen = static_cast<int32_t>(sm2Spki.size()), certLen = static_cast<int32_t>(sm2Cert.size());
  PKI_DATA q = {0, nullptr}, reserved = {0, nullptr};
  // Length and pointer are separate parameters, so a row can spoil one and keep the other valid.
  auto enc = [&](int32_t keyLen, const Bytes* key, int32_t msgLen, const Bytes* m) {
    return api().pkiPubKeyEncrypt(k.hDev, k.hApp, keyLen, key ? key->data() : nullptr, msgLen,
                                  m ? m->data() : nullptr, &q);
  };
  auto byCert = [&](int32_t keyLen, const Bytes* key, int32_t msgLen, const Bytes* m) {
    return api().pkiPubKeyEncryptByCert(k.hDev, k.hApp, keyLen, key ? key->data() : nullptr, msgLen,
                                        m ? m->data() : nullptr, &q);
  };
  auto dec = [&](int32_t n, const Bytes* c) {
    return api().pkiPrivKeyDecrypt(k.hDev, k.hApp, "unused", &reserved, n, c ? c->data() : nullptr, &q);
  };
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t rc;
  } cases[] = {
      {"encrypt", [&] { return enc(spkiLen, &sm2Spki, 3, &msg); }, 0},
      {"encrypt, key length -1", [&] { return enc(-1, &sm2Spki, 3, &msg); }, PKI_ERR_BAD_ARGUMENT},
      {"encrypt, no key, length", [&] { return enc(spkiLen, nullptr, 3, &msg); }, PKI_ERR_BAD_ARGUMENT},
      {"encrypt, message length -1", [&] { return enc(spkiLen, &sm2Spki, -1, &msg); }, PKI_ERR_BAD_ARGUMENT},
      {"encrypt, no message, length", [&] { return enc(spkiLen, &sm2Spki, 3, nullptr); }, PKI_ERR_BAD_ARGUMENT},
      {"by certificate", [&] { return byCert(certLen, &sm2Cert, 3, &msg); }, 0},
      {"by certificate, length -1", [&] { return byCert(-1, &sm2Cert, 3, &msg); }, PKI_ERR_BAD_ARGUMENT},
      {"by certificate, none, length", [&] { return byCert(certLen, nullptr, 3, &msg); }, PKI_ERR_BAD_ARGUMENT},
      {"by certificate, message length -1", [&] { return byCert(certLen, &sm2Cert, -1, &msg); },
       PKI_ERR_BAD_ARGUMENT},
      {"by certificate, no message, length", [&] { return byCert(certLen, &sm2Cert, 3, nullptr); },
       PKI_ERR_BAD_ARGUMENT},
      {"decrypt, length -1", [&] { return dec(-1, &ct); }, PKI_ERR_BAD_ARGUMENT},
      {"decrypt, none, length", [&] { return dec(128, nullptr); }, PKI_ERR_BAD_ARGUMENT},
  };
  for (const Case& t : cases) {
    // The lambdas share `q` by reference and a successful query leaves a length in it, so each row
    // starts from a clean size query.
    q = PKI_DATA{0, nullptr};
    EXPECT_EQ(t.call(), t.rc) << t.what;
  }
}

TEST_F(Encrypt, DriverFailuresComeBack) {
  Bytes spki, priv;
  RsaPair(1024, spki, priv);
  Bytes c, back;
  ASSERT_EQ(Enc(spki, ToBytes("abc"), c), 0);
  // `sm2` picks the key to encrypt with, `decrypt` picks Dec over Enc, and a null `line` skips the
  // log check. The log prints codes in decimal: 167772161 is 0x0A000001, SAR_FAIL.
  struct Case {
    const char* entry;
    bool sm2;
    bool decrypt;
    const char* line;
  } cases[] = {
      {"SKF_ExtRSAPubKeyOperation", false, false, "razuze.cpp pkiPubKeyEncrypt==>SKF_ExtRSAPubKeyOperation,ret=167772161\n"},
      {"SKF_GenRandom", false, false, "razuze.cpp pkiPubKeyEncrypt==>SKF_GenRandom,ret=167772161\n"},
      {"SKF_ExtECCEncrypt", true, false, "razuze.cpp pkiPubKeyEncrypt==>SKF_ExtECCEncrypt,ret=167772161\n"},
      {"SKF_ExtRSAPriKeyOperation", false, true, nullptr},
  };
  for (const Case& t : cases) {
    SetKeyFault(t.entry, SAR_FAIL, 1);
    int32_t rc = t.decrypt ? Dec(c, back, k.hApp) : Enc(t.sm2 ? sm2Spki : spki, ToBytes("abc"), back);
    EXPECT_EQ(rc, static_cast<int32_t>(SAR_FAIL)) << t.entry;
    if (t.line) {
      EXPECT_TRUE(LogHas(t.line)) << t.entry << Log();
    }
  }
  // Without a registered device.
  PKI_DATA o = {0, nullptr};
  // The device handle is valid and only the application is unknown. The message is just three
  // bytes borrowed from the ciphertext; their content plays no part.
  EXPECT_EQ(api().pkiPubKeyEncrypt(k.hDev, 12345, static_cast<int32_t>(spki.size()), spki.data(), 3, c.data(), &o),
            PKI_ERR_NOT_REGISTERED);
  EXPECT_TRUE(LogHas("razuze.cpp pkiPubKeyEncrypt==>SearchApiHandleForHash(链表中查询设备失败),ret=-140015\n")) << Log();
}

TEST_F(Encrypt, OpenSslDecryptsOursAndWeDecryptItsRsa) {
  if (!HaveOpenSsl()) GTEST_SKIP() << "no openssl";
  TempDir t;
  const std::string d = t.path() + "/";
  Bytes spki, priv;
  RsaPair(2048, spki, priv);
  WriteBytes(d + "rsa.der", priv);
  WriteBytes(d + "pub.der", spki);
  const Bytes msg = ToBytes("a session key of 24 byte");
  Bytes c;
  ASSERT_EQ(Enc(spki, msg, c), 0);
  // The library writes RSA ciphertexts least significant byte first, while OpenSSL expects the
  // most significant first. The same reversal is needed for what OpenSSL produces below.
  WriteBytes(d + "rsa.ct", Reversed(c));
  std::string out;
  ASSERT_EQ(Shell("openssl pkeyutl -decrypt -inkey " + d + "rsa.der -keyform DER -in " + d + "rsa.ct -out " + d +
                      "rsa.pt",
                  &out),
            0)
      << out;
  EXPECT_EQ(ReadBytes(d + "rsa.pt"), msg);

  WriteBytes(d + "msg", msg);
  ASSERT_EQ(Shell("openssl pkeyutl -encrypt -pubin -inkey " + d + "pub.der -keyform DER -in " + d + "msg -out " + d +
                      "theirs.ct",
                  &out),
            0)
      << out;
  Bytes back;
  ASSERT_EQ(Dec(Reversed(ReadBytes(d + "theirs.ct")), back, k.hApp), 0);
  EXPECT_EQ(back, msg);

  // Blocks that are not EME-PKCS1-v1_5, encrypted raw by OpenSSL: refused, nothing written.
  Bytes shortPad(256, 0x11), noZero(256, 0x11), typeOne(256, 0x11);
  // A leading zero keeps each block, read as a number, below the modulus; raw RSA refuses anything
  // larger.
  shortPad[0] = noZero[0] = typeOne[0] = 0;
  shortPad[1] = noZero[1] = 2;
  typeOne[1] = 1;
  // The padding then covers indexes 2 to 8, one byte short of the minimum of 8. `noZero` keeps
  // 0x11 to its end, so it has no separator, and `typeOne` is well formed except for its block
  // type.
  shortPad[9] = 0;   // seven padding bytes
  typeOne[100] = 0;
  for (const Bytes& block : {shortPad, noZero, typeOne}) {
    WriteBytes(d + "block", block);
    ASSERT_EQ(Shell("openssl pkeyutl -encrypt -pubin -inkey " + d + "pub.der -keyform DER -pkeyopt "
                    "rsa_padding_mode:none -in " + d + "block -out " + d + "raw.ct", &out), 0) << out;
    EXPECT_EQ(Dec(Reversed(ReadBytes(d + "raw.ct")), back, k.hApp), PKI_ERR_BAD_PADDING);
  }

  // SM2: OpenSSL reads our SM2Cipher with the recipient's private key.
  ASSERT_EQ(Enc(sm2Cert, msg, c, true), 0);
  // No reversal here: an SM2Cipher is a DER structure and goes to OpenSSL as it is.
  WriteBytes(d + "sm2.ct", c);
  ASSERT_EQ(Shell("openssl pkeyutl -decrypt -inkey \"" + std::string(RUV_SOURCE_DIR) +
                      "/tests/e2e/fixtures/holder_cn.key.pem\" -in " + d + "sm2.ct -out " + d + "sm2.pt",
                  &out),
            0)
      << out;
  EXPECT_EQ(ReadBytes(d + "sm2.pt"), msg);
}

}  // namespace
