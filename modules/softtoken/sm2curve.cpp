// The key's own arithmetic of the SM2 curve: verification (s*G + t*Q), and the
// multiplications of encryption and decryption, constant-time in their scalar.
//
// The field is Montgomery arithmetic on 64-bit limbs where the compiler has a 128-bit
// product (32-bit limbs otherwise), using that p = -1 modulo the limb base; its
// operations end without a branch on the value (masked final subtractions), so that
// they serve the secret scalars too. Points are Jacobian with the doubling for a = -3.
//
// Verification handles public values only (the key, the digest, the signature), so
// it may take every short way: branches on the data, windows that skip zeros,
// special cases tested where they arise. libgcrypt's generic point operations cost
// microseconds each (allocation and reduction by division).
// s*G walks the signing table (64 windows of odd multiples of 16^i * G, affine),
// t*Q uses a width-5 NAF of t over Q, 3Q, ..., 15Q. The x coordinate of the sum is
// compared with r - e without an inversion: X == c * Z^2 for c = (r - e) mod n or
// c + n (when that is below p).
//
// A secret scalar k is made odd (k or n - k, as the signing code does) and written as
// 64 odd signed digits, none zero: every multiplication does the same doublings and
// additions, reads each table entry by a masked scan of its whole window and applies
// a digit's sign by a masked choice. With that recoding no addition meets its
// exceptional cases (equal or opposite points, the point at infinity) unless the odd
// scalar lies within 32 of n, which only scalars of no secrecy do (k or n - k below
// 32): those take the general code.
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
// The small steps of the field go inline into the formulas: calls to them cost as
// much as their work.
#if defined(__GNUC__) || defined(__clang__)
#define SM2V_INLINE inline __attribute__((always_inline))
#else
#define SM2V_INLINE inline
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
SM2V_INLINE Limb Add(const Num& a, const Num& b, Num& out) {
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
SM2V_INLINE Limb Sub(const Num& a, const Num& b, Num& out) {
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

// out = mask ? a : out, mask all ones or zero.
SM2V_INLINE void Choose(Num& out, const Num& a, Limb mask) {
  SM2V_UNROLL
  for (int i = 0; i < kLimbs; ++i) out.v[i] = (out.v[i] & ~mask) | (a.v[i] & mask);
}

// s - m when s (with its carry) is at least m, else s; without a branch.
SM2V_INLINE Num Reduced(const Num& s, Limb carry, const Num& m) {
  Num d;
  const Limb borrow = Sub(s, m, d);
  Num out = s;
  Choose(out, d, Limb(0) - (carry | (borrow ^ 1)));
  return out;
}

// (a + b) mod m for a, b < m.
SM2V_INLINE Num AddMod(const Num& a, const Num& b, const Num& m) {
  Num s;
  const Limb carry = Add(a, b, s);
  return Reduced(s, carry, m);
}

// (a - b) mod m for a, b < m.
SM2V_INLINE Num SubMod(const Num& a, const Num& b, const Num& m) {
  Num d, back;
  const Limb borrow = Sub(a, b, d);
  Add(d, m, back);
  Choose(d, back, Limb(0) - borrow);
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

// t / R mod p for the 512-bit t (< p * R), as Montgomery reduction in 32-bit words.
// p = 2^256 - 2^224 - 2^96 + 2^64 - 1 is -1 modulo 2^32, so each step's multiplier m
// is the lowest word itself, and adding m * p is adding and subtracting m at four
// places: no multiplication at all. The words are held signed and wide, and carried
// once at the end.
Num Redc(const Limb t[2 * kLimbs]) {
  int64_t w[17];
  SM2V_UNROLL
  for (int i = 0; i < 2 * kLimbs; ++i) {
    if (kBits == 64) {
      w[2 * i] = static_cast<int64_t>(static_cast<uint64_t>(t[i]) & 0xFFFFFFFFu);
      w[2 * i + 1] = static_cast<int64_t>(static_cast<uint64_t>(t[i]) >> 32);
    } else {
      w[i] = static_cast<int64_t>(t[i]);
    }
  }
  w[16] = 0;
  SM2V_UNROLL
  for (int i = 0; i < 8; ++i) {
    const int64_t m = static_cast<int64_t>(static_cast<uint32_t>(w[i]));
    w[i + 1] += (w[i] - m) >> 32;  // word i + (-m) is a multiple of 2^32
    w[i + 2] += m;
    w[i + 3] -= m;
    w[i + 7] -= m;
    w[i + 8] += m;
  }
  // Carried into words; the value is below 2p.
  uint32_t r[9];
  int64_t c = 0;
  SM2V_UNROLL
  for (int i = 0; i < 8; ++i) {
    c += w[8 + i];
    r[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  r[8] = static_cast<uint32_t>(c + w[16]);
  Num out;
  SM2V_UNROLL
  for (int i = 0; i < kLimbs; ++i) {
    if (kBits == 64) {
      out.v[i] = static_cast<Limb>(static_cast<uint64_t>(r[2 * i]) | static_cast<uint64_t>(r[2 * i + 1]) << 32);
    } else {
      out.v[i] = static_cast<Limb>(r[i]);
    }
  }
  return Reduced(out, static_cast<Limb>(r[8]), kP);
}

// a * b / R mod p.
Num Mul(const Num& a, const Num& b) {
  Limb t[2 * kLimbs] = {};
  SM2V_UNROLL
  for (int i = 0; i < kLimbs; ++i) {
    DLimb c = 0;
    SM2V_UNROLL
    for (int j = 0; j < kLimbs; ++j) {
      c += static_cast<DLimb>(a.v[j]) * b.v[i] + t[i + j];
      t[i + j] = static_cast<Limb>(c);
      c >>= kBits;
    }
    t[i + kLimbs] = static_cast<Limb>(c);
  }
  return Redc(t);
}

// a^2 / R mod p: each product of two different limbs once, doubled, and the squares.
Num Sqr(const Num& a) {
  Limb t[2 * kLimbs] = {};
  SM2V_UNROLL
  for (int i = 0; i < kLimbs; ++i) {
    DLimb c = 0;
    SM2V_UNROLL
    for (int j = i + 1; j < kLimbs; ++j) {
      c += static_cast<DLimb>(a.v[i]) * a.v[j] + t[i + j];
      t[i + j] = static_cast<Limb>(c);
      c >>= kBits;
    }
    t[i + kLimbs] = static_cast<Limb>(c);
  }
  Limb top = 0;
  SM2V_UNROLL
  for (int k = 0; k < 2 * kLimbs; ++k) {
    const Limb next = t[k] >> (kBits - 1);
    t[k] = (t[k] << 1) | top;
    top = next;
  }
  DLimb c = 0;
  SM2V_UNROLL
  for (int i = 0; i < kLimbs; ++i) {
    c += static_cast<DLimb>(a.v[i]) * a.v[i] + t[2 * i];
    t[2 * i] = static_cast<Limb>(c);
    c >>= kBits;
    c += t[2 * i + 1];
    t[2 * i + 1] = static_cast<Limb>(c);
    c >>= kBits;
  }
  return Redc(t);
}
SM2V_INLINE Num FAdd(const Num& a, const Num& b) { return AddMod(a, b, kP); }
SM2V_INLINE Num FSub(const Num& a, const Num& b) { return SubMod(a, b, kP); }
Num ToMont(const Num& a) { return Mul(a, TheCurve().r2); }

// ---- Points: Jacobian (X / Z^2, Y / Z^3), in Montgomery form -------------------------------

struct Jac {
  Num x, y, z;
  bool inf = true;
};

struct Affine {
  Num x, y;
};

// dbl-2001-b (a = -3), for a point that is not the point at infinity.
Jac DoubleFormula(const Jac& p) {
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

Jac Double(const Jac& p) {
  if (p.inf || IsZero(p.y)) return Jac();
  return DoubleFormula(p);
}

// P + Q from U1, U2 and S1, S2 for points neither equal nor opposite (h != 0).
Jac AddFormula(const Num& u1, const Num& u2, const Num& s1, const Num& s2, const Num& zz) {
  const Num h = FSub(u2, u1), rr = FSub(s2, s1);
  const Num hh = Sqr(h), hhh = Mul(h, hh), v = Mul(u1, hh);
  Jac out;
  out.inf = false;
  out.x = FSub(FSub(Sqr(rr), hhh), FAdd(v, v));
  out.y = FSub(Mul(rr, FSub(v, out.x)), Mul(s1, hhh));
  out.z = Mul(zz, h);
  return out;
}

// P + Q from U1, U2 (X over Z^2 of the other) and S1, S2 (Y over Z^3 of the other).
Jac AddParts(const Jac& p, const Num& u1, const Num& u2, const Num& s1, const Num& s2, const Num& zz) {
  if (IsZero(FSub(u2, u1))) {
    if (IsZero(FSub(s2, s1))) return Double(p);
    return Jac();  // P = -Q
  }
  return AddFormula(u1, u2, s1, s2, zz);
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

// ---- Constant time in the scalar ----------------------------------------------------------------

// All ones when a == b (small numbers), else zero.
Limb EqualMask(uint32_t a, uint32_t b) {
  const uint32_t z = a ^ b;
  return Limb(0) - static_cast<Limb>(((z | (0u - z)) >> 31) ^ 1u);
}

// k odd (k, or n - k when k is even: negMask all ones) as 64 odd signed digits:
// d_i = ((k' >> 4i) | 1) mod 32 - 16 for i < 63, d_63 = (k' >> 252) | 1. False when k
// is not in [1, n-1]; `edge` when k' lies within 32 of n (see the file's comment).
bool OddDigitsCt(const Num& k, int32_t digits[64], Limb& negMask, bool& edge) {
  const Curve& c = TheCurve();
  if (IsZero(k) || !Less(k, c.n)) return false;
  Num nk;
  Sub(c.n, k, nk);
  negMask = Limb(0) - ((k.v[0] & 1) ^ 1);
  Num odd = k;
  Choose(odd, nk, negMask);
  Num rest;  // n - k'
  Sub(c.n, odd, rest);
  Limb high = rest.v[0] >> 5;
  for (int i = 1; i < kLimbs; ++i) high |= rest.v[i];
  edge = high == 0;
  uint32_t w[9] = {};
  for (int i = 0; i < 256; i += 32) w[i / 32] = static_cast<uint32_t>(odd.v[i / kBits] >> (i % kBits));
  for (int i = 0; i < 63; ++i) {
    const int bit = 4 * i, limb = bit / 32, off = bit % 32;
    const uint64_t pair = w[limb] | static_cast<uint64_t>(w[limb + 1]) << 32;
    digits[i] = static_cast<int32_t>((static_cast<uint32_t>(pair >> off) | 1u) & 31u) - 16;
  }
  digits[63] = static_cast<int32_t>((w[7] >> 28) | 1u);
  std::memset(w, 0, sizeof w);
  std::memset(&odd, 0, sizeof odd);
  return true;
}

// |d| and its sign as a mask, for an odd digit |d| <= 15; the entry index |d| >> 1.
void DigitParts(int32_t d, uint32_t& index, Limb& negMask) {
  const uint32_t neg = static_cast<uint32_t>(d) >> 31;
  const uint32_t m = 0u - neg;
  index = ((static_cast<uint32_t>(d) ^ m) + neg) >> 1;
  negMask = Limb(0) - static_cast<Limb>(neg);
}

// y, or p - y under the mask.
void NegateUnder(Num& y, Limb negMask) { Choose(y, FSub(Num{}, y), negMask); }

// Entry `d` of eight odd multiples, read by scanning them all.
Jac SelectJac(const Jac table[8], int32_t d) {
  uint32_t index;
  Limb neg;
  DigitParts(d, index, neg);
  Jac r;
  r.x = r.y = r.z = Num{};
  for (uint32_t j = 0; j < 8; ++j) {
    const Limb m = EqualMask(j, index);
    Choose(r.x, table[j].x, m);
    Choose(r.y, table[j].y, m);
    Choose(r.z, table[j].z, m);
  }
  NegateUnder(r.y, neg);
  r.inf = false;
  return r;
}

Affine SelectAffine(const Affine row[8], int32_t d) {
  uint32_t index;
  Limb neg;
  DigitParts(d, index, neg);
  Affine r;
  r.x = r.y = Num{};
  for (uint32_t j = 0; j < 8; ++j) {
    const Limb m = EqualMask(j, index);
    Choose(r.x, row[j].x, m);
    Choose(r.y, row[j].y, m);
  }
  NegateUnder(r.y, neg);
  return r;
}

// a^(2^k) * b
Num SqrTimes(Num a, int k, const Num& b) {
  for (int i = 0; i < k; ++i) a = Sqr(a);
  return Mul(a, b);
}

// 1/a = a^(p-2). p - 2 is, from the top bit: 31 ones, a zero, 128 ones, 32 zeros, 62
// ones, 0, 1; an addition chain over x_k = a^(2^k - 1) makes it 286 squarings and 16
// multiplications, against 478 of plain square-and-multiply.
Num Invert(const Num& a) {
  const Num x2 = SqrTimes(a, 1, a), x3 = SqrTimes(x2, 1, a), x6 = SqrTimes(x3, 3, x3), x12 = SqrTimes(x6, 6, x6),
            x24 = SqrTimes(x12, 12, x12), x30 = SqrTimes(x24, 6, x6), x31 = SqrTimes(x30, 1, a),
            x32 = SqrTimes(x31, 1, a), x62 = SqrTimes(x32, 30, x30);
  Num r = Sqr(x31);
  for (int i = 0; i < 4; ++i) r = SqrTimes(r, 32, x32);
  for (int i = 0; i < 32; ++i) r = Sqr(r);
  r = SqrTimes(r, 62, x62);
  r = Sqr(r);
  return SqrTimes(r, 1, a);
}

void ToBytes(const Num& a, uint8_t b[32]) {
  for (int i = 0; i < kLimbs; ++i) {
    uint8_t* p = b + 32 - (i + 1) * (kBits / 8);
    for (int k = 0; k < kBits / 8; ++k) p[k] = static_cast<uint8_t>(a.v[i] >> (kBits - 8 * (k + 1)));
  }
}

// The affine coordinates of p (not the point at infinity), out of the Montgomery form.
void ToAffineBytes(const Jac& p, uint8_t x[32], uint8_t y[32]) {
  const Num zi = Invert(p.z), zi2 = Sqr(zi), zi3 = Mul(zi2, zi);
  Num plainOne{};
  plainOne.v[0] = 1;
  ToBytes(Mul(Mul(p.x, zi2), plainOne), x);
  ToBytes(Mul(Mul(p.y, zi3), plainOne), y);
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

bool Sm2MulCt(const uint8_t k[32], const uint8_t px[32], const uint8_t py[32], uint8_t x[32], uint8_t y[32]) {
  const Curve& c = TheCurve();
  const Num kn = FromBytes(k), xn = FromBytes(px), yn = FromBytes(py);
  if (!Less(xn, c.p) || !Less(yn, c.p)) return false;
  int32_t digits[64];
  Limb neg = 0;
  bool edge = false;
  if (!OddDigitsCt(kn, digits, neg, edge)) return false;
  Jac p;
  p.x = ToMont(xn), p.y = ToMont(yn), p.z = c.one, p.inf = false;
  Jac acc;
  if (edge) {
    acc = VarMul(p, kn);  // a scalar of no secrecy
    if (acc.inf) return false;
  } else {
    // The odd multiples of the public point, in the general code.
    Jac table[8];
    table[0] = p;
    const Jac twice = Double(p);
    for (int j = 1; j < 8; ++j) table[j] = Add(table[j - 1], twice);
    acc = SelectJac(table, digits[63]);
    for (int i = 62; i >= 0; --i) {
      for (int d = 0; d < 4; ++d) acc = DoubleFormula(acc);
      const Jac a = SelectJac(table, digits[i]);
      const Num z1z1 = Sqr(acc.z), z2z2 = Sqr(a.z);
      acc = AddFormula(Mul(acc.x, z2z2), Mul(a.x, z1z1), Mul(acc.y, Mul(a.z, z2z2)), Mul(a.y, Mul(acc.z, z1z1)),
                       Mul(acc.z, a.z));
    }
    // (n - k)P = -(kP)
    NegateUnder(acc.y, neg);
  }
  ToAffineBytes(acc, x, y);
  std::memset(digits, 0, sizeof digits);
  return true;
}

bool Sm2BaseMulCt(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) {
  const Curve& c = TheCurve();
  const GTable& g = TableOfG();
  if (!g.ok) return false;
  const Num kn = FromBytes(k);
  int32_t digits[64];
  Limb neg = 0;
  bool edge = false;
  if (!OddDigitsCt(kn, digits, neg, edge)) return false;
  Jac acc;
  if (edge) {
    // A scalar of no secrecy, in the general code, on the same odd k'.
    Num odd = kn;
    if (!(kn.v[0] & 1)) Sub(c.n, kn, odd);
    acc = BaseMul(g, odd);
    if (acc.inf) return false;
  } else {
    const Affine top = SelectAffine(g.e[63], digits[63]);
    acc.x = top.x, acc.y = top.y, acc.z = c.one, acc.inf = false;
    for (int i = 62; i >= 0; --i) {
      const Affine a = SelectAffine(g.e[i], digits[i]);
      const Num z1z1 = Sqr(acc.z);
      acc = AddFormula(acc.x, Mul(a.x, z1z1), acc.y, Mul(a.y, Mul(acc.z, z1z1)), acc.z);
    }
  }
  NegateUnder(acc.y, neg);
  ToAffineBytes(acc, x, y);
  std::memset(digits, 0, sizeof digits);
  return true;
}

}  // namespace vmsk
