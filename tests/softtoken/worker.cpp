// A second host of the software key, for the tests between processes: it loads the
// module by name and works on a key of the store named by VMSOFTTOGM_STORE.
//
//   softkey_worker writes KEY APP FILE FIRST COUNT   sets bytes FIRST..FIRST+COUNT-1 of FILE to 1,
//                                                    one write each, printing "ack N" after each success
//   softkey_worker guess KEY APP                     wrong user PINs until the PIN is locked;
//                                                    prints "incorrect N" (tries answered SAR_PIN_INCORRECT)
//   softkey_worker churn KEY APP FILE                writes the counter 1, 2, 3... into FILE (4 bytes)
//                                                    without end, printing "ack N" after each success
//   softkey_worker logins KEY APP COUNT              COUNT logins with the right user PIN; prints
//                                                    "ok N", "locked N" and "other N" (their answers)
//
// The user PIN comes from SKT_WORKER_PIN. Exit status 0, or 1 when the key cannot be reached.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "skf.h"
#include "test_os.h"

namespace {

struct Api {
  PFN_SKF_ConnectDev ConnectDev;
  PFN_SKF_DisConnectDev DisConnectDev;
  PFN_SKF_OpenApplication OpenApplication;
  PFN_SKF_VerifyPIN VerifyPIN;
  PFN_SKF_WriteFile WriteFile;
};

LPSTR S(const char* s) { return const_cast<LPSTR>(s); }

int Fail(const char* step, ULONG rv) {
  std::printf("error %s 0x%08lX\n", step, static_cast<unsigned long>(rv));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  std::string err;
  void* m = skt::LoadSoftKey(err);
  if (!m) {
    std::printf("error load %s\n", err.c_str());
    return 1;
  }
  Api skf;
  skf.ConnectDev = reinterpret_cast<PFN_SKF_ConnectDev>(skt::Symbol(m, "SKF_ConnectDev"));
  skf.DisConnectDev = reinterpret_cast<PFN_SKF_DisConnectDev>(skt::Symbol(m, "SKF_DisConnectDev"));
  skf.OpenApplication = reinterpret_cast<PFN_SKF_OpenApplication>(skt::Symbol(m, "SKF_OpenApplication"));
  skf.VerifyPIN = reinterpret_cast<PFN_SKF_VerifyPIN>(skt::Symbol(m, "SKF_VerifyPIN"));
  skf.WriteFile = reinterpret_cast<PFN_SKF_WriteFile>(skt::Symbol(m, "SKF_WriteFile"));
  if (!skf.ConnectDev || !skf.DisConnectDev || !skf.OpenApplication || !skf.VerifyPIN || !skf.WriteFile) return 1;

  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  if (ULONG rv = skf.ConnectDev(argv[2], &dev)) return Fail("connect", rv);
  if (ULONG rv = skf.OpenApplication(dev, argv[3], &app)) return Fail("open", rv);
  ULONG retries = 0;

  if (mode == "guess") {
    unsigned incorrect = 0;
    ULONG rv = SAR_OK;
    while ((rv = skf.VerifyPIN(app, USER_TYPE, S("not-the-pin"), &retries)) == SAR_PIN_INCORRECT) ++incorrect;
    std::printf("incorrect %u\nlast 0x%08lX\n", incorrect, static_cast<unsigned long>(rv));
    skf.DisConnectDev(dev);
    return 0;
  }

  const char* pin = std::getenv("SKT_WORKER_PIN");
  if (!pin || argc < 5) return 2;
  if (mode == "logins") {
    unsigned ok = 0, locked = 0, other = 0;
    for (int i = std::atoi(argv[4]); i > 0; --i) {
      const ULONG rv = skf.VerifyPIN(app, USER_TYPE, S(pin), &retries);
      (rv == SAR_OK ? ok : rv == SAR_PIN_LOCKED ? locked : other)++;
    }
    std::printf("ok %u\nlocked %u\nother %u\n", ok, locked, other);
    skf.DisConnectDev(dev);
    return 0;
  }
  if (ULONG rv = skf.VerifyPIN(app, USER_TYPE, S(pin), &retries)) return Fail("login", rv);
  if (mode == "writes" && argc == 7) {
    const unsigned first = static_cast<unsigned>(std::atoi(argv[5])), count = static_cast<unsigned>(std::atoi(argv[6]));
    BYTE one = 1;
    for (unsigned i = first; i < first + count; ++i) {
      ULONG rv = skf.WriteFile(app, argv[4], i, &one, 1);
      if (rv == SAR_OK)
        std::printf("ack %u\n", i);
      else
        std::printf("fail %u 0x%08lX\n", i, static_cast<unsigned long>(rv));
    }
    std::fflush(stdout);
    skf.DisConnectDev(dev);
    return 0;
  }
  if (mode == "churn") {
    for (uint32_t n = 1;; ++n) {
      BYTE v[4] = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                   static_cast<BYTE>(n >> 24)};
      if (skf.WriteFile(app, argv[4], 0, v, 4) == SAR_OK) {
        std::printf("ack %u\n", static_cast<unsigned>(n));
        std::fflush(stdout);
      }
    }
  }
  return 2;
}
