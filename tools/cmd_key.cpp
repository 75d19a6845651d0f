// Commands about the key itself: finding keys, PINs, formatting, key pairs and
// containers.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "terminal.h"

namespace cli {

namespace {

std::string SerialOf(Session& s) {
  char serial[64] = {0};
  int32_t len = 0;
  if (pkiGetDevSerialNumber(s.hDev, s.hApp, serial, &len) != 0) return "?";
  std::string text(serial);
  const size_t bar = text.find("||");  // the key's reserved text follows
  return bar == std::string::npos ? text : text.substr(0, bar);
}

void UserPin(Session& s, Secret& pin) {
  GetSecret(*s.args, "pin", "RUVEDURAZ_PIN", "user PIN: ", false, pin);
  s.pin = &pin;
}

void AdminPin(Session& s, Secret& pin) {
  GetSecret(*s.args, "admin-pin", "RUVEDURAZ_ADMIN_PIN", "administrator PIN: ", false, pin);
}

std::vector<std::string> NameList(const char* data, size_t size) {
  std::vector<std::string> names;
  for (size_t p = 0; p < size;) {
    const size_t n = strnlen(data + p, size - p);
    if (n == 0) break;
    names.emplace_back(data + p, n);
    p += n + 1;
  }
  return names;
}

// The container a label names: the label cut before its second underscore.
std::string ContainerOf(const std::string& label) {
  const size_t first = label.find('_');
  const size_t second = first == std::string::npos ? first : label.find('_', first + 1);
  return second == std::string::npos ? label : label.substr(0, second);
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? (i + 1 == parts.size() ? " and " : ", ") : "") + parts[i];
  return out;
}

std::vector<std::string> ContainerNames(Session& s) {
  uint32_t size = 0;
  int32_t rc = pkiGetContainerNameList(s.hDev, s.hApp, nullptr, &size);
  if (rc) Fail("listing the containers", rc);
  std::vector<char> buf(size + 2, 0);
  rc = pkiGetContainerNameList(s.hDev, s.hApp, buf.data(), &size);
  if (rc) Fail("listing the containers", rc);
  return NameList(buf.data(), size < buf.size() ? size : buf.size());
}

// What a container holds, as far as labels reach it: its key pairs and, for
// LAB_USERCERT, the licence certificates.
std::vector<std::string> ContainerContents(Session& s, const std::string& container, int32_t* typeOut) {
  std::vector<std::string> held;
  const std::string sig = container + "_SIG";
  const std::string enc = container + "_ENC";
  // Labels reach a container only when its name has at most one underscore.
  const bool reachable = ContainerOf(container) == container;
  const std::string sigLabel = ContainerOf(sig) == container ? sig : container;
  int32_t type = reachable ? pkiGetContainerType(s.hDev, s.hApp, sigLabel.c_str()) : -1;
  if (typeOut) *typeOut = type;
  if (type == 1 || type == 2) {
    const char* kind = type == 1 ? "RSA" : "SM2";
    PKI_DATA pub = {0, nullptr};
    unsigned char buf[1024];
    pub.value = buf;
    pub.length = sizeof buf;
    if (pkiGetPublicKey(s.hDev, s.hApp, sigLabel.c_str(), &pub) == 0)
      held.push_back(std::string("the ") + kind + " signature key pair");
    pub.length = sizeof buf;
    if (ContainerOf(enc) == container && pkiGetPublicKey(s.hDev, s.hApp, enc.c_str(), &pub) == 0)
      held.push_back(std::string("the ") + kind + " encryption key pair");
  }
  if (container == "LAB_USERCERT") {
    for (const char* label : {"LAB_USERCERT_SIG", "LAB_USERCERT_ENC"}) {
      int32_t rc = 0;
      if (!ReadLabelBytes(s, label, 1, rc).empty() && rc == 0)
        held.push_back(std::string("the ") + (std::strstr(label, "SIG") ? "signature" : "encryption") +
                       " licence certificate (" + label + ")");
    }
  }
  if (type != 0 && type != 1 && type != 2 && type != -1) held.push_back("contents of unknown kind");
  return held;
}

}  // namespace

int CmdKeys(Session& s) {
  s.listOnly = true;
  const int32_t rc = s.Open(true);
  if (rc == 0) {
    // One key: opened without a choice.
    const std::string holder = s.hApp ? Holder(s) : std::string();
    std::fprintf(DataOut(), "1  %-18s  %-16s  %-16s  %s%s\n", s.algName, SerialOf(s).c_str(), "",
                ForTerminal(holder).c_str(), s.hApp ? "" : ("(no application " + s.args->app + ": format it)").c_str());
    return 0;
  }
  if (rc != PKI_ERR_DIALOG_CANCELLED || s.rows.empty()) Fail("looking for keys", rc);
  // Several keys: the rows of the choice name them (the label only is not known of a lone key).
  const std::vector<Session::Row>& rows = s.rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::fprintf(DataOut(), "%zu  %-18s  %-16s  %-16s  %s\n", i + 1, rows[i].algName.c_str(),
                 ForTerminal(rows[i].serial).c_str(), ForTerminal(rows[i].label).c_str(),
                 ForTerminal(rows[i].subject).c_str());
  }
  return 0;
}

int CmdSerial(Session& s) {
  s.Open();
  std::fprintf(DataOut(), "%s\n", SerialOf(s).c_str());
  return 0;
}

int CmdLogin(Session& s) {
  s.Open();
  RequireApp(s);
  Secret pin;
  const bool admin = s.args->flags.count("admin") != 0;
  if (admin)
    AdminPin(s, pin);
  else
    UserPin(s, pin);
  Login(s, admin ? 0 : 1, pin);
  Status("%s verified", admin ? "administrator PIN" : "user PIN");
  return 0;
}

int CmdFormat(Session& s) {
  const Args& a = *s.args;
  const int32_t tries = NumberOpt(a, "tries", 6, 1, 255);
  s.Open();
  Secret oldAdmin;
  if (s.hApp != 0) {
    const size_t containers = ContainerNames(s).size();
    uint32_t len = 0;
    std::vector<unsigned char> files(1024, 0);
    len = static_cast<uint32_t>(files.size());
    const size_t fileCount =
        pkiReadLabelList(s.hDev, s.hApp, 0, files.data(), &len) == 0
            ? NameList(reinterpret_cast<const char*>(files.data()), len < files.size() ? len : files.size()).size()
            : 0;
    const std::string what = "the key " + SerialOf(s) + " holds the application " + a.app + " (" +
                             std::to_string(containers) + " containers, " + std::to_string(fileCount) +
                             " files): formatting deletes it with all its key pairs, certificates and files";
    if (!a.flags.count("yes")) {
      std::string answer;
      if (!AskTerminal(what + ".\nType yes to format it: ", answer))
        throw Failure{what + "; confirm on a terminal or give --yes"};
      if (answer != "yes") throw Failure{"not formatted"};
    }
    if (!a.flags.count("without-old-admin-pin"))
      GetSecret(a, "old-admin-pin", "RUVEDURAZ_ADMIN_PIN", "present administrator PIN: ", false, oldAdmin);
  }
  Secret admin, user;
  GetSecret(a, "admin-pin", nullptr, "new administrator PIN: ", true, admin);
  GetSecret(a, "user-pin", nullptr, "new user PIN: ", true, user);
  PKI_HANDLE app = 0;
  const int32_t rc = pkiFormat(s.hDev, a.app.c_str(), oldAdmin.empty() ? nullptr : oldAdmin.c_str(), admin.c_str(),
                               user.c_str(), tries, &app);
  // The library verifies the present administrator PIN before it changes anything.
  if (rc == 0x0A000024) throw Failure{"wrong administrator PIN: the key was not formatted"};
  if (rc == 0x0A000025) throw Failure{"the administrator PIN is locked: the key was not formatted"};
  if (rc) Fail("formatting", rc);
  s.hApp = app;
  Status("application %s created (%d tries for each PIN)", a.app.c_str(), tries);
  return 0;
}

int CmdUnlock(Session& s) {
  s.Open();
  RequireApp(s);
  Secret admin, fresh;
  AdminPin(s, admin);
  Login(s, 0, admin);
  GetSecret(*s.args, "new-pin", nullptr, "new user PIN: ", true, fresh);
  const int32_t rc = pkiUnlock(s.hDev, s.hApp, admin.c_str(), fresh.c_str());
  if (rc) Fail("unblocking the user PIN", rc);
  Status("user PIN unblocked and set");
  return 0;
}

int CmdSetPin(Session& s) {
  s.Open();
  RequireApp(s);
  const bool admin = s.args->flags.count("admin") != 0;
  Secret old, fresh;
  if (admin)
    AdminPin(s, old);
  else
    UserPin(s, old);
  Login(s, admin ? 0 : 1, old);
  GetSecret(*s.args, "new-pin", nullptr, admin ? "new administrator PIN: " : "new user PIN: ", true, fresh);
  // The library verifies the new PIN afterwards: answered with the new one.
  s.pin = &fresh;
  s.pinAnswered = false;
  const int32_t rc = pkiSetPin(s.hDev, s.hApp, admin ? 0 : 1, fresh.c_str(), old.c_str());
  if (rc) Fail(admin ? "changing the administrator PIN" : "changing the user PIN", rc);
  Status("%s changed", admin ? "administrator PIN" : "user PIN");
  return 0;
}

int CmdGenKey(Session& s) {
  const Args& a = *s.args;
  const std::string label = a.Get("label", "LAB_USERCERT_SIG");
  const std::string alg = a.Get("alg", "sm2");
  if (alg != "sm2" && alg != "rsa") throw Usage{"--alg needs sm2 or rsa, not \"" + alg + "\""};
  int32_t bits = 256;
  if (alg == "rsa") {
    bits = NumberOpt(a, "bits", 2048, 1024, 2048);
    if (bits != 1024 && bits != 2048) throw Usage{"--bits needs 1024 or 2048 for RSA"};
  } else if (a.opts.count("bits") && NumberOpt(a, "bits", 256, 256, 256) != 256) {
    throw Usage{"--bits: SM2 keys have 256 bits"};
  }
  Secret pin;
  OpenAsUser(s, pin);
  const std::string container = ContainerOf(label);
  bool exists = false;
  for (const std::string& n : ContainerNames(s)) exists = exists || n == container;
  if (exists && !a.flags.count("force")) {
    const std::vector<std::string> held = ContainerContents(s, container, nullptr);
    if (!held.empty())
      throw Failure{"the container " + container + " holds " + Join(held) +
                    ": a new key pair replaces the container and they are lost; give --force to do so"};
  }
  const char* algText = alg == "rsa" ? "SGD_RSA" : "SGD_SM2_1";
  PKI_DATA pub = {0, nullptr};
  int32_t rc = pkiGenRsaKeyInDevice(s.hDev, s.hApp, label.c_str(), pin.c_str(), bits, &pub, algText);
  if (rc) Fail("generating the key pair", rc);
  Bytes buf(static_cast<size_t>(pub.length > 0 ? pub.length : 1024));
  pub.value = buf.data();
  pub.length = static_cast<int32_t>(buf.size());
  rc = pkiGenRsaKeyInDevice(s.hDev, s.hApp, label.c_str(), pin.c_str(), bits, &pub, algText);
  if (rc) Fail("generating the key pair", rc);
  buf.resize(static_cast<size_t>(pub.length));
  Status("%s key pair generated in the container %s", alg == "rsa" ? "RSA" : "SM2", container.c_str());
  WriteResult(a, buf, "public key", "PUBLIC KEY");
  return 0;
}

int CmdPubKey(Session& s) {
  s.Open();
  RequireApp(s);
  const std::string label = s.args->Get("label", "LAB_USERCERT_SIG");
  PKI_DATA pub = {0, nullptr};
  int32_t rc = pkiGetPublicKey(s.hDev, s.hApp, label.c_str(), &pub);
  if (rc) Fail("reading the public key", rc);
  Bytes buf(static_cast<size_t>(pub.length > 0 ? pub.length : 1024));
  pub.value = buf.data();
  pub.length = static_cast<int32_t>(buf.size());
  rc = pkiGetPublicKey(s.hDev, s.hApp, label.c_str(), &pub);
  if (rc) Fail("reading the public key", rc);
  buf.resize(static_cast<size_t>(pub.length));
  WriteResult(*s.args, buf, "public key", "PUBLIC KEY");
  return 0;
}

int CmdContainers(Session& s) {
  s.Open();
  RequireApp(s);
  const std::vector<std::string> names = ContainerNames(s);
  if (names.empty()) Status("no containers in %s", s.args->app.c_str());
  for (const std::string& name : names) {
    int32_t type = 0;
    const std::vector<std::string> held = ContainerContents(s, name, &type);
    const char* kind = type == 0 ? "empty" : type == 1 ? "RSA" : type == 2 ? "SM2" : "?";
    std::string line = ForTerminal(name) + "  " + kind;
    if (type == -1) line += "  (not reachable through a label: more than one underscore)";
    for (const std::string& h : held) line += "\n    " + h;
    std::fprintf(DataOut(), "%s\n", line.c_str());
  }
  return 0;
}

}  // namespace cli
