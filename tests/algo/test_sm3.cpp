// Sm3Hash: the published examples, the padding boundaries and libgcrypt as a peer.
#include <cstring>

#include "algo_test.h"

namespace {

using algotest::Bytes;
using algotest::ToHex;

std::string Ours(const unsigned char* data, size_t n) {
  unsigned char digest[32];
  EXPECT_TRUE(Sm3Hash(data, static_cast<unsigned>(n), digest));
  return ToHex(digest, sizeof digest);
}

std::string Theirs(const unsigned char* data, size_t n) {
  algotest::GcryptReady();
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SM3, digest, data, n);
  return ToHex(digest, sizeof digest);
}

class Sm3 : public algotest::OnPath {};

TEST_P(Sm3, PublishedExamples) {
  struct Case {
    std::string message;
    const char* digest;
  };
  std::string abcd16;
  for (int i = 0; i < 16; ++i) abcd16 += "abcd";
  const Case cases[] = {
      {"abc", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
      {abcd16, "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ours(reinterpret_cast<const unsigned char*>(c.message.data()), c.message.size()), c.digest)
        << c.message.size() << " bytes";
  }
}

TEST_P(Sm3, EmptyMessageNeedsNoData) {
  EXPECT_EQ(Ours(nullptr, 0), "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B");
}

// 55 bytes still fit the length field into the last block, 56 need a second one;
// every length up to 300 passes through both cases several times.
TEST_P(Sm3, EveryLengthUpTo300MatchesLibgcrypt) {
  for (size_t n = 0; n <= 300; ++n) {
    const auto data = Bytes(n, static_cast<uint32_t>(n) + 1);
    EXPECT_EQ(Ours(data.data(), n), Theirs(data.data(), n)) << n << " bytes";
  }
}

// Long messages go through the batched path in groups of eight blocks and finish
// the blocks left over one by one; the input need not be aligned.
TEST_P(Sm3, LongAndUnalignedMessagesMatchLibgcrypt) {
  const size_t lengths[] = {64 * 8, 64 * 8 + 1, 64 * 9 - 1, 64 * 16, 64 * 23 + 55, 64 * 24 + 56, 100000, 1 << 20};
  const auto buffer = Bytes((1 << 20) + 8, 99);
  for (size_t n : lengths) {
    for (size_t offset : {0, 1, 3}) {
      EXPECT_EQ(Ours(buffer.data() + offset, n), Theirs(buffer.data() + offset, n))
          << n << " bytes at offset " << offset;
    }
  }
}

TEST_P(Sm3, RandomLengthsMatchThePortablePathAndLibgcrypt) {
  const auto buffer = Bytes(100000 + 3, 123);
  for (size_t n : algotest::RandomLengths(40, 3)) {
    const unsigned char* data = buffer.data() + n % 4;
    const std::string portable = Portably([&] { return Ours(data, n); });
    EXPECT_EQ(Ours(data, n), portable) << n << " bytes";
    EXPECT_STREQ(algo::LastPath(algo::Algo::kSm3), GetParam().name) << n << " bytes";
    EXPECT_EQ(portable, Theirs(data, n)) << n << " bytes";
  }
}

TEST_P(Sm3, DoesNotWriteAroundTheDigest) {
  unsigned char area[40];
  std::memset(area, 0xA5, sizeof area);
  const unsigned char data[3] = {'a', 'b', 'c'};
  ASSERT_TRUE(Sm3Hash(data, 3, area + 4));
  for (int i : {0, 1, 2, 3, 36, 37, 38, 39}) EXPECT_EQ(area[i], 0xA5) << i;
  EXPECT_EQ(ToHex(area + 4, 32), "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
}

INSTANTIATE_TEST_SUITE_P(Paths, Sm3, ::testing::ValuesIn(algotest::kSm3Paths), algotest::PathName);

}  // namespace
