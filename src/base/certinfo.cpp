// Certificate information without token access: the CertInfo record, single DER
// parts, the XML form, and the value of one private extension found in that XML.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codec/asn1.h"
#include "common/der.h"
#include "codec/record.h"
#include "codec/x509cert.h"
#include "base/certinfo.h"
#include "base/call.h"
#include "platform/platform.h"
#include "razuze.h"

namespace {

// Selectors of pkiGetCertInfoEx and the fixed size it announces.
constexpr int32_t kPartSignatureAlgorithm = 31;
constexpr int32_t kPartSignatureValue = 32;
constexpr int32_t kPartPublicKeyInfo = 33;
constexpr int32_t kPartSize = 1024;

// "无此类型信息" in GBK, spelled out so that it is GBK whatever the compiler's
// execution character set.
const char kNoSuchInfo[] = "\xCE\xDE\xB4\xCB\xC0\xE0\xD0\xCD\xD0\xC5\xCF\xA2";
constexpr int32_t kNoSuchInfoLength = 12;

// Longest extension value text that pkiAnalysisByOID reads.
constexpr size_t kValueTextMax = 1023;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A certificate the caller passed, as the record the parser reads (which refuses
// an empty one).
PKI_DATA CallerCert(ruv::ByteView cert) { return ReadOnlyRecord(cert.data(), static_cast<int32_t>(cert.size())); }

}  // namespace

int32_t GetCertInfo(ruv::ByteView cert, unsigned char* out) {
  PKI_DATA certData = CallerCert(cert);
  CCertParser certparser(&certData);
  if (out == nullptr) return PKI_ERR_BAD_ARGUMENT;
  const int32_t ret = certparser.Parse();
  if (ret != PKI_OK) return ret;
  const int32_t one = 1;
  std::memcpy(out, &one, sizeof one);
  std::memcpy(out + sizeof one, &certparser.m_Info, sizeof certparser.m_Info);
  return PKI_OK;
}

int32_t GetCertInfoEx(int32_t type, ruv::ByteView cert, PKI_DATA* out) {
  if (out == nullptr) return PKI_ERR_BAD_ARGUMENT;
  if (out->value == nullptr) {
    out->length = kPartSize;
    return PKI_OK;
  }
  // A certificate that cannot be parsed leaves the parts empty.
  PKI_DATA certData = CallerCert(cert);
  CCertParser certparser;
  (void)certparser.InputCert(&certData);
  (void)certparser.Parse();

  const PKI_DATA* part = nullptr;
  switch (type) {
    case kPartSignatureAlgorithm:
      part = &certparser.m_Signature;
      break;
    case kPartSignatureValue:
      part = &certparser.m_SignValue;
      break;
    case kPartPublicKeyInfo:
      part = &certparser.m_PublicKeyInfo;
      break;
    default:
      std::memset(out->value, 0, kPartSize);
      out->length = kPartSize;
      return PKI_OK;
  }
  // The caller's buffer holds what the size query announced, no more.
  if (part->length > kPartSize) return PKI_ERR_BAD_ARGUMENT;
  if (part->length > 0) std::memcpy(out->value, part->value, static_cast<size_t>(part->length));
  out->length = part->length;
  return PKI_OK;
}

namespace {

// pkiGetXMLCertInfo's work; `c` null: no log lines and no parser diagnostics.
int32_t XmlCertInfo(const CallContext* c, ruv::ByteView cert, PKI_DATA* out) {
  if (cert.empty() || out == nullptr) return PKI_ERR_BAD_ARGUMENT;
  PKI_DATA certData = CallerCert(cert);
  CCertParser certparser(c ? codec::DefaultDiagnosticsSink() : codec::kNoDiagnostics);
  int32_t ret = certparser.InputCert(&certData);
  if (ret != PKI_OK) {
    if (c) c->FailDecimal("certparser.InputCert(输入执照)", ret);
    return ret;
  }
  ret = certparser.Parse();
  if (ret != PKI_OK) {
    if (c) c->FailDecimal("certparser.Parse(解析执照)", ret);
    return ret;
  }
  // Ten bytes of XML per certificate byte; never more than the parser writes.
  const int64_t workSize = std::min<int64_t>(static_cast<int64_t>(cert.size()) * 10, CCertParser::kXmlMax + 1);
  std::vector<unsigned char> xmlcerttemp(static_cast<size_t>(workSize), 0);
  PKI_DATA xml = {static_cast<int32_t>(workSize), xmlcerttemp.data()};
  ret = certparser.GetXmlCerInfo(&xml);
  if (ret != PKI_OK) {
    if (c) {
      c->Debug("\ncertparser.GetXmlCerInfo(xmlcerttemp) error\n");
      c->FailDecimal("certparser.GetXmlCerInfo(解析成xml执照)", ret);
    }
    // A document over the limit is refused whole; the caller learns its length.
    if (xml.length > CCertParser::kXmlMax + 1) out->length = xml.length - 1;
    return ret;
  }
  if (out->value != nullptr) std::memcpy(out->value, xmlcerttemp.data(), static_cast<size_t>(xml.length));
  out->length = xml.length;
  return PKI_OK;
}

}  // namespace

int32_t GetXMLCertInfo(PKI_HANDLE hDev, PKI_HANDLE hApp, ruv::ByteView cert, PKI_DATA* out) {
  const CallContext c("pkiGetXMLCertInfo", hDev, hApp);
  return XmlCertInfo(&c, cert, out);
}

int32_t GetXMLCertInfoQuietly(ruv::ByteView cert, PKI_DATA* out) { return XmlCertInfo(nullptr, cert, out); }

namespace {

// One element of the library's XML form: "<name>", text, child elements, "</name>".
struct XmlElement {
  std::string_view name;
  std::string_view text;
  std::string_view children;  // the child elements, back to back
};

// Reads the element at the start of `s`; *rest gets what follows it. False when
// `s` does not start with a whole element of that form.
bool ReadXmlElement(std::string_view s, XmlElement* e, std::string_view* rest, int depth = 0) {
  if (depth > 8 || s.size() < 2 || s[0] != '<' || s[1] == '/') return false;
  const size_t close = s.find('>');
  if (close == std::string_view::npos || close < 2) return false;
  e->name = s.substr(1, close - 1);
  if (e->name.find('<') != std::string_view::npos) return false;
  size_t pos = s.find('<', close + 1);
  if (pos == std::string_view::npos) return false;
  e->text = s.substr(close + 1, pos - close - 1);
  const size_t first = pos;
  while (pos + 1 < s.size() && s[pos + 1] != '/') {
    XmlElement child;
    std::string_view after;
    if (!ReadXmlElement(s.substr(pos), &child, &after, depth + 1)) return false;
    pos = s.size() - after.size();
  }
  e->children = s.substr(first, pos - first);
  const std::string end = "</" + std::string(e->name) + ">";
  if (s.compare(pos, end.size(), end) != 0) return false;
  *rest = s.substr(pos + end.size());
  return true;
}

// The child element of this name (the first), if any.
bool FindChild(const XmlElement& parent, std::string_view name, XmlElement* out) {
  std::string_view s = parent.children;
  while (!s.empty()) {
    XmlElement child;
    if (!ReadXmlElement(s, &child, &s, 1)) return false;
    if (child.name == name) {
      *out = child;
      return true;
    }
  }
  return false;
}

// The ext_value text of the extension whose ext_oid text is `oidText`, looked up
// only among the elements of the document's extension list. False when there is
// no such extension, or it carries no value.
bool FindExtensionValue(std::string_view xml, std::string_view oidText, std::string_view* value) {
  XmlElement root, extensions;
  std::string_view rest;
  if (!ReadXmlElement(xml, &root, &rest) || root.name != "certinfo" || !FindChild(root, "extensions", &extensions))
    return false;
  std::string_view s = extensions.children;
  while (!s.empty()) {
    XmlElement extension, oid, val;
    if (!ReadXmlElement(s, &extension, &s, 2)) return false;
    if (extension.name != "extension" || !FindChild(extension, "ext_oid", &oid) || oid.text != oidText) continue;
    // The search ends at the extension that matched: its own value or none.
    if (!FindChild(extension, "ext_value", &val)) return false;
    *value = val.text;
    return true;
  }
  return false;
}

}  // namespace

int32_t AnalysisByOID(const char* oidText, const char* xmlText, unsigned char* out, int32_t* outLen) {
  if (oidText == nullptr || xmlText == nullptr || outLen == nullptr) return PKI_ERR_BAD_ARGUMENT;
  unsigned char octets[kOidMaxEncoded];
  PKI_DATA oid = {0, octets};
  const size_t oidLength = strnlen(oidText, kOidMaxText + 1);
  if (EncodeOID(&oid, static_cast<int32_t>(oidLength), oidText) != 0) return PKI_ERR_BAD_ARGUMENT;

  // An extension outside the parser's table is written with its OID in
  // hexadecimal as the ext_oid text; that is what is looked for.
  static const char kDigits[] = "0123456789abcdef";
  std::string key;
  for (int32_t i = 0; i < oid.length; ++i) {
    key += kDigits[octets[i] >> 4];
    key += kDigits[octets[i] & 0x0F];
  }

  std::string_view text;
  if (!FindExtensionValue(xmlText, key, &text)) {
    if (out != nullptr) {
      std::memcpy(out, kNoSuchInfo, kNoSuchInfoLength);
    } else {
      *outLen = kNoSuchInfoLength;
    }
    return PKI_OK;
  }

  if (text.size() > kValueTextMax || text.size() % 2 != 0) return PKI_ERR_BAD_ARGUMENT;
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return PKI_ERR_BAD_ARGUMENT;
    bytes += static_cast<char>((hi << 4) | lo);
  }
  // A value that is one element (a string's tag and length octets, then its text)
  // keeps its header octets as they are: long-form length octets are no text.
  std::string header;
  {
    uint8_t tag = 0;
    size_t contentLength = 0, headerLength = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (der::ParseHeader(p, bytes.size(), /*strict=*/false, &tag, &contentLength, &headerLength) &&
        headerLength + contentLength == bytes.size()) {
      header = bytes.substr(0, headerLength);
      bytes.erase(0, headerLength);
    }
  }
  // The text is zero-terminated UTF-8: it ends at the first zero byte.
  bytes.resize(std::strlen(bytes.c_str()));
  std::string ansi;
  (void)plat::Utf8ToAnsi(bytes, ansi, "?");
  const std::string value = header + ansi;
  const int32_t m = static_cast<int32_t>(value.size()) + 1;
  if (out != nullptr) std::memcpy(out, value.c_str(), static_cast<size_t>(m));
  *outLen = m;
  return PKI_OK;
}

// ---- The exports ------------------------------------------------------------

RUVEDURAZ_API int32_t PKIAPI pkiGetCertInfo(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                            const unsigned char* i_cert, unsigned char* o_certInfo) {
  (void)i_hDev;
  (void)i_hApp;
  return Guarded([&] { return GetCertInfo({i_cert, ruv::Len(i_certLen)}, o_certInfo); });
}

RUVEDURAZ_API int32_t PKIAPI pkiGetCertInfoEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_type, int32_t i_certLen,
                                              const unsigned char* i_cert, PKI_DATA* o_data) {
  (void)i_hDev;
  (void)i_hApp;
  return Guarded([&] { return GetCertInfoEx(i_type, {i_cert, ruv::Len(i_certLen)}, o_data); });
}

RUVEDURAZ_API int32_t PKIAPI pkiGetXMLCertInfo(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                               const unsigned char* i_cert, PKI_DATA* o_xml) {
  return Guarded([&] { return GetXMLCertInfo(i_hDev, i_hApp, {i_cert, ruv::Len(i_certLen)}, o_xml); });
}

RUVEDURAZ_API int32_t PKIAPI pkiAnalysisByOID(const char* i_oid, const char* i_xml, unsigned char* o_value,
                                              int32_t* o_valueLen) {
  return Guarded([&] { return AnalysisByOID(i_oid, i_xml, o_value, o_valueLen); });
}
