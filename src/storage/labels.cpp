// Labelled files and the licence certificates: pkiReadLabel, pkiWriteLabel,
// pkiDeleteLabel, pkiReadLabelList.
#include "storage/labels.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/der.h"
#include "codec/record.h"
#include "codec/x509cert.h"
#include "base/call.h"
#include "base/log.h"
#include "device/registry.h"
#include "storage/files.h"
#include "storage/keys.h"
#include "codec/pubkey.h"

namespace {

const char* const kTypePrefixes[] = {"LBL_CONFIG_", "LBL_CERT_", "LBL_KEY_", "LBL_OTHER_"};
const char kSignCertFile[] = "LBL_CERT_LAB_USERCERT_SIG";
const char kEncCertFile[] = "LBL_CERT_LAB_USERCERT_ENC";
// The container of the signature certificate on keys issued with the earlier layout.
const char kEarlierSignContainer[] = "LAB_USERCERT_SIG";

constexpr ULONG kAnyoneRights = 0xFF;  // SECURE_ANYONE_ACCOUNT
// Key objects (type 2, "LBL_KEY_") hold private keys: only the logged-in user
// reads or writes them, so that they cannot be read off the key without the PIN.
constexpr ULONG kUserRights = SECURE_USER_ACCOUNT;
const char kKeyPrefix[] = "LBL_KEY_";
constexpr uint32_t kFileListSize = 640;
constexpr ULONG kTokenBlobCapacity = 268;  // the larger of the two public-key blobs


[[nodiscard]] bool IsLicenceCertFile(const char* fileName) {
  return std::strcmp(fileName, kSignCertFile) == 0 || std::strcmp(fileName, kEncCertFile) == 0;
}

// The argument tail of the label functions.
LogArgs LabelArgs(const char* label, int32_t type) { return LogArgs().Text("i_label", label).Int("i_type", type); }

// The opening of pkiReadLabel and pkiDeleteLabel: the lookup (an application is
// needed) and the file name of the label.
[[nodiscard]] int32_t OpenLabel(const CallContext& c, const char* label, int32_t type, HandleRecord& r,
                                char (&fileName)[kLabelFileNameSize]) {
  if (int32_t rc = c.Resolve(r)) return rc;
  if (int32_t rc = ConvertLabelNameAddType(fileName, type, label))
    return c.Failed("ConvertLabelNameAddType(标签类型错误或标签过长)", rc);
  return 0;
}

// ---- Reading ------------------------------------------------------------------

// An ordinary file. With a buffer, the incoming length is its capacity: a larger
// file is refused rather than written past it. The size is reported either way.
// An interrupted replacement is settled first; one the key would not let this
// call complete is answered from its companion.
[[nodiscard]] int32_t ReadOrdinaryFile(const CallContext& c, const SkfFunctions& t, HAPPLICATION app,
                                       const char* fileName, unsigned char* o_data, uint32_t* io_length) {
  std::vector<FileChange> pending;
  const FileChange* change = nullptr;
  if (SettleFile(t, app, fileName, &pending) != 0) change = FindChange(pending, fileName);
  FILEATTRIBUTE attr;
  std::memset(&attr, 0, sizeof attr);
  if (change) {
    attr.FileSize = static_cast<ULONG>(change->data.size());
  } else {
    ULONG dr = SKF(t, SKF_GetFileInfo, app, fileName, &attr);
    if (dr != 0) return c.Failed("SKF_GetFileInfo(获取文件信息失败)", dr);
  }
  const uint32_t capacity = *io_length;
  *io_length = attr.FileSize;
  if (!o_data) {
    c.Fail("SKF_GetFileInfo(获取文件信息为空)", 0);
    return 0;
  }
  if (attr.FileSize > capacity)
    return c.Failed("SKF_ReadFile(缓冲区小于文件长度)", PKI_ERR_BAD_ARGUMENT, LogFormat(",length=%u", capacity));
  if (change) {
    if (!change->data.empty()) std::memcpy(o_data, change->data.data(), change->data.size());
    return 0;
  }
  ULONG got = attr.FileSize;
  ULONG dr = SKF(t, SKF_ReadFile, app, fileName, 0, attr.FileSize, o_data, &got);
  if (dr != 0) return c.Failed("SKF_ReadFile(读取普通文件失败)", dr);
  if (got < attr.FileSize) *io_length = got;
  return 0;
}

// A licence certificate, kept in the label's container; the signature certificate
// of keys issued with the earlier layout sits in a container of its own. A failed
// export may have changed the length (to the size it needed): the second export
// gets the caller's capacity again.
[[nodiscard]] int32_t ReadLicenceCert(const CallContext& c, const SkfFunctions& t, HAPPLICATION app, const char* label,
                                      bool sign, unsigned char* o_data, uint32_t* io_length) {
  char containerName[kContainerNameSize] = {0};
  ConvertLabelNametoContainerName(label, containerName);
  ContainerGuard cont(t);
  ULONG dr = cont.Open(app, containerName);
  if (dr != 0) return c.Failed("SKF_OpenContainer(打开容器LAB_USERCERT失败)", dr);
  const uint32_t capacity = *io_length;
  auto exportCert = [&]() {
    ULONG len = capacity;
    ULONG er = SKF(t, SKF_ExportCertificate, cont.Get(), sign ? TRUE : FALSE, o_data, &len);
    *io_length = len;
    return er;
  };
  dr = exportCert();
  if (dr != 0 && !sign) {
    cont.Close();
    return c.Failed("SKF_ExportCertificate(导出容器LAB_USERCERT中的加密执照失败)", dr);
  }
  if (dr != 0) {
    c.Fail("SKF_ExportCertificate(获取新版容器LAB_USERCERT中的电子执照信息失败)", dr);
    cont.Close();
    dr = cont.Open(app, kEarlierSignContainer);
    if (dr != 0)
      return c.Failed("SKF_OpenContainer(获取新版容器LAB_USERCERT中的电子执照信息失败之后，再打开老版容器LAB_USERCERT_SIG失败)", dr);
    dr = exportCert();
    if (dr != 0)
      return c.Failed(
          "SKF_ExportCertificate(获取新版容器LAB_USERCERT中的电子执照信息失败之后，再获取老版容器LAB_USERCERT_SIG中的电子执照信息失败)",
          dr);
  }
  dr = cont.Close();
  if (dr != 0) return c.Failed("SKF_CloseContainer(关闭容器失败)", dr);
  return 0;
}

}  // namespace

[[nodiscard]] int32_t ReadLabel(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_label, int32_t i_type,
                                unsigned char* o_data, uint32_t* io_length) {
  if (!i_label || !io_length) return PKI_ERR_BAD_ARGUMENT;
  CallContext c("pkiReadLabel(读取文件)", i_hDev, i_hApp, LabelArgs(i_label, i_type));
  c.DebugName("pkiReadLabel");
  HandleRecord r;
  char fileName[kLabelFileNameSize] = {0};
  if (int32_t rc = OpenLabel(c, i_label, i_type, r, fileName)) return rc;
  HAPPLICATION app = ToHandle(r.hApp);
  if (!IsLicenceCertFile(fileName))
    return ReadOrdinaryFile(c.Stage("pkiReadLabel(读取普通文件)", LabelArgs(fileName, i_type)),
                            r.funcs, app, fileName, o_data, io_length);
  return ReadLicenceCert(c.Stage("pkiReadLabel(读取执照文件)"), r.funcs, app, i_label,
                         std::strcmp(fileName, kSignCertFile) == 0, o_data, io_length);
}

namespace {

// ---- Writing ------------------------------------------------------------------

// The rights of a file a label write makes.
ULONG LabelFileRights(const char* fileName) {
  return std::strncmp(fileName, kKeyPrefix, sizeof kKeyPrefix - 1) == 0 ? kUserRights : kAnyoneRights;
}

// Ordinary files, as one change that a kill cannot lose (storage/files.h).
[[nodiscard]] int32_t WriteOrdinaryFiles(const CallContext& c, const SkfFunctions& t, HAPPLICATION app,
                                         const std::vector<FileChange>& changes) {
  const char* step = nullptr;
  ULONG dr = WriteFiles(t, app, changes, &step);
  if (dr == 0) return 0;
  c.Fail(step, dr);
  if (std::strncmp(step, "SKF_WriteFile", 13) == 0) {
    for (const FileChange& f : changes) {
      // A key object is a private key: its bytes never go into the log, only its length.
      if (std::strncmp(f.name.c_str(), kKeyPrefix, sizeof kKeyPrefix - 1) == 0)
        WriteLogLabel(LogFormat("写入的文件值：(密钥对象，不记录内容，共%lu字节)", static_cast<unsigned long>(f.data.size())).c_str());
      else
        CallContext::Dump("写入的文件值：", f.data);
    }
  }
  return static_cast<int32_t>(dr);
}

// The lookup of a writing call: the record of `hApp` (the call's own application or
// one an earlier lookup found; 0: the device's), which must be logged in.
[[nodiscard]] int32_t WritableApp(const CallContext& c, PKI_HANDLE hApp, HandleRecord& info) {
  return c.Resolve(info, Lookup::ApplicationRecord("SearchApiHandleInfo(链表中查询设备失败)")
                             .Application(hApp)
                             .LoggedIn("(未校验用户口令)"));
}

// Whether the bytes are exactly one certificate that the parser reads in full: one
// DER element and nothing after it. Anything else stored as a licence certificate
// would make every message carrying it unreadable.
[[nodiscard]] bool IsOneCertificate(const unsigned char* data, int32_t length) {
  der::Reader in(data, static_cast<size_t>(length));
  der::Reader whole;
  if (!in.ReadElement(0x30, &whole) || !in.empty()) return false;
  const PKI_DATA cert = ReadOnlyRecord(data, length);
  CCertParser parser;
  return parser.InputCert(&cert) == 0 && parser.Parse() == 0;
}

// A licence certificate: only into the container whose key pair it certifies.
[[nodiscard]] int32_t WriteLicenceCert(const CallContext& c, const SkfFunctions& t, HAPPLICATION app,
                                       const char* containerName, bool sign, const unsigned char* data,
                                       int32_t length) {
  if (!IsOneCertificate(data, length)) return c.Failed("CCertParser.Parse(执照不是一个完整的证书)", PKI_ERR_BAD_CERT);
  ContainerGuard cont(t);
  ULONG dr = cont.Open(app, containerName);
  if (dr != 0) return c.Failed("SKF_OpenContainer(打开容器LAB_USERCERT_SIG失败)", dr);
  std::vector<unsigned char> certBlob(kPubKeyBlobQuerySize, 0);
  PKI_DATA certKey = {kPubKeyBlobQuerySize, certBlob.data()};
  if (int32_t rc = GetPublicKeyFromCert({data, ruv::Len(length)}, &certKey))
    return c.Failed("GetPublicKeyFromCert(从证书中获取公钥失败)", rc);
  unsigned char tokenBlob[kTokenBlobCapacity] = {0};
  ULONG tokenLen = sizeof tokenBlob;
  dr = SKF(t, SKF_ExportPublicKey, cont.Get(), sign ? TRUE : FALSE, tokenBlob, &tokenLen);
  if (dr != 0)
    return c.Failed(sign ? "SKF_ExportPublicKey(获取卡片中签名公钥失败)" : "SKF_ExportPublicKey(获取卡片中加密公钥失败)", dr);
  if (tokenLen > sizeof tokenBlob) tokenLen = sizeof tokenBlob;
  const bool sameLength = static_cast<ULONG>(certKey.length) == tokenLen;
  if (!sameLength || std::memcmp(certKey.value, tokenBlob, tokenLen) != 0) {
    if (!sameLength)
      c.Note(LogFormat(sign ? "导入签名执照的公钥长度与卡片中的签名公钥长度不匹配,执照的公钥长度=%d,卡片中公钥长度=%d"
                            : "导入加密执照公钥的长度与卡片中的公钥长度不匹配,执照的公钥长度=%d,卡片中公钥长度=%d",
                       certKey.length, static_cast<int>(tokenLen)));
    else
      c.Note(sign ? "导入签名执照公钥与卡片中的公钥不匹配" : "导入加密执照公钥与卡片中的公钥不匹配");
    CallContext::Dump(sign ? "执照中的签名公钥值：" : "执照中的加密公钥值：", {certKey.value, ruv::Len(certKey.length)});
    CallContext::Dump(sign ? "卡片中的签名公钥值：" : "卡片中的加密公钥值：", {tokenBlob, tokenLen});
    return PKI_ERR_KEY_MISMATCH;
  }
  dr = SKF(t, SKF_ImportCertificate, cont.Get(), sign ? TRUE : FALSE, data, static_cast<ULONG>(length));
  if (dr != 0) {
    c.Fail(sign ? "SKF_ImportCertificate(导入签名执照失败)" : "SKF_ImportCertificate(导入加密执照失败)", dr);
    cont.Close();
    CallContext::Dump(sign ? "写入签名执照值：" : "写入加密执照值：", {data, ruv::Len(length)});
    return static_cast<int32_t>(dr);
  }
  cont.Close();
  return 0;
}

[[nodiscard]] int32_t WriteLabel(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_label, int32_t i_type,
                                 const unsigned char* i_data, int32_t i_length) {
  if (!i_label || i_length < 0 || (i_length > 0 && !i_data)) return PKI_ERR_BAD_ARGUMENT;
  const CallContext c("pkiWriteLabel(写标示文件)", i_hDev, i_hApp, LabelArgs(i_label, i_type));
  HandleRecord info;
  if (int32_t rc = WritableApp(c, i_hApp, info)) return rc;
  char fileName[kLabelFileNameSize] = {0};
  if (int32_t rc = ConvertLabelNameAddType(fileName, i_type, i_label))
    return c.Failed("ConvertLabelNameAddType(标签类型错误或标签过长)", rc);
  HAPPLICATION app = ToHandle(info.hApp);
  if (!IsLicenceCertFile(fileName)) {
    std::vector<FileChange> change(1);
    change[0].name = fileName;
    change[0].data.assign(i_data, i_data + i_length);
    change[0].readRights = change[0].writeRights = LabelFileRights(fileName);
    return WriteOrdinaryFiles(c.Stage(c.fn(), LabelArgs(fileName, i_type)), info.funcs, app, change);
  }
  char containerName[kContainerNameSize] = {0};
  ConvertLabelNametoContainerName(i_label, containerName);
  return WriteLicenceCert(c.Stage(c.fn(), LogArgs().Text("i_ContainerName", containerName).Int("i_type", i_type)),
                          info.funcs, app, containerName, std::strcmp(fileName, kSignCertFile) == 0, i_data, i_length);
}

}  // namespace


int32_t WriteLabelFiles(const CallContext& c, PKI_HANDLE hApp, const std::vector<LabelFile>& files) {
  HandleRecord info;
  if (int32_t rc = WritableApp(c, hApp, info)) return rc;
  std::vector<FileChange> changes(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    char fileName[kLabelFileNameSize] = {0};
    if (int32_t rc = ConvertLabelNameAddType(fileName, files[i].type, files[i].label))
      return c.Failed("ConvertLabelNameAddType(标签类型错误或标签过长)", rc);
    if (IsLicenceCertFile(fileName)) return PKI_ERR_BAD_ARGUMENT;
    changes[i].name = fileName;
    changes[i].data.assign(files[i].data, files[i].data + files[i].length);
    changes[i].readRights = changes[i].writeRights = LabelFileRights(fileName);
  }
  return WriteOrdinaryFiles(c, info.funcs, ToHandle(info.hApp), changes);
}

int32_t ConvertLabelNameAddType(char* dest, int32_t type, const char* label) {
  if (!dest || !label || type < 0 || type > 3) return PKI_ERR_BAD_ARGUMENT;
  const size_t have = strnlen(dest, kLabelFileNameSize);
  const char* prefix = kTypePrefixes[type];
  const size_t plen = std::strlen(prefix);
  const size_t llen = std::strlen(label);
  if (have >= kLabelFileNameSize || plen + llen >= kLabelFileNameSize - have) return PKI_ERR_BAD_ARGUMENT;
  std::memcpy(dest + have, prefix, plen);
  std::memcpy(dest + have + plen, label, llen);
  dest[have + plen + llen] = 0;
  return 0;
}

RUVEDURAZ_API int32_t PKIAPI pkiReadLabel(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_label, int32_t i_type,
                                          unsigned char* o_data, uint32_t* io_length) {
  return Guarded([&] { return ReadLabel(i_hDev, i_hApp, i_label, i_type, o_data, io_length); });
}

RUVEDURAZ_API int32_t PKIAPI pkiWriteLabel(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_label, int32_t i_type,
                                           int32_t /*i_reserved*/, const unsigned char* i_data, int32_t i_length) {
  return Guarded([&] { return WriteLabel(i_hDev, i_hApp, i_label, i_type, i_data, i_length); });
}

RUVEDURAZ_API int32_t PKIAPI pkiDeleteLabel(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_label,
                                            int32_t i_type) {
  return Guarded([&]() -> int32_t {
    if (!i_label) return PKI_ERR_BAD_ARGUMENT;
    CallContext c("pkiDeleteLabel", i_hDev, i_hApp, LabelArgs(i_label, i_type));
    c.DebugName("pkiDeleteLabel");
    HandleRecord r;
    char fileName[kLabelFileNameSize] = {0};
    if (int32_t rc = OpenLabel(c, i_label, i_type, r, fileName)) return rc;
    HAPPLICATION app = ToHandle(r.hApp);
    // An interrupted replacement is settled first: its companion would otherwise
    // bring the file back. One that cannot be completed goes with the file.
    std::vector<FileChange> pending;
    const bool unsettled = SettleFile(r.funcs, app, fileName, &pending) != 0;
    ULONG dr = SKF(r.funcs, SKF_DeleteFile, app, fileName);
    if (unsettled) {
      const std::string companion = CompanionFileName(fileName);
      ULONG cr = SKF(r.funcs, SKF_DeleteFile, app, companion.c_str());
      if (dr == SAR_FILE_NOT_EXIST && cr == 0) dr = 0;  // it was only in the companion
    }
    if (dr == 0) return 0;
    // Files written under their bare label by older tools.
    const ULONG bare = SKF(r.funcs, SKF_DeleteFile, app, i_label);
    if (bare == 0) return 0;
    // A file that is there but could not be deleted (a full disk) answers with its own code.
    if (dr == SAR_FILE_NOT_EXIST) dr = bare;
    return c.Stage(c.fn(), LabelArgs(fileName, i_type)).Failed("SKF_DeleteFile", dr);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiReadLabelList(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_type,
                                              unsigned char* o_data, uint32_t* o_length) {
  return Guarded([&]() -> int32_t {
    if (i_type < 0 || i_type > 3 || !o_length) return PKI_ERR_BAD_ARGUMENT;
    *o_length = kFileListSize;
    if (!o_data) return 0;
    CallContext c("pkiReadLabelList", i_hDev, i_hApp);
    c.DebugName("pkiReadLabelList");
    HandleRecord r;
    if (int32_t rc = c.Resolve(r)) return rc;
    // The driver writes into a buffer of ours, so that no list it reports can
    // reach past the 640 bytes the caller was told to provide.
    std::vector<char> list(kFileListSize, 0);
    ULONG size = kFileListSize;
    ULONG dr = SKF(r.funcs, SKF_EnumFiles, ToHandle(r.hApp), list.data(), &size);
    if (dr != 0) return c.Failed("SKF_EnumFiles", dr);
    if (size > kFileListSize) return c.Failed("SKF_EnumFiles(文件列表超出缓冲区)", PKI_ERR_BAD_ARGUMENT);
    // Companions of interrupted replacements are settled and never listed.
    std::vector<std::string> names = SplitNameList(list.data(), size);
    if (std::none_of(names.begin(), names.end(), IsCompanionFileName)) {
      std::memcpy(o_data, list.data(), size);
      *o_length = size;
      return 0;
    }
    SettleFileList(r.funcs, ToHandle(r.hApp), names);
    std::string out;
    for (const std::string& n : names) out.append(n).push_back('\0');
    if (!out.empty()) out.push_back('\0');
    if (out.size() > kFileListSize) return c.Failed("SKF_EnumFiles(文件列表超出缓冲区)", PKI_ERR_BAD_ARGUMENT);
    std::memcpy(o_data, out.data(), out.size());
    *o_length = static_cast<uint32_t>(out.size());
    return 0;
  });
}
