// Control exports: making and removing keys, reading their settings, importing
// plain key pairs, and the fault switch. The store's files are written only here
// and by the entry points, never by the tools.
#define SKF_DECLARE_FUNCTIONS
#include <cstring>

#include "keys.h"
#include "os.h"
#include "token.h"
#include "vmsoftkey.h"

using namespace vmsk;

namespace {

// A text field of a parameter record: NUL-terminated within its room.
bool FieldText(const CHAR* field, size_t room, std::string& out) {
  size_t n = 0;
  while (n < room && field[n]) ++n;
  if (n == room) return false;
  out.assign(field, n);
  return true;
}

void PutText(CHAR* field, size_t room, const std::string& s) {
  std::memset(field, 0, room);
  std::memcpy(field, s.data(), s.size() < room ? s.size() : room - 1);
}

bool ValidDevAuthAlg(ULONG id) {
  return id == 0 || id == SGD_SM1_ECB || id == SGD_SSF33_ECB || id == SGD_SM4_ECB;
}

}  // namespace

ULONG VMSOFTTOGM_CreateKey(const char* name, const VMSOFTTOGM_KEYPARAMS* params) {
  return Entry("VMSOFTTOGM_CreateKey", [&]() -> ULONG {
    if (!name || !params) return SAR_INVALIDPARAMERR;
    if (!ValidDeviceName(name)) return SAR_NAMELENERR;
    TokenState st;
    if (!FieldText(params->Label, sizeof params->Label, st.label) ||
        !FieldText(params->SerialNumber, sizeof params->SerialNumber, st.serial) ||
        !FieldText(params->Reserved, sizeof params->Reserved, st.reserved))
      return SAR_INVALIDPARAMERR;
    if (params->AsymCap > VMSOFTTOGM_ASYM_BOTH || !ValidDevAuthAlg(params->DevAuthAlgId)) return SAR_INVALIDPARAMERR;
    st.asymCap = params->AsymCap;
    st.devAuthAlg = params->DevAuthAlgId;
    st.devAuthKey.assign(params->DevAuthKey, params->DevAuthKey + 16);
    std::string dir = KeyDirectory(name);
    if (os::IsFile(os::Join(dir, kStateFile))) return SAR_FILE_ALREADY_EXIST;
    if (!os::MakeDirectories(dir)) return SAR_WRITEFILEERR;
    os::FileLock lock;
    if (!lock.Acquire(os::Join(dir, kLockFile))) return lock.refused() ? SAR_FILEERR : SAR_WRITEFILEERR;
    if (os::IsFile(os::Join(dir, kStateFile))) return SAR_FILE_ALREADY_EXIST;
    RemoveStaleTemporaries(dir);
    // A MAC key without a state (a creation that stopped half-way) is replaced.
    StoreSecret secret;
    return WriteState(dir, name, st, secret);
  });
}

ULONG VMSOFTTOGM_DeleteKey(const char* name) {
  return Entry("VMSOFTTOGM_DeleteKey", [&]() -> ULONG {
    if (!name) return SAR_INVALIDPARAMERR;
    if (!ValidDeviceName(name)) return SAR_NAMELENERR;
    if (!KeyExists(name)) return SAR_DEVICE_REMOVED;
    if (TokenInUse(name)) return SAR_FAIL;
    std::string dir = KeyDirectory(name);
    {
      os::FileLock lock;
      if (!lock.Acquire(os::Join(dir, kLockFile))) return lock.refused() ? SAR_FILEERR : SAR_WRITEFILEERR;
      // The state file goes first: without it the directory is no key any more.
      if (!os::RemoveFile(os::Join(dir, kStateFile))) return SAR_WRITEFILEERR;
      os::RemoveFile(os::Join(dir, kSecretFile));
      RemoveStaleTemporaries(dir);
    }
    os::RemoveFile(os::Join(dir, kLockFile));
    os::RemoveDir(dir);
    return SAR_OK;
  });
}

ULONG VMSOFTTOGM_GetKeyInfo(const char* name, VMSOFTTOGM_KEYINFO* info) {
  return Entry("VMSOFTTOGM_GetKeyInfo", [&]() -> ULONG {
    if (!name || !info) return SAR_INVALIDPARAMERR;
    if (!ValidDeviceName(name)) return SAR_NAMELENERR;
    if (!KeyExists(name)) return SAR_DEVICE_REMOVED;
    TokenState st;
    StoreSecret secret;
    ULONG rv = SAR_OK;
    {
      // The state and its MAC key are read as one, under the store lock.
      std::string dir = KeyDirectory(name);
      os::FileLock lock;
      if (!lock.Acquire(os::Join(dir, kLockFile))) return lock.refused() ? SAR_FILEERR : SAR_READFILEERR;
      rv = ReadState(dir, name, st, secret);
    }
    if (rv != SAR_OK) return rv;
    VMSOFTTOGM_KEYINFO out;
    std::memset(&out, 0, sizeof out);
    PutText(out.Label, sizeof out.Label, st.label);
    PutText(out.SerialNumber, sizeof out.SerialNumber, st.serial);
    PutText(out.Reserved, sizeof out.Reserved, st.reserved);
    out.AsymCap = st.asymCap;
    out.DevAuthAlgId = st.devAuthAlg;
    out.DevAuthKeyIsDefault =
        st.devAuthKey.size() == 16 && std::memcmp(st.devAuthKey.data(), VMSOFTTOGM_DEFAULT_DEVAUTH_KEY, 16) == 0;
    out.ApplicationCount = static_cast<ULONG>(st.apps.size());
    std::memcpy(info, &out, sizeof out);
    return SAR_OK;
  });
}

ULONG VMSOFTTOGM_GetPinCost(HAPPLICATION hApplication, ULONG ulPINType, VMSOFTTOGM_PINCOST* cost) {
  return OnHandle<Hold::kRead>(
      "VMSOFTTOGM_GetPinCost", hApplication, Kind::Application,
      [&]() -> ULONG {
        if (ulPINType != ADMIN_TYPE && ulPINType != USER_TYPE) return SAR_USER_TYPE_INVALID;
        return cost ? SAR_OK : SAR_INVALIDPARAMERR;
      },
      [&](Held& h) -> ULONG {
        const KdfParams& k = (ulPINType == ADMIN_TYPE ? h.app->admin : h.app->user).kdf;
        cost->Kdf = k.kdf;
        cost->Passes = k.passes;
        cost->MemoryKiB = k.memoryKiB;
        cost->Lanes = k.lanes;
        return SAR_OK;
      });
}

ULONG VMSOFTTOGM_ImportKeyPair(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbKey, ULONG ulKeyLen) {
  return OnHandle<Hold::kNone>("VMSOFTTOGM_ImportKeyPair", hContainer, Kind::Container, [&](Held& h) -> ULONG {
    if (!pbKey) return SAR_INVALIDPARAMERR;
    Token& t = h.t;
    bool sign = bSignFlag != FALSE;
    if (ulKeyLen == sizeof(ECCPRIVATEKEYBLOB)) {
      ECCPRIVATEKEYBLOB blob;
      std::memcpy(&blob, pbKey, sizeof blob);
      bool ok = blob.BitLen == 256;
      for (int i = 0; i < 32 && ok; ++i) ok = blob.PrivateKey[i] == 0;
      SecBytes d(blob.PrivateKey + 32, blob.PrivateKey + 64);
      Wipe(&blob, sizeof blob);
      Sm2Point pub;
      if (!ok || !Sm2PublicFromPrivate(d.data(), pub)) return SAR_INVALIDPARAMERR;
      ECCPUBLICKEYBLOB pubBlob;
      Sm2PointToBlob(pub, pubBlob);
      Exclusive lk(t.mu);
      if (!(t.st.asymCap & VMSOFTTOGM_ASYM_SM2)) return SAR_NOTSUPPORTYETERR;
      return StoreKeyPair(t, h->appUid, h->containerUid, sign, SGD_SM2_1,
                          reinterpret_cast<const uint8_t*>(&pubBlob), sizeof pubBlob, d);
    }
    if (ulKeyLen == sizeof(RSAPRIVATEKEYBLOB)) {
      RSAPRIVATEKEYBLOB blob;
      std::memcpy(&blob, pbKey, sizeof blob);
      RsaPrivate key;
      ULONG rv = RsaFromBlob(blob, key, true);
      Wipe(&blob, sizeof blob);
      if (rv != SAR_OK) return rv;
      if (key.bits != 1024 && key.bits != 2048) return SAR_MODULUSLENERR;
      RSAPUBLICKEYBLOB pub;
      RsaToPublicBlob(key, pub);
      SecBytes priv = SerializeRsa(key);
      Exclusive lk(t.mu);
      if (!(t.st.asymCap & VMSOFTTOGM_ASYM_RSA)) return SAR_NOTSUPPORTYETERR;
      return StoreKeyPair(t, h->appUid, h->containerUid, sign, SGD_RSA, reinterpret_cast<const uint8_t*>(&pub),
                          sizeof pub, priv);
    }
    return SAR_INDATALENERR;
  });
}

ULONG VMSOFTTOGM_SetFault(const char* name, ULONG code, LONG count) {
  try {
    EnsureInitialised();
    if (!name || !*name) return SAR_INVALIDPARAMERR;
    SetFault(name, code, count);
    return SAR_OK;
  } catch (...) {
    return SAR_MEMORYERR;
  }
}

ULONG VMSOFTTOGM_ClearFaults(void) {
  try {
    EnsureInitialised();
    ClearFaults();
    return SAR_OK;
  } catch (...) {
    return SAR_MEMORYERR;
  }
}
