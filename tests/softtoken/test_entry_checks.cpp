// The order in which the entry points on a handle answer: the fault switch first, then
// the handle (of its kind), then the arguments checked before the key's lock, then the
// lock (a read checks the state on disk, a change also takes the lock between
// processes, a read through an open container takes neither), then the records the
// handle names. Every row is called with its arguments right and wrong: on live
// handles, and on handles whose application was deleted while the key's lock file
// cannot be taken or its state file is gone.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "softkey_fixture.h"
#include "test_os.h"

namespace skt {
namespace {

enum class On { Device, Application, Container, SymKey, Hash, Mac };

constexpr ULONG kSkip = 0xFFFFFFFFu;   // the case does not apply to the row
constexpr ULONG kFault = SAR_NO_ROOM;  // what the fault switch is set to answer

// A folder in the place of token.lock: the store lock is refused (Windows: the path is
// no plain file) or cannot be opened for writing (POSIX: a folder).
#if defined(_WIN32)
constexpr ULONG kLockFolder = SAR_FILEERR;
#else
constexpr ULONG kLockFolder = SAR_WRITEFILEERR;
#endif

struct Row {
  const char* name;
  On on;
  std::function<ULONG(HANDLE h, bool good)> call;
  ULONG badArgs;      // live handle, the arguments wrong
  ULONG lockRefused;  // application deleted, token.lock a folder, arguments right
  ULONG stateGone;    // application deleted, token.dat gone, arguments right
  // No argument is checked before the lock: wrong ones answer as stateGone there too.
  bool checksAfterLock = false;
};

constexpr ULONG kBadPinType = 7;  // neither ADMIN_TYPE nor USER_TYPE

template <class T>
T* If(bool good, T* p) {
  return good ? p : nullptr;
}

BLOCKCIPHERPARAM BlockParam(bool good) {
  BLOCKCIPHERPARAM p = {};
  p.PaddingType = good ? 0 : 2;
  return p;
}

class EntryChecksTest : public SoftKeyTest {
 protected:
  void SetUp() override {
    SoftKeyTest::SetUp();
    if (HasFatalFailure()) return;
    Ready();
    if (HasFatalFailure()) return;
    cont_ = MakeContainer(app_, "C");
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(skf.SetSymmKey(dev_, const_cast<BYTE*>(key), SGD_SM4_ECB, &key_), SAR_OK);
    ASSERT_EQ(skf.DigestInit(dev_, SGD_SM3, nullptr, nullptr, 0, &hash_), SAR_OK);
    ASSERT_EQ(skf.MacInit(key_, &param_, &mac_), SAR_OK);
    getPinCost_ = reinterpret_cast<PFN_VMSOFTTOGM_GetPinCost>(Symbol(module_, "VMSOFTTOGM_GetPinCost"));
    ASSERT_NE(getPinCost_, nullptr);
    pair_ = RefSm2Generate();
    std::memset(&env_, 0, sizeof env_);
    env_.ulBits = 256;
    env_.ulSymmAlgID = SGD_SM4_ECB;
  }

  HANDLE Of(On on) const {
    switch (on) {
      case On::Device:
        return dev_;
      case On::Application:
        return app_;
      case On::Container:
        return cont_;
      case On::SymKey:
        return key_;
      case On::Hash:
        return hash_;
      case On::Mac:
        return mac_;
    }
    return nullptr;
  }
  // A live handle of another kind.
  HANDLE OtherKind(On on) const {
    switch (on) {
      case On::Device:
        return app_;
      case On::Application:
        return dev_;
      case On::Container:
        return app_;
      case On::SymKey:
        return hash_;
      case On::Hash:
        return key_;
      case On::Mac:
        return key_;
    }
    return nullptr;
  }

  ECCCIPHERBLOB* Cipher() { return reinterpret_cast<ECCCIPHERBLOB*>(big_); }
  std::string KeyFile(const char* name) const { return Join(Join(store_, "KEY1"), name); }

  std::vector<Row> Rows();

  HCONTAINER cont_ = nullptr;
  HANDLE key_ = nullptr, hash_ = nullptr, mac_ = nullptr;
  PFN_VMSOFTTOGM_GetPinCost getPinCost_ = nullptr;
  Sm2Pair pair_;
  ENVELOPEDKEYBLOB env_;
  BLOCKCIPHERPARAM param_ = {};
  // What the calls write into.
  ULONG len_ = 0, a_ = 0, b_ = 0;
  BOOL c_ = FALSE;
  HANDLE out_ = nullptr;
  BYTE buf_[512] = {};
  BYTE big_[512] = {};
  DEVINFO info_;
  FILEATTRIBUTE attr_;
  ECCPUBLICKEYBLOB pub_;
  ECCSIGNATUREBLOB sig_;
  RSAPUBLICKEYBLOB rsaPub_ = {};
  RSAPRIVATEKEYBLOB rsaPriv_ = {};
  VMSOFTTOGM_PINCOST cost_;
};

std::vector<Row> EntryChecksTest::Rows() {
  return {
      // Devices.
      {"SKF_SetLabel", On::Device, [this](HANDLE h, bool g) { return skf.SetLabel(h, g ? S("LABEL") : nullptr); },
       SAR_INVALIDPARAMERR, kLockFolder, SAR_DEVICE_REMOVED},
      {"SKF_GetDevInfo", On::Device, [this](HANDLE h, bool g) { return skf.GetDevInfo(h, If(g, &info_)); },
       SAR_INVALIDPARAMERR, SAR_OK, SAR_DEVICE_REMOVED},
      {"SKF_LockDev", On::Device, [this](HANDLE h, bool) { return skf.LockDev(h, 0); }, SAR_OK, SAR_OK, SAR_OK, true},
      {"SKF_UnlockDev", On::Device, [this](HANDLE h, bool) { return skf.UnlockDev(h); }, SAR_OK, SAR_OK, SAR_OK, true},
      {"SKF_ChangeDevAuthKey", On::Device,
       [this](HANDLE h, bool g) { return skf.ChangeDevAuthKey(h, If(g, buf_), 16); }, SAR_INVALIDPARAMERR, kLockFolder,
       SAR_DEVICE_REMOVED},
      {"SKF_CreateApplication", On::Device,
       [this](HANDLE h, bool g) {
         return skf.CreateApplication(h, g ? S("NEW") : nullptr, S(kAdminPin), 5, S(kUserPin), 5, 0, &out_);
       },
       SAR_INVALIDPARAMERR, kLockFolder, SAR_DEVICE_REMOVED},
      {"SKF_EnumApplication", On::Device,
       [this](HANDLE h, bool g) { return skf.EnumApplication(h, nullptr, If(g, &len_)); }, SAR_INVALIDPARAMERR, SAR_OK,
       SAR_DEVICE_REMOVED, true},
      {"SKF_DeleteApplication", On::Device,
       [this](HANDLE h, bool g) { return skf.DeleteApplication(h, g ? S("APP") : nullptr); },
       SAR_APPLICATION_NAME_INVALID, kLockFolder, SAR_DEVICE_REMOVED},
      {"SKF_OpenApplication", On::Device,
       [this](HANDLE h, bool g) { return skf.OpenApplication(h, g ? S("APP") : nullptr, &out_); }, SAR_INVALIDPARAMERR,
       SAR_APPLICATION_NOT_EXISTS, SAR_DEVICE_REMOVED},
      // No challenge is pending when the rows start; GenRandom (next) leaves one.
      {"SKF_DevAuth", On::Device, [this](HANDLE h, bool g) { return skf.DevAuth(h, If(g, big_), 16); },
       SAR_INVALIDPARAMERR, SAR_FAIL, SAR_FAIL},
      {"SKF_GenRandom", On::Device, [this](HANDLE h, bool g) { return skf.GenRandom(h, If(g, buf_), 8); },
       SAR_INVALIDPARAMERR, SAR_OK, SAR_OK},
      {"SKF_ECCVerify", On::Device,
       [this](HANDLE h, bool g) { return skf.ECCVerify(h, If(g, &pair_.pub), buf_, 32, &sig_); }, SAR_INVALIDPARAMERR,
       kSkip, kSkip},
      {"SKF_ExtECCVerify", On::Device,
       [this](HANDLE h, bool g) { return skf.ExtECCVerify(h, If(g, &pair_.pub), buf_, 32, &sig_); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_ExtECCSign", On::Device,
       [this](HANDLE h, bool g) { return skf.ExtECCSign(h, If(g, &pair_.priv), buf_, 32, &sig_); }, SAR_INVALIDPARAMERR,
       kSkip, kSkip},
      {"SKF_ExtECCEncrypt", On::Device,
       [this](HANDLE h, bool g) { return skf.ExtECCEncrypt(h, If(g, &pair_.pub), buf_, 16, Cipher()); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_ExtECCDecrypt", On::Device,
       [this](HANDLE h, bool g) { return skf.ExtECCDecrypt(h, If(g, &pair_.priv), Cipher(), buf_, &len_); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_GenExtRSAKey", On::Device, [this](HANDLE h, bool g) { return skf.GenExtRSAKey(h, 1024, If(g, &rsaPriv_)); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_RSAVerify", On::Device,
       [this](HANDLE h, bool g) { return skf.RSAVerify(h, If(g, &rsaPub_), buf_, 16, big_, 128); }, SAR_INVALIDPARAMERR,
       kSkip, kSkip},
      {"SKF_ExtRSAPubKeyOperation", On::Device,
       [this](HANDLE h, bool g) { return skf.ExtRSAPubKeyOperation(h, If(g, &rsaPub_), buf_, 128, big_, &len_); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_ExtRSAPriKeyOperation", On::Device,
       [this](HANDLE h, bool g) { return skf.ExtRSAPriKeyOperation(h, If(g, &rsaPriv_), buf_, 128, big_, &len_); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_SetSymmKey", On::Device,
       [this](HANDLE h, bool g) { return skf.SetSymmKey(h, If(g, buf_), SGD_SM4_ECB, &out_); }, SAR_INVALIDPARAMERR,
       kSkip, kSkip},
      {"SKF_DigestInit", On::Device,
       [this](HANDLE h, bool g) { return skf.DigestInit(h, SGD_SM3, nullptr, nullptr, 0, If(g, &out_)); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      // Applications: files, containers, PINs.
      {"SKF_CreateFile", On::Application,
       [this](HANDLE h, bool g) {
         return skf.CreateFile(h, g ? S("F") : nullptr, 16, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT);
       },
       SAR_NAMELENERR, kLockFolder, SAR_DEVICE_REMOVED},
      {"SKF_DeleteFile", On::Application, [this](HANDLE h, bool g) { return skf.DeleteFile(h, g ? S("F") : nullptr); },
       SAR_NAMELENERR, kLockFolder, SAR_DEVICE_REMOVED},
      {"SKF_EnumFiles", On::Application, [this](HANDLE h, bool g) { return skf.EnumFiles(h, nullptr, If(g, &len_)); },
       SAR_INVALIDPARAMERR, SAR_INVALIDHANDLEERR, SAR_DEVICE_REMOVED, true},
      {"SKF_GetFileInfo", On::Application,
       [this](HANDLE h, bool g) { return skf.GetFileInfo(h, S("F"), If(g, &attr_)); }, SAR_INVALIDPARAMERR,
       SAR_INVALIDHANDLEERR, SAR_DEVICE_REMOVED},
      {"SKF_ReadFile", On::Application,
       [this](HANDLE h, bool g) { return skf.ReadFile(h, S("F"), 0, 16, buf_, If(g, &len_)); }, SAR_INVALIDPARAMERR,
       SAR_INVALIDHANDLEERR, SAR_DEVICE_REMOVED},
      {"SKF_WriteFile", On::Application,
       [this](HANDLE h, bool g) { return skf.WriteFile(h, S("F"), 0, If(g, buf_), 16); }, SAR_INVALIDPARAMERR,
       kLockFolder, SAR_DEVICE_REMOVED},
      {"SKF_CreateContainer", On::Application,
       [this](HANDLE h, bool g) { return skf.CreateContainer(h, S("C2"), If(g, &out_)); }, SAR_INVALIDPARAMERR,
       kLockFolder, SAR_DEVICE_REMOVED},
      {"SKF_DeleteContainer", On::Application,
       [this](HANDLE h, bool g) { return skf.DeleteContainer(h, g ? S("C") : nullptr); }, SAR_NAMELENERR, kLockFolder,
       SAR_DEVICE_REMOVED},
      {"SKF_OpenContainer", On::Application,
       [this](HANDLE h, bool g) { return skf.OpenContainer(h, S("C"), If(g, &out_)); }, SAR_INVALIDPARAMERR,
       SAR_INVALIDHANDLEERR, SAR_DEVICE_REMOVED},
      {"SKF_EnumContainer", On::Application,
       [this](HANDLE h, bool g) { return skf.EnumContainer(h, nullptr, If(g, &len_)); }, SAR_INVALIDPARAMERR,
       SAR_INVALIDHANDLEERR, SAR_DEVICE_REMOVED, true},
      {"SKF_VerifyPIN", On::Application,
       [this](HANDLE h, bool g) { return skf.VerifyPIN(h, g ? USER_TYPE : kBadPinType, S(kUserPin), &len_); },
       SAR_USER_TYPE_INVALID, kLockFolder, SAR_DEVICE_REMOVED},
      {"SKF_ChangePIN", On::Application,
       [this](HANDLE h, bool g) {
         return skf.ChangePIN(h, g ? USER_TYPE : kBadPinType, S(kUserPin), S("87654321"), &len_);
       },
       SAR_USER_TYPE_INVALID, kLockFolder, SAR_DEVICE_REMOVED},
      {"SKF_GetPINInfo", On::Application,
       [this](HANDLE h, bool g) { return skf.GetPINInfo(h, g ? USER_TYPE : kBadPinType, &a_, &b_, &c_); },
       SAR_USER_TYPE_INVALID, SAR_INVALIDHANDLEERR, SAR_DEVICE_REMOVED},
      {"SKF_UnblockPIN", On::Application,
       [this](HANDLE h, bool g) { return skf.UnblockPIN(h, g ? S(kAdminPin) : nullptr, S("87654321"), &len_); },
       SAR_INVALIDPARAMERR, kLockFolder, SAR_DEVICE_REMOVED},
      {"VMSOFTTOGM_GetPinCost", On::Application,
       [this](HANDLE h, bool g) { return getPinCost_(h, g ? USER_TYPE : kBadPinType, &cost_); }, SAR_USER_TYPE_INVALID,
       SAR_INVALIDHANDLEERR, SAR_DEVICE_REMOVED},
      // Containers: reads through the open handle do not look at the disk.
      {"SKF_GetContainerType", On::Container,
       [this](HANDLE h, bool g) { return skf.GetContainerType(h, If(g, &len_)); }, SAR_INVALIDPARAMERR,
       SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR},
      {"SKF_ImportCertificate", On::Container,
       [this](HANDLE h, bool g) { return skf.ImportCertificate(h, TRUE, If(g, buf_), 16); }, SAR_INVALIDPARAMERR,
       kLockFolder, SAR_DEVICE_REMOVED},
      {"SKF_ExportCertificate", On::Container,
       [this](HANDLE h, bool g) { return skf.ExportCertificate(h, TRUE, nullptr, If(g, &len_)); }, SAR_INVALIDPARAMERR,
       SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR},
      {"SKF_ExportPublicKey", On::Container,
       [this](HANDLE h, bool g) { return skf.ExportPublicKey(h, TRUE, nullptr, If(g, &len_)); }, SAR_INVALIDPARAMERR,
       SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR},
      {"SKF_GenECCKeyPair", On::Container,
       [this](HANDLE h, bool g) { return skf.GenECCKeyPair(h, SGD_SM2_1, If(g, &pub_)); }, SAR_INVALIDPARAMERR,
       kLockFolder, SAR_DEVICE_REMOVED},
      {"SKF_ECCSignData", On::Container,
       [this](HANDLE h, bool g) { return skf.ECCSignData(h, buf_, 32, If(g, &sig_)); }, SAR_INVALIDPARAMERR,
       SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR},
      {"SKF_GenRSAKeyPair", On::Container,
       [this](HANDLE h, bool g) { return skf.GenRSAKeyPair(h, 1024, If(g, &rsaPub_)); }, SAR_INVALIDPARAMERR,
       SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR},
      {"SKF_ImportECCKeyPair", On::Container,
       [this](HANDLE h, bool g) { return skf.ImportECCKeyPair(h, If(g, &env_)); }, SAR_INVALIDPARAMERR,
       SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR},
      {"SKF_ImportRSAKeyPair", On::Container,
       [this](HANDLE h, bool g) { return skf.ImportRSAKeyPair(h, SGD_SM4_ECB, If(g, big_), 128, buf_, 16); },
       SAR_INVALIDPARAMERR, SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR},
      {"SKF_RSASignData", On::Container,
       [this](HANDLE h, bool g) { return skf.RSASignData(h, buf_, 16, nullptr, If(g, &len_)); }, SAR_INVALIDPARAMERR,
       SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR},
      {"SKF_ImportSessionKey", On::Container,
       [this](HANDLE h, bool g) { return skf.ImportSessionKey(h, SGD_SM4_ECB, big_, 180, If(g, &out_)); },
       SAR_INVALIDPARAMERR, SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR},
      // Encrypts to the public key given: the container's records are not read.
      {"SKF_ECCExportSessionKey", On::Container,
       [this](HANDLE h, bool g) { return skf.ECCExportSessionKey(h, SGD_SM4_ECB, If(g, &pair_.pub), Cipher(), &out_); },
       SAR_INVALIDPARAMERR, SAR_OK, SAR_OK},
      {"SKF_RSAExportSessionKey", On::Container,
       [this](HANDLE h, bool g) {
         return skf.RSAExportSessionKey(h, SGD_SM4_ECB, If(g, &rsaPub_), nullptr, &len_, &out_);
       },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"VMSOFTTOGM_ImportKeyPair", On::Container,
       [this](HANDLE h, bool g) {
         return skf.ImportKeyPair(h, TRUE, If(g, reinterpret_cast<const BYTE*>(&pair_.priv)), sizeof pair_.priv);
       },
       SAR_INVALIDPARAMERR, kLockFolder, SAR_DEVICE_REMOVED},
      // Session keys, digests and MACs.
      {"SKF_EncryptInit", On::SymKey, [this](HANDLE h, bool g) { return skf.EncryptInit(h, BlockParam(g)); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_DecryptInit", On::SymKey, [this](HANDLE h, bool g) { return skf.DecryptInit(h, BlockParam(g)); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_Encrypt", On::SymKey, [this](HANDLE h, bool g) { return skf.Encrypt(h, If(g, buf_), 16, nullptr, &len_); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_EncryptUpdate", On::SymKey,
       [this](HANDLE h, bool g) { return skf.EncryptUpdate(h, If(g, buf_), 16, nullptr, &len_); }, SAR_INVALIDPARAMERR,
       kSkip, kSkip},
      {"SKF_EncryptFinal", On::SymKey, [this](HANDLE h, bool g) { return skf.EncryptFinal(h, nullptr, If(g, &len_)); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_Decrypt", On::SymKey, [this](HANDLE h, bool g) { return skf.Decrypt(h, If(g, buf_), 16, nullptr, &len_); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_DecryptUpdate", On::SymKey,
       [this](HANDLE h, bool g) { return skf.DecryptUpdate(h, If(g, buf_), 16, nullptr, &len_); }, SAR_INVALIDPARAMERR,
       kSkip, kSkip},
      {"SKF_DecryptFinal", On::SymKey, [this](HANDLE h, bool g) { return skf.DecryptFinal(h, nullptr, If(g, &len_)); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_MacInit", On::SymKey, [this](HANDLE h, bool g) { return skf.MacInit(h, If(g, &param_), &out_); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_Digest", On::Hash, [this](HANDLE h, bool g) { return skf.Digest(h, If(g, buf_), 16, nullptr, &len_); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_DigestUpdate", On::Hash, [this](HANDLE h, bool g) { return skf.DigestUpdate(h, If(g, buf_), 16); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_DigestFinal", On::Hash, [this](HANDLE h, bool g) { return skf.DigestFinal(h, nullptr, If(g, &len_)); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_Mac", On::Mac, [this](HANDLE h, bool g) { return skf.Mac(h, If(g, buf_), 16, nullptr, &len_); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_MacUpdate", On::Mac, [this](HANDLE h, bool g) { return skf.MacUpdate(h, If(g, buf_), 16); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      {"SKF_MacFinal", On::Mac, [this](HANDLE h, bool g) { return skf.MacFinal(h, nullptr, If(g, &len_)); },
       SAR_INVALIDPARAMERR, kSkip, kSkip},
      // Last: on a live handle it ends the login the rows above rely on.
      {"SKF_ClearSecureState", On::Application, [this](HANDLE h, bool) { return skf.ClearSecureState(h); }, SAR_OK,
       SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR, true},
  };
}

// Live handles: the fault switch answers before anything is looked at, a handle of
// another kind (or none) before the arguments, and wrong arguments before the key.
TEST_F(EntryChecksTest, FaultThenHandleThenArguments) {
  for (const Row& r : Rows()) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(skf.SetFault(r.name, kFault, 1), SAR_OK);
    EXPECT_EQ(r.call(OtherKind(r.on), false), kFault);
    EXPECT_EQ(r.call(OtherKind(r.on), false), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(r.call(nullptr, false), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(r.call(Of(r.on), false), r.badArgs);
  }
}

// The application deleted under its open handles: a change meets the store lock before
// the missing record, a read of the state meets the state on disk before it, and a read
// through an open container meets only the record. Wrong arguments still answer first.
TEST_F(EntryChecksTest, StaleRecordsAfterArgumentsAndTheLock) {
  ASSERT_EQ(DevAuth(dev_), SAR_OK);
  ASSERT_EQ(skf.DeleteApplication(dev_, S("APP")), SAR_OK);

  const std::string lock = KeyFile("token.lock"), state = KeyFile("token.dat"), away = state + ".away";
  ASSERT_EQ(std::remove(lock.c_str()), 0);
  ASSERT_TRUE(MakeDir(lock));
  for (const Row& r : Rows()) {
    if (r.lockRefused == kSkip) continue;
    SCOPED_TRACE(std::string(r.name) + ", token.lock a folder");
    EXPECT_EQ(r.call(Of(r.on), true), r.lockRefused);
  }
  RemoveTree(lock);

  ASSERT_EQ(std::rename(state.c_str(), away.c_str()), 0);
  for (const Row& r : Rows()) {
    if (r.stateGone == kSkip) continue;
    SCOPED_TRACE(std::string(r.name) + ", token.dat gone");
    EXPECT_EQ(r.call(Of(r.on), true), r.stateGone);
    EXPECT_EQ(r.call(Of(r.on), false), r.checksAfterLock ? r.stateGone : r.badArgs);
  }
  ASSERT_EQ(std::rename(away.c_str(), state.c_str()), 0);

  DEVINFO info;
  EXPECT_EQ(skf.GetDevInfo(dev_, &info), SAR_OK);
  EXPECT_EQ(skf.OpenApplication(dev_, S("APP"), &out_), SAR_APPLICATION_NOT_EXISTS);
}

}  // namespace
}  // namespace skt
