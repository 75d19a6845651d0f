// The store as several hosts, a crash and a local attacker see it: processes at once
// on one key, kills at random moments, copied and edited state files, keys made by
// the software key before its current state format.
#include <gcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "softkey_fixture.h"
#include "test_os.h"

namespace skt {
namespace {

class StoreTest : public SoftKeyTest {
 protected:
  std::string KeyDir(const char* name = "KEY1") { return Join(store_, name); }
  std::string StatePath(const char* name = "KEY1") { return Join(KeyDir(name), "token.dat"); }

  // A child's output lines of one kind ("ack", "incorrect", ...) with their numbers.
  static std::vector<long> Values(const std::string& file, const std::string& word) {
    Bytes data;
    std::vector<long> out;
    if (!ReadFile(file, data)) return out;
    std::istringstream in(std::string(data.begin(), data.end()));
    std::string w;
    long v = 0;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      if (l >> w >> v && w == word) out.push_back(v);
    }
    return out;
  }
  static std::string Text(const std::string& file) {
    Bytes data;
    ReadFile(file, data);
    return std::string(data.begin(), data.end());
  }

  // The key made by the software key before its current state format, copied in.
  void PlantOldKey(Bytes* state = nullptr) {
    Bytes old;
    ASSERT_TRUE(ReadFile(std::string(RUV_FIXTURES_DIR) + "/softtoken/oldkey-token.dat", old));
    if (state) *state = old;
    Unload();
    std::string dir = KeyDir("OLDKEY");
#if defined(_WIN32)
    ASSERT_EQ(std::system(("mkdir \"" + dir + "\"").c_str()), 0);
#else
    ASSERT_EQ(std::system(("mkdir -m 700 '" + dir + "'").c_str()), 0);
#endif
    ASSERT_TRUE(WriteFile(StatePath("OLDKEY"), old));
    Load();
  }

  // Sets the SHA-256 trailer of an old-form state after an edit.
  static void Redigest(Bytes& state) {
    gcry_md_hash_buffer(GCRY_MD_SHA256, state.data() + state.size() - 32, state.data(), state.size() - 32);
  }

  static void SignAndVerify(Api& skf, HCONTAINER c, ULONG expect = SAR_OK) {
    ECCPUBLICKEYBLOB pub;
    ULONG len = sizeof pub;
    ASSERT_EQ(skf.ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
    Bytes e = Sm3(Bytes{'m', 's', 'g'});
    ECCSIGNATUREBLOB sig;
    ASSERT_EQ(skf.ECCSignData(c, e.data(), 32, &sig), expect);
    if (expect == SAR_OK) {
      EXPECT_TRUE(RefSm2Verify(pub, e.data(), sig));
    }
  }
};

// Writers and PIN guessers in 2, 4 and 8 processes at once: every acknowledged write
// is in the store afterwards, and the guessers together get exactly the retry limit
// of tries. The test's own connection, open throughout, sees their changes and can
// still log in.
TEST_F(StoreTest, ProcessesAtOnceLoseNoWriteAndShareOneRetryCounter) {
  SetEnv("SKT_WORKER_PIN", kUserPin);
  const unsigned kWrites = 12;
  const ULONG kLimit = 10;
  for (unsigned procs : {2u, 4u, 8u}) {
    SCOPED_TRACE(std::to_string(procs) + " processes");
    DEVHANDLE dev = Connect();
    ASSERT_NE(dev, nullptr);
    const std::string appName = "W" + std::to_string(procs), guessName = "G" + std::to_string(procs);
    HAPPLICATION app = MakeApp(dev, appName.c_str(), SECURE_USER_ACCOUNT, kLimit);
    HAPPLICATION guess = MakeApp(dev, guessName.c_str(), SECURE_USER_ACCOUNT, kLimit);
    Login(app);
    for (unsigned i = 0; i < procs; ++i)
      ASSERT_EQ(skf.CreateFile(app, S("f" + std::to_string(i)), kWrites, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT),
                SAR_OK);

    std::vector<Child> children(2 * procs);
    std::vector<std::string> outs(2 * procs);
    for (unsigned i = 0; i < procs; ++i) {
      outs[i] = Join(store_, "w" + std::to_string(i) + ".out");
      outs[procs + i] = Join(store_, "g" + std::to_string(i) + ".out");
      ASSERT_TRUE(StartChild("softkey_worker",
                             {"writes", "KEY1", appName, "f" + std::to_string(i), "0", std::to_string(kWrites)},
                             outs[i], children[i]));
      ASSERT_TRUE(StartChild("softkey_worker", {"guess", "KEY1", guessName}, outs[procs + i], children[procs + i]));
    }
    for (auto& c : children) EXPECT_EQ(WaitChild(c), 0);

    long incorrect = 0;
    for (unsigned i = 0; i < procs; ++i) {
      EXPECT_EQ(Values(outs[i], "ack").size(), kWrites) << Text(outs[i]);
      std::vector<long> n = Values(outs[procs + i], "incorrect");
      ASSERT_EQ(n.size(), 1u) << Text(outs[procs + i]);
      incorrect += n[0];
    }
    // Ten tries: nine answered SAR_PIN_INCORRECT, the tenth locked the PIN.
    EXPECT_EQ(incorrect, static_cast<long>(kLimit - 1));

    // Through the connection made before the children ran.
    unsigned lost = 0;
    for (unsigned i = 0; i < procs; ++i) {
      BYTE data[64] = {};
      ULONG len = sizeof data;
      ASSERT_EQ(skf.ReadFile(app, S("f" + std::to_string(i)), 0, kWrites, data, &len), SAR_OK);
      ASSERT_EQ(len, kWrites);
      for (unsigned k = 0; k < kWrites; ++k) lost += data[k] != 1;
    }
    EXPECT_EQ(lost, 0u);
    ULONG maxRetry = 0, remain = 0, retry = 0;
    BOOL def = FALSE;
    ASSERT_EQ(skf.GetPINInfo(guess, USER_TYPE, &maxRetry, &remain, &def), SAR_OK);
    EXPECT_EQ(remain, 0u);
    EXPECT_EQ(skf.VerifyPIN(guess, USER_TYPE, S(kUserPin), &retry), SAR_PIN_LOCKED);
    EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S(kUserPin), &retry), SAR_OK) << "a login after the others wrote";
    EXPECT_EQ(skf.DisConnectDev(dev), SAR_OK);
  }
  SetEnv("SKT_WORKER_PIN", nullptr);
}

// Right PINs from 8 processes at once, 5 each, on a counter of 6 tries: every one is
// answered as right, none "locked" (each try is charged, checked and settled before
// the next is charged), and the counter is full afterwards.
TEST_F(StoreTest, RightPinsAtOnceAreNeverAnsweredLocked) {
  SetEnv("SKT_WORKER_PIN", kUserPin);
  const unsigned kProcs = 8, kLogins = 5;
  DEVHANDLE dev = Connect();
  HAPPLICATION app = MakeApp(dev, "APP", SECURE_USER_ACCOUNT, 6);
  std::vector<Child> children(kProcs);
  std::vector<std::string> outs(kProcs);
  for (unsigned i = 0; i < kProcs; ++i) {
    outs[i] = Join(store_, "l" + std::to_string(i) + ".out");
    ASSERT_TRUE(StartChild("softkey_worker", {"logins", "KEY1", "APP", std::to_string(kLogins)}, outs[i], children[i]));
  }
  for (auto& c : children) EXPECT_EQ(WaitChild(c), 0);
  long ok = 0, locked = 0, other = 0;
  for (const auto& out : outs) {
    std::vector<long> o = Values(out, "ok"), l = Values(out, "locked"), x = Values(out, "other");
    ASSERT_TRUE(o.size() == 1 && l.size() == 1 && x.size() == 1) << Text(out);
    ok += o[0], locked += l[0], other += x[0];
  }
  EXPECT_EQ(ok, static_cast<long>(kProcs * kLogins));
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(other, 0);
  ULONG maxRetry = 0, remain = 0;
  BOOL def = FALSE;
  ASSERT_EQ(skf.GetPINInfo(app, USER_TYPE, &maxRetry, &remain, &def), SAR_OK);
  EXPECT_EQ(remain, 6u);
  EXPECT_EQ(skf.DisConnectDev(dev), SAR_OK);
  SetEnv("SKT_WORKER_PIN", nullptr);
}

// A host killed at random moments while it writes: the state opens afterwards, holds
// at least the last acknowledged value, and what the dead writers left is cleared
// away. SKT_CRASH_TRIALS sets the number of kills (default 12).
TEST_F(StoreTest, KillsAtRandomMomentsLoseNoAcknowledgedWrite) {
  SetEnv("SKT_WORKER_PIN", kUserPin);
  DEVHANDLE dev = Connect();
  HAPPLICATION app = MakeApp(dev);
  Login(app);
  ASSERT_EQ(skf.CreateFile(app, S("counter"), 4, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  ASSERT_EQ(skf.DisConnectDev(dev), SAR_OK);

  const char* env = std::getenv("SKT_CRASH_TRIALS");
  const int trials = env ? std::atoi(env) : 12;
  unsigned seed = 12345;
  long acknowledged = 0, behind = 0, unreadable = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string out = Join(store_, "churn.out");
    Child c;
    ASSERT_TRUE(StartChild("softkey_worker", {"churn", "KEY1", "APP", "counter"}, out, c));
    seed = seed * 1103515245u + 12345u;
    // Loading, logging in (one PIN derivation), then writing.
    SleepMs(300 + (seed >> 16) % 500);
    KillChild(c);
    WaitChild(c);
    std::vector<long> acks = Values(out, "ack");
    acknowledged += static_cast<long>(acks.size());
    DEVHANDLE d = nullptr;
    ULONG rv = skf.ConnectDev(S("KEY1"), &d);
    if (rv != SAR_OK) {
      ++unreadable;
      continue;
    }
    HAPPLICATION a = nullptr;
    ASSERT_EQ(skf.OpenApplication(d, S("APP"), &a), SAR_OK);
    BYTE v[4] = {};
    ULONG len = 4;
    ASSERT_EQ(skf.ReadFile(a, S("counter"), 0, 4, v, &len), SAR_OK);
    const long value = v[0] | v[1] << 8 | v[2] << 16 | static_cast<long>(v[3]) << 24;
    // The counter restarts at 1 in each run: the last acknowledged value must be there (or the next one).
    if (!acks.empty() && value != acks.back() && value != acks.back() + 1) ++behind;
    EXPECT_EQ(skf.DisConnectDev(d), SAR_OK);
  }
  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(behind, 0);
  EXPECT_GT(acknowledged, 0);
  std::printf("[ crash trials ] %d kills, %ld acknowledged writes, %ld lost, %ld unreadable\n", trials, acknowledged,
              behind, unreadable);
  // A connection clears what the dead writers left.
  DEVHANDLE d = Connect();
  for (const auto& f : FilesBelow(KeyDir())) EXPECT_EQ(f.find(".tmp."), std::string::npos) << f;
  EXPECT_EQ(skf.DisConnectDev(d), SAR_OK);
  SetEnv("SKT_WORKER_PIN", nullptr);
}

TEST_F(StoreTest, StaleTemporariesGoAndKeyFilesAreTheOwnersOnly) {
  Bytes junk = {1, 2, 3};
  const std::string stale = StatePath() + ".tmp.4242.7.1f";
  ASSERT_TRUE(WriteFile(stale, junk));
  Ready();
  HCONTAINER c = MakeContainer(app_);
  ECCPUBLICKEYBLOB pub;
  ASSERT_EQ(skf.GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_OK);
  for (const auto& f : FilesBelow(KeyDir())) EXPECT_EQ(f.find(".tmp."), std::string::npos) << f;
  for (const std::string& p : {store_, KeyDir(), StatePath(), Join(KeyDir(), "token.key"), Join(KeyDir(), "token.lock")})
    EXPECT_TRUE(OwnerOnly(p)) << p;
}

// A state file put into another key's directory (with or without its MAC key) is
// refused: the state's MAC is bound to the key's name.
TEST_F(StoreTest, AStateFileCopiedToAnotherKeyIsRefused) {
  Ready();
  CreateKey("KEY2");
  ASSERT_EQ(skf.DisConnectDev(dev_), SAR_OK);
  Bytes state, secret;
  ASSERT_TRUE(ReadFile(StatePath(), state));
  ASSERT_TRUE(ReadFile(Join(KeyDir(), "token.key"), secret));
  DEVHANDLE d = nullptr;
  ASSERT_TRUE(WriteFile(StatePath("KEY2"), state));
  EXPECT_EQ(skf.ConnectDev(S("KEY2"), &d), SAR_FILEERR) << "the state alone";
  ASSERT_TRUE(WriteFile(Join(KeyDir("KEY2"), "token.key"), secret));
  EXPECT_EQ(skf.ConnectDev(S("KEY2"), &d), SAR_FILEERR) << "the state with its MAC key";
  ASSERT_EQ(skf.ConnectDev(S("KEY1"), &d), SAR_OK);
  EXPECT_EQ(skf.DisConnectDev(d), SAR_OK);
}

// An edit with the digest recomputed (a retry counter set back, say) no longer passes
// for a state of the key: the trailer is a MAC under the key's own secret.
TEST_F(StoreTest, AnEditWithARecomputedDigestIsRefused) {
  Ready();
  ASSERT_EQ(skf.DisConnectDev(dev_), SAR_OK);
  Bytes state;
  ASSERT_TRUE(ReadFile(StatePath(), state));
  state[state.size() - 40] ^= 1;
  Redigest(state);
  ASSERT_TRUE(WriteFile(StatePath(), state));
  DEVHANDLE d = nullptr;
  EXPECT_EQ(skf.ConnectDev(S("KEY1"), &d), SAR_FILEERR);
}

// Keys made before Argon2id, the PIN key pairs and the MAC keep opening; a verified
// or changed PIN upgrades them, and after that an old-form state is refused.
TEST_F(StoreTest, OldKeysKeepOpeningAndAreUpgraded) {
  Bytes old;
  PlantOldKey(&old);
  DEVHANDLE dev = Connect("OLDKEY");
  ASSERT_NE(dev, nullptr);
  HAPPLICATION app = nullptr;
  ASSERT_EQ(skf.OpenApplication(dev, S("APP"), &app), SAR_OK);
  BYTE note[8] = {};
  ULONG len = sizeof note;
  ASSERT_EQ(skf.ReadFile(app, S("note"), 0, 5, note, &len), SAR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(note), len), "hello");
  Login(app);
  HCONTAINER c = nullptr, rsa = nullptr;
  ASSERT_EQ(skf.OpenContainer(app, S("LAB_USERCERT"), &c), SAR_OK);
  SignAndVerify(skf, c);
  ASSERT_EQ(skf.OpenContainer(app, S("RSA"), &rsa), SAR_OK);
  BYTE sig[128];
  ULONG sigLen = sizeof sig;
  EXPECT_EQ(skf.RSASignData(rsa, note, 5, sig, &sigLen), SAR_OK);

  Bytes now;
  ASSERT_TRUE(ReadFile(StatePath("OLDKEY"), now));
  EXPECT_EQ(now[16], 3) << "written in the current format";
  ULONG retry = 0;
  ASSERT_EQ(skf.ChangePIN(app, USER_TYPE, S(kUserPin), S("new-pin-1"), &retry), SAR_OK);
  ASSERT_EQ(skf.ChangePIN(app, ADMIN_TYPE, S(kAdminPin), S("new-admin-1"), &retry), SAR_OK);
  SignAndVerify(skf, c);
  ASSERT_EQ(skf.DisConnectDev(dev), SAR_OK);

  // Everything again from the store, under the new PINs.
  Reload();
  dev = Connect("OLDKEY");
  ASSERT_EQ(skf.OpenApplication(dev, S("APP"), &app), SAR_OK);
  EXPECT_EQ(skf.VerifyPIN(app, USER_TYPE, S(kUserPin), &retry), SAR_PIN_INCORRECT);
  Login(app, "new-pin-1");
  ASSERT_EQ(skf.OpenContainer(app, S("LAB_USERCERT"), &c), SAR_OK);
  SignAndVerify(skf, c);
  ASSERT_EQ(skf.UnblockPIN(app, S("new-admin-1"), S("new-pin-2"), &retry), SAR_OK);
  Login(app, "new-pin-2");
  SignAndVerify(skf, c);
  ASSERT_EQ(skf.DisConnectDev(dev), SAR_OK);

  // The old form put back (with its old PINs and counters) is refused now.
  ASSERT_TRUE(WriteFile(StatePath("OLDKEY"), old));
  EXPECT_EQ(skf.ConnectDev(S("OLDKEY"), &dev), SAR_FILEERR);
}

// Key-derivation parameters beyond the bounds refuse the file at once, instead of
// making each PIN check slow (an iteration count of 20,000,000 in an old-form state).
TEST_F(StoreTest, KdfParametersOutOfBoundsRefuseTheState) {
  Bytes old;
  PlantOldKey(&old);
  Unload();
  const uint8_t tenThousand[4] = {0x10, 0x27, 0, 0};
  size_t at = 0;
  for (size_t i = 0; i + 4 < old.size(); ++i)
    if (std::memcmp(&old[i], tenThousand, 4) == 0) at = i;  // the user PIN's count, the last one
  ASSERT_NE(at, 0u);
  struct Case {
    uint32_t iterations;
    ULONG expect;
  } cases[] = {{10000, SAR_OK}, {100000, SAR_OK}, {20000000, SAR_FILEERR}, {100001, SAR_FILEERR}, {999, SAR_FILEERR}};
  for (const Case& k : cases) {
    Bytes edited = old;
    for (int b = 0; b < 4; ++b) edited[at + b] = static_cast<uint8_t>(k.iterations >> (8 * b));
    Redigest(edited);
    ASSERT_TRUE(WriteFile(StatePath("OLDKEY"), edited));
    Load();
    DEVHANDLE dev = nullptr;
    EXPECT_EQ(skf.ConnectDev(S("OLDKEY"), &dev), k.expect) << k.iterations;
    if (dev) skf.DisConnectDev(dev);
    Unload();
  }
  Load();
}

// A stored public key that is not the sealed private key's is found when the key is
// opened: no signature that nobody can verify.
TEST_F(StoreTest, APublicKeyThatIsNotThePrivateKeysIsRefused) {
  Bytes old;
  PlantOldKey(&old);
  DEVHANDLE dev = Connect("OLDKEY");
  HAPPLICATION app = nullptr;
  HCONTAINER c = nullptr;
  ASSERT_EQ(skf.OpenApplication(dev, S("APP"), &app), SAR_OK);
  ASSERT_EQ(skf.OpenContainer(app, S("LAB_USERCERT"), &c), SAR_OK);
  ECCPUBLICKEYBLOB pub;
  ULONG len = sizeof pub;
  ASSERT_EQ(skf.ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
  ASSERT_EQ(skf.DisConnectDev(dev), SAR_OK);
  Unload();
  // Another point in its place: the old form's digest is recomputed, as anyone could.
  Sm2Pair other = RefSm2Generate();
  auto at = std::search(old.begin(), old.end(), reinterpret_cast<uint8_t*>(&pub), reinterpret_cast<uint8_t*>(&pub) + len);
  ASSERT_NE(at, old.end());
  std::memcpy(&*at, &other.pub, sizeof other.pub);
  Redigest(old);
  ASSERT_TRUE(WriteFile(StatePath("OLDKEY"), old));
  Load();
  dev = Connect("OLDKEY");
  ASSERT_EQ(skf.OpenApplication(dev, S("APP"), &app), SAR_OK);
  Login(app);
  ASSERT_EQ(skf.OpenContainer(app, S("LAB_USERCERT"), &c), SAR_OK);
  Bytes e = Sm3(Bytes{'m'});
  ECCSIGNATUREBLOB sig;
  EXPECT_EQ(skf.ECCSignData(c, e.data(), 32, &sig), SAR_FILEERR);
}


// Every byte of a state with a bit flipped, and the state cut at every length, is
// refused when the key is connected; the intact state still opens afterwards.
TEST_F(StoreTest, EveryBitFlipAndTruncationIsRefused) {
  Ready();
  HCONTAINER c = MakeContainer(app_);
  ECCPUBLICKEYBLOB pub;
  ASSERT_EQ(skf.GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_OK);
  ASSERT_EQ(skf.DisConnectDev(dev_), SAR_OK);
  Bytes state;
  ASSERT_TRUE(ReadFile(StatePath(), state));
  unsigned flips = 0, cuts = 0, accepted = 0;
  auto tryState = [&](const Bytes& b) {
    ASSERT_TRUE(WriteFile(StatePath(), b));
    DEVHANDLE d = nullptr;
    ULONG rv = skf.ConnectDev(S("KEY1"), &d);
    if (rv == SAR_OK) {
      ++accepted;
      skf.DisConnectDev(d);
    }
  };
  for (size_t i = 0; i < state.size(); ++i, ++flips) {
    Bytes b = state;
    b[i] ^= static_cast<uint8_t>(1u << (i % 8));
    tryState(b);
  }
  for (size_t n = 0; n < state.size(); ++n, ++cuts) tryState(Bytes(state.begin(), state.begin() + static_cast<long>(n)));
  EXPECT_EQ(accepted, 0u);
  std::printf("[ tamper trials ] %u bit flips, %u truncations, %u accepted\n", flips, cuts, accepted);
  ASSERT_TRUE(WriteFile(StatePath(), state));
  DEVHANDLE d = Connect();
  EXPECT_EQ(skf.DisConnectDev(d), SAR_OK);
}

// Whether `marker` is in any file below `dir` (the store's root included: the marks).
std::vector<std::string> FilesHolding(const std::string& dir, const std::string& marker) {
  std::vector<std::string> out;
  for (const auto& f : FilesBelow(dir)) {
    Bytes data;
    if (ReadFile(f, data) &&
        std::search(data.begin(), data.end(), marker.begin(), marker.end()) != data.end())
      out.push_back(f);
  }
  return out;
}

// A file only the user may read holds what a host keeps as a private object (the
// library's key objects): no file of the store holds its bytes, before and after a PIN
// change puts it under a new key-encryption key; the user reads it back, nobody else.
TEST_F(StoreTest, FilesOnlyTheUserReadsAreSealedInTheStore) {
  const std::string marker = "KEY-OBJECT-MARKER-7f3a9c";
  Ready();
  struct Case {
    const char* name;
    ULONG read, write;
    bool sealed;
  } cases[] = {{"LBL_KEY_LAB_TMPKEY", SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT, true},
               {"userread", SECURE_USER_ACCOUNT, SECURE_ANYONE_ACCOUNT, true},
               {"public", SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT, false}};
  for (const Case& k : cases) {
    const std::string content = marker + "/" + k.name;
    ASSERT_EQ(skf.CreateFile(app_, S(k.name), static_cast<ULONG>(content.size()), k.read, k.write), SAR_OK);
    ASSERT_EQ(skf.WriteFile(app_, S(k.name), 0, reinterpret_cast<BYTE*>(const_cast<char*>(content.data())),
                            static_cast<ULONG>(content.size())),
              SAR_OK);
  }
  auto readBack = [&](HAPPLICATION app, const char* name, ULONG expect) {
    BYTE buf[128] = {};
    ULONG len = sizeof buf;
    FILEATTRIBUTE attr;
    ASSERT_EQ(skf.GetFileInfo(app, S(name), &attr), SAR_OK);
    EXPECT_EQ(attr.FileSize, marker.size() + 1 + std::strlen(name)) << name;
    ASSERT_EQ(skf.ReadFile(app, S(name), 0, sizeof buf, buf, &len), expect) << name;
    if (expect == SAR_OK) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), marker + "/" + name);
    }
  };
  auto checkStore = [&](const char* when) {
    SCOPED_TRACE(when);
    std::vector<std::string> holding = FilesHolding(store_, marker);
    ASSERT_EQ(holding.size(), 1u) << "only the public file's bytes are in the clear";
    EXPECT_EQ(FilesHolding(store_, marker + "/public"), holding);
    for (const Case& k : cases) readBack(app_, k.name, SAR_OK);
  };
  checkStore("written");
  ULONG retry = 0;
  ASSERT_EQ(skf.ChangePIN(app_, USER_TYPE, S(kUserPin), S("new-user-pin"), &retry), SAR_OK);
  checkStore("after a PIN change");
  ASSERT_EQ(skf.UnblockPIN(app_, S(kAdminPin), S(kUserPin), &retry), SAR_OK);
  Login(app_);
  checkStore("after an unblock");
  // A part written at an offset keeps the rest.
  BYTE part[3] = {'X', 'Y', 'Z'};
  ASSERT_EQ(skf.WriteFile(app_, S("LBL_KEY_LAB_TMPKEY"), 0, part, 3), SAR_OK);
  BYTE buf[8] = {};
  ULONG len = 5;
  ASSERT_EQ(skf.ReadFile(app_, S("LBL_KEY_LAB_TMPKEY"), 0, 5, buf, &len), SAR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), "XYZ-O");
  ASSERT_EQ(skf.WriteFile(app_, S("LBL_KEY_LAB_TMPKEY"), 0, reinterpret_cast<BYTE*>(const_cast<char*>("KEY")), 3),
            SAR_OK);

  // From the store in another run: the sealed files need the user PIN, also to be written.
  Reload();
  DEVHANDLE dev = Connect();
  HAPPLICATION app = nullptr;
  ASSERT_EQ(skf.OpenApplication(dev, S("APP"), &app), SAR_OK);
  readBack(app, "public", SAR_OK);
  readBack(app, "userread", SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(skf.WriteFile(app, S("userread"), 0, part, 3), SAR_USER_NOT_LOGGED_IN)
      << "anyone may write it, but only with the user's key-encryption key";
  Login(app);
  for (const Case& k : cases) readBack(app, k.name, SAR_OK);
  EXPECT_EQ(FilesHolding(store_, marker).size(), 1u);
}

// Putting back an older copy of a key's files (more tries left, say) is refused:
// by a process that has the key open, and by every process afterwards, through the
// generation mark beside the key's folder. A key deleted and made again under the
// same name is not held to the old key's mark.
TEST_F(StoreTest, AnOlderCopyOfTheKeyPutBackIsRefused) {
  Ready();
  ASSERT_EQ(skf.CreateFile(app_, S("f"), 4, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
  Bytes oldState, oldSecret;
  ASSERT_TRUE(ReadFile(StatePath(), oldState));
  ASSERT_TRUE(ReadFile(Join(KeyDir(), "token.key"), oldSecret));
  ULONG retry = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(skf.VerifyPIN(app_, USER_TYPE, S("wrong-pin"), &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 2u);

  // While this process has the key open.
  ASSERT_TRUE(WriteFile(StatePath(), oldState));
  ULONG maxRetry = 0, remain = 0;
  BOOL def = FALSE;
  EXPECT_EQ(skf.GetPINInfo(app_, USER_TYPE, &maxRetry, &remain, &def), SAR_FILEERR);
  EXPECT_EQ(skf.VerifyPIN(app_, USER_TYPE, S("wrong-pin"), &retry), SAR_FILEERR);
  ASSERT_EQ(skf.DisConnectDev(dev_), SAR_OK);

  // In a new run, with the copy's MAC key too: the mark beside the folder is newer.
  Reload();
  ASSERT_TRUE(WriteFile(Join(KeyDir(), "token.key"), oldSecret));
  DEVHANDLE d = nullptr;
  EXPECT_EQ(skf.ConnectDev(S("KEY1"), &d), SAR_FILEERR);

  // The key deleted and made again: its own marks count, not the old one's.
  Unload();
  RemoveTree(KeyDir());
  Load();
  CreateKey("KEY1");
  d = Connect();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(skf.DisConnectDev(d), SAR_OK);
}

// A read that finds token.dat as it last checked it need not open the file; once the
// state has settled (a few seconds without a change), an older copy written over it
// (read at once) and one renamed over it (read once it settled too) are still seen at
// the next read.
TEST_F(StoreTest, AnOlderCopyPutBackAfterTheStateSettledIsRefused) {
  Ready();
  ASSERT_EQ(skf.CreateFile(app_, S("f"), 4, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
  Bytes oldState, newState;
  ASSERT_TRUE(ReadFile(StatePath(), oldState));
  ULONG retry = 0, maxRetry = 0, remain = 0;
  BOOL def = FALSE;
  ASSERT_EQ(skf.VerifyPIN(app_, USER_TYPE, S("wrong-pin"), &retry), SAR_PIN_INCORRECT);
  ASSERT_TRUE(ReadFile(StatePath(), newState));
  for (bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "renamed over" : "written in place");
    ASSERT_TRUE(WriteFile(StatePath(), newState));
    SleepMs(3500);
    // The first read trusts the settled file, the second takes the short way.
    ASSERT_EQ(skf.GetPINInfo(app_, USER_TYPE, &maxRetry, &remain, &def), SAR_OK);
    ASSERT_EQ(skf.GetPINInfo(app_, USER_TYPE, &maxRetry, &remain, &def), SAR_OK);
    const std::string put = rename ? StatePath() + ".put" : StatePath();
    ASSERT_TRUE(WriteFile(put, oldState));
    if (rename) {
      ASSERT_EQ(std::remove(StatePath().c_str()), 0);
      ASSERT_EQ(std::rename(put.c_str(), StatePath().c_str()), 0);
      // Read once the copy has settled too: its stamp alone tells it apart.
      SleepMs(3500);
    }
    EXPECT_EQ(skf.GetPINInfo(app_, USER_TYPE, &maxRetry, &remain, &def), SAR_FILEERR);
  }
}

// A key stored before files only the user reads were sealed: the file reads as it was
// and is sealed when the user PIN is next verified, after which no file of the store
// holds its bytes.
TEST_F(StoreTest, KeysWithClearUserFilesAreSealedAtTheNextLogin) {
  const std::string fixtures = std::string(RUV_FIXTURES_DIR) + "/softtoken/";
  const std::string object = "FORMAT2-KEY-OBJECT";
  Bytes state, secret;
  ASSERT_TRUE(ReadFile(fixtures + "fmt2key-token.dat", state));
  ASSERT_TRUE(ReadFile(fixtures + "fmt2key-token.key", secret));
  Unload();
#if defined(_WIN32)
  ASSERT_EQ(std::system(("mkdir \"" + KeyDir("FMT2KEY") + "\"").c_str()), 0);
#else
  ASSERT_EQ(std::system(("mkdir -m 700 '" + KeyDir("FMT2KEY") + "'").c_str()), 0);
#endif
  ASSERT_TRUE(WriteFile(StatePath("FMT2KEY"), state));
  ASSERT_TRUE(WriteFile(Join(KeyDir("FMT2KEY"), "token.key"), secret));
  Load();
  ASSERT_EQ(FilesHolding(store_, object).size(), 1u);
  DEVHANDLE dev = Connect("FMT2KEY");
  HAPPLICATION app = nullptr;
  ASSERT_EQ(skf.OpenApplication(dev, S("APP"), &app), SAR_OK);
  Login(app);
  EXPECT_EQ(FilesHolding(store_, object), std::vector<std::string>());
  BYTE buf[32] = {};
  ULONG len = sizeof buf;
  ASSERT_EQ(skf.ReadFile(app, S("LBL_KEY_LAB_TMPKEY"), 0, sizeof buf, buf, &len), SAR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), object);
  HCONTAINER c = nullptr;
  ASSERT_EQ(skf.OpenContainer(app, S("LAB_USERCERT"), &c), SAR_OK);
  SignAndVerify(skf, c);
  ASSERT_EQ(skf.DisConnectDev(dev), SAR_OK);
  // The format-2 state put back is older than the mark of the one that sealed it.
  ASSERT_TRUE(WriteFile(StatePath("FMT2KEY"), state));
  EXPECT_EQ(skf.ConnectDev(S("FMT2KEY"), &dev), SAR_FILEERR);
}

#if !defined(_WIN32)
// What a second local user could plant in the store is refused with SAR_FILEERR
// (and a debugger line) instead of being used: a symbolic link as the lock or the
// state (which would make the key's user create or read a file of the planter's
// choice), a store or key folder others may write, a key folder of another user.
TEST_F(StoreTest, PlantedLinksAndForeignFoldersAreRefused) {
  Ready();
  ASSERT_EQ(skf.DisConnectDev(dev_), SAR_OK);
  const std::string lock = Join(KeyDir(), "token.lock"), target = Join(store_, "victim-file");
  Bytes state;
  ASSERT_TRUE(ReadFile(StatePath(), state));
  struct Case {
    const char* what;
    std::string plant, undo;  // shell commands
    bool needsRoot;
  } cases[] = {
      {"a link as the lock", "rm -f '" + lock + "' && ln -s '" + target + "' '" + lock + "'", "rm -f '" + lock + "'",
       false},
      {"a link as the state", "mv '" + StatePath() + "' '" + target + "' && ln -s '" + target + "' '" + StatePath() + "'",
       "rm -f '" + StatePath() + "' && mv '" + target + "' '" + StatePath() + "'", false},
      {"a store folder anyone may write", "chmod 0777 '" + store_ + "'", "chmod 0700 '" + store_ + "'", false},
      {"a key folder its group may write", "chmod 0770 '" + KeyDir() + "'", "chmod 0700 '" + KeyDir() + "'", false},
      {"a key folder of another user", "chown 65534 '" + KeyDir() + "'", "chown 0 '" + KeyDir() + "'", true},
      {"a state file of another user", "chown 65534 '" + StatePath() + "'", "chown 0 '" + StatePath() + "'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !RunningAsRoot()) continue;
    ASSERT_EQ(std::system(c.plant.c_str()), 0);
    DEVHANDLE d = nullptr;
    EXPECT_EQ(skf.ConnectDev(S("KEY1"), &d), SAR_FILEERR);
    if (d) skf.DisConnectDev(d);
    VMSOFTTOGM_KEYINFO info;
    EXPECT_EQ(skf.GetKeyInfo("KEY1", &info), SAR_FILEERR);
    if (std::string(c.what) == "a link as the lock") {
      EXPECT_FALSE(IsDirectory(target));
      Bytes none;
      EXPECT_FALSE(ReadFile(target, none)) << "no file made through the link";
    }
    ASSERT_EQ(std::system(c.undo.c_str()), 0);
    d = Connect();
    EXPECT_EQ(skf.DisConnectDev(d), SAR_OK);
  }
  // A key made in a store others may write is refused too.
  ASSERT_EQ(std::system(("chmod 0777 '" + store_ + "'").c_str()), 0);
  const VMSOFTTOGM_KEYPARAMS params = KeyParams();
  EXPECT_EQ(skf.CreateKey("KEY2", &params), SAR_FILEERR);
  ASSERT_EQ(std::system(("chmod 0700 '" + store_ + "'").c_str()), 0);
}

// Where the file system tells "KEY1" and "key1" apart, a copy of the key's folder
// under a name of other letter case is another key's name: refused.
TEST_F(StoreTest, ACopyUnderANameOfOtherCaseIsRefused) {
  Ready();
  ASSERT_EQ(skf.DisConnectDev(dev_), SAR_OK);
  ASSERT_EQ(std::system(("cp -a '" + KeyDir() + "' '" + KeyDir("key1") + "'").c_str()), 0);
  DEVHANDLE d = nullptr;
  EXPECT_EQ(skf.ConnectDev(S("key1"), &d), SAR_FILEERR);
  d = Connect();
  EXPECT_EQ(skf.DisConnectDev(d), SAR_OK);
}
#endif

}  // namespace
}  // namespace skt
