// Public keys in their three forms: the GM/T 0016 blobs, the library's compact
// records, and the DER SubjectPublicKeyInfo (alone or inside a certificate).
//
// Outputs in PKI_DATA follow the two-call rule: a null value asks for the size
// (length is set, nothing else happens); with value set, length is the capacity
// of the caller's buffer on input and the bytes written on output. A capacity
// that is too small is refused and the output left untouched.
#pragma once
#include <cstdint>

#include "common/der.h"
#include "razuze.h"
#include "skf.h"

#pragma pack(push, 1)
// Compact SM2 public key: 68 bytes.
struct SM2PublicKeyRef {
  uint32_t bits;           // 256
  unsigned char x[32];     // big-endian
  unsigned char y[32];
};
// Compact RSA public key: 516 bytes.
struct RSAPublicKeyRef {
  uint32_t bits;
  unsigned char modulus[256];   // big-endian, right-aligned
  unsigned char exponent[256];  // big-endian, right-aligned (only the last 4 bytes are set)
};
#pragma pack(pop)
static_assert(sizeof(SM2PublicKeyRef) == 68, "SM2PublicKeyRef is 68 bytes");
static_assert(sizeof(RSAPublicKeyRef) == 516, "RSAPublicKeyRef is 516 bytes");

// Key algorithm codes found by GetPubKeyAlgorithm.
constexpr uint32_t kPubKeyAlgRsa = 0x00010000;  // SGD_RSA
constexpr uint32_t kPubKeyAlgSm2 = 0x00020100;  // SGD_SM2_1
// Sizes of the DER forms written here.
constexpr int32_t kSm2PubKeyInfoLen = 91;
constexpr int32_t kRsaPubKeyInfoMaxLen = 294;   // 2048-bit modulus
// Size answered by GetPublicKeyFromCert to a size query.
constexpr int32_t kPubKeyBlobQuerySize = 2048;

// Sets *algo to kPubKeyAlgRsa (rsaEncryption) or kPubKeyAlgSm2 (id-ecPublicKey or
// the SM2 curve OID as algorithm) from a DER SubjectPublicKeyInfo; leaves it
// unchanged for any other or unreadable key.
void GetPubKeyAlgorithm(const PKI_DATA* pubKeyInfo, uint32_t* algo);
void GetPubKeyAlgorithm(const PKI_DATA* pubKeyInfo, int32_t* algo);
void GetPubKeyAlgorithm(const der::Reader& pubKeyInfo, uint32_t* algo);

// The readers below take a SubjectPublicKeyInfo exactly: SEQUENCE {
// AlgorithmIdentifier { OID, at most one parameter }, BIT STRING without unused
// bits } in DER, with nothing after it.
// *algorithm: the content octets of the algorithm OID; *key: the BIT STRING's
// octets after the unused-bits count.
[[nodiscard]] bool ReadPubKeyInfo(der::Reader in, der::Reader* algorithm, der::Reader* key);
// The RSAPublicKey of an RSA SubjectPublicKeyInfo: SEQUENCE { INTEGER n, INTEGER
// e } read exactly; the magnitudes (no sign octet) of n and e.
[[nodiscard]] bool ReadRsaPubKeyInfo(const der::Reader& pubKeyInfo, der::Reader* modulus, der::Reader* exponent);

// SM2 SubjectPublicKeyInfo to the compact record. 0, or PKI_ERR_BAD_PUBKEY when the
// structure is not read exactly (above) or the key is not 64 octets after the
// point-format octet; -1 for a null argument.
int32_t PubKeyDecode(const PKI_DATA* pubKeyInfo, SM2PublicKeyRef* out);
[[nodiscard]] int32_t PubKeyDecode(const der::Reader& pubKeyInfo, SM2PublicKeyRef* out);

// The public key of a DER certificate as a blob: ECCPUBLICKEYBLOB (132 bytes) for
// an SM2 key, RSAPUBLICKEYBLOB (268) for any other. A size query answers 2048
// without reading the certificate. 0; PKI_ERR_NO_CERT (no certificate),
// PKI_ERR_BAD_CERT (not a certificate), PKI_ERR_BAD_PUBKEY (SM2 key unreadable,
// RSA key too large for the blob), -1 (RSA key unreadable, BIT STRING with unused
// bits), PKI_ERR_BAD_ARGUMENT (out null or its capacity too small).
int32_t GetPublicKeyFromCert(ruv::ByteView cert, PKI_DATA* out);

// Blob <-> record conversions (the 32-byte coordinates sit at the end of the
// 64-byte blob fields).
void EccBlobToRef(const ECCPUBLICKEYBLOB* blob, SM2PublicKeyRef* ref);
void EccRefToBlob(const SM2PublicKeyRef* ref, ECCPUBLICKEYBLOB* blob);
void RsaBlobToRef(const RSAPUBLICKEYBLOB* blob, RSAPublicKeyRef* ref);

// DER SubjectPublicKeyInfo writers. 0, or -1 (output untouched) for a null
// argument, a key size outside 1..2048 bits, or a capacity that is too small.
// SM2: always 91 bytes. RSA-1024 with exponent 65537: 162 bytes.
int32_t EncodeSM2PubKeyInfo(const SM2PublicKeyRef* ref, PKI_DATA* out);
int32_t EncodeRSAPubKeyInfo(const RSAPublicKeyRef* ref, PKI_DATA* out);
// From the bytes of an RSAPUBLICKEYBLOB (268): modulus = last BitLen/8 bytes of
// the Modulus field (all but 12 bytes).
int32_t RsaBlobToPubKeyInfo(ruv::ByteView blob, PKI_DATA* out);
