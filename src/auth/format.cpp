// Formatting a key: device authentication with the configured keys (in software
// SM4 or with the key's own cipher), re-creating the application, and replacing
// the device-authentication key.
#include <cstring>
#include <string>

#include "auth/format.h"

#include "algo/algo.h"
#include "base/call.h"
#include "device/init.h"
#include "base/log.h"
#include "device/registry.h"
#include "platform/platform.h"

namespace {

constexpr size_t kKeyArea = 256;
constexpr size_t kAuthKeyLen = 16;

// A device-authentication key from the configuration: Base64 of 16 bytes.
struct AuthKey {
  unsigned char bytes[kKeyArea];
  AuthKey() { std::memset(bytes, 0, sizeof bytes); }
  ~AuthKey() { plat::SecureZero(bytes, sizeof bytes); }
};

// Reads and decodes one configured key. On failure the matching step text is
// logged under the context and its code returned.
int ReadAuthKey(const char* key, AuthKey& out, const CallContext& c, PKI_HANDLE hDev, const char* lookupStep,
                const char* decodeStep) {
  char value[kConfValueMax + 1] = {0};
  int rc = GetParamFromConf(value, key);
  if (rc != 0) {
    c.FailDevice(lookupStep, rc);
    return rc;
  }
  PKI_DATA d = {0, out.bytes};
  rc = Base64Decode(static_cast<int32_t>(std::strlen(value)), value, &d);
  plat::SecureZero(value, sizeof value);
  if (rc != 0) {
    c.FailDevice(decodeStep, rc);
    return rc;
  }
  return 0;
}

// Device information with the default-label repair of a key that cannot answer at first.
int DevInfoWithRepair(const SkfFunctions& t, PKI_HANDLE hDev, DEVINFO& info, bool* labelFailed) {
  std::memset(&info, 0, sizeof info);
  ULONG rc = SKF(t, SKF_GetDevInfo, ToHandle(hDev), &info);
  if (rc == SAR_FAIL) {
    ULONG lr = SKF(t, SKF_SetLabel, ToHandle(hDev), kDefaultDeviceLabel);
    if (lr != 0) {
      if (labelFailed) *labelFailed = true;
      return static_cast<int>(lr);
    }
    std::memset(&info, 0, sizeof info);
    rc = SKF(t, SKF_GetDevInfo, ToHandle(hDev), &info);
  }
  if (rc != 0) std::memset(&info, 0, sizeof info);
  return static_cast<int>(rc);
}

// The challenge block: 8 random bytes of the key, then 8 zero bytes.
ULONG NewChallenge(const SkfFunctions& t, PKI_HANDLE hDev, const CallContext& c, unsigned char block[16]) {
  std::memset(block, 0, 16);
  ULONG rc = SKF(t, SKF_GenRandom, ToHandle(hDev), block, 8);
  if (rc != 0) c.FailDevice("SKF_GenRandom(生成随机数失败)", rc);
  return rc;
}

// Encrypts a fresh challenge with the software SM4 and authenticates.
// 0, or the code of the failing step (logged); *devAuthFailed tells whether that step was SKF_DevAuth.
int Sm4Challenge(const SkfFunctions& t, PKI_HANDLE hDev, const AuthKey& key, const CallContext& c, bool* devAuthFailed) {
  unsigned char block[16];
  ULONG rc = NewChallenge(t, hDev, c, block);
  if (rc != 0) return static_cast<int>(rc);
  unsigned char auth[16] = {0};
  int outLen = 0;
  int er = sm4EncryptECB(key.bytes, &outLen, block, sizeof block, auth);
  if (er != 0) {
    c.FailDevice("sm4EncryptECB(使用SM4软算法对随机数加密失败)", er);
    return er;
  }
  rc = SKF(t, SKF_DevAuth, ToHandle(hDev), auth, sizeof auth);
  if (rc != 0) *devAuthFailed = true;
  return static_cast<int>(rc);
}

// Texts of one pass of the key's own cipher.
struct CipherPassTexts {
  const char* setSymmKey;
  const char* encryptInit;
  const char* encrypt;
};

int CipherChallenge(const SkfFunctions& t, PKI_HANDLE hDev, const AuthKey& key, ULONG alg, const CallContext& c,
                    const CipherPassTexts& texts, bool* devAuthFailed) {
  unsigned char block[16];
  ULONG rc = NewChallenge(t, hDev, c, block);
  if (rc != 0) return static_cast<int>(rc);
  HandleGuard session(t);
  rc = SKF(t, SKF_SetSymmKey, ToHandle(hDev), key.bytes, alg, session.Out());
  if (rc != 0) {
    c.FailDevice(texts.setSymmKey, rc);
    return static_cast<int>(rc);
  }
  BLOCKCIPHERPARAM param;
  std::memset(&param, 0, sizeof param);
  rc = SKF(t, SKF_EncryptInit, session.Get(), param);
  if (rc != 0) {
    c.FailDevice(texts.encryptInit, rc);
    return static_cast<int>(rc);
  }
  unsigned char out[64] = {0};
  ULONG outLen = sizeof out;
  rc = SKF(t, SKF_Encrypt, session.Get(), block, sizeof block, out, &outLen);
  if (rc != 0 || outLen > sizeof out) {
    if (rc == 0) rc = SAR_BUFFER_TOO_SMALL;
    c.FailDevice(texts.encrypt, rc);
    return static_cast<int>(rc);
  }
  rc = SKF(t, SKF_DevAuth, ToHandle(hDev), out, outLen);
  if (rc != 0) *devAuthFailed = true;
  return static_cast<int>(rc);
}

}  // namespace

namespace {

// One way of device authentication: its function text, the cipher over the
// challenge and the texts of its steps, for the factory key (AuthData1) and then
// the maker's (vmAuthData).
struct DevAuthWay {
  const char* fn;
  bool softSm4;  // the software SM4; else the key's own cipher (DEVINFO.DevAuthAlgId, SSF33 when 0)
  const char* makerLookup;
  const char* makerDecode;
  const char* factoryRefused;
  const char* makerRefused;
  CipherPassTexts factoryPass, makerPass;  // of the key's own cipher
};

const DevAuthWay kSoftSm4 = {
    "DevAuth_UseSM4(SM4软算法认证)", true, "GetParamFromConf(从配置文件中获取vmAuthData标示失败)",
    "pkiBase64Decode(解码Velmora设置的设备认证密钥种子失败)", "SKF_DevAuth(使用卡片出厂默认的设备认证密钥种子认证失败)",
    "SKF_DevAuth(从Velmora设置的设备认证密钥种子认证失败)", {}, {}};
const DevAuthWay kKeyCipher = {
    "DevAuth_NoUseSM4(卡片认证)", false, "GetParamFromConf(从配置文件中获取Velmora设置的密钥认证种子vmAuthData标示失败)",
    "pkiBase64Decode(解码Velmora设置的密钥认证种子vmAuthData标示失败)", "SKF_DevAuth(使用默认的认证密钥认证失败)",
    "SKF_DevAuth(使用Velmora设置的密钥做失败认证失败)",
    {"SKF_SetSymmKey(明文导入会话密钥失败)", "SKF_EncryptInit(对称加密初始化失败)", "SKF_Encrypt(对称加密失败)"},
    {"SKF_SetSymmKey(明文导入Velmora设置的会话密钥失败)", "SKF_SetSymmKey(使用Velmora设置的会话密钥做对称加密初始化失败)",
     "SKF_Encrypt(使用Velmora设置的会话密钥做对称加密失败)"}};

}  // namespace

int DevAuth(PKI_HANDLE hDev, const SkfFunctions& t, bool softSm4) {
  const DevAuthWay& w = softSm4 ? kSoftSm4 : kKeyCipher;
  const CallContext c(w.fn, hDev, 0);
  AuthKey key;
  int rc = ReadAuthKey(CONF_AUTHDATA1, key, c, hDev, "GetParamFromConf(从配置文件中获取AuthData1标示失败)",
                       "pkiBase64Decode(解码默认的设备认证密钥种子失败)");
  if (rc != 0) return rc;
  // The device information names the key's cipher, so that way reads it first; the
  // software SM4 reads it only before the maker's key, for its label repair.
  DEVINFO info;
  bool labelFailed = false;
  auto readDevInfo = [&] {
    rc = DevInfoWithRepair(t, hDev, info, &labelFailed);
    return labelFailed;
  };
  if (!w.softSm4 && readDevInfo()) return rc;
  // Keys that do not name their algorithm take SSF33.
  const ULONG alg = !w.softSm4 && info.DevAuthAlgId != 0 ? info.DevAuthAlgId : SGD_SSF33_ECB;
  auto challenge = [&](const AuthKey& k, const CipherPassTexts& pass, bool* authFailed) {
    return w.softSm4 ? Sm4Challenge(t, hDev, k, c, authFailed) : CipherChallenge(t, hDev, k, alg, c, pass, authFailed);
  };

  bool authFailed = false;
  rc = challenge(key, w.factoryPass, &authFailed);
  if (rc == 0) return 0;
  if (!authFailed) return rc;
  c.FailDevice(w.factoryRefused, rc);

  AuthKey maker;
  rc = ReadAuthKey(CONF_VMAUTHDATA, maker, c, hDev, w.makerLookup, w.makerDecode);
  if (rc != 0) return rc;
  if (w.softSm4 && readDevInfo()) return rc;
  authFailed = false;
  rc = challenge(maker, w.makerPass, &authFailed);
  if (rc != 0 && authFailed) c.FailDevice(w.makerRefused, rc);
  return rc;
}

namespace {

// The settings of ISChangeAuthData: whether to change the key, and to what. 0, or the
// code of the failing read (logged under ISChangeAuthData's texts).
int ReadChangeAuthData(PKI_HANDLE hDev, bool& change, AuthKey& maker) {
  const CallContext c("ISChangeAuthData(修改设备认证密钥)", hDev, 0);
  char value[kConfValueMax + 1] = {0};
  int rc = GetParamFromConf(value, CONF_ISCHANGEAUTHDATA);
  if (rc != 0) {
    c.FailDevice("GetParamFromConf(从配置文件中获取ISChangeAuthData标示失败)", rc);
    return rc;
  }
  change = std::strcmp(value, "1") == 0;
  if (!change) return 0;
  return ReadAuthKey(CONF_VMAUTHDATA, maker, c, hDev, "GetParamFromConf(从配置文件中获取vmAuthData标示失败)",
                     "pkiBase64Decode(对vmAuthData解码失败)");
}

int ChangeAuthKey(PKI_HANDLE hDev, const SkfFunctions& t, const AuthKey& maker) {
  ULONG cr = SKF(t, SKF_ChangeDevAuthKey, ToHandle(hDev), maker.bytes, static_cast<ULONG>(kAuthKeyLen));
  if (cr != 0) {
    CallContext("ISChangeAuthData(修改设备认证密钥)", hDev, 0)
        .FailDevice("SKF_ChangeDevAuthKey(修改设备认证码失败)", cr);
    return static_cast<int>(cr);
  }
  return 0;
}

// What formatting accepts for the new application, checked before anything on the
// key changes: retry counts a key takes (1 to 255), and PINs of 1 to 64 bytes (32
// characters of two bytes each, the most the PIN dialog takes).
constexpr int32_t kMaxPinTries = 255;
constexpr size_t kMaxPinBytes = 64;

bool PinFits(const char* pin) {
  size_t n = 0;
  while (n <= kMaxPinBytes && pin[n]) ++n;
  return n >= 1 && n <= kMaxPinBytes;
}

}  // namespace

int ISChangeAuthData(PKI_HANDLE hDev, const SkfFunctions& t) {
  bool change = false;
  AuthKey maker;
  int rc = ReadChangeAuthData(hDev, change, maker);
  if (rc != 0 || !change) return rc;
  return ChangeAuthKey(hDev, t, maker);
}

RUVEDURAZ_API int32_t PKIAPI pkiFormat(PKI_HANDLE i_hDev, const char* i_appName, const char* i_soPin,
                                       const char* i_newsoPinn, const char* i_newuserPin, int32_t i_PinTryNum,
                                       PKI_HANDLE* o_hApp) {
  return Guarded([&]() -> int32_t {
    if (i_hDev == 0 || !i_appName || !i_newsoPinn || !i_newuserPin || !o_hApp) return PKI_ERR_BAD_ARGUMENT;
    // Everything the new application needs is checked before the old one goes.
    if (i_PinTryNum < 1 || i_PinTryNum > kMaxPinTries || !PinFits(i_newsoPinn) || !PinFits(i_newuserPin))
      return PKI_ERR_BAD_ARGUMENT;
    // The failure line names the device only; the PINs are the mask.
    const CallContext c("pkiFormat(格式化)", i_hDev, 0);
    const std::string tail = LogArgs()
                                 .Text("i_appName", i_appName)
                                 .Secret("i_soPin")
                                 .Secret("i_newsoPinn")
                                 .Secret("i_newuserPin")
                                 .Int("i_PinTryNum", i_PinTryNum)
                                 .str();
    auto fail = [&](const char* step, long rc, const std::string& extra = std::string()) {
      c.FailDevice(step, rc, tail + extra);
      return static_cast<int32_t>(rc);
    };

    HandleRecord old;
    if (c.Resolve(old, Lookup::Quiet()) != 0) {
      // A key that was connected but never registered: the latest driver is the best guess.
      old.funcs = CurrentFunctions();
    }
    const SkfFunctions& t = old.funcs;
    const PKI_HANDLE oldApp = old.hApp;

    DEVINFO info;
    std::memset(&info, 0, sizeof info);
    ULONG ir = SKF(t, SKF_GetDevInfo, ToHandle(i_hDev), &info);
    if (ir == SAR_FAIL) {
      ULONG lr = SKF(t, SKF_SetLabel, ToHandle(i_hDev), kDefaultDeviceLabel);
      if (lr != 0) return fail("SKF_SetLabel(设置标签失败)", static_cast<long>(lr));
      std::memset(&info, 0, sizeof info);
      ir = SKF(t, SKF_GetDevInfo, ToHandle(i_hDev), &info);
    }
    if (ir != 0) std::memset(&info, 0, sizeof info);

    const char* alg = AlgNameFromCap(info.AlgAsymCap);
    if (!alg)
      return fail("DevInfo.AlgAsymCap(获取非对称算法标示不是RSA也不是SM2)", PKI_ERR_NO_ASYM_ALGORITHM,
                  LogFormat(",DevInfo.AlgAsymCap=%d", static_cast<int>(info.AlgAsymCap)));

    char useSm4[kConfValueMax + 1] = {0};
    int rc = GetParamFromConf(useSm4, CONF_ISUSESM4);
    if (rc != 0) return fail("GetParamFromConf(从配置文件中获取ISUseSM4标示失败)", rc);
    const bool softSm4 = std::strcmp(useSm4, "1") == 0;
    rc = DevAuth(i_hDev, t, softSm4);
    if (rc != 0)
      return fail(softSm4 ? "DevAuth_UseSM4(使用SM4软算法做设备认证失败)" : "DevAuth_UseSM4(使用key支持设备认证失败)", rc);

    // The settings of the steps after the creation are read and decoded now: a
    // missing or malformed one must not leave the key without its application.
    {
      char value[kConfValueMax + 1] = {0};
      rc = GetParamFromConf(value, CONF_VMAUTHDATA);
      if (rc != 0) return fail("GetParamFromConf(从配置文件中获取Velmora设置的设备认证密钥种子失败)", rc);
      AuthKey maker;
      PKI_DATA d = {0, maker.bytes};
      rc = Base64Decode(static_cast<int32_t>(std::strlen(value)), value, &d);
      plat::SecureZero(value, sizeof value);
      if (rc != 0) return fail("pkiBase64Decode(对设备认证密钥种子Base64失败)", rc);
    }
    bool changeAuth = false;
    AuthKey newAuthKey;
    rc = ReadChangeAuthData(i_hDev, changeAuth, newAuthKey);
    if (rc != 0) return fail("ISChangeAuthData(修改设备认证密钥种子失败)", rc);

    // An application that is there is deleted only with its administrator PIN when
    // the caller gives one; without one, device authentication alone (the issuer's
    // recovery of a key whose PINs are lost).
    if (i_soPin) {
      HAPPLICATION existing = nullptr;
      if (SKF(t, SKF_OpenApplication, ToHandle(i_hDev), i_appName, &existing) == 0) {
        ULONG retries = 0;
        ULONG vr = SKF(t, SKF_VerifyPIN, existing, static_cast<ULONG>(ADMIN_TYPE), i_soPin, &retries);
        SKF(t, SKF_CloseApplication, existing);
        if (vr != 0) return fail("SKF_VerifyPIN(校验管理员口令失败)", static_cast<long>(vr));
      }
    }

    auto create = [&](const char* name, HAPPLICATION* out) {
      return SKF(t, SKF_CreateApplication, ToHandle(i_hDev), name, i_newsoPinn,
                 static_cast<DWORD>(i_PinTryNum), i_newuserPin, static_cast<DWORD>(i_PinTryNum),
                 static_cast<DWORD>(SECURE_USER_ACCOUNT), out);
    };
    // Between the deletion and the creation the key has no application: a marker
    // beside it tells the next initialisation that formatting was cut short there.
    // A key with no room for it is formatted without.
    const std::string marker = FormatMarkerName(i_appName);
    SKF(t, SKF_DeleteApplication, ToHandle(i_hDev), marker.c_str());
    HAPPLICATION markerApp = nullptr;
    const bool marked = create(marker.c_str(), &markerApp) == 0;
    if (marked) SKF(t, SKF_CloseApplication, markerApp);

    // A deletion the key refuses (a full disk, say) is the answer: the creation
    // would only report the application still there.
    const ULONG dr = SKF(t, SKF_DeleteApplication, ToHandle(i_hDev), i_appName);
    if (dr != 0 && dr != SAR_APPLICATION_NOT_EXISTS) {
      if (marked) SKF(t, SKF_DeleteApplication, ToHandle(i_hDev), marker.c_str());
      return fail("SKF_DeleteApplication(删除应用失败)", static_cast<long>(dr));
    }
    HAPPLICATION newApp = nullptr;
    ULONG cr = create(i_appName, &newApp);
    if (cr != 0) return fail("SKF_CreateApplication(格式化失败)", static_cast<long>(cr));
    if (marked) SKF(t, SKF_DeleteApplication, ToHandle(i_hDev), marker.c_str());

    if (changeAuth) {
      rc = ChangeAuthKey(i_hDev, t, newAuthKey);
      if (rc != 0) {
        SKF(t, SKF_CloseApplication, newApp);
        return fail("ISChangeAuthData(修改设备认证密钥种子失败)", rc);
      }
    }

    // The new application replaces the old one in the registry, under this device
    // (which need not be the latest one initialised).
    // A key registered without an application has that record replaced too.
    if (oldApp != 0)
      DeleteApiHandleByApp(oldApp);
    else
      DeleteApiHandleWithoutApp(i_hDev);
    AddApiHandleForDev(t, i_hDev, FromHandle(newApp), alg, old.symmAlgs, "");
    *o_hApp = FromHandle(newApp);
    return 0;
  });
}
