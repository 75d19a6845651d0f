// softkey: the administrator tool of the software key store.
//
//   softkey create NAME [--label TEXT] [--serial TEXT] [--reserved TEXT]
//                       [--asym sm2|rsa|both|none] [--devauth-alg HEX] [--devauth-key BASE64]
//   softkey list
//   softkey delete NAME [--yes]
//   softkey import NAME --app APP --container NAME --slot sign|enc --key FILE [--cert FILE]
//   softkey --help | --version
//
// Everything goes through the module (VMSOFTTOGM) beside the tool: its control
// exports make and remove keys, its SKF entry points do the rest. The store is the
// one of VMSOFTTOGM_STORE (or the default location). The user PIN of `import` is
// read from the environment variable SOFTKEY_USER_PIN or, without it, from the
// first line of standard input; it never appears on the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/der.h"
#include "common/oids.h"
#include "crypto.h"
#include "skf.h"
#include "tool_loader.h"
#include "vmsoftkey.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char* SarName(ULONG rv) {
  static const std::map<ULONG, const char*> names = {
      {SAR_FAIL, "SAR_FAIL"},
      {SAR_NOTSUPPORTYETERR, "SAR_NOTSUPPORTYETERR (not supported by this key)"},
      {SAR_FILEERR, "SAR_FILEERR (damaged key state, or changed by another process)"},
      {SAR_INVALIDHANDLEERR, "SAR_INVALIDHANDLEERR"},
      {SAR_INVALIDPARAMERR, "SAR_INVALIDPARAMERR (invalid argument)"},
      {SAR_READFILEERR, "SAR_READFILEERR (cannot read the key state)"},
      {SAR_WRITEFILEERR, "SAR_WRITEFILEERR (cannot write the store)"},
      {SAR_NAMELENERR, "SAR_NAMELENERR (invalid name)"},
      {SAR_MODULUSLENERR, "SAR_MODULUSLENERR (RSA key size not 1024 or 2048 bits)"},
      {SAR_INDATALENERR, "SAR_INDATALENERR (input of wrong length)"},
      {SAR_INDATAERR, "SAR_INDATAERR (inconsistent key)"},
      {SAR_KEYINFOTYPEERR, "SAR_KEYINFOTYPEERR (container holds keys of the other kind)"},
      {SAR_DEVICE_REMOVED, "SAR_DEVICE_REMOVED (no such key in the store)"},
      {SAR_PIN_INCORRECT, "SAR_PIN_INCORRECT (wrong user PIN)"},
      {SAR_PIN_LOCKED, "SAR_PIN_LOCKED (user PIN locked)"},
      {SAR_PIN_LEN_RANGE, "SAR_PIN_LEN_RANGE (PIN of invalid length)"},
      {SAR_USER_NOT_LOGGED_IN, "SAR_USER_NOT_LOGGED_IN"},
      {SAR_APPLICATION_NOT_EXISTS, "SAR_APPLICATION_NOT_EXISTS (no such application)"},
      {SAR_FILE_ALREADY_EXIST, "SAR_FILE_ALREADY_EXIST (already exists)"},
      {SAR_FILE_NOT_EXIST, "SAR_FILE_NOT_EXIST"},
      {SAR_NO_ROOM, "SAR_NO_ROOM"},
      {SAR_REACH_MAX_CONTAINER_COUNT, "SAR_REACH_MAX_CONTAINER_COUNT"},
  };
  auto it = names.find(rv);
  return it == names.end() ? "error" : it->second;
}

int Fail(const std::string& what, ULONG rv) {
  std::fprintf(stderr, "softkey: %s: %s (0x%08lX)\n", what.c_str(), SarName(rv), static_cast<unsigned long>(rv));
  return 1;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "softkey: %s\n", what.c_str());
  return 1;
}

const char kUsage[] =
    "usage: softkey create NAME [--label TEXT] [--serial TEXT] [--reserved TEXT]\n"
    "                           [--asym sm2|rsa|both|none] [--devauth-alg HEX] [--devauth-key BASE64]\n"
    "       softkey list\n"
    "       softkey delete NAME [--yes]\n"
    "       softkey import NAME --app APP --container NAME --slot sign|enc --key FILE [--cert FILE]\n"
    "       softkey --help | --version   (COMMAND --help: the same text)\n"
    "The store is VMSOFTTOGM_STORE; the user PIN of import comes from SOFTKEY_USER_PIN or stdin.\n"
    "delete removes the key with its applications, key pairs and certificates: it asks for\n"
    "confirmation on the terminal and refuses without one unless --yes is given.\n"
    "list shows each key's settings, applications and PIN states. A locked user PIN is\n"
    "unblocked with the administrator PIN by `ruveduraz unlock`.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// ---- Base64 ------------------------------------------------------------------------------

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const unsigned char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < n ? kB64[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kB64[v & 63] : '=';
  }
  return out;
}

bool Unbase64(const std::string& text, Bytes& out) {
  out.clear();
  unsigned acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return false;
    const char* at = std::strchr(kB64, c);
    if (!at || !c) return false;
    acc = acc << 6 | static_cast<unsigned>(at - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(acc >> bits));
    }
  }
  return pad <= 2;
}

// ---- Files: PEM or DER ------------------------------------------------------------------------

bool ReadFile(const std::string& path, Bytes& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// DER as it is, or the first PEM block's content; `label` receives the PEM label.
bool Decode(const Bytes& file, Bytes& der, std::string& label, std::string& err) {
  std::string text(file.begin(), file.end());
  size_t begin = text.find("-----BEGIN ");
  if (begin == std::string::npos) {
    if (file.empty() || file[0] != 0x30) {
      err = "neither PEM nor DER";
      return false;
    }
    der = file;
    label.clear();
    return true;
  }
  size_t labelEnd = text.find("-----", begin + 11);
  if (labelEnd == std::string::npos) return err = "malformed PEM header", false;
  label = text.substr(begin + 11, labelEnd - begin - 11);
  size_t body = text.find('\n', labelEnd);
  size_t end = text.find("-----END " + label + "-----", labelEnd);
  if (body == std::string::npos || end == std::string::npos || end < body) return err = "malformed PEM block", false;
  std::string b64 = text.substr(body, end - body);
  if (b64.find(':') != std::string::npos) return err = "encrypted PEM keys are not supported", false;
  if (!Unbase64(b64, der) || der.empty()) return err = "invalid Base64 in PEM block", false;
  return true;
}

// ---- Key files -----------------------------------------------------------------------------------


bool RsaFromPkcs1(der::Reader in, RSAPRIVATEKEYBLOB& blob, std::string& err) {
  der::Reader seq;
  if (!in.Read(der::kSequence, &seq) || !in.empty()) return err = "RSAPrivateKey is not a SEQUENCE", false;
  der::Reader v[9];
  for (int i = 0; i < 9; ++i)
    if (!seq.ReadUnsigned(&v[i])) return err = "RSAPrivateKey without its nine INTEGERs", false;
  if (!seq.empty()) return err = "RSAPrivateKey with more than nine INTEGERs", false;
  size_t k = v[1].size();
  if (k != 128 && k != 256) return err = "RSA key is neither 1024 nor 2048 bits", false;
  size_t h = k / 2;
  std::memset(&blob, 0, sizeof blob);
  blob.AlgID = SGD_RSA;
  blob.BitLen = static_cast<ULONG>(k * 8);
  struct {
    int i;
    BYTE* f;
    size_t room, max;
  } map[] = {{1, blob.Modulus, 256, k},        {2, blob.PublicExponent, 4, 4},  {3, blob.PrivateExponent, 256, k},
             {4, blob.Prime1, 128, h},         {5, blob.Prime2, 128, h},        {6, blob.Prime1Exponent, 128, h},
             {7, blob.Prime2Exponent, 128, h}, {8, blob.Coefficient, 128, h}};
  for (auto& m : map) {
    if (v[m.i].size() > m.max) return err = "RSA key value too long", false;
    std::memcpy(m.f + m.room - v[m.i].size(), v[m.i].data(), v[m.i].size());
  }
  return true;
}

bool Sm2FromSec1(der::Reader in, ECCPRIVATEKEYBLOB& blob, std::string& err) {
  der::Reader seq, version, d;
  if (!in.Read(der::kSequence, &seq) || !in.empty() || !seq.Read(der::kInteger, &version) ||
      !seq.Read(der::kOctetString, &d))
    return err = "ECPrivateKey malformed", false;
  // The optional [0] parameters name the curve; [1] holds the public key.
  der::Reader params, oid, pub;
  bool present = false;
  if (!seq.ReadOptional(der::kContext0, &params, &present)) return err = "ECPrivateKey malformed", false;
  if (present && (!params.ReadOid(&oid) || !params.empty() || !oid.Equals(oid::kSm2Curve)))
    return err = "EC key not on the SM2 curve", false;
  if (!seq.ReadOptional(der::kContext1, &pub, &present) || !seq.empty()) return err = "ECPrivateKey malformed", false;
  uint8_t lead = 0;
  while (d.size() > 1 && d.data()[0] == 0 && d.ReadByte(&lead)) {
  }
  if (d.size() > 32) return err = "SM2 private key longer than 32 bytes", false;
  std::memset(&blob, 0, sizeof blob);
  blob.BitLen = 256;
  std::memcpy(blob.PrivateKey + 64 - d.size(), d.data(), d.size());
  return true;
}

template <class Blob>
void Keep(const Blob& b, Bytes& out) {
  out.assign(reinterpret_cast<const unsigned char*>(&b), reinterpret_cast<const unsigned char*>(&b) + sizeof b);
}

// The key pair of a file: an ECCPRIVATEKEYBLOB or an RSAPRIVATEKEYBLOB in `blob`.
bool ParseKey(const Bytes& bytes, Bytes& blob, std::string& err) {
  const der::Reader all(bytes);
  der::Reader probe = all, seq;
  uint8_t tag = 0;
  if (!probe.Read(der::kSequence, &seq) || !seq.Skip(der::kInteger) || !seq.PeekTag(&tag))
    return err = "not a private key", false;
  if (tag == der::kSequence) {
    // PKCS#8: AlgorithmIdentifier, then the key in an OCTET STRING.
    der::Reader alg, oid, inner;
    if (!seq.Read(der::kSequence, &alg) || !alg.ReadOid(&oid) || !seq.Read(der::kOctetString, &inner))
      return err = "PKCS#8 key malformed", false;
    if (oid.Equals(oid::kRsaEncryption)) {
      RSAPRIVATEKEYBLOB b;
      if (!RsaFromPkcs1(inner, b, err)) return false;
      Keep(b, blob);
      return true;
    }
    if (oid.Equals(oid::kEcPublicKey) || oid.Equals(oid::kSm2Curve)) {
      der::Reader curve;
      if (oid.Equals(oid::kEcPublicKey) && (!alg.ReadOid(&curve) || !curve.Equals(oid::kSm2Curve)))
        return err = "EC key not on the SM2 curve", false;
      ECCPRIVATEKEYBLOB b;
      if (!Sm2FromSec1(inner, b, err)) return false;
      Keep(b, blob);
      return true;
    }
    return err = "key is neither RSA nor SM2", false;
  }
  if (tag == der::kInteger) {
    RSAPRIVATEKEYBLOB b;
    if (!RsaFromPkcs1(all, b, err)) return false;
    Keep(b, blob);
    return true;
  }
  if (tag == der::kOctetString) {
    ECCPRIVATEKEYBLOB b;
    if (!Sm2FromSec1(all, b, err)) return false;
    Keep(b, blob);
    return true;
  }
  return err = "unknown private key format", false;
}

// ---- The module ---------------------------------------------------------------------------------------

struct Module {
  void* handle = nullptr;
  template <class F>
  F Get(const char* name) {
    return reinterpret_cast<F>(softkey::Symbol(handle, name));
  }
};

bool Load(Module& m) {
  std::string err;
  m.handle = softkey::LoadModule(err);
  if (!m.handle) {
    Fail(err);
    return false;
  }
  return true;
}

std::map<std::string, std::string> Options(int argc, char** argv, int from, bool& ok) {
  std::map<std::string, std::string> opts;
  ok = true;
  for (int i = from; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0 || i + 1 >= argc) {
      ok = false;
      return opts;
    }
    opts[a.substr(2)] = argv[++i];
  }
  return opts;
}

bool Allowed(const std::map<std::string, std::string>& opts, std::initializer_list<const char*> names) {
  for (const auto& o : opts) {
    bool known = false;
    for (const char* n : names) known = known || o.first == n;
    if (!known) {
      std::fprintf(stderr, "softkey: unknown option --%s\n", o.first.c_str());
      return false;
    }
  }
  return true;
}

bool CopyField(CHAR* field, size_t room, const std::string& value, const char* what) {
  if (value.size() >= room) {
    std::fprintf(stderr, "softkey: %s longer than %u bytes\n", what, static_cast<unsigned>(room - 1));
    return false;
  }
  std::memset(field, 0, room);
  std::memcpy(field, value.data(), value.size());
  return true;
}

int Create(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string name = argv[2];
  if (name.empty() || name[0] == '-') return Fail("create needs the key's NAME first, not \"" + name + "\"");
  bool ok;
  auto opts = Options(argc, argv, 3, ok);
  if (!ok || !Allowed(opts, {"label", "serial", "reserved", "asym", "devauth-alg", "devauth-key"})) return Usage();
  VMSOFTTOGM_KEYPARAMS p;
  std::memset(&p, 0, sizeof p);
  std::string serial = opts.count("serial") ? opts["serial"] : std::string();
  if (serial.empty()) {
    // A serial number of its own for every key.
    std::random_device rd;
    unsigned long long v = static_cast<unsigned long long>(rd()) << 32 | rd();
    char b[24];
    std::snprintf(b, sizeof b, "VMSK%012llX", v & 0xFFFFFFFFFFFFull);
    serial = b;
  }
  if (!CopyField(p.Label, sizeof p.Label, opts.count("label") ? opts["label"] : name.substr(0, 31), "label") ||
      !CopyField(p.SerialNumber, sizeof p.SerialNumber, serial, "serial") ||
      !CopyField(p.Reserved, sizeof p.Reserved, opts.count("reserved") ? opts["reserved"] : "", "reserved"))
    return 1;
  std::string asym = opts.count("asym") ? opts["asym"] : "both";
  if (asym == "sm2") p.AsymCap = VMSOFTTOGM_ASYM_SM2;
  else if (asym == "rsa") p.AsymCap = VMSOFTTOGM_ASYM_RSA;
  else if (asym == "both") p.AsymCap = VMSOFTTOGM_ASYM_BOTH;
  else if (asym == "none") p.AsymCap = VMSOFTTOGM_ASYM_NONE;
  else return Fail("--asym must be sm2, rsa, both or none");
  p.DevAuthAlgId = SGD_SM4_ECB;
  if (opts.count("devauth-alg")) {
    char* end = nullptr;
    unsigned long v = std::strtoul(opts["devauth-alg"].c_str(), &end, 16);
    if (opts["devauth-alg"].empty() || *end)
      return Fail("--devauth-alg must be a hexadecimal identifier (0, 0x101, 0x201 or 0x401)");
    p.DevAuthAlgId = static_cast<ULONG>(v);
  }
  if (opts.count("devauth-key")) {
    Bytes key;
    if (!Unbase64(opts["devauth-key"], key) || key.size() != 16)
      return Fail("--devauth-key must be the Base64 of 16 bytes");
    std::memcpy(p.DevAuthKey, key.data(), 16);
  } else {
    std::memcpy(p.DevAuthKey, VMSOFTTOGM_DEFAULT_DEVAUTH_KEY, 16);
  }
  Module m;
  if (!Load(m)) return 1;
  auto create = m.Get<PFN_VMSOFTTOGM_CreateKey>("VMSOFTTOGM_CreateKey");
  if (!create) return Fail("the module lacks VMSOFTTOGM_CreateKey");
  ULONG rv = create(name.c_str(), &p);
  if (rv != SAR_OK) return Fail("create " + name, rv);
  std::printf("created %s\n", name.c_str());
  return 0;
}

// "6 of 6 tries left", "locked", "default PIN".
std::string PinState(ULONG maxTries, ULONG left, BOOL isDefault) {
  std::string s = left == 0 ? std::string("locked") : std::to_string(left) + " of " + std::to_string(maxTries) +
                                                          (left == 1 ? " try left" : " tries left");
  if (isDefault) s += ", default PIN";
  return s;
}

// "Argon2id 64 MiB, 1 pass, 1 lane": what an offline guess of the PIN costs.
std::string PinCost(const VMSOFTTOGM_PINCOST& c) {
  if (c.Kdf == VMSOFTTOGM_KDF_PBKDF2_SHA256)
    return "PBKDF2-SHA256 " + std::to_string(c.Passes) + " iterations";
  if (c.Kdf != VMSOFTTOGM_KDF_ARGON2ID) return "unknown cost";
  return "Argon2id " + std::to_string(c.MemoryKiB / 1024) + " MiB, " + std::to_string(c.Passes) +
         (c.Passes == 1 ? " pass, " : " passes, ") + std::to_string(c.Lanes) + (c.Lanes == 1 ? " lane" : " lanes");
}

// Each application of a key with the state and cost of its two PINs (read without a login).
void ListApplications(Module& m, const char* key) {
  auto connect = m.Get<PFN_SKF_ConnectDev>("SKF_ConnectDev");
  auto disconnect = m.Get<PFN_SKF_DisConnectDev>("SKF_DisConnectDev");
  auto enumApp = m.Get<PFN_SKF_EnumApplication>("SKF_EnumApplication");
  auto openApp = m.Get<PFN_SKF_OpenApplication>("SKF_OpenApplication");
  auto closeApp = m.Get<PFN_SKF_CloseApplication>("SKF_CloseApplication");
  auto pinInfo = m.Get<PFN_SKF_GetPINInfo>("SKF_GetPINInfo");
  auto pinCost = m.Get<PFN_VMSOFTTOGM_GetPinCost>("VMSOFTTOGM_GetPinCost");
  if (!connect || !disconnect || !enumApp || !openApp || !closeApp || !pinInfo || !pinCost) return;
  DEVHANDLE dev = nullptr;
  ULONG rv = connect(const_cast<char*>(key), &dev);
  if (rv != SAR_OK) {
    std::printf("  (cannot connect: %s)\n", SarName(rv));
    return;
  }
  ULONG size = 0;
  std::vector<char> names;
  if (enumApp(dev, nullptr, &size) == SAR_OK) {
    names.assign(size + 2, 0);
    size = static_cast<ULONG>(names.size());
    if (enumApp(dev, names.data(), &size) != SAR_OK) names.assign(2, 0);
  }
  for (const char* a = names.empty() ? "" : names.data(); *a; a += std::strlen(a) + 1) {
    HAPPLICATION app = nullptr;
    rv = openApp(dev, const_cast<char*>(a), &app);
    if (rv != SAR_OK) {
      std::printf("  application %s: %s\n", a, SarName(rv));
      continue;
    }
    ULONG maxTries = 0, left = 0;
    BOOL isDefault = FALSE;
    std::printf("  application %s\n", a);
    for (ULONG type : {ULONG{USER_TYPE}, ULONG{ADMIN_TYPE}}) {
      if (pinInfo(app, type, &maxTries, &left, &isDefault) != SAR_OK) continue;
      VMSOFTTOGM_PINCOST cost;
      std::string costText;
      if (pinCost(app, type, &cost) == SAR_OK) costText = "; " + PinCost(cost);
      std::printf("    %s PIN: %s%s\n", type == USER_TYPE ? "user" : "administrator",
                  PinState(maxTries, left, isDefault).c_str(), costText.c_str());
    }
    closeApp(app);
  }
  disconnect(dev);
}

int List(int argc, char** argv) {
  if (argc != 2) return Usage();
  Module m;
  if (!Load(m)) return 1;
  auto enumDev = m.Get<PFN_SKF_EnumDev>("SKF_EnumDev");
  auto info = m.Get<PFN_VMSOFTTOGM_GetKeyInfo>("VMSOFTTOGM_GetKeyInfo");
  if (!enumDev || !info) return Fail("the module lacks SKF_EnumDev or VMSOFTTOGM_GetKeyInfo");
  ULONG size = 0;
  ULONG rv = enumDev(TRUE, nullptr, &size);
  if (rv != SAR_OK) return Fail("list", rv);
  std::vector<char> list(size + 2, 0);
  size = static_cast<ULONG>(list.size());
  rv = enumDev(TRUE, list.data(), &size);
  if (rv != SAR_OK) return Fail("list", rv);
  const std::string defaultKey = Base64(reinterpret_cast<const unsigned char*>(VMSOFTTOGM_DEFAULT_DEVAUTH_KEY), 16);
  for (const char* p = list.data(); *p; p += std::strlen(p) + 1) {
    VMSOFTTOGM_KEYINFO k;
    rv = info(p, &k);
    if (rv != SAR_OK) {
      std::printf("%s\n  error: %s\n", p, SarName(rv));
      continue;
    }
    const char* asym[] = {"none", "sm2", "rsa", "both"};
    std::printf("%s\n", p);
    std::printf("  label: %.31s\n", k.Label);
    std::printf("  serial: %.31s\n", k.SerialNumber);
    std::printf("  reserved: %.63s\n", k.Reserved);
    std::printf("  asym: %s\n", k.AsymCap <= 3 ? asym[k.AsymCap] : "?");
    std::printf("  devauth-alg: 0x%08lX\n", static_cast<unsigned long>(k.DevAuthAlgId));
    // Only the published factory default is ever shown.
    if (k.DevAuthKeyIsDefault)
      std::printf("  devauth-key: %s (factory default)\n", defaultKey.c_str());
    else
      std::printf("  devauth-key: changed (not shown)\n");
    std::printf("  applications: %lu\n", static_cast<unsigned long>(k.ApplicationCount));
    if (k.ApplicationCount > 0) ListApplications(m, p);
  }
  return 0;
}

int Delete(int argc, char** argv) {
  const bool yes = argc == 4 && std::strcmp(argv[3], "--yes") == 0;
  if (argc != 3 && !yes) return Usage();
  const std::string name = argv[2];
  Module m;
  if (!Load(m)) return 1;
  auto info = m.Get<PFN_VMSOFTTOGM_GetKeyInfo>("VMSOFTTOGM_GetKeyInfo");
  auto del = m.Get<PFN_VMSOFTTOGM_DeleteKey>("VMSOFTTOGM_DeleteKey");
  if (!del || !info) return Fail("the module lacks VMSOFTTOGM_DeleteKey or VMSOFTTOGM_GetKeyInfo");
  VMSOFTTOGM_KEYINFO k;
  ULONG rv = info(name.c_str(), &k);
  if (rv != SAR_OK) return Fail("delete " + name, rv);
  if (!yes) {
    // Everything on the key goes with it: asked first, never silently.
    const std::string what = "the key " + name + " holds " + std::to_string(k.ApplicationCount) +
                             " application(s) with their key pairs, certificates and files";
    if (!softkey::StdinIsTerminal())
      return Fail(what + ": deleting loses them; confirm on a terminal or give --yes");
    std::fprintf(stderr, "%s: deleting loses them.\nType yes to delete it: ", what.c_str());
    char line[64];
    if (!std::fgets(line, sizeof line, stdin) || std::strncmp(line, "yes", 3) != 0 ||
        (line[3] != '\n' && line[3] != '\r' && line[3] != 0))
      return Fail("not deleted");
  }
  rv = del(name.c_str());
  if (rv != SAR_OK) return Fail("delete " + name, rv);
  std::printf("deleted %s\n", name.c_str());
  return 0;
}

bool ReadPin(std::string& pin) {
  const char* env = std::getenv("SOFTKEY_USER_PIN");
  if (env) {
    pin = env;
    return !pin.empty();
  }
  if (softkey::StdinIsTerminal()) std::fprintf(stderr, "User PIN: ");
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) return false;
  pin = line;
  while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
  std::memset(line, 0, sizeof line);
  return !pin.empty();
}

// ---- The certificate of an imported key ------------------------------------------------------------

// The subjectPublicKeyInfo of a certificate: its algorithm, the curve parameter (EC
// keys) and the key bits.
bool CertificateKey(const Bytes& cert, der::Reader& alg, der::Reader& param, der::Reader& bits) {
  der::Reader all(cert), c, tbs, spki, algId;
  bool present = false;
  if (!all.Read(der::kSequence, &c) || !all.empty() || !c.Read(der::kSequence, &tbs) ||
      !tbs.ReadOptional(der::kContext0, nullptr, &present) || !tbs.Skip(der::kInteger) ||
      !tbs.Skip(der::kSequence) || !tbs.Skip(der::kSequence) || !tbs.Skip(der::kSequence) ||
      !tbs.Skip(der::kSequence) || !tbs.Read(der::kSequence, &spki) || !spki.Read(der::kSequence, &algId) ||
      !algId.ReadOid(&alg) || !spki.ReadBitStringOctets(&bits) || !spki.empty())
    return false;
  param = der::Reader();
  uint8_t tag = 0;
  if (algId.PeekTag(&tag) && tag == der::kOid && !algId.ReadOid(&param)) return false;
  return true;
}

// Whether the certificate is for the key pair of `blob`: the same RSA modulus and
// exponent, or an SM2 point that verifies a signature made with the private key
// (through the module, on the connected key, which changes nothing).
bool CertificateIsForKey(Module& m, DEVHANDLE dev, const Bytes& cert, const Bytes& blob, std::string& err) {
  der::Reader alg, param, bits;
  if (!CertificateKey(cert, alg, param, bits)) return err = "the certificate cannot be read", false;
  const bool certRsa = alg.Equals(oid::kRsaEncryption);
  const bool certSm2 = (alg.Equals(oid::kEcPublicKey) && param.Equals(oid::kSm2Curve)) || alg.Equals(oid::kSm2Curve);
  if (blob.size() == sizeof(RSAPRIVATEKEYBLOB)) {
    if (!certRsa) return err = "the certificate is not for an RSA key, and the key file holds one", false;
    RSAPRIVATEKEYBLOB k;
    std::memcpy(&k, blob.data(), sizeof k);
    der::Reader seq, n, e;
    bool ok = bits.Read(der::kSequence, &seq) && bits.empty() && seq.ReadUnsigned(&n) && seq.ReadUnsigned(&e) &&
              seq.empty() && n.size() == k.BitLen / 8 && e.size() <= 4 &&
              n.Equals(k.Modulus + sizeof k.Modulus - n.size(), n.size()) &&
              e.Equals(k.PublicExponent + 4 - e.size(), e.size());
    vmsk::Wipe(&k, sizeof k);
    return ok || (err = "the certificate's RSA key is not the key of the key file", false);
  }
  if (!certSm2) return err = "the certificate is not for an SM2 key, and the key file holds one", false;
  uint8_t form = 0;
  der::Reader x, y;
  if (!bits.ReadByte(&form) || form != 0x04 || !bits.ReadBytes(32, &x) || !bits.ReadBytes(32, &y) || !bits.empty())
    return err = "the certificate's SM2 key is not an uncompressed point", false;
  auto sign = m.Get<PFN_SKF_ExtECCSign>("SKF_ExtECCSign");
  auto verify = m.Get<PFN_SKF_ExtECCVerify>("SKF_ExtECCVerify");
  if (!sign || !verify) return err = "the module lacks SKF_ExtECCSign or SKF_ExtECCVerify", false;
  ECCPUBLICKEYBLOB pub;
  std::memset(&pub, 0, sizeof pub);
  pub.BitLen = 256;
  std::memcpy(pub.XCoordinate + 32, x.data(), 32);
  std::memcpy(pub.YCoordinate + 32, y.data(), 32);
  ECCPRIVATEKEYBLOB priv;
  std::memcpy(&priv, blob.data(), sizeof priv);
  BYTE value[32];
  std::random_device rd;
  for (BYTE& b : value) b = static_cast<BYTE>(rd());
  ECCSIGNATUREBLOB sig;
  ULONG rv = sign(dev, &priv, value, sizeof value, &sig);
  vmsk::Wipe(&priv, sizeof priv);
  if (rv != SAR_OK) return err = "the key file's SM2 key cannot sign", false;
  if (verify(dev, &pub, value, sizeof value, &sig) != SAR_OK)
    return err = "the certificate's SM2 key is not the key of the key file", false;
  return true;
}

int Import(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string name = argv[2];
  bool ok;
  auto opts = Options(argc, argv, 3, ok);
  if (!ok || !Allowed(opts, {"app", "container", "slot", "key", "cert"})) return Usage();
  if (!opts.count("app") || !opts.count("container") || !opts.count("slot") || !opts.count("key")) return Usage();
  std::string slot = opts["slot"];
  if (slot != "sign" && slot != "enc") return Fail("--slot must be sign or enc");
  BOOL sign = slot == "sign" ? TRUE : FALSE;

  Bytes file, der, blob, cert;
  std::string label, err;
  if (!ReadFile(opts["key"], file)) return Fail("cannot read key file " + opts["key"]);
  if (!Decode(file, der, label, err) || !ParseKey(der, blob, err)) return Fail("key file " + opts["key"] + ": " + err);
  vmsk::Wipe(file.data(), file.size());
  vmsk::Wipe(der.data(), der.size());
  if (opts.count("cert")) {
    if (!ReadFile(opts["cert"], file)) return Fail("cannot read certificate file " + opts["cert"]);
    if (!Decode(file, cert, label, err)) return Fail("certificate file " + opts["cert"] + ": " + err);
  }
  std::string pin;
  if (!ReadPin(pin)) return Fail("no user PIN (set SOFTKEY_USER_PIN or give it on standard input)");

  Module m;
  if (!Load(m)) return 1;
  auto connect = m.Get<PFN_SKF_ConnectDev>("SKF_ConnectDev");
  auto disconnect = m.Get<PFN_SKF_DisConnectDev>("SKF_DisConnectDev");
  auto openApp = m.Get<PFN_SKF_OpenApplication>("SKF_OpenApplication");
  auto closeApp = m.Get<PFN_SKF_CloseApplication>("SKF_CloseApplication");
  auto verify = m.Get<PFN_SKF_VerifyPIN>("SKF_VerifyPIN");
  auto openCont = m.Get<PFN_SKF_OpenContainer>("SKF_OpenContainer");
  auto createCont = m.Get<PFN_SKF_CreateContainer>("SKF_CreateContainer");
  auto closeCont = m.Get<PFN_SKF_CloseContainer>("SKF_CloseContainer");
  auto importCert = m.Get<PFN_SKF_ImportCertificate>("SKF_ImportCertificate");
  auto importPair = m.Get<PFN_VMSOFTTOGM_ImportKeyPair>("VMSOFTTOGM_ImportKeyPair");
  if (!connect || !disconnect || !openApp || !closeApp || !verify || !openCont || !createCont || !closeCont ||
      !importCert || !importPair)
    return Fail("the module lacks an entry point");

  DEVHANDLE dev = nullptr;
  ULONG rv = connect(const_cast<LPSTR>(name.c_str()), &dev);
  if (rv != SAR_OK) return Fail("connect " + name, rv);
  HAPPLICATION app = nullptr;
  HCONTAINER cont = nullptr;
  int result = 0;
  std::string where;
  do {
    // A certificate of another key in the slot would make every signature fail to
    // verify against it: checked before anything changes.
    if (!cert.empty() && !CertificateIsForKey(m, dev, cert, blob, err)) {
      where = err;
      rv = SAR_OK;
      break;
    }
    rv = openApp(dev, const_cast<LPSTR>(opts["app"].c_str()), &app);
    if (rv != SAR_OK) { where = "open application " + opts["app"]; break; }
    ULONG retry = 0;
    rv = verify(app, USER_TYPE, const_cast<LPSTR>(pin.c_str()), &retry);
    if (rv == SAR_PIN_INCORRECT) {
      where = "verify user PIN (" + std::to_string(retry) + " tries left)";
      break;
    }
    if (rv != SAR_OK) { where = "verify user PIN"; break; }
    rv = openCont(app, const_cast<LPSTR>(opts["container"].c_str()), &cont);
    if (rv == SAR_FILE_NOT_EXIST) rv = createCont(app, const_cast<LPSTR>(opts["container"].c_str()), &cont);
    if (rv != SAR_OK) { where = "open container " + opts["container"]; break; }
    rv = importPair(cont, sign, blob.data(), static_cast<ULONG>(blob.size()));
    if (rv != SAR_OK) { where = "import key pair into the " + slot + " slot"; break; }
    if (!cert.empty()) {
      rv = importCert(cont, sign, cert.data(), static_cast<ULONG>(cert.size()));
      if (rv != SAR_OK) { where = "import certificate"; break; }
    }
  } while (false);
  vmsk::Wipe(blob.data(), blob.size());
  vmsk::Wipe(&pin[0], pin.size());
  if (cont) closeCont(cont);
  if (app) closeApp(app);
  disconnect(dev);
  if (!where.empty()) result = rv == SAR_OK ? Fail(where) : Fail(where, rv);
  if (result == 0)
    std::printf("imported the %s key pair%s into %s/%s/%s\n", slot.c_str(), cert.empty() ? "" : " and certificate",
                name.c_str(), opts["app"].c_str(), opts["container"].c_str());
  return result;
}

}  // namespace

#ifndef RUV_VERSION
#define RUV_VERSION "0"
#endif

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (cmd == "--version") {
    std::printf("softkey %s\n", RUV_VERSION);
    return 0;
  }
  // COMMAND --help anywhere: the help, and nothing made or removed (a key named
  // "--help" is not what was meant).
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  if (cmd == "create") return Create(argc, argv);
  if (cmd == "list") return List(argc, argv);
  if (cmd == "delete") return Delete(argc, argv);
  if (cmd == "import") return Import(argc, argv);
  return Usage();
}
