// The DER toolkit: one-element reader, constructed-contents splitter, element
// writer, and the OID text <-> content-octet conversions.
//
// Readers never copy: every PKI_DATA they hand out points into the caller's
// buffer. They also never read past it: the `length` of the PKI_DATA they are
// given bounds every read (an element claiming more than that is refused).
//
// Type values: 16 <-> identifier 0x30 (SEQUENCE), 17 <-> 0x31 (SET); any other
// value is the identifier octet itself (0x02 INTEGER, 0x04 OCTET STRING, 0xA0 [0]
// constructed ...). Identifier 0x00 marks an absent element and is never read;
// the multi-octet identifier form (tag bits 11111) and the primitive forms 0x10 /
// 0x11 of SEQUENCE / SET are refused as well.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "common/bytes.h"
#include "razuze.h"  // PKI_DATA

// Type values of the commonest elements.
enum : int32_t {
  kAsn1Boolean = 0x01,
  kAsn1Integer = 0x02,
  kAsn1BitString = 0x03,
  kAsn1OctetString = 0x04,
  kAsn1Null = 0x05,
  kAsn1Oid = 0x06,
  kAsn1Utf8String = 0x0C,
  kAsn1PrintableString = 0x13,
  kAsn1Ia5String = 0x16,
  kAsn1UtcTime = 0x17,
  kAsn1GeneralizedTime = 0x18,
  kAsn1BmpString = 0x1E,
  kAsn1Sequence = 16,  // written and read as 0x30
  kAsn1Set = 17,       // written and read as 0x31
  kAsn1Context0 = 0xA0,
  kAsn1Context1 = 0xA1,
  kAsn1Context3 = 0xA3,
};
// The same under the short names the codecs use. OpenSSL's headers declare
// types of these names: a unit that also includes them (benchmarks against
// libcrypto) includes OpenSSL first or defines RUV_ASN1_NO_SHORT_NAMES.
#if !defined(RUV_ASN1_NO_SHORT_NAMES) && !defined(OPENSSL_ASN1_H) && !defined(HEADER_ASN1_H)
enum : int32_t {
  ASN1_BOOLEAN = kAsn1Boolean,
  ASN1_INTEGER = kAsn1Integer,
  ASN1_BIT_STRING = kAsn1BitString,
  ASN1_OCTET_STRING = kAsn1OctetString,
  ASN1_NULL = kAsn1Null,
  ASN1_OID = kAsn1Oid,
  ASN1_UTF8STRING = kAsn1Utf8String,
  ASN1_PRINTABLESTRING = kAsn1PrintableString,
  ASN1_IA5STRING = kAsn1Ia5String,
  ASN1_UTCTIME = kAsn1UtcTime,
  ASN1_GENERALIZEDTIME = kAsn1GeneralizedTime,
  ASN1_BMPSTRING = kAsn1BmpString,
  ASN1_SEQUENCE = kAsn1Sequence,
  ASN1_SET = kAsn1Set,
  ASN1_CONTEXT_0 = kAsn1Context0,
  ASN1_CONTEXT_1 = kAsn1Context1,
  ASN1_CONTEXT_3 = kAsn1Context3,
};
#endif

// Largest content length that has a length form here (0x83: three octets).
constexpr int32_t kAsn1MaxContentLength = 0xFFFFFF;

// Reads the identifier and length octets of one element. A surface over
// der::ParseHeader (lenient: long forms of short lengths are read) with this
// model's limits: one to three length octets, identifiers 0x10 / 0x11 refused.
// Diagnostics go to the debugger output.
class CASN1String {
 public:
  CASN1String();
  virtual ~CASN1String();

  // Points the reader at `element` (value = the identifier octet, length = the
  // bytes available from there on, at least the whole element) and parses it.
  // Returns Parse's result; callers may equally test GetType / GetValue.
  int32_t SetData(const PKI_DATA* element);
  // 0, or -1 for a null element or value, identifier 0x00, a length form other
  // than 0x00-0x7F / 0x81 / 0x82 / 0x83, or an element (header or contents) that
  // runs past the available length. On failure m_nLength is 0 and m_pValue null;
  // m_nType keeps the identifier when it was already read.
  [[nodiscard]] int32_t Parse();
  int32_t GetType() const { return m_nType; }
  // Content octets of the element into *out (value null when empty). False, and
  // *out unchanged, when out is null or the element cannot be read.
  [[nodiscard]] bool GetValue(PKI_DATA* out);
  // Whole encoded length (header + contents) of the element last parsed; 0 when
  // the last Parse failed. Not a member of the record, computed from it.
  int32_t GetTotalLength() const;

  int32_t m_nType;
  const PKI_DATA* m_pData;
  int32_t m_nLength;
  unsigned char* m_pValue;
};

// Splits the content octets of a constructed element into its children.
class CASN1Name {
 public:
  CASN1Name();
  virtual ~CASN1Name();

  // `contents`: value = first content byte, length = number of content bytes.
  // 1 on success (a length of 0 or less: no children), 0 when a child's header
  // cannot be read or a child runs past the contents.
  int32_t SetData(const PKI_DATA* contents);
  int32_t GetSubStringCount() const { return m_nCount; }
  // Child `index` (whole encoding, pointing into the contents) into *out: 0, or
  // -1 when index is outside 0..count-1 or out is null (*out unchanged).
  int32_t GetSubString(int32_t index, PKI_DATA* out) const;

  int32_t m_nCount;
  const PKI_DATA* m_pData;
  PKI_DATA* m_pItems;  // the children; points into items_ (null when there are none)

 private:
  CASN1Name(const CASN1Name&) = delete;
  CASN1Name& operator=(const CASN1Name&) = delete;

  std::vector<PKI_DATA> items_;
};

// Writes one element from the ready encodings of its children (held by
// reference: the bytes must outlive the Encode that writes them). The header is
// written by der::PutHeader, the shared length codec.
class CASN1Builder {
 public:
  struct Node {
    int32_t length;
    const unsigned char* value;
    Node* next;
  };

  CASN1Builder();
  ~CASN1Builder();

  // 0, or -1 for a null child or a negative length (nothing appended).
  [[nodiscard]] int32_t AddChild(const PKI_DATA* child);
  // Drops every child; the builder can then write the next element.
  void Clear();
  // Shortest DER length form of n into the header from its second byte on.
  // 0, or -1 when n is negative or 2^24 or more (header unchanged).
  [[nodiscard]] int32_t SetLength(int32_t n);
  // Writes identifier (for `type`), length and children. With out null only the
  // size is computed: m_nTotal and result->length (result->value is left alone).
  // With out given it must hold m_nTotal bytes. 0, or -1 when the contents have
  // no length form (2^24 bytes or more).
  [[nodiscard]] int32_t Encode(int32_t type, unsigned char* out, PKI_DATA* result);

  Node* m_pHead;
  Node* m_pTail;
  int32_t m_nTotal;
  int32_t m_nHeaderLen;
  unsigned char* m_pHeader;  // 10 bytes: [0] identifier, [1..4] length octets

 private:
  CASN1Builder(const CASN1Builder&) = delete;
  CASN1Builder& operator=(const CASN1Builder&) = delete;

  std::deque<Node> nodes_;  // stable addresses: the list links them in order
  unsigned char header_[10];
};

// Dotted decimal OID text (up to textLength characters or the first NUL) to DER
// content octets (no identifier, no length). out->length is set; the octets are
// copied to out->value when it is not null (at most kOidMaxEncoded bytes).
// 0, or -1 (out->length 0, nothing written) for text over 255 characters, more
// than 32 arcs, fewer than two arcs, a piece that is not a decimal number (or
// over 64 bits), a first arc over 2, a second arc over 39 under a first arc 0 or
// 1, or an encoding over 32 bytes.
constexpr int32_t kOidMaxText = 255;
constexpr int32_t kOidMaxArcs = 32;
constexpr int32_t kOidMaxEncoded = 32;
int32_t EncodeOID(PKI_DATA* out, int32_t textLength, const char* text);

// OID content octets to dotted text. out->length = text length without
// terminator; the text (no terminator) is copied to out->value when not null
// (callers allocate kOidMaxText + 1 bytes, or length + 1 after a size query).
// 0, or -1 (out->length 0, nothing written) for empty or truncated contents, a
// subidentifier over 64 bits, or text over 255 characters.
int32_t DecodeOID(ruv::ByteView contents, PKI_DATA* out);
