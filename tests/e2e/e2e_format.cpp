// Formatting after device authentication, in software SM4 and with the key's
// own cipher, with the factory and the maker's device-authentication keys.
#include <string>
#include <vector>

#include "e2e.h"

using namespace ruvtest;

namespace {

// These tests format a simulated key through the library's exported calls, then judge the result
// by return code, log text and later logins. Bare creates a key, installs the library and
// registers the key; Run formats it with the fixed PINs and six tries. Both depend on the
// configuration file that drive writes and on the installed library in inst, so a test that
// changes keys or stores releases inst and installs again. The cases cover which
// device-authentication key opens the key, which inputs are refused, what stays on the key after a
// refusal, and that PINs appear in the log only as ***.
class Format : public E2E {
 protected:
  // A key without application, registered through the software mode.
  Key Bare(const std::string& options) {
    // The key has to exist before the library is installed and SoftInit looks for it. SoftInit
    // fills in k, whose hDev the tests pass on. The check is an EXPECT because gtest's ASSERT
    // macros return without a value and cannot stand in a function that returns a Key.
    CreateKey("k", options);
    Install();
    Key k;
    EXPECT_EQ(SoftInit(k), 0);
    return k;
  }
  // With soPin left null the format rests on device authentication alone; a test that passes one
  // also has the old administrator PIN checked or masked. The return code goes back unjudged,
  // since many callers expect a failure.
  int32_t Run(const Key& k, PKI_HANDLE* app, const char* soPin = nullptr) {
    return api().pkiFormat(k.hDev, kApp, soPin, kAdminPin, kUserPin, 6, app);
  }
  std::string DevAuthKeyOfStore() {
    std::string out;
    EXPECT_EQ(Tool("list", &out), 0);
    auto p = out.find("devauth-key: ");
    // The label "devauth-key: " is 13 characters long, so p + 13 is where the value starts, and 24
    // is the length of the Base64 keys compared here. The cut is by length and not by line, so a
    // shorter value brings part of the next line with it. A missing label gives an empty string,
    // which matches neither expectation.
    return p == std::string::npos ? std::string() : out.substr(p + 13, 24);  // the tool shows only the factory key
  }
};

}  // namespace

TEST_F(Format, EveryWayOfAuthenticating) {
  const struct {
    const char* name;
    const char* useSm4;
    std::string keyOptions;
    bool makerPass;  // the first pass fails, the maker's key succeeds
    const char* firstFailure;
  } cases[] = {
      {"software SM4, factory key", "1", "--asym sm2", false, nullptr},
      {"software SM4, maker's key", "1", std::string("--asym sm2 --devauth-key ") + kMakerAuthKey, true,
       "razuze.cpp DevAuth_UseSM4(SM4软算法认证)==>SKF_DevAuth(使用卡片出厂默认的设备认证密钥种子认证失败),ret=A000001,i_hDev="},
      {"key's cipher, factory key", "0", "--asym rsa", false, nullptr},
      {"key's cipher, maker's key", "0", std::string("--asym both --devauth-key ") + kMakerAuthKey, true,
       "razuze.cpp DevAuth_NoUseSM4(卡片认证)==>SKF_DevAuth(使用默认的认证密钥认证失败),ret=A000001,i_hDev="},
      {"key's cipher, key reporting no algorithm", "2", "--asym sm2 --devauth-alg 0", false, nullptr},
  };
  // Every round creates a key named "k" again, so each gets a store of its own. The store variable
  // must be set before Bare, which creates the key there.
  for (const auto& c : cases) {
    TempDir s;
    SetEnv("VMSOFTTOGM_STORE", s.path());
    drive.WriteConf(StandardConf(c.useSm4));
    drive.ClearLog();
    Key k = Bare(c.keyOptions);
    PKI_HANDLE app = 0;
    ASSERT_EQ(Run(k, &app), 0) << c.name << "\n" << Log();
    EXPECT_NE(app, 0u) << c.name;
    // In this table firstFailure is set exactly in the rows with makerPass, so such a row proves
    // both that the first pass failed and, by the 0 from Run, that the second one succeeded.
    if (c.firstFailure) {
      EXPECT_TRUE(LogHas(c.firstFailure)) << c.name << "\n" << Log();
    }
    // A failed pass would leave a line naming SKF_DevAuth, so its absence shows that the first key
    // was accepted at once.
    if (!c.makerPass) {
      EXPECT_EQ(Log().find("SKF_DevAuth("), std::string::npos) << c.name << "\n" << Log();
    }
    // The new application is registered and its PINs are the new ones.
    uint32_t count = 0;
    // Type 1 logs in with the user PIN and type 0 with the administrator PIN. The second login
    // passes 0 as application, so the application has to be found through the device handle.
    EXPECT_EQ(api().pkiLoginExx(k.hDev, app, 1, kUserPin, &count), 0) << c.name;
    EXPECT_EQ(api().pkiLoginExx(k.hDev, 0, 0, kAdminPin, &count), 0) << c.name;
    // The library is released while s, the store it works on, is still in scope; the next round
    // installs it anew.
    inst.reset();
  }
}

TEST_F(Format, ChangingTheDeviceAuthenticationKey) {
  drive.WriteConf(StandardConf("1", "0"));
  Key k = Bare("--asym sm2");
  PKI_HANDLE app = 0;
  ASSERT_EQ(Run(k, &app), 0);
  // The tool reads the store from outside, so the library is released first. The same happens
  // before the second reading below, and this is why Install and SoftInit have to be repeated.
  inst.reset();
  EXPECT_EQ(DevAuthKeyOfStore(), kFactoryAuthKey) << "ISChangeAuthData 0 leaves it";

  drive.WriteConf(StandardConf("1", "1"));
  Install();
  ASSERT_EQ(SoftInit(k), 0);
  ASSERT_EQ(Run(k, &app), 0);
  inst.reset();
  // The tool prints a text in place of a key that is not the factory one. "changed (not shown)"
  // has 19 characters, so the cut of 24 also takes the line break, two spaces and the first two
  // letters of the next line. A change to the tool's output after this line breaks the comparison
  // too.
  EXPECT_EQ(DevAuthKeyOfStore(), "changed (not shown)\n  ap") << "ISChangeAuthData 1 replaces it";

  // Formatting again now needs the second pass.
  drive.ClearLog();
  Install();
  ASSERT_EQ(SoftInit(k), 0);
  ASSERT_EQ(Run(k, &app), 0);
  // The factory key was replaced by the format before, so the first pass must fail now, while the
  // 0 from Run shows that the second pass opened the key.
  EXPECT_TRUE(LogHas("SKF_DevAuth(使用卡片出厂默认的设备认证密钥种子认证失败)")) << Log();
}

TEST_F(Format, ConfigurationAndArguments) {
  Key k = Bare("--asym sm2");
  PKI_HANDLE app = 0;
  // One required argument is missing at a time: device handle, application name, administrator
  // PIN, user PIN. The old administrator PIN is null in all four calls and is not the cause, as
  // Run passes null there and succeeds elsewhere.
  EXPECT_EQ(api().pkiFormat(0, kApp, nullptr, kAdminPin, kUserPin, 6, &app), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiFormat(k.hDev, nullptr, nullptr, kAdminPin, kUserPin, 6, &app), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiFormat(k.hDev, kApp, nullptr, nullptr, kUserPin, 6, &app), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiFormat(k.hDev, kApp, nullptr, kAdminPin, nullptr, 6, &app), PKI_ERR_BAD_ARGUMENT);

  drive.RemoveConf();
  drive.ClearLog();
  EXPECT_EQ(Run(k, &app), -1) << "ISUseSM4 cannot be read";
  EXPECT_TRUE(drive.ReadLog().empty()) << "no log without the configuration";

  // Without vmAuthData the step after creating the application fails.
  drive.WriteConf(std::string("<ISLOG>1</ISLOG><ISUseSM4>1</ISUseSM4><AuthData1>") + kFactoryAuthKey +
                  "</AuthData1><ISChangeAuthData>0</ISChangeAuthData>");
  EXPECT_EQ(Run(k, &app), -1);
  // The log writes codes as 32-bit hexadecimal, so the returned -1 appears as FFFFFFFF.
  EXPECT_TRUE(LogHas("razuze.cpp pkiFormat(格式化)==>GetParamFromConf(从配置文件中获取Velmora设置的设备认证密钥种子失败),ret=FFFFFFFF,"))
      << Log();

  // A key value that is no Base64.
  drive.WriteConf("<ISLOG>1</ISLOG><ISUseSM4>1</ISUseSM4><AuthData1>not base64!</AuthData1>");
  // This configuration also lacks vmAuthData and ISChangeAuthData, which alone would give -1. The
  // Base64 code therefore shows that AuthData1 is decoded before their absence is reported.
  EXPECT_EQ(Run(k, &app), PKI_ERR_BASE64_CHAR);
}

TEST_F(Format, AFailedFormatLogsMaskedLines) {
  // A key on a device-authentication key that neither configured key matches.
  Key k = Bare("--asym sm2 --devauth-key b3RoZXJrZXkwMTIzNDU2Nw==");
  PKI_HANDLE app = 0;
  // The old PIN is passed so that there is a value to look for in the log. Authentication fails
  // before it matters, and the code appears in the log as A000001, without the leading zero.
  EXPECT_EQ(Run(k, &app, "old-admin-pin"), 0x0A000001);
  const std::string log = Log();
  EXPECT_NE(log.find("razuze.cpp DevAuth_UseSM4(SM4软算法认证)==>SKF_DevAuth(从Velmora设置的设备认证密钥种子认证失败),ret=A000001,i_hDev="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("razuze.cpp pkiFormat(格式化)==>DevAuth_UseSM4(使用SM4软算法做设备认证失败),ret=A000001,i_hDev="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(",i_appName=DZYYZZ_APP,i_soPin=***,i_newsoPinn=***,i_newuserPin=***,i_PinTryNum=6\n"),
            std::string::npos)
      << log;
  for (const char* secret : {"old-admin-pin", kAdminPin, kUserPin}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;

  // PINs holding what a mask of the composed line would stop at.
  const char* const pins[] = {"12,x=SECRETPART", "12\r\nSECRETPART", "12\nSECRETPART", "SECRETPART,i_PinTryNum=1",
                              "12\rSECRETPART,"};
  for (const char* pin : pins) {
    drive.ClearLog();
    // The same PIN fills all three PIN arguments, so a leak from any of them is caught. The code
    // is still the authentication failure, which shows that these characters are not refused as
    // bad arguments.
    EXPECT_EQ(api().pkiFormat(k.hDev, kApp, pin, pin, pin, 6, &app), 0x0A000001) << pin;
    const std::string masked = Log();
    EXPECT_NE(masked.find(",i_appName=DZYYZZ_APP,i_soPin=***,i_newsoPinn=***,i_newuserPin=***,i_PinTryNum=6\n"),
              std::string::npos)
        << masked;
    EXPECT_EQ(masked.find("SECRETPART"), std::string::npos) << masked;
  }
}

TEST_F(Format, AKeyWithoutAsymmetricAlgorithms) {
  // Registered while it still reported SM2, then reporting neither.
  Key k = Bare("--asym sm2");
  // The key is deleted and created again under the same name, now without an algorithm, so the
  // library must let go of the first one before the tool runs.
  inst.reset();
  std::string out;
  ASSERT_EQ(Tool("delete k --yes", &out), 0) << out;
  CreateKey("k", "--asym none");
  Install();
  EXPECT_EQ(SoftInit(k), static_cast<int32_t>(PKI_SAR_NO_SM2_NOR_RSA));
  // Unregistered, the device is formatted through the latest driver bound.
  DEVHANDLE dummy = nullptr;
  (void)dummy;
  PKI_HANDLE app = 0;
  drive.ClearLog();
  int32_t rc = api().pkiFormat(k.hDev, kApp, nullptr, kAdminPin, kUserPin, 6, &app);
  EXPECT_EQ(rc, PKI_ERR_NO_ASYM_ALGORITHM);
  // FFFFC8CF is -14129 as a signed 32-bit number. The line below adds the reported capability, 0,
  // behind the usual arguments.
  EXPECT_TRUE(LogHas("==>DevInfo.AlgAsymCap(获取非对称算法标示不是RSA也不是SM2),ret=FFFFC8CF,")) << Log();
  EXPECT_TRUE(LogHas(",i_PinTryNum=6,DevInfo.AlgAsymCap=0\n")) << Log();
}

// A formatting that cannot complete is refused before the key changes: the
// application and its PINs stay, and no handle is written.
TEST_F(Format, WhatCannotCompleteIsRefusedBeforeTheKeyChanges) {
  Key k = Bare("--asym sm2");
  PKI_HANDLE app = 0;
  // This first format provides the application that the refused calls must leave alone.
  ASSERT_EQ(Run(k, &app), 0);
  const std::string longPin(65, '7'), atLimit(64, '7');
  // noChange lacks only ISChangeAuthData. noMaker asks for the change but has no key to change to,
  // and badMaker adds one that cannot be decoded.
  const std::string noChange = std::string("<ISLOG>1</ISLOG><ISUseSM4>1</ISUseSM4><AuthData1>") + kFactoryAuthKey +
                               "</AuthData1><vmAuthData>" + kMakerAuthKey + "</vmAuthData>";
  const std::string noMaker = std::string("<ISLOG>1</ISLOG><ISUseSM4>1</ISUseSM4><AuthData1>") + kFactoryAuthKey +
                              "</AuthData1><ISChangeAuthData>1</ISChangeAuthData>";
  const std::string badMaker = noMaker + "<vmAuthData>not base64!</vmAuthData>";
  const struct {
    const char* name;
    int32_t tries;
    std::string admin, user, conf;
    int32_t expect;
  } cases[] = {
      {"no tries", 0, kAdminPin, kUserPin, "", PKI_ERR_BAD_ARGUMENT},
      {"more tries than a key counts", 300, kAdminPin, kUserPin, "", PKI_ERR_BAD_ARGUMENT},
      {"negative tries", -1, kAdminPin, kUserPin, "", PKI_ERR_BAD_ARGUMENT},
      {"administrator PIN over the limit", 6, longPin, kUserPin, "", PKI_ERR_BAD_ARGUMENT},
      {"user PIN over the limit", 6, kAdminPin, longPin, "", PKI_ERR_BAD_ARGUMENT},
      {"empty user PIN", 6, kAdminPin, "", "", PKI_ERR_BAD_ARGUMENT},
      {"no ISChangeAuthData", 6, kAdminPin, kUserPin, noChange, -1},
      {"no vmAuthData", 6, kAdminPin, kUserPin, noMaker, -1},
      {"vmAuthData not Base64", 6, kAdminPin, kUserPin, badMaker, PKI_ERR_BASE64_CHAR},
  };
  for (const auto& c : cases) {
    drive.WriteConf(c.conf.empty() ? StandardConf() : c.conf);
    // The marker is a value the test can recognise: if a refused call wrote to the handle, even a
    // 0, the comparison below would fail.
    PKI_HANDLE out = 0x5A5A;
    EXPECT_EQ(api().pkiFormat(k.hDev, kApp, nullptr, c.admin.c_str(), c.user.c_str(), c.tries, &out), c.expect)
        << c.name;
    EXPECT_EQ(out, static_cast<PKI_HANDLE>(0x5A5A)) << c.name;
    uint32_t count = 0;
    // The login uses the user PIN of the first format. It would fail if a refused call had deleted
    // the application or set its PINs.
    EXPECT_EQ(api().pkiLoginExx(k.hDev, 0, 1, kUserPin, &count), 0) << c.name << ": the application is still there";
  }
  // The limits themselves are taken.
  drive.WriteConf(StandardConf());
  // 64 characters and 255 tries are accepted, against 65 characters and 300 tries refused above.
  EXPECT_EQ(api().pkiFormat(k.hDev, kApp, nullptr, atLimit.c_str(), kUserPin, 255, &app), 0);
}

// With the administrator PIN given, an application that is there is deleted only
// when that PIN is right; without it (null), device authentication alone formats
// the key: the issuer's recovery of a key whose PINs are lost.
TEST_F(Format, AnApplicationThatIsThereGoesOnlyWithItsAdministratorPin) {
  Key k = Bare("--asym sm2");
  PKI_HANDLE app = 0;
  ASSERT_EQ(Run(k, &app), 0);
  PKI_HANDLE out = 0x5A5A;
  uint32_t count = 0;
  // The new PINs differ from the present ones, so the login with kUserPin below can only succeed
  // if the refused call changed nothing.
  EXPECT_EQ(api().pkiFormat(k.hDev, kApp, "not-the-admin-pin", "11112222", "33334444", 6, &out), 0x0A000024);
  EXPECT_EQ(out, static_cast<PKI_HANDLE>(0x5A5A));
  EXPECT_TRUE(LogHas("razuze.cpp pkiFormat(格式化)==>SKF_VerifyPIN(校验管理员口令失败),ret=A000024,")) << Log();
  EXPECT_EQ(api().pkiLoginExx(k.hDev, 0, 1, kUserPin, &count), 0) << "nothing changed";

  ASSERT_EQ(api().pkiFormat(k.hDev, kApp, kAdminPin, "11112222", "33334444", 6, &out), 0);
  EXPECT_EQ(api().pkiLoginExx(k.hDev, out, 1, "33334444", &count), 0);
  // The administrator PIN is "11112222" by now and is not given, yet the format succeeds and puts
  // the usual PINs back.
  ASSERT_EQ(api().pkiFormat(k.hDev, kApp, nullptr, kAdminPin, kUserPin, 6, &out), 0);
  EXPECT_EQ(api().pkiLoginExx(k.hDev, out, 1, kUserPin, &count), 0);
}

TEST_F(Format, EachWayOfAuthenticatingWritesItsOwnSteps) {
  // A key that neither configured key opens, and faults of the first pass.
  const struct {
    const char* name;
    const char* useSm4;
    const char* fault;  // an entry point failing once with 0x0A000005, or null
    std::vector<std::string> steps;  // the way's lines after its function text, in order
    // The format's own line names DevAuth_UseSM4 for both ways; only the text in brackets tells
    // them apart, so the rows for the key's cipher are meant to read like this.
    const char* formatStep;
  } cases[] = {
      {"software SM4", "1", nullptr,
       {"DevAuth_UseSM4(SM4软算法认证)==>SKF_DevAuth(使用卡片出厂默认的设备认证密钥种子认证失败),ret=A000001",
        "DevAuth_UseSM4(SM4软算法认证)==>SKF_DevAuth(从Velmora设置的设备认证密钥种子认证失败),ret=A000001"},
       "DevAuth_UseSM4(使用SM4软算法做设备认证失败),ret=A000001"},
      {"software SM4, no challenge", "1", "SKF_GenRandom",
       {"DevAuth_UseSM4(SM4软算法认证)==>SKF_GenRandom(生成随机数失败),ret=A000005"},
       "DevAuth_UseSM4(使用SM4软算法做设备认证失败),ret=A000005"},
      {"key's cipher", "0", nullptr,
       {"DevAuth_NoUseSM4(卡片认证)==>SKF_DevAuth(使用默认的认证密钥认证失败),ret=A000001",
        "DevAuth_NoUseSM4(卡片认证)==>SKF_DevAuth(使用Velmora设置的密钥做失败认证失败),ret=A000001"},
       "DevAuth_UseSM4(使用key支持设备认证失败),ret=A000001"},
      {"key's cipher, no session key", "0", "SKF_SetSymmKey",
       {"DevAuth_NoUseSM4(卡片认证)==>SKF_SetSymmKey(明文导入会话密钥失败),ret=A000005"},
       "DevAuth_UseSM4(使用key支持设备认证失败),ret=A000005"},
      {"key's cipher, no encryption", "0", "SKF_EncryptInit",
       {"DevAuth_NoUseSM4(卡片认证)==>SKF_EncryptInit(对称加密初始化失败),ret=A000005"},
       "DevAuth_UseSM4(使用key支持设备认证失败),ret=A000005"},
      {"key's cipher, encryption failing", "0", "SKF_Encrypt",
       {"DevAuth_NoUseSM4(卡片认证)==>SKF_Encrypt(对称加密失败),ret=A000005"},
       "DevAuth_UseSM4(使用key支持设备认证失败),ret=A000005"},
  };
  for (const auto& c : cases) {
    TempDir s;
    SetEnv("VMSOFTTOGM_STORE", s.path());
    drive.WriteConf(StandardConf(c.useSm4));
    Key k = Bare("--asym sm2 --devauth-key b3RoZXJrZXkwMTIzNDU2Nw==");
    // The fault is set after Bare so that registration cannot use up its single failure. Rows with
    // a fault expect one line from the authentication: a failing step ends it, and the second key
    // is not tried.
    if (c.fault) SetKeyFault(c.fault, 0x0A000005, 1);
    drive.ClearLog();
    PKI_HANDLE app = 0;
    EXPECT_NE(Run(k, &app), 0) << c.name;
    std::string expected;
    const std::string dev = ",i_hDev=" + std::to_string(static_cast<long long>(k.hDev));
    for (const std::string& step : c.steps) expected += "razuze.cpp " + step + dev + "\n";
    expected += "razuze.cpp pkiFormat(格式化)==>" + std::string(c.formatStep) + dev +
                ",i_appName=DZYYZZ_APP,i_soPin=***,i_newsoPinn=***,i_newuserPin=***,i_PinTryNum=6\n";
    // The log without the time before each line and the line end after it.
    std::string log = Log(), got;
    // Each message is cut from its file name up to and including the line break, which drops the
    // time in front. Without a final line break e is npos, the rest is taken whole and the next
    // search ends the loop.
    for (size_t p = 0; (p = log.find("razuze.cpp ", p)) != std::string::npos;) {
      const size_t e = log.find('\n', p);
      got += log.substr(p, e - p + 1);
      p = e;
    }
    // The whole text is compared, so an additional, missing or reordered line fails as well.
    EXPECT_EQ(got, expected) << c.name << "\n" << log;
    inst.reset();
  }
}
