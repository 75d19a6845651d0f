// Opening a key through the library, verifying PINs, and the host windows the
// tool gives the library: its own PIN (never the library's prompt when one was
// given), the choice of key by --key, and message boxes as status lines.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli.h"
#include "terminal.h"

namespace cli {

namespace {

Session* g_session = nullptr;

const char* Text(const char* p) { return p ? p : ""; }

// The rows name each key's serial number and label. Each row starts with its size
// as the library knows it: that is the step from one row to the next, and a member
// beyond it is not there.
int32_t PKIAPI SelectKey(void*, const PKI_DEVICE_ROW_EX* rows, int32_t count, int32_t* chosen) {
  Session& s = *g_session;
  s.rows.clear();
  const unsigned char* at = reinterpret_cast<const unsigned char*>(rows);
  const size_t step = count > 0 && rows[0].size >= offsetof(PKI_DEVICE_ROW_EX, hDev) ? rows[0].size : sizeof *rows;
  for (int32_t i = 0; i < count; ++i, at += step) {
    const PKI_DEVICE_ROW_EX& r = *reinterpret_cast<const PKI_DEVICE_ROW_EX*>(at);
    const bool named = r.size >= offsetof(PKI_DEVICE_ROW_EX, label) + sizeof r.label;
    s.rows.push_back(Session::Row{Text(r.algName), Text(r.subject), named ? Text(r.serialNumber) : "",
                                  named ? Text(r.label) : ""});
  }
  if (s.listOnly || s.choose < 0 || s.choose >= count) return 0;
  *chosen = s.choose;
  return 1;
}

// The library asks for a PIN only when a call was given none or a wrong one: the
// tool's PIN once, then Cancel, so that a wrong PIN never loops.
int32_t PKIAPI GivePin(void*, char* pin, int32_t capacity, int32_t) {
  Session& s = *g_session;
  if (!s.pin || s.pin->empty() || s.pinAnswered) return 0;
  const std::string& p = const_cast<Secret*>(s.pin)->str();
  if (static_cast<int32_t>(p.size()) >= capacity) return 0;
  std::memcpy(pin, p.c_str(), p.size() + 1);
  s.pinAnswered = true;
  return 1;
}

int32_t PKIAPI ShowBox(void*, const char* text, const char* caption, uint32_t, int32_t) {
  Status("ruveduraz: %s: %s", ForTerminal(caption ? caption : "").c_str(), ForTerminal(text ? text : "").c_str());
  return 1;
}

}  // namespace

Session::~Session() { Close(); }

void Session::Close() {
  if (hDev) pkiEnd(hDev, hApp);
  hDev = hApp = 0;
}

int32_t Session::Open(bool quiet) {
  g_session = this;
  if (choose < 0 && args->keyIndex > 0) choose = args->keyIndex - 1;
  PKI_UI_CALLBACKS_EX cb;
  std::memset(&cb, 0, sizeof cb);
  cb.size = sizeof cb;
  // Without --key the library's own choice (its menu on the terminal) stays.
  if (choose >= 0 || listOnly) cb.selectDevice = &SelectKey;
  cb.getPin = &GivePin;
  cb.messageBox = &ShowBox;
  pkiSetUiCallbacksEx(&cb);
  rows.clear();
  const int32_t rc = args->soft ? pkiSoftInitApp(args->app.c_str(), 1, &hDev, &hApp, algName, &symmCode)
                                : pkiInit(args->app.c_str(), &hDev, &hApp, algName, &symmCode);
  if (rc == 0 || quiet) return rc;
  if (choose >= static_cast<int32_t>(rows.size()) && !rows.empty())
    throw Failure{"there are only " + std::to_string(rows.size()) + " keys (see `ruveduraz keys`)"};
  Fail("opening the key", rc);
}

void RequireApp(const Session& s) {
  if (s.hApp == 0) throw Failure{"the key has no application " + s.args->app + ": format it first"};
}

void OpenAsUser(Session& s, Secret& pin) {
  s.Open();
  RequireApp(s);
  GetSecret(*s.args, "pin", "RUVEDURAZ_PIN", "user PIN: ", false, pin);
  s.pin = &pin;
  s.pinAnswered = false;
  Login(s, 1, pin);
}

void Login(Session& s, int32_t pinType, const Secret& pin) {
  uint32_t tries = 0;
  const int32_t rc = pkiLoginExx(s.hDev, s.hApp, pinType, pin.c_str(), &tries);
  if (rc == 0) return;
  const char* which = pinType == 0 ? "administrator PIN" : "user PIN";
  if (rc == 0x0A000024) {
    if (tries == 0) throw Failure{std::string("wrong ") + which + ": it is now locked" +
                                  (pinType == 1 ? " (unblock it with `ruveduraz unlock`)" : "")};
    throw Failure{std::string("wrong ") + which + ", " + std::to_string(tries) + (tries == 1 ? " try" : " tries") +
                  " left"};
  }
  if (rc == 0x0A000025) {
    if (pinType == 1) throw Failure{"the user PIN is locked: unblock it with `ruveduraz unlock`"};
    throw Failure{"the administrator PIN is locked: the key can only be formatted by its issuer"};
  }
  Fail(std::string("verifying the ") + which, rc);
}

std::string ConfigPath() {
  const std::string drive = SystemDrive();
  return Wow64() ? drive + "\\Program Files (x86)\\dovadarodovoz\\zorConfig\\zorClient.conf"
                 : drive + "/Program Files/dovadarodovoz/zorConfig/zorClient.conf";
}

std::string LogDirPath() {
  return SystemDrive() + (Wow64() ? "/Program Files (x86)/dovadarodovoz/vmlogs" : "/Program Files/dovadarodovoz/vmlogs");
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

}  // namespace cli
