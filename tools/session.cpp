// Opening a key through the library, verifying PINs, and the host windows the
// tool gives the library: its own PIN (never the library's prompt when one was
// given), the choice of key by --key, and message boxes as status lines.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli.h"
#include "terminal.h"

namespace cli {

namespace {

Session* g_session = nullptr;

const char* Text(const char* p) { return p ? p : ""; }

// The key's serial number and label, or the licence holder, as one row shows them.
std::string RowText(const Session::Row& r) {
  std::string t = r.algName;
  if (!r.serial.empty()) t += "  serial " + ForTerminal(r.serial);
  if (!r.label.empty()) t += "  label " + ForTerminal(r.label);
  if (!r.subject.empty()) t += "  " + ForTerminal(r.subject);
  return t;
}

// The choice among several keys without --key: asked on the terminal, with what
// tells two keys of one kind apart. False without a terminal or for no answer.
bool AskForKey(const std::vector<Session::Row>& rows, int32_t* chosen) {
  std::string menu = "several keys are plugged in:\n";
  for (size_t i = 0; i < rows.size(); ++i) menu += "  " + std::to_string(i + 1) + ". " + RowText(rows[i]) + "\n";
  menu += "choose a key [1-" + std::to_string(rows.size()) + "] (Enter cancels; --key N chooses without asking): ";
  std::string answer;
  if (!AskTerminal(menu, answer)) return false;
  int32_t n = 0;
  if (!ParseInt(answer, 1, static_cast<long long>(rows.size()), n)) return false;
  *chosen = n - 1;
  return true;
}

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
  if (s.listOnly) return 0;
  if (s.choose < 0) return AskForKey(s.rows, chosen) ? 1 : 0;
  if (s.choose >= count) return 0;
  *chosen = s.choose;
  return 1;
}

// The library asks for a PIN only when a call was given none or a wrong one: the
// tool's PIN once, then Cancel, so that a wrong PIN never loops.
int32_t PKIAPI GivePin(void*, char* pin, int32_t capacity, int32_t) {
  Session& s = *g_session;
  if (!s.pin || s.pin->empty() || s.pinAnswered) {
    s.pinCancelled = true;
    return 0;
  }
  const std::string& p = const_cast<Secret*>(s.pin)->str();
  if (static_cast<int32_t>(p.size()) >= capacity) {
    s.pinCancelled = true;
    return 0;
  }
  std::memcpy(pin, p.c_str(), p.size() + 1);
  s.pinAnswered = true;
  return 1;
}

int32_t PKIAPI ShowBox(void*, const char* text, const char* caption, uint32_t, int32_t) {
  Status("ruveduraz: %s: %s", ForTerminal(caption ? caption : "").c_str(), ForTerminal(text ? text : "").c_str());
  return 1;
}

}  // namespace

bool PinRequestCancelled() { return g_session && g_session->pinCancelled; }

Session::~Session() {
  Close();
  if (g_session == this) g_session = nullptr;
}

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
  cb.selectDevice = &SelectKey;
  cb.getPin = &GivePin;
  cb.messageBox = &ShowBox;
  pkiSetUiCallbacksEx(&cb);
  rows.clear();
  Verbose("opening the key (%s, application %s)", args->soft ? "the software key" : "through the detector",
          args->app.c_str());
  const int32_t rc = args->soft ? pkiSoftInitApp(args->app.c_str(), 1, &hDev, &hApp, algName, &symmCode)
                                : pkiInit(args->app.c_str(), &hDev, &hApp, algName, &symmCode);
  if (rc == 0) {
    // One key is taken without a choice: a --key beyond it names no key.
    if (!listOnly && args->keyIndex > 1 && rows.empty()) {
      Close();
      throw Failure{"there is only one key: --key " + std::to_string(args->keyIndex) +
                        " names none (see `ruveduraz keys`)",
                    kExitNoKey};
    }
    Verbose("key opened: %s%s", algName, hApp ? "" : " (without the application)");
    return rc;
  }
  if (quiet) return rc;
  if (rc == PKI_ERR_DIALOG_CANCELLED && !rows.empty()) {
    if (choose >= static_cast<int32_t>(rows.size()))
      throw Failure{"there are only " + std::to_string(rows.size()) + " keys (see `ruveduraz keys`)", kExitNoKey};
    if (choose < 0)
      throw Failure{"there are " + std::to_string(rows.size()) +
                        " keys and none was chosen: give --key N (see `ruveduraz keys`)",
                    kExitNoKey};
  }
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
    if (tries == 0)
      throw Failure{std::string("wrong ") + which + ": it is now locked" +
                        (pinType == 1 ? " (unblock it with `ruveduraz unlock`)" : ""),
                    kExitPin};
    throw Failure{std::string("wrong ") + which + ", " + std::to_string(tries) + (tries == 1 ? " try" : " tries") +
                      " left",
                  kExitPin};
  }
  if (rc == 0x0A000025) {
    if (pinType == 1) throw Failure{"the user PIN is locked: unblock it with `ruveduraz unlock`", kExitPin};
    throw Failure{"the administrator PIN is locked: the key can only be formatted by its issuer", kExitPin};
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
