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
  EXPECT_EQ(Fnv1a(all), 3448309513378968653ull) << all.size();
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
