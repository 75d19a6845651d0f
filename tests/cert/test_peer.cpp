// Every fixture certificate read twice: by the library (pkiGetCertInfo,
// pkiGetXMLCertInfo, pkiGetCertInfoEx, CCertParser) and by OpenSSL (x509 for
// serial, names and dates; asn1parse for the structure, OIDs, times and
// extension values). The readings of OpenSSL are committed beside the fixtures
// (tests/fixtures/expect); natively they are also made afresh and must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "codec/x509cert.h"
#include "cert_test.h"
#include "platform/platform.h"
#include "razuze.h"
#include "test_env.h"

using namespace certtest;

namespace {

const char* const kFixtures[] = {"ca_rsa", "sm2_utf8", "licence_sm2", "rsa1024_sha1", "rsa2048_sha256",
                                 "v1",     "gentime",  "bmp",         "issuer_uid"};

#ifndef _WIN32
// The commands of make-fixtures.sh that wrote the expectation files.
std::string X509Command(const std::string& der) {
  return "openssl x509 -inform DER -in \"" + der +
         "\" -noout -serial -subject -issuer -dates -nameopt sep_multiline,utf8,sname";
}
std::string Asn1Command(const std::string& der) { return "openssl asn1parse -inform DER -in \"" + der + "\""; }
#endif

std::string Expectation(const std::string& name, const char* kind) {
  return ruvtest::ReadFile(FixturePath("expect/" + name + "." + kind + ".txt"));
}

// ---- asn1parse lines ------------------------------------------------------------

struct Entry {
  long offset = 0;
  int depth = 0, hl = 0;
  long len = 0;
  bool cons = false;
  std::string type, value;
  long End() const { return offset + hl + len; }
};

std::vector<Entry> ParseAsn1(const std::string& text) {
  std::vector<Entry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // "  470:d=2  hl=4 l= 354 cons: cont [ 3 ]" / "   19:d=3  hl=2 l=   8 prim: OBJECT   :SM2-with-SM3"
    Entry e;
    char form[5] = {0};
    int used = 0;
    if (std::sscanf(line.c_str(), " %ld:d=%d hl=%d l=%ld %4[a-z]:%n", &e.offset, &e.depth, &e.hl, &e.len, form,
                    &used) != 5 ||
        used == 0)
      continue;
    e.cons = std::strcmp(form, "cons") == 0;
    std::string rest = line.substr(static_cast<size_t>(used));
    const size_t colon = rest.find(':');
    e.type = rest.substr(0, colon);
    while (!e.type.empty() && e.type.front() == ' ') e.type.erase(0, 1);
    while (!e.type.empty() && e.type.back() == ' ') e.type.pop_back();
    if (colon != std::string::npos) e.value = rest.substr(colon + 1);
    out.push_back(e);
  }
  return out;
}

// Entries strictly inside `parent`, at the given depth.
std::vector<Entry> Children(const std::vector<Entry>& all, const Entry& parent, int depth) {
  std::vector<Entry> out;
  for (const auto& e : all)
    if (e.offset > parent.offset && e.offset < parent.End() && e.depth == depth) out.push_back(e);
  return out;
}

// ---- x509 lines ------------------------------------------------------------------

struct X509Reading {
  std::string serial, notBefore, notAfter;
  std::vector<std::pair<std::string, std::string>> subject, issuer;  // short name, UTF-8 value
};

X509Reading ParseX509(const std::string& text) {
  X509Reading r;
  std::istringstream in(text);
  std::string line;
  std::vector<std::pair<std::string, std::string>>* names = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("serial=", 0) == 0) {
      r.serial = line.substr(7);
    } else if (line == "subject=") {
      names = &r.subject;
    } else if (line == "issuer=") {
      names = &r.issuer;
    } else if (line.rfind("notBefore=", 0) == 0) {
      r.notBefore = line.substr(10);
      names = nullptr;
    } else if (line.rfind("notAfter=", 0) == 0) {
      r.notAfter = line.substr(9);
    } else if (names && line.rfind("    ", 0) == 0) {
      const size_t eq = line.find('=');
      names->emplace_back(line.substr(4, eq - 4), line.substr(eq + 1));
    }
  }
  return r;
}

// "Dec 22 16:27:21 2026 GMT" -> 2026年12月22日16时27分21秒 (GBK).
std::string ShownDate(const std::string& text) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char mon[4] = {0};
  int day = 0, h = 0, mi = 0, s = 0, y = 0;
  if (std::sscanf(text.c_str(), "%3s %d %d:%d:%d %d", mon, &day, &h, &mi, &s, &y) != 6) return "?" + text;
  int m = 0;
  while (m < 12 && std::strcmp(months[m], mon) != 0) ++m;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d年%02d月%02d日%02d时%02d分%02d秒", y, m + 1, day, h, mi, s);
  return buf;
}

// UTF-8 text as UTF-16 code units.
std::u16string Utf16Of(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// What a Name value reads as in GBK: each character by the code page's table;
// one GBK lacks, a control character, one of the user-defined areas or the euro
// sign (whose only form is the single byte 0x80) is '?'.
std::string ExpectedGbk(const std::string&, const std::string& utf8) {
  std::string out, piece;
  for (char16_t c : Utf16Of(utf8)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0xA0 && (c < 0xE000 || c > 0xF8FF) && plat::Utf16ToGbk(std::u16string(1, c), piece) &&
               piece.size() == 2) {
      out += piece;
    } else {
      out += '?';
    }
  }
  return out;
}

const std::map<std::string, std::string>& NameElements() {
  static const std::map<std::string, std::string> m = {
      {"C", "dn_c"},     {"ST", "dn_s"},          {"L", "dn_l"},           {"O", "dn_o"},
      {"OU", "dn_ou"},   {"CN", "dn_cn"},         {"DC", "dn_dc"},         {"serialNumber", "dn_sn"},
      {"title", "dn_t"}, {"street", "dn_street"}, {"emailAddress", "dn_e"}};
  return m;
}

const std::map<std::string, std::string>& ExtensionNames() {
  static const std::map<std::string, std::string> m = {
      {"X509v3 Authority Key Identifier", "权威密钥标识符"},
      {"X509v3 Subject Key Identifier", "主体密钥标识符"},
      {"X509v3 Key Usage", "密钥用途"},
      {"X509v3 Private Key Usage Period", "私有密钥使用周期"},
      {"X509v3 Certificate Policies", "证书策略"},
      {"X509v3 Policy Mappings", "策略映射"},
      {"X509v3 Subject Alternative Name", "主体别名"},
      {"X509v3 Issuer Alternative Name", "颁发者别名"},
      {"X509v3 Subject Directory Attributes", "主体目录服务系统属性"},
      {"X509v3 Basic Constraints", "基本限制"},
      {"X509v3 Name Constraints", "名字约束"},
      {"X509v3 Policy Constraints", "策略约束"},
      {"X509v3 Extended Key Usage", "扩展密钥使用"},
      {"X509v3 CRL Distribution Points", "CRL发布点"},
      {"Authority Information Access", "权威信息存储"},
  };
  return m;
}

const std::map<std::string, std::string>& AlgorithmNames() {
  static const std::map<std::string, std::string> m = {
      {"SM2-with-SM3", "SM3SM2"}, {"sha1WithRSAEncryption", "SHA1RSA"}, {"sha256WithRSAEncryption", "SHA256RSA"}};
  return m;
}

std::string UpperNoLeadingZero(std::string hex) {
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (hex.size() > 2 && hex.compare(0, 2, "00") == 0 && hex[2] >= '8') hex.erase(0, 2);
  return hex;
}

class PeerTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    name_ = GetParam();
    der_ = Fixture(name_ + ".der");
    ASSERT_FALSE(der_.empty()) << name_;
    asn1_ = ParseAsn1(Expectation(name_, "asn1"));
    x509_ = ParseX509(Expectation(name_, "x509"));
    ASSERT_GE(asn1_.size(), 4u);
    tbs_ = asn1_[1];
    fields_ = Children(asn1_, tbs_, 2);
    ASSERT_GE(fields_.size(), 6u);
  }
  Bytes Contents(const Entry& e) const { return Bytes(der_.begin() + e.offset + e.hl, der_.begin() + e.End()); }
  Bytes Whole(const Entry& e) const { return Bytes(der_.begin() + e.offset, der_.begin() + e.End()); }
  bool HasVersion() const { return fields_[0].type == "cont [ 0 ]"; }
  // The version as the record shows it: the version value plus one (1 without the field).
  int VersionNumber() const {
    if (!HasVersion()) return 1;
    const auto versionInt = Children(asn1_, fields_[0], 3);
    EXPECT_EQ(versionInt.size(), 1u);
    return versionInt.empty() ? 0 : std::stoi(versionInt[0].value, nullptr, 16) + 1;
  }
  const Entry& Field(int i) const { return fields_[static_cast<size_t>(i + (HasVersion() ? 1 : 0))]; }
  // The eighth field when it is the [3] extensions wrapper (not, say, an issuerUniqueID).
  const Entry* ExtensionsField() const {
    return fields_.size() >= 8 && fields_[7].type == "cont [ 3 ]" ? &fields_[7] : nullptr;
  }

  std::string name_;
  Bytes der_;
  std::vector<Entry> asn1_;
  X509Reading x509_;
  Entry tbs_;
  std::vector<Entry> fields_;
};

TEST_P(PeerTest, OpensslReadsTheFixtureAsCommitted) {
#ifdef _WIN32
  GTEST_SKIP() << "OpenSSL's command line is not run from the Windows build";
#else
  const std::string path = FixturePath(name_ + ".der");
  for (const auto& [command, kind] :
       {std::make_pair(X509Command(path), "x509"), std::make_pair(Asn1Command(path), "asn1")}) {
    FILE* f = popen(command.c_str(), "r");
    ASSERT_NE(f, nullptr) << command;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(f), 0) << command;
    EXPECT_EQ(out, Expectation(name_, kind)) << command;
  }
#endif
}

TEST_P(PeerTest, CertInfoRecordMatches) {
  unsigned char out[456] = {0};
  ASSERT_EQ(pkiGetCertInfo(0, 0, static_cast<int32_t>(der_.size()), der_.data(), out), 0);
  CertInfo info;
  std::memcpy(&info, out + 4, sizeof info);
  EXPECT_EQ(info.version, VersionNumber());

  auto field = [](const unsigned char* p, size_t size, const Bytes& expect) {
    Bytes want(size, 0);
    std::memcpy(want.data(), expect.data(), std::min(size, expect.size()));
    return Bytes(p, p + size) == want;
  };
  EXPECT_TRUE(field(info.serialNumber, 30, Contents(Field(0))));
  const auto sigOid = Children(asn1_, Field(1), 3);
  ASSERT_FALSE(sigOid.empty());
  EXPECT_TRUE(field(info.signAlgorithm, 38, Contents(sigOid[0])));
  const auto times = Children(asn1_, Field(3), 3);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_TRUE(field(info.notBefore, 20, B(times[0].value)));
  EXPECT_TRUE(field(info.notAfter, 28, B(times[1].value)));
  const auto spki = Children(asn1_, Field(5), 3);
  ASSERT_EQ(spki.size(), 2u);
  EXPECT_EQ(spki[1].type, "BIT STRING");
  EXPECT_TRUE(field(info.keyAlgorithm, 30, Contents(spki[0])));
  EXPECT_TRUE(field(info.publicKey, 302, Contents(spki[1])));
}

TEST_P(PeerTest, XmlMatches) {
  PKI_DATA q = {0, nullptr};
  ASSERT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der_.size()), der_.data(), &q), 0);
  std::string xml(static_cast<size_t>(q.length) + 1, '\0');
  PKI_DATA out = {q.length + 1, reinterpret_cast<unsigned char*>(&xml[0])};
  ASSERT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der_.size()), der_.data(), &out), 0);
  xml.resize(static_cast<size_t>(out.length));
  XmlNode root;
  ASSERT_TRUE(ParseXml(xml, root)) << xml;
  EXPECT_EQ(root.name, "certinfo");

  std::vector<std::string> order;
  for (const auto& c : root.children) order.push_back(c.name);
  std::vector<std::string> expectOrder = {"version",  "serialnum", "algorithm", "issuer",
                                          "validity", "subject",   "publickey"};
  const Entry* extensions = ExtensionsField();
  if (extensions) expectOrder.push_back("extensions");
  EXPECT_EQ(order, expectOrder);

  EXPECT_EQ(root.Find("version")->text, std::to_string(VersionNumber()));
  EXPECT_EQ(UpperNoLeadingZero(root.Find("serialnum")->text), x509_.serial);
  EXPECT_EQ(LowerHex(Contents(Field(0))), root.Find("serialnum")->text);
  EXPECT_EQ(root.Find("algorithm")->text, AlgorithmNames().at(Children(asn1_, Field(1), 3)[0].value));

  // Names: the attributes OpenSSL prints, in order, those of the table kept.
  for (const auto& [element, fieldIndex, reading] :
       {std::make_tuple("issuer", 2, &x509_.issuer), std::make_tuple("subject", 4, &x509_.subject)}) {
    const auto values = Children(asn1_, Field(fieldIndex), 5);  // OID, value, OID, value ...
    ASSERT_EQ(values.size(), reading->size() * 2) << element;
    std::vector<std::pair<std::string, std::string>> expect;
    for (size_t i = 0; i < reading->size(); ++i) {
      auto it = NameElements().find((*reading)[i].first);
      if (it == NameElements().end()) continue;
      expect.emplace_back(it->second, ExpectedGbk(values[2 * i + 1].type, (*reading)[i].second));
    }
    EXPECT_EQ(Pairs(root.Find(element)), expect) << element;
  }

  const XmlNode* validity = root.Find("validity");
  ASSERT_EQ(validity->children.size(), 2u);
  EXPECT_EQ(validity->children[0].text, ShownDate(x509_.notBefore));
  EXPECT_EQ(validity->children[1].text, ShownDate(x509_.notAfter));

  const auto spki = Children(asn1_, Field(5), 3);
  const Bytes bits = Contents(spki[1]);
  EXPECT_EQ(root.Find("publickey")->text, LowerHex(Bytes(bits.begin() + 1, bits.end())));

  if (!extensions) return;
  std::vector<std::pair<std::string, std::string>> expect;
  for (const auto& ext : Children(asn1_, *extensions, 4)) {
    const auto parts = Children(asn1_, ext, 5);
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(parts[0].type, "OBJECT");
    auto it = ExtensionNames().find(parts[0].value);
    const std::string oidText = it != ExtensionNames().end() ? it->second : LowerHex(Contents(parts[0]));
    expect.emplace_back(oidText, LowerHex(Contents(parts.back())));
  }
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : root.Find("extensions")->children) {
    EXPECT_EQ(e.name, "extension");
    ASSERT_EQ(e.children.size(), 2u);
    EXPECT_EQ(e.children[0].name, "ext_oid");
    EXPECT_EQ(e.children[1].name, "ext_value");
    got.emplace_back(e.children[0].text, e.children[1].text);
  }
  EXPECT_EQ(got, expect);
}

TEST_P(PeerTest, PartsAndKeyIdentifiersMatch) {
  Exact cert(der_);
  CCertParser parser(cert.data());
  ASSERT_EQ(parser.Parse(), 0);
  EXPECT_EQ(Bytes(parser.m_TBS.value, parser.m_TBS.value + parser.m_TBS.length), Whole(tbs_));
  const auto top = Children(asn1_, asn1_[0], 1);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(Bytes(parser.m_SignAlg.value, parser.m_SignAlg.value + parser.m_SignAlg.length), Whole(top[1]));
  const Bytes sig = Contents(top[2]);

  const struct {
    int32_t selector;
    Bytes expect;
  } cases[] = {{31, Whole(Field(1))}, {32, Bytes(sig.begin() + 1, sig.end())}, {33, Whole(Field(5))}};
  for (const auto& c : cases) {
    Bytes buf(1024);
    PKI_DATA out = {1024, buf.data()};
    ASSERT_EQ(pkiGetCertInfoEx(0, 0, c.selector, static_cast<int32_t>(der_.size()), der_.data(), &out), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + out.length), c.expect) << c.selector;
  }

  // The key identifiers: the whole extnValue contents, in lowercase hexadecimal.
  std::string aki, ski;
  if (const Entry* extensions = ExtensionsField()) {
    for (const auto& ext : Children(asn1_, *extensions, 4)) {
      const auto parts = Children(asn1_, ext, 5);
      if (parts[0].value == "X509v3 Authority Key Identifier") aki = LowerHex(Contents(parts.back()));
      if (parts[0].value == "X509v3 Subject Key Identifier") ski = LowerHex(Contents(parts.back()));
    }
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parser.m_AuthorityKeyId.value),
                        static_cast<size_t>(parser.m_AuthorityKeyId.length)),
            aki);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parser.m_SubjectKeyId.value),
                        static_cast<size_t>(parser.m_SubjectKeyId.length)),
            ski);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeerTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The fixtures cover what the tests above rely on.
TEST(PeerFixtures, CoverTheCasesTheyAreMadeFor) {
  auto fields = [](const char* name) {
    const auto all = ParseAsn1(Expectation(name, "asn1"));
    return std::make_pair(all, Children(all, all.at(1), 2));
  };
  const std::string gentime = Expectation("gentime", "asn1");
  EXPECT_NE(gentime.find("GENERALIZEDTIME   :205"), std::string::npos);  // past 2049
  EXPECT_NE(Expectation("bmp", "asn1").find("BMPSTRING"), std::string::npos);
  EXPECT_NE(Expectation("rsa1024_sha1", "asn1").find(":sha1WithRSAEncryption"), std::string::npos);
  EXPECT_NE(Expectation("sm2_utf8", "asn1").find(u8"UTF8STRING        :张三"), std::string::npos);
  EXPECT_NE(Expectation("sm2_utf8", "asn1").find(":1.2.156.10260.4.1.1"), std::string::npos);

  const auto [rsa2048, rsa2048Fields] = fields("rsa2048_sha256");
  const Bytes der = Fixture("rsa2048_sha256.der");
  const Entry& serial = rsa2048Fields.at(1);
  EXPECT_EQ(der.at(static_cast<size_t>(serial.offset + serial.hl)), 0x00);  // serial 00 80 ...
  EXPECT_GE(der.at(static_cast<size_t>(serial.offset + serial.hl + 1)), 0x80);
  EXPECT_EQ(ParseX509(Expectation("rsa2048_sha256", "x509")).subject.at(0).first, "1.2.3.4");  // unknown first RDN
  const std::string rsa2048Text = Expectation("rsa2048_sha256", "asn1");
  const size_t aia = rsa2048Text.find(":Authority Information Access");
  ASSERT_NE(aia, std::string::npos);
  EXPECT_NE(rsa2048Text.find("BOOLEAN           :255", aia), std::string::npos);  // critical

  EXPECT_EQ(fields("v1").second.at(0).type, "INTEGER");  // no [0] version field
  EXPECT_EQ(fields("issuer_uid").second.at(7).type, "cont [ 1 ]");
}

}  // namespace
