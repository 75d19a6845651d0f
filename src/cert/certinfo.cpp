// Certificate information without token access: the CertInfo record, single DER
// parts, the XML form, and the value of one private extension found in that XML.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asn1/asn1.h"
#include "cert/x509cert.h"
#include "cert/certinfo.h"
#include "device/call.h"
#include "device/registry.h"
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

// UTF-8 to the ANSI code page as Windows does without strict flags: a sequence
// that is not UTF-8, or a character the code page lacks, becomes '?'.
std::string Utf8ToAnsiLenient(const std::string& utf8) {
  std::string ansi;
  if (plat::Utf8ToAnsi(utf8, ansi)) return ansi;
  ansi.clear();
  std::string piece;
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    size_t n = c < 0x80                   ? 1
               : (c >= 0xC2 && c <= 0xDF) ? 2
               : (c >= 0xE0 && c <= 0xEF) ? 3
               : (c >= 0xF0 && c <= 0xF4) ? 4
                                          : 0;
    if (n > utf8.size() - i) n = 0;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) n = 0;
    }
    if (n == 0) {
      ansi += '?';
      ++i;
      continue;
    }
    if (plat::Utf8ToAnsi(utf8.substr(i, n), piece)) {
      ansi += piece;
    } else {
      ansi += '?';
    }
    i += n;
  }
  return ansi;
}

// A certificate the caller passed, as the record the parser reads.
PKI_DATA CallerCert(int32_t certLen, const unsigned char* cert) {
  // The parser only reads through the record; the C interface hands the bytes as const.
  return PKI_DATA{certLen, const_cast<unsigned char*>(cert)};
}

}  // namespace

int32_t GetCertInfo(int32_t certLen, const unsigned char* cert, unsigned char* out) {
  PKI_DATA certData = CallerCert(certLen, cert);
  CCertParser certparser(&certData);
  if (out == nullptr) return PKI_ERR_BAD_ARGUMENT;
  const int32_t ret = certparser.Parse();
  if (ret != PKI_OK) return ret;
  const int32_t one = 1;
  std::memcpy(out, &one, sizeof one);
  std::memcpy(out + sizeof one, &certparser.m_Info, sizeof certparser.m_Info);
  return PKI_OK;
}

int32_t GetCertInfoEx(int32_t type, int32_t certLen, const unsigned char* cert, PKI_DATA* out) {
  if (out == nullptr) return PKI_ERR_BAD_ARGUMENT;
  if (out->value == nullptr) {
    out->length = kPartSize;
    return PKI_OK;
  }
  // A certificate that cannot be parsed leaves the parts empty.
  PKI_DATA certData = CallerCert(certLen, cert);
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

int32_t GetXMLCertInfo(PKI_HANDLE hDev, PKI_HANDLE hApp, int32_t certLen, const unsigned char* cert, PKI_DATA* out) {
  const CallContext c("pkiGetXMLCertInfo", hDev, hApp);
  if (certLen <= 0 || cert == nullptr || out == nullptr) return PKI_ERR_BAD_ARGUMENT;
  PKI_DATA certData = CallerCert(certLen, cert);
  CCertParser certparser;
  int32_t ret = certparser.InputCert(&certData);
  if (ret != PKI_OK) {
    c.FailDecimal("certparser.InputCert(输入执照)", ret);
    return ret;
  }
  ret = certparser.Parse();
  if (ret != PKI_OK) {
    c.FailDecimal("certparser.Parse(解析执照)", ret);
    return ret;
  }
  // Ten bytes of XML per certificate byte; never more than the parser writes.
  const int64_t workSize = std::min<int64_t>(static_cast<int64_t>(certLen) * 10, CCertParser::kXmlMax + 1);
  std::vector<unsigned char> xmlcerttemp(static_cast<size_t>(workSize), 0);
  PKI_DATA xml = {static_cast<int32_t>(workSize), xmlcerttemp.data()};
  ret = certparser.GetXmlCerInfo(&xml);
  if (ret != PKI_OK) {
    c.Debug("\ncertparser.GetXmlCerInfo(xmlcerttemp) error\n");
    c.FailDecimal("certparser.GetXmlCerInfo(解析成xml执照)", ret);
    return ret;
  }
  if (out->value != nullptr) std::memcpy(out->value, xmlcerttemp.data(), static_cast<size_t>(xml.length));
  out->length = xml.length;
  return PKI_OK;
}

int32_t AnalysisByOID(const char* oidText, const char* xmlText, unsigned char* out, int32_t* outLen) {
  if (oidText == nullptr || xmlText == nullptr || outLen == nullptr) return PKI_ERR_BAD_ARGUMENT;
  unsigned char octets[kOidMaxEncoded];
  PKI_DATA oid = {0, octets};
  const size_t oidLength = strnlen(oidText, kOidMaxText + 1);
  if (EncodeOID(&oid, static_cast<int32_t>(oidLength), oidText) != 0) return PKI_ERR_BAD_ARGUMENT;

  // An extension outside the parser's table is written with its OID in
  // hexadecimal as the ext_oid text; that is what is looked for.
  static const char kDigits[] = "0123456789abcdef";
  std::string key = "<ext_oid>";
  for (int32_t i = 0; i < oid.length; ++i) {
    key += kDigits[octets[i] >> 4];
    key += kDigits[octets[i] & 0x0F];
  }
  key += "</ext_oid>";

  const char* found = std::strstr(xmlText, key.c_str());
  const char* open = found ? std::strstr(found, "<ext_value>") : nullptr;
  const char* begin = open ? open + std::strlen("<ext_value>") : nullptr;
  const char* end = begin ? std::strstr(begin, "</ext_value>") : nullptr;
  if (end == nullptr) {
    if (out != nullptr) {
      std::memcpy(out, kNoSuchInfo, kNoSuchInfoLength);
    } else {
      *outLen = kNoSuchInfoLength;
    }
    return PKI_OK;
  }

  const size_t textLength = static_cast<size_t>(end - begin);
  if (textLength > kValueTextMax || textLength % 2 != 0) return PKI_ERR_BAD_ARGUMENT;
  std::string bytes;
  for (size_t i = 0; i < textLength; i += 2) {
    const int hi = HexDigit(begin[i]), lo = HexDigit(begin[i + 1]);
    if (hi < 0 || lo < 0) return PKI_ERR_BAD_ARGUMENT;
    bytes += static_cast<char>((hi << 4) | lo);
  }
  // A zero-terminated UTF-8 text: it ends at the first zero byte.
  bytes.resize(std::strlen(bytes.c_str()));
  const std::string ansi = Utf8ToAnsiLenient(bytes);
  const int32_t m = static_cast<int32_t>(ansi.size()) + 1;
  if (out != nullptr) std::memcpy(out, ansi.c_str(), static_cast<size_t>(m));
  *outLen = m;
  return PKI_OK;
}

// ---- The exports ------------------------------------------------------------

RUVEDURAZ_API int32_t PKIAPI pkiGetCertInfo(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                            const unsigned char* i_cert, unsigned char* o_certInfo) {
  (void)i_hDev;
  (void)i_hApp;
  return Guarded([&] { return GetCertInfo(i_certLen, i_cert, o_certInfo); });
}

RUVEDURAZ_API int32_t PKIAPI pkiGetCertInfoEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_type, int32_t i_certLen,
                                              const unsigned char* i_cert, PKI_DATA* o_data) {
  (void)i_hDev;
  (void)i_hApp;
  return Guarded([&] { return GetCertInfoEx(i_type, i_certLen, i_cert, o_data); });
}

RUVEDURAZ_API int32_t PKIAPI pkiGetXMLCertInfo(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                               const unsigned char* i_cert, PKI_DATA* o_xml) {
  return Guarded([&] { return GetXMLCertInfo(i_hDev, i_hApp, i_certLen, i_cert, o_xml); });
}

RUVEDURAZ_API int32_t PKIAPI pkiAnalysisByOID(const char* i_oid, const char* i_xml, unsigned char* o_value,
                                              int32_t* o_valueLen) {
  return Guarded([&] { return AnalysisByOID(i_oid, i_xml, o_value, o_valueLen); });
}
