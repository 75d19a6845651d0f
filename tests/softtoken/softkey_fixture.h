// The software key driven through its exports only: the module is loaded by name
// into a fresh temporary store for each test, and every entry point is bound by
// name, as the library binds a driver. Reference values come from libgcrypt on the
// test's side, never from the module.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "skf.h"
#include "vmsoftkey.h"

namespace skt {

using Bytes = std::vector<uint8_t>;

#define SKT_ENTRY_POINTS(X)                                                                                    \
  X(WaitForDevEvent) X(EnumDev) X(ConnectDev) X(DisConnectDev) X(GetDevState) X(SetLabel) X(GetDevInfo)        \
  X(LockDev) X(UnlockDev) X(ChangeDevAuthKey) X(DevAuth) X(ChangePIN) X(GetPINInfo) X(VerifyPIN) X(UnblockPIN) \
  X(ClearSecureState) X(CreateApplication) X(EnumApplication) X(DeleteApplication) X(OpenApplication)         \
  X(CloseApplication) X(CreateFile) X(DeleteFile) X(EnumFiles) X(GetFileInfo) X(ReadFile) X(WriteFile)         \
  X(CreateContainer) X(DeleteContainer) X(OpenContainer) X(CloseContainer) X(EnumContainer) X(GenRandom)       \
  X(GenExtRSAKey) X(GenRSAKeyPair) X(ImportRSAKeyPair) X(RSASignData) X(RSAVerify) X(RSAExportSessionKey)      \
  X(ExtRSAPubKeyOperation) X(ExtRSAPriKeyOperation) X(GenECCKeyPair) X(ImportECCKeyPair) X(ECCSignData)        \
  X(ECCVerify) X(ECCExportSessionKey) X(ExtECCEncrypt) X(ExtECCDecrypt) X(ExtECCSign) X(ExtECCVerify)          \
  X(GenerateAgreementDataWithECC) X(GenerateKeyWithECC) X(GenerateAgreementDataAndKeyWithECC)                  \
  X(ExportPublicKey) X(ImportSessionKey) X(SetSymmKey) X(EncryptInit) X(Encrypt) X(EncryptUpdate)              \
  X(EncryptFinal) X(DecryptInit) X(Decrypt) X(DecryptUpdate) X(DecryptFinal) X(DigestInit) X(Digest)           \
  X(DigestUpdate) X(DigestFinal) X(MacInit) X(Mac) X(MacUpdate) X(MacFinal) X(CloseHandle) X(Transmit)         \
  X(ImportCertificate) X(ExportCertificate) X(GetContainerType) X(GetBankCardNum)

struct Api {
#define SKT_MEMBER(n) PFN_SKF_##n n = nullptr;
  SKT_ENTRY_POINTS(SKT_MEMBER)
#undef SKT_MEMBER
  PFN_VMSOFTTOGM_CreateKey CreateKey = nullptr;
  PFN_VMSOFTTOGM_DeleteKey DeleteKey = nullptr;
  PFN_VMSOFTTOGM_GetKeyInfo GetKeyInfo = nullptr;
  PFN_VMSOFTTOGM_ImportKeyPair ImportKeyPair = nullptr;
  PFN_VMSOFTTOGM_SetFault SetFault = nullptr;
  PFN_VMSOFTTOGM_ClearFaults ClearFaults = nullptr;
};

extern const char kAdminPin[];
extern const char kUserPin[];
extern const uint8_t kDefaultAuthKey[16];

// The default user ID of GM/T 0009, as the library passes it.
inline BYTE* DefaultId() {
  static BYTE id[] = "1234567812345678";
  return id;
}
inline LPSTR S(const char* s) { return const_cast<LPSTR>(s); }
inline LPSTR S(const std::string& s) { return const_cast<LPSTR>(s.c_str()); }
std::string Hex(const uint8_t* p, size_t n);
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }
Bytes FromHex(const char* hex);

// Names of a NUL-separated list.
std::vector<std::string> SplitList(const char* list, size_t size);

VMSOFTTOGM_KEYPARAMS KeyParams(ULONG asym = VMSOFTTOGM_ASYM_BOTH, ULONG devAuthAlg = SGD_SM4_ECB,
                               const uint8_t* authKey = kDefaultAuthKey);

class SoftKeyTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Load();
  void Unload();
  // Unloads and loads the module again: everything comes back from the store.
  void Reload();

  void CreateKey(const char* name, const VMSOFTTOGM_KEYPARAMS& p = KeyParams());
  DEVHANDLE Connect(const char* name = "KEY1");
  // Device authentication as the library does it: SM4 ECB of the challenge.
  ULONG DevAuth(DEVHANDLE dev, const uint8_t key[16] = kDefaultAuthKey);
  HAPPLICATION MakeApp(DEVHANDLE dev, const char* name = "APP", ULONG createRights = SECURE_USER_ACCOUNT,
                       ULONG retries = 5);
  void Login(HAPPLICATION app, const char* pin = kUserPin);
  HCONTAINER MakeContainer(HAPPLICATION app, const char* name = "LAB_USERCERT");
  // KEY1 connected, APP made and the user PIN verified.
  void Ready();

  std::string store_;
  void* module_ = nullptr;
  Api skf;
  DEVHANDLE dev_ = nullptr;
  HAPPLICATION app_ = nullptr;
};

// ---- Reference cryptography (libgcrypt on the test's side) ---------------------------------------
void GcryInit();
Bytes Sm3(const Bytes& data);
Bytes Sm4Ecb(const uint8_t key[16], const Bytes& in, bool encrypt = true);
// Reference cipher run: any algorithm of the module's table, no padding.
Bytes RefCipher(ULONG algId, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt);
// Z of GM/T 0009 from the published curve constants.
Bytes RefZ(const ECCPUBLICKEYBLOB& pub, const Bytes& id);
bool RefSm2Verify(const ECCPUBLICKEYBLOB& pub, const uint8_t e[32], const ECCSIGNATUREBLOB& sig);
// SM2 encryption into an ECCCIPHERBLOB laid out as published (164 + n bytes);
// zeroLeadingX2 picks an ephemeral key whose shared x2 starts with a zero byte.
Bytes RefSm2Encrypt(const ECCPUBLICKEYBLOB& pub, const Bytes& msg, bool zeroLeadingX2 = false);
// The message of an ECCCIPHERBLOB (as RefSm2Encrypt writes it) for the private key d;
// false when C3 does not match.
bool RefSm2Decrypt(const Bytes& d, const Bytes& blob, Bytes& msg);
struct Sm2Pair {
  Bytes d;  // 32 bytes
  ECCPUBLICKEYBLOB pub;
  ECCPRIVATEKEYBLOB priv;
};
Sm2Pair RefSm2Generate();
struct RsaPair {
  RSAPRIVATEKEYBLOB blob;
  Bytes der;  // PKCS#1 RSAPrivateKey
  Bytes n, e, d, p, q;
};
RsaPair RefRsaGenerate(unsigned bits);
// m^e mod n of a public blob, k bytes.
Bytes RefRsaPublic(const RSAPUBLICKEYBLOB& pub, const Bytes& m);
// PKCS#1 v1.5 block type 2 around data, k bytes.
Bytes Pkcs1Type2(const Bytes& data, size_t k);

}  // namespace skt
