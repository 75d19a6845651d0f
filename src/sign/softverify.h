// Certificate signatures checked by the library itself: the digests of the
// signature algorithms certificates use, the SM2 Z value with any of them, and
// RSA PKCS#1 v1.5 verification of keys up to 4096 bits, which a key's
// RSAPUBLICKEYBLOB (2048 bits at most) cannot carry. Big numbers and SHA-1 /
// SHA-256 come from libgcrypt, SM3 from the library's own code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/der.h"

// The largest RSA modulus verified here.
constexpr size_t kSoftRsaMaxBits = 4096;

// The digest of a caller digest code (SM3, SHA-1, SHA-256) into out (32 bytes);
// *n receives its length. False for any other code.
[[nodiscard]] bool SoftDigest(int32_t digestAlgo, ruv::ByteView data, unsigned char out[32], size_t* n);

// e = H(Z || message) of an SM2 signature, Z = H(ENTL || ID || a || b || xG || yG
// || xA || yA) with the same digest H, as the value the key verifies: 32 bytes,
// a shorter digest right-aligned (the same integer). False for an unknown code.
[[nodiscard]] bool Sm2SignedValue(int32_t digestAlgo, const unsigned char x[32], const unsigned char y[32],
                                  ruv::ByteView userId, ruv::ByteView message, unsigned char value[32]);

// RSA PKCS#1 v1.5 verification of a big-endian signature over a digest with the
// key of an RSA SubjectPublicKeyInfo. The encoded block must be the DigestInfo of
// the digest (SM3, SHA-1, SHA-256), or, with bareAllowed, the bare digest.
// 0; PKI_ERR_BAD_PUBKEY (key unreadable or over kSoftRsaMaxBits);
// SAR_HASHNOTEQUALERR (the signature does not verify, or has not the modulus's
// length); PKI_SAR_BAD_DIGEST_CODE (another digest code).
[[nodiscard]] int32_t SoftRsaVerify(const der::Reader& pubKeyInfo, int32_t digestAlgo, ruv::ByteView digest,
                                    const der::Reader& signature, bool bareAllowed);

// The PKCS#1 DigestInfo head (SEQUENCE { AlgorithmIdentifier, OCTET STRING header })
// of a digest of digestLen octets: SM3 (OID 1.2.156.10197.1.401, as
// sm3WithRSAEncryption prescribes), SHA-1, SHA-256 and MD5; null for any other.
const unsigned char* DigestInfoHead(int32_t digestAlgo, size_t digestLen, size_t* headLen);

// The SM2 curve's a, b, xG and yG, as Z takes them.
extern const unsigned char kSm2Curve[128];
