// Public-key encodings: GM/T 0016 blobs, compact records, SubjectPublicKeyInfo.
#include "codec/pubkey.h"

#include <climits>
#include <cstring>
#include <vector>

#include "codec/record.h"
#include "common/oids.h"

namespace {


constexpr int32_t kEccBlobLen = static_cast<int32_t>(sizeof(ECCPUBLICKEYBLOB));
constexpr int32_t kRsaBlobLen = static_cast<int32_t>(sizeof(RSAPUBLICKEYBLOB));

der::Reader View(const PKI_DATA* d) { return d ? ViewOf(*d) : der::Reader(); }

// Copies `der` to the caller's two-call output: a null value only learns the
// size; with a value, out->length is the capacity.
int32_t Deliver(const der::Writer& w, const std::vector<unsigned char>& der, PKI_DATA* out) {
  if (out == nullptr || !w.ok() || der.size() > static_cast<size_t>(INT32_MAX)) return -1;
  const int32_t n = static_cast<int32_t>(der.size());
  if (out->value == nullptr) {
    out->length = n;
    return 0;
  }
  if (out->length < n) return -1;
  std::memcpy(out->value, der.data(), der.size());
  out->length = n;
  return 0;
}

// SEQUENCE { SEQUENCE { rsaEncryption, NULL }, BIT STRING { 00, SEQUENCE { n, e } } }
// from the big-endian modulus and exponent.
int32_t EncodeRsaInfo(const unsigned char* modulus, int32_t modulusLen, const unsigned char* exponent,
                      int32_t exponentLen, PKI_DATA* out) {
  if (modulusLen < 1 || modulusLen > 256 || exponentLen < 1 || exponentLen > 256) return -1;
  std::vector<unsigned char> key;
  der::Writer k(&key);
  const size_t rsaKey = k.Open(der::kSequence);
  k.AddUnsigned(modulus, static_cast<size_t>(modulusLen));
  k.AddUnsigned(exponent, static_cast<size_t>(exponentLen));
  if (!k.Close(rsaKey)) return -1;

  std::vector<unsigned char> der;
  der::Writer w(&der);
  const size_t info = w.Open(der::kSequence);
  const size_t algId = w.Open(der::kSequence);
  w.AddOid(oid::kRsaEncryption);
  w.AddNull();
  if (!w.Close(algId)) return -1;
  w.AddBitString(key.data(), key.size());
  if (!w.Close(info)) return -1;
  return Deliver(w, der, out);
}

// A 4-byte public exponent; one left all zero stands for 65537.
const unsigned char* OrF4(const unsigned char* exponent) {
  static const unsigned char kF4[4] = {0x00, 0x01, 0x00, 0x01};
  const bool empty = exponent[0] == 0 && exponent[1] == 0 && exponent[2] == 0 && exponent[3] == 0;
  return empty ? kF4 : exponent;
}

// The SubjectPublicKeyInfo element of a DER certificate, or a result code.
int32_t FindPublicKeyInfo(ruv::ByteView cert, der::Reader* info) {
  if (cert.empty()) return PKI_ERR_NO_CERT;
  der::Reader in(cert), outer, tbs;
  if (!in.Read(der::kSequence, &outer) || !in.empty() || !outer.Read(der::kSequence, &tbs) ||
      !outer.Skip(der::kSequence) || !outer.Skip(der::kBitString) || !outer.empty())
    return PKI_ERR_BAD_CERT;
  // [0] version is absent from version 1 certificates; then serial number,
  // signature algorithm, issuer, validity and subject come before the key.
  bool present = false;
  der::Reader version;
  if (!tbs.ReadOptional(der::kContext0, &version, &present) || !tbs.Skip(der::kInteger) ||
      !tbs.Skip(der::kSequence) || !tbs.Skip(der::kSequence) || !tbs.Skip(der::kSequence) ||
      !tbs.Skip(der::kSequence) || !tbs.ReadElement(der::kSequence, info))
    return PKI_ERR_BAD_CERT;
  return 0;
}

}  // namespace

bool ReadPubKeyInfo(der::Reader in, der::Reader* algorithm, der::Reader* key) {
  der::Reader info, algId, params;
  if (!in.Read(der::kSequence, &info) || !in.empty() || !info.Read(der::kSequence, &algId) ||
      !algId.ReadOid(algorithm) || (!algId.empty() && !algId.ReadAny(nullptr, &params)) || !algId.empty() ||
      !info.ReadBitStringOctets(key) || !info.empty())
    return false;
  return true;
}

bool ReadRsaPubKeyInfo(const der::Reader& pubKeyInfo, der::Reader* modulus, der::Reader* exponent) {
  der::Reader algorithm, key, seq;
  return ReadPubKeyInfo(pubKeyInfo, &algorithm, &key) && key.Read(der::kSequence, &seq) && key.empty() &&
         seq.ReadUnsigned(modulus) && seq.ReadUnsigned(exponent) && seq.empty();
}

namespace {

// The parameters of an id-ecPublicKey AlgorithmIdentifier (after its OID) name
// the SM2 curve, and nothing follows.
bool IsSm2Curve(der::Reader parameters) {
  der::Reader curve;
  return parameters.ReadOid(&curve) && curve.Equals(oid::kSm2Curve) && parameters.empty();
}

// The key's algorithm is id-ecPublicKey (whatever the curve).
bool IsEcKeyInfo(const der::Reader& pubKeyInfo) {
  der::Reader in = pubKeyInfo, info, algId, oid;
  return in.Read(der::kSequence, &info) && info.Read(der::kSequence, &algId) && algId.ReadOid(&oid) &&
         oid.Equals(oid::kEcPublicKey);
}

}  // namespace

void GetPubKeyAlgorithm(const der::Reader& pubKeyInfo, uint32_t* algo) {
  // Only the algorithm is looked at: the decoder of that algorithm reads the rest
  // exactly and names what is wrong with it.
  der::Reader in = pubKeyInfo, info, algId, oid;
  if (algo == nullptr || !in.Read(der::kSequence, &info) || !info.Read(der::kSequence, &algId) ||
      !algId.ReadOid(&oid))
    return;
  if (oid.Equals(oid::kRsaEncryption)) {
    *algo = kPubKeyAlgRsa;
  } else if (oid.Equals(oid::kSm2Curve) || (oid.Equals(oid::kEcPublicKey) && IsSm2Curve(algId))) {
    // An EC key is SM2 only on the SM2 curve: a P-256 key is no SM2 key.
    *algo = kPubKeyAlgSm2;
  }
}

void GetPubKeyAlgorithm(const PKI_DATA* pubKeyInfo, uint32_t* algo) {
  if (pubKeyInfo == nullptr) return;
  GetPubKeyAlgorithm(View(pubKeyInfo), algo);
}

void GetPubKeyAlgorithm(const PKI_DATA* pubKeyInfo, int32_t* algo) {
  if (algo == nullptr) return;
  uint32_t v = static_cast<uint32_t>(*algo);
  GetPubKeyAlgorithm(pubKeyInfo, &v);
  *algo = static_cast<int32_t>(v);
}

int32_t PubKeyDecode(const der::Reader& pubKeyInfo, SM2PublicKeyRef* out) {
  if (out == nullptr) return -1;
  der::Reader algorithm, key;
  // The point-format octet (04, uncompressed), then x and y.
  if (!ReadPubKeyInfo(pubKeyInfo, &algorithm, &key) || key.size() != 65) return PKI_ERR_BAD_PUBKEY;
  out->bits = 256;
  std::memcpy(out->x, key.data() + 1, 32);
  std::memcpy(out->y, key.data() + 33, 32);
  return 0;
}

int32_t PubKeyDecode(const PKI_DATA* pubKeyInfo, SM2PublicKeyRef* out) {
  if (pubKeyInfo == nullptr || out == nullptr) return -1;
  return PubKeyDecode(View(pubKeyInfo), out);
}

int32_t GetPublicKeyFromCert(ruv::ByteView cert, PKI_DATA* out) {
  if (out == nullptr) return PKI_ERR_BAD_ARGUMENT;
  if (out->value == nullptr) {
    out->length = kPubKeyBlobQuerySize;
    return 0;
  }
  der::Reader info;
  const int32_t found = FindPublicKeyInfo(cert, &info);
  if (found != 0) return found;

  uint32_t algo = 0;
  GetPubKeyAlgorithm(info, &algo);
  if (algo == 0 && IsEcKeyInfo(info)) return PKI_ERR_BAD_PUBKEY;  // an EC key on another curve
  if (algo == kPubKeyAlgSm2) {
    SM2PublicKeyRef ref;
    const int32_t rc = PubKeyDecode(info, &ref);
    if (rc != 0) return rc;
    if (out->length < kEccBlobLen) return PKI_ERR_BAD_ARGUMENT;
    ECCPUBLICKEYBLOB blob;
    EccRefToBlob(&ref, &blob);
    std::memcpy(out->value, &blob, sizeof blob);
    out->length = kEccBlobLen;
    return 0;
  }

  // Anything else is read as RSA: BIT STRING { 00, SEQUENCE { INTEGER n, INTEGER e } }.
  der::Reader modulus, exponent;
  if (!ReadRsaPubKeyInfo(info, &modulus, &exponent)) return -1;
  // What is left after the sign octet must fit the blob's fixed fields.
  if (modulus.size() > MAX_RSA_MODULUS_LEN || exponent.size() > MAX_RSA_EXPONENT_LEN) return PKI_ERR_BAD_PUBKEY;
  if (out->length < kRsaBlobLen) return PKI_ERR_BAD_ARGUMENT;

  RSAPUBLICKEYBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  blob.AlgID = SGD_RSA;
  blob.BitLen = static_cast<ULONG>(modulus.size()) * 8;
  std::memcpy(blob.Modulus + MAX_RSA_MODULUS_LEN - modulus.size(), modulus.data(), modulus.size());
  std::memcpy(blob.PublicExponent + MAX_RSA_EXPONENT_LEN - exponent.size(), exponent.data(), exponent.size());
  std::memcpy(out->value, &blob, sizeof blob);
  out->length = kRsaBlobLen;
  return 0;
}

void EccBlobToRef(const ECCPUBLICKEYBLOB* blob, SM2PublicKeyRef* ref) {
  if (blob == nullptr || ref == nullptr) return;
  ref->bits = blob->BitLen;
  std::memcpy(ref->x, blob->XCoordinate + 32, 32);
  std::memcpy(ref->y, blob->YCoordinate + 32, 32);
}

void EccRefToBlob(const SM2PublicKeyRef* ref, ECCPUBLICKEYBLOB* blob) {
  if (ref == nullptr || blob == nullptr) return;
  std::memset(blob, 0, sizeof *blob);
  blob->BitLen = ref->bits;
  std::memcpy(blob->XCoordinate + 32, ref->x, 32);
  std::memcpy(blob->YCoordinate + 32, ref->y, 32);
}

void RsaBlobToRef(const RSAPUBLICKEYBLOB* blob, RSAPublicKeyRef* ref) {
  if (blob == nullptr || ref == nullptr) return;
  std::memset(ref, 0, sizeof *ref);
  ref->bits = blob->BitLen;
  std::memcpy(ref->modulus, blob->Modulus, sizeof ref->modulus);
  std::memcpy(ref->exponent + sizeof ref->exponent - MAX_RSA_EXPONENT_LEN, blob->PublicExponent, MAX_RSA_EXPONENT_LEN);
}

int32_t EncodeSM2PubKeyInfo(const SM2PublicKeyRef* ref, PKI_DATA* out) {
  if (ref == nullptr || out == nullptr) return -1;
  unsigned char point[65];
  point[0] = 0x04;  // uncompressed
  std::memcpy(point + 1, ref->x, 32);
  std::memcpy(point + 33, ref->y, 32);
  std::vector<unsigned char> der;
  der::Writer w(&der);
  const size_t info = w.Open(der::kSequence);
  const size_t algId = w.Open(der::kSequence);
  w.AddOid(oid::kEcPublicKey);
  w.AddOid(oid::kSm2Curve);
  if (!w.Close(algId)) return -1;
  w.AddBitString(point, sizeof point);
  if (!w.Close(info)) return -1;
  return Deliver(w, der, out);
}

int32_t EncodeRSAPubKeyInfo(const RSAPublicKeyRef* ref, PKI_DATA* out) {
  if (ref == nullptr || out == nullptr) return -1;
  if (ref->bits < 1 || ref->bits > 8 * sizeof ref->modulus) return -1;
  const int32_t n = static_cast<int32_t>((ref->bits + 7) / 8);
  // Only the last 4 exponent bytes are ever set.
  const unsigned char* exponent = ref->exponent + sizeof ref->exponent - 4;
  return EncodeRsaInfo(ref->modulus + sizeof ref->modulus - n, n, OrF4(exponent), 4, out);
}

int32_t RsaBlobToPubKeyInfo(ruv::ByteView blob, PKI_DATA* out) {
  if (out == nullptr || blob.size() < 12) return -1;
  const size_t fieldLen = blob.size() - 12;
  uint32_t bitLen;
  std::memcpy(&bitLen, blob.data() + 4, 4);
  const size_t n = bitLen / 8;
  if (n < 1 || n > fieldLen || n > 256) return -1;
  const unsigned char* modulus = blob.data() + 8 + fieldLen - n;
  const unsigned char* exponent = blob.data() + 8 + fieldLen;
  return EncodeRsaInfo(modulus, static_cast<int32_t>(n), OrF4(exponent), 4, out);
}
