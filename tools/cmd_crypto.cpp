// Commands over the library's cryptography: certificate requests, envelopes,
// public-key encryption, certificate checks and CRLs, digests, random bytes,
// Base64, the certificate store, and the table of result codes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/der.h"
#include "cli.h"
#include "terminal.h"

namespace cli {

namespace {

// The attribute prefixes after which the library starts a new entry at a comma.
const char* const kAttributePrefixes[] = {"2.5.4.", "1.2.840.113549.1.", "1.3.6.1.5.5.7.9.",
                                          "0.9.2342.19200300.100.1."};

const struct {
  const char* name;
  const char* oid;
} kShortNames[] = {{"c", "2.5.4.6"},          {"st", "2.5.4.8"},  {"l", "2.5.4.7"},
                   {"o", "2.5.4.10"},         {"ou", "2.5.4.11"}, {"cn", "2.5.4.3"},
                   {"serialnumber", "2.5.4.5"}, {"emailaddress", "1.2.840.113549.1.9.1"},
                   {"e", "1.2.840.113549.1.9.1"}};

bool IsOidText(const std::string& t) {
  if (t.empty()) return false;
  for (char c : t)
    if ((c < '0' || c > '9') && c != '.') return false;
  return true;
}

// The OID an attribute name stands for, or "" when it is neither a short name nor an OID.
std::string AttributeOid(const std::string& name) {
  for (const auto& n : kShortNames)
    if (Lower(name) == n.name) return n.oid;
  return IsOidText(name) ? name : std::string();
}

bool LibraryTakes(const std::string& oid) {
  for (const char* p : kAttributePrefixes)
    if (oid.compare(0, std::strlen(p), p) == 0 || oid + "." == p) return true;
  return false;
}

struct Attribute {
  std::string oid, value;
};

// "C=CN,O=...,2.5.4.3=..." split where a comma is followed by NAME=; other commas
// belong to the value.
std::vector<Attribute> ParseSubject(const std::string& text) {
  std::vector<Attribute> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t eq = text.find('=', start);
    if (eq == std::string::npos) throw Usage{"--subject: \"" + text.substr(start) + "\" is not NAME=value"};
    std::string name = text.substr(start, eq - start);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    const std::string oid = AttributeOid(name);
    if (oid.empty()) throw Usage{"--subject: \"" + name + "\" is neither an OID nor C, ST, L, O, OU, CN, serialNumber, emailAddress"};
    if (!LibraryTakes(oid))
      throw Usage{"--subject: " + oid + " is not an attribute the library takes (2.5.4.*, 1.2.840.113549.1.*, "
                  "1.3.6.1.5.5.7.9.*, 0.9.2342.19200300.100.1.*)"};
    // The value runs to the next comma that starts another NAME=.
    size_t end = eq + 1;
    for (;;) {
      end = text.find(',', end);
      if (end == std::string::npos) break;
      const size_t nextEq = text.find('=', end + 1);
      if (nextEq != std::string::npos) {
        std::string next = text.substr(end + 1, nextEq - end - 1);
        while (!next.empty() && next.front() == ' ') next.erase(0, 1);
        if (!AttributeOid(next).empty()) break;
      }
      ++end;
    }
    out.push_back({oid, text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1)});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (out.size() > 100) throw Usage{"--subject: at most 100 attributes"};
  return out;
}

bool Printable(const std::string& v) {
  for (unsigned char c : v)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          std::strchr(" '()+,-./:=?", c)))
      return false;
  return true;
}

bool Ascii(const std::string& v) {
  for (unsigned char c : v)
    if (c >= 0x80) return false;
  return true;
}

// The library's string-type codes: 0 UTF8String, 1 BMPString, 2 PrintableString, 3 IA5String.
int DefaultStringType(const Attribute& at) {
  if ((at.oid == "2.5.4.6" || at.oid == "2.5.4.5") && Printable(at.value)) return 2;
  if ((at.oid == "1.2.840.113549.1.9.1" || at.oid == "0.9.2342.19200300.100.1.25") && Ascii(at.value)) return 3;
  return 0;
}

std::vector<int> ParseTypes(const std::string& text, size_t count) {
  std::vector<int> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string t = Lower(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    static const char* const kNames[] = {"utf8", "bmp", "printable", "ia5"};
    int code = -1;
    for (int i = 0; i < 4; ++i)
      if (t == kNames[i] || t == std::to_string(i)) code = i;
    if (code < 0) throw Usage{"--types: \"" + t + "\" is none of utf8, bmp, printable, ia5 (or 0..3)"};
    out.push_back(code);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (out.size() != count)
    throw Usage{"--types gives " + std::to_string(out.size()) + " types for " + std::to_string(count) + " attributes"};
  return out;
}

// The symmetric algorithm of --alg: a name (any case) or a number.
int32_t SymmetricOpt(const Args& a, bool pkcs7) {
  const std::string v = Lower(a.Get("alg", "sm1"));
  static const struct {
    const char* name;
    int32_t code;
  } kAlgs[] = {{"sm1", 0x6614}, {"sm4", 0x6614}, {"ssf33", 9}, {"3des", 0x6603}, {"des3", 0x6603}, {"rc4", 0x6801}};
  int32_t code = -1;
  for (const auto& k : kAlgs)
    if (v == k.name) code = k.code;
  if (code < 0 && !ParseInt(v, 0, INT32_MAX, code))
    throw Usage{"--alg needs sm1, ssf33, 3des, rc4 or a number, not \"" + a.Get("alg") + "\""};
  if (code == 0x6801 && !pkcs7) throw Usage{"--alg rc4 is for the PKCS#7 envelope (--pkcs7)"};
  return code;
}

// Bytes as a hex line on standard output, or to --out (as bytes, or --base64 text).
void WriteHexOrOut(const Args& a, const Bytes& data, const char* what) {
  if (a.opts.count("out")) {
    WriteResult(a, data, what, nullptr);
    return;
  }
  if (a.flags.count("base64")) {
    std::fprintf(DataOut(), "%s\n", ToBase64(data).c_str());
    return;
  }
  std::fprintf(DataOut(), "%s\n", Hex(data.data(), data.size()).c_str());
}

std::string RequiredOpt(const Args& a, const char* name) {
  if (!a.opts.count(name) || a.Get(name).empty()) throw Usage{a.command + " needs --" + name};
  return a.Get(name);
}

// The lengths of a CRL's revoked serial numbers, in order (empty when it cannot be read).
bool RevokedSerialLengths(const Bytes& crl, std::vector<size_t>& lengths) {
  der::Reader in(crl.data(), crl.size()), list, tbs, revoked, entry, serial;
  if (!in.Read(der::kSequence, &list) || !list.Read(der::kSequence, &tbs)) return false;
  if (tbs.Peek(der::kInteger) && !tbs.Skip(der::kInteger)) return false;  // version
  for (int i = 0; i < 3; ++i)                                              // signature, issuer, thisUpdate
    if (!tbs.SkipAny()) return false;
  if ((tbs.Peek(der::kUtcTime) || tbs.Peek(der::kGeneralizedTime)) && !tbs.SkipAny()) return false;  // nextUpdate
  if (!tbs.Peek(der::kSequence)) return true;  // no revoked entries
  if (!tbs.Read(der::kSequence, &revoked)) return false;
  while (!revoked.empty()) {
    if (!revoked.Read(der::kSequence, &entry) || !entry.Read(der::kInteger, &serial)) return false;
    lengths.push_back(serial.size());
  }
  return true;
}

}  // namespace

int CmdReq(Session& s) {
  const Args& a = *s.args;
  const std::string subject = GbkFromArgument(RequiredOpt(a, "subject"));
  const std::vector<Attribute> attrs = ParseSubject(subject);
  std::vector<int> types;
  if (a.opts.count("types")) {
    types = ParseTypes(a.Get("types"), attrs.size());
  } else {
    for (const Attribute& at : attrs) types.push_back(DefaultStringType(at));
  }
  std::string names, codes;
  for (size_t i = 0; i < attrs.size(); ++i) {
    if (attrs[i].value.empty()) throw Usage{"--subject: " + attrs[i].oid + " has no value"};
    names += (i ? "," : "") + attrs[i].oid + "=" + attrs[i].value;
    codes += (i ? "," : "") + attrs[i].oid + "=" + std::to_string(types[i]);
  }
  const int32_t digest = DigestOpt(a);
  const std::string label = a.Get("label", "LAB_USERCERT_SIG");
  Secret pin;
  OpenAsUser(s, pin);
  PKI_CERT_REQ_INFO info;
  std::memset(&info, 0, sizeof info);
  info.nameInfo.str = names.c_str();
  info.codeInfo.str = codes.c_str();
  try {
    const Bytes req = TwoCalls("making the certificate request", [&](PKI_DATA* d) {
      return pkiGenCertRequest(s.hDev, s.hApp, info, pin.c_str(), 0, digest, label.c_str(), d);
    });
    Status("certificate request for the key pair of %s", ContainerOf(label).c_str());
    WriteResult(a, req, "certificate request", "CERTIFICATE REQUEST");
  } catch (const Failure& f) {
    if (f.what.find("0x0A000031") != std::string::npos) FailWithLabel(s, "making the certificate request", 0x0A000031, label);
    throw;
  }
  return 0;
}

int CmdSeal(Session& s) {
  const Args& a = *s.args;
  if (a.certs.empty()) throw Usage{"seal needs --cert (one for each recipient)"};
  const bool pkcs7 = a.flags.count("pkcs7") != 0;
  if (pkcs7 && a.certs.size() > 1) throw Usage{"the PKCS#7 envelope (--pkcs7) has one recipient: one --cert"};
  const int32_t alg = SymmetricOpt(a, pkcs7);
  const Bytes data = ReadInput(RequiredOpt(a, "in"));
  std::vector<Bytes> certs;
  for (const std::string& c : a.certs) certs.push_back(DecodeObject(ReadInput(c)));
  std::vector<PKI_DATA> list;
  for (Bytes& c : certs) list.push_back(PKI_DATA{static_cast<int32_t>(c.size()), c.data()});
  s.Open();
  const Bytes env = TwoCalls("sealing the envelope", [&](PKI_DATA* d) {
    const unsigned char* in = data.empty() ? nullptr : data.data();
    const int32_t n = static_cast<int32_t>(data.size());
    return pkcs7 ? pkiSealEnvelopeForPKCS7(s.hDev, s.hApp, list[0].length, list[0].value, alg, n, in, d)
                 : pkiSealEnvelopeEx(s.hDev, s.hApp, list.data(), static_cast<int32_t>(list.size()), alg, n, in, d);
  });
  WriteResult(a, env, "envelope", "PKCS7");
  return 0;
}

int CmdOpen(Session& s) {
  const Args& a = *s.args;
  const bool pkcs7 = a.flags.count("pkcs7") != 0;
  const Bytes env = DecodeObject(ReadInput(RequiredOpt(a, "in")));
  const std::string label = a.Get("label", "LAB_USERCERT_ENC");
  Secret pin;
  OpenAsUser(s, pin);
  Bytes data;
  try {
    data = TwoCalls("opening the envelope", [&](PKI_DATA* d) {
      const int32_t n = static_cast<int32_t>(env.size());
      return pkcs7 ? pkiOpenEnvelopeForPKCS7(s.hDev, s.hApp, label.c_str(), pin.c_str(), n, env.data(), d)
                   : pkiOpenEnvelope(s.hDev, s.hApp, label.c_str(), pin.c_str(), n, env.data(), d);
    });
  } catch (const Failure& f) {
    if (f.what.find("0x0A000031") != std::string::npos) FailWithLabel(s, "opening the envelope", 0x0A000031, label);
    throw;
  }
  WriteOutput(a.Get("out", "-"), data);
  if (a.opts.count("out") && a.Get("out") != "-") Status("content: %zu bytes written to %s", data.size(), a.Get("out").c_str());
  return 0;
}

int CmdEncrypt(Session& s) {
  const Args& a = *s.args;
  const Bytes key = DecodeObject(ReadInput(RequiredOpt(a, "cert")));
  const Bytes data = ReadInput(RequiredOpt(a, "in"));
  if (data.empty() || data.size() > 117) throw Failure{"encrypt takes 1 to 117 bytes, not " + std::to_string(data.size())};
  s.Open();
  const Bytes out = TwoCalls("encrypting", [&](PKI_DATA* d) {
    return pkiPubKeyEncryptByCert(s.hDev, s.hApp, static_cast<int32_t>(key.size()), key.data(),
                                  static_cast<int32_t>(data.size()), data.data(), d);
  });
  WriteResult(a, out, "ciphertext", nullptr);
  return 0;
}

int CmdDecrypt(Session& s) {
  const Args& a = *s.args;
  const Bytes in = DecodeObject(ReadInput(RequiredOpt(a, "in")));
  Secret pin;
  OpenAsUser(s, pin);
  static const char kReserved[] = "";
  const Bytes out = TwoCalls("decrypting", [&](PKI_DATA* d) {
    return pkiPrivKeyDecrypt(s.hDev, s.hApp, "LAB_TMPKEY", kReserved, static_cast<int32_t>(in.size()), in.data(), d);
  });
  WriteOutput(a.Get("out", "-"), out);
  return 0;
}

int CmdCheck(Session& s) {
  const Args& a = *s.args;
  const Bytes cert = DecodeObject(ReadInput(RequiredOpt(a, "cert")));
  const Bytes ca = a.opts.count("ca") ? DecodeObject(ReadInput(a.Get("ca"))) : Bytes();
  // RSA issuers are verified in the library; SM2 issuers on a key: one is opened
  // when there is one.
  const int32_t opened = s.Open(true);
  const bool noKey = opened == PKI_ERR_NO_KEY || opened == PKI_ERR_DETECTION_FAILED || opened == PKI_ERR_DETECTOR_MISSING;
  if (opened != 0 && !noKey) s.Open();  // the usual message
  const int32_t rc = pkiCheckCert(s.hDev, s.hApp, static_cast<int32_t>(cert.size()), cert.data(),
                                  static_cast<int32_t>(ca.size()), ca.empty() ? nullptr : ca.data(), 0, 0, 0, 0);
  if (rc && noKey && (rc == PKI_ERR_REGISTRY_EMPTY || rc == PKI_ERR_NOT_REGISTERED || rc == PKI_ERR_BAD_ARGUMENT))
    throw Failure{"checking needs a key plugged in (or --soft) for an SM2 issuer: the key verifies its signature (" +
                      CodeText(opened) + ")",
                  kExitNoKey};
  if (rc) Fail("checking the certificate", rc);
  Status("certificate verified: within its validity and signed by %s",
         ca.empty() ? "a CA certificate of the CA directory" : "the CA certificate given");
  return 0;
}

int CmdCrl(Session& s) {
  const Args& a = *s.args;
  const Bytes crl = DecodeObject(ReadInput(RequiredOpt(a, "in")));
  PKI_DATA d = {0, nullptr};
  int32_t rc = pkiGetCRLInfo(0, 0, static_cast<int32_t>(crl.size()), crl.data(), &d);
  if (rc) Fail("reading the CRL", rc);
  Bytes buf(static_cast<size_t>(d.length > 0 ? d.length : 1));
  d.value = buf.data();
  d.length = static_cast<int32_t>(buf.size());
  rc = pkiGetCRLInfo(0, 0, static_cast<int32_t>(crl.size()), crl.data(), &d);
  if (rc) Fail("reading the CRL", rc);
  buf.resize(static_cast<size_t>(d.length));
  // The library joins the serials' bytes with '+', which a serial may hold too: the
  // lengths come from the CRL itself.
  std::vector<size_t> lengths;
  if (!RevokedSerialLengths(crl, lengths)) throw Failure{"the CRL cannot be read"};
  size_t at = 0;
  std::string out;
  for (size_t i = 0; i < lengths.size(); ++i) {
    const bool last = i + 1 == lengths.size();
    if (at + lengths[i] > buf.size() || (!last && (at + lengths[i] >= buf.size() || buf[at + lengths[i]] != '+')))
      throw Failure{"the library's list of serial numbers does not match the CRL"};
    out += Hex(buf.data() + at, lengths[i]) + "\n";
    at += lengths[i] + 1;
  }
  if (lengths.empty() != buf.empty()) throw Failure{"the library's list of serial numbers does not match the CRL"};
  std::fputs(out.c_str(), DataOut());
  Status("%zu revoked serial numbers", lengths.size());
  return 0;
}

int CmdHash(Session& s) {
  const Args& a = *s.args;
  const int32_t digest = DigestOpt(a);
  const Bytes data = ReadInput(RequiredOpt(a, "in"));
  if (data.empty()) throw Failure{"nothing to hash: " + a.Get("in") + " is empty"};
  // SM3 runs on the key; SHA-1 and SHA-256 in the partner library.
  if (digest == 1) s.Open();
  const Bytes out = TwoCalls("hashing", [&](PKI_DATA* d) {
    return pkiHashData(s.hDev, s.hApp, digest, static_cast<int32_t>(data.size()), data.data(), d);
  });
  WriteHexOrOut(a, out, "digest");
  return 0;
}

int CmdRandom(Session& s) {
  const Args& a = *s.args;
  if (!a.opts.count("bytes")) throw Usage{"random needs --bytes"};
  const int32_t n = NumberOpt(a, "bytes", 0, 1, 65536);
  s.Open();
  Bytes buf(static_cast<size_t>(n));
  PKI_DATA d = {n, buf.data()};
  const int32_t rc = pkiGenerateRandom(s.hDev, s.hApp, n, &d);
  if (rc) Fail("drawing random bytes", rc);
  WriteHexOrOut(a, buf, "random bytes");
  return 0;
}

int CmdBase64(Session& s) {
  const Args& a = *s.args;
  const Bytes in = ReadInput(RequiredOpt(a, "in"));
  const std::string path = a.Get("out", "-");
  if (!a.flags.count("decode")) {
    const std::string t = ToBase64(in) + "\n";
    WriteOutput(path, Bytes(t.begin(), t.end()));
    return 0;
  }
  std::string text;
  for (unsigned char c : in)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text.push_back(static_cast<char>(c));
  if (text.empty()) throw Failure{"nothing to decode"};
  const Bytes out = TwoCalls("Base64 decoding", [&](PKI_DATA* d) {
    return pkiBase64Decode(static_cast<int32_t>(text.size()), text.c_str(), d);
  });
  WriteOutput(path, out);
  return 0;
}

int CmdStore(Session& s) {
  const Args& a = *s.args;
  const std::string store = GbkFromArgument(RequiredOpt(a, "store"));
  if (!a.opts.count("type")) throw Usage{"store " + a.sub + " needs --type (1, 2, 10 or 20)"};
  const int32_t type = NumberOpt(a, "type", 0, 1, 20);
  if (type != 1 && type != 2 && type != 10 && type != 20) throw Usage{"--type needs 1, 2, 10 or 20"};
  const int32_t selector = NumberOpt(a, "selector", 1, 1, 4);
  if (a.sub == "import") {
    Bytes data = ReadInput(RequiredOpt(a, "in"));
    if (type == 1 || type == 2) data = DecodeObject(data);
    if (data.empty()) throw Failure{"nothing to import: " + a.Get("in") + " is empty"};
    const int32_t rc =
        pkiImportCert(store.c_str(), selector, type, data.data(), static_cast<int32_t>(data.size()));
    if (rc) Fail("importing into the store " + a.Get("store"), rc);
    Status("imported into the store %s (type %d)", a.Get("store").c_str(), type);
    return 0;
  }
  int32_t len = 0;
  int32_t rc = pkiExportCert(store.c_str(), selector, type, nullptr, &len);
  if (rc) Fail("exporting from the store " + a.Get("store"), rc);
  Bytes buf(static_cast<size_t>(len > 0 ? len : 1));
  len = static_cast<int32_t>(buf.size());
  rc = pkiExportCert(store.c_str(), selector, type, buf.data(), &len);
  if (rc) Fail("exporting from the store " + a.Get("store"), rc);
  buf.resize(static_cast<size_t>(len));
  if (type == 1 || type == 2) {
    WriteResult(a, buf, "certificate", "CERTIFICATE");
  } else {
    WriteOutput(a.Get("out", "-"), buf);
  }
  (void)s;
  return 0;
}

int CmdCodes(const Args& a) {
  const bool json = a.flags.count("json") != 0;
  std::vector<const CodeEntry*> shown;
  if (!a.operand.empty()) {
    int32_t code = 0;
    if (!ParseInt(a.operand, INT32_MIN, 0xFFFFFFFFll, code))
      throw Usage{"codes: \"" + a.operand + "\" is not a code (decimal, or hexadecimal after 0x)"};
    const CodeEntry* e = FindCode(code);
    if (!e) throw Failure{"code " + a.operand + " is not one of the library's or GM/T 0016's"};
    shown.push_back(e);
  } else {
    for (const CodeEntry* e = CodesBegin(); e != CodesEnd(); ++e) shown.push_back(e);
  }
  std::string out = json ? "[" : "";
  for (size_t i = 0; i < shown.size(); ++i) {
    const CodeEntry& e = *shown[i];
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(e.code) & 0xFFFFFFFFul);
    if (json) {
      out += std::string(i ? ",\n " : "") + "{\"code\": " + std::to_string(e.code) + ", \"hex\": " + Json(hex) +
             ", \"name\": " + Json(e.name) + ", \"english\": " + Json(e.english) +
             ", \"chinese\": " + Json(Utf8FromGbk(e.chinese)) + "}";
    } else {
      char head[64];
      std::snprintf(head, sizeof head, "%8ld  %s  ", e.code, hex);
      out += head + std::string(e.name) + "\n    " + e.english + "\n    " + ForTerminal(e.chinese) + "\n";
    }
  }
  if (json) out += "]\n";
  std::fputs(out.c_str(), DataOut());
  return 0;
}

}  // namespace cli
