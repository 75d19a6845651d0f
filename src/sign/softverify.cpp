// Certificate signatures checked in the library. See softverify.h.
#include "sign/softverify.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "algo/algo.h"
#include "common/pkcs1.h"
#include "platform/platform.h"
#include "razuze.h"
#include "sign/sign.h"
#include "skf.h"
#include "codec/pubkey.h"

// a, b, xG and yG (GM/T 0003), shared with the digests before signatures.
const unsigned char kSm2Curve[128] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

namespace {

#if defined(_WIN32)
// The DLL's own static libgcrypt: what it would print goes to the debugger output.
void LogToDebugger(void*, int, const char* format, va_list ap) {
  // Text longer than 511 characters is cut here, and vsnprintf still ends it with a zero.
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  plat::DebugOutput(text);
}
#endif

// The static local runs the set-up once, even when several threads arrive together, and keeps its
// result: a failed start is not tried again.
bool GcryptReady() {
  static const bool ready = [] {
#if defined(_WIN32)
    // Set before gcry_check_version, so that messages from the initialisation itself go through it
    // too.
    gcry_set_log_handler(&LogToDebugger, nullptr);
#else
    // The process's shared libgcrypt is made for one initialisation per process:
    // it stays when a host unloads this library.
    plat::KeepModuleLoaded(reinterpret_cast<const void*>(&gcry_check_version));
#endif
    // With a null argument no minimum version is asked for; the call is still needed, as it
    // initialises libgcrypt before any other use.
    return gcry_check_version(nullptr) != nullptr;
  }();
  return ready;
}

// An incremental digest of the three caller codes.
class Hasher {
 public:
  explicit Hasher(int32_t digestAlgo) {
    // SM3 does not go through GcryptReady, so it works even when libgcrypt cannot start. Any other
    // code than the three leaves ok_ false, and Add and Finish must then not be called.
    if (digestAlgo == kDigestSm3) {
      algo_ = 0;
      ok_ = true;
    } else if ((digestAlgo == kDigestSha1 || digestAlgo == kDigestSha256) && GcryptReady()) {
      algo_ = digestAlgo == kDigestSha1 ? GCRY_MD_SHA1 : GCRY_MD_SHA256;
      ok_ = gcry_md_open(&h_, algo_, 0) == 0;
    }
  }
  ~Hasher() {
    if (h_) gcry_md_close(h_);
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  bool ok() const { return ok_; }
  void Add(const unsigned char* p, size_t n) {
    if (algo_ == 0) {
      sm3_.insert(sm3_.end(), p, p + n);
    } else if (n > 0) {
      // Skipping empty input keeps a null pointer of an empty view away from libgcrypt.
      gcry_md_write(h_, p, n);
    }
  }
  // The digest into out (32 bytes); returns its length.
  size_t Finish(unsigned char out[32]) {
    if (algo_ == 0) {
      Sm3Hash(sm3_.data(), static_cast<unsigned int>(sm3_.size()), out);
      return 32;
    }
    const size_t n = gcry_md_get_algo_dlen(algo_);
    // gcry_md_read finalises the digest and returns a buffer that belongs to the handle, so the
    // bytes are copied out before the destructor closes it. At 20 or 32 bytes they fit out.
    std::memcpy(out, gcry_md_read(h_, algo_), n);
    return n;
  }

 private:
  // 0 selects the SM3 buffer, a positive value is the libgcrypt algorithm, and -1 means no digest
  // was chosen.
  int algo_ = -1;
  bool ok_ = false;
  gcry_md_hd_t h_ = nullptr;
  std::vector<unsigned char> sm3_;  // our SM3 takes the whole message
};

// Owns one libgcrypt integer and releases it on every return path; a copy would release it twice.
// Scan allocates a new integer into v, so it is called once per object.
struct Mpi {
  gcry_mpi_t v = nullptr;
  Mpi() = default;
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  ~Mpi() { gcry_mpi_release(v); }
  bool Scan(const der::Reader& r) {
    return gcry_mpi_scan(&v, GCRYMPI_FMT_USG, r.data(), r.size(), nullptr) == 0;
  }
};

}  // namespace

const unsigned char* DigestInfoHead(int32_t digestAlgo, size_t digestLen, size_t* headLen) {
  // Code and length must both match: SM3 and SHA-256 digests are both 32 bytes long, so the length
  // alone cannot tell which head belongs.
  const struct {
    int32_t algo;
    size_t digestLen;
    const unsigned char* head;
    size_t headLen;
  } heads[] = {{kDigestSm3, 32, ruv::kDigestInfoSm3.data(), ruv::kDigestInfoSm3.size()},
               {kDigestSha1, 20, ruv::kDigestInfoSha1.data(), ruv::kDigestInfoSha1.size()},
               {kDigestSha256, 32, ruv::kDigestInfoSha256.data(), ruv::kDigestInfoSha256.size()},
               {kDigestMd5, 16, ruv::kDigestInfoMd5.data(), ruv::kDigestInfoMd5.size()}};
  for (const auto& h : heads) {
    if (h.algo == digestAlgo && h.digestLen == digestLen) {
      *headLen = h.headLen;
      return h.head;
    }
  }
  *headLen = 0;
  return nullptr;
}

bool SoftDigest(int32_t digestAlgo, ruv::ByteView data, unsigned char out[32], size_t* n) {
  Hasher h(digestAlgo);
  // On false neither out nor *n has been written.
  if (!h.ok()) return false;
  h.Add(data.data(), data.size());
  *n = h.Finish(out);
  return true;
}

bool Sm2SignedValue(int32_t digestAlgo, const unsigned char x[32], const unsigned char y[32],
                    ruv::ByteView userId, ruv::ByteView message, unsigned char value[32]) {
  const size_t userIdLen = userId.size();
  // 8191 * 8 = 65528 still fits two octets; 8192 * 8 = 65536 would wrap to 0.
  if (userIdLen > 8191) return false;  // ENTL is the ID's length in bits, two octets
  Hasher zh(digestAlgo);
  if (!zh.ok()) return false;
  // The bit length goes in high octet first: a 16-byte ID gives 128, so 00 80.
  const unsigned char entl[2] = {static_cast<unsigned char>((userIdLen * 8) >> 8),
                                 static_cast<unsigned char>(userIdLen * 8)};
  zh.Add(entl, 2);
  zh.Add(userId.data(), userIdLen);
  zh.Add(kSm2Curve, sizeof kSm2Curve);
  zh.Add(x, 32);
  zh.Add(y, 32);
  unsigned char z[32];
  const size_t zLen = zh.Finish(z);
  // A digest cannot be continued after Finish, so the second hash over Z and the message needs its
  // own Hasher.
  Hasher eh(digestAlgo);
  if (!eh.ok()) return false;
  eh.Add(z, zLen);
  eh.Add(message.data(), message.size());
  unsigned char e[32];
  const size_t eLen = eh.Finish(e);
  std::memset(value, 0, 32);
  // A 20-byte SHA-1 result lands at offset 12, behind twelve zero octets.
  std::memcpy(value + (32 - eLen), e, eLen);
  return true;
}

int32_t SoftRsaVerify(const der::Reader& pubKeyInfo, int32_t digestAlgo, ruv::ByteView digest,
                      const der::Reader& signature, bool bareAllowed) {
  size_t headLen = 0;
  const unsigned char* head = DigestInfoHead(digestAlgo, digest.size(), &headLen);
  // MD5 has a head in the table but is refused here. A digest whose length does not fit its code
  // gets the same answer, before the key is looked at.
  if (head == nullptr || digestAlgo == kDigestMd5) return static_cast<int32_t>(PKI_SAR_BAD_DIGEST_CODE);
  der::Reader modulus, exponent;
  if (!ReadRsaPubKeyInfo(pubKeyInfo, &modulus, &exponent) || modulus.empty() || exponent.empty() || !GcryptReady())
    return PKI_ERR_BAD_PUBKEY;
  Mpi n, e, s, m;
  if (!n.Scan(modulus) || !e.Scan(exponent)) return PKI_ERR_BAD_PUBKEY;
  const size_t bits = gcry_mpi_get_nbits(n.v);
  // The upper limit also guarantees that k is at most 512, the size of block below; a zero modulus
  // would make the power undefined.
  if (bits == 0 || bits > kSoftRsaMaxBits) return PKI_ERR_BAD_PUBKEY;
  // Rounded up to whole octets: 2047 and 2048 bits both give 256.
  const size_t k = (bits + 7) / 8;
  // The signature is an integer below the modulus, in exactly k octets.
  if (signature.size() != k || !s.Scan(signature) || gcry_mpi_cmp(s.v, n.v) >= 0)
    return static_cast<int32_t>(SAR_HASHNOTEQUALERR);
  m.v = gcry_mpi_new(static_cast<unsigned int>(bits));
  // m = s^e mod n recovers the padded block that the signer built.
  gcry_mpi_powm(m.v, s.v, e.v, n.v);
  std::vector<unsigned char> em(k, 0);
  size_t written = 0;
  unsigned char block[kSoftRsaMaxBits / 8];
  if (gcry_mpi_print(GCRYMPI_FMT_USG, block, sizeof block, &written, m.v) != 0 || written > k)
    return static_cast<int32_t>(SAR_HASHNOTEQUALERR);
  // The unsigned format drops leading zero octets. A proper block begins 00 01, so with k = 256
  // only 255 octets are printed; right-aligning them puts the leading 00 back.
  std::memcpy(em.data() + (k - written), block, written);
  // EM = 00 01 FF..FF 00 T, at least eight FF octets.
  const auto matches = [&](const unsigned char* t1, size_t n1) {
    const size_t tLen = n1 + digest.size();
    // The 11 octets are 00 01, the eight FF and the 00 separator. With k = 256 and a bare 32-byte
    // digest, the separator is at index 223 and 221 octets of FF come before it.
    if (tLen + 11 > k) return false;
    std::vector<unsigned char> expect(k, 0xFF);
    expect[0] = 0x00;
    expect[1] = 0x01;
    expect[k - tLen - 1] = 0x00;
    if (n1 > 0) std::memcpy(&expect[k - tLen], t1, n1);
    std::memcpy(&expect[k - digest.size()], digest.data(), digest.size());
    return expect == em;
  };
  // The form with the head is tried first; the bare digest counts only if the caller permits it.
  if (matches(head, headLen) || (bareAllowed && matches(nullptr, 0))) return 0;
  return static_cast<int32_t>(SAR_HASHNOTEQUALERR);
}
