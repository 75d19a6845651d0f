// PKCS#1 v1.5 blocks: 00 || type || PS || 00 || M in k bytes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/oids.h"

namespace ruv {

// The length of PS for n message bytes in a k-byte block (k >= n + 3).
inline size_t Pkcs1PadLength(size_t k, size_t n) { return k - n - 3; }

// Writes the block with PS filled by `fill` (0xFF for type 1); a caller with a
// random PS (type 2) writes it over out + 2 afterwards. False, writing nothing,
// when the message does not fit.
inline bool Pkcs1Block(unsigned char* out, size_t k, unsigned char type, unsigned char fill,
                       const unsigned char* m, size_t n) {
  if (k < 3 || n > k - 3) return false;
  const size_t ps = Pkcs1PadLength(k, n);
  out[0] = 0x00;
  out[1] = type;
  std::memset(out + 2, fill, ps);
  out[2 + ps] = 0x00;
  if (n) std::memcpy(out + 3 + ps, m, n);
  return true;
}

// The DigestInfo that a signature block carries up to its digest:
// SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING } heads for a digest of D octets.
template <size_t D, size_t N>
constexpr std::array<unsigned char, N + 10> DigestInfoPrefix(const unsigned char (&digestOid)[N]) {
  static_assert(N + 8 + D < 0x80, "one-octet lengths");
  std::array<unsigned char, N + 10> e{};
  e[0] = 0x30;
  e[1] = static_cast<unsigned char>(N + 8 + D);
  const auto alg = oid::AlgorithmIdNull(digestOid);
  for (size_t i = 0; i < alg.size(); ++i) e[2 + i] = alg[i];
  e[N + 8] = 0x04;
  e[N + 9] = static_cast<unsigned char>(D);
  return e;
}

inline constexpr auto kDigestInfoSm3 = DigestInfoPrefix<32>(oid::kSm3);
inline constexpr auto kDigestInfoSha1 = DigestInfoPrefix<20>(oid::kSha1);
inline constexpr auto kDigestInfoSha256 = DigestInfoPrefix<32>(oid::kSha256);
inline constexpr auto kDigestInfoMd5 = DigestInfoPrefix<16>(oid::kMd5);

}  // namespace ruv
