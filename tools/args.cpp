// The command line of `ruveduraz`: the commands, their options and their help.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace cli {

namespace {

struct CommandSpec {
  const char* name;
  const char* values;  // options that take a value, space-separated
  const char* flags;   // options without a value
  const char* help;
};

// Options of every command; --pin and --pin-file give the user PIN.
const char kGlobalValues[] = "app key pin pin-file";
const char kGlobalFlags[] = "soft help";

const CommandSpec kCommands[] = {
    {"keys", "", "",
     "usage: ruveduraz keys\n"
     "  Lists the keys: number (for --key), algorithms, serial number, label (when there are\n"
     "  several), licence holder.\n"},
    {"serial", "", "",
     "usage: ruveduraz serial\n"
     "  Prints the serial number of the key.\n"},
    {"login", "admin-pin admin-pin-file", "admin",
     "usage: ruveduraz login [--admin]\n"
     "  Verifies the user PIN (--pin, --pin-file, RUVEDURAZ_PIN or asked), or with --admin\n"
     "  the administrator PIN (--admin-pin, --admin-pin-file, RUVEDURAZ_ADMIN_PIN or asked).\n"},
    {"format", "admin-pin admin-pin-file user-pin user-pin-file old-admin-pin old-admin-pin-file tries",
     "yes without-old-admin-pin",
     "usage: ruveduraz format [--admin-pin NEW] [--user-pin NEW] [--tries N] [--old-admin-pin OLD] [--yes]\n"
     "  Re-creates the application (--app) after device authentication with the keys of\n"
     "  zorClient.conf, with new administrator and user PINs (asked twice when not given)\n"
     "  and N tries for each (default 6).\n"
     "  A key that holds the application loses everything in it: the command asks for\n"
     "  confirmation on the terminal and refuses without one unless --yes is given, and it\n"
     "  needs the present administrator PIN (--old-admin-pin, --old-admin-pin-file,\n"
     "  RUVEDURAZ_ADMIN_PIN or asked). --without-old-admin-pin formats through device\n"
     "  authentication alone (the issuer's recovery path for a forgotten PIN).\n"},
    {"unlock", "admin-pin admin-pin-file new-pin new-pin-file", "",
     "usage: ruveduraz unlock [--admin-pin PIN] [--new-pin NEW]\n"
     "  Unblocks the user PIN with the administrator PIN and sets the new user PIN\n"
     "  (both asked when not given; the new one twice).\n"},
    {"set-pin", "admin-pin admin-pin-file new-pin new-pin-file", "admin",
     "usage: ruveduraz set-pin [--admin] [--new-pin NEW]\n"
     "  Changes the user PIN (the present one from --pin, --pin-file, RUVEDURAZ_PIN or\n"
     "  asked), or with --admin the administrator PIN (the present one from --admin-pin,\n"
     "  --admin-pin-file, RUVEDURAZ_ADMIN_PIN or asked). The new PIN is asked twice when\n"
     "  not given.\n"},
    {"genkey", "label alg bits out", "force pem base64",
     "usage: ruveduraz genkey [--label LABEL] [--alg sm2|rsa] [--bits 1024|2048] [--out FILE|-] [--pem] [--force]\n"
     "  Generates a signature key pair on the key in the label's container (default\n"
     "  LAB_USERCERT_SIG, container LAB_USERCERT) and writes its public key. A container\n"
     "  that holds key pairs or certificates is replaced (and they are lost) only with --force.\n"},
    {"pubkey", "label out", "pem base64",
     "usage: ruveduraz pubkey [--label LABEL] [--out FILE|-] [--pem]\n"
     "  The public key of a container: the encryption key for a label ending in ENC,\n"
     "  else the signature key.\n"},
    {"containers", "", "",
     "usage: ruveduraz containers\n"
     "  Lists the containers with their type and the key pairs and certificates they hold.\n"},
    {"labels", "", "",
     "usage: ruveduraz labels\n"
     "  Lists what read-label and delete-label accept: each file as --label and --type,\n"
     "  and the licence certificates in the container LAB_USERCERT.\n"},
    {"read-label", "label type out", "pem base64",
     "usage: ruveduraz read-label --label LABEL [--type 0..3] [--out FILE|-] [--pem]\n"
     "  Reads a file (type 0 LBL_CONFIG_, 1 LBL_CERT_, 2 LBL_KEY_, 3 LBL_OTHER_; default 3)\n"
     "  or a licence certificate (LAB_USERCERT_SIG / LAB_USERCERT_ENC, type 1 by default).\n"},
    {"write-label", "label type in", "",
     "usage: ruveduraz write-label --label LABEL [--type 0..3] --in FILE|-\n"
     "  Writes a file, or a licence certificate (DER, PEM or Base64; it must carry the\n"
     "  public key of its container). Needs the user PIN.\n"},
    {"delete-label", "label type", "",
     "usage: ruveduraz delete-label --label LABEL [--type 0..3]\n"
     "  Deletes a file. The licence certificates are not files: write-label replaces them,\n"
     "  genkey --force removes them with their container.\n"},
    {"info", "cert label", "xml",
     "usage: ruveduraz info (--cert FILE|- | --label LABEL) [--xml]\n"
     "  Shows a certificate (DER, PEM or Base64, or a licence certificate on the key):\n"
     "  subject, issuer, serial number, validity, key, SHA-256 fingerprint, extensions.\n"
     "  --xml prints the library's XML form instead.\n"},
    {"sign", "in out type digest label", "pem base64",
     "usage: ruveduraz sign --in FILE|- [--out FILE|-] [--type 0..3] [--digest NAME] [--label LABEL] [--pem]\n"
     "  Signs the data with the key of the label (default LAB_USERCERT_SIG). Types, as the\n"
     "  library writes them:\n"
     "    0  the raw signature                         digests sm3, sha1, sha256\n"
     "    1  PKCS#7 signedData: data, no certificate   digests sm3, sha1\n"
     "    2  PKCS#7 signedData: certificate, no data   digests sm3, sha1\n"
     "    3  PKCS#7 signedData: data and certificate   digests sm3, sha1 (the default)\n"
     "  The default digest is sm3.\n"},
    {"verify", "in sig type digest cert label", "",
     "usage: ruveduraz verify --sig FILE|- [--in FILE|-] [--type 0..3] [--digest NAME] [--cert FILE | --label LABEL]\n"
     "  Verifies what sign wrote (DER, PEM or Base64). The signed data (--in) is needed for\n"
     "  types 0 and 2; the certificate is --cert, else the licence certificate of --label\n"
     "  (default LAB_USERCERT_SIG) on the key. Digests as for sign (type 0 only).\n"},
    {"config", "auth-key maker-key update-key", "software-key force log",
     "usage: ruveduraz config init (--software-key | --auth-key BASE64 [--maker-key BASE64])\n"
     "                             [--update-key BASE64] [--log] [--force]\n"
     "       ruveduraz config show\n"
     "  init writes a commented zorClient.conf where the library reads it, and the vmlogs\n"
     "  folder: --software-key for the software key's factory device-authentication key,\n"
     "  or the keys given (16 bytes each, Base64); --log switches the debug log on; an\n"
     "  existing file is replaced only with --force.\n"
     "  show prints the path and the settings, keys masked.\n"},
};

const char kMainHelp[] =
    "usage: ruveduraz [options] COMMAND [command options]\n"
    "\n"
    "Options (before or after the command):\n"
    "  --app NAME        application on the key (default DZYYZZ_APP)\n"
    "  --key N           with several keys, take the N-th of `keys` instead of asking\n"
    "  --soft            the software key, without asking the detector\n"
    "  --pin PIN         the user PIN; visible to other local users (in the process list):\n"
    "                    prefer --pin-file FILE (its first line) or RUVEDURAZ_PIN; without\n"
    "                    any of them the PIN is asked on the terminal without echo\n"
    "  --help            this text; COMMAND --help: the command's own\n"
    "\n"
    "Commands:\n"
    "  keys                       the keys and their licence holders\n"
    "  serial                     serial number of the key\n"
    "  login [--admin]            verify the user (or administrator) PIN\n"
    "  format                     re-create the application with new PINs\n"
    "  unlock                     unblock the user PIN with the administrator PIN\n"
    "  set-pin [--admin]          change the user (or administrator) PIN\n"
    "  genkey                     generate a signature key pair\n"
    "  pubkey                     public key of a container\n"
    "  containers                 containers, their key pairs and certificates\n"
    "  labels                     files and licence certificates by label\n"
    "  read-label, write-label, delete-label\n"
    "                             files and licence certificates\n"
    "  info                       a certificate in human form (or --xml)\n"
    "  sign, verify               signatures (raw or PKCS#7)\n"
    "  config init | config show  the library's configuration file\n"
    "\n"
    "Administrator PINs come from --admin-pin, --admin-pin-file FILE, RUVEDURAZ_ADMIN_PIN\n"
    "or the terminal. Every FILE may be - (standard input, or standard output for --out).\n"
    "Certificates, public keys and signatures are read as DER, PEM or Base64; --pem writes\n"
    "PEM. Status lines go to standard error.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

bool InList(const char* list, const std::string& name) {
  const size_t n = name.size();
  for (const char* p = list; *p;) {
    const char* e = std::strchr(p, ' ');
    const size_t len = e ? static_cast<size_t>(e - p) : std::strlen(p);
    if (len == n && std::strncmp(p, name.c_str(), n) == 0) return true;
    if (!e) break;
    p = e + 1;
  }
  return false;
}

}  // namespace

Args::~Args() {
  for (auto& kv : opts)
    if (kv.first.find("pin") != std::string::npos) Wipe(kv.second);
}

std::string Args::Get(const std::string& name, const std::string& def) const {
  auto it = opts.find(name);
  return it == opts.end() ? def : it->second;
}

std::string HelpText(const std::string& command) {
  const CommandSpec* c = FindCommand(command);
  return c ? std::string(c->help) : std::string(kMainHelp);
}

bool ParseInt(const std::string& text, long long min, long long max, int32_t& value) {
  size_t p = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  int base = 10;
  if (text.size() > p + 2 && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X')) base = 16;
  const size_t digits = base == 16 ? p + 2 : p;
  if (digits >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[digits]))) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, base);
  if (errno != 0 || end != text.c_str() + text.size() || v < min || v > max) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t NumberOpt(const Args& a, const char* name, int32_t def, long long min, long long max) {
  auto it = a.opts.find(name);
  if (it == a.opts.end()) return def;
  int32_t v = 0;
  if (ParseInt(it->second, min, max, v)) return v;
  const std::string range = min == INT32_MIN && max == INT32_MAX
                                ? std::string("a whole number")
                                : "a number from " + std::to_string(min) + " to " + std::to_string(max);
  throw Usage{std::string("--") + name + " needs " + range + ", not \"" + it->second + "\""};
}

void ParseArgs(int argc, char** argv, Args& a) {
  // One pass: before the command only the global options are known; from the
  // command on, its own too. A value option takes the next argument whatever it is.
  const CommandSpec* spec = nullptr;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h") arg = "--help";
    if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0) {
      if (words.empty()) {
        spec = FindCommand(arg);
        if (!spec) throw Usage{"unknown command " + arg};
      }
      words.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    const size_t eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const bool takesValue = InList(kGlobalValues, name) || (spec && InList(spec->values, name));
    const bool isFlag = InList(kGlobalFlags, name) || (spec && InList(spec->flags, name));
    if (takesValue) {
      if (!inlineValue) {
        if (i + 1 >= argc) throw Usage{"--" + name + " needs a value"};
        value = argv[++i];
      }
      a.opts[name].swap(value);
    } else if (isFlag) {
      if (inlineValue) throw Usage{"--" + name + " takes no value"};
      a.flags.insert(name);
    } else if (!spec) {
      throw Usage{"unknown option --" + name + (words.empty() ? " (command options follow the command)" : "")};
    } else {
      throw Usage{"unknown option --" + name + " for " + spec->name};
    }
    Wipe(value);
  }
  a.help = a.flags.count("help") != 0;
  a.soft = a.flags.count("soft") != 0;
  if (words.empty()) {
    if (a.help) return;
    throw Usage{"no command given"};
  }
  a.command = words.front();
  size_t used = 1;
  if (a.command == "config") {
    if (words.size() > 1) {
      a.sub = words[1];
      used = 2;
      if (a.sub != "init" && a.sub != "show") throw Usage{"config needs init or show, not " + a.sub};
    } else if (!a.help) {
      throw Usage{"config needs init or show"};
    }
  }
  if (words.size() > used) throw Usage{"unexpected argument " + words[used]};
  if (a.opts.count("app")) a.app = a.opts["app"];
  if (a.opts.count("key") && !ParseInt(a.opts["key"], 1, INT32_MAX, a.keyIndex))
    throw Usage{"--key needs a number from 1 to " + std::to_string(INT32_MAX) + ", not \"" + a.opts["key"] + "\""};
}

}  // namespace cli
