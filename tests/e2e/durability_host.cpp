// A host program of the library for the durability tests, run as a child process:
// it loads the library file it is given, opens the software key (pkiSoftInitApp),
// logs in, and runs one writing export while a thread of its own ends the process
// abruptly (SIGKILL / TerminateProcess) after a given number of microseconds.
//
//   durability_host LIBRARY DELAY_US label LABEL TYPE SIZE SEED   pkiWriteLabel of SIZE bytes
//   durability_host LIBRARY DELAY_US exchange SIZE SEED           pkiImportEncKey of a SIZE-byte key
//   durability_host LIBRARY DELAY_US format                       pkiFormat with the test PINs
//   durability_host LIBRARY DELAY_US genkey                       pkiGenRsaKeyInDevice, SM2, LAB_USERCERT_SIG
//   durability_host LIBRARY DELAY_US busy THREADS                 THREADS threads call the library without
//                                                                 end; the main thread calls exit() after DELAY_US
//
// A negative delay never kills. The program prints "done RC US" (the export's result
// and its duration in microseconds) when the export returned in time. Exit status 0
// then, 1 when the key could not be opened, 2 on a usage error.
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api.h"
#include "durability.h"

using namespace ruvtest;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void KillSelf() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 137);
#else
  kill(getpid(), SIGKILL);
#endif
  std::_Exit(137);
}

// Spins rather than sleeps: the moment is finer than a sleep's granularity.
void ArmKiller(long long delayUs) {
  if (delayUs < 0) return;
  const Clock::time_point at = Clock::now() + std::chrono::microseconds(delayUs);
  std::thread([at] {
    while (Clock::now() < at) std::this_thread::yield();
    KillSelf();
  }).detach();
}

int Done(int32_t rc, Clock::time_point start) {
  const long long us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  std::printf("done %d %lld\n", static_cast<int>(rc), us);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  Api api;
  std::string missing;
  if (!api.Load(argv[1], missing)) {
    std::printf("error bind %s\n", missing.c_str());
    return 1;
  }
  const long long delay = std::atoll(argv[2]);
  const std::string mode = argv[3];
  PKI_HANDLE hDev = 0, hApp = 0;
  char algName[20] = {0};
  int32_t symm = 0;
  int32_t rc = api.pkiSoftInitApp(kDurabilityApp, 1, &hDev, &hApp, algName, &symm);
  if (rc != 0) {
    std::printf("error init %d\n", static_cast<int>(rc));
    return 1;
  }
  if (mode != "format" && (rc = api.pkiLogin(hDev, hApp, 1, kDurabilityUserPin)) != 0) {
    std::printf("error login %d\n", static_cast<int>(rc));
    return 1;
  }

  if (mode == "label" && argc == 8) {
    const std::vector<unsigned char> data = DurabilityContent(std::atoi(argv[6]), std::atoi(argv[7]));
    const Clock::time_point start = Clock::now();
    ArmKiller(delay);
    rc = api.pkiWriteLabel(hDev, hApp, argv[4], std::atoi(argv[5]), 2, data.data(), static_cast<int32_t>(data.size()));
    return Done(rc, start);
  }
  if (mode == "exchange" && argc == 6) {
    const std::vector<unsigned char> key = DurabilityContent(std::atoi(argv[4]), std::atoi(argv[5]));
    const Clock::time_point start = Clock::now();
    ArmKiller(delay);
    rc = api.pkiImportEncKey(hDev, hApp, static_cast<int32_t>(key.size()), key.data());
    return Done(rc, start);
  }
  if (mode == "format") {
    PKI_HANDLE app = 0;
    const Clock::time_point start = Clock::now();
    ArmKiller(delay);
    rc = api.pkiFormat(hDev, kDurabilityApp, nullptr, kDurabilityAdminPin, kDurabilityUserPin, 6, &app);
    return Done(rc, start);
  }
  if (mode == "genkey") {
    unsigned char pub[600];
    PKI_DATA out = {0, pub};
    const Clock::time_point start = Clock::now();
    ArmKiller(delay);
    rc = api.pkiGenRsaKeyInDevice(hDev, hApp, "LAB_USERCERT_SIG", kDurabilityUserPin, 256, &out, "SGD_SM2_1");
    return Done(rc, start);
  }
  if (mode == "busy" && argc == 5) {
    // Threads inside the library (reads, signatures, containers opened and closed)
    // when the host ends the process the ordinary way.
    const int threads = std::atoi(argv[4]);
    std::atomic<long> calls{0};
    for (int i = 0; i < threads; ++i) {
      std::thread([&api, &calls, hDev, hApp, i] {
        unsigned char buf[800];
        for (;;) {
          uint32_t len = sizeof buf;
          PKI_DATA pub = {static_cast<int32_t>(sizeof buf), buf};
          switch (i % 3) {
            case 0:
              (void)api.pkiReadLabel(hDev, hApp, "KEEP", 3, buf, &len);
              break;
            case 1:
              (void)api.pkiGetPublicKey(hDev, hApp, "LAB_USERCERT_SIG", &pub);
              break;
            default:
              (void)api.pkiGetContainerType(hDev, hApp, "LAB_USERCERT");
              break;
          }
          calls.fetch_add(1, std::memory_order_relaxed);
        }
      }).detach();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay > 0 ? delay : 0));
    std::printf("exit %ld\n", calls.load());
    std::fflush(stdout);
    std::exit(0);
  }
  return 2;
}
