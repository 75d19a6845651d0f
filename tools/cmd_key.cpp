// Commands about the key itself: finding keys, PINs, formatting, key pairs and
// containers.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "skf.h"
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

const char* TypeName(int32_t type) {
  return type == 0 ? "empty" : type == 1 ? "RSA" : type == 2 ? "SM2" : "unknown";
}

// Whether the key makes key pairs of the algorithm (its algorithm names as the
// initialisation reported them).
bool KeyOffers(const Session& s, const std::string& alg) {
  const std::string names = s.algName;
  return names.find(alg == "rsa" ? "SGD_RSA" : "SGD_SM2_1") != std::string::npos;
}

void AskToDestroy(const Args& a, const std::string& what, const char* verb) {
  if (a.flags.count("yes")) return;
  std::string answer;
  if (!AskTerminal(what + ".\nType yes to " + verb + " it: ", answer))
    throw Failure{what + "; confirm on a terminal or give --yes"};
  if (answer != "yes") throw Failure{std::string("not ") + (std::string(verb) == "format" ? "formatted" : "deleted")};
}

}  // namespace

std::string ContainerOf(const std::string& label) {
  const size_t first = label.find('_');
  const size_t second = first == std::string::npos ? first : label.find('_', first + 1);
  return second == std::string::npos ? label : label.substr(0, second);
}

void FailWithLabel(Session& s, const std::string& what, long code, const std::string& label) {
  // SAR_FILE_NOT_EXIST is the driver's answer for a missing container and for a
  // missing certificate alike: which one is told.
  if (code == 0x0A000031) {
    const std::string container = ContainerOf(label);
    bool exists = false;
    uint32_t size = 0;
    if (pkiGetContainerNameList(s.hDev, s.hApp, nullptr, &size) == 0)
      for (const std::string& n : ContainerNames(s)) exists = exists || n == container;
    if (!exists)
      throw Failure{what + " failed: the key has no container " + container + " (the label " + label +
                    "'s; see `ruveduraz containers`)"};
    throw Failure{what + " failed: the container " + container + " holds no certificate for " + label +
                  " (see `ruveduraz containers`; write-label writes one)"};
  }
  Fail(what, code);
}

int CmdKeys(Session& s) {
  s.listOnly = true;
  const bool json = s.args->flags.count("json") != 0;
  const int32_t rc = s.Open(true);
  struct Shown {
    std::string alg, serial, label, holder;
    int app;  // 1 the application is there, 0 it is not, -1 not known (a row of the choice)
  };
  std::vector<Shown> keys;
  if (rc == 0) {
    // One key: opened without a choice (the library names the label only in a choice).
    keys.push_back({s.algName, SerialOf(s), "", s.hApp ? Holder(s) : std::string(), s.hApp ? 1 : 0});
  } else if (rc == PKI_ERR_DIALOG_CANCELLED && !s.rows.empty()) {
    for (const Session::Row& r : s.rows) keys.push_back({r.algName, r.serial, r.label, r.subject, -1});
  } else {
    Fail("looking for keys", rc);
  }
  if (json) {
    std::string out = "[";
    for (size_t i = 0; i < keys.size(); ++i) {
      const Shown& k = keys[i];
      out += std::string(i ? ",\n " : "") + "{\"number\": " + std::to_string(i + 1) +
             ", \"algorithms\": " + Json(k.alg) + ", \"serial\": " + Json(Utf8FromGbk(k.serial)) +
             ", \"label\": " + Json(Utf8FromGbk(k.label)) + ", \"holder\": " + Json(Utf8FromGbk(k.holder)) +
             ", \"application\": " + (k.app < 0 ? "null" : k.app ? "true" : "false") + "}";
    }
    std::fprintf(DataOut(), "%s]\n", out.c_str());
    return 0;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    const Shown& k = keys[i];
    std::fprintf(DataOut(), "%zu  %-18s  %-16s  %-16s  %s%s\n", i + 1, k.alg.c_str(), ForTerminal(k.serial).c_str(),
                 ForTerminal(k.label).c_str(), ForTerminal(k.holder).c_str(),
                 k.app ? "" : ("(no application " + s.args->app + ": format it)").c_str());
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
    AskToDestroy(a, what, "format");
    if (!a.flags.count("without-old-admin-pin")) {
      GetSecret(a, "old-admin-pin", "RUVEDURAZ_ADMIN_PIN", "present administrator PIN: ", false, oldAdmin);
      // Verified before the new PINs are asked for: a wrong one is told at once, with
      // the tries left, and nothing is changed.
      try {
        Login(s, 0, oldAdmin);
      } catch (Failure& f) {
        f.what += ": the key was not formatted";
        throw;
      }
    }
  }
  Secret admin, user;
  GetSecret(a, "admin-pin", nullptr, "new administrator PIN: ", true, admin);
  GetSecret(a, "user-pin", nullptr, "new user PIN: ", true, user);
  PKI_HANDLE app = 0;
  const int32_t rc = pkiFormat(s.hDev, a.app.c_str(), oldAdmin.empty() ? nullptr : oldAdmin.c_str(), admin.c_str(),
                               user.c_str(), tries, &app);
  // The library verifies the present administrator PIN before it changes anything.
  if (rc == 0x0A000024) throw Failure{"wrong administrator PIN: the key was not formatted", kExitPin};
  if (rc == 0x0A000025) throw Failure{"the administrator PIN is locked: the key was not formatted", kExitPin};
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
  if (rc) Fail("setting the user PIN", rc);
  Status("new user PIN set with the administrator PIN (unblocked if it was locked; its tries count afresh)");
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
  const std::string alg = Lower(a.Get("alg", "sm2"));
  if (alg != "sm2" && alg != "rsa") throw Usage{"--alg needs sm2 or rsa, not \"" + a.Get("alg") + "\""};
  if (label.size() >= 3 && Lower(label.substr(label.size() - 3)) == "enc")
    throw Usage{"genkey makes signature key pairs; " + label +
                " names an encryption key pair, which comes from its issuer"};
  int32_t bits = 256;
  if (alg == "rsa") {
    bits = NumberOpt(a, "bits", 2048, 1024, 2048);
    if (bits != 1024 && bits != 2048) throw Usage{"--bits needs 1024 or 2048 for RSA"};
  } else if (a.opts.count("bits") && a.Get("bits") != "256") {
    throw Usage{"--bits: SM2 keys have 256 bits (--bits 256, or leave it out)"};
  }
  s.Open();
  RequireApp(s);
  // What can be known before the container goes: the key makes this algorithm,
  // and the user PIN is right.
  if (!KeyOffers(s, alg))
    throw Failure{std::string("the key makes ") + s.algName + " key pairs only, not " +
                  (alg == "rsa" ? "RSA" : "SM2") + ": nothing was changed"};
  Secret pin;
  GetSecret(a, "pin", "RUVEDURAZ_PIN", "user PIN: ", false, pin);
  s.pin = &pin;
  s.pinAnswered = false;
  Login(s, 1, pin);
  const std::string container = ContainerOf(label);
  bool exists = false;
  for (const std::string& n : ContainerNames(s)) exists = exists || n == container;
  if (exists && !a.flags.count("force")) {
    // The pair is generated into the container: it replaces the signature pair
    // (and its certificate goes with it) and leaves the encryption pair. A key
    // that will not put it beside an encryption pair of the other algorithm has
    // the container made afresh, and then all of it goes.
    int32_t type = 0;
    const std::vector<std::string> held = ContainerContents(s, container, &type);
    std::vector<std::string> lost, kept;
    bool encPair = false;
    for (const std::string& h : held) {
      const bool enc = h.find("encryption") != std::string::npos;
      encPair = encPair || h.find("encryption key pair") != std::string::npos;
      (enc ? kept : lost).push_back(h);
    }
    const bool sameAlg = type == (alg == "rsa" ? 1 : 2);
    if (encPair && !sameAlg)
      throw Failure{"the container " + container + " holds " + Join(held) + ": the key puts no " +
                    (alg == "rsa" ? "RSA" : "SM2") + " pair beside an encryption key pair of another algorithm, " +
                    "so the container is made afresh and all of it is lost; give --force to do so"};
    if (!lost.empty())
      throw Failure{"the container " + container + " holds " + Join(lost) +
                    ": the new key pair replaces the signature key pair, and its certificate goes with it" +
                    (kept.empty() ? std::string() : " (" + Join(kept) + " stay)") + "; give --force to do so"};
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
  if (rc) FailWithLabel(s, "reading the public key", rc, label);
  Bytes buf(static_cast<size_t>(pub.length > 0 ? pub.length : 1024));
  pub.value = buf.data();
  pub.length = static_cast<int32_t>(buf.size());
  rc = pkiGetPublicKey(s.hDev, s.hApp, label.c_str(), &pub);
  if (rc) FailWithLabel(s, "reading the public key", rc, label);
  buf.resize(static_cast<size_t>(pub.length));
  WriteResult(*s.args, buf, "public key", "PUBLIC KEY");
  return 0;
}

int CmdContainers(Session& s) {
  s.Open();
  RequireApp(s);
  const bool json = s.args->flags.count("json") != 0;
  const std::vector<std::string> names = ContainerNames(s);
  if (names.empty() && !json) Status("no containers in %s", s.args->app.c_str());
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    int32_t type = 0;
    const std::vector<std::string> held = ContainerContents(s, name, &type);
    if (json) {
      std::string list;
      for (const std::string& h : held) list += (list.empty() ? "" : ", ") + Json(h);
      out += std::string(i ? ",\n " : "") + "{\"name\": " + Json(Utf8FromGbk(name)) + ", \"type\": " +
             Json(type == -1 ? "unknown" : TypeName(type)) + ", \"reachable\": " + (type == -1 ? "false" : "true") +
             ", \"holds\": [" + list + "]}";
      continue;
    }
    std::string line = ForTerminal(name) + "  " + (type == -1 || type > 2 || type < 0 ? "?" : TypeName(type));
    if (type == -1) line += "  (not reachable through a label: more than one underscore)";
    for (const std::string& h : held) line += "\n    " + h;
    std::fprintf(DataOut(), "%s\n", line.c_str());
  }
  if (json) std::fprintf(DataOut(), "%s]\n", out.c_str());
  return 0;
}

int CmdDeleteContainer(Session& s) {
  const Args& a = *s.args;
  if (!a.opts.count("label") || a.Get("label").empty()) throw Usage{"delete-container needs --label"};
  const std::string label = a.Get("label");
  const std::string container = ContainerOf(label);
  s.Open();
  RequireApp(s);
  bool exists = false;
  for (const std::string& n : ContainerNames(s)) exists = exists || n == container;
  if (!exists) throw Failure{"the key has no container " + container + " (see `ruveduraz containers`)"};
  // The interface has no call that only deletes a container: the key's driver does it.
  // The handles the library hands out are the driver's own.
  auto del = reinterpret_cast<PFN_SKF_DeleteContainer>(
      a.soft ? LoadedModuleEntry("VMSOFTTOGM", "SKF_DeleteContainer") : nullptr);
  if (!del)
    throw Failure{"delete-container needs the key's own driver, which the tool knows for the software key "
                  "(--soft) only: nothing was deleted"};
  Secret pin;
  GetSecret(a, "pin", "RUVEDURAZ_PIN", "user PIN: ", false, pin);
  s.pin = &pin;
  Login(s, 1, pin);
  const std::vector<std::string> held = ContainerContents(s, container, nullptr);
  AskToDestroy(a,
               "the container " + container + " holds " + (held.empty() ? std::string("nothing") : Join(held)) +
                   ": deleting it loses them",
               "delete");
  std::string name = container;
  const ULONG rv = del(reinterpret_cast<HAPPLICATION>(s.hApp), &name[0]);
  if (rv != SAR_OK) Fail("deleting the container " + container, static_cast<long>(rv));
  Status("container %s deleted", container.c_str());
  return 0;
}

}  // namespace cli
