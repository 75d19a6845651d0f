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
#include <cstddef>
#include <cstring>

#include "algo/algo.h"
#include "common/bytes.h"
#include "common/secure.h"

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

using ruv::LoadBE;
using ruv::StoreBE;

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

#if defined(__i386__)
// 32-bit x86: seven registers for a round that wants eleven values at hand. The
// compiler's allocation spent a third of the instructions on moving them, so the
// 64 rounds of a block (with the next group's expansion between them) are one
// piece of assembly. A, B, E and F, the values of the last two rounds, stay in
// registers, and so does the base of the block's expanded words (ebp); C, D, G and
// H, which are older, live in four stack slots and are read as memory operands.
// A round leaves the new A in B's register and the new E in F's, so the two pairs
// of registers swap roles every round; rol(B, 9) (the next C) goes to D's slot and
// rol(F, 19) (the next G) to H's, so those pairs of slots swap roles too, and two
// rounds bring every name back.
//
// Round constants as literals for the assembler text, checked against kT.
#define SM3_T32_0 "0x79cc4519"
#define SM3_T32_1 "0xf3988a32"
#define SM3_T32_2 "0xe7311465"
#define SM3_T32_3 "0xce6228cb"
#define SM3_T32_4 "0x9cc45197"
#define SM3_T32_5 "0x3988a32f"
#define SM3_T32_6 "0x7311465e"
#define SM3_T32_7 "0xe6228cbc"
#define SM3_T32_8 "0xcc451979"
#define SM3_T32_9 "0x988a32f3"
#define SM3_T32_10 "0x311465e7"
#define SM3_T32_11 "0x6228cbce"
#define SM3_T32_12 "0xc451979c"
#define SM3_T32_13 "0x88a32f39"
#define SM3_T32_14 "0x11465e73"
#define SM3_T32_15 "0x228cbce6"
#define SM3_T32_16 "0x9d8a7a87"
#define SM3_T32_17 "0x3b14f50f"
#define SM3_T32_18 "0x7629ea1e"
#define SM3_T32_19 "0xec53d43c"
#define SM3_T32_20 "0xd8a7a879"
#define SM3_T32_21 "0xb14f50f3"
#define SM3_T32_22 "0x629ea1e7"
#define SM3_T32_23 "0xc53d43ce"
#define SM3_T32_24 "0x8a7a879d"
#define SM3_T32_25 "0x14f50f3b"
#define SM3_T32_26 "0x29ea1e76"
#define SM3_T32_27 "0x53d43cec"
#define SM3_T32_28 "0xa7a879d8"
#define SM3_T32_29 "0x4f50f3b1"
#define SM3_T32_30 "0x9ea1e762"
#define SM3_T32_31 "0x3d43cec5"
#define SM3_T32_32 "0x7a879d8a"
#define SM3_T32_33 "0xf50f3b14"
#define SM3_T32_34 "0xea1e7629"
#define SM3_T32_35 "0xd43cec53"
#define SM3_T32_36 "0xa879d8a7"
#define SM3_T32_37 "0x50f3b14f"
#define SM3_T32_38 "0xa1e7629e"
#define SM3_T32_39 "0x43cec53d"
#define SM3_T32_40 "0x879d8a7a"
#define SM3_T32_41 "0x0f3b14f5"
#define SM3_T32_42 "0x1e7629ea"
#define SM3_T32_43 "0x3cec53d4"
#define SM3_T32_44 "0x79d8a7a8"
#define SM3_T32_45 "0xf3b14f50"
#define SM3_T32_46 "0xe7629ea1"
#define SM3_T32_47 "0xcec53d43"
#define SM3_T32_48 "0x9d8a7a87"
#define SM3_T32_49 "0x3b14f50f"
#define SM3_T32_50 "0x7629ea1e"
#define SM3_T32_51 "0xec53d43c"
#define SM3_T32_52 "0xd8a7a879"
#define SM3_T32_53 "0xb14f50f3"
#define SM3_T32_54 "0x629ea1e7"
#define SM3_T32_55 "0xc53d43ce"
#define SM3_T32_56 "0x8a7a879d"
#define SM3_T32_57 "0x14f50f3b"
#define SM3_T32_58 "0x29ea1e76"
#define SM3_T32_59 "0x53d43cec"
#define SM3_T32_60 "0xa7a879d8"
#define SM3_T32_61 "0x4f50f3b1"
#define SM3_T32_62 "0x9ea1e762"
#define SM3_T32_63 "0x3d43cec5"
constexpr uint32_t HexLiteral(const char* s) {
  uint32_t v = 0;
  for (s += 2; *s; ++s) v = v * 16 + static_cast<uint32_t>(*s <= '9' ? *s - '0' : *s - 'a' + 10);
  return v;
}
#define SM3_T32_OK(j) (HexLiteral(SM3_T32_##j) == kT.t[j])
static_assert(SM3_T32_OK(0) &&
                  SM3_T32_OK(1) &&
                  SM3_T32_OK(2) &&
                  SM3_T32_OK(3) &&
                  SM3_T32_OK(4) &&
                  SM3_T32_OK(5) &&
                  SM3_T32_OK(6) &&
                  SM3_T32_OK(7) &&
                  SM3_T32_OK(8) &&
                  SM3_T32_OK(9) &&
                  SM3_T32_OK(10) &&
                  SM3_T32_OK(11) &&
                  SM3_T32_OK(12) &&
                  SM3_T32_OK(13) &&
                  SM3_T32_OK(14) &&
                  SM3_T32_OK(15) &&
                  SM3_T32_OK(16) &&
                  SM3_T32_OK(17) &&
                  SM3_T32_OK(18) &&
                  SM3_T32_OK(19) &&
                  SM3_T32_OK(20) &&
                  SM3_T32_OK(21) &&
                  SM3_T32_OK(22) &&
                  SM3_T32_OK(23) &&
                  SM3_T32_OK(24) &&
                  SM3_T32_OK(25) &&
                  SM3_T32_OK(26) &&
                  SM3_T32_OK(27) &&
                  SM3_T32_OK(28) &&
                  SM3_T32_OK(29) &&
                  SM3_T32_OK(30) &&
                  SM3_T32_OK(31) &&
                  SM3_T32_OK(32) &&
                  SM3_T32_OK(33) &&
                  SM3_T32_OK(34) &&
                  SM3_T32_OK(35) &&
                  SM3_T32_OK(36) &&
                  SM3_T32_OK(37) &&
                  SM3_T32_OK(38) &&
                  SM3_T32_OK(39) &&
                  SM3_T32_OK(40) &&
                  SM3_T32_OK(41) &&
                  SM3_T32_OK(42) &&
                  SM3_T32_OK(43) &&
                  SM3_T32_OK(44) &&
                  SM3_T32_OK(45) &&
                  SM3_T32_OK(46) &&
                  SM3_T32_OK(47) &&
                  SM3_T32_OK(48) &&
                  SM3_T32_OK(49) &&
                  SM3_T32_OK(50) &&
                  SM3_T32_OK(51) &&
                  SM3_T32_OK(52) &&
                  SM3_T32_OK(53) &&
                  SM3_T32_OK(54) &&
                  SM3_T32_OK(55) &&
                  SM3_T32_OK(56) &&
                  SM3_T32_OK(57) &&
                  SM3_T32_OK(58) &&
                  SM3_T32_OK(59) &&
                  SM3_T32_OK(60) &&
                  SM3_T32_OK(61) &&
                  SM3_T32_OK(62) &&
                  SM3_T32_OK(63),
              "round constants of the assembly");
#undef SM3_T32_OK

// W'[j] lies this many bytes after W[j] in Expanded.
#define SM3_WP32 "2304"
static_assert(offsetof(Expanded, wp) - offsetof(Expanded, w) == 2304, "offset of W' in the assembly");

// Registers and slots of an even and an odd round: A, B, E, F, then C, D, G, H.
#define SM3_REVEN "%%eax", "%%ebx", "%%ecx", "%%edx", "0(%%esp)", "4(%%esp)", "8(%%esp)", "12(%%esp)"
#define SM3_RODD "%%ebx", "%%eax", "%%edx", "%%ecx", "4(%%esp)", "0(%%esp)", "12(%%esp)", "8(%%esp)"

// FF(A, B, C) into B (rol(B, 9) is already in esi): XOR, and the majority as
// (B & C) | (A & (B | C)), with edi as scratch.
#define SM3_A32_FF0(A, B, C) "xorl " A ", " B "\n\txorl " C ", " B "\n\t"
#define SM3_A32_FF1(A, B, C)                                                                   \
  "movl " C ", %%edi\n\torl " B ", %%edi\n\tandl " A ", %%edi\n\tandl " C ", " B "\n\t" \
  "orl %%edi, " B "\n\t"
// GG(E, F, G) + H + W[j] into F (rol(F, 19) is already in esi and goes to H's slot
// once H is read). (E & F) and (~E & G) have no bit in common: the choice is their sum.
#define SM3_A32_GG0(j, E, F, G, H)                                                           \
  "xorl " E ", " F "\n\txorl " G ", " F "\n\taddl " H ", " F "\n\tmovl %%esi, " H "\n\t" \
  "addl (32*" #j ")(%%ebp), " F "\n\t"
#define SM3_A32_GG1(j, E, F, G, H)                                                            \
  "andl " E ", " F "\n\taddl " H ", " F "\n\tmovl %%esi, " H "\n\tandn " G ", " E ", %%esi\n\t" \
  "addl (32*" #j ")(%%ebp), %%esi\n\taddl %%esi, " F "\n\t"

#define SM3_R32(j, R, T, FF, GG) SM3_R32_(j, T, FF, GG, R)
// Eight rounds (an even and an odd one four times), then step k of the next
// group's expansion.
#define SM3_R32_8(FF, GG, j0, j1, j2, j3, j4, j5, j6, j7, k)                                        \
  SM3_R32(j0, SM3_REVEN, SM3_T32_##j0, FF, GG) SM3_R32(j1, SM3_RODD, SM3_T32_##j1, FF, GG)          \
  SM3_R32(j2, SM3_REVEN, SM3_T32_##j2, FF, GG) SM3_R32(j3, SM3_RODD, SM3_T32_##j3, FF, GG)          \
  SM3_R32(j4, SM3_REVEN, SM3_T32_##j4, FF, GG) SM3_R32(j5, SM3_RODD, SM3_T32_##j5, FF, GG)          \
  SM3_R32(j6, SM3_REVEN, SM3_T32_##j6, FF, GG) SM3_R32(j7, SM3_RODD, SM3_T32_##j7, FF, GG) SM3_S32(k)
// GG with H and W first, then FF with D and W', then SS1 and SS2, which finish TT1
// and TT2, then P0: of the orders the registers allow, the one that ran fastest.
#define SM3_R32_(j, T, FF, GG, A, B, E, F, C, D, G, H)                                    \
  "rorx $13, " F ", %%esi\n\t" GG(j, E, F, G, H)             /* esi: next G */          \
  "rorx $23, " B ", %%esi\n\t" FF(A, B, C)                   /* esi: next C */          \
  "addl " D ", " B "\n\t"                                                                 \
  "movl %%esi, " D "\n\t"                                                                 \
  "addl (32*" #j "+" SM3_WP32 ")(%%ebp), " B "\n\t"                                       \
  "rorx $20, " A ", %%esi\n\t"                               /* a12 */                  \
  "leal " T "(%%esi), %%edi\n\t"                                                          \
  "addl " E ", %%edi\n\t"                                                                 \
  "rorx $25, %%edi, %%edi\n\t"                               /* ss1 */                  \
  "xorl %%edi, %%esi\n\t"                                    /* ss2 */                  \
  "addl %%esi, " B "\n\t"                                    /* next A = tt1 */         \
  "addl %%edi, " F "\n\t"                                    /* tt2 */                  \
  "rorx $23, " F ", %%edi\n\t"                                                            \
  "xorl " F ", %%edi\n\t"                                                                 \
  "rorx $15, " F ", " F "\n\t"                                                            \
  "xorl %%edi, " F "\n\t"                                    /* next E = P0(tt2) */

// One word of the next group's expansion (ExpandWordAt), for the word k of this
// block's share: the base is in the frame (0 when there is no next group).
#define SM3_S32(k) SM3_S32_("(32*" #k)
#define SM3_S32_(K)                                                                    \
  "movl 16(%%esp), %%esi\n\t"                                                          \
  "testl %%esi, %%esi\n\t"                                                             \
  "jz 1f\n\t"                                                                          \
  "vmovdqu " K "-96)(%%esi), %%ymm1\n\t"                                               \
  "vpslld $15, %%ymm1, %%ymm2\n\tvpsrld $17, %%ymm1, %%ymm1\n\tvpor %%ymm2, %%ymm1, %%ymm1\n\t" \
  "vpxor " K "-512)(%%esi), %%ymm1, %%ymm1\n\t"                                        \
  "vpxor " K "-288)(%%esi), %%ymm1, %%ymm0\n\t"                                        \
  "vpslld $15, %%ymm0, %%ymm1\n\tvpsrld $17, %%ymm0, %%ymm2\n\tvpor %%ymm2, %%ymm1, %%ymm1\n\t" \
  "vpslld $23, %%ymm0, %%ymm2\n\tvpsrld $9, %%ymm0, %%ymm3\n\tvpor %%ymm3, %%ymm2, %%ymm2\n\t"  \
  "vpxor %%ymm1, %%ymm0, %%ymm0\n\tvpxor %%ymm2, %%ymm0, %%ymm0\n\t"                  \
  "vmovdqu " K "-416)(%%esi), %%ymm1\n\t"                                              \
  "vpslld $7, %%ymm1, %%ymm2\n\tvpsrld $25, %%ymm1, %%ymm1\n\tvpor %%ymm2, %%ymm1, %%ymm1\n\t" \
  "vpxor %%ymm1, %%ymm0, %%ymm0\n\t"                                                   \
  "vpxor " K "-192)(%%esi), %%ymm0, %%ymm0\n\t"                                        \
  "vmovdqu %%ymm0, " K ")(%%esi)\n\t"                                                  \
  "vpxor " K "-128)(%%esi), %%ymm0, %%ymm0\n\t"                                        \
  "vmovdqu %%ymm0, " K "-128+" SM3_WP32 ")(%%esi)\n\t"                               \
  "1:\n\t"

// The rounds of one block over expanded words (w points at the block's lane);
// next is where the eight words of the next group's expansion that go with this
// block start (null when there is none).
void RoundsBlock32(uint32_t* v, const uint32_t* w, void* next) {
  __asm__ volatile(
      "movl %[v], %%eax\n\t"
      "movl %[w], %%ecx\n\t"
      "movl %[n], %%edx\n\t"
      "pushl %%ebp\n\t"
      "subl $24, %%esp\n\t"
      "movl %%ecx, %%ebp\n\t"
      "movl %%eax, 20(%%esp)\n\t"
      "movl %%edx, 16(%%esp)\n\t"
      "movl 8(%%eax), %%esi\n\tmovl %%esi, 0(%%esp)\n\t"
      "movl 12(%%eax), %%esi\n\tmovl %%esi, 4(%%esp)\n\t"
      "movl 24(%%eax), %%esi\n\tmovl %%esi, 8(%%esp)\n\t"
      "movl 28(%%eax), %%esi\n\tmovl %%esi, 12(%%esp)\n\t"
      "movl 4(%%eax), %%ebx\n\tmovl 16(%%eax), %%ecx\n\tmovl 20(%%eax), %%edx\n\tmovl 0(%%eax), %%eax\n\t"
      SM3_R32_8(SM3_A32_FF0, SM3_A32_GG0, 0, 1, 2, 3, 4, 5, 6, 7, 0)
      SM3_R32_8(SM3_A32_FF0, SM3_A32_GG0, 8, 9, 10, 11, 12, 13, 14, 15, 1)
      SM3_R32_8(SM3_A32_FF1, SM3_A32_GG1, 16, 17, 18, 19, 20, 21, 22, 23, 2)
      SM3_R32_8(SM3_A32_FF1, SM3_A32_GG1, 24, 25, 26, 27, 28, 29, 30, 31, 3)
      SM3_R32_8(SM3_A32_FF1, SM3_A32_GG1, 32, 33, 34, 35, 36, 37, 38, 39, 4)
      SM3_R32_8(SM3_A32_FF1, SM3_A32_GG1, 40, 41, 42, 43, 44, 45, 46, 47, 5)
      SM3_R32_8(SM3_A32_FF1, SM3_A32_GG1, 48, 49, 50, 51, 52, 53, 54, 55, 6)
      SM3_R32_8(SM3_A32_FF1, SM3_A32_GG1, 56, 57, 58, 59, 60, 61, 62, 63, 7)
      "movl 20(%%esp), %%ebp\n\t"
      "xorl %%eax, 0(%%ebp)\n\txorl %%ebx, 4(%%ebp)\n\txorl %%ecx, 16(%%ebp)\n\txorl %%edx, 20(%%ebp)\n\t"
      "movl 0(%%esp), %%esi\n\txorl %%esi, 8(%%ebp)\n\t"
      "movl 4(%%esp), %%esi\n\txorl %%esi, 12(%%ebp)\n\t"
      "movl 8(%%esp), %%esi\n\txorl %%esi, 24(%%ebp)\n\t"
      "movl 12(%%esp), %%esi\n\txorl %%esi, 28(%%ebp)\n\t"
      "addl $24, %%esp\n\t"
      "popl %%ebp"
      :
      : [v] "m"(v), [w] "m"(w), [n] "m"(next)
      // No vzeroupper at the end: it would clear the upper halves of vector
      // registers the compiler may keep live across this statement (only four are
      // declared), and the caller is compiled for AVX, so there is no transition to
      // spare.
      : "eax", "ebx", "ecx", "edx", "esi", "edi", "xmm0", "xmm1", "xmm2", "xmm3", "cc", "memory");
}
#endif  // __i386__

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
      for (int b = 0; b < kLanes; ++b) {
#if defined(__i386__)
        RoundsBlock32(v, x[cur].w + b, more && b < 7 ? nw + 8 * b : nullptr);
#else
        __m256i* nwp = reinterpret_cast<__m256i*>(nx->wp) + 16;
        RoundsBody(v, x[cur].w + b, x[cur].wp + b, NextWords{nw + 8 * b, nwp + 8 * b, more && b < 7});
#endif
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

namespace algo {

Sm3::Sm3() { std::memcpy(v_, kIV, sizeof v_); }

void Sm3::Update(const unsigned char* data, size_t n) {
  if (n == 0) return;
  total_ += n;
  if (used_) {
    const size_t take = n < 64 - used_ ? n : 64 - used_;
    std::memcpy(buf_ + used_, data, take);
    used_ += take, data += take, n -= take;
    if (used_ < 64) return;
    PickCompress()(v_, buf_, 1);
    used_ = 0;
  }
  // Whole blocks straight from the caller's buffer.
  const size_t full = n / 64;
  if (full) PickCompress()(v_, data, full);
  data += full * 64, n -= full * 64;
  if (n) std::memcpy(buf_, data, n);
  used_ = n;
}

void Sm3::Final(unsigned char digest[32]) {
  // The last one or two blocks: the rest of the message, 0x80, zeros and the
  // 64-bit big-endian length in bits.
  unsigned char tail[128];
  std::memset(tail, 0, sizeof tail);
  if (used_) std::memcpy(tail, buf_, used_);
  tail[used_] = 0x80;
  const size_t tailBlocks = used_ > 55 ? 2 : 1;
  unsigned char* lengthField = tail + tailBlocks * 64 - 8;
  const uint64_t bits = total_ << 3;
  StoreBE(lengthField, static_cast<uint32_t>(bits >> 32));
  StoreBE(lengthField + 4, static_cast<uint32_t>(bits));
  PickCompress()(v_, tail, tailBlocks);
  for (int i = 0; i < 8; ++i) StoreBE(digest + 4 * i, v_[i]);
  // The message may be a secret (a shared point of an encryption).
  ruv::SecureZero(tail, sizeof tail);
  ruv::SecureZero(buf_, sizeof buf_);
  std::memcpy(v_, kIV, sizeof v_);
  used_ = 0;
  total_ = 0;
}

}  // namespace algo

bool Sm3Hash(const unsigned char* data, unsigned int length, unsigned char* digest) {
  algo::Sm3 h;
  h.Update(data, length);
  h.Final(digest);
  return true;
}
