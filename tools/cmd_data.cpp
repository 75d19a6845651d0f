// Commands about what is stored and signed: labels, certificates, signatures.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "asn1/der.h"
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
  if (rc) Fail("reading the certificate " + label, rc);
  return cert;
}

std::string Hex(const unsigned char* p, size_t n, const char* sep = "") {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i && *sep) out += sep;
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

bool Contains(const unsigned char* p, size_t n, const unsigned char* what, size_t m) {
  for (size_t i = 0; i + m <= n; ++i)
    if (std::memcmp(p + i, what, m) == 0) return true;
  return false;
}

// "SM2, 256 bits" / "RSA, 2048 bits" from a DER SubjectPublicKeyInfo, read for
// display only (leniently: the key comes from our own library).
std::string KeyDescription(const Bytes& spki) {
  static const unsigned char rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  static const unsigned char sm2[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
  static const unsigned char ec[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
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

// The digest codes each signature type accepts: the raw signature takes every
// digest of the key and the partner library, a PKCS#7 message those it can name.
int32_t DigestFor(const Args& a, int32_t type) {
  const std::string name = a.Get("digest", "sm3");
  if (name == "sm3") return 1;
  if (name == "sha1") return 0x8004;
  if (name == "sha256" && type == 0) return 0x800C;
  throw Usage{"--digest " + name + " is not offered for type " + std::to_string(type) + " (offered: sm3, sha1" +
              (type == 0 ? ", sha256)" : ")")};
}

}  // namespace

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
  for (const char* label : kLicenceLabels) {
    int32_t rc = 0;
    const Bytes cert = ReadLabelBytes(s, label, 1, rc);
    if (rc == 0 && !cert.empty())
      std::fprintf(DataOut(), "%-24s  --type 1  %s licence certificate in the container LAB_USERCERT, %zu bytes\n", label,
                  std::strstr(label, "SIG") ? "signature" : "encryption", cert.size());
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
      std::fprintf(DataOut(), "%-24s  (a file without a type prefix: only delete-label --label %s reaches it)\n",
                  ForTerminal(file).c_str(), ForTerminal(file).c_str());
      continue;
    }
    if (type == 1 && IsLicenceLabel(label)) {
      std::fprintf(DataOut(), "%-24s  (the file %s is hidden behind the licence certificate of that label)\n",
                  ForTerminal(label).c_str(), ForTerminal(file).c_str());
      continue;
    }
    uint32_t fileSize = 0;
    const bool sized = pkiReadLabel(s.hDev, s.hApp, label.c_str(), type, nullptr, &fileSize) == 0;
    std::fprintf(DataOut(), "%-24s  --type %d  file %s%s\n", ForTerminal(label).c_str(), type, ForTerminal(file).c_str(),
                sized ? (", " + std::to_string(fileSize) + " bytes").c_str() : "");
  }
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
                  " licence certificate in the container LAB_USERCERT, not a file: write-label replaces it, "
                  "genkey --force removes it together with the container's key pairs"};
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
  if (s.args->flags.count("xml")) {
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
  std::fprintf(DataOut(), "Subject:     %s\n", ForTerminal(NameText(Element(xml, "subject"))).c_str());
  std::fprintf(DataOut(), "Issuer:      %s\n", ForTerminal(NameText(Element(xml, "issuer"))).c_str());
  std::fprintf(DataOut(), "Serial:      %s\n", ForTerminal(Element(xml, "serialnum")).c_str());
  std::fprintf(DataOut(), "Version:     %d\n", static_cast<int>(info.version));
  std::string from, to, fromKey, toKey;
  if (ParseTime(info.notBefore, sizeof info.notBefore, from, fromKey) &&
      ParseTime(info.notAfter, sizeof info.notAfter, to, toKey)) {
    const std::string now = NowKey();
    const char* state = now < fromKey ? "not yet valid" : now > toKey ? "expired" : "valid";
    std::fprintf(DataOut(), "Validity:    %s to %s (%s)\n", from.c_str(), to.c_str(), state);
  } else {
    std::fprintf(DataOut(), "Validity:    (not readable)\n");
  }
  std::fprintf(DataOut(), "Signature:   %s\n", ForTerminal(Element(xml, "algorithm")).c_str());
  std::fprintf(DataOut(), "Key:         %s\n", haveKey ? KeyDescription(Bytes(spkiBuf, spkiBuf + spki.length)).c_str() : "unknown");
  unsigned char digest[64];
  PKI_DATA d = {static_cast<int32_t>(sizeof digest), digest};
  if (pkiHashData(0, 0, 0x800C, static_cast<int32_t>(cert.size()), cert.data(), &d) == 0 && d.length == 32)
    std::fprintf(DataOut(), "SHA-256:     %s\n", Hex(digest, 32, ":").c_str());
  const std::string exts = Element(xml, "extensions");
  size_t count = 0;
  for (size_t p = 0; (p = exts.find("<extension>", p)) != std::string::npos; ++count) {
    const size_t e = exts.find("</extension>", p);
    const std::string one = exts.substr(p, e == std::string::npos ? std::string::npos : e - p);
    if (!count) std::fprintf(DataOut(), "Extensions:\n");
    std::string value = Element(one, "ext_value");
    const size_t bytes = value.size() / 2;
    if (value.size() > 64) value = value.substr(0, 64) + "... (" + std::to_string(bytes) + " bytes)";
    std::fprintf(DataOut(), "  %s: %s\n", ForTerminal(Element(one, "ext_oid")).c_str(), ForTerminal(value).c_str());
    p = e == std::string::npos ? exts.size() : e;
  }
  return 0;
}

int CmdSign(Session& s) {
  const Args& a = *s.args;
  if (!a.opts.count("in")) throw Usage{"sign needs --in"};
  const int32_t type = NumberOpt(a, "type", 3, 0, 3);
  const int32_t digest = DigestFor(a, type);
  const std::string label = a.Get("label", "LAB_USERCERT_SIG");
  if (type == 0 && a.flags.count("pem")) throw Usage{"--pem: a raw signature has no PEM form (use --base64)"};
  const Bytes data = ReadInput(a.Get("in"));
  if (data.empty()) throw Failure{"nothing to sign: " + a.Get("in") + " is empty"};
  Secret pin;
  OpenAsUser(s, pin);
  PKI_DATA sig = {0, nullptr};
  int32_t rc = pkiGetSignatureForPKCS7(s.hDev, s.hApp, label.c_str(), type, pin.c_str(), digest,
                                       static_cast<int32_t>(data.size()), data.data(), &sig);
  if (rc) Fail("signing", rc);
  Bytes buf(static_cast<size_t>(sig.length > 0 ? sig.length : 1));
  sig.value = buf.data();
  sig.length = static_cast<int32_t>(buf.size());
  rc = pkiGetSignatureForPKCS7(s.hDev, s.hApp, label.c_str(), type, pin.c_str(), digest,
                               static_cast<int32_t>(data.size()), data.data(), &sig);
  if (rc) Fail("signing", rc);
  buf.resize(static_cast<size_t>(sig.length));
  WriteResult(a, buf, "signature", type == 0 ? nullptr : "PKCS7");
  return 0;
}

int CmdVerify(Session& s) {
  const Args& a = *s.args;
  if (!a.opts.count("sig")) throw Usage{"verify needs --sig"};
  const int32_t type = NumberOpt(a, "type", 3, 0, 3);
  if (type != 0 && a.opts.count("digest"))
    throw Usage{"--digest is for type 0: a PKCS#7 message names its own digest"};
  const int32_t digest = DigestFor(a, type);
  if ((type == 0 || type == 2) && !a.opts.count("in")) throw Usage{"verify of type " + std::to_string(type) + " needs --in"};
  const Bytes sig = DecodeObject(ReadInput(a.Get("sig")));
  const Bytes data = a.opts.count("in") ? ReadInput(a.Get("in")) : Bytes();
  // The key computes the digests: it is opened even when the certificate is a file.
  s.Open();
  const Bytes cert = CertificateArg(s, "LAB_USERCERT_SIG");
  const int32_t rc = pkiVerifySignatureForPKCS7(
      s.hDev, s.hApp, type, digest, static_cast<int32_t>(cert.size()), cert.empty() ? nullptr : cert.data(),
      static_cast<int32_t>(data.size()), data.empty() ? nullptr : data.data(), static_cast<int32_t>(sig.size()),
      sig.empty() ? nullptr : sig.data());
  if (rc) Fail("verifying the signature", rc);
  Status("signature verified");
  return 0;
}

}  // namespace cli
