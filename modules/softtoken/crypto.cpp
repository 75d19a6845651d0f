// libgcrypt behind the software key's cryptography.
#include "crypto.h"

#include <gcrypt.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "os.h"
#include "common/lasting.h"
#include "common/pkcs1.h"
#include "sm2sign.h"

namespace vmsk {

namespace {

// The name is handed to gcry_mpi_ec_new wherever a context is opened, so the constants cached by
// Curve() and the point arithmetic belong to the same curve.
const char kCurve[] = "sm2p256v1";

// Owners of libgcrypt objects, released on every path.
struct Mpi {
  // Null is a legal state: gcry_mpi_release ignores it, so a failed scan can be stored here and
  // tested through m afterwards.
  gcry_mpi_t m = nullptr;
  Mpi() = default;
  explicit Mpi(gcry_mpi_t v) : m(v) {}
  ~Mpi() { gcry_mpi_release(m); }
  // A copy would release the same number twice.
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
};
struct Sexp {
  gcry_sexp_t s = nullptr;
  ~Sexp() { gcry_sexp_release(s); }
};
struct EcCtx {
  gcry_ctx_t c = nullptr;
  ~EcCtx() { gcry_ctx_release(c); }
};
struct Point {
  gcry_mpi_point_t p = nullptr;
  // The default constructor allocates a point to receive a result; the other one takes over a
  // point that already exists, which may be null when MakePoint fails.
  Point() : p(gcry_mpi_point_new(0)) {}
  explicit Point(gcry_mpi_point_t v) : p(v) {}
  ~Point() { gcry_mpi_point_release(p); }
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
};

// Reads b as an unsigned big-endian number. The caller owns the result and must release it; null
// means the scan failed.
gcry_mpi_t ScanUsg(const uint8_t* b, size_t n, bool secure) {
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, b, n, nullptr)) return nullptr;
  // libgcrypt cannot move a zero without limbs to secure memory (it aborts); a zero is no secret.
  if (secure && m && gcry_mpi_cmp_ui(m, 0) != 0) gcry_mpi_set_flag(m, GCRYMPI_FLAG_SECURE);
  return m;
}

// Right-aligned big-endian bytes of m in exactly `len` bytes; false when it does not fit.
bool PrintFixed(gcry_mpi_t m, uint8_t* out, size_t len) {
  // The first print has no buffer and only asks for the length. With len 4, the number 0x0102 has
  // n = 2 and comes out as 00 00 01 02; a zero has n = 0 and gives four zero bytes. out is written
  // only after the last check, so a false return leaves it as it was.
  size_t n = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &n, m)) return false;
  if (n > len) return false;
  SecBytes tmp(n ? n : 1);
  if (n && gcry_mpi_print(GCRYMPI_FMT_USG, tmp.data(), n, &n, m)) return false;
  std::memset(out, 0, len - n);
  if (n) std::memcpy(out + len - n, tmp.data(), n);
  return true;
}

// Shortest big-endian form, without leading zeros: unlike PrintFixed, the length varies with the
// value, and a zero gives an empty result.
SecBytes PrintMin(gcry_mpi_t m) {
  size_t n = 0;
  gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &n, m);
  SecBytes out(n);
  if (n) gcry_mpi_print(GCRYMPI_FMT_USG, out.data(), n, &n, m);
  out.resize(n);
  return out;
}

// Copies the first value of the sublist called name. A missing token gives an empty result, which
// the callers have to test for.
SecBytes TokenBytes(gcry_sexp_t s, const char* name) {
  SecBytes out;
  gcry_sexp_t t = gcry_sexp_find_token(s, name, 0);
  if (!t) return out;
  size_t n = 0;
  const char* d = gcry_sexp_nth_data(t, 1, &n);
  // d points into t, so the bytes must be copied before t is released.
  if (d) out.assign(reinterpret_cast<const uint8_t*>(d), reinterpret_cast<const uint8_t*>(d) + n);
  gcry_sexp_release(t);
  // Values may come with a sign octet.
  size_t lead = 0;
  while (lead + 1 < out.size() && out[lead] == 0) ++lead;
  // 00 80 01 becomes 80 01. The loop stops one byte before the end, so a lone 00 stays as one
  // byte.
  out.erase(out.begin(), out.begin() + static_cast<long>(lead));
  return out;
}

struct CurveConsts {
  uint8_t a[32], b[32], gx[32], gy[32], n[32];
};

const CurveConsts& Curve() {
  static CurveConsts c;
  static std::once_flag once;
  std::call_once(once, [] {
    EcCtx ctx;
    if (gcry_mpi_ec_new(&ctx.c, nullptr, kCurve)) return;
    // names and dst run in parallel: entry i of one is stored in entry i of the other, so both
    // must keep the same order.
    const char* names[] = {"a", "b", "g.x", "g.y", "n"};
    uint8_t* dst[] = {c.a, c.b, c.gx, c.gy, c.n};
    for (int i = 0; i < 5; ++i) {
      Mpi m(gcry_mpi_ec_get_mpi(names[i], ctx.c, 1));
      if (m.m) PrintFixed(m.m, dst[i], 32);
    }
  });
  return c;
}

bool AllZero(const uint8_t* p, size_t n) {
  // The bytes are gathered without an early exit, so the time does not tell where the first
  // non-zero byte stands.
  uint8_t acc = 0;
  for (size_t i = 0; i < n; ++i) acc |= p[i];
  return acc == 0;
}

}  // namespace

#if defined(_WIN32)

void* SecureAlloc(size_t n) { return ::operator new(n ? n : 1); }

// n must be the size given to SecureAlloc, since it sets how many bytes are wiped before the
// memory goes back.
void SecureFree(void* p, size_t n) {
  if (!p) return;
  Wipe(p, n);
  ::operator delete(p);
}

namespace {

// libgcrypt is linked into this module on Windows, so its log is ours alone: its
// notes (the random gatherer's "you should run 'diskperf -y'") go to the debugger
// output, never to the host's standard error. Natively libgcrypt is the process's
// shared library, whose log handler belongs to the host.
void LogToDebugger(void*, int, const char* format, va_list ap) {
  // Longer messages are cut to 511 characters and the terminator.
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  os::DebugOutput(text);
}

}  // namespace

#else

namespace {
size_t PageRound(size_t n) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with pages of 4096 bytes, 4097 gives (4097 + 4095) / 4096 * 4096 =
  // 8192, and 4096 stays 4096.
  return (n + page - 1) / page * page;
}
}  // namespace

// Whole pages of their own: a core dump of the host leaves them out, and they are
// never swapped where mlock is allowed (it is only a wish: without the right to lock,
// the pages are still kept out of dumps). Single pages, given back wiped, are kept
// for the next allocation: every decryption and session key needs a few, and each
// fresh one costs five system calls.
namespace {
struct PageCache {
  std::mutex mu;
  void* pages[16];
  int count = 0;
  ~PageCache() {
    for (int i = 0; i < count; ++i) {
      munlock(pages[i], PageRound(1));
      munmap(pages[i], PageRound(1));
    }
  }
};
PageCache& Pages() {
  static PageCache cache;
  return cache;
}
}  // namespace

void* SecureAlloc(size_t n) {
  size_t len = PageRound(n ? n : 1);
  if (len == PageRound(1)) {
    PageCache& c = Pages();
    std::lock_guard<std::mutex> lk(c.mu);
    if (c.count > 0) return c.pages[--c.count];
  }
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_DONTDUMP
  madvise(p, len, MADV_DONTDUMP);
#endif
  mlock(p, len);
  return p;
}

void SecureFree(void* p, size_t n) {
  if (!p) return;
  size_t len = PageRound(n ? n : 1);
  Wipe(p, n);
  if (len == PageRound(1)) {
    PageCache& c = Pages();
    std::lock_guard<std::mutex> lk(c.mu);
    if (c.count < static_cast<int>(sizeof c.pages / sizeof c.pages[0])) {
      c.pages[c.count++] = p;
      return;
    }
  }
  munlock(p, len);
  munmap(p, len);
}

#endif

void InitCrypto() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(_WIN32)
    gcry_set_log_handler(&LogToDebugger, nullptr);
#endif
    // libgcrypt's state is shared by the whole process. If someone has already finished its
    // initialization, the secure memory set-up is no longer ours to make, and only the version
    // call is left.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      // The order matters: the version call sets up the library's internals, the secure memory
      // options follow, and INITIALIZATION_FINISHED closes the set-up.
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
      gcry_control(GCRYCTL_INIT_SECMEM, 65536, 0);
      // Lets libgcrypt add further secure pools when the first 64 KiB are used up, instead of
      // failing the allocation.
      gcry_control(GCRYCTL_AUTO_EXPAND_SECMEM, 65536, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    } else {
      gcry_check_version(nullptr);
    }
  });
}

void RandomBytes(uint8_t* out, size_t n) { gcry_randomize(out, n, GCRY_STRONG_RANDOM); }

uint64_t RandomU64() {
  uint64_t v = 0;
  // Nonce quality: fit for values that must not repeat, not for key material.
  gcry_create_nonce(&v, sizeof v);
  return v;
}

// ---- Digests ----------------------------------------------------------------------

int DigestAlgo(ULONG sgdId) {
  switch (sgdId) {
    case SGD_SM3: return GCRY_MD_SM3;
    case SGD_SHA1: return GCRY_MD_SHA1;
    case SGD_SHA256: return GCRY_MD_SHA256;
    // 0 is GCRY_MD_NONE, so it cannot be mistaken for a real algorithm.
    default: return 0;
  }
}

// Every id other than SGD_SHA1 gets 32, unknown ones included; whether an id is supported is
// answered by DigestAlgo.
size_t DigestLength(ULONG sgdId) { return sgdId == SGD_SHA1 ? 20 : 32; }

namespace {

// Idle digest contexts by algorithm, reset, for the next SKF_DigestInit. Hash
// handles still open when the module unloads are destroyed after the pool (it is
// made later than the handle table): they then close their contexts themselves.
std::atomic<bool> g_poolOpen{false};

struct DigestPool {
  // The limit counts the idle contexts of all algorithms together; ReleaseDigest closes what goes
  // beyond it.
  static constexpr size_t kKeep = 64;
  std::mutex mu;
  std::vector<std::pair<int, gcry_md_hd_t>> idle;
  DigestPool() { g_poolOpen.store(true); }
  ~DigestPool() {
    // The flag falls before the contexts are closed, so a later ReleaseDigest no longer reaches
    // for the destroyed pool.
    g_poolOpen.store(false);
    for (auto& e : idle) gcry_md_close(e.second);
  }
};

DigestPool& Pool() {
  static plat::Lasting<DigestPool> pool;
  return *pool;
}

}  // namespace

// Hands out the idle context of this algorithm that was released last, or opens a new one; null
// when that fails. The context belongs to the caller until it goes back through ReleaseDigest.
gcry_md_handle* AcquireDigest(int algo) {
  DigestPool& pool = Pool();
  {
    std::lock_guard<std::mutex> lk(pool.mu);
    for (size_t i = pool.idle.size(); i-- > 0;) {
      if (pool.idle[i].first == algo) {
        gcry_md_hd_t md = pool.idle[i].second;
        pool.idle.erase(pool.idle.begin() + static_cast<long>(i));
        return md;
      }
    }
  }
  // Opening happens outside the lock, so a slow open does not hold up other threads.
  gcry_md_hd_t md = nullptr;
  return gcry_md_open(&md, algo, 0) ? nullptr : md;
}

void ReleaseDigest(gcry_md_handle* md) {
  if (!md) return;
  // This must be tested before Pool() is called: once the static pool is destroyed, Pool() would
  // still return a reference to it.
  if (!g_poolOpen.load()) {
    gcry_md_close(md);
    return;
  }
  gcry_md_reset(md);  // nothing of the message stays behind
  DigestPool& pool = Pool();
  {
    std::lock_guard<std::mutex> lk(pool.mu);
    if (pool.idle.size() < DigestPool::kKeep) {
      // The algorithm is read from the context itself, so the entry is filed under what it really
      // computes.
      pool.idle.emplace_back(gcry_md_get_algo(md), md);
      return;
    }
  }
  gcry_md_close(md);
}

void Sm3(const uint8_t* data, size_t n, uint8_t out[32]) { gcry_md_hash_buffer(GCRY_MD_SM3, out, data, n); }
void Sha256(const uint8_t* data, size_t n, uint8_t out[32]) { gcry_md_hash_buffer(GCRY_MD_SHA256, out, data, n); }

// ---- SM2 ----------------------------------------------------------------------------

void Sm2Z(const Sm2Point& pub, const uint8_t* id, size_t idLen, uint8_t z[32]) {
  const CurveConsts& c = Curve();
  uint32_t bits = static_cast<uint32_t>(idLen * 8);
  // The length of the id in bits, as two big-endian bytes: an id of 16 bytes has 128 bits and
  // gives 00 80. Two bytes have room for ids of up to 8191 bytes.
  uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  // One-shot: a digest context would poll entropy under libgcrypt's random-pool lock.
  const void* parts[8] = {entl, id, c.a, c.b, c.gx, c.gy, pub.x, pub.y};
  const size_t lens[8] = {2, idLen, 32, 32, 32, 32, 32, 32};
  gcry_buffer_t iov[8];
  // Hashing starts at each buffer's off field, which is not set below and so has to be zero.
  std::memset(iov, 0, sizeof iov);
  for (int i = 0; i < 8; ++i) {
    iov[i].data = const_cast<void*>(parts[i]);
    iov[i].len = lens[i];
  }
  // The order of the eight parts is part of the value: signer and verifier get the same Z only if
  // both hash them in this order.
  gcry_md_hash_buffers(GCRY_MD_SM3, 0, z, iov, 8);
}

bool Sm2IsOnCurve(const Sm2Point& p) { return Sm2OnCurveFast(p.x, p.y); }

bool Sm2PublicFromPrivate(const uint8_t d[32], Sm2Point& pub) {
  const CurveConsts& c = Curve();
  EcCtx ctx;
  if (gcry_mpi_ec_new(&ctx.c, nullptr, kCurve)) return false;
  Mpi dm(ScanUsg(d, 32, true)), n(ScanUsg(c.n, 32, false));
  if (!dm.m || !n.m) return false;
  // d must lie in [1, n-2] so that 1 + d is invertible.
  Mpi nm2(gcry_mpi_new(0));
  // The bound is n-2, not n-1: with d = n-1 the sum 1 + d is n, which is zero modulo n and has no
  // inverse for signing.
  gcry_mpi_sub_ui(nm2.m, n.m, 2);
  if (gcry_mpi_cmp_ui(dm.m, 1) < 0 || gcry_mpi_cmp(dm.m, nm2.m) > 0) return false;
  Point g(gcry_mpi_ec_get_point("g", ctx.c, 1));
  Point q;
  gcry_mpi_ec_mul(q.p, dm.m, g.p, ctx.c);
  Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
  // A non-zero result means the point at infinity, which has no affine coordinates.
  if (gcry_mpi_ec_get_affine(x.m, y.m, q.p, ctx.c)) return false;
  return PrintFixed(x.m, pub.x, 32) && PrintFixed(y.m, pub.y, 32);
}

bool Sm2Generate(SecBytes& d, Sm2Point& pub) {
  d.assign(32, 0);
  for (int tries = 0; tries < 16; ++tries) {
    // The range check in Sm2PublicFromPrivate rejects unsuitable draws, and a new one is made.
    // Reducing a draw modulo n instead would favour some keys. After a false return d still holds
    // the last rejected draw.
    gcry_randomize(d.data(), 32, GCRY_VERY_STRONG_RANDOM);
    if (Sm2PublicFromPrivate(d.data(), pub)) return true;
  }
  return false;
}

bool Sm2Verify(const Sm2Point& pub, const uint8_t e[32], const uint8_t r[32], const uint8_t s[32]) {
  return Sm2VerifyFast(pub.x, pub.y, e, r, s);
}

namespace {

// KDF of GM/T 0003.4 over x2 || y2, XORed into data; false when the key stream is all zero.
bool KdfXor(const Sm2Point& s, uint8_t* data, size_t n) {
  uint8_t acc = 0;
  uint8_t z[68];
  std::memcpy(z, s.x, 32);
  std::memcpy(z + 32, s.y, 32);
  uint8_t block[32];
  algo::Sm3 h;
  for (uint32_t ct = 1, off = 0; off < n; ++ct, off += 32) {
    z[64] = static_cast<uint8_t>(ct >> 24);
    z[65] = static_cast<uint8_t>(ct >> 16);
    z[66] = static_cast<uint8_t>(ct >> 8);
    z[67] = static_cast<uint8_t>(ct);
    h.Update(z, sizeof z);
    h.Final(block);
    for (size_t i = 0; i < 32 && off + i < n; ++i) {
      acc |= block[i];
      data[off + i] ^= block[i];
    }
  }
  Wipe(z, sizeof z);
  Wipe(block, sizeof block);
  return acc != 0;
}

void C3Of(const Sm2Point& s, const uint8_t* msg, size_t n, uint8_t c3[32]) {
  algo::Sm3 h;
  h.Update(s.x, 32);
  h.Update(msg, n);
  h.Update(s.y, 32);
  h.Final(c3);
}

}  // namespace

namespace {

// The secret that makes the nonces of this process unpredictable, drawn on first use
// and drawn again in a child after fork (which would otherwise repeat its parent's
// nonces), and a counter that sets apart the signatures of one value.
struct NonceHedge {
  std::mutex mu;
  // 0 means that no secret has been drawn yet, which sends the first TakeHedge into the drawing
  // branch.
  std::atomic<uint32_t> pid{0};
  uint8_t secret[32];
  std::atomic<uint64_t> counter{0};
  // The module may be unloaded before the process ends: the secret goes with it.
  ~NonceHedge() { Wipe(secret, sizeof secret); }
};

NonceHedge& Hedge() {
  static plat::Lasting<NonceHedge> h;
  return *h;
}

// secret (32) || counter (8)
void TakeHedge(uint8_t out[40]) {
  NonceHedge& h = Hedge();
  const uint32_t pid = os::ProcessId();
  // The acquire load pairs with the release store below: a thread that sees its own process id
  // also sees the finished secret. The second test under the lock stops threads that arrive
  // together from drawing twice.
  if (h.pid.load(std::memory_order_acquire) != pid) {
    std::lock_guard<std::mutex> lk(h.mu);
    if (h.pid.load(std::memory_order_relaxed) != pid) {
      gcry_randomize(h.secret, sizeof h.secret, GCRY_STRONG_RANDOM);
      h.pid.store(pid, std::memory_order_release);
    }
  }
  std::memcpy(out, h.secret, 32);
  // Relaxed order is enough, as all that matters is that no two calls get the same number.
  const uint64_t c = h.counter.fetch_add(1, std::memory_order_relaxed);
  // Low byte first: a counter of 258 gives 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) out[32 + i] = static_cast<uint8_t>(c >> (8 * i));
}

}  // namespace

void CallerRandomBytes(uint8_t* out, size_t n) {
  uint8_t hedge[40];
  TakeHedge(hedge);
  // Apart from the nonces of the same secret: their second input is a digest, this a name.
  static const uint8_t kPurpose[32] = {'V', 'M', 'S', 'O', 'F', 'T', 'T', 'O', 'G', 'M', ' ', 'S', 'K', 'F', '_', 'G',
                                       'e', 'n', 'R', 'a', 'n', 'd', 'o', 'm'};
  Sm2NonceDrbg drbg(hedge, kPurpose, hedge + 32, 8);
  Wipe(hedge, sizeof hedge);
  uint8_t block[32];
  for (size_t off = 0; off < n; off += sizeof block) {
    drbg.Next(block);
    std::memcpy(out + off, block, n - off < sizeof block ? n - off : sizeof block);
  }
  Wipe(block, sizeof block);
}

// SM2 encryption done here on the key's own curve arithmetic: libgcrypt's own takes
// the message as a number and loses its leading zero bytes.
bool Sm2Encrypt(const Sm2Point& pub, const uint8_t* msg, size_t n, Sm2Point& c1, uint8_t c3[32], uint8_t* c2) {
  if (n == 0 || !Sm2IsOnCurve(pub)) return false;
  // The nonce as the signatures' are made: the process's secret and a counter through
  // the HMAC-DRBG, so that no random numbers are drawn (and libgcrypt's random-pool
  // lock taken) per encryption.
  uint8_t hedge[40];
  TakeHedge(hedge);
  Sm2NonceDrbg drbg(hedge, pub.x, hedge + 32, 8);
  Wipe(hedge, sizeof hedge);
  for (int tries = 0; tries < 16; ++tries) {
    uint8_t k[32];
    drbg.Next(k);
    Sm2Point s;
    const bool ok = Sm2BaseMulCt(k, c1.x, c1.y) && Sm2MulCt(k, pub.x, pub.y, s.x, s.y);
    Wipe(k, sizeof k);
    if (!ok) continue;  // k outside [1, n-1]
    std::memcpy(c2, msg, n);
    if (!KdfXor(s, c2, n)) {
      Wipe(&s, sizeof s);
      continue;
    }
    C3Of(s, msg, n, c3);
    Wipe(&s, sizeof s);
    return true;
  }
  return false;
}

bool Sm2PointFromBlob(const ECCPUBLICKEYBLOB& blob, Sm2Point& p) {
  if (blob.BitLen != 256) return false;
  // The coordinates stand right-aligned in their fields: the first 32 bytes must be zero and the
  // last 32 hold the value. Whether the point lies on the curve is not tested here.
  if (!AllZero(blob.XCoordinate, 32) || !AllZero(blob.YCoordinate, 32)) return false;
  std::memcpy(p.x, blob.XCoordinate + 32, 32);
  std::memcpy(p.y, blob.YCoordinate + 32, 32);
  return true;
}

void Sm2PointToBlob(const Sm2Point& p, ECCPUBLICKEYBLOB& blob) {
  std::memset(&blob, 0, sizeof blob);
  blob.BitLen = 256;
  std::memcpy(blob.XCoordinate + 32, p.x, 32);
  std::memcpy(blob.YCoordinate + 32, p.y, 32);
}

// ---- RSA ----------------------------------------------------------------------------------

namespace {

// Unlike TokenBytes this also drops the last zero: an all-zero field gives an empty result, which
// RsaFromBlob reads as an absent value.
SecBytes Strip(const uint8_t* p, size_t n) {
  size_t lead = 0;
  while (lead < n && p[lead] == 0) ++lead;
  return SecBytes(p + lead, p + n);
}

void PutFixed(const SecBytes& v, uint8_t* field, size_t fieldLen, size_t valueLen) {
  // valueLen: bytes the value takes at the end of the field (modulus or half-modulus size).
  std::memset(field, 0, fieldLen);
  // For a 1024-bit modulus field (fieldLen 256, valueLen 128), a value of 127 bytes lands at
  // offsets 129 to 255 with zeros before it. A value longer than valueLen keeps only its low
  // bytes.
  size_t n = v.size() > valueLen ? valueLen : v.size();
  std::memcpy(field + fieldLen - n, v.data() + v.size() - n, n);
}

gcry_mpi_t M(const SecBytes& v, bool secure) { return ScanUsg(v.data(), v.size(), secure); }

}  // namespace

bool RsaGenerate(uint32_t bits, RsaPrivate& key) {
  Sexp parms, pair;
  // libgcrypt takes the exponent as decimal text; the 5 before the colon is the length of that
  // text.
  if (gcry_sexp_build(&parms.s, nullptr, "(genkey (rsa (nbits %u) (rsa-use-e 5:65537)))", bits)) return false;
  if (gcry_pk_genkey(&pair.s, parms.s)) return false;
  Sexp priv;
  priv.s = gcry_sexp_find_token(pair.s, "private-key", 0);
  if (!priv.s) return false;
  // libgcrypt keeps p < q and u = p^-1 mod q: PKCS#1's prime1 is its q.
  SecBytes gp = TokenBytes(priv.s, "p"), gq = TokenBytes(priv.s, "q");
  key.bits = bits;
  key.n = TokenBytes(priv.s, "n");
  key.e = TokenBytes(priv.s, "e");
  key.d = TokenBytes(priv.s, "d");
  key.p = gq;
  key.q = gp;
  // u is gp^-1 mod gq. With the primes swapped this reads q^-1 mod p, just what qinv stands for,
  // so it needs no recomputing.
  key.qinv = TokenBytes(priv.s, "u");
  Mpi d(M(key.d, true)), p(M(key.p, true)), q(M(key.q, true)), t(gcry_mpi_snew(0)), r(gcry_mpi_snew(0));
  // The CRT exponents are d mod (p-1) and d mod (q-1). With p = 11, q = 3 and d = 7 they are 7 mod
  // 10 = 7 and 7 mod 2 = 1.
  gcry_mpi_sub_ui(t.m, p.m, 1);
  gcry_mpi_mod(r.m, d.m, t.m);
  key.dp = PrintMin(r.m);
  gcry_mpi_sub_ui(t.m, q.m, 1);
  gcry_mpi_mod(r.m, d.m, t.m);
  key.dq = PrintMin(r.m);
  return !key.n.empty() && !key.d.empty() && (key.n.size() * 8 == bits);
}

ULONG RsaFromBlob(const RSAPRIVATEKEYBLOB& blob, RsaPrivate& key, bool requirePrimes) {
  if (blob.AlgID != SGD_RSA) return SAR_KEYINFOTYPEERR;
  // A multiple of 16 bits makes the half-modulus a whole number of bytes: 1024 bits give k = 128
  // and h = 64.
  if (blob.BitLen < 512 || blob.BitLen > 2048 || blob.BitLen % 16 != 0) return SAR_MODULUSLENERR;
  size_t k = blob.BitLen / 8, h = k / 2;
  // Nothing may stand left of the value's room.
  if (!AllZero(blob.Modulus, 256 - k) || !AllZero(blob.PrivateExponent, 256 - k)) return SAR_INDATAERR;
  // key is filled while the checks are still running, so its contents count only when SAR_OK is
  // returned.
  key.bits = blob.BitLen;
  key.n = Strip(blob.Modulus + 256 - k, k);
  key.e = Strip(blob.PublicExponent, 4);
  key.d = Strip(blob.PrivateExponent + 256 - k, k);
  key.p = Strip(blob.Prime1 + 128 - h, h);
  key.q = Strip(blob.Prime2 + 128 - h, h);
  key.dp = Strip(blob.Prime1Exponent + 128 - h, h);
  key.dq = Strip(blob.Prime2Exponent + 128 - h, h);
  key.qinv = Strip(blob.Coefficient + 128 - h, h);
  // The modulus must fill its stated length, with a non-zero top byte, and be odd. The size test
  // comes first, so back() is not called on an empty vector.
  if (key.n.size() != k || !(key.n.back() & 1)) return SAR_INDATAERR;
  if (key.e.empty() || key.d.empty()) return SAR_INDATAERR;
  Mpi n(M(key.n, false)), e(M(key.e, false)), d(M(key.d, true));
  if (gcry_mpi_cmp(d.m, n.m) >= 0 || gcry_mpi_cmp_ui(e.m, 3) < 0) return SAR_INDATAERR;
  // One prime without the other counts as none: all five CRT values are then cleared, and FromRsa
  // builds the key from n, e and d alone.
  bool havePrimes = !key.p.empty() && !key.q.empty();
  if (!havePrimes) {
    if (requirePrimes) return SAR_INDATAERR;
    key.p.clear();
    key.q.clear();
    key.dp.clear();
    key.dq.clear();
    key.qinv.clear();
    return SAR_OK;
  }
  Mpi p(M(key.p, true)), q(M(key.q, true)), t(gcry_mpi_snew(0)), r(gcry_mpi_snew(0));
  gcry_mpi_mul(t.m, p.m, q.m);
  if (gcry_mpi_cmp(t.m, n.m) != 0) return SAR_INDATAERR;
  // e*d = 1 mod lcm(p-1, q-1): checked modulo p-1 and q-1, and the CRT values recomputed.
  Mpi p1(gcry_mpi_snew(0)), q1(gcry_mpi_snew(0));
  gcry_mpi_sub_ui(p1.m, p.m, 1);
  gcry_mpi_sub_ui(q1.m, q.m, 1);
  // For p = 11, q = 3, e = 3 and d = 7 the product is 21, which is 1 modulo 10 and 1 modulo 2, so
  // the pair is accepted.
  gcry_mpi_mulm(r.m, e.m, d.m, p1.m);
  if (gcry_mpi_cmp_ui(r.m, 1) != 0) return SAR_INDATAERR;
  gcry_mpi_mulm(r.m, e.m, d.m, q1.m);
  if (gcry_mpi_cmp_ui(r.m, 1) != 0) return SAR_INDATAERR;
  gcry_mpi_mod(r.m, d.m, p1.m);
  key.dp = PrintMin(r.m);
  gcry_mpi_mod(r.m, d.m, q1.m);
  key.dq = PrintMin(r.m);
  // invm returns 0 when there is no inverse. The result replaces the blob's coefficient, just as
  // dp and dq above replace the exponents it brought.
  if (!gcry_mpi_invm(r.m, q.m, p.m)) return SAR_INDATAERR;
  key.qinv = PrintMin(r.m);
  return SAR_OK;
}

void RsaToBlob(const RsaPrivate& key, RSAPRIVATEKEYBLOB& blob) {
  std::memset(&blob, 0, sizeof blob);
  size_t k = key.bits / 8, h = k / 2;
  blob.AlgID = SGD_RSA;
  blob.BitLen = key.bits;
  PutFixed(key.n, blob.Modulus, 256, k);
  // The exponent 65537 is stored as 00 01 00 01.
  PutFixed(key.e, blob.PublicExponent, 4, 4);
  PutFixed(key.d, blob.PrivateExponent, 256, k);
  // Without primes these vectors are empty and their fields stay zero, which RsaFromBlob reads
  // back as absent.
  PutFixed(key.p, blob.Prime1, 128, h);
  PutFixed(key.q, blob.Prime2, 128, h);
  PutFixed(key.dp, blob.Prime1Exponent, 128, h);
  PutFixed(key.dq, blob.Prime2Exponent, 128, h);
  PutFixed(key.qinv, blob.Coefficient, 128, h);
}

void RsaToPublicBlob(const RsaPrivate& key, RSAPUBLICKEYBLOB& blob) {
  std::memset(&blob, 0, sizeof blob);
  blob.AlgID = SGD_RSA;
  blob.BitLen = key.bits;
  PutFixed(key.n, blob.Modulus, 256, key.bits / 8);
  PutFixed(key.e, blob.PublicExponent, 4, 4);
}

ULONG RsaPublicFromBlob(const RSAPUBLICKEYBLOB& blob, Bytes& n, Bytes& e) {
  if (blob.AlgID != SGD_RSA && blob.AlgID != 0) return SAR_KEYINFOTYPEERR;
  // Multiples of 8 are enough here, as no half-size primes have to be cut out.
  if (blob.BitLen < 512 || blob.BitLen > 2048 || blob.BitLen % 8 != 0) return SAR_MODULUSLENERR;
  size_t k = blob.BitLen / 8;
  if (!AllZero(blob.Modulus, 256 - k)) return SAR_INVALIDPARAMERR;
  SecBytes sn = Strip(blob.Modulus + 256 - k, k), se = Strip(blob.PublicExponent, 4);
  if (sn.size() != k || se.empty() || !(sn.back() & 1)) return SAR_INVALIDPARAMERR;
  // n and e are assigned only after all checks, so the caller's values survive an error.
  n.assign(sn.begin(), sn.end());
  e.assign(se.begin(), se.end());
  return SAR_OK;
}

ULONG RsaPublicRaw(const Bytes& n, const Bytes& e, const uint8_t* in, uint8_t* out) {
  Mpi mn(ScanUsg(n.data(), n.size(), false)), me(ScanUsg(e.data(), e.size(), false)),
      mi(ScanUsg(in, n.size(), false)), mo(gcry_mpi_new(0));
  if (!mn.m || !me.m || !mi.m) return SAR_MEMORYERR;
  // in and out both have the length of the modulus. An input not below n would be reduced by the
  // exponentiation and could not be recovered.
  if (gcry_mpi_cmp(mi.m, mn.m) >= 0) return SAR_INDATAERR;
  gcry_mpi_powm(mo.m, mi.m, me.m, mn.m);
  return PrintFixed(mo.m, out, n.size()) ? SAR_OK : SAR_FAIL;
}

// ---- Private keys ---------------------------------------------------------------------------

PrivateKey::~PrivateKey() {
  gcry_sexp_release(sexp_);
  Wipe(rejectKey_, sizeof rejectKey_);
}

std::shared_ptr<PrivateKey> PrivateKey::FromSm2(const uint8_t d[32]) {
  std::shared_ptr<PrivateKey> k(new PrivateKey());
  k->alg_ = SGD_SM2_1;
  if (!Sm2PublicFromPrivate(d, k->pub_)) return nullptr;
  k->d_.assign(d, d + 32);
  // The value from Sm2SignInverse is kept with the key, so it is worked out once and then handed
  // to every signature.
  k->dInv_.assign(32, 0);
  if (!Sm2SignInverse(d, k->dInv_.data())) return nullptr;
  k->k_ = 32;
  return k;
}

std::shared_ptr<PrivateKey> PrivateKey::FromRsa(const RsaPrivate& key) {
  std::shared_ptr<PrivateKey> k(new PrivateKey());
  k->alg_ = SGD_RSA;
  k->k_ = key.bits / 8;
  k->n_.assign(key.n.begin(), key.n.end());
  Mpi n(M(key.n, false)), e(M(key.e, false)), d(M(key.d, true));
  if (!n.m || !e.m || !d.m) return nullptr;
  gcry_error_t err;
  if (!key.p.empty() && !key.q.empty()) {
    // libgcrypt's form: p < q, u = p^-1 mod q.
    Mpi p(M(key.p, true)), q(M(key.q, true)), u(gcry_mpi_snew(0));
    gcry_mpi_t lo = p.m, hi = q.m;
    if (gcry_mpi_cmp(lo, hi) > 0) std::swap(lo, hi);
    if (!gcry_mpi_invm(u.m, lo, hi)) return nullptr;
    err = gcry_sexp_build(&k->sexp_, nullptr, "(private-key (rsa (n %m) (e %m) (d %m) (p %m) (q %m) (u %m)))", n.m,
                          e.m, d.m, lo, hi, u.m);
  } else {
    err = gcry_sexp_build(&k->sexp_, nullptr, "(private-key (rsa (n %m) (e %m) (d %m)))", n.m, e.m, d.m);
  }
  if (err) return nullptr;
  SecBytes dFixed(k->k_ > key.d.size() ? k->k_ - key.d.size() : 0, 0);
  dFixed.insert(dFixed.end(), key.d.begin(), key.d.end());
  Sha256(dFixed.data(), dFixed.size(), k->rejectKey_);
  return k;
}


bool PrivateKey::Sm2Sign(const uint8_t e[32], uint8_t r[32], uint8_t s[32]) const {
  if (alg_ != SGD_SM2_1 || d_.size() != 32 || dInv_.size() != 32) return false;
  uint8_t hedge[40];
  TakeHedge(hedge);
  const bool ok = Sm2SignFast(d_.data(), dInv_.data(), e, r, s, nullptr, nullptr, hedge, sizeof hedge);
  Wipe(hedge, sizeof hedge);
  return ok;
}

bool PrivateKey::Sm2Decrypt(const Sm2Point& c1, const uint8_t c3[32], const uint8_t* c2, size_t n,
                            uint8_t* out) const {
  if (alg_ != SGD_SM2_1 || n == 0 || d_.size() != 32 || !Sm2IsOnCurve(c1)) return false;
  Sm2Point s;
  if (!Sm2MulCt(d_.data(), c1.x, c1.y, s.x, s.y)) return false;
  SecBytes m(c2, c2 + n);
  bool ok = KdfXor(s, m.data(), n);
  uint8_t u[32];
  C3Of(s, m.data(), n, u);
  Wipe(&s, sizeof s);
  uint8_t diff = 0;
  for (int i = 0; i < 32; ++i) diff |= u[i] ^ c3[i];
  if (!ok || diff != 0) return false;
  std::memcpy(out, m.data(), n);
  return true;
}

ULONG PrivateKey::RsaPrivateRaw(const uint8_t* in, uint8_t* out) const {
  if (alg_ != SGD_RSA) return SAR_KEYINFOTYPEERR;
  Mpi c(ScanUsg(in, k_, false)), n(ScanUsg(n_.data(), n_.size(), false));
  if (!c.m || !n.m) return SAR_MEMORYERR;
  // Only values below the modulus are valid inputs of the private operation.
  if (gcry_mpi_cmp(c.m, n.m) >= 0) return SAR_INDATAERR;
  Sexp enc, plain;
  // The raw flag leaves the padding alone: the whole block comes back, and taking it apart is left
  // to a function such as Pkcs1UnpadType2.
  if (gcry_sexp_build(&enc.s, nullptr, "(enc-val (flags raw) (rsa (a %m)))", c.m)) return SAR_FAIL;
  if (gcry_pk_decrypt(&plain.s, enc.s, sexp_)) return SAR_RSADECERR;
  gcry_sexp_t t = gcry_sexp_find_token(plain.s, "value", 0);
  // The answer may be a list (value m) or the bare number, so both forms are read.
  Mpi m(t ? gcry_sexp_nth_mpi(t, 1, GCRYMPI_FMT_USG) : gcry_sexp_nth_mpi(plain.s, 0, GCRYMPI_FMT_USG));
  gcry_sexp_release(t);
  if (!m.m) return SAR_RSADECERR;
  // The number has lost its leading zeros; PrintFixed restores them, so that out always holds k_
  // bytes on success.
  return PrintFixed(m.m, out, k_) ? SAR_OK : SAR_RSADECERR;
}

bool Pkcs1Pad(int type, const uint8_t* data, size_t n, size_t k, uint8_t* out) {
  if (n + 11 > k || !ruv::Pkcs1Block(out, k, static_cast<uint8_t>(type), 0xFF, data, n)) return false;
  const size_t ps = ruv::Pkcs1PadLength(k, n);
  if (type != 1) {
    gcry_randomize(out + 2, ps, GCRY_STRONG_RANDOM);
    for (size_t i = 0; i < ps; ++i) {
      while (out[2 + i] == 0) gcry_randomize(out + 2 + i, 1, GCRY_STRONG_RANDOM);
    }
  }
  return true;
}

namespace {

// Masks of all ones or all zeros, computed without branches; the barrier keeps the
// compiler from turning a selection back into a branch.
size_t Barrier(size_t x) {
#if defined(__GNUC__)
  __asm__("" : "+r"(x));
#endif
  return x;
}
constexpr unsigned kWordBits = sizeof(size_t) * 8;
size_t CtMsb(size_t a) { return Barrier(0 - (a >> (kWordBits - 1))); }
size_t CtIsZero(size_t a) { return CtMsb(~a & (a - 1)); }
size_t CtEq(size_t a, size_t b) { return CtIsZero(a ^ b); }
size_t CtLt(size_t a, size_t b) { return CtMsb(a ^ ((a ^ b) | ((a - b) ^ a))); }

}  // namespace

bool Pkcs1UnpadKeyOrReplace(const uint8_t* block, size_t k, size_t keyLen, const uint8_t* replacement, uint8_t* out) {
  // 00 02, at least eight non-zero bytes, 00, then exactly keyLen bytes.
  size_t good = CtEq(block[0], 0) & CtEq(block[1], 2);
  size_t found = 0, zero = 0;
  for (size_t i = 2; i < k; ++i) {
    const size_t isZero = CtEq(block[i], 0) & ~found;
    zero = (isZero & i) | (~isZero & zero);
    found |= isZero;
  }
  good &= found & ~CtLt(zero, 10) & CtEq(k - 1 - zero, keyLen) & ~CtLt(k, keyLen + 11);
  const uint8_t* message = block + (k >= keyLen ? k - keyLen : 0);
  const uint8_t keep = static_cast<uint8_t>(good);
  for (size_t i = 0; i < keyLen; ++i)
    out[i] = static_cast<uint8_t>((message[i] & keep) | (replacement[i] & static_cast<uint8_t>(~keep)));
  return good != 0;
}

ULONG PrivateKey::RsaDecryptKey(const uint8_t* in, size_t keyLen, uint8_t* out) const {
  if (alg_ != SGD_RSA) return SAR_KEYINFOTYPEERR;
  if (keyLen == 0 || keyLen > k_) return SAR_INVALIDPARAMERR;
  SecBytes block(k_);
  ULONG rv = RsaPrivateRaw(in, block.data());
  if (rv != SAR_OK) return rv;
  // The replacement: HMAC-SHA256 keyed with HMAC-SHA256(SHA-256(d), ciphertext),
  // over a counter and the label, as many blocks as the key needs. Always made, so
  // that a well-formed block costs the same.
  uint8_t kdk[32];
  HmacSha256(rejectKey_, sizeof rejectKey_, in, k_, nullptr, 0, kdk);
  static const char kLabel[] = "session key replacement";
  SecBytes replacement(keyLen + 32);
  for (size_t off = 0, counter = 0; off < keyLen; off += 32, ++counter) {
    const uint8_t c[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                          static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    HmacSha256(kdk, sizeof kdk, c, sizeof c, reinterpret_cast<const uint8_t*>(kLabel), sizeof kLabel - 1,
               replacement.data() + off);
  }
  Wipe(kdk, sizeof kdk);
  Pkcs1UnpadKeyOrReplace(block.data(), k_, keyLen, replacement.data(), out);
  return SAR_OK;
}

// ---- Symmetric ciphers -----------------------------------------------------------------------

bool LookupSymAlg(ULONG id, SymAlg& alg) {
  alg = SymAlg();
  alg.id = id;
  switch (id) {
    case SGD_SM1_ECB:
    case SGD_SSF33_ECB:
    case SGD_SM4_ECB:
      // The SM1 and SSF33 ids are served by the SM4 cipher, here and in the CBC group below.
      alg.cipher = GCRY_CIPHER_SM4, alg.mode = GCRY_CIPHER_MODE_ECB, alg.keyLen = 16, alg.block = 16;
      return true;
    case SGD_SM1_CBC:
    case SGD_SSF33_CBC:
    case SGD_SM4_CBC:
    case SGD_SM1_MAC:
    case SGD_SSF33_MAC:
    case SGD_SM4_MAC:
      alg.cipher = GCRY_CIPHER_SM4, alg.mode = GCRY_CIPHER_MODE_CBC, alg.keyLen = 16, alg.block = 16;
      // The MAC ids share the CBC set-up, so Start loads an IV for them as well.
      alg.cbc = true;
      return true;
    case SGD_VENDOR_3DES_ECB:
      alg.cipher = GCRY_CIPHER_3DES, alg.mode = GCRY_CIPHER_MODE_ECB, alg.keyLen = 24, alg.block = 8;
      return true;
    case SGD_VENDOR_RC4:
      // A block size of 1 marks a stream cipher, which takes data of any length.
      alg.cipher = GCRY_CIPHER_ARCFOUR, alg.mode = GCRY_CIPHER_MODE_STREAM, alg.keyLen = 16, alg.block = 1;
      return true;
    default:
      return false;
  }
}

CipherRun::~CipherRun() { Reset(); }

void CipherRun::Reset() {
  if (hd_) gcry_cipher_close(static_cast<gcry_cipher_hd_t>(hd_));
  hd_ = nullptr;
  if (sm4_) {
    Wipe(&enc_, sizeof enc_);
    Wipe(&dec_, sizeof dec_);
    Wipe(iv_, sizeof iv_);
  }
  sm4_ = cbc_ = false;
}

bool CipherRun::Start(const SymAlg& alg, const uint8_t* key, const uint8_t* iv) {
  Reset();
  if (alg.cipher == GCRY_CIPHER_SM4 && alg.keyLen == 16) {
    algo::Sm4ExpandKey(key, false, enc_);
    algo::Sm4ExpandKey(key, true, dec_);
    cbc_ = alg.cbc;
    if (cbc_) std::memcpy(iv_, iv, 16);
    sm4_ = true;
    return true;
  }
  gcry_cipher_hd_t hd = nullptr;
  if (gcry_cipher_open(&hd, alg.cipher, alg.mode, 0)) return false;
  if (gcry_cipher_setkey(hd, key, alg.keyLen)) {
    gcry_cipher_close(hd);
    return false;
  }
  if (alg.cbc && gcry_cipher_setiv(hd, iv, alg.block)) {
    gcry_cipher_close(hd);
    return false;
  }
  hd_ = hd;
  return true;
}

bool CipherRun::Sm4Run(uint8_t* data, size_t n, bool encrypt) {
  if (n % 16) return false;
  const algo::Sm4Key& k = encrypt ? enc_ : dec_;
  if (!cbc_) {
    algo::Sm4EcbBlocks(k, data, data, n / 16);
  } else if (encrypt) {
    algo::Sm4CbcEncrypt(k, iv_, data, data, n / 16);
  } else {
    algo::Sm4CbcDecrypt(k, iv_, data, data, n / 16);
  }
  return true;
}

bool CipherRun::Encrypt(uint8_t* data, size_t n) {
  if (sm4_) return Sm4Run(data, n, true);
  return hd_ && (n == 0 || gcry_cipher_encrypt(static_cast<gcry_cipher_hd_t>(hd_), data, n, nullptr, 0) == 0);
}

bool CipherRun::Decrypt(uint8_t* data, size_t n) {
  if (sm4_) return Sm4Run(data, n, false);
  return hd_ && (n == 0 || gcry_cipher_decrypt(static_cast<gcry_cipher_hd_t>(hd_), data, n, nullptr, 0) == 0);
}

// ---- Key wrapping ----------------------------------------------------------------------------------

KdfParams DefaultKdf() {
  KdfParams p;
#if defined(VMSOFTTOGM_TEST_KDF)
  const uint32_t floorKiB = kKdfMinMemoryKiB;  // the suites make hundreds of derivations
#else
  const uint32_t floorKiB = p.memoryKiB;
#endif
  std::string setting;
  if (os::GetEnv("VMSOFTTOGM_KDF_MEMORY", setting)) p.memoryKiB = KdfMemoryFromSetting(setting, floorKiB, p.memoryKiB);
  return p;
}

bool KdfWeakerThanDefault(const KdfParams& p) {
  const KdfParams d = DefaultKdf();
  if (p.kdf != kKdfArgon2id) return true;
  return p.memoryKiB < d.memoryKiB && p.passes <= d.passes;
}

bool KdfParamsAcceptable(const KdfParams& p) {
  if (p.kdf == kKdfPbkdf2Sha256) return p.passes >= 1000 && p.passes <= 100000 && p.memoryKiB == 0 && p.lanes == 0;
  if (p.kdf == kKdfArgon2id)
    return p.passes >= 1 && p.passes <= 3 && p.memoryKiB >= kKdfMinMemoryKiB && p.memoryKiB <= kKdfMaxMemoryKiB &&
           p.lanes >= 1 && p.lanes <= 4;
  return false;
}

bool DerivePinKey(const char* pin, size_t pinLen, const uint8_t* salt, size_t saltLen, const KdfParams& p,
                  uint8_t out[32]) {
  if (!KdfParamsAcceptable(p)) return false;
  if (p.kdf == kKdfPbkdf2Sha256)
    return gcry_kdf_derive(pin, pinLen, GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt, saltLen, p.passes, 32, out) == 0;
  // libgcrypt expects this order for Argon2: output length, passes, memory in KiB, lanes.
  const unsigned long param[4] = {32, p.passes, p.memoryKiB, p.lanes};
  gcry_kdf_hd_t hd = nullptr;
  if (gcry_kdf_open(&hd, GCRY_KDF_ARGON2, GCRY_KDF_ARGON2ID, param, 4, pin, pinLen, salt, saltLen, nullptr, 0, nullptr,
                    0))
    return false;
  // Without thread callbacks the lanes are computed one after the other in the calling thread.
  bool ok = gcry_kdf_compute(hd, nullptr) == 0 && gcry_kdf_final(hd, 32, out) == 0;
  gcry_kdf_close(hd);
  return ok;
}

void HmacSha256(const uint8_t* key, size_t keyLen, const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen,
                uint8_t out[32]) {
  gcry_md_hd_t md = nullptr;
  std::memset(out, 0, 32);
  if (gcry_md_open(&md, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC)) return;
  if (gcry_md_setkey(md, key, keyLen) == 0) {
    // a and b are hashed as one stream with no mark between them: "ab" with "c" gives the same
    // result as "a" with "bc".
    gcry_md_write(md, a, aLen);
    gcry_md_write(md, b, bLen);
    std::memcpy(out, gcry_md_read(md, GCRY_MD_SHA256), 32);
  }
  gcry_md_close(md);
}

Bytes Seal(const uint8_t key[32], const std::string& aad, const uint8_t* data, size_t n) {
  // Layout: 12 bytes of nonce, n of ciphertext, 16 of tag, so 5 bytes of data give 33. Since
  // success yields at least 28 bytes, an empty result clearly means failure.
  Bytes out(12 + n + 16);
  // Every call needs a fresh nonce: GCM loses its protection when one is repeated under the same
  // key.
  gcry_create_nonce(out.data(), 12);
  gcry_cipher_hd_t hd = nullptr;
  if (gcry_cipher_open(&hd, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0)) return Bytes();
  // The additional data must go in before the encryption, and the tag can be read only after it.
  bool ok = gcry_cipher_setkey(hd, key, 32) == 0 && gcry_cipher_setiv(hd, out.data(), 12) == 0 &&
            gcry_cipher_authenticate(hd, aad.data(), aad.size()) == 0 &&
            gcry_cipher_encrypt(hd, out.data() + 12, n, data, n) == 0 &&
            gcry_cipher_gettag(hd, out.data() + 12 + n, 16) == 0;
  gcry_cipher_close(hd);
  if (!ok) return Bytes();
  return out;
}

bool Unseal(const uint8_t key[32], const std::string& aad, const Bytes& sealed, SecBytes& data) {
  data.clear();
  // 28 is nonce plus tag. Exactly 28 bytes are a sealed empty value and still go through the tag
  // check.
  if (sealed.size() < 28) return false;
  size_t n = sealed.size() - 28;
  SecBytes plain(n);
  gcry_cipher_hd_t hd = nullptr;
  if (gcry_cipher_open(&hd, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0)) return false;
  bool ok = gcry_cipher_setkey(hd, key, 32) == 0 && gcry_cipher_setiv(hd, sealed.data(), 12) == 0 &&
            gcry_cipher_authenticate(hd, aad.data(), aad.size()) == 0 &&
            gcry_cipher_decrypt(hd, plain.data(), n, sealed.data() + 12, n) == 0 &&
            gcry_cipher_checktag(hd, sealed.data() + 12 + n, 16) == 0;
  gcry_cipher_close(hd);
  if (!ok) return false;
  // The decrypted bytes are handed over only after the tag has matched; on any failure data stays
  // empty.
  data.swap(plain);
  return true;
}

}  // namespace vmsk
