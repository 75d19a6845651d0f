// What a host killed in the middle of a writing export leaves on the key: a host
// program (durability_host) runs the export and is ended abruptly at a random
// moment of it; this process then opens the key afresh and must find the old state
// or the new one, and everything else intact. RUV_KILL_TRIALS sets the number of
// kills per export (default 20); RUV_EXIT_RUNS the runs of the host that exits while
// its threads are in the library (default 30).
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "durability.h"
#include "e2e.h"

using namespace ruvtest;

namespace {

using Bytes = std::vector<unsigned char>;

int Setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

class Durability : public E2E {
 protected:
  Key k;
  unsigned seed_ = 20240611u;

  void SetUp() override {
    E2E::SetUp();
    k = FormattedKey();
    ASSERT_NE(k.hApp, 0u);
    Login();
    ASSERT_EQ(Write("KEEP", 3, DurabilityContent(40, 99)), 0);
  }

  void Login() { ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0); }
  int32_t Write(const char* label, int32_t type, const Bytes& b) {
    return api().pkiWriteLabel(k.hDev, k.hApp, label, type, 2, b.data(), static_cast<int32_t>(b.size()));
  }
  int32_t Read(const char* label, int32_t type, Bytes& out) {
    out.assign(1024, 0);
    uint32_t len = static_cast<uint32_t>(out.size());
    const int32_t rc = api().pkiReadLabel(k.hDev, k.hApp, label, type, out.data(), &len);
    out.resize(rc == 0 ? len : 0);
    return rc;
  }
  std::set<std::string> Files() {
    char list[640] = {0};
    uint32_t len = sizeof list;
    EXPECT_EQ(api().pkiReadLabelList(k.hDev, k.hApp, 3, reinterpret_cast<unsigned char*>(list), &len), 0);
    std::set<std::string> names;
    for (size_t pos = 0; pos < len && list[pos]; pos += std::strlen(list + pos) + 1) names.insert(list + pos);
    return names;
  }
  int32_t GetEncKey(Bytes& key) {
    key.assign(256, 0);
    PKI_DATA o = {0, key.data()};
    const int32_t rc = api().pkiGetEncKey(k.hDev, k.hApp, &o);
    key.resize(rc == 0 ? static_cast<size_t>(o.length) : 0);
    return rc;
  }
  int32_t PublicKey(Bytes& out) {
    out.assign(800, 0);
    PKI_DATA d = {static_cast<int32_t>(out.size()), out.data()};
    const int32_t rc = api().pkiGetPublicKey(k.hDev, k.hApp, "LAB_USERCERT_SIG", &d);
    out.resize(rc == 0 ? static_cast<size_t>(d.length) : 0);
    return rc;
  }
  int32_t GenerateSm2(Bytes& pub) {
    pub.assign(600, 0);
    PKI_DATA d = {0, pub.data()};
    const int32_t rc = api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, "LAB_USERCERT_SIG", kUserPin, 256, &d, "SGD_SM2_1");
    pub.resize(rc == 0 ? static_cast<size_t>(d.length) : 0);
    return rc;
  }

  // What a run left is the content before it or the one it wrote; it becomes the current one.
  static void OldOrNew(int trial, const Bytes& got, Bytes& current, const Bytes& next) {
    EXPECT_TRUE(got == current || got == next) << "trial " << trial << ": " << got.size() << " bytes";
    current = got;
  }
  // The label that no run writes.
  void KeepIsIntact() {
    Bytes got;
    EXPECT_EQ(Read("KEEP", 3, got), 0);
    EXPECT_EQ(got, DurabilityContent(40, 99));
  }

  // This process's connection ends and a new one is made, as a fresh host would.
  int32_t Reconnect(bool login = true) {
    EXPECT_EQ(api().pkiEnd(k.hDev, k.hApp), 0);
    k = Key();
    const int32_t rc = SoftInit(k);
    if (rc == 0 && login) EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
    return rc;
  }

  struct Run {
    bool done = false;  // the export returned before the kill
    int rc = 0;
    long long us = 0;
    std::string out;
  };
  Run Host(long long delayUs, const std::string& args) {
    Run r;
    const std::string lib = (std::filesystem::path(inst->dir()) / ModuleFile("ruveduraz")).string();
    Program("durability_host", "\"" + lib + "\" " + std::to_string(delayUs) + " " + args, &r.out);
    std::istringstream in(r.out);
    std::string word;
    while (in >> word)
      if (word == "done" && (in >> r.rc >> r.us)) r.done = true;
    return r;
  }

  // Kills the host at random moments of the export until `kills` kills were made
  // (or ten times as many runs), calling check(trial) after each run. The range of
  // the moments is the export's duration in two runs of its own, which a busy machine
  // can stretch: a third of the runs may then beat their moment, and more in a label
  // write, whose same-size runs are the quicker ones.
  // args(trial) gives the host's arguments of that run.
  void KillLoop(const char* what, const std::function<std::string(int)>& args,
                const std::function<void(int, const Run&)>& check) {
    const int kills = Setting("RUV_KILL_TRIALS", 20);
    // The export's own duration, uninterrupted, sets the range of the moments: the
    // shortest seen, so that most moments fall inside the export.
    long long span = 0;
    for (int i = 0; i < 2; ++i) {
      const Run r = Host(-1, args(-1 - i));
      ASSERT_TRUE(r.done) << r.out;
      ASSERT_EQ(r.rc, 0) << r.out;
      span = i == 0 ? r.us : std::min(span, r.us);
      check(-1 - i, r);
      if (HasFatalFailure()) return;
    }
    int killed = 0, completed = 0;
    for (int trial = 0; killed < kills && trial < 10 * kills; ++trial) {
      seed_ = seed_ * 1103515245u + 12345u;
      const long long delay = static_cast<long long>((seed_ >> 8) % static_cast<unsigned>(span + 1));
      const Run r = Host(delay, args(trial));
      if (r.done) {
        EXPECT_EQ(r.rc, 0) << what << " trial " << trial << ": " << r.out;
        ++completed;
      } else {
        EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
        ++killed;
      }
      check(trial, r);
      if (HasFailure()) {
        ADD_FAILURE() << what << ": failed after trial " << trial << " (delay " << delay << " us of " << span << ")";
        return;
      }
    }
    EXPECT_GE(killed, kills) << what << ": the export ended before most kills (" << span << " us)";
    std::printf("[ kills ] %s: %d kills, %d runs completed, export %lld us, nothing lost\n", what, killed, completed,
                span);
  }
};

// A label replaced by one of another size (or the same size, every third run),
// read back by pkiReadLabel and by the label list in turn.
TEST_F(Durability, KilledLabelWritesLeaveTheOldOrTheNewContent) {
  Bytes current = DurabilityContent(48, 1);
  ASSERT_EQ(Write("LAB_TMPKEY", 2, current), 0);
  const std::set<std::string> expected = {"LBL_OTHER_KEEP", "LBL_KEY_LAB_TMPKEY"};
  Bytes next;
  auto args = [&](int trial) {
    const int size = trial % 3 == 0 ? static_cast<int>(current.size()) : (current.size() == 48 ? 300 : 48);
    next = DurabilityContent(size, trial + 1000);
    return "label LAB_TMPKEY 2 " + std::to_string(size) + " " + std::to_string(trial + 1000);
  };
  KillLoop("pkiWriteLabel", args, [&](int trial, const Run&) {
    ASSERT_EQ(Reconnect(), 0);
    Bytes got;
    if (trial % 2 == 0) EXPECT_EQ(Files(), expected) << "trial " << trial;
    ASSERT_EQ(Read("LAB_TMPKEY", 2, got), 0) << "trial " << trial;
    OldOrNew(trial, got, current, next);
    if (trial % 2 != 0) EXPECT_EQ(Files(), expected) << "trial " << trial;
    KeepIsIntact();
  });
}

// The encryption key and its signature: pkiGetEncKey gives the old key or the new
// one, also to a host that has not logged in (and so cannot complete a change).
TEST_F(Durability, KilledKeyExchangesLeaveTheOldOrTheNewKey) {
#ifdef _WIN32
  GTEST_SKIP() << "the label writes stand for the kills under Wine";
#endif
  Bytes pub;
  ASSERT_EQ(GenerateSm2(pub), 0);
  Bytes current = DurabilityContent(91, 1);
  ASSERT_EQ(api().pkiImportEncKey(k.hDev, k.hApp, static_cast<int32_t>(current.size()), current.data()), 0);
  Bytes next;
  auto args = [&](int trial) {
    const int size = current.size() == 91 ? 65 : 91;
    next = DurabilityContent(size, trial + 1000);
    return "exchange " + std::to_string(size) + " " + std::to_string(trial + 1000);
  };
  KillLoop("pkiImportEncKey", args, [&](int trial, const Run&) {
    ASSERT_EQ(Reconnect(trial % 2 == 0), 0);
    Bytes got;
    ASSERT_EQ(GetEncKey(got), 0) << "trial " << trial;
    OldOrNew(trial, got, current, next);
    KeepIsIntact();
  });
}

// A key pair generated into the container that holds one: the old pair or the new.
TEST_F(Durability, KilledKeyGenerationsLeaveTheOldOrTheNewPair) {
#ifdef _WIN32
  GTEST_SKIP() << "the label writes stand for the kills under Wine";
#endif
  Bytes current;
  ASSERT_EQ(GenerateSm2(current), 0);
  KillLoop("pkiGenRsaKeyInDevice", [](int) { return std::string("genkey"); }, [&](int trial, const Run& r) {
    ASSERT_EQ(Reconnect(), 0);
    Bytes got;
    ASSERT_EQ(PublicKey(got), 0) << "trial " << trial;
    EXPECT_EQ(got.size(), current.size());
    if (!r.done) EXPECT_EQ(api().pkiGetContainerType(k.hDev, k.hApp, "LAB_USERCERT"), 2);
    current = got;
    KeepIsIntact();
  });
}

// Formatting: the next initialisation finds a key that logs in, or says that the
// application is missing; formatting again then gives a working key.
TEST_F(Durability, KilledFormatsAreReportedAndFormattingAgainRecovers) {
#ifdef _WIN32
  GTEST_SKIP() << "the label writes stand for the kills under Wine";
#endif
  int missing = 0;
  KillLoop("pkiFormat", [](int) { return std::string("format"); }, [&](int trial, const Run&) {
    const int32_t rc = Reconnect(false);
    ASSERT_NE(k.hDev, 0u) << "trial " << trial;
    if (rc != 0) {
      ASSERT_EQ(rc, static_cast<int32_t>(PKI_SAR_NO_APPLICATION)) << "trial " << trial;
      ++missing;
      PKI_HANDLE app = 0;
      ASSERT_EQ(api().pkiFormat(k.hDev, kApp, nullptr, kAdminPin, kUserPin, 6, &app), 0) << Log();
      k.hApp = app;
    }
    ASSERT_NE(k.hApp, 0u) << "trial " << trial;
    ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0) << "trial " << trial;
  });
  std::printf("[ kills ] pkiFormat: %d left the key without its application, reported and formatted again\n", missing);
}

// A host that calls exit() while its threads are inside the library ends cleanly.
TEST_F(Durability, ExitWhileThreadsAreInsideTheLibrary) {
  Bytes pub;
  ASSERT_EQ(GenerateSm2(pub), 0);
  const int runs = Setting("RUV_EXIT_RUNS", 30);
  int exited = 0;
  for (int run = 0; run < runs; ++run) {
    seed_ = seed_ * 1103515245u + 12345u;
    std::string out;
    const std::string lib = (std::filesystem::path(inst->dir()) / ModuleFile("ruveduraz")).string();
    const int status =
        Program("durability_host", "\"" + lib + "\" " + std::to_string((seed_ >> 8) % 20000) + " busy 4", &out);
    ASSERT_EQ(status, 0) << "run " << run << ": " << out;
    ASSERT_NE(out.find("exit "), std::string::npos) << out;
    ++exited;
  }
  std::printf("[ exits ] %d runs exited with 4 threads inside the library\n", exited);
}

}  // namespace

#ifndef _WIN32
// A store on a small tmpfs filled to the brim: every writing export fails with an
// error code, the first failure's, and nothing on the key changes.
TEST_F(Durability, AFullDiskFailsEveryWriteAndLosesNothing) {
  namespace fs = std::filesystem;
  Bytes pub, key = DurabilityContent(91, 1), tmpKey = DurabilityContent(48, 1);
  ASSERT_EQ(GenerateSm2(pub), 0);
  ASSERT_EQ(api().pkiImportEncKey(k.hDev, k.hApp, static_cast<int32_t>(key.size()), key.data()), 0);
  ASSERT_EQ(Write("LAB_TMPKEY", 2, tmpKey), 0);
  const std::set<std::string> files = {"LBL_OTHER_KEEP", "LBL_KEY_LAB_TMPKEY", "LBL_OTHER_ENC_PUBKEY",
                                       "LBL_OTHER_SIGN_ENCPUBKEY"};
  ASSERT_EQ(Files(), files);
  ASSERT_EQ(api().pkiEnd(k.hDev, k.hApp), 0);

  TempDir disk;
  // Its own user's only, as a store must be (a tmpfs root is open to all otherwise).
  if (Shell("mount -t tmpfs -o size=1m,mode=0700 tmpfs \"" + disk.path() + "\"") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  struct Unmount {
    std::string dir;
    ~Unmount() { Shell("umount \"" + dir + "\""); }
  } unmount{disk.path()};
  fs::copy(store.path(), disk.path(), fs::copy_options::recursive);
  SetEnv("VMSOFTTOGM_STORE", disk.path());
  k = Key();
  ASSERT_EQ(SoftInit(k), 0);
  Login();  // a login writes the tries first: done while there is room
  {
    // The rest of the disk, to the last byte the system hands out.
    std::FILE* f = std::fopen((fs::path(disk.path()) / "filler").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<char> chunk(512, 'x');
    for (size_t n = 512; n > 0;) {
      if (std::fwrite(chunk.data(), 1, n, f) != n || std::fflush(f) != 0) {
        std::clearerr(f);
        n /= 2;
      }
    }
    std::fclose(f);
  }

  const Bytes other = DurabilityContent(300, 7), same = DurabilityContent(48, 7);
  PKI_HANDLE newApp = 0;
  Bytes got;
  const struct {
    const char* what;
    std::function<int32_t()> call;
  } writes[] = {
      {"a label of another size", [&] { return Write("LAB_TMPKEY", 2, other); }},
      {"a label of the same size", [&] { return Write("LAB_TMPKEY", 2, same); }},
      {"a new label", [&] { return Write("NEW", 3, same); }},
      {"a deletion", [&] { return api().pkiDeleteLabel(k.hDev, k.hApp, "KEEP", 3); }},
      {"the key exchange",
       [&] { return api().pkiImportEncKey(k.hDev, k.hApp, static_cast<int32_t>(other.size() / 5), other.data()); }},
      {"a key pair", [&] { return GenerateSm2(got); }},
      {"a new user PIN", [&] { return api().pkiSetPin(k.hDev, k.hApp, 1, "11112222", kUserPin); }},
      {"formatting", [&] { return api().pkiFormat(k.hDev, kApp, nullptr, kAdminPin, kUserPin, 6, &newApp); }},
  };
  for (const auto& w : writes) {
    EXPECT_EQ(w.call(), static_cast<int32_t>(SAR_WRITEFILEERR)) << w.what << Log();
    // Nothing changed.
    ASSERT_EQ(Read("LAB_TMPKEY", 2, got), 0) << w.what;
    EXPECT_EQ(got, tmpKey) << w.what;
    KeepIsIntact();
    EXPECT_EQ(Files(), files) << w.what;
    ASSERT_EQ(GetEncKey(got), 0) << w.what;
    EXPECT_EQ(got, key) << w.what;
    ASSERT_EQ(PublicKey(got), 0) << w.what;
    EXPECT_EQ(got, pub) << w.what;
  }
  // With room again, the old PIN logs in and the same writes go through.
  fs::remove(fs::path(disk.path()) / "filler");
  Login();
  EXPECT_EQ(Write("LAB_TMPKEY", 2, other), 0);
  ASSERT_EQ(Read("LAB_TMPKEY", 2, got), 0);
  EXPECT_EQ(got, other);
  EXPECT_EQ(api().pkiEnd(k.hDev, k.hApp), 0);
  inst.reset();
}
#endif
