// CPKCS7_EnvelopedData: the library's PKCS#7 (RFC 2315) envelopedData messages,
// in two flavours that do not mix:
//
//   library envelope   one or more recipients, each encryptedKey 12 zero bytes
//                      and the encrypted session key; no algorithm parameters
//   PKCS#7 envelope    one recipient, the encrypted session key alone; the
//                      content algorithm declares a fixed IV (OCTET STRING)
//
// The codec never encrypts: it is handed the encrypted content and keys when
// sealing and hands them out after reading. Written messages are DER; a message
// is read exactly (every element used up), except for what peers add and an
// envelope, which carries no integrity of its own, can leave unread: bytes after
// the ContentInfo and unprotected attributes after the encrypted content.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/der.h"
#include "codec/pkcs7.h"

class CPKCS7_EnvelopedData : public CPKCS7 {
 public:
  // Library envelope: encryptedKeys[i] belongs to certificates[i] (DER
  // certificates, kept by reference); the content and keys are copied.
  CPKCS7_EnvelopedData(const PKI_DATA& encryptedContent, const PKI_DATA* certificates, int32_t count,
                       int32_t symmAlgo, const PKI_DATA* encryptedKeys);
  // PKCS#7 envelope: one recipient, the IV written as the algorithm's parameters.
  CPKCS7_EnvelopedData(const PKI_DATA& encryptedContent, const PKI_DATA* certificate, int32_t symmAlgo,
                       const PKI_DATA* encryptedKey, const PKI_DATA& iv);
  // Reading: a view of the message, which must outlive this object.
  explicit CPKCS7_EnvelopedData(const PKI_DATA& message);
  ~CPKCS7_EnvelopedData() override;

  // m_Content = the EnvelopedData SEQUENCE (EncodeContentInfo wraps it). 0 or -1.
  int32_t EncodeContent() override;
  // The whole message except the encrypted content's octets, for a content of
  // contentLength bytes written right after `head`: the form the sealing
  // functions use, so that the content is written once, into the caller's buffer.
  // 0 or -1.
  int32_t EncodeHead(size_t contentLength, std::vector<unsigned char>& head);
  // Reads the message. 0 or -1.
  int32_t Parse() override;

  bool IsEnvelopedData() const;
  // The code of the content-encryption OID, or 0.
  int32_t GetContentAlgorithm() const;
  int32_t GetRecipientCount() const { return m_nRecipientCount; }
  // Views of recipient i after Parse; false for an index out of range.
  bool GetSerialContent(int32_t i, der::Reader* out) const;
  // The issuer Name element (DER, identifier and length included).
  bool GetIssuer(int32_t i, der::Reader* out) const;
  bool GetEncryptedKey(int32_t i, der::Reader* out) const;
  // After Parse: the encryptedContent octets; the algorithm parameters' contents.
  const der::Reader& GetEncryptedContent() const { return m_EncryptedContent; }
  const der::Reader& GetAlgParams() const { return m_AlgParams; }

  // The keyEncryptionAlgorithm written for a recipient's SubjectPublicKeyInfo,
  // from the key's own algorithm (not from how its CA signed): rsaEncryption with
  // NULL for RSA, SEQUENCE { 1.2.156.10197.1.501 } for SM2; empty for any other
  // key, which cannot be sealed for.
  static std::vector<unsigned char> KeyEncryptionAlgorithm(const der::Reader& publicKeyInfo);

 private:
  struct Recipient {
    der::Reader whole, issuerAndSerial, issuer, serial, issuerContent, serialContent, keyEncAlgorithm, keyEncOid,
        encryptedKey;
  };

  // Writes the EnvelopedData SEQUENCE; the content whole or, with `deferred`,
  // only its header.
  bool WriteEnvelopedData(der::Writer& w, bool deferred, size_t contentLength) const;
  bool WriteRecipient(der::Writer& w, int32_t i) const;

  int32_t m_nRecipientCount;
  const PKI_DATA* m_pCertificates;
  int32_t m_nSymmAlgo;
  std::vector<std::vector<unsigned char>> m_EncryptedKeys;  // sealing
  std::vector<unsigned char> m_SealedContent;             // sealing: the encrypted content
  std::vector<unsigned char> m_AlgParamsElement;            // sealing, PKCS#7 flavour
  const PKI_DATA m_Message;                                 // reading
  // After Parse (views into the message).
  der::Reader m_ContentTypeContent, m_Version, m_SymmAlgoOID, m_AlgParams, m_EncryptedContent;
  std::vector<Recipient> m_Recipients;
};
