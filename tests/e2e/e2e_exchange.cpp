// The encryption-key exchange and the external envelopes through the exported
// functions; OpenSSL opens our external envelopes.
#include <string>
#include <vector>

#include "envelope_helpers.h"

using namespace ruvtest;

namespace {

constexpr uint32_t kSm4 = 0x401, kSm1 = 0x101;

class Exchange : public E2E {
 protected:
  Key k;
  Bytes recipient;  // holder_cn's SM2 SubjectPublicKeyInfo

  void SetUp() override {
    E2E::SetUp();
    recipient = CertSpki(Fixture("holder_cn.cer"));
    PrepareKey("exch", "--asym both", [&] { ImportSigned("exch", "holder_o"); });
    Install();
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  }

  int32_t Get(Bytes& key) {
    key.assign(257, 0xEE);
    PKI_DATA o = {0, key.data()};
    int32_t rc = api().pkiGetEncKey(k.hDev, k.hApp, &o);
    EXPECT_EQ(key[256], 0xEE);
    key.resize(rc == 0 ? static_cast<size_t>(o.length) : 0);
    return rc;
  }
  int32_t Import(const Bytes& key) {
    return api().pkiImportEncKey(k.hDev, k.hApp, static_cast<int32_t>(key.size()), key.data());
  }
  int32_t Write(const char* label, const Bytes& b) {
    return api().pkiWriteLabel(k.hDev, k.hApp, label, 3, 0, b.data(), static_cast<int32_t>(b.size()));
  }

  int32_t Envelop(bool withFirst, const Bytes& data, const Bytes& key, uint32_t algo, Bytes& out) {
    auto call = [&](PKI_DATA* o) {
      return withFirst ? api().pkiExternalEnvelop(k.hDev, k.hApp, static_cast<int32_t>(data.size()), data.data(),
                                                  static_cast<int32_t>(key.size()), key.data(), 0, nullptr,
                                                  0xA1B2C3D4u, algo, o)
                       : api().pkiExternalEnvelopByPubKey(k.hDev, k.hApp, static_cast<int32_t>(data.size()),
                                                          data.data(), static_cast<int32_t>(key.size()), key.data(),
                                                          algo, o);
    };
    PKI_DATA q = {0, nullptr};
    int32_t rc = call(&q);
    if (rc != 0) return rc;
    out.assign(static_cast<size_t>(q.length), 0xEE);
    PKI_DATA o = {0, out.data()};
    rc = call(&o);
    if (rc == 0) out.resize(static_cast<size_t>(o.length));
    return rc;
  }
};

uint32_t U32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST_F(Exchange, ImportedKeyComesBackWhileItsSignatureHolds) {
  PKI_DATA q = {0, nullptr};
  EXPECT_EQ(api().pkiGetEncKey(0, 777, &q), 0);  // no token touched
  EXPECT_EQ(q.length, 256);
  EXPECT_EQ(api().pkiGetEncKey(k.hDev, k.hApp, nullptr), PKI_ERR_BAD_ARGUMENT);

  // Without a login nothing is stored.
  EXPECT_NE(Import(recipient), 0);
  Bytes key;
  EXPECT_NE(Get(key), 0);

  ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
  ASSERT_EQ(Import(recipient), 0);
  ASSERT_EQ(Get(key), 0);
  EXPECT_EQ(key, recipient);
  // The key changed by other means: the signature no longer holds.
  Bytes changed = recipient;
  changed.back() ^= 1;
  ASSERT_EQ(Write("ENC_PUBKEY", changed), 0);
  EXPECT_EQ(Get(key), static_cast<int32_t>(SAR_HASHNOTEQUALERR));
  EXPECT_TRUE(LogHas("razuze.cpp pkiGetEncKey(导出加密公钥)==>KEY_ECCVerify(验签失败),ret=A00001A,")) << Log();

  // Contents the read buffers cannot hold.
  EXPECT_EQ(Import(Bytes(257, 0x30)), PKI_ERR_BAD_ARGUMENT);
  ASSERT_EQ(Import(recipient), 0);
  ASSERT_EQ(Write("SIGN_ENCPUBKEY", Bytes(129, 1)), 0);
  EXPECT_EQ(Get(key), PKI_ERR_BAD_ARGUMENT);
  ASSERT_EQ(Write("ENC_PUBKEY", Bytes(300, 1)), 0);
  EXPECT_EQ(Get(key), PKI_ERR_BAD_ARGUMENT);
}

TEST_F(Exchange, KeyFailuresOfTheExchange) {
  ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
  struct Case {
    const char* entry;
    bool import;
    const char* line;
  } cases[] = {
      {"SKF_OpenContainer", true, "pkiImportEncKey(导入加密公钥)==>SKF_OpenContainer(打开容器失败),ret=A000001,"},
      {"SKF_ECCSignData", true, "pkiImportEncKey(导入加密公钥)==>SKF_ECCSignData(ECC签名失败),ret=A000001,"},
      {"SKF_ExportPublicKey", false, "pkiGetEncKey(导出加密公钥)==>SKF_ExportPublicKey(导出签名公钥失败),ret=A000001,"},
      {"SKF_ECCVerify", false, "pkiGetEncKey(导出加密公钥)==>KEY_ECCVerify(验签失败),ret=A000001,"},
  };
  Bytes key;
  ASSERT_EQ(Import(recipient), 0);
  for (const Case& t : cases) {
    SetKeyFault(t.entry, SAR_FAIL, 1);
    EXPECT_EQ(t.import ? Import(recipient) : Get(key), static_cast<int32_t>(SAR_FAIL)) << t.entry;
    EXPECT_TRUE(LogHas(t.line)) << t.entry << Log();
  }
  ASSERT_EQ(Get(key), 0);
  PKI_DATA o = {0, key.data()};
  EXPECT_EQ(api().pkiGetEncKey(k.hDev, 4242, &o), PKI_ERR_NOT_REGISTERED);
  EXPECT_TRUE(LogHas("razuze.cpp pkiGetEncKey==>SearchApiHandleForHash(链表中查询设备失败),ret=-140015\n")) << Log();
  // A negative length or a null pointer with a length is refused before the key is touched.
  const int32_t n = static_cast<int32_t>(recipient.size());
  EXPECT_EQ(api().pkiImportEncKey(k.hDev, k.hApp, -1, recipient.data()), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiImportEncKey(k.hDev, k.hApp, n, nullptr), PKI_ERR_BAD_ARGUMENT);
}

// The external envelopes' size queries: a negative length or a null pointer
// with a length, for the data and the key, refused; intact arguments answer.
TEST_F(Exchange, ExternalEnvelopesRefuseNegativeLengthsAndNullPointers) {
  const Bytes data(20, 7);
  const int32_t n = static_cast<int32_t>(data.size()), keyLen = static_cast<int32_t>(recipient.size());
  struct Case {
    int32_t dataLen;
    const unsigned char* d;
    int32_t keyLen;
    const unsigned char* key;
    int32_t rc;
  } cases[] = {
      {n, data.data(), keyLen, recipient.data(), 0},
      {-1, data.data(), keyLen, recipient.data(), PKI_ERR_BAD_ARGUMENT},
      {n, nullptr, keyLen, recipient.data(), PKI_ERR_BAD_ARGUMENT},
      {n, data.data(), -1, recipient.data(), PKI_ERR_BAD_ARGUMENT},
      {n, data.data(), keyLen, nullptr, PKI_ERR_BAD_ARGUMENT},
  };
  for (const Case& t : cases) {
    PKI_DATA q = {0, nullptr};
    EXPECT_EQ(api().pkiExternalEnvelop(k.hDev, k.hApp, t.dataLen, t.d, t.keyLen, t.key, 0, nullptr, 1, kSm4, &q),
              t.rc)
        << t.dataLen << " " << t.keyLen;
    q = PKI_DATA{0, nullptr};
    EXPECT_EQ(api().pkiExternalEnvelopByPubKey(k.hDev, k.hApp, t.dataLen, t.d, t.keyLen, t.key, kSm4, &q), t.rc)
        << t.dataLen << " " << t.keyLen;
  }
}

TEST_F(Exchange, ExternalEnvelopeRecords) {
  struct Case {
    bool first;
    size_t n, length;
  } cases[] = {{false, 20, 308}, {false, 32, 324}, {true, 20, 312}, {false, 1, 292}};
  for (const Case& t : cases) {
    const Bytes data(t.n, 0x42);
    PKI_DATA q = {0, nullptr};
    ASSERT_EQ(api().pkiExternalEnvelopByPubKey(k.hDev, k.hApp, static_cast<int32_t>(t.n), data.data(),
                                               static_cast<int32_t>(recipient.size()), recipient.data(), kSm4, &q),
              0);
    EXPECT_EQ(q.length, static_cast<int32_t>(t.n / 16 * 16 + 648));
    Bytes rec;
    ASSERT_EQ(Envelop(t.first, data, recipient, kSm4, rec), 0);
    ASSERT_EQ(rec.size(), t.length);
    const size_t at = t.first ? 4 : 0;
    if (t.first) {
      EXPECT_EQ(U32(rec, 0), 0xA1B2C3D4u);
    }
    EXPECT_EQ(U32(rec, at), kSm4);
    EXPECT_EQ(U32(rec, at + 4), 32u);
    EXPECT_EQ(U32(rec, at + 40), 228u);
    EXPECT_EQ(U32(rec, at + 44 + 160), 16u);  // CipherLen of the session key
    EXPECT_EQ(Bytes(rec.begin() + static_cast<long>(at + 44 + 180), rec.begin() + static_cast<long>(at + 44 + 228)),
              Bytes(48, 0));
    EXPECT_EQ(U32(rec, at + 272), static_cast<uint32_t>(t.n / 16 * 16 + 16));
    // The digest is SM3 of the key's bytes, as the key computes it.
    Bytes d(32);
    PKI_DATA od = {32, d.data()};
    ASSERT_EQ(api().pkiHashData(k.hDev, k.hApp, 1, static_cast<int32_t>(recipient.size()), recipient.data(), &od), 0);
    EXPECT_EQ(Bytes(rec.begin() + static_cast<long>(at + 8), rec.begin() + static_cast<long>(at + 40)), d);
  }
  Bytes rec;
  EXPECT_EQ(Envelop(false, Bytes(20, 1), recipient, 0x402, rec), PKI_ERR_EXT_ENVELOPE_CIPHER);
  EXPECT_TRUE(LogHas("razuze.cpp pkiExternalEnvelopByPubKey(生成信封)==>对称算法错误,ret=FFFDDCA7,i_hDev=")) << Log();
  EXPECT_EQ(Envelop(true, Bytes(20, 1), CertSpki(Fixture("holder_rsa.cer")), kSm4, rec), PKI_ERR_BAD_PUBKEY);
  EXPECT_TRUE(LogHas("razuze.cpp pkiExternalEnvelop==>PubKeyDecode 解析加密公钥,ret=-140023\n")) << Log();
  EXPECT_EQ(Envelop(false, Bytes(), recipient, kSm4, rec), PKI_ERR_BAD_ARGUMENT);
  for (const char* entry : {"SKF_GenRandom", "SKF_ExtECCEncrypt", "SKF_Encrypt"}) {
    SetKeyFault(entry, SAR_FAIL, 1);
    EXPECT_EQ(Envelop(false, Bytes(20, 1), recipient, std::string(entry) == "SKF_Encrypt" ? kSm1 : kSm4, rec),
              static_cast<int32_t>(SAR_FAIL))
        << entry;
  }
  EXPECT_TRUE(LogHas("razuze.cpp pkiExternalEnvelopByPubKey(生成信封)==>SKF_GenRandom(生成随机数失败),ret=A000001,"))
      << Log();
}

TEST_F(Exchange, OpenSslOpensExternalEnvelopes) {
  if (!HaveOpenSsl()) GTEST_SKIP() << "no openssl";
  TempDir t;
  const std::string d = t.path() + "/";
  const Bytes data = ToBytes("an external envelope for the holder of the key");
  for (uint32_t algo : {kSm4, kSm1}) {
    Bytes rec;
    ASSERT_EQ(Envelop(false, data, recipient, algo, rec), 0);
    // The cipher blob as SM2Cipher: x, y, hash, C2.
    const Bytes blob(rec.begin() + 44, rec.begin() + 44 + 228);
    auto integer = [](Bytes v) {
      while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
      if (v[0] & 0x80) v.insert(v.begin(), 0);
      return Der(0x02, v);
    };
    const Bytes sm2 = Der(0x30, Cat({integer(Bytes(blob.begin() + 32, blob.begin() + 64)),
                                     integer(Bytes(blob.begin() + 96, blob.begin() + 128)),
                                     Der(0x04, Bytes(blob.begin() + 128, blob.begin() + 160)),
                                     Der(0x04, Bytes(blob.begin() + 164, blob.begin() + 180))}));
    WriteBytes(d + "wrapped", sm2);
    std::string out;
    ASSERT_EQ(Shell("openssl pkeyutl -decrypt -inkey \"" + std::string(RUV_SOURCE_DIR) +
                        "/tests/e2e/fixtures/holder_cn.key.pem\" -in " + d + "wrapped -out " + d + "session",
                    &out),
              0)
        << out;
    const Bytes session = ReadBytes(d + "session");
    ASSERT_EQ(session.size(), 16u);
    WriteBytes(d + "content", Bytes(rec.begin() + 276, rec.end()));
    ASSERT_EQ(Shell("openssl enc -d -sm4-ecb -K " + HexOf(session) + " -in " + d + "content -out " + d + "plain", &out),
              0)
        << out;
    EXPECT_EQ(ReadBytes(d + "plain"), data) << algo;
  }
}

}  // namespace
