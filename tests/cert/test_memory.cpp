// Crafted input must not amplify memory: the parser keeps nodes only for what it
// keeps, and the signedData reader grows its signer records as it reads them.
// The peak of the heap during the call is held against the size of the input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "codec/pkcs7.h"
#include "codec/x509cert.h"
#include "cert_test.h"

using namespace certtest;

namespace {

std::atomic<size_t> g_current{0};
std::atomic<size_t> g_peak{0};
constexpr size_t kHeader = 16;  // keeps the block aligned for any type

void* Allocate(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) return nullptr;
  *static_cast<size_t*>(p) = n;
  const size_t now = g_current += n;
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + kHeader;
}

void Release(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  g_current -= *static_cast<size_t*>(block);
  std::free(block);
}

// Heap bytes above what was in use when the scope began.
class PeakScope {
 public:
  PeakScope() : base_(g_current.load()) { g_peak = base_; }
  size_t Peak() const { return g_peak.load() - base_; }

 private:
  size_t base_;
};

}  // namespace

void* operator new(size_t n) {
  void* p = Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

TEST(Memory, EmptyExtensionItemsCostNoNodes) {
  // 8 MB of extension items "30 00", none of them an extension.
  const size_t items = 4u << 20;
  Bytes list;
  list.reserve(items * 2 + 16);
  for (size_t i = 0; i < items; ++i) {
    list.push_back(0x30);
    list.push_back(0x00);
  }
  CertParts parts;
  parts.more.push_back(Tlv(0xA3, Tlv(0x30, list)));
  const Bytes der = parts.Der();
  list = Bytes();
  Exact cert(der);
  {
    PeakScope scope;
    CCertParser parser(cert.data());
    EXPECT_EQ(parser.Parse(), 0);
    PKI_DATA q = {0, nullptr};
    EXPECT_EQ(parser.GetXmlCerInfo(&q), 0);
    EXPECT_LT(q.length, 2000);  // no extension element for any of them
    EXPECT_LT(scope.Peak(), der.size()) << scope.Peak();
  }
  {
    // The exported function parses for the size query and again for the text.
    PeakScope scope;
    PKI_DATA q = {0, nullptr};
    EXPECT_EQ(pkiGetXMLCertInfo(0, 0, cert.size(), cert.bytes(), &q), 0);
    EXPECT_LT(scope.Peak(), der.size()) << scope.Peak();
  }
}

TEST(Memory, EmptySignerInfosAreNotAllocatedAhead) {
  // 16 MB: a signedData whose SignerInfos SET holds 8 000 000 empty SEQUENCEs.
  const size_t signers = 8000000;
  Bytes set;
  set.reserve(signers * 2 + 8);
  for (size_t i = 0; i < signers; ++i) {
    set.push_back(0x30);
    set.push_back(0x00);
  }
  const Bytes oidSignedData = Hex("06092A864886F70D010702");
  const Bytes body = Cat({Tlv(0x02, {0x01}), Tlv(0x31, {}), Seq({Hex("06092A864886F70D010701")}), Tlv(0x31, set)});
  set = Bytes();
  const Bytes message = Seq({oidSignedData, Tlv(0xA0, Tlv(0x30, body))});
  Exact m(message);
  PeakScope scope;
  {
    CPKCS7_SignedData p7(m.data());
    EXPECT_EQ(p7.Parse(), -1);
  }
  // The message's own copy, and little more.
  EXPECT_LT(scope.Peak(), 2 * message.size() + (1u << 20)) << scope.Peak();
}

}  // namespace
