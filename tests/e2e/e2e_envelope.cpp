// Sealing and opening envelopes through the exported functions, on a software key
// holding the recipient's encryption key pair (SM2 or RSA). OpenSSL unwraps our
// session keys and decrypts our contents; envelopes written by the test's own
// encoder open with the library.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "envelope_helpers.h"

using namespace ruvtest;

namespace {

constexpr int32_t kSsf33 = 9, kSm1 = 0x6614, k3Des = 0x6603, kRc4 = 0x6801;
const char kLabel[] = "LAB_USERCERT_ENC";

// One value of the test parameter. File names are relative to the e2e fixture directory, which is
// why one of them climbs out of it.
struct Recipient {
  const char* name;
  const char* key;   // fixture of the encryption key pair
  const char* cert;  // its certificate
  const char* other; // a certificate of the same kind that the key does not hold
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Recipient& r, std::ostream* os) { *os << r.name; }

const Recipient kSm2 = {"sm2", "holder_cn.key.pem", "holder_cn.cer", "../../fixtures/licence_sm2.der"};
const Recipient kRsa = {"rsa", "holder_rsa_enc.key.der", "holder_rsa_enc.cer", "holder_rsa.cer"};

class Envelope : public E2E, public ::testing::WithParamInterface<Recipient> {
 protected:
  Key k;
  Bytes cert, other, sm2Cert, rsaCert;

  void SetUp() override {
    E2E::SetUp();
    const Recipient& r = GetParam();
    cert = Fixture(r.cert);
    other = Fixture(r.other);
    sm2Cert = Fixture(kSm2.cert);
    rsaCert = Fixture(kRsa.cert);
    // The key pair is imported in the callback, before Install and pkiInitApp, so the application
    // already holds the recipient's key when it is opened. The tool takes the PIN from the
    // environment, and the variable is removed again straight after the import.
    PrepareKey("env", "--asym both", [&] {
      const std::string dir = std::string(RUV_SOURCE_DIR) + "/tests/e2e/fixtures/";
      SetEnv("SOFTKEY_USER_PIN", kUserPin);
      std::string out;
      EXPECT_EQ(Tool(std::string("import env --app ") + kApp + " --container LAB_USERCERT --slot enc --key \"" + dir +
                         r.key + "\" --cert \"" + dir + r.cert + "\"",
                     &out),
                0)
          << out;
      UnsetEnv("SOFTKEY_USER_PIN");
    });
    Install();
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  }

  bool IsSm2() const { return std::string(GetParam().name) == "sm2"; }

  // Size query, then sealing into a buffer of that capacity.
  int32_t Seal(bool p7, const std::vector<Bytes>& certs, int32_t code, const Bytes& data, Bytes& out) {
    std::vector<PKI_DATA> list;
    // The entries point into certs without copying, so certs must outlive both calls. The cast is
    // needed only because PKI_DATA holds a non-const pointer.
    for (const Bytes& c : certs) list.push_back(PKI_DATA{static_cast<int32_t>(c.size()), const_cast<unsigned char*>(c.data())});
    // Query and sealing go through one lambda, so their arguments cannot differ. The PKCS#7
    // function takes a single certificate and gets the first; the plain flavour uses
    // pkiSealEnvelope for one certificate and pkiSealEnvelopeEx for any other number.
    auto call = [&](PKI_DATA* o) {
      if (p7)
        return api().pkiSealEnvelopeForPKCS7(k.hDev, k.hApp, list[0].length, list[0].value, code,
                                             static_cast<int32_t>(data.size()), data.data(), o);
      if (certs.size() == 1)
        return api().pkiSealEnvelope(k.hDev, k.hApp, list[0].length, list[0].value, code,
                                     static_cast<int32_t>(data.size()), data.data(), o);
      return api().pkiSealEnvelopeEx(k.hDev, k.hApp, list.data(), static_cast<int32_t>(list.size()), code,
                                     static_cast<int32_t>(data.size()), data.data(), o);
    };
    PKI_DATA q = {0, nullptr};
    int32_t rc = call(&q);
    if (rc != 0) return rc;
    // Eight guard bytes follow the capacity. Here the incoming length does count: o.length tells
    // the library how much it may write, and the loop below checks that the guard is untouched.
    out.assign(static_cast<size_t>(q.length) + 8, 0xEE);
    PKI_DATA o = {q.length, out.data()};
    rc = call(&o);
    if (rc != 0) return rc;
    EXPECT_LE(o.length, q.length) << "the size query is a bound";
    for (size_t i = static_cast<size_t>(q.length); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "past the capacity";
    out.resize(static_cast<size_t>(o.length));
    return 0;
  }

  // Asks for the size, then opens, with the PIN passed to both calls. A failure of either comes
  // back unchanged, so a test can expect one code without caring which call gave it.
  int32_t Open(bool p7, const Bytes& msg, Bytes& out, const char* pin = kUserPin) {
    auto fn = p7 ? api().pkiOpenEnvelopeForPKCS7 : api().pkiOpenEnvelope;
    PKI_DATA q = {0, nullptr};
    int32_t rc = fn(k.hDev, k.hApp, kLabel, pin, static_cast<int32_t>(msg.size()), msg.data(), &q);
    if (rc != 0) return rc;
    // The byte at index q.length is a guard and must still be 0xEE after the call.
    out.assign(static_cast<size_t>(q.length) + 1, 0xEE);
    PKI_DATA o = {0, out.data()};
    rc = fn(k.hDev, k.hApp, kLabel, pin, static_cast<int32_t>(msg.size()), msg.data(), &o);
    if (rc != 0) return rc;
    EXPECT_LE(o.length, q.length);
    EXPECT_EQ(out.back(), 0xEE);
    // One byte beyond the data is kept on purpose, so that tests can look for the terminating
    // zero. Callers therefore compare the data up to end() - 1.
    out.resize(static_cast<size_t>(o.length) + 1);
    return 0;
  }

  // The recipient entries and the encrypted content of a message, read by the test.
  struct Parsed {
    std::vector<Bytes> keys;
    Bytes algParams, content;
    size_t algChildren = 0;
  };
  // Walks down ContentInfo, the [0] wrapper and EnvelopedData, and returns false at the first
  // level with an unexpected number of children. Keys are appended, so p has to be a fresh object
  // for each message.
  static bool ParseMessage(const Bytes& msg, Parsed& p) {
    Tlv info;
    // The outer element must span the whole message; trailing bytes count as a failure.
    if (!ReadTlv(msg.data(), msg.size(), info) || info.total != msg.size()) return false;
    auto top = Children(info);
    if (top.size() != 2) return false;
    auto inner = Children(top[1]);
    if (inner.size() != 1) return false;
    auto env = Children(inner[0]);
    if (env.size() != 3) return false;
    for (const Tlv& ri : Children(env[1])) {
      auto f = Children(ri);
      // A recipient entry is version, issuer with serial number, key algorithm and encrypted key,
      // so the key is at index 3.
      if (f.size() != 4) return false;
      p.keys.emplace_back(f[3].content, f[3].content + f[3].length);
    }
    auto eci = Children(env[2]);
    // 0x80 is a primitive [0]: the ciphertext stands directly in the element, not in a nested
    // OCTET STRING.
    if (eci.size() != 3 || eci[2].id != 0x80) return false;
    auto alg = Children(eci[1]);
    p.algChildren = alg.size();
    if (alg.size() == 2) p.algParams.assign(alg[1].content, alg[1].content + alg[1].length);
    p.content.assign(eci[2].content, eci[2].content + eci[2].length);
    return true;
  }

  // A RecipientInfo of the test's own encoder: the session key wrapped for
  // `recipient`, named by its issuer (or `issuer` instead) and serial number.
  static Bytes RecipientInfo(bool p7, const Bytes& recipient, const Bytes& wrapped, const Bytes* issuer = nullptr) {
    Tlv c;
    EXPECT_TRUE(ReadTlv(recipient.data(), recipient.size(), c));
    auto tbs = Children(Children(c)[0]);
    const size_t v = tbs[0].id == 0xA0 ? 1 : 0;
    auto whole = [](const Tlv& t) { return Bytes(t.content - (t.total - t.length), t.content + t.length); };
    const Bytes serial = whole(tbs[v]), sigAlg = whole(tbs[v + 1]), name = issuer ? *issuer : whole(tbs[v + 2]);
    // rsaEncryption for RSA certificates, the SM2 identifier as it is.
    Bytes kea = sigAlg;
    if (kea.size() == 15) kea = FromHex("300D06092A864886F70D0101010500");
    const Bytes key = p7 ? wrapped : Cat({Bytes(12, 0), wrapped});
    return Der(0x30, Cat({FromHex("020101"), Der(0x30, Cat({name, serial})), kea, Der(0x04, key)}));
  }
  // The envelope of the test's own encoder around RecipientInfos, content already
  // encrypted; `after` follows the encrypted content inside the EnvelopedData.
  static Bytes EnvelopeOf(bool p7, const std::vector<Bytes>& infos, int32_t code, const Bytes& content,
                          const Bytes& after = Bytes()) {
    const Bytes oidEnv = FromHex("06092A864886F70D010703");
    const unsigned char last = code == kSsf33 ? 8 : code == k3Des ? 7 : code == kSm1 ? 14 : 4;
    Bytes algOid = FromHex("06082A864886F70D03");
    algOid.push_back(last);
    const Bytes alg = p7 ? Der(0x30, Cat({algOid, Der(0x04, Bytes(code == k3Des ? 8 : 16, 0))})) : Der(0x30, algOid);
    const Bytes eci = Der(0x30, Cat({oidEnv, alg, Der(0x80, content)}));
    Bytes set;
    for (const Bytes& i : infos) set.insert(set.end(), i.begin(), i.end());
    return Der(0x30, Cat({oidEnv, Der(0xA0, Der(0x30, Cat({FromHex("020101"), Der(0x31, set), eci, after})))}));
  }
  static Bytes Envelope1(bool p7, const Bytes& recipient, const Bytes& wrapped, int32_t code, const Bytes& content) {
    return EnvelopeOf(p7, {RecipientInfo(p7, recipient, wrapped)}, code, content);
  }

  // The session key wrapped for this token's certificate, as a recipient gets it.
  Bytes Wrap(const Bytes& session) {
    // 300 bytes cover both kinds: 256 for a 2048-bit RSA block, and at most 65 + 109 = 174 for the
    // longest session key wrapped with SM2 here.
    Bytes out(300);
    PKI_DATA o = {0, out.data()};
    EXPECT_EQ(api().pkiPubKeyEncryptByCert(k.hDev, k.hApp, static_cast<int32_t>(cert.size()), cert.data(),
                                           static_cast<int32_t>(session.size()), session.data(), &o),
              0);
    out.resize(static_cast<size_t>(o.length));
    return out;
  }
  // Raw ECB of whole blocks (the library pads; the first blocks are raw).
  Bytes Ecb(int32_t code, const Bytes& key, const Bytes& blocks) {
    // The library adds a padding block of its own, so there is room for more than the input.
    // Cutting the result back to the input length drops that block, and since ECB encrypts each
    // block separately the remaining ones are unaffected. The caller thus decides what the last
    // plaintext block looks like.
    Bytes out(blocks.size() + 32);
    PKI_DATA o = {0, out.data()};
    EXPECT_EQ(api().pkiSymmCryptData(k.hDev, k.hApp, 1, code, static_cast<int32_t>(key.size()), key.data(),
                                     static_cast<int32_t>(blocks.size()), blocks.data(), &o),
              0);
    out.resize(blocks.size());
    return out;
  }
};

TEST_P(Envelope, SealAndOpenEveryCode) {
  struct Case {
    bool p7;
    int32_t code;
    // Block ciphers always add padding: 5 bytes become 16, or 8 with 3DES, and 16 become 32
    // because a full block gains another one. RC4 is a stream cipher and leaves 5 as 5.
    size_t n, encrypted;
  } cases[] = {
      {false, kSsf33, 5, 16}, {false, kSsf33, 16, 32}, {false, kSm1, 1000, 1008}, {false, k3Des, 5, 8},
      {true, kSsf33, 5, 16},  {true, kSm1, 32, 48},    {true, k3Des, 13, 16},     {true, kRc4, 5, 5},
      // More than the key's streaming buffer: one SKF_Encrypt / SKF_Decrypt in place.
      {false, kSm1, (2u << 20) + 3, (2u << 20) + 16},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::to_string(t.p7) + "/" + std::to_string(t.code) + "/" + std::to_string(t.n));
    Bytes data(t.n);
    for (size_t i = 0; i < t.n; ++i) data[i] = static_cast<unsigned char>(i + 3);
    Bytes msg, back;
    ASSERT_EQ(Seal(t.p7, {cert}, t.code, data, msg), 0);
    Parsed p;
    ASSERT_TRUE(ParseMessage(msg, p));
    // Compares the ciphertext inside the message, so wrong padding shows up even where sealing and
    // opening would agree with each other.
    EXPECT_EQ(p.content.size(), t.encrypted);
    ASSERT_EQ(p.keys.size(), 1u);
    if (t.p7) {
      EXPECT_EQ(p.algChildren, 2u);
      EXPECT_EQ(p.algParams.size(), t.code == k3Des ? 8u : 16u);
    } else {
      EXPECT_EQ(p.algChildren, 1u);
      // The twelve zero bytes are the plain flavour's prefix, the same that Envelope1 writes.
      EXPECT_EQ(Bytes(p.keys[0].begin(), p.keys[0].begin() + 12), Bytes(12, 0));
    }
    ASSERT_EQ(Open(t.p7, msg, back), 0);
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
    if (t.code != kRc4) {
      EXPECT_EQ(back.back(), 0) << "a zero byte after the data";
    }
  }
}

TEST_P(Envelope, TwoRecipientsAndTheFlavoursDoNotMix) {
  const Bytes data = ToBytes("for two recipients");
  Bytes msg, back;
  // The token holds only one of the two keys: the first entry's in the SM2 run, the second's in
  // the RSA run. Opening thus has to find its own entry and cannot just take the first.
  ASSERT_EQ(Seal(false, {sm2Cert, rsaCert}, kSm1, data, msg), 0);
  Parsed p;
  ASSERT_TRUE(ParseMessage(msg, p));
  ASSERT_EQ(p.keys.size(), 2u);
  for (const Bytes& key : p.keys) EXPECT_EQ(Bytes(key.begin(), key.begin() + 12), Bytes(12, 0));
  ASSERT_EQ(Open(false, msg, back), 0);
  EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);

  // RC4 and the 32-byte block codes are the PKCS#7 envelope's only.
  ASSERT_EQ(Seal(false, {cert}, kRc4, data, msg), 0);
  // Sealing with RC4 succeeds in the plain flavour; it is the opening that refuses the code.
  EXPECT_EQ(Open(false, msg, back), PKI_ERR_BAD_ARGUMENT);
  // Someone else's envelope, and a message that is no envelope.
  ASSERT_EQ(Seal(false, {other}, kSm1, data, msg), 0);
  EXPECT_EQ(Open(false, msg, back), PKI_ERR_NO_MATCHING_PARTY);
  ASSERT_EQ(Seal(true, {other}, kSm1, data, msg), 0);
  EXPECT_EQ(Open(true, msg, back), PKI_ERR_NO_MATCHING_PARTY);
  // Well-formed, but its content type ends in 02 (signed data) where an envelope has 03. The error
  // must therefore be about the type and not about the encoding, unlike the next message, which
  // has a NULL where the type belongs.
  const Bytes signedData = FromHex("3011" "06092A864886F70D010702" "A004" "30020500");
  EXPECT_EQ(Open(false, signedData, back), PKI_ERR_NOT_ENVELOPED);
  EXPECT_EQ(Open(true, signedData, back), PKI_ERR_NOT_ENVELOPED);
  const Bytes notDer = FromHex("300500");
  EXPECT_EQ(Open(false, notDer, back), PKI_ERR_CODEC);
}

TEST_P(Envelope, CapacityAndSizeRules) {
  const Bytes data(100, 0x61);
  // The size query covers every sealing (SM2 ciphertexts vary in length).
  PKI_DATA q = {0, nullptr};
  ASSERT_EQ(api().pkiSealEnvelope(k.hDev, k.hApp, static_cast<int32_t>(cert.size()), cert.data(), kSsf33, 100,
                                  data.data(), &q),
            0);
  for (int i = 0; i < 12; ++i) {
    Bytes msg;
    // Sealed repeatedly because the SM2 INTEGERs change length from one encryption to the next; a
    // single run could miss the longest form.
    ASSERT_EQ(Seal(false, {cert}, kSsf33, data, msg), 0);
    EXPECT_LE(msg.size(), static_cast<size_t>(q.length));
  }
  // Too small a buffer: refused with the needed length, nothing written.
  Bytes small(40, 0xEE);
  PKI_DATA o = {40, small.data()};
  EXPECT_EQ(api().pkiSealEnvelope(k.hDev, k.hApp, static_cast<int32_t>(cert.size()), cert.data(), kSsf33, 100,
                                  data.data(), &o),
            PKI_ERR_BAD_ARGUMENT);
  // The refusal still reports a length: more than the 40 bytes offered, and no more than the
  // earlier query promised.
  EXPECT_GT(o.length, 40);
  EXPECT_LE(o.length, q.length);
  EXPECT_EQ(small, Bytes(40, 0xEE));
  // pkiOpenEnvelopeForPKCS7's size query touches nothing, not even the handles.
  PKI_DATA p7 = {0, nullptr};
  EXPECT_EQ(api().pkiOpenEnvelopeForPKCS7(0, 99999, kLabel, nullptr, 20, data.data() /* not read */, &p7),
            PKI_ERR_BAD_ARGUMENT);  // the first byte must be 0x30
  const Bytes msg0 = FromHex("3000");
  EXPECT_EQ(api().pkiOpenEnvelopeForPKCS7(0, 99999, kLabel, nullptr, 2, msg0.data(), &p7), 0);
  // The answer is the message length plus 4096, for two bytes that hold no envelope at all. So
  // this query looks at the first byte and does not parse the rest.
  EXPECT_EQ(p7.length, 2 + 4096);

  struct Case {
    const char* what;
    int32_t code, dataLen;
    int32_t rc;
  } cases[] = {{"code 0x402", 0x402, 5, PKI_ERR_BAD_ARGUMENT},
               {"no data", kSsf33, 0, PKI_ERR_BAD_ARGUMENT},
               {"negative length", kSsf33, -5, PKI_ERR_BAD_ARGUMENT}};
  for (const Case& t : cases) {
    PKI_DATA s = {0, nullptr};
    EXPECT_EQ(api().pkiSealEnvelope(k.hDev, k.hApp, static_cast<int32_t>(cert.size()), cert.data(), t.code, t.dataLen,
                                    data.data(), &s),
              t.rc)
        << t.what;
  }
  // pkiSealEnvelopeEx takes 0 bytes, and refuses a negative length.
  PKI_DATA one = {static_cast<int32_t>(cert.size()), cert.data()};
  // 2000 bytes are ample for one recipient and a single block of padding, so no query is needed
  // first.
  Bytes msg(2000);
  PKI_DATA s = {2000, msg.data()};
  EXPECT_EQ(api().pkiSealEnvelopeEx(k.hDev, k.hApp, &one, 1, kSsf33, 0, data.data(), &s), 0);
  msg.resize(static_cast<size_t>(s.length));
  Bytes back;
  ASSERT_EQ(Open(false, msg, back), 0);
  // Zero bytes seal to one block of pure padding. Opening gives length 0, and what is left in the
  // buffer is the single zero byte that Open keeps.
  EXPECT_EQ(back, Bytes(1, 0));
  // The length is the capacity going in and the size coming out, so it is restored after the
  // successful call. Otherwise the next refusal might be due to a small buffer.
  s.length = 2000;
  EXPECT_EQ(api().pkiSealEnvelopeEx(k.hDev, k.hApp, &one, 1, kSsf33, -1, data.data(), &s), PKI_ERR_BAD_ARGUMENT);
  // An empty recipient list is refused as well, even with valid data.
  EXPECT_EQ(api().pkiSealEnvelopeEx(k.hDev, k.hApp, &one, 0, kSsf33, 5, data.data(), &s), PKI_ERR_BAD_ARGUMENT);
  // A certificate the parser refuses.
  const Bytes junk = FromHex("30030201FF");
  // A null value turns the call into a size query, which already has to parse the certificate.
  s.value = nullptr;
  EXPECT_EQ(api().pkiSealEnvelope(k.hDev, k.hApp, 5, junk.data(), kSsf33, 5, data.data(), &s), PKI_ERR_BAD_CERT);
  EXPECT_TRUE(LogHas("razuze.cpp pkiSealEnvelope==>certparser.Parse,ret=-140020\n")) << Log();
}

TEST_P(Envelope, EnvelopesOfAnIndependentEncoder) {
  const Bytes session = FromHex("000102030405060708090A0B0C0D0E0F");
  const Bytes data = ToBytes("written by another encoder");
  Bytes padded = data;
  padded.insert(padded.end(), 6, 6);  // 26 + 6 = 32
  Bytes back;
  for (bool p7 : {false, true}) {
    // Both flavours share the session key and the padded content; only the key prefix and the
    // algorithm parameter differ.
    const Bytes msg = Envelope1(p7, cert, Wrap(session), kSm1, Ecb(kSm1, session, padded));
    ASSERT_EQ(Open(p7, msg, back), 0) << p7;
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
  }
  // Decrypted last bytes of 0 and 17 are no padding.
  for (unsigned char last : {0x00, 0x11}) {
    // Valid padding for a 16-byte block ends in 1 to 16, so 0 and 17 lie just outside on either
    // side. Ecb leaves these two blocks as the last ones of the message.
    Bytes bad(32, last);
    const Bytes msg = Envelope1(false, cert, Wrap(session), kSm1, Ecb(kSm1, session, bad));
    EXPECT_EQ(Open(false, msg, back), PKI_ERR_BAD_PADDING) << int(last);
  }
  // An encryptedKey shorter than its prefix; a session key for another cipher.
  Bytes msg = Envelope1(true, cert, Bytes(8, 1), kSm1, Ecb(kSm1, session, padded));
  EXPECT_EQ(Open(false, msg, back), PKI_ERR_CODEC);
  if (IsSm2()) {
    // An SM2Cipher whose C2 exceeds the 64 bytes of the key's blob.
    const Bytes big = Wrap(Bytes(65, 7));
    msg = Envelope1(true, cert, big, kSm1, Ecb(kSm1, session, padded));
    EXPECT_EQ(Open(true, msg, back), PKI_ERR_CODEC);
  }
}

TEST_P(Envelope, LoginOnDemandAndKeyFailures) {
  const Bytes data = ToBytes("opened after a login");
  Bytes msg, back;
  ASSERT_EQ(Seal(false, {cert}, kSsf33, data, msg), 0);
  ASSERT_EQ(api().pkiLogout(k.hDev, k.hApp), 0);
  EXPECT_NE(Open(false, msg, back, "00000000"), 0);
  EXPECT_TRUE(LogHas("razuze.cpp pkiOpenEnvelope==>pkiLogin(校验口令),ret=")) << Log();
  ASSERT_EQ(Open(false, msg, back), 0);

  struct Case {
    const char* entry;
    bool seal;
    const char* line;  // of pkiOpenEnvelope, or null
  } cases[] = {
      {"SKF_GenRandom", true, nullptr},
      {"SKF_Encrypt", true, nullptr},
      {"SKF_ExtECCEncrypt", true, nullptr},
      {"SKF_ExtRSAPubKeyOperation", true, nullptr},
      // The certificate is read from the container first.
      {"SKF_OpenContainer", false, "razuze.cpp pkiOpenEnvelope==>GetMyCertExSN,ret=167772161\n"},
      {"SKF_GetContainerType", false,
       "razuze.cpp pkiOpenEnvelope==>SKF_GetContainerType(获取容器类型失败),ret=167772161\n"},
      {"SKF_ImportSessionKey", false, "razuze.cpp pkiOpenEnvelope==>SKF_ImportSessionKey,ret=167772161\n"},
      {"SKF_DecryptInit", false, "razuze.cpp pkiOpenEnvelope==>SKF_DecryptInit,ret=167772161\n"},
      {"SKF_Decrypt", false, "razuze.cpp pkiOpenEnvelope==>SKF_Decrypt,ret=167772161\n"},
  };
  for (const Case& t : cases) {
    const bool applies = std::string(t.entry) != (IsSm2() ? "SKF_ExtRSAPubKeyOperation" : "SKF_ExtECCEncrypt");
    if (!applies) continue;
    SetKeyFault(t.entry, SAR_FAIL, 1);
    Bytes out;
    const int32_t rc = t.seal ? Seal(false, {cert}, kSsf33, data, out) : Open(false, msg, out);
    if (!IsSm2() && std::string(t.entry) == "SKF_ImportSessionKey") {
      // A session key that does not unwrap for RSA gives what a wrong key gives.
      EXPECT_TRUE(rc == PKI_ERR_BAD_PADDING || (rc == 0 && Bytes(out.begin(), out.end() - 1) != data)) << rc;
    } else {
      EXPECT_EQ(rc, static_cast<int32_t>(SAR_FAIL)) << t.entry;
    }
    if (t.line) {
      EXPECT_TRUE(LogHas(t.line)) << t.entry << Log();
    }
    if (!t.seal) {
      SetKeyFault(t.entry, 0, 0);
    }
  }
  // Everything was closed: the envelope still opens.
  ASSERT_EQ(Open(false, msg, back), 0);
  EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
  // A failed sealing for the PKCS#7 envelope names the code and dumps only the certificate.
  SetKeyFault("SKF_GenRandom", SAR_FAIL, 1);
  EXPECT_EQ(Seal(true, {cert}, kSsf33, data, msg), static_cast<int32_t>(SAR_FAIL));
  EXPECT_TRUE(LogHas("razuze.cpp pkiSealEnvelopeForPKCS7==>pkiSealEnvelopeExForPKCS7,ret=167772161,i_symmAlgo=9\n"))
      << Log();
}

TEST_P(Envelope, OpenSslUnwrapsAndDecrypts) {
  if (!HaveOpenSsl()) GTEST_SKIP() << "no openssl";
  TempDir t;
  const std::string d = t.path() + "/", fx = std::string(RUV_SOURCE_DIR) + "/tests/e2e/fixtures/";
  const Bytes data = ToBytes("sealed for OpenSSL to open");
  // For OpenSSL the software key's cipher under kSm1 is SM4 in ECB mode, and k3Des is triple DES
  // in ECB mode.
  for (int32_t code : {kSm1, k3Des}) {
    Bytes msg;
    ASSERT_EQ(Seal(false, {sm2Cert, rsaCert}, code, data, msg), 0);
    Parsed p;
    ASSERT_TRUE(ParseMessage(msg, p));
    ASSERT_EQ(p.keys.size(), 2u);
    Bytes sessions[2];
    for (int i = 0; i < 2; ++i) {
      // Skips the twelve-byte prefix. The entries follow the order of the certificates, so index 1
      // is the RSA one and needs its byte order reversed.
      Bytes wrapped(p.keys[static_cast<size_t>(i)].begin() + 12, p.keys[static_cast<size_t>(i)].end());
      if (i == 1) wrapped = Reversed(wrapped);
      WriteBytes(d + "wrapped", wrapped);
      std::string out;
      ASSERT_EQ(Shell("openssl pkeyutl -decrypt -inkey \"" + fx + (i == 0 ? kSm2.key : kRsa.key) + "\" -in " + d +
                          "wrapped -out " + d + "session",
                      &out),
                0)
          << out;
      sessions[i] = ReadBytes(d + "session");
    }
    // Both entries must wrap the same session key, because the content is encrypted only once.
    EXPECT_EQ(sessions[0], sessions[1]);
    EXPECT_EQ(sessions[0].size(), code == k3Des ? 24u : 16u);
    WriteBytes(d + "content", p.content);
    std::string out;
    // With -nopad OpenSSL leaves the padding in its output, so the padding bytes can be compared
    // too.
    ASSERT_EQ(Shell(std::string("openssl enc -d -nopad ") + (code == k3Des ? "-des-ede3" : "-sm4-ecb") + " -K " +
                        HexOf(sessions[0]) + " -in " + d + "content -out " + d + "plain",
                    &out),
              0)
        << out;
    Bytes expect = data;
    // The 26 bytes of data need 6 more with either block size: 8 - 26 % 8 = 6 and 16 - 26 % 16 =
    // 6. Each added byte has the value 6.
    const size_t block = code == k3Des ? 8 : 16, pad = block - data.size() % block;
    expect.insert(expect.end(), pad, static_cast<unsigned char>(pad));
    EXPECT_EQ(ReadBytes(d + "plain"), expect);
  }

  // And the other way: an envelope whose key OpenSSL wrapped and whose content it encrypted.
  const Bytes session = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F");
  WriteBytes(d + "session", session);
  WriteBytes(d + "data", data);
  const std::string pub = d + "cert.der";
  WriteBytes(pub, cert);
  std::string out;
  ASSERT_EQ(Shell("openssl pkeyutl -encrypt -certin -inkey " + pub + " -keyform DER -in " + d + "session -out " + d +
                      "wrapped",
                  &out),
            0)
      << out;
  // Without -nopad OpenSSL adds the padding itself, so the data goes in as it is, and the library
  // has to remove what OpenSSL added.
  ASSERT_EQ(Shell("openssl enc -e -sm4-ecb -K " + HexOf(session) + " -in " + d + "data -out " + d + "content", &out), 0)
      << out;
  Bytes wrapped = ReadBytes(d + "wrapped");
  // Envelope1 stores the wrapped key as given, so an RSA block from OpenSSL must be turned into
  // the library's byte order first.
  if (!IsSm2()) wrapped = Reversed(wrapped);
  for (bool p7 : {false, true}) {
    const Bytes msg = Envelope1(p7, cert, wrapped, kSm1, ReadBytes(d + "content"));
    Bytes back;
    ASSERT_EQ(Open(p7, msg, back), 0) << p7;
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
  }
}

TEST_P(Envelope, RecipientsByIssuerAndSerial) {
  const Bytes session = FromHex("00112233445566778899AABBCCDDEEFF");
  const Bytes data = ToBytes("for the holder of this issuer's certificate");
  Bytes padded = data;
  const size_t pad = 16 - data.size() % 16;
  padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
  const Bytes content = Ecb(kSm1, session, padded);
  // Another CA's certificate of the same serial number: its entry comes first and
  // holds a key that is not ours.
  const Bytes otherIssuer = Der(0x30, Der(0x31, Der(0x30, Cat({FromHex("0603550403"), Der(0x0C, ToBytes("other CA"))}))));
  const Bytes theirs = RecipientInfo(false, cert, Wrap(FromHex("FFEEDDCCBBAA99887766554433221100")), &otherIssuer);
  Bytes back;
  const Bytes both = EnvelopeOf(false, {theirs, RecipientInfo(false, cert, Wrap(session))}, kSm1, content);
  ASSERT_EQ(Open(false, both, back), 0);
  EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
  EXPECT_EQ(Open(false, EnvelopeOf(false, {theirs}, kSm1, content), back), PKI_ERR_NO_MATCHING_PARTY);
}

TEST_P(Envelope, OpensWhatPeersWrite) {
  const Bytes session = FromHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
  const Bytes data = ToBytes("as other writers send it");
  Bytes padded = data;
  padded.insert(padded.end(), 8, 8);  // 24 + 8 = 32
  const Bytes content = Ecb(kSm1, session, padded);
  const Bytes wrapped = Wrap(session);
  const Bytes attrs = Der(0xA1, Der(0x30, Cat({FromHex("06092A864886F70D010903"), Der(0x31, FromHex("06092A864886F70D010701"))})));
  struct Case {
    const char* what;
    Bytes msg;
  } cases[] = {
      // A caller that passes the size of its buffer.
      {"bytes after the message", Cat({Envelope1(false, cert, wrapped, kSm1, content), Bytes(40, 0)})},
      {"unprotected attributes", EnvelopeOf(false, {RecipientInfo(false, cert, wrapped)}, kSm1, content, attrs)},
  };
  Bytes back;
  for (const Case& c : cases) {
    ASSERT_EQ(Open(false, c.msg, back), 0) << c.what;
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data) << c.what;
  }
  if (!IsSm2()) return;
  // SM2Cipher coordinates written as 32 fixed octets, without the sign octet or
  // with the leading zeros DER drops (the form OpenSSL also accepts).
  Sm2CipherParts parts;
  ASSERT_TRUE(SplitSm2Cipher(wrapped, parts));
  auto fixed = [](Bytes v) {
    if (v.size() == 33) v.erase(v.begin());
    v.insert(v.begin(), 32 - v.size(), 0x00);
    return Der(0x02, v);
  };
  const Bytes asPeers = Der(0x30, Cat({fixed(parts.x), fixed(parts.y), Der(0x04, parts.hash), Der(0x04, parts.c2)}));
  for (bool p7 : {false, true}) {
    ASSERT_EQ(Open(p7, Envelope1(p7, cert, asPeers, kSm1, content), back), 0) << p7;
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
  }
}

TEST_P(Envelope, TheSizeQueryUnwrapsNothing) {
  const Bytes data(100, 0x42);
  Bytes msg;
  ASSERT_EQ(Seal(false, {cert}, kSsf33, data, msg), 0);
  // The key could not unwrap now: the size query is still answered, from the message.
  SetKeyFault("SKF_ImportSessionKey", SAR_FAIL, -1);
  PKI_DATA q = {0, nullptr};
  ASSERT_EQ(api().pkiOpenEnvelope(k.hDev, k.hApp, kLabel, kUserPin, static_cast<int32_t>(msg.size()), msg.data(), &q),
            0);
  EXPECT_EQ(q.length, 112);
  SetKeyFault("SKF_ImportSessionKey", 0, 0);
}

TEST_P(Envelope, SealingCapacityAndKeyAlgorithms) {
  const Bytes data = ToBytes("the capacity is the caller's length when it gives one");
  PKI_DATA q = {0, nullptr};
  ASSERT_EQ(api().pkiSealEnvelope(k.hDev, k.hApp, static_cast<int32_t>(cert.size()), cert.data(), kSm1,
                                  static_cast<int32_t>(data.size()), data.data(), &q),
            0);
  // A length of 0 or less gives no capacity: the buffer holds the size query's answer.
  for (int32_t given : {0, -1}) {
    Bytes out(static_cast<size_t>(q.length), 0);
    PKI_DATA o = {given, out.data()};
    ASSERT_EQ(api().pkiSealEnvelope(k.hDev, k.hApp, static_cast<int32_t>(cert.size()), cert.data(), kSm1,
                                    static_cast<int32_t>(data.size()), data.data(), &o),
              0)
        << given;
    ASSERT_GT(o.length, 0);
    EXPECT_LE(o.length, q.length);
    out.resize(static_cast<size_t>(o.length));
    Bytes back;
    ASSERT_EQ(Open(false, out, back), 0);
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
  }
  // Recipients whose CA signed with another algorithm than their key's: the
  // keyEncryptionAlgorithm follows each key.
  const std::vector<Bytes> certs = {Fixture("rsa_under_sm2.cer"),
                                    Fixture("sm2_under_rsa.cer"),
                                    Fixture("rsa_pss.cer")};
  const char* expected[] = {"300D06092A864886F70D0101010500", "300A06082A811CCF55018375",
                            "300D06092A864886F70D0101010500"};
  Bytes msg;
  ASSERT_EQ(Seal(false, certs, kSm1, data, msg), 0);
  Tlv info;
  ASSERT_TRUE(ReadTlv(msg.data(), msg.size(), info));
  const auto infos = Children(Children(Children(Children(info)[1])[0])[1]);
  ASSERT_EQ(infos.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Tlv kea = Children(infos[i])[2];
    EXPECT_EQ(HexOf(Bytes(kea.content - (kea.total - kea.length), kea.content + kea.length)), expected[i]) << i;
  }
}

// The name function makes the runs end in /sm2 and /rsa instead of an index, so a filter can pick
// one kind of recipient.
INSTANTIATE_TEST_SUITE_P(Recipients, Envelope, ::testing::Values(kSm2, kRsa),
                         [](const ::testing::TestParamInfo<Recipient>& i) { return std::string(i.param.name); });

// ---- RSA recipients: no padding oracle -----------------------------------------------

const Recipient kRsa2048 = {"rsa2048", "holder_rsa2048_enc.key.der", "holder_rsa2048_enc.cer", "holder_rsa.cer"};
// An SM2 certificate of 261 bytes, which the size rule of pkiPubKeyEncryptByCert takes for a bare key.
const Recipient kSm2Small = {"sm2small", "holder_sm2_small.key.pem", "holder_sm2_small.cer", "holder_cn.cer"};

class RsaOracle : public Envelope {
 protected:
  // The software key's own entry points, in the instance the library uses.
  PFN_SKF_ExtRSAPubKeyOperation pubOp = nullptr;
  PFN_SKF_OpenContainer openContainer = nullptr;
  PFN_SKF_CloseContainer closeContainer = nullptr;
  PFN_SKF_ExportPublicKey exportPublicKey = nullptr;
  PFN_SKF_ImportSessionKey importSessionKey = nullptr;
  PFN_SKF_CloseHandle closeHandle = nullptr;

  void SetUp() override {
    Envelope::SetUp();
    void* m = OpenModuleFile((std::filesystem::path(inst->dir()) / ModuleFile("VMSOFTTOGM")).string());
    ASSERT_NE(m, nullptr);
    pubOp = reinterpret_cast<PFN_SKF_ExtRSAPubKeyOperation>(ModuleSymbol(m, "SKF_ExtRSAPubKeyOperation"));
    openContainer = reinterpret_cast<PFN_SKF_OpenContainer>(ModuleSymbol(m, "SKF_OpenContainer"));
    closeContainer = reinterpret_cast<PFN_SKF_CloseContainer>(ModuleSymbol(m, "SKF_CloseContainer"));
    exportPublicKey = reinterpret_cast<PFN_SKF_ExportPublicKey>(ModuleSymbol(m, "SKF_ExportPublicKey"));
    importSessionKey = reinterpret_cast<PFN_SKF_ImportSessionKey>(ModuleSymbol(m, "SKF_ImportSessionKey"));
    closeHandle = reinterpret_cast<PFN_SKF_CloseHandle>(ModuleSymbol(m, "SKF_CloseHandle"));
    ASSERT_TRUE(pubOp && openContainer && closeContainer && exportPublicKey && importSessionKey && closeHandle);
  }
};

TEST_P(RsaOracle, EveryUnwrapFailureAnswersAsAWrongKey) {
  HCONTAINER con = nullptr;
  ASSERT_EQ(openContainer(reinterpret_cast<HAPPLICATION>(k.hApp), const_cast<char*>("LAB_USERCERT"), &con), 0u);
  RSAPUBLICKEYBLOB pub;
  ULONG len = sizeof pub;
  ASSERT_EQ(exportPublicKey(con, FALSE, reinterpret_cast<BYTE*>(&pub), &len), 0u);
  const size_t kLen = pub.BitLen / 8;
  const unsigned char top = pub.Modulus[sizeof pub.Modulus - kLen];
  ASSERT_LT(top, 0xFF);
  // The block raised to e: what a sender (or an attacker) puts in the message.
  auto encrypt = [&](const Bytes& block) {
    Bytes c(kLen, 0);
    ULONG n = static_cast<ULONG>(kLen);
    EXPECT_EQ(pubOp(reinterpret_cast<DEVHANDLE>(k.hDev), &pub, const_cast<BYTE*>(block.data()),
                    static_cast<ULONG>(kLen), c.data(), &n),
              0u);
    return c;
  };
  uint32_t seed = 0x5EED0000u + static_cast<uint32_t>(kLen);
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<unsigned char>(seed >> 16);
  };
  auto nonZero = [&] {
    unsigned char b;
    do b = next(); while (b == 0);
    return b;
  };
  // 00 02 PS 00 M with |PS| = psLen and M of the remaining bytes.
  auto block = [&](size_t keyLen) {
    Bytes b(kLen);
    b[0] = 0x00;
    b[1] = 0x02;
    const size_t sep = kLen - keyLen - 1;
    for (size_t i = 2; i < sep; ++i) b[i] = nonZero();
    b[sep] = 0x00;
    for (size_t i = sep + 1; i < kLen; ++i) b[i] = next();
    return b;
  };
  struct Class {
    const char* what;
    std::function<Bytes()> wrapped;  // most significant byte first
  } classes[] = {
      {"a wrong 16-byte key", [&] { return encrypt(block(16)); }},
      {"first byte not 0",
       [&] {
         Bytes b = block(16);
         b[0] = static_cast<unsigned char>(1 + next() % (top - 1));
         return encrypt(b);
       }},
      {"block type not 2",
       [&] {
         Bytes b = block(16);
         do b[1] = next(); while (b[1] == 2);
         return encrypt(b);
       }},
      {"no zero after the padding",
       [&] {
         Bytes b = block(16);
         for (size_t i = 2; i < kLen; ++i) b[i] = nonZero();
         return encrypt(b);
       }},
      {"padding of fewer than 8 bytes",
       [&] {
         Bytes b = block(16);
         const size_t sep = 2 + next() % 8;
         for (size_t i = 2; i < kLen; ++i) b[i] = i == sep ? 0 : nonZero();
         return encrypt(b);
       }},
      {"an empty key", [&] { return encrypt(block(0)); }},
      {"a 24-byte key", [&] { return encrypt(block(24)); }},
      {"a 15-byte key", [&] { return encrypt(block(15)); }},
  };
  // The content any key decrypts to something; the right key to the data.
  const Bytes session = FromHex("C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF"), data = ToBytes("the real content");
  Bytes padded = data;
  padded.insert(padded.end(), 16, 16);
  const Bytes content = Ecb(kSm1, session, padded);
  Bytes right(kLen, 0);
  right[1] = 0x02;
  for (size_t i = 2; i < kLen - 17; ++i) right[i] = nonZero();
  std::copy(session.begin(), session.end(), right.end() - 16);
  Bytes back;
  for (bool p7 : {false, true}) {
    ASSERT_EQ(Open(p7, Envelope1(p7, cert, Reversed(encrypt(right)), kSm1, content), back), 0);
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
  }

  for (const Class& c : classes) {
    for (int i = 0; i < 20; ++i) {
      const Bytes wrapped = c.wrapped();
      for (bool p7 : {false, true}) {
        EXPECT_EQ(Open(p7, Envelope1(p7, cert, Reversed(wrapped), kSm1, content), back), PKI_ERR_BAD_PADDING)
            << c.what << " #" << i << (p7 ? " pkiOpenEnvelopeForPKCS7" : " pkiOpenEnvelope");
      }
      // Called directly, the key imports a session key for every one of them.
      HANDLE h = nullptr;
      EXPECT_EQ(importSessionKey(con, SGD_SM1_ECB, const_cast<BYTE*>(wrapped.data()), static_cast<ULONG>(kLen), &h),
                0u)
          << c.what << " #" << i;
      if (h) closeHandle(h);
    }
  }
  // A number beyond the modulus, which the public key tells anyway: the key
  // refuses it; the opening functions answer as for any other failure and log
  // what the key said.
  Bytes beyond(kLen);
  for (unsigned char& b : beyond) b = next();
  beyond[0] = 0xFF;
  HANDLE h = nullptr;
  EXPECT_EQ(importSessionKey(con, SGD_SM1_ECB, beyond.data(), static_cast<ULONG>(kLen), &h), SAR_INDATAERR);
  // The library goes on with a fresh random key, so, as with any wrong key, the
  // content's padding comes out valid about once in 256 openings: other data then.
  for (bool p7 : {false, true}) {
    const int32_t rc = Open(p7, Envelope1(p7, cert, Reversed(beyond), kSm1, content), back);
    if (rc == 0) {
      EXPECT_NE(back.empty() ? back : Bytes(back.begin(), back.end() - 1), data) << p7;
    } else {
      EXPECT_EQ(rc, PKI_ERR_BAD_PADDING) << p7;
    }
  }
  EXPECT_TRUE(LogHas("razuze.cpp pkiOpenEnvelope==>SKF_ImportSessionKey,ret=167772177\n")) << Log();
  EXPECT_TRUE(LogHas("razuze.cpp pkiOpenEnvelopeForPKCS7==>SKF_ImportSessionKey,ret=167772177\n")) << Log();
  closeContainer(con);
}

INSTANTIATE_TEST_SUITE_P(Recipients, RsaOracle, ::testing::Values(kRsa, kRsa2048),
                         [](const ::testing::TestParamInfo<Recipient>& i) { return std::string(i.param.name); });

// A recipient certificate of at most 300 bytes is still a certificate to seal for.
class SmallCertificate : public Envelope {};

TEST_P(SmallCertificate, SealsAndOpens) {
  ASSERT_LE(cert.size(), 300u);
  const Bytes data = ToBytes("for a short certificate");
  for (bool p7 : {false, true}) {
    Bytes msg, back;
    ASSERT_EQ(Seal(p7, {cert}, kSm1, data, msg), 0) << p7;
    ASSERT_EQ(Open(p7, msg, back), 0) << p7;
    EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
  }
  Bytes msg, back;
  ASSERT_EQ(Seal(false, {rsaCert, cert}, kSsf33, data, msg), 0);
  ASSERT_EQ(Open(false, msg, back), 0);
  EXPECT_EQ(Bytes(back.begin(), back.end() - 1), data);
}

INSTANTIATE_TEST_SUITE_P(Recipients, SmallCertificate, ::testing::Values(kSm2Small),
                         [](const ::testing::TestParamInfo<Recipient>& i) { return std::string(i.param.name); });

}  // namespace
