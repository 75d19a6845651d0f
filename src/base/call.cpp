// The call context of the exported functions.
#include "base/call.h"

#include "base/log.h"
#include "platform/platform.h"
#include "platform/secure.h"

LogArgs& LogArgs::Text(const char* name, const char* value) {
  s_ += ',';
  s_ += name;
  s_ += '=';
  if (value) s_ += value;
  return *this;
}

LogArgs& LogArgs::Int(const char* name, long long value) {
  s_ += LogFormat(",%s=%lld", name, value);
  return *this;
}

LogArgs& LogArgs::Unsigned(const char* name, unsigned long long value) {
  s_ += LogFormat(",%s=%llu", name, value);
  return *this;
}

LogArgs& LogArgs::Secret(const char* name) {
  s_ += ',';
  s_ += name;
  s_ += '=';
  s_ += kSecretMask;
  return *this;
}

// Adds no comma of its own, so the text must bring any separator it needs.
LogArgs& LogArgs::Raw(const char* text) {
  if (text) s_ += text;
  return *this;
}

// The function text is kept as a pointer, so it must outlive the context and its stages; the tail
// is copied. Null becomes empty because later lines append or format the text unchecked.
CallContext::CallContext(const char* fn, PKI_HANDLE hDev, PKI_HANDLE hApp, const LogArgs& args)
    : fn_(fn ? fn : ""), hDev_(hDev), hApp_(hApp), tail_(args.str()) {}

// The new tail replaces the old one rather than extending it.
CallContext CallContext::Stage(const char* fn, const LogArgs& args) const {
  CallContext c(*this);
  if (fn) c.fn_ = fn;
  c.tail_ = args.str();
  return c;
}

// The tail stays as it was; a null text here empties the function text, whereas the two-argument
// form keeps it.
CallContext CallContext::Stage(const char* fn) const {
  CallContext c(*this);
  c.fn_ = fn ? fn : "";
  return c;
}

CallContext& CallContext::DebugName(const char* name) {
  debugName_ = name;
  return *this;
}

CallContext& CallContext::EchoToDebugger() {
  echo_ = true;
  return *this;
}


// For rc 10 the code reads ",ret=0A", or ",ret=10" when decimal; -1 in hexadecimal is FFFFFFFF,
// since Hex makes it unsigned.
std::string CallContext::FailureLine(const char* step, long rc, bool decimal, const std::string& extra) const {
  std::string line = "razuze.cpp ";
  line += fn_;
  line += "==>";
  if (step) line += step;
  line += decimal ? LogFormat(",ret=%d", static_cast<int>(rc)) : LogFormat(",ret=%02X", Hex(rc));
  line += LogFormat(",i_hDev=%lld,i_hApp=%lld", H(hDev_), H(hApp_));
  line += tail_;
  line += extra;
  line += '\n';
  return line;
}

void CallContext::Fail(const char* step, long rc, const std::string& extra) const {
  Log(FailureLine(step, rc, false, extra));
}

void CallContext::FailDecimal(const char* step, long rc, const std::string& extra) const {
  Log(FailureLine(step, rc, true, extra));
}

int32_t CallContext::Failed(const char* step, long rc, const std::string& extra) const {
  Fail(step, rc, extra);
  return static_cast<int32_t>(rc);
}

// Goes through Note, so the argument tail is left out along with the handles; only `extra` can add
// detail.
void CallContext::FailStep(const char* step, long rc, const std::string& extra) const {
  Note(std::string(step ? step : "") + LogFormat(",ret=%d", static_cast<int>(rc)) + extra);
}

int32_t CallContext::FailedStep(const char* step, long rc, const std::string& extra) const {
  FailStep(step, rc, extra);
  return static_cast<int32_t>(rc);
}

void CallContext::FailDevice(const char* step, long rc, const std::string& extra) const {
  Log(LogFormat("razuze.cpp %s==>%s,ret=%02X,i_hDev=%lld", fn_, step ? step : "", Hex(rc), H(hDev_)) + extra + "\n");
}

void CallContext::Note(const std::string& text) const {
  Log("razuze.cpp " + std::string(fn_) + "==>" + text + "\n");
}

// Taken by value so that the wipe clears this function's own string; a caller passing a named
// string keeps its copy. The wipe comes last because both outputs read the same buffer.
void CallContext::Log(std::string line) const {
  WriteLog(line.c_str());
  if (echo_) DebugLog(line.c_str());
  plat::Wipe(line);
}

void CallContext::Debug(const char* text) const { DebugLog(text); }

// Being static, it cannot see the echo setting, so dumps reach the log only.
void CallContext::Dump(const char* caption, ruv::ByteView bytes) {
  WriteLogLabel(caption);
  WriteLogData(bytes);
}
