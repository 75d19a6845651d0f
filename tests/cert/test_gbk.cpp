// One GBK rule on both targets: every BMP code point through the two name
// conversions (BMPString and UTF8String) gives the same bytes natively and under
// Wine. The digest below is of those bytes; a converter that best-fits, stops at
// an unknown character or writes a lone lead byte changes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/x509cert.h"
#include "platform/platform.h"

namespace {

uint64_t Fnv1a(uint64_t h, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(p[i]);
    h *= 0x100000001B3ull;
  }
  return h;
}

std::string Utf8Of(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {  // surrogates too, as the (invalid) three-byte form an encoder might write
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(GbkRule, EveryBmpCodePointConvertsAlikeOnBothTargets) {
  uint64_t bmpDigest = 0xCBF29CE484222325ull, utf8Digest = bmpDigest;
  int bmpMissing = 0, utf8Missing = 0, loneLead = 0;
  char out[CCertParser::kNameValueSize];
  for (uint32_t c = 1; c <= 0xFFFF; ++c) {
    const unsigned char bmp[2] = {static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
    const int32_t n = CCertParser::BmpToGbk(bmp, out);
    bmpDigest = Fnv1a(bmpDigest, out, static_cast<size_t>(n) + 1);
    if (out[0] == '?' && c != '?') ++bmpMissing;
    // One byte only for ASCII; two-byte codes start with a lead byte.
    if (n == 1 && static_cast<unsigned char>(out[0]) >= 0x80) ++loneLead;

    const std::string utf8 = Utf8Of(c);
    const int32_t m = CCertParser::Utf8ToGbk(
        {reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()}, out);
    utf8Digest = Fnv1a(utf8Digest, out, static_cast<size_t>(m) + 1);
    if (out[0] == '?' && c != '?') ++utf8Missing;
  }
  EXPECT_EQ(loneLead, 0);
  // Of the 65 535 non-zero code points, 21 886 are shown: printable ASCII and the
  // two-byte table without its user-defined areas. Control characters, the euro
  // sign (only the single byte 0x80 in code page 936), U+FFFD and the user-defined
  // areas, which strict GBK readers refuse, are '?'.
  EXPECT_EQ(bmpMissing, 43649);
  EXPECT_EQ(utf8Missing, 43649);
  EXPECT_EQ(bmpDigest, 1629072151778000765ull);
  EXPECT_EQ(utf8Digest, 5600637468143127184ull);
}

// The platform conversions follow the same rule, with or without a fallback.
TEST(GbkRule, PlatformConversionsWithoutBestFit) {
  std::string out;
  EXPECT_FALSE(plat::Utf8ToGbk("P\xC3\x90" "F", out));
  EXPECT_TRUE(plat::Utf8ToGbk("P\xC3\x90" "F", out, "?"));
  EXPECT_EQ(out, "P?F");
  EXPECT_FALSE(plat::Utf16ToGbk(u"\u00B2", out));
  EXPECT_TRUE(plat::Utf16ToGbk(u"\u00B2\u4E2D\u00E9", out, "?"));
  EXPECT_EQ(out, "?\xD6\xD0\xA8\xA6");
  EXPECT_TRUE(plat::Utf8ToAnsi("\xEA\xB0\x80" "A", out, "?"));
  EXPECT_EQ(out, "?A");
}

}  // namespace
