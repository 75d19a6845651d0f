// pkiBase64Encode, pkiBase64Decode and Base64EncodeCore.
#include <climits>
#include <cstring>

#include "algo_test.h"
#include "razuze.h"

namespace {

using algotest::Bytes;

constexpr unsigned char kFill = 0xCC;
constexpr int32_t kLengthSentinel = -7;

// A straightforward encoder, six bits at a time, to compare against.
std::string Reference(const unsigned char* p, size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | p[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      s += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits) s += kAlphabet[(acc << (6 - bits)) & 63];
  while (s.size() % 4) s += '=';
  return s;
}

struct Encoded {
  int32_t rc;
  int32_t length;
  std::vector<unsigned char> buffer;  // the size query's bound plus a margin, kFill where unwritten
};

Encoded Encode(const std::vector<unsigned char>& data) {
  Encoded e{0, kLengthSentinel, std::vector<unsigned char>((4 * data.size() + 24) / 3 + 16, kFill)};
  PKI_DATA out{kLengthSentinel, e.buffer.data()};
  e.rc = pkiBase64Encode(static_cast<int32_t>(data.size()), data.data(), &out);
  e.length = out.length;
  return e;
}

struct Decoded {
  int32_t rc;
  int32_t length;
  std::vector<unsigned char> buffer;  // the size query's answer plus a margin
};

Decoded Decode(const std::string& text) {
  const size_t size = text.size() / 4 * 3 + 5;
  Decoded d{0, kLengthSentinel, std::vector<unsigned char>(size + 16, kFill)};
  PKI_DATA out{kLengthSentinel, d.buffer.data()};
  d.rc = pkiBase64Decode(static_cast<int32_t>(text.size()), text.data(), &out);
  d.length = out.length;
  return d;
}

std::string Str(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// A successful decode: `expected` bytes, a zero after them, nothing written past
// 3 * m / 4 bytes (m = characters without line breaks), and not past the size answer.
void ExpectDecoded(const std::string& text, const std::string& expected) {
  SCOPED_TRACE(::testing::PrintToString(text));
  const Decoded d = Decode(text);
  ASSERT_EQ(d.rc, PKI_OK);
  ASSERT_EQ(d.length, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::string(d.buffer.begin(), d.buffer.begin() + d.length), expected);
  EXPECT_EQ(d.buffer[d.length], 0);
  size_t m = 0;
  for (char c : text) m += (c != '\r' && c != '\n');
  const size_t end = std::max(3 * m / 4, expected.size() + 1);
  for (size_t i = end; i < d.buffer.size(); ++i) ASSERT_EQ(d.buffer[i], kFill) << "written at " << i;
}

void ExpectRejected(const std::string& text, int32_t rc) {
  SCOPED_TRACE(::testing::PrintToString(text));
  const Decoded d = Decode(text);
  EXPECT_EQ(d.rc, rc);
  EXPECT_EQ(d.length, kLengthSentinel);
  for (size_t i = 0; i < d.buffer.size(); ++i) ASSERT_EQ(d.buffer[i], kFill) << "written at " << i;
}

class Base64 : public algotest::OnPath {};

TEST_P(Base64, EncodesTheRfcVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"a", "YQ=="},     {"ab", "YWI="},         {"abc", "YWJj"},        {"f", "Zg=="},
      {"fo", "Zm8="},    {"foo", "Zm9v"},        {"foob", "Zm9vYg=="},   {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"foobarfoob", "Zm9vYmFyZm9vYg=="},
  };
  for (const auto& c : cases) {
    const std::string plain = c.first;
    const Encoded e = Encode(std::vector<unsigned char>(plain.begin(), plain.end()));
    ASSERT_EQ(e.rc, PKI_OK) << plain;
    EXPECT_EQ(e.length, static_cast<int32_t>(std::strlen(c.second))) << plain;
    EXPECT_EQ(std::string(e.buffer.begin(), e.buffer.begin() + e.length), c.second);
    EXPECT_EQ(e.buffer[e.length], 0) << plain;
    for (size_t i = e.length + 1; i < e.buffer.size(); ++i) ASSERT_EQ(e.buffer[i], kFill) << plain << " at " << i;
    ExpectDecoded(c.second, plain);
  }
}

TEST_P(Base64, EncodeCoreOfNothingIsTheEmptyText) {
  char out[2] = {'x', 'x'};
  EXPECT_EQ(Base64EncodeCore(nullptr, 0, out), 0u);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 'x');
}

TEST_P(Base64, EncodeSizeQuery) {
  const std::pair<int32_t, int32_t> cases[] = {
      {1, 9}, {2, 10}, {3, 12}, {4, 13}, {1000, 1341},
      // The largest input whose answer still fits the 32-bit length.
      {1610612729, 2147483646}, {1610612730, PKI_ERR_BAD_ARGUMENT}, {INT32_MAX, PKI_ERR_BAD_ARGUMENT},
  };
  const unsigned char byte = 0;
  for (const auto& c : cases) {
    PKI_DATA out{kLengthSentinel, nullptr};
    const int32_t rc = pkiBase64Encode(c.first, &byte, &out);
    if (c.second < 0) {
      EXPECT_EQ(rc, c.second) << c.first;
      EXPECT_EQ(out.length, kLengthSentinel) << c.first;
    } else {
      EXPECT_EQ(rc, PKI_OK) << c.first;
      EXPECT_EQ(out.length, c.second) << c.first;
    }
    EXPECT_EQ(out.value, nullptr);
  }
}

TEST_P(Base64, EncodeArgumentErrorsLeaveTheOutputAlone) {
  const unsigned char data[3] = {1, 2, 3};
  struct Case {
    int32_t n;
    const unsigned char* data;
    bool output;
  };
  const Case cases[] = {{0, data, true}, {-1, data, true}, {INT32_MIN, data, true}, {3, nullptr, true}, {3, data, false}};
  for (const auto& c : cases) {
    unsigned char buffer[16];
    std::memset(buffer, kFill, sizeof buffer);
    PKI_DATA out{kLengthSentinel, buffer};
    EXPECT_EQ(pkiBase64Encode(c.n, c.data, c.output ? &out : nullptr), PKI_ERR_BAD_ARGUMENT) << c.n;
    EXPECT_EQ(out.length, kLengthSentinel);
    EXPECT_EQ(out.value, buffer);
    for (unsigned char b : buffer) ASSERT_EQ(b, kFill);
  }
}

TEST_P(Base64, EveryLengthUpTo300RoundTrips) {
  for (size_t n = 1; n <= 300; ++n) {
    const auto data = Bytes(n, static_cast<uint32_t>(n));
    const Encoded e = Encode(data);
    ASSERT_EQ(e.rc, PKI_OK) << n;
    const std::string text(e.buffer.begin(), e.buffer.begin() + e.length);
    ASSERT_EQ(text, Reference(data.data(), n)) << n;
    EXPECT_EQ(e.buffer[e.length], 0);
    EXPECT_EQ(e.buffer[e.length + 1], kFill) << n;
    ExpectDecoded(text, Str(data));
  }
}

TEST_P(Base64, LongDataRoundTripsWithAndWithoutLineBreaks) {
  const auto data = Bytes((1 << 20) + 1, 42);
  const Encoded e = Encode(data);
  ASSERT_EQ(e.rc, PKI_OK);
  const std::string text(e.buffer.begin(), e.buffer.begin() + e.length);
  ASSERT_EQ(text, Reference(data.data(), data.size()));
  ExpectDecoded(text, Str(data));
  std::string lines;
  for (size_t i = 0; i < text.size(); i += 64) lines += text.substr(i, 64) + "\r\n";
  ExpectDecoded(lines, Str(data));
}

TEST_P(Base64, RandomLengthsMatchThePortablePathAndTheReference) {
  const auto buffer = Bytes(100000 + 3, 77);
  for (size_t n : algotest::RandomLengths(40, 5)) {
    const std::vector<unsigned char> data(buffer.begin() + n % 4, buffer.begin() + n % 4 + n);
    auto encode = [&] {
      std::string text((4 * n + 24) / 3, '\0');
      text.resize(Base64EncodeCore(data.data(), n, &text[0]));
      return text;
    };
    const std::string portable = Portably(encode);
    EXPECT_EQ(encode(), portable) << n << " bytes";
    if (n >= 28) {
      EXPECT_STREQ(algo::LastPath(algo::Algo::kBase64Encode), GetParam().name) << n << " bytes";
    }
    EXPECT_EQ(portable, Reference(data.data(), n)) << n << " bytes";
    if (portable.empty()) continue;
    const Decoded fromPortable = Portably([&] { return Decode(portable); });
    const Decoded d = Decode(portable);
    if (portable.size() >= 44) {
      EXPECT_STREQ(algo::LastPath(algo::Algo::kBase64Decode), GetParam().name) << n;
    }
    ASSERT_EQ(d.rc, PKI_OK) << n;
    EXPECT_EQ(d.length, static_cast<int32_t>(n));
    EXPECT_EQ(d.buffer, fromPortable.buffer) << n << " bytes";
    EXPECT_EQ(std::vector<unsigned char>(d.buffer.begin(), d.buffer.begin() + n), data) << n << " bytes";
  }
}

TEST_P(Base64, DecodesAsDocumented) {
  const std::pair<std::string, std::string> cases[] = {
      {"YWJj", "abc"},
      {"YWI=", "ab"},
      {"YQ==", "a"},
      // CR and LF are dropped wherever they stand, singly or in pairs.
      {"YWJj\r\nYWJj", "abcabc"},
      {"\r\nYWJjYWJj", "abcabc"},
      {"YWJjYWJj\n", "abcabc"},
      {"Y\nW\rJ\r\nj", "abc"},
      {"YW\n\n\r\rJj", "abc"},
      {"YQ=\r\n=", "a"},
      // '=' inside the text is six zero bits; only the last two characters shorten.
      {"QQ==QQ==", std::string("A\0\0A", 4)},
      {"YQ=A", std::string("a\0\0", 3)},
      {"====", std::string("\0", 1)},
      {"Y===", "\x60"},
      {"YR==", "a"},
      // Only line breaks: no bytes.
      {"\r\n\r\n", ""},
      {"\n\n\n\n\n\n", ""},
  };
  for (const auto& c : cases) ExpectDecoded(c.first, c.second);
}

TEST_P(Base64, RejectsAsDocumented) {
  const std::pair<std::string, int32_t> cases[] = {
      // Fewer than four characters: nothing else is looked at.
      {"YWJ", PKI_ERR_BAD_ARGUMENT},
      {"@@@", PKI_ERR_BAD_ARGUMENT},
      {"", PKI_ERR_BAD_ARGUMENT},
      // Characters without line breaks must come in fours.
      {"YWJjY", PKI_ERR_BAD_ARGUMENT},
      {"YWJjY\r\n", PKI_ERR_BAD_ARGUMENT},
      {"YWJ\r\n", PKI_ERR_BAD_ARGUMENT},
      {"\r\n\r\nA", PKI_ERR_BAD_ARGUMENT},
      // Nothing else is skipped; a bad character counts before the count of four.
      {"YW Jj", PKI_ERR_BASE64_CHAR},
      {"YWJj\t", PKI_ERR_BASE64_CHAR},
      {"-YWJ", PKI_ERR_BASE64_CHAR},
      {std::string("YW\0Jj", 5), PKI_ERR_BASE64_CHAR},
      {"YWJ\x80", PKI_ERR_BASE64_CHAR},
      {"YWJ\xFF", PKI_ERR_BASE64_CHAR},
      {"YWJ jY", PKI_ERR_BASE64_CHAR},
      {"YWJj.", PKI_ERR_BASE64_CHAR},
  };
  for (const auto& c : cases) ExpectRejected(c.first, c.second);
}

TEST_P(Base64, DecodeSizeQueryAndArgumentErrors) {
  const char text[] = "YWJjYWJj";
  const std::pair<int32_t, int32_t> queries[] = {
      {4, 8}, {8, 11}, {10, 11}, {11, 11}, {12, 14}, {INT32_MAX, 1610612738},
      {3, PKI_ERR_BAD_ARGUMENT}, {0, PKI_ERR_BAD_ARGUMENT}, {-4, PKI_ERR_BAD_ARGUMENT},
  };
  for (const auto& q : queries) {
    PKI_DATA out{kLengthSentinel, nullptr};
    const int32_t rc = pkiBase64Decode(q.first, text, &out);  // the text is not read by a query
    EXPECT_EQ(rc, q.second < 0 ? q.second : PKI_OK) << q.first;
    EXPECT_EQ(out.length, q.second < 0 ? kLengthSentinel : q.second) << q.first;
  }
  unsigned char buffer[16];
  std::memset(buffer, kFill, sizeof buffer);
  PKI_DATA out{kLengthSentinel, buffer};
  EXPECT_EQ(pkiBase64Decode(8, nullptr, &out), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(pkiBase64Decode(8, text, nullptr), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(out.length, kLengthSentinel);
  for (unsigned char b : buffer) EXPECT_EQ(b, kFill);
}

// A bad character anywhere in a long text fails it and leaves the output alone,
// wherever it falls in the blocks that the fast checks look at together.
TEST_P(Base64, BadCharacterAnywhereFails) {
  const auto data = Bytes(150, 7);
  const std::string text = Reference(data.data(), data.size());  // 200 characters
  for (unsigned char bad : {' ', '\t', '-', '\0', '.', '*', '\x80', '\xC1', '\xFF'}) {
    for (size_t i = 0; i < text.size(); ++i) {
      std::string t = text;
      t[i] = static_cast<char>(bad);
      ExpectRejected(t, PKI_ERR_BASE64_CHAR);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_P(Base64, LineBreaksAnywhereAreDropped) {
  const auto data = Bytes(30, 8);
  const std::string text = Reference(data.data(), data.size());  // 40 characters
  for (const char* brk : {"\r\n", "\n", "\r", "\n\n\r\r"}) {
    for (size_t i = 0; i <= text.size(); ++i) {
      ExpectDecoded(text.substr(0, i) + brk + text.substr(i), Str(data));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// '=' anywhere but the last two characters decodes like 'A' (six zero bits).
TEST_P(Base64, PadCharacterInsideTheTextIsZeroBits) {
  const auto data = Bytes(72, 9);
  const std::string text = Reference(data.data(), data.size());  // 96 characters, no padding
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    std::string withPad = text, withA = text;
    withPad[i] = '=';
    withA[i] = 'A';
    const Decoded expected = Decode(withA);
    ASSERT_EQ(expected.rc, PKI_OK);
    ExpectDecoded(withPad, std::string(expected.buffer.begin(), expected.buffer.begin() + expected.length));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Base64, ::testing::ValuesIn(algotest::kBase64Paths), algotest::PathName);

}  // namespace
