// Sealing data for recipients' certificates into envelopedData messages, and
// opening them with the encryption key pair of a container on the key.
//
// Sealing draws a session key from the key, encrypts it for every recipient
// (pkiPubKeyEncryptByCert) and the data with it (pkiSymmCryptData). The message
// head is written first and the data encrypted right after it in the caller's
// buffer, so a large message is never held twice. Opening imports the session
// key under the container's private key and decrypts in the key.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "auth/pin.h"
#include "common/bytes.h"
#include "codec/record.h"
#include "codec/x509cert.h"
#include "base/call.h"
#include "base/log.h"
#include "device/query.h"
#include "device/registry.h"
#include "envelope/envelope.h"
#include "codec/envelopeddata.h"
#include "platform/secure.h"
#include "storage/keys.h"
#include "storage/labels.h"

namespace {

// encryptedKey of the library envelope: 12 zero bytes, then the encrypted key.
constexpr size_t kKeyPrefix = 12;
// Room for one encrypted session key (RSA up to 2048 bits; SM2 of 32 bytes is 141).
constexpr int32_t kEncryptedKeyRoom = 256;
// The PKCS#7 envelope declares this IV (8 bytes of it for 3DES); the content is
// encrypted in ECB, without it.
const unsigned char kDeclaredIv[16] = {0x72, 0x75, 0x76, 0x65, 0x64, 0x75, 0x72, 0x61,
                                       0x7A, 0x2D, 0x65, 0x6E, 0x76, 0x2D, 0x69, 0x76};
// The size query of pkiOpenEnvelopeForPKCS7: the message length and this.
constexpr int32_t kP7OpenSlack = 4096;
// The licence certificate whose serial number names us among the recipients.
const char kEncCertLabel[] = "LAB_USERCERT_ENC";
constexpr int32_t kLicenceCertType = 1;
constexpr uint32_t kCertRoom = 8192;
constexpr int32_t kSerialQuery = 40;
constexpr size_t kMaxLabelText = 255;
constexpr ULONG kContainerRsa = 1;
constexpr ULONG kContainerSm2 = 2;

PKI_DATA Data(const unsigned char* p, size_t n) {
  return ReadOnlyRecord(p, static_cast<int32_t>(n));
}

enum class Flavour { kLibrary, kPkcs7 };

bool SealableCode(int32_t code) { return FindSymmAlgo(code) != nullptr; }

// A sealing in progress: the recipients' encrypted keys and the message head.
struct Sealing {
  Flavour flavour;
  const PKI_DATA* certs;
  int32_t count;
  const SymmAlgo* algo;
  int32_t dataLen;
  // One entry for each certificate, in the order of certs: EncodeHead hands both arrays to the
  // message, which pairs them by index.
  std::vector<std::vector<unsigned char>> keys;
  std::vector<unsigned char> head;

  size_t ContentLength() const {
    const size_t n = ruv::Len(dataLen);
    return algo->block ? n + ruv::Len(algo->block) - n % ruv::Len(algo->block) : n;
  }

  // The head for the keys held now; false when a certificate cannot be used.
  bool EncodeHead() {
    std::vector<PKI_DATA> k;
    for (const auto& key : keys) k.push_back(Data(key.data(), key.size()));
    // The content is passed as empty because the head needs only its length, which EncodeHead
    // receives as a number below.
    const PKI_DATA none = {0, nullptr};
    const size_t ivLen = algo->code == kSymm3Des ? 8 : sizeof kDeclaredIv;
    // The PKCS#7 constructor takes no recipient count, so that flavour is for a single recipient;
    // pkiSealEnvelopeExForPKCS7, its only user, passes a count of 1.
    std::unique_ptr<CPKCS7_EnvelopedData> msg(
        flavour == Flavour::kLibrary
            ? new CPKCS7_EnvelopedData(none, certs, count, algo->code, k.data())
            : new CPKCS7_EnvelopedData(none, certs, algo->code, k.data(), Data(kDeclaredIv, ivLen)));
    return msg->EncodeHead(ContentLength(), head) == 0;
  }
};

// The size any sealing of this data answers to: the head written with each
// recipient's longest encrypted key, and the padded content.
int32_t SealBound(Sealing& s, PKI_DATA* out) {
  for (int32_t i = 0; i < s.count; ++i) {
    std::unique_ptr<CCertParser> cert(new CCertParser());
    if (cert->InputCert(&s.certs[i]) != 0 || cert->Parse() != 0) return PKI_ERR_CODEC;
    int32_t bound = PubKeyCipherBound(cert->m_PublicKeyInfo, s.algo->sessionKeyLen);
    if (bound <= 0) bound = kEncryptedKeyRoom;
    s.keys.emplace_back(ruv::Len(bound) + (s.flavour == Flavour::kLibrary ? kKeyPrefix : 0), 0);
  }
  if (!s.EncodeHead()) return PKI_ERR_CODEC;
  const size_t total = s.head.size() + s.ContentLength();
  if (total > static_cast<size_t>(INT32_MAX)) return PKI_ERR_BAD_ARGUMENT;
  out->length = static_cast<int32_t>(total);
  return 0;
}

int32_t Seal(PKI_HANDLE hDev, PKI_HANDLE hApp, Flavour flavour, const PKI_DATA* certs, int32_t count, int32_t code,
             int32_t dataLen, const unsigned char* data, PKI_DATA* out) {
  if (!certs || count < 1 || dataLen < 0 || !data || !out) return PKI_ERR_BAD_ARGUMENT;
  const SymmAlgo* algo = FindSymmAlgo(code);
  if (!algo) return PKI_ERR_BAD_ARGUMENT;
  Sealing s = {flavour, certs, count, algo, dataLen, {}, {}};
  if (s.ContentLength() > static_cast<size_t>(INT32_MAX)) return PKI_ERR_BAD_ARGUMENT;
  if (!out->value) return SealBound(s, out);

  // A positive length is the capacity of the caller's buffer; without one, the
  // buffer holds what the size query answered.
  size_t capacity = ruv::Len(std::max(out->length, 0));
  if (capacity == 0) {
    Sealing bound = {flavour, certs, count, algo, dataLen, {}, {}};
    PKI_DATA q = {0, nullptr};
    const int32_t brc = SealBound(bound, &q);
    if (brc != 0) return brc;
    capacity = ruv::Len(q.length);
  }

  plat::SecureBytes session(ruv::Len(algo->sessionKeyLen), 0);
  PKI_DATA sk = {algo->sessionKeyLen, session.data()};
  int32_t rc = GenerateRandom(hDev, hApp, algo->sessionKeyLen, &sk);
  if (rc != 0) return rc;
  for (int32_t i = 0; i < count; ++i) {
    // The key comes from the parsed certificate, whatever its size.
    std::unique_ptr<CCertParser> cert(new CCertParser());
    rc = cert->InputCert(&certs[i]);
    if (rc == 0) rc = cert->Parse();
    if (rc == 0 && !cert->m_PublicKeyInfo.value) rc = PKI_ERR_BAD_CERT;
    if (rc != 0) return rc;
    const size_t prefix = flavour == Flavour::kLibrary ? kKeyPrefix : 0;
    std::vector<unsigned char> key(prefix + kEncryptedKeyRoom, 0);
    PKI_DATA enc = {kEncryptedKeyRoom, key.data() + prefix};
    rc = PubKeyEncrypt(hDev, hApp, ViewOf(cert->m_PublicKeyInfo), session, &enc);
    if (rc != 0) return rc;
    key.resize(prefix + ruv::Len(enc.length));
    s.keys.push_back(std::move(key));
  }
  if (!s.EncodeHead()) return PKI_ERR_CODEC;
  const size_t content = s.ContentLength();
  const size_t total = s.head.size() + content;
  // Nothing is written past the capacity.
  if (total > capacity) {
    out->length = static_cast<int32_t>(total);
    return PKI_ERR_BAD_ARGUMENT;
  }
  std::memcpy(out->value, s.head.data(), s.head.size());
  PKI_DATA body = {static_cast<int32_t>(content), out->value + s.head.size()};
  rc = SymmCryptData(hDev, hApp, 1, code, session, dataLen, data, &body);
  if (rc == 0 && ruv::Len(body.length) != content) rc = PKI_ERR_CODEC;
  if (rc != 0) {
    std::memset(out->value, 0, total);
    return rc;
  }
  out->length = static_cast<int32_t>(total);
  return 0;
}

// The certificate check that opens pkiSealEnvelope and pkiSealEnvelopeForPKCS7.
int32_t ParseRecipient(const CallContext* c, int32_t certLen, const unsigned char* cert) {
  std::unique_ptr<CCertParser> parser(new CCertParser());
  const PKI_DATA d = ReadOnlyRecord(cert, certLen);
  int32_t rc = parser->InputCert(&d);
  if (rc != 0) {
    if (c) c->FailStep("certparser.InputCert", rc);
    return rc;
  }
  rc = parser->Parse();
  if (rc != 0 && c) c->FailStep("certparser.Parse", rc);
  return rc;
}

// The codes pkiSealEnvelope takes, and its data checks.
bool SealArguments(int32_t code, int32_t dataLen, const unsigned char* data, const PKI_DATA* out) {
  // Stricter than Seal, which accepts a length of 0. Since this runs before Seal, a size query
  // through these two entry points also needs a valid code and non-empty data.
  return SealableCode(code) && data && dataLen > 0 && out;
}

// ---- Opening --------------------------------------------------------------------

struct OpenTexts {
  Flavour flavour;
  const char* fn;
  // The two entry points log this step with different texts, so the text travels with the flavour.
  const char* containerTypeStep;
};

// Who the key's encryption licence certificate names: its issuer Name element and
// its serial number's contents.
struct CertId {
  std::vector<unsigned char> issuer, serial;
};

int32_t ReadMyEncCert(PKI_HANDLE hDev, PKI_HANDLE hApp, CertId& id) {
  std::vector<unsigned char> cert(kCertRoom, 0);
  uint32_t certLen = kCertRoom;
  int32_t rc = ReadLabel(hDev, hApp, kEncCertLabel, kLicenceCertType, cert.data(), &certLen);
  if (rc != 0) return rc;
  std::unique_ptr<CCertParser> parser(new CCertParser());
  const PKI_DATA d = {static_cast<int32_t>(std::min<uint32_t>(certLen, kCertRoom)), cert.data()};
  rc = parser->InputCert(&d);
  if (rc == 0) rc = parser->Parse();
  if (rc != 0) return rc;
  der::Reader serial = ViewOf(parser->m_SerialNumber), contents;
  if (!serial.Read(der::kInteger, &contents) || contents.empty()) return PKI_ERR_BAD_CERT;
  id.serial = contents.ToVector();
  id.issuer = ViewOf(parser->m_Issuer).ToVector();
  return 0;
}

// The session key of the recipient entry as the key imports it.
int32_t WrappedKey(ULONG type, const der::Reader& key, std::vector<unsigned char>& wrapped) {
  if (type == kContainerSm2) {
    ECCCIPHERBLOB_FIXED blob;
    if (!ReadSm2Cipher(key, &blob)) return PKI_ERR_CODEC;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&blob);
    wrapped.assign(p, p + sizeof blob);
    return 0;
  }
  if (type == kContainerRsa) {
    wrapped.assign(key.begin(), key.end());
    std::reverse(wrapped.begin(), wrapped.end());  // most significant byte first for the key
    return 0;
  }
  // No key to import it under: nothing is decrypted with an unset key handle.
  return static_cast<int32_t>(PKI_SAR_BAD_CONTAINER_TYPE);
}

// The session key of an RSA recipient entry, without a padding oracle: whatever
// the key answers to the wrapped key (a malformed block, a key of another length,
// a number beyond the modulus), the content is decrypted with a random key of the
// cipher's length instead, so that the caller sees what a wrong key gives
// (invalid padding, or once in a while other data) after the same work. The key's
// own answer goes to the log only. The random key is drawn before the import, so
// that both paths ask the key the same.
int32_t ImportRsaSessionKey(const CallContext& c, const SkfFunctions& t, PKI_HANDLE hDev, HCONTAINER con,
                            const SymmAlgo& algo, ULONG driverAlgo, std::vector<unsigned char>& wrapped,
                            HandleGuard& session) {
  plat::SecureBytes fallback(ruv::Len(algo.sessionKeyLen), 0);
  const ULONG rr = SKF(t, SKF_GenRandom, ToHandle(hDev), fallback.data(), static_cast<ULONG>(fallback.size()));
  ULONG kr = SKF(t, SKF_ImportSessionKey, con, driverAlgo, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                 session.Out());
  if (kr == 0) return 0;
  c.FailStep("SKF_ImportSessionKey", kr);
  if (session.Get()) {  // a driver that left a handle behind after failing
    SKF(t, SKF_CloseHandle, session.Get());
    *session.Out() = nullptr;
  }
  if (rr != 0) {
    c.FailStep("SKF_GenRandom", rr);
    return PKI_ERR_BAD_PADDING;
  }
  kr = SKF(t, SKF_SetSymmKey, ToHandle(hDev), fallback.data(), driverAlgo, session.Out());
  if (kr != 0) {
    c.FailStep("SKF_SetSymmKey", kr);
    return PKI_ERR_BAD_PADDING;
  }
  return 0;
}

int32_t Open(const OpenTexts& x, PKI_HANDLE hDev, PKI_HANDLE hApp, const char* label, const char* pin, int32_t msgLen,
             const unsigned char* msg, PKI_DATA* out) {
  if (!label || strnlen(label, kMaxLabelText + 1) > kMaxLabelText || !msg || msgLen <= 0 || !out || msg[0] != 0x30)
    return PKI_ERR_BAD_ARGUMENT;
  if (x.flavour == Flavour::kPkcs7 && !out->value) {
    if (msgLen > INT32_MAX - kP7OpenSlack) return PKI_ERR_BAD_ARGUMENT;
    out->length = msgLen + kP7OpenSlack;
    return 0;
  }
  const CallContext c(x.fn, hDev, hApp);
  HandleRecord info;
  int32_t rc = ResolveLoggedIn(
      c, Lookup::ApplicationRecord("SearchApiHandleInfo").Needs(Need::kDevice).Writes(Lookup::Lines::kStep), pin,
      "pkiLogin(校验口令)", info);
  if (rc != 0) return rc;
  const SkfFunctions& t = info.funcs;

  const PKI_DATA message = ReadOnlyRecord(msg, msgLen);
  std::unique_ptr<CPKCS7_EnvelopedData> env(new CPKCS7_EnvelopedData(message));
  if (env->Parse() != 0) return PKI_ERR_CODEC;
  if (!env->IsEnvelopedData()) return PKI_ERR_NOT_ENVELOPED;

  CertId me;
  rc = ReadMyEncCert(hDev, hApp, me);
  if (rc != 0) {
    c.FailStep("GetMyCertExSN", rc);
    return rc;
  }
  // A recipient is named by issuer and serial number: an entry for another CA's
  // certificate of the same serial is someone else's.
  der::Reader key;
  bool found = false;
  for (int32_t i = 0; !found && i < env->GetRecipientCount(); ++i) {
    der::Reader serial, issuer;
    found = env->GetSerialContent(i, &serial) && serial.Equals(me.serial.data(), me.serial.size()) &&
            env->GetIssuer(i, &issuer) && issuer.Equals(me.issuer.data(), me.issuer.size()) &&
            env->GetEncryptedKey(i, &key);
  }
  if (!found) return PKI_ERR_NO_MATCHING_PARTY;
  if (x.flavour == Flavour::kLibrary) {
    der::Reader prefix;
    if (!key.ReadBytes(kKeyPrefix, &prefix)) return PKI_ERR_CODEC;
  }
  const int32_t code = env->GetContentAlgorithm();
  const SymmAlgo* algo = FindSymmAlgo(code);
  const ULONG driverAlgo = !algo ? 0 : x.flavour == Flavour::kLibrary ? algo->openAlgo : algo->openAlgoP7;
  const der::Reader& content = env->GetEncryptedContent();
  // The size query is answered from the message: nothing is unwrapped for it.
  if (!out->value) {
    if (driverAlgo == 0) return PKI_ERR_BAD_ARGUMENT;
    if (content.size() > static_cast<size_t>(INT32_MAX)) return PKI_ERR_BAD_ARGUMENT;
    out->length = static_cast<int32_t>(content.size());
    return 0;
  }

  char name[kContainerNameSize] = {0};
  rc = ConvertLabelNametoContainerName(label, name);
  if (rc != 0) {
    c.FailStep("ConvertLabelNametoContainerName", rc);
    return rc;
  }
  ContainerGuard con(t);
  ULONG kr = con.Open(ToHandle(info.hApp), name);
  if (kr != 0) {
    c.FailStep("SKF_OpenContainer(打开容器)", kr);
    return static_cast<int32_t>(kr);
  }
  if (driverAlgo == 0) return PKI_ERR_BAD_ARGUMENT;
  ULONG type = 0;
  kr = SKF(t, SKF_GetContainerType, con.Get(), &type);
  if (kr != 0) {
    c.FailStep(x.containerTypeStep, kr);
    return static_cast<int32_t>(kr);
  }
  std::vector<unsigned char> wrapped;
  rc = WrappedKey(type, key, wrapped);
  if (rc != 0) return rc;
  HandleGuard session(t);
  if (type == kContainerRsa) {
    rc = ImportRsaSessionKey(c, t, hDev, con.Get(), *algo, driverAlgo, wrapped, session);
    if (rc != 0) return rc;
  } else {
    kr = SKF(t, SKF_ImportSessionKey, con.Get(), driverAlgo, wrapped.data(), static_cast<ULONG>(wrapped.size()),
             session.Out());
    if (kr != 0) {
      c.FailStep("SKF_ImportSessionKey", kr);
      return static_cast<int32_t>(kr);
    }
  }
  BLOCKCIPHERPARAM param;
  std::memset(&param, 0, sizeof param);
  kr = SKF(t, SKF_DecryptInit, session.Get(), param);
  if (kr != 0) {
    c.FailStep("SKF_DecryptInit", kr);
    return static_cast<int32_t>(kr);
  }
  // The capacity is what the size query told the caller: the encrypted length.
  ULONG n = static_cast<ULONG>(content.size());
  kr = SKF(t, SKF_Decrypt, session.Get(), content.data(), static_cast<ULONG>(content.size()),
           out->value, &n);
  if (kr == 0 && n > content.size()) kr = SAR_BUFFER_TOO_SMALL;
  if (kr != 0) {
    c.FailStep("SKF_Decrypt", kr);
    return static_cast<int32_t>(kr);
  }
  out->length = static_cast<int32_t>(n);
  const size_t block = x.flavour == Flavour::kLibrary ? 16 : ruv::Len(algo->block);
  if (block == 0) return 0;  // the stream cipher has no padding
  size_t plain = 0;
  if (!PaddingLength({out->value, n}, block, &plain)) {
    plat::SecureZero(out->value, n);
    return PKI_ERR_BAD_PADDING;
  }
  out->value[plain] = 0;
  out->length = static_cast<int32_t>(plain);
  return 0;
}

}  // namespace

int32_t GetMyCertExSN(PKI_HANDLE hDev, PKI_HANDLE hApp, PKI_DATA* out) {
  if (!out) return PKI_ERR_BAD_ARGUMENT;
  if (!out->value) {
    out->length = kSerialQuery;
    return 0;
  }
  CertId id;
  const int32_t rc = ReadMyEncCert(hDev, hApp, id);
  if (rc != 0) return rc;
  if (out->length < 0 || id.serial.size() > ruv::Len(out->length)) return PKI_ERR_BAD_ARGUMENT;
  std::memcpy(out->value, id.serial.data(), id.serial.size());
  out->length = static_cast<int32_t>(id.serial.size());
  return 0;
}

int32_t pkiSealEnvelopeExForPKCS7(PKI_HANDLE hDev, PKI_HANDLE hApp, ruv::ByteView cert, int32_t code,
                                  ruv::ByteView data, PKI_DATA* out) {
  const PKI_DATA recipient = Data(cert.data(), cert.size());
  return Seal(hDev, hApp, Flavour::kPkcs7, &recipient, 1, code, static_cast<int32_t>(data.size()), data.data(), out);
}

// Makes one message for all i_count certificates, with the content encrypted once. A null
// o_data->value asks for the size.
RUVEDURAZ_API int32_t PKIAPI pkiSealEnvelopeEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const PKI_DATA* i_certs,
                                               int32_t i_count, int32_t i_symmAlgo, int32_t i_dataLen,
                                               const unsigned char* i_data, PKI_DATA* o_data) {
  return Guarded([&] {
    return Seal(i_hDev, i_hApp, Flavour::kLibrary, i_certs, i_count, i_symmAlgo, i_dataLen, i_data, o_data);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiSealEnvelope(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                             const unsigned char* i_cert, int32_t i_symmAlgo, int32_t i_dataLen,
                                             const unsigned char* i_data, PKI_DATA* o_data) {
  return Guarded([&]() -> int32_t {
    const CallContext c("pkiSealEnvelope", i_hDev, i_hApp);
    int32_t rc = ParseRecipient(&c, i_certLen, i_cert);
    if (rc != 0) return rc;
    if (!SealArguments(i_symmAlgo, i_dataLen, i_data, o_data)) return PKI_ERR_BAD_ARGUMENT;
    const PKI_DATA recipient = ReadOnlyRecord(i_cert, i_certLen);
    rc = Seal(i_hDev, i_hApp, Flavour::kLibrary, &recipient, 1, i_symmAlgo, i_dataLen, i_data, o_data);
    if (rc != 0) c.FailStep("pkiSealEnvelopeEx", rc);
    return rc;
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiSealEnvelopeForPKCS7(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                                     const unsigned char* i_cert, int32_t i_symmAlgo,
                                                     int32_t i_dataLen, const unsigned char* i_data,
                                                     PKI_DATA* o_data) {
  return Guarded([&]() -> int32_t {
    int32_t rc = ParseRecipient(nullptr, i_certLen, i_cert);
    if (rc != 0) return rc;
    if (!SealArguments(i_symmAlgo, i_dataLen, i_data, o_data)) return PKI_ERR_BAD_ARGUMENT;
    // Both are checked above: the certificate parsed, the data not empty.
    rc = pkiSealEnvelopeExForPKCS7(i_hDev, i_hApp, {i_cert, ruv::Len(i_certLen)}, i_symmAlgo,
                                   {i_data, ruv::Len(i_dataLen)}, o_data);
    if (rc != 0) {
      const CallContext c("pkiSealEnvelopeForPKCS7", i_hDev, i_hApp);
      c.FailStep("pkiSealEnvelopeExForPKCS7", rc, LogFormat(",i_symmAlgo=%d", i_symmAlgo));
      // The certificate is public; the data, which the envelope is to keep secret, is not dumped.
      CallContext::Dump("证书值：", {i_cert, ruv::Len(i_certLen)});
    }
    return rc;
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiOpenEnvelope(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                             const char* i_passwd, int32_t i_dataLen, const unsigned char* i_data,
                                             PKI_DATA* o_data) {
  static const OpenTexts texts = {Flavour::kLibrary, "pkiOpenEnvelope", "SKF_GetContainerType(获取容器类型失败)"};
  return Guarded([&] { return Open(texts, i_hDev, i_hApp, i_keylabel, i_passwd, i_dataLen, i_data, o_data); });
}

// Unlike pkiOpenEnvelope, a size query here needs neither a login nor a message meant for this
// key, and its answer is larger than the message itself.
RUVEDURAZ_API int32_t PKIAPI pkiOpenEnvelopeForPKCS7(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                                     const char* i_passwd, int32_t i_dataLen,
                                                     const unsigned char* i_data, PKI_DATA* o_data) {
  static const OpenTexts texts = {Flavour::kPkcs7, "pkiOpenEnvelopeForPKCS7", "SKF_GetContainerType(获取容器类型)"};
  return Guarded([&] { return Open(texts, i_hDev, i_hApp, i_keylabel, i_passwd, i_dataLen, i_data, o_data); });
}
