// CCertParser: one DER X.509 certificate, split once into element records
// (pointing into the caller's bytes), the fixed CertInfo summary record and a tree
// of named text nodes from which the XML form is written.
//
// Usage: construct on the stack, InputCert, Parse, then read the members. The
// caller's certificate bytes must stay alive and unchanged meanwhile; the parser
// never copies them and never reads outside them, whatever the lengths inside
// claim.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/diagnostics.h"
#include "common/der.h"
#include "razuze.h"  // PKI_DATA, result codes

// The summary record CertInfo is declared in razuze.h: it leaves the library as it
// is (pkiGetCertInfo), so its byte layout is fixed there.
static_assert(sizeof(CertInfo) == 452, "CertInfo leaves the library with a fixed layout");

// Node types of the field tree: indexes into the element name table.
enum CertNodeType : int32_t {
  kNodeVersion = 0,
  kNodeSerialNum = 1,
  kNodeAlgorithm = 2,
  kNodeIssuer = 3,
  kNodeValidity = 4,
  kNodeSubject = 5,
  kNodePublicKey = 6,
  kNodeExtensions = 7,
  kNodeNotBefore = 8,
  kNodeNotAfter = 9,
  kNodeDnCn = 10,
  kNodeDnDc = 11,
  kNodeDnC = 12,
  kNodeDnO = 13,
  kNodeDnOu = 14,
  kNodeDnS = 15,
  kNodeDnL = 16,
  kNodeDnE = 17,
  kNodeDnSn = 18,
  kNodeDnT = 19,
  kNodeDnStreet = 20,
  kNodeCertInfo = 21,
  kNodeExtension = 22,
  kNodeExtOid = 23,
  kNodeExtCritical = 24,  // never produced: the critical flag is checked, not recorded
  kNodeExtValue = 25,
  kNodeUnknown = 26,
  kNodeTypeCount = 27
};

// XML element name of a node type ("certinfo", "dn_cn", ...); "unkonwn" outside the table.
const char* CertNodeName(int32_t type);

struct CertNode {
  int32_t type;  // CertNodeType; a new node starts as kNodeUnknown
  char* text;    // owned zero-terminated copy, or null
  CertNode* parent;
  CertNode* child;  // first child
  CertNode* next;   // next sibling
};

class CCertParser {
 public:
  // Room of the XML text: 16 383 characters and the terminator are used; a longer
  // document is refused (-140002), never cut.
  static constexpr int32_t kXmlBufferSize = 26384;
  static constexpr int32_t kXmlMax = 16383;
  // A converted Name value lives in a 128-byte buffer: 127 bytes and a zero.
  static constexpr int32_t kNameValueSize = 128;
  // The serial number's hexadecimal text lives in a 100-byte buffer.
  static constexpr int32_t kSerialHexSize = 100;

  // Refused inputs are reported to the default diagnostics sink (the debug log),
  // or to the given one (codec::kNoDiagnostics: none).
  CCertParser();
  explicit CCertParser(codec::DiagnosticsSink sink);
  explicit CCertParser(const PKI_DATA* cert);
  virtual ~CCertParser();

  // 0, or -140019 when no certificate is given (null record, null bytes or no length).
  [[nodiscard]] int32_t InputCert(const PKI_DATA* cert);
  // 0 once the outer SEQUENCE of three elements is sound (faults inside
  // tbsCertificate leave the affected fields empty); -140020 otherwise; -140019
  // without a certificate. A second Parse starts again from the empty state.
  [[nodiscard]] int32_t Parse();
  // The XML form; texts from the certificate carry '&', '<' and '>' as entities.
  // out->value null: out->length = text length + 1. Otherwise the buffer must hold
  // text length + 1 bytes (else -140002); it is cleared, the text copied and
  // out->length set to the text length. A text over kXmlMax characters: -140002
  // with out->length = text length + 1, whatever the buffer.
  [[nodiscard]] int32_t GetXmlCerInfo(PKI_DATA* out);

  // Name value conversions into `out` of kNameValueSize bytes, zero-terminated;
  // results longer than 127 bytes are cut at a character boundary. Return the
  // number of bytes written before the terminator. Every text follows one rule: a
  // control character (U+0000..U+001F, U+007F..U+009F, NUL included) or a
  // character GBK lacks (the euro sign, whose only form is the single byte 0x80,
  // and the user-defined areas, which strict GBK readers refuse, among them) is
  // written as '?', and the conversion goes on.
  // UTF-8 -> GBK; a broken sequence is '?' too.
  static int32_t Utf8ToGbk(ruv::ByteView in, char* out);
  // BMPString (UCS-2, big-endian) -> GBK, each character by the code page's table.
  static int32_t BmpToGbk(ruv::ByteView in, char* out);
  // TeletexString, read as Latin-1 -> GBK.
  static int32_t TeletexToGbk(ruv::ByteView in, char* out);
  // UniversalString (UCS-4, big-endian) -> GBK.
  static int32_t UniversalToGbk(ruv::ByteView in, char* out);

  CertInfo m_Info;
  CertNode m_Root;
  CertNode* m_pCursor;
  char m_szXml[kXmlBufferSize];
  const PKI_DATA* m_pCert;
  PKI_DATA m_TBS;
  PKI_DATA m_SignAlg;
  PKI_DATA m_SignValue;  // signatureValue contents without the unused-bits octet
  PKI_DATA m_Version;
  PKI_DATA m_SerialNumber;
  PKI_DATA m_Signature;
  PKI_DATA m_Issuer;
  PKI_DATA m_Validity;
  PKI_DATA m_Subject;
  PKI_DATA m_PublicKeyInfo;
  PKI_DATA m_Extensions;  // the eighth tbsCertificate field ([3] wrapper), value null when absent
  // Lowercase hexadecimal of the authorityKeyIdentifier / subjectKeyIdentifier
  // extnValue contents, without terminator. Unlike the records above, these point
  // into the parser's own storage (emptied by InputCert, Parse and the destructor).
  PKI_DATA m_AuthorityKeyId;
  PKI_DATA m_SubjectKeyId;

 private:
  CCertParser(const CCertParser&) = delete;
  CCertParser& operator=(const CCertParser&) = delete;

  void Reset();
  void FreeTree();
  void FreeKeyIds();

  CertNode* AddChildNode(int32_t type, const char* text);
  CertNode* AddSiblingNode(int32_t type, const char* text);

  // The record of the bytes a reader views (inside the caller's certificate).
  PKI_DATA Record(const der::Reader& r) const;

  // Steps: 0 or -1. Each reads the contents of its field.
  [[nodiscard]] int32_t Parse_Body(const der::Reader& contents);
  [[nodiscard]] int32_t Parse_Body_Version(const der::Reader& contents);
  [[nodiscard]] int32_t Parse_Body_SerNum(const der::Reader& contents);
  [[nodiscard]] int32_t Parse_Body_Algorithm(const der::Reader& contents);
  [[nodiscard]] int32_t Parse_Body_Issuer(const der::Reader& contents);
  [[nodiscard]] int32_t Parse_Body_Subject(const der::Reader& contents);
  [[nodiscard]] int32_t Parse_Body_Name(const der::Reader& contents, int32_t nodeType);
  [[nodiscard]] int32_t Parse_NameSet(const der::Reader& set, CertNode* nameNode);
  [[nodiscard]] int32_t Parse_NameAttribute(der::Reader atv, CertNode* nameNode);
  [[nodiscard]] int32_t Parse_Body_Validity(const der::Reader& contents);
  [[nodiscard]] int32_t Parse_Body_PublicKey(const der::Reader& contents);
  [[nodiscard]] int32_t Parse_Body_Extensions(const der::Reader& contents);
  // Adds the extension's nodes after `previous` (the last one kept; updated) only
  // when the item reads whole.
  [[nodiscard]] int32_t Parse_ExItem(const der::Reader& item, CertNode* extensions, CertNode*& previous);
  void Print(const char* text);
  void Diagnose(const char* line) const;

  void WriteXmlNode(const CertNode* node, std::string& doc) const;
  int32_t m_nDiagnostics = 0;
  codec::DiagnosticsSink sink_;
  std::vector<unsigned char> authorityKeyId_;  // storage of m_AuthorityKeyId / m_SubjectKeyId
  std::vector<unsigned char> subjectKeyId_;
};
