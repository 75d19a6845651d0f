// An independent peer checks the software key's bytes: OpenSSL's command line
// verifies its SM2 and RSA signatures and makes SM2 ciphertexts that it must
// decrypt; and the administrator tool `softkey` is driven as an administrator would.
// Native only: under Wine there is no OpenSSL command line to call.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "softkey_fixture.h"
#include "test_os.h"
#include "test_tlv.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace skt {
namespace {

#if !defined(_WIN32)

// ---- DER writing for the public keys given to OpenSSL ---------------------------------------------
using testtlv::Cat;
using testtlv::Tlv;

Bytes Int(const uint8_t* p, size_t n) {
  while (n > 1 && p[0] == 0) ++p, --n;
  Bytes c(p, p + n);
  if (c[0] & 0x80) c.insert(c.begin(), 0);
  return Tlv(0x02, c);
}

std::string Pem(const Bytes& der, const char* label) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < der.size(); i += 3) {
    unsigned v = der[i] << 16 | (i + 1 < der.size() ? der[i + 1] << 8 : 0) | (i + 2 < der.size() ? der[i + 2] : 0);
    b64 += t[(v >> 18) & 63];
    b64 += t[(v >> 12) & 63];
    b64 += i + 1 < der.size() ? t[(v >> 6) & 63] : '=';
    b64 += i + 2 < der.size() ? t[v & 63] : '=';
  }
  std::string out = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

Bytes Sm2PublicDer(const ECCPUBLICKEYBLOB& pub) {
  Bytes alg = Tlv(0x30, Cat({FromHex("06072A8648CE3D0201"), FromHex("06082A811CCF5501822D")}));
  Bytes point{0x00, 0x04};
  point.insert(point.end(), pub.XCoordinate + 32, pub.XCoordinate + 64);
  point.insert(point.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
  return Tlv(0x30, Cat({alg, Tlv(0x03, point)}));
}

Bytes RsaPublicDer(const RSAPUBLICKEYBLOB& pub) {
  size_t k = pub.BitLen / 8;
  Bytes rsaKey = Tlv(0x30, Cat({Int(pub.Modulus + 256 - k, k), Int(pub.PublicExponent, 4)}));
  Bytes bits{0x00};
  bits.insert(bits.end(), rsaKey.begin(), rsaKey.end());
  return Tlv(0x30, Cat({FromHex("300D06092A864886F70D0101010500"), Tlv(0x03, bits)}));
}

// ---- Running programs ------------------------------------------------------------------------------------
int RunCommand(const std::string& cmd, std::string* output = nullptr) {
  std::string outFile = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/vmsk-run-" +
                        std::to_string(::getpid()) + ".txt";
  int st = std::system((cmd + " >" + outFile + " 2>&1").c_str());
  if (output) {
    std::ifstream in(outFile);
    std::stringstream ss;
    ss << in.rdbuf();
    *output = ss.str();
  }
  std::remove(outFile.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool HaveOpenssl() { return RunCommand("openssl version") == 0; }

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
void Write(const std::string& path, const Bytes& data) { WriteFile(path, data); }

// DER SM2Cipher (x, y, C3, C2) into an ECCCIPHERBLOB of `room` bytes.
Bytes CipherBlobFromDer(const Bytes& der, size_t room) {
  Bytes blob(room, 0);
  size_t off = 2;
  if (der.size() > 1 && der[1] & 0x80) off = 2 + (der[1] & 0x7F);
  Bytes items[4];
  for (auto& it : items) {
    size_t n = der[off + 1];
    off += 2;
    if (n == 0x81) n = der[off++];
    it.assign(der.begin() + static_cast<long>(off), der.begin() + static_cast<long>(off + n));
    off += n;
  }
  auto right = [&](const Bytes& v, size_t at) {
    Bytes s = v;
    while (s.size() > 32 && s[0] == 0) s.erase(s.begin());
    std::memcpy(&blob[at + 64 - s.size()], s.data(), s.size());
  };
  right(items[0], 0);
  right(items[1], 64);
  std::memcpy(&blob[128], items[2].data(), 32);
  uint32_t n = static_cast<uint32_t>(items[3].size());
  std::memcpy(&blob[160], &n, 4);
  std::memcpy(&blob[164], items[3].data(), n);
  return blob;
}

class PeerTest : public SoftKeyTest {
 protected:
  void SetUp() override {
    if (!HaveOpenssl()) GTEST_SKIP() << "no openssl command line";
    SoftKeyTest::SetUp();
    if (HasFatalFailure()) return;
    work_ = MakeTempDir();
    Ready();
  }
  void TearDown() override {
    SoftKeyTest::TearDown();
    RemoveTree(work_);
  }
  std::string P(const char* name) { return Join(work_, name); }
  std::string work_;
};

TEST_F(PeerTest, OpensslVerifiesSm2SignaturesOfTheKey) {
  HCONTAINER c = MakeContainer(app_);
  ECCPUBLICKEYBLOB pub;
  ASSERT_EQ(skf.GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_OK);
  Write(P("pub.pem"), Pem(Sm2PublicDer(pub), "PUBLIC KEY"));
  for (int round = 0; round < 4; ++round) {
    Bytes msg(100 + round * 37);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * round + 1);
    HANDLE h = nullptr;
    ASSERT_EQ(skf.DigestInit(dev_, SGD_SM3, &pub, DefaultId(), 16, &h), SAR_OK);
    BYTE e[32];
    ULONG len = 32;
    ASSERT_EQ(skf.Digest(h, msg.data(), static_cast<ULONG>(msg.size()), e, &len), SAR_OK);
    skf.CloseHandle(h);
    ECCSIGNATUREBLOB sig;
    ASSERT_EQ(skf.ECCSignData(c, e, 32, &sig), SAR_OK);
    Write(P("msg.bin"), msg);
    Write(P("sig.der"), Tlv(0x30, Cat({Int(sig.r + 32, 32), Int(sig.s + 32, 32)})));
    std::string out;
    EXPECT_EQ(RunCommand("openssl pkeyutl -verify -pubin -inkey " + P("pub.pem") + " -rawin -digest sm3 -in " + P("msg.bin") +
                      " -sigfile " + P("sig.der") + " -pkeyopt distid:1234567812345678",
                  &out),
              0)
        << out;
  }
  // And a tampered message does not verify.
  Write(P("msg.bin"), std::string("other"));
  EXPECT_NE(RunCommand("openssl pkeyutl -verify -pubin -inkey " + P("pub.pem") + " -rawin -digest sm3 -in " + P("msg.bin") +
                " -sigfile " + P("sig.der") + " -pkeyopt distid:1234567812345678"),
            0);
}

TEST_F(PeerTest, OpensslVerifiesRsaSignaturesOfTheKey) {
  for (ULONG bits : {1024u, 2048u}) {
    HCONTAINER c = MakeContainer(app_, bits == 1024 ? "R1" : "R2");
    RSAPUBLICKEYBLOB pub;
    ASSERT_EQ(skf.GenRSAKeyPair(c, bits, &pub), SAR_OK);
    Write(P("rsa.pem"), Pem(RsaPublicDer(pub), "PUBLIC KEY"));
    Bytes msg = {'l', 'i', 'c', 'e', 'n', 'c', 'e'};
    HANDLE h = nullptr;
    ASSERT_EQ(skf.DigestInit(dev_, SGD_SHA256, nullptr, nullptr, 0, &h), SAR_OK);
    BYTE digest[32];
    ULONG len = 32;
    ASSERT_EQ(skf.Digest(h, msg.data(), static_cast<ULONG>(msg.size()), digest, &len), SAR_OK);
    skf.CloseHandle(h);
    Bytes info = FromHex("3031300d060960864801650304020105000420");
    info.insert(info.end(), digest, digest + 32);
    Bytes sig(bits / 8);
    len = static_cast<ULONG>(sig.size());
    ASSERT_EQ(skf.RSASignData(c, info.data(), static_cast<ULONG>(info.size()), sig.data(), &len), SAR_OK);
    Write(P("msg.bin"), msg);
    Write(P("sig.bin"), sig);
    std::string out;
    EXPECT_EQ(RunCommand("openssl dgst -sha256 -verify " + P("rsa.pem") + " -signature " + P("sig.bin") + " " + P("msg.bin"),
                  &out),
              0)
        << out;
  }
}

TEST_F(PeerTest, Sm2CiphertextsOfOpensslDecryptOnTheKey) {
  // With an outside private key; many rounds, so that shared points with leading
  // zero bytes come up, and messages with leading zero bytes too.
  Sm2Pair pair = RefSm2Generate();
  Write(P("pub.pem"), Pem(Sm2PublicDer(pair.pub), "PUBLIC KEY"));
  Bytes der;
  ULONG len = 0;
  for (int round = 0; round < 24; ++round) {
    Bytes msg(1 + round * 5);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(round % 3 == 0 && i < 2 ? 0 : 0xA5 ^ i);
    Write(P("m.bin"), msg);
    ASSERT_EQ(RunCommand("openssl pkeyutl -encrypt -pubin -inkey " + P("pub.pem") + " -in " + P("m.bin") + " -out " +
                         P("c.der")),
              0);
    ASSERT_TRUE(ReadFile(P("c.der"), der));
    Bytes blob = CipherBlobFromDer(der, 164 + msg.size());
    Bytes plain(msg.size());
    len = static_cast<ULONG>(plain.size());
    ASSERT_EQ(skf.ExtECCDecrypt(dev_, &pair.priv, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), plain.data(), &len),
              SAR_OK)
        << "round " << round;
    EXPECT_EQ(plain, msg);
  }

  // The other way: OpenSSL decrypts what the key encrypts.
  Bytes sec1 = Tlv(0x30, Cat({FromHex("020101"), Tlv(0x04, pair.d)}));
  Bytes pkcs8 = Tlv(0x30, Cat({FromHex("020100"),
                               Tlv(0x30, Cat({FromHex("06072A8648CE3D0201"), FromHex("06082A811CCF5501822D")})),
                               Tlv(0x04, sec1)}));
  Write(P("priv.pem"), Pem(pkcs8, "PRIVATE KEY"));
  for (int round = 0; round < 12; ++round) {
    Bytes msg(1 + round * 9, static_cast<uint8_t>(round));
    Bytes blob(164 + msg.size());
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
    ASSERT_EQ(skf.ExtECCEncrypt(dev_, &pair.pub, msg.data(), static_cast<ULONG>(msg.size()), cipher), SAR_OK);
    Bytes c2(blob.begin() + 164, blob.end());
    Write(P("c.der"), Tlv(0x30, Cat({Int(cipher->XCoordinate + 32, 32), Int(cipher->YCoordinate + 32, 32),
                                     Tlv(0x04, Bytes(cipher->HASH, cipher->HASH + 32)), Tlv(0x04, c2)})));
    std::string out;
    ASSERT_EQ(RunCommand("openssl pkeyutl -decrypt -inkey " + P("priv.pem") + " -in " + P("c.der") + " -out " +
                         P("p.bin"), &out),
              0)
        << out;
    Bytes back;
    ASSERT_TRUE(ReadFile(P("p.bin"), back));
    EXPECT_EQ(back, msg) << "round " << round;
  }

  // As a session key for the container's encryption key.
  HCONTAINER c = MakeContainer(app_);
  ECCPUBLICKEYBLOB signPub;
  ASSERT_EQ(skf.GenECCKeyPair(c, SGD_SM2_1, &signPub), SAR_OK);
  ASSERT_EQ(skf.ImportKeyPair(c, FALSE, reinterpret_cast<BYTE*>(&pair.priv), sizeof pair.priv), SAR_OK);
  Bytes session(16);
  for (int i = 0; i < 16; ++i) session[i] = static_cast<uint8_t>(i * 17);
  Write(P("k.bin"), session);
  ASSERT_EQ(RunCommand("openssl pkeyutl -encrypt -pubin -inkey " + P("pub.pem") + " -in " + P("k.bin") + " -out " +
                P("k.der")),
            0);
  ASSERT_TRUE(ReadFile(P("k.der"), der));
  Bytes wrapped = CipherBlobFromDer(der, sizeof(ECCCIPHERBLOB_FIXED));
  HANDLE key = nullptr;
  ASSERT_EQ(skf.ImportSessionKey(c, SGD_SM1_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()), &key), SAR_OK);
  BLOCKCIPHERPARAM p;
  std::memset(&p, 0, sizeof p);
  ASSERT_EQ(skf.EncryptInit(key, p), SAR_OK);
  Bytes data(16, 0x3C), out(16);
  len = 16;
  ASSERT_EQ(skf.Encrypt(key, data.data(), 16, out.data(), &len), SAR_OK);
  EXPECT_EQ(out, Sm4Ecb(session.data(), data));
}

// ---- The administrator tool --------------------------------------------------------------------------------

class ToolTest : public PeerTest {
 protected:
  std::string Tool(const std::string& args, const char* pin = nullptr) {
    std::string env = std::string("VMSOFTTOGM_STORE=") + store_ + " ";
    if (pin) env += std::string("SOFTKEY_USER_PIN=") + pin + " ";
    return env + RUV_OUT_DIR "/softkey " + args + " </dev/null";
  }
};

TEST_F(ToolTest, CreateListAndDelete) {
  std::string out;
  EXPECT_EQ(RunCommand(Tool("create TOOLKEY --label Tool --serial S-42 --reserved hello --asym sm2 --devauth-alg 201"), &out),
            0)
      << out;
  EXPECT_NE(RunCommand(Tool("create TOOLKEY"), &out), 0);
  EXPECT_NE(out.find("already exists"), std::string::npos) << out;
  EXPECT_NE(RunCommand(Tool("create ../bad"), &out), 0);
  EXPECT_NE(RunCommand(Tool("create X --asym dsa"), &out), 0);
  EXPECT_NE(RunCommand(Tool("create X --devauth-key AAAA"), &out), 0);
  EXPECT_EQ(RunCommand(Tool("create K2 --devauth-key MDEyMzQ1Njc4OWFiY2RlZg=="), &out), 0) << out;
  ASSERT_EQ(RunCommand(Tool("list"), &out), 0) << out;
  EXPECT_NE(out.find("TOOLKEY"), std::string::npos);
  EXPECT_NE(out.find("serial: S-42"), std::string::npos);
  EXPECT_NE(out.find("asym: sm2"), std::string::npos);
  EXPECT_NE(out.find("devauth-alg: 0x00000201"), std::string::npos);
  EXPECT_NE(out.find("MTIzNDU2NzgxMjM0NTY3OA== (factory default)"), std::string::npos) << out;
  // A changed key is never shown.
  EXPECT_EQ(out.find("MDEyMzQ1Njc4OWFiY2RlZg=="), std::string::npos) << out;

  // The module sees what the tool made.
  DEVHANDLE dev = Connect("TOOLKEY");
  DEVINFO info;
  ASSERT_EQ(skf.GetDevInfo(dev, &info), SAR_OK);
  EXPECT_STREQ(info.Label, "Tool");
  EXPECT_STREQ(reinterpret_cast<const char*>(info.Reserved), "hello");
  EXPECT_EQ(info.AlgAsymCap & SGD_RSA, 0u);
  EXPECT_EQ(+info.DevAuthAlgId, SGD_SSF33_ECB);
  ASSERT_EQ(skf.DisConnectDev(dev), SAR_OK);
  uint8_t k2[16];
  std::memcpy(k2, "0123456789abcdef", 16);
  dev = Connect("K2");
  EXPECT_EQ(DevAuth(dev, k2), SAR_OK);
  ASSERT_EQ(skf.DisConnectDev(dev), SAR_OK);

  EXPECT_EQ(RunCommand(Tool("delete TOOLKEY --yes"), &out), 0) << out;
  EXPECT_NE(RunCommand(Tool("delete TOOLKEY --yes"), &out), 0);
  ASSERT_EQ(RunCommand(Tool("list"), &out), 0);
  EXPECT_EQ(out.find("TOOLKEY"), std::string::npos);
}

TEST_F(ToolTest, ImportsOpensslKeysAndCertificates) {
  ASSERT_EQ(skf.DisConnectDev(dev_), SAR_OK);
  ASSERT_EQ(RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + P("sm2.pem")), 0);
  ASSERT_EQ(RunCommand("openssl req -x509 -new -key " + P("sm2.pem") + " -subj /CN=holder -sm3 -days 2 -outform DER -out " +
                P("sm2.cer")),
            0);
  ASSERT_EQ(RunCommand("openssl pkey -in " + P("sm2.pem") + " -pubout -out " + P("sm2pub.pem")), 0);
  ASSERT_EQ(RunCommand("openssl genrsa -out " + P("rsa8.pem") + " 1024"), 0);
  ASSERT_EQ(RunCommand("openssl rsa -in " + P("rsa8.pem") + " -traditional -outform DER -out " + P("rsa1.der")), 0);
  ASSERT_EQ(RunCommand("openssl ec -in " + P("sm2.pem") + " -out " + P("sec1.pem")), 0);

  std::string out;
  EXPECT_EQ(RunCommand(Tool("import KEY1 --app APP --container C1 --slot sign --key " + P("sm2.pem") + " --cert " +
                         P("sm2.cer"),
                     kUserPin),
                &out),
            0)
      << out;
  EXPECT_EQ(RunCommand(Tool("import KEY1 --app APP --container C1 --slot enc --key " + P("sec1.pem"), kUserPin), &out), 0)
      << out;
  EXPECT_EQ(RunCommand(Tool("import KEY1 --app APP --container R1 --slot sign --key " + P("rsa8.pem"), kUserPin), &out), 0)
      << out;
  EXPECT_EQ(RunCommand(Tool("import KEY1 --app APP --container R1 --slot enc --key " + P("rsa1.der"), kUserPin), &out), 0)
      << out;
  // Errors say what went wrong.
  EXPECT_NE(RunCommand(Tool("import KEY1 --app APP --container C1 --slot sign --key " + P("sm2.pem"), "wrong-pin"), &out), 0);
  EXPECT_NE(out.find("PIN"), std::string::npos) << out;
  EXPECT_NE(RunCommand(Tool("import KEY1 --app APP --container R1 --slot sign --key " + P("sm2.pem"), kUserPin), &out), 0);
  EXPECT_NE(out.find("other kind"), std::string::npos) << out;
  EXPECT_NE(RunCommand(Tool("import KEY1 --app NOAPP --container C1 --slot sign --key " + P("sm2.pem"), kUserPin), &out), 0);
  EXPECT_NE(out.find("application"), std::string::npos) << out;
  EXPECT_NE(RunCommand(Tool("import KEY1 --app APP --container C1 --slot sign --key " + P("missing.pem"), kUserPin), &out), 0);
  EXPECT_NE(out.find("missing.pem"), std::string::npos) << out;
  EXPECT_NE(RunCommand(Tool("import KEY1 --app APP --container C1 --slot both --key " + P("sm2.pem"), kUserPin), &out), 0);

  // The imported SM2 key signs what OpenSSL verifies with the certificate.
  dev_ = Connect();
  ASSERT_EQ(skf.OpenApplication(dev_, S("APP"), &app_), SAR_OK);
  ULONG retry;
  ASSERT_EQ(skf.VerifyPIN(app_, USER_TYPE, S(kUserPin), &retry), SAR_OK);
  EXPECT_EQ(retry, 5u);  // the failed try of the tool was paid back by the right one
  HCONTAINER c = nullptr;
  ASSERT_EQ(skf.OpenContainer(app_, S("C1"), &c), SAR_OK);
  Bytes cert, got(2048);
  ASSERT_TRUE(ReadFile(P("sm2.cer"), cert));
  ULONG len = static_cast<ULONG>(got.size());
  ASSERT_EQ(skf.ExportCertificate(c, TRUE, got.data(), &len), SAR_OK);
  got.resize(len);
  EXPECT_EQ(got, cert);
  ECCPUBLICKEYBLOB pub;
  len = sizeof pub;
  ASSERT_EQ(skf.ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
  Bytes msg = {'o', 'k'};
  HANDLE h = nullptr;
  ASSERT_EQ(skf.DigestInit(dev_, SGD_SM3, &pub, DefaultId(), 16, &h), SAR_OK);
  BYTE e[32];
  len = 32;
  ASSERT_EQ(skf.Digest(h, msg.data(), 2, e, &len), SAR_OK);
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(skf.ECCSignData(c, e, 32, &sig), SAR_OK);
  Write(P("msg.bin"), msg);
  Write(P("sig.der"), Tlv(0x30, Cat({Int(sig.r + 32, 32), Int(sig.s + 32, 32)})));
  std::string vout;
  EXPECT_EQ(RunCommand("openssl pkeyutl -verify -pubin -inkey " + P("sm2pub.pem") + " -rawin -digest sm3 -in " + P("msg.bin") +
                    " -sigfile " + P("sig.der") + " -pkeyopt distid:1234567812345678",
                &vout),
            0)
      << vout;
  ULONG type;
  HCONTAINER r = nullptr;
  ASSERT_EQ(skf.OpenContainer(app_, S("R1"), &r), SAR_OK);
  ASSERT_EQ(skf.GetContainerType(r, &type), SAR_OK);
  EXPECT_EQ(type, CONTAINER_TYPE_RSA);
  ASSERT_EQ(skf.ExportPublicKey(r, FALSE, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, sizeof(RSAPUBLICKEYBLOB));
}

#else

TEST(PeerTest, NeedsTheOpensslCommandLine) { GTEST_SKIP() << "OpenSSL peer checks run natively only"; }

#endif

}  // namespace
}  // namespace skt
