// SM4 (GB/T 32907): the block function over many blocks (ECB, CBC decryption) and
// one block at a time (CBC encryption).
//
// Portable path: four tables of 256 words fold the S-box and the linear map L
// together (one lookup per byte of a round's input), and two blocks run side by
// side so that their table lookups overlap.
//
// x86 (32-bit and 64-bit): the SM4 S-box is the field inverse between two affine
// maps over GF(2). Blocks share vectors, one 32-bit word of each per lane, and
// several groups of them run side by side:
// - GFNI with AVX-512: sixteen blocks per vector, the S-box in two instructions and
//   the linear map in rotations and three-way XORs;
// - GFNI with AVX2: eight blocks per vector (four for the last few);
// - VAES, for processors without GFNI: AESENCLAST does the inversion and 4-bit
//   table lookups the affine maps, eight blocks per vector;
// - AES-NI and AVX: the same, four blocks per vector.
#include <cstring>

#include "algo/algo.h"
#include "common/bytes.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define RUV_SM4_X86 1
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 headers start some results from a deliberately undefined vector.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace {

constexpr uint8_t kSbox[256] = {
    0xD6, 0x90, 0xE9, 0xFE, 0xCC, 0xE1, 0x3D, 0xB7, 0x16, 0xB6, 0x14, 0xC2, 0x28, 0xFB, 0x2C, 0x05,
    0x2B, 0x67, 0x9A, 0x76, 0x2A, 0xBE, 0x04, 0xC3, 0xAA, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9C, 0x42, 0x50, 0xF4, 0x91, 0xEF, 0x98, 0x7A, 0x33, 0x54, 0x0B, 0x43, 0xED, 0xCF, 0xAC, 0x62,
    0xE4, 0xB3, 0x1C, 0xA9, 0xC9, 0x08, 0xE8, 0x95, 0x80, 0xDF, 0x94, 0xFA, 0x75, 0x8F, 0x3F, 0xA6,
    0x47, 0x07, 0xA7, 0xFC, 0xF3, 0x73, 0x17, 0xBA, 0x83, 0x59, 0x3C, 0x19, 0xE6, 0x85, 0x4F, 0xA8,
    0x68, 0x6B, 0x81, 0xB2, 0x71, 0x64, 0xDA, 0x8B, 0xF8, 0xEB, 0x0F, 0x4B, 0x70, 0x56, 0x9D, 0x35,
    0x1E, 0x24, 0x0E, 0x5E, 0x63, 0x58, 0xD1, 0xA2, 0x25, 0x22, 0x7C, 0x3B, 0x01, 0x21, 0x78, 0x87,
    0xD4, 0x00, 0x46, 0x57, 0x9F, 0xD3, 0x27, 0x52, 0x4C, 0x36, 0x02, 0xE7, 0xA0, 0xC4, 0xC8, 0x9E,
    0xEA, 0xBF, 0x8A, 0xD2, 0x40, 0xC7, 0x38, 0xB5, 0xA3, 0xF7, 0xF2, 0xCE, 0xF9, 0x61, 0x15, 0xA1,
    0xE0, 0xAE, 0x5D, 0xA4, 0x9B, 0x34, 0x1A, 0x55, 0xAD, 0x93, 0x32, 0x30, 0xF5, 0x8C, 0xB1, 0xE3,
    0x1D, 0xF6, 0xE2, 0x2E, 0x82, 0x66, 0xCA, 0x60, 0xC0, 0x29, 0x23, 0xAB, 0x0D, 0x53, 0x4E, 0x6F,
    0xD5, 0xDB, 0x37, 0x45, 0xDE, 0xFD, 0x8E, 0x2F, 0x03, 0xFF, 0x6A, 0x72, 0x6D, 0x6C, 0x5B, 0x51,
    0x8D, 0x1B, 0xAF, 0x92, 0xBB, 0xDD, 0xBC, 0x7F, 0x11, 0xD9, 0x5C, 0x41, 0x1F, 0x10, 0x5A, 0xD8,
    0x0A, 0xC1, 0x31, 0x88, 0xA5, 0xCD, 0x7B, 0xBD, 0x2D, 0x74, 0xD0, 0x12, 0xB8, 0xE5, 0xB4, 0xB0,
    0x89, 0x69, 0x97, 0x4A, 0x0C, 0x96, 0x77, 0x7E, 0x65, 0xB9, 0xF1, 0x09, 0xC5, 0x6E, 0xC6, 0x84,
    0x18, 0xF0, 0x7D, 0xEC, 0x3A, 0xDC, 0x4D, 0x20, 0x79, 0xEE, 0x5F, 0x3E, 0xD7, 0xCB, 0x39, 0x48,
};

constexpr uint32_t kFK[4] = {0xA3B1BAC6u, 0x56AA3350u, 0x677D9197u, 0xB27022DCu};

constexpr uint32_t RolC(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t LinearL(uint32_t b) {
  return b ^ RolC(b, 2) ^ RolC(b, 10) ^ RolC(b, 18) ^ RolC(b, 24);
}

// Tables of S-box and L together: t[k][x] = L(S(x) placed in byte k, counted from
// the most significant). Also the key schedule constants CK.
struct Tables {
  uint32_t t[4][256];
  uint32_t ck[32];
  constexpr Tables() : t(), ck() {
    for (unsigned x = 0; x < 256; ++x) {
      for (unsigned k = 0; k < 4; ++k) t[k][x] = LinearL(uint32_t(kSbox[x]) << (24 - 8 * k));
    }
    for (unsigned i = 0; i < 32; ++i) {
      uint32_t v = 0;
      for (unsigned j = 0; j < 4; ++j) v = (v << 8) | (((4 * i + j) * 7) & 0xFF);
      ck[i] = v;
    }
  }
};
constexpr Tables kTab{};

using ruv::LoadBE;
using ruv::StoreBE;

inline uint32_t Rol(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// The S-box applied to each byte of a word.
inline uint32_t Tau(uint32_t a) {
  return (uint32_t(kSbox[a >> 24]) << 24) | (uint32_t(kSbox[(a >> 16) & 0xFF]) << 16) |
         (uint32_t(kSbox[(a >> 8) & 0xFF]) << 8) | uint32_t(kSbox[a & 0xFF]);
}

void ExpandKey(const unsigned char* key, uint32_t* rk) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = LoadBE(key + 4 * i) ^ kFK[i];
  for (int i = 0; i < 32; ++i) {
    const uint32_t b = Tau(k[1] ^ k[2] ^ k[3] ^ kTab.ck[i]);
    const uint32_t next = k[0] ^ b ^ Rol(b, 13) ^ Rol(b, 23);
    rk[i] = next;
    k[0] = k[1];
    k[1] = k[2];
    k[2] = k[3];
    k[3] = next;
  }
}

inline uint32_t T(uint32_t u) {
  return kTab.t[0][u >> 24] ^ kTab.t[1][(u >> 16) & 0xFF] ^ kTab.t[2][(u >> 8) & 0xFF] ^ kTab.t[3][u & 0xFF];
}

// Two blocks side by side (plain variables, so that the compiler keeps them in
// registers rather than packing them into vectors), 32 rounds, output words in
// reverse order.
#define SM4_ROUND2(r, x0, x1, x2, x3, y0, y1, y2, y3) \
  do {                                              \
    x0 ^= T(x1 ^ x2 ^ x3 ^ rk[r]);                  \
    y0 ^= T(y1 ^ y2 ^ y3 ^ rk[r]);                  \
  } while (0)

void EncryptPair(const uint32_t* rk, const unsigned char* in, unsigned char* out) {
  uint32_t a0 = LoadBE(in), a1 = LoadBE(in + 4), a2 = LoadBE(in + 8), a3 = LoadBE(in + 12);
  uint32_t b0 = LoadBE(in + 16), b1 = LoadBE(in + 20), b2 = LoadBE(in + 24), b3 = LoadBE(in + 28);
  for (int r = 0; r < 32; r += 4) {
    SM4_ROUND2(r, a0, a1, a2, a3, b0, b1, b2, b3);
    SM4_ROUND2(r + 1, a1, a2, a3, a0, b1, b2, b3, b0);
    SM4_ROUND2(r + 2, a2, a3, a0, a1, b2, b3, b0, b1);
    SM4_ROUND2(r + 3, a3, a0, a1, a2, b3, b0, b1, b2);
  }
  StoreBE(out, a3), StoreBE(out + 4, a2), StoreBE(out + 8, a1), StoreBE(out + 12, a0);
  StoreBE(out + 16, b3), StoreBE(out + 20, b2), StoreBE(out + 24, b1), StoreBE(out + 28, b0);
}

void EncryptOne(const uint32_t* rk, const unsigned char* in, unsigned char* out) {
  uint32_t a0 = LoadBE(in), a1 = LoadBE(in + 4), a2 = LoadBE(in + 8), a3 = LoadBE(in + 12);
  for (int r = 0; r < 32; r += 4) {
    a0 ^= T(a1 ^ a2 ^ a3 ^ rk[r]);
    a1 ^= T(a2 ^ a3 ^ a0 ^ rk[r + 1]);
    a2 ^= T(a3 ^ a0 ^ a1 ^ rk[r + 2]);
    a3 ^= T(a0 ^ a1 ^ a2 ^ rk[r + 3]);
  }
  StoreBE(out, a3), StoreBE(out + 4, a2), StoreBE(out + 8, a1), StoreBE(out + 12, a0);
}

void EncryptPortable(const uint32_t* rk, const unsigned char* in, unsigned char* out, size_t blocks) {
  for (; blocks >= 2; blocks -= 2, in += 32, out += 32) EncryptPair(rk, in, out);
  if (blocks) EncryptOne(rk, in, out);
}



#ifdef RUV_SM4_X86

// ---- The S-box as AES inverse between two affine maps --------------------------------
//
// The fields of 256 elements of SM4 and AES are isomorphic, so the SM4 S-box is
// S(x) = A2 * inv(A1 * x + c1) + c2, with inv() the inverse in the AES field and
// A1, A2 matrices over GF(2). GFNI does each half in one instruction
// (gf2p8affineqb, gf2p8affineinvqb); with AES-NI, AESENCLAST does the inversion
// (and the AES affine map, folded into the post map) and 4-bit table lookups do
// the maps.

// The matrices as gf2p8affineqb reads them (byte 7 - i: the input bits of output bit i).
constexpr uint64_t kPreMatrix = 0x4C287DB91A22505Dull;
constexpr int kPreConstant = 0x3E;
constexpr uint64_t kPostMatrix = 0xF3AB34A974A6B589ull;
constexpr int kPostConstant = 0xD3;

// A 16-byte table repeated in both halves of a 256-bit vector: a constant that a
// 256-bit instruction can take from memory.
struct alignas(32) Wide {
  uint8_t b[32];
};
constexpr Wide Twice(const uint8_t (&v)[16]) {
  Wide w{};
  for (int i = 0; i < 32; ++i) w.b[i] = v[i & 15];
  return w;
}

// The affine maps around the AES S-box, split by nibble: S(x) = Post(AesSbox(Pre(x))),
// Pre(x) = kPreLo[x & 15] ^ kPreHi[x >> 4], the same for Post.
constexpr uint8_t kPreLo[16] = {0x3E, 0xB2, 0x0E, 0x82, 0xBB, 0x37, 0x8B, 0x07,
                                0xA1, 0x2D, 0x91, 0x1D, 0x24, 0xA8, 0x14, 0x98};
constexpr uint8_t kPreHi[16] = {0x00, 0xDC, 0x2E, 0xF2, 0xC5, 0x19, 0xEB, 0x37,
                                0x08, 0xD4, 0x26, 0xFA, 0xCD, 0x11, 0xE3, 0x3F};
constexpr uint8_t kPostLo[16] = {0x6C, 0xD4, 0xA6, 0x1E, 0x52, 0xEA, 0x98, 0x20,
                                 0x0B, 0xB3, 0xC1, 0x79, 0x35, 0x8D, 0xFF, 0x47};
constexpr uint8_t kPostHi[16] = {0x00, 0xE0, 0x50, 0xB0, 0x9D, 0x7D, 0xCD, 0x2D,
                                 0xC0, 0x20, 0x90, 0x70, 0x5D, 0xBD, 0x0D, 0xED};
// AESENCLAST also shifts the rows of the AES state; this byte order undoes that.
constexpr uint8_t kInvShiftRows[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};
// Rotations of each 32-bit lane by 8, 16 and 24 bits, and the byte swap of each lane.
constexpr uint8_t kRol8[16] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
constexpr uint8_t kRol16[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
constexpr uint8_t kRol24[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};
constexpr uint8_t kBswap32[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
constexpr uint8_t kNibble[16] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15};

constexpr Wide kWPreLo = Twice(kPreLo), kWPreHi = Twice(kPreHi), kWPostLo = Twice(kPostLo),
               kWPostHi = Twice(kPostHi), kWInvShiftRows = Twice(kInvShiftRows), kWRol8 = Twice(kRol8),
               kWRol16 = Twice(kRol16), kWRol24 = Twice(kRol24), kWBswap32 = Twice(kBswap32),
               kWNibble = Twice(kNibble);

// The loops over the groups must unroll, so that the state stays in registers.
#if defined(__GNUC__) && !defined(__clang__)
#define SM4_UNROLL _Pragma("GCC unroll 4")
#else
#define SM4_UNROLL
#endif

#define SM4_AVX __attribute__((target("avx")))
#define SM4_AESNI __attribute__((target("aes,avx")))
#define SM4_VAES __attribute__((target("vaes,avx2,aes")))
#define SM4_GFNI256 __attribute__((target("gfni,avx2")))
#define SM4_GFNI512 __attribute__((target("gfni,avx512f,avx512bw,avx512vl,avx2")))

// Groups of blocks that run side by side, so that the latency of a round's chain is
// hidden. More groups than the registers hold (sixteen vector registers, 32 with
// AVX-512, eight in a 32-bit process) still win: the spilled state goes through the
// first-level cache while the other groups compute (measured in both kinds of
// process).
constexpr int kGroups256 = 2;
constexpr int kGroupsVaes = 4;
constexpr int kGroups512 = 4;

SM4_AVX inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
SM4_AVX inline __m128i Load16(const Wide& w) { return _mm_load_si128(reinterpret_cast<const __m128i*>(w.b)); }
SM4_AVX inline __m256i Load32(const Wide& w) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(w.b)); }

// Four blocks -> word k of each in x[k] (big-endian words, as the cipher reads them).
SM4_AVX inline void LoadGroup(const unsigned char* in, __m128i x[4]) {
  const __m128i bswap = Load16(kWBswap32);
  const __m128i b0 = _mm_shuffle_epi8(Load16(in), bswap);
  const __m128i b1 = _mm_shuffle_epi8(Load16(in + 16), bswap);
  const __m128i b2 = _mm_shuffle_epi8(Load16(in + 32), bswap);
  const __m128i b3 = _mm_shuffle_epi8(Load16(in + 48), bswap);
  const __m128i t0 = _mm_unpacklo_epi32(b0, b1), t1 = _mm_unpackhi_epi32(b0, b1);
  const __m128i t2 = _mm_unpacklo_epi32(b2, b3), t3 = _mm_unpackhi_epi32(b2, b3);
  x[0] = _mm_unpacklo_epi64(t0, t2);
  x[1] = _mm_unpackhi_epi64(t0, t2);
  x[2] = _mm_unpacklo_epi64(t1, t3);
  x[3] = _mm_unpackhi_epi64(t1, t3);
}

// The output blocks are the words in reverse order: x3 x2 x1 x0.
SM4_AVX inline void StoreGroup(const __m128i x[4], unsigned char* out) {
  const __m128i bswap = Load16(kWBswap32);
  const __m128i t0 = _mm_unpacklo_epi32(x[3], x[2]), t1 = _mm_unpackhi_epi32(x[3], x[2]);
  const __m128i t2 = _mm_unpacklo_epi32(x[1], x[0]), t3 = _mm_unpackhi_epi32(x[1], x[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(_mm_unpacklo_epi64(t0, t2), bswap));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(_mm_unpackhi_epi64(t0, t2), bswap));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_shuffle_epi8(_mm_unpacklo_epi64(t1, t3), bswap));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_shuffle_epi8(_mm_unpackhi_epi64(t1, t3), bswap));
}

// Eight blocks: blocks 0-3 in the low halves, 4-7 in the high halves.
__attribute__((target("avx2"))) inline void LoadWide(const unsigned char* in, __m256i x[4]) {
  __m128i lo[4], hi[4];
  LoadGroup(in, lo);
  LoadGroup(in + 64, hi);
  for (int k = 0; k < 4; ++k) x[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo[k]), hi[k], 1);
}

__attribute__((target("avx2"))) inline void StoreWide(const __m256i x[4], unsigned char* out) {
  __m128i lo[4], hi[4];
  for (int k = 0; k < 4; ++k) {
    lo[k] = _mm256_castsi256_si128(x[k]);
    hi[k] = _mm256_extracti128_si256(x[k], 1);
  }
  StoreGroup(lo, out);
  StoreGroup(hi, out + 64);
}

// ---- AES-NI: four blocks per 128-bit vector -------------------------------------------

// T = L(S(.)) on the four words of a vector.
struct SimdRound {
  __m128i preLo, preHi, postLo, postHi, nibble, invShiftRows, rol8, rol16, rol24;

  SM4_AESNI SimdRound()
      : preLo(Load16(kWPreLo)), preHi(Load16(kWPreHi)), postLo(Load16(kWPostLo)), postHi(Load16(kWPostHi)),
        nibble(Load16(kWNibble)), invShiftRows(Load16(kWInvShiftRows)), rol8(Load16(kWRol8)),
        rol16(Load16(kWRol16)), rol24(Load16(kWRol24)) {}

  SM4_AESNI inline __m128i Affine(__m128i x, __m128i lo, __m128i hi) const {
    const __m128i l = _mm_and_si128(x, nibble);
    const __m128i h = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    return _mm_xor_si128(_mm_shuffle_epi8(lo, l), _mm_shuffle_epi8(hi, h));
  }

  SM4_AESNI inline __m128i T(__m128i x) const {
    x = _mm_shuffle_epi8(Affine(x, preLo, preHi), invShiftRows);
    x = _mm_aesenclast_si128(x, _mm_setzero_si128());
    const __m128i s = Affine(x, postLo, postHi);
    // L(s) = s ^ (s <<< 24) ^ ((s ^ (s <<< 8) ^ (s <<< 16)) <<< 2)
    const __m128i m = _mm_xor_si128(_mm_xor_si128(s, _mm_shuffle_epi8(s, rol8)), _mm_shuffle_epi8(s, rol16));
    const __m128i m2 = _mm_or_si128(_mm_slli_epi32(m, 2), _mm_srli_epi32(m, 30));
    return _mm_xor_si128(_mm_xor_si128(s, _mm_shuffle_epi8(s, rol24)), m2);
  }
};

#define SM4_SIMD_ROUND(x0, x1, x2, x3, key) \
  x0 = _mm_xor_si128(x0, r.T(_mm_xor_si128(_mm_xor_si128(x1, x2), _mm_xor_si128(x3, key))))

// G groups of four blocks side by side, their rounds interleaved.
template <int G>
SM4_AESNI void EncryptAesni(const uint32_t* rk, const unsigned char* in, unsigned char* out, size_t blocks) {
  const SimdRound r;
  for (; blocks >= 4 * G; blocks -= 4 * G, in += 64 * G, out += 64 * G) {
    __m128i x[G][4];
    SM4_UNROLL for (int g = 0; g < G; ++g) LoadGroup(in + 64 * g, x[g]);
    for (int i = 0; i < 32; i += 4) {
      const __m128i k0 = _mm_set1_epi32(static_cast<int>(rk[i]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_SIMD_ROUND(x[g][0], x[g][1], x[g][2], x[g][3], k0);
      const __m128i k1 = _mm_set1_epi32(static_cast<int>(rk[i + 1]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_SIMD_ROUND(x[g][1], x[g][2], x[g][3], x[g][0], k1);
      const __m128i k2 = _mm_set1_epi32(static_cast<int>(rk[i + 2]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_SIMD_ROUND(x[g][2], x[g][3], x[g][0], x[g][1], k2);
      const __m128i k3 = _mm_set1_epi32(static_cast<int>(rk[i + 3]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_SIMD_ROUND(x[g][3], x[g][0], x[g][1], x[g][2], k3);
    }
    SM4_UNROLL for (int g = 0; g < G; ++g) StoreGroup(x[g], out + 64 * g);
  }
  if constexpr (G > 1) {
    EncryptAesni<1>(rk, in, out, blocks);
  } else {
    EncryptPortable(rk, in, out, blocks);
  }
}

// ---- VAES: the same on 256-bit vectors, eight blocks per vector --------------------
//
// For processors with VAES but without GFNI. The constants are read from memory in
// every round rather than held in registers: nine constant vectors would leave
// the state no room, and a load from the first-level cache costs less than the
// spills of state the register allocator makes then.

struct VaesConstants {
  Wide preLo, preHi, postLo, postHi, nibble, invShiftRows, rol8, rol16, rol24, zero;
};
constexpr VaesConstants kVaesConstants = {kWPreLo, kWPreHi, kWPostLo, kWPostHi, kWNibble,  kWInvShiftRows,
                                          kWRol8,  kWRol16, kWRol24,  Wide{}};

SM4_VAES inline __m256i WideAffine(__m256i x, const Wide& lo, const Wide& hi, const Wide& nibble) {
  const __m256i l = _mm256_and_si256(x, Load32(nibble));
  const __m256i h = _mm256_and_si256(_mm256_srli_epi16(x, 4), Load32(nibble));
  return _mm256_xor_si256(_mm256_shuffle_epi8(Load32(lo), l), _mm256_shuffle_epi8(Load32(hi), h));
}

// x0 ^= T(x1 ^ x2 ^ x3 ^ rk).
SM4_VAES inline __m256i VaesRound(__m256i x0, __m256i x1, __m256i x2, __m256i x3, __m256i key,
                                  const VaesConstants* c) {
  __m256i t = _mm256_xor_si256(_mm256_xor_si256(x1, x2), _mm256_xor_si256(x3, key));
  t = _mm256_shuffle_epi8(WideAffine(t, c->preLo, c->preHi, c->nibble), Load32(c->invShiftRows));
  t = _mm256_aesenclast_epi128(t, Load32(c->zero));
  const __m256i s = WideAffine(t, c->postLo, c->postHi, c->nibble);
  const __m256i m =
      _mm256_xor_si256(_mm256_xor_si256(s, _mm256_shuffle_epi8(s, Load32(c->rol8))), _mm256_shuffle_epi8(s, Load32(c->rol16)));
  const __m256i m2 = _mm256_or_si256(_mm256_slli_epi32(m, 2), _mm256_srli_epi32(m, 30));
  return _mm256_xor_si256(x0, _mm256_xor_si256(_mm256_xor_si256(s, _mm256_shuffle_epi8(s, Load32(c->rol24))), m2));
}

// The constants' address, hidden from the optimiser so that it reads them again.
#if defined(__GNUC__) || defined(__clang__)
#define SM4_FRESH(c) __asm__("" : "+r"(c))
#else
#define SM4_FRESH(c) (void)0
#endif

// Round i on word a of every group, the constants fresh for each.
#define SM4_VAES_ROUND(i, a, b, c_, d)                                   \
  do {                                                                  \
    const __m256i key = _mm256_set1_epi32(static_cast<int>(rk[i]));     \
    SM4_UNROLL for (int g = 0; g < G; ++g) {                            \
      const VaesConstants* c = &kVaesConstants;                         \
      SM4_FRESH(c);                                                     \
      x[g][a] = VaesRound(x[g][a], x[g][b], x[g][c_], x[g][d], key, c); \
    }                                                                   \
  } while (0)

// G groups of eight blocks side by side, then one group for the rest.
template <int G>
SM4_VAES void EncryptVaes(const uint32_t* rk, const unsigned char* in, unsigned char* out, size_t blocks) {
  for (; blocks >= 8 * G; blocks -= 8 * G, in += 128 * G, out += 128 * G) {
    __m256i x[G][4];
    SM4_UNROLL for (int g = 0; g < G; ++g) LoadWide(in + 128 * g, x[g]);
    for (int i = 0; i < 32; i += 4) {
      SM4_VAES_ROUND(i, 0, 1, 2, 3);
      SM4_VAES_ROUND(i + 1, 1, 2, 3, 0);
      SM4_VAES_ROUND(i + 2, 2, 3, 0, 1);
      SM4_VAES_ROUND(i + 3, 3, 0, 1, 2);
    }
    SM4_UNROLL for (int g = 0; g < G; ++g) StoreWide(x[g], out + 128 * g);
  }
  if constexpr (G > 1) {
    EncryptVaes<1>(rk, in, out, blocks);
  } else {
    EncryptAesni<1>(rk, in, out, blocks);
  }
}

// ---- GFNI with AVX2: eight blocks per 256-bit vector, four per 128-bit one -------------

// T = L(S(.)) with L(s) = s ^ (s <<< 24) ^ ((s ^ (s <<< 8) ^ (s <<< 16)) <<< 2), on
// four or eight words.
SM4_GFNI256 inline __m128i GfniT(__m128i t, __m128i rol8, __m128i rol16, __m128i rol24) {
  t = _mm_gf2p8affine_epi64_epi8(t, _mm_set1_epi64x(kPreMatrix), kPreConstant);
  const __m128i s = _mm_gf2p8affineinv_epi64_epi8(t, _mm_set1_epi64x(kPostMatrix), kPostConstant);
  const __m128i m = _mm_xor_si128(_mm_xor_si128(s, _mm_shuffle_epi8(s, rol8)), _mm_shuffle_epi8(s, rol16));
  const __m128i m2 = _mm_or_si128(_mm_slli_epi32(m, 2), _mm_srli_epi32(m, 30));
  return _mm_xor_si128(_mm_xor_si128(s, _mm_shuffle_epi8(s, rol24)), m2);
}

SM4_GFNI256 inline __m256i GfniT(__m256i t, __m256i rol8, __m256i rol16, __m256i rol24) {
  t = _mm256_gf2p8affine_epi64_epi8(t, _mm256_set1_epi64x(kPreMatrix), kPreConstant);
  const __m256i s = _mm256_gf2p8affineinv_epi64_epi8(t, _mm256_set1_epi64x(kPostMatrix), kPostConstant);
  const __m256i m =
      _mm256_xor_si256(_mm256_xor_si256(s, _mm256_shuffle_epi8(s, rol8)), _mm256_shuffle_epi8(s, rol16));
  const __m256i m2 = _mm256_or_si256(_mm256_slli_epi32(m, 2), _mm256_srli_epi32(m, 30));
  return _mm256_xor_si256(_mm256_xor_si256(s, _mm256_shuffle_epi8(s, rol24)), m2);
}

SM4_GFNI256 inline __m128i Xor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
SM4_GFNI256 inline __m256i Xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

// x0 ^= T(x1 ^ x2 ^ x3 ^ rk).
#define SM4_GFNI_ROUND(x0, x1, x2, x3, key) \
  x0 = Xor(x0, GfniT(Xor(Xor(x1, x2), Xor(x3, key)), rol8, rol16, rol24))

// Four blocks at a time (the tail of the wider paths).
SM4_GFNI256 void EncryptGfni128(const uint32_t* rk, const unsigned char* in, unsigned char* out, size_t blocks) {
  const __m128i rol8 = Load16(kWRol8), rol16 = Load16(kWRol16), rol24 = Load16(kWRol24);
  for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
    __m128i x[4];
    LoadGroup(in, x);
    __m128i x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    for (int i = 0; i < 32; i += 4) {
      SM4_GFNI_ROUND(x0, x1, x2, x3, _mm_set1_epi32(static_cast<int>(rk[i])));
      SM4_GFNI_ROUND(x1, x2, x3, x0, _mm_set1_epi32(static_cast<int>(rk[i + 1])));
      SM4_GFNI_ROUND(x2, x3, x0, x1, _mm_set1_epi32(static_cast<int>(rk[i + 2])));
      SM4_GFNI_ROUND(x3, x0, x1, x2, _mm_set1_epi32(static_cast<int>(rk[i + 3])));
    }
    x[0] = x0, x[1] = x1, x[2] = x2, x[3] = x3;
    StoreGroup(x, out);
  }
  EncryptPortable(rk, in, out, blocks);
}

// G groups of eight blocks side by side, their rounds interleaved.
template <int G>
SM4_GFNI256 void EncryptGfni256(const uint32_t* rk, const unsigned char* in, unsigned char* out, size_t blocks) {
  const __m256i rol8 = Load32(kWRol8), rol16 = Load32(kWRol16), rol24 = Load32(kWRol24);
  for (; blocks >= 8 * G; blocks -= 8 * G, in += 128 * G, out += 128 * G) {
    __m256i x[G][4];
    SM4_UNROLL for (int g = 0; g < G; ++g) LoadWide(in + 128 * g, x[g]);
    for (int i = 0; i < 32; i += 4) {
      const __m256i k0 = _mm256_set1_epi32(static_cast<int>(rk[i]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_GFNI_ROUND(x[g][0], x[g][1], x[g][2], x[g][3], k0);
      const __m256i k1 = _mm256_set1_epi32(static_cast<int>(rk[i + 1]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_GFNI_ROUND(x[g][1], x[g][2], x[g][3], x[g][0], k1);
      const __m256i k2 = _mm256_set1_epi32(static_cast<int>(rk[i + 2]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_GFNI_ROUND(x[g][2], x[g][3], x[g][0], x[g][1], k2);
      const __m256i k3 = _mm256_set1_epi32(static_cast<int>(rk[i + 3]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_GFNI_ROUND(x[g][3], x[g][0], x[g][1], x[g][2], k3);
    }
    SM4_UNROLL for (int g = 0; g < G; ++g) StoreWide(x[g], out + 128 * g);
  }
  if constexpr (G > 1) {
    EncryptGfni256<1>(rk, in, out, blocks);
  } else {
    EncryptGfni128(rk, in, out, blocks);
  }
}

// ---- GFNI with AVX-512: sixteen blocks per 512-bit vector ----------------------------------

// Sixteen blocks: word k of blocks 4j + 0..3 of each 128-bit lane j... of the four
// loaded vectors, the 4x4 transposition done inside each 128-bit lane.
SM4_GFNI512 inline void Load512(const unsigned char* in, __m512i x[4]) {
  const __m512i bswap = _mm512_broadcast_i32x4(Load16(kWBswap32));
  __m512i b[4];
  for (int i = 0; i < 4; ++i) b[i] = _mm512_shuffle_epi8(_mm512_loadu_si512(in + 64 * i), bswap);
  const __m512i t0 = _mm512_unpacklo_epi32(b[0], b[1]), t1 = _mm512_unpackhi_epi32(b[0], b[1]);
  const __m512i t2 = _mm512_unpacklo_epi32(b[2], b[3]), t3 = _mm512_unpackhi_epi32(b[2], b[3]);
  x[0] = _mm512_unpacklo_epi64(t0, t2);
  x[1] = _mm512_unpackhi_epi64(t0, t2);
  x[2] = _mm512_unpacklo_epi64(t1, t3);
  x[3] = _mm512_unpackhi_epi64(t1, t3);
}

SM4_GFNI512 inline void Store512(const __m512i x[4], unsigned char* out) {
  const __m512i bswap = _mm512_broadcast_i32x4(Load16(kWBswap32));
  const __m512i t0 = _mm512_unpacklo_epi32(x[3], x[2]), t1 = _mm512_unpackhi_epi32(x[3], x[2]);
  const __m512i t2 = _mm512_unpacklo_epi32(x[1], x[0]), t3 = _mm512_unpackhi_epi32(x[1], x[0]);
  _mm512_storeu_si512(out, _mm512_shuffle_epi8(_mm512_unpacklo_epi64(t0, t2), bswap));
  _mm512_storeu_si512(out + 64, _mm512_shuffle_epi8(_mm512_unpackhi_epi64(t0, t2), bswap));
  _mm512_storeu_si512(out + 128, _mm512_shuffle_epi8(_mm512_unpacklo_epi64(t1, t3), bswap));
  _mm512_storeu_si512(out + 192, _mm512_shuffle_epi8(_mm512_unpackhi_epi64(t1, t3), bswap));
}

// x0 ^= L(S(x1 ^ x2 ^ x3 ^ rk)), L(s) = s ^ s<<<2 ^ s<<<10 ^ s<<<18 ^ s<<<24: three-way
// XORs and lane rotations, no tables at all.
#define SM4_GFNI512_ROUND(x0, x1, x2, x3, key)                                                           \
  do {                                                                                                  \
    __m512i t = _mm512_xor_si512(_mm512_ternarylogic_epi32(x1, x2, x3, 0x96), key);                     \
    t = _mm512_gf2p8affine_epi64_epi8(t, _mm512_set1_epi64(static_cast<long long>(kPreMatrix)), kPreConstant); \
    const __m512i s =                                                                                   \
        _mm512_gf2p8affineinv_epi64_epi8(t, _mm512_set1_epi64(static_cast<long long>(kPostMatrix)), kPostConstant); \
    x0 = _mm512_ternarylogic_epi32(x0, s, _mm512_rol_epi32(s, 2), 0x96);                                \
    x0 = _mm512_ternarylogic_epi32(x0, _mm512_rol_epi32(s, 10), _mm512_rol_epi32(s, 18), 0x96);        \
    x0 = _mm512_xor_si512(x0, _mm512_rol_epi32(s, 24));                                                 \
  } while (0)

template <int G>
SM4_GFNI512 void EncryptGfni512(const uint32_t* rk, const unsigned char* in, unsigned char* out, size_t blocks) {
  for (; blocks >= 16 * G; blocks -= 16 * G, in += 256 * G, out += 256 * G) {
    __m512i x[G][4];
    SM4_UNROLL for (int g = 0; g < G; ++g) Load512(in + 256 * g, x[g]);
    for (int i = 0; i < 32; i += 4) {
      const __m512i k0 = _mm512_set1_epi32(static_cast<int>(rk[i]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_GFNI512_ROUND(x[g][0], x[g][1], x[g][2], x[g][3], k0);
      const __m512i k1 = _mm512_set1_epi32(static_cast<int>(rk[i + 1]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_GFNI512_ROUND(x[g][1], x[g][2], x[g][3], x[g][0], k1);
      const __m512i k2 = _mm512_set1_epi32(static_cast<int>(rk[i + 2]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_GFNI512_ROUND(x[g][2], x[g][3], x[g][0], x[g][1], k2);
      const __m512i k3 = _mm512_set1_epi32(static_cast<int>(rk[i + 3]));
      SM4_UNROLL for (int g = 0; g < G; ++g) SM4_GFNI512_ROUND(x[g][3], x[g][0], x[g][1], x[g][2], k3);
    }
    SM4_UNROLL for (int g = 0; g < G; ++g) Store512(x[g], out + 256 * g);
  }
  if constexpr (G > 1) {
    EncryptGfni512<1>(rk, in, out, blocks);
  } else {
    EncryptGfni256<1>(rk, in, out, blocks);
  }
}

#endif  // RUV_SM4_X86

}  // namespace

namespace algo {

void Sm4ExpandKey(const unsigned char key[16], bool decrypt, Sm4Key& k) {
  ExpandKey(key, k.rk);
  // Decryption is the same rounds with the round keys in reverse order.
  if (decrypt)
    for (int i = 0; i < 16; ++i) {
      const uint32_t t = k.rk[i];
      k.rk[i] = k.rk[31 - i];
      k.rk[31 - i] = t;
    }
}

void Sm4EcbBlocks(const Sm4Key& k, const unsigned char* in, unsigned char* out, size_t blocks) {
  const uint32_t* rk = k.rk;
#ifdef RUV_SM4_X86
  const CpuFeatures cpu = UsableCpuFeatures();
  if (cpu.gfni && cpu.avx512 && blocks >= 16) {
    NoteLastPath(Algo::kSm4, "gfni-avx512");
    EncryptGfni512<kGroups512>(rk, in, out, blocks);
    return;
  }
  if (cpu.gfni && cpu.avx2 && blocks >= 4) {
    NoteLastPath(Algo::kSm4, "gfni-avx2");
    EncryptGfni256<kGroups256>(rk, in, out, blocks);
    return;
  }
  if (cpu.vaes && blocks >= 16) {
    NoteLastPath(Algo::kSm4, "vaes");
    EncryptVaes<kGroupsVaes>(rk, in, out, blocks);
    return;
  }
  if (cpu.aesni && cpu.avx && blocks >= 4) {
    NoteLastPath(Algo::kSm4, "aesni");
    EncryptAesni<kGroups256>(rk, in, out, blocks);
    return;
  }
#endif
  NoteLastPath(Algo::kSm4, "portable");
  EncryptPortable(rk, in, out, blocks);
}

void Sm4CbcEncrypt(const Sm4Key& k, unsigned char iv[16], const unsigned char* in, unsigned char* out,
                   size_t blocks) {
  // Each block waits for the one before: one block at a time, on the table code.
  for (; blocks; --blocks, in += 16, out += 16) {
    for (int i = 0; i < 16; ++i) iv[i] ^= in[i];
    EncryptOne(k.rk, iv, iv);
    std::memcpy(out, iv, 16);
  }
}

void Sm4CbcDecrypt(const Sm4Key& k, unsigned char iv[16], const unsigned char* in, unsigned char* out,
                   size_t blocks) {
  // The blocks decrypt independently: a chunk at a time through the wide paths, its
  // ciphertext kept aside first, as the output may be the input.
  constexpr size_t kChunk = 64;
  unsigned char saved[kChunk * 16];
  while (blocks) {
    const size_t n = blocks < kChunk ? blocks : kChunk;
    std::memcpy(saved, in, n * 16);
    Sm4EcbBlocks(k, saved, out, n);
    for (size_t b = 0; b < n; ++b) {
      const unsigned char* prev = b == 0 ? iv : saved + 16 * (b - 1);
      for (int i = 0; i < 16; ++i) out[16 * b + i] ^= prev[i];
    }
    std::memcpy(iv, saved + 16 * (n - 1), 16);
    blocks -= n, in += 16 * n, out += 16 * n;
  }
  std::memset(saved, 0, sizeof saved);
}

}  // namespace algo

int sm4EncryptECB(const unsigned char* key, int* outLen, const unsigned char* in, int inLen, unsigned char* out) {
  if (inLen < 0 || inLen % 16 != 0) return -1;
  *outLen = inLen;
  if (out == nullptr || inLen == 0) return 0;
  algo::Sm4Key k;
  algo::Sm4ExpandKey(key, false, k);
  algo::Sm4EcbBlocks(k, in, out, static_cast<size_t>(inLen) / 16);
  return 0;
}
