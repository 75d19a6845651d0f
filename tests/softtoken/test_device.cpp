// Devices, handles, device authentication, applications, PINs, files, the store
// and the fault switch of the software key.
#include <algorithm>
#include <atomic>
#include <thread>

#include "crypto.h"
#include "softkey_fixture.h"
#include "test_os.h"

namespace skt {
namespace {

using DeviceTest = SoftKeyTest;

TEST_F(DeviceTest, EnumDevListsTheKeysOfTheStoreWithTwoCallSizes) {
  CreateKey("KEY0");
  ULONG size = 0;
  ASSERT_EQ(skf.EnumDev(TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 11u);  // "KEY0\0KEY1\0\0"
  char small[4];
  ULONG smallSize = sizeof small;
  EXPECT_EQ(skf.EnumDev(TRUE, small, &smallSize), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(smallSize, 11u);
  char list[64];
  std::memset(list, 'x', sizeof list);
  size = sizeof list;
  ASSERT_EQ(skf.EnumDev(FALSE, list, &size), SAR_OK);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(SplitList(list, size), (std::vector<std::string>{"KEY0", "KEY1"}));
  EXPECT_EQ(list[10], 0);

  ULONG state = 99;
  EXPECT_EQ(skf.GetDevState(S("KEY0"), &state), SAR_OK);
  EXPECT_EQ(state, DEV_PRESENT_STATE);
  EXPECT_EQ(skf.GetDevState(S("NOPE"), &state), SAR_OK);
  EXPECT_EQ(state, DEV_ABSENT_STATE);
}

TEST_F(DeviceTest, AnEmptyStoreListsNothing) {
  ASSERT_EQ(skf.DeleteKey("KEY1"), SAR_OK);
  ULONG size = 7;
  ASSERT_EQ(skf.EnumDev(TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 0u);
  DEVHANDLE dev = nullptr;
  EXPECT_EQ(skf.ConnectDev(S("KEY1"), &dev), SAR_DEVICE_REMOVED);
}

TEST_F(DeviceTest, ConnectRefusesNamesOutsideTheStore) {
  DEVHANDLE dev = nullptr;
  for (const char* bad : {"", "../KEY1", "KEY1/..", "..", ".hidden", "a\\b"})
    EXPECT_NE(skf.ConnectDev(S(bad), &dev), SAR_OK) << bad;
  EXPECT_EQ(skf.ConnectDev(S("UNKNOWN"), &dev), SAR_DEVICE_REMOVED);
  VMSOFTTOGM_KEYPARAMS p = KeyParams();
  EXPECT_EQ(skf.CreateKey("../escape", &p), SAR_NAMELENERR);
}

TEST_F(DeviceTest, DevInfoCarriesTheSettingsTheKeyWasMadeWith) {
  DEVHANDLE dev = Connect();
  DEVINFO info;
  ASSERT_EQ(skf.GetDevInfo(dev, &info), SAR_OK);
  EXPECT_STREQ(info.Label, "test key");
  EXPECT_STREQ(info.SerialNumber, "SN-0001");
  EXPECT_STREQ(reinterpret_cast<const char*>(info.Reserved), "VMSK reserved text");
  EXPECT_EQ(+info.DevAuthAlgId, SGD_SM4_ECB);
  EXPECT_EQ(info.AlgAsymCap & SGD_SM2_1, SGD_SM2_1);
  EXPECT_EQ(info.AlgAsymCap & SGD_RSA, SGD_RSA);
  EXPECT_EQ(+info.AlgHashCap, SGD_SM3 | SGD_SHA1 | SGD_SHA256);
  EXPECT_GT(+info.FreeSpace, 0u);

  ASSERT_EQ(skf.SetLabel(dev, S("new label")), SAR_OK);
  EXPECT_EQ(skf.SetLabel(dev, S("a label that is far too long for the field")), SAR_NAMELENERR);
  Reload();
  dev = Connect();
  ASSERT_EQ(skf.GetDevInfo(dev, &info), SAR_OK);
  EXPECT_STREQ(info.Label, "new label");
}

struct AsymCase {
  ULONG cap;
  ULONG expected;
};

class AsymCapTest : public SoftKeyTest, public ::testing::WithParamInterface<AsymCase> {};

TEST_P(AsymCapTest, AlgAsymCapFollowsTheSetting) {
  CreateKey("CAPKEY", KeyParams(GetParam().cap));
  DEVHANDLE dev = Connect("CAPKEY");
  DEVINFO info;
  ASSERT_EQ(skf.GetDevInfo(dev, &info), SAR_OK);
  EXPECT_EQ(info.AlgAsymCap & (SGD_SM2_1 | SGD_RSA), GetParam().expected);
  // A key without RSA refuses RSA work.
  if (!(GetParam().expected & SGD_RSA)) {
    RSAPRIVATEKEYBLOB blob;
    EXPECT_EQ(skf.GenExtRSAKey(dev, 1024, &blob), SAR_NOTSUPPORTYETERR);
  }
}

INSTANTIATE_TEST_SUITE_P(Caps, AsymCapTest,
                         ::testing::Values(AsymCase{VMSOFTTOGM_ASYM_SM2, SGD_SM2_1}, AsymCase{VMSOFTTOGM_ASYM_RSA, SGD_RSA},
                                           AsymCase{VMSOFTTOGM_ASYM_BOTH, SGD_SM2_1 | SGD_RSA},
                                           AsymCase{VMSOFTTOGM_ASYM_NONE, 0}));

TEST_F(DeviceTest, StaleGarbageAndWrongKindHandlesAreRefused) {
  DEVHANDLE dev = Connect();
  HAPPLICATION app = MakeApp(dev);
  DEVINFO info;
  ULONG size = 0;
  EXPECT_EQ(skf.GetDevInfo(reinterpret_cast<DEVHANDLE>(static_cast<uintptr_t>(0x12345678)), &info),
            SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf.GetDevInfo(nullptr, &info), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf.GetDevInfo(app, &info), SAR_INVALIDHANDLEERR);  // an application is not a device
  EXPECT_EQ(skf.EnumFiles(dev, nullptr, &size), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf.CloseHandle(dev), SAR_INVALIDHANDLEERR);
  ASSERT_EQ(skf.DisConnectDev(dev), SAR_OK);
  // Everything made through the connection ends with it.
  EXPECT_EQ(skf.GetDevInfo(dev, &info), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf.EnumFiles(app, nullptr, &size), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf.DisConnectDev(dev), SAR_INVALIDHANDLEERR);
}

TEST_F(DeviceTest, DeviceAuthenticationAnswersTheLastChallengeOnce) {
  DEVHANDLE dev = Connect();
  HAPPLICATION app = nullptr;
  // Without authentication applications can be neither made nor removed.
  EXPECT_NE(skf.CreateApplication(dev, S("APP"), S(kAdminPin), 5, S(kUserPin), 5, 0, &app), SAR_OK);

  uint8_t wrong[16];
  std::memset(wrong, 0x5A, sizeof wrong);
  EXPECT_NE(DevAuth(dev, wrong), SAR_OK);
  EXPECT_NE(skf.CreateApplication(dev, S("APP"), S(kAdminPin), 5, S(kUserPin), 5, 0, &app), SAR_OK);

  BYTE challenge[8];
  ASSERT_EQ(skf.GenRandom(dev, challenge, 8), SAR_OK);
  Bytes block(16, 0);
  std::memcpy(block.data(), challenge, 8);
  Bytes auth = Sm4Ecb(kDefaultAuthKey, block);
  EXPECT_EQ(skf.DevAuth(dev, auth.data(), 8), SAR_INVALIDPARAMERR);
  ASSERT_EQ(skf.GenRandom(dev, challenge, 8), SAR_OK);
  std::memcpy(block.data(), challenge, 8);
  auth = Sm4Ecb(kDefaultAuthKey, block);
  EXPECT_EQ(skf.DevAuth(dev, auth.data(), 16), SAR_OK);
  // The same answer does not open the door twice.
  EXPECT_NE(skf.DevAuth(dev, auth.data(), 16), SAR_OK);
  EXPECT_EQ(DevAuth(dev), SAR_OK);
  EXPECT_EQ(skf.CreateApplication(dev, S("APP"), S(kAdminPin), 5, S(kUserPin), 5, 0, &app), SAR_OK);
}

class DevAuthAlgTest : public SoftKeyTest, public ::testing::WithParamInterface<ULONG> {};

TEST_P(DevAuthAlgTest, EveryDevAuthAlgorithmRunsAsSm4) {
  CreateKey("ALGKEY", KeyParams(VMSOFTTOGM_ASYM_BOTH, GetParam()));
  DEVHANDLE dev = Connect("ALGKEY");
  DEVINFO info;
  ASSERT_EQ(skf.GetDevInfo(dev, &info), SAR_OK);
  EXPECT_EQ(+info.DevAuthAlgId, GetParam());
  EXPECT_EQ(DevAuth(dev), SAR_OK);
  // The library's other path: the key's own cipher under DevAuthAlgId (SSF33 when 0).
  ULONG alg = GetParam() ? GetParam() : SGD_SSF33_ECB;
  BYTE challenge[8];
  ASSERT_EQ(skf.GenRandom(dev, challenge, 8), SAR_OK);
  HANDLE key = nullptr;
  ASSERT_EQ(skf.SetSymmKey(dev, const_cast<BYTE*>(kDefaultAuthKey), alg, &key), SAR_OK);
  BLOCKCIPHERPARAM param;
  std::memset(&param, 0, sizeof param);
  ASSERT_EQ(skf.EncryptInit(key, param), SAR_OK);
  BYTE block[16] = {};
  std::memcpy(block, challenge, 8);
  BYTE out[16];
  ULONG outLen = sizeof out;
  ASSERT_EQ(skf.Encrypt(key, block, 16, out, &outLen), SAR_OK);
  skf.CloseHandle(key);
  EXPECT_EQ(skf.DevAuth(dev, out, outLen), SAR_OK);
}

INSTANTIATE_TEST_SUITE_P(Algs, DevAuthAlgTest,
                         ::testing::Values(0u, SGD_SM1_ECB, SGD_SSF33_ECB, SGD_SM4_ECB));

TEST_F(DeviceTest, ChangeDevAuthKeyNeedsAuthenticationAndPersists) {
  DEVHANDLE dev = Connect();
  uint8_t fresh[16];
  for (int i = 0; i < 16; ++i) fresh[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_NE(skf.ChangeDevAuthKey(dev, fresh, 16), SAR_OK);
  ASSERT_EQ(DevAuth(dev), SAR_OK);
  EXPECT_EQ(skf.ChangeDevAuthKey(dev, fresh, 15), SAR_INVALIDPARAMERR);
  ASSERT_EQ(skf.ChangeDevAuthKey(dev, fresh, 16), SAR_OK);
  Reload();
  dev = Connect();
  EXPECT_NE(DevAuth(dev), SAR_OK);
  EXPECT_EQ(DevAuth(dev, fresh), SAR_OK);
  VMSOFTTOGM_KEYINFO info;
  ASSERT_EQ(skf.GetKeyInfo("KEY1", &info), SAR_OK);
  EXPECT_FALSE(+info.DevAuthKeyIsDefault);
}

// VMSOFTTOGM_KDF_MEMORY raises the cost of new PIN wrappings; below the default it
// counts only in a build for the test suites (as this one). A record that costs less
// than new ones is wrapped again when its PIN is next verified.
TEST_F(DeviceTest, TheEnvironmentOnlyRaisesThePinCost) {
  const uint32_t kDefault = 65536;
  struct Case {
    const char* setting;
    uint32_t floor, expect;
  } cases[] = {{"8192", kDefault, kDefault},       {"65535", kDefault, kDefault}, {"65536", kDefault, 65536},
               {"100000", kDefault, 100000},       {"131072", kDefault, 131072},  {"131073", kDefault, kDefault},
               {"", kDefault, kDefault},           {"8M", kDefault, kDefault},    {"-8192", kDefault, kDefault},
               {"4294975488", kDefault, kDefault}, {"8192", 8192, 8192},          {"8191", 8192, kDefault}};
  for (const Case& c : cases)
    EXPECT_EQ(vmsk::KdfMemoryFromSetting(c.setting, c.floor, kDefault), c.expect) << c.setting << " floor " << c.floor;

  auto cost = reinterpret_cast<PFN_VMSOFTTOGM_GetPinCost>(Symbol(module_, "VMSOFTTOGM_GetPinCost"));
  ASSERT_NE(cost, nullptr);
  Ready();
  VMSOFTTOGM_PINCOST c;
  ASSERT_EQ(cost(app_, USER_TYPE, &c), SAR_OK);
  EXPECT_EQ(c.Kdf, VMSOFTTOGM_KDF_ARGON2ID);
  EXPECT_EQ(c.MemoryKiB, 8192u) << "the suites' setting";
  EXPECT_EQ(c.Passes, 1u);
  EXPECT_EQ(c.Lanes, 1u);
  EXPECT_EQ(cost(app_, 3, &c), SAR_USER_TYPE_INVALID);
  EXPECT_EQ(cost(app_, USER_TYPE, nullptr), SAR_INVALIDPARAMERR);
  SetEnv("VMSOFTTOGM_KDF_MEMORY", "16384");
  Login(app_);
  SetEnv("VMSOFTTOGM_KDF_MEMORY", "8192");
  ASSERT_EQ(cost(app_, USER_TYPE, &c), SAR_OK);
  EXPECT_EQ(c.MemoryKiB, 16384u) << "wrapped again at the login";
  ASSERT_EQ(cost(app_, ADMIN_TYPE, &c), SAR_OK);
  EXPECT_EQ(c.MemoryKiB, 8192u) << "the administrator PIN was not verified";
  Reload();
  DEVHANDLE dev = Connect();
  HAPPLICATION app = nullptr;
  ASSERT_EQ(skf.OpenApplication(dev, S("APP"), &app), SAR_OK);
  Login(app);
  HCONTAINER cont = MakeContainer(app);
  EXPECT_NE(cont, nullptr) << "the rewrapped record opens the same key-encryption key";
}

TEST_F(DeviceTest, ApplicationsAreMadeListedOpenedAndRemoved) {
  DEVHANDLE dev = Connect();
  HAPPLICATION a = MakeApp(dev, "APP_A");
  HAPPLICATION b = MakeApp(dev, "APP_B");
  HAPPLICATION again = nullptr;
  EXPECT_EQ(skf.CreateApplication(dev, S("APP_A"), S(kAdminPin), 5, S(kUserPin), 5, 0, &again),
            SAR_APPLICATION_EXISTS);
  EXPECT_EQ(skf.CreateApplication(dev, S("APP_C"), S(kAdminPin), 0, S(kUserPin), 5, 0, &again), SAR_INVALIDPARAMERR);
  EXPECT_EQ(skf.CreateApplication(dev, S("APP_C"), S(""), 5, S(kUserPin), 5, 0, &again), SAR_PIN_LEN_RANGE);
  char list[64];
  ULONG size = sizeof list;
  ASSERT_EQ(skf.EnumApplication(dev, list, &size), SAR_OK);
  EXPECT_EQ(SplitList(list, size), (std::vector<std::string>{"APP_A", "APP_B"}));

  HAPPLICATION opened = nullptr;
  EXPECT_EQ(skf.OpenApplication(dev, S("MISSING"), &opened), SAR_APPLICATION_NOT_EXISTS);
  ASSERT_EQ(skf.OpenApplication(dev, S("APP_B"), &opened), SAR_OK);
  ASSERT_EQ(skf.CloseApplication(opened), SAR_OK);
  EXPECT_EQ(skf.CloseApplication(opened), SAR_INVALIDHANDLEERR);

  // Removal needs device authentication; it is used up by nothing else here.
  ASSERT_EQ(skf.DeleteApplication(dev, S("APP_A")), SAR_OK);
  ULONG retry = 0;
  EXPECT_EQ(skf.VerifyPIN(a, USER_TYPE, S(kUserPin), &retry), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf.DeleteApplication(dev, S("APP_A")), SAR_APPLICATION_NOT_EXISTS);
  Reload();
  dev = Connect();
  EXPECT_EQ(skf.DeleteApplication(dev, S("APP_B")), SAR_USER_NOT_LOGGED_IN);
  size = sizeof list;
  ASSERT_EQ(skf.EnumApplication(dev, list, &size), SAR_OK);
  EXPECT_EQ(SplitList(list, size), (std::vector<std::string>{"APP_B"}));
  (void)b;
}

TEST_F(DeviceTest, PinCountersCountDownLockAndPersist) {
  DEVHANDLE dev = Connect();
  HAPPLICATION app = MakeApp(dev, "APP", SECURE_USER_ACCOUNT, 3);
  ULONG retry = 99, max = 0, remain = 0;
  BOOL isDefault = FALSE;
  ASSERT_EQ(skf.GetPINInfo(app, USER_TYPE, &max, &remain, &isDefault), SAR_OK);
  EXPECT_EQ(max, 3u);
  EXPECT_EQ(remain, 3u);
  EXPECT_TRUE(isDefault);

  EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S("wrong-pin"), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 2u);
  // The counter is on disk before the answer.
  Reload();
  dev = Connect();
  ASSERT_EQ(skf.OpenApplication(dev, S("APP"), &app), SAR_OK);
  ASSERT_EQ(skf.GetPINInfo(app, USER_TYPE, &max, &remain, &isDefault), SAR_OK);
  EXPECT_EQ(remain, 2u);
  // The right PIN restores the counter.
  ASSERT_EQ(skf.VerifyPIN(app, USER_TYPE, S(kUserPin), &retry), SAR_OK);
  ASSERT_EQ(skf.GetPINInfo(app, USER_TYPE, &max, &remain, &isDefault), SAR_OK);
  EXPECT_EQ(remain, 3u);

  EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S("wrong-pin"), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 2u);
  EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S("wrong-pin"), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 1u);
  EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S("wrong-pin"), &retry), SAR_PIN_LOCKED);
  EXPECT_EQ(retry, 0u);
  // Locked: the right PIN does not help.
  EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S(kUserPin), &retry), SAR_PIN_LOCKED);
  EXPECT_EQ(skf.VerifyPIN(app, 7, S(kUserPin), &retry), SAR_USER_TYPE_INVALID);
  // The administrator PIN has a counter of its own.
  EXPECT_EQ(skf.UnblockPIN(app, S("bad-admin"), S("new-user-pin"), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 2u);
  ASSERT_EQ(skf.UnblockPIN(app, S(kAdminPin), S("new-user-pin"), &retry), SAR_OK);
  EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S(kUserPin), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S("new-user-pin"), &retry), SAR_OK);
  ASSERT_EQ(skf.GetPINInfo(app, ADMIN_TYPE, &max, &remain, &isDefault), SAR_OK);
  EXPECT_EQ(remain, 3u);
}

TEST_F(DeviceTest, KeysSurvivePinChangeAndUnblock) {
  Ready();
  HCONTAINER c = MakeContainer(app_);
  ECCPUBLICKEYBLOB pub;
  ASSERT_EQ(skf.GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_OK);
  ULONG retry = 0;
  EXPECT_EQ(skf.ChangePIN(app_, USER_TYPE, S("not-the-pin"), S("changed-1"), &retry), SAR_PIN_INCORRECT);
  ASSERT_EQ(skf.ChangePIN(app_, USER_TYPE, S(kUserPin), S("changed-1"), &retry), SAR_OK);
  ULONG max, remain;
  BOOL isDefault = TRUE;
  ASSERT_EQ(skf.GetPINInfo(app_, USER_TYPE, &max, &remain, &isDefault), SAR_OK);
  EXPECT_FALSE(isDefault);
  ASSERT_EQ(skf.ChangePIN(app_, ADMIN_TYPE, S(kAdminPin), S("admin-changed"), &retry), SAR_OK);

  // A fresh process: the key opens under the new user PIN, and after an unblock under the next one.
  Reload();
  dev_ = Connect();
  ASSERT_EQ(skf.OpenApplication(dev_, S("APP"), &app_), SAR_OK);
  ASSERT_EQ(skf.UnblockPIN(app_, S("admin-changed"), S("unblocked-2"), &retry), SAR_OK);
  ASSERT_EQ(skf.OpenContainer(app_, S("LAB_USERCERT"), &c), SAR_OK);
  BYTE e[32] = {1, 2, 3};
  ECCSIGNATUREBLOB sig;
  EXPECT_EQ(skf.ECCSignData(c, e, 32, &sig), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(skf.VerifyPIN(app_, USER_TYPE, S("changed-1"), &retry), SAR_PIN_INCORRECT);
  Login(app_, "unblocked-2");
  ASSERT_EQ(skf.ECCSignData(c, e, 32, &sig), SAR_OK);
  EXPECT_TRUE(RefSm2Verify(pub, e, sig));
}

TEST_F(DeviceTest, ClearSecureStateDropsTheUserRights) {
  Ready();
  HCONTAINER c = MakeContainer(app_);
  ECCPUBLICKEYBLOB pub;
  ASSERT_EQ(skf.GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_OK);
  BYTE e[32] = {9};
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(skf.ECCSignData(c, e, 32, &sig), SAR_OK);
  ASSERT_EQ(skf.ClearSecureState(app_), SAR_OK);
  EXPECT_EQ(skf.ECCSignData(c, e, 32, &sig), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(skf.GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_USER_NOT_LOGGED_IN);
  // A wrong PIN also ends a verified state.
  Login(app_);
  ULONG retry;
  EXPECT_EQ(skf.VerifyPIN(app_, USER_TYPE, S("bad"), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(skf.ECCSignData(c, e, 32, &sig), SAR_USER_NOT_LOGGED_IN);
}

TEST_F(DeviceTest, FilesFollowTheirRights) {
  dev_ = Connect();
  app_ = MakeApp(dev_, "APP", SECURE_USER_ACCOUNT);
  // Making files needs the application's create-file right: the user here.
  EXPECT_EQ(skf.CreateFile(app_, S("open"), 64, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT),
            SAR_USER_NOT_LOGGED_IN);
  Login(app_);
  ASSERT_EQ(skf.CreateFile(app_, S("open"), 64, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  ASSERT_EQ(skf.CreateFile(app_, S("secret"), 16, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  EXPECT_EQ(skf.CreateFile(app_, S("open"), 8, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_FILE_ALREADY_EXIST);
  EXPECT_EQ(skf.CreateFile(app_, S("123456789012345678901234567890123"), 8, SECURE_ANYONE_ACCOUNT,
                           SECURE_ANYONE_ACCOUNT),
            SAR_NAMELENERR);
  BYTE data[] = "licence holder!!";
  ASSERT_EQ(skf.WriteFile(app_, S("open"), 4, data, sizeof data), SAR_OK);
  ASSERT_EQ(skf.WriteFile(app_, S("secret"), 0, data, 16), SAR_OK);
  // Past the size given at creation nothing is written.
  EXPECT_EQ(skf.WriteFile(app_, S("secret"), 8, data, 9), SAR_INDATALENERR);

  ASSERT_EQ(skf.ClearSecureState(app_), SAR_OK);
  FILEATTRIBUTE attr;
  ASSERT_EQ(skf.GetFileInfo(app_, S("open"), &attr), SAR_OK);
  EXPECT_STREQ(attr.FileName, "open");
  EXPECT_EQ(+attr.FileSize, 64u);
  EXPECT_EQ(+attr.ReadRights, SECURE_ANYONE_ACCOUNT);
  EXPECT_EQ(skf.GetFileInfo(app_, S("none"), &attr), SAR_FILE_NOT_EXIST);
  ULONG len = 0;
  ASSERT_EQ(skf.ReadFile(app_, S("open"), 4, 100, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 60u);
  BYTE out[64];
  len = 10;
  EXPECT_EQ(skf.ReadFile(app_, S("open"), 4, 100, out, &len), SAR_BUFFER_TOO_SMALL);
  len = sizeof out;
  ASSERT_EQ(skf.ReadFile(app_, S("open"), 4, sizeof data, out, &len), SAR_OK);
  EXPECT_EQ(len, sizeof data);
  EXPECT_EQ(std::memcmp(out, data, sizeof data), 0);
  EXPECT_EQ(skf.ReadFile(app_, S("open"), 65, 1, out, &len), SAR_INDATALENERR);
  len = sizeof out;
  EXPECT_EQ(skf.ReadFile(app_, S("secret"), 0, 16, out, &len), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(skf.WriteFile(app_, S("open"), 0, data, 4), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(skf.DeleteFile(app_, S("open")), SAR_USER_NOT_LOGGED_IN);

  Login(app_);
  char list[64];
  ULONG size = sizeof list;
  ASSERT_EQ(skf.EnumFiles(app_, list, &size), SAR_OK);
  EXPECT_EQ(SplitList(list, size), (std::vector<std::string>{"open", "secret"}));
  ASSERT_EQ(skf.DeleteFile(app_, S("open")), SAR_OK);
  EXPECT_EQ(skf.DeleteFile(app_, S("open")), SAR_FILE_NOT_EXIST);
  len = sizeof out;
  ASSERT_EQ(skf.ReadFile(app_, S("secret"), 0, 16, out, &len), SAR_OK);
  EXPECT_EQ(std::memcmp(out, data, 16), 0);
}

TEST_F(DeviceTest, EverythingComesBackAfterUnloadAndReload) {
  Ready();
  ASSERT_EQ(skf.CreateFile(app_, S("label"), 8, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
  BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(skf.WriteFile(app_, S("label"), 0, data, 8), SAR_OK);
  HCONTAINER c = MakeContainer(app_);
  ECCPUBLICKEYBLOB pub;
  ASSERT_EQ(skf.GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_OK);
  BYTE cert[] = {0x30, 0x03, 0x02, 0x01, 0x07};
  ASSERT_EQ(skf.ImportCertificate(c, TRUE, cert, sizeof cert), SAR_OK);

  Reload();
  dev_ = Connect();
  ASSERT_EQ(skf.OpenApplication(dev_, S("APP"), &app_), SAR_OK);
  BYTE out[8];
  ULONG len = sizeof out;
  ASSERT_EQ(skf.ReadFile(app_, S("label"), 0, 8, out, &len), SAR_OK);
  EXPECT_EQ(std::memcmp(out, data, 8), 0);
  ASSERT_EQ(skf.OpenContainer(app_, S("LAB_USERCERT"), &c), SAR_OK);
  ECCPUBLICKEYBLOB again;
  len = sizeof again;
  ASSERT_EQ(skf.ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&again), &len), SAR_OK);
  EXPECT_EQ(std::memcmp(&again, &pub, sizeof pub), 0);
  BYTE certOut[16];
  len = sizeof certOut;
  ASSERT_EQ(skf.ExportCertificate(c, TRUE, certOut, &len), SAR_OK);
  EXPECT_EQ(len, sizeof cert);
  Login(app_);
  BYTE e[32] = {0x42};
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(skf.ECCSignData(c, e, 32, &sig), SAR_OK);
  EXPECT_TRUE(RefSm2Verify(pub, e, sig));
}

TEST_F(DeviceTest, FaultSwitchAnswersTheCodeTheGivenNumberOfTimes) {
  DEVHANDLE dev = Connect();
  DEVINFO info;
  ASSERT_EQ(skf.SetFault("SKF_GetDevInfo", SAR_FAIL, 2), SAR_OK);
  EXPECT_EQ(skf.GetDevInfo(dev, &info), SAR_FAIL);
  EXPECT_EQ(skf.GetDevInfo(dev, &info), SAR_FAIL);
  EXPECT_EQ(skf.GetDevInfo(dev, &info), SAR_OK);
  ASSERT_EQ(skf.SetFault("SKF_GenRandom", SAR_GENRANDERR, -1), SAR_OK);
  BYTE r[8];
  for (int i = 0; i < 5; ++i) EXPECT_EQ(skf.GenRandom(dev, r, 8), SAR_GENRANDERR);
  ASSERT_EQ(skf.SetFault("SKF_GenRandom", SAR_GENRANDERR, 0), SAR_OK);
  EXPECT_EQ(skf.GenRandom(dev, r, 8), SAR_OK);
  ASSERT_EQ(skf.SetFault("SKF_EnumDev", SAR_DEVICE_REMOVED, -1), SAR_OK);
  ASSERT_EQ(skf.ClearFaults(), SAR_OK);
  ULONG size = 0;
  EXPECT_EQ(skf.EnumDev(TRUE, nullptr, &size), SAR_OK);
}

TEST_F(DeviceTest, FaultsFromTheEnvironmentApplyFromLoad) {
  Unload();
  SetEnv("VMSOFTTOGM_FAULTS", "SKF_GetDevInfo=0x0A000001*1,SKF_VerifyPIN=0x0A000024*2,bogus,SKF_EnumDev=0x0A000023*always");
  Load();
  ULONG size = 0;
  EXPECT_EQ(skf.EnumDev(TRUE, nullptr, &size), SAR_DEVICE_REMOVED);
  EXPECT_EQ(skf.EnumDev(TRUE, nullptr, &size), SAR_DEVICE_REMOVED);
  DEVHANDLE dev = Connect();
  DEVINFO info;
  EXPECT_EQ(skf.GetDevInfo(dev, &info), SAR_FAIL);
  EXPECT_EQ(skf.GetDevInfo(dev, &info), SAR_OK);
  HAPPLICATION app = MakeApp(dev);
  ULONG retry = 0;
  EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S(kUserPin), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S(kUserPin), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S(kUserPin), &retry), SAR_OK);
}

TEST_F(DeviceTest, KeysComingAndGoingAreDeviceEvents) {
  char name[64];
  ULONG len = 10, event = 0;
  EXPECT_EQ(skf.WaitForDevEvent(name, &len, &event), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 64u);
  // Keys are made (then removed) one after the other until the waiter has seen one:
  // whenever it took its picture of the store, a later change follows. There are
  // keys enough to remove for a waiter that starts late on a loaded machine.
  std::vector<std::string> made;
  auto make = [&](const std::string& key) {
    VMSOFTTOGM_KEYPARAMS p = KeyParams();
    ASSERT_EQ(skf.CreateKey(key.c_str(), &p), SAR_OK);
    made.push_back(key);
  };
  for (ULONG expected : {SKF_DEV_EVENT_INSERTED, SKF_DEV_EVENT_REMOVED}) {
    if (expected == SKF_DEV_EVENT_REMOVED) {
      for (size_t i = made.size(); i < 40; ++i) make("PLUGGED" + std::to_string(i));
    }
    ULONG rv = SAR_FAIL;
    std::atomic<bool> done{false};
    len = sizeof name;
    std::thread waiter([&] {
      rv = skf.WaitForDevEvent(name, &len, &event);
      done = true;
    });
    size_t removed = 0;
    for (int i = 0; i < 100 && !done; ++i) {
      if (expected == SKF_DEV_EVENT_INSERTED) {
        make("PLUGGED" + std::to_string(made.size()));
      } else if (removed < made.size()) {
        ASSERT_EQ(skf.DeleteKey(made[removed++].c_str()), SAR_OK);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A waiter that saw nothing yet sees this one: the test fails rather than hangs.
    if (!done) make("PLUGGED_LATE" + std::to_string(made.size()));
    waiter.join();
    EXPECT_EQ(rv, SAR_OK);
    EXPECT_EQ(std::string(name).rfind("PLUGGED", 0), 0u) << name;
    EXPECT_EQ(event, expected);
  }
}

TEST_F(DeviceTest, LockDevGivesOneConnectionExclusiveUse) {
  DEVHANDLE a = Connect(), b = Connect();
  ASSERT_EQ(skf.LockDev(a, 0), SAR_OK);
  EXPECT_EQ(skf.LockDev(a, 0), SAR_OK);  // again by its holder
  EXPECT_EQ(skf.LockDev(b, 50), SAR_TIMEOUTERR);
  EXPECT_EQ(skf.UnlockDev(b), SAR_FAIL);
  ASSERT_EQ(skf.UnlockDev(a), SAR_OK);
  EXPECT_EQ(skf.LockDev(b, 0), SAR_OK);
  // Disconnecting the holder frees the key.
  ASSERT_EQ(skf.DisConnectDev(b), SAR_OK);
  EXPECT_EQ(skf.LockDev(a, 0), SAR_OK);
  // A key in use is not deleted under its user.
  EXPECT_EQ(skf.DeleteKey("KEY1"), SAR_FAIL);
}

TEST_F(DeviceTest, UnsupportedEntryPointsSaySo) {
  DEVHANDLE dev = Connect();
  BYTE cmd[4] = {0, 0xA4, 0, 0}, out[16];
  ULONG len = sizeof out;
  EXPECT_EQ(skf.Transmit(dev, cmd, 4, out, &len), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(skf.GetBankCardNum(dev, out, &len), SAR_NOTSUPPORTYETERR);
  HANDLE h = nullptr;
  ECCPUBLICKEYBLOB tmp;
  EXPECT_EQ(skf.GenerateAgreementDataWithECC(nullptr, SGD_SM2_2, &tmp, out, 4, &h), SAR_NOTSUPPORTYETERR);
}

// ---- The store on disk -------------------------------------------------------------------------------

std::vector<std::pair<std::string, Bytes>> Snapshot(const std::string& dir) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& f : FilesBelow(dir)) {
    Bytes b;
    ReadFile(f, b);
    files.emplace_back(f, b);
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(DeviceTest, AFailedWriteLeavesTheStoreAndTheKeyAsTheyWere) {
  Ready();
  ASSERT_EQ(skf.CreateFile(app_, S("kept"), 4, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
  auto before = Snapshot(store_);
  // A full disk: the write stops half-way.
  ASSERT_EQ(skf.SetFault(VMSOFTTOGM_FAULT_STORE_WRITE, SAR_WRITEFILEERR, 1), SAR_OK);
  EXPECT_EQ(skf.CreateFile(app_, S("lost"), 4, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_WRITEFILEERR);
  EXPECT_EQ(Snapshot(store_), before);
  char list[64];
  ULONG size = sizeof list;
  ASSERT_EQ(skf.EnumFiles(app_, list, &size), SAR_OK);
  EXPECT_EQ(SplitList(list, size), (std::vector<std::string>{"kept"}));
  // A wrong PIN whose counter cannot be written is not a free try.
  ASSERT_EQ(skf.SetFault(VMSOFTTOGM_FAULT_STORE_WRITE, SAR_WRITEFILEERR, 1), SAR_OK);
  ULONG retry = 0;
  EXPECT_EQ(skf.VerifyPIN(app_, USER_TYPE, S("bad"), &retry), SAR_WRITEFILEERR);
  EXPECT_EQ(Snapshot(store_), before);

  if (!RunningAsRoot() && SetReadOnly(Join(store_, "KEY1"), true)) {
    EXPECT_EQ(skf.CreateFile(app_, S("lost"), 4, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_WRITEFILEERR);
    SetReadOnly(Join(store_, "KEY1"), false);
    EXPECT_EQ(Snapshot(store_), before);
  }
  EXPECT_EQ(skf.CreateFile(app_, S("later"), 4, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
}

// The retry counter is paid before the PIN is tried: while the store cannot take
// the lowered counter, no PIN is tried at all, right or wrong, so the answers tell
// nothing about the guess and the counter never ends up above the tries made.
TEST_F(DeviceTest, APinIsNotTriedWhileItsCounterCannotBeWritten) {
  Ready();
  HCONTAINER c = MakeContainer(app_);
  ECCPUBLICKEYBLOB pub;
  ASSERT_EQ(skf.GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_OK);
  BYTE e[32] = {7};
  ECCSIGNATUREBLOB sig;
  ULONG retry = 0, max = 0, remain = 0;
  BOOL isDefault = FALSE;
  struct Way {
    const char* name;
    bool readOnly;  // else the write fault switch, as on a full disk
  };
  const Way ways[] = {{"full disk", false}, {"read-only store", true}};
  const ULONG full = 5;
  // With the counter full (the right PIN would need no write of its own) and after a wrong try.
  for (ULONG used = 0; used < 2; ++used) {
    SCOPED_TRACE(used);
    if (used) {
      ASSERT_EQ(skf.VerifyPIN(app_, USER_TYPE, S("bad"), &retry), SAR_PIN_INCORRECT);
      ASSERT_EQ(retry, full - 1);
    }
    const char* pins[] = {"bad", "worse", kUserPin};
    for (const Way& w : ways) {
      SCOPED_TRACE(w.name);
      if (w.readOnly) {
        if (RunningAsRoot() || !SetReadOnly(Join(store_, "KEY1"), true)) continue;
      } else {
        ASSERT_EQ(skf.SetFault(VMSOFTTOGM_FAULT_STORE_WRITE, SAR_WRITEFILEERR, -1), SAR_OK);
      }
      for (const char* pin : pins) {
        SCOPED_TRACE(pin);
        retry = 99;
        EXPECT_EQ(skf.VerifyPIN(app_, USER_TYPE, S(pin), &retry), SAR_WRITEFILEERR);
        EXPECT_EQ(retry, full - used);
        EXPECT_EQ(skf.ChangePIN(app_, USER_TYPE, S(pin), S("other-pin"), &retry), SAR_WRITEFILEERR);
        EXPECT_EQ(skf.UnblockPIN(app_, S(pin), S("other-pin"), &retry), SAR_WRITEFILEERR);
      }
      // Untried, so no rights given or taken: still verified from Ready(), logged out by the wrong try.
      EXPECT_EQ(skf.ECCSignData(c, e, 32, &sig), used ? SAR_USER_NOT_LOGGED_IN : SAR_OK);
      if (w.readOnly) {
        SetReadOnly(Join(store_, "KEY1"), false);
      } else {
        ASSERT_EQ(skf.ClearFaults(), SAR_OK);
      }
      ASSERT_EQ(skf.GetPINInfo(app_, USER_TYPE, &max, &remain, &isDefault), SAR_OK);
      EXPECT_EQ(remain, full - used);
      ASSERT_EQ(skf.GetPINInfo(app_, ADMIN_TYPE, &max, &remain, &isDefault), SAR_OK);
      EXPECT_EQ(remain, max);
    }
  }
  // Once the store takes writes again, a wrong try counts and the right PIN restores.
  EXPECT_EQ(skf.VerifyPIN(app_, USER_TYPE, S("bad"), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, full - 2);
  Reload();
  dev_ = Connect();
  ASSERT_EQ(skf.OpenApplication(dev_, S("APP"), &app_), SAR_OK);
  ASSERT_EQ(skf.GetPINInfo(app_, USER_TYPE, &max, &remain, &isDefault), SAR_OK);
  EXPECT_EQ(remain, full - 2);
  ASSERT_EQ(skf.VerifyPIN(app_, USER_TYPE, S(kUserPin), &retry), SAR_OK);
  EXPECT_EQ(retry, max);
  ASSERT_EQ(skf.GetPINInfo(app_, USER_TYPE, &max, &remain, &isDefault), SAR_OK);
  EXPECT_EQ(remain, max);
}

TEST_F(DeviceTest, PrivateKeysAndPinsNeverReachTheStoreInTheClear) {
  Ready();
  HCONTAINER c = MakeContainer(app_);
  Sm2Pair sm2 = RefSm2Generate();
  ASSERT_EQ(skf.ImportKeyPair(c, TRUE, reinterpret_cast<BYTE*>(&sm2.priv), sizeof sm2.priv), SAR_OK);
  HCONTAINER r = MakeContainer(app_, "RSA");
  RsaPair rsa = RefRsaGenerate(1024);
  ASSERT_EQ(skf.ImportKeyPair(r, TRUE, reinterpret_cast<BYTE*>(&rsa.blob), sizeof rsa.blob), SAR_OK);
  std::vector<Bytes> secrets = {sm2.d, Bytes(rsa.d.begin(), rsa.d.begin() + 32),
                                Bytes(rsa.p.begin(), rsa.p.begin() + 32), Bytes(kUserPin, kUserPin + 8),
                                Bytes(kAdminPin, kAdminPin + 8)};
  auto files = Snapshot(store_);
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    std::string text(f.second.begin(), f.second.end());
    for (const auto& s : secrets) {
      std::string raw(s.begin(), s.end()), hex = Hex(s);
      EXPECT_EQ(text.find(raw), std::string::npos) << f.first;
      EXPECT_EQ(text.find(hex), std::string::npos) << f.first;
    }
  }
  // And yet the imported keys work.
  BYTE e[32] = {7};
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(skf.ECCSignData(c, e, 32, &sig), SAR_OK);
  EXPECT_TRUE(RefSm2Verify(sm2.pub, e, sig));
}

TEST_F(DeviceTest, ADamagedStateFileIsRefusedNotTrusted) {
  std::string file = Join(Join(store_, "KEY1"), "token.dat");
  Bytes data;
  ASSERT_TRUE(ReadFile(file, data));
  data[data.size() / 2] ^= 0x01;
  ASSERT_TRUE(WriteFile(file, data));
  DEVHANDLE dev = nullptr;
  EXPECT_EQ(skf.ConnectDev(S("KEY1"), &dev), SAR_FILEERR);
  data.resize(10);
  ASSERT_TRUE(WriteFile(file, data));
  EXPECT_EQ(skf.ConnectDev(S("KEY1"), &dev), SAR_FILEERR);
}

}  // namespace
}  // namespace skt
