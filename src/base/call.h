// The call context of an exported function: what every export writes about itself.
//
// A context is made once when the call starts, from the function text, the handles
// as the caller gave them and the argument tail. A secret argument (PIN, password,
// key) enters the tail only as the mask "***": its value is never handed to a
// formatter, so no log line or debugger text can hold any part of it, whatever
// characters it contains. Every failure of a step is then one line of the form
//
//   razuze.cpp <fn>==><step>,ret=<code>,i_hDev=<hDev>,i_hApp=<hApp><tail><extra>\n
//
// with the code as "%02X" (Fail) or "%d" (FailDecimal).
//
// Usage:
//
//   CallContext c("pkiReadLabel(读取文件)", i_hDev, i_hApp,
//                 LogArgs().Text("i_label", i_label).Int("i_type", i_type));
//   c.DebugName("pkiReadLabel");          // debugger text of a failed application lookup
//   HandleRecord r;
//   if (int32_t rc = c.Resolve(r)) return rc;   // lookup, logged; PKI_SAR_NO_APPLICATION without one
//   ULONG dr = SKF(r.funcs, SKF_GetFileInfo, ToHandle(r.hApp), name, &attr);
//   if (dr != 0) return c.Failed("SKF_GetFileInfo(获取文件信息失败)", dr);
//
//   LogArgs().Text("i_keylabel", label).Secret("i_passwd")   // ",i_keylabel=L,i_passwd=***"
//
// A stage of the same call that logs under another function text (or tail) takes
// c.Stage("pkiReadLabel(读取普通文件)", LogArgs()...), keeping the handles and settings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/lasting.h"
#include "razuze.h"

// A handle for "%lld" in log lines: the same digits as "%d" on Win32.
inline long long H(PKI_HANDLE h) { return static_cast<long long>(static_cast<intptr_t>(h)); }
// A result code for "%02X".
inline unsigned Hex(long rc) { return static_cast<unsigned>(rc); }

// Whether a lookup insists on a known application.
enum class Need { kDevice, kApplication };
// A registered key connection, as every lookup hands it out (device/registry.h).
struct HandleRecord;

// How a call looks its handles up and what a failed lookup writes. As made, the
// common lookup of an export: by application handle when the call has one, else by
// device (whose record names the application); a device record without an
// application refused with PKI_SAR_NO_APPLICATION, silently; a failure written as
// the call's failure line (CallContext::Fail) of the step
// "SearchApiHandleForHash(链表中查询设备失败)" or "SearchDevHandle(链表中查询设备失败)".
// The setters make the flavours the other calls have always had.
class Lookup {
 public:
  enum class By { kEither, kApplication, kDevice };
  // How a failure is written: not at all, as the call's failure line (Fail: the code
  // as "%02X", the handles and the tail), or as a bare step (FailStep: the code in
  // decimal, no handles).
  enum class Lines { kNone, kCall, kStep };

  // A lookup that writes nothing and takes a device without an application.
  static Lookup Quiet() { return Lookup().Needs(Need::kDevice).Writes(Lines::kNone); }
  // The lookup of a call that needs only the driver: bare steps, a device without an
  // application taken, and `debug` (may be null) on the debugger output when the
  // lookup by application fails.
  static Lookup Driver(const char* debug) { return Lookup().Needs(Need::kDevice).Writes(Lines::kStep).AppDebug(debug); }
  // The lookup of a call that needs the application's own record (its log-in flag):
  // `step` is written when the application is not found.
  static Lookup ApplicationRecord(const char* step) { return Lookup().AppStep(step).OwnRecord(step); }

  // By this handle alone, whatever the call has.
  Lookup& Only(By by) { by_ = by; return *this; }
  // The application to look up is `hApp` rather than the call's own (one an earlier
  // lookup found); 0 looks up the call's device. The lines still name the call's handles.
  Lookup& Application(PKI_HANDLE hApp) { by_ = By::kEither; ownApp_ = false; app_ = hApp; return *this; }
  Lookup& Needs(Need need) { need_ = need; return *this; }
  Lookup& Writes(Lines lines) { lines_ = lines; return *this; }
  // The step written when the lookup by application fails.
  Lookup& AppStep(const char* step) { appStep_ = step; return *this; }
  // The debugger text "razuze.cpp -> <text> ret = <rc>  " of a failed lookup by
  // application, and of a failed lookup by device alone (Only(By::kDevice)).
  Lookup& AppDebug(const char* text) { appDebug_ = text ? text : ""; return *this; }
  Lookup& DevDebug(const char* text) { devDebug_ = text ? text : ""; return *this; }
  // The record must be the application's own (its log-in flag is wanted): the lookup
  // by application is told on the debugger output record by record, and after a
  // lookup by device the application its record names is looked up so (0 is never
  // found), `step` written when it is not.
  Lookup& OwnRecord(const char* step) { recordStep_ = step; return *this; }
  // A record that is not logged in is refused with PKI_ERR_NOT_LOGGED_IN, writing `step`.
  Lookup& LoggedIn(const char* step) { refusal_ = step; return *this; }

 private:
  friend class CallContext;
  By by_ = By::kEither;
  bool ownApp_ = true;
  PKI_HANDLE app_ = 0;
  Need need_ = Need::kApplication;
  Lines lines_ = Lines::kCall;
  const char* appStep_ = "SearchApiHandleForHash(链表中查询设备失败)";
  std::string appDebug_;
  std::string devDebug_;
  const char* recordStep_ = nullptr;
  const char* refusal_ = nullptr;
};

// Runs an exported function's body; a fault raised inside becomes -140001.
template <typename Body>
int32_t Guarded(Body&& body) noexcept {
  // Counted, so that the exit handlers leave the library's state alone while it runs.
  plat::CallScope scope;
  if (!scope.open()) return PKI_ERR_FAULT;
  try {
    return body();
  } catch (...) {
    return PKI_ERR_FAULT;
  }
}

// The text written in place of a secret.
constexpr const char kSecretMask[] = "***";

// The argument tail of a call's log lines: ",name=value" fields in order.
class LogArgs {
 public:
  LogArgs& Text(const char* name, const char* value);    // a null value is written empty
  LogArgs& Int(const char* name, long long value);       // decimal
  LogArgs& Unsigned(const char* name, unsigned long long value);
  LogArgs& Secret(const char* name);                     // ",name=***"; the value is never taken
  // Literal text, for the few tails that are not name=value fields.
  LogArgs& Raw(const char* text);
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};


class CallContext {
 public:
  CallContext(const char* fn, PKI_HANDLE hDev, PKI_HANDLE hApp, const LogArgs& args = LogArgs());

  // The same call under another function text (null: the same text) and tail.
  [[nodiscard]] CallContext Stage(const char* fn, const LogArgs& args) const;
  [[nodiscard]] CallContext Stage(const char* fn) const;

  // The debugger text "razuze.cpp -> <name> 查询设备失败 ret = <rc>  " of a failed
  // lookup by application handle (of Resolve(r, need)).
  CallContext& DebugName(const char* name);
  // Every line written through the context also goes to the debugger output.
  CallContext& EchoToDebugger();

  const char* fn() const { return fn_; }
  PKI_HANDLE hDev() const { return hDev_; }
  PKI_HANDLE hApp() const { return hApp_; }
  const std::string& tail() const { return tail_; }
  const char* debugName() const { return debugName_; }
  bool echo() const { return echo_; }

  // The handle lookups of an export (the device layer's, device/lookup.cpp). The
  // common one (Lookup's default with `need`, and the context's DebugName): 0 with
  // `r` filled, or the lookup's code after its line.
  [[nodiscard]] int32_t Resolve(HandleRecord& r, Need need = Need::kApplication) const;
  // Any flavour. On failure `r` is empty.
  [[nodiscard]] int32_t Resolve(HandleRecord& r, const Lookup& how) const;
  // The failure of a lookup as `how` writes it (debugger text and step), then its
  // code: for a call that tries another way to its device before giving up.
  [[nodiscard]] int32_t Unresolved(const Lookup& how, int32_t rc) const;
  // A failed step written as `how` writes its failures, then the code.
  [[nodiscard]] int32_t FailedAs(const Lookup& how, const char* step, int32_t rc) const;

  // The failure line of a step (without writing it).
  [[nodiscard]] std::string FailureLine(const char* step, long rc, bool decimal = false,
                                        const std::string& extra = std::string()) const;
  void Fail(const char* step, long rc, const std::string& extra = std::string()) const;
  void FailDecimal(const char* step, long rc, const std::string& extra = std::string()) const;
  // Fail, then the code as a result.
  [[nodiscard]] int32_t Failed(const char* step, long rc, const std::string& extra = std::string()) const;
  // "razuze.cpp <fn>==><step>,ret=<code in decimal><extra>\n": the failure line of a
  // step written without the handles.
  void FailStep(const char* step, long rc, const std::string& extra = std::string()) const;
  // FailStep, then the code as a result.
  [[nodiscard]] int32_t FailedStep(const char* step, long rc, const std::string& extra = std::string()) const;
  // "razuze.cpp <fn>==><step>,ret=<code as %02X>,i_hDev=<hDev>\n": the failure line of
  // a device-authentication step, which names the device alone.
  void FailDevice(const char* step, long rc, const std::string& extra = std::string()) const;
  // "razuze.cpp <fn>==><text>\n", for the lines that carry no result code.
  void Note(const std::string& text) const;
  // A line written as it stands (and echoed when set), then wiped.
  void Log(std::string line) const;
  // Debugger output.
  void Debug(const char* text) const;
  // A captioned dump: the caption, then the bytes in Base64.
  static void Dump(const char* caption, ruv::ByteView bytes);

 private:
  const char* fn_;
  PKI_HANDLE hDev_;
  PKI_HANDLE hApp_;
  std::string tail_;
  const char* debugName_ = nullptr;
  bool echo_ = false;
};
