// Commands about what is stored and signed: labels, certificates, signatures.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/der.h"
#include "common/oids.h"
#include "cli.h"
#include "terminal.h"

namespace cli {

namespace {

const char* const kLicenceLabels[] = {"LAB_USERCERT_SIG", "LAB_USERCERT_ENC"};

bool IsLicenceLabel(const std::string& label) { return label == kLicenceLabels[0] || label == kLicenceLabels[1]; }

// --type, by default 1 for the licence certificates and 3 (LBL_OTHER_) otherwise.
int32_t LabelType(const Args& a, const std::string& label) {
  return NumberOpt(a, "type", IsLicenceLabel(label) ? 1 : 3, 0, 3);
}

std::string RequiredLabel(const Args& a) {
  if (!a.opts.count("label")) throw Usage{a.command + " needs --label"};
  const std::string label = a.Get("label");
  if (label.empty()) throw Usage{"--label is empty"};
  return label;
}

bool Contains(const unsigned char* p, size_t n, const unsigned char* what, size_t m) {
  for (size_t i = 0; i + m <= n; ++i)
    if (std::memcmp(p + i, what, m) == 0) return true;
  return false;
}

// "SM2, 256 bits" / "RSA, 2048 bits" from a DER SubjectPublicKeyInfo, read for
// display only (leniently: the key comes from our own library).
std::string KeyDescription(const Bytes& spki) {
  const auto& rsa = oid::kRsaEncryption;
  const auto& sm2 = oid::kSm2Curve;
  const auto& ec = oid::kEcPublicKey;
  der::Reader in = der::Reader::Lenient(spki.data(), spki.size()), info, alg, bits;
  uint8_t tag = 0, unused = 0;
  if (!in.Read(der::kSequence, &info) || !info.Read(der::kSequence, &alg) || !info.ReadAny(&tag, &bits) ||
      tag != der::kBitString || !bits.ReadByte(&unused))
    return "unknown";
  if (Contains(alg.data(), alg.size(), sm2, sizeof sm2)) return "SM2, 256 bits";
  if (Contains(alg.data(), alg.size(), rsa, sizeof rsa)) {
    // RSAPublicKey { modulus, publicExponent } after the unused-bits octet.
    der::Reader key, modulus;
    if (!bits.Read(der::kSequence, &key) || !key.Read(der::kInteger, &modulus)) return "RSA";
    const unsigned char* n = modulus.data();
    size_t nLen = modulus.size();
    while (nLen > 0 && *n == 0) ++n, --nLen;
    size_t count = nLen * 8;
    for (unsigned char top = nLen ? *n : 0x80; !(top & 0x80); top <<= 1) --count;
    return "RSA, " + std::to_string(count) + " bits";
  }
  if (Contains(alg.data(), alg.size(), ec, sizeof ec)) return "EC (not SM2)";
  return "unknown";
}

// "2026-12-22 16:44:51 UTC" and "20261222164451" from an encoded UTCTime or
// GeneralizedTime text.
bool ParseTime(const unsigned char* field, size_t size, std::string& shown, std::string& key) {
  std::string t(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
  if (!t.empty() && t.back() == 'Z') t.pop_back();
  for (char c : t)
    if (c < '0' || c > '9') return false;
  if (t.size() == 12) t = std::string(std::atoi(t.substr(0, 2).c_str()) >= 50 ? "19" : "20") + t;
  if (t.size() != 14) return false;
  key = t;
  shown = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(8, 2) + ":" +
          t.substr(10, 2) + ":" + t.substr(12, 2) + " UTC";
  return true;
}

std::string NowKey() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &now);
#else
  gmtime_r(&now, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

// "C=CN, O=..., CN=..." from the name element of the XML form.
std::string NameText(const std::string& xml) {
  static const struct {
    const char* tag;
    const char* key;
  } kKeys[] = {{"dn_c", "C"},   {"dn_s", "ST"},    {"dn_l", "L"},         {"dn_o", "O"},
               {"dn_ou", "OU"}, {"dn_cn", "CN"},   {"dn_e", "emailAddress"}, {"dn_dc", "DC"},
               {"dn_sn", "serialNumber"}, {"dn_t", "title"}, {"dn_street", "street"}};
  std::string out;
  for (size_t p = 0; (p = xml.find('<', p)) != std::string::npos;) {
    const size_t e = xml.find('>', p);
    if (e == std::string::npos) break;
    const std::string tag = xml.substr(p + 1, e - p - 1);
    const size_t close = xml.find("</" + tag + ">", e);
    if (close == std::string::npos) break;
    const char* key = tag.c_str();
    for (const auto& k : kKeys)
      if (tag == k.tag) key = k.key;
    out += (out.empty() ? "" : ", ") + std::string(key) + "=" + xml.substr(e + 1, close - e - 1);
    p = close + tag.size() + 3;
  }
  return out;
}

// Dotted text of an OID's contents.
std::string OidText(const der::Reader& oid) {
  std::string out;
  uint64_t v = 0;
  bool first = true;
  for (const unsigned char* p = oid.begin(); p != oid.end(); ++p) {
    v = (v << 7) | (*p & 0x7F);
    if (*p & 0x80) continue;
    if (first) {
      const uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
      out = std::to_string(top) + "." + std::to_string(v - 40 * top);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    v = 0;
  }
  return out;
}

struct Extension {
  std::string oid, name, value;
  bool critical = false;
};

const char* ExtensionName(const std::string& oid) {
  static const struct {
    const char* oid;
    const char* name;
  } kNames[] = {{"2.5.29.14", "subjectKeyIdentifier"},   {"2.5.29.35", "authorityKeyIdentifier"},
                {"2.5.29.19", "basicConstraints"},       {"2.5.29.15", "keyUsage"},
                {"2.5.29.37", "extendedKeyUsage"},       {"2.5.29.17", "subjectAltName"},
                {"2.5.29.31", "cRLDistributionPoints"},  {"2.5.29.32", "certificatePolicies"},
                {"1.3.6.1.5.5.7.1.1", "authorityInfoAccess"}, {"2.16.840.1.113730.1.1", "netscapeCertType"}};
  for (const auto& n : kNames)
    if (oid == n.oid) return n.name;
  return "";
}

// A value in human form where the kind is common, else its DER in hex (cut).
std::string ExtensionValue(const std::string& oid, const der::Reader& value) {
  der::Reader in = der::Reader::Lenient(value.data(), value.size()), inner, part;
  if (oid == "2.5.29.14" && in.Read(der::kOctetString, &inner)) return Hex(inner.data(), inner.size(), ":");
  if (oid == "2.5.29.35" && in.Read(der::kSequence, &inner) && inner.Read(0x80, &part))
    return "keyid " + Hex(part.data(), part.size(), ":");
  if (oid == "2.5.29.19" && in.Read(der::kSequence, &inner)) {
    bool ca = false;
    if (inner.Peek(der::kBoolean) && !inner.ReadBool(&ca)) ca = false;
    uint64_t path = 0;
    const bool hasPath = inner.Peek(der::kInteger) && inner.ReadUint64(&path);
    return std::string("CA:") + (ca ? "TRUE" : "FALSE") + (hasPath ? ", pathlen:" + std::to_string(path) : "");
  }
  if (oid == "2.5.29.15" && in.Read(der::kBitString, &inner) && inner.size() >= 2) {
    static const char* const kBits[] = {"digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment",
                                        "keyAgreement",     "keyCertSign",    "cRLSign",         "encipherOnly",
                                        "decipherOnly"};
    std::string out;
    for (int bit = 0; bit < 9; ++bit) {
      const size_t byte = 1 + static_cast<size_t>(bit / 8);
      if (byte < inner.size() && (inner.data()[byte] & (0x80 >> (bit % 8))))
        out += (out.empty() ? "" : ", ") + std::string(kBits[bit]);
    }
    return out.empty() ? "(none)" : out;
  }
  if (oid == "2.5.29.37" && in.Read(der::kSequence, &inner)) {
    std::string out;
    while (!inner.empty() && inner.ReadOid(&part)) out += (out.empty() ? "" : ", ") + OidText(part);
    return out;
  }
  std::string hex = Hex(value.data(), value.size());
  if (hex.size() > 64) hex = hex.substr(0, 64) + "... (" + std::to_string(value.size()) + " bytes)";
  return hex;
}

// The extensions of a DER certificate, read for display (leniently).
std::vector<Extension> Extensions(const Bytes& cert) {
  std::vector<Extension> out;
  der::Reader in = der::Reader::Lenient(cert.data(), cert.size()), c, tbs, exts, list, one, oid, value;
  if (!in.Read(der::kSequence, &c) || !c.Read(der::kSequence, &tbs)) return out;
  while (!tbs.empty() && !tbs.Peek(der::kContext3))
    if (!tbs.SkipAny()) return out;
  if (!tbs.Read(der::kContext3, &exts) || !exts.Read(der::kSequence, &list)) return out;
  while (!list.empty() && list.Read(der::kSequence, &one)) {
    Extension e;
    if (!one.ReadOid(&oid)) break;
    e.oid = OidText(oid);
    e.name = ExtensionName(e.oid);
    if (one.Peek(der::kBoolean) && !one.ReadBool(&e.critical)) break;
    if (!one.Read(der::kOctetString, &value)) break;
    e.value = ExtensionValue(e.oid, value);
    out.push_back(e);
  }
  return out;
}

}  // namespace

// A certificate from --cert (DER, PEM or Base64) or a licence certificate on the key.
Bytes CertificateArg(Session& s, const char* defaultLabel) {
  const Args& a = *s.args;
  if (a.opts.count("cert") && a.opts.count("label")) throw Usage{"--cert and --label exclude each other"};
  if (a.opts.count("cert")) return DecodeObject(ReadInput(a.Get("cert")));
  if (!a.opts.count("label") && !defaultLabel) throw Usage{a.command + " needs --cert or --label"};
  if (!s.hDev) s.Open();
  RequireApp(s);
  const std::string label = a.Get("label", defaultLabel ? defaultLabel : "");
  int32_t rc = 0;
  Bytes cert = ReadLabelBytes(s, label, 1, rc);
  if (rc) FailWithLabel(s, "reading the certificate " + label, rc, label);
  return cert;
}

Bytes ReadLabelBytes(Session& s, const std::string& label, int32_t type, int32_t& rc) {
  uint32_t len = 0;
  rc = pkiReadLabel(s.hDev, s.hApp, label.c_str(), type, nullptr, &len);
  if (rc) return Bytes();
  Bytes buf(len ? len : 1);
  len = static_cast<uint32_t>(buf.size());
  rc = pkiReadLabel(s.hDev, s.hApp, label.c_str(), type, buf.data(), &len);
  buf.resize(rc == 0 ? len : 0);
  return buf;
}

std::string XmlOf(const Bytes& cert, int32_t& rc) {
  PKI_DATA xml = {0, nullptr};
  rc = cert.empty() ? PKI_ERR_NO_CERT : pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(cert.size()), cert.data(), &xml);
  if (rc) return std::string();
  std::string text(static_cast<size_t>(xml.length) + 1, '\0');
  xml.value = reinterpret_cast<unsigned char*>(&text[0]);
  rc = pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(cert.size()), cert.data(), &xml);
  text.resize(rc == 0 ? static_cast<size_t>(xml.length) : 0);
  return text;
}

std::string Element(const std::string& xml, const std::string& tag) {
  auto b = xml.find("<" + tag + ">");
  if (b == std::string::npos) return std::string();
  auto e = xml.find("</" + tag + ">", b);
  if (e == std::string::npos) return std::string();
  b += tag.size() + 2;
  return xml.substr(b, e - b);
}

std::string Holder(Session& s) {
  int32_t rc = 0;
  Bytes cert = ReadLabelBytes(s, "LAB_USERCERT_SIG", 1, rc);
  if (rc) return "(no licence certificate)";
  std::string subject = Element(XmlOf(cert, rc), "subject");
  std::string name = Element(subject, "dn_o");
  return name.empty() ? Element(subject, "dn_cn") : name;
}

int CmdLabels(Session& s) {
  s.Open();
  RequireApp(s);
  const bool json = s.args->flags.count("json") != 0;
  std::string out;  // the JSON array
  auto row = [&](const std::string& label, int type, const std::string& file, long long size, const char* kind) {
    out += std::string(out.empty() ? "[" : ",\n ") + "{\"label\": " + Json(Utf8FromGbk(label)) + ", \"type\": " +
           (type < 0 ? std::string("null") : std::to_string(type)) + ", \"file\": " + Json(Utf8FromGbk(file)) +
           ", \"size\": " + (size < 0 ? std::string("null") : std::to_string(size)) + ", \"kind\": " + Json(kind) +
           "}";
  };
  for (const char* label : kLicenceLabels) {
    int32_t rc = 0;
    const Bytes cert = ReadLabelBytes(s, label, 1, rc);
    if (rc != 0 || cert.empty()) continue;
    if (json)
      row(label, 1, "", static_cast<long long>(cert.size()), "licence certificate");
    else
      std::fprintf(DataOut(), "%-24s  --type 1  %s licence certificate in the container LAB_USERCERT, %zu bytes\n",
                   label, std::strstr(label, "SIG") ? "signature" : "encryption", cert.size());
  }
  uint32_t len = 0;
  int32_t rc = pkiReadLabelList(s.hDev, s.hApp, 0, nullptr, &len);
  if (rc) Fail("listing the files", rc);
  Bytes buf(len + 2, 0);
  rc = pkiReadLabelList(s.hDev, s.hApp, 0, buf.data(), &len);
  if (rc) Fail("listing the files", rc);
  static const char* const kPrefixes[] = {"LBL_CONFIG_", "LBL_CERT_", "LBL_KEY_", "LBL_OTHER_"};
  const char* list = reinterpret_cast<const char*>(buf.data());
  const size_t size = len < buf.size() ? len : buf.size();
  for (size_t p = 0; p < size;) {
    const size_t n = strnlen(list + p, size - p);
    if (n == 0) break;
    const std::string file(list + p, n);
    p += n + 1;
    int type = -1;
    std::string label;
    for (int t = 0; t < 4 && type < 0; ++t) {
      const size_t pl = std::strlen(kPrefixes[t]);
      if (file.size() > pl && file.compare(0, pl, kPrefixes[t]) == 0) {
        type = t;
        label = file.substr(pl);
      }
    }
    if (type < 0) {
      if (json)
        row(file, -1, file, -1, "no prefix");
      else
        std::fprintf(DataOut(), "%-24s  (a file without a type prefix: only delete-label --label %s reaches it)\n",
                     ForTerminal(file).c_str(), ForTerminal(file).c_str());
      continue;
    }
    if (type == 1 && IsLicenceLabel(label)) {
      if (json)
        row(label, 1, file, -1, "hidden");
      else
        std::fprintf(DataOut(), "%-24s  (the file %s is hidden behind the licence certificate of that label)\n",
                     ForTerminal(label).c_str(), ForTerminal(file).c_str());
      continue;
    }
    uint32_t fileSize = 0;
    const bool sized = pkiReadLabel(s.hDev, s.hApp, label.c_str(), type, nullptr, &fileSize) == 0;
    if (json)
      row(label, type, file, sized ? static_cast<long long>(fileSize) : -1, "file");
    else
      std::fprintf(DataOut(), "%-24s  --type %d  file %s%s\n", ForTerminal(label).c_str(), type,
                   ForTerminal(file).c_str(), sized ? (", " + std::to_string(fileSize) + " bytes").c_str() : "");
  }
  if (json) std::fprintf(DataOut(), "%s]\n", out.empty() ? "[" : out.c_str());
  return 0;
}

int CmdReadLabel(Session& s) {
  const std::string label = RequiredLabel(*s.args);
  const int32_t type = LabelType(*s.args, label);
  s.Open();
  RequireApp(s);
  int32_t rc = 0;
  const Bytes b = ReadLabelBytes(s, label, type, rc);
  if (rc) Fail("reading " + label, rc);
  WriteResult(*s.args, b, label.c_str(), type == 1 && IsLicenceLabel(label) ? "CERTIFICATE" : nullptr);
  return 0;
}

int CmdWriteLabel(Session& s) {
  const Args& a = *s.args;
  const std::string label = RequiredLabel(a);
  if (!a.opts.count("in")) throw Usage{"write-label needs --in"};
  const int32_t type = LabelType(a, label);
  Bytes data = ReadInput(a.Get("in"));
  if (type == 1 && IsLicenceLabel(label)) data = DecodeObject(data);
  if (data.empty()) throw Failure{"nothing to write: " + a.Get("in") + " is empty"};
  Secret pin;
  OpenAsUser(s, pin);
  const int32_t rc =
      pkiWriteLabel(s.hDev, s.hApp, label.c_str(), type, 2, data.data(), static_cast<int32_t>(data.size()));
  if (rc) Fail("writing " + label, rc);
  Status("%s written (%zu bytes)", label.c_str(), data.size());
  return 0;
}

int CmdDeleteLabel(Session& s) {
  const std::string label = RequiredLabel(*s.args);
  const int32_t type = LabelType(*s.args, label);
  if (type == 1 && IsLicenceLabel(label))
    throw Failure{label + " is the " + (label == kLicenceLabels[0] ? "signature" : "encryption") +
                  " licence certificate in the container LAB_USERCERT, not a file: write-label replaces it, " +
                  (label == kLicenceLabels[0] ? "genkey --force replaces the signature key pair it certifies (the "
                                                "software key drops it then), delete-container removes it with "
                                                "the container"
                                              : "delete-container removes it with the container")};
  s.Open();
  RequireApp(s);
  const int32_t rc = pkiDeleteLabel(s.hDev, s.hApp, label.c_str(), type);
  if (rc) Fail("deleting " + label, rc);
  Status("%s deleted", label.c_str());
  return 0;
}

int CmdInfo(Session& s) {
  const Bytes cert = CertificateArg(s, nullptr);
  int32_t rc = 0;
  const std::string xml = XmlOf(cert, rc);
  if (rc) Fail("reading the certificate", rc);
  // The library reads what it can of a certificate; one without the fields of a
  // version 3 certificate gives an empty form.
  if (Element(xml, "subject").empty() && Element(xml, "issuer").empty())
    throw Failure{"the certificate cannot be read (not a version 3 X.509 certificate?)"};
  const Args& a = *s.args;
  if (a.flags.count("xml") && a.flags.count("json")) throw Usage{"--xml and --json exclude each other"};
  if (a.flags.count("xml")) {
    std::fprintf(DataOut(), "%s\n", ForTerminal(xml).c_str());
    return 0;
  }
  unsigned char record[4 + sizeof(CertInfo)] = {0};
  rc = pkiGetCertInfo(0, 0, static_cast<int32_t>(cert.size()), cert.data(), record);
  if (rc) Fail("reading the certificate", rc);
  CertInfo info;
  std::memcpy(&info, record + 4, sizeof info);
  unsigned char spkiBuf[1024];
  PKI_DATA spki = {static_cast<int32_t>(sizeof spkiBuf), spkiBuf};
  const bool haveKey = pkiGetCertInfoEx(0, 0, 33, static_cast<int32_t>(cert.size()), cert.data(), &spki) == 0 &&
                       spki.length > 0 && spki.length <= static_cast<int32_t>(sizeof spkiBuf);
  const std::string key = haveKey ? KeyDescription(Bytes(spkiBuf, spkiBuf + spki.length)) : "unknown";
  std::string from, to, fromKey, toKey, state;
  const bool timed = ParseTime(info.notBefore, sizeof info.notBefore, from, fromKey) &&
                     ParseTime(info.notAfter, sizeof info.notAfter, to, toKey);
  if (timed) {
    const std::string now = NowKey();
    state = now < fromKey ? "not yet valid" : now > toKey ? "expired" : "valid";
  }
  unsigned char digest[64];
  PKI_DATA d = {static_cast<int32_t>(sizeof digest), digest};
  const bool hashed = pkiHashData(0, 0, 0x800C, static_cast<int32_t>(cert.size()), cert.data(), &d) == 0 &&
                      d.length == 32;
  const std::vector<Extension> exts = Extensions(cert);
  if (a.flags.count("json")) {
    std::string e;
    for (const Extension& x : exts)
      e += std::string(e.empty() ? "" : ", ") + "{\"oid\": " + Json(x.oid) + ", \"name\": " + Json(x.name) +
           ", \"critical\": " + (x.critical ? "true" : "false") + ", \"value\": " + Json(x.value) + "}";
    std::fprintf(DataOut(),
                 "{\"subject\": %s, \"issuer\": %s, \"serial\": %s, \"version\": %d, \"not_before\": %s, "
                 "\"not_after\": %s, \"validity\": %s, \"signature_algorithm\": %s, \"key\": %s, \"sha256\": %s, "
                 "\"extensions\": [%s]}\n",
                 Json(Utf8FromGbk(NameText(Element(xml, "subject")))).c_str(),
                 Json(Utf8FromGbk(NameText(Element(xml, "issuer")))).c_str(),
                 Json(Utf8FromGbk(Element(xml, "serialnum"))).c_str(), static_cast<int>(info.version),
                 timed ? Json(from).c_str() : "null", timed ? Json(to).c_str() : "null",
                 timed ? Json(state).c_str() : "null", Json(Utf8FromGbk(Element(xml, "algorithm"))).c_str(),
                 Json(key).c_str(), hashed ? Json(Hex(digest, 32, ":")).c_str() : "null", e.c_str());
    return 0;
  }
  std::fprintf(DataOut(), "Subject:     %s\n", ForTerminal(NameText(Element(xml, "subject"))).c_str());
  std::fprintf(DataOut(), "Issuer:      %s\n", ForTerminal(NameText(Element(xml, "issuer"))).c_str());
  std::fprintf(DataOut(), "Serial:      %s\n", ForTerminal(Element(xml, "serialnum")).c_str());
  std::fprintf(DataOut(), "Version:     %d\n", static_cast<int>(info.version));
  if (timed)
    std::fprintf(DataOut(), "Validity:    %s to %s (%s)\n", from.c_str(), to.c_str(), state.c_str());
  else
    std::fprintf(DataOut(), "Validity:    (not readable)\n");
  std::fprintf(DataOut(), "Signature:   %s\n", ForTerminal(Element(xml, "algorithm")).c_str());
  std::fprintf(DataOut(), "Key:         %s\n", key.c_str());
  if (hashed) std::fprintf(DataOut(), "SHA-256:     %s\n", Hex(digest, 32, ":").c_str());
  if (!exts.empty()) std::fprintf(DataOut(), "Extensions:\n");
  for (const Extension& x : exts)
    std::fprintf(DataOut(), "  %s%s: %s\n", x.name.empty() ? x.oid.c_str() : x.name.c_str(),
                 x.critical ? " (critical)" : "", x.value.c_str());
  return 0;
}

int CmdSign(Session& s) {
  const Args& a = *s.args;
  if (!a.opts.count("in")) throw Usage{"sign needs --in"};
  const int32_t type = NumberOpt(a, "type", 3, 0, 3);
  const int32_t digest = DigestOpt(a);
  const std::string label = a.Get("label", "LAB_USERCERT_SIG");
  if (type == 0 && a.flags.count("pem")) throw Usage{"--pem: a raw signature has no PEM form (use --base64)"};
  const Bytes data = ReadInput(a.Get("in"));
  if (data.empty()) throw Failure{"nothing to sign: " + a.Get("in") + " is empty"};
  Secret pin;
  OpenAsUser(s, pin);
  // A PKCS#7 message names a certificate: the key stores LAB_USERCERT_SIG's only.
  if (type != 0 && label != "LAB_USERCERT_SIG")
    Status("ruveduraz: the message names the certificate LAB_USERCERT_SIG, which must certify the key pair of %s",
           ContainerOf(label).c_str());
  // Which is missing, the container or the certificate, is told apart.
  auto failed = [&](int32_t rc) {
    if (rc == PKI_ERR_KEY_MISMATCH && label != "LAB_USERCERT_SIG")
      throw Failure{"signing failed: the certificate LAB_USERCERT_SIG does not certify the key pair of " +
                    ContainerOf(label) + " (a PKCS#7 message names that certificate; --type 0 signs without one)"};
    if (rc == 0x0A000031 && type != 0) {
      int32_t crc = 0;
      const int32_t kind = pkiGetContainerType(s.hDev, s.hApp, label.c_str());
      if (kind >= 0 && kind <= 2 && ReadLabelBytes(s, "LAB_USERCERT_SIG", 1, crc).empty())
        FailWithLabel(s, "signing", rc, "LAB_USERCERT_SIG");
    }
    FailWithLabel(s, "signing", rc, label);
  };
  PKI_DATA sig = {0, nullptr};
  int32_t rc = pkiGetSignatureForPKCS7(s.hDev, s.hApp, label.c_str(), type, pin.c_str(), digest,
                                       static_cast<int32_t>(data.size()), data.data(), &sig);
  if (rc) failed(rc);
  Bytes buf(static_cast<size_t>(sig.length > 0 ? sig.length : 1));
  sig.value = buf.data();
  sig.length = static_cast<int32_t>(buf.size());
  rc = pkiGetSignatureForPKCS7(s.hDev, s.hApp, label.c_str(), type, pin.c_str(), digest,
                               static_cast<int32_t>(data.size()), data.data(), &sig);
  if (rc) failed(rc);
  buf.resize(static_cast<size_t>(sig.length));
  WriteResult(a, buf, "signature", type == 0 ? nullptr : "PKCS7");
  return 0;
}

// Opens the key that does the arithmetic of a verification; a missing key is said so.
void OpenForArithmetic(Session& s, const char* what) {
  const int32_t rc = s.Open(true);
  if (rc == 0) return;
  if (rc == PKI_ERR_NO_KEY || rc == PKI_ERR_DETECTION_FAILED || rc == PKI_ERR_DETECTOR_MISSING)
    throw Failure{std::string(what) + " needs a key plugged in (or --soft): the key does the arithmetic, even for "
                  "a certificate given as a file (" + CodeText(rc) + ")",
                  kExitNoKey};
  s.Open();  // the usual message
}

int CmdVerify(Session& s) {
  const Args& a = *s.args;
  if (!a.opts.count("sig")) throw Usage{"verify needs --sig"};
  const int32_t type = NumberOpt(a, "type", 3, 0, 3);
  if (type != 0 && a.opts.count("digest"))
    throw Usage{"--digest is for type 0: a PKCS#7 message names its own digest"};
  const int32_t digest = DigestOpt(a);
  if ((type == 0 || type == 2) && !a.opts.count("in")) throw Usage{"verify of type " + std::to_string(type) + " needs --in"};
  const Bytes sig = DecodeObject(ReadInput(a.Get("sig")));
  const Bytes data = a.opts.count("in") ? ReadInput(a.Get("in")) : Bytes();
  OpenForArithmetic(s, "verifying");
  const Bytes cert = CertificateArg(s, "LAB_USERCERT_SIG");
  const int32_t rc = pkiVerifySignatureForPKCS7(
      s.hDev, s.hApp, type, digest, static_cast<int32_t>(cert.size()), cert.empty() ? nullptr : cert.data(),
      static_cast<int32_t>(data.size()), data.empty() ? nullptr : data.data(), static_cast<int32_t>(sig.size()),
      sig.empty() ? nullptr : sig.data());
  if (rc) Fail("verifying the signature", rc);
  Status("signature verified");
  return 0;
}

// The content of a signedData message: ContentInfo { signedData, [0] SignedData {
// version, digestAlgorithms, encapContentInfo { type, [0] { OCTET STRING } } ... } }.
bool SignedContent(const Bytes& p7, Bytes& content) {
  der::Reader in(p7.data(), p7.size()), info, type, explicit0, sd, version, algs, encap, ctype, wrapped, octets;
  if (!in.Read(der::kSequence, &info) || !info.ReadOid(&type) || !info.Read(der::kContext0, &explicit0) ||
      !explicit0.Read(der::kSequence, &sd) || !sd.Read(der::kInteger, &version) || !sd.Read(der::kSet, &algs) ||
      !sd.Read(der::kSequence, &encap) || !encap.ReadOid(&ctype))
    return false;
  if (encap.empty()) return false;  // detached: no content
  if (!encap.Read(der::kContext0, &wrapped) || !wrapped.Read(der::kOctetString, &octets)) return false;
  content = octets.ToVector();
  return true;
}

int CmdExtract(Session& s) {
  const Args& a = *s.args;
  if (!a.opts.count("sig")) throw Usage{"extract needs --sig"};
  const int32_t type = NumberOpt(a, "type", 3, 1, 3);
  if (type == 2) throw Usage{"--type 2 carries no data: there is nothing to extract"};
  const Bytes sig = DecodeObject(ReadInput(a.Get("sig")));
  Bytes content;
  if (!SignedContent(sig, content))
    throw Failure{"not a PKCS#7 signedData message that carries its data (" + CodeText(PKI_ERR_NOT_SIGNED) + ")"};
  OpenForArithmetic(s, "extracting");
  const Bytes cert = type == 1 || a.opts.count("cert") || a.opts.count("label") ? CertificateArg(s, "LAB_USERCERT_SIG")
                                                                                 : Bytes();
  // The content given back is checked as the signed content: nothing unverified goes out.
  const int32_t rc = pkiVerifySignatureForPKCS7(
      s.hDev, s.hApp, type, 1, static_cast<int32_t>(cert.size()), cert.empty() ? nullptr : cert.data(),
      static_cast<int32_t>(content.size()), content.empty() ? nullptr : content.data(),
      static_cast<int32_t>(sig.size()), sig.data());
  if (rc) Fail("verifying the signature", rc);
  Status("signature verified");
  WriteOutput(a.Get("out", "-"), content);
  if (a.opts.count("out") && a.Get("out") != "-")
    Status("content: %zu bytes written to %s", content.size(), a.Get("out").c_str());
  return 0;
}

}  // namespace cli
