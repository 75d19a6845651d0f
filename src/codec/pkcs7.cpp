// PKCS#7 ContentInfo base and the signedData codec.
#include "codec/pkcs7.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "common/der.h"
#include "codec/record.h"
#include "common/oids.h"
#include "platform/platform.h"

namespace {

// Encodes and reads PKCS#7 messages. The base class wraps: EncodeContentInfo has the virtual
// EncodeContent fill m_Content, then puts it behind the content type into m_Der. For signing,
// setters fill one signer and EncodeContent assembles the parts. Reading runs from m_Der through
// Parse, ParseSignedData, ParseEncapContent and ParseSignerInfo. Signers live in seven parallel
// vectors of records that own no bytes: after Parse they point into m_Der, after a setter into
// m_Signer0, so those buffers must outlive their use.
const unsigned char kVersion1[3] = {0x02, 0x01, 0x01};

// Ties an OID's contents octets to the library's code for it. Setters search such tables by code,
// getters by OID, and in both directions the first match wins.
struct OidCode {
  oid::Ref oid;
  int32_t code;
};

// Written by SetDigestAlgorithm.
const OidCode kDigestWrite[] = {
    {oid::Of(oid::kSm2WithSm3), kP7DigestSm3},
    {oid::Of(oid::kMd5WithRsa), kP7DigestMd5Rsa},
    {oid::Of(oid::kSha1WithRsa), kP7DigestSha1},
    {oid::Of(oid::kSha1Old), kP7DigestSha1Alt},
    {oid::Of(oid::kSha256), kP7DigestSha256},
};

// Recognised by GetDigestAlgorithm (several spellings of the same digests occur).
const OidCode kDigestRead[] = {
    {oid::Of(oid::kMd5WithRsa), kP7DigestMd5Rsa},
    {oid::Of(oid::kSha1WithRsa), kP7DigestSha1},
    {oid::Of(oid::kSha1), kP7DigestSha1},
    {oid::Of(oid::kMd2WithRsa), kP7DigestSha256Rsa},
    {oid::Of(oid::kSha1Old), kP7DigestSha1Alt},
    {oid::Of(oid::kShortArc506), kP7DigestSm3Alt},
    {oid::Of(oid::kShortArc504), kP7DigestSm3},
    {oid::Of(oid::kSm2WithSm3), kP7DigestSm3},
    {oid::Of(oid::kShortArc502), kP7DigestSha1},
    {oid::Of(oid::kShortArc503), kP7DigestSm3Alt},
    // What peers write: SM3 (1.2.156.10197.1.401) and SHA-256 (2.16.840.1.101.3.4.2.1).
    {oid::Of(oid::kSm3), kP7DigestSm3},
    {oid::Of(oid::kSha256), kP7DigestSha256},
};

// Used for writing and reading alike, so the order matters: kP7KeySm2 is written as kSm2Curve
// because that row comes first, while three different OIDs are read back as kP7KeySm2.
const OidCode kKeyAlgorithms[] = {
    {oid::Of(oid::kRsaEncryption), kP7KeyRsa},
    {oid::Of(oid::kSm2Curve), kP7KeySm2},
    // Read only (the first entry of a code is the one written): the SM2 signature
    // (1.2.156.10197.1.301.1) and SM2 with SM3 (1.2.156.10197.1.501) as peers write them.
    {oid::Of(oid::kSm2Sign), kP7KeySm2},
    {oid::Of(oid::kSm2WithSm3), kP7KeySm2},
};

// Returns the code of an OID given as bare contents octets, or 0 for a null or unknown one.
template <size_t N>
int32_t LookUpCode(const OidCode (&table)[N], const PKI_DATA& oid) {
  if (oid.value == nullptr) return 0;
  for (const OidCode& e : table) {
    // Lengths are compared first, so an OID that is merely a prefix of a table entry does not
    // match and memcmp stays within both buffers.
    if (oid.length >= 0 && static_cast<size_t>(oid.length) == e.oid.length &&
        std::memcmp(oid.value, e.oid.octets, e.oid.length) == 0) {
      return e.code;
    }
  }
  return 0;
}

// SEQUENCE { OID(oid contents), NULL }. False when there is no OID.
bool AddAlgorithmId(der::Writer& w, const PKI_DATA& oid) {
  // This is where an algorithm that was never set stops an encode: a new signer's records are {0,
  // nullptr}.
  if (oid.length <= 0 || oid.value == nullptr) return false;
  const size_t mark = w.Open(der::kSequence);
  w.AddOid(oid.value, static_cast<size_t>(oid.length));
  w.AddNull();
  return w.Close(mark);
}

// AlgorithmIdentifier { OID, parameters OPTIONAL }, used up: the OID's contents.
bool ReadAlgorithmId(der::Reader& in, der::Reader* oid) {
  // Moves in past one identifier. A single parameter element of any type is skipped unread, and a
  // second one makes the result false.
  der::Reader alg;
  if (!in.Read(der::kSequence, &alg) || !alg.ReadOid(oid)) return false;
  if (!alg.empty() && !alg.SkipAny()) return false;
  return alg.empty();
}

// Goes straight to the platform's debug output, not through the sink of codec/diagnostics.h.
void Diagnostic(const char* text) { plat::DebugOutput(text); }

}  // namespace

// ---- OwnedData ----------------------------------------------------------------

bool OwnedData::Assign(ruv::ByteView bytes) {
  // The record's length is an int32_t, so longer input cannot be described. Refusing it also drops
  // what was held before, so a failed Assign leaves an empty object, not the old value.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    Clear();
    return false;
  }
  bytes_.assign(bytes.begin(), bytes.end());
  Sync();
  return true;
}

// Takes over the vector's buffer without copying. Records made earlier from value no longer
// describe this object's bytes.
bool OwnedData::Assign(std::vector<unsigned char>&& bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    Clear();
    return false;
  }
  bytes_ = std::move(bytes);
  Sync();
  return true;
}

// Points the record at the caller's bytes without copying; they must outlive this object's use of
// them. Any bytes owned before are released.
bool OwnedData::Borrow(ruv::ByteView bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    Clear();
    return false;
  }
  bytes_.clear();
  bytes_.shrink_to_fit();
  // Sync must not follow here: bytes_ is empty now, and Sync would replace the borrowed pointer
  // with null.
  static_cast<PKI_DATA&>(*this) = ReadOnlyRecord(bytes.data(), static_cast<int32_t>(bytes.size()));
  return true;
}

void OwnedData::Clear() {
  bytes_.clear();
  bytes_.shrink_to_fit();
  Sync();
}

// Brings the inherited length and value in line with bytes_. It has to run after each change to
// bytes_, since the vector may have moved its buffer. Empty is always {0, nullptr}.
void OwnedData::Sync() {
  length = static_cast<int32_t>(bytes_.size());
  value = bytes_.empty() ? nullptr : bytes_.data();
}

// ---- CPKCS7 -----------------------------------------------------------------

CPKCS7::CPKCS7() : m_ContentTypeOID() {}

CPKCS7::~CPKCS7() = default;

int32_t CPKCS7::Parse() { return 0; }

// A class that does not override this leaves m_Content as it is, and EncodeContentInfo wraps that.
int32_t CPKCS7::EncodeContent() { return 0; }

// Stores the whole element, 06 09 and the nine octets, 11 bytes in all, so that it can be added
// raw. ParseContentType leaves only the contents in the same member.
int32_t CPKCS7::EncodeContentType() {
  std::vector<unsigned char> out;
  der::Writer w(&out);
  w.AddOid(m_ContentTypeOID, 9);
  return w.ok() && m_ContentType.Assign(std::move(out)) ? 0 : -1;
}

// Content type and content must be encoded first, as their bytes are copied into the wrapper. The
// last step replaces m_Der's buffer, so records that an earlier Parse made into it must not be
// used afterwards.
int32_t CPKCS7::EncodeContentInfo() {
  if (EncodeContentType() != 0) return -1;
  if (EncodeContent() != 0) return -1;
  std::vector<unsigned char> out;
  der::Writer w(&out);
  const size_t info = w.Open(der::kSequence);
  w.AddRaw(m_ContentType.View());
  const size_t explicitContent = w.Open(der::kContext0);
  w.AddRaw(m_Content.View());
  if (!w.Close(explicitContent) || !w.Close(info) || !w.ok()) return -1;
  return m_Der.Assign(std::move(out)) ? 0 : -1;
}

// Takes a whole OID element and keeps its contents: from 06 09 and nine octets, the nine octets
// stay.
int32_t CPKCS7::ParseContentType(const der::Reader& oid) {
  der::Reader in = oid, contents;
  if (!in.ReadOid(&contents) || !in.empty()) return -1;
  return m_ContentType.Assign(contents) ? 0 : -1;
}

// ---- CPKCS7_SignedData ------------------------------------------------------

CPKCS7_SignedData::CPKCS7_SignedData()
    : m_nSignerCount(0), m_ContentTypeElement{0, nullptr}, m_ContentElement{0, nullptr},
      m_bCertificateWrapped(false) {
  std::memcpy(m_ContentTypeOID, oid::kSignedData, sizeof oid::kSignedData);
  // Must come before the count is set, because ResetSigners puts it back to 0.
  ResetSigners(1);
  m_nSignerCount = 1;
  // One empty record in each vector gives the setters a slot 0 to fill in. All seven vectors must
  // have m_nSignerCount entries.
  for (std::vector<PKI_DATA>* field : {&m_DigestAlgo, &m_SignAlgo, &m_Signature, &m_Issuer, &m_SerialNumber,
                                       &m_IssuerContent, &m_SerialContent}) {
    field->push_back(PKI_DATA{0, nullptr});
  }
}

// Copies the message. A null or empty one is not reported here; m_Der stays empty and Parse
// returns -1.
CPKCS7_SignedData::CPKCS7_SignedData(const PKI_DATA* message) : CPKCS7_SignedData() {
  if (message != nullptr && message->length > 0 && message->value != nullptr) {
    if (!m_Der.Assign({message->value, static_cast<size_t>(message->length)})) m_Der.Clear();
  }
}

// Same as above without the copy: the caller's buffer has to outlive this object and the records
// taken from it.
CPKCS7_SignedData::CPKCS7_SignedData(const PKI_DATA* message, Borrowing) : CPKCS7_SignedData() {
  m_bView = true;
  if (message != nullptr && message->length > 0 && message->value != nullptr) {
    if (!m_Der.Borrow({message->value, static_cast<size_t>(message->length)})) m_Der.Clear();
  }
}

CPKCS7_SignedData::~CPKCS7_SignedData() = default;

// Leaves no signer at all, so the setters for signer fields fail until one has been added again.
void CPKCS7_SignedData::ResetSigners(size_t reserve) {
  for (std::vector<PKI_DATA>* field : {&m_DigestAlgo, &m_SignAlgo, &m_Signature, &m_Issuer, &m_SerialNumber,
                                       &m_IssuerContent, &m_SerialContent}) {
    field->clear();
    field->reserve(reserve);
  }
  m_nSignerCount = 0;
}

// Copies the bytes into m_Signer0 and points slot 0 of the matching vector at the copy. Only the
// first signer can be set this way; other signers keep their records.
int32_t CPKCS7_SignedData::SetSignerField(SignerField field, ruv::ByteView bytes) {
  if (m_nSignerCount < 1) return -1;
  OwnedData& store = m_Signer0[field];
  if (!store.Assign(bytes)) return -1;
  // Indexed by SignerField, so this order has to follow the enum's.
  std::vector<PKI_DATA>* const fields[kFieldCount] = {&m_DigestAlgo, &m_SignAlgo, &m_Signature, &m_Issuer,
                                                       &m_SerialNumber};
  (*fields[field])[0] = PKI_DATA{store.length, store.value};
  return 0;
}

namespace {
// The bytes of a record given to a setter: false for none, or a null value with
// a length (whose bytes are not there to take).
bool RecordBytes(const PKI_DATA* d, ruv::ByteView* bytes) {
  // A record of {0, nullptr} passes as empty bytes: the setter succeeds, and the field then counts
  // as not set when encoding.
  if (d == nullptr || (d->value == nullptr && d->length > 0)) return false;
  *bytes = ruv::ByteView(d->value, ruv::Len(d->length));
  return true;
}
}  // namespace

int32_t CPKCS7_SignedData::SetSignature(const PKI_DATA* signature) {
  ruv::ByteView bytes;
  if (!RecordBytes(signature, &bytes)) return -1;
  return SetSignerField(kFieldSignature, bytes);
}

// Empty data is accepted and makes EncodeContent write a detached message.
int32_t CPKCS7_SignedData::SetContent(const PKI_DATA* data) {
  ruv::ByteView bytes;
  if (!RecordBytes(data, &bytes)) return -1;
  return m_Data.Assign(bytes) ? 0 : -1;
}

// Expects the whole Name element, identifier and length included, because EncodeContent adds it
// raw.
int32_t CPKCS7_SignedData::SetIssuer(const PKI_DATA* issuerName) {
  ruv::ByteView bytes;
  if (!RecordBytes(issuerName, &bytes)) return -1;
  return SetSignerField(kFieldIssuer, bytes);
}

// Expects the whole INTEGER element, for the same reason as the issuer.
int32_t CPKCS7_SignedData::SetSerialNumber(const PKI_DATA* serial) {
  ruv::ByteView bytes;
  if (!RecordBytes(serial, &bytes)) return -1;
  return SetSignerField(kFieldSerial, bytes);
}

int32_t CPKCS7_SignedData::SetCertificate(const PKI_DATA* certificate) {
  ruv::ByteView bytes;
  if (!RecordBytes(certificate, &bytes)) return -1;
  // The new certificate is bare, so the next encode has to put the [0] around it again.
  m_bCertificateWrapped = false;
  return m_Certificate.Assign(bytes) ? 0 : -1;
}

// Stores just the OID's octets; EncodeContent builds the identifier around them. For an unknown
// code the earlier choice stays in place.
int32_t CPKCS7_SignedData::SetDigestAlgorithm(int32_t digestAlgo) {
  for (const OidCode& e : kDigestWrite) {
    if (e.code == digestAlgo) return SetSignerField(kFieldDigestAlgo, {e.oid.octets, e.oid.length});
  }
  // The longest text is 24 characters, 11 for -2147483648, a newline and the terminator: 37 bytes.
  char text[48];
  std::snprintf(text, sizeof text, "in default.digestAlgo = %d\n", digestAlgo);
  Diagnostic(text);
  return -1;
}

int32_t CPKCS7_SignedData::SetEncryptionAlgorithm(int32_t keyAlgo) {
  for (const OidCode& e : kKeyAlgorithms) {
    if (e.code == keyAlgo) return SetSignerField(kFieldSignAlgo, {e.oid.octets, e.oid.length});
  }
  return -1;
}

// Encodes each part into its own member, then joins them in the order the structure demands. The
// digest algorithm, signature algorithm, issuer, serial and signature must all have been set.
// After a failure some parts may be new already, while m_Content still holds the earlier result.
int32_t CPKCS7_SignedData::EncodeContent() {
  if (m_nSignerCount < 1) return -1;
  if (!m_Version.Assign(kVersion1)) return -1;
  const size_t signers = static_cast<size_t>(m_nSignerCount);

  // digestAlgorithms: SET OF the signers' digest identifiers.
  {
    std::vector<unsigned char> out;
    der::Writer w(&out);
    const size_t set = w.Open(der::kSet);
    for (size_t i = 0; i < signers; ++i) {
      if (!AddAlgorithmId(w, m_DigestAlgo[i])) return -1;
    }
    if (!w.Close(set) || !m_DigestAlgorithms.Assign(std::move(out))) return -1;
  }

  // encapContentInfo: the data OID, then [0] { OCTET STRING } when data is carried.
  {
    std::vector<unsigned char> out;
    der::Writer w(&out);
    const size_t encap = w.Open(der::kSequence);
    w.AddOid(oid::kData);
    // Without data the SEQUENCE holds the OID alone, which ParseEncapContent reads as detached.
    if (m_Data.length > 0) {
      const size_t explicitData = w.Open(der::kContext0);
      w.Add(der::kOctetString, m_Data.View());
      if (!w.Close(explicitData)) return -1;
    }
    if (!w.Close(encap) || !w.ok() || !m_EncapContent.Assign(std::move(out))) return -1;
  }

  // certificates: [0] around the one certificate (once, even if encoded again).
  if (m_Certificate.length > 0 && !m_bCertificateWrapped) {
    std::vector<unsigned char> out;
    der::Writer w(&out);
    // The certificate is copied into out before m_Certificate is overwritten with the wrapped
    // form.
    w.Add(der::kContext0, m_Certificate.View());
    if (!w.ok() || !m_Certificate.Assign(std::move(out))) return -1;
    // From here on m_Certificate holds the [0] element instead of the bare certificate. Without
    // the flag, a second encode would wrap it twice.
    m_bCertificateWrapped = true;
  }

  {
    std::vector<unsigned char> out;
    der::Writer w(&out);
    const size_t set = w.Open(der::kSet);
    for (size_t i = 0; i < signers; ++i) {
      // A SignerInfo without issuer or serial number would name nobody; one without
      // its signature would sign nothing.
      if (m_Issuer[i].length <= 0 || m_SerialNumber[i].length <= 0 || m_Signature[i].length <= 0) return -1;
      const size_t info = w.Open(der::kSequence);
      w.AddRaw(kVersion1, sizeof kVersion1);
      const size_t ias = w.Open(der::kSequence);
      w.AddRaw(ViewOf(m_Issuer[i]));
      w.AddRaw(ViewOf(m_SerialNumber[i]));
      // The digest algorithm comes before the signature algorithm; ParseSignerInfo reads them by
      // position.
      if (!w.Close(ias) || !AddAlgorithmId(w, m_DigestAlgo[i]) || !AddAlgorithmId(w, m_SignAlgo[i])) return -1;
      w.Add(der::kOctetString, ViewOf(m_Signature[i]));
      if (!w.Close(info)) return -1;
    }
    if (!w.Close(set) || !w.ok() || !m_SignerInfos.Assign(std::move(out))) return -1;
  }

  std::vector<unsigned char> out;
  der::Writer w(&out);
  const size_t body = w.Open(der::kSequence);
  w.AddRaw(m_Version.View());
  w.AddRaw(m_DigestAlgorithms.View());
  w.AddRaw(m_EncapContent.View());
  // With no certificate this adds nothing, and the optional element is left out.
  w.AddRaw(m_Certificate.View());
  w.AddRaw(m_SignerInfos.View());
  if (!w.Close(body) || !w.ok()) return -1;
  return m_Content.Assign(std::move(out)) ? 0 : -1;
}

PKI_DATA CPKCS7_SignedData::InDer(const der::Reader& r) const {
  // r views m_Der's own (writable) bytes: the record points at the same place.
  if (r.empty()) return PKI_DATA{0, nullptr};
  // Same address as r.data(), but reached from m_Der.value, which gives a non-const pointer:
  // contents starting 40 bytes in become m_Der.value + 40. The subtraction is defined only for a
  // reader over m_Der. The size fits, as m_Der holds at most INT32_MAX bytes.
  return PKI_DATA{static_cast<int32_t>(r.size()), m_Der.value + (r.data() - m_Der.value)};
}

// Clears the results of an earlier run first, so one object can parse again. After -1, signers
// read before the failure may still be counted, so the getters are to be used only after 0.
int32_t CPKCS7_SignedData::Parse() {
  ResetSigners(0);
  m_Data.Clear();
  m_Certificate.Clear();
  m_Certificates.clear();
  m_bCertificateWrapped = false;

  // ContentInfo { contentType, [0] content }, and nothing after it.
  der::Reader in = m_Der.View(), info, typeElement, contentElement, explicitContent, body;
  if (!in.Read(der::kSequence, &info) || !in.empty()) return -1;
  if (info.empty()) {
    Diagnostic(" out of range....");
    Diagnostic("\n");
    return -1;
  }
  // The OID is stored but not compared here; the caller learns through IsSignedData whether it is
  // the right one.
  if (!info.ReadElement(der::kOid, &typeElement) || ParseContentType(typeElement) != 0) return -1;
  if (!info.ReadElement(der::kContext0, &contentElement) || !info.empty()) return -1;
  m_ContentTypeElement = InDer(typeElement);
  // Taken before contentElement is opened below, since Read would move the reader past the
  // element.
  m_ContentElement = InDer(contentElement);

  // [0] holds exactly the SignedData SEQUENCE.
  if (!contentElement.Read(der::kContext0, &explicitContent) || !explicitContent.Read(der::kSequence, &body) ||
      !explicitContent.empty())
    return -1;
  return ParseSignedData(body) ? 0 : -1;
}

// Takes the SignedData contents and checks each field in its fixed order.
bool CPKCS7_SignedData::ParseSignedData(der::Reader body) {
  // version, digestAlgorithms, encapContentInfo, [0] certificates, [1] crls, signerInfos.
  der::Reader version, digestAlgorithms, encap, certificates, crls, signerInfos;
  bool haveCertificates = false, haveCrls = false;
  if (!body.Read(der::kInteger, &version) || version.empty()) return false;
  if (!body.Read(der::kSet, &digestAlgorithms)) return false;
  // These identifiers are checked for form and dropped. The digest of a signer is taken from its
  // own SignerInfo.
  while (!digestAlgorithms.empty()) {
    der::Reader oid;
    if (!ReadAlgorithmId(digestAlgorithms, &oid)) return false;
  }
  der::Reader encapElement;
  // Both optional elements must appear in this order, [0] before [1]. CRLs are stepped over and
  // not kept.
  if (!body.ReadElement(der::kSequence, &encapElement) || !body.ReadOptional(der::kContext0, &certificates, &haveCertificates) ||
      !body.ReadOptional(der::kContext1, &crls, &haveCrls))
    return false;
  der::Reader signerInfosElement;
  if (!body.ReadElement(der::kSet, &signerInfosElement) || !body.empty()) {
    // Anything else here (a second certificates element, authenticated data of
    // other kinds) has no place in the structure.
    return false;
  }
  if (!Keep(m_EncapContent, encapElement) || !ParseEncapContent(encapElement)) return false;

  if (haveCertificates) {
    // Several certificates: the last one is kept; every one is listed.
    der::Reader last;
    while (!certificates.empty()) {
      // The third argument receives the whole element, so with three certificates m_Certificates
      // lists three records and last ends as the third.
      if (!certificates.ReadAny(nullptr, nullptr, &last)) return false;
      m_Certificates.push_back(InDer(last));
    }
    if (!Keep(m_Certificate, last)) return false;
  }

  if (!Keep(m_SignerInfos, signerInfosElement)) return false;
  // A copy is opened, as signerInfosElement covers the whole element. An empty SET is accepted and
  // leaves the signer count at 0.
  der::Reader set = signerInfosElement;
  if (!set.Read(der::kSet, &signerInfos)) return false;
  // The signer arrays grow as SignerInfos are read: a message of many bogus
  // SignerInfos fails at the first, before anything is reserved for the rest.
  while (!signerInfos.empty()) {
    der::Reader signerInfo;
    if (!signerInfos.ReadElement(der::kSequence, &signerInfo) || !ParseSignerInfo(signerInfo)) return false;
  }
  return true;
}

bool CPKCS7_SignedData::ParseEncapContent(der::Reader encap) {
  // SEQUENCE { data OID, [0] { OCTET STRING } OPTIONAL }: only data is signed here.
  der::Reader contents, oid, eContent, octets;
  // Another content type inside, even a well-formed one, fails the whole parse.
  if (!encap.Read(der::kSequence, &contents) || !contents.ReadOid(&oid) || !oid.Equals(oid::kData)) return false;
  if (contents.empty()) {
    // Detached: no data in the message.
    Diagnostic(" out of range....");
    Diagnostic("\n");
    // Parse has cleared m_Data, so it stays empty and the caller must have the signed data from
    // elsewhere.
    return true;
  }
  if (!contents.Read(der::kContext0, &eContent) || !contents.empty()) return false;
  if (!eContent.Read(der::kOctetString, &octets) || !eContent.empty()) return false;
  // Keeps the OCTET STRING's contents, without identifier and length.
  return Keep(m_Data, octets);
}

// Reads and checks the complete SignerInfo before storing any of it, so a refused one leaves the
// parallel vectors equally long.
bool CPKCS7_SignedData::ParseSignerInfo(der::Reader signerInfo) {
  // SEQUENCE { version, issuerAndSerialNumber, digestAlgorithm,
  // digestEncryptionAlgorithm, encryptedDigest, [1] unauthenticatedAttributes
  // OPTIONAL }. authenticatedAttributes ([0], before digestEncryptionAlgorithm)
  // change what is signed; such signers are not read.
  der::Reader contents, version, ias, issuer, serial, issuerContents, serialContents, digestOid, signOid, signature,
      unauth;
  bool haveUnauth = false;
  if (!signerInfo.Read(der::kSequence, &contents) || !signerInfo.empty()) return false;
  if (!contents.Read(der::kInteger, &version) || version.empty()) return false;
  if (!contents.Read(der::kSequence, &ias) || !ias.ReadElement(der::kSequence, &issuer) ||
      !ias.ReadElement(der::kInteger, &serial) || !ias.empty())
    return false;
  {
    // Opened through copies, because the whole elements are stored beside their contents below.
    der::Reader i = issuer, s = serial;
    if (!i.Read(der::kSequence, &issuerContents) || !s.Read(der::kInteger, &serialContents) ||
        serialContents.empty())
      return false;
  }
  if (!ReadAlgorithmId(contents, &digestOid)) return false;
  if (contents.Peek(der::kContext0)) return false;
  if (!ReadAlgorithmId(contents, &signOid)) return false;
  if (!contents.Read(der::kOctetString, &signature)) return false;
  // Unauthenticated attributes are accepted but not looked into; anything after them is refused.
  if (!contents.ReadOptional(der::kContext1, &unauth, &haveUnauth) || !contents.empty()) return false;

  // All seven vectors grow together with the count; the getters check an index against the count
  // alone.
  m_DigestAlgo.push_back(InDer(digestOid));
  m_SignAlgo.push_back(InDer(signOid));
  m_Signature.push_back(InDer(signature));
  m_Issuer.push_back(InDer(issuer));
  m_SerialNumber.push_back(InDer(serial));
  m_IssuerContent.push_back(InDer(issuerContents));
  m_SerialContent.push_back(InDer(serialContents));
  ++m_nSignerCount;
  return true;
}

// Meant for use after Parse, which leaves the nine contents octets in m_ContentType. After an
// encode the member holds the 11-byte element and the answer is false.
bool CPKCS7_SignedData::IsSignedData() const {
  return m_ContentType.length == 9 && m_ContentType.value != nullptr &&
         std::memcmp(m_ContentType.value, oid::kSignedData, 9) == 0;
}

// 0 stands for an index out of range as well as for an unknown OID. Several OIDs share a code:
// kSha1 and kSha1WithRsa both give kP7DigestSha1.
int32_t CPKCS7_SignedData::GetDigestAlgorithm(int32_t signer) const {
  if (signer < 0 || signer >= m_nSignerCount) return 0;
  return LookUpCode(kDigestRead, m_DigestAlgo[static_cast<size_t>(signer)]);
}

int32_t CPKCS7_SignedData::GetEncryptionAlgorithm(int32_t signer) const {
  if (signer < 0 || signer >= m_nSignerCount) return 0;
  return LookUpCode(kKeyAlgorithms, m_SignAlgo[static_cast<size_t>(signer)]);
}

// Hands out a record, not a copy of the bytes: it points into m_Der after Parse, or into m_Signer0
// after SetSignature.
bool CPKCS7_SignedData::GetSignature(int32_t signer, PKI_DATA* out) const {
  if (out == nullptr || signer < 0 || signer >= m_nSignerCount) return false;
  *out = m_Signature[static_cast<size_t>(signer)];
  return true;
}

// Filled by Parse alone. On an object built with the setters this returns true with an empty
// record, as SetSerialNumber stores the whole element elsewhere.
bool CPKCS7_SignedData::GetSerialContent(int32_t signer, PKI_DATA* out) const {
  if (out == nullptr || signer < 0 || signer >= m_nSignerCount) return false;
  *out = m_SerialContent[static_cast<size_t>(signer)];
  return true;
}

// The contents of the Name without its SEQUENCE header, so they cannot be passed to SetIssuer,
// which needs the whole element.
bool CPKCS7_SignedData::GetIssuerContent(int32_t signer, PKI_DATA* out) const {
  if (out == nullptr || signer < 0 || signer >= m_nSignerCount) return false;
  *out = m_IssuerContent[static_cast<size_t>(signer)];
  return true;
}
