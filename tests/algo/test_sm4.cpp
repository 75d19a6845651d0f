// sm4EncryptECB: the published example, the length rules, in-place use and
// libgcrypt as a peer.
#include <cstring>

#include "algo_test.h"

namespace {

using algotest::Bytes;
using algotest::FromHex;
using algotest::ToHex;

const std::vector<unsigned char> kStdKey = FromHex("0123456789ABCDEFFEDCBA9876543210");

std::vector<unsigned char> Theirs(const unsigned char* key, const std::vector<unsigned char>& in) {
  algotest::GcryptReady();
  std::vector<unsigned char> out(in.size());
  gcry_cipher_hd_t h = nullptr;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_ECB, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key, 16), 0u);
  if (!in.empty()) {
    EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size()), 0u);
  }
  gcry_cipher_close(h);
  return out;
}

class Sm4 : public algotest::OnPath {};

TEST_P(Sm4, PublishedExample) {
  std::vector<unsigned char> block = kStdKey;
  int outLen = -7;
  ASSERT_EQ(sm4EncryptECB(kStdKey.data(), &outLen, block.data(), 16, block.data()), 0);
  EXPECT_EQ(outLen, 16);
  EXPECT_EQ(ToHex(block.data(), 16), "681EDF34D206965E86B3E94F536E4246");
}

TEST_P(Sm4, PublishedExampleAMillionTimes) {
  std::vector<unsigned char> block = kStdKey;
  int outLen = 0;
  for (int i = 0; i < 1000000; ++i) sm4EncryptECB(kStdKey.data(), &outLen, block.data(), 16, block.data());
  EXPECT_EQ(ToHex(block.data(), 16), "595298C7C6FD271F0402F804C33D3F66");
}

TEST_P(Sm4, LengthRules) {
  struct Case {
    int length;
    int rc;
    int outLen;  // -7: left as it was
  };
  const Case cases[] = {{15, -1, -7}, {17, -1, -7}, {1, -1, -7}, {-16, -1, -7}, {-1, -1, -7},
                        {0, 0, 0},    {16, 0, 16},  {48, 0, 48}};
  const auto in = Bytes(64, 5);
  for (const auto& c : cases) {
    std::vector<unsigned char> out(64, 0xEE);
    int outLen = -7;
    EXPECT_EQ(sm4EncryptECB(kStdKey.data(), &outLen, in.data(), c.length, out.data()), c.rc) << c.length;
    EXPECT_EQ(outLen, c.outLen) << c.length;
    // Nothing is written past the input length, and nothing at all on an error.
    const size_t written = c.rc == 0 ? static_cast<size_t>(c.length) : 0;
    for (size_t i = written; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << c.length << " at " << i;
  }
}

TEST_P(Sm4, NullOutputIsASizeQuery) {
  const auto in = Bytes(32, 6);
  int outLen = -7;
  EXPECT_EQ(sm4EncryptECB(kStdKey.data(), &outLen, in.data(), 32, nullptr), 0);
  EXPECT_EQ(outLen, 32);
  outLen = -7;
  EXPECT_EQ(sm4EncryptECB(kStdKey.data(), &outLen, in.data(), 31, nullptr), -1);
  EXPECT_EQ(outLen, -7);
}

TEST_P(Sm4, EqualBlocksGiveEqualBlocks) {
  std::vector<unsigned char> in;
  for (int i = 0; i < 3; ++i) in.insert(in.end(), kStdKey.begin(), kStdKey.end());
  std::vector<unsigned char> out(in.size());
  int outLen = 0;
  ASSERT_EQ(sm4EncryptECB(kStdKey.data(), &outLen, in.data(), 48, out.data()), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ToHex(out.data() + 16 * i, 16), "681EDF34D206965E86B3E94F536E4246");
}

// Lengths around the batch sizes of the fast paths as well as a long buffer.
TEST_P(Sm4, InPlaceEqualsSeparateBuffers) {
  for (int blocks : {1, 3, 4, 7, 8, 9, 15, 16, 17, 33, 257}) {
    const auto key = Bytes(16, 100 + blocks);
    const auto in = Bytes(16 * blocks, 200 + blocks);
    std::vector<unsigned char> separate(in.size()), inPlace = in;
    int a = 0, b = 0;
    ASSERT_EQ(sm4EncryptECB(key.data(), &a, in.data(), static_cast<int>(in.size()), separate.data()), 0);
    ASSERT_EQ(sm4EncryptECB(key.data(), &b, inPlace.data(), static_cast<int>(in.size()), inPlace.data()), 0);
    EXPECT_EQ(inPlace, separate) << blocks << " blocks";
    EXPECT_EQ(separate, Theirs(key.data(), in)) << blocks << " blocks";
  }
}

TEST_P(Sm4, EveryLengthUpTo300MatchesLibgcrypt) {
  for (int n = 0; n <= 300; ++n) {
    const auto key = Bytes(16, 1000 + n);
    const auto in = Bytes(static_cast<size_t>(n), 2000 + n);
    std::vector<unsigned char> out(in.size() + 1, 0xEE);
    int outLen = -7;
    const int rc = sm4EncryptECB(key.data(), &outLen, in.data(), n, out.data());
    if (n % 16 != 0) {
      EXPECT_EQ(rc, -1) << n;
      EXPECT_EQ(outLen, -7) << n;
      continue;
    }
    ASSERT_EQ(rc, 0) << n;
    EXPECT_EQ(outLen, n);
    EXPECT_EQ(out.back(), 0xEE) << n;
    out.pop_back();
    EXPECT_EQ(out, Theirs(key.data(), in)) << n << " bytes";
  }
}

TEST_P(Sm4, LongUnalignedBufferMatchesLibgcrypt) {
  const auto key = Bytes(16, 77);
  const auto buffer = Bytes((1 << 16) + 16 * 5 + 8, 78);
  for (size_t offset : {0, 1, 5}) {
    std::vector<unsigned char> in(buffer.begin() + offset, buffer.begin() + offset + (1 << 16) + 16 * 5);
    std::vector<unsigned char> out(buffer.size());
    int outLen = 0;
    ASSERT_EQ(sm4EncryptECB(key.data(), &outLen, buffer.data() + offset, static_cast<int>(in.size()), out.data() + 1), 0);
    EXPECT_EQ(std::vector<unsigned char>(out.begin() + 1, out.begin() + 1 + in.size()), Theirs(key.data(), in))
        << "offset " << offset;
  }
}

// Every path runs from 16 blocks up; below that the wide ones hand over.
TEST_P(Sm4, RandomLengthsMatchThePortablePathAndLibgcrypt) {
  const auto key = Bytes(16, 31);
  const auto buffer = Bytes(100000 + 3, 32);
  for (size_t n : algotest::RandomLengths(40, 4, 16)) {
    const std::vector<unsigned char> in(buffer.begin() + n % 4, buffer.begin() + n % 4 + n);
    auto encrypt = [&] {
      std::vector<unsigned char> out(n);
      int outLen = 0;
      EXPECT_EQ(sm4EncryptECB(key.data(), &outLen, in.data(), static_cast<int>(n), out.data()), 0);
      return out;
    };
    const auto portable = Portably(encrypt);
    EXPECT_EQ(encrypt(), portable) << n << " bytes";
    if (n >= 256) {
      EXPECT_STREQ(algo::LastPath(algo::Algo::kSm4), GetParam().name) << n << " bytes";
    }
    EXPECT_EQ(portable, Theirs(key.data(), in)) << n << " bytes";
  }
}

// libgcrypt in a mode and direction.
std::vector<unsigned char> TheirsIn(int mode, bool encrypt, const unsigned char* key, const unsigned char* iv,
                                    const std::vector<unsigned char>& in) {
  algotest::GcryptReady();
  std::vector<unsigned char> out(in.size());
  gcry_cipher_hd_t h = nullptr;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_SM4, mode, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key, 16), 0u);
  if (iv) {
    EXPECT_EQ(gcry_cipher_setiv(h, iv, 16), 0u);
  }
  if (!in.empty()) {
    EXPECT_EQ(encrypt ? gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size())
                      : gcry_cipher_decrypt(h, out.data(), out.size(), in.data(), in.size()),
              0u);
  }
  gcry_cipher_close(h);
  return out;
}

// Decryption and CBC (the software key's modes): in place, in two runs that carry the
// chaining value from one to the next, against libgcrypt over the whole.
TEST_P(Sm4, DecryptionAndCbcMatchLibgcrypt) {
  const auto buffer = Bytes(100000 + 16, 41);
  for (size_t n : algotest::RandomLengths(20, 16, 16)) {
    const auto key = Bytes(16, 42 + n);
    const auto iv0 = Bytes(16, 43 + n);
    const std::vector<unsigned char> in(buffer.begin(), buffer.begin() + n);
    const size_t first = n / 32 * 16;  // the first run's share, whole blocks
    struct Mode {
      const char* name;
      int gcry;
      bool encrypt;
    };
    for (const Mode& m : {Mode{"ECB decryption", GCRY_CIPHER_MODE_ECB, false},
                          Mode{"CBC encryption", GCRY_CIPHER_MODE_CBC, true},
                          Mode{"CBC decryption", GCRY_CIPHER_MODE_CBC, false}}) {
      const bool cbc = m.gcry == GCRY_CIPHER_MODE_CBC;
      std::vector<unsigned char> out = in;
      algo::Sm4Key k;
      algo::Sm4ExpandKey(key.data(), !m.encrypt, k);
      std::vector<unsigned char> iv = iv0;
      for (const auto& run : {std::make_pair(size_t(0), first), std::make_pair(first, n - first)}) {
        unsigned char* p = out.data() + run.first;
        const size_t blocks = run.second / 16;
        if (!cbc) {
          algo::Sm4EcbBlocks(k, p, p, blocks);
        } else if (m.encrypt) {
          algo::Sm4CbcEncrypt(k, iv.data(), p, p, blocks);
        } else {
          algo::Sm4CbcDecrypt(k, iv.data(), p, p, blocks);
        }
      }
      EXPECT_EQ(out, TheirsIn(m.gcry, m.encrypt, key.data(), cbc ? iv0.data() : nullptr, in)) << m.name << ", " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sm4, ::testing::ValuesIn(algotest::kSm4Paths), algotest::PathName);

}  // namespace
