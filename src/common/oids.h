// The object identifiers the tree reads and writes, by name: content octets of
// the OID (without its identifier and length).
#pragma once
#include <array>
#include <cstddef>

namespace oid {

// An identifier as a pointer and a length, for tables.
struct Ref {
  const unsigned char* octets;
  size_t length;
};
template <size_t N>
constexpr Ref Of(const unsigned char (&o)[N]) {
  return Ref{o, N};
}

// PKCS#1 (1.2.840.113549.1.1.x)
inline constexpr unsigned char kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
inline constexpr unsigned char kMd2WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02};
inline constexpr unsigned char kMd5WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04};
inline constexpr unsigned char kSha1WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
inline constexpr unsigned char kSha256WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
// PKCS#7 content types (1.2.840.113549.1.7.x)
inline constexpr unsigned char kData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
inline constexpr unsigned char kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
inline constexpr unsigned char kEnvelopedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};
// 1.2.840.113549.3: the arc of RSADSI's encryption algorithms (one more octet names one).
inline constexpr unsigned char kRsadsiEncryptionArc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03};
// Digests: SHA-1 (1.3.14.3.2.26), SHA-256 (2.16.840.1.101.3.4.2.1), and 1.2.86.11.5.5,
// a SHA-1 identifier of older messages.
inline constexpr unsigned char kSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
inline constexpr unsigned char kSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
inline constexpr unsigned char kSha1Old[] = {0x2A, 0x56, 0x0B, 0x05, 0x05};
// Elliptic-curve public keys (1.2.840.10045.2.1).
inline constexpr unsigned char kEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// The SM algorithms (1.2.156.10197.1.x): the SM2 curve and key (301), the SM2
// signature (301.1), SM3 (401), SM2 with SM3 / SHA-1 / SHA-256 (501-503), RSA with SM3 (504).
inline constexpr unsigned char kSm2Curve[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
inline constexpr unsigned char kSm2Sign[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x01};
inline constexpr unsigned char kSm3[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11};
inline constexpr unsigned char kSm2WithSm3[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};
inline constexpr unsigned char kSm2WithSha1[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x76};
inline constexpr unsigned char kSm2WithSha256[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x77};
inline constexpr unsigned char kRsaWithSm3[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x78};
// 1.2.156.10197.1.506, which the certificate checks read as a SHA-256 signature.
inline constexpr unsigned char kSmAlgorithm506[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x7A};
// The same numbers under the shortened arc 1.2.156.197.1 that older issuers wrote.
inline constexpr unsigned char kShortArc502[] = {0x2A, 0x81, 0x1C, 0x81, 0x45, 0x01, 0x83, 0x76};
inline constexpr unsigned char kShortArc503[] = {0x2A, 0x81, 0x1C, 0x81, 0x45, 0x01, 0x83, 0x77};
inline constexpr unsigned char kShortArc504[] = {0x2A, 0x81, 0x1C, 0x81, 0x45, 0x01, 0x83, 0x78};
inline constexpr unsigned char kShortArc506[] = {0x2A, 0x81, 0x1C, 0x81, 0x45, 0x01, 0x83, 0x7A};
// MD5 (1.2.840.113549.2.5).
inline constexpr unsigned char kMd5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
// X.509 extensions (2.5.29.x).
inline constexpr unsigned char kSubjectDirectoryAttributes[] = {0x55, 0x1D, 0x09};  // 2.5.29.9
inline constexpr unsigned char kSubjectKeyId[] = {0x55, 0x1D, 0x0E};                // 2.5.29.14
inline constexpr unsigned char kKeyUsage[] = {0x55, 0x1D, 0x0F};                    // 2.5.29.15
inline constexpr unsigned char kPrivateKeyUsagePeriod[] = {0x55, 0x1D, 0x10};       // 2.5.29.16
inline constexpr unsigned char kSubjectAltName[] = {0x55, 0x1D, 0x11};              // 2.5.29.17
inline constexpr unsigned char kIssuerAltName[] = {0x55, 0x1D, 0x12};               // 2.5.29.18
inline constexpr unsigned char kBasicConstraints[] = {0x55, 0x1D, 0x13};            // 2.5.29.19
inline constexpr unsigned char kNameConstraints[] = {0x55, 0x1D, 0x1E};             // 2.5.29.30
inline constexpr unsigned char kCrlDistributionPoints[] = {0x55, 0x1D, 0x1F};       // 2.5.29.31
inline constexpr unsigned char kCertificatePolicies[] = {0x55, 0x1D, 0x20};         // 2.5.29.32
inline constexpr unsigned char kPolicyMappings[] = {0x55, 0x1D, 0x21};              // 2.5.29.33
inline constexpr unsigned char kAuthorityKeyId[] = {0x55, 0x1D, 0x23};              // 2.5.29.35
inline constexpr unsigned char kPolicyConstraints[] = {0x55, 0x1D, 0x24};           // 2.5.29.36
inline constexpr unsigned char kExtKeyUsage[] = {0x55, 0x1D, 0x25};                 // 2.5.29.37
// Authority information access (1.3.6.1.5.5.7.1.1).
inline constexpr unsigned char kAuthorityInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};

// The same identifiers as whole elements, built at compile time from the
// contents above for the places that copy or compare the element in place.
// Every element here is short, so each length takes the one-octet form.

// OBJECT IDENTIFIER: 06 n contents.
template <size_t N>
constexpr std::array<unsigned char, N + 2> Element(const unsigned char (&o)[N]) {
  static_assert(N < 0x80, "one-octet length");
  std::array<unsigned char, N + 2> e{};
  e[0] = 0x06;
  e[1] = static_cast<unsigned char>(N);
  for (size_t i = 0; i < N; ++i) e[2 + i] = o[i];
  return e;
}

// AlgorithmIdentifier: SEQUENCE { OID }, or SEQUENCE { OID, NULL } with NULL parameters.
template <bool kNullParameters, size_t N>
constexpr std::array<unsigned char, N + (kNullParameters ? 6 : 4)> AlgorithmIdentifier(const unsigned char (&o)[N]) {
  constexpr size_t body = N + (kNullParameters ? 4 : 2);
  static_assert(body < 0x80, "one-octet length");
  std::array<unsigned char, body + 2> e{};
  e[0] = 0x30;
  e[1] = static_cast<unsigned char>(body);
  const auto id = Element(o);
  for (size_t i = 0; i < id.size(); ++i) e[2 + i] = id[i];
  if (kNullParameters) e[N + 4] = 0x05;  // and its zero length
  return e;
}
template <size_t N>
constexpr auto AlgorithmId(const unsigned char (&o)[N]) {
  return AlgorithmIdentifier<false>(o);
}
template <size_t N>
constexpr auto AlgorithmIdNull(const unsigned char (&o)[N]) {
  return AlgorithmIdentifier<true>(o);
}

}  // namespace oid
