// PKCS#7 (RFC 2315) messages: the ContentInfo base CPKCS7 and the signedData
// codec CPKCS7_SignedData (writes one signer, reads any number of them).
//
// Every buffer a message object holds is its own (freed by the destructor or when
// replaced), except in a message read as a view of the caller's bytes (Borrowing),
// whose records point into those; records such as m_Data can be read directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/der.h"
#include "razuze.h"  // PKI_DATA

// Digest codes of SetDigestAlgorithm / GetDigestAlgorithm.
constexpr int32_t kP7DigestSm3 = 1;
constexpr int32_t kP7DigestSm3Alt = 4;
constexpr int32_t kP7DigestSha256Rsa = 0x8001;
constexpr int32_t kP7DigestMd5Rsa = 0x8003;
constexpr int32_t kP7DigestSha1 = 0x8004;
constexpr int32_t kP7DigestSha1Alt = 0x8005;
constexpr int32_t kP7DigestSha256 = 0x800C;
// Key algorithm codes of SetEncryptionAlgorithm / GetEncryptionAlgorithm.
constexpr int32_t kP7KeyRsa = 0x00010000;
constexpr int32_t kP7KeySm2 = 0x00020100;

// A {length, value} record that owns its bytes (a std::vector underneath): the
// message members are read as the PKI_DATA records callers know, and freed with
// the object.
class OwnedData : public PKI_DATA {
 public:
  OwnedData() : PKI_DATA{0, nullptr} {}
  OwnedData(const OwnedData&) = delete;
  OwnedData& operator=(const OwnedData&) = delete;

  // False (and empty) when the bytes have no 32-bit length.
  [[nodiscard]] bool Assign(ruv::ByteView bytes);
  [[nodiscard]] bool Assign(std::vector<unsigned char>&& bytes);
  // Points at bytes the record does not own (they must outlive it, unchanged).
  // False (and empty) when they have no 32-bit length.
  [[nodiscard]] bool Borrow(ruv::ByteView bytes);
  void Clear();
  der::Reader View() const { return der::Reader(value, static_cast<size_t>(length)); }

 private:
  void Sync();
  std::vector<unsigned char> bytes_;
};

// The ContentInfo wrapper shared by the message classes.
class CPKCS7 {
 public:
  CPKCS7();
  virtual ~CPKCS7();
  // Reads m_Der (subclasses); the base reads nothing and returns 0.
  [[nodiscard]] virtual int32_t Parse();
  // Writes the inner structure into m_Content (subclasses); the base returns 0.
  [[nodiscard]] virtual int32_t EncodeContent();

  // m_ContentType = OBJECT IDENTIFIER element of the 9 octets of m_ContentTypeOID.
  [[nodiscard]] int32_t EncodeContentType();
  // EncodeContentType, EncodeContent, then m_Der = SEQUENCE { m_ContentType,
  // [0] { m_Content } }. 0 or -1.
  [[nodiscard]] int32_t EncodeContentInfo();
  // m_ContentType = the content octets of the OID element `oid` (the element
  // and nothing after it). 0 or -1.
  [[nodiscard]] int32_t ParseContentType(const der::Reader& oid);

  unsigned char m_ContentTypeOID[12];  // first 9 bytes used
  OwnedData m_ContentType;
  OwnedData m_Content;
  OwnedData m_Der;

 private:
  CPKCS7(const CPKCS7&) = delete;
  CPKCS7& operator=(const CPKCS7&) = delete;
};

class CPKCS7_SignedData : public CPKCS7 {
 public:
  // For signing: content type signedData, one empty signer.
  CPKCS7_SignedData();
  // For reading: keeps a copy of the DER ContentInfo in m_Der (an unreadable
  // argument leaves m_Der empty, and Parse then fails).
  explicit CPKCS7_SignedData(const PKI_DATA* message);
  // For reading without copies (a verifier of large messages): m_Der and every
  // record Parse fills point into *message, which must outlive the object
  // unchanged. Such an object is only read.
  struct Borrowing {};
  CPKCS7_SignedData(const PKI_DATA* message, Borrowing);
  ~CPKCS7_SignedData() override;

  // Signer 0 and message fields, each copied. 0, or -1 (null argument).
  int32_t SetSignature(const PKI_DATA* signature);
  int32_t SetContent(const PKI_DATA* data);
  int32_t SetIssuer(const PKI_DATA* issuerName);      // whole Name element
  int32_t SetSerialNumber(const PKI_DATA* serial);    // whole INTEGER element
  int32_t SetCertificate(const PKI_DATA* certificate);
  // Digest code 1, 0x8003, 0x8004, 0x8005 or 0x800C; anything else is refused with -1.
  [[nodiscard]] int32_t SetDigestAlgorithm(int32_t digestAlgo);
  // Key code 0x00010000 (RSA) or 0x00020100 (SM2); anything else: -1.
  [[nodiscard]] int32_t SetEncryptionAlgorithm(int32_t keyAlgo);

  [[nodiscard]] int32_t EncodeContent() override;
  // Reads m_Der exactly, as a verifier must: one ContentInfo and nothing after
  // it; SignedData { version, digestAlgorithms, encapContentInfo, [0]
  // certificates?, [1] crls?, signerInfos }, every element used up; the
  // encapsulated content type is data and its [0], when present, holds exactly
  // one OCTET STRING; SignerInfos without authenticatedAttributes. DER only
  // (shortest length forms), lengths of up to four octets. 0 or -1.
  [[nodiscard]] int32_t Parse() override;

  bool IsSignedData() const;
  int32_t GetSignerNumber() const { return m_nSignerCount; }
  // Codes per the algorithm tables; 0 for an unknown OID or index.
  int32_t GetDigestAlgorithm(int32_t signer) const;
  int32_t GetEncryptionAlgorithm(int32_t signer) const;
  // Bounds-checked views of signer fields (pointing into this object). False for
  // an index outside 0..count-1 or a null out.
  [[nodiscard]] bool GetSignature(int32_t signer, PKI_DATA* out) const;
  [[nodiscard]] bool GetSerialContent(int32_t signer, PKI_DATA* out) const;
  [[nodiscard]] bool GetIssuerContent(int32_t signer, PKI_DATA* out) const;

  int32_t m_nSignerCount;
  // After Parse: the two children of the ContentInfo (pointing into m_Der).
  PKI_DATA m_ContentTypeElement;
  PKI_DATA m_ContentElement;
  OwnedData m_Data;  // contents of the eContent OCTET STRING; empty when detached
  OwnedData m_Version;  // 02 01 01
  OwnedData m_DigestAlgorithms;
  OwnedData m_EncapContent;
  OwnedData m_Certificate;  // raw before encoding, [0]-wrapped after; after Parse the (last) certificate
  std::vector<PKI_DATA> m_Certificates;  // after Parse: every certificate carried, in order (into m_Der)
  OwnedData m_SignerInfos;

  // Signer fields, m_nSignerCount entries each. After Parse they point into
  // m_Der; signer 0's fields set for encoding point into the object's own copies.
  std::vector<PKI_DATA> m_DigestAlgo;     // content octets of the digest algorithm OID
  std::vector<PKI_DATA> m_SignAlgo;       // content octets of the digest-encryption algorithm OID
  std::vector<PKI_DATA> m_Signature;      // encryptedDigest contents
  std::vector<PKI_DATA> m_Issuer;         // issuer Name element
  std::vector<PKI_DATA> m_SerialNumber;   // serialNumber INTEGER element
  std::vector<PKI_DATA> m_IssuerContent;  // after Parse: contents of the issuer element
  std::vector<PKI_DATA> m_SerialContent;  // after Parse: contents of the serial number

 private:
  enum SignerField { kFieldDigestAlgo, kFieldSignAlgo, kFieldSignature, kFieldIssuer, kFieldSerial, kFieldCount };

  bool m_bCertificateWrapped;  // m_Certificate already holds the [0] element
  bool m_bView = false;        // records point into the caller's message
  OwnedData m_Signer0[kFieldCount];  // copies behind signer 0's fields when encoding

  // Copies src into signer 0's field. 0 or -1.
  int32_t SetSignerField(SignerField field, ruv::ByteView bytes);
  void ResetSigners(size_t reserve);
  // A record of bytes inside m_Der.
  PKI_DATA InDer(const der::Reader& r) const;
  // field = the bytes of r (inside m_Der): a copy, or in a view the bytes themselves.
  [[nodiscard]] bool Keep(OwnedData& field, const der::Reader& r) { return m_bView ? field.Borrow(r) : field.Assign(r); }
  [[nodiscard]] bool ParseSignedData(der::Reader body);
  [[nodiscard]] bool ParseEncapContent(der::Reader encap);
  [[nodiscard]] bool ParseSignerInfo(der::Reader signerInfo);
};
