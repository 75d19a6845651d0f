// The named identifiers: each one's octets are the DER contents of its dotted
// form, encoded here independently of the library's own OID codec, and the
// elements built from them are the bytes the messages and signatures always held.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/oids.h"
#include "common/pkcs1.h"
#include "der_helpers.h"
#include "ruveduraz-pkcs11.h"

using dertest::Bytes;
using dertest::Hex;
using dertest::ToHex;

namespace {

// Contents octets of a dotted OID: 40 * first + second, then base-128 arcs.
Bytes Dotted(const std::string& text) {
  std::vector<unsigned long> arcs;
  // The test is <= so that the last arc, which no dot follows, is still taken; at then becomes
  // size() + 1 and the loop ends. "1.2.840" gives 1, 2 and 840.
  for (size_t at = 0; at <= text.size();) {
    const size_t dot = text.find('.', at);
    const size_t end = dot == std::string::npos ? text.size() : dot;
    arcs.push_back(std::strtoul(text.substr(at, end - at).c_str(), nullptr, 10));
    at = end + 1;
  }
  Bytes out;
  // Writes one arc in base 128, most significant group first, with the top bit set on all octets
  // but the last. 840 is 6 * 128 + 72, so tmp holds 48 then 06 and the output is 86 48.
  auto put = [&out](unsigned long v) {
    // Eight groups of seven bits hold arcs below 2^56; a larger one would overrun tmp.
    unsigned char tmp[8];
    int n = 0;
    // A do loop, so that an arc of 0 still yields one octet.
    do {
      tmp[n++] = static_cast<unsigned char>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n > 1) out.push_back(static_cast<unsigned char>(tmp[--n] | 0x80));
    out.push_back(tmp[0]);
  };
  // The first two arcs share one number: 1.2 gives 42 (2A), 2.5 gives 85 (55) and 2.16 gives 96
  // (60). at() throws if the text has fewer than two arcs.
  put(arcs.at(0) * 40 + arcs.at(1));
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return out;
}

// Pairs the library's octets with the dotted form they must encode. name is there for the failure
// message.
struct Named {
  const char* name;
  oid::Ref ref;
  const char* dotted;
};

// Takes the constant's name once and uses it both as text and as the identifier in oid::, so a row
// cannot be labelled with a different constant than it checks.
#define NAMED(n, d) {#n, oid::Of(oid::n), d}
const Named kNamed[] = {
    NAMED(kRsaEncryption, "1.2.840.113549.1.1.1"),
    NAMED(kMd2WithRsa, "1.2.840.113549.1.1.2"),
    NAMED(kMd5WithRsa, "1.2.840.113549.1.1.4"),
    NAMED(kSha1WithRsa, "1.2.840.113549.1.1.5"),
    NAMED(kSha256WithRsa, "1.2.840.113549.1.1.11"),
    NAMED(kData, "1.2.840.113549.1.7.1"),
    NAMED(kSignedData, "1.2.840.113549.1.7.2"),
    NAMED(kEnvelopedData, "1.2.840.113549.1.7.3"),
    NAMED(kRsadsiEncryptionArc, "1.2.840.113549.3"),
    NAMED(kSha1, "1.3.14.3.2.26"),
    NAMED(kSha256, "2.16.840.1.101.3.4.2.1"),
    NAMED(kSha1Old, "1.2.86.11.5.5"),
    NAMED(kMd5, "1.2.840.113549.2.5"),
    NAMED(kEcPublicKey, "1.2.840.10045.2.1"),
    NAMED(kSm2Curve, "1.2.156.10197.1.301"),
    NAMED(kSm2Sign, "1.2.156.10197.1.301.1"),
    NAMED(kSm3, "1.2.156.10197.1.401"),
    NAMED(kSm2WithSm3, "1.2.156.10197.1.501"),
    NAMED(kSm2WithSha1, "1.2.156.10197.1.502"),
    NAMED(kSm2WithSha256, "1.2.156.10197.1.503"),
    NAMED(kRsaWithSm3, "1.2.156.10197.1.504"),
    NAMED(kSmAlgorithm506, "1.2.156.10197.1.506"),
    NAMED(kShortArc502, "1.2.156.197.1.502"),
    NAMED(kShortArc503, "1.2.156.197.1.503"),
    NAMED(kShortArc504, "1.2.156.197.1.504"),
    NAMED(kShortArc506, "1.2.156.197.1.506"),
    NAMED(kSubjectDirectoryAttributes, "2.5.29.9"),
    NAMED(kSubjectKeyId, "2.5.29.14"),
    NAMED(kKeyUsage, "2.5.29.15"),
    NAMED(kPrivateKeyUsagePeriod, "2.5.29.16"),
    NAMED(kSubjectAltName, "2.5.29.17"),
    NAMED(kIssuerAltName, "2.5.29.18"),
    NAMED(kBasicConstraints, "2.5.29.19"),
    NAMED(kNameConstraints, "2.5.29.30"),
    NAMED(kCrlDistributionPoints, "2.5.29.31"),
    NAMED(kCertificatePolicies, "2.5.29.32"),
    NAMED(kPolicyMappings, "2.5.29.33"),
    NAMED(kAuthorityKeyId, "2.5.29.35"),
    NAMED(kPolicyConstraints, "2.5.29.36"),
    NAMED(kExtKeyUsage, "2.5.29.37"),
    NAMED(kAuthorityInfoAccess, "1.3.6.1.5.5.7.1.1"),
};
#undef NAMED

TEST(NamedOids, EachIsTheDerOfItsDottedForm) {
  for (const Named& n : kNamed) {
    EXPECT_EQ(ToHex(n.ref.octets, n.ref.length), ToHex(Dotted(n.dotted))) << n.name << " " << n.dotted;
  }
}

// Each built element is an array type of its own size; turning them into strings lets them share
// one table.
template <size_t N>
std::string HexOf(const std::array<unsigned char, N>& a) {
  return ToHex(a.data(), a.size());
}

// The elements built at compile time, against the bytes written out by hand
// (the DigestInfo heads as PKCS#1 lists them; SM3's as sm3WithRSAEncryption has it).
TEST(NamedOids, ElementsKeepTheirBytes) {
  // The DigestInfo heads stop after the OCTET STRING header, but their lengths already count the
  // digest that follows. For SHA-1, 0x21 is 33: 11 octets of algorithm, 2 of header and 20 of
  // digest. A head is therefore valid DER only once a digest of just that size is appended.
  const struct {
    const char* what;
    std::string built;
    const char* hex;
  } cases[] = {
      {"data element", HexOf(oid::Element(oid::kData)), "06 09 2A 86 48 86 F7 0D 01 07 01"},
      {"SM2 curve element", HexOf(oid::Element(oid::kSm2Curve)), "06 08 2A 81 1C CF 55 01 82 2D"},
      {"rsaEncryption with NULL", HexOf(oid::AlgorithmIdNull(oid::kRsaEncryption)),
       "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"},
      {"SM2 with SM3, no parameters", HexOf(oid::AlgorithmId(oid::kSm2WithSm3)),
       "30 0A 06 08 2A 81 1C CF 55 01 83 75"},
      {"DigestInfo SM3", HexOf(ruv::kDigestInfoSm3), "30 30 30 0C 06 08 2A 81 1C CF 55 01 83 11 05 00 04 20"},
      {"DigestInfo SHA-1", HexOf(ruv::kDigestInfoSha1), "30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14"},
      {"DigestInfo SHA-256", HexOf(ruv::kDigestInfoSha256),
       "30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20"},
      {"DigestInfo MD5", HexOf(ruv::kDigestInfoMd5), "30 20 30 0C 06 08 2A 86 48 86 F7 0D 02 05 05 00 04 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, ToHex(Hex(c.hex))) << c.what;
  // The PKCS#11 module's CKA_EC_PARAMS is the one its installed header names.
  const Bytes header(RUV_SM2_EC_PARAMS, RUV_SM2_EC_PARAMS + RUV_SM2_EC_PARAMS_LEN);
  // The whole element is compared, tag and length included: 06 08 and then the eight octets of the
  // curve's OID.
  EXPECT_EQ(HexOf(oid::Element(oid::kSm2Curve)), ToHex(header));
}

}  // namespace
