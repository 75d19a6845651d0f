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
const char kGlobalFlags[] = "soft help quiet verbose version";

#define RUV_DIGESTS "sm3, sha1 or sha256 (any case; default sm3)"
#define RUV_NEEDS_KEY                                                                 \
  "  A key must be plugged in (or --soft): the key does the arithmetic, even when\n" \
  "  the certificate is a file.\n"

const CommandSpec kCommands[] = {
    {"keys", "", "json",
     "usage: ruveduraz keys [--json]\n"
     "  Lists the keys: number (for --key), algorithms, serial number, label, licence\n"
     "  holder. --json: an array of {\"number\", \"algorithms\", \"serial\", \"label\",\n"
     "  \"holder\", \"application\"} (application false: the key lacks --app; null: not known,\n"
     "  for the keys of a choice).\n"},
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
     "  RUVEDURAZ_ADMIN_PIN or asked), verified before the new PINs are asked for.\n"
     "  --without-old-admin-pin formats through device authentication alone (the\n"
     "  issuer's recovery path for a forgotten PIN).\n"},
    {"unlock", "admin-pin admin-pin-file new-pin new-pin-file", "",
     "usage: ruveduraz unlock [--admin-pin PIN] [--new-pin NEW]\n"
     "  Sets a new user PIN with the administrator PIN, which unblocks a locked one and\n"
     "  counts its tries afresh (both asked when not given; the new one twice).\n"},
    {"set-pin", "admin-pin admin-pin-file new-pin new-pin-file", "admin",
     "usage: ruveduraz set-pin [--admin] [--new-pin NEW]\n"
     "  Changes the user PIN (the present one from --pin, --pin-file, RUVEDURAZ_PIN or\n"
     "  asked), or with --admin the administrator PIN (the present one from --admin-pin,\n"
     "  --admin-pin-file, RUVEDURAZ_ADMIN_PIN or asked). The new PIN is asked twice when\n"
     "  not given.\n"},
    {"genkey", "label alg bits out", "force pem base64",
     "usage: ruveduraz genkey [--label LABEL] [--alg sm2|rsa] [--bits 1024|2048] [--out FILE|-] [--pem] [--force]\n"
     "  Generates a signature key pair on the key in the label's container (default\n"
     "  LAB_USERCERT_SIG, container LAB_USERCERT) and writes its public key. RSA keys\n"
     "  have 1024 or 2048 bits (default 2048), SM2 keys 256. The pair is generated into\n"
     "  the container: it replaces the signature key pair, whose certificate no longer\n"
     "  fits it (the software key drops it), and the encryption key pair and its\n"
     "  certificate stay. A key that will not generate there (the software key: beside\n"
     "  an encryption pair of the other algorithm) has the container made afresh, and\n"
     "  all it held is lost. What would be lost goes only with --force, and only once\n"
     "  the key is known to make the pair (its algorithms, the user PIN).\n"
     "  Encryption key pairs come from their issuer: a label ending in ENC is refused.\n"},
    {"pubkey", "label out", "pem base64",
     "usage: ruveduraz pubkey [--label LABEL] [--out FILE|-] [--pem]\n"
     "  The public key of a container: the encryption key for a label ending in ENC,\n"
     "  else the signature key.\n"},
    {"containers", "", "json",
     "usage: ruveduraz containers [--json]\n"
     "  Lists the containers with their type and the key pairs and certificates they hold.\n"
     "  --json: an array of {\"name\", \"type\" (\"empty\", \"RSA\", \"SM2\", \"unknown\"),\n"
     "  \"reachable\", \"holds\" (texts)}.\n"},
    {"labels", "", "json",
     "usage: ruveduraz labels [--json]\n"
     "  Lists what read-label and delete-label accept: each file as --label and --type,\n"
     "  and the licence certificates in the container LAB_USERCERT.\n"
     "  --json: an array of {\"label\", \"type\" (0..3, null without a type prefix),\n"
     "  \"file\", \"size\" (null when unknown), \"kind\" (\"file\", \"licence certificate\",\n"
     "  \"hidden\", \"no prefix\")}.\n"},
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
     "  delete-container removes them with their container.\n"},
    {"delete-container", "label", "yes",
     "usage: ruveduraz delete-container --label LABEL [--yes]\n"
     "  Deletes the label's container (LAB_USERCERT_SIG: LAB_USERCERT) with its key pairs\n"
     "  and certificates, after the user PIN. It names what would be lost and asks for\n"
     "  confirmation on the terminal (--yes without one). Needs the key's driver: the\n"
     "  software key (--soft), or a detector that names one driver.\n"},
    {"info", "cert label", "xml json",
     "usage: ruveduraz info (--cert FILE|- | --label LABEL) [--xml | --json]\n"
     "  Shows a certificate (DER, PEM or Base64, or a licence certificate on the key):\n"
     "  subject, issuer, serial number, validity, key, SHA-256 fingerprint, extensions.\n"
     "  --xml prints the library's XML form instead; --json an object {\"subject\",\n"
     "  \"issuer\", \"serial\", \"version\", \"not_before\", \"not_after\", \"validity\",\n"
     "  \"signature_algorithm\", \"key\", \"sha256\", \"extensions\": [{\"oid\", \"name\",\n"
     "  \"critical\", \"value\"}]}.\n"},
    {"sign", "in out type digest label", "pem base64",
     "usage: ruveduraz sign --in FILE|- [--out FILE|-] [--type 0..3] [--digest NAME] [--label LABEL] [--pem]\n"
     "  Signs the data with the key of the label (default LAB_USERCERT_SIG). Types, as the\n"
     "  library writes them:\n"
     "    0  the raw signature\n"
     "    1  PKCS#7 signedData: data, no certificate\n"
     "    2  PKCS#7 signedData: certificate, no data\n"
     "    3  PKCS#7 signedData: data and certificate (the default)\n"
     "  Digests: " RUV_DIGESTS ". A PKCS#7 message names the certificate\n"
     "  LAB_USERCERT_SIG, which must certify the label's key pair.\n"},
    {"verify", "in sig type digest cert label", "",
     "usage: ruveduraz verify --sig FILE|- [--in FILE|-] [--type 0..3] [--digest NAME] [--cert FILE | --label LABEL]\n"
     "  Verifies what sign wrote (DER, PEM or Base64). The signed data (--in) is needed for\n"
     "  types 0 and 2; the certificate is --cert, else the licence certificate of --label\n"
     "  (default LAB_USERCERT_SIG) on the key. Digests as for sign (type 0 only).\n"
     RUV_NEEDS_KEY
     "  Exit status 3 when the signature does not verify.\n"},
    {"extract", "sig type cert label out", "",
     "usage: ruveduraz extract --sig FILE|- [--type 1|3] [--cert FILE | --label LABEL] [--out FILE|-]\n"
     "  Verifies a PKCS#7 message that carries its data (type 1 or 3, default 3) and\n"
     "  writes the signed content (standard output without --out). The certificate of\n"
     "  type 1 is --cert, else the licence certificate of --label (default\n"
     "  LAB_USERCERT_SIG).\n" RUV_NEEDS_KEY
     "  Exit status 3, and nothing written, when it does not verify.\n"},
    {"req", "label subject types digest out", "pem base64",
     "usage: ruveduraz req --subject NAME [--types CODES] [--label LABEL] [--digest NAME] [--out FILE|-] [--pem]\n"
     "  A PKCS#10 certificate request for the label's key pair (default LAB_USERCERT_SIG),\n"
     "  signed on the key (user PIN). NAME lists the subject's attributes, OID=value joined\n"
     "  by commas, e.g. 2.5.4.6=CN,2.5.4.10=示例科技有限公司,2.5.4.3=张三; the short names\n"
     "  C, ST, L, O, OU, CN, serialNumber and emailAddress may stand for the OIDs.\n"
     "  String types by default: PrintableString for C and serialNumber, IA5String for\n"
     "  emailAddress, UTF8String otherwise; --types gives one per attribute, comma-separated\n"
     "  (utf8, bmp, printable, ia5, or 0..3). Digests: " RUV_DIGESTS ".\n"},
    {"seal", "cert in out alg", "pkcs7 pem base64",
     "usage: ruveduraz seal --cert FILE [--cert FILE ...] --in FILE|- [--alg NAME] [--pkcs7] [--out FILE|-]\n"
     "  Seals the data in an envelope for the certificates' holders (each --cert one\n"
     "  recipient, DER, PEM or Base64): the library envelope, or with --pkcs7 the PKCS#7\n"
     "  envelope (one recipient). --alg: sm1 (0x6614, the default; the software key runs it\n"
     "  as SM4), ssf33 (9), 3des (0x6603), rc4 (0x6801, --pkcs7 only), or a number.\n"
     "  The session key is drawn from the key: one must be plugged in.\n"},
    {"open", "in out label", "pkcs7",
     "usage: ruveduraz open --in FILE|- [--pkcs7] [--label LABEL] [--out FILE|-]\n"
     "  Opens an envelope of seal (--pkcs7: the PKCS#7 envelope) with the encryption key\n"
     "  pair of the label's container (default LAB_USERCERT_ENC) and its certificate\n"
     "  LAB_USERCERT_ENC. Needs the user PIN.\n"},
    {"encrypt", "cert in out", "base64",
     "usage: ruveduraz encrypt --cert FILE --in FILE|- [--out FILE|-]\n"
     "  Encrypts 1 to 117 bytes (a session key) for a certificate's or public key's holder\n"
     "  (DER, PEM or Base64): RSA least significant byte first, SM2 as SM2Cipher.\n"
     "  The key does the arithmetic: one must be plugged in.\n"},
    {"decrypt", "in out", "",
     "usage: ruveduraz decrypt --in FILE|- [--out FILE|-]\n"
     "  Decrypts an RSA ciphertext of encrypt (least significant byte first) with the RSA\n"
     "  key object LAB_TMPKEY on the key. Needs the user PIN.\n"},
    {"check", "cert ca", "",
     "usage: ruveduraz check --cert FILE [--ca FILE]\n"
     "  Checks a certificate: within its validity, and signed by the CA certificate --ca,\n"
     "  else by one of the CA directory (see the README). An SM2 issuer's signature is\n"
     "  verified on the key: one must be plugged in (or --soft); RSA issuers need none.\n"
     "  Exit status 3 when it does not verify.\n"},
    {"crl", "in", "",
     "usage: ruveduraz crl --in FILE|-\n"
     "  The serial numbers that a CRL (DER, PEM or Base64) revokes, one a line in hex.\n"},
    {"hash", "in digest out", "base64",
     "usage: ruveduraz hash --in FILE|- [--digest NAME] [--out FILE|-]\n"
     "  The digest of the data, in hex (or as bytes with --out). Digests: " RUV_DIGESTS ";\n"
     "  SM3 is computed on the key (one must be plugged in).\n"},
    {"random", "bytes out", "base64",
     "usage: ruveduraz random --bytes N [--out FILE|-]\n"
     "  N (1 to 65536) random bytes from the key, in hex (or as bytes with --out).\n"},
    {"base64", "in out", "decode",
     "usage: ruveduraz base64 [--decode] --in FILE|- [--out FILE|-]\n"
     "  Base64 encoding (or decoding) with the library's codec.\n"},
    {"store", "store selector type in out", "",
     "usage: ruveduraz store import --store NAME --type 1|2|10|20 [--selector 1..4] --in FILE|-\n"
     "       ruveduraz store export --store NAME --type 1|2|10|20 [--selector 1..4] [--out FILE|-]\n"
     "  The certificate store (rudiradu): type 1 encryption certificate, 2 signature\n"
     "  certificate (DER; PEM and Base64 are read too), 10 and 20 their XML forms.\n"
     "  Selector default 1.\n"},
    {"codes", "", "json",
     "usage: ruveduraz codes [CODE] [--json]\n"
     "  Every result code of the library and of GM/T 0016 with its meaning in English and\n"
     "  Chinese, or only CODE (decimal, or hexadecimal after 0x). --json: an array of\n"
     "  {\"code\", \"hex\", \"name\", \"english\", \"chinese\"}.\n"},
    {"config", "auth-key maker-key update-key", "software-key force log system-wide",
     "usage: ruveduraz config init (--software-key | --auth-key BASE64 [--maker-key BASE64])\n"
     "                             [--update-key BASE64] [--log] [--force]\n"
     "       ruveduraz config show\n"
     "  init writes a commented zorClient.conf where the library reads it, and the vmlogs\n"
     "  folder: --software-key for the software key's factory device-authentication key,\n"
     "  or the keys given (16 bytes each, Base64); --log switches the debug log on; an\n"
     "  existing file is replaced only with --force.\n"
     "  On Linux the library reads it under RUVEDURAZ_SYSTEM_DRIVE: without that variable\n"
     "  the file would go to /Program Files at the filesystem root, for every user, which\n"
     "  init does only with --system-wide.\n"
     "  show prints the path and the settings, keys masked.\n"},
};

const char kMainHelp[] =
    "usage: ruveduraz [options] COMMAND [command options]\n"
    "\n"
    "Options (before or after the command):\n"
    "  --app NAME        application on the key (default DZYYZZ_APP)\n"
    "  --key N           the N-th key of `keys` (with several keys, instead of asking)\n"
    "  --soft            the software key, without asking the detector\n"
    "  --pin PIN         the user PIN; visible to other local users (in the process list):\n"
    "                    prefer --pin-file FILE (its first line) or RUVEDURAZ_PIN; without\n"
    "                    any of them the PIN is asked on the terminal without echo\n"
    "  -q, --quiet       no status lines; -v, --verbose: more of them\n"
    "  --version         the version of the tool and of the interface it was built with\n"
    "  --help            this text; COMMAND --help: the command's own\n"
    "\n"
    "Commands:\n"
    "  keys                       the keys and their licence holders\n"
    "  serial                     serial number of the key\n"
    "  login [--admin]            verify the user (or administrator) PIN\n"
    "  format                     re-create the application with new PINs\n"
    "  unlock                     set a new user PIN with the administrator PIN\n"
    "  set-pin [--admin]          change the user (or administrator) PIN\n"
    "  genkey                     generate a signature key pair\n"
    "  pubkey                     public key of a container\n"
    "  req                        a certificate request (PKCS#10) for a key pair\n"
    "  containers                 containers, their key pairs and certificates\n"
    "  delete-container           delete a container with its key pairs and certificates\n"
    "  labels                     files and licence certificates by label\n"
    "  read-label, write-label, delete-label\n"
    "                             files and licence certificates\n"
    "  info                       a certificate in human form (or --xml, --json)\n"
    "  check                      check a certificate against its CA\n"
    "  crl                        the serial numbers a CRL revokes\n"
    "  sign, verify, extract      signatures (raw or PKCS#7), the content of a PKCS#7 message\n"
    "  seal, open                 envelopes\n"
    "  encrypt, decrypt           public-key encryption\n"
    "  hash, random, base64       digests, random bytes, Base64\n"
    "  store import | store export  the certificate store\n"
    "  codes [CODE]               what each result code means\n"
    "  config init | config show  the library's configuration file\n"
    "\n"
    "Administrator PINs come from --admin-pin, --admin-pin-file FILE, RUVEDURAZ_ADMIN_PIN\n"
    "or the terminal. Every FILE may be - (standard input, or standard output for --out).\n"
    "Certificates, public keys and signatures are read as DER, PEM or Base64; --pem writes\n"
    "PEM. Algorithm names are case-insensitive. Status lines go to standard error.\n"
    "\n"
    "Exit status: 0 success, 1 other failure, 2 usage error, 3 a signature or certificate\n"
    "that does not verify, 4 a wrong or locked PIN, 5 no key found or chosen.\n";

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
    if (arg == "-q") arg = "--quiet";
    if (arg == "-v") arg = "--verbose";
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
      if (name == "cert") a.certs.push_back(value);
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
  if (a.flags.count("quiet") && a.flags.count("verbose")) throw Usage{"--quiet and --verbose exclude each other"};
  SetVerbosity(a.flags.count("quiet") ? 0 : a.flags.count("verbose") ? 2 : 1);
  if (words.empty()) {
    if (a.help || a.flags.count("version")) return;
    throw Usage{"no command given"};
  }
  a.command = words.front();
  size_t used = 1;
  // Commands with a sub-command: config init|show, store import|export.
  static const struct {
    const char* command;
    const char* first;
    const char* second;
  } kSubs[] = {{"config", "init", "show"}, {"store", "import", "export"}};
  for (const auto& sub : kSubs) {
    if (a.command != sub.command) continue;
    const std::string need = std::string(sub.command) + " needs " + sub.first + " or " + sub.second;
    if (words.size() > 1) {
      a.sub = words[1];
      used = 2;
      if (a.sub != sub.first && a.sub != sub.second) throw Usage{need + ", not " + a.sub};
    } else if (!a.help) {
      throw Usage{need};
    }
  }
  if (a.command == "codes" && words.size() > 1) a.operand = words[used++];
  if (words.size() > used) throw Usage{"unexpected argument " + words[used]};
  if (a.certs.size() > 1 && a.command != "seal") throw Usage{a.command + " takes one --cert"};
  if (a.opts.count("app")) a.app = a.opts["app"];
  if (a.opts.count("key") && !ParseInt(a.opts["key"], 1, INT32_MAX, a.keyIndex))
    throw Usage{"--key needs a number from 1 to " + std::to_string(INT32_MAX) + ", not \"" + a.opts["key"] + "\""};
}

}  // namespace cli
