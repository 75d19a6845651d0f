// SM3 (GM/T 0004): one-shot digest of a whole message.
//
// The compression function is fully unrolled; the 64 rounds keep the state in
// eight variables whose roles rotate by renaming, so no register moves are
// needed. The speed of a round is set by its chain of dependencies (E -> GG ->
// TT2 -> P0 -> E), so the code keeps that chain short and keeps the rounds in
// order (the processor then gives the chain priority).
//
// The portable path expands the message inside the rounds (a 16-word window).
// On x86 (32-bit and 64-bit) with AVX2 and BMI2 the message words of eight consecutive blocks are
// expanded together, one block per vector lane, a word at a time between the
// rounds of the eight blocks before: the vector units do that work while the
// scalar units run the rounds.
#include <cstring>

#include "algo/algo.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define RUV_SM3_X86 1
#include <immintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define SM3_INLINE inline __attribute__((always_inline))
// Keeps a value as computed: stops the compiler from re-associating a sum so
// that the late operand is no longer added last.
#define SM3_KEEP(x) __asm__("" : "+r"(x))
// Ends a round for the compiler's scheduler: rounds stay in order.
#define SM3_ROUND_END() __asm__ volatile("")
#else
#define SM3_INLINE inline
#define SM3_KEEP(x) (void)0
#define SM3_ROUND_END() (void)0
#endif

namespace {

constexpr uint32_t kIV[8] = {0x7380166Fu, 0x4914B2B9u, 0x172442D7u, 0xDA8A0600u,
                             0xA96F30BCu, 0x163138AAu, 0xE38DEE4Du, 0xB0FB0E4Eu};

constexpr uint32_t RolC(uint32_t x, unsigned n) {
  return (n & 31) ? (x << (n & 31)) | (x >> (32 - (n & 31))) : x;
}

// Round constants, already rotated by the round number.
struct RoundConstants {
  uint32_t t[64];
  constexpr RoundConstants() : t() {
    for (unsigned j = 0; j < 64; ++j) t[j] = RolC(j < 16 ? 0x79CC4519u : 0x7A879D8Au, j);
  }
};
constexpr RoundConstants kT{};

#define SM3_ROL(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
#define SM3_P0(x) ((x) ^ SM3_ROL((x), 9) ^ SM3_ROL((x), 17))
#define SM3_P1(x) ((x) ^ SM3_ROL((x), 15) ^ SM3_ROL((x), 23))
#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
// Majority and choice in forms with few operations.
#define SM3_FF1(x, y, z) ((((x) ^ (y)) & ((y) ^ (z))) ^ (y))
#define SM3_GG1(x, y, z) (((x) & (y)) | (~(x) & (z)))

inline uint32_t LoadBE(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// One round. WJ is W[j], WPJ is W'[j] = W[j] ^ W[j+4]. The new A lands in D and the
// new E in H; the caller renames the variables for the next round. E arrives
// last (through P0), so it is added last to what depends on it, and the chain
// from E to the next E comes first in the round.
#define SM3_ROUND(j, A, B, C, D, E, F, G, H, FF, GG, WJ, WPJ) \
  do {                                                      \
    const uint32_t a12 = SM3_ROL(A, 12);                    \
    uint32_t a12t = a12 + kT.t[j];                          \
    SM3_KEEP(a12t);                                         \
    uint32_t hw = H + (WJ);                                 \
    const uint32_t ss1 = SM3_ROL(a12t + E, 7);              \
    hw += GG(E, F, G);                                      \
    SM3_KEEP(hw);                                           \
    const uint32_t tt2 = hw + ss1;                          \
    H = SM3_P0(tt2);                                        \
    const uint32_t ss2 = ss1 ^ a12;                         \
    const uint32_t tt1 = FF(A, B, C) + (D + (WPJ)) + ss2;   \
    B = SM3_ROL(B, 9);                                      \
    F = SM3_ROL(F, 19);                                     \
    D = tt1;                                                \
    SM3_ROUND_END();                                        \
  } while (0)

// ---- Portable path: expansion inside the rounds -------------------------------

#define SM3_W(j) w[(j) & 15]
#define SM3_EXPAND(j)                                                                        \
  SM3_W(j) = SM3_P1(SM3_W((j) - 16) ^ SM3_W((j) - 9) ^ SM3_ROL(SM3_W((j) - 3), 15)) ^ \
             SM3_ROL(SM3_W((j) - 13), 7) ^ SM3_W((j) - 6)

#define SM3_IROUND(j, A, B, C, D, E, F, G, H, FF, GG)                                   \
  do {                                                                                \
    if ((j) >= 12) SM3_EXPAND((j) + 4);                                                \
    SM3_ROUND(j, A, B, C, D, E, F, G, H, FF, GG, SM3_W(j), SM3_W(j) ^ SM3_W((j) + 4)); \
  } while (0)

#define SM3_IROUND4(j, FF, GG)                         \
  SM3_IROUND((j) + 0, a, b, c, d, e, f, g, h, FF, GG); \
  SM3_IROUND((j) + 1, d, a, b, c, h, e, f, g, FF, GG); \
  SM3_IROUND((j) + 2, c, d, a, b, g, h, e, f, FF, GG); \
  SM3_IROUND((j) + 3, b, c, d, a, f, g, h, e, FF, GG)

SM3_INLINE void CompressBody(uint32_t* v, const unsigned char* p) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE(p + 4 * i);
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  SM3_IROUND4(0, SM3_FF0, SM3_GG0);
  SM3_IROUND4(4, SM3_FF0, SM3_GG0);
  SM3_IROUND4(8, SM3_FF0, SM3_GG0);
  SM3_IROUND4(12, SM3_FF0, SM3_GG0);
  SM3_IROUND4(16, SM3_FF1, SM3_GG1);
  SM3_IROUND4(20, SM3_FF1, SM3_GG1);
  SM3_IROUND4(24, SM3_FF1, SM3_GG1);
  SM3_IROUND4(28, SM3_FF1, SM3_GG1);
  SM3_IROUND4(32, SM3_FF1, SM3_GG1);
  SM3_IROUND4(36, SM3_FF1, SM3_GG1);
  SM3_IROUND4(40, SM3_FF1, SM3_GG1);
  SM3_IROUND4(44, SM3_FF1, SM3_GG1);
  SM3_IROUND4(48, SM3_FF1, SM3_GG1);
  SM3_IROUND4(52, SM3_FF1, SM3_GG1);
  SM3_IROUND4(56, SM3_FF1, SM3_GG1);
  SM3_IROUND4(60, SM3_FF1, SM3_GG1);
  v[0] ^= a; v[1] ^= b; v[2] ^= c; v[3] ^= d;
  v[4] ^= e; v[5] ^= f; v[6] ^= g; v[7] ^= h;
}

void CompressPortable(uint32_t* v, const unsigned char* p, size_t blocks) {
  for (; blocks; --blocks, p += 64) CompressBody(v, p);
}

#ifdef RUV_SM3_X86

// rorx and andn: rotations and the choice without extra moves.
__attribute__((target("bmi2,bmi"))) void CompressBmi2(uint32_t* v, const unsigned char* p, size_t blocks) {
  for (; blocks; --blocks, p += 64) CompressBody(v, p);
}

// ---- x86 AVX2 path: eight blocks expanded side by side -----------------------

constexpr int kLanes = 8;

// Message words of eight blocks: word j of block b at [j * 8 + b].
struct alignas(32) Expanded {
  uint32_t w[72 * kLanes];   // words 68-71: room for the last step of a group
  uint32_t wp[68 * kLanes];
};

#define SM3_V_ROL(x, n) _mm256_or_si256(_mm256_slli_epi32((x), (n)), _mm256_srli_epi32((x), 32 - (n)))

// Words 8 * half .. 8 * half + 7 of the eight blocks at p: one row per block,
// transposed into one vector per word.
__attribute__((target("avx2"))) SM3_INLINE void LoadWords(const unsigned char* p, int half, Expanded* x) {
  const __m256i bswap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                         3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  __m256i r[8];
  for (int b = 0; b < 8; ++b) {
    r[b] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * b + 32 * half)), bswap);
  }
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  __m256i* col = reinterpret_cast<__m256i*>(x->w) + 8 * half;
  col[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  col[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  col[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  col[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  col[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  col[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  col[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  col[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The sixteen words of the eight blocks at p, and W'[0..11], which they complete.
__attribute__((target("avx2"))) SM3_INLINE void LoadGroup(const unsigned char* p, Expanded* x) {
  LoadWords(p, 0, x);
  LoadWords(p, 1, x);
  __m256i* W = reinterpret_cast<__m256i*>(x->w);
  __m256i* WP = reinterpret_cast<__m256i*>(x->wp);
  for (int j = 0; j < 12; ++j) WP[j] = _mm256_xor_si256(W[j], W[j + 4]);
}

// W[j] at Wj[0] from the words before it, and W'[j-4] = W[j-4] ^ W[j] at WPj[-4].
__attribute__((target("avx2"))) SM3_INLINE void ExpandWordAt(__m256i* Wj, __m256i* WPj) {
  __m256i t = _mm256_xor_si256(_mm256_xor_si256(Wj[-16], Wj[-9]), SM3_V_ROL(Wj[-3], 15));
  t = _mm256_xor_si256(_mm256_xor_si256(t, SM3_V_ROL(t, 15)), SM3_V_ROL(t, 23));
  Wj[0] = _mm256_xor_si256(_mm256_xor_si256(t, SM3_V_ROL(Wj[-13], 7)), Wj[-6]);
  WPj[-4] = _mm256_xor_si256(Wj[-4], Wj[0]);
}

__attribute__((target("avx2"))) void ExpandGroup(const unsigned char* p, Expanded* x) {
  LoadGroup(p, x);
  __m256i* W = reinterpret_cast<__m256i*>(x->w);
  __m256i* WP = reinterpret_cast<__m256i*>(x->wp);
  for (int j = 16; j < 68; ++j) ExpandWordAt(W + j, WP + j);
}

// Eight words of the next group's expansion that go with one block, one after
// every eight rounds.
struct NextWords {
  __m256i* w;
  __m256i* wp;
  bool on;
  __attribute__((target("avx2"))) SM3_INLINE void operator()(int k) const {
    if (on) ExpandWordAt(w + k, wp + k);
  }
};

#define SM3_MROUND4(j, FF, GG)                                                               \
  SM3_ROUND((j) + 0, a, b, c, d, e, f, g, h, FF, GG, w[((j) + 0) * 8], wp[((j) + 0) * 8]); \
  SM3_ROUND((j) + 1, d, a, b, c, h, e, f, g, FF, GG, w[((j) + 1) * 8], wp[((j) + 1) * 8]); \
  SM3_ROUND((j) + 2, c, d, a, b, g, h, e, f, FF, GG, w[((j) + 2) * 8], wp[((j) + 2) * 8]); \
  SM3_ROUND((j) + 3, b, c, d, a, f, g, h, e, FF, GG, w[((j) + 3) * 8], wp[((j) + 3) * 8])

// The rounds of one block over expanded words (w, wp point at the block's lane);
// after every eight rounds step(k) runs (k = 0..7).
template <class Step>
__attribute__((target("avx2,bmi2,bmi"))) SM3_INLINE void RoundsBody(uint32_t* v, const uint32_t* w, const uint32_t* wp, Step&& step) {
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  SM3_MROUND4(0, SM3_FF0, SM3_GG0);
  SM3_MROUND4(4, SM3_FF0, SM3_GG0);
  step(0);
  SM3_MROUND4(8, SM3_FF0, SM3_GG0);
  SM3_MROUND4(12, SM3_FF0, SM3_GG0);
  step(1);
  SM3_MROUND4(16, SM3_FF1, SM3_GG1);
  SM3_MROUND4(20, SM3_FF1, SM3_GG1);
  step(2);
  SM3_MROUND4(24, SM3_FF1, SM3_GG1);
  SM3_MROUND4(28, SM3_FF1, SM3_GG1);
  step(3);
  SM3_MROUND4(32, SM3_FF1, SM3_GG1);
  SM3_MROUND4(36, SM3_FF1, SM3_GG1);
  step(4);
  SM3_MROUND4(40, SM3_FF1, SM3_GG1);
  SM3_MROUND4(44, SM3_FF1, SM3_GG1);
  step(5);
  SM3_MROUND4(48, SM3_FF1, SM3_GG1);
  SM3_MROUND4(52, SM3_FF1, SM3_GG1);
  step(6);
  SM3_MROUND4(56, SM3_FF1, SM3_GG1);
  SM3_MROUND4(60, SM3_FF1, SM3_GG1);
  step(7);
  v[0] ^= a; v[1] ^= b; v[2] ^= c; v[3] ^= d;
  v[4] ^= e; v[5] ^= f; v[6] ^= g; v[7] ^= h;
}

// The instructions of a round stay in the order written (the processor's own
// scheduling does better with the chain first than with the compiler's order).
#if defined(__GNUC__) && !defined(__clang__)
#define SM3_SOURCE_ORDER __attribute__((optimize("no-schedule-insns2")))
#else
#define SM3_SOURCE_ORDER
#endif

// Groups of eight blocks. While the rounds of one group run, blocks 0-6 of it
// expand words 16-71 of the next group, eight each.
__attribute__((target("avx2,bmi2,bmi"))) SM3_SOURCE_ORDER void CompressAvx2(uint32_t* v, const unsigned char* p,
                                                                            size_t blocks) {
  if (blocks >= kLanes) {
    Expanded x[2];
    int cur = 0;
    ExpandGroup(p, &x[cur]);
    for (;;) {
      const bool more = blocks >= 2 * kLanes;
      const unsigned char* next = p + 64 * kLanes;
      Expanded* nx = &x[cur ^ 1];
      if (more) LoadGroup(next, nx);
      __m256i* nw = reinterpret_cast<__m256i*>(nx->w) + 16;
      __m256i* nwp = reinterpret_cast<__m256i*>(nx->wp) + 16;
      for (int b = 0; b < kLanes; ++b) {
        RoundsBody(v, x[cur].w + b, x[cur].wp + b, NextWords{nw + 8 * b, nwp + 8 * b, more && b < 7});
      }
      blocks -= kLanes;
      p = next;
      cur ^= 1;
      if (!more) break;
    }
  }
  for (; blocks; --blocks, p += 64) CompressBody(v, p);
}

#endif  // RUV_SM3_X86

using CompressFn = void (*)(uint32_t*, const unsigned char*, size_t);

CompressFn PickCompress() {
#ifdef RUV_SM3_X86
  const algo::CpuFeatures cpu = algo::UsableCpuFeatures();
  if (cpu.avx2 && cpu.bmi2) {
    algo::NoteLastPath(algo::Algo::kSm3, "avx2");
    return CompressAvx2;
  }
  if (cpu.bmi2) {
    algo::NoteLastPath(algo::Algo::kSm3, "bmi2");
    return CompressBmi2;
  }
#endif
  algo::NoteLastPath(algo::Algo::kSm3, "portable");
  return CompressPortable;
}

}  // namespace

bool Sm3Hash(const unsigned char* data, unsigned int length, unsigned char* digest) {
  uint32_t v[8];
  std::memcpy(v, kIV, sizeof v);
  const CompressFn compress = PickCompress();
  const size_t full = length / 64;
  if (full) compress(v, data, full);

  // The last one or two blocks: the rest of the message, 0x80, zeros and the
  // 64-bit big-endian length in bits.
  unsigned char tail[128];
  std::memset(tail, 0, sizeof tail);
  const unsigned int rest = length % 64;
  if (rest) std::memcpy(tail, data + full * 64, rest);
  tail[rest] = 0x80;
  const size_t tailBlocks = rest > 55 ? 2 : 1;
  unsigned char* lengthField = tail + tailBlocks * 64 - 8;
  StoreBE(lengthField, length >> 29);
  StoreBE(lengthField + 4, length << 3);
  compress(v, tail, tailBlocks);

  for (int i = 0; i < 8; ++i) StoreBE(digest + 4 * i, v[i]);
  return true;
}
