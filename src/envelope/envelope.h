// Encryption and envelopes: the internals the public-key, symmetric, sealing and
// key-exchange functions share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/symmalgo.h"
#include "common/bytes.h"
#include "common/der.h"
#include "base/call.h"
#include "device/driver.h"
#include "razuze.h"
#include "skf.h"

// ---- Public-key encryption ----------------------------------------------------------

// The most a message may hold.
constexpr int32_t kMaxPubKeyMessage = 117;
// SM2Cipher of n message bytes takes at most n + 109 bytes.
constexpr int32_t kSm2CipherOverhead = 109;

// pkiPubKeyEncrypt and pkiPubKeyEncryptByCert as C++ functions (the exports are
// shims over them). An empty key or message is refused, and a message longer
// than kMaxPubKeyMessage for PubKeyEncrypt.
int32_t PubKeyEncrypt(PKI_HANDLE hDev, PKI_HANDLE hApp, ruv::ByteView key, ruv::ByteView msg, PKI_DATA* out);
int32_t PubKeyEncryptByCert(PKI_HANDLE hDev, PKI_HANDLE hApp, ruv::ByteView key, ruv::ByteView msg, PKI_DATA* out);
// The most PubKeyEncrypt writes for a message of msgLen bytes under this key
// (a DER SubjectPublicKeyInfo): k for RSA, msgLen + 109 for SM2. 0 when the key
// cannot be read.
int32_t PubKeyCipherBound(const PKI_DATA& spki, int32_t msgLen);

// SM2Cipher (GM/T 0009) <-> ECCCIPHERBLOB.
// Writes SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }
// of a blob and its C2 bytes.
void WriteSm2Cipher(const ECCCIPHERBLOB& blob, ruv::ByteView cipher, der::Writer& w);
// Reads one SM2Cipher (nothing after it) into the 228-byte form: x and y
// right-aligned, the 32-byte hash, and at most 64 bytes of C2. The coordinates
// may also come as peers write them, 32 octets as they are, with or without a
// 0x00 before them; everything else is DER. False for anything else (out is then
// zero).
bool ReadSm2Cipher(ruv::ByteView der, ECCCIPHERBLOB_FIXED* out);

// ---- Symmetric encryption -------------------------------------------------------------

// pkiSymmCryptData: the data is copied to out->value and en- or decrypted there.
// An empty key is refused. The data keeps the interface's pointer and length,
// checked here (a negative length, or null with a length, refused once the
// partner library of its cipher is found): the key's decryption hands the
// caller's pointer to the driver even for no bytes, where an empty view would
// hand it null.
int32_t SymmCryptData(PKI_HANDLE hDev, PKI_HANDLE hApp, int32_t mode, int32_t code, ruv::ByteView key,
                      int32_t dataLen, const unsigned char* data, PKI_DATA* out);

// ---- Envelopes ----------------------------------------------------------------------

// The serial number (INTEGER contents) of the key's encryption licence
// certificate. out->value null: out->length = 40. Otherwise out->length is the
// capacity. 0, a code of pkiReadLabel or the parser, -140020 (no serial number),
// -140002 (longer than the capacity).
int32_t GetMyCertExSN(PKI_HANDLE hDev, PKI_HANDLE hApp, PKI_DATA* out);
// The PKCS#7 envelope for one recipient certificate (pkiSealEnvelopeForPKCS7
// after its checks: the certificate parses and the data is not empty).
int32_t pkiSealEnvelopeExForPKCS7(PKI_HANDLE hDev, PKI_HANDLE hApp, ruv::ByteView cert, int32_t code,
                                  ruv::ByteView data, PKI_DATA* out);
