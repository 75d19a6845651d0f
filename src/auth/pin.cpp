// User and administrator PINs: verification (with the PIN dialog and its retry
// loop), logout, change and unblock.
//
// PIN texts live only in wiping buffers (plat::SecureBytes); log lines carry the
// mask in their PIN fields, written by the call context, never the PIN itself.
#include "auth/pin.h"

#include <cstring>
#include <mutex>
#include <string>

#include "base/call.h"
#include "base/log.h"
#include "device/registry.h"
#include "platform/platform.h"
#include "platform/secure.h"
#include "ui/ui.h"

namespace {

constexpr int kUserPin = static_cast<int>(USER_TYPE);
constexpr int kAdminPin = static_cast<int>(ADMIN_TYPE);

const char* S(const char* p) { return p ? p : ""; }

// A PIN as the driver takes it: the text and its terminator, in a wiping buffer.
class Pin {
 public:
  Pin() = default;
  explicit Pin(const char* text) {
    if (text) Assign(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
  }
  explicit Pin(const plat::SecureBytes& bytes) { Assign(bytes.data(), bytes.size()); }
  void Assign(const unsigned char* p, size_t n) {
    plat::Wipe(bytes_);
    bytes_.reserve(n + 1);
    bytes_.assign(p, p + n);
    bytes_.push_back(0);
  }
  bool empty() const { return bytes_.size() <= 1; }
  char* c_str() { return empty() ? const_cast<char*>("") : reinterpret_cast<char*>(bytes_.data()); }
  plat::SecureBytes Text() const {
    return empty() ? plat::SecureBytes() : plat::SecureBytes(bytes_.begin(), bytes_.end() - 1);
  }

 private:
  plat::SecureBytes bytes_;
};

// Asks the user. A cancelled dialog comes back as an empty entry. A user PIN is
// kept in the PIN cache; an administrator PIN never is.
Pin PromptPin(bool cache, int triesLeft = ui::kTriesUnknown) {
  std::string typed;
  typed.reserve(static_cast<size_t>(ui::kPinBytesMax) + 1);  // on the heap, where the wipe below reaches it
  Pin pin;
  if (ui::AskPin(typed, triesLeft)) pin.Assign(reinterpret_cast<const unsigned char*>(typed.data()), typed.size());
  plat::Wipe(typed);
  if (cache) SetPinCache(pin.Text());
  return pin;
}

enum class Variant { Login, LoginEx };

// The line of a login that has no PIN to verify.
// `c` names the function without its operation text.
void LogEmptyPin(const CallContext& c) {
  c.Log(LogFormat("razuze.cpp %s(校验口令),i_hDev=%lld,i_hApp=%lld", c.fn(), H(c.hDev()), H(c.hApp())) +
        LogArgs().Secret("lpPinCode").str() + "\n");
}

struct Outcome {
  int32_t rc;
  ULONG retries;
};

// The user-PIN verification of pkiLogin and pkiLoginEx with its retry loop: only
// a wrong PIN with tries left asks again; any other answer of the key ends it.
// `bare` names the function alone, `lines` is the context of its user-PIN lines.
Outcome VerifyUserPin(const CallContext& bare, const CallContext& lines, const HandleRecord& r, Pin pin) {
  const CallContext c = lines.Stage(nullptr, LogArgs().Int("i_pinType", 1).Secret("i_pin"));
  ULONG retries = 0;
  ULONG rc = SKF(r.funcs, SKF_VerifyPIN, ToHandle(r.hApp), USER_TYPE, pin.c_str(), &retries);
  while (rc == SAR_PIN_INCORRECT && retries > 0) {
    ClearPinCache();
    // The host's windows are told how close the key is to locking the PIN.
    const int left = static_cast<int>(retries);
    ui::MessageBox("输入口令错误，请重新输入!", "校验口令", plat::kMbOk, left);
    pin = PromptPin(true, left);
    if (pin.empty()) {
      LogEmptyPin(bare);
      return {PKI_ERR_BAD_ARGUMENT, retries};
    }
    rc = SKF(r.funcs, SKF_VerifyPIN, ToHandle(r.hApp), USER_TYPE, pin.c_str(), &retries);
    if (rc == SAR_PIN_INCORRECT && retries == 0) {
      // The last try is used up: the call ends with the key's code.
      c.Fail("SKF_VerifyPIN,USER_TYPE", rc);
      return {static_cast<int32_t>(rc), retries};
    }
  }
  if (rc == 0) return {0, retries};
  c.Fail("SKF_VerifyPIN,USER_TYPE", rc);
  ui::MessageBox(rc == SAR_PIN_LOCKED ? "口令被锁!" : "校验口令失败!", "校验口令", plat::kMbOk,
                 rc == SAR_PIN_LOCKED ? 0 : static_cast<int>(retries));
  return {static_cast<int32_t>(rc), retries};
}

[[nodiscard]] int32_t Login(Variant v, PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin,
                            uint32_t* o_puReCount) {
  const bool ex = v == Variant::LoginEx;
  if (ex) DebugLog("pkiLoginEx start ");
  // The lines of the user PIN say "(校验口令)" for both functions.
  CallContext user(ex ? "pkiLoginEx" : "pkiLogin", i_hDev, i_hApp);
  user.EchoToDebugger();
  const int type = i_pinType & 0xFF;

  // Only the user PIN is ever taken from the cache: a cached user PIN tried as the
  // administrator PIN would use up that PIN's tries.
  Pin pin(i_pin);
  if (pin.empty()) {
    if (type == kUserPin) pin = Pin(PinCache());
    if (pin.empty()) pin = PromptPin(type == kUserPin);
  }
  if (pin.empty()) {
    LogEmptyPin(user);
    return PKI_ERR_BAD_ARGUMENT;
  }

  CallContext c(ex ? "pkiLoginEx(校验口令扩展)" : "pkiLogin(校验口令)", i_hDev, i_hApp, LogArgs().Secret("i_pin"));
  c.EchoToDebugger();
  HandleRecord r;
  if (int32_t rc = c.Resolve(r)) return rc;

  if (type == kUserPin) {
    if (!ex) DebugLog("pkiLogin pinType = 1 ");
    const Outcome o = VerifyUserPin(user, user.Stage(ex ? "pkiLoginEx(校验口令)" : "pkiLogin(校验口令)"), r, std::move(pin));
    if (ex && o_puReCount) *o_puReCount = o.retries;
    if (o.rc != 0) return o.rc;
    SetApiHandleLogin(r.hApp, 1);
    SetPinVerified(true);
    return 0;
  }
  if (type == kAdminPin) {
    ULONG retries = 0;
    ULONG vr = SKF(r.funcs, SKF_VerifyPIN, ToHandle(r.hApp), ADMIN_TYPE, pin.c_str(), &retries);
    const CallContext admin = c.Stage(nullptr, LogArgs().Int("i_pinType", 0).Secret("i_pin"));
    if (vr != 0) {
      if (!ex) {
        admin.Fail("SKF_VerifyPIN,ADMIN_TYPE", vr);
        return static_cast<int32_t>(vr);
      }
      if (o_puReCount) *o_puReCount = retries;
      admin.Fail("SKF_VerifyPIN,ADMIN_TYPE", vr, LogFormat(",o_puReCount=%u", static_cast<unsigned>(retries)));
      return PKI_ERR_ADMIN_PIN;
    }
    if (!ex) SetApiHandleLogin(r.hApp, 1);
    if (ex && o_puReCount) *o_puReCount = retries;
    SetPinVerified(true);
    return 0;
  }
  return PKI_ERR_BAD_ARGUMENT;
}

[[nodiscard]] int32_t LoginWithoutDialog(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin,
                                         uint32_t* o_puReCount) {
  if (!i_pin || !*i_pin) {
    if (o_puReCount) *o_puReCount = 10;
    return PKI_ERR_PIN_MISSING;
  }
  CallContext c("pkiLoginExx(校验口令)", i_hDev, i_hApp, LogArgs().Secret("i_pin"));
  c.EchoToDebugger();
  HandleRecord r;
  if (int32_t rc = c.Resolve(r)) return rc;
  const int type = i_pinType & 0xFF;
  if (type != kUserPin && type != kAdminPin) return PKI_ERR_BAD_ARGUMENT;
  if (type == kUserPin) DebugLog("pkiLoginExx pinType = 1 ");
  ULONG retries = 0;
  ULONG vr = SKF(r.funcs, SKF_VerifyPIN, ToHandle(r.hApp), static_cast<ULONG>(type), i_pin, &retries);
  if (o_puReCount) *o_puReCount = retries;
  if (vr != 0)
    return c.Stage(nullptr, LogArgs().Int("i_pinType", type).Secret("i_pin"))
        .Failed(type == kUserPin ? "SKF_VerifyPIN,USER_TYPE" : "SKF_VerifyPIN,ADMIN_TYPE", vr);
  SetApiHandleLogin(r.hApp, 1);
  SetPinVerified(true);
  return 0;
}

}  // namespace

int32_t Login(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin) {
  return Login(Variant::Login, i_hDev, i_hApp, i_pinType, i_pin, nullptr);
}

namespace {

int32_t LogIn(const CallContext& c, const Lookup& how, const char* pin, const char* step) {
  const int32_t rc = Login(Variant::Login, c.hDev(), c.hApp(), kUserPin, pin, nullptr);
  return rc != 0 ? c.FailedAs(how, step, rc) : 0;
}

}  // namespace

int32_t LogInUnlessVerified(const CallContext& c, const char* pin, const char* step) {
  return PinVerified() ? 0 : LogIn(c, Lookup(), pin, step);
}

int32_t ResolveLoggedIn(const CallContext& c, const Lookup& how, const char* pin, const char* step, HandleRecord& r) {
  if (const int32_t rc = c.Resolve(r, how)) return rc;
  return r.loggedIn ? 0 : LogIn(c, how, pin, step);
}

RUVEDURAZ_API int32_t PKIAPI pkiLogin(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin) {
  return Guarded([&] { return Login(i_hDev, i_hApp, i_pinType, i_pin); });
}

RUVEDURAZ_API int32_t PKIAPI pkiLoginEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin,
                                        uint32_t* o_puReCount) {
  return Guarded([&] { return Login(Variant::LoginEx, i_hDev, i_hApp, i_pinType, i_pin, o_puReCount); });
}

RUVEDURAZ_API int32_t PKIAPI pkiLoginExx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin,
                                         uint32_t* o_puReCount) {
  return Guarded([&] { return LoginWithoutDialog(i_hDev, i_hApp, i_pinType, i_pin, o_puReCount); });
}

RUVEDURAZ_API int32_t PKIAPI pkiLogout(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp) {
  return Guarded([&]() -> int32_t {
    CallContext c("pkiLogout(退出口令校验)", i_hDev, i_hApp);
    c.DebugName("pkiLogout");
    HandleRecord r;
    if (int32_t rc = c.Resolve(r)) return rc;
    ULONG cr = SKF(r.funcs, SKF_ClearSecureState, ToHandle(r.hApp));
    if (cr != 0) return c.Failed("SKF_ClearSecureState(退出口令校验失败)", cr);
    SetApiHandleLogin(r.hApp, 0);
    SetPinVerified(false);
    return 0;
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiSetPin(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_userType, const char* i_newPin,
                                       const char* i_oldPin) {
  return Guarded([&]() -> int32_t {
    if (!i_newPin) return PKI_ERR_BAD_ARGUMENT;
    CallContext c("pkiSetPin(修改口令)", i_hDev, i_hApp, LogArgs().Secret("i_oldPin").Secret("i_newPin"));
    c.DebugName("pkiSetPin");
    HandleRecord r;
    if (int32_t rc = c.Resolve(r)) return rc;
    if (i_userType != kUserPin && i_userType != kAdminPin) return 0;
    const bool user = i_userType == kUserPin;
    ULONG retries = 0;
    ULONG cr = SKF(r.funcs, SKF_ChangePIN, ToHandle(r.hApp), static_cast<ULONG>(i_userType),
                   S(i_oldPin), i_newPin, &retries);
    if (cr != 0) return c.Failed(user ? "SKF_ChangePIN,USER_TYPE" : "SKF_ChangePIN,ADMIN_TYPE", cr);
    int32_t lr = Login(i_hDev, r.hApp, i_userType, i_newPin);
    if (lr != 0) {
      if (user) return c.Failed(" pkiLogin,USER_TYPE", lr);
      return c.Stage(nullptr, LogArgs().Raw(",i_userType").Secret("i_oldPin").Secret("i_newPin"))
          .Failed("pkiLogin(校验口令),ADMIN_TYPE", lr);
    }
    return 0;
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiUnlock(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_oldpin,
                                       const char* i_newuserpin) {
  return Guarded([&]() -> int32_t {
    CallContext c("pkiUnlock(口令解锁)", i_hDev, i_hApp, LogArgs().Secret("i_oldpin").Secret("i_newuserpin"));
    c.DebugName("pkiUnlock");
    HandleRecord r;
    if (int32_t rc = c.Resolve(r)) return rc;
    ULONG retries = 0;
    ULONG ur = SKF(r.funcs, SKF_UnblockPIN, ToHandle(r.hApp), S(i_oldpin),
                   S(i_newuserpin), &retries);
    if (ur != 0) return c.Failed("SKF_UnblockPIN(口令解锁失败)", ur);
    return 0;
  });
}
