// A host that initialises and ends again and again in one process, with a digest
// of the partner library and a certificate-store lookup in every round: each module
// the library looks up by name (detector, key driver, partner library, store) must
// cost the process nothing more after its first load. Under 32-bit Windows each
// fresh load of such a module takes thread-local-storage slots that its unload
// does not give back, and a process that runs out of them is ended by the loader.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"

using namespace ruvtest;

namespace {

constexpr int32_t kSha1 = 0x8004;

// More rounds than a 32-bit Windows process has thread-local-storage slots.
constexpr int kRounds = 1500;

class Cycles : public E2E {};

TEST_F(Cycles, ManyInitialisationsInOneProcess) {
  PrepareKey("licence", "--asym sm2", [&] { ImportSigned("licence", "holder_o"); });
  Install();
  const std::string xml = "<certinfo>kept</certinfo>";
  ASSERT_EQ(api().pkiImportCert("cycles", 1, 10, reinterpret_cast<const unsigned char*>(xml.data()),
                                static_cast<int32_t>(xml.size())),
            0);

  // Every initialisation runs the detector step; the software mode skips only its export.
  const struct {
    const char* name;
    std::function<int32_t(Key&)> init;
  } inits[] = {
      {"pkiInit", [&](Key& k) { return api().pkiInit(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode); }},
      {"pkiInitEx",
       [&](Key& k) { return api().pkiInitEx(kApp, "OPERATOR", &k.hDev, &k.hApp, k.algName, &k.symmCode); }},
      {"pkiInitApp", [&](Key& k) { return api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode); }},
      {"pkiSoftInitApp", [&](Key& k) { return SoftInit(k); }},
  };
  const char abc[] = "abc";
  unsigned char digest[20];
  for (int round = 0; round < kRounds; ++round) {
    const auto& in = inits[round % 4];
    Key k;
    ASSERT_EQ(in.init(k), 0) << in.name << ", round " << round << "\n" << Log();
    ASSERT_NE(k.hApp, 0u) << in.name << ", round " << round;
    ASSERT_EQ(k.symmCode, 26132) << in.name << ", round " << round;

    std::memset(digest, 0, sizeof digest);
    PKI_DATA o = {static_cast<int32_t>(sizeof digest), digest};
    ASSERT_EQ(api().pkiHashDataEx(kSha1, reinterpret_cast<uintptr_t>(abc), 3, 0, 0, &o), 0) << "round " << round;
    ASSERT_EQ(o.length, 20);
    ASSERT_EQ(digest[0], 0xA9) << "SHA-1 of abc, round " << round;

    int32_t len = 0;
    ASSERT_EQ(api().pkiExportCert("cycles", 1, 10, nullptr, &len), 0) << "round " << round;
    ASSERT_EQ(len, static_cast<int32_t>(xml.size()));

    ASSERT_EQ(api().pkiEnd(k.hDev, k.hApp), 0) << in.name << ", round " << round;
  }
  EXPECT_EQ(api().pkiEnd(1, 0), PKI_ERR_REGISTRY_EMPTY) << "every round ended its connection";
}

}  // namespace
