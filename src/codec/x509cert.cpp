// CCertParser. See x509cert.h.
#include "codec/x509cert.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/asn1.h"
#include "codec/diagnostics.h"
#include "common/der.h"
#include "common/lasting.h"
#include "common/oids.h"
#include "platform/gbk.h"
#include "platform/platform.h"

namespace {

const char* const kNodeNames[kNodeTypeCount] = {
    "version",  "serialnum", "algorithm", "issuer",   "validity",  "subject", "publickey",    "extensions", "notbefore",
    "notafter", "dn_cn",     "dn_dc",     "dn_c",     "dn_o",      "dn_ou",   "dn_s",         "dn_l",       "dn_e",
    "dn_sn",    "dn_t",      "dn_street", "certinfo", "extension", "ext_oid", "ext_critical", "ext_value",  "unkonwn"};

struct NameAttribute {
  const char* oid;
  int32_t node;
};
const NameAttribute kNameAttributes[] = {
    {"2.5.4.6", kNodeDnC},
    {"2.5.4.7", kNodeDnL},
    {"2.5.4.8", kNodeDnS},
    {"2.5.4.10", kNodeDnO},
    {"2.5.4.11", kNodeDnOu},
    {"2.5.4.3", kNodeDnCn},
    {"0.9.2342.19200300.100.1.25", kNodeDnDc},
    {"2.5.4.5", kNodeDnSn},
    {"2.5.4.12", kNodeDnT},
    {"2.5.4.9", kNodeDnStreet},
    {"1.2.840.113549.1.9.1", kNodeDnE},
};

struct SignAlgorithmName {
  const char* oid;
  const char* text;
};
const SignAlgorithmName kSignAlgorithms[] = {
    {"1.2.156.10197.1.501", "SM3SM2"}, {"1.2.156.10197.1.502", "SHA1SM2"},  {"1.2.156.10197.1.503", "SHA256SM2"},
    {"1.2.156.10197.1.504", "SM3RSA"}, {"1.2.840.113549.1.1.5", "SHA1RSA"}, {"1.2.840.113549.1.1.11", "SHA256RSA"},
};

// Extensions by the leading octets of their extnID; the index matters (0 and 1
// feed the key identifiers).
const oid::Ref kExtensionPrefixes[14] = {
    oid::Of(oid::kAuthorityKeyId),       oid::Of(oid::kSubjectKeyId),
    oid::Of(oid::kKeyUsage),             oid::Of(oid::kPrivateKeyUsagePeriod),
    oid::Of(oid::kCertificatePolicies),  oid::Of(oid::kPolicyMappings),
    oid::Of(oid::kSubjectAltName),       oid::Of(oid::kIssuerAltName),
    oid::Of(oid::kSubjectDirectoryAttributes), oid::Of(oid::kBasicConstraints),
    oid::Of(oid::kNameConstraints),      oid::Of(oid::kPolicyConstraints),
    oid::Of(oid::kExtKeyUsage),          oid::Of(oid::kCrlDistributionPoints)};
const char* const kExtensionNames[15] = {
    "权威密钥标识符", "主体密钥标识符",       "密钥用途", "私有密钥使用周期", "证书策略", "策略映射",     "主体别名",
    "颁发者别名",     "主体目录服务系统属性", "基本限制", "名字约束",         "策略约束", "扩展密钥使用", "CRL发布点",
    "权威信息存储"};
constexpr int kAuthorityKeyIdIndex = 0;
constexpr int kSubjectKeyIdIndex = 1;

// An OID of the tables above, also as content octets.
struct EncodedOid {
  unsigned char octets[kOidMaxEncoded];
  int32_t length;
};

// By value into the caller's static: a heap copy held by a static pointer would be
// lost each time a host unloads the library.
template <size_t N, typename T>
std::array<EncodedOid, N> EncodeTable(const T (&table)[N]) {
  std::array<EncodedOid, N> out{};
  for (size_t i = 0; i < N; ++i) {
    PKI_DATA d = {0, out[i].octets};
    if (EncodeOID(&d, kOidMaxText, table[i].oid) != 0) d.length = 0;
    out[i].length = d.length;
  }
  return out;
}

// True when no subidentifier starts with the padding octet 0x80: such contents
// equal the encoding of their dotted text, so octets can be compared in place of texts.
bool IsMinimalOid(const der::Reader& oid) {
  bool start = true;
  for (const unsigned char b : oid) {
    if (start && b == 0x80) return false;
    start = (b & 0x80) == 0;
  }
  return true;
}

// Index of the entry whose OID text equals the dotted text of `oid`, or -1.
template <size_t N, typename T>
int FindOid(const T (&table)[N], const EncodedOid* encoded, const der::Reader& oid) {
  if (oid.empty() || oid.size() > static_cast<size_t>(INT32_MAX)) return -1;
  if (IsMinimalOid(oid)) {
    for (size_t i = 0; i < N; ++i) {
      if (oid.Equals(encoded[i].octets, static_cast<size_t>(encoded[i].length))) return static_cast<int>(i);
    }
    return -1;
  }
  char text[kOidMaxText + 1] = {0};
  PKI_DATA decoded = {0, reinterpret_cast<unsigned char*>(text)};
  if (DecodeOID(oid, &decoded) != 0) return -1;
  for (size_t i = 0; i < N; ++i) {
    if (std::strcmp(text, table[i].oid) == 0) return static_cast<int>(i);
  }
  return -1;
}

const EncodedOid* NameAttributeOids() {
  static plat::Lasting<const decltype(EncodeTable(kNameAttributes))> encoded(EncodeTable(kNameAttributes));
  return encoded->data();
}
const EncodedOid* SignAlgorithmOids() {
  static plat::Lasting<const decltype(EncodeTable(kSignAlgorithms))> encoded(EncodeTable(kSignAlgorithms));
  return encoded->data();
}


// Diagnostics per parse: enough to see what was wrong, not one line per item of a
// certificate made of millions of bogus ones.
constexpr int32_t kDiagnosticsPerParse = 32;

// Lowercase hexadecimal, two digits per octet, of at most maxChars / 2 octets.
std::string Hex(const unsigned char* p, size_t n, size_t maxChars = static_cast<size_t>(-1)) {
  static const char kDigits[] = "0123456789abcdef";
  if (n > maxChars / 2) n = maxChars / 2;
  std::string s(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 0x0F];
  }
  return s;
}
std::string Hex(const der::Reader& r, size_t maxChars = static_cast<size_t>(-1)) {
  return Hex(r.data(), r.size(), maxChars);
}

// Contents of the next element of `in`, whatever its identifier; *tag gets the
// identifier. The display reading: long forms of short lengths are taken.
bool Next(der::Reader& in, uint8_t* tag, der::Reader* contents, der::Reader* whole = nullptr) {
  return in.ReadAny(tag, contents, whole);
}

// Contents of a whole element (the first one in `element`); empty when unreadable.
der::Reader ContentsOf(der::Reader element) {
  der::Reader contents;
  if (!element.ReadAny(nullptr, &contents)) return der::Reader();
  return contents;
}

// True when `tbs` starts as a tbsCertificate does: a SEQUENCE of [0] version
// (absent in version 1), serialNumber, signature, issuer, validity, subject and
// subjectPublicKeyInfo, by their identifiers.
bool HasCertificateShape(der::Reader tbs) {
  der::Reader body;
  uint8_t tag = 0;
  if (!tbs.ReadAny(&tag, &body) || tag != der::kSequence) return false;
  if (body.Peek(der::kContext0) && !body.SkipAny()) return false;
  const uint8_t expected[6] = {der::kInteger,  der::kSequence, der::kSequence,
                               der::kSequence, der::kSequence, der::kSequence};
  for (const uint8_t e : expected) {
    if (!body.ReadAny(&tag, nullptr) || tag != e) return false;
  }
  return true;
}

// True when `contents` is a sequence of readable elements and nothing else.
bool AllElements(der::Reader contents) {
  while (!contents.empty()) {
    if (!contents.SkipAny()) return false;
  }
  return true;
}

// Copies at most `size` octets into a zero-filled CertInfo field.
void CopyField(unsigned char* field, size_t size, const der::Reader& contents) {
  std::memset(field, 0, size);
  size_t n = contents.size();
  if (n > size) n = size;
  if (n > 0) std::memcpy(field, contents.data(), n);
}

// Length of the longest prefix of a GBK text of at most `limit` bytes that does not
// end inside a two-byte character.
size_t GbkCut(const char* text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t i = 0;
  while (i < limit) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t step = (c >= 0x81 && c <= 0xFE && i + 1 < length) ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  return i;
}

// Display text of a UTCTime or GeneralizedTime: 2020年01月02日03时04分05秒. The
// trailing zone letter is not shown. False when the contents are too short.
bool TimeText(uint8_t type, const der::Reader& contents, std::string& out) {
  const unsigned char* p = contents.data();
  const size_t need = type == der::kUtcTime ? 12 : 14;
  if (p == nullptr || contents.size() < need) return false;
  out.clear();
  // The digits as they stand; any other octet among them as '?', as in names.
  const auto digits = [&](size_t n) {
    for (size_t i = 0; i < n; ++i, ++p) out += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
  };
  if (type == der::kUtcTime) {
    // Two-digit years: 50..99 are 1950..1999, 00..49 are 2000..2049.
    out += (p[0] >= '5' && p[0] <= '9') ? "19" : "20";
    digits(2);
  } else {
    digits(4);
  }
  static const char* const kUnits[] = {"年", "月", "日", "时", "分", "秒"};
  out += kUnits[0];
  for (int i = 1; i < 6; ++i) {
    digits(2);
    out += kUnits[i];
  }
  return true;
}

// The one rule of the texts taken from a certificate: a character that cannot be
// shown becomes '?' -- a control character (U+0000..U+001F, U+007F, U+0080..U+009F),
// a character GBK lacks, and a byte that does not start a GBK character of the
// code page's table (its user-defined areas included, which strict GBK readers
// refuse). So a NUL cannot cut a name short, nothing breaks the XML, and every
// text reads as strict GBK. Bytes of an ASCII string type beyond ASCII stay when
// they form GBK characters, as some issuers wrote them.
bool ShownTwoByte(unsigned char lead, unsigned char trail) {
  if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE || trail == 0x7F) return false;
  const uint16_t c = plat::kGbkTable[(lead - 0x81) * plat::kGbkTrailCount + (trail - 0x40)];
  return c != 0xFFFD && (c < 0xE000 || c > 0xF8FF);
}

std::string Shown(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = p[i];
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else if (i + 1 < n && ShownTwoByte(b, p[i + 1])) {
      out += static_cast<char>(b);
      out += static_cast<char>(p[i + 1]);
      ++i;
    } else {
      out += '?';
    }
  }
  return out;
}
std::string Shown(const std::string& gbk) {
  return Shown(reinterpret_cast<const unsigned char*>(gbk.data()), gbk.size());
}

// One Unicode character in GBK, or '?' (see Shown).
void AppendCodePoint(std::string& gbk, uint32_t cp) {
  unsigned char code[2];
  const size_t n = (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) ? 0 : plat::GbkCode(cp, code);
  // A single byte beyond ASCII (the euro sign's 0x80) is no character of strict GBK.
  if (n == 2 && ShownTwoByte(code[0], code[1])) {
    gbk.append(reinterpret_cast<const char*>(code), 2);
  } else if (n == 1 && code[0] < 0x80) {
    gbk += static_cast<char>(code[0]);
  } else {
    gbk += '?';
  }
}

// Copies `text` into `out` (kNameValueSize bytes), cut at a character boundary.
int32_t StoreValue(const std::string& text, char* out) {
  const size_t n = GbkCut(text.data(), text.size(), CCertParser::kNameValueSize - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace

const char* CertNodeName(int32_t type) {
  return (type >= 0 && type < kNodeTypeCount) ? kNodeNames[type] : kNodeNames[kNodeUnknown];
}

// ---- Construction -------------------------------------------------------------

CCertParser::CCertParser() : CCertParser(codec::DefaultDiagnosticsSink()) {}

CCertParser::CCertParser(codec::DiagnosticsSink sink) : m_pCursor(&m_Root), m_pCert(nullptr), sink_(sink) {
  std::memset(&m_Info, 0, sizeof m_Info);
  m_Root = CertNode{kNodeCertInfo, nullptr, nullptr, nullptr, nullptr};
  m_pCursor = &m_Root;
  std::memset(m_szXml, 0, kXmlMax + 1);
  const PKI_DATA empty = {0, nullptr};
  m_TBS = m_SignAlg = m_SignValue = empty;
  m_Version = m_SerialNumber = m_Signature = m_Issuer = m_Validity = m_Subject = m_PublicKeyInfo = empty;
  m_Extensions = empty;
  m_AuthorityKeyId = m_SubjectKeyId = empty;
}

CCertParser::CCertParser(const PKI_DATA* cert) : CCertParser() { (void)InputCert(cert); }

CCertParser::~CCertParser() {
  FreeKeyIds();
  FreeTree();
}

void CCertParser::FreeKeyIds() {
  authorityKeyId_.clear();
  subjectKeyId_.clear();
  m_AuthorityKeyId = PKI_DATA{0, nullptr};
  m_SubjectKeyId = PKI_DATA{0, nullptr};
}

// Iterative, so that a certificate with very many attributes or extensions cannot
// exhaust the stack.
void CCertParser::FreeTree() {
  CertNode* node = m_Root.child;
  while (node != nullptr) {
    if (node->child != nullptr) {
      CertNode* c = node->child;
      node->child = nullptr;
      node = c;
      continue;
    }
    CertNode* next = node->next != nullptr ? node->next : node->parent;
    if (node->next == nullptr && node->parent != nullptr) node->parent->child = nullptr;
    delete[] node->text;
    delete node;
    node = (next == &m_Root) ? nullptr : next;
  }
  m_Root.child = nullptr;
  m_Root.next = nullptr;
  m_pCursor = &m_Root;
}

void CCertParser::Reset() {
  m_nDiagnostics = 0;
  FreeKeyIds();
  FreeTree();
  std::memset(&m_Info, 0, sizeof m_Info);
  const PKI_DATA empty = {0, nullptr};
  m_TBS = m_SignAlg = m_SignValue = empty;
  m_Version = m_SerialNumber = m_Signature = m_Issuer = m_Validity = m_Subject = m_PublicKeyInfo = empty;
  m_Extensions = empty;
}

// ---- Tree ---------------------------------------------------------------------

namespace {
CertNode* NewNode(int32_t type, const char* text) {
  CertNode* node = new CertNode{type, nullptr, nullptr, nullptr, nullptr};
  if (text != nullptr) {
    const size_t n = std::strlen(text);
    node->text = new char[n + 1];
    std::memcpy(node->text, text, n);
    node->text[n] = '\0';
  }
  return node;
}
}  // namespace

CertNode* CCertParser::AddChildNode(int32_t type, const char* text) {
  CertNode* node = NewNode(type, text);
  node->parent = m_pCursor;
  CertNode** link = &m_pCursor->child;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  m_pCursor = node;
  return node;
}

CertNode* CCertParser::AddSiblingNode(int32_t type, const char* text) {
  // The root has no siblings: the document has a single "certinfo" element, so a
  // field whose predecessor is missing goes under the root instead.
  if (m_pCursor == &m_Root) return AddChildNode(type, text);
  CertNode* node = NewNode(type, text);
  node->parent = m_pCursor->parent;
  node->next = m_pCursor->next;
  m_pCursor->next = node;
  m_pCursor = node;
  return node;
}

// ---- Input and the outer structure ------------------------------------------------

// The parser's diagnostics: the debugger output, never the host's console.
void CCertParser::Print(const char* text) {
  if (m_nDiagnostics >= kDiagnosticsPerParse) return;
  ++m_nDiagnostics;
  plat::DebugOutput(text);
}

void CCertParser::Diagnose(const char* line) const {
  if (sink_) sink_(line);
}

int32_t CCertParser::InputCert(const PKI_DATA* cert) {
  if (cert == nullptr || cert->value == nullptr || cert->length <= 0) {
    Print("输入的证书为空");
    Print("\n");
    Diagnose("x509cert.cpp InputCert==>(输入证书信息为空)\n");
    return PKI_ERR_NO_CERT;
  }
  FreeKeyIds();
  m_pCert = cert;
  return PKI_OK;
}

PKI_DATA CCertParser::Record(const der::Reader& r) const {
  // The reader views the caller's certificate; the record points at the same
  // bytes through the caller's own pointer.
  if (r.empty() || m_pCert == nullptr) return PKI_DATA{0, nullptr};
  return PKI_DATA{static_cast<int32_t>(r.size()), m_pCert->value + (r.data() - m_pCert->value)};
}

int32_t CCertParser::Parse() {
  Reset();
  if (m_pCert == nullptr) return PKI_ERR_NO_CERT;

  der::Reader in = der::Reader::Lenient(m_pCert->value, static_cast<size_t>(m_pCert->length));
  // The type as the element reader reports it: the identifier octet, 0x30 as 16.
  const unsigned char first = m_pCert->value[0];
  const bool oneOctetId = first != 0x00 && (first & 0x1F) != 0x1F && first != 0x10 && first != 0x11;
  const int32_t type = !oneOctetId ? 0 : first == 0x30 ? int32_t{ASN1_SEQUENCE} : first == 0x31 ? int32_t{ASN1_SET}
                                                                                                : int32_t{first};
  if (type != ASN1_SEQUENCE) {
    Print("the first byte is not valid \n");
    Print("\n");
    Diagnose(codec::Format("x509cert.cpp Parse==>GetType,strTmp.GetType()=%d,Type正确的值应该=16\n", type).c_str());
    return PKI_ERR_BAD_CERT;
  }
  // Certificate { tbsCertificate, signatureAlgorithm, signatureValue }.
  der::Reader contents, tbs, signAlg, sigValue;
  uint8_t tag = 0;
  int32_t count = 0;
  bool split = Next(in, &tag, &contents) && AllElements(contents);
  if (split) {
    for (der::Reader walk = contents; !walk.empty(); ++count) {
      if (!walk.SkipAny()) split = false;
    }
  }
  if (!split || count != 3) {
    Print("the cert is not valid \n");
    Print("\n");
    Diagnose(codec::Format("x509cert.cpp Parse==>GetType,strName.GetSubStringCount()=%d,SubStringCount正确的值应该=3\n",
                           split ? count : 0)
                 .c_str());
    return PKI_ERR_BAD_CERT;
  }
  der::Reader sigBits;
  if (!Next(contents, nullptr, nullptr, &tbs) || !Next(contents, nullptr, nullptr, &signAlg) ||
      !Next(contents, nullptr, &sigBits, &sigValue))
    return PKI_ERR_BAD_CERT;
  if (!HasCertificateShape(tbs)) {
    // Three elements but not a certificate (a request, a CRL): nothing of it may
    // pass for certificate fields.
    Print("the cert is not valid \n");
    Print("\n");
    Diagnose("x509cert.cpp Parse==>Parse_Body,tbsCertificate的结构不是证书\n");
    return PKI_ERR_BAD_CERT;
  }
  m_TBS = Record(tbs);
  m_SignAlg = Record(signAlg);
  if (sigBits.size() > 1) {
    m_SignValue = Record(sigBits);
    m_SignValue.length -= 1;
    m_SignValue.value += 1;
  }
  (void)Parse_Body(ContentsOf(tbs));
  return PKI_OK;
}

// ---- tbsCertificate -------------------------------------------------------------

int32_t CCertParser::Parse_Body(const der::Reader& contents) {
  // The leading fields, whole; the walk also checks that every field is readable.
  der::Reader fields[8];
  int32_t count = 0;
  bool split = true;
  for (der::Reader walk = contents; !walk.empty() && split; ++count) {
    der::Reader whole;
    split = walk.ReadAny(nullptr, nullptr, &whole);
    if (split && count < 8) fields[count] = whole;
  }
  // Version 1 has no [0] version field: six fields, no extensions.
  const bool version1 = count > 0 && !fields[0].Peek(der::kContext0);
  if (!split || count < (version1 ? 6 : 7)) {
    Print("the cert is not valid \n");
    Print("\n");
    return -1;
  }
  // Field i of the version 3 layout (1: serial number ... 6: subjectPublicKeyInfo).
  const auto f = [&](int i) -> const der::Reader& { return fields[version1 ? i - 1 : i]; };
  PKI_DATA* records[7] = {&m_Version,  &m_SerialNumber, &m_Signature,    &m_Issuer,
                          &m_Validity, &m_Subject,      &m_PublicKeyInfo};
  for (int i = version1 ? 1 : 0; i < 7; ++i) *records[i] = Record(f(i));
  const bool haveExtensions = !version1 && count >= 8;
  if (haveExtensions) m_Extensions = Record(fields[7]);

  // Each step reads the contents of its field; their results are not needed here.
  if (version1) {
    m_Info.version = 1;
    m_pCursor = &m_Root;
    AddChildNode(kNodeVersion, "1");
  } else {
    (void)Parse_Body_Version(ContentsOf(f(0)));
  }
  (void)Parse_Body_SerNum(ContentsOf(f(1)));
  (void)Parse_Body_Algorithm(ContentsOf(f(2)));
  (void)Parse_Body_Issuer(ContentsOf(f(3)));
  (void)Parse_Body_Validity(ContentsOf(f(4)));
  (void)Parse_Body_Subject(ContentsOf(f(5)));
  (void)Parse_Body_PublicKey(ContentsOf(f(6)));

  if (haveExtensions) {
    if (fields[7].data()[0] != 0xA3) {
      Print("the cert is not valid!");
      Print("\n");
      return -1;
    }
    (void)Parse_Body_Extensions(ContentsOf(fields[7]));
  }
  return 0;
}

int32_t CCertParser::Parse_Body_Version(const der::Reader& contents) {
  // The contents of [0] are the INTEGER 02 01 v.
  const int v = contents.size() >= 3 ? contents.data()[2] : -1;
  if (v < 0 || v > 3) {
    Print("Wrong version number = 1\n");
    Print("\n");
    return -1;
  }
  m_Info.version = v + 1;
  const char text[2] = {static_cast<char>('1' + v), '\0'};
  m_pCursor = &m_Root;
  AddChildNode(kNodeVersion, text);
  return 0;
}

int32_t CCertParser::Parse_Body_SerNum(const der::Reader& contents) {
  CopyField(m_Info.serialNumber, sizeof m_Info.serialNumber, contents);
  AddSiblingNode(kNodeSerialNum, Hex(contents, kSerialHexSize - 2).c_str());
  return 0;
}

int32_t CCertParser::Parse_Body_Algorithm(const der::Reader& contents) {
  der::Reader in = contents, oid;
  uint8_t type = 0;
  if (!Next(in, &type, &oid) || type != der::kOid) {
    Print(" the Algorithm is not valid !");
    Print("\n");
    return -1;
  }
  CopyField(m_Info.signAlgorithm, sizeof m_Info.signAlgorithm, oid);
  const int found = FindOid(kSignAlgorithms, SignAlgorithmOids(), oid);
  if (found < 0) {
    Print("Unkonw algorithm \n");
    Print("\n");
    AddSiblingNode(kNodeAlgorithm, "unknown");
    return -1;
  }
  AddSiblingNode(kNodeAlgorithm, kSignAlgorithms[found].text);
  return 0;
}

int32_t CCertParser::Parse_Body_Issuer(const der::Reader& contents) { return Parse_Body_Name(contents, kNodeIssuer); }

int32_t CCertParser::Parse_Body_Subject(const der::Reader& contents) {
  return Parse_Body_Name(contents, kNodeSubject);
}

int32_t CCertParser::Parse_Body_Name(const der::Reader& contents, int32_t nodeType) {
  const bool split = AllElements(contents);
  CertNode* nameNode = AddSiblingNode(nodeType, nullptr);
  if (split) {
    for (der::Reader sets = contents; !sets.empty();) {
      der::Reader set;
      if (!sets.ReadAny(nullptr, nullptr, &set)) break;
      (void)Parse_NameSet(set, nameNode);
    }
  }
  m_pCursor = nameNode;
  return split ? 0 : -1;
}

int32_t CCertParser::Parse_NameSet(const der::Reader& set, CertNode* nameNode) {
  der::Reader in = set, setContents;
  uint8_t type = 0;
  if (!Next(in, &type, &setContents) || type != der::kSet) {
    Print(" Name->Set: item is not valid !!!\n");
    Print("\n");
    return -1;
  }
  // Every AttributeTypeAndValue of the set, in order: a multi-valued RDN hides none.
  int32_t rc = -1;
  do {
    der::Reader atv;
    if (!Next(setContents, &type, &atv) || type != der::kSequence) {
      Print(" Name->Set->SEQUENCE: item is not valid !!!\n");
      Print("\n");
      return rc;
    }
    if (Parse_NameAttribute(atv, nameNode) == 0) rc = 0;
  } while (!setContents.empty());
  return rc;
}

int32_t CCertParser::Parse_NameAttribute(der::Reader atv, CertNode* nameNode) {
  der::Reader oid;
  uint8_t type = 0;
  if (!Next(atv, &type, &oid) || type != der::kOid) {
    Print(" Name->Set->SEQUENCE->OID: item is not valid !!!\n");
    Print("\n");
    return -1;
  }

  const int found = FindOid(kNameAttributes, NameAttributeOids(), oid);
  const int32_t node = found >= 0 ? kNameAttributes[found].node : -1;
  if (node == kNodeDnE) Print(" E= ");
  if (node < 0) {
    Print(" Unkonwn ID =  ");
    return -1;
  }

  der::Reader value;
  uint8_t valueType = 0;
  char text[kNameValueSize] = {0};
  bool ok = Next(atv, &valueType, &value);
  if (ok) {
    switch (valueType) {
      case der::kPrintableString:
      case der::kIa5String:
        (void)StoreValue(Shown(value.data(), value.size()), text);
        break;
      case der::kBmpString:
        BmpToGbk(value, text);
        break;
      case der::kUtf8String:
        Utf8ToGbk(value, text);
        break;
      case der::kT61String:
        TeletexToGbk(value, text);
        break;
      case der::kUniversalString:
        UniversalToGbk(value, text);
        break;
      default:
        ok = false;
    }
  }
  if (!ok) {
    Print(" Name->Set->SEQUENCE->OID: item is not valid !!!\n");
    Print("\n");
    return -1;
  }

  if (nameNode->child == nullptr) {
    m_pCursor = nameNode;
    AddChildNode(node, text);
  } else {
    AddSiblingNode(node, text);
  }
  return 0;
}

int32_t CCertParser::Parse_Body_Validity(const der::Reader& contents) {
  der::Reader in = contents, time;
  uint8_t type = 0;
  std::string display;
  auto readTime = [&]() {
    return Next(in, &type, &time) && (type == der::kUtcTime || type == der::kGeneralizedTime) &&
           TimeText(type, time, display);
  };
  if (!readTime()) {
    Print(" Validity->SEQUENCE->UTC_TIME: is not valid !!!\n");
    Print("\n");
    return -1;
  }
  CopyField(m_Info.notBefore, sizeof m_Info.notBefore, time);
  CertNode* validity = AddSiblingNode(kNodeValidity, nullptr);
  AddChildNode(kNodeNotBefore, display.c_str());

  if (!readTime()) {
    Print(" Validity->SEQUENCE->UTC_TIME: is not valid !!!\n");
    Print("\n");
    m_pCursor = validity;
    return -1;
  }
  CopyField(m_Info.notAfter, sizeof m_Info.notAfter, time);
  AddSiblingNode(kNodeNotAfter, display.c_str());
  m_pCursor = validity;
  return 0;
}

int32_t CCertParser::Parse_Body_PublicKey(const der::Reader& contents) {
  der::Reader in = contents, alg, bits;
  if (!Next(in, nullptr, &alg)) return -1;
  CopyField(m_Info.keyAlgorithm, sizeof m_Info.keyAlgorithm, alg);
  if (!Next(in, nullptr, &bits)) return -1;
  CopyField(m_Info.publicKey, sizeof m_Info.publicKey, bits);
  const std::string hex = bits.size() > 1 ? Hex(bits.data() + 1, bits.size() - 1) : std::string();
  AddSiblingNode(kNodePublicKey, hex.c_str());
  return 0;
}

int32_t CCertParser::Parse_Body_Extensions(const der::Reader& contents) {
  der::Reader in = contents, list;
  if (!Next(in, nullptr, &list) || !AllElements(list)) return -1;
  CertNode* extensions = AddSiblingNode(kNodeExtensions, nullptr);
  CertNode* previous = nullptr;
  while (!list.empty()) {
    der::Reader item;
    if (!list.ReadAny(nullptr, nullptr, &item)) break;
    // Only an extension that was read whole gets its nodes: a rejected item adds
    // nothing, so that neither the tree nor the XML can pair one extension's OID
    // with another's value.
    (void)Parse_ExItem(item, extensions, previous);
  }
  m_pCursor = extensions;
  return 0;
}

int32_t CCertParser::Parse_ExItem(const der::Reader& item, CertNode* extensions, CertNode*& previous) {
  m_pCursor = previous != nullptr ? previous : extensions;
  der::Reader in = item, contents, oid;
  uint8_t type = 0;
  if (!Next(in, &type, &contents) || type != der::kSequence) {
    Print(" ExIterm->SEQUENCE: item is not valid !!!");
    Print("\n");
    return -1;
  }
  if (!Next(contents, &type, &oid) || type != der::kOid) {
    Print(" ExIterm->SEQUENCE->OID: item is not valid !!!");
    Print("\n");
    return -1;
  }

  // Known extensions by their leading octets (the OID's length is not compared).
  int index = -1;
  for (int i = 0; i < 14 && index < 0; ++i) {
    const oid::Ref& known = kExtensionPrefixes[i];
    if (oid.size() >= known.length && std::memcmp(oid.data(), known.octets, known.length) == 0) index = i;
  }
  constexpr size_t kAiaLength = sizeof oid::kAuthorityInfoAccess;
  if (index < 0 && oid.size() >= kAiaLength && std::memcmp(oid.data(), oid::kAuthorityInfoAccess, kAiaLength) == 0)
    index = 14;

  // critical: one octet, checked and skipped. Any non-zero octet reads as TRUE, as
  // other readers take a BER TRUE.
  if (!contents.empty() && contents.data()[0] == der::kBoolean) {
    der::Reader flag;
    if (!Next(contents, &type, &flag) || flag.size() != 1) return -1;
  }
  der::Reader value;
  if (!Next(contents, &type, &value)) return -1;
  const std::string valueHex = Hex(value);

  if (previous == nullptr) {
    m_pCursor = extensions;
    previous = AddChildNode(kNodeExtension, nullptr);
  } else {
    m_pCursor = previous;
    previous = AddSiblingNode(kNodeExtension, nullptr);
  }
  AddChildNode(kNodeExtOid, index >= 0 ? kExtensionNames[index] : Hex(oid).c_str());
  AddSiblingNode(kNodeExtValue, valueHex.c_str());
  m_pCursor = previous;

  if (index == kAuthorityKeyIdIndex || index == kSubjectKeyIdIndex) {
    std::vector<unsigned char>& store = index == kAuthorityKeyIdIndex ? authorityKeyId_ : subjectKeyId_;
    store.assign(valueHex.begin(), valueHex.end());
    store.push_back(0);  // a terminator beyond the record's length, for callers that print it
    PKI_DATA& keyId = index == kAuthorityKeyIdIndex ? m_AuthorityKeyId : m_SubjectKeyId;
    keyId = PKI_DATA{static_cast<int32_t>(valueHex.size()), store.data()};
  }
  return 0;
}

// ---- XML ---------------------------------------------------------------------------

namespace {
// A text from the certificate as XML character data: the markup characters are
// written as entities, so that no name value can open or close an element. (GBK
// trail bytes start at 0x40 and are never one of them.)
void AppendText(std::string& doc, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&':
        doc += "&amp;";
        break;
      case '<':
        doc += "&lt;";
        break;
      case '>':
        doc += "&gt;";
        break;
      default:
        doc += *p;
    }
  }
}
}  // namespace

// Siblings in a loop, children by recursion: the tree is at most four levels deep.
void CCertParser::WriteXmlNode(const CertNode* node, std::string& doc) const {
  for (; node != nullptr; node = node->next) {
    const char* name = CertNodeName(node->type);
    doc += '<';
    doc += name;
    doc += '>';
    if (node->text != nullptr) AppendText(doc, node->text);
    WriteXmlNode(node->child, doc);
    doc += "</";
    doc += name;
    doc += '>';
  }
}

int32_t CCertParser::GetXmlCerInfo(PKI_DATA* out) {
  if (out == nullptr) return PKI_ERR_BAD_ARGUMENT;
  std::memset(m_szXml, 0, kXmlMax + 1);
  std::string doc;
  WriteXmlNode(&m_Root, doc);
  const size_t n = doc.size();
  if (n > static_cast<size_t>(kXmlMax)) {
    // A cut document would say less than the certificate (and end in the middle
    // of an element): refused, with the size it needs.
    out->length = n + 1 > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n + 1);
    return PKI_ERR_BAD_ARGUMENT;
  }
  std::memcpy(m_szXml, doc.data(), n);
  m_szXml[n] = '\0';
  const int32_t len = static_cast<int32_t>(n);
  if (out->value == nullptr) {
    out->length = len + 1;
    return PKI_OK;
  }
  if (out->length < len + 1) return PKI_ERR_BAD_ARGUMENT;
  std::memset(out->value, 0, n + 1);
  std::memcpy(out->value, m_szXml, n);
  out->length = len;
  return PKI_OK;
}

// ---- Name value conversions ------------------------------------------------------------

int32_t CCertParser::Utf8ToGbk(ruv::ByteView in, char* out) {
  std::memset(out, 0, kNameValueSize);
  if (in.empty()) return 0;
  // A character GBK lacks (or a broken sequence) becomes '?', and the rest of the
  // name is still converted; then the rule of shown texts.
  std::string gbk;
  (void)plat::Utf8ToGbk(std::string(reinterpret_cast<const char*>(in.data()), in.size()), gbk, "?");
  return StoreValue(Shown(gbk), out);
}

int32_t CCertParser::BmpToGbk(ruv::ByteView in, char* out) {
  std::memset(out, 0, kNameValueSize);
  std::string gbk;
  for (size_t i = 0; i + 1 < in.size() && gbk.size() < static_cast<size_t>(kNameValueSize - 1); i += 2) {
    const char16_t c = static_cast<char16_t>((in[i] << 8) | in[i + 1]);
    // Surrogates are no characters of UCS-2: each is '?'.
    AppendCodePoint(gbk, (c >= 0xD800 && c < 0xE000) ? 0xFFFD : c);
  }
  return StoreValue(gbk, out);
}

int32_t CCertParser::TeletexToGbk(ruv::ByteView in, char* out) {
  std::memset(out, 0, kNameValueSize);
  // Read as Latin-1, as the certificates that use it mean it.
  std::string gbk;
  for (size_t i = 0; i < in.size() && gbk.size() < static_cast<size_t>(kNameValueSize - 1); ++i)
    AppendCodePoint(gbk, in[i]);
  return StoreValue(gbk, out);
}

int32_t CCertParser::UniversalToGbk(ruv::ByteView in, char* out) {
  std::memset(out, 0, kNameValueSize);
  std::string gbk;
  for (size_t i = 0; i + 3 < in.size() && gbk.size() < static_cast<size_t>(kNameValueSize - 1); i += 4) {
    const uint32_t c = (uint32_t{in[i]} << 24) | (uint32_t{in[i + 1]} << 16) | (uint32_t{in[i + 2]} << 8) | in[i + 3];
    AppendCodePoint(gbk, (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF ? 0xFFFD : c);
  }
  return StoreValue(gbk, out);
}
