// The software key's fixed-base SM2 signing. The table walk and the retry loop are
// linked in directly (sm2sign.cpp) so that chosen nonces reach them; results are
// checked against libgcrypt's generic k*G, its own verification and, through the
// module's exports, against SKF_ECCVerify.
#include <gcrypt.h>

#include <set>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "sm2sign.h"
#include "softkey_fixture.h"

namespace skt {
namespace {

const char kN[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
const char kAllFF[] = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

// ---- Reference values (libgcrypt's generic arithmetic) ---------------------------------------------
struct Num {
  gcry_mpi_t m = nullptr;
  explicit Num(gcry_mpi_t v = nullptr) : m(v ? v : gcry_mpi_new(0)) {}
  explicit Num(const Bytes& b) { gcry_mpi_scan(&m, GCRYMPI_FMT_USG, b.data(), b.size(), nullptr); }
  ~Num() { gcry_mpi_release(m); }
  Num(const Num&) = delete;
  Num& operator=(const Num&) = delete;
  Bytes bytes() const {
    Bytes out(32);
    size_t n = 0;
    unsigned char tmp[64];
    gcry_mpi_print(GCRYMPI_FMT_USG, tmp, sizeof tmp, &n, m);
    EXPECT_LE(n, 32u);
    std::memcpy(out.data() + 32 - n, tmp, n);
    return out;
  }
};

Bytes RefBaseMulX(const Bytes& k) {
  gcry_ctx_t ctx = nullptr;
  EXPECT_EQ(gcry_mpi_ec_new(&ctx, nullptr, "sm2p256v1"), 0u);
  gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", ctx, 1), q = gcry_mpi_point_new(0);
  Num km(k), x;
  gcry_mpi_ec_mul(q, km.m, g, ctx);
  EXPECT_EQ(gcry_mpi_ec_get_affine(x.m, nullptr, q, ctx), 0);
  gcry_mpi_point_release(g);
  gcry_mpi_point_release(q);
  gcry_ctx_release(ctx);
  return x.bytes();
}

// x || y of k*P, P given as x || y, or of k*G without it.
Bytes RefMul(const Bytes& k, const Bytes* p = nullptr) {
  gcry_ctx_t ctx = nullptr;
  EXPECT_EQ(gcry_mpi_ec_new(&ctx, nullptr, "sm2p256v1"), 0u);
  gcry_mpi_point_t pt = gcry_mpi_ec_get_point("g", ctx, 1), q = gcry_mpi_point_new(0);
  if (p) {
    Num px(Bytes(p->begin(), p->begin() + 32)), py(Bytes(p->begin() + 32, p->end())), one(gcry_mpi_set_ui(nullptr, 1));
    gcry_mpi_point_set(pt, px.m, py.m, one.m);
  }
  Num km(k), x, y;
  gcry_mpi_ec_mul(q, km.m, pt, ctx);
  EXPECT_EQ(gcry_mpi_ec_get_affine(x.m, y.m, q, ctx), 0);
  gcry_mpi_point_release(pt);
  gcry_mpi_point_release(q);
  gcry_ctx_release(ctx);
  Bytes out = x.bytes(), yb = y.bytes();
  out.insert(out.end(), yb.begin(), yb.end());
  return out;
}

// x || y of d*G.
Bytes RefPublic(const Bytes& d) { return RefMul(d); }

Bytes AddMod(const Bytes& a, const Bytes& b, bool negateB = false) {
  Num am(a), bm(b), n(FromHex(kN)), out;
  if (negateB)
    gcry_mpi_subm(out.m, am.m, bm.m, n.m);
  else
    gcry_mpi_addm(out.m, am.m, bm.m, n.m);
  return out.bytes();
}

Bytes MulMod(const Bytes& a, const Bytes& b) {
  Num am(a), bm(b), n(FromHex(kN)), out;
  gcry_mpi_mulm(out.m, am.m, bm.m, n.m);
  return out.bytes();
}

Bytes InvMod(const Bytes& a) {
  Num am(a), n(FromHex(kN)), out;
  EXPECT_TRUE(gcry_mpi_invm(out.m, am.m, n.m));
  return out.bytes();
}

// The signature GB/T 32918.2 gives for nonce k (no retry).
void RefSign(const Bytes& d, const Bytes& e, const Bytes& k, Bytes& r, Bytes& s) {
  r = AddMod(e, RefBaseMulX(k));
  Bytes one(32);
  one[31] = 1;
  s = MulMod(InvMod(AddMod(one, d)), AddMod(k, MulMod(r, d), true));
}

ECCSIGNATUREBLOB Blob(const uint8_t r[32], const uint8_t s[32]) {
  ECCSIGNATUREBLOB b;
  std::memset(&b, 0, sizeof b);
  std::memcpy(b.r + 32, r, 32);
  std::memcpy(b.s + 32, s, 32);
  return b;
}

Bytes Small(uint32_t v) {
  Bytes b(32);
  for (int i = 0; i < 4; ++i) b[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

Bytes Random32() {
  Bytes b(32);
  gcry_randomize(b.data(), b.size(), GCRY_WEAK_RANDOM);
  return b;
}

// Nonces handed out in order; zeros once they run out.
struct Nonces {
  std::vector<Bytes> list;
  size_t used = 0;
  static void Next(void* ctx, uint8_t k[32]) {
    auto* self = static_cast<Nonces*>(ctx);
    if (self->used < self->list.size())
      std::memcpy(k, self->list[self->used].data(), 32);
    else
      std::memset(k, 0, 32);
    ++self->used;
  }
};

TEST(Sm2FastSign, BaseMultipleMatchesLibgcrypt) {
  GcryInit();
  const Bytes n = FromHex(kN);
  std::vector<Bytes> scalars = {
      Small(1), Small(2), Small(3), Small(15), Small(16), Small(17), Small(31), Small(32), Small(255),
      FromHex("1000000000000000000000000000000000000000000000000000000000000000"),  // 2^252
      FromHex("8000000000000000000000000000000000000000000000000000000000000000"),  // 2^255
      FromHex("1111111111111111111111111111111111111111111111111111111111111111"),
      FromHex("8888888888888888888888888888888888888888888888888888888888888888"),
      FromHex("F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0"),
      FromHex("7FFFFFFF7FFFFFFFFFFFFFFFFFFFFFFFB901EFB590E30295A9DDFA049CEAA091"),  // (n-1)/2
      FromHex("7FFFFFFF7FFFFFFFFFFFFFFFFFFFFFFFB901EFB590E30295A9DDFA049CEAA092"),  // (n+1)/2
      AddMod(n, Small(1), true), AddMod(n, Small(2), true), AddMod(n, Small(16), true),
  };
  for (int i = 0; i < 40; ++i) scalars.push_back(Random32());
  for (const Bytes& k : scalars) {
    Num km(k), nm(n);
    if (gcry_mpi_cmp(km.m, nm.m) >= 0) continue;  // a random value past n
    uint8_t x[32];
    ASSERT_TRUE(vmsk::Sm2BaseMulX(k.data(), x)) << Hex(k);
    EXPECT_EQ(Hex(x, 32), Hex(RefBaseMulX(k))) << Hex(k);
  }
  // Outside [1, n-1] there is no nonce.
  for (const Bytes& k : {Small(0), n, FromHex(kAllFF),
                         FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54124")}) {
    uint8_t x[32];
    EXPECT_FALSE(vmsk::Sm2BaseMulX(k.data(), x)) << Hex(k);
  }
}

// The multiplications of encryption and decryption, constant-time in the scalar:
// scalars at the window edges, near 0 and n (where the general code takes over), and
// random ones, on G and on random points.
TEST(Sm2ConstantTime, MultiplesMatchLibgcrypt) {
  GcryInit();
  const Bytes n = FromHex(kN);
  std::vector<Bytes> scalars = {
      FromHex("1000000000000000000000000000000000000000000000000000000000000000"),
      FromHex("8888888888888888888888888888888888888888888888888888888888888888"),
      FromHex("F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0"),
      FromHex("7FFFFFFF7FFFFFFFFFFFFFFFFFFFFFFFB901EFB590E30295A9DDFA049CEAA091"),
  };
  for (uint32_t v = 1; v <= 34; ++v) {
    scalars.push_back(Small(v));
    scalars.push_back(AddMod(n, Small(v), true));
  }
  for (int i = 0; i < 30; ++i) scalars.push_back(Random32());
  std::vector<Bytes> points;
  for (int i = 0; i < 3; ++i) points.push_back(RefPublic(Random32()));
  size_t used = 0;
  for (const Bytes& k : scalars) {
    Num km(k), nm(n);
    if (gcry_mpi_cmp(km.m, nm.m) >= 0) continue;  // a random value past n
    uint8_t x[32], y[32];
    ASSERT_TRUE(vmsk::Sm2BaseMulCt(k.data(), x, y)) << Hex(k);
    Bytes got(x, x + 32);
    got.insert(got.end(), y, y + 32);
    EXPECT_EQ(Hex(got), Hex(RefPublic(k))) << Hex(k);
    const Bytes& p = points[used++ % points.size()];
    ASSERT_TRUE(vmsk::Sm2MulCt(k.data(), p.data(), p.data() + 32, x, y)) << Hex(k);
    got.assign(x, x + 32);
    got.insert(got.end(), y, y + 32);
    EXPECT_EQ(Hex(got), Hex(RefMul(k, &p))) << Hex(k);
  }
  for (const Bytes& k : {Small(0), n, FromHex(kAllFF)}) {
    uint8_t x[32], y[32];
    EXPECT_FALSE(vmsk::Sm2BaseMulCt(k.data(), x, y)) << Hex(k);
    EXPECT_FALSE(vmsk::Sm2MulCt(k.data(), points[0].data(), points[0].data() + 32, x, y)) << Hex(k);
  }
}

TEST(Sm2FastSign, InverseNeedsAKeyInRange) {
  GcryInit();
  const Bytes n = FromHex(kN);
  uint8_t inv[32];
  for (const Bytes& d : {Small(0), AddMod(n, Small(1), true), n, FromHex(kAllFF)})
    EXPECT_FALSE(vmsk::Sm2SignInverse(d.data(), inv)) << Hex(d);
  for (const Bytes& d : {Small(1), AddMod(n, Small(2), true), Random32()}) {
    Num dm(d), nm(n);
    if (gcry_mpi_cmp(dm.m, nm.m) >= 0) continue;
    ASSERT_TRUE(vmsk::Sm2SignInverse(d.data(), inv)) << Hex(d);
    EXPECT_EQ(Hex(MulMod(Bytes(inv, inv + 32), AddMod(d, Small(1)))), Hex(Small(1))) << Hex(d);
  }
}

// Each case makes its first nonce(s) unusable; the signature must come from the last one.
TEST(Sm2FastSign, DegenerateNoncesAreDrawnAgain) {
  GcryInit();
  const Bytes n = FromHex(kN);
  Sm2Pair pair = RefSm2Generate();
  const Bytes k1 = Random32(), k2 = Small(0x1234567), e0 = Random32();
  struct Case {
    const char* what;
    Bytes d, e;
    std::vector<Bytes> nonces;
  };
  std::vector<Case> cases;
  cases.push_back({"out of range", pair.d, e0, {Small(0), n, FromHex(kAllFF), k2}});
  // r = 0: e = -x1 mod n.
  cases.push_back({"r = 0", pair.d, AddMod(Small(0), RefBaseMulX(k1), true), {k1, k2}});
  // r + k = n: e = -(x1 + k) mod n.
  cases.push_back({"r + k = n", pair.d, AddMod(Small(0), AddMod(RefBaseMulX(k1), k1), true), {k1, k2}});
  // s = 0: k = r*d, so d = k * r^-1 for the r that k gives with e.
  {
    Bytes r1 = AddMod(e0, RefBaseMulX(k1));
    cases.push_back({"s = 0", MulMod(k1, InvMod(r1)), e0, {k1, k2}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t inv[32], r[32], s[32];
    ASSERT_TRUE(vmsk::Sm2SignInverse(c.d.data(), inv));
    Nonces src{c.nonces};
    ASSERT_TRUE(vmsk::Sm2SignFast(c.d.data(), inv, c.e.data(), r, s, &Nonces::Next, &src));
    EXPECT_EQ(src.used, c.nonces.size());
    // The first nonce really is degenerate, and the signature is the last nonce's.
    Bytes r1, s1, r2, s2;
    if (c.nonces.size() == 2) {
      RefSign(c.d, c.e, c.nonces.front(), r1, s1);
      Bytes sum = AddMod(r1, c.nonces.front());
      EXPECT_TRUE(r1 == Small(0) || sum == Small(0) || s1 == Small(0));
    }
    RefSign(c.d, c.e, c.nonces.back(), r2, s2);
    EXPECT_EQ(Hex(r, 32), Hex(r2));
    EXPECT_EQ(Hex(s, 32), Hex(s2));
    // libgcrypt accepts it with the key's public point.
    ECCPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof pub);
    pub.BitLen = 256;
    Bytes q = RefPublic(c.d);
    std::memcpy(pub.XCoordinate + 32, q.data(), 32);
    std::memcpy(pub.YCoordinate + 32, q.data() + 32, 32);
    EXPECT_TRUE(RefSm2Verify(pub, c.e.data(), Blob(r, s)));
  }
}

TEST(Sm2FastSign, ABrokenNonceSourceEndsInFailure) {
  GcryInit();
  Sm2Pair pair = RefSm2Generate();
  uint8_t inv[32], r[32], s[32];
  ASSERT_TRUE(vmsk::Sm2SignInverse(pair.d.data(), inv));
  Nonces zeros;
  Bytes e = Random32();
  EXPECT_FALSE(vmsk::Sm2SignFast(pair.d.data(), inv, e.data(), r, s, &Nonces::Next, &zeros));
  EXPECT_EQ(zeros.used, static_cast<size_t>(vmsk::kMaxSm2SignAttempts));
}

// ---- Verification ----------------------------------------------------------------------------------

// Every case is decided as libgcrypt decides it: the signature as made, and each of
// its parts changed, swapped or at the edges of the range.
TEST(Sm2FastVerify, DecidesAsLibgcryptDoes) {
  GcryInit();
  const Bytes n = FromHex(kN);
  for (int round = 0; round < 60; ++round) {
    Sm2Pair pair = RefSm2Generate();
    const uint8_t* qx = pair.pub.XCoordinate + 32;
    const uint8_t* qy = pair.pub.YCoordinate + 32;
    Bytes e = round == 0 ? FromHex(kAllFF) : round == 1 ? n : Random32(), r, s;
    RefSign(pair.d, e, Random32(), r, s);
    struct Case {
      const char* what;
      Bytes e, r, s;
    };
    const Case cases[] = {
        {"as made", e, r, s},
        {"e + 1", AddMod(e, Small(1)), r, s},
        {"r + 1", e, AddMod(r, Small(1)), s},
        {"s + 1", e, r, AddMod(s, Small(1))},
        {"r and s swapped", e, s, r},
        {"r = 0", e, Small(0), s},
        {"s = 0", e, r, Small(0)},
        {"r = n", e, n, s},
        {"s = n", e, r, n},
        {"r + s = n", e, r, AddMod(Small(0), r, true)},
        {"all ones", e, FromHex(kAllFF), FromHex(kAllFF)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in round " + std::to_string(round));
      const bool theirs = RefSm2Verify(pair.pub, c.e.data(), Blob(c.r.data(), c.s.data()));
      EXPECT_EQ(vmsk::Sm2VerifyFast(qx, qy, c.e.data(), c.r.data(), c.s.data()), theirs);
      if (c.what == cases[0].what) {
        EXPECT_TRUE(theirs);
      }
    }
    // Another key's signature does not verify.
    Sm2Pair other = RefSm2Generate();
    EXPECT_FALSE(vmsk::Sm2VerifyFast(other.pub.XCoordinate + 32, other.pub.YCoordinate + 32, e.data(), r.data(),
                                     s.data()));
  }
}

TEST(Sm2FastVerify, OnlyPointsOfTheCurveAreOnIt) {
  GcryInit();
  const Bytes p = FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF");
  for (int i = 0; i < 20; ++i) {
    Sm2Pair pair = RefSm2Generate();
    Bytes x(pair.pub.XCoordinate + 32, pair.pub.XCoordinate + 64), y(pair.pub.YCoordinate + 32, pair.pub.YCoordinate + 64);
    EXPECT_TRUE(vmsk::Sm2OnCurveFast(x.data(), y.data()));
    Bytes y1 = y;
    y1[31] ^= 1;
    EXPECT_FALSE(vmsk::Sm2OnCurveFast(x.data(), y1.data()));
  }
  // Coordinates of p or more are refused, not reduced.
  const Bytes zero = Small(0), ones = FromHex(kAllFF);
  EXPECT_FALSE(vmsk::Sm2OnCurveFast(zero.data(), zero.data()));
  EXPECT_FALSE(vmsk::Sm2OnCurveFast(p.data(), zero.data()));
  EXPECT_FALSE(vmsk::Sm2OnCurveFast(zero.data(), p.data()));
  EXPECT_FALSE(vmsk::Sm2OnCurveFast(ones.data(), ones.data()));
}

// x of s*G + (r + s)*Q, by libgcrypt's generic arithmetic.
Bytes RefCombinedX(const ECCPUBLICKEYBLOB& pub, const Bytes& r, const Bytes& s) {
  gcry_ctx_t ctx = nullptr;
  EXPECT_EQ(gcry_mpi_ec_new(&ctx, nullptr, "sm2p256v1"), 0u);
  gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", ctx, 1), q = gcry_mpi_point_new(0), a = gcry_mpi_point_new(0),
                   b = gcry_mpi_point_new(0), sum = gcry_mpi_point_new(0);
  Num qx(Bytes(pub.XCoordinate + 32, pub.XCoordinate + 64)), qy(Bytes(pub.YCoordinate + 32, pub.YCoordinate + 64)),
      one(gcry_mpi_set_ui(nullptr, 1)), sm(s), tm(AddMod(r, s)), x;
  gcry_mpi_point_set(q, qx.m, qy.m, one.m);
  gcry_mpi_ec_mul(a, sm.m, g, ctx);
  gcry_mpi_ec_mul(b, tm.m, q, ctx);
  gcry_mpi_ec_add(sum, a, b, ctx);
  EXPECT_EQ(gcry_mpi_ec_get_affine(x.m, nullptr, sum, ctx), 0);
  for (gcry_mpi_point_t p : {g, q, a, b, sum}) gcry_mpi_point_release(p);
  gcry_ctx_release(ctx);
  return x.bytes();
}

// Signatures with chosen r and s (e is made to fit: e = r - x1): small, even and
// large scalars take every branch of the windows (s replaced by n - s, long runs of
// zero digits in t, the top digits).
TEST(Sm2FastVerify, ChosenScalarsVerify) {
  GcryInit();
  const Bytes n = FromHex(kN);
  const Bytes nMinus1 = AddMod(n, Small(1), true), nMinus2 = AddMod(n, Small(2), true);
  Sm2Pair pair = RefSm2Generate();
  const std::pair<Bytes, Bytes> cases[] = {
      {Small(1), Small(1)},     {Small(1), Small(2)},       {Small(2), Small(3)},     {Small(16), Small(16)},
      {nMinus1, Small(2)},      {Small(5), nMinus1},        {nMinus2, nMinus2},       {Random32(), Small(0x10000)},
      {Small(0x10000), Random32()}, {FromHex("8000000000000000000000000000000000000000000000000000000000000000"),
                                     Small(7)}};
  for (const auto& c : cases) {
    const Bytes& r = c.first;
    const Bytes& s = c.second;
    SCOPED_TRACE(Hex(r) + " " + Hex(s));
    const Bytes e = AddMod(r, RefCombinedX(pair.pub, r, s), true);
    EXPECT_TRUE(RefSm2Verify(pair.pub, e.data(), Blob(r.data(), s.data())));
    EXPECT_TRUE(vmsk::Sm2VerifyFast(pair.pub.XCoordinate + 32, pair.pub.YCoordinate + 32, e.data(), r.data(),
                                    s.data()));
    const Bytes e1 = AddMod(e, Small(1));
    EXPECT_FALSE(vmsk::Sm2VerifyFast(pair.pub.XCoordinate + 32, pair.pub.YCoordinate + 32, e1.data(), r.data(),
                                     s.data()));
  }
}

// ---- Through the module ----------------------------------------------------------------------------
class FastSignTest : public SoftKeyTest {
 protected:
  void SetUp() override {
    SoftKeyTest::SetUp();
    if (HasFatalFailure()) return;
    Ready();
    if (HasFatalFailure()) return;
    pair_ = RefSm2Generate();
    container_ = MakeContainer(app_, "SM2");
    ASSERT_EQ(skf.ImportKeyPair(container_, TRUE, reinterpret_cast<const BYTE*>(&pair_.priv), sizeof pair_.priv),
              SAR_OK);
  }

  // Signs e on the container and as an outside key; each signature must verify with
  // libgcrypt and on the key.
  void SignBothWays(const Bytes& e, std::set<std::string>* rs = nullptr) {
    ECCSIGNATUREBLOB sig[2];
    ASSERT_EQ(skf.ECCSignData(container_, const_cast<BYTE*>(e.data()), 32, &sig[0]), SAR_OK);
    ASSERT_EQ(skf.ExtECCSign(dev_, &pair_.priv, const_cast<BYTE*>(e.data()), 32, &sig[1]), SAR_OK);
    for (ECCSIGNATUREBLOB& s : sig) {
      EXPECT_TRUE(RefSm2Verify(pair_.pub, e.data(), s)) << Hex(e);
      EXPECT_EQ(skf.ECCVerify(dev_, &pair_.pub, const_cast<BYTE*>(e.data()), 32, &s), SAR_OK) << Hex(e);
      EXPECT_EQ(Hex(s.r, 32) + Hex(s.s, 32), std::string(128, '0'));  // right-aligned in 64 bytes
      if (rs) rs->insert(Hex(s.r + 32, 32));
    }
  }

  Sm2Pair pair_;
  HCONTAINER container_ = nullptr;
};

TEST_F(FastSignTest, FiveHundredSignaturesVerifyWithLibgcryptAndOnTheKey) {
  std::set<std::string> rs;
  for (int i = 0; i < 250; ++i) {
    SignBothWays(Random32(), &rs);
    if (HasFatalFailure()) return;
  }
  // A fresh nonce every time: no r comes twice.
  EXPECT_EQ(rs.size(), 500u);
}

// The nonces' process secret is drawn again in a child after fork: parent and child
// sign the same value at the same count, and their nonces (hence r) differ.
TEST_F(FastSignTest, AForkedChildDrawsItsOwnNonceSecret) {
#ifdef _WIN32
  GTEST_SKIP() << "no fork on Windows";
#else
  const Bytes e = Random32();
  ECCSIGNATUREBLOB first, mine;
  ASSERT_EQ(skf.ECCSignData(container_, const_cast<BYTE*>(e.data()), 32, &first), SAR_OK);  // the secret is drawn
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ECCSIGNATUREBLOB sig;
    const bool ok = skf.ECCSignData(container_, const_cast<BYTE*>(e.data()), 32, &sig) == SAR_OK &&
                    write(fds[1], &sig, sizeof sig) == static_cast<ssize_t>(sizeof sig);
    _exit(ok ? 0 : 1);
  }
  ASSERT_EQ(skf.ECCSignData(container_, const_cast<BYTE*>(e.data()), 32, &mine), SAR_OK);
  ECCSIGNATUREBLOB theirs;
  const ssize_t got = read(fds[0], &theirs, sizeof theirs);
  int status = 0;
  waitpid(child, &status, 0);
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof theirs));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(RefSm2Verify(pair_.pub, e.data(), theirs));
  EXPECT_NE(Hex(theirs.r, 64), Hex(mine.r, 64));
  EXPECT_NE(Hex(first.r, 64), Hex(mine.r, 64));
#endif
}

TEST_F(FastSignTest, EdgeDigestsSign) {
  const Bytes n = FromHex(kN);
  for (const Bytes& e : {Small(0), Small(1), AddMod(n, Small(1), true), n, FromHex(kAllFF),
                         FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")}) {
    SignBothWays(e);
    if (HasFatalFailure()) return;
  }
}

// Private keys outside [1, n-2] are refused, not signed with (a zero once aborted
// inside libgcrypt).
TEST_F(FastSignTest, OutsideKeysOutOfRangeAreRefused) {
  const Bytes n = FromHex(kN);
  Bytes e = Random32();
  for (const Bytes& d : {Small(0), AddMod(n, Small(1), true), n, FromHex(kAllFF)}) {
    SCOPED_TRACE(Hex(d));
    ECCPRIVATEKEYBLOB priv;
    std::memset(&priv, 0, sizeof priv);
    priv.BitLen = 256;
    std::memcpy(priv.PrivateKey + 32, d.data(), 32);
    ECCSIGNATUREBLOB sig;
    EXPECT_EQ(skf.ExtECCSign(dev_, &priv, e.data(), 32, &sig), SAR_INVALIDPARAMERR);
    HCONTAINER c = MakeContainer(app_, "BAD");
    EXPECT_EQ(skf.ImportKeyPair(c, TRUE, reinterpret_cast<const BYTE*>(&priv), sizeof priv), SAR_INVALIDPARAMERR);
    EXPECT_EQ(skf.CloseContainer(c), SAR_OK);
    EXPECT_EQ(skf.DeleteContainer(app_, S("BAD")), SAR_OK);
  }
}

}  // namespace
}  // namespace skt
