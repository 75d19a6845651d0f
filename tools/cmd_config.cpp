// `config init` and `config show`: the library's configuration file zorClient.conf.
#include <cstdio>
#include <string>

#include "cli.h"
#include "terminal.h"

namespace cli {

namespace {

// The published factory device-authentication key of the software key
// ("1234567812345678"); a real key's keys come from its issuer.
const char kSoftwareKeyFactoryAuthKey[] = "MTIzNDU2NzgxMjM0NTY3OA==";

// A 16-byte key given as Base64 (throws Usage otherwise).
std::string AuthKeyOpt(const Args& a, const char* name) {
  const std::string v = a.Get(name);
  Bytes b(v.begin(), v.end());
  Bytes decoded = DecodeObject(b);
  if (decoded == b || decoded.size() != 16)
    throw Usage{std::string("--") + name + " needs the Base64 of 16 bytes"};
  return v;
}

// The value of <key> as the library reads it: the first opening tag and the
// first closing tag; false when either is missing.
bool ConfValue(const std::string& text, const std::string& key, std::string& value) {
  const std::string open = "<" + key + ">", close = "</" + key + ">";
  const size_t o = text.find(open), c = text.find(close);
  if (o == std::string::npos || c == std::string::npos || c < o + open.size()) return false;
  value = text.substr(o + open.size(), c - o - open.size());
  return true;
}

int Init(const Args& a) {
  const bool soft = a.flags.count("software-key") != 0;
  if (soft == (a.opts.count("auth-key") != 0))
    throw Usage{"config init needs --software-key or --auth-key (one of them)"};
  if (soft && a.opts.count("maker-key")) throw Usage{"--maker-key goes with --auth-key"};
  const std::string auth = soft ? std::string(kSoftwareKeyFactoryAuthKey) : AuthKeyOpt(a, "auth-key");
  const std::string maker = a.opts.count("maker-key") ? AuthKeyOpt(a, "maker-key") : auth;
  const std::string update = a.opts.count("update-key") ? AuthKeyOpt(a, "update-key") : std::string();
#ifndef _WIN32
  // Without the variable the library reads the file at the filesystem root, which
  // is every user's: said, and done only when asked for.
  if (SystemDrive().empty() && !a.flags.count("system-wide"))
    throw Usage{"RUVEDURAZ_SYSTEM_DRIVE is not set, so the library reads " + ConfigPath() +
                " at the filesystem root, for every user. Set it to a directory of your own (for example "
                "export RUVEDURAZ_SYSTEM_DRIVE=$HOME/.ruveduraz) for every program that uses the library, or give "
                "--system-wide (as root) to write there"};
#endif
  const std::string path = ConfigPath();
  if (FileExists(path) && !a.flags.count("force"))
    throw Failure{"configuration file exists: " + path + " (give --force to replace it)"};
  std::string why;
  const size_t sep = path.find_last_of("/\\");
  const std::string hint = SystemDrive().empty() ? " (RUVEDURAZ_SYSTEM_DRIVE names a directory of your own instead)" : "";
  if (!MakeDirectories(path.substr(0, sep), why))
    throw Failure{"cannot create " + path.substr(0, sep) + ": " + why + hint};
  if (!MakeDirectories(LogDirPath(), why)) throw Failure{"cannot create " + LogDirPath() + ": " + why};
  // Comments name the keys without their tags: the library takes the first tag it finds.
  std::string text =
      "<!-- zorClient.conf: the settings of ruveduraz, written by ruveduraz config init.\n"
      "     Each setting is an element KEY in angle brackets, its value (at most 32 characters)\n"
      "     and the closing element; the first occurrence counts. -->\n"
      "\n<!-- ISLOG: 0 no debug log, any other value appends to vmlogs/vm_log.log. -->\n"
      "<ISLOG>" + std::string(a.flags.count("log") ? "1" : "0") + "</ISLOG>\n"
      "\n<!-- ISUseSM4: 1 device authentication with the library's SM4, otherwise with the key's own cipher. -->\n"
      "<ISUseSM4>1</ISUseSM4>\n"
      "\n<!-- AuthData1: Base64 of the 16-byte device-authentication key of fresh keys" +
      std::string(soft ? " (here the software key's factory key)" : "") + ". -->\n"
      "<AuthData1>" + auth + "</AuthData1>\n"
      "\n<!-- vmAuthData: Base64 of the maker's 16-byte device-authentication key, tried second. -->\n"
      "<vmAuthData>" + maker + "</vmAuthData>\n"
      "\n<!-- ISChangeAuthData: 1 sets the key's device-authentication key to vmAuthData after formatting. -->\n"
      "<ISChangeAuthData>0</ISChangeAuthData>\n"
      "\n<!-- UpdateKeyData: Base64 of the session key that protects imported encryption key pairs;\n"
      "     without it such imports fail. -->\n";
  if (!update.empty()) text += "<UpdateKeyData>" + update + "</UpdateKeyData>\n";
  // The file holds device-authentication keys: for its owner only.
  if (!WritePrivateFile(path, text, why)) throw Failure{"cannot write " + path + ": " + why + hint};
  Status("configuration written to %s", path.c_str());
  Status("log folder %s", LogDirPath().c_str());
  return 0;
}

int Show() {
  const std::string path = ConfigPath();
  if (!FileExists(path)) throw Failure{"configuration file not found: " + path + " (see `ruveduraz config init`)"};
  const Bytes raw = ReadInput(path);
  const std::string text(raw.begin(), raw.end());
  std::fprintf(DataOut(), "configuration: %s\n", path.c_str());
  std::fprintf(DataOut(), "log folder:    %s\n", LogDirPath().c_str());
  static const struct {
    const char* key;
    bool secret;
  } kKeys[] = {{"ISLOG", false},     {"ISUseSM4", false},         {"AuthData1", true},
               {"vmAuthData", true}, {"ISChangeAuthData", false}, {"UpdateKeyData", true}};
  for (const auto& k : kKeys) {
    std::string v;
    std::string shown;
    if (!ConfValue(text, k.key, v)) {
      shown = "(not set)";
    } else if (v.size() > 32) {
      shown = "(too long: the library ignores values over 32 characters)";
    } else if (!k.secret) {
      shown = v;
    } else if (v == kSoftwareKeyFactoryAuthKey) {
      shown = "the software key's factory key";
    } else {
      shown = "*** (set, not shown)";
    }
    std::fprintf(DataOut(), "%-17s %s\n", k.key, ForTerminal(shown).c_str());
  }
  return 0;
}

}  // namespace

int CmdConfig(const Args& a) { return a.sub == "init" ? Init(a) : Show(); }

}  // namespace cli
