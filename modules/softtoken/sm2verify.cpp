// SM2 verification: s*G + t*Q on an arithmetic of the curve made for it.
//
// Verification handles public values only (the key, the digest, the signature), so
// it may take every short way: branches on the data, windows that skip zeros,
// special cases tested where they arise. libgcrypt's generic point operations cost
// microseconds each (allocation and reduction by division); here the field is
// Montgomery arithmetic on 64-bit limbs where the compiler has a 128-bit product
// (32-bit limbs otherwise), using that p = -1 modulo the limb base, and points are
// Jacobian with the doubling for a = -3.
//
// s*G walks the signing table (64 windows of odd multiples of 16^i * G, affine),
// t*Q uses a width-5 NAF of t over Q, 3Q, ..., 15Q. The x coordinate of the sum is
// compared with r - e without an inversion: X == c * Z^2 for c = (r - e) mod n or
// c + n (when that is below p).
#include <cstring>
#include <mutex>

#include "sm2sign.h"

namespace vmsk {
namespace {

#if defined(__SIZEOF_INT128__)
using Limb = uint64_t;
using DLimb = unsigned __int128;
constexpr int kBits = 64;
#else
using Limb = uint32_t;
using DLimb = uint64_t;
constexpr int kBits = 32;
#endif
constexpr int kLimbs = 256 / kBits;

// A 256-bit number, little-endian limbs.
struct Num {
  Limb v[kLimbs];
};

#if defined(__GNUC__) && !defined(__clang__)
#define SM2V_UNROLL _Pragma("GCC unroll 8")
#else
#define SM2V_UNROLL
#endif

// p of the curve in limbs, a constant the multiplications can fold.
#if defined(__SIZEOF_INT128__)
constexpr Num kP = {{0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFEFFFFFFFFull}};
#else
constexpr Num kP = {{0xFFFFFFFFu, 0xFFFFFFFFu, 0x00000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                     0xFFFFFFFEu}};
#endif

Num FromBytes(const uint8_t b[32]) {
  Num n;
  for (int i = 0; i < kLimbs; ++i) {
    Limb w = 0;
    const uint8_t* p = b + 32 - (i + 1) * (kBits / 8);
    for (int k = 0; k < kBits / 8; ++k) w = (w << 8) | p[k];
    n.v[i] = w;
  }
  return n;
}

// Big-endian bytes of the hexadecimal text (64 digits).
Num FromHex(const char* hex) {
  uint8_t b[32];
  for (int i = 0; i < 32; ++i) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    b[i] = static_cast<uint8_t>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
  }
  return FromBytes(b);
}

bool IsZero(const Num& a) {
  Limb acc = 0;
  for (Limb w : a.v) acc |= w;
  return acc == 0;
}

bool Equal(const Num& a, const Num& b) { return std::memcmp(a.v, b.v, sizeof a.v) == 0; }

// a < b
bool Less(const Num& a, const Num& b) {
  SM2V_UNROLL
  for (int i = kLimbs - 1; i >= 0; --i) {
    if (a.v[i] != b.v[i]) return a.v[i] < b.v[i];
  }
  return false;
}

// out = a + b; the carry out.
Limb Add(const Num& a, const Num& b, Num& out) {
  DLimb c = 0;
  SM2V_UNROLL
  for (int i = 0; i < kLimbs; ++i) {
    c += static_cast<DLimb>(a.v[i]) + b.v[i];
    out.v[i] = static_cast<Limb>(c);
    c >>= kBits;
  }
  return static_cast<Limb>(c);
}

// out = a - b; the borrow out.
Limb Sub(const Num& a, const Num& b, Num& out) {
  Limb borrow = 0;
  SM2V_UNROLL
  for (int i = 0; i < kLimbs; ++i) {
    const Limb d = a.v[i] - b.v[i];
    const Limb b1 = a.v[i] < b.v[i];
    out.v[i] = d - borrow;
    borrow = b1 | (d < borrow);
  }
  return borrow;
}

// (a + b) mod m for a, b < m.
Num AddMod(const Num& a, const Num& b, const Num& m) {
  Num s;
  const Limb carry = Add(a, b, s);
  if (carry || !Less(s, m)) Sub(s, m, s);
  return s;
}

// (a - b) mod m for a, b < m.
Num SubMod(const Num& a, const Num& b, const Num& m) {
  Num d;
  if (Sub(a, b, d)) Add(d, m, d);
  return d;
}

struct Curve {
  Num p, n;
  Num r2;   // 2^512 mod p: into the Montgomery form
  Num one;  // 2^256 mod p: 1 in Montgomery form
};

Curve MakeCurve() {
  Curve c;
  c.p = kP;
  c.n = FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
  Num zero{};
  Sub(zero, c.p, c.one);  // 2^256 - p
  c.r2 = c.one;
  for (int i = 0; i < 256; ++i) c.r2 = AddMod(c.r2, c.r2, c.p);
  return c;
}

const Curve& TheCurve() {
  static const Curve c = MakeCurve();
  return c;
}

// ---- The field: Montgomery form, R = 2^256 ------------------------------------------------------

// a * b / R mod p. With p = -1 modulo the limb base, each step's multiplier is the
// lowest limb itself.
Num Mul(const Num& a, const Num& b) {
  constexpr const Num& p = kP;
  Limb t[kLimbs + 2] = {};
  SM2V_UNROLL
  for (int i = 0; i < kLimbs; ++i) {
    DLimb c = 0;
    SM2V_UNROLL
    for (int j = 0; j < kLimbs; ++j) {
      c += static_cast<DLimb>(a.v[j]) * b.v[i] + t[j];
      t[j] = static_cast<Limb>(c);
      c >>= kBits;
    }
    c += t[kLimbs];
    t[kLimbs] = static_cast<Limb>(c);
    t[kLimbs + 1] = static_cast<Limb>(c >> kBits);
    const Limb m = t[0];
    c = static_cast<DLimb>(m) * p.v[0] + t[0];
    c >>= kBits;
    SM2V_UNROLL
    for (int j = 1; j < kLimbs; ++j) {
      c += static_cast<DLimb>(m) * p.v[j] + t[j];
      t[j - 1] = static_cast<Limb>(c);
      c >>= kBits;
    }
    c += t[kLimbs];
    t[kLimbs - 1] = static_cast<Limb>(c);
    t[kLimbs] = t[kLimbs + 1] + static_cast<Limb>(c >> kBits);
  }
  Num out;
  std::memcpy(out.v, t, sizeof out.v);
  if (t[kLimbs] || !Less(out, p)) Sub(out, p, out);
  return out;
}

Num Sqr(const Num& a) { return Mul(a, a); }
Num FAdd(const Num& a, const Num& b) { return AddMod(a, b, kP); }
Num FSub(const Num& a, const Num& b) { return SubMod(a, b, kP); }
Num ToMont(const Num& a) { return Mul(a, TheCurve().r2); }

// ---- Points: Jacobian (X / Z^2, Y / Z^3), in Montgomery form -------------------------------

struct Jac {
  Num x, y, z;
  bool inf = true;
};

struct Affine {
  Num x, y;
};

// dbl-2001-b (a = -3).
Jac Double(const Jac& p) {
  if (p.inf || IsZero(p.y)) return Jac();
  const Num delta = Sqr(p.z), gamma = Sqr(p.y), beta = Mul(p.x, gamma);
  const Num t = Mul(FSub(p.x, delta), FAdd(p.x, delta));
  const Num alpha = FAdd(FAdd(t, t), t);
  const Num beta2 = FAdd(beta, beta), beta4 = FAdd(beta2, beta2), beta8 = FAdd(beta4, beta4);
  Jac r;
  r.inf = false;
  r.x = FSub(Sqr(alpha), beta8);
  r.z = FSub(FSub(Sqr(FAdd(p.y, p.z)), gamma), delta);
  const Num g = Sqr(gamma), g2 = FAdd(g, g), g4 = FAdd(g2, g2), g8 = FAdd(g4, g4);
  r.y = FSub(Mul(alpha, FSub(beta4, r.x)), g8);
  return r;
}

// P + Q from U1, U2 (X over Z^2 of the other) and S1, S2 (Y over Z^3 of the other).
Jac AddParts(const Jac& p, const Num& u1, const Num& u2, const Num& s1, const Num& s2, const Num& zz) {
  const Num h = FSub(u2, u1), rr = FSub(s2, s1);
  if (IsZero(h)) {
    if (IsZero(rr)) return Double(p);
    return Jac();  // P = -Q
  }
  const Num hh = Sqr(h), hhh = Mul(h, hh), v = Mul(u1, hh);
  Jac out;
  out.inf = false;
  out.x = FSub(FSub(Sqr(rr), hhh), FAdd(v, v));
  out.y = FSub(Mul(rr, FSub(v, out.x)), Mul(s1, hhh));
  out.z = Mul(zz, h);
  return out;
}

Jac Add(const Jac& p, const Jac& q) {
  if (p.inf) return q;
  if (q.inf) return p;
  const Num z1z1 = Sqr(p.z), z2z2 = Sqr(q.z);
  const Num u1 = Mul(p.x, z2z2), u2 = Mul(q.x, z1z1);
  const Num s1 = Mul(p.y, Mul(q.z, z2z2)), s2 = Mul(q.y, Mul(p.z, z1z1));
  return AddParts(p, u1, u2, s1, s2, Mul(p.z, q.z));
}

// P + Q, Q affine.
Jac AddAffine(const Jac& p, const Affine& q) {
  if (p.inf) {
    Jac r;
    r.x = q.x, r.y = q.y, r.z = TheCurve().one, r.inf = false;
    return r;
  }
  const Num z1z1 = Sqr(p.z);
  return AddParts(p, p.x, Mul(q.x, z1z1), p.y, Mul(q.y, Mul(p.z, z1z1)), p.z);
}

Jac Negate(Jac p) {
  if (!p.inf) p.y = FSub(Num{}, p.y);
  return p;
}

// ---- The table of G in Montgomery form --------------------------------------------------------------

struct GTable {
  bool ok = false;
  Affine e[64][8];
};

const GTable& TableOfG() {
  static GTable t;
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 64; ++i) {
      for (int j = 0; j < 8; ++j) {
        uint8_t x[32], y[32];
        if (!Sm2BaseTablePoint(i, j, x, y)) return;
        t.e[i][j].x = ToMont(FromBytes(x));
        t.e[i][j].y = ToMont(FromBytes(y));
      }
    }
    t.ok = true;
  });
  return t;
}

// ---- Scalars ------------------------------------------------------------------------------------------

// Bit i of k.
unsigned Bit(const Num& k, int i) { return static_cast<unsigned>(k.v[i / kBits] >> (i % kBits)) & 1u; }

// Four bits of k from bit i (fewer at the top).
unsigned Nibble(const Num& k, int i) { return Bit(k, i) | Bit(k, i + 1) << 1 | Bit(k, i + 2) << 2 | Bit(k, i + 3) << 3; }

// s*G for odd s: 64 odd signed digits (as the signing code writes them), one table
// entry each.
Jac BaseMul(const GTable& t, const Num& s) {
  Jac acc;
  for (int i = 0; i < 64; ++i) {
    int d;
    if (i < 63) {
      // ((s >> 4i) | 1) mod 32 - 16: bits 4i .. 4i+4
      const unsigned v = (Nibble(s, 4 * i) | Bit(s, 4 * i + 4) << 4 | 1u) & 31u;
      d = static_cast<int>(v) - 16;
    } else {
      d = static_cast<int>(Nibble(s, 252) | 1u);
    }
    Affine a = t.e[i][(d < 0 ? -d : d) >> 1];
    if (d < 0) a.y = FSub(Num{}, a.y);
    acc = AddAffine(acc, a);
  }
  return acc;
}

// Width-5 NAF of k (< 2^256): digits in {0, +-1, +-3, ..., +-15}, at most 257.
int Naf(const Num& k, int8_t digits[260]) {
  uint32_t w[9] = {};
  for (int i = 0; i < 256; ++i) w[i / 32] |= static_cast<uint32_t>(Bit(k, i)) << (i % 32);
  int len = 0;
  auto nonzero = [&] {
    uint32_t acc = 0;
    for (uint32_t x : w) acc |= x;
    return acc != 0;
  };
  while (nonzero()) {
    int d = 0;
    if (w[0] & 1) {
      d = static_cast<int>(w[0] & 31);
      if (d >= 16) d -= 32;
      // w -= d
      if (d > 0) {
        uint64_t borrow = static_cast<uint64_t>(d);
        for (int i = 0; i < 9 && borrow; ++i) {
          const uint64_t x = static_cast<uint64_t>(w[i]) - borrow;
          w[i] = static_cast<uint32_t>(x);
          borrow = (x >> 63) & 1;
        }
      } else {
        uint64_t carry = static_cast<uint64_t>(-d);
        for (int i = 0; i < 9 && carry; ++i) {
          const uint64_t x = static_cast<uint64_t>(w[i]) + carry;
          w[i] = static_cast<uint32_t>(x);
          carry = x >> 32;
        }
      }
    }
    digits[len++] = static_cast<int8_t>(d);
    for (int i = 0; i < 8; ++i) w[i] = (w[i] >> 1) | (w[i + 1] << 31);
    w[8] >>= 1;
  }
  return len;
}

Jac VarMul(const Jac& q, const Num& k) {
  Jac odd[8];
  odd[0] = q;
  const Jac twice = Double(q);
  for (int j = 1; j < 8; ++j) odd[j] = Add(odd[j - 1], twice);
  int8_t digits[260];
  const int len = Naf(k, digits);
  Jac acc;
  for (int i = len - 1; i >= 0; --i) {
    acc = Double(acc);
    const int d = digits[i];
    if (d > 0) acc = Add(acc, odd[d >> 1]);
    if (d < 0) acc = Add(acc, Negate(odd[(-d) >> 1]));
  }
  return acc;
}

}  // namespace

bool Sm2OnCurveFast(const uint8_t px[32], const uint8_t py[32]) {
  const Curve& c = TheCurve();
  const Num x = FromBytes(px), y = FromBytes(py);
  if (!Less(x, c.p) || !Less(y, c.p)) return false;
  static const Num b = ToMont(FromHex("28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"));
  const Num xm = ToMont(x), ym = ToMont(y);
  // y^2 = x^3 - 3x + b
  const Num x3 = Mul(Sqr(xm), xm), x2 = FAdd(xm, xm);
  const Num rhs = FAdd(FSub(x3, FAdd(x2, xm)), b);
  return Equal(Sqr(ym), rhs);
}

bool Sm2VerifyFast(const uint8_t qx[32], const uint8_t qy[32], const uint8_t e[32], const uint8_t r[32],
                   const uint8_t s[32]) {
  const Curve& c = TheCurve();
  const GTable& g = TableOfG();
  if (!g.ok) return false;
  const Num rn = FromBytes(r), sn = FromBytes(s);
  Num en = FromBytes(e);
  if (IsZero(rn) || !Less(rn, c.n) || IsZero(sn) || !Less(sn, c.n)) return false;
  const Num t = AddMod(rn, sn, c.n);
  if (IsZero(t)) return false;
  const Num x = FromBytes(qx), y = FromBytes(qy);
  if (!Less(x, c.p) || !Less(y, c.p)) return false;

  // s*G; an even s is replaced by n - s (odd), whose multiple is the negative.
  Jac sg;
  if (Bit(sn, 0)) {
    sg = BaseMul(g, sn);
  } else {
    Num ns;
    Sub(c.n, sn, ns);
    sg = Negate(BaseMul(g, ns));
  }
  Jac q;
  q.x = ToMont(x), q.y = ToMont(y), q.z = c.one, q.inf = false;
  const Jac sum = Add(sg, VarMul(q, t));
  if (sum.inf) return false;

  // x1 = r - e (mod n): X == c * Z^2 for c = (r - e) mod n, or c + n where that is below p.
  if (!Less(en, c.n)) Sub(en, c.n, en);  // e < 2^256 < 2n
  const Num cand = SubMod(rn, en, c.n);
  const Num zz = Sqr(sum.z);
  if (Equal(Mul(ToMont(cand), zz), sum.x)) return true;
  Num cand2;
  if (!Add(cand, c.n, cand2) && Less(cand2, c.p)) return Equal(Mul(ToMont(cand2), zz), sum.x);
  return false;
}

}  // namespace vmsk
