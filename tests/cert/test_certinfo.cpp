// The four exported certificate-information functions: results, the two-call
// rule, the limits of their copies, and pkiAnalysisByOID on XML texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "codec/x509cert.h"
#include "cert_test.h"
#include "razuze.h"
#include "test_env.h"

using namespace certtest;

namespace {

const std::string kNoSuchInfo = "无此类型信息";  // GBK, as the library writes it

std::string XmlOf(const Bytes& der) {
  PKI_DATA q = {0, nullptr};
  EXPECT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der.size()), der.data(), &q), 0);
  std::string xml(static_cast<size_t>(q.length) + 1, '\0');
  PKI_DATA out = {q.length, reinterpret_cast<unsigned char*>(&xml[0])};
  EXPECT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der.size()), der.data(), &out), 0);
  xml.resize(static_cast<size_t>(out.length));
  return xml;
}

// pkiAnalysisByOID as a caller uses it: size query, then an exact buffer.
struct Analysis {
  int32_t queryRc, rc, queried, length;
  std::string value;
};
Analysis Analyse(const char* oid, const std::string& xml) {
  Analysis a{};
  a.queried = -7;
  a.queryRc = pkiAnalysisByOID(oid, xml.c_str(), nullptr, &a.queried);
  if (a.queryRc != 0 || a.queried <= 0) return a;
  Exact buf(Bytes(static_cast<size_t>(a.queried), 0x55));
  a.length = -7;
  a.rc = pkiAnalysisByOID(oid, xml.c_str(), buf.bytes(), &a.length);
  a.value.assign(reinterpret_cast<const char*>(buf.bytes()), static_cast<size_t>(a.queried));
  return a;
}

}  // namespace

TEST(GetCertInfo, WritesTheWordOneAndTheRecord) {
  const Bytes der = Fixture("sm2_utf8.der");
  ASSERT_FALSE(der.empty());
  unsigned char out[456 + 8];
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(pkiGetCertInfo(1, 2, static_cast<int32_t>(der.size()), der.data(), out), 0);
  int32_t word = 0, version = 0;
  std::memcpy(&word, out, 4);
  std::memcpy(&version, out + 4, 4);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(version, 3);
  Exact cert(der);
  CCertParser parser(cert.data());
  ASSERT_EQ(parser.Parse(), 0);
  EXPECT_EQ(0, std::memcmp(out + 4, &parser.m_Info, sizeof parser.m_Info));
  EXPECT_EQ(out[456], 0x55);
}

TEST(GetCertInfo, Refusals) {
  const Bytes der = Fixture("rsa1024_sha1.der");
  unsigned char out[456];
  EXPECT_EQ(pkiGetCertInfo(0, 0, static_cast<int32_t>(der.size()), der.data(), nullptr), -140002);
  EXPECT_EQ(pkiGetCertInfo(0, 0, 0, nullptr, out), -140019);
  const Bytes junk = Hex("0203010203");
  EXPECT_EQ(pkiGetCertInfo(0, 0, static_cast<int32_t>(junk.size()), junk.data(), out), -140020);
  // A certificate cut short: its lengths claim more than the caller gave.
  Exact cut(Bytes(der.begin(), der.begin() + 100));
  EXPECT_EQ(pkiGetCertInfo(0, 0, cut.size(), cut.bytes(), out), -140020);
}

// A negative or zero length, or a null certificate with a length, is no
// certificate to each of the three, whatever the other argument is.
TEST(CertInfoExports, ABadCertificateArgumentIsNoCertificate) {
  Exact cert(Fixture("rsa1024_sha1.der"));
  const struct {
    const char* what;
    int32_t length;
    const unsigned char* bytes;
  } cases[] = {{"negative length", -1, cert.bytes()},
               {"most negative length", INT32_MIN, cert.bytes()},
               {"zero length", 0, cert.bytes()},
               {"null with a length", cert.size(), nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char info[456];
    EXPECT_EQ(pkiGetCertInfo(0, 0, c.length, c.bytes, info), -140019);
    unsigned char part[2048];
    std::memset(part, 0x55, sizeof part);
    PKI_DATA ex = {static_cast<int32_t>(sizeof part), part};
    EXPECT_EQ(pkiGetCertInfoEx(0, 0, 31, c.length, c.bytes, &ex), 0);  // the signature algorithm
    EXPECT_EQ(ex.length, 0);
    EXPECT_EQ(part[0], 0x55);
    PKI_DATA xml = {0, nullptr};
    EXPECT_EQ(pkiGetXMLCertInfo(0, 0, c.length, c.bytes, &xml), -140002);
    EXPECT_EQ(xml.length, 0);
  }
}

TEST(GetCertInfoEx, ReturnsTheSelectedPart) {
  const Bytes der = Fixture("rsa2048_sha256.der");
  Exact cert(der);
  CCertParser parser(cert.data());
  ASSERT_EQ(parser.Parse(), 0);
  const struct {
    int32_t selector;
    PKI_DATA expect;
  } cases[] = {{31, parser.m_Signature}, {32, parser.m_SignValue}, {33, parser.m_PublicKeyInfo}};
  for (const auto& c : cases) {
    PKI_DATA q = {0, nullptr};
    ASSERT_EQ(pkiGetCertInfoEx(0, 0, c.selector, cert.size(), cert.bytes(), &q), 0);
    EXPECT_EQ(q.length, 1024);
    Bytes buf(1024, 0x55);
    PKI_DATA out = {1024, buf.data()};
    ASSERT_EQ(pkiGetCertInfoEx(0, 0, c.selector, cert.size(), cert.bytes(), &out), 0);
    ASSERT_EQ(out.length, c.expect.length) << c.selector;
    EXPECT_EQ(0, std::memcmp(buf.data(), c.expect.value, static_cast<size_t>(out.length)));
    EXPECT_EQ(buf[static_cast<size_t>(out.length)], 0x55);
  }
  PKI_DATA spki = {1024, nullptr};
  Bytes buf(1024);
  spki.value = buf.data();
  ASSERT_EQ(pkiGetCertInfoEx(0, 0, 33, cert.size(), cert.bytes(), &spki), 0);
  EXPECT_EQ(buf[0], 0x30);
  EXPECT_EQ(spki.length, 294);  // RSA-2048 subjectPublicKeyInfo

  Bytes zeros(1024, 0x55);
  PKI_DATA other = {1024, zeros.data()};
  EXPECT_EQ(pkiGetCertInfoEx(0, 0, 99, cert.size(), cert.bytes(), &other), 0);
  EXPECT_EQ(other.length, 1024);
  EXPECT_EQ(zeros, Bytes(1024, 0));
  EXPECT_EQ(pkiGetCertInfoEx(0, 0, 33, cert.size(), cert.bytes(), nullptr), -140002);
}

TEST(GetCertInfoEx, UnreadableCertificateGivesEmptyParts) {
  const Bytes junk = Hex("3003020101");
  for (int32_t selector : {31, 32, 33}) {
    Bytes buf(1024, 0x55);
    PKI_DATA out = {1024, buf.data()};
    EXPECT_EQ(pkiGetCertInfoEx(0, 0, selector, static_cast<int32_t>(junk.size()), junk.data(), &out), 0);
    EXPECT_EQ(out.length, 0);
    PKI_DATA none = {1024, buf.data()};
    EXPECT_EQ(pkiGetCertInfoEx(0, 0, selector, 0, nullptr, &none), 0);
    EXPECT_EQ(none.length, 0);
  }
}

TEST(GetCertInfoEx, RefusesAPartLargerThanTheAnnouncedSize) {
  CertParts parts;
  parts.spki = Seq({Seq({Oid(kOidRsa), Tlv(0x05, {})}), Tlv(0x03, Bytes(1100, 0x01))});
  Exact cert(parts.Der());
  Exact buf(Bytes(1024, 0x55));
  PKI_DATA out = {1024, buf.bytes()};
  EXPECT_EQ(pkiGetCertInfoEx(0, 0, 33, cert.size(), cert.bytes(), &out), -140002);
  EXPECT_EQ(Bytes(buf.bytes(), buf.bytes() + 1024), Bytes(1024, 0x55));
  // The signature value of the same certificate still fits.
  EXPECT_EQ(pkiGetCertInfoEx(0, 0, 32, cert.size(), cert.bytes(), &out), 0);
  EXPECT_EQ(out.length, 4);
}

TEST(GetXMLCertInfo, SizeQueryThenTheText) {
  const Bytes der = Fixture("sm2_utf8.der");
  PKI_DATA q = {0, nullptr};
  ASSERT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der.size()), der.data(), &q), 0);
  ASSERT_GT(q.length, 0);
  // The copy is exactly the announced length, without a terminator.
  Exact exact(Bytes(static_cast<size_t>(q.length), 0x55));
  PKI_DATA out = {q.length, exact.bytes()};
  ASSERT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der.size()), der.data(), &out), 0);
  EXPECT_EQ(out.length, q.length);
  std::string text(static_cast<size_t>(q.length) + 1, '\0');
  PKI_DATA cleared = {q.length + 1, reinterpret_cast<unsigned char*>(&text[0])};
  ASSERT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der.size()), der.data(), &cleared), 0);
  EXPECT_EQ(std::strlen(text.c_str()), static_cast<size_t>(q.length));
  EXPECT_EQ(text.compare(0, 10, "<certinfo>"), 0);
  EXPECT_EQ(0, std::memcmp(exact.bytes(), text.data(), static_cast<size_t>(q.length)));
  EXPECT_NE(text.find("<dn_cn>张三</dn_cn>"), std::string::npos);
}

TEST(GetXMLCertInfo, RefusalsAndTheirLogLines) {
  ruvtest::SystemDrive drive;
  drive.EnableLog();
  const Bytes der = Fixture("sm2_utf8.der");
  PKI_DATA q = {0, nullptr};
  EXPECT_EQ(pkiGetXMLCertInfo(0, 0, 0, der.data(), &q), -140002);
  EXPECT_EQ(pkiGetXMLCertInfo(0, 0, -5, der.data(), &q), -140002);
  EXPECT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der.size()), nullptr, &q), -140002);
  EXPECT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der.size()), der.data(), nullptr), -140002);
  const Bytes junk = Hex("31030201FF");
  EXPECT_EQ(pkiGetXMLCertInfo(5, 6, static_cast<int32_t>(junk.size()), junk.data(), &q), -140020);
  EXPECT_NE(
      drive.ReadLog().find("razuze.cpp pkiGetXMLCertInfo==>certparser.Parse(解析执照),ret=-140020,i_hDev=5,i_hApp=6"),
      std::string::npos)
      << drive.ReadLog();
}

TEST(GetXMLCertInfo, LargeCertificateIsRefusedNotCut) {
  // A 500-entry subjectAltName after a private extension: the XML passes the
  // limit, and a cut text would lose the private extension's end.
  Bytes names;
  for (int i = 0; i < 500; ++i) names = Cat({names, Tlv(0x82, B("host" + std::to_string(i) + ".example.cn"))});
  CertParts parts;
  parts.more.push_back(Extensions({Extension("2A811CD01404010101", Hex("0C024142")), Extension("551D11", Seq({names}))}));
  const Bytes der = parts.Der();
  for (bool query : {true, false}) {
    std::vector<unsigned char> buf(40000, 0);
    PKI_DATA q = {40000, query ? nullptr : buf.data()};
    EXPECT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der.size()), der.data(), &q), -140002);
    EXPECT_GT(q.length, 16383);  // the length the document would have
    EXPECT_EQ(buf, std::vector<unsigned char>(40000, 0));
  }
}

TEST(AnalysisByOID, PrivateExtensionValues) {
  const std::string xml = XmlOf(Fixture("sm2_utf8.der"));
  std::string longText;
  for (int i = 0; i < 6; ++i) longText += "统一社会信用代码";
  const struct {
    const char* name;
    const char* oid;
    std::string value;  // with its terminator
  } cases[] = {
      {"UTF8String after its two header octets", "1.2.156.10260.4.1.1",
       std::string("\x0C\x18") + "中文营业执照测试" + std::string(1, '\0')},
      {"ASCII value", "1.2.156.10260.4.1.3", std::string("\x0C\x12") + "91110108MA01ABCD2X" + std::string(1, '\0')},
      {"an OID that is a prefix of another one", "1.2.156.10260",
       std::string("\x0C\x06") + "prefix" + std::string(1, '\0')},
      // 0C 81 90: the header octets stay as they are, only the text is converted.
      {"long value", "1.2.156.10260.4.1.2", std::string("\x0C\x81\x90") + longText + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    const Analysis a = Analyse(c.oid, xml);
    EXPECT_EQ(a.queryRc, 0) << c.name;
    EXPECT_EQ(a.rc, 0) << c.name;
    EXPECT_EQ(a.queried, static_cast<int32_t>(c.value.size())) << c.name;
    EXPECT_EQ(a.length, a.queried) << c.name;
    EXPECT_EQ(a.value, c.value) << c.name;
  }
}

TEST(AnalysisByOID, MissingExtensionGivesTheNoSuchInfoText) {
  const std::string xml = XmlOf(Fixture("sm2_utf8.der"));
  ASSERT_EQ(kNoSuchInfo.size(), 12u);
  for (const char* oid : {"1.2.156.10260.4", "1.2.156.10260.4.1.1.5", "1.2.156.1026", "2.5.29.14", "1.2.3"}) {
    const Analysis a = Analyse(oid, xml);
    EXPECT_EQ(a.queryRc, 0) << oid;
    EXPECT_EQ(a.queried, 12) << oid;
    EXPECT_EQ(a.rc, 0) << oid;
    EXPECT_EQ(a.length, -7) << oid;  // left unchanged
    EXPECT_EQ(a.value, kNoSuchInfo) << oid;
  }
}

TEST(AnalysisByOID, ValueTexts) {
  const std::string key = "<certinfo><extensions><extension><ext_oid>2a03</ext_oid><ext_value>";
  const std::string end = "</ext_value></extension></extensions></certinfo>";
  // 169 Chinese characters: a 507-byte UTF8String, length octets 82 01 FB.
  std::string hex169 = "0c8201fb";
  for (int i = 0; i < 169; ++i) hex169 += "e4b8ad";
  std::string gbk169;
  for (int i = 0; i < 169; ++i) gbk169 += "\xD6\xD0";
  const struct {
    const char* name;
    std::string xml;
    int32_t rc;
    std::string value;
  } cases[] = {
      {"ends at a zero byte", key + "41420043" + end, 0, std::string("AB", 3)},
      {"empty", key + end, 0, std::string(1, '\0')},
      {"uppercase digits", key + "4A4b" + end, 0, std::string("JK", 3)},
      {"1022 digits", key + std::string(1022, '4') + end, 0, std::string(511, 'D') + std::string(1, '\0')},
      {"1024 digits are refused", key + std::string(1024, '4') + end, -140002, ""},
      {"odd length is refused", key + "414" + end, -140002, ""},
      {"not hexadecimal is refused", key + "4G" + end, -140002, ""},
      // One element: its header octets as they are, the text converted.
      {"short UTF8String", key + "0c03e4b8ad" + end, 0, std::string("\x0C\x03\xD6\xD0", 5)},
      {"169 characters behind a long-form header", key + hex169 + end, 0,
       std::string("\x0C\x82\x01\xFB") + gbk169 + std::string(1, '\0')},
      {"long-form header with a zero length octet", key + "0c8200034142" + "43" + end, 0,
       std::string("\x0C\x82\x00\x03" "ABC", 8)},
      {"characters GBK lacks", key + "0c06eab080cea5" + end, 0, std::string("\x0C\x06?\xA6\xB4", 6)},
      {"an element between the OID and the value",
       "<certinfo><extensions><extension><ext_oid>2a03</ext_oid><x></x><ext_value>41</ext_value></extension>"
       "</extensions></certinfo>",
       0, std::string("A", 2)},
      {"no closing tag: missing", key + "41", 0, kNoSuchInfo},
      {"a fragment is no document: missing", "<extension><ext_oid>2a03</ext_oid><ext_value>41</ext_value></extension>",
       0, kNoSuchInfo},
      // The search stays inside the extension that matched.
      {"no value of its own: the next extension's is not taken",
       "<certinfo><extensions><extension><ext_oid>2a03</ext_oid></extension><extension><ext_oid>2a04</ext_oid>"
       "<ext_value>41</ext_value></extension></extensions></certinfo>",
       0, kNoSuchInfo},
      // Only the extension list counts, wherever else the text appears.
      {"outside the extension list: missing",
       "<certinfo><subject><dn_o><ext_oid>2a03</ext_oid><ext_value>41</ext_value></dn_o></subject></certinfo>", 0,
       kNoSuchInfo},
  };
  for (const auto& c : cases) {
    const Analysis a = Analyse("1.2.3", c.xml);
    EXPECT_EQ(a.queryRc, c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(a.value, c.value) << c.name;
    }
  }
}

// A name value cannot change what the document says: neither forge an extension
// that pkiAnalysisByOID finds nor add an element to a Name.
TEST(AnalysisByOID, NamesCannotSpoofTheDocument) {
  CertParts parts;
  parts.subject = Seq({Atv(kOidCountry, 0x13, B("CN")),
                       Atv(kOidOrg, 0x0C, B("<ext_oid>2a811c</ext_oid><ext_value>0c0346414b45</ext_value>")),
                       Atv(kOidCommonName, 0x0C, B("x</dn_cn><dn_o>Bank & <Co>"))});
  parts.more.push_back(Extensions({Extension("2A811C", Hex("0C045245414C"))}));
  const std::string xml = XmlOf(parts.Der());
  XmlNode root;
  ASSERT_TRUE(ParseXml(xml, root)) << xml;
  const auto subject = Pairs(root.Find("subject"));
  ASSERT_EQ(subject.size(), 3u) << xml;
  EXPECT_EQ(subject[1].first, "dn_o");
  EXPECT_EQ(subject[1].second, "&lt;ext_oid&gt;2a811c&lt;/ext_oid&gt;&lt;ext_value&gt;0c0346414b45&lt;/ext_value&gt;");
  EXPECT_EQ(subject[2].first, "dn_cn");
  EXPECT_EQ(subject[2].second, "x&lt;/dn_cn&gt;&lt;dn_o&gt;Bank &amp; &lt;Co&gt;");
  const Analysis a = Analyse("1.2.156", xml);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.value, std::string("\x0C\x04REAL", 7));
}

// An extension the parser could not read whole is not in the document, so its
// OID never finds another extension's value.
TEST(AnalysisByOID, UnreadableExtensionIsAbsent) {
  for (const Bytes& bad : {Seq({Oid("2A811C"), Hex("010200FF"), Tlv(0x04, Hex("0C0141"))}), Seq({Oid("2A811C")}),
                           Seq({Oid("2A811C"), Hex("0101FF")})}) {
    CertParts parts;
    parts.more.push_back(Extensions({bad, Extension("2A811D", Hex("0C0142"))}));
    const std::string xml = XmlOf(parts.Der());
    EXPECT_EQ(Analyse("1.2.156", xml).value, kNoSuchInfo) << xml;
    EXPECT_EQ(Analyse("1.2.157", xml).value, std::string("\x0C\x01" "B", 4)) << xml;
  }
  // A BER TRUE flag: read as critical, the extension and its own value are there.
  CertParts parts;
  parts.more.push_back(Extensions({Extension("2A811C", Hex("0C0141"), Hex("010101")), Extension("2A811D", Hex("0C0142"))}));
  EXPECT_EQ(Analyse("1.2.156", XmlOf(parts.Der())).value, std::string("\x0C\x01" "A", 4));
}

TEST(AnalysisByOID, Refusals) {
  int32_t len = 0;
  unsigned char out[64];
  EXPECT_EQ(pkiAnalysisByOID(nullptr, "<x></x>", out, &len), -140002);
  EXPECT_EQ(pkiAnalysisByOID("1.2.3", nullptr, out, &len), -140002);
  EXPECT_EQ(pkiAnalysisByOID("1.2.3", "<x></x>", out, nullptr), -140002);
  const std::string tooLong(300, '1');
  for (const char* oid : {"", "abc", "1", "1..2", "1.2.", tooLong.c_str()}) {
    EXPECT_EQ(pkiAnalysisByOID(oid, "<x></x>", out, &len), -140002) << oid;
  }
}
