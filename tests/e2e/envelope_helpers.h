// Helpers of the encryption and envelope tests: a key with RSA and SM2, the
// recipients' keys, and independent readings of what the library writes.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../asn1/der_helpers.h"
#include "e2e.h"
#include "sign_helpers.h"

namespace ruvtest {

inline Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// The RSAPRIVATEKEYBLOB (1164 bytes) of a DER PKCS#1 RSAPrivateKey, written here
// field by field: AlgID, BitLen, then the big-endian values right-aligned in
// Modulus[256], PublicExponent[4], PrivateExponent[256] and five fields of 128.
inline Bytes RsaPrivateBlob(const Bytes& der) {
  Tlv seq;
  if (!ReadTlv(der.data(), der.size(), seq) || seq.id != 0x30) return Bytes();
  auto v = Children(seq);
  if (v.size() != 9) return Bytes();
  auto value = [&](size_t i) {
    Bytes b(v[i].content, v[i].content + v[i].length);
    while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
    return b;
  };
  const Bytes n = value(1);
  Bytes blob(1164, 0);
  const uint32_t alg = 0x00010000, bits = static_cast<uint32_t>(n.size() * 8);
  std::memcpy(blob.data(), &alg, 4);
  std::memcpy(blob.data() + 4, &bits, 4);
  const size_t offsets[8] = {8, 264, 268, 524, 652, 780, 908, 1036};
  const size_t rooms[8] = {256, 4, 256, 128, 128, 128, 128, 128};
  for (size_t i = 0; i < 8; ++i) {
    const Bytes b = value(i + 1);
    if (b.size() > rooms[i]) return Bytes();
    std::copy(b.begin(), b.end(), blob.begin() + static_cast<long>(offsets[i] + rooms[i] - b.size()));
  }
  return blob;
}

// SM2Cipher read independently: x, y (INTEGER contents), hash and C2.
struct Sm2CipherParts {
  Bytes x, y, hash, c2;
};
inline bool SplitSm2Cipher(const Bytes& der, Sm2CipherParts& p) {
  Tlv seq;
  if (!ReadTlv(der.data(), der.size(), seq) || seq.id != 0x30 || seq.total != der.size()) return false;
  auto items = Children(seq);
  if (items.size() != 4 || items[0].id != 0x02 || items[1].id != 0x02 || items[2].id != 0x04 || items[3].id != 0x04)
    return false;
  Bytes* dst[4] = {&p.x, &p.y, &p.hash, &p.c2};
  for (size_t i = 0; i < 4; ++i) dst[i]->assign(items[i].content, items[i].content + items[i].length);
  return true;
}

// DER written by the test's own encoder.
using dertest::Cat;
inline Bytes Der(unsigned char id, const Bytes& contents) { return dertest::Tlv(id, contents); }

// An RSA SubjectPublicKeyInfo of a modulus and exponent given as magnitudes.
inline Bytes RsaSpki(Bytes modulus, const Bytes& exponent) {
  if (modulus[0] & 0x80) modulus.insert(modulus.begin(), 0x00);
  const Bytes algo = FromHex("300D06092A864886F70D0101010500");
  Bytes bits{0x00};
  const Bytes rsa = Der(0x30, Cat({Der(0x02, modulus), Der(0x02, exponent)}));
  bits.insert(bits.end(), rsa.begin(), rsa.end());
  return Der(0x30, Cat({algo, Der(0x03, bits)}));
}

// The SubjectPublicKeyInfo of a DER certificate, read independently.
inline Bytes CertSpki(const Bytes& cert) {
  Tlv c, tbs;
  if (!ReadTlv(cert.data(), cert.size(), c)) return Bytes();
  auto parts = Children(c);
  if (parts.empty()) return Bytes();
  auto fields = Children(parts[0]);
  size_t i = (!fields.empty() && fields[0].id == 0xA0) ? 1 : 0;
  if (fields.size() < i + 6) return Bytes();
  const Tlv& k = fields[i + 5];
  const unsigned char* start = k.content - (k.total - k.length);
  return Bytes(start, start + k.total);
}

}  // namespace ruvtest
