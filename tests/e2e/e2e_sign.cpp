// Digests, raw signatures and PKCS#7 signatures through the exported functions,
// with the software key and the partner library; OpenSSL checks our bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"
#include "test_tlv.h"
#include "sign_helpers.h"

using namespace ruvtest;

namespace {

// These digest codes are passed unchanged as the algorithm argument of the exports. The key of a
// test row is often the code itself, so SCOPED_TRACE output shows 32772 for SHA-1, not a name.
constexpr int32_t kSm3 = 1;
constexpr int32_t kSha1 = 0x8004;
constexpr int32_t kSha256 = 0x800C;
// Serves as a refused code: pkiHashData and the raw signature calls answer it with 0x0A000032,
// while PKCS#7 types 1 to 3 answer PKI_ERR_CODEC because the message cannot name the digest.
constexpr int32_t kMd5 = 0x8003;

// The SM2 licence key pair sits in LAB_USERCERT; an RSA pair in LAB_RSA, whose
// certificate is the file of its label.
const char kSm2Label[] = "LAB_USERCERT_SIG";
const char kRsaLabel[] = "LAB_RSA_SIG";
// In LAB_USERCERT, without a certificate of its own.
const char kBareLabel[] = "LAB_USERCERT_OTHER";
// holder_cn's pair in LAB_OTHER, its certificate the file of the label.
const char kOtherLabel[] = "LAB_OTHER_SIG";

// The element "执照公钥" in GBK.
const std::string kKeyOpen = "<\xD6\xB4\xD5\xD5\xB9\xAB\xD4\xBF>";
const std::string kKeyClose = "</\xD6\xB4\xD5\xD5\xB9\xAB\xD4\xBF>";

// The signer ID that goes into Z, the value SM2 hashes ahead of the data. pkiVerifySignaturePure
// takes it as an argument, and the OpenSSL commands below pass the same sixteen characters as
// distid; a different ID makes a good SM3 signature fail.
const Bytes kDefaultId = ToBytes("1234567812345678");

// Taking the argument by value leaves the caller's bytes alone. It turns an RSA signature between
// the order pkiGetSignature delivers (least significant byte first) and the big-endian order that
// pkiVerifySignaturePure, PKCS#7 messages and OpenSSL use.
Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// Fixture for the signature tests. SetUp provisions a software key with three key pairs and their
// certificates, and the helpers wrap the exports so that a test works with byte vectors. The
// signing helpers call an export twice, once with a null buffer to learn the size and once to
// fetch the result, and hand back the first non-zero code. The handles in k are shared by all
// helpers, so they work only after SetUp has filled them.
class Sign : public E2E {
 protected:
  // Filled by pkiInitApp in SetUp and again in UseKeyDigest. Tests read the handles from here on
  // each call and keep no copies, so a new initialisation cannot leave them with old ones.
  Key k;
  // The default document has 29 bytes, which gives the size queries of the PKCS#7 tests their
  // numbers: 29 + 2048 = 2077 for type 1 and 29 + 4096 = 4125 for type 3.
  Bytes sm2Cert, rsaCert, data = ToBytes("licence holder's data to sign");

  // The order matters: the key must hold its pairs before Install and pkiInitApp open it, and the
  // user logs in before certificates are written under their labels. The closing logout makes each
  // test start logged out, which LoginOnDemandAndFailuresOfTheKey relies on when it expects a PIN
  // dialog for a wrong PIN.
  void SetUp() override {
    E2E::SetUp();
    sm2Cert = Fixture("holder_o.cer");
    rsaCert = Fixture("holder_rsa.cer");
    PrepareKey("signer", "--asym both", [&] {
      ImportSigned("signer", "holder_o");
      const std::string dir = std::string(RUV_SOURCE_DIR) + "/tests/e2e/fixtures/";
      // The import tool gets its PIN through the environment. It is set just around the two
      // imports and removed afterwards, so later steps of the test do not inherit it.
      SetEnv("SOFTKEY_USER_PIN", kUserPin);
      std::string out;
      EXPECT_EQ(Tool(std::string("import signer --app ") + kApp + " --container LAB_RSA --slot sign --key \"" + dir +
                         "holder_rsa.key.pem\"",
                     &out),
                0)
          << out;
      // Someone else's SM2 pair in a container of its own.
      EXPECT_EQ(Tool(std::string("import signer --app ") + kApp + " --container LAB_OTHER --slot sign --key \"" + dir +
                         "holder_cn.key.pem\"",
                     &out),
                0)
          << out;
      UnsetEnv("SOFTKEY_USER_PIN");
    });
    Install();
    // Nothing below can run without this call: it fills the device and application handles used in
    // every helper. ASSERT stops SetUp here, and GoogleTest then skips the test body.
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
    ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
    // The imported RSA pair comes without a certificate, so it is written separately. PKCS#7 types
    // 2 and 3 embed the certificate stored under the signing label, and the tests compare the
    // embedded bytes with rsaCert.
    ASSERT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, kRsaLabel, 1, 0, rsaCert.data(), static_cast<int32_t>(rsaCert.size())),
              0);
    const Bytes otherCert = Fixture("holder_cn.cer");
    ASSERT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, kOtherLabel, 1, 0, otherCert.data(),
                                  static_cast<int32_t>(otherCert.size())),
              0);
    // Signing logs in on demand.
    ASSERT_EQ(api().pkiLogout(k.hDev, k.hApp), 0);
  }

  // Hashes through pkiHashData in two steps. The application handle is a parameter because the
  // digest also has to work with 0 in its place. If the size query fails, out keeps its old
  // contents; if the second call fails, out holds zeros of the queried size.
  int32_t Digest(int32_t algo, const Bytes& in, Bytes& out, PKI_HANDLE app) {
    PKI_DATA q = {0, nullptr};
    int32_t rc = api().pkiHashData(k.hDev, app, algo, static_cast<int32_t>(in.size()), in.data(), &q);
    if (rc != 0) return rc;
    out.assign(static_cast<size_t>(q.length), 0);
    PKI_DATA o = {q.length, out.data()};  // the incoming length is the capacity
    rc = api().pkiHashData(k.hDev, app, algo, static_cast<int32_t>(in.size()), in.data(), &o);
    // Digests have a fixed length, so the size query must be exact here. The signature helpers
    // allow the result to be shorter than the query said.
    if (rc == 0) {
      EXPECT_EQ(o.length, q.length);
    }
    return rc;
  }

  // Signs in two steps and trims the result to the length actually written. The size query gives
  // an upper bound: an SM2 query says 72 bytes while a signature can have 70, and an RSA query
  // says 256 while the 1024-bit key yields 128. Both calls reach the key, so an injected fault may
  // already strike in the query. After a failed second call sig holds zeros, not a signature.
  int32_t SignRaw(const char* label, int32_t algo, const Bytes& in, Bytes& sig, const char* pin = kUserPin) {
    PKI_DATA q = {0, nullptr};
    int32_t rc = api().pkiGetSignature(k.hDev, k.hApp, label, pin, algo, static_cast<int32_t>(in.size()), in.data(), &q);
    if (rc != 0) return rc;
    sig.assign(static_cast<size_t>(q.length), 0);
    PKI_DATA o = {q.length, sig.data()};
    rc = api().pkiGetSignature(k.hDev, k.hApp, label, pin, algo, static_cast<int32_t>(in.size()), in.data(), &o);
    if (rc == 0) {
      EXPECT_LE(o.length, q.length);
      sig.resize(static_cast<size_t>(o.length));
    }
    return rc;
  }

  // Exports the public key of a label as a DER SubjectPublicKeyInfo, using a buffer of 800 bytes
  // in place of a size query. A failure is recorded but does not stop the test, so the caller
  // still gets a vector back.
  Bytes PublicKey(const char* label) {
    Bytes out(800, 0);
    PKI_DATA o = {static_cast<int32_t>(out.size()), out.data()};
    EXPECT_EQ(api().pkiGetPublicKey(k.hDev, k.hApp, label, &o), 0);
    // A negative length cast to size_t would ask for an enormous vector; clamping at zero keeps a
    // failing export from turning into an allocation error.
    out.resize(static_cast<size_t>(std::max(o.length, 0)));
    return out;
  }

  // Verifies with the key as a SubjectPublicKeyInfo. SM2 signatures may be DER or exactly 64 bytes
  // r || s, and RSA signatures come least significant byte first, just as SignRaw returns them.
  int32_t VerifyEx(int32_t algo, const Bytes& key, const Bytes& in, const Bytes& sig) {
    return api().pkiVerifySignatureEx(k.hDev, k.hApp, algo, static_cast<int32_t>(key.size()), key.data(),
                                      static_cast<int32_t>(in.size()), in.data(), static_cast<int32_t>(sig.size()),
                                      sig.data());
  }
  // The same check, but the key may be a certificate, a SubjectPublicKeyInfo or text with the
  // Base64 key inside its element. TheFormsOfTheKeyArgument shows how the three are told apart.
  int32_t Verify(int32_t algo, const Bytes& key, const Bytes& in, const Bytes& sig) {
    return api().pkiVerifySignature(k.hDev, k.hApp, algo, static_cast<int32_t>(key.size()), key.data(),
                                    static_cast<int32_t>(in.size()), in.data(), static_cast<int32_t>(sig.size()),
                                    sig.data());
  }
  // The form with an explicit signer ID. It wants SM2 signatures as r || s and RSA signatures
  // big-endian over the bare digest, so callers convert what SignRaw gave them with RawRs or
  // Reversed first. RSA calls pass an empty ID.
  int32_t Pure(int32_t algo, const Bytes& key, const Bytes& in, const Bytes& id, const Bytes& sig) {
    return api().pkiVerifySignaturePure(k.hDev, k.hApp, algo, static_cast<int32_t>(key.size()), key.data(),
                                        static_cast<int32_t>(in.size()), in.data(), static_cast<int32_t>(id.size()),
                                        id.data(), static_cast<int32_t>(sig.size()), sig.data());
  }

  // pkiGetSignatureForPKCS7 with a buffer of the size-query size.
  int32_t P7(const char* label, int32_t type, int32_t algo, const Bytes& in, Bytes& out) {
    // The type decides what the output carries: 0 is the bare signature, 1 a message with the data
    // but no certificate, 2 one with the certificate but no data (detached), 3 one with both. The
    // query result is an upper bound, so the buffer is cut down to the written length after the
    // second call.
    PKI_DATA q = {0, nullptr};
    int32_t rc = api().pkiGetSignatureForPKCS7(k.hDev, k.hApp, label, type, kUserPin, algo,
                                               static_cast<int32_t>(in.size()), in.data(), &q);
    if (rc != 0) return rc;
    out.assign(static_cast<size_t>(q.length), 0);
    PKI_DATA o = {q.length, out.data()};
    rc = api().pkiGetSignatureForPKCS7(k.hDev, k.hApp, label, type, kUserPin, algo, static_cast<int32_t>(in.size()),
                                       in.data(), &o);
    if (rc == 0) out.resize(static_cast<size_t>(o.length));
    return rc;
  }
  // Empty vectors for the certificate or the data become null pointers with length 0, which is how
  // the export is told that nothing was given. Types 1 and 3 can then use the data inside the
  // message, and types 2 and 3 the certificate inside it.
  int32_t VerifyP7(int32_t type, int32_t algo, const Bytes& cert, const Bytes& in, const Bytes& sig) {
    return api().pkiVerifySignatureForPKCS7(k.hDev, k.hApp, type, algo, static_cast<int32_t>(cert.size()),
                                            cert.empty() ? nullptr : cert.data(), static_cast<int32_t>(in.size()),
                                            in.empty() ? nullptr : in.data(), static_cast<int32_t>(sig.size()),
                                            sig.data());
  }
  // Checks a message against a given certificate and against nothing but its own embedded data, so
  // a detached message cannot pass here.
  int32_t VerifyData(const Bytes& cert, const Bytes& msg) {
    return api().pkiVerifyData(k.hDev, k.hApp, static_cast<int32_t>(cert.size()), cert.data(),
                               static_cast<int32_t>(msg.size()), msg.data());
  }
  // Like P7 but without a type argument. SignDataCompletesItsMessageAsTypeOne shows that the
  // result has the form of type 1, byte for byte the same for an RSA key.
  int32_t SignData(const char* label, int32_t algo, const Bytes& in, Bytes& out) {
    PKI_DATA q = {0, nullptr};
    int32_t rc = api().pkiSignData(k.hDev, k.hApp, label, kUserPin, algo, static_cast<int32_t>(in.size()), in.data(), &q);
    if (rc != 0) return rc;
    out.assign(static_cast<size_t>(q.length), 0);
    PKI_DATA o = {q.length, out.data()};
    rc = api().pkiSignData(k.hDev, k.hApp, label, kUserPin, algo, static_cast<int32_t>(in.size()), in.data(), &o);
    if (rc == 0) out.resize(static_cast<size_t>(o.length));
    return rc;
  }

  // Base64 text of a key, made with the library's own encoder so that the XML key forms hold
  // exactly what that encoder writes. Callers put it between kKeyOpen and kKeyClose.
  std::string KeyText(const Bytes& spki) {
    PKI_DATA q = {0, nullptr};
    EXPECT_EQ(api().pkiBase64Encode(static_cast<int32_t>(spki.size()), spki.data(), &q), 0);
    std::string text(static_cast<size_t>(q.length), '\0');
    PKI_DATA o = {q.length, reinterpret_cast<unsigned char*>(&text[0])};
    EXPECT_EQ(api().pkiBase64Encode(static_cast<int32_t>(spki.size()), spki.data(), &o), 0);
    text.resize(static_cast<size_t>(o.length));
    return text;
  }

  // Entry points of the software key loaded by the installation (the same module).
  template <typename Fn>
  Fn SoftKeySymbol(const char* name) {
    // The full path of the installed module is used so that the lookup hits the copy the library
    // has loaded. A second copy would have its own fault settings, and setting faults there would
    // change nothing.
    const std::string path = (std::filesystem::path(inst->dir()) / ModuleFile("VMSOFTTOGM")).string();
#ifdef _WIN32
    void* m = reinterpret_cast<void*>(GetModuleHandleA(path.c_str()));
    return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m), name))) : nullptr;
#else
    // RTLD_NOLOAD returns a handle only if the module is already in the process, so a call before
    // initialisation gives a null function and not a fresh copy.
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    Fn fn = m ? reinterpret_cast<Fn>(dlsym(m, name)) : nullptr;
    // dlopen raised the reference count even with RTLD_NOLOAD, and dlclose takes that back. The
    // function pointer stays usable as long as the library itself keeps the module loaded.
    if (m) dlclose(m);
    return fn;
#endif
  }
  // The setting KeyDigest (none for an empty value), taken up by a new initialisation.
  void UseKeyDigest(const std::string& value) {
    // The setting is read at initialisation, so writing the file alone would have no effect;
    // pkiInitApp must follow and also refreshes the handles in k. An ASSERT failing here leaves
    // this helper but not the calling test.
    drive.WriteConf(StandardConf() + (value.empty() ? "" : "<KeyDigest>" + value + "</KeyDigest>\n"));
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  }
  // The 64 bytes r || s of a DER SM2 signature.
  static Bytes RawOf(const Bytes& der) {
    // RawRs needs r and s split out of the DER first, since their INTEGERs vary in length while
    // the raw form has 32 bytes for each.
    Bytes r, s;
    EXPECT_TRUE(SplitSm2Der(der, r, s)) << HexOf(der);
    return RawRs(r, s);
  }
  // Makes an entry of the loaded software key fail with a chosen code. A fault stays pending until
  // the entry is called, and several tests use that as proof: if a later plain signature takes the
  // fault, the refused call before it never asked the key to sign. Code 0 with count 0 takes a
  // fault back.
  void Fault(const char* entry, ULONG code, LONG count = 1) {
    typedef ULONG (*SetFault)(const char*, ULONG, LONG);
    auto fn = SoftKeySymbol<SetFault>("VMSOFTTOGM_SetFault");
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(fn(entry, code, count), 0u);
  }
};

// The parts of a signedData message as our reader of the test sees them.
struct MessageShape {
  // Turns true only at the very end of Shape. On an early return the other fields may already be
  // partly filled, so ok has to be checked before they are used.
  bool ok = false;
  // Four parts without certificates (version, digestAlgorithms, encapContentInfo, signerInfos) and
  // five when the certificates stand before the signerInfos.
  size_t signedChildren = 0;
  Bytes data;
  Bytes cert;
  Bytes signature;  // of the first signer
};

// Takes a message apart with the tests' own TLV reader, so the library's parser is not used to
// judge the library's output. It goes from the outer SEQUENCE through the [0] element to the
// SignedData, then collects data, certificate and signature. Any departure from the expected
// structure returns with ok still false.
MessageShape Shape(const Bytes& msg) {
  MessageShape m;
  Tlv ci;
  // The total length has to equal the message size, so bytes after the outer SEQUENCE count as a
  // malformed message.
  if (!ReadTlv(msg.data(), msg.size(), ci) || ci.id != 0x30 || ci.total != msg.size()) return m;
  auto top = Children(ci);
  if (top.size() != 2 || top[1].id != 0xA0) return m;
  Tlv sd;
  if (!ReadTlv(top[1].content, top[1].length, sd) || sd.id != 0x30) return m;
  auto parts = Children(sd);
  m.signedChildren = parts.size();
  if (parts.size() < 4) return m;
  // The encapsulated content has the OID and a [0] element when data is embedded. A detached
  // message has the OID alone, so this step is passed over and data stays empty.
  auto encap = Children(parts[2]);
  if (encap.size() == 2) {
    Tlv octets;
    if (!ReadTlv(encap[1].content, encap[1].length, octets) || octets.id != 0x04) return m;
    m.data.assign(octets.content, octets.content + octets.length);
  }
  // Copies the first certificate of the [0] set with its header, because total counts header and
  // contents. That makes the result comparable with the bytes of a certificate file.
  if (parts.size() == 5 && parts[3].id == 0xA0) {
    Tlv cert;
    if (!ReadTlv(parts[3].content, parts[3].length, cert)) return m;
    m.cert.assign(parts[3].content, parts[3].content + cert.total);
  }
  // The signerInfos are the last part whether or not certificates are present, so back() finds
  // them in both layouts.
  auto signers = Children(parts.back());
  if (signers.size() != 1) return m;
  auto fields = Children(signers[0]);
  // Five fields means a SignerInfo without attributes: version, issuer and serial number, digest
  // algorithm, signature algorithm, signature. The signature therefore covers the content's digest
  // directly.
  if (fields.size() != 5 || fields[4].id != 0x04) return m;
  m.signature.assign(fields[4].content, fields[4].content + fields[4].length);
  m.ok = true;
  return m;
}

}  // namespace

// ---- Digests ------------------------------------------------------------------------

TEST_F(Sign, DigestsOnTheKeyAndInThePartnerLibrary) {
  // Sixteen times four bytes fill exactly one 64-byte SM3 block, so the padding needs a block of
  // its own. The short text "abc" covers the case where data and padding share one.
  std::string abcd16;
  for (int i = 0; i < 16; ++i) abcd16 += "abcd";
  const struct {
    int32_t algo;
    std::string text;
    const char* digest;
  } cases[] = {
      {kSm3, "abc", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
      {kSm3, abcd16, "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732"},
      {kSha1, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {kSha256, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
  };
  for (const auto& c : cases) {
    // Each vector is computed with the application handle and with 0, since a digest needs no
    // application. Both must give the published value.
    for (PKI_HANDLE app : {k.hApp, PKI_HANDLE(0)}) {
      Bytes d;
      ASSERT_EQ(Digest(c.algo, ToBytes(c.text), d, app), 0) << c.algo << " " << c.text;
      EXPECT_EQ(HexOf(d), c.digest) << c.algo << " " << c.text;
    }
  }

  const Bytes abc = ToBytes("abc");
  unsigned char buf[32];
  PKI_DATA o = {32, buf};
  // The handles and the input are good here, so the refusal is due to the digest code alone.
  for (int32_t code : {kMd5, 0, 2, 0x8005, 4})
    EXPECT_EQ(api().pkiHashData(k.hDev, k.hApp, code, 3, abc.data(), &o), 0x0A000032) << code;
  // Both the length and the code are unacceptable in this call. PKI_ERR_BAD_ARGUMENT instead of
  // 0x0A000032 shows which of them is looked at first.
  EXPECT_EQ(api().pkiHashData(k.hDev, k.hApp, kMd5, 0, abc.data(), &o), PKI_ERR_BAD_ARGUMENT) << "length first";
  EXPECT_EQ(api().pkiHashData(k.hDev, k.hApp, kSm3, -1, abc.data(), &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiHashData(k.hDev, k.hApp, kSm3, 3, nullptr, &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiHashData(k.hDev, k.hApp, kSm3, 3, abc.data(), nullptr), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiHashData(k.hDev, k.hApp + 1000, kSm3, 3, abc.data(), &o), PKI_ERR_NOT_REGISTERED);
  EXPECT_TRUE(LogHas("razuze.cpp pkiHashData==>SearchApiHandleForHash(链表中查询设备失败)")) << Log();
}

TEST_F(Sign, HashDataExHandsItsValuesOnToThePartner) {
  const Bytes abc = ToBytes("abc");
  // pkiHashDataEx takes the address of the data as an integer, not as a pointer. The vector abc
  // has to stay alive and unchanged for as long as the address is in use.
  const uintptr_t at = reinterpret_cast<uintptr_t>(abc.data());
  PKI_DATA q = {0, nullptr};
  ASSERT_EQ(api().pkiHashDataEx(kSha1, at, 3, 0, 0, &q), 0);
  EXPECT_EQ(q.length, 20);
  Bytes d(32, 0);
  PKI_DATA o = {32, d.data()};
  ASSERT_EQ(api().pkiHashDataEx(kSha256, at, 3, 0, 0, &o), 0);
  EXPECT_EQ(HexOf(d), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  // The partner's own answers come back unchanged.
  PKI_DATA small = {10, d.data()};
  // Ten bytes are offered for a SHA-1 digest of 20. The call fails and leaves the needed 20 in the
  // length field, so that a caller can try again with enough room.
  EXPECT_EQ(api().pkiHashDataEx(kSha1, at, 3, 0, 0, &small), 0x0D000006);
  EXPECT_EQ(small.length, 20);
  EXPECT_EQ(api().pkiHashDataEx(kSha1, at, 3, 1, 0, &o), 0x0D000001);
  EXPECT_EQ(api().pkiHashDataEx(kSm3, at, 3, 0, 0, &o), 0x0D000002);
  EXPECT_EQ(api().pkiHashDataEx(kSha1, at, 3, 0, 0, nullptr), PKI_ERR_BAD_ARGUMENT);
}

TEST_F(Sign, APartnerLibraryWithoutTheDigestEntries) {
  // Another module in the partner library's place: it loads, its entries are missing.
  inst->Add(ModuleFile("zorautonk"), ModuleFile("dkharddll"));
  const Bytes abc = ToBytes("abc");
  Bytes d(32, 0);
  PKI_DATA o = {32, d.data()};
  // The module loads but lacks the digest functions, which has its own code.
  // PKI_ERR_PARTNER_MISSING, tested further down, stands for a library that is not there at all.
  EXPECT_EQ(api().pkiHashData(k.hDev, k.hApp, kSha1, 3, abc.data(), &o), PKI_ERR_PARTNER_EXPORT);
  EXPECT_EQ(api().pkiHashDataEx(kSha1, reinterpret_cast<uintptr_t>(abc.data()), 3, 0, 0, &o), PKI_ERR_PARTNER_EXPORT);
  EXPECT_EQ(api().pkiHashData(k.hDev, k.hApp, kSm3, 3, abc.data(), &o), 0) << "SM3 needs only the library's presence";
  Bytes sig;
  // SM2 with SHA-256 fails in the same way because this digest comes from the partner library,
  // even though the signature itself is made on the key.
  EXPECT_EQ(SignRaw(kSm2Label, kSha256, data, sig), PKI_ERR_PARTNER_EXPORT);
}

#ifndef _WIN32
// Under Windows the test program's own directory holds the partner library, and
// the system's search finds it there. The library keeps the partner library loaded
// once a call has loaded it, so the checks run in a fresh process of this program
// (a death test of the re-executing style), where no call has.
TEST_F(Sign, WithoutThePartnerLibrary) {
  // This style runs the program again for the death test, and the child passes through SetUp once
  // more before it reaches the statement. The default style would fork the current process with
  // whatever it had already loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child process, where failed expectations would not reach the parent's test result.
  // Mismatches are therefore counted and returned, to become the exit status, and each is printed
  // to stderr for whoever reads the failure.
  auto checks = [&]() -> int {
    int wrong = 0;
    auto expect = [&](int32_t got, int32_t want, const char* what) {
      if (got != want) {
        std::fprintf(stderr, "%s: %d, expected %d\n", what, static_cast<int>(got), static_cast<int>(want));
        ++wrong;
      }
    };
    // The file must be gone before the first digest call, because that call is the one that would
    // load it.
    std::filesystem::remove(std::filesystem::path(inst->dir()) / ModuleFile("dkharddll"));
    const Bytes abc = ToBytes("abc");
    Bytes d(32, 0);
    PKI_DATA o = {32, d.data()};
    // Required although SM3 does not use it.
    expect(api().pkiHashData(k.hDev, k.hApp, kSm3, 3, abc.data(), &o), PKI_ERR_PARTNER_MISSING, "SM3");
    expect(api().pkiHashData(k.hDev, k.hApp, kSha1, 3, abc.data(), &o), PKI_ERR_PARTNER_MISSING, "SHA-1");
    expect(api().pkiHashDataEx(kSha1, reinterpret_cast<uintptr_t>(abc.data()), 3, 0, 0, &o), PKI_ERR_PARTNER_MISSING,
           "pkiHashDataEx");
    // The SM2 pre-hash runs on the key alone; RSA verification hashes with pkiHashData.
    Bytes sig;
    // Of the signing calls, just those with a digest other than SM3 need the partner library. SM2
    // signing and verification with SM3, and RSA signing with SM3, still succeed.
    expect(SignRaw(kSm2Label, kSm3, data, sig), 0, "SM2 with SM3");
    expect(VerifyEx(kSm3, PublicKey(kSm2Label), data, sig), 0, "SM2 verification");
    expect(SignRaw(kSm2Label, kSha1, data, sig), PKI_ERR_PARTNER_MISSING, "SM2 with SHA-1");
    expect(SignRaw(kRsaLabel, kSm3, data, sig), 0, "RSA with SM3");
    expect(VerifyEx(kSm3, PublicKey(kRsaLabel), data, sig), PKI_ERR_PARTNER_MISSING, "RSA verification");
    return wrong;
  };
  // _Exit ends the child without running static destructors or exit handlers, so the status is the
  // count from checks and nothing later can change it. Zero means that all expectations held.
  EXPECT_EXIT(std::_Exit(checks()), ::testing::ExitedWithCode(0), "");
}
#endif

// ---- Raw signatures ----------------------------------------------------------------------

TEST_F(Sign, Sm2SignaturesVerifyWithEveryFormOfTheKey) {
  const Bytes spki = PublicKey(kSm2Label);
  // The size of an uncompressed SM2 key in DER: 2 bytes of outer header, 21 for the algorithm with
  // its two OIDs, 3 for the BIT STRING header with its unused-bits octet, and 65 for the point, 91
  // together.
  ASSERT_EQ(spki.size(), 91u);
  // The unrelated element in front makes sure that the key element is searched for and does not
  // have to open the text.
  const Bytes text = ToBytes("<other>x</other>" + kKeyOpen + KeyText(spki) + kKeyClose);
  PKI_DATA q = {0, nullptr};
  ASSERT_EQ(api().pkiGetSignature(k.hDev, k.hApp, kSm2Label, kUserPin, kSm3, static_cast<int32_t>(data.size()),
                                  data.data(), &q),
            0);
  // The longest DER form: a 2-byte SEQUENCE header and two INTEGERs of 2 + 33 bytes, so 2 + 35 +
  // 35 = 72. A signature whose r and s need no sign octet is shorter.
  EXPECT_EQ(q.length, 72);
  for (int32_t algo : {kSm3, kSha1, kSha256}) {
    SCOPED_TRACE(algo);
    Bytes sig;
    ASSERT_EQ(SignRaw(kSm2Label, algo, data, sig), 0) << Log();
    Bytes r, s;
    ASSERT_TRUE(SplitSm2Der(sig, r, s)) << HexOf(sig);
    EXPECT_TRUE(MinimalInteger(r) && MinimalInteger(s)) << HexOf(sig);
    // Kept to show that verification, which has to convert the DER form, does not work in the
    // caller's buffer.
    const Bytes kept = sig;
    EXPECT_EQ(VerifyEx(algo, spki, data, sig), 0);
    EXPECT_EQ(sig, kept);
    EXPECT_EQ(Verify(algo, sm2Cert, data, sig), 0);
    EXPECT_EQ(Verify(algo, spki, data, sig), 0);
    EXPECT_EQ(Verify(algo, text, data, sig), 0);
    const Bytes raw = RawRs(r, s);
    EXPECT_EQ(Pure(algo, sm2Cert, data, kDefaultId, raw), 0);
    EXPECT_EQ(Pure(algo, text, data, kDefaultId, raw), 0);
    EXPECT_EQ(VerifyEx(algo, spki, data, raw), 0) << "64 bytes that are no DER: r || s";

    // The negative cases each change one thing: a single bit of the data, the last byte of the DER
    // cut off, and 64 zero bytes, which are read as r || s but lie outside the range SM2 permits.
    Bytes other = data;
    other.back() ^= 1;
    EXPECT_NE(VerifyEx(algo, spki, other, sig), 0);
    EXPECT_NE(Verify(algo, sm2Cert, data, Bytes(sig.begin(), sig.end() - 1)), 0);
    EXPECT_NE(VerifyEx(algo, spki, data, Bytes(64, 0)), 0);
    // The wrong ID differs in its last character only. The check is made for SM3, where Z and with
    // it the ID enters the digest.
    if (algo == kSm3) {
      EXPECT_NE(Pure(algo, sm2Cert, data, ToBytes("1234567812345679"), raw), 0) << "the ID is in Z";
    }
    // The raw form has exactly 64 bytes. With 63 the border between r and s is unclear, so the
    // call is refused as a bad argument and not as a signature that failed.
    EXPECT_EQ(Pure(algo, sm2Cert, data, kDefaultId, Bytes(raw.begin(), raw.begin() + 63)), PKI_ERR_BAD_ARGUMENT);
  }
  // Someone else's key.
  Bytes sig;
  ASSERT_EQ(SignRaw(kSm2Label, kSm3, data, sig), 0);
  // Proves that the key decides the outcome: data, digest and signature are all good, and only the
  // certificate belongs to someone else.
  EXPECT_NE(Verify(kSm3, Fixture("holder_cn.cer"), data, sig), 0);
}

TEST_F(Sign, RsaSignaturesLeaveLeastSignificantByteFirst) {
  const Bytes spki = PublicKey(kRsaLabel);
  for (int32_t algo : {kSha1, kSha256, kSm3}) {
    SCOPED_TRACE(algo);
    PKI_DATA q = {0, nullptr};
    ASSERT_EQ(api().pkiGetSignature(k.hDev, k.hApp, kRsaLabel, kUserPin, algo, static_cast<int32_t>(data.size()),
                                    data.data(), &q),
              0);
    // The query answers 256 although this key's signatures have 128 bytes. Callers must take the
    // length from the second call, as SignRaw does.
    EXPECT_EQ(q.length, 256);
    Bytes sig;
    ASSERT_EQ(SignRaw(kRsaLabel, algo, data, sig), 0) << Log();
    EXPECT_EQ(sig.size(), 128u) << "a 1024-bit key";
    const Bytes kept = sig;
    EXPECT_EQ(VerifyEx(algo, spki, data, sig), 0);
    EXPECT_EQ(sig, kept) << "the caller's signature is left as it was";
    EXPECT_EQ(VerifyEx(algo, spki, data, sig), 0) << "and verifies again";
    EXPECT_EQ(Verify(algo, rsaCert, data, sig), 0);
    EXPECT_EQ(Verify(algo, ToBytes(kKeyOpen + KeyText(spki) + kKeyClose), data, sig), 0);
    // The plain form: big-endian over the bare digest, which SHA-1 signatures do not sign.
    if (algo != kSha1) {
      EXPECT_EQ(Pure(algo, rsaCert, data, {}, Reversed(sig)), 0);
    }
    // The library's raw verification accepts one byte order. A big-endian signature, which is
    // right for pkiVerifySignaturePure, is refused here.
    EXPECT_NE(VerifyEx(algo, spki, data, Reversed(sig)), 0);
    Bytes other = data;
    other[0] ^= 0x40;
    EXPECT_NE(VerifyEx(algo, spki, other, sig), 0);
  }
  Bytes sig;
  ASSERT_EQ(SignRaw(kRsaLabel, kSha1, data, sig), 0);
  EXPECT_NE(Pure(kSha1, rsaCert, data, {}, Reversed(sig)), 0) << "a DigestInfo was signed";
}

TEST_F(Sign, UnknownDigestCodesAndBadArguments) {
  Bytes sig;
  EXPECT_EQ(SignRaw(kSm2Label, kMd5, data, sig), 0x0A000032);
  EXPECT_EQ(SignRaw(kRsaLabel, kMd5, data, sig), 0x0A000032);
  // A good signature is made first so that the verification below can fail for its digest code and
  // for no other reason; the RSA pair of lines does the same.
  ASSERT_EQ(SignRaw(kSm2Label, kSm3, data, sig), 0);
  EXPECT_EQ(VerifyEx(kMd5, PublicKey(kSm2Label), data, sig), 0x0A000032);
  Bytes rsaSig;
  ASSERT_EQ(SignRaw(kRsaLabel, kSha1, data, rsaSig), 0);
  EXPECT_EQ(VerifyEx(kMd5, PublicKey(kRsaLabel), data, rsaSig), 0x0A000032);

  PKI_DATA q = {0, nullptr};
  EXPECT_EQ(api().pkiGetSignature(k.hDev, k.hApp, kSm2Label, kUserPin, kSm3, 4, data.data(), nullptr),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGetSignature(k.hDev, k.hApp, kSm2Label, kUserPin, kSm3, 0, data.data(), &q), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGetSignature(k.hDev, k.hApp, kSm2Label, kUserPin, kSm3, -1, data.data(), &q), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGetSignature(k.hDev, k.hApp, kSm2Label, kUserPin, kSm3, 4, nullptr, &q), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGetSignature(k.hDev, k.hApp + 1000, kSm2Label, kUserPin, kSm3, 4, data.data(), &q),
            PKI_ERR_NOT_REGISTERED);
  // The label names a container that does not exist. The failure comes from opening it, and the
  // log lines checked next name that step and show the PIN as three asterisks.
  EXPECT_NE(SignRaw("LAB_NOSUCH_SIG", kSm3, data, sig), 0);
  EXPECT_TRUE(LogHas("razuze.cpp pkiGetSignature(获取签名值)==>SKF_OpenContainer(打开容器失败),ret=")) << Log();
  EXPECT_TRUE(LogHas("i_keylabel=LAB_NOSUCH_SIG,i_passwd=***,i_digestAlgo=1\n")) << Log();
  EXPECT_FALSE(LogHas(kUserPin)) << "the PIN is never written";

  const Bytes spki = PublicKey(kSm2Label);
  const Bytes none;
  // Each row leaves out one of key, data and signature and keeps the other two good. The three
  // verification exports must give the same answer for it.
  const struct {
    Bytes key, in, s;
  } bad[] = {{none, data, sig}, {spki, none, sig}, {spki, data, none}};
  for (const auto& b : bad) {
    EXPECT_EQ(VerifyEx(kSm3, b.key, b.in, b.s), PKI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Verify(kSm3, b.key, b.in, b.s), PKI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Pure(kSm3, b.key, b.in, kDefaultId, b.s), PKI_ERR_BAD_ARGUMENT);
  }
  // The ID has length 16 but a null pointer, a combination the vector-based helper Pure would not
  // produce, so the export is called directly.
  EXPECT_EQ(api().pkiVerifySignaturePure(k.hDev, k.hApp, kSm3, static_cast<int32_t>(spki.size()), spki.data(),
                                         static_cast<int32_t>(data.size()), data.data(), 16, nullptr,
                                         static_cast<int32_t>(sig.size()), sig.data()),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Verify(kSm3, Fixture("not_a_cert.der"), data, sig), PKI_ERR_BAD_PUBKEY) << "a SEQUENCE that is no key";
  Bytes unreadable = spki;
  unreadable.resize(301, 0);  // read as a certificate, which it is not
  EXPECT_EQ(Verify(kSm3, unreadable, none, sig), PKI_ERR_BAD_CERT) << "the key is read before the data";

  // A negative length, or a null pointer with a length, in any of the three.
  const int32_t keyLen = static_cast<int32_t>(spki.size()), inLen = static_cast<int32_t>(data.size()),
                sigLen = static_cast<int32_t>(sig.size());
  // The helpers take lengths from vectors and cannot express a negative length or a null pointer
  // with a length, so these rows go straight to the export. INT32_MIN is included because it is
  // the one negative value that has no positive counterpart.
  const struct {
    int32_t keyLen;
    const unsigned char* key;
    int32_t inLen;
    const unsigned char* in;
    int32_t sigLen;
    const unsigned char* s;
  } raw[] = {{-1, spki.data(), inLen, data.data(), sigLen, sig.data()},
             {keyLen, nullptr, inLen, data.data(), sigLen, sig.data()},
             {keyLen, spki.data(), -1, data.data(), sigLen, sig.data()},
             {keyLen, spki.data(), inLen, nullptr, sigLen, sig.data()},
             {keyLen, spki.data(), inLen, data.data(), INT32_MIN, sig.data()},
             {keyLen, spki.data(), inLen, data.data(), sigLen, nullptr}};
  for (const auto& r : raw)
    EXPECT_EQ(api().pkiVerifySignature(k.hDev, k.hApp, kSm3, r.keyLen, r.key, r.inLen, r.in, r.sigLen, r.s),
              PKI_ERR_BAD_ARGUMENT)
        << "case " << (&r - raw);
}

TEST_F(Sign, TheFormsOfTheKeyArgument) {
  Bytes sig;
  ASSERT_EQ(SignRaw(kSm2Label, kSm3, data, sig), 0);
  const Bytes spki = PublicKey(kSm2Label);
  // Up to 300 bytes beginning with 0x30: a SubjectPublicKeyInfo; one more: a certificate.
  // (A key is read exactly: the padded one is refused as a key, not as a certificate.)
  Bytes padded = spki;
  // Zeros bring the 91-byte key up to the limit of 300. It is still read as a key, and the bytes
  // after its end make it a bad one.
  padded.resize(300, 0);
  EXPECT_EQ(Verify(kSm3, padded, data, sig), PKI_ERR_BAD_PUBKEY);
  EXPECT_TRUE(LogHas("razuze.cpp pkiVerifySignatureEx==>PubKeyDecode,ret=-140023\n")) << Log();
  // With 301 bytes the same start is taken for a certificate, so the error changes from
  // PKI_ERR_BAD_PUBKEY to PKI_ERR_BAD_CERT although the content is no better or worse.
  padded.resize(301, 0);
  EXPECT_EQ(Verify(kSm3, padded, data, sig), PKI_ERR_BAD_CERT);
  EXPECT_TRUE(LogHas("razuze.cpp pkiVerifySignature(验签)==>Parse,ret=-140020\n")) << Log();

  const std::string b64 = KeyText(spki);
  // A key inside its element is accepted with or without surrounding markup. A missing opening
  // tag, a missing closing tag, tags in the wrong order and characters outside the Base64 alphabet
  // each have their own code, so a caller can tell them apart.
  const struct {
    std::string text;
    int32_t rc;
  } texts[] = {
      {kKeyOpen + b64 + kKeyClose, 0},
      {"<root>" + kKeyOpen + b64 + kKeyClose + "</root>", 0},
      {kKeyOpen + b64, PKI_ERR_XML_NO_CLOSE},
      {b64 + kKeyClose, PKI_ERR_XML_NO_OPEN},
      {kKeyClose + kKeyOpen + b64, PKI_ERR_XML_CLOSE_FIRST},
      {kKeyOpen + "!!!!" + b64 + kKeyClose, PKI_ERR_BASE64_CHAR},
  };
  for (const auto& t : texts) {
    // Verify and Pure must read the text form alike, so each row is run through both. Pure needs
    // the signature as r || s, hence the split in between.
    EXPECT_EQ(Verify(kSm3, ToBytes(t.text), data, sig), t.rc) << t.text;
    Bytes r, s;
    ASSERT_TRUE(SplitSm2Der(sig, r, s));
    EXPECT_EQ(Pure(kSm3, ToBytes(t.text), data, kDefaultId, RawRs(r, s)), t.rc) << t.text;
  }
  // The text ends at its length.
  const std::string whole = kKeyOpen + b64 + kKeyClose;
  // One byte less cuts the final ">" off the closing tag, while the byte itself is still there in
  // memory. Finding the tag anyway would mean that the text was read past its given length.
  EXPECT_EQ(api().pkiVerifySignature(k.hDev, k.hApp, kSm3, static_cast<int32_t>(whole.size() - 1),
                                     reinterpret_cast<const unsigned char*>(whole.data()),
                                     static_cast<int32_t>(data.size()), data.data(), static_cast<int32_t>(sig.size()),
                                     sig.data()),
            PKI_ERR_XML_NO_CLOSE);
}

// One signature, one encoding: what we never write is refused, so that nothing
// keyed on the bytes of a signature can be given the same signature twice.
TEST_F(Sign, MalformedSignaturesAndKeysAreRefused) {
  const Bytes spki = PublicKey(kSm2Label);
  Bytes sig, r, s;
  // A signature with an r or s of 33 content octets, to take its sign octet away.
  for (int i = 0; i < 64; ++i) {
    // SM2 signatures are random, and r or s has a 33rd octet whenever its top bit is set, which is
    // about every second time for each. One of the two is padded in roughly three signatures out
    // of four, so 64 attempts are ample.
    ASSERT_EQ(SignRaw(kSm2Label, kSm3, data, sig), 0);
    ASSERT_TRUE(SplitSm2Der(sig, r, s));
    if (r.size() == 33 || s.size() == 33) break;
  }
  ASSERT_TRUE(r.size() == 33 || s.size() == 33);
  ASSERT_EQ(VerifyEx(kSm3, spki, data, sig), 0);
  // Writes the contents exactly as given, without making them minimal, because the malformed cases
  // depend on that. One length octet is enough for values of up to 127 bytes.
  auto integer = [](const Bytes& v) {
    Bytes out = {0x02, static_cast<unsigned char>(v.size())};
    out.insert(out.end(), v.begin(), v.end());
    return out;
  };
  // With longForm a 0x81 precedes the length octet. The bodies here stay far below 128 bytes,
  // where DER demands the short form, so the result is valid BER but not DER.
  auto seq = [](const Bytes& body, bool longForm = false) {
    Bytes out = {0x30};
    if (longForm) out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The sign octet is taken from whichever value has one. Without it the first content octet has
  // its top bit set, and the INTEGER reads as negative.
  const bool rPadded = r.size() == 33;
  Bytes unsignedR = rPadded ? Bytes(r.begin() + 1, r.end()) : r;
  Bytes unsignedS = rPadded ? s : Bytes(s.begin() + 1, s.end());
  Bytes longInteger = {0x02, 0x81, static_cast<unsigned char>(r.size())};
  longInteger.insert(longInteger.end(), r.begin(), r.end());
  // Each entry departs from the written form in one respect. Several still carry the same r and s,
  // so a lenient reader would accept them and one signature would have many encodings.
  const struct {
    const char* name;
    Bytes sig;
  } bad[] = {
      {"TrailingByte", cat(sig, {0x00})},
      {"TrailingElement", cat(sig, {0x05, 0x00})},
      {"ThirdInteger", seq(cat(cat(integer(r), integer(s)), {0x02, 0x01, 0x01}))},
      {"SuperfluousZeroInR", seq(cat(integer(cat({0x00}, r)), integer(s)))},
      {"SuperfluousZeroInS", seq(cat(integer(r), integer(cat({0x00}, s))))},
      {"WithoutSignOctet", seq(cat(integer(unsignedR), integer(unsignedS)))},
      {"LongFormSequenceLength", seq(cat(integer(r), integer(s)), true)},
      {"LongFormIntegerLength", seq(cat(longInteger, integer(s)))},
      {"OneInteger", seq(integer(r))},
      {"OctetStringForR", seq(cat(cat({0x04, static_cast<unsigned char>(r.size())}, r), integer(s)))},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    // Exactly 64 bytes would take the path for raw signatures and fail there, or not, for another
    // reason. The guard keeps each case on the DER path it is meant for.
    ASSERT_NE(b.sig.size(), 64u) << "would be read as r || s";
    EXPECT_EQ(VerifyEx(kSm3, spki, data, b.sig), PKI_ERR_BAD_ARGUMENT) << HexOf(b.sig);
    EXPECT_EQ(Verify(kSm3, sm2Cert, data, b.sig), PKI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(VerifyP7(0, kSm3, sm2Cert, data, b.sig), PKI_ERR_BAD_ARGUMENT);
  }
  // The raw form stays: exactly 64 bytes that are no DER.
  EXPECT_EQ(VerifyEx(kSm3, spki, data, RawRs(r, s)), 0);

  // A key followed by anything is no key, SM2 or RSA.
  Bytes rsaSig;
  ASSERT_EQ(SignRaw(kRsaLabel, kSha1, data, rsaSig), 0);
  const Bytes rsaSpki = PublicKey(kRsaLabel);
  ASSERT_EQ(VerifyEx(kSha1, rsaSpki, data, rsaSig), 0);
  // Three kinds of appended bytes: a lone zero, a NULL element and an empty SEQUENCE. The last two
  // are well-formed DER themselves, so the key reader has to compare lengths and not merely parse
  // on.
  for (const Bytes& junk : {Bytes{0x00}, Bytes{0x05, 0x00}, Bytes{0x30, 0x00}}) {
    EXPECT_EQ(VerifyEx(kSm3, cat(spki, junk), data, sig), PKI_ERR_BAD_PUBKEY) << HexOf(junk);
    EXPECT_EQ(Verify(kSm3, cat(spki, junk), data, sig), PKI_ERR_BAD_PUBKEY) << HexOf(junk);
    EXPECT_EQ(VerifyEx(kSha1, cat(rsaSpki, junk), data, rsaSig), PKI_ERR_BAD_PUBKEY) << HexOf(junk);
    EXPECT_EQ(Verify(kSha1, cat(rsaSpki, junk), data, rsaSig), PKI_ERR_BAD_PUBKEY) << HexOf(junk);
  }
  EXPECT_TRUE(LogHas("razuze.cpp pkiVerifySignatureEx==>PUBKEY_FORMAT_ERROR,ret=-140023\n")) << Log();
}

TEST_F(Sign, Sm2DerSignaturesAreMinimalWhateverTheValues) {
  // About one signature in 128 has an r or s below 2^248; both lengths of INTEGER
  // must come out in their shortest form and read back.
  bool sawShort = false, sawPadded = false;
  const Bytes spki = PublicKey(kSm2Label);
  // Stops as soon as both forms have been seen. At about one short signature in 128, the chance of
  // meeting none in 4000 is around e^-31, so reaching the limit points to an error and not to bad
  // luck.
  for (int i = 0; i < 4000 && !(sawShort && sawPadded); ++i) {
    const Bytes in = ToBytes("message " + std::to_string(i));
    Bytes sig, r, s;
    ASSERT_EQ(SignRaw(kSm2Label, kSm3, in, sig), 0);
    ASSERT_TRUE(SplitSm2Der(sig, r, s)) << HexOf(sig);
    ASSERT_TRUE(MinimalInteger(r) && MinimalInteger(s)) << HexOf(sig);
    ASSERT_LE(sig.size(), 72u);
    // A value is short when it fits in 31 bytes. It then has fewer than 32 octets, or exactly 32
    // with a leading zero when the top bit of the 31st byte is set. An ordinary value with its top
    // bit set also starts with zero but has 33 octets, which the last condition excludes.
    const bool isShort = (r.size() < 32 || r[0] == 0) && r.size() <= 32;
    const bool isShortS = (s.size() < 32 || s[0] == 0) && s.size() <= 32;
    if (r.size() == 33 || s.size() == 33) sawPadded = true;
    if (!isShort && !isShortS) continue;
    // The verifications below, with their OpenSSL process, are done for the first short signature
    // alone. Later rounds go on only until a padded value has turned up as well.
    if (sawShort) continue;
    sawShort = true;
    EXPECT_EQ(VerifyEx(kSm3, spki, in, sig), 0) << HexOf(sig);
    EXPECT_EQ(Pure(kSm3, spki, in, kDefaultId, RawRs(r, s)), 0) << HexOf(sig);
#ifndef _WIN32
    if (HaveOpenSsl()) {
      TempDir t;
      WriteBytes(t.path() + "/cert.der", sm2Cert);
      WriteBytes(t.path() + "/data", in);
      WriteBytes(t.path() + "/sig", sig);
      std::string out;
      EXPECT_EQ(Shell("openssl pkeyutl -verify -rawin -digest sm3 -certin -inkey " + t.path() + "/cert.der -keyform DER -in " +
                          t.path() + "/data -sigfile " + t.path() + "/sig -pkeyopt distid:1234567812345678",
                      &out),
                0)
          << out << HexOf(sig);
    }
#endif
  }
  EXPECT_TRUE(sawShort);
  EXPECT_TRUE(sawPadded);
}

TEST_F(Sign, LoginOnDemandAndFailuresOfTheKey) {
  // A wrong PIN: the dialog asks again and the signature is made.
  ui.pins = {kUserPin};
  Bytes sig;
  // The wrong PIN is passed in both calls that SignRaw makes, yet one dialog appears: once the
  // user is logged in, the PIN argument no longer matters. The next signature even passes a null
  // PIN.
  ASSERT_EQ(SignRaw(kSm2Label, kSm3, data, sig, "wrong"), 0);
  EXPECT_EQ(ui.pinDialogs, 1);
  // Logged in now: no PIN needed.
  EXPECT_EQ(SignRaw(kRsaLabel, kSha1, data, sig, nullptr), 0);
  EXPECT_EQ(ui.pinDialogs, 1);

  // One row for each entry of the key that a signature passes through. The injected code must come
  // back unchanged, and where line is not null the log must name the failing step.
  const struct {
    const char* entry;
    const char* label;
    int32_t algo;
    const char* line;
    LONG count;  // a size query also opens, types and closes the container
  } faults[] = {
      {"SKF_ECCSignData", kSm2Label, kSm3, "razuze.cpp pkiGetSignature(获取签名值)==>SKF_ECCSignData(ECC签名失败),ret=A000001", 1},
      {"SKF_RSASignData", kRsaLabel, kSha1, "razuze.cpp pkiGetSignature(获取签名值)==>SKF_RSASignData(RSA签名失败),ret=A000001", 1},
      {"SKF_ExportPublicKey", kSm2Label, kSm3, "SKF_ExportPublicKey(获取公钥失败)--1,SM2,ret=A000001", 1},
      {"SKF_GetContainerType", kRsaLabel, kSm3, "SKF_GetContainerType(获取容器类型失败),ret=A000001", 1},
      {"SKF_CloseContainer", kSm2Label, kSm3, nullptr, 2},
  };
  for (const auto& f : faults) {
    // Clearing the log for each row keeps a line from an earlier row from satisfying the check.
    drive.ClearLog();
    Fault(f.entry, 0x0A000001, f.count);
    EXPECT_EQ(SignRaw(f.label, f.algo, data, sig), 0x0A000001) << f.entry;
    if (f.line) {
      EXPECT_TRUE(LogHas(f.line)) << f.entry << "\n" << Log();
    }
    // Nothing is left open or half done: the next signature is made and verifies.
    ASSERT_EQ(SignRaw(f.label, f.algo, data, sig), 0) << f.entry;
    // Verifying, and not just signing again, shows that the failed attempt left no digest or
    // container state behind that would spoil the next result.
    EXPECT_EQ(VerifyEx(f.algo, PublicKey(f.label), data, sig), 0) << f.entry;
  }
  drive.ClearLog();
  Fault("SKF_ECCVerify", 0x0A000001);
  EXPECT_EQ(VerifyEx(kSm3, PublicKey(kSm2Label), data, sig), 0x0A000001);
  // This line prints the code in decimal where the signing lines use hexadecimal: 167772161 is
  // 0x0A000001.
  EXPECT_TRUE(LogHas("razuze.cpp pkiVerifySignatureEx==>SKF_ECCVerify,ret=167772161\n")) << Log();
}

// A key whose driver must hash itself: the setting KeyDigest keeps the digest on the
// key (read at initialisation: "1" for every driver, or the driver's file name).
TEST_F(Sign, DriversThatHashThemselvesKeepTheKeysDigest) {
  // "1" applies to any driver and a file name to that driver alone. The differing case in the
  // second row shows that the name is compared without regard to case; another driver's name and
  // "0" leave the digest with the library.
  const struct {
    const char* setting;
    bool onKey;
  } settings[] = {{"1", true}, {"vmsofttogm.DLL", true}, {"OTHERKEY.dll", false}, {"0", false}};
  for (const auto& st : settings) {
    UseKeyDigest(st.setting);
    // The faults sit on the key's digest entries and serve as probes. If the key does the hashing,
    // the signature fails with the injected code; if the library does, the entry is never called
    // and the signature succeeds.
    const struct {
      const char* entry;
      const char* label;
      const char* line;
    } faults[] = {
        {"SKF_DigestInit", kSm2Label, "razuze.cpp pkiSM3HashData==>SKF_DigestInit,ret=A000001"},
        {"SKF_Digest", kRsaLabel, "razuze.cpp pkiSM3HashData==>SKF_Digest,ret=A000001"},
    };
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(st.setting) + " " + f.entry);
      drive.ClearLog();
      Fault(f.entry, 0x0A000001, 1);
      Bytes sig;
      EXPECT_EQ(SignRaw(f.label, kSm3, data, sig), st.onKey ? 0x0A000001 : 0);
      if (st.onKey) {
        EXPECT_TRUE(LogHas(f.line)) << Log();
        ASSERT_EQ(SignRaw(f.label, kSm3, data, sig), 0);
      } else {
        // When the library hashes, the fault was not used up. It has to be withdrawn, or the next
        // digest made on the key would fail in an unrelated place.
        Fault(f.entry, 0, 0);
      }
      EXPECT_EQ(VerifyEx(kSm3, PublicKey(f.label), data, sig), 0);
    }
  }
}

// The library's SM3 (plain, and from Z for SM2) gives what the key gives: the same
// digests, the same RSA signatures and messages (PKCS#1 v1.5 is deterministic), and
// SM2 signatures that verify the other way, on random documents of many lengths.
TEST_F(Sign, TheLibrarysDigestsEqualTheKeys) {
  // A fixed seed gives the same documents in each run, so a failure can be repeated. Unsigned
  // arithmetic wraps by definition, and the top byte is taken because the low bits of such a
  // generator repeat after short periods.
  uint32_t x = 0x6C8E9CF5u;
  std::vector<Bytes> docs;
  // The lengths sit at the edges of SM3's padding: 55 + 1 + 8 = 64 bytes still fit one block,
  // while 56 spill into a second. The values 63 to 65 and 119 and 128 test the block borders, the
  // large ones input of many blocks.
  for (size_t n : {1, 55, 56, 63, 64, 65, 119, 128, 1000, 4096, 65537, 200000}) {
    Bytes d(n);
    for (auto& b : d) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    docs.push_back(d);
  }
  // One entry per document in each list, in the order of docs, so that the two runs can be
  // compared index by index.
  struct Results {
    std::vector<Bytes> digests, rsa, rsaP7, sm2;
  };
  auto run = [&](Results& r) {
    for (const Bytes& d : docs) {
      Bytes out;
      EXPECT_EQ(Digest(kSm3, d, out, k.hApp), 0);
      r.digests.push_back(out);
      EXPECT_EQ(SignRaw(kRsaLabel, kSm3, d, out), 0);
      r.rsa.push_back(out);
      EXPECT_EQ(P7(kRsaLabel, 3, kSm3, d, out), 0);
      r.rsaP7.push_back(out);
      EXPECT_EQ(SignRaw(kSm2Label, kSm3, d, out), 0);
      r.sm2.push_back(out);
    }
  };
  Results library, key;
  // The first run uses the setting as SetUp left it, with the library hashing; the second follows
  // after the digest has been moved to the key. Swapping them without changing the setting would
  // compare a method with itself.
  run(library);
  UseKeyDigest("1");
  run(key);
  const Bytes sm2Key = PublicKey(kSm2Label);
  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i].size());
    // Digests and RSA results can be compared byte for byte. SM2 signatures contain a random value
    // and differ each time, so they are checked crosswise: those made with one digest are verified
    // with the other.
    EXPECT_EQ(HexOf(library.digests[i]), HexOf(key.digests[i]));
    EXPECT_EQ(library.rsa[i], key.rsa[i]);
    EXPECT_EQ(library.rsaP7[i], key.rsaP7[i]);
    // Verified on the key's digest now, then on the library's.
    EXPECT_EQ(VerifyEx(kSm3, sm2Key, docs[i], library.sm2[i]), 0);
  }
  // Back to the library's digest, so that the signatures made with the key's digest are now
  // verified by the other implementation.
  UseKeyDigest("");
  for (size_t i = 0; i < docs.size(); ++i) {
    EXPECT_EQ(VerifyEx(kSm3, sm2Key, docs[i], key.sm2[i]), 0) << docs[i].size();
    EXPECT_EQ(Pure(kSm3, sm2Key, docs[i], ToBytes("1234567812345678"), RawOf(key.sm2[i])), 0) << docs[i].size();
  }
}

// ---- PKCS#7 ---------------------------------------------------------------------------

TEST_F(Sign, Pkcs7EveryTypeIsSignedAndVerifiedBack) {
  // The certificates are held by pointer, and further down the address tells whether a row is the
  // RSA one.
  const struct {
    const char* label;
    const Bytes* cert;
  } keys[] = {{kSm2Label, &sm2Cert}, {kRsaLabel, &rsaCert}};
  for (const auto& key : keys) {
    for (int32_t algo : {kSm3, kSha1, kSha256}) {
      for (int32_t type = 0; type <= 3; ++type) {
        SCOPED_TRACE(std::string(key.label) + " algo " + std::to_string(algo) + " type " + std::to_string(type));
        PKI_DATA q = {0, nullptr};
        ASSERT_EQ(api().pkiGetSignatureForPKCS7(k.hDev, k.hApp, key.label, type, kUserPin, algo,
                                                static_cast<int32_t>(data.size()), data.data(), &q),
                  0);
        const int32_t n = static_cast<int32_t>(data.size());
        // Indexed by type: 2048 bytes in general, twice that when the certificate is embedded, and
        // the data length on top when the data is. For the 29 bytes here these are 2048, 2077,
        // 4096 and 4125.
        const int32_t sizes[] = {2048, n + 2048, 4096, n + 4096};
        EXPECT_EQ(q.length, sizes[type]);
        Bytes msg;
        ASSERT_EQ(P7(key.label, type, algo, data, msg), 0) << Log();
        // Types 1 and 3 contain the data, so none is passed and the message must supply it. Types
        // 0 and 2 can be checked only against data from outside.
        EXPECT_EQ(VerifyP7(type, algo, *key.cert, type == 1 || type == 3 ? Bytes() : data, msg), 0);
        // Type 0 yields no message but the plain signature, which the ordinary verification
        // accepts as it is. There is no structure to look into, so the row ends here.
        if (type == 0) {
          EXPECT_EQ(Verify(algo, *key.cert, data, msg), 0);
          continue;
        }
        const MessageShape m = Shape(msg);
        ASSERT_TRUE(m.ok) << HexOf(msg);
        EXPECT_EQ(m.signedChildren, type == 1 ? 4u : 5u);
        EXPECT_EQ(m.data, type == 2 ? Bytes() : data);
        EXPECT_EQ(m.cert, type == 1 ? Bytes() : *key.cert);
        // encryptedDigest: an RSA signature in the standard big-endian order (and
        // with SHA-256 and SM3 over the DigestInfo, which the raw signatures leave out).
        const bool rsa = key.cert == &rsaCert;
        // The signature inside the message is also checked on its own. For RSA it is reversed,
        // because Verify expects the least significant byte first, and the two digests whose raw
        // form signs the bare digest are left out, since they could not match.
        if (!(rsa && (algo == kSha256 || algo == kSm3))) {
          EXPECT_EQ(Verify(algo, *key.cert, data, rsa ? Reversed(m.signature) : m.signature), 0);
        }
        if (type != 2) {
          EXPECT_EQ(VerifyData(*key.cert, msg), 0);
        }
        if (type == 2) {
          Bytes other = data;
          other[1] ^= 1;
          EXPECT_NE(VerifyP7(2, algo, {}, other, msg), 0);
          // A detached message verified without any data is a bad argument, not a failed
          // signature: there is nothing it could be checked against.
          EXPECT_EQ(VerifyP7(2, algo, {}, {}, msg), PKI_ERR_BAD_ARGUMENT);
        }
      }
    }
  }
}

TEST_F(Sign, Pkcs7OutputsAndArguments) {
  const int32_t n = static_cast<int32_t>(data.size());
  // The pattern 0xEE makes a stray write visible. After each refusal the whole buffer is compared
  // with it.
  Bytes buf(8192, 0xEE);
  PKI_DATA o = {static_cast<int32_t>(buf.size()), buf.data()};
  // Calls the export once, without a size query, so the test controls the capacity and can see
  // exactly what one refused call does to the buffer and the length.
  auto call = [&](int32_t type, int32_t algo, PKI_DATA* out) {
    return api().pkiGetSignatureForPKCS7(k.hDev, k.hApp, kSm2Label, type, kUserPin, algo, n, data.data(), out);
  };
  EXPECT_EQ(call(4, kSm3, &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(call(-1, kSm3, &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(call(1, kSm3, nullptr), PKI_ERR_BAD_ARGUMENT);
  // The bare signature treats code 0 as a bad argument, whereas types 1 to 3 below answer unknown
  // codes with PKI_ERR_CODEC.
  EXPECT_EQ(call(0, 0, &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGetSignatureForPKCS7(k.hDev, k.hApp, kSm2Label, 1, kUserPin, kSm3, 0, data.data(), &o),
            PKI_ERR_BAD_ARGUMENT);
  // A digest code that the message cannot name or the key cannot compute: no
  // message, and the key is not asked to sign (the fault set on the signature
  // entry stays for the next signature).
  Fault("SKF_ECCSignData", 0x0A000001);
  for (int32_t type = 1; type <= 3; ++type) {
    for (int32_t algo : {kMd5, 2, 0x8005, 0x8001}) {
      EXPECT_EQ(call(type, algo, &o), PKI_ERR_CODEC) << type << " " << algo;
    }
  }
  EXPECT_EQ(buf, Bytes(8192, 0xEE));
  EXPECT_EQ(o.length, 8192);
  EXPECT_EQ(call(1, kSm3, &o), 0x0A000001) << "the first signature asked for";
  EXPECT_EQ(buf, Bytes(8192, 0xEE));

  // The capacity is the incoming length: one byte short is refused, untouched.
  for (int32_t type = 0; type <= 3; ++type) {
    Bytes msg;
    // The message is made once to learn its exact length. This works because an RSA signature of
    // the same data is identical each time; an SM2 message could come out a byte or two longer.
    ASSERT_EQ(P7(kRsaLabel, type, kSha1, data, msg), 0);  // RSA: the same length each time
    PKI_DATA shortOut = {static_cast<int32_t>(msg.size()) - 1, buf.data()};
    PKI_DATA rsa = shortOut;
    EXPECT_EQ(api().pkiGetSignatureForPKCS7(k.hDev, k.hApp, kRsaLabel, type, kUserPin, kSha1, n, data.data(), &rsa),
              PKI_ERR_BAD_ARGUMENT)
        << type;
    // A refused PKCS#7 call leaves the length as it was. The raw functions behave differently and
    // store the needed length, as ShortBuffersAreRefusedWithTheNeededLength shows.
    EXPECT_EQ(rsa.length, shortOut.length);
    EXPECT_EQ(buf, Bytes(8192, 0xEE)) << type;
    PKI_DATA exact = {static_cast<int32_t>(msg.size()), buf.data()};
    EXPECT_EQ(api().pkiGetSignatureForPKCS7(k.hDev, k.hApp, kRsaLabel, type, kUserPin, kSha1, n, data.data(), &exact),
              0)
        << type;
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + exact.length), msg) << type;
    // The successful call has filled the buffer, so the pattern is restored before the next type
    // is tested for untouched memory.
    std::fill(buf.begin(), buf.end(), 0xEE);
  }

  // pkiSignData: the same limits, and texts of bounded length.
  auto signData = [&](const char* label, const char* pin, PKI_DATA* out) {
    return api().pkiSignData(k.hDev, k.hApp, label, pin, kSm3, n, data.data(), out);
  };
  PKI_DATA q = {0, nullptr};
  EXPECT_EQ(signData(kSm2Label, kUserPin, &q), 0);
  EXPECT_EQ(q.length, n + 2048);
  // Both texts are longer than the function accepts: a label of 256 characters and a PIN of 31.
  // They are refused as bad arguments before any lookup could fail.
  const std::string longLabel(256, 'L'), longPin(31, '1');
  EXPECT_EQ(signData(longLabel.c_str(), kUserPin, &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(signData(nullptr, kUserPin, &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(signData(kSm2Label, longPin.c_str(), &o), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(signData(kSm2Label, kUserPin, nullptr), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiSignData(k.hDev, k.hApp, kSm2Label, kUserPin, 2, n, data.data(), &o), PKI_ERR_CODEC);
  EXPECT_TRUE(LogHas("razuze.cpp pkiSignData==>SetDigestAlgorithm,ret=FFFFFFFF,i_hDev=")) << Log();
  PKI_DATA tiny = {100, buf.data()};
  EXPECT_EQ(signData(kSm2Label, kUserPin, &tiny), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(buf, Bytes(8192, 0xEE));
}

TEST_F(Sign, SignDataCompletesItsMessageAsTypeOne) {
  // The list pairs each label with the address of its certificate, so the same checks run for SM2
  // and RSA.
  for (const auto& key : {std::make_pair(kSm2Label, &sm2Cert), std::make_pair(kRsaLabel, &rsaCert)}) {
    SCOPED_TRACE(key.first);
    Bytes msg;
    ASSERT_EQ(SignData(key.first, kSha1, data, msg), 0) << Log();
    EXPECT_EQ(VerifyData(*key.second, msg), 0);
    // Type 1 is verified with an outside certificate and the embedded data, which is precisely
    // what a message from pkiSignData offers.
    EXPECT_EQ(VerifyP7(1, kSha1, *key.second, {}, msg), 0);
    const MessageShape m = Shape(msg);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.signedChildren, 4u);
    EXPECT_EQ(m.data, data);
  }
  // RSA signatures are deterministic: the two functions write the same message.
  Bytes a, b;
  ASSERT_EQ(SignData(kRsaLabel, kSm3, data, a), 0);
  ASSERT_EQ(P7(kRsaLabel, 1, kSm3, data, b), 0);
  EXPECT_EQ(a, b);
}

TEST_F(Sign, Pkcs7CertificatesAndSigners) {
  // No certificate of its own: the signature licence certificate is taken.
  Bytes msg;
  ASSERT_EQ(P7(kBareLabel, 3, kSm3, data, msg), 0) << Log();
  EXPECT_EQ(Shape(msg).cert, sm2Cert);
  EXPECT_EQ(VerifyP7(3, kSm3, {}, {}, msg), 0);
  EXPECT_EQ(VerifyData(sm2Cert, msg), 0);

  // Signers are found by serial number.
  EXPECT_EQ(VerifyData(rsaCert, msg), PKI_ERR_NO_MATCHING_PARTY);
  // The signer is found by serial number in this case, but the key does not fit. Only failure is
  // demanded, since the test does not fix which step reports it.
  EXPECT_NE(VerifyData(Fixture("holder_cn.cer"), msg), 0) << "same serial number, another key";
  EXPECT_EQ(VerifyData(Fixture("not_a_cert.der"), msg), PKI_ERR_BAD_CERT);

  // A content type other than signedData.
  Bytes enveloped = msg;
  const unsigned char signedOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
  // The search finds the first occurrence, the content type of the outermost element. Index 10 is
  // the last byte of the OID after its two header bytes, so 1.2.840.113549.1.7.2 becomes
  // 1.2.840.113549.1.7.3 with all lengths unchanged.
  auto at = std::search(enveloped.begin(), enveloped.end(), std::begin(signedOid), std::end(signedOid));
  ASSERT_NE(at, enveloped.end());
  at[10] = 0x03;
  EXPECT_EQ(VerifyData(sm2Cert, enveloped), PKI_ERR_NOT_SIGNED);
  EXPECT_EQ(VerifyP7(3, kSm3, {}, {}, enveloped), PKI_ERR_NOT_SIGNED);
  EXPECT_EQ(VerifyP7(2, kSm3, {}, data, enveloped), PKI_ERR_NOT_SIGNED);
  EXPECT_EQ(VerifyData(sm2Cert, ToBytes("not DER at all")), PKI_ERR_CODEC);

  // A detached message has no data to check against a certificate.
  Bytes detached;
  ASSERT_EQ(P7(kSm2Label, 2, kSm3, data, detached), 0);
  EXPECT_NE(VerifyData(sm2Cert, detached), 0);
  // A message without certificate cannot be checked by the certificate it carries.
  Bytes bare;
  ASSERT_EQ(P7(kSm2Label, 1, kSm3, data, bare), 0);
  // Types 2 and 3 without a given certificate depend on the one in the message. A type 1 message
  // has none, so both calls end with PKI_ERR_CODEC and not with a failed signature.
  EXPECT_EQ(VerifyP7(3, kSm3, {}, {}, bare), PKI_ERR_CODEC);
  EXPECT_EQ(VerifyP7(2, kSm3, {}, data, bare), PKI_ERR_CODEC);
  // Arguments.
  EXPECT_EQ(VerifyP7(0, 0, sm2Cert, data, msg), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(VerifyP7(4, kSm3, sm2Cert, data, msg), PKI_ERR_BAD_ARGUMENT);
  // Types 0 and 1 carry no certificate and therefore demand one from the caller.
  EXPECT_EQ(VerifyP7(0, kSm3, {}, data, msg), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(VerifyP7(1, kSm3, {}, {}, msg), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(VerifyP7(1, kSm3, sm2Cert, {}, {}), PKI_ERR_BAD_ARGUMENT);
}

TEST_F(Sign, Pkcs7MessagesBeyondThreeOctetLengths) {
  // 20 and 64 MiB of data: the lengths around it take the four-octet form, and
  // what we write we read back.
  for (size_t mib : {20u, 64u}) {
    // 20 MiB are 20971520 bytes, above the 16777215 that three length octets can express, so the
    // length takes four octets behind a first byte of 0x84.
    Bytes big(mib << 20);
    // The first term repeats every 256 bytes, and the second shifts the pattern with each block of
    // 4096. A block that was lost, repeated or swapped with its neighbour while copying would
    // therefore change the data.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7 + (i >> 12));
    for (int32_t type : {1, 3}) {
      SCOPED_TRACE(std::to_string(mib) + " MiB, type " + std::to_string(type));
      Bytes msg;
      ASSERT_EQ(P7(kSm2Label, type, kSm3, big, msg), 0) << Log();
      EXPECT_EQ(msg[1], 0x84);
      EXPECT_EQ(VerifyP7(type, kSm3, type == 1 ? sm2Cert : Bytes(), {}, msg), 0) << Log();
      EXPECT_EQ(VerifyP7(type, kSm3, sm2Cert, big, msg), 0);
      EXPECT_EQ(VerifyData(sm2Cert, msg), 0);
#ifndef _WIN32
      // The outside reader runs for one combination only, the smaller size with data and
      // certificate. It parses the message and prints nothing, so the exit status is the result.
      if (mib == 20 && type == 3 && HaveOpenSsl()) {
        TempDir t;
        WriteBytes(t.path() + "/msg.der", msg);
        std::string out;
        EXPECT_EQ(Shell("openssl cms -cmsout -noout -inform DER -in " + t.path() + "/msg.der", &out), 0) << out;
      }
#endif
    }
  }
}

// ---- Who signed what -----------------------------------------------------------------

// A DER element around contents (lengths in their shortest form).
Bytes Element(unsigned char id, const Bytes& contents) { return testtlv::Tlv(id, contents); }

// The whole encoding of an element read by ReadTlv.
Bytes Whole(const Tlv& t) { return Bytes(t.content - (t.total - t.length), t.content + t.length); }

// A message of ours rebuilt around its SignedData: edit(index, part, body)
// appends what stands for each part (or nothing) to the new SignedData body.
template <class Edit>
Bytes RebuildSignedData(const Bytes& msg, Edit edit) {
  // Walks down to the SignedData, hands each of its parts to edit in order, and then builds the
  // enclosing elements anew, so their lengths fit whatever edit has added or removed. A part that
  // edit does not append is gone from the result.
  Tlv ci, sd;
  EXPECT_TRUE(ReadTlv(msg.data(), msg.size(), ci));
  auto top = Children(ci);
  EXPECT_EQ(top.size(), 2u);
  if (top.size() != 2) return {};
  EXPECT_TRUE(ReadTlv(top[1].content, top[1].length, sd));
  Bytes body;
  size_t index = 0;
  for (const Tlv& part : Children(sd)) edit(index++, part, body);
  // The outer content type is copied unchanged; only the [0] element behind it is new.
  Bytes info = Whole(top[0]);
  const Bytes explicitContent = Element(0xA0, Element(0x30, body));
  info.insert(info.end(), explicitContent.begin(), explicitContent.end());
  return Element(0x30, info);
}

// A message of ours with other certificates in its [0] (none: without them).
Bytes WithCertificates(const Bytes& msg, const std::vector<Bytes>& certs) {
  // Replaces the certificates where the message already has a [0] part. Returning without
  // appending removes the part, which turns an empty list into a message without certificates. A
  // message that never had the part is rebuilt as it was.
  return RebuildSignedData(msg, [&](size_t, const Tlv& part, Bytes& body) {
    if (part.id == 0xA0) {
      if (certs.empty()) return;
      Bytes all;
      for (const Bytes& c : certs) all.insert(all.end(), c.begin(), c.end());
      const Bytes set = Element(0xA0, all);
      body.insert(body.end(), set.begin(), set.end());
      return;
    }
    const Bytes whole = Whole(part);
    body.insert(body.end(), whole.begin(), whole.end());
  });
}

// A message of ours whose encapsulated content (OID, [0] contents) is remade by
// make(oid, octetString), where both are whole encodings.
template <class Make>
Bytes WithEncapsulated(const Bytes& msg, Make make) {
  return RebuildSignedData(msg, [&](size_t index, const Tlv& part, Bytes& body) {
    Bytes whole = Whole(part);
    if (index == 2) {  // version, digestAlgorithms, encapContentInfo
      // Expects a content type and an embedded OCTET STRING, so it suits types 1 and 3 only. With
      // a detached message the expectation fails and the part is dropped.
      const auto items = Children(part);
      EXPECT_EQ(items.size(), 2u);
      if (items.size() != 2) return;
      const auto inner = Children(items[1]);
      EXPECT_EQ(inner.size(), 1u);
      if (inner.size() != 1) return;
      // The callback returns the contents of the new SEQUENCE, including the [0] wrapper, which
      // lets a case put elements inside that wrapper or after it.
      whole = Element(0x30, make(Whole(items[0]), Whole(inner[0])));
    }
    body.insert(body.end(), whole.begin(), whole.end());
  });
}

// What a verifier reads is the one encoding we write: around a signature that
// still matches its content, bytes after the message, a second and unsigned
// content and another content type are refused through both exports.
TEST_F(Sign, Pkcs7MessagesAreReadExactly) {
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A complete OCTET STRING, so the changed messages stay well-formed and can be refused only
  // because there is one element too many.
  const Bytes extra = Element(0x04, ToBytes("not signed"));
  // 1.2.840.113549.1.7.5 (digestedData) in place of data.
  const Bytes otherType = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x05};
  for (int32_t type : {1, 3}) {
    SCOPED_TRACE(type);
    Bytes msg;
    ASSERT_EQ(P7(kSm2Label, type, kSm3, data, msg), 0) << Log();
    // The rebuild itself changes nothing: what follows is refused for its change alone.
    const Bytes same = WithEncapsulated(msg, [&](const Bytes& oid, const Bytes& octets) { return cat(oid, Element(0xA0, octets)); });
    ASSERT_EQ(HexOf(same), HexOf(msg));
    const struct {
      const char* name;
      Bytes message;
    } bad[] = {
        {"ByteAfterTheMessage", cat(msg, {0x00})},
        {"ElementAfterTheMessage", cat(msg, {0x05, 0x00})},
        {"MessageTwice", cat(msg, msg)},
        {"SecondOctetStringInContent",
         WithEncapsulated(msg, [&](const Bytes& oid, const Bytes& octets) { return cat(oid, Element(0xA0, cat(octets, extra))); })},
        {"ElementAfterContent",
         WithEncapsulated(msg, [&](const Bytes& oid, const Bytes& octets) { return cat(cat(oid, Element(0xA0, octets)), extra); })},
        {"ContentTypeNotData",
         WithEncapsulated(msg, [&](const Bytes&, const Bytes& octets) { return cat(otherType, Element(0xA0, octets)); })},
    };
    for (const auto& b : bad) {
      SCOPED_TRACE(b.name);
      // Guards against an edit without effect, which would make the case test an unchanged, good
      // message.
      EXPECT_NE(HexOf(b.message), HexOf(msg));
      // Type 3 answers an unreadable message with "not a signedData".
      const int32_t refused = type == 3 ? PKI_ERR_NOT_SIGNED : PKI_ERR_CODEC;
      // The refusal must not depend on whether the caller supplies the data to compare, so each
      // message is verified without it and with it.
      EXPECT_EQ(VerifyP7(type, kSm3, sm2Cert, {}, b.message), refused);
      EXPECT_EQ(VerifyP7(type, kSm3, sm2Cert, data, b.message), refused);
      // pkiVerifyData reports the unreadable message as PKI_ERR_CODEC for both types, unlike the
      // type 3 verification above.
      EXPECT_EQ(VerifyData(sm2Cert, b.message), PKI_ERR_CODEC);
    }
  }
}

// A message of ours whose signerInfos SET holds what make(signerInfo) returns for
// its one SignerInfo (whole encodings, one or more).
template <class Make>
Bytes WithSignerInfos(const Bytes& msg, Make make) {
  return RebuildSignedData(msg, [&](size_t, const Tlv& part, Bytes& body) {
    Bytes whole = Whole(part);
    if (part.id == 0x31) {
      const auto infos = Children(part);
      EXPECT_EQ(infos.size(), 1u);
      if (infos.size() != 1) return;
      whole = Element(0x31, make(Whole(infos[0])));
    }
    body.insert(body.end(), whole.begin(), whole.end());
  });
}

// A SignerInfo with its digestEncryptionAlgorithm or its encryptedDigest remade.
Bytes EditSignerInfo(const Bytes& info, const Bytes* algorithm, const Bytes* signature) {
  // Rebuilds the SignerInfo field by field. A null pointer keeps the field as it was. The
  // signature algorithm is recognised as the SEQUENCE directly before the OCTET STRING, which sets
  // it apart from the other two SEQUENCEs.
  Tlv t;
  EXPECT_TRUE(ReadTlv(info.data(), info.size(), t));
  auto items = Children(t);
  Bytes body;
  for (size_t i = 0; i < items.size(); ++i) {
    Bytes whole = Whole(items[i]);
    // version, issuerAndSerialNumber, digestAlgorithm, digestEncryptionAlgorithm, encryptedDigest
    if (items[i].id == 0x30 && i + 1 < items.size() && items[i + 1].id == 0x04 && algorithm) whole = *algorithm;
    if (items[i].id == 0x04 && signature) whole = Element(0x04, *signature);
    body.insert(body.end(), whole.begin(), whole.end());
  }
  return Element(0x30, body);
}

// The encryptedDigest of a SignerInfo: its contents.
Bytes SignatureOf(const Bytes& info) {
  // Returns the contents of the first OCTET STRING among the fields, without its header, or an
  // empty vector if there is none.
  Tlv t;
  EXPECT_TRUE(ReadTlv(info.data(), info.size(), t));
  for (const Tlv& item : Children(t))
    if (item.id == 0x04) return Bytes(item.content, item.content + item.length);
  return {};
}

// The same signature in other forms, a signature labelled with another key's
// algorithm, and a second SignerInfo that does not verify, beside a good one: each
// refused, through every way of verifying. A second SignerInfo that verifies too
// leaves the message good.
TEST_F(Sign, Pkcs7EverySignerInfoIsReadStrictlyAndMustVerify) {
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  for (int32_t type : {2, 3}) {
    SCOPED_TRACE(type);
    Bytes msg;
    ASSERT_EQ(P7(kSm2Label, type, kSm3, data, msg), 0) << Log();
    ASSERT_EQ(HexOf(WithSignerInfos(msg, [](const Bytes& info) { return info; })), HexOf(msg));
    Bytes info;
    WithSignerInfos(msg, [&](const Bytes& i) { return info = i; });
    // r || s of the DER SM2Signature, each right-aligned in 32 bytes.
    const Bytes der = SignatureOf(info);
    Tlv seq;
    ASSERT_TRUE(ReadTlv(der.data(), der.size(), seq));
    Bytes raw;
    for (const Tlv& v : Children(seq)) {
      // A DER INTEGER of 33 octets starts with a zero that only marks the sign and is dropped; one
      // of 31 octets gets a zero in front. Both end up with 32 bytes, so r and s meet at a fixed
      // place.
      Bytes n(v.content, v.content + v.length);
      while (n.size() > 32 && n[0] == 0) n.erase(n.begin());
      ASSERT_LE(n.size(), 32u);
      raw.insert(raw.end(), 32 - n.size(), 0);
      raw.insert(raw.end(), n.begin(), n.end());
    }
    ASSERT_EQ(raw.size(), 64u);
    Bytes broken = der;
    // The last bit of s is flipped. Length and encoding remain valid, so the signature fails in
    // the SM2 check itself and not while it is being read.
    broken[broken.size() - 1] ^= 1;
    // The algorithm identifier of an RSA key, OID 1.2.840.113549.1.1.1 with a NULL parameter. The
    // signature behind it stays a good SM2 one, so the label alone is false.
    const Bytes rsaAlgorithm = Element(0x30, cat(Element(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}),
                                                 Bytes{0x05, 0x00}));
    // The broken signer is tried after the good one and before it, so a verifier that stops at the
    // first success or looks at the first entry alone would be caught. The last row keeps the test
    // from passing by refusing every message with two signers.
    const struct {
      const char* name;
      Bytes message;
      bool good;
    } cases[] = {
        {"raw r || s for the DER signature",
         WithSignerInfos(msg, [&](const Bytes& i) { return EditSignerInfo(i, nullptr, &raw); }), false},
        {"an SM2 signature labelled rsaEncryption",
         WithSignerInfos(msg, [&](const Bytes& i) { return EditSignerInfo(i, &rsaAlgorithm, nullptr); }), false},
        {"a second SignerInfo that does not verify",
         WithSignerInfos(msg, [&](const Bytes& i) { return cat(i, EditSignerInfo(i, nullptr, &broken)); }), false},
        {"a broken SignerInfo before the good one",
         WithSignerInfos(msg, [&](const Bytes& i) { return cat(EditSignerInfo(i, nullptr, &broken), i); }), false},
        {"a second SignerInfo that verifies too", WithSignerInfos(msg, [&](const Bytes& i) { return cat(i, i); }), true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const Bytes& m = c.message;
      // Only success or failure is compared, because the cases fail at different steps with
      // different codes.
      EXPECT_EQ(VerifyP7(type, kSm3, sm2Cert, data, m) == 0, c.good) << Log();
      EXPECT_EQ(VerifyP7(type, kSm3, {}, data, m) == 0, c.good);
      if (type == 3) {
        // Left to type 3 because a type 2 message has no embedded data for pkiVerifyData to check.
        EXPECT_EQ(VerifyData(sm2Cert, m) == 0, c.good);
      }
    }
  }
}

// The failure lines of a message's further SignerInfo and of a certificate that
// does not parse, as they are written.
TEST_F(Sign, Pkcs7VerificationStepLines) {
  Bytes msg;
  ASSERT_EQ(P7(kSm2Label, 3, kSm3, data, msg), 0) << Log();
  Bytes info;
  WithSignerInfos(msg, [&](const Bytes& i) { return info = i; });
  Bytes broken = SignatureOf(info);
  broken[broken.size() - 1] ^= 1;
  const Bytes twoSigners = WithSignerInfos(msg, [&](const Bytes& i) {
    Bytes both = i;
    const Bytes bad = EditSignerInfo(i, nullptr, &broken);
    both.insert(both.end(), bad.begin(), bad.end());
    return both;
  });
  drive.ClearLog();
  const int32_t rc = VerifyData(sm2Cert, twoSigners);
  EXPECT_NE(rc, 0);
  // Signers are counted from 0 in the log, so the broken one behind the good one is number 1. The
  // code in the line must be the one the call returned.
  EXPECT_TRUE(LogHas("razuze.cpp pkiVerifyData==>SignerInfo 1(验签失败),ret=" + std::to_string(rc) + "\n")) << Log();

  drive.ClearLog();
  // A well-formed SEQUENCE holding the INTEGER 1. The DER can be read, so the error comes from the
  // certificate parser and not from the layer below.
  const Bytes notACertificate = {0x30, 0x03, 0x02, 0x01, 0x01};
  const int32_t pr = VerifyData(notACertificate, msg);
  EXPECT_NE(pr, 0);
  EXPECT_TRUE(LogHas("razuze.cpp pkiVerifyData==>certparser.Parse,ret=" + std::to_string(pr) + "\n")) << Log();
}

TEST_F(Sign, Pkcs7SignerMustBeTheCertificateGiven) {
  // An outsider signs with their own key and certificate: every type is refused
  // against the licence holder's certificate.
  for (int32_t type = 1; type <= 3; ++type) {
    SCOPED_TRACE(type);
    // The outsider's message is correct in itself, signed with a key that fits its own
    // certificate. It is refused for naming another signer than the certificate given.
    Bytes forged;
    ASSERT_EQ(P7(kOtherLabel, type, kSm3, data, forged), 0) << Log();
    EXPECT_EQ(VerifyP7(type, kSm3, sm2Cert, type == 2 ? data : Bytes(), forged), PKI_ERR_NO_MATCHING_PARTY);
    if (type != 2) {
      EXPECT_EQ(VerifyData(sm2Cert, forged), PKI_ERR_NO_MATCHING_PARTY);
    }
  }
  // The outsider's certificate made to name the holder's issuer and serial number
  // (its key put in the holder's certificate): the carried certificate is not the
  // one given.
  const Bytes holderKey = PublicKey(kSm2Label), otherKey = PublicKey(kOtherLabel);
  Bytes fake = sm2Cert;
  // The last 64 bytes of a SubjectPublicKeyInfo are the coordinates of the point. The outsider's
  // are copied over the holder's in place, so no length changes and issuer, serial number and
  // everything else still name the holder.
  auto at = std::search(fake.begin(), fake.end(), holderKey.end() - 64, holderKey.end());
  ASSERT_NE(at, fake.end());
  std::copy(otherKey.end() - 64, otherKey.end(), at);
  ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
  // Overwrites the outsider's certificate on the key, after a fresh login. PKCS#7 signing checks
  // that certificate and key belong together, and this altered certificate does carry the
  // outsider's key, so signing succeeds.
  ASSERT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, kOtherLabel, 1, 0, fake.data(), static_cast<int32_t>(fake.size())), 0);
  for (int32_t type : {2, 3}) {
    SCOPED_TRACE(type);
    Bytes forged;
    ASSERT_EQ(P7(kOtherLabel, type, kSm3, data, forged), 0) << Log();
    // Issuer and serial number now match, so a verifier going by these alone would be deceived.
    // The refusal has to come from comparing the carried certificate with the given one.
    EXPECT_EQ(VerifyP7(type, kSm3, sm2Cert, type == 2 ? data : Bytes(), forged), PKI_ERR_NO_MATCHING_PARTY);
    // Without a certificate to hold it to, a message shows only that it is whole.
    EXPECT_EQ(VerifyP7(type, kSm3, {}, type == 2 ? data : Bytes(), forged), 0);
  }
  EXPECT_TRUE(LogHas("razuze.cpp pkiVerifyData==>tmpSignedData.m_Certificate(签名者证书与所给证书不符),ret=-140105\n"))
      << Log();

  // What was signed: the data given must be the signed content.
  Bytes other = data;
  other.back() ^= 1;
  for (int32_t type : {1, 3}) {
    SCOPED_TRACE(type);
    Bytes msg;
    ASSERT_EQ(P7(kSm2Label, type, kSm3, data, msg), 0);
    EXPECT_EQ(VerifyP7(type, kSm3, sm2Cert, data, msg), 0);
    EXPECT_EQ(VerifyP7(type, kSm3, sm2Cert, other, msg), PKI_ERR_CONTENT_MISMATCH);
    // Data shorter by one byte shares its whole length with the beginning of the signed content.
    // It is still a mismatch, so the lengths are compared too and a prefix does not pass.
    EXPECT_EQ(VerifyP7(type, kSm3, sm2Cert, Bytes(data.begin(), data.end() - 1), msg), PKI_ERR_CONTENT_MISMATCH);
    if (type == 3) {
      // The comparison with the embedded content also applies when no certificate is given.
      EXPECT_EQ(VerifyP7(3, kSm3, {}, other, msg), PKI_ERR_CONTENT_MISMATCH);
      EXPECT_EQ(VerifyP7(3, kSm3, {}, data, msg), 0);
    }
  }
}

TEST_F(Sign, Pkcs7SignerCertificateIsTheOneSignerInfoNames) {
  Bytes msg, detached;
  ASSERT_EQ(P7(kSm2Label, 3, kSm3, data, msg), 0);
  ASSERT_EQ(P7(kSm2Label, 2, kSm3, data, detached), 0);
  const Bytes otherCert = Fixture("holder_cn.cer");
  // The signer's certificate first, another after it.
  const Bytes two = WithCertificates(msg, {sm2Cert, otherCert});
  const Bytes twoDetached = WithCertificates(detached, {sm2Cert, rsaCert});
  EXPECT_EQ(VerifyP7(3, kSm3, {}, {}, two), 0) << Log();
  EXPECT_EQ(VerifyP7(3, kSm3, sm2Cert, {}, two), 0);
  EXPECT_EQ(VerifyP7(2, kSm3, {}, data, twoDetached), 0);
  EXPECT_EQ(VerifyP7(2, kSm3, sm2Cert, data, twoDetached), 0);
  // None of them the signer's.
  const Bytes none = WithCertificates(msg, {otherCert, rsaCert});
  // The certificates in the message are good ones but belong to others. With no certificate from
  // the caller, the signer cannot be found, and the first one is not taken as a substitute.
  EXPECT_EQ(VerifyP7(3, kSm3, {}, {}, none), PKI_ERR_NO_MATCHING_PARTY);
  EXPECT_EQ(VerifyP7(2, kSm3, {}, data, WithCertificates(detached, {rsaCert})), PKI_ERR_NO_MATCHING_PARTY);
  // Given the certificate, a message without any verifies with its key.
  EXPECT_EQ(VerifyP7(2, kSm3, sm2Cert, data, WithCertificates(detached, {})), 0);
  EXPECT_EQ(VerifyP7(3, kSm3, sm2Cert, {}, WithCertificates(msg, {})), 0);
}

TEST_F(Sign, Pkcs7CertificateMustCarryTheSigningKey) {
  // A label of the RSA container without a certificate of its own falls back to
  // the SM2 licence certificate; a renewed pair sits under its old certificate.
  ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
  // The certificate is written before the pair is generated, so the label ends up with a new key
  // under a certificate that carries the licence key.
  ASSERT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, "LAB_RENEW_SIG", 1, 0, sm2Cert.data(),
                                static_cast<int32_t>(sm2Cert.size())),
            0);
  Bytes spki(600, 0);
  PKI_DATA g = {600, spki.data()};
  ASSERT_EQ(api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, "LAB_RENEW_SIG", kUserPin, 256, &g, "SGD_SM2_1"), 0) << Log();
  ASSERT_EQ(api().pkiLogout(k.hDev, k.hApp), 0);
  // Were the key asked to sign, the first signature would take these faults.
  Fault("SKF_RSASignData", 0x0A000001);
  Fault("SKF_ECCSignData", 0x0A000001);
  Bytes buf(8192, 0xEE);
  const int32_t n = static_cast<int32_t>(data.size());
  // The first label lies in the RSA container and gets the SM2 certificate as a fallback; the
  // second has an SM2 key beside a certificate for another SM2 key. So a difference in algorithm
  // and a difference in value are both covered.
  for (const char* label : {"LAB_RSA_NOCERT", "LAB_RENEW_SIG"}) {
    for (int32_t type = 1; type <= 3; ++type) {
      PKI_DATA o = {static_cast<int32_t>(buf.size()), buf.data()};
      EXPECT_EQ(api().pkiGetSignatureForPKCS7(k.hDev, k.hApp, label, type, kUserPin, kSha1, n, data.data(), &o),
                PKI_ERR_KEY_MISMATCH)
          << label << " " << type;
      EXPECT_EQ(o.length, 8192);
    }
    PKI_DATA o = {static_cast<int32_t>(buf.size()), buf.data()};
    // pkiSignData embeds no certificate, but its SignerInfo names one, so the same check applies
    // there.
    EXPECT_EQ(api().pkiSignData(k.hDev, k.hApp, label, kUserPin, kSha1, n, data.data(), &o), PKI_ERR_KEY_MISMATCH);
  }
  EXPECT_EQ(buf, Bytes(8192, 0xEE));
  // The code is printed as an unsigned 32-bit number: FFFDDCAC is -140116 in two's complement.
  EXPECT_TRUE(LogHas("razuze.cpp pkiGetSignatureForPKCS7==>CheckSignatureKey(证书公钥与签名公钥不匹配),ret=FFFDDCAC,")) << Log();
  Bytes sig;
  // The two faults set before the loop are still pending and strike now, once for RSA and once for
  // SM2. Had a refused call reached the signing step, its fault would have been used up and this
  // signature would succeed.
  EXPECT_EQ(SignRaw(kRsaLabel, kSha1, data, sig), 0x0A000001);
  EXPECT_EQ(SignRaw(kSm2Label, kSm3, data, sig), 0x0A000001);
}

TEST_F(Sign, Pkcs7SizeQueriesCoverTheCertificate) {
  // A certificate of over 6 KB for the licence key.
  const Bytes big = Fixture("holder_o_big.cer");
  // The certificate must exceed the fixed allowance of 4096 bytes, or the test would pass without
  // the query taking the certificate into account.
  ASSERT_GT(big.size(), 6000u);
  ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
  ASSERT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, "LAB_USERCERT_BIG", 1, 0, big.data(), static_cast<int32_t>(big.size())),
            0);
  for (int32_t type : {2, 3}) {
    SCOPED_TRACE(type);
    PKI_DATA q = {0, nullptr};
    ASSERT_EQ(api().pkiGetSignatureForPKCS7(k.hDev, k.hApp, "LAB_USERCERT_BIG", type, kUserPin, kSm3,
                                            static_cast<int32_t>(data.size()), data.data(), &q),
              0);
    EXPECT_GT(q.length, static_cast<int32_t>(big.size()));
    Bytes msg;
    ASSERT_EQ(P7("LAB_USERCERT_BIG", type, kSm3, data, msg), 0) << Log();
    // The query must be large enough for the finished message but need not be exact.
    EXPECT_LE(msg.size(), static_cast<size_t>(q.length));
    EXPECT_EQ(Shape(msg).cert, big);
    EXPECT_EQ(VerifyP7(type, kSm3, big, type == 2 ? data : Bytes(), msg), 0);
  }
  // Too small a buffer is refused before anything is signed.
  Fault("SKF_ECCSignData", 0x0A000001);
  // These 4096 + 29 = 4125 bytes are what a type 3 query answers for a certificate of usual size.
  // They cannot hold one of more than 6000.
  Bytes buf(4096 + data.size(), 0xEE);
  PKI_DATA o = {static_cast<int32_t>(buf.size()), buf.data()};
  EXPECT_EQ(api().pkiGetSignatureForPKCS7(k.hDev, k.hApp, "LAB_USERCERT_BIG", 3, kUserPin, kSm3,
                                          static_cast<int32_t>(data.size()), data.data(), &o),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(buf, Bytes(buf.size(), 0xEE));
  Bytes sig;
  EXPECT_EQ(SignRaw(kSm2Label, kSm3, data, sig), 0x0A000001) << "the key had not signed";
}

// ---- Independent peers -------------------------------------------------------------------

#ifndef _WIN32
TEST_F(Sign, OpenSslVerifiesOurSignatures) {
  if (!HaveOpenSsl()) GTEST_SKIP() << "no openssl";
  TempDir t;
  const std::string d = t.path() + "/";
  WriteBytes(d + "sm2.der", sm2Cert);
  WriteBytes(d + "rsa.der", rsaCert);
  WriteBytes(d + "data", data);
  std::string out;
  // openssl dgst takes a public key and not a certificate, so the key is extracted from the
  // certificate once for the RSA checks.
  ASSERT_EQ(Shell("openssl x509 -inform DER -in " + d + "rsa.der -pubkey -noout -out " + d + "rsa.pem", &out), 0) << out;
  // Ends with "-in " so that the name of the data file can be appended. It always reads the
  // signature from the file "sig", which has to be rewritten before each use.
  const std::string sm2Verify = "openssl pkeyutl -verify -rawin -digest sm3 -certin -inkey " + d +
                                "sm2.der -keyform DER -sigfile " + d + "sig -pkeyopt distid:1234567812345678 -in ";

  Bytes sig;
  ASSERT_EQ(SignRaw(kSm2Label, kSm3, data, sig), 0);
  WriteBytes(d + "sig", sig);
  EXPECT_EQ(Shell(sm2Verify + d + "data", &out), 0) << out;
  WriteBytes(d + "other", ToBytes("other data"));
  // The counter-check: the same command must fail for other data, which shows that its exit status
  // means something.
  EXPECT_NE(Shell(sm2Verify + d + "other", &out), 0) << out;

  // RSA with SHA-1: a PKCS#1 signature over the DigestInfo, once turned big-endian.
  ASSERT_EQ(SignRaw(kRsaLabel, kSha1, data, sig), 0);
  WriteBytes(d + "sig", Reversed(sig));
  EXPECT_EQ(Shell("openssl dgst -sha1 -verify " + d + "rsa.pem -signature " + d + "sig " + d + "data", &out), 0) << out;
  // The printed verdict is checked in addition to the exit status.
  EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
  // With SHA-256 the bare digest is signed.
  ASSERT_EQ(SignRaw(kRsaLabel, kSha256, data, sig), 0);
  WriteBytes(d + "sig", Reversed(sig));
  ASSERT_EQ(Shell("openssl dgst -sha256 -binary -out " + d + "digest " + d + "data", &out), 0) << out;
  // Without a digest option pkeyutl compares the recovered PKCS#1 contents with the file directly,
  // so it succeeds only if the 32 bytes of the digest were signed without a DigestInfo around
  // them.
  EXPECT_EQ(Shell("openssl pkeyutl -verify -pubin -inkey " + d + "rsa.pem -in " + d + "digest -sigfile " + d + "sig", &out),
            0)
      << out;

  // A type 3 message: read by OpenSSL, and the signature it carries verifies.
  Bytes msg;
  ASSERT_EQ(P7(kSm2Label, 3, kSm3, data, msg), 0);
  WriteBytes(d + "msg.der", msg);
  ASSERT_EQ(Shell("openssl cms -cmsout -print -inform DER -in " + d + "msg.der", &out), 0) << out;
  EXPECT_NE(out.find("pkcs7-signedData"), std::string::npos) << out;
  EXPECT_NE(out.find("pkcs7-data"), std::string::npos) << out;
  EXPECT_NE(out.find("serialNumber: 4097"), std::string::npos) << "the signer's serial number\n" << out;
  // The encryptedDigest is the message's last OCTET STRING.
  ASSERT_EQ(Shell("openssl asn1parse -inform DER -in " + d + "msg.der", &out), 0) << out;
  const std::string tag = "OCTET STRING      [HEX DUMP]:";
  const size_t last = out.rfind(tag);
  ASSERT_NE(last, std::string::npos) << out;
  // Takes the hexadecimal digits between the tag and the end of its line. The search for the line
  // end starts at the tag, so the length is its position minus the start and the length of the
  // tag.
  const std::string hex = out.substr(last + tag.size(), out.find('\n', last) - last - tag.size());
  EXPECT_EQ(FromHex(hex), Shape(msg).signature);
  WriteBytes(d + "sig", FromHex(hex));
  // The command text is unchanged, but the file "sig" now holds the signature taken from the
  // message, as OpenSSL's parser reads it.
  EXPECT_EQ(Shell(sm2Verify + d + "data", &out), 0) << out;
}

// RSA messages both ways: OpenSSL's cms verifies ours, and we verify what
// `openssl cms -sign -noattr` writes.
TEST_F(Sign, Pkcs7RsaMessagesInteroperateWithOpenSsl) {
  if (!HaveOpenSsl()) GTEST_SKIP() << "no openssl";
  TempDir t;
  const std::string d = t.path() + "/";
  std::string out;
  WriteBytes(d + "rsa.der", rsaCert);
  WriteBytes(d + "data", data);
  ASSERT_EQ(Shell("openssl x509 -inform DER -in " + d + "rsa.der -out " + d + "rsa.pem", &out), 0) << out;
  const std::string key = std::string(RUV_SOURCE_DIR) + "/tests/e2e/fixtures/holder_rsa.key.pem";
  const struct {
    int32_t algo;
    const char* md;
  } digests[] = {{kSha1, "sha1"}, {kSha256, "sha256"}};
  for (const auto& dg : digests) {
    SCOPED_TRACE(dg.md);
    // Ours, every type that carries what the verifier needs.
    for (int32_t type = 1; type <= 3; ++type) {
      Bytes msg;
      ASSERT_EQ(P7(kRsaLabel, type, dg.algo, data, msg), 0) << Log();
      WriteBytes(d + "ours.der", msg);
      // -noverify leaves out the check of the certificate chain, since the test certificate has no
      // trusted issuer at hand; the signature is still checked. -binary keeps OpenSSL from
      // converting line ends in the content.
      std::string cmd = "openssl cms -verify -noverify -binary -inform DER -in " + d + "ours.der -out " + d + "got";
      // Each type gets what its message lacks: type 1 the certificate, type 2 the data, type 3
      // nothing.
      if (type == 1) cmd += " -certfile " + d + "rsa.pem";
      if (type == 2) cmd += " -content " + d + "data";
      EXPECT_EQ(Shell(cmd, &out), 0) << type << "\n" << out;
      // OpenSSL writes the verified content to a file, and comparing it shows that the signed data
      // itself came through, not merely that some signature was good.
      EXPECT_EQ(ReadBytes(d + "got"), data) << type;
    }
    // OpenSSL's, with the data and the certificate, detached, and without the certificate.
    const std::string sign = "openssl cms -sign -noattr -binary -md " + std::string(dg.md) + " -signer " + d +
                             "rsa.pem -inkey \"" + key + "\" -in " + d + "data -outform DER -out " + d;
    // The common command ends with the output directory, so each call appends its file name and
    // options. openssl cms detaches the content by default, hence -nodetach where the data should
    // be inside. With -noattr the signature covers the content directly, as in the library's own
    // messages.
    ASSERT_EQ(Shell(sign + "attached.der -nodetach", &out), 0) << out;
    ASSERT_EQ(Shell(sign + "detached.der", &out), 0) << out;
    ASSERT_EQ(Shell(sign + "nocerts.der -nodetach -nocerts", &out), 0) << out;
    const Bytes attached = ReadBytes(d + "attached.der"), detached = ReadBytes(d + "detached.der"),
                nocerts = ReadBytes(d + "nocerts.der");
    EXPECT_EQ(VerifyP7(3, dg.algo, {}, {}, attached), 0) << Log();
    EXPECT_EQ(VerifyP7(3, dg.algo, rsaCert, data, attached), 0);
    EXPECT_EQ(VerifyData(rsaCert, attached), 0);
    EXPECT_EQ(VerifyP7(2, dg.algo, {}, data, detached), 0);
    EXPECT_EQ(VerifyP7(2, dg.algo, rsaCert, data, detached), 0);
    EXPECT_EQ(VerifyP7(1, dg.algo, rsaCert, {}, nocerts), 0);
    EXPECT_EQ(VerifyData(rsaCert, nocerts), 0);
    // And theirs is held to the signer and the content like ours.
    EXPECT_EQ(VerifyP7(3, dg.algo, sm2Cert, {}, attached), PKI_ERR_NO_MATCHING_PARTY);
    Bytes other = data;
    other[0] ^= 1;
    EXPECT_NE(VerifyP7(2, dg.algo, {}, other, detached), 0);
    EXPECT_EQ(VerifyP7(3, dg.algo, {}, other, attached), PKI_ERR_CONTENT_MISMATCH);
  }
  // Messages of older clients, the RSA signature least significant byte first.
  Bytes msg;
  ASSERT_EQ(P7(kRsaLabel, 3, kSha1, data, msg), 0);
  const Bytes sig = Shape(msg).signature;
  // The signature is reversed inside the finished message. Its length stays the same, so the
  // structure remains intact and only the byte order differs.
  auto at = std::search(msg.begin(), msg.end(), sig.begin(), sig.end());
  ASSERT_NE(at, msg.end());
  std::reverse(at, at + static_cast<long>(sig.size()));
  EXPECT_EQ(VerifyP7(3, kSha1, {}, {}, msg), 0);
  EXPECT_EQ(VerifyData(rsaCert, msg), 0);
}

TEST_F(Sign, GeneratedKeysWithCertificatesOfATestCa) {
  if (!HaveOpenSsl()) GTEST_SKIP() << "no openssl";
  TempDir t;
  const std::string d = t.path() + "/";
  std::string out;
  // A small CA of the OpenSSL command line.
  ASSERT_EQ(Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "ca.key", &out), 0) << out;
  ASSERT_EQ(Shell("openssl req -new -x509 -key " + d + "ca.key -sha256 -subj /CN=TestCA -days 30 -out " + d + "ca.pem", &out),
            0)
      << out;
  // The request serves to carry a subject name and is signed with the CA's key. The key generated
  // in the device is put in when the certificate is issued, so the device never has to sign a
  // request.
  ASSERT_EQ(Shell("openssl req -new -key " + d + "ca.key -sha256 -subj /CN=holder -out " + d + "req.csr", &out), 0) << out;
  WriteFile(d + "ext.cnf", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n");

  // One SM2 and one RSA pair, each with a serial number of its own, because signers are looked up
  // by serial number.
  const struct {
    const char* label;
    const char* alg;
    int32_t bits;
    int32_t digest;
    const char* serial;
  } keys[] = {{"LAB_GENSM2_SIG", "SGD_SM2_1", 256, kSm3, "0x3001"}, {"LAB_GENRSA_SIG", "RSA", 2048, kSha1, "0x3002"}};
  for (const auto& key : keys) {
    SCOPED_TRACE(key.label);
    Bytes spki(600, 0);
    PKI_DATA o = {600, spki.data()};
    ASSERT_EQ(api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, key.label, kUserPin, key.bits, &o, key.alg), 0) << Log();
    spki.resize(static_cast<size_t>(o.length));
    // The key returned at generation and the one exported afterwards by label must be the same
    // bytes, or the certificate issued below would not fit the signing key.
    EXPECT_EQ(PublicKey(key.label), spki);
    WriteBytes(d + "pub.der", spki);
    ASSERT_EQ(Shell("openssl pkey -pubin -inform DER -in " + d + "pub.der -out " + d + "pub.pem", &out), 0) << out;
    // -force_pubkey replaces the key of the request with the device's public key, so the
    // certificate names the holder and carries the generated key.
    ASSERT_EQ(Shell("openssl x509 -req -in " + d + "req.csr -force_pubkey " + d + "pub.pem -CA " + d + "ca.pem -CAkey " + d +
                        "ca.key -sha256 -set_serial " + key.serial + " -days 30 -extfile " + d +
                        "ext.cnf -outform DER -out " + d + "holder.cer",
                    &out),
              0)
        << out;
    const Bytes cert = ReadBytes(d + "holder.cer");
    ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
    ASSERT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, key.label, 1, 0, cert.data(), static_cast<int32_t>(cert.size())), 0);

    Bytes msg;
    ASSERT_EQ(P7(key.label, 3, key.digest, data, msg), 0) << Log();
    // Shows that the certificate just written under the label is the one embedded, and not the
    // licence certificate used as a fallback for labels without their own.
    EXPECT_EQ(Shape(msg).cert, cert);
    EXPECT_EQ(VerifyP7(3, key.digest, {}, {}, msg), 0);
    EXPECT_EQ(VerifyData(cert, msg), 0);
    const Bytes sig = Shape(msg).signature;
    // An RSA signature has the length of the modulus, 2048 / 8 = 256 bytes. For SM2 the length
    // varies, and the comparison with itself demands nothing.
    EXPECT_EQ(sig.size(), key.bits == 2048 ? 256u : sig.size());
    WriteBytes(d + "data", data);
    WriteBytes(d + "sig", sig);  // big-endian in the message
    const std::string check =
        key.bits == 2048 ? "openssl dgst -sha1 -verify " + d + "pub.pem -signature " + d + "sig " + d + "data"
                         : "openssl pkeyutl -verify -rawin -digest sm3 -pubin -inkey " + d + "pub.pem -sigfile " + d +
                               "sig -pkeyopt distid:1234567812345678 -in " + d + "data";
    EXPECT_EQ(Shell(check, &out), 0) << out;
  }
}
#endif

// Outputs into a caller's buffer: the incoming length is the buffer's capacity. A
// result that does not fit is refused with the length it needs, and not a byte is
// written; a buffer of that length then takes it.
TEST_F(Sign, ShortBuffersAreRefusedWithTheNeededLength) {
  const int32_t n = static_cast<int32_t>(data.size());
  // call fixes all arguments except the output, so one loop can run the same capacity checks on
  // different exports.
  struct Case {
    const char* name;
    std::function<int32_t(PKI_DATA*)> call;
    int32_t needed;  // what the refusal names
    bool exact;      // the result has exactly that length
  };
  // The lengths follow from the encodings. For the 1024-bit RSA key 162 is 3 + 15 + 4 + 3 bytes of
  // headers and algorithm, 132 for the modulus with its sign octet, and 5 for the exponent. An SM2
  // signature is asked the full 72 bytes beforehand, even if it then turns out to be 70, so its
  // row is not exact.
  const std::vector<Case> cases = {
      {"pkiGetPublicKey SM2", [&](PKI_DATA* o) { return api().pkiGetPublicKey(k.hDev, k.hApp, kSm2Label, o); },
       91, true},
      {"pkiGetPublicKey RSA", [&](PKI_DATA* o) { return api().pkiGetPublicKey(k.hDev, k.hApp, kRsaLabel, o); }, 162,
       true},
      {"pkiGetSignature SM2",
       [&](PKI_DATA* o) { return api().pkiGetSignature(k.hDev, k.hApp, kSm2Label, kUserPin, 1, n, data.data(), o); },
       72, false},
      {"pkiGetSignature RSA",
       [&](PKI_DATA* o) { return api().pkiGetSignature(k.hDev, k.hApp, kRsaLabel, kUserPin, 1, n, data.data(), o); }, 128,
       true},
      {"pkiHashData SM3", [&](PKI_DATA* o) { return api().pkiHashData(k.hDev, k.hApp, 1, n, data.data(), o); }, 32, true},
      {"pkiHashData SHA-1", [&](PKI_DATA* o) { return api().pkiHashData(k.hDev, k.hApp, 0x8004, n, data.data(), o); }, 20,
       true},
      {"pkiHashData SHA-256", [&](PKI_DATA* o) { return api().pkiHashData(k.hDev, k.hApp, 0x800C, n, data.data(), o); }, 32,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buf[512];
    // The pattern shows later which bytes a call has written, both for refused calls and behind
    // the capacity of the successful one.
    std::memset(buf, 0xA5, sizeof buf);
    // Nothing at all, clearly too little, and one byte short. Capacity 0 with a buffer is a
    // refusal and not a size query; it is the null pointer that makes a query.
    for (int32_t small : {0, 16, c.needed - 1}) {
      PKI_DATA o = {small, buf};
      EXPECT_EQ(c.call(&o), PKI_ERR_BAD_ARGUMENT) << "capacity " << small;
      EXPECT_EQ(o.length, c.needed);
      bool untouched = true;
      for (unsigned char b : buf) untouched = untouched && b == 0xA5;
      EXPECT_TRUE(untouched) << "capacity " << small << ": the refused call wrote into the buffer";
    }
    PKI_DATA o = {c.needed, buf};
    ASSERT_EQ(c.call(&o), 0);
    if (c.exact) {
      EXPECT_EQ(o.length, c.needed);
    } else {
      EXPECT_GT(o.length, 0);
      EXPECT_LE(o.length, c.needed);
    }
    for (size_t i = static_cast<size_t>(c.needed); i < sizeof buf; ++i)
      ASSERT_EQ(buf[i], 0xA5) << "written past the capacity at " << i;
    // A size query still answers without a buffer.
    PKI_DATA q = {0, nullptr};
    EXPECT_EQ(c.call(&q), 0);
    // The query may answer more than the refusal: for the 1024-bit RSA key it says 256, while the
    // refusal names the 128 bytes really needed.
    EXPECT_GE(q.length, c.needed);
  }
}
