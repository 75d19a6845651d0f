// The certificate functions read a certificate the same way on both targets: the
// XML, the CertInfo record and the parts of every fixture, digested, are pinned
// here, so that the native run and the run under Wine are held to the same bytes.
// With RUV_DIFF_DIR (a directory of DER certificates) and RUV_DIFF_OUT (a file),
// the same dump is written for any set of certificates, for a differential run of
// two builds (the Mozilla roots, say) by comparing the two files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cert_test.h"
#include "platform/platform.h"
#include "razuze.h"

using namespace certtest;

namespace {

std::string HexOf(const unsigned char* p, size_t n) { return LowerHex(p, n); }

// Everything the four exports say about one certificate, as text.
std::string Dump(const Bytes& der) {
  std::string out;
  const int32_t n = static_cast<int32_t>(der.size());
  unsigned char info[456] = {0};
  const int32_t rc = pkiGetCertInfo(0, 0, n, der.data(), info);
  out += "info " + std::to_string(rc) + " " + HexOf(info, sizeof info) + "\n";
  for (int32_t selector : {31, 32, 33}) {
    std::vector<unsigned char> part(1024, 0);
    PKI_DATA d = {1024, part.data()};
    const int32_t r = pkiGetCertInfoEx(0, 0, selector, n, der.data(), &d);
    out += "part" + std::to_string(selector) + " " + std::to_string(r) + " " +
           HexOf(part.data(), d.length > 0 ? static_cast<size_t>(d.length) : 0) + "\n";
  }
  PKI_DATA q = {0, nullptr};
  int32_t r = pkiGetXMLCertInfo(0, 0, n, der.data(), &q);
  std::string xml;
  if (r == 0) {
    xml.assign(static_cast<size_t>(q.length) + 1, '\0');
    PKI_DATA x = {q.length + 1, reinterpret_cast<unsigned char*>(&xml[0])};
    r = pkiGetXMLCertInfo(0, 0, n, der.data(), &x);
    xml.resize(static_cast<size_t>(x.length));
  }
  out += "xml " + std::to_string(r) + " " + std::to_string(q.length) + " " +
         HexOf(reinterpret_cast<const unsigned char*>(xml.data()), xml.size()) + "\n";
  // The certificate checked as issued by itself: RSA issuers are verified in
  // software, so both targets must answer alike without a key.
  out += "check " + std::to_string(pkiCheckCert(0, 0, n, der.data(), n, der.data(), 0, 0, 0, 0)) + "\n";
  return out;
}

// Certificates whose names and times hold what a text must not pass on as it is:
// control characters, NUL, markup, octets that are no GBK, every string type and
// a multi-valued RDN.
std::vector<std::pair<std::string, Bytes>> Crafted() {
  std::vector<std::pair<std::string, Bytes>> out;
  CertParts controls;
  controls.subject = Seq({Atv(kOidCommonName, 0x16, B(std::string("www.bank.com\0.evil", 18))),
                          Atv(kOidOrg, 0x0C, B("a\x07" "b\x1B<&>")), Atv(kOidOrg, 0x13, B("\x01z\x7F")),
                          Atv(kOidOrg, 0x1E, Hex("0041000A0000003C")), Atv(kOidCountry, 0x13, B("\xD6\xD0\xFF\x80\xAA\xA1"))});
  controls.validity = Seq({Tlv(0x17, B("20\x01" "102030405Z")), Tlv(0x18, B("2030\xD6\xD0" "02030405Z"))});
  out.emplace_back("crafted-controls", controls.Der());
  CertParts types;
  types.issuer = Seq({Atv(kOidOrg, 0x14, B("Caf\xE9 \x9B")), Atv(kOidOrg, 0x1C, Hex("0000004F00004E2D0001F6000000E000")),
                      Atv(kOidOrg, 0x1E, Hex("4E2D00E9AC0020ACE000FFFDD83D")),
                      Set({Seq({Oid(kOidOrg), Tlv(0x13, B("One"))}), Seq({Oid("2A0304"), Tlv(0x13, B("hidden"))}),
                           Seq({Oid(kOidCommonName), Tlv(0x0C, B("Two"))})})});
  out.emplace_back("crafted-types", types.Der());
  return out;
}

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

std::vector<std::string> DerFiles(const std::string& dir) {
  std::vector<std::string> names;
  EXPECT_TRUE(plat::ListDirectory(dir, "*.der", names)) << dir;
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Differential, FixturesReadAlikeOnBothTargets) {
  std::string all;
  const std::vector<std::string> names = DerFiles(RUV_FIXTURES_DIR);
  ASSERT_GE(names.size(), 9u);
  for (const std::string& name : names) all += name + "\n" + Dump(Fixture(name));
  for (const auto& [name, der] : Crafted()) all += name + "\n" + Dump(der);
  EXPECT_EQ(Fnv1a(all), 4415266452912754911ull) << all.size();
}

// Python's XML parser, reading the text as strict GBK, is the peer: the XML of the
// crafted certificates is well formed and shows every value by the rule.
TEST(Differential, CraftedTextsReadAsStrictGbkXml) {
#ifdef _WIN32
  GTEST_SKIP() << "the peer runs natively; the bytes are the same on both targets (above)";
#else
  if (ruvtest::Shell("python3 -c pass") != 0) GTEST_SKIP() << "no python3";
  // UTF-8, as Python writes what it read.
  const std::map<std::string, std::string> expect = {
      {"crafted-controls",
       u8"dn_c=CN\ndn_cn=Test CA\nnotbefore=2020年?1月02日03时04分05秒\nnotafter=2030年??月02日03时04分05秒\n"
       u8"dn_cn=www.bank.com?.evil\ndn_o=a?b?<&>\ndn_o=?z?\ndn_o=A??<\ndn_c=中????\n"},
      {"crafted-types",
       u8"dn_o=Café ?\ndn_o=O中??\ndn_o=中é?????\ndn_o=One\ndn_cn=Two\nnotbefore=2020年01月02日03时04分05秒\n"
       u8"notafter=2030年01月02日03时04分05秒\ndn_c=CN\ndn_cn=Test\n"},
  };
  ruvtest::TempDir t;
  for (const auto& [name, der] : Crafted()) {
    SCOPED_TRACE(name);
    PKI_DATA q = {0, nullptr};
    ASSERT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der.size()), der.data(), &q), 0);
    std::string xml(static_cast<size_t>(q.length) + 1, '\0');
    PKI_DATA x = {q.length + 1, reinterpret_cast<unsigned char*>(&xml[0])};
    ASSERT_EQ(pkiGetXMLCertInfo(0, 0, static_cast<int32_t>(der.size()), der.data(), &x), 0);
    xml.resize(static_cast<size_t>(x.length));
    const std::string file = t.path() + "/" + name + ".xml";
    ruvtest::WriteFile(file, xml);
    std::string shown;
    ASSERT_EQ(ruvtest::Shell("python3 -c \"import sys, xml.etree.ElementTree as E; r = E.fromstring(open(sys.argv[1], "
                             "'rb').read().decode('gbk')); sys.stdout.buffer.write(''.join(e.tag + '=' + e.text + "
                             "chr(10) for e in r.iter() if e.text and (e.tag.startswith('dn_') or e.tag.startswith('not'))"
                             ").encode())\" " + file,
                             &shown),
              0)
        << shown;
    EXPECT_EQ(shown, expect.at(name));
  }
#endif
}

TEST(Differential, DumpOfADirectory) {
  std::string dir, out;
  if (!plat::GetEnv("RUV_DIFF_DIR", dir) || !plat::GetEnv("RUV_DIFF_OUT", out))
    GTEST_SKIP() << "RUV_DIFF_DIR and RUV_DIFF_OUT name the certificates and the dump";
  std::string all;
  for (const std::string& name : DerFiles(dir)) {
    all += name + "\n" + Dump(B(ruvtest::ReadFile(dir + "/" + name)));
  }
  ruvtest::WriteFile(out, all);
  EXPECT_FALSE(all.empty());
}

}  // namespace
