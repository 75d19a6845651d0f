// Devices, device authentication, applications and PINs.
#define SKF_DECLARE_FUNCTIONS
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "keys.h"
#include "os.h"
#include "token.h"
#include "vmsoftkey.h"

using namespace vmsk;

namespace {

const char kManufacturer[] = "VMSOFTTOGM";
const char kIssuer[] = "VMSOFTTOGM software key";

std::string Hex64(uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

// What a PIN's sealed secret is bound to: the application and the role, and (new
// records) the key's name.
std::string PinAad(const std::string& keyName, uint64_t appUid, bool admin, bool oldRecord) {
  if (oldRecord) return "vmsk-kek:" + Hex64(appUid) + (admin ? ":A" : ":U");
  return "vmsk-pin2:" + KeyIdentity(keyName) + ":" + Hex64(appUid) + (admin ? ":A" : ":U");
}

// A PIN as the caller gave it; false when missing or out of the accepted length.
// Held in wiped memory of its own (a short std::string would keep it inside the
// object, on the stack, where nothing wipes it).
bool PinText(LPSTR pin, SecBytes& out) {
  out.clear();
  if (!pin) return false;
  size_t n = 0;
  while (n <= kMaxPin && pin[n]) ++n;
  if (n == 0 || n > kMaxPin) return false;
  out.assign(pin, pin + n);
  return true;
}

const char* Chars(const SecBytes& pin) { return reinterpret_cast<const char*>(pin.data()); }

Sm2Point PointOf(const Bytes& xy) {
  Sm2Point p;
  std::memcpy(p.x, xy.data(), 32);
  std::memcpy(p.y, xy.data() + 32, 32);
  return p;
}

// The key-encryption key encrypted to a PIN's public key: C1 || C3 || C2.
bool Escrow(const Bytes& pub, const SecBytes& kek, Bytes& out) {
  if (pub.size() != 64 || kek.size() != 32) return false;
  Sm2Point c1;
  uint8_t c3[32], c2[32];
  if (!Sm2Encrypt(PointOf(pub), kek.data(), 32, c1, c3, c2)) return false;
  out.assign(c1.x, c1.x + 32);
  out.insert(out.end(), c1.y, c1.y + 32);
  out.insert(out.end(), c3, c3 + 32);
  out.insert(out.end(), c2, c2 + 32);
  return true;
}

// A new record of a PIN that opens `kek`: a fresh key pair whose private half is
// sealed under the key derived from the PIN. The caller sets the counters.
bool NewPinRecord(const std::string& keyName, const SecBytes& kek, const SecBytes& pin, uint64_t appUid,
                  bool admin, PinRecord& rec) {
  rec.kdf = DefaultKdf();
  rec.salt.assign(16, 0);
  RandomBytes(rec.salt.data(), rec.salt.size());
  SecBytes d;
  Sm2Point pub;
  if (!Sm2Generate(d, pub)) return false;
  uint8_t key[32];
  if (!DerivePinKey(Chars(pin), pin.size(), rec.salt.data(), rec.salt.size(), rec.kdf, key)) return false;
  rec.wrapped = Seal(key, PinAad(keyName, appUid, admin, false), d.data(), d.size());
  Wipe(key, sizeof key);
  rec.pub.assign(pub.x, pub.x + 32);
  rec.pub.insert(rec.pub.end(), pub.y, pub.y + 32);
  return !rec.wrapped.empty() && Escrow(rec.pub, kek, rec.escrow);
}

// The expensive part of a PIN check, run without the key's lock so that other
// threads keep signing meanwhile: the key-encryption key the PIN opens.
bool TryPin(const std::string& keyName, const PinRecord& rec, const SecBytes& pin, uint64_t appUid, bool admin,
            SecBytes& kek) {
  uint8_t key[32];
  if (!DerivePinKey(Chars(pin), pin.size(), rec.salt.data(), rec.salt.size(), rec.kdf, key)) return false;
  SecBytes secret;
  bool ok = Unseal(key, PinAad(keyName, appUid, admin, rec.old()), rec.wrapped, secret) && secret.size() == 32;
  Wipe(key, sizeof key);
  if (!ok) return false;
  if (rec.old()) {
    kek.swap(secret);
    return true;
  }
  std::shared_ptr<PrivateKey> pinKey = PrivateKey::FromSm2(secret.data());
  const Sm2Point expected = PointOf(rec.pub);
  if (!pinKey || std::memcmp(&pinKey->sm2Public(), &expected, sizeof expected) != 0) return false;
  SecBytes out(32);
  if (!pinKey->Sm2Decrypt(PointOf(rec.escrow), rec.escrow.data() + 64, rec.escrow.data() + 96, 32, out.data()))
    return false;
  kek.swap(out);
  return true;
}

struct PinCheck {
  ULONG rv = SAR_OK;
  ULONG remain = 0;
  SecBytes kek;
  Bytes wraps;            // WrapsId of the application the PIN was checked against
  bool oldRecord = false;  // the PIN's record is of the form before key pairs
  KdfParams kdf;           // what the record cost
};

// Checks a PIN with its retry counter. The try is paid for first: the lowered
// counter is on disk before the PIN is tried, so a store that cannot be written
// gives no free guesses (the attempt is refused untried). The whole try (charge,
// check, settlement) holds the key's lock between processes, so tries on one key,
// from any number of threads and processes, are counted one after the other: the
// right PIN puts the counter back to its maximum before the next try is charged,
// and a right PIN is never answered "locked" because of tries still in flight. If
// that write fails the stored counter is only lower than it should be, and the PIN
// still counts as verified. The key derivation itself runs without Token::mu:
// other threads sign meanwhile.
PinCheck CheckPin(const Held& h, bool admin, const SecBytes& pin) {
  PinCheck out;
  out.rv = Holding<Hold::kWrite>(h.ptr, [&](Held& w) -> ULONG {
    Token& t = w.t;
    const uint64_t appUid = w->appUid;
    // Copied: a commit replaces the records that references would point into.
    const PinRecord snapshot = admin ? w.app->admin : w.app->user;
    if (snapshot.remain == 0) return SAR_PIN_LOCKED;
    {
      TokenState next = t.st;
      PinRecord& np = admin ? next.FindApp(appUid)->admin : next.FindApp(appUid)->user;
      np.remain = snapshot.remain - 1;
      ULONG rv = t.Commit(next);
      if (rv != SAR_OK) return out.remain = snapshot.remain, rv;
    }
    SecBytes kek;
    bool ok = false;
    w.lock.unlock();
    try {
      ok = TryPin(t.name, snapshot, pin, appUid, admin, kek);
    } catch (...) {
      w.lock.lock();  // the StoreLock ends under Token::mu
      throw;
    }
    w.lock.lock();
    AppRecord* app = ResolveApp(t, appUid);
    if (!app) return SAR_INVALIDHANDLEERR;
    PinRecord& cur = admin ? app->admin : app->user;
    AppRuntime& rt = t.Runtime(appUid);
    if (ok) {
      out.remain = cur.remain;
      if (cur.remain != cur.maxRetry) {
        const uint32_t maxRetry = cur.maxRetry;
        TokenState next = t.st;
        PinRecord& np = admin ? next.FindApp(appUid)->admin : next.FindApp(appUid)->user;
        np.remain = maxRetry;
        if (t.Commit(next) == SAR_OK) out.remain = maxRetry;
      }
      out.kek.swap(kek);
      out.wraps = WrapsId(*ResolveApp(t, appUid));
      out.oldRecord = snapshot.old();
      out.kdf = snapshot.kdf;
      return SAR_OK;
    }
    // A wrong PIN ends what that PIN had granted.
    if (admin) {
      rt.admin = false;
    } else {
      rt.user = false;
      SecBytes().swap(rt.kek);
      rt.keys.clear();
    }
    // The answer is this try's: the one that used the last try locks.
    out.remain = cur.remain;
    return snapshot.remain == 1 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
  });
  return out;
}

// Whether the application's other PIN still has its record of before key pairs
// (then the key-encryption key cannot change without that PIN).
bool OtherPinIsOld(Token& t, uint64_t appUid, bool admin) {
  Exclusive lk(t.mu);
  AppRecord* app = ResolveApp(t, appUid);
  return app && (admin ? app->user : app->admin).old();
}

// After a change of this process: a verified PIN stays verified, now with the
// application's new key-encryption key.
void FollowChange(Token& t, uint64_t appUid, const SecBytes& kek) {
  AppRuntime& rt = t.Runtime(appUid);
  rt.keys.clear();
  if (rt.user) rt.kek = kek;
  AppRecord* app = ResolveApp(t, appUid);
  if (app && (rt.user || rt.admin)) rt.wraps = WrapsId(*app);
}

ULONG OpenAppHandle(const HandleObject& dev, uint64_t appUid, HAPPLICATION* phApp) {
  auto obj = std::make_shared<HandleObject>(Kind::Application);
  obj->token = dev.token;
  obj->device = dev.value;
  obj->appUid = appUid;
  dev.token->Runtime(appUid).openHandles++;
  *phApp = ToHandle(RegisterHandle(obj));
  return SAR_OK;
}

ULONG AsymCapBits(uint32_t cap) {
  ULONG bits = 0;
  if (cap & VMSOFTTOGM_ASYM_SM2) bits |= SGD_SM2_1 | SGD_SM2_3;
  if (cap & VMSOFTTOGM_ASYM_RSA) bits |= SGD_RSA;
  return bits;
}

void CopyText(CHAR* field, size_t room, const std::string& s) {
  std::memset(field, 0, room);
  std::memcpy(field, s.data(), std::min(s.size(), room - 1));
}

}  // namespace

// ---- Devices -------------------------------------------------------------------------------

ULONG SKFAPI SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
  return Entry("SKF_WaitForDevEvent", [&]() -> ULONG {
    if (!szDevName || !pulDevNameLen || !pulEvent) return SAR_INVALIDPARAMERR;
    if (*pulDevNameLen < kMaxDeviceName + 1) {
      *pulDevNameLen = kMaxDeviceName + 1;
      return SAR_BUFFER_TOO_SMALL;
    }
    // A key comes with `softkey create` and goes with `softkey delete`: the store is watched.
    std::vector<std::string> before = ListKeys();
    for (;;) {
      os::SleepMilliseconds(250);
      std::vector<std::string> now = ListKeys();
      for (const auto& n : now) {
        if (!std::binary_search(before.begin(), before.end(), n)) {
          std::memcpy(szDevName, n.c_str(), n.size() + 1);
          *pulDevNameLen = static_cast<ULONG>(n.size() + 1);
          *pulEvent = SKF_DEV_EVENT_INSERTED;
          return SAR_OK;
        }
      }
      for (const auto& n : before) {
        if (!std::binary_search(now.begin(), now.end(), n)) {
          std::memcpy(szDevName, n.c_str(), n.size() + 1);
          *pulDevNameLen = static_cast<ULONG>(n.size() + 1);
          *pulEvent = SKF_DEV_EVENT_REMOVED;
          return SAR_OK;
        }
      }
    }
  });
}

ULONG SKFAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  return Entry("SKF_EnumDev", [&]() -> ULONG {
    // Every key of the store is present, so both lists are the same.
    (void)bPresent;
    return WriteNameList(ListKeys(), szNameList, pulSize);
  });
}

ULONG SKFAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  return Entry("SKF_ConnectDev", [&]() -> ULONG {
    if (!szName || !phDev) return SAR_INVALIDPARAMERR;
    if (!ValidDeviceName(szName)) return SAR_NAMELENERR;
    ULONG rv = SAR_OK;
    std::shared_ptr<Token> t = OpenToken(szName, rv);
    if (!t) return rv;
    auto obj = std::make_shared<HandleObject>(Kind::Device);
    obj->token = t;
    *phDev = ToHandle(RegisterHandle(obj));
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_DisConnectDev(DEVHANDLE hDev) {
  return Entry("SKF_DisConnectDev", [&]() -> ULONG {
    auto dev = TakeHandle(hDev, Kind::Device);
    if (!dev) return SAR_INVALIDHANDLEERR;
    Token& t = *dev->token;
    std::vector<std::shared_ptr<HandleObject>> children = TakeChildren(dev->value);
    {
      Exclusive lk(t.mu);
      for (auto& c : children)
        if (c->kind == Kind::Application) CloseApplicationRuntime(t, c->appUid);
      if (t.lockOwner == dev->value) {
        t.lockOwner = 0;
        t.lockCv.notify_all();
      }
    }
    children.clear();
    ReleaseToken(dev->token);
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
  return Entry("SKF_GetDevState", [&]() -> ULONG {
    if (!szDevName || !pulDevState) return SAR_INVALIDPARAMERR;
    *pulDevState = KeyExists(szDevName) ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) {
  std::string label;
  return OnHandle<Hold::kWrite>(
      "SKF_SetLabel", hDev, Kind::Device,
      [&]() -> ULONG {
        if (!szLabel) return SAR_INVALIDPARAMERR;
        return ValidName(szLabel, 31, label) ? SAR_OK : SAR_NAMELENERR;
      },
      [&](Held& dev) -> ULONG {
        TokenState next = dev.t.st;
        next.label = label;
        return dev.t.Commit(next);
      });
}

ULONG SKFAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  return OnHandle<Hold::kRead>(
      "SKF_GetDevInfo", hDev, Kind::Device, [&]() -> ULONG { return pDevInfo ? SAR_OK : SAR_INVALIDPARAMERR; },
      [&](Held& dev) -> ULONG {
        const TokenState& st = dev.t.st;
        DEVINFO info;
        std::memset(&info, 0, sizeof info);
        info.Version.major = 1;
        info.Version.minor = 0;
        CopyText(info.Manufacturer, sizeof info.Manufacturer, kManufacturer);
        CopyText(info.Issuer, sizeof info.Issuer, kIssuer);
        CopyText(info.Label, sizeof info.Label, st.label);
        CopyText(info.SerialNumber, sizeof info.SerialNumber, st.serial);
        info.HWVersion.major = 1;
        info.FirmwareVersion.major = 1;
        info.AlgSymCap =
            SGD_SM1_ECB | SGD_SM1_CBC | SGD_SSF33_ECB | SGD_SSF33_CBC | SGD_SM4_ECB | SGD_SM4_CBC | SGD_SM4_MAC;
        info.AlgAsymCap = AsymCapBits(st.asymCap);
        info.AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
        info.DevAuthAlgId = st.devAuthAlg;
        info.TotalSpace = kTotalSpace;
        info.FreeSpace = kTotalSpace - st.UsedSpace();
        info.MaxECCBufferSize = kMaxEccCipher;
        info.MaxBufferSize = kMaxBuffer;
        CopyText(reinterpret_cast<CHAR*>(info.Reserved), sizeof info.Reserved, st.reserved);
        std::memcpy(pDevInfo, &info, sizeof info);
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
  return OnHandle<Hold::kExclusive>("SKF_LockDev", hDev, Kind::Device, [&](Held& dev) -> ULONG {
    Token& t = dev.t;
    auto free = [&] { return t.lockOwner == 0 || t.lockOwner == dev->value; };
    if (ulTimeOut == 0xFFFFFFFFu) {
      t.lockCv.wait(dev.lock, free);
    } else if (!t.lockCv.wait_for(dev.lock, std::chrono::milliseconds(ulTimeOut), free)) {
      return SAR_TIMEOUTERR;
    }
    t.lockOwner = dev->value;
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_UnlockDev(DEVHANDLE hDev) {
  return OnHandle<Hold::kExclusive>("SKF_UnlockDev", hDev, Kind::Device, [&](Held& dev) -> ULONG {
    if (dev.t.lockOwner != 0 && dev.t.lockOwner != dev->value) return SAR_FAIL;
    dev.t.lockOwner = 0;
    dev.t.lockCv.notify_all();
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
  return OnHandle<Hold::kExclusive>(
      "SKF_GenRandom", hDev, Kind::Device,
      [&]() -> ULONG {
        if (!pbRandom || ulRandomLen == 0 || ulRandomLen > kMaxBuffer) return SAR_INVALIDPARAMERR;
        CallerRandomBytes(pbRandom, ulRandomLen);  // outside the key's lock
        return SAR_OK;
      },
      [&](Held& dev) -> ULONG {
        // The first eight bytes are the challenge of the next device authentication.
        dev.t.haveChallenge = ulRandomLen >= 8;
        if (dev.t.haveChallenge) std::memcpy(dev.t.challenge, pbRandom, 8);
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
  return OnHandle<Hold::kExclusive>(
      "SKF_DevAuth", hDev, Kind::Device,
      [&]() -> ULONG { return !pbAuthData || ulLen != 16 ? SAR_INVALIDPARAMERR : SAR_OK; },
      [&](Held& dev) -> ULONG {
        Token& t = dev.t;
        if (!t.haveChallenge) return SAR_FAIL;
        // A challenge answers one attempt, right or wrong.
        t.haveChallenge = false;
        uint8_t block[16] = {};
        std::memcpy(block, t.challenge, 8);
        SymAlg alg;
        LookupSymAlg(SGD_SM4_ECB, alg);  // SM1 and SSF33 run as SM4 here; 0 means the default
        CipherRun run;
        if (t.st.devAuthKey.size() != 16 || !run.Start(alg, t.st.devAuthKey.data(), nullptr) || !run.Encrypt(block, 16))
          return SAR_FAIL;
        uint8_t diff = 0;
        for (int i = 0; i < 16; ++i) diff |= block[i] ^ pbAuthData[i];
        Wipe(block, sizeof block);
        if (diff != 0) {
          t.devAuthed = false;
          return SAR_FAIL;
        }
        t.devAuthed = true;
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen) {
  return OnHandle<Hold::kWrite>(
      "SKF_ChangeDevAuthKey", hDev, Kind::Device,
      [&]() -> ULONG { return !pbKeyValue || ulKeyLen != 16 ? SAR_INVALIDPARAMERR : SAR_OK; },
      [&](Held& dev) -> ULONG {
        if (!dev.t.devAuthed) return SAR_USER_NOT_LOGGED_IN;
        TokenState next = dev.t.st;
        next.devAuthKey.assign(pbKeyValue, pbKeyValue + 16);
        return dev.t.Commit(next);
      });
}

ULONG SKFAPI SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen) {
  // There are no device commands behind a software key.
  return Entry("SKF_Transmit", [&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG SKFAPI SKF_GetBankCardNum(DEVHANDLE hDev, BYTE* pbCardNum, ULONG* pulCardNumLen) {
  return Entry("SKF_GetBankCardNum", [&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

// ---- Applications ----------------------------------------------------------------------------

ULONG SKFAPI SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                   LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                   HAPPLICATION* phApplication) {
  return OnHandle<Hold::kNone>("SKF_CreateApplication", hDev, Kind::Device, [&](Held& dev) -> ULONG {
    if (!szAppName || !szAdminPin || !szUserPin || !phApplication) return SAR_INVALIDPARAMERR;
    std::string name;
    SecBytes adminPin, userPin;
    if (!ValidName(szAppName, kMaxAppName, name)) return SAR_APPLICATION_NAME_INVALID;
    if (!PinText(szAdminPin, adminPin) || !PinText(szUserPin, userPin)) return SAR_PIN_LEN_RANGE;
    if (dwAdminPinRetryCount == 0 || dwAdminPinRetryCount > kMaxRetry || dwUserPinRetryCount == 0 ||
        dwUserPinRetryCount > kMaxRetry)
      return SAR_INVALIDPARAMERR;
    // Checked before the slow key derivations, and again under the store lock.
    auto refusal = [&](Held& d) -> ULONG {
      if (!d.t.devAuthed) return SAR_USER_NOT_LOGGED_IN;
      if (d.t.st.FindApp(name)) return SAR_APPLICATION_EXISTS;
      return d.t.st.apps.size() >= kMaxApps ? SAR_NO_ROOM : SAR_OK;
    };
    if (ULONG rv = Holding<Hold::kRead>(dev.ptr, refusal)) return rv;
    AppRecord app;
    app.name = name;
    app.uid = RandomU64();
    app.createFileRights = dwCreateFileRights;
    SecBytes kek(32);
    RandomBytes(kek.data(), kek.size());
    if (!NewPinRecord(dev.t.name, kek, adminPin, app.uid, true, app.admin) ||
        !NewPinRecord(dev.t.name, kek, userPin, app.uid, false, app.user))
      return SAR_FAIL;
    app.admin.maxRetry = app.admin.remain = dwAdminPinRetryCount;
    app.user.maxRetry = app.user.remain = dwUserPinRetryCount;
    return Holding<Hold::kWrite>(dev.ptr, [&](Held& d) -> ULONG {
      if (ULONG rv = refusal(d)) return rv;
      TokenState next = d.t.st;
      next.apps.push_back(std::move(app));
      uint64_t uid = next.apps.back().uid;
      ULONG rv = d.t.Commit(next);
      if (rv != SAR_OK) return rv;
      return OpenAppHandle(*d, uid, phApplication);
    });
  });
}

ULONG SKFAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return OnHandle<Hold::kRead>("SKF_EnumApplication", hDev, Kind::Device, [&](Held& dev) -> ULONG {
    std::vector<std::string> names;
    for (const auto& a : dev.t.st.apps) names.push_back(a.name);
    return WriteNameList(names, szAppName, pulSize);
  });
}

ULONG SKFAPI SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
  std::string name;
  return OnHandle<Hold::kWrite>(
      "SKF_DeleteApplication", hDev, Kind::Device,
      [&]() -> ULONG { return ValidName(szAppName, kMaxAppName, name) ? SAR_OK : SAR_APPLICATION_NAME_INVALID; },
      [&](Held& dev) -> ULONG {
        Token& t = dev.t;
        if (!t.devAuthed) return SAR_USER_NOT_LOGGED_IN;
        AppRecord* app = t.st.FindApp(name);
        if (!app) return SAR_APPLICATION_NOT_EXISTS;
        uint64_t uid = app->uid;
        TokenState next = t.st;
        next.apps.erase(
            std::remove_if(next.apps.begin(), next.apps.end(), [&](const AppRecord& a) { return a.uid == uid; }),
            next.apps.end());
        ULONG rv = t.Commit(next);
        if (rv != SAR_OK) return rv;
        // Handles still open on it now find nothing.
        auto it = t.apps.find(uid);
        if (it != t.apps.end()) it->second.Forget();
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  std::string name;
  return OnHandle<Hold::kExclusive>(
      "SKF_OpenApplication", hDev, Kind::Device,
      [&]() -> ULONG {
        if (!szAppName || !phApplication) return SAR_INVALIDPARAMERR;
        return ValidName(szAppName, kMaxAppName, name) ? SAR_OK : SAR_APPLICATION_NAME_INVALID;
      },
      [&](Held& dev) -> ULONG {
        // Exclusive, not a ReadLock: the application's run-time state is made here.
        if (ULONG rv = dev.t.Sync()) return rv;
        AppRecord* app = dev.t.st.FindApp(name);
        if (!app) return SAR_APPLICATION_NOT_EXISTS;
        return OpenAppHandle(*dev, app->uid, phApplication);
      });
}

ULONG SKFAPI SKF_CloseApplication(HAPPLICATION hApplication) {
  return Entry("SKF_CloseApplication", [&]() -> ULONG {
    auto h = TakeHandle(hApplication, Kind::Application);
    if (!h) return SAR_INVALIDHANDLEERR;
    Exclusive lk(h->token->mu);
    CloseApplicationRuntime(*h->token, h->appUid);
    return SAR_OK;
  });
}

// ---- PINs ---------------------------------------------------------------------------------------

ULONG SKFAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount) {
  return OnHandle<Hold::kNone>("SKF_VerifyPIN", hApplication, Kind::Application, [&](Held& h) -> ULONG {
    if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    SecBytes pin;
    if (!szPIN) return SAR_INVALIDPARAMERR;
    if (!PinText(szPIN, pin)) return SAR_PIN_LEN_RANGE;
    bool admin = ulPINType == ADMIN_TYPE;
    Token& t = h.t;
    PinCheck c = CheckPin(h, admin, pin);
    if (pulRetryCount) *pulRetryCount = c.remain;
    if (c.rv != SAR_OK) return c.rv;
    // A PIN of a key made before gets its own key pair and Argon2id now, and one
    // wrapped at a lower cost than new wrappings have (made where the cost could be
    // lowered) is wrapped again (the key derivation outside the lock); failing that,
    // it stays as it was.
    PinRecord upgraded;
    bool upgrade = (c.oldRecord || KdfWeakerThanDefault(c.kdf)) &&
                   NewPinRecord(t.name, c.kek, pin, h->appUid, admin, upgraded);
    Exclusive lk(t.mu);
    // Files that only the user reads, stored in the clear before they were sealed,
    // are sealed now that the key-encryption key is at hand.
    const AppRecord* cur = ResolveApp(t, h->appUid);
    bool seal = !admin && cur &&
                std::any_of(cur->files.begin(), cur->files.end(),
                            [](const FileRecord& f) { return f.Sealable() && !f.sealed; });
    if (upgrade || seal) {
      StoreLock lock(t);
      AppRecord* app = lock.rv() == SAR_OK ? ResolveApp(t, h->appUid) : nullptr;
      if (app && WrapsId(*app) == c.wraps) {
        TokenState next = t.st;
        AppRecord* napp = next.FindApp(h->appUid);
        if (upgrade) {
          PinRecord& rec = admin ? napp->admin : napp->user;
          upgraded.maxRetry = rec.maxRetry;
          upgraded.remain = rec.remain;
          upgraded.isDefault = rec.isDefault;
          rec = upgraded;
        }
        if (!admin) SealClearFiles(*napp, KeyIdentity(t.name), c.kek);
        if (t.Commit(next) == SAR_OK) c.wraps = WrapsId(*ResolveApp(t, h->appUid));
      }
    }
    if (!ResolveApp(t, h->appUid)) return SAR_INVALIDHANDLEERR;
    AppRuntime& rt = t.Runtime(h->appUid);
    if (admin) {
      rt.admin = true;
    } else {
      rt.user = true;
      rt.kek.swap(c.kek);
    }
    rt.wraps = c.wraps;
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                           ULONG* pulRetryCount) {
  return OnHandle<Hold::kNone>("SKF_ChangePIN", hApplication, Kind::Application, [&](Held& h) -> ULONG {
    if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    if (!szOldPin || !szNewPin) return SAR_INVALIDPARAMERR;
    SecBytes oldPin, newPin;
    if (!PinText(szOldPin, oldPin) || !PinText(szNewPin, newPin)) return SAR_PIN_LEN_RANGE;
    bool admin = ulPINType == ADMIN_TYPE;
    PinCheck c = CheckPin(h, admin, oldPin);
    if (pulRetryCount) *pulRetryCount = c.remain;
    if (c.rv != SAR_OK) return c.rv;
    // Every private key goes under a fresh key-encryption key, which the other PIN
    // receives through its public key: an old copy of the state and the old PIN open
    // nothing made from now on. Only while the other PIN has its record of before
    // key pairs does the key-encryption key stay (that PIN would lose it otherwise).
    const bool keepKek = OtherPinIsOld(h.t, h->appUid, admin);
    SecBytes kek = c.kek;
    if (!keepKek) RandomBytes(kek.data(), kek.size());
    PinRecord fresh;
    if (!NewPinRecord(h.t.name, kek, newPin, h->appUid, admin, fresh)) return SAR_FAIL;
    return Holding<Hold::kWrite>(h.ptr, [&](Held& w) -> ULONG {
      TokenState next = w.t.st;
      AppRecord* app = next.FindApp(w->appUid);
      // Another process changed a PIN since this one was checked: nothing is changed.
      if (WrapsId(*app) != c.wraps) return SAR_FAIL;
      PinRecord& rec = admin ? app->admin : app->user;
      PinRecord& other = admin ? app->user : app->admin;
      if (!keepKek) {
        if (other.old() || !Escrow(other.pub, kek, other.escrow)) return SAR_FAIL;
        ULONG rv = ResealKeys(*app, KeyIdentity(w.t.name), c.kek, kek);
        if (rv != SAR_OK) return rv;
      }
      fresh.maxRetry = rec.maxRetry;
      fresh.remain = rec.maxRetry;
      fresh.isDefault = false;
      rec = fresh;
      ULONG rv = w.t.Commit(next);
      if (rv != SAR_OK) return rv;
      FollowChange(w.t, w->appUid, kek);
      return SAR_OK;
    });
  });
}

ULONG SKFAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                            ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
  return OnHandle<Hold::kRead>(
      "SKF_GetPINInfo", hApplication, Kind::Application,
      [&]() -> ULONG {
        if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
        if (!pulMaxRetryCount || !pulRemainRetryCount || !pbDefaultPin) return SAR_INVALIDPARAMERR;
        return SAR_OK;
      },
      [&](Held& h) -> ULONG {
        const PinRecord& rec = ulPINType == ADMIN_TYPE ? h.app->admin : h.app->user;
        *pulMaxRetryCount = rec.maxRetry;
        *pulRemainRetryCount = rec.remain;
        *pbDefaultPin = rec.isDefault ? TRUE : FALSE;
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount) {
  return OnHandle<Hold::kNone>("SKF_UnblockPIN", hApplication, Kind::Application, [&](Held& h) -> ULONG {
    if (!szAdminPIN || !szNewUserPIN) return SAR_INVALIDPARAMERR;
    SecBytes adminPin, userPin;
    if (!PinText(szAdminPIN, adminPin) || !PinText(szNewUserPIN, userPin)) return SAR_PIN_LEN_RANGE;
    PinCheck c = CheckPin(h, true, adminPin);
    if (pulRetryCount) *pulRetryCount = c.remain;
    if (c.rv != SAR_OK) return c.rv;
    // Both PINs are known here: the keys go under a fresh key-encryption key, the new
    // user PIN gets a new record, and an administrator record of before key pairs
    // gets one too.
    const bool adminOld = OtherPinIsOld(h.t, h->appUid, false);
    SecBytes kek(32);
    RandomBytes(kek.data(), kek.size());
    PinRecord user, adminRec;
    if (!NewPinRecord(h.t.name, kek, userPin, h->appUid, false, user)) return SAR_FAIL;
    if (adminOld && !NewPinRecord(h.t.name, kek, adminPin, h->appUid, true, adminRec)) return SAR_FAIL;
    return Holding<Hold::kWrite>(h.ptr, [&](Held& w) -> ULONG {
      TokenState next = w.t.st;
      AppRecord* app = next.FindApp(w->appUid);
      if (WrapsId(*app) != c.wraps || app->admin.old() != adminOld) return SAR_FAIL;
      if (adminOld) {
        adminRec.maxRetry = app->admin.maxRetry;
        adminRec.remain = app->admin.remain;
        adminRec.isDefault = app->admin.isDefault;
        app->admin = adminRec;
      } else if (!Escrow(app->admin.pub, kek, app->admin.escrow)) {
        return SAR_FAIL;
      }
      ULONG rv = ResealKeys(*app, KeyIdentity(w.t.name), c.kek, kek);
      if (rv != SAR_OK) return rv;
      user.maxRetry = app->user.maxRetry;
      user.remain = app->user.maxRetry;
      user.isDefault = false;
      app->user = user;
      rv = w.t.Commit(next);
      if (rv != SAR_OK) return rv;
      // The user of this process logs in again with the new PIN.
      AppRuntime& rt = w.t.Runtime(w->appUid);
      rt.user = false;
      SecBytes().swap(rt.kek);
      FollowChange(w.t, w->appUid, kek);
      return SAR_OK;
    });
  });
}

ULONG SKFAPI SKF_ClearSecureState(HAPPLICATION hApplication) {
  return OnHandle<Hold::kExclusive>("SKF_ClearSecureState", hApplication, Kind::Application, [&](Held& h) -> ULONG {
    auto it = h.t.apps.find(h->appUid);
    if (it != h.t.apps.end()) it->second.Forget();
    return SAR_OK;
  });
}
