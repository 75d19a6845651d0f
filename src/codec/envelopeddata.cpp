// The envelopedData codec.
#include "codec/envelopeddata.h"

#include <cstring>
#include <memory>
#include <utility>

#include "codec/record.h"
#include "common/oids.h"
#include "codec/x509cert.h"
#include "codec/symmalgo.h"
#include "codec/pubkey.h"

namespace {

// oid::kEnvelopedData: the content type of the message and of its encrypted content.
// keyEncryptionAlgorithm of RSA recipients: rsaEncryption with NULL parameters.
constexpr auto kKeaRsa = oid::AlgorithmIdNull(oid::kRsaEncryption);
// keyEncryptionAlgorithm of SM2 recipients: SEQUENCE { 1.2.156.10197.1.501 }, the
// identifier every SM2 recipient has always been written with.
constexpr auto kKeaSm2 = oid::AlgorithmId(oid::kSm2WithSm3);
// Identifier of encryptedContent: [0] IMPLICIT, primitive.
constexpr uint8_t kEncryptedContentTag = 0x80;
// unprotectedAttrs [1] IMPLICIT SET OF Attribute, which later writers add.
constexpr uint8_t kUnprotectedAttrsTag = 0xA1;

// SET SIZE (1..MAX) OF Attribute contents: each SEQUENCE { OID, SET }.
bool ReadAttributes(der::Reader attrs) {
  // A set that is present but empty is refused, so Parse calls this only when the optional element
  // was found.
  if (attrs.empty()) return false;
  while (!attrs.empty()) {
    der::Reader attr, oid;
    if (!attrs.Read(der::kSequence, &attr) || !attr.ReadOid(&oid) || !attr.Skip(der::kSet) || !attr.empty())
      return false;
  }
  return true;
}

// A null value or a length of zero or less gives an empty vector, which is later written as a
// zero-length element.
std::vector<unsigned char> CopyOf(const PKI_DATA& d) {
  return d.value && d.length > 0 ? std::vector<unsigned char>(d.value, d.value + d.length) : std::vector<unsigned char>();
}

}  // namespace

// A missing array or a count below 1 sets the recipient count to 0. Nothing is reported here; the
// encode calls then return -1. The certificates array is not copied and must live until encoding
// is done.
CPKCS7_EnvelopedData::CPKCS7_EnvelopedData(const PKI_DATA& encryptedContent, const PKI_DATA* certificates,
                                           int32_t count, int32_t symmAlgo, const PKI_DATA* encryptedKeys)
    : m_nRecipientCount(count > 0 && certificates && encryptedKeys ? count : 0),
      m_pCertificates(certificates),
      m_nSymmAlgo(symmAlgo),
      m_SealedContent(CopyOf(encryptedContent)),
      m_Message{0, nullptr} {
  std::memcpy(m_ContentTypeOID, oid::kEnvelopedData, sizeof oid::kEnvelopedData);
  // One key is stored per counted recipient, so index i is valid in both m_EncryptedKeys and
  // m_pCertificates.
  for (int32_t i = 0; i < m_nRecipientCount; ++i) m_EncryptedKeys.push_back(CopyOf(encryptedKeys[i]));
}

// Delegates with a count of 1, so a null certificate or key still ends as 0 recipients and a
// failed encode.
CPKCS7_EnvelopedData::CPKCS7_EnvelopedData(const PKI_DATA& encryptedContent, const PKI_DATA* certificate,
                                           int32_t symmAlgo, const PKI_DATA* encryptedKey, const PKI_DATA& iv)
    : CPKCS7_EnvelopedData(encryptedContent, certificate, 1, symmAlgo, encryptedKey) {
  // Stores a complete element, ready to be added raw after the algorithm OID: a 16-byte IV becomes
  // 04 10 and its 16 bytes. The library flavour leaves this vector empty.
  der::Writer w(&m_AlgParamsElement);
  w.Add(der::kOctetString, iv.value, iv.value && iv.length > 0 ? static_cast<size_t>(iv.length) : 0);
}

CPKCS7_EnvelopedData::CPKCS7_EnvelopedData(const PKI_DATA& message)
    : m_nRecipientCount(0), m_pCertificates(nullptr), m_nSymmAlgo(0), m_Message(message) {}

CPKCS7_EnvelopedData::~CPKCS7_EnvelopedData() = default;

// The lookup's own result is not used. Whatever code is neither of the two known ones ends in the
// empty vector, which WriteRecipient turns into a failure.
std::vector<unsigned char> CPKCS7_EnvelopedData::KeyEncryptionAlgorithm(const der::Reader& publicKeyInfo) {
  uint32_t algo = 0;
  GetPubKeyAlgorithm(publicKeyInfo, &algo);
  if (algo == kPubKeyAlgRsa) return std::vector<unsigned char>(kKeaRsa.begin(), kKeaRsa.end());
  if (algo == kPubKeyAlgSm2) return std::vector<unsigned char>(kKeaSm2.begin(), kKeaSm2.end());
  return std::vector<unsigned char>();
}

// Writes one RecipientInfo: version, issuer and serial, key encryption algorithm, encrypted key.
// The names come from the recipient's certificate, parsed here again at each encode. The issuer
// and serial readers are views into cert, so cert has to live until they have been added.
bool CPKCS7_EnvelopedData::WriteRecipient(der::Writer& w, int32_t i) const {
  std::unique_ptr<CCertParser> cert(new CCertParser());
  if (cert->InputCert(&m_pCertificates[i]) != 0 || cert->Parse() != 0) return false;
  const der::Reader issuer = ViewOf(cert->m_Issuer), serial = ViewOf(cert->m_SerialNumber);
  const std::vector<unsigned char> kea = KeyEncryptionAlgorithm(ViewOf(cert->m_PublicKeyInfo));
  // Checked before anything of this recipient is opened in w. An empty kea means a key that is
  // neither RSA nor SM2.
  if (issuer.empty() || serial.empty() || kea.empty()) return false;
  const size_t info = w.Open(der::kSequence);
  w.AddUint64(1);
  const size_t ias = w.Open(der::kSequence);
  // Issuer and serial go in raw, so both must be whole DER elements with identifier and length.
  w.AddRaw(issuer);
  w.AddRaw(serial);
  if (!w.Close(ias)) return false;
  w.AddRaw(kea.data(), kea.size());
  const std::vector<unsigned char>& key = m_EncryptedKeys[static_cast<size_t>(i)];
  w.Add(der::kOctetString, key.data(), key.size());
  return w.Close(info);
}

// Shared by EncodeContent and EncodeHead, so that both forms of a message have the same structure.
// When it returns false, w may hold a partial structure, and the callers discard it.
bool CPKCS7_EnvelopedData::WriteEnvelopedData(der::Writer& w, bool deferred, size_t contentLength) const {
  unsigned char oid[8];
  if (m_nRecipientCount < 1 || !SymmOidOf(m_nSymmAlgo, oid)) return false;
  const size_t env = w.Open(der::kSequence);
  w.AddUint64(1);
  const size_t set = w.Open(der::kSet);
  for (int32_t i = 0; i < m_nRecipientCount; ++i)
    if (!WriteRecipient(w, i)) return false;
  if (!w.Close(set)) return false;
  const size_t eci = w.Open(der::kSequence);
  w.AddOid(oid::kEnvelopedData);
  const size_t alg = w.Open(der::kSequence);
  w.AddOid(oid);
  // With no parameters stored this adds nothing, and the algorithm is a SEQUENCE holding the OID
  // alone.
  w.AddRaw(m_AlgParamsElement.data(), m_AlgParamsElement.size());
  if (!w.Close(alg)) return false;
  if (deferred) {
    // Writes identifier and length only: for a contentLength of 1000 that is 80 82 03 E8. The
    // enclosing lengths must count those 1000 octets too. Nothing may be written after this
    // element, because the caller puts the content directly behind the head.
    w.AddDeferred(kEncryptedContentTag, contentLength);
  } else {
    w.Add(kEncryptedContentTag, m_SealedContent.data(), m_SealedContent.size());
  }
  return w.Close(eci) && w.Close(env) && w.ok();
}

// Builds into a local vector and moves it into m_Content at the end, so a failed write leaves the
// earlier m_Content alone. A result longer than INT32_MAX is refused by Assign.
int32_t CPKCS7_EnvelopedData::EncodeContent() {
  std::vector<unsigned char> out;
  der::Writer w(&out);
  if (!WriteEnvelopedData(w, false, 0)) return -1;
  return m_Content.Assign(std::move(out)) ? 0 : -1;
}

// Writes the ContentInfo wrapper itself instead of going through EncodeContentInfo, which would
// need the content in memory. The content given to the constructor is not used here; contentLength
// must equal the number of octets the caller appends. On failure head is empty, never half
// written.
int32_t CPKCS7_EnvelopedData::EncodeHead(size_t contentLength, std::vector<unsigned char>& head) {
  head.clear();
  der::Writer w(&head);
  const size_t info = w.Open(der::kSequence);
  w.AddOid(oid::kEnvelopedData);
  const size_t explicit0 = w.Open(der::kContext0);
  if (!WriteEnvelopedData(w, true, contentLength) || !w.Close(explicit0) || !w.Close(info) || !w.ok()) {
    head.clear();
    return -1;
  }
  return 0;
}

// Reads from the outside in and stores views, copying no message bytes. A result of 0 can also
// mean another content type, with no recipients read, so IsEnvelopedData has to be asked before
// the other getters.
int32_t CPKCS7_EnvelopedData::Parse() {
  m_Recipients.clear();
  m_nRecipientCount = 0;
  der::Reader in = ViewOf(m_Message), info, explicit0, body, infos, eci, alg, attrs;
  // What follows the ContentInfo is not read: callers pass the size of their buffer.
  if (!in.Read(der::kSequence, &info) || !info.ReadOid(&m_ContentTypeContent) ||
      !info.Read(der::kContext0, &explicit0) || !info.empty())
    return -1;
  // Another content type is read no further: the caller tells it by IsEnvelopedData.
  if (!IsEnvelopedData()) return 0;
  if (!explicit0.Read(der::kSequence, &body) || !explicit0.empty()) return -1;
  bool hasAttrs = false;
  if (!body.Read(der::kInteger, &m_Version) || !body.Read(der::kSet, &infos) || !body.Read(der::kSequence, &eci) ||
      !body.ReadOptional(kUnprotectedAttrsTag, &attrs, &hasAttrs) || !body.empty() ||
      (hasAttrs && !ReadAttributes(attrs)))
    return -1;
  // Each RecipientInfo is kept both as whole elements and as contents, so that a caller can
  // compare or copy either form.
  while (!infos.empty()) {
    Recipient r;
    der::Reader ri, ias;
    if (!infos.ReadElement(der::kSequence, &r.whole)) return -1;
    // Read moves a reader past what it has read. Opening a copy leaves r.whole covering the full
    // element; the same is done below for the issuer, serial and algorithm.
    der::Reader whole = r.whole;
    if (!whole.Read(der::kSequence, &ri) || !ri.Skip(der::kInteger) ||
        !ri.ReadElement(der::kSequence, &r.issuerAndSerial) || !ri.ReadElement(der::kSequence, &r.keyEncAlgorithm) ||
        !ri.Read(der::kOctetString, &r.encryptedKey) || !ri.empty())
      return -1;
    der::Reader iasWhole = r.issuerAndSerial, kea = r.keyEncAlgorithm, keaSeq;
    if (!iasWhole.Read(der::kSequence, &ias) || !ias.ReadElement(der::kSequence, &r.issuer) ||
        !ias.ReadElement(der::kInteger, &r.serial) || !ias.empty())
      return -1;
    der::Reader issuer = r.issuer, serial = r.serial;
    if (!issuer.Read(der::kSequence, &r.issuerContent) || !serial.Read(der::kInteger, &r.serialContent) ||
        !kea.Read(der::kSequence, &keaSeq) || !keaSeq.ReadOid(&r.keyEncOid))
      return -1;
    m_Recipients.push_back(r);
  }
  // A SET without a single RecipientInfo is refused, as nobody could open the message.
  if (m_Recipients.empty()) return -1;
  // Until this point the count is 0, so a message that fails within its recipients leaves the
  // getters refusing every index.
  m_nRecipientCount = static_cast<int32_t>(m_Recipients.size());
  der::Reader contentType;
  if (!eci.ReadOid(&contentType) || !eci.Read(der::kSequence, &alg) || !eci.Read(kEncryptedContentTag, &m_EncryptedContent) ||
      !eci.empty())
    return -1;
  if (!alg.ReadOid(&m_SymmAlgoOID)) return -1;
  uint8_t tag = 0;
  // At most one parameter element is taken, of whatever type: its tag is read and dropped. For an
  // IV written as 04 10 and 16 bytes, m_AlgParams views those 16 bytes.
  if (!alg.empty() && (!alg.ReadAny(&tag, &m_AlgParams) || !alg.empty())) return -1;
  return 0;
}

// False before Parse as well, since the content type is then an empty reader.
bool CPKCS7_EnvelopedData::IsEnvelopedData() const { return m_ContentTypeContent.Equals(oid::kEnvelopedData); }

int32_t CPKCS7_EnvelopedData::GetContentAlgorithm() const { return SymmCodeOfOid(m_SymmAlgoOID); }

// The index is checked against the count that Parse took from m_Recipients. On false, *out is left
// as it was. The view is the INTEGER's contents, without identifier and length.
bool CPKCS7_EnvelopedData::GetSerialContent(int32_t i, der::Reader* out) const {
  if (i < 0 || i >= m_nRecipientCount || !out) return false;
  *out = m_Recipients[static_cast<size_t>(i)].serialContent;
  return true;
}

bool CPKCS7_EnvelopedData::GetIssuer(int32_t i, der::Reader* out) const {
  if (i < 0 || i >= m_nRecipientCount || !out) return false;
  *out = m_Recipients[static_cast<size_t>(i)].issuer;
  return true;
}

// The view points into the message given to the constructor and is valid as long as that buffer
// is.
bool CPKCS7_EnvelopedData::GetEncryptedKey(int32_t i, der::Reader* out) const {
  if (i < 0 || i >= m_nRecipientCount || !out) return false;
  *out = m_Recipients[static_cast<size_t>(i)].encryptedKey;
  return true;
}
