// Outputs into a caller's buffer: the incoming length is the buffer's capacity. A
// result that does not fit is refused with the length it needs, and not a byte is
// written; a buffer of that length then takes it.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"

using namespace ruvtest;

namespace {

// Drives the calls that return a public key, a signature or a hash through one shared routine. The
// fixture puts an SM2 and an RSA signing key on a single software key, then opens and logs in to
// the application, leaving the handles in k for the calls. Each table entry wraps one call so that
// the loop can vary only the PKI_DATA it passes: first capacities that are too small, then the
// exact one, then a null buffer.
class Capacity : public E2E {
 protected:
  Key k;

  void SetUp() override {
    E2E::SetUp();
    PrepareKey("cap", "--asym both", [&] {
      ImportSigned("cap", "holder_o");
      // ImportSigned unsets this variable when it finishes, so the second import has to set it
      // again.
      SetEnv("SOFTKEY_USER_PIN", kUserPin);
      std::string out;
      EXPECT_EQ(Tool(std::string("import cap --app ") + kApp + " --container LAB_RSA --slot sign --key \"" +
                         RUV_SOURCE_DIR + "/tests/e2e/fixtures/holder_rsa.key.pem\"",
                     &out),
                0)
          << out;
      UnsetEnv("SOFTKEY_USER_PIN");
    });
    Install();
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
    ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
  }
};

}  // namespace

TEST_F(Capacity, ShortBuffersAreRefusedWithTheNeededLength) {
  static const unsigned char data[] = "a licence holder's document";
  const int32_t n = static_cast<int32_t>(sizeof data - 1);
  struct Case {
    const char* name;
    std::function<int32_t(PKI_DATA*)> call;
    // For SM2 signatures this is the DER maximum: two integers of up to 33 bytes, each with a
    // 2-byte header, inside a 2-byte sequence header, so 2 + 2 * 35 = 72. With two 32-byte
    // integers it is 70.
    int32_t needed;  // what the refusal names
    bool exact;      // the result has exactly that length
  };
  const std::vector<Case> cases = {
      {"pkiGetPublicKey SM2", [&](PKI_DATA* o) { return api().pkiGetPublicKey(k.hDev, k.hApp, "LAB_USERCERT_SIG", o); },
       91, true},
      {"pkiGetPublicKey RSA", [&](PKI_DATA* o) { return api().pkiGetPublicKey(k.hDev, k.hApp, "LAB_RSA_SIG", o); }, 162,
       true},
      {"pkiGetSignature SM2",
       [&](PKI_DATA* o) { return api().pkiGetSignature(k.hDev, k.hApp, "LAB_USERCERT_SIG", kUserPin, 1, n, data, o); },
       72, false},
      {"pkiGetSignature RSA",
       [&](PKI_DATA* o) { return api().pkiGetSignature(k.hDev, k.hApp, "LAB_RSA_SIG", kUserPin, 1, n, data, o); }, 128,
       true},
      {"pkiHashData SM3", [&](PKI_DATA* o) { return api().pkiHashData(k.hDev, k.hApp, 1, n, data, o); }, 32, true},
      {"pkiHashData SHA-1", [&](PKI_DATA* o) { return api().pkiHashData(k.hDev, k.hApp, 0x8004, n, data, o); }, 20,
       true},
      {"pkiHashData SHA-256", [&](PKI_DATA* o) { return api().pkiHashData(k.hDev, k.hApp, 0x800C, n, data, o); }, 32,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buf[512];
    std::memset(buf, 0xA5, sizeof buf);
    // Capacity 0 comes with a real buffer here, so it must be refused and not taken for a size
    // query.
    for (int32_t small : {0, 16, c.needed - 1}) {
      PKI_DATA o = {small, buf};
      EXPECT_EQ(c.call(&o), PKI_ERR_BAD_ARGUMENT) << "capacity " << small;
      EXPECT_EQ(o.length, c.needed);
      bool untouched = true;
      // The fill is not renewed between capacities, so a stray write by an earlier refusal would
      // show here too.
      for (unsigned char b : buf) untouched = untouched && b == 0xA5;
      EXPECT_TRUE(untouched) << "capacity " << small << ": the refused call wrote into the buffer";
    }
    PKI_DATA o = {c.needed, buf};
    ASSERT_EQ(c.call(&o), 0);
    if (c.exact) {
      EXPECT_EQ(o.length, c.needed);
    } else {
      EXPECT_GT(o.length, 0);
      EXPECT_LE(o.length, c.needed);
    }
    for (size_t i = static_cast<size_t>(c.needed); i < sizeof buf; ++i)
      ASSERT_EQ(buf[i], 0xA5) << "written past the capacity at " << i;
    // A size query still answers without a buffer.
    PKI_DATA q = {0, nullptr};
    EXPECT_EQ(c.call(&q), 0);
    // The query may answer more than the result needs, but never less.
    EXPECT_GE(q.length, c.needed);
  }
}
