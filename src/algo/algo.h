// The library's software algorithms: SM3, SM4 and the Base64 core. The software key
// compiles the SM4 code and the processor dispatch too.
#pragma once
#include <cstddef>
#include <cstdint>

#include "razuze.h"

// SM3 of the whole message into a 32-byte digest. Always true; callers still test it.
bool Sm3Hash(const unsigned char* data, unsigned int length, unsigned char* digest);

// SM4 ECB encryption. Returns -1 when inLen is negative or not a multiple of 16
// (nothing written, not even *outLen); otherwise sets *outLen = inLen and, when out
// is not null, encrypts (in place allowed: out == in).
int sm4EncryptECB(const unsigned char* key, int* outLen, const unsigned char* in, int inLen, unsigned char* out);

// Base64 (RFC 4648 alphabet, '=' padding, no line breaks). Writes 4*ceil(n/3)
// characters and a NUL; returns the number of characters.
size_t Base64EncodeCore(const unsigned char* in, size_t n, char* out);
// pkiBase64Decode without its boundary: the same rules, answers and codes.
int32_t Base64Decode(int32_t i_inLen, const char* i_inData, PKI_DATA* o_data);

// Code paths. The portable C++ paths run everywhere. On x86 (32-bit and 64-bit)
// faster paths (AVX2, BMI2, AES-NI, VAES, GFNI, AVX-512) are picked at run time
// from the CPU's features and what the operating system saves of its registers.
// Forcing the portable paths lets the tests check both kinds on the same inputs;
// it applies to every later call in the process.
void AlgoForcePortable(bool on);
// True when at least one of the faster paths would be taken now.
bool AlgoFastPathsActive();

namespace algo {
// The CPU features the algorithms may use for this call: all false on other
// processors than x86 and while the portable paths are forced.
struct CpuFeatures {
  bool avx = false;
  bool avx2 = false;
  bool bmi2 = false;    // with BMI1 (rorx and andn)
  bool aesni = false;
  bool vaes = false;    // AES instructions on 256-bit vectors
  bool gfni = false;    // Galois-field affine instructions (with AVX, for the VEX forms)
  bool avx512 = false;  // AVX-512 F, BW and VL, with the OS saving the mask and upper registers
};
CpuFeatures UsableCpuFeatures();
// What the processor and the operating system offer, whatever is forced.
CpuFeatures DetectedCpuFeatures();
// Later calls use only the features set in `allowed` (and offered). Tests and
// benchmarks use it to run each path the machine has; `AlgoForcePortable(true)`
// is the same with nothing allowed, and restricting to all features undoes it.
void RestrictCpuFeatures(const CpuFeatures& allowed);
CpuFeatures AllCpuFeatures();

// The code path the last call of an algorithm in this process ran (for tests that
// check the dispatch): "portable", "bmi2", "avx2", "aesni", "vaes", "gfni-avx2",
// "gfni-avx512". For SM4 it is the path of the call's first block; SM3 reports the
// path of its full blocks.
enum class Algo { kSm3, kSm4, kBase64Encode, kBase64Decode };
const char* LastPath(Algo a);
void NoteLastPath(Algo a, const char* path);

// SM3 over a message given in parts. Final writes the digest and starts over.
class Sm3 {
 public:
  Sm3();
  void Update(const unsigned char* data, size_t n);
  void Final(unsigned char digest[32]);

 private:
  uint32_t v_[8];
  unsigned char buf_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

// SM4 round keys, in the order of encryption or of decryption. Holders of secret
// keys wipe them.
struct Sm4Key {
  uint32_t rk[32];
};
void Sm4ExpandKey(const unsigned char key[16], bool decrypt, Sm4Key& k);
// The block function on whole blocks with the key's direction (ECB), on the fastest
// path of the processor; out may be in.
void Sm4EcbBlocks(const Sm4Key& k, const unsigned char* in, unsigned char* out, size_t blocks);
// CBC with an encryption key / a decryption key; iv is updated to the last
// ciphertext block, so that a run may go on in the next call. out may be in.
void Sm4CbcEncrypt(const Sm4Key& k, unsigned char iv[16], const unsigned char* in, unsigned char* out,
                   size_t blocks);
void Sm4CbcDecrypt(const Sm4Key& k, unsigned char iv[16], const unsigned char* in, unsigned char* out,
                   size_t blocks);
}  // namespace algo
