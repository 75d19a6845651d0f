// PIN verification with the PIN dialog and its retry loop, logout, change and
// unblock, through the exported functions.
#include <cstddef>
#include <string>
#include <vector>

#include "e2e.h"

using namespace ruvtest;

namespace {

class Pins : public E2E {
 protected:
  Key k;
  void SetUp() override {
    E2E::SetUp();
    PrepareKey("key1");
    Install();
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  }
  bool Saw(const std::string& captionAndText) const {
    for (const auto& m : ui.messages)
      if (m == captionAndText) return true;
    return false;
  }
};

}  // namespace

TEST_F(Pins, CorrectPinAndTheCacheOfTheDialog) {
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
  EXPECT_EQ(ui.pinDialogs, 0);
  // No PIN: the dialog asks once, later calls take the PIN typed then.
  ui.pins = {kUserPin};
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, nullptr), 0);
  EXPECT_EQ(ui.pinDialogs, 1);
  EXPECT_EQ(api().pkiLogin(k.hDev, 0, 1, ""), 0);
  EXPECT_EQ(ui.pinDialogs, 1);
  // Logout keeps the cache.
  EXPECT_EQ(api().pkiLogout(k.hDev, k.hApp), 0);
  EXPECT_EQ(api().pkiLoginEx(k.hDev, k.hApp, 1, nullptr, nullptr), 0);
  EXPECT_EQ(ui.pinDialogs, 1);
}

TEST_F(Pins, AWrongPinAsksAgainWhileTriesRemain) {
  ui.pins = {"bad-two", kUserPin};
  uint32_t count = 99;
  EXPECT_EQ(api().pkiLoginEx(k.hDev, k.hApp, 1, "bad-one", &count), 0);
  EXPECT_EQ(ui.pinDialogs, 2);
  EXPECT_TRUE(Saw("校验口令|输入口令错误，请重新输入!"));
  EXPECT_EQ(count, 6u) << "the tries are restored by the right PIN";
  // A cancelled dialog in the loop is an empty entry.
  ui.pins.clear();
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, "bad-three"), PKI_ERR_BAD_ARGUMENT);
  EXPECT_TRUE(LogHas("razuze.cpp pkiLogin(校验口令),i_hDev=")) << Log();
}

TEST_F(Pins, TheDialogRefusesAnEmptyEntryAndCancelIsAnEmptyPin) {
  ui.pins = {"", kUserPin};
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, nullptr), 0);
  EXPECT_TRUE(Saw("长度错误...|Pin码长度不合要求!"));
  EXPECT_EQ(ui.pinDialogs, 2);

  // A fresh library: empty cache, and Cancel gives -140002 without ending the process.
  inst.reset();
  Install();
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  ui.pins.clear();
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, nullptr), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiLoginEx(k.hDev, k.hApp, 1, nullptr, nullptr), PKI_ERR_BAD_ARGUMENT);
  EXPECT_TRUE(LogHas("razuze.cpp pkiLoginEx(校验口令),i_hDev=")) << Log();
}

TEST_F(Pins, ALockedPinAndItsUnblocking) {
  uint32_t count = 0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 1, "wrong", &count), 0x0A000024);
  EXPECT_EQ(count, 1u);
  // The last try locks the PIN; no dialog follows, the correct PIN stays refused.
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, "wrong"), 0x0A000025);
  EXPECT_TRUE(Saw("校验口令|口令被锁!"));
  EXPECT_EQ(ui.pinDialogs, 0);
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0x0A000025);
  EXPECT_EQ(api().pkiUnlock(k.hDev, k.hApp, "wrong-admin", "11112222"), 0x0A000024);
  EXPECT_TRUE(LogHas("razuze.cpp pkiUnlock(口令解锁)==>SKF_UnblockPIN(口令解锁失败),ret=A000024,")) << Log();
  EXPECT_EQ(api().pkiUnlock(k.hDev, k.hApp, kAdminPin, "11112222"), 0);
  EXPECT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 1, "11112222", &count), 0);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(Log().find("11112222"), std::string::npos);
  EXPECT_EQ(Log().find(kAdminPin), std::string::npos);
}

TEST_F(Pins, OtherFailuresOfTheKeyAreReportedOnce) {
  inst.reset();
  SetEnv("VMSOFTTOGM_FAULTS", "SKF_VerifyPIN=0x0A000005*1");
  Install();
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0x0A000005);
  EXPECT_TRUE(Saw("校验口令|校验口令失败!"));
  EXPECT_EQ(ui.pinDialogs, 0);
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
}

TEST_F(Pins, LoginWithoutInterfaceAndTheAdministratorPin) {
  uint32_t count = 0;
  EXPECT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 1, "", &count), PKI_ERR_PIN_MISSING);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 1, nullptr, &count), PKI_ERR_PIN_MISSING);
  EXPECT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 7, kUserPin, &count), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 0x0101, kUserPin), 0) << "only the low byte of the type counts";

  EXPECT_EQ(api().pkiLoginEx(k.hDev, k.hApp, 0, "bad-admin", &count), PKI_ERR_ADMIN_PIN);
  EXPECT_EQ(count, 5u);
  EXPECT_TRUE(LogHas("razuze.cpp pkiLoginEx(校验口令扩展)==>SKF_VerifyPIN,ADMIN_TYPE,ret=A000024,"));
  EXPECT_TRUE(LogHas(",i_pinType=0,i_pin=***,o_puReCount=5\n")) << Log();
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 0, "bad-admin"), 0x0A000024);
  EXPECT_EQ(api().pkiLoginEx(k.hDev, k.hApp, 0, kAdminPin, &count), 0);
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 0, kAdminPin), 0);
  EXPECT_EQ(Log().find("bad-admin"), std::string::npos);
}

TEST_F(Pins, AFailedPinCheckLogsMaskedLines) {
  uint32_t count = 0;
  ASSERT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 1, "secret-guess", &count), 0x0A000024);
  const std::string log = Log();
  EXPECT_NE(log.find("razuze.cpp pkiLoginExx(校验口令)==>SKF_VerifyPIN,USER_TYPE,ret=A000024,i_hDev="), std::string::npos)
      << log;
  EXPECT_NE(log.find(",i_pinType=1,i_pin=***\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-guess"), std::string::npos);
  // An unknown handle: the lookup's line.
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp + 999, 1, "secret-guess"), PKI_ERR_NOT_REGISTERED);
  EXPECT_TRUE(LogHas("razuze.cpp pkiLogin(校验口令)==>SearchApiHandleForHash(链表中查询设备失败),ret=FFFDDD11,")) << Log();
  EXPECT_EQ(Log().find("secret-guess"), std::string::npos);
}

TEST_F(Pins, TheCacheHoldsTheWholeTypedPin) {
  const std::string longPin(32, '7');
  ASSERT_EQ(api().pkiSetPin(k.hDev, k.hApp, 1, longPin.c_str(), kUserPin), 0);
  ui.pins = {longPin};
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, nullptr), 0);
  EXPECT_EQ(ui.pinDialogs, 1);
  EXPECT_EQ(api().pkiLogout(k.hDev, k.hApp), 0);
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, nullptr), 0) << "the cached PIN is all 32 characters";
  EXPECT_EQ(ui.pinDialogs, 1);
  EXPECT_EQ(Log().find(longPin), std::string::npos);
}

TEST_F(Pins, ChangingPins) {
  EXPECT_EQ(api().pkiSetPin(k.hDev, k.hApp, 5, "99990000", kUserPin), 0) << "an unknown type changes nothing";
  EXPECT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 1, kUserPin, nullptr), 0);
  EXPECT_EQ(api().pkiSetPin(k.hDev, k.hApp, 1, nullptr, kUserPin), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiSetPin(k.hDev, k.hApp, 1, "99990000", "not-the-pin"), 0x0A000024);
  EXPECT_TRUE(LogHas("razuze.cpp pkiSetPin(修改口令)==>SKF_ChangePIN,USER_TYPE,ret=A000024,")) << Log();
  EXPECT_EQ(api().pkiSetPin(k.hDev, k.hApp, 1, "99990000", kUserPin), 0);
  EXPECT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 1, "99990000", nullptr), 0);
  EXPECT_EQ(api().pkiSetPin(k.hDev, 0, 0, "55556666", kAdminPin), 0);
  EXPECT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 0, "55556666", nullptr), 0);
  EXPECT_EQ(Log().find("99990000"), std::string::npos);
}

TEST_F(Pins, NoApplicationAndUnknownHandles) {
  EXPECT_EQ(api().pkiLogout(k.hDev + 77, 0), PKI_ERR_NOT_REGISTERED);
  EXPECT_EQ(api().pkiUnlock(0, 0, kAdminPin, kUserPin), PKI_ERR_NOT_REGISTERED);
  inst.reset();
  TempDir other;
  SetEnv("VMSOFTTOGM_STORE", other.path());
  CreateKey("bare2");
  Install();
  Key bare;
  ASSERT_EQ(api().pkiInitApp("NO_APP", &bare.hDev, &bare.hApp, bare.algName, &bare.symmCode), 0);
  EXPECT_EQ(bare.hApp, 0u);
  EXPECT_EQ(api().pkiLoginExx(bare.hDev, 0, 1, kUserPin, nullptr), static_cast<int32_t>(PKI_SAR_NO_APPLICATION));
  EXPECT_EQ(api().pkiLogout(bare.hDev, 0), static_cast<int32_t>(PKI_SAR_NO_APPLICATION));
}

TEST_F(Pins, NoPartOfAPinReachesTheLogOrTheDebuggerOutput) {
  // Separators that a mask applied to the composed line would stop at.
  const char* const pins[] = {"12,x=SECRETPART", "12\r\nSECRETPART", "12\nSECRETPART", "SECRETPART,i_hDev=1",
                              "12\rSECRETPART,"};
#ifndef _WIN32
  DebugOutputCapture debug;
#endif
  uint32_t count = 0;
  for (const char* pin : pins) {
    EXPECT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 1, pin, &count), 0x0A000024) << pin;
    EXPECT_EQ(api().pkiLoginExx(k.hDev, k.hApp + 999, 1, pin, &count), PKI_ERR_NOT_REGISTERED) << pin;
    ui.pins.clear();  // the retry dialog is cancelled
    EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, pin), PKI_ERR_BAD_ARGUMENT) << pin;
    EXPECT_EQ(api().pkiLoginEx(k.hDev, k.hApp, 0, pin, &count), PKI_ERR_ADMIN_PIN) << pin;
    EXPECT_EQ(api().pkiSetPin(k.hDev, k.hApp, 1, pin, pin), 0x0A000024) << pin;
    EXPECT_EQ(api().pkiUnlock(k.hDev, k.hApp + 999, pin, pin), PKI_ERR_NOT_REGISTERED) << pin;
    // A formatting that fails at the device authentication logs its PINs' fields.
    PKI_HANDLE app = 0;
    SetKeyFault("SKF_GenRandom", 0x0A000005, 1);
    EXPECT_EQ(api().pkiFormat(k.hDev, "NOSUCHAPP", pin, pin, pin, 6, &app), 0x0A000005) << pin;
    // The right PINs restore the tries for the next round.
    ASSERT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 1, kUserPin, &count), 0);
    ASSERT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 0, kAdminPin, &count), 0);
  }
  const std::string log = Log();
  EXPECT_TRUE(LogHas(",i_pinType=1,i_pin=***\n")) << log;
  EXPECT_TRUE(LogHas(",i_appName=NOSUCHAPP,i_soPin=***,i_newsoPinn=***,i_newuserPin=***,i_PinTryNum=6\n")) << log;
  EXPECT_EQ(log.find("SECRETPART"), std::string::npos) << log;
#ifndef _WIN32
  const std::string out = debug.Stop();
  EXPECT_NE(out.find("i_pin=***"), std::string::npos) << out;
  EXPECT_EQ(out.find("SECRETPART"), std::string::npos) << out;
#endif
}

TEST_F(Pins, TheCacheServesTheUserPinOnly) {
  ui.pins = {kUserPin};
  ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, nullptr), 0);
  ASSERT_EQ(ui.pinDialogs, 1);
  // The administrator PIN is asked for, never taken from the cache (three calls
  // would otherwise lock it with the user PIN)...
  uint32_t count = 0;
  for (int i = 0; i < 3; ++i) {
    ui.pins.clear();
    EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 0, nullptr), PKI_ERR_BAD_ARGUMENT);
  }
  EXPECT_EQ(ui.pinDialogs, 4);
  ui.pins = {kAdminPin};
  EXPECT_EQ(api().pkiLoginEx(k.hDev, k.hApp, 0, nullptr, &count), 0);
  EXPECT_EQ(count, 6u) << "no try of the administrator PIN was used";
  // ...and never kept: the next administrator login asks again, the user login does not.
  ui.pins.clear();
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 0, nullptr), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(ui.pinDialogs, 6);
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, nullptr), 0);
  EXPECT_EQ(ui.pinDialogs, 6);
}

TEST_F(Pins, OnlyAWrongPinAsksAgain) {
  // The key fails otherwise on the second try (a removed key, say): the loop ends there.
  ui.pins = {"bad-two", kUserPin};
  ui.onPinDialog = [&] { SetKeyFault("SKF_VerifyPIN", 0x0A000005, 1); };
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, "bad-one"), 0x0A000005);
  EXPECT_EQ(ui.pinDialogs, 1);
  EXPECT_TRUE(Saw("校验口令|校验口令失败!"));
  EXPECT_TRUE(LogHas("razuze.cpp pkiLogin(校验口令)==>SKF_VerifyPIN,USER_TYPE,ret=A000005,")) << Log();
  ui.onPinDialog = nullptr;
}

TEST_F(Pins, HostWindowsLearnTheTriesLeft) {
  ASSERT_EQ(InstallExtendedUi(), 0);
  ui.pins = {"bad-two", kUserPin};
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, "bad-one"), 0);
  EXPECT_EQ(ui.boxTries, (std::vector<int>{5, 4}));
  EXPECT_EQ(ui.pinTries, (std::vector<int>{5, 4}));
  // The last try used: the lock box says none are left.
  ui.boxTries.clear();
  uint32_t count = 0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(api().pkiLoginExx(k.hDev, k.hApp, 1, "wrong", &count), 0x0A000024);
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, "wrong"), 0x0A000025);
  EXPECT_EQ(ui.boxTries, (std::vector<int>{0})) << "locked";
  EXPECT_TRUE(Saw("校验口令|口令被锁!"));
}

TEST_F(Pins, ExtendedWindowsOfAnEarlierHeader) {
  // A record that ends before the message box: the members it has are used.
  ASSERT_EQ(InstallExtendedUi(static_cast<uint32_t>(offsetof(PKI_UI_CALLBACKS_EX, messageBox))), 0);
  ui.pins = {kUserPin};
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, nullptr), 0);
  EXPECT_EQ(ui.pinTries, (std::vector<int>{-1}));
  // One that does not even reach the context is refused and changes nothing.
  EXPECT_EQ(InstallExtendedUi(2), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiSetUiCallbacksEx(nullptr), 0);
  EXPECT_EQ(api().pkiSetUiCallbacks(nullptr), 0);
}
