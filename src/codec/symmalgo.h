// The symmetric algorithm codes of callers: what each means for the envelopes and
// the symmetric functions, its envelope OID, and PKCS#7 padding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/der.h"
#include "skf.h"

// ---- Symmetric algorithm codes of callers ---------------------------------------

constexpr int32_t kSymmSsf33 = 9;
constexpr int32_t kSymmRc2First = 11;  // 11..15
constexpr int32_t kSymmRc2Last = 15;
constexpr int32_t kSymm3Des = 0x6603;
constexpr int32_t kSymmSm1 = 0x6614;
constexpr int32_t kSymmRc4 = 0x6801;

// What one code means for the envelopes and the symmetric functions.
struct SymmAlgo {
  int32_t code;
  unsigned char oidLast;  // the envelope OID is 1.2.840.113549.3.<oidLast>
  int32_t sessionKeyLen;  // drawn when sealing
  int32_t block;          // padding block; 0 for the stream cipher
  bool partner;           // run by dkharddll instead of the key
  ULONG tokenAlgo;        // SKF algorithm of the key path (pkiSymmCryptData)
  ULONG openAlgo;         // SKF algorithm when opening; 0: pkiOpenEnvelope refuses the code
  ULONG openAlgoP7;       // the same for pkiOpenEnvelopeForPKCS7
};

// The entry of a code, or null for a code outside the table.
const SymmAlgo* FindSymmAlgo(int32_t code);
// The code of the content OID's octets (exact comparison), else 0.
int32_t SymmCodeOfOid(const der::Reader& oid);
// The 8 content octets of the code's OID into out; false for an unknown code.
bool SymmOidOf(int32_t code, unsigned char out[8]);

// PKCS#7 padding over `block` of the n bytes at data (which has room for n + block):
// appends 1..block bytes of the padding length; returns the new length.
size_t AppendPadding(unsigned char* data, size_t n, size_t block);
// The length of the bytes without their valid padding (1 <= p <= block, the last
// p bytes all p), or false when the padding is not valid.
bool PaddingLength(ruv::ByteView data, size_t block, size_t* unpadded);
