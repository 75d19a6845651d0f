// The encryption-key exchange (a caller's SM2 encryption public key kept on the
// key under the signature of the key's own signing key) and the external
// envelopes: data under a random session key (SM4 in software or SM1 in the key),
// the session key under the recipient's SM2 key, in one flat record.
#include <cstring>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "common/bytes.h"
#include "base/log.h"
#include "device/registry.h"
#include "envelope/envelope.h"
#include "platform/secure.h"
#include "storage/files.h"
#include "storage/keys.h"
#include "storage/labels.h"
#include "codec/pubkey.h"

namespace {

const char kContainer[] = "LAB_USERCERT";
const char kEncPubKeyLabel[] = "ENC_PUBKEY";
const char kSignatureLabel[] = "SIGN_ENCPUBKEY";
constexpr int32_t kOtherFileType = 3;
constexpr int32_t kWriteLabelValue = 2;  // the ignored argument of pkiWriteLabel
constexpr uint32_t kKeyRoom = 256;        // "ENC_PUBKEY" holds at most this
constexpr uint32_t kSignatureLen = sizeof(ECCSIGNATUREBLOB);
constexpr size_t kDigestLen = 32;

// The external envelope record.
constexpr ULONG kAlgSm4 = SGD_SM4_ECB;
constexpr ULONG kAlgSm1 = SGD_SM1_ECB;
constexpr size_t kSessionKeyLen = 16;
constexpr size_t kBlock = 16;
constexpr size_t kCipherBlobLen = sizeof(ECCCIPHERBLOB_FIXED);  // 228
constexpr size_t kRecordHead = 4 + 4 + 32 + 4 + kCipherBlobLen + 4;  // 276 before the data
constexpr int32_t kSizeQuerySlack = 648;

// The record's words are little-endian.
void PutU32(unsigned char* p, uint32_t v) { ruv::StoreLE(p, v); }

// SM3 of the key bytes; a failure is logged with a dump of the key.
int32_t Digest(const CallContext& c, const char* failText, ruv::ByteView key, unsigned char digest[kDigestLen]) {
  if (Sm3Hash(key.data(), static_cast<unsigned int>(key.size()), digest)) return 0;
  c.Log(std::string("razuze.cpp ") + failText + "\n");
  CallContext::Dump("HASH原文值：", key);
  return PKI_ERR_SM3_FAILED;
}

// A file of type 3: its bytes (at most `room`) into `out`. 0 or the code of pkiReadLabel.
int32_t ReadFile(PKI_HANDLE hDev, PKI_HANDLE app, const char* label, uint32_t room, std::vector<unsigned char>& out) {
  out.assign(room, 0);
  uint32_t n = room;
  int32_t rc = ReadLabel(hDev, app, label, kOtherFileType, out.data(), &n);
  out.resize(rc == 0 && n <= room ? n : 0);
  return rc;
}

// A file of the exchange: from a change not yet written when it holds the file.
int32_t ReadSettled(PKI_HANDLE hDev, PKI_HANDLE app, const std::vector<FileChange>& pending, const char* fileName,
                    const char* label, std::vector<unsigned char>& out) {
  if (const FileChange* f = FindChange(pending, fileName)) {
    if (f->data.size() > kKeyRoom) return PKI_ERR_BAD_ARGUMENT;
    out.assign(f->data.begin(), f->data.end());
    return 0;
  }
  return ReadFile(hDev, app, label, kKeyRoom, out);
}

int32_t ImportEncKey(PKI_HANDLE hDev, PKI_HANDLE hApp, ruv::ByteView key) {
  // A key longer than pkiGetEncKey reads back would be stored for nothing.
  if (key.empty() || key.size() > kKeyRoom) return PKI_ERR_BAD_ARGUMENT;
  const CallContext c("pkiImportEncKey", hDev, hApp);
  const CallContext step = c.Stage("pkiImportEncKey(导入加密公钥)");
  HandleRecord r;
  int32_t rc = c.Resolve(r, Lookup::Driver("pkiImportEncKey(查询设备失败)"));
  if (rc != 0) return rc;
  const SkfFunctions& t = r.funcs;
  const PKI_HANDLE app = r.hApp;

  ECCSIGNATUREBLOB sig;
  std::memset(&sig, 0, sizeof sig);
  {
    ContainerGuard con(t);
    ULONG kr = con.Open(ToHandle(app), kContainer);
    if (kr != 0) return step.Failed("SKF_OpenContainer(打开容器失败)", kr);
    unsigned char digest[kDigestLen];
    rc = Digest(c, "pkiImportEncKey==>Sm3Hash 失败", key, digest);
    if (rc != 0) return rc;
    kr = SKF(t, SKF_ECCSignData, con.Get(), digest, static_cast<ULONG>(kDigestLen), &sig);
    if (kr != 0) {
      con.Close();
      return step.Failed("SKF_ECCSignData(ECC签名失败)", kr);
    }
  }
  // The key and its signature as one change: a kill leaves the old pair or the new.
  const std::vector<LabelFile> files = {
      {kEncPubKeyLabel, kOtherFileType, key.data(), key.size()},
      {kSignatureLabel, kOtherFileType, reinterpret_cast<const unsigned char*>(&sig), kSignatureLen}};
  rc = WriteLabelFiles(c.Stage("pkiWriteLabel(写标示文件)", LogArgs().Text("i_label", kEncPubKeyLabel)), app, files);
  if (rc != 0) return step.Failed("pkiWriteLabel(写入加密公钥文件失败)", rc);
  return 0;
}

int32_t GetEncKey(PKI_HANDLE hDev, PKI_HANDLE hApp, PKI_DATA* out) {
  if (!out) return PKI_ERR_BAD_ARGUMENT;
  if (!out->value) {
    out->length = static_cast<int32_t>(kKeyRoom);
    return 0;
  }
  const CallContext c("pkiGetEncKey", hDev, hApp);
  const CallContext step = c.Stage("pkiGetEncKey(导出加密公钥)");
  HandleRecord r;
  int32_t rc = c.Resolve(r, Lookup::Driver("pkiGetEncKey(查询设备失败)"));
  if (rc != 0) return rc;
  const SkfFunctions& t = r.funcs;
  const PKI_HANDLE app = r.hApp;
  // An interrupted exchange is settled first; one the key would not let this call
  // complete is answered from its companion, both files alike.
  std::vector<FileChange> pending;
  char keyFile[kLabelFileNameSize] = {0}, sigFile[kLabelFileNameSize] = {0};
  if (ConvertLabelNameAddType(keyFile, kOtherFileType, kEncPubKeyLabel) != 0 ||
      ConvertLabelNameAddType(sigFile, kOtherFileType, kSignatureLabel) != 0)
    return PKI_ERR_BAD_ARGUMENT;
  (void)SettleFile(t, ToHandle(app), keyFile, &pending);
  std::vector<unsigned char> key, signature;
  rc = ReadSettled(hDev, app, pending, keyFile, kEncPubKeyLabel, key);
  if (rc != 0) return step.Failed("pkiReadLabel(读取加密公失败)", rc);
  rc = ReadSettled(hDev, app, pending, sigFile, kSignatureLabel, signature);
  if (rc != 0) return step.Failed("pkiReadLabel(读取加密公钥的签名值失败)", rc);
  // The signature file holds one signature blob.
  if (signature.size() > kSignatureLen || key.empty()) return PKI_ERR_BAD_ARGUMENT;
  unsigned char digest[kDigestLen];
  rc = Digest(step, "pkiGetEncKey(导出加密公钥)==>Sm3Hash 失败", key, digest);
  if (rc != 0) return rc;

  std::vector<unsigned char> blob(kKeyRoom, 0);
  {
    ContainerGuard con(t);
    ULONG kr = con.Open(ToHandle(app), kContainer);
    if (kr != 0) return step.Failed("SKF_OpenContainer(打开容器失败)", kr);
    ULONG blobLen = kKeyRoom;
    kr = SKF(t, SKF_ExportPublicKey, con.Get(), TRUE, blob.data(), &blobLen);
    con.Close();
    if (kr == 0 && blobLen < sizeof(ECCPUBLICKEYBLOB)) kr = SAR_KEYINFOTYPEERR;
    if (kr != 0) return step.Failed("SKF_ExportPublicKey(导出签名公钥失败)", kr);
  }
  ECCPUBLICKEYBLOB pub;
  std::memcpy(&pub, blob.data(), sizeof pub);
  ECCSIGNATUREBLOB sig;
  std::memset(&sig, 0, sizeof sig);
  if (!signature.empty()) std::memcpy(&sig, signature.data(), signature.size());
  const ULONG kr = SKF(t, SKF_ECCVerify, ToHandle(hDev), &pub, digest, static_cast<ULONG>(kDigestLen), &sig);
  if (kr != 0) return step.Failed("KEY_ECCVerify(验签失败)", kr);
  std::memcpy(out->value, key.data(), key.size());
  out->length = static_cast<int32_t>(key.size());
  return 0;
}

// One external envelope; `first` is the leading field of pkiExternalEnvelop, or
// null for pkiExternalEnvelopByPubKey's record.
int32_t ExternalEnvelope(const char* fn, const char* debugText, PKI_HANDLE hDev, PKI_HANDLE hApp, ruv::ByteView data,
                         ruv::ByteView key, const uint32_t* first, uint32_t algo, PKI_DATA* out) {
  if (data.empty() || key.empty() || !out) return PKI_ERR_BAD_ARGUMENT;
  const size_t L = data.size() / kBlock * kBlock + kBlock;
  const size_t lead = first ? 4 : 0;
  if (L + kSizeQuerySlack > static_cast<size_t>(INT32_MAX)) return PKI_ERR_BAD_ARGUMENT;
  if (!out->value) {
    out->length = static_cast<int32_t>(data.size() / kBlock * kBlock + kSizeQuerySlack);
    return 0;
  }
  const std::string stepName = std::string(fn) + "(生成信封)";
  const CallContext c(fn, hDev, hApp);
  const CallContext step = c.Stage(stepName.c_str());
  HandleRecord r;
  int32_t rc = c.Resolve(r, Lookup::Driver(debugText));
  if (rc != 0) return rc;
  const SkfFunctions& t = r.funcs;
  unsigned char digest[kDigestLen];
  rc = Digest(c, (std::string(fn) + "==>Sm3Hash 失败").c_str(), key, digest);
  if (rc != 0) return rc;
  plat::SecureBytes session(kSessionKeyLen, 0);
  ULONG kr = SKF(t, SKF_GenRandom, ToHandle(hDev), session.data(), static_cast<ULONG>(kSessionKeyLen));
  if (kr != 0) return step.Failed("SKF_GenRandom(生成随机数失败)", kr);

  // The data is padded and encrypted where it goes in the record.
  unsigned char* body = out->value + lead + kRecordHead;
  std::memmove(body, data.data(), data.size());
  AppendPadding(body, data.size(), kBlock);
  auto fail = [&](int32_t code) {
    std::memset(out->value, 0, lead + kRecordHead + L);
    return code;
  };
  if (algo == kAlgSm4) {
    int outLen = 0;
    const int sr = sm4EncryptECB(session.data(), &outLen, body, static_cast<int>(L), body);
    if (sr != 0) {
      step.FailDevice("sm4EncryptECB(使用SM4软算法对原文数据加密失败)", sr);
      return fail(sr);
    }
  } else if (algo == kAlgSm1) {
    HandleGuard h(t);
    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof param);
    ULONG n = static_cast<ULONG>(L);
    kr = SKF(t, SKF_SetSymmKey, ToHandle(hDev), session.data(), kAlgSm1, h.Out());
    if (kr == 0) kr = SKF(t, SKF_EncryptInit, h.Get(), param);
    if (kr == 0) kr = SKF(t, SKF_Encrypt, h.Get(), body, static_cast<ULONG>(L), body, &n);
    if (kr == 0 && n != L) kr = SAR_FAIL;
    if (kr != 0) return fail(static_cast<int32_t>(kr));
  } else {
    step.FailDevice("对称算法错误", PKI_ERR_EXT_ENVELOPE_CIPHER);
    return fail(PKI_ERR_EXT_ENVELOPE_CIPHER);
  }

  SM2PublicKeyRef ref;
  std::memset(&ref, 0, sizeof ref);
  rc = PubKeyDecode(der::Reader(key), &ref);
  if (rc != 0) {
    c.FailStep("PubKeyDecode 解析加密公钥", rc);
    return fail(rc);
  }
  ECCPUBLICKEYBLOB pub;
  EccRefToBlob(&ref, &pub);
  ECCCIPHERBLOB_FIXED blob;
  std::memset(&blob, 0, sizeof blob);
  kr = SKF(t, SKF_ExtECCEncrypt, ToHandle(hDev), &pub, session.data(), static_cast<ULONG>(kSessionKeyLen),
           reinterpret_cast<ECCCIPHERBLOB*>(&blob));
  if (kr == 0 && blob.CipherLen != kSessionKeyLen) kr = SAR_FAIL;
  if (kr != 0) {
    c.Debug(LogFormat("razuze.cpp -> %s -> KEY_ExtECCEncrypt 失败 ret = %d  ", fn, static_cast<int>(kr)).c_str());
    return fail(static_cast<int32_t>(kr));
  }
  unsigned char* p = out->value;
  if (first) PutU32(p, *first);
  p += lead;
  PutU32(p, algo);
  PutU32(p + 4, static_cast<uint32_t>(kDigestLen));
  std::memcpy(p + 8, digest, kDigestLen);
  PutU32(p + 40, static_cast<uint32_t>(kCipherBlobLen));
  std::memcpy(p + 44, &blob, kCipherBlobLen);
  PutU32(p + 44 + kCipherBlobLen, static_cast<uint32_t>(L));
  out->length = static_cast<int32_t>(lead + kRecordHead + L);
  return 0;
}

}  // namespace

RUVEDURAZ_API int32_t PKIAPI pkiImportEncKey(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_keyLen,
                                             const unsigned char* i_key) {
  return Guarded([&] { return ImportEncKey(i_hDev, i_hApp, {i_key, ruv::Len(i_keyLen)}); });
}

RUVEDURAZ_API int32_t PKIAPI pkiGetEncKey(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, PKI_DATA* o_key) {
  return Guarded([&] { return GetEncKey(i_hDev, i_hApp, o_key); });
}

RUVEDURAZ_API int32_t PKIAPI pkiExternalEnvelop(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_dataLen,
                                                const unsigned char* i_data, int32_t i_pubKeyLen,
                                                const unsigned char* i_pubKey, int32_t i_reserved,
                                                const void* i_reservedData, uint32_t i_first, uint32_t i_symmAlgo,
                                                PKI_DATA* o_data) {
  return Guarded([&] {
    return ExternalEnvelope("pkiExternalEnvelop", nullptr, i_hDev, i_hApp, {i_data, ruv::Len(i_dataLen)},
                            {i_pubKey, ruv::Len(i_pubKeyLen)}, &i_first, i_symmAlgo, o_data);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiExternalEnvelopByPubKey(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_dataLen,
                                                        const unsigned char* i_data, int32_t i_pubKeyLen,
                                                        const unsigned char* i_pubKey, uint32_t i_symmAlgo,
                                                        PKI_DATA* o_data) {
  return Guarded([&] {
    return ExternalEnvelope("pkiExternalEnvelopByPubKey", "pkiExternalEnvelopByPubKey 查询设备失败", i_hDev, i_hApp,
                            {i_data, ruv::Len(i_dataLen)}, {i_pubKey, ruv::Len(i_pubKeyLen)}, nullptr, i_symmAlgo,
                            o_data);
  });
}
