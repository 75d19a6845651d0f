// Digests and signatures: the internals shared by the digest, raw-signature and
// PKCS#7 functions (and by the other subsystems that hash or sign).
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/der.h"
#include "razuze.h"
#include "skf.h"

// Digest codes of callers.
constexpr int32_t kDigestSm3 = 1;
constexpr int32_t kDigestSha1 = 0x8004;
constexpr int32_t kDigestSha256 = 0x800C;
constexpr int32_t kDigestMd5 = 0x8003;  // known to the DigestInfo writer only; never hashed
// The longest digest any code gives.
constexpr int32_t kMaxDigestLen = 32;

// The GM/T 0009 default user ID.
extern const unsigned char kDefaultUserId[16];
constexpr uint32_t kDefaultUserIdLen = 16;

// The digest before an SM2 signature or verification. SM3 (code 1) runs on the
// key: with pubKey and a user ID the key starts from Z, otherwise it is plain SM3;
// SHA-1 / SHA-256 run in the partner library. digest->value null: only the length
// (SM3: 32) is set. Otherwise digest->value must hold 32 bytes.
// 0, -140002, 0x0A000032, -140012, -140013, -14122, a lookup code, a SAR code, or
// the partner's code.
int32_t pkiSM3HashData(const ECCPUBLICKEYBLOB* pubKey, const unsigned char* userId, PKI_HANDLE i_hDev,
                       PKI_HANDLE i_hApp, int32_t i_digestAlgo, uint32_t userIdLen, PKI_DATA* digest,
                       ruv::ByteView data);

// SHA-1 (kDigestSha1) or SHA-256 (kDigestSha256) in the partner library, as the
// digests before a signature take them. digest->value null: only the length is
// set; otherwise it must hold kMaxDigestLen bytes. 0, 0x0A000032 for another code,
// -140012, -140013, or the partner's code.
// Empty data is hashed too (the partner is handed a pointer to nothing).
int32_t PartnerShaDigest(int32_t code, ruv::ByteView data, PKI_DATA* digest);

// The characters between the first "<tag>" and the first "</tag>" of text
// (textLen bytes, or up to a NUL). *outLen receives their number; out, when not
// null, must hold that many (nothing is terminated).
// 0; -140016 no opening tag; -140017 no closing tag; -140018 the closing tag
// begins before the end of the opening tag; -140002 for a null argument.
int32_t parseXML(const char* text, int32_t textLen, const char* tag, char* out, int32_t* outLen);

// The 32-byte value an SM2 key signs for a digest: the digest itself for 32
// bytes, 00 01 FF.. 00 digest for a shorter one. False for a digest of other than
// 1..29 or 32 bytes.
bool Sm2SignValue(ruv::ByteView digest, unsigned char value[32]);

// What an RSA key signs for a digest: the PKCS#1 DigestInfo for SHA-1 (and MD5),
// the bare digest otherwise; `standard` (certificates, requests and signedData
// messages, which peers verify): the DigestInfo of SHA-256 and SM3 too, as
// sha256WithRSAEncryption and sm3WithRSAEncryption prescribe. value must hold
// 19 bytes more than the digest; returns the length.
int32_t RsaSignValue(int32_t digestAlgo, ruv::ByteView digest, unsigned char* value, bool standard = false);

// SM2 signature blob <-> DER SEQUENCE { INTEGER r, INTEGER s }.
constexpr int32_t kSm2DerSignatureMax = 72;
// Writes the DER of r and s (the last 32 bytes of each 64-byte field) into out,
// which holds kSm2DerSignatureMax bytes. Returns the length.
int32_t EncodeSm2Signature(const ECCSIGNATUREBLOB& sig, unsigned char* out);
// Reads a DER signature into the last 32 bytes of the blob's fields (the rest
// zero). False, blob zeroed, unless the bytes are exactly one DER SEQUENCE of two
// non-negative, minimal INTEGERs whose values fit 32 bytes.
[[nodiscard]] bool DecodeSm2Signature(der::Reader der, ECCSIGNATUREBLOB& sig);

// An RSAPUBLICKEYBLOB from a DER SubjectPublicKeyInfo of an RSA key.
// 0; -140023 when the key is not read exactly (BIT STRING with unused bits,
// anything after the SubjectPublicKeyInfo or the RSAPublicKey) or its modulus
// does not fit the blob.
[[nodiscard]] int32_t RsaBlobFromPubKeyInfo(const der::Reader& pubKeyInfo, RSAPUBLICKEYBLOB& blob);
int32_t RsaBlobFromPubKeyInfo(const PKI_DATA* pubKeyInfo, RSAPUBLICKEYBLOB& blob);

// pkiVerifySignatureEx over views (with its log lines and codes). For a signature
// out of a signedData message (messageOrder), an RSA signature is taken in the
// standard big-endian order first and, failing that, least significant byte
// first, as older clients wrote it. standard: the SHA-256 and SM3 values are the
// DigestInfo (for SM3 the bare digest, as it was signed before, is taken too).
[[nodiscard]] int32_t VerifyEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, const der::Reader& spki,
                 const der::Reader& data, const der::Reader& sig, bool standard, bool messageOrder);

// pkiGetSignature for a signedData message, a certificate or a certificate
// request: the same signature, except that an RSA key signs the standard
// DigestInfo of SHA-256 and SM3 (see RsaSignValue; the exported functions keep
// signing the bare digests that their callers rely on).
int32_t GetSignatureForX509(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel, const char* i_passwd,
                            int32_t i_digestAlgo, ruv::ByteView data, PKI_DATA* o_signature);

// SM2 verification on the key of i_hDev of a value computed by the caller (see
// Sm2SignedValue), with pkiVerifySignatureEx's lookups, log lines and codes; the
// signature is DER (or r || s in 64 bytes).
[[nodiscard]] int32_t VerifySm2ValueForX509(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const der::Reader& spki,
                                            const unsigned char value[32], const der::Reader& sig);

// pkiHashData, pkiGetSignature (message: pkiGetSignatureForMessage's form) and
// pkiVerifySignature without their boundary: the same rules, answers and log lines.
[[nodiscard]] int32_t HashData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, ruv::ByteView data,
                               PKI_DATA* o_digest);
[[nodiscard]] int32_t GetSignature(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                   const char* i_passwd, int32_t i_digestAlgo, ruv::ByteView data,
                                   PKI_DATA* o_signature, bool message);
[[nodiscard]] int32_t VerifySignature(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, ruv::ByteView key,
                                      ruv::ByteView data, ruv::ByteView signature);
