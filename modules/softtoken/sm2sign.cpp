// Fixed-base SM2 signing.
//
// k*G is computed from a table made once per process: for every 4-bit window i
// (64 of them) the odd multiples (2j+1) * 16^i * G, j = 0..7, in affine form, with
// both y and p - y. k is first made odd (k or n - k: both give the same x, which is
// all a signature needs) and written with 64 odd signed digits in [-15, 15]
// (d_i = ((k >> 4i) | 1) mod 32 - 16 for i < 63, d_63 = (k >> 252) | 1). No digit is
// ever zero, so every signature does the same 63 additions; each table entry is read
// by scanning the whole window with masks, and the sign is applied by a masked choice
// between y and p - y. The additions themselves are libgcrypt's.
#include "sm2sign.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>

#include "crypto.h"

namespace vmsk {

namespace {

constexpr int kWindows = 64;
constexpr int kOddMultiples = 8;

struct Entry {
  uint8_t x[32];
  uint8_t y[32];
  uint8_t negY[32];  // p - y
};

struct BaseTable {
  bool ok = false;
  uint8_t n[32];
  uint32_t nLimbs[8];
  Entry e[kWindows][kOddMultiples];
};

struct Mpi {
  gcry_mpi_t m = nullptr;
  explicit Mpi(gcry_mpi_t v) : m(v) {}
  ~Mpi() { gcry_mpi_release(m); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
};
struct Point {
  gcry_mpi_point_t p = gcry_mpi_point_new(0);
  ~Point() { gcry_mpi_point_release(p); }
  Point() = default;
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
};
struct EcCtx {
  gcry_ctx_t c = nullptr;
  ~EcCtx() { gcry_ctx_release(c); }
};

gcry_mpi_t Scan(const uint8_t* b, size_t n, bool secure) {
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, b, n, nullptr)) return nullptr;
  // libgcrypt cannot move a zero without limbs to secure memory (it aborts); a zero is no secret.
  if (secure && m && gcry_mpi_cmp_ui(m, 0) != 0) gcry_mpi_set_flag(m, GCRYMPI_FLAG_SECURE);
  return m;
}

bool Print(gcry_mpi_t m, uint8_t out[32]) {
  uint8_t tmp[32];
  size_t n = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, tmp, sizeof tmp, &n, m) || n > 32) return false;
  std::memset(out, 0, 32 - n);
  std::memcpy(out + 32 - n, tmp, n);
  Wipe(tmp, sizeof tmp);
  return true;
}

// Big-endian bytes to little-endian 32-bit limbs and back.
void ToLimbs(const uint8_t b[32], uint32_t w[8]) {
  for (int i = 0; i < 8; ++i) {
    const uint8_t* p = b + 28 - 4 * i;
    w[i] = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
  }
}

// out = a - b over 8 limbs; the final borrow (1 when a < b).
uint32_t SubLimbs(const uint32_t a[8], const uint32_t b[8], uint32_t out[8]) {
  uint32_t borrow = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t t = static_cast<uint64_t>(a[i]) - b[i] - borrow;
    out[i] = static_cast<uint32_t>(t);
    borrow = static_cast<uint32_t>(t >> 63);
  }
  return borrow;
}

bool StoreAffine(gcry_mpi_point_t pt, gcry_mpi_t p, gcry_ctx_t ctx, Entry& out) {
  Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0)), ny(gcry_mpi_new(0));
  if (gcry_mpi_ec_get_affine(x.m, y.m, pt, ctx)) return false;
  gcry_mpi_sub(ny.m, p, y.m);
  return Print(x.m, out.x) && Print(y.m, out.y) && Print(ny.m, out.negY);
}

void Build(BaseTable& t) {
  EcCtx ctx;
  if (gcry_mpi_ec_new(&ctx.c, nullptr, "sm2p256v1")) return;
  Mpi n(gcry_mpi_ec_get_mpi("n", ctx.c, 1)), p(gcry_mpi_ec_get_mpi("p", ctx.c, 1));
  Point base;
  gcry_mpi_point_release(base.p);
  base.p = gcry_mpi_ec_get_point("g", ctx.c, 1);
  if (!n.m || !p.m || !base.p || !Print(n.m, t.n)) return;
  ToLimbs(t.n, t.nLimbs);
  Point twice, cur, next, t4, t8;
  Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0)), z(gcry_mpi_new(0));
  for (int i = 0; i < kWindows; ++i) {
    // base = 16^i * G; the window's odd multiples step by 2 * base.
    gcry_mpi_ec_dup(twice.p, base.p, ctx.c);
    gcry_mpi_point_get(x.m, y.m, z.m, base.p);
    gcry_mpi_point_set(cur.p, x.m, y.m, z.m);
    for (int j = 0; j < kOddMultiples; ++j) {
      if (!StoreAffine(cur.p, p.m, ctx.c, t.e[i][j])) return;
      if (j + 1 < kOddMultiples) {
        gcry_mpi_ec_add(next.p, cur.p, twice.p, ctx.c);
        std::swap(next.p, cur.p);
      }
    }
    gcry_mpi_ec_dup(t4.p, twice.p, ctx.c);
    gcry_mpi_ec_dup(t8.p, t4.p, ctx.c);
    gcry_mpi_ec_dup(base.p, t8.p, ctx.c);
  }
  t.ok = true;
}

const BaseTable& Table() {
  static BaseTable table;
  static std::once_flag once;
  std::call_once(once, [] { Build(table); });
  return table;
}

// The affine point of digit d (odd, |d| <= 15) of window i, read without a
// data-dependent branch or address.
void Select(const BaseTable& t, int i, int32_t d, uint8_t x[32], uint8_t y[32]) {
  uint32_t neg = static_cast<uint32_t>(d) >> 31;  // 1 when d < 0
  uint32_t negMask = 0u - neg;
  uint32_t a = (static_cast<uint32_t>(d) ^ negMask) + neg;  // |d|
  uint32_t j = a >> 1;
  std::memset(x, 0, 32);
  std::memset(y, 0, 32);
  uint8_t ny[32] = {};
  for (uint32_t c = 0; c < kOddMultiples; ++c) {
    uint8_t m = static_cast<uint8_t>(0u - (((c ^ j) - 1u) >> 31));  // 0xFF when c == j
    const Entry& e = t.e[i][c];
    for (int b = 0; b < 32; ++b) {
      x[b] |= e.x[b] & m;
      y[b] |= e.y[b] & m;
      ny[b] |= e.negY[b] & m;
    }
  }
  uint8_t nm = static_cast<uint8_t>(negMask);
  for (int b = 0; b < 32; ++b) y[b] = static_cast<uint8_t>((y[b] & ~nm) | (ny[b] & nm));
  Wipe(ny, sizeof ny);
}

bool SetPoint(gcry_mpi_point_t pt, const uint8_t x[32], const uint8_t y[32]) {
  gcry_mpi_t mx = Scan(x, 32, false), my = Scan(y, 32, false);
  if (!mx || !my) {
    gcry_mpi_release(mx);
    gcry_mpi_release(my);
    return false;
  }
  gcry_mpi_point_snatch_set(pt, mx, my, gcry_mpi_set_ui(nullptr, 1));
  return true;
}

}  // namespace

namespace {

// k in [1, n-1] made odd (k, or n - k when k is even, mask-selected) and written as
// 64 odd signed digits; false when k is out of range. `negated` is all ones when
// n - k was taken.
bool OddDigits(const BaseTable& t, const uint8_t k[32], int32_t digits[kWindows], uint32_t& negated) {
  uint32_t w[9], nk[8];
  ToLimbs(k, w);
  w[8] = 0;
  uint32_t any = 0;
  for (int i = 0; i < 8; ++i) any |= w[i];
  uint32_t below = SubLimbs(w, t.nLimbs, nk);  // 1 when k < n
  bool ok = any && below;
  if (ok) {
    // An even k is replaced by n - k (odd, as n is): (n - k)*G = -(k*G).
    SubLimbs(t.nLimbs, w, nk);
    negated = 0u - ((w[0] & 1u) ^ 1u);
    for (int i = 0; i < 8; ++i) w[i] = (w[i] & ~negated) | (nk[i] & negated);
    for (int i = 0; i < kWindows - 1; ++i) {
      int bit = 4 * i, limb = bit / 32, off = bit % 32;
      uint64_t pair = w[limb] | static_cast<uint64_t>(w[limb + 1]) << 32;
      uint32_t v = (static_cast<uint32_t>(pair >> off) | 1u) & 31u;
      digits[i] = static_cast<int32_t>(v) - 16;
    }
    digits[kWindows - 1] = static_cast<int32_t>((w[7] >> 28) | 1u);
  }
  Wipe(w, sizeof w);
  Wipe(nk, sizeof nk);
  return ok;
}

// The sum of the table entries of the digits: k*G for k odd, into `out`.
bool TableWalk(const BaseTable& t, const int32_t digits[kWindows], gcry_ctx_t ctx, Point& out) {
  Point acc[2], add;
  uint8_t px[32], py[32];
  int cur = 0;
  bool ok = true;
  for (int i = 0; ok && i < kWindows; ++i) {
    Select(t, i, digits[i], px, py);
    if (i == 0) {
      ok = SetPoint(acc[0].p, px, py);
    } else {
      ok = SetPoint(add.p, px, py);
      gcry_mpi_ec_add(acc[cur ^ 1].p, acc[cur].p, add.p, ctx);
      cur ^= 1;
    }
  }
  Wipe(px, sizeof px);
  Wipe(py, sizeof py);
  std::swap(out.p, acc[cur].p);
  return ok;
}

}  // namespace

bool Sm2BaseMulX(const uint8_t k[32], uint8_t x[32]) {
  const BaseTable& t = Table();
  if (!t.ok) return false;
  int32_t digits[kWindows];
  uint32_t negated = 0;
  if (!OddDigits(t, k, digits, negated)) return false;
  bool ok = true;
  {
    EcCtx ctx;
    Point sum;
    ok = gcry_mpi_ec_new(&ctx.c, nullptr, "sm2p256v1") == 0 && TableWalk(t, digits, ctx.c, sum);
    if (ok) {
      Mpi mx(gcry_mpi_new(0));
      ok = gcry_mpi_ec_get_affine(mx.m, nullptr, sum.p, ctx.c) == 0 && Print(mx.m, x);
    }
  }
  Wipe(digits, sizeof digits);
  negated = 0;
  return ok;
}

bool Sm2SignInverse(const uint8_t d[32], uint8_t inv[32]) {
  const BaseTable& t = Table();
  if (!t.ok) return false;
  Mpi n(Scan(t.n, 32, false)), dm(Scan(d, 32, true)), lim(gcry_mpi_new(0)), one(gcry_mpi_snew(0)),
      r(gcry_mpi_snew(0));
  if (!n.m || !dm.m) return false;
  gcry_mpi_sub_ui(lim.m, n.m, 2);
  if (gcry_mpi_cmp_ui(dm.m, 1) < 0 || gcry_mpi_cmp(dm.m, lim.m) > 0) return false;
  gcry_mpi_add_ui(one.m, dm.m, 1);
  if (!gcry_mpi_invm(r.m, one.m, n.m)) return false;
  return Print(r.m, inv);
}

// ---- Nonces ------------------------------------------------------------------------------

void HmacSm3(const uint8_t key[32], const uint8_t* const* parts, const size_t* lens, int count, uint8_t out[32]) {
  constexpr int kMaxParts = 8;
  uint8_t pad[64], inner[32];
  gcry_buffer_t iov[kMaxParts + 1];
  std::memset(iov, 0, sizeof iov);
  for (int i = 0; i < 64; ++i) pad[i] = static_cast<uint8_t>((i < 32 ? key[i] : 0) ^ 0x36);
  iov[0].data = pad;
  iov[0].len = sizeof pad;
  int n = 1;
  for (int i = 0; i < count && i < kMaxParts; ++i, ++n) {
    iov[n].data = const_cast<uint8_t*>(parts[i]);
    iov[n].len = lens[i];
  }
  gcry_md_hash_buffers(GCRY_MD_SM3, 0, inner, iov, n);
  for (int i = 0; i < 64; ++i) pad[i] = static_cast<uint8_t>((i < 32 ? key[i] : 0) ^ 0x5C);
  iov[1].data = inner;
  iov[1].len = sizeof inner;
  gcry_md_hash_buffers(GCRY_MD_SM3, 0, out, iov, 2);
  Wipe(pad, sizeof pad);
  Wipe(inner, sizeof inner);
}

// K = HMAC_K(V || separator || parts), V = HMAC_K(V).
void Sm2NonceDrbg::Update(const uint8_t* const* parts, const size_t* lens, int count, uint8_t separator) {
  const uint8_t* all[6] = {v_, &separator};
  size_t allLens[6] = {sizeof v_, 1};
  for (int i = 0; i < count && i < 4; ++i) {
    all[2 + i] = parts[i];
    allLens[2 + i] = lens[i];
  }
  HmacSm3(key_, all, allLens, 2 + count, key_);
  const uint8_t* vp[1] = {v_};
  const size_t vl[1] = {sizeof v_};
  HmacSm3(key_, vp, vl, 1, v_);
}

Sm2NonceDrbg::Sm2NonceDrbg(const uint8_t d[32], const uint8_t e[32], const uint8_t* extra, size_t extraLen) {
  std::memset(key_, 0x00, sizeof key_);
  std::memset(v_, 0x01, sizeof v_);
  const uint8_t* parts[3] = {d, e, extra};
  const size_t lens[3] = {32, 32, extra ? extraLen : 0};
  Update(parts, lens, 3, 0x00);
  Update(parts, lens, 3, 0x01);
}

Sm2NonceDrbg::~Sm2NonceDrbg() {
  Wipe(key_, sizeof key_);
  Wipe(v_, sizeof v_);
}

void Sm2NonceDrbg::Next(uint8_t k[32]) {
  // After a rejected candidate: K = HMAC_K(V || 0x00), V = HMAC_K(V).
  if (!first_) Update(nullptr, nullptr, 0, 0x00);
  first_ = false;
  const uint8_t* vp[1] = {v_};
  const size_t vl[1] = {sizeof v_};
  HmacSm3(key_, vp, vl, 1, v_);
  std::memcpy(k, v_, 32);
}

// ---- Signing -------------------------------------------------------------------------------

bool Sm2SignFast(const uint8_t d[32], const uint8_t dInv[32], const uint8_t e[32], uint8_t r[32], uint8_t s[32],
                 Sm2NonceFn nonce, void* nonceCtx, const uint8_t* extra, size_t extraLen) {
  const BaseTable& t = Table();
  if (!t.ok) return false;
  // Ordinary MPIs, not libgcrypt's secure memory: that pool has one lock for the
  // process, which every signing thread would queue for, and it would only lock in
  // memory copies of what the key object already holds in ordinary (wiped)
  // memory. libgcrypt wipes the limbs of every MPI it frees.
  Mpi n(Scan(t.n, 32, false)), em(Scan(e, 32, false)), dm(Scan(d, 32, false)), im(Scan(dInv, 32, false));
  if (!n.m || !em.m || !dm.m || !im.m) return false;
  Sm2NonceDrbg drbg(d, e, extra, extraLen);
  if (!nonce) {
    nonce = &Sm2NonceDrbg::NextOf;
    nonceCtx = &drbg;
  }
  uint8_t k[32], x1[32];
  bool done = false;
  for (int attempt = 0; !done && attempt < kMaxSm2SignAttempts; ++attempt) {
    nonce(nonceCtx, k);
    if (!Sm2BaseMulX(k, x1)) continue;  // k outside [1, n-1]
    Mpi km(Scan(k, 32, false)), xm(Scan(x1, 32, false)), rm(gcry_mpi_new(0)), rk(gcry_mpi_new(0)),
        rd(gcry_mpi_new(0)), diff(gcry_mpi_new(0)), sm(gcry_mpi_new(0));
    if (!km.m || !xm.m) break;
    gcry_mpi_addm(rm.m, em.m, xm.m, n.m);  // r = (e + x1) mod n
    if (gcry_mpi_cmp_ui(rm.m, 0) == 0) continue;
    gcry_mpi_add(rk.m, rm.m, km.m);
    if (gcry_mpi_cmp(rk.m, n.m) == 0) continue;
    gcry_mpi_mulm(rd.m, rm.m, dm.m, n.m);
    gcry_mpi_subm(diff.m, km.m, rd.m, n.m);  // k - r*d, reduced into [0, n)
    gcry_mpi_mulm(sm.m, im.m, diff.m, n.m);
    if (gcry_mpi_cmp_ui(sm.m, 0) == 0) continue;
    done = Print(rm.m, r) && Print(sm.m, s);
    if (!done) break;
  }
  Wipe(k, sizeof k);
  return done;
}

// ---- The table for verification ---------------------------------------------------------------

bool Sm2BaseTablePoint(int i, int j, uint8_t x[32], uint8_t y[32]) {
  const BaseTable& t = Table();
  if (!t.ok || i < 0 || i >= kWindows || j < 0 || j >= kOddMultiples) return false;
  std::memcpy(x, t.e[i][j].x, 32);
  std::memcpy(y, t.e[i][j].y, 32);
  return true;
}

}  // namespace vmsk
