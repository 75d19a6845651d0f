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
//   Resolved r;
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

#include "common/lasting.h"
#include "razuze.h"

// A handle for "%lld" in log lines: the same digits as "%d" on Win32.
inline long long H(PKI_HANDLE h) { return static_cast<long long>(static_cast<intptr_t>(h)); }
// A result code for "%02X".
inline unsigned Hex(long rc) { return static_cast<unsigned>(rc); }

// Whether a lookup insists on a known application.
enum class Need { kDevice, kApplication };
// The handles of a resolved call (device/registry.h).
struct Resolved;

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
  // lookup by application handle.
  CallContext& DebugName(const char* name);
  // Every line written through the context also goes to the debugger output.
  CallContext& EchoToDebugger();

  const char* fn() const { return fn_; }
  PKI_HANDLE hDev() const { return hDev_; }
  PKI_HANDLE hApp() const { return hApp_; }
  const std::string& tail() const { return tail_; }
  const char* debugName() const { return debugName_; }
  bool echo() const { return echo_; }

  // The handle lookup of an export (the device layer's, in device/registry.cpp): by
  // application handle when one is given, else by device (whose record names the
  // application). A failed lookup is logged
  // ("SearchApiHandleForHash"/"SearchDevHandle(链表中查询设备失败)") and its code
  // returned; with Need::kApplication a device without an application answers
  // PKI_SAR_NO_APPLICATION. 0 with `r` filled otherwise.
  [[nodiscard]] int32_t Resolve(Resolved& r, Need need = Need::kApplication) const;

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
  void FailDevice(const char* step, long rc) const;
  // "razuze.cpp <fn>==><text>\n", for the lines that carry no result code.
  void Note(const std::string& text) const;
  // A line written as it stands (and echoed when set), then wiped.
  void Log(std::string line) const;
  // Debugger output.
  void Debug(const char* text) const;
  // A captioned dump: the caption, then the bytes in Base64.
  static void Dump(const char* caption, size_t length, const void* bytes);

 private:
  const char* fn_;
  PKI_HANDLE hDev_;
  PKI_HANDLE hApp_;
  std::string tail_;
  const char* debugName_ = nullptr;
  bool echo_ = false;
};
