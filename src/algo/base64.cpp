// Base64 (RFC 4648 alphabet, '=' padding) and the exported pkiBase64Encode /
// pkiBase64Decode.
//
// Encoding looks up 12 bits at a time (two characters per lookup). Decoding
// checks the whole text first, so that a bad text leaves the caller's output as it
// was; a text of plain Base64 characters (the usual case) is then decoded straight
// from the caller's buffer with four tables that place each character's six bits.
// Texts with line breaks take the exact path: a working copy without them.
//
// On x86 (32-bit and 64-bit) with AVX2, 24 bytes become 32 characters per step and back: the bits
// are moved into place with multiplications, characters classified and mapped
// with 4-bit table lookups (VPSHUFB).
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "algo/algo.h"
#include "razuze.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define RUV_B64_X86 1
#include <immintrin.h>
#define B64_AVX2 __attribute__((target("avx2")))
#endif

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character classes of the decoder.
constexpr uint8_t kPlain = 0;   // alphabet or '='
constexpr uint8_t kBreak = 1;   // CR or LF: dropped
constexpr uint8_t kBad = 2;     // anything else

constexpr int AlphabetValue(unsigned c) {
  return c >= 'A' && c <= 'Z'   ? int(c - 'A')
         : c >= 'a' && c <= 'z' ? int(c - 'a' + 26)
         : c >= '0' && c <= '9' ? int(c - '0' + 52)
         : c == '+'             ? 62
         : c == '/'             ? 63
                                : -1;
}

struct Tables {
  char pairs[4096][2];    // 12 bits -> two characters
  uint32_t dec[4][256];   // character -> its six bits in place k of a group ('=': none);
                          // only checked texts are decoded
  uint8_t cls[256];
  constexpr Tables() : pairs(), dec(), cls() {
    for (unsigned v = 0; v < 4096; ++v) {
      pairs[v][0] = kAlphabet[v >> 6];
      pairs[v][1] = kAlphabet[v & 63];
    }
    for (unsigned c = 0; c < 256; ++c) {
      const int v = AlphabetValue(c);
      for (unsigned k = 0; k < 4; ++k) {
        dec[k][c] = v >= 0 ? uint32_t(v) << (18 - 6 * k) : 0u;
      }
      cls[c] = (v >= 0 || c == '=') ? kPlain : (c == '\r' || c == '\n') ? kBreak : kBad;
    }
  }
};
constexpr Tables kTab{};

// ---- Encoding -------------------------------------------------------------------

inline void PutPair(char* out, uint32_t v) { std::memcpy(out, kTab.pairs[v & 0xFFF], 2); }

#ifdef RUV_B64_X86
// Character = value + kEncodeOffset[k], k = 13 for values 0-25, else value - 51 (at least 0).
alignas(16) constexpr int8_t kEncodeOffset[16] = {71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0};

B64_AVX2 inline __m256i Both(const void* p) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(static_cast<const __m128i*>(p)));
}

// Whole steps of 24 bytes while 28 can be read; returns the bytes consumed.
B64_AVX2 size_t EncodeAvx2(const unsigned char* in, size_t n, char* out) {
  // Each 32-bit lane gets one group of three bytes as b1 b0 b2 b1, so that its two
  // 16-bit halves hold b0:b1 and b1:b2.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets = Both(kEncodeOffset);
  size_t i = 0;
  for (; n - i >= 28; i += 24, out += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    const __m256i x = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    // Values 0 and 2 of each group down to the low bytes, 1 and 3 up to the high ones.
    const __m256i v02 = _mm256_mulhi_epu16(_mm256_and_si256(x, _mm256_set1_epi32(0x0FC0FC00)),
                                           _mm256_set1_epi32(0x04000040));
    const __m256i v13 = _mm256_mullo_epi16(_mm256_and_si256(x, _mm256_set1_epi32(0x003F03F0)),
                                           _mm256_set1_epi32(0x01000010));
    const __m256i v = _mm256_or_si256(v02, v13);
    __m256i k = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
    k = _mm256_or_si256(k, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), v), _mm256_set1_epi8(13)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, k)));
  }
  return i;
}
#endif

}  // namespace

size_t Base64EncodeCore(const unsigned char* in, size_t n, char* out) {
  char* o = out;
  size_t i = 0;
  const char* path = "portable";
#ifdef RUV_B64_X86
  if (n >= 28 && algo::UsableCpuFeatures().avx2) {
    path = "avx2";
    i = EncodeAvx2(in, n, o);
    o += i / 3 * 4;
  }
#endif
  algo::NoteLastPath(algo::Algo::kBase64Encode, path);
#if UINTPTR_MAX > 0xFFFFFFFFu
  // Six bytes (eight characters) per step; in a 32-bit process a 64-bit shift costs
  // more than it saves, and the three-byte step below does all the work.
  for (; n - i >= 6; i += 6, o += 8) {
    const unsigned char* p = in + i;
    const uint64_t x = (uint64_t(p[0]) << 40) | (uint64_t(p[1]) << 32) | (uint64_t(p[2]) << 24) |
                       (uint64_t(p[3]) << 16) | (uint64_t(p[4]) << 8) | uint64_t(p[5]);
    PutPair(o, uint32_t(x >> 36));
    PutPair(o + 2, uint32_t(x >> 24));
    PutPair(o + 4, uint32_t(x >> 12));
    PutPair(o + 6, uint32_t(x));
  }
#endif
  for (; n - i >= 3; i += 3, o += 4) {
    const uint32_t x = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    PutPair(o, x >> 12);
    PutPair(o + 2, x);
  }
  if (n - i == 2) {
    const uint32_t x = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    PutPair(o, x >> 12);
    o[2] = kAlphabet[(x >> 6) & 63];
    o[3] = '=';
    o += 4;
  } else if (n - i == 1) {
    o[0] = kAlphabet[in[i] >> 2];
    o[1] = kAlphabet[(in[i] & 3) << 4];
    o[2] = '=';
    o[3] = '=';
    o += 4;
  }
  *o = '\0';
  return static_cast<size_t>(o - out);
}

namespace {

// ---- Decoding -------------------------------------------------------------------

inline uint32_t Group(const unsigned char* p) {
  return kTab.dec[0][p[0]] | kTab.dec[1][p[1]] | kTab.dec[2][p[2]] | kTab.dec[3][p[3]];
}

inline void Put4(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}

// Decodes m characters (m a positive multiple of 4, alphabet and '=' only) into
// exactly 3 * m / 4 bytes.
void DecodeGroupsPortable(const unsigned char* text, size_t m, unsigned char* out) {
  const size_t groups = m / 4;
  size_t g = 0;
  // Every group but the last writes four bytes, the fourth of which the next
  // group overwrites.
  for (; g + 2 < groups; g += 2) {
    const uint32_t v0 = Group(text + 4 * g);
    const uint32_t v1 = Group(text + 4 * g + 4);
    Put4(out + 3 * g, v0 << 8);
    Put4(out + 3 * g + 3, v1 << 8);
  }
  for (; g + 1 < groups; ++g) Put4(out + 3 * g, Group(text + 4 * g) << 8);
  const uint32_t v = Group(text + 4 * g);
  out[3 * g] = static_cast<unsigned char>(v >> 16);
  out[3 * g + 1] = static_cast<unsigned char>(v >> 8);
  out[3 * g + 2] = static_cast<unsigned char>(v);
}

// True when every one of the n bytes is in the alphabet or '='.
bool AllPlainPortable(const unsigned char* p, size_t n) {
  unsigned acc = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) acc |= kTab.cls[p[i]] | kTab.cls[p[i + 1]] | kTab.cls[p[i + 2]] | kTab.cls[p[i + 3]];
  for (; i < n; ++i) acc |= kTab.cls[p[i]];
  return acc == 0;
}

#ifdef RUV_B64_X86
// A character c is outside the alphabet and '=' when
// kBadLo[c & 15] & kBadHi[c >> 4] is not zero (one bit per group of high nibbles).
alignas(16) constexpr uint8_t kBadLo[16] = {0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x13, 0x1A, 0x1B, 0x19, 0x1B, 0x1A};
alignas(16) constexpr uint8_t kBadHi[16] = {0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
// Value = character + kDecodeOffset[high nibble, minus one for '/'].
alignas(16) constexpr int8_t kDecodeOffset[16] = {0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0};

B64_AVX2 bool AllPlainAvx2(const unsigned char* p, size_t n) {
  const __m256i lo = Both(kBadLo), hi = Both(kBadHi), nibble = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i badA = _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(a, nibble)),
                                          _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi32(a, 4), nibble)));
    const __m256i badB = _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(b, nibble)),
                                          _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi32(b, 4), nibble)));
    const __m256i bad = _mm256_or_si256(badA, badB);
    if (!_mm256_testz_si256(bad, bad)) return false;
  }
  return AllPlainPortable(p + i, n - i);
}

// Whole steps of 32 characters while at least 44 remain (each step stores 32
// bytes, 8 of which later steps overwrite); returns the characters consumed.
B64_AVX2 size_t DecodeAvx2(const unsigned char* text, size_t m, unsigned char* out) {
  const __m256i offsets = Both(kDecodeOffset), nibble = _mm256_set1_epi8(0x0F);
  // Three bytes of each 32-bit lane, most significant first, to the front of each half.
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t i = 0;
  for (; m - i >= 44; i += 32, out += 24) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const __m256i slash = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('/'));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(x, 4), nibble);
    __m256i v = _mm256_add_epi8(x, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(high, slash)));
    v = _mm256_andnot_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('=')), v);  // '=' is six zero bits
    // v0 v1 v2 v3 -> v0:v1, v2:v3 (12 bits each) -> 24 bits per lane.
    const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), join);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  return i;
}
#endif

void DecodeGroups(const unsigned char* text, size_t m, unsigned char* out) {
  size_t done = 0;
  const char* path = "portable";
#ifdef RUV_B64_X86
  if (m >= 44 && algo::UsableCpuFeatures().avx2) {
    path = "avx2";
    done = DecodeAvx2(text, m, out);
  }
#endif
  algo::NoteLastPath(algo::Algo::kBase64Decode, path);
  DecodeGroupsPortable(text + done, m - done, out + done / 4 * 3);
}

bool AllPlain(const unsigned char* p, size_t n) {
#ifdef RUV_B64_X86
  if (algo::UsableCpuFeatures().avx2) return AllPlainAvx2(p, n);
#endif
  return AllPlainPortable(p, n);
}

// Result length of m decoded characters: '=' among the last two shortens it.
size_t DecodedLength(const unsigned char* text, size_t m) {
  size_t pad = 0;
  if (m >= 1 && text[m - 1] == '=') pad = (m >= 2 && text[m - 2] == '=') ? 2 : 1;
  return 3 * (m / 4) - pad;
}

}  // namespace

RUVEDURAZ_API int32_t PKIAPI pkiBase64Encode(int32_t i_inLen, const unsigned char* i_inData, PKI_DATA* o_data) {
  try {
    if (i_inLen < 1 || i_inData == nullptr || o_data == nullptr) return PKI_ERR_BAD_ARGUMENT;
    // The size answer must itself fit the 32-bit length field.
    const int64_t bound = (4 * int64_t(i_inLen) + 24) / 3;
    if (bound > INT32_MAX) return PKI_ERR_BAD_ARGUMENT;
    if (o_data->value == nullptr) {
      o_data->length = static_cast<int32_t>(bound);
      return PKI_OK;
    }
    const size_t written = Base64EncodeCore(i_inData, static_cast<size_t>(i_inLen), reinterpret_cast<char*>(o_data->value));
    o_data->length = static_cast<int32_t>(written);
    return PKI_OK;
  } catch (...) {
    return PKI_ERR_FAULT;
  }
}

int32_t Base64Decode(int32_t i_inLen, const char* i_inData, PKI_DATA* o_data) {
  if (i_inData == nullptr || i_inLen < 4 || o_data == nullptr) return PKI_ERR_BAD_ARGUMENT;
  if (o_data->value == nullptr) {
    o_data->length = (i_inLen / 4) * 3 + 5;
    return PKI_OK;
  }
  const unsigned char* text = reinterpret_cast<const unsigned char*>(i_inData);
  const size_t L = static_cast<size_t>(i_inLen);
  unsigned char* out = o_data->value;

  if (L % 4 == 0 && AllPlain(text, L)) {
    DecodeGroups(text, L, out);
    const size_t length = DecodedLength(text, L);
    out[length] = 0;
    o_data->length = static_cast<int32_t>(length);
    return PKI_OK;
  }

  // Exact path: any character outside the alphabet, '=', CR and LF fails the
  // whole text; CR and LF are dropped wherever they stand.
  size_t breaks = 0;
  for (size_t i = 0; i < L; ++i) {
    const uint8_t c = kTab.cls[text[i]];
    if (c == kBad) return PKI_ERR_BASE64_CHAR;
    if (c == kBreak) ++breaks;
  }
  const size_t m = L - breaks;
  if (m % 4 != 0) return PKI_ERR_BAD_ARGUMENT;
  if (m == 0) {
    out[0] = 0;
    o_data->length = 0;
    return PKI_OK;
  }
  const unsigned char* plain = text;
  std::unique_ptr<unsigned char[]> copy;
  if (breaks) {
    copy.reset(new (std::nothrow) unsigned char[m]);
    if (!copy) return PKI_ERR_NO_MEMORY;
    size_t k = 0;
    for (size_t i = 0; i < L; ++i) {
      if (kTab.cls[text[i]] == kPlain) copy[k++] = text[i];
    }
    plain = copy.get();
  }
  DecodeGroups(plain, m, out);
  const size_t length = DecodedLength(plain, m);
  out[length] = 0;
  o_data->length = static_cast<int32_t>(length);
  return PKI_OK;
}

RUVEDURAZ_API int32_t PKIAPI pkiBase64Decode(int32_t i_inLen, const char* i_inData, PKI_DATA* o_data) {
  try {
    return Base64Decode(i_inLen, i_inData, o_data);
  } catch (...) {
    return PKI_ERR_FAULT;
  }
}
