// CCertParser on synthetic certificates: the CertInfo layout, the field tree and
// its XML, the limits of every slot, and malformed input.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "codec/x509cert.h"
#include "cert_test.h"
#include "codec/pubkey.h"
#include "test_env.h"

using namespace certtest;

namespace {

// A parsed certificate with its bytes (which the parser points into).
struct Parsed {
  explicit Parsed(const Bytes& der) : cert(der) {
    in = parser.InputCert(cert.data());
    rc = parser.Parse();
    PKI_DATA q = {0, nullptr};
    EXPECT_EQ(parser.GetXmlCerInfo(&q), 0);
    std::string buf(static_cast<size_t>(q.length), '\x55');
    PKI_DATA out = {q.length, reinterpret_cast<unsigned char*>(&buf[0])};
    EXPECT_EQ(parser.GetXmlCerInfo(&out), 0);
    EXPECT_EQ(out.length, q.length - 1);
    EXPECT_EQ(buf[static_cast<size_t>(out.length)], '\0');
    xml = buf.substr(0, static_cast<size_t>(out.length));
  }
  XmlNode Tree() const {
    XmlNode root;
    EXPECT_TRUE(ParseXml(xml, root)) << xml;
    return root;
  }
  Exact cert;
  CCertParser parser;
  int32_t in = 0;
  int32_t rc = 0;
  std::string xml;
};

std::unique_ptr<Parsed> ParseOf(const Bytes& der) { return std::make_unique<Parsed>(der); }

// Length of the outer header of an encoding.
size_t HeaderLength(const Bytes& der) { return der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F); }

bool AllZero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// True when a GBK text does not end inside a two-byte character.
bool EndsOnGbkBoundary(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x81 && c <= 0xFE) {
      if (i + 1 >= s.size()) return false;
      i += 2;
    } else {
      ++i;
    }
  }
  return true;
}

}  // namespace

TEST(CertInfo, HasTheByteLayoutOfTheRecord) {
  static_assert(sizeof(CertInfo) == 452, "452 bytes");
  EXPECT_EQ(offsetof(CertInfo, version), 0u);
  EXPECT_EQ(offsetof(CertInfo, serialNumber), 4u);
  EXPECT_EQ(offsetof(CertInfo, signAlgorithm), 34u);
  EXPECT_EQ(offsetof(CertInfo, notBefore), 72u);
  EXPECT_EQ(offsetof(CertInfo, notAfter), 92u);
  EXPECT_EQ(offsetof(CertInfo, keyAlgorithm), 120u);
  EXPECT_EQ(offsetof(CertInfo, publicKey), 150u);
  EXPECT_EQ(sizeof(CertInfo::serialNumber), 30u);
  EXPECT_EQ(sizeof(CertInfo::signAlgorithm), 38u);
  EXPECT_EQ(sizeof(CertInfo::notBefore), 20u);
  EXPECT_EQ(sizeof(CertInfo::notAfter), 28u);
  EXPECT_EQ(sizeof(CertInfo::keyAlgorithm), 30u);
  EXPECT_EQ(sizeof(CertInfo::publicKey), 302u);
  CCertParser parser;
  EXPECT_TRUE(AllZero(&parser.m_Info, sizeof parser.m_Info));
}

TEST(CertParser, FillsTheRecordAndTheTreeOfAWellFormedCertificate) {
  CertParts parts;
  parts.serial = Tlv(0x02, Hex("00A1B2"));
  parts.more.push_back(Extensions({Extension("551D0E", Hex("0403010203"))}));
  const Bytes der = parts.Der();
  auto p = ParseOf(der);
  ASSERT_EQ(p->rc, 0);
  const CertInfo& info = p->parser.m_Info;
  EXPECT_EQ(info.version, 3);
  EXPECT_EQ(LowerHex(info.serialNumber, 4), "00a1b200");
  EXPECT_EQ(LowerHex(info.signAlgorithm, 10), "2a864886f70d01010b00");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.notBefore), 14), std::string("200102030405Z\0", 14));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.notAfter), 13), "300102030405Z");
  EXPECT_EQ(LowerHex(info.keyAlgorithm, 14), "06092a864886f70d010101050000");
  EXPECT_EQ(LowerHex(info.publicKey, 10), "00300602010502010300");

  EXPECT_EQ(p->xml,
            "<certinfo><version>3</version><serialnum>00a1b2</serialnum><algorithm>SHA256RSA</algorithm>"
            "<issuer><dn_c>CN</dn_c><dn_cn>Test CA</dn_cn></issuer>"
            "<validity><notbefore>2020年01月02日03时04分05秒</notbefore>"
            "<notafter>2030年01月02日03时04分05秒</notafter></validity>"
            "<subject><dn_c>CN</dn_c><dn_cn>Test</dn_cn></subject><publickey>3006020105020103</publickey>"
            "<extensions><extension><ext_oid>主体密钥标识符</ext_oid><ext_value>0403010203</ext_value></extension>"
            "</extensions></certinfo>");

  // Element records point into the caller's bytes.
  const unsigned char* base = p->cert.bytes();
  EXPECT_EQ(p->parser.m_TBS.value, base + HeaderLength(der));
  EXPECT_EQ(p->parser.m_TBS.length, static_cast<int32_t>(parts.Tbs().size()));
  EXPECT_EQ(p->parser.m_SerialNumber.length, 5);
  EXPECT_EQ(p->parser.m_SerialNumber.value[0], 0x02);
  EXPECT_EQ(p->parser.m_Signature.value[0], 0x30);
  EXPECT_EQ(p->parser.m_PublicKeyInfo.length, static_cast<int32_t>(parts.spki.size()));
  EXPECT_EQ(0, std::memcmp(p->parser.m_PublicKeyInfo.value, parts.spki.data(), parts.spki.size()));
  EXPECT_EQ(p->parser.m_Extensions.value[0], 0xA3);
  EXPECT_EQ(p->parser.m_SignAlg.length, static_cast<int32_t>(parts.outerAlg.size()));
  ASSERT_EQ(p->parser.m_SignValue.length, 4);
  EXPECT_EQ(LowerHex(p->parser.m_SignValue.value, 4), "a1a2a3a4");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p->parser.m_SubjectKeyId.value), p->parser.m_SubjectKeyId.length),
            "0403010203");
  EXPECT_EQ(p->parser.m_AuthorityKeyId.length, 0);
}

TEST(CertParser, RefusesABrokenOuterStructureAndLogsIt) {
  ruvtest::SystemDrive drive;
  drive.EnableLog();
  CertParts parts;
  const Bytes good = parts.Der();
  Bytes set = good;
  set[0] = 0x31;
  {
    auto p = ParseOf(set);
    EXPECT_EQ(p->rc, -140020);
    EXPECT_EQ(p->xml, "<certinfo></certinfo>");
  }
  EXPECT_NE(drive.ReadLog().find("x509cert.cpp Parse==>GetType,strTmp.GetType()=17,Type正确的值应该=16"),
            std::string::npos);

  drive.ClearLog();
  EXPECT_EQ(ParseOf(Seq({parts.Tbs(), parts.outerAlg}))->rc, -140020);
  EXPECT_NE(
      drive.ReadLog().find("x509cert.cpp Parse==>GetType,strName.GetSubStringCount()=2,SubStringCount正确的值应该=3"),
      std::string::npos);
  EXPECT_EQ(ParseOf(Seq({parts.Tbs(), parts.outerAlg, parts.sigValue, Tlv(0x05, {})}))->rc, -140020);

  // Lengths that claim more than the caller's buffer: every cut of a good
  // certificate is refused without a read past the cut (AddressSanitizer).
  for (size_t n = 1; n < good.size(); ++n) {
    auto p = ParseOf(Bytes(good.begin(), good.begin() + static_cast<long>(n)));
    EXPECT_EQ(p->rc, -140020) << n;
  }
}

TEST(CertParser, InputCertRefusesAMissingCertificate) {
  ruvtest::SystemDrive drive;
  drive.EnableLog();
  CCertParser parser;
  EXPECT_EQ(parser.InputCert(nullptr), -140019);
  EXPECT_NE(drive.ReadLog().find("x509cert.cpp InputCert==>(输入证书信息为空)"), std::string::npos);
  PKI_DATA empty = {0, nullptr};
  EXPECT_EQ(parser.InputCert(&empty), -140019);
  EXPECT_EQ(parser.Parse(), -140019);
  unsigned char byte = 0x30;
  PKI_DATA noLength = {0, &byte};
  EXPECT_EQ(parser.InputCert(&noLength), -140019);
}

TEST(CertParser, VersionSelectsTheRecordValueAndTheNode) {
  const struct {
    unsigned char v;
    int32_t version;
    const char* text;
  } cases[] = {{0, 1, "1"}, {1, 2, "2"}, {2, 3, "3"}, {3, 4, "4"}, {4, 0, nullptr}, {0x80, 0, nullptr}};
  for (const auto& c : cases) {
    CertParts parts;
    parts.version = Tlv(0xA0, Tlv(0x02, {c.v}));
    auto p = ParseOf(parts.Der());
    ASSERT_EQ(p->rc, 0);
    EXPECT_EQ(p->parser.m_Info.version, c.version) << int(c.v);
    XmlNode root = p->Tree();
    ASSERT_FALSE(root.children.empty());
    if (c.text) {
      EXPECT_EQ(root.children[0].name, "version");
      EXPECT_EQ(root.children[0].text, c.text);
    } else {
      // Without a version node the fields still sit under the one root element.
      EXPECT_EQ(root.children[0].name, "serialnum");
      EXPECT_EQ(root.children.size(), 6u);
    }
  }
}

TEST(CertParser, VersionOneCertificateIsRead) {
  CertParts parts;
  for (bool withMore : {false, true}) {
    Bytes body = Cat({parts.serial, parts.signature, parts.issuer, parts.validity, parts.subject, parts.spki});
    // Fields after the sixth have no place in version 1: no extensions are read.
    if (withMore) body = Cat({body, Extensions({Extension("2A03", Hex("05"))})});
    const Bytes der = Seq({Tlv(0x30, body), parts.outerAlg, parts.sigValue});
    auto p = ParseOf(der);
    EXPECT_EQ(p->rc, 0);
    EXPECT_EQ(p->parser.m_Info.version, 1);
    EXPECT_EQ(LowerHex(p->parser.m_Info.serialNumber, 2), "0123");
    EXPECT_EQ(p->xml.rfind("<certinfo><version>1</version><serialnum>0123</serialnum><algorithm>SHA256RSA", 0), 0u)
        << p->xml;
    EXPECT_EQ(p->xml.find("<extensions>"), std::string::npos);
    EXPECT_NE(p->xml.find("<subject><dn_c>CN</dn_c><dn_cn>Test</dn_cn></subject><publickey>3006020105020103"),
              std::string::npos)
        << p->xml;
    EXPECT_EQ(p->parser.m_TBS.value, p->cert.bytes() + HeaderLength(der));
    EXPECT_EQ(p->parser.m_Version.length, 0);
    EXPECT_EQ(Bytes(p->parser.m_SerialNumber.value, p->parser.m_SerialNumber.value + p->parser.m_SerialNumber.length),
              parts.serial);
    EXPECT_EQ(p->parser.m_PublicKeyInfo.length, static_cast<int32_t>(parts.spki.size()));
    EXPECT_EQ(p->parser.m_Extensions.length, 0);
  }
}

// Three elements of which the first is not a tbsCertificate: refused, nothing read.
TEST(CertParser, OtherStructuresAreNotCertificates) {
  CertParts parts;
  const Bytes time = Tlv(0x17, B("200102030405Z"));
  const struct {
    const char* name;
    Bytes tbs;
  } cases[] = {
      {"certificate request", Seq({Tlv(0x02, {0x00}), parts.subject, parts.spki, Tlv(0xA0, {})})},
      {"CRL", Seq({Tlv(0x02, {0x01}), parts.signature, parts.issuer, time, time})},
      {"CRL with revoked entries", Seq({Tlv(0x02, {0x01}), parts.signature, parts.issuer, time, time,
                                        Seq({Seq({Tlv(0x02, {0x05}), time})})})},
      {"five fields", Seq({parts.version, parts.serial, parts.signature, parts.issuer, parts.validity})},
      {"serial number not an INTEGER", Seq({parts.version, Tlv(0x04, {0x01}), parts.signature, parts.issuer,
                                            parts.validity, parts.subject, parts.spki})},
      {"tbsCertificate not a SEQUENCE", Tlv(0x31, Cat({parts.version, parts.serial, parts.signature, parts.issuer,
                                                        parts.validity, parts.subject, parts.spki}))},
  };
  for (const auto& c : cases) {
    Exact cert(Seq({c.tbs, parts.outerAlg, parts.sigValue}));
    CCertParser parser;
    ASSERT_EQ(parser.InputCert(cert.data()), 0);
    EXPECT_EQ(parser.Parse(), PKI_ERR_BAD_CERT) << c.name;
    EXPECT_TRUE(AllZero(&parser.m_Info, sizeof parser.m_Info)) << c.name;
    EXPECT_EQ(parser.m_TBS.length, 0) << c.name;
    unsigned char info[456];
    EXPECT_EQ(pkiGetCertInfo(0, 0, cert.size(), cert.bytes(), info), PKI_ERR_BAD_CERT) << c.name;
    PKI_DATA q = {0, nullptr};
    EXPECT_EQ(pkiGetXMLCertInfo(0, 0, cert.size(), cert.bytes(), &q), PKI_ERR_BAD_CERT) << c.name;
  }
}

TEST(CertParser, IssuerUniqueIdAsEighthFieldHidesTheExtensions) {
  CertParts parts;
  parts.more = {Tlv(0x81, Hex("00A1B2")), Extensions({Extension("551D0E", Hex("0401AA"))})};
  auto p = ParseOf(parts.Der());
  EXPECT_EQ(p->rc, 0);
  EXPECT_EQ(p->parser.m_Info.version, 3);
  EXPECT_EQ(p->xml.find("<extensions>"), std::string::npos);
  EXPECT_NE(p->xml.find("</publickey></certinfo>"), std::string::npos);
  ASSERT_NE(p->parser.m_Extensions.value, nullptr);
  EXPECT_EQ(p->parser.m_Extensions.value[0], 0x81);
  EXPECT_EQ(p->parser.m_SubjectKeyId.length, 0);
}

TEST(CertParser, ShowsValidityTimes) {
  const struct {
    unsigned char type;
    const char* time;
    const char* shown;
  } cases[] = {
      {0x17, "200102030405Z", "2020年01月02日03时04分05秒"},   {0x17, "491231235959Z", "2049年12月31日23时59分59秒"},
      {0x17, "990102030405Z", "1999年01月02日03时04分05秒"},  // two-digit years from 50 are 19xx
      {0x18, "20500102030405Z", "2050年01月02日03时04分05秒"}, {0x18, "19991231235959Z", "1999年12月31日23时59分59秒"},
  };
  for (const auto& c : cases) {
    CertParts parts;
    parts.validity = Seq({Tlv(c.type, B(c.time)), Tlv(c.type, B(c.time))});
    auto p = ParseOf(parts.Der());
    const XmlNode tree = p->Tree();
    const XmlNode* v = tree.Find("validity");
    ASSERT_NE(v, nullptr) << c.time;
    ASSERT_EQ(v->children.size(), 2u);
    EXPECT_EQ(v->children[0].text, c.shown);
    EXPECT_EQ(v->children[1].text, c.shown);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->parser.m_Info.notBefore)), c.time);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->parser.m_Info.notAfter)), c.time);
  }
}

TEST(CertParser, BadValidityLeavesTheFollowingFieldsInPlace) {
  const struct {
    const char* name;
    Bytes validity;
    const char* expect;  // the validity element as written, or "" when absent
    bool notBefore, notAfter;
  } cases[] = {
      {"notBefore of another type", Seq({Tlv(0x13, B("200102030405Z")), Tlv(0x17, B("300102030405Z"))}), "", false,
       false},
      {"notAfter of another type", Seq({Tlv(0x17, B("200102030405Z")), Tlv(0x02, {1})}),
       "<validity><notbefore>2020年01月02日03时04分05秒</notbefore></validity>", true, false},
      {"notAfter missing", Seq({Tlv(0x17, B("200102030405Z"))}),
       "<validity><notbefore>2020年01月02日03时04分05秒</notbefore></validity>", true, false},
      {"time too short to show", Seq({Tlv(0x17, B("2001020304")), Tlv(0x17, B("300102030405Z"))}), "", false, false},
      {"empty", Seq({}), "", false, false},
  };
  for (const auto& c : cases) {
    CertParts parts;
    parts.validity = c.validity;
    auto p = ParseOf(parts.Der());
    EXPECT_EQ(p->rc, 0) << c.name;
    if (*c.expect) {
      EXPECT_NE(p->xml.find(std::string("</issuer>") + c.expect + "<subject>"), std::string::npos) << c.name << "\n"
                                                                                                   << p->xml;
    } else {
      EXPECT_NE(p->xml.find("</issuer><subject>"), std::string::npos) << c.name << "\n" << p->xml;
    }
    EXPECT_EQ(p->parser.m_Info.notBefore[0] != 0, c.notBefore) << c.name;
    EXPECT_EQ(p->parser.m_Info.notAfter[0] != 0, c.notAfter) << c.name;
    EXPECT_NE(p->xml.find("<subject><dn_c>CN</dn_c><dn_cn>Test</dn_cn></subject><publickey>"), std::string::npos);
  }
}

TEST(CertParser, NameAttributesByTypeAndValueKind) {
  const struct {
    const char* name;
    Bytes rdn;
    const char* shown;  // the subject's children, as written
  } cases[] = {
      {"PrintableString", Atv(kOidOrg, 0x13, B("Org")), "<dn_o>Org</dn_o>"},
      {"IA5String e-mail", Atv("2A864886F70D010901", 0x16, B("a@b.cn")), "<dn_e>a@b.cn</dn_e>"},
      {"UTF8String", Atv(kOidOrg, 0x0C, Hex("E4B8ADE69687")), "<dn_o>中文</dn_o>"},
      {"BMPString: Chinese, Latin-1, a character GBK lacks", Atv(kOidOrg, 0x1E, Hex("4E2D00E9AC00")),
       "<dn_o>中\xA8\xA6?</dn_o>"},
      {"TeletexString as Latin-1", Atv(kOidOrg, 0x14, B("Org\xE9\xD0")), "<dn_o>Org\xA8\xA6?</dn_o>"},
      {"UniversalString", Atv(kOidOrg, 0x1C, Hex("0000004F00004E2D0001F600")), "<dn_o>O中?</dn_o>"},
      {"control characters and NUL are shown as '?' in every string type",
       Cat({Atv(kOidOrg, 0x16, B(std::string("www.bank.com\0.evil", 18))), Atv(kOidOrg, 0x0C, B("a\x07" "b\x1B")),
            Atv(kOidOrg, 0x13, B("\x01z\x7F")), Atv(kOidOrg, 0x1E, Hex("00410000000A0085"))}),
       "<dn_o>www.bank.com?.evil</dn_o><dn_o>a?b?</dn_o><dn_o>?z?</dn_o><dn_o>A???</dn_o>"},
      {"GBK in an ASCII string type stays; other octets beyond ASCII are '?'",
       Atv(kOidOrg, 0x13, B("\xD6\xD0\xFF\x80\xAA\xA1")), "<dn_o>\xD6\xD0????</dn_o>"},
      {"a padded OID is matched by its text", Atv("55040A80", 0x13, B("x")), ""},
      {"a padded subidentifier of the same text", Atv("5504800A", 0x13, B("Org")), "<dn_o>Org</dn_o>"},
      {"unlisted attribute is skipped", Atv("2A0304", 0x13, B("x")), ""},
      {"every value of a multi-valued RDN, an unlisted one skipped",
       Set({Seq({Oid(kOidOrg), Tlv(0x13, B("One"))}), Seq({Oid("2A0304"), Tlv(0x13, B("x"))}),
            Seq({Oid(kOidCommonName), Tlv(0x13, B("Two"))})}),
       "<dn_o>One</dn_o><dn_cn>Two</dn_cn>"},
      {"not a SET", Seq({Seq({Oid(kOidOrg), Tlv(0x13, B("x"))})}), ""},
      {"SET without SEQUENCE", Set({Oid(kOidOrg)}), ""},
      {"SEQUENCE without OID", Set({Seq({Tlv(0x13, B("x")), Tlv(0x13, B("x"))})}), ""},
      {"no value", Set({Seq({Oid(kOidOrg)})}), ""},
      {"every other listed type",
       Cat({Atv("550407", 0x13, B("l")), Atv("550408", 0x13, B("s")), Atv("55040B", 0x13, B("ou")),
            Atv("0992268993F22C640119", 0x16, B("dc")), Atv("550405", 0x13, B("sn")), Atv("55040C", 0x13, B("t")),
            Atv("550409", 0x13, B("st"))}),
       "<dn_l>l</dn_l><dn_s>s</dn_s><dn_ou>ou</dn_ou><dn_dc>dc</dn_dc><dn_sn>sn</dn_sn><dn_t>t</dn_t>"
       "<dn_street>st</dn_street>"},
  };
  for (const auto& c : cases) {
    CertParts parts;
    // An unlisted first attribute, the case under test, a listed last one.
    parts.subject = Tlv(0x30, Cat({Atv("2A0304", 0x13, B("first")), c.rdn, Atv(kOidCommonName, 0x13, B("last"))}));
    auto p = ParseOf(parts.Der());
    EXPECT_NE(p->xml.find(std::string("<subject>") + c.shown + "<dn_cn>last</dn_cn></subject>"), std::string::npos)
        << c.name << "\n"
        << p->xml;
  }
}

TEST(CertParser, EmptyAndUnreadableNamesKeepTheirElement) {
  CertParts parts;
  parts.issuer = Seq({});
  parts.subject = Tlv(0x30, Hex("3105"));  // a SET that claims more than there is
  auto p = ParseOf(parts.Der());
  EXPECT_NE(p->xml.find("<issuer></issuer><validity>"), std::string::npos) << p->xml;
  EXPECT_NE(p->xml.find("<subject></subject><publickey>"), std::string::npos) << p->xml;
}

TEST(CertParser, CutsNameValuesToTheirSlot) {
  std::string zhong300;  // 100 x U+4E2D as UTF-8: 200 bytes of GBK
  for (int i = 0; i < 100; ++i) zhong300 += "\xE4\xB8\xAD";
  Bytes bmp;
  for (int i = 0; i < 100; ++i) {
    bmp.push_back(0x4E);
    bmp.push_back(0x2D);
  }
  const struct {
    const char* name;
    unsigned char type;
    Bytes value;
    size_t length;
  } cases[] = {
      {"PrintableString of 200", 0x13, Bytes(200, 'a'), 127},
      {"PrintableString of 127", 0x13, Bytes(127, 'a'), 127},
      {"UTF8String to 200 bytes of GBK", 0x0C, B(zhong300), 126},
      {"BMPString to 200 bytes of GBK", 0x1E, bmp, 126},
  };
  for (const auto& c : cases) {
    CertParts parts;
    parts.subject = Seq({Atv(kOidOrg, c.type, c.value)});
    auto p = ParseOf(parts.Der());
    const XmlNode tree = p->Tree();
    const XmlNode* s = tree.Find("subject");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->children.size(), 1u) << c.name;
    EXPECT_EQ(s->children[0].text.size(), c.length) << c.name;
    EXPECT_TRUE(EndsOnGbkBoundary(s->children[0].text)) << c.name;
  }
}

TEST(CertParser, Utf8AndBmpConversions) {
  char out[CCertParser::kNameValueSize];
  const struct {
    const char* name;
    bool bmp;
    Bytes in;
    std::string gbk;
  } cases[] = {
      {"UTF-8 Chinese", false, Hex("E4B8ADE69687"), "中文"},
      // Nothing is replaced by a look-alike, nothing silently ends the name: a
      // character GBK lacks, or a broken sequence, is one '?' and the rest follows.
      {"UTF-8 invalid in the middle", false, Hex("E4B8AD41FF42"), "中A?B"},
      {"UTF-8 character GBK lacks", false, Hex("41EAB080 42"), "A?B"},
      {"UTF-8 Latin letters without look-alikes", false, B("P\xC3\x90" "F \xC3\x9Dou\xC2\xB2 b\xC3\x82nk"),
       "P?F ?ou? b?nk"},
      {"UTF-8 Latin-1 that GBK has", false, B("\xC3\xA9\xC2\xB7\xC3\x97"), "\xA8\xA6\xA1\xA4\xA1\xC1"},
      {"UTF-8 Greek up to the end", false, B("\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"),
       "\xA6\xA5\xA6\xCB\xA6\xCB\xA6\xC7\xA6\xCD\xA6\xC9\xA6\xCA?"},
      {"UTF-8 Korean", false, B("\xED\x95\x9C\xEA\xB8\x80"), "??"},
      {"UTF-8 beyond the BMP", false, Hex("41 F0 9F 98 80 42"), "A?B"},
      {"UTF-8 the euro sign has no two-byte code", false, Hex("E2 82 AC"), "?"},
      {"UTF-8 NUL and C0/C1 controls", false, Hex("41 00 42 07 C2 85 43"), "A?B??C"},
      {"UTF-8 empty", false, {}, ""},
      {"BMP ASCII", true, Hex("00410042"), "AB"},
      {"BMP Latin-1 by the table, never a lone lead byte", true, Hex("00E900B7"), "\xA8\xA6\xA1\xA4"},
      {"BMP Latin-1 GBK lacks", true, Hex("00D000DD00B2"), "???"},
      {"BMP Chinese", true, Hex("4E2D6587"), "中文"},
      {"BMP Hangul lacks GBK", true, Hex("AC00"), "?"},
      {"BMP surrogates each lack GBK", true, Hex("D83DDE00"), "??"},
      {"BMP U+FFFD has no code", true, Hex("FFFD"), "?"},
      {"BMP the euro sign is not in the two-byte table", true, Hex("20AC"), "?"},
      {"BMP user-defined area, which strict GBK readers refuse", true, Hex("E000"), "?"},
      {"BMP odd last octet ignored", true, Hex("004100"), "A"},
      {"BMP a zero character cannot cut the text short", true, Hex("004100000042"), "A?B"},
  };
  for (const auto& c : cases) {
    std::memset(out, 0x55, sizeof out);
    const int32_t n = c.bmp ? CCertParser::BmpToGbk(c.in, out)
                            : CCertParser::Utf8ToGbk(c.in, out);
    EXPECT_EQ(std::string(out), c.gbk) << c.name;
    EXPECT_EQ(n, static_cast<int32_t>(c.gbk.size())) << c.name;
    EXPECT_TRUE(AllZero(out + n, sizeof out - static_cast<size_t>(n))) << c.name;
  }
}

TEST(CertParser, SerialNumberKeepsItsLeadingZeroAndFitsItsSlots) {
  Bytes serial60;
  for (int i = 0; i < 60; ++i) serial60.push_back(static_cast<unsigned char>(0x80 + i));
  const struct {
    const char* name;
    Bytes serial;
    std::string record;  // the 30-byte field, as hexadecimal
    std::string text;
  } cases[] = {
      {"leading 00", Hex("0080FF"), "0080ff" + std::string(54, '0'), "0080ff"},
      {"60 octets", serial60, LowerHex(Bytes(serial60.begin(), serial60.begin() + 30)),
       LowerHex(Bytes(serial60.begin(), serial60.begin() + 49))},
      {"empty", {}, std::string(60, '0'), ""},
  };
  for (const auto& c : cases) {
    CertParts parts;
    parts.serial = Tlv(0x02, c.serial);
    auto p = ParseOf(parts.Der());
    EXPECT_EQ(LowerHex(p->parser.m_Info.serialNumber, 30), c.record) << c.name;
    const XmlNode tree = p->Tree();
    const XmlNode* s = tree.Find("serialnum");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->text, c.text) << c.name;
    EXPECT_EQ(LowerHex(p->parser.m_Info.signAlgorithm, 9), "2a864886f70d01010b");  // next field untouched
  }
}

TEST(CertParser, SignatureAlgorithmNames) {
  const struct {
    const char* oid;
    const char* text;
  } cases[] = {
      {"2A811CCF55018375", "SM3SM2"},    {"2A811CCF55018376", "SHA1SM2"},   {"2A811CCF55018377", "SHA256SM2"},
      {"2A811CCF55018378", "SM3RSA"},    {"2A864886F70D010105", "SHA1RSA"}, {"2A864886F70D01010B", "SHA256RSA"},
      {"2A864886F70D01010C", "unknown"}, {"2A811CCF5501837501", "unknown"},
  };
  for (const auto& c : cases) {
    CertParts parts;
    parts.signature = Seq({Oid(c.oid)});
    auto p = ParseOf(parts.Der());
    const XmlNode tree = p->Tree();
    const XmlNode* a = tree.Find("algorithm");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text, c.text) << c.oid;
    EXPECT_EQ(LowerHex(p->parser.m_Info.signAlgorithm, Hex(c.oid).size()), LowerHex(Hex(c.oid)));
  }
  // Not an OID: no algorithm element, the record stays empty.
  CertParts parts;
  parts.signature = Seq({Tlv(0x05, {})});
  auto p = ParseOf(parts.Der());
  const XmlNode tree = p->Tree();
  EXPECT_EQ(tree.Find("algorithm"), nullptr);
  EXPECT_TRUE(AllZero(p->parser.m_Info.signAlgorithm, 38));
  EXPECT_NE(p->xml.find("</serialnum><issuer>"), std::string::npos);
}

TEST(CertParser, CutsOverlongFieldsToTheirSlots) {
  CertParts parts;
  Bytes longOid(45, 0x2A);
  longOid.back() = 0x01;
  parts.signature = Seq({Tlv(0x06, longOid)});
  parts.validity =
      Seq({Tlv(0x18, B("20200102030405.123456789012345Z")), Tlv(0x18, B("20300102030405.1234567890123Z"))});
  Bytes key(600, 0xAB);
  key[0] = 0x00;
  Bytes keyAlg = Cat({Oid("2A864886F70D010101"), Tlv(0x04, Bytes(30, 0xCD))});
  parts.spki = Tlv(0x30, Cat({Tlv(0x30, keyAlg), Tlv(0x03, key)}));
  auto p = ParseOf(parts.Der());
  const CertInfo& info = p->parser.m_Info;
  EXPECT_EQ(LowerHex(info.signAlgorithm, 38), LowerHex(Bytes(longOid.begin(), longOid.begin() + 38)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.notBefore), 20), "20200102030405.12345");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.notAfter), 28), "20300102030405.1234567890123");
  EXPECT_EQ(LowerHex(info.keyAlgorithm, 30), LowerHex(Bytes(keyAlg.begin(), keyAlg.begin() + 30)));
  EXPECT_EQ(LowerHex(info.publicKey, 302), LowerHex(Bytes(key.begin(), key.begin() + 302)));
  const XmlNode tree = p->Tree();
  const XmlNode* k = tree.Find("publickey");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->text, LowerHex(Bytes(key.begin() + 1, key.end())));
  const XmlNode* v = tree.Find("validity");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->children[0].text, "2020年01月02日03时04分05秒");
}

TEST(CertParser, ExtensionsByTableAndByOid) {
  const std::string aki = "30068004A1B2C3D4";
  const struct {
    const char* name;
    Bytes ext;
    const char* shown;  // the extension element's children, or nullptr for an empty extension element
  } cases[] = {
      {"authorityKeyIdentifier", Extension("551D23", Hex(aki)),
       "<ext_oid>权威密钥标识符</ext_oid><ext_value>30068004a1b2c3d4</ext_value>"},
      {"critical keyUsage", Extension("551D0F", Hex("03020780"), Hex("0101FF")),
       "<ext_oid>密钥用途</ext_oid><ext_value>03020780</ext_value>"},
      {"non-critical flag", Extension("551D13", Hex("3000"), Hex("010100")),
       "<ext_oid>基本限制</ext_oid><ext_value>3000</ext_value>"},
      {"longer OID with a listed prefix", Extension("551D2301", Hex("00")),
       "<ext_oid>权威密钥标识符</ext_oid><ext_value>00</ext_value>"},
      {"critical authorityInfoAccess", Extension("2B06010505070101", Hex("3000"), Hex("0101FF")),
       "<ext_oid>权威信息存储</ext_oid><ext_value>3000</ext_value>"},
      {"unlisted", Extension("2A811CD014040101", Hex("0C02E4B8")),
       "<ext_oid>2a811cd014040101</ext_oid><ext_value>0c02e4b8</ext_value>"},
      {"short unlisted OID", Extension("551D", Hex("")), "<ext_oid>551d</ext_oid><ext_value></ext_value>"},
      // A BER TRUE is read as TRUE (critical), as other readers take it.
      {"BER TRUE flag: listed", Extension("551D0F", Hex("03020780"), Hex("010101")),
       "<ext_oid>密钥用途</ext_oid><ext_value>03020780</ext_value>"},
      {"BER TRUE flag: unlisted", Extension("2A03", Hex("00"), Hex("010101")),
       "<ext_oid>2a03</ext_oid><ext_value>00</ext_value>"},
      // An item that cannot be read leaves no element: no OID without its own value.
      {"long flag", Extension("551D0F", Hex("03020780"), Hex("010200FF")), nullptr},
      {"long flag: unlisted", Extension("2A811C", Hex("0C0141"), Hex("010200FF")), nullptr},
      {"empty flag in the long length form", Extension("551D0F", Hex("03020780"), Hex("018100")), nullptr},
      {"no value", Seq({Oid("551D0F")}), nullptr},
      {"no value: unlisted", Seq({Oid("2A811C")}), nullptr},
      {"flag but no value: unlisted", Seq({Oid("2A811C"), Hex("0101FF")}), nullptr},
      {"not a SEQUENCE", Tlv(0x31, Cat({Oid("551D0F"), Tlv(0x04, {})})), nullptr},
      {"no OID", Seq({Tlv(0x04, {})}), nullptr},
  };
  for (const auto& c : cases) {
    CertParts parts;
    parts.more.push_back(Extensions({Extension("551D0E", Hex("0401AA")), c.ext, Extension("2A03", Hex("05"))}));
    auto p = ParseOf(parts.Der());
    const std::string middle = c.shown ? std::string("<extension>") + c.shown + "</extension>" : std::string();
    const std::string expect =
        std::string("<extensions><extension><ext_oid>主体密钥标识符</ext_oid><ext_value>0401aa") +
        "</ext_value></extension>" + middle +
        "<extension><ext_oid>2a03</ext_oid><ext_value>05</ext_value></extension>"
        "</extensions></certinfo>";
    EXPECT_NE(p->xml.find(expect), std::string::npos) << c.name << "\n" << p->xml;
  }

  CertParts parts;
  parts.more.push_back(Extensions({Extension("551D23", Hex(aki)), Extension("551D0E", Hex("0402BEEF"))}));
  auto p = ParseOf(parts.Der());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p->parser.m_AuthorityKeyId.value), p->parser.m_AuthorityKeyId.length),
            "30068004a1b2c3d4");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p->parser.m_SubjectKeyId.value), p->parser.m_SubjectKeyId.length),
            "0402beef");
}

TEST(CertParser, ExtensionsWrapperMustBeContext3) {
  const struct {
    const char* name;
    Bytes field;
  } cases[] = {
      {"[2] subjectUniqueID", Tlv(0x82, Hex("00AA"))},
      {"a SEQUENCE", Seq({Extension("551D0E", Hex("0401AA"))})},
      {"[3] around an unreadable list", Tlv(0xA3, Hex("3005"))},
  };
  for (const auto& c : cases) {
    CertParts parts;
    parts.more.push_back(c.field);
    auto p = ParseOf(parts.Der());
    EXPECT_EQ(p->rc, 0) << c.name;
    EXPECT_EQ(p->xml.find("<extensions>"), std::string::npos) << c.name;
    EXPECT_NE(p->xml.find("</publickey></certinfo>"), std::string::npos) << c.name;
  }
}

TEST(CertParser, XmlOutputFollowsTheTwoCallRule) {
  CertParts parts;
  Exact cert(parts.Der());
  CCertParser parser(cert.data());
  ASSERT_EQ(parser.Parse(), 0);
  PKI_DATA q = {0, nullptr};
  ASSERT_EQ(parser.GetXmlCerInfo(&q), 0);
  const int32_t n = q.length - 1;
  ASSERT_GT(n, 0);

  std::string small(static_cast<size_t>(n), '#');
  PKI_DATA tooSmall = {n, reinterpret_cast<unsigned char*>(&small[0])};
  EXPECT_EQ(parser.GetXmlCerInfo(&tooSmall), -140002);
  EXPECT_EQ(small, std::string(static_cast<size_t>(n), '#'));

  std::string exact(static_cast<size_t>(n) + 4, '#');
  PKI_DATA fits = {n + 1, reinterpret_cast<unsigned char*>(&exact[0])};
  EXPECT_EQ(parser.GetXmlCerInfo(&fits), 0);
  EXPECT_EQ(fits.length, n);
  EXPECT_EQ(exact[static_cast<size_t>(n)], '\0');
  EXPECT_EQ(exact.substr(static_cast<size_t>(n) + 1), "###");
  EXPECT_EQ(exact.compare(0, 10, "<certinfo>"), 0);
  EXPECT_EQ(parser.GetXmlCerInfo(nullptr), -140002);
}

TEST(CertParser, ParsingAgainStartsFromTheEmptyState) {
  CertParts parts;
  parts.more.push_back(Extensions({Extension("551D0E", Hex("0401AA"))}));
  Exact cert(parts.Der());
  CCertParser parser(cert.data());
  ASSERT_EQ(parser.Parse(), 0);
  PKI_DATA first = {0, nullptr};
  ASSERT_EQ(parser.GetXmlCerInfo(&first), 0);
  ASSERT_EQ(parser.Parse(), 0);
  PKI_DATA second = {0, nullptr};
  ASSERT_EQ(parser.GetXmlCerInfo(&second), 0);
  EXPECT_EQ(first.length, second.length);
  EXPECT_EQ(parser.m_SubjectKeyId.length, 6);
}

// A document over the limit is refused with the size it needs, never cut: a cut
// text would end inside an element and hide the extensions after the cut.
TEST(CertParser, RefusesXmlOverItsLimit) {
  for (size_t valueLength : {size_t{8000}, size_t{8150}, size_t{9000}, size_t{30000}}) {
    CertParts parts;
    parts.more.push_back(Extensions({Extension("2A03", Bytes(valueLength, 0x11))}));
    Exact cert(parts.Der());
    CCertParser parser(cert.data());
    ASSERT_EQ(parser.Parse(), 0);
    PKI_DATA q = {0, nullptr};
    const int32_t rc = parser.GetXmlCerInfo(&q);
    const int32_t needed = q.length - 1;
    if (needed <= CCertParser::kXmlMax) {
      EXPECT_EQ(rc, 0) << valueLength;
      continue;
    }
    EXPECT_EQ(rc, PKI_ERR_BAD_ARGUMENT) << valueLength;
    EXPECT_GT(needed, static_cast<int32_t>(2 * valueLength));
    std::string big(static_cast<size_t>(needed) + 1, '\x55');
    PKI_DATA out = {needed + 1, reinterpret_cast<unsigned char*>(&big[0])};
    EXPECT_EQ(parser.GetXmlCerInfo(&out), PKI_ERR_BAD_ARGUMENT);
    EXPECT_EQ(big, std::string(static_cast<size_t>(needed) + 1, '\x55'));  // nothing written

    // Through the export: refused, with the length the document would have.
    for (bool query : {true, false}) {
      std::string buf(static_cast<size_t>(needed) + 1, '\0');
      PKI_DATA x = {needed + 1, query ? nullptr : reinterpret_cast<unsigned char*>(&buf[0])};
      EXPECT_EQ(pkiGetXMLCertInfo(0, 0, cert.size(), cert.bytes(), &x), PKI_ERR_BAD_ARGUMENT);
      EXPECT_EQ(x.length, needed);
    }
  }
}

TEST(CertParser, ManyAttributesAndExtensionsAreHandledWithoutLimits) {
  // A large tree (more nodes than the XML can show): built, cut and freed.
  CertParts parts;
  Bytes rdns;
  for (int i = 0; i < 20000; ++i) {
    Bytes a = Atv(kOidOrg, 0x13, B("o"));
    rdns.insert(rdns.end(), a.begin(), a.end());
  }
  parts.subject = Tlv(0x30, rdns);
  Exact cert(parts.Der());
  CCertParser parser(cert.data());
  EXPECT_EQ(parser.Parse(), 0);
  PKI_DATA q = {0, nullptr};
  EXPECT_EQ(parser.GetXmlCerInfo(&q), PKI_ERR_BAD_ARGUMENT);
  EXPECT_GT(q.length, static_cast<int32_t>(std::string("<dn_o>o</dn_o>").size() * 20000));
}

namespace {

// Only the SM2 curve makes an EC key an SM2 key: a P-256 key must never reach the
// token as an SM2 blob.
TEST(CertPublicKey, EcKeysOnlyOnTheSm2CurveAreSm2) {
  const Bytes point = Cat({Hex("0004"), Bytes(64, 0x5A)});
  const Bytes ecKey = Oid("2A8648CE3D0201"), sm2Curve = Oid("2A811CCF5501822D");
  const struct {
    const char* name;
    Bytes algorithm;
    int32_t rc;
  } cases[] = {
      {"id-ecPublicKey on the SM2 curve", Seq({ecKey, sm2Curve}), 0},
      {"the SM2 curve as the algorithm", Seq({sm2Curve}), 0},
      {"id-ecPublicKey on P-256", Seq({ecKey, Oid("2A8648CE3D030107")}), PKI_ERR_BAD_PUBKEY},
      {"id-ecPublicKey on secp256k1", Seq({ecKey, Oid("2B8104000A")}), PKI_ERR_BAD_PUBKEY},
      {"id-ecPublicKey without a curve", Seq({ecKey}), PKI_ERR_BAD_PUBKEY},
      {"id-ecPublicKey with a NULL", Seq({ecKey, Tlv(0x05, {})}), PKI_ERR_BAD_PUBKEY},
      {"id-ecPublicKey on the SM2 curve and more", Seq({ecKey, sm2Curve, Tlv(0x05, {})}), PKI_ERR_BAD_PUBKEY},
  };
  for (const auto& c : cases) {
    CertParts parts;
    parts.spki = Seq({c.algorithm, Tlv(0x03, point)});
    const Bytes der = parts.Der();
    Bytes blob(2048, 0xEE);
    PKI_DATA out = {2048, blob.data()};
    EXPECT_EQ(GetPublicKeyFromCert(der, &out), c.rc) << c.name;
    uint32_t algo = 0;
    PKI_DATA spki = {static_cast<int32_t>(parts.spki.size()), parts.spki.data()};
    GetPubKeyAlgorithm(&spki, &algo);
    EXPECT_EQ(algo, c.rc == 0 ? 0x00020100u : 0u) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(out.length, 132) << c.name;
      EXPECT_EQ(blob[0], 0x00);  // BitLen 256, little-endian
      EXPECT_EQ(blob[1], 0x01);
    } else {
      EXPECT_EQ(blob, Bytes(2048, 0xEE)) << c.name;  // nothing written
    }
  }
}

}  // namespace
