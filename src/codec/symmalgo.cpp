// The symmetric algorithm table, its envelope OIDs and PKCS#7 padding.
#include "codec/symmalgo.h"

#include <cstring>

#include "common/oids.h"

namespace {

// One table drives both directions: a caller's code leads to its row and OID octet, and an OID's
// last octet leads back to the code. Both scans stop at the first match, so code and oidLast must
// each stay unique across rows.
const SymmAlgo kSymmAlgos[] = {
    // code       OID  key block partner  key path       pkiOpenEnvelope  ...ForPKCS7
    {kSymmSsf33, 8, 16, 16, false, SGD_SSF33_ECB, SGD_SSF33_ECB, SGD_SSF33_ECB},
    {11, 9, 32, 32, false, 0, 0, 0},
    {12, 10, 32, 32, false, 0, 0, 0},
    {13, 11, 32, 32, false, 0, 0, 0},
    {14, 12, 32, 32, false, 0, 0, 0},
    {15, 13, 32, 32, false, 0, 0, 0},
    {kSymm3Des, 7, 24, 8, true, 0, SGD_VENDOR_3DES_ECB, SGD_VENDOR_3DES_ECB},
    {kSymmSm1, 14, 16, 16, false, SGD_SM1_ECB, SGD_SM1_ECB, SGD_SM1_ECB},
    {kSymmRc4, 4, 16, 0, true, 0, 0, SGD_VENDOR_RC4},
};

// The RSADSI encryption arc, followed by the code's octet.
constexpr const unsigned char (&kOidArc)[7] = oid::kRsadsiEncryptionArc;

}  // namespace

// The pointer refers to the static table, so callers must not free it.
const SymmAlgo* FindSymmAlgo(int32_t code) {
  for (const SymmAlgo& a : kSymmAlgos)
    if (a.code == code) return &a;
  return nullptr;
}

// For kSymm3Des, out becomes the seven arc octets followed by 7. An unknown code leaves out
// untouched.
bool SymmOidOf(int32_t code, unsigned char out[8]) {
  const SymmAlgo* a = FindSymmAlgo(code);
  if (!a) return false;
  std::memcpy(out, kOidArc, sizeof kOidArc);
  out[7] = a->oidLast;
  return true;
}

int32_t SymmCodeOfOid(const der::Reader& oid) {
  // The size test comes first because memcmp and the read of octet 7 both need eight octets.
  if (oid.size() != 8 || std::memcmp(oid.data(), kOidArc, sizeof kOidArc) != 0) return 0;
  for (const SymmAlgo& a : kSymmAlgos)
    if (a.oidLast == oid.data()[7]) return a.code;
  return 0;
}

size_t AppendPadding(unsigned char* data, size_t n, size_t block) {
  // With block 8, n = 13 gives p = 3 and n = 16 gives p = 8, so aligned data gains a whole block.
  // The block must be non-zero, which rules out the RC4 row's 0.
  const size_t p = block - n % block;
  std::memset(data + n, static_cast<int>(p), p);
  return n + p;
}

bool PaddingLength(ruv::ByteView data, size_t block, size_t* unpadded) {
  const size_t n = data.size();
  if (n == 0) return false;
  const size_t p = data[n - 1];
  // Rejecting p > n keeps n - p below from wrapping around.
  if (p < 1 || p > block || p > n) return false;
  for (size_t i = n - p; i < n; ++i)
    if (data[i] != p) return false;
  *unpadded = n - p;
  return true;
}
