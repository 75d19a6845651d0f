// Digests: SM3 (plain, or from Z for an SM2 signature) in the library, or on the key
// where its driver must hash itself; SHA-1 and SHA-256 in the partner hardware
// library, and the partner's own digest entry.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/call.h"
#include "dkharddll.h"
#include "base/log.h"
#include "device/registry.h"
#include "platform/platform.h"
#include "sign/sign.h"
#include "sign/softverify.h"


const unsigned char kDefaultUserId[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                          '1', '2', '3', '4', '5', '6', '7', '8'};

namespace {


// The partner library of a call (looked up by name, then kept loaded).
class PartnerLibrary {
 public:
  PartnerLibrary() : module_(plat::LoadKeptModule("dkharddll.dll")) {}
  bool loaded() const { return module_ != nullptr; }
  void* Find(const char* name) const { return module_ ? plat::FindSymbol(module_, name) : nullptr; }

 private:
  PartnerLibrary(const PartnerLibrary&) = delete;
  PartnerLibrary& operator=(const PartnerLibrary&) = delete;
  void* module_;
};


bool KnownDigest(int32_t code) { return code == kDigestSm3 || code == kDigestSha1 || code == kDigestSha256; }

// SHA-1 / SHA-256 through DK_Digest. The caller's buffer is written only on
// success, and never with more than a digest can be long.
int32_t PartnerDigest(const PartnerLibrary& lib, int32_t code, ruv::ByteView data, PKI_DATA* digest) {
  auto fn = reinterpret_cast<PFN_DK_Digest>(lib.Find("DK_Digest"));
  if (!fn) return PKI_ERR_PARTNER_EXPORT;
  unsigned char local[64] = {0};
  int32_t length = 0;
  // The partner takes no null pointer, not even for nothing to hash.
  static const unsigned char kNothing = 0;
  const int32_t rc = fn(local, &length, data.empty() ? &kNothing : data.data(), static_cast<int32_t>(data.size()), code);
  if (rc != 0) return rc;
  if (length <= 0 || length > kMaxDigestLen) return static_cast<int32_t>(SAR_HASHERR);
  if (digest->value) std::memcpy(digest->value, local, static_cast<size_t>(length));
  digest->length = length;
  return 0;
}

// How the SM3 path writes its failure lines: pkiSM3HashData with the code in hex,
// the handles, the algorithm and a dump of the data; pkiHashData with the code alone.
struct HashTexts {
  const char* fn;
  bool detailed;
};

void LogKeyStep(const HashTexts& x, const CallContext& c, const char* step, ULONG rc, ruv::ByteView data,
                bool dump) {
  if (!x.detailed) {
    c.FailStep(step, rc);
    return;
  }
  c.Stage(x.fn, LogArgs().Unsigned("i_hashAlgo", SGD_SM3)).Fail(step, static_cast<long>(rc));
  if (dump) CallContext::Dump("Hash原文值：", data);
}

bool AllZero(const unsigned char* p, size_t n) {
  unsigned char acc = 0;
  for (size_t i = 0; i < n; ++i) acc |= p[i];
  return acc == 0;
}

// SM3 in the library, as a key computes it after SKF_DigestInit: from Z (GM/T 0009)
// with a signer's key and ID, plain otherwise. SAR_INVALIDPARAMERR for a key blob or
// an ID a key refuses (not 256 bits, more than the 16-bit length in bits holds).
ULONG LibrarySm3(const ECCPUBLICKEYBLOB* pubKey, const unsigned char* userId, uint32_t userIdLen, ruv::ByteView data,
                 unsigned char out[32]) {
  algo::Sm3 h;
  if (pubKey && userId && userIdLen > 0) {
    if (userIdLen > 8191 || pubKey->BitLen != 256 || !AllZero(pubKey->XCoordinate, 32) ||
        !AllZero(pubKey->YCoordinate, 32))
      return SAR_INVALIDPARAMERR;
    const uint32_t bits = userIdLen * 8;
    const unsigned char entl[2] = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    unsigned char z[32];
    h.Update(entl, 2);
    h.Update(userId, userIdLen);
    h.Update(kSm2Curve, sizeof kSm2Curve);
    h.Update(pubKey->XCoordinate + 32, 32);
    h.Update(pubKey->YCoordinate + 32, 32);
    h.Final(z);
    h.Update(z, 32);
  }
  h.Update(data.data(), data.size());
  h.Final(out);
  return 0;
}

// SM3 of a call: resolution, then the library's digest, or, for a driver that hashes
// itself, SKF_DigestInit, a length query and the digest on the key. Computed here, a
// large document never crosses to the key.
int32_t KeyDigest(const HashTexts& x, const ECCPUBLICKEYBLOB* pubKey, const unsigned char* userId, uint32_t userIdLen,
                  PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, ruv::ByteView data, PKI_DATA* digest) {
  CallContext c(x.fn, i_hDev, i_hApp);
  c.DebugName(x.fn);
  HandleRecord r;
  if (const int32_t rc = c.Resolve(r, Need::kDevice)) return rc;
  if (!DriverHashesItself(r.funcs)) {
    unsigned char out[32];
    const ULONG kr = LibrarySm3(pubKey, userId, userIdLen, data, out);
    if (kr != 0) {
      LogKeyStep(x, c, "SM3(公钥或标识不可用)", kr, data, false);
      return static_cast<int32_t>(kr);
    }
    if (digest->value) std::memcpy(digest->value, out, sizeof out);
    digest->length = static_cast<int32_t>(sizeof out);
    return 0;
  }

  HandleGuard hash(r.funcs);
  ULONG kr = SKF(r.funcs, SKF_DigestInit, ToHandle(i_hDev), SGD_SM3, pubKey,
                 userId, userIdLen, hash.Out());
  if (kr != 0) {
    LogKeyStep(x, c, "SKF_DigestInit", kr, data, false);
    return static_cast<int32_t>(kr);
  }
  ULONG length = 0;
  kr = SKF(r.funcs, SKF_Digest, hash.Get(), data.data(), static_cast<ULONG>(data.size()), nullptr, &length);
  if (kr != 0) {
    LogKeyStep(x, c, "SKF_Digest", kr, data, true);
    return static_cast<int32_t>(kr);
  }
  // Every caller's buffer is sized for the longest digest there is.
  if (length == 0 || length > static_cast<ULONG>(kMaxDigestLen)) {
    LogKeyStep(x, c, "SKF_Digest", SAR_HASHERR, data, true);
    return static_cast<int32_t>(SAR_HASHERR);
  }
  if (!digest->value) {
    digest->length = static_cast<int32_t>(length);
    return 0;
  }
  unsigned char out[kMaxDigestLen] = {0};
  kr = SKF(r.funcs, SKF_Digest, hash.Get(), data.data(), static_cast<ULONG>(data.size()), out, &length);
  if (kr == 0 && (length == 0 || length > static_cast<ULONG>(kMaxDigestLen))) kr = SAR_HASHERR;
  if (kr != 0) {
    LogKeyStep(x, c, "SKF_Digest", kr, data, true);
    return static_cast<int32_t>(kr);
  }
  std::memcpy(digest->value, out, length);
  digest->length = static_cast<int32_t>(length);
  return 0;
}

int32_t Sm3HashData(const ECCPUBLICKEYBLOB* pubKey, const unsigned char* userId, PKI_HANDLE i_hDev, PKI_HANDLE i_hApp,
                    int32_t i_digestAlgo, uint32_t userIdLen, PKI_DATA* digest, ruv::ByteView data) {
  if (data.empty() || !digest) return PKI_ERR_BAD_ARGUMENT;
  if (!KnownDigest(i_digestAlgo)) return static_cast<int32_t>(PKI_SAR_BAD_DIGEST_CODE);
  if (i_digestAlgo != kDigestSm3) return PartnerShaDigest(i_digestAlgo, data, digest);
  if (!digest->value) digest->length = kMaxDigestLen;
  static const HashTexts texts = {"pkiSM3HashData", true};
  return KeyDigest(texts, pubKey, userId, userIdLen, i_hDev, i_hApp, data, digest);
}

}  // namespace

int32_t HashData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, ruv::ByteView data, PKI_DATA* o_digest) {
  if (data.empty() || !o_digest) return PKI_ERR_BAD_ARGUMENT;
  if (!KnownDigest(i_digestAlgo)) return static_cast<int32_t>(PKI_SAR_BAD_DIGEST_CODE);
  // The partner library is required for every code, SM3 included.
  PartnerLibrary lib;
  if (!lib.loaded()) return PKI_ERR_PARTNER_MISSING;
  static const HashTexts texts = {"pkiHashData", false};
  if (!o_digest->value) {
    if (i_digestAlgo != kDigestSm3) return PartnerDigest(lib, i_digestAlgo, data, o_digest);
    return KeyDigest(texts, nullptr, nullptr, 0, i_hDev, i_hApp, data, o_digest);
  }
  // The caller's length is its buffer's capacity: the digest is made aside and
  // refused, with the length it needs, when it does not fit.
  unsigned char local[kMaxDigestLen] = {0};
  PKI_DATA d = {kMaxDigestLen, local};
  const int32_t rc = i_digestAlgo != kDigestSm3 ? PartnerDigest(lib, i_digestAlgo, data, &d)
                                                : KeyDigest(texts, nullptr, nullptr, 0, i_hDev, i_hApp, data, &d);
  if (rc != 0) return rc;
  if (o_digest->length < d.length) {
    o_digest->length = d.length;
    return PKI_ERR_BAD_ARGUMENT;
  }
  std::memcpy(o_digest->value, local, static_cast<size_t>(d.length));
  o_digest->length = d.length;
  return 0;
}

namespace {

int32_t HashDataEx(uintptr_t i_arg1, uintptr_t i_arg2, uintptr_t i_arg3, uintptr_t i_arg4, uintptr_t i_arg5,
                   PKI_DATA* o_digest) {
  if (!o_digest) return PKI_ERR_BAD_ARGUMENT;
  PartnerLibrary lib;
  if (!lib.loaded()) return PKI_ERR_PARTNER_MISSING;
  auto fn = reinterpret_cast<PFN_DK_DigestEx>(lib.Find("DK_DigestEx"));
  if (!fn) return PKI_ERR_PARTNER_EXPORT;
  return fn(o_digest->value, &o_digest->length, i_arg3, i_arg2, i_arg1, i_arg4, i_arg5);
}

}  // namespace

int32_t PartnerShaDigest(int32_t code, ruv::ByteView data, PKI_DATA* digest) {
  if (code != kDigestSha1 && code != kDigestSha256) return static_cast<int32_t>(PKI_SAR_BAD_DIGEST_CODE);
  PartnerLibrary lib;
  if (!lib.loaded()) return PKI_ERR_PARTNER_MISSING;
  return PartnerDigest(lib, code, data, digest);
}

int32_t pkiSM3HashData(const ECCPUBLICKEYBLOB* pubKey, const unsigned char* userId, PKI_HANDLE i_hDev,
                       PKI_HANDLE i_hApp, int32_t i_digestAlgo, uint32_t userIdLen, PKI_DATA* digest,
                       ruv::ByteView data) {
  return Guarded([&] { return Sm3HashData(pubKey, userId, i_hDev, i_hApp, i_digestAlgo, userIdLen, digest, data); });
}

int32_t parseXML(const char* text, int32_t textLen, const char* tag, char* out, int32_t* outLen) {
  if (!text || textLen < 0 || !tag || !outLen) return PKI_ERR_BAD_ARGUMENT;
  const std::string open = std::string("<") + tag + ">";
  const std::string close = std::string("</") + tag + ">";
  // The text ends at its length or at a NUL, whichever comes first.
  const size_t n = strnlen(text, static_cast<size_t>(textLen));
  const std::string body(text, n);
  const size_t o = body.find(open);
  if (o == std::string::npos) return PKI_ERR_XML_NO_OPEN;
  const size_t c = body.find(close);
  if (c == std::string::npos) return PKI_ERR_XML_NO_CLOSE;
  const size_t start = o + open.size();
  if (c < start) return PKI_ERR_XML_CLOSE_FIRST;
  *outLen = static_cast<int32_t>(c - start);
  if (out) std::memcpy(out, body.data() + start, c - start);
  return 0;
}

RUVEDURAZ_API int32_t PKIAPI pkiHashData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, int32_t i_dataLen,
                                         const unsigned char* i_data, PKI_DATA* o_digest) {
  return Guarded([&] { return HashData(i_hDev, i_hApp, i_digestAlgo, {i_data, ruv::Len(i_dataLen)}, o_digest); });
}

RUVEDURAZ_API int32_t PKIAPI pkiHashDataEx(uintptr_t i_arg1, uintptr_t i_arg2, uintptr_t i_arg3, uintptr_t i_arg4,
                                           uintptr_t i_arg5, PKI_DATA* o_digest) {
  return Guarded([&] { return HashDataEx(i_arg1, i_arg2, i_arg3, i_arg4, i_arg5, o_digest); });
}
