// The PKCS#11 entry points. Every call takes the module's one lock for its whole
// length (CKF_OS_LOCKING_OK: any number of threads and sessions), except the
// blocking wait for slot events, which sleeps without it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "pkcs11/state.h"

namespace p11 {
namespace {

constexpr CK_ULONG kMaxPinLen = 64;
constexpr CK_ULONG kMinPinLen = 1;
constexpr size_t kContainerNameMax = 31;
const unsigned char kDefaultUserId[] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};

enum class Login { kNone, kUser, kSo };

struct Slot {
  CK_SLOT_ID id = 0;
  bridge::KeyName key;
  bool present = true;
  bool unrecognised = false;  // the key lacks the application
  std::unique_ptr<bridge::Token> token;
  std::string label, serial, manufacturer, model;
  bool sm2 = false, rsa = false;
  Login login = Login::kNone;
  bridge::Secret soPin;  // while the administrator is logged in: C_InitPIN needs it
  std::map<std::string, CK_OBJECT_HANDLE> handleOf;  // object identity -> handle, kept for the module's life
  std::map<CK_OBJECT_HANDLE, Object> objects;
  bool loaded = false;
};

struct Operation {
  bool active = false;
  CK_MECHANISM_TYPE mech = 0;
  CK_OBJECT_HANDLE key = 0;
  Bytes userId;
  Bytes data;         // what the multi-part calls gathered
  bool multi = false;
};

struct Session {
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  Operation sign, digest;
  bool finding = false;
  std::vector<CK_OBJECT_HANDLE> found;
  size_t foundPos = 0;
  bool vendorSm2 = false;  // a search asked for the vendor key type of SM2
};

std::mutex g_lock;
std::condition_variable g_wake;  // C_Finalize ends a blocking wait
bool g_initialised = false;
// Never destroyed: a host may end without C_Finalize, after the key drivers' own
// state is gone, and closing the keys then would call into a dead driver.
std::map<CK_SLOT_ID, Slot>& g_slots = *new std::map<CK_SLOT_ID, Slot>();
std::map<CK_SESSION_HANDLE, Session>& g_sessions = *new std::map<CK_SESSION_HANDLE, Session>();
CK_SESSION_HANDLE g_nextSession = 1;
CK_OBJECT_HANDLE g_nextObject = 1;
CK_SLOT_ID g_nextSlot = 0;
std::set<CK_SLOT_ID> g_events;  // slots whose token came or went since the last report
unsigned g_generation = 0;      // of the current initialisation

// ---- Slots ------------------------------------------------------------------------

void DropToken(Slot& s) {
  s.token.reset();
  s.login = Login::kNone;
  plat::Wipe(s.soPin);
  s.objects.clear();
  s.loaded = false;
  for (auto& kv : g_sessions)
    if (kv.second.slot == s.id) {
      kv.second.sign = Operation();
      kv.second.digest = Operation();
      kv.second.finding = false;
    }
}

// Applies a search: known keys are present again or gone, new keys get new slots.
void ApplyKeys(const std::vector<bridge::KeyName>& keys) {
  for (auto& kv : g_slots) {
    Slot& s = kv.second;
    const bool now = std::find(keys.begin(), keys.end(), s.key) != keys.end();
    if (now != s.present) {
      g_events.insert(s.id);
      if (!now) DropToken(s);
      s.present = now;
    }
  }
  for (const bridge::KeyName& k : keys) {
    bool known = false;
    for (auto& kv : g_slots) known = known || kv.second.key == k;
    if (known) continue;
    Slot s;
    s.id = g_nextSlot++;
    s.key = k;
    g_events.insert(s.id);
    g_slots.emplace(s.id, std::move(s));
  }
}

// Opens the token of a present slot once: device information and the holder's name.
CK_RV OpenToken(Slot& s) {
  if (!s.present) return CKR_TOKEN_NOT_PRESENT;
  if (s.token) return CKR_OK;
  std::unique_ptr<bridge::Token> t;
  const long rc = bridge::Token::Open(s.key, bridge::TokenApplication(), t);
  if (rc != 0) {
    if (!bridge::KeyPresent(s.key)) {
      s.present = false;
      g_events.insert(s.id);
      return CKR_TOKEN_NOT_PRESENT;
    }
    s.unrecognised = true;
    return CKR_TOKEN_NOT_RECOGNIZED;
  }
  s.unrecognised = false;
  if (t->DeviceInfo(s.serial, s.manufacturer, s.sm2, s.rsa) != 0) return CKR_DEVICE_ERROR;
  s.manufacturer = bridge::GbkToUtf8(s.manufacturer);
  s.label = t->HolderName();
  s.model = "GM/T 0016 key";
  s.token = std::move(t);
  return CKR_OK;
}

// What a failed driver call means to the caller; a key that went is marked gone.
CK_RV Failure(Slot& s, long code) {
  switch (bridge::Classify(code)) {
    case bridge::Fault::kNone: return CKR_OK;
    case bridge::Fault::kPinIncorrect: return CKR_PIN_INCORRECT;
    case bridge::Fault::kPinLocked: return CKR_PIN_LOCKED;
    case bridge::Fault::kPinInvalid: return CKR_PIN_INVALID;
    case bridge::Fault::kPinLenRange: return CKR_PIN_LEN_RANGE;
    case bridge::Fault::kNotLoggedIn: return CKR_USER_NOT_LOGGED_IN;
    case bridge::Fault::kDataLenRange: return CKR_DATA_LEN_RANGE;
    case bridge::Fault::kMemory: return CKR_DEVICE_MEMORY;
    case bridge::Fault::kNotSupported: return CKR_FUNCTION_NOT_SUPPORTED;
    case bridge::Fault::kCoreFailure: return CKR_FUNCTION_FAILED;
    case bridge::Fault::kDeviceRemoved: break;
    default:
      if (bridge::KeyPresent(s.key)) return CKR_DEVICE_ERROR;
      break;
  }
  s.present = false;
  g_events.insert(s.id);
  DropToken(s);
  return CKR_DEVICE_REMOVED;
}

CK_RV LoadObjects(Slot& s) {
  std::vector<bridge::Container> containers;
  std::vector<bridge::FileEntry> files;
  long rc = s.token->Containers(containers);
  if (rc == 0) rc = s.token->Files(files);
  if (rc != 0) return Failure(s, rc);
  s.objects.clear();
  for (auto& entry : BuildObjects(containers, files)) {
    CK_OBJECT_HANDLE& h = s.handleOf[entry.first];
    if (h == 0) h = g_nextObject++;
    s.objects[h] = std::move(entry.second);
  }
  s.loaded = true;
  return CKR_OK;
}

bool Visible(const Slot& s, const Object& o) { return !o.isPrivate || s.login == Login::kUser; }

// ---- Sessions -----------------------------------------------------------------------

CK_RV FindSlot(CK_SLOT_ID id, Slot** out) {
  auto it = g_slots.find(id);
  if (it == g_slots.end()) return CKR_SLOT_ID_INVALID;
  *out = &it->second;
  return CKR_OK;
}

// The session and its token; a token that went answers CKR_DEVICE_REMOVED.
CK_RV FindSession(CK_SESSION_HANDLE h, Session** sess, Slot** slot) {
  auto it = g_sessions.find(h);
  if (it == g_sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  Slot& s = g_slots.at(it->second.slot);
  if (!s.present || !s.token) return CKR_DEVICE_REMOVED;
  *sess = &it->second;
  *slot = &s;
  return CKR_OK;
}

size_t SessionCount(CK_SLOT_ID id, bool rwOnly) {
  size_t n = 0;
  for (const auto& kv : g_sessions)
    if (kv.second.slot == id && (!rwOnly || (kv.second.flags & CKF_RW_SESSION))) ++n;
  return n;
}

void EndLogin(Slot& s) {
  if (s.token) s.token->Logout();
  s.login = Login::kNone;
  plat::Wipe(s.soPin);
}

void CloseSessionLocked(CK_SESSION_HANDLE h) {
  auto it = g_sessions.find(h);
  if (it == g_sessions.end()) return;
  const CK_SLOT_ID slot = it->second.slot;
  g_sessions.erase(it);
  // The last session of a token ends its login.
  if (SessionCount(slot, false) == 0) {
    Slot& s = g_slots.at(slot);
    if (s.login != Login::kNone) EndLogin(s);
  }
}

CK_STATE StateOf(const Session& ss, const Slot& s) {
  const bool rw = (ss.flags & CKF_RW_SESSION) != 0;
  if (s.login == Login::kSo) return CKS_RW_SO_FUNCTIONS;
  if (s.login == Login::kUser) return rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
  return rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
}

// The caller's PIN bytes; a NUL inside would let the key verify a prefix of it.
CK_RV TakePin(const CK_UTF8CHAR* p, CK_ULONG n, bridge::Secret& out) {
  if (!p && n) return CKR_ARGUMENTS_BAD;
  if (!p) return CKR_ARGUMENTS_BAD;
  if (n < kMinPinLen || n > kMaxPinLen) return CKR_PIN_LEN_RANGE;
  if (std::memchr(p, 0, n)) return CKR_PIN_INVALID;
  out = PinBytes(p, n);
  return CKR_OK;
}

// ---- Mechanisms ------------------------------------------------------------------------

struct Mech {
  CK_MECHANISM_TYPE type;
  bool sm2;       // which keys it needs; digests need none
  bool digestOnly;
  CK_MECHANISM_INFO info;
};

const Mech kMechs[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, false, false, {1024, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR}},
    {CKM_RSA_PKCS, false, false, {1024, 2048, CKF_HW | CKF_SIGN}},
    {CKM_SHA1_RSA_PKCS, false, false, {1024, 2048, CKF_HW | CKF_SIGN}},
    {CKM_SHA256_RSA_PKCS, false, false, {1024, 2048, CKF_HW | CKF_SIGN}},
    {CKM_EC_KEY_PAIR_GEN, true, false,
     {256, 256, CKF_HW | CKF_GENERATE_KEY_PAIR | CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS}},
    {RUV_CKM_SM2_SM3, true, false, {256, 256, CKF_HW | CKF_SIGN}},
    {RUV_CKM_SM2, true, false, {256, 256, CKF_HW | CKF_SIGN}},
    {RUV_CKM_SM3, false, true, {0, 0, CKF_DIGEST}},
};

bool Offered(const Slot& s, const Mech& m) { return m.digestOnly || (m.sm2 ? s.sm2 : s.rsa); }

const Mech* FindMech(const Slot& s, CK_MECHANISM_TYPE t) {
  for (const Mech& m : kMechs)
    if (m.type == t && Offered(s, m)) return &m;
  return nullptr;
}

bool HashesFirst(CK_MECHANISM_TYPE m) {
  return m == CKM_SHA1_RSA_PKCS || m == CKM_SHA256_RSA_PKCS || m == RUV_CKM_SM2_SM3;
}

CK_ULONG SignatureLength(const Object& key) {
  if (key.sm2) return 64;
  auto it = key.attrs.find(CKA_MODULUS);
  return it == key.attrs.end() ? 0 : static_cast<CK_ULONG>(it->second.size());
}

// One signature over everything the operation was given.
CK_RV SignNow(Slot& s, const Operation& op, const Object& key, const Bytes& data, Bytes& sig) {
  long rc = 0;
  if (key.sm2) {
    unsigned char raw[64];
    if (op.mech == RUV_CKM_SM2) {
      if (data.size() != 32) return CKR_DATA_LEN_RANGE;
      rc = s.token->SignSm2Digest(key.container, data.data(), raw);
    } else {
      rc = s.token->SignSm2Data(key.container, op.userId, data.data(), data.size(), raw);
    }
    if (rc != 0) return Failure(s, rc);
    sig.assign(raw, raw + 64);
    return CKR_OK;
  }
  Bytes block = data;
  if (op.mech != CKM_RSA_PKCS) {
    const bool sha256 = op.mech == CKM_SHA256_RSA_PKCS;
    Bytes digest;
    rc = bridge::Sha(sha256, data.data(), data.size(), digest);
    if (rc != 0) return Failure(s, rc);
    block = bridge::DigestInfo(sha256, digest);
  }
  if (block.size() + 11 > SignatureLength(key)) return CKR_DATA_LEN_RANGE;
  rc = s.token->SignRsa(key.container, block.data(), block.size(), sig);
  if (rc != 0) return Failure(s, rc);
  return CKR_OK;
}

// The size query, the short buffer (both keep the operation), the signature.
CK_RV FinishSign(Session& ss, Slot& s, const Bytes& data, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  auto it = s.objects.find(ss.sign.key);
  if (it == s.objects.end()) {
    ss.sign = Operation();
    return CKR_KEY_HANDLE_INVALID;
  }
  const CK_ULONG need = SignatureLength(it->second);
  if (!out) {
    *outLen = need;
    return CKR_OK;
  }
  if (*outLen < need) {
    *outLen = need;
    return CKR_BUFFER_TOO_SMALL;
  }
  Bytes sig;
  const Operation op = ss.sign;
  ss.sign = Operation();
  const CK_RV rv = SignNow(s, op, it->second, data, sig);
  if (rv != CKR_OK) return rv;
  std::memcpy(out, sig.data(), sig.size());
  *outLen = static_cast<CK_ULONG>(sig.size());
  return CKR_OK;
}

CK_RV DigestOut(Session& ss, const Bytes& data, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  constexpr CK_ULONG kLen = 32;
  if (!out) {
    *outLen = kLen;
    return CKR_OK;
  }
  if (*outLen < kLen) {
    *outLen = kLen;
    return CKR_BUFFER_TOO_SMALL;
  }
  ss.digest = Operation();
  Bytes d;
  if (bridge::Sm3(data.data(), data.size(), d) != 0) return CKR_FUNCTION_FAILED;
  std::memcpy(out, d.data(), kLen);
  *outLen = kLen;
  return CKR_OK;
}

// A list answered by the two-call rule of the standard.
CK_RV ListOut(const std::vector<CK_ULONG>& list, CK_ULONG* out, CK_ULONG_PTR count) {
  if (!out) {
    *count = list.size();
    return CKR_OK;
  }
  if (*count < list.size()) {
    *count = list.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  std::copy(list.begin(), list.end(), out);
  *count = list.size();
  return CKR_OK;
}

const CK_ATTRIBUTE* FindAttr(const CK_ATTRIBUTE* t, CK_ULONG n, CK_ATTRIBUTE_TYPE type) {
  for (CK_ULONG i = 0; i < n; ++i)
    if (t[i].type == type) return &t[i];
  return nullptr;
}

CK_ULONG UlongOf(const CK_ATTRIBUTE& a) {
  CK_ULONG v = 0;
  if (a.pValue && a.ulValueLen == sizeof v) std::memcpy(&v, a.pValue, sizeof v);
  return v;
}

// Runs an entry point under the lock, after the initialisation check.
template <typename Body>
CK_RV Locked(Body&& body) {
  try {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return body();
  } catch (const std::bad_alloc&) {
    return CKR_HOST_MEMORY;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

template <typename Body>
CK_RV WithSession(CK_SESSION_HANDLE h, Body&& body) {
  return Locked([&]() -> CK_RV {
    Session* ss = nullptr;
    Slot* s = nullptr;
    if (CK_RV rv = FindSession(h, &ss, &s)) return rv;
    return body(*ss, *s);
  });
}

}  // namespace
}  // namespace p11

using namespace p11;

extern "C" {

#define CK_DECLARE(name, params) CK_EXPORT CK_RV name params;
CK_FUNCTIONS(CK_DECLARE)
#undef CK_DECLARE

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
  try {
    if (pInitArgs) {
      auto* a = static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs);
      const int given = !!a->CreateMutex + !!a->DestroyMutex + !!a->LockMutex + !!a->UnlockMutex;
      if (a->pReserved || (given != 0 && given != 4)) return CKR_ARGUMENTS_BAD;
      // The operating system's locks serve every caller, whether or not it offers its own.
    }
    std::vector<bridge::KeyName> keys;
    bridge::FindKeys(keys);
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_initialised) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    g_initialised = true;
    ++g_generation;
    ApplyKeys(keys);
    g_events.clear();
    return CKR_OK;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
  if (pReserved) return CKR_ARGUMENTS_BAD;
  return Locked([&]() -> CK_RV {
    for (auto& kv : g_slots)
      if (kv.second.login != Login::kNone) EndLogin(kv.second);
    g_sessions.clear();
    g_slots.clear();
    g_events.clear();
    g_initialised = false;
    g_wake.notify_all();
    return CKR_OK;
  });
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
  return Locked([&]() -> CK_RV {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->cryptokiVersion = {2, 40};
    PadText(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "ruveduraz");
    PadText(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "ruveduraz PKCS#11 module");
    pInfo->libraryVersion = {0, 1};
    return CKR_OK;
  });
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  if (!pulCount) return CKR_ARGUMENTS_BAD;
  // The size query looks for keys again (outside the lock: the drivers may be slow).
  std::vector<bridge::KeyName> keys;
  const bool search = !pSlotList && bridge::FindKeys(keys) == 0;
  return Locked([&]() -> CK_RV {
    if (search) ApplyKeys(keys);
    std::vector<CK_SLOT_ID> ids;
    for (const auto& kv : g_slots)
      if (!tokenPresent || kv.second.present) ids.push_back(kv.first);
    return ListOut(ids, pSlotList, pulCount);
  });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  return Locked([&]() -> CK_RV {
    Slot* s = nullptr;
    if (CK_RV rv = FindSlot(slotID, &s)) return rv;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    std::memset(pInfo, 0, sizeof *pInfo);
    PadText(pInfo->slotDescription, sizeof pInfo->slotDescription, s->key.devName);
    PadText(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "ruveduraz");
    pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (s->present ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
  });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  return Locked([&]() -> CK_RV {
    Slot* s = nullptr;
    if (CK_RV rv = FindSlot(slotID, &s)) return rv;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    if (CK_RV rv = OpenToken(*s)) return rv;
    unsigned long userMax = 0, userLeft = 0, soMax = 0, soLeft = 0;
    long rc = s->token->PinInfo(false, userMax, userLeft);
    if (rc == 0) rc = s->token->PinInfo(true, soMax, soLeft);
    if (rc != 0) return Failure(*s, rc);
    std::memset(pInfo, 0, sizeof *pInfo);
    PadText(pInfo->label, sizeof pInfo->label, s->label);
    PadText(pInfo->manufacturerID, sizeof pInfo->manufacturerID, s->manufacturer);
    PadText(pInfo->model, sizeof pInfo->model, s->model);
    PadText(pInfo->serialNumber, sizeof pInfo->serialNumber, s->serial);
    CK_FLAGS f = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    if (userLeft == 0) f |= CKF_USER_PIN_LOCKED;
    else if (userLeft == 1) f |= CKF_USER_PIN_FINAL_TRY;
    else if (userLeft < userMax) f |= CKF_USER_PIN_COUNT_LOW;
    if (soLeft == 0) f |= CKF_SO_PIN_LOCKED;
    else if (soLeft == 1) f |= CKF_SO_PIN_FINAL_TRY;
    else if (soLeft < soMax) f |= CKF_SO_PIN_COUNT_LOW;
    pInfo->flags = f;
    pInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    pInfo->ulSessionCount = SessionCount(slotID, false);
    pInfo->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    pInfo->ulRwSessionCount = SessionCount(slotID, true);
    pInfo->ulMaxPinLen = kMaxPinLen;
    pInfo->ulMinPinLen = kMinPinLen;
    pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    std::memset(pInfo->utcTime, ' ', sizeof pInfo->utcTime);
    return CKR_OK;
  });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
  return Locked([&]() -> CK_RV {
    Slot* s = nullptr;
    if (CK_RV rv = FindSlot(slotID, &s)) return rv;
    if (!pulCount) return CKR_ARGUMENTS_BAD;
    if (CK_RV rv = OpenToken(*s)) return rv;
    std::vector<CK_MECHANISM_TYPE> list;
    for (const Mech& m : kMechs)
      if (Offered(*s, m)) list.push_back(m.type);
    return ListOut(list, pMechanismList, pulCount);
  });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  return Locked([&]() -> CK_RV {
    Slot* s = nullptr;
    if (CK_RV rv = FindSlot(slotID, &s)) return rv;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    if (CK_RV rv = OpenToken(*s)) return rv;
    const Mech* m = FindMech(*s, type);
    if (!m) return CKR_MECHANISM_INVALID;
    *pInfo = m->info;
    return CKR_OK;
  });
}

// Formatting a key stays with the library's tool (device authentication, new PINs).
CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
  return Locked([&]() -> CK_RV {
    Slot* s = nullptr;
    if (CK_RV rv = FindSlot(slotID, &s)) return rv;
    return CKR_FUNCTION_NOT_SUPPORTED;
  });
}

CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return WithSession(hSession, [&](Session& ss, Slot& s) -> CK_RV {
    if (s.login != Login::kSo) return CKR_USER_NOT_LOGGED_IN;
    if (!(ss.flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
    bridge::Secret pin;
    if (CK_RV rv = TakePin(pPin, ulPinLen, pin)) return rv;
    unsigned long left = 0;
    return Failure(s, s.token->UnblockPin(s.soPin, pin, left));
  });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
               CK_ULONG ulNewLen) {
  return WithSession(hSession, [&](Session& ss, Slot& s) -> CK_RV {
    if (!(ss.flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
    bridge::Secret oldPin, newPin;
    if (CK_RV rv = TakePin(pOldPin, ulOldLen, oldPin)) return rv;
    if (CK_RV rv = TakePin(pNewPin, ulNewLen, newPin)) return rv;
    const bool so = s.login == Login::kSo;
    unsigned long left = 0;
    const CK_RV rv = Failure(s, s.token->ChangePin(so, oldPin, newPin, left));
    if (rv == CKR_OK && so) s.soPin = newPin;
    return rv;
  });
}

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession) {
  return Locked([&]() -> CK_RV {
    Slot* s = nullptr;
    if (CK_RV rv = FindSlot(slotID, &s)) return rv;
    if (!phSession) return CKR_ARGUMENTS_BAD;
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (CK_RV rv = OpenToken(*s)) return rv;
    if (s->login == Login::kSo && !(flags & CKF_RW_SESSION)) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    Session ss;
    ss.slot = slotID;
    ss.flags = flags & (CKF_RW_SESSION | CKF_SERIAL_SESSION);
    const CK_SESSION_HANDLE h = g_nextSession++;
    g_sessions.emplace(h, std::move(ss));
    *phSession = h;
    return CKR_OK;
  });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
  return Locked([&]() -> CK_RV {
    if (!g_sessions.count(hSession)) return CKR_SESSION_HANDLE_INVALID;
    CloseSessionLocked(hSession);
    return CKR_OK;
  });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
  return Locked([&]() -> CK_RV {
    Slot* s = nullptr;
    if (CK_RV rv = FindSlot(slotID, &s)) return rv;
    std::vector<CK_SESSION_HANDLE> mine;
    for (const auto& kv : g_sessions)
      if (kv.second.slot == slotID) mine.push_back(kv.first);
    for (CK_SESSION_HANDLE h : mine) CloseSessionLocked(h);
    return CKR_OK;
  });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  return WithSession(hSession, [&](Session& ss, Slot& s) -> CK_RV {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    pInfo->slotID = ss.slot;
    pInfo->state = StateOf(ss, s);
    pInfo->flags = ss.flags;
    pInfo->ulDeviceError = 0;
    return CKR_OK;
  });
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return WithSession(hSession, [&](Session&, Slot& s) -> CK_RV {
    if (userType == CKU_CONTEXT_SPECIFIC) return CKR_OPERATION_NOT_INITIALIZED;  // no key asks for it
    if (userType != CKU_USER && userType != CKU_SO) return CKR_USER_TYPE_INVALID;
    const bool so = userType == CKU_SO;
    if (s.login != Login::kNone)
      return (s.login == Login::kSo) == so ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    if (so && SessionCount(s.id, false) != SessionCount(s.id, true)) return CKR_SESSION_READ_ONLY_EXISTS;
    bridge::Secret pin;
    if (CK_RV rv = TakePin(pPin, ulPinLen, pin)) return rv == CKR_PIN_LEN_RANGE ? CKR_PIN_INCORRECT : rv;
    unsigned long left = 0;
    if (CK_RV rv = Failure(s, s.token->VerifyPin(so, pin, left))) return rv;
    s.login = so ? Login::kSo : Login::kUser;
    if (so) s.soPin = pin;
    return CKR_OK;
  });
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
  return WithSession(hSession, [&](Session&, Slot& s) -> CK_RV {
    if (s.login == Login::kNone) return CKR_USER_NOT_LOGGED_IN;
    EndLogin(s);
    for (auto& kv : g_sessions)
      if (kv.second.slot == s.id) kv.second.sign = Operation();
    return CKR_OK;
  });
}

// The token's objects are its containers and files: made and removed by the key's
// own tools (and C_GenerateKeyPair), never edited through the module.
CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return WithSession(hSession, [&](Session&, Slot&) -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}
CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return WithSession(hSession, [&](Session&, Slot&) -> CK_RV { return CKR_ACTION_PROHIBITED; });
}
CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE) {
  return WithSession(hSession, [&](Session&, Slot&) -> CK_RV { return CKR_ACTION_PROHIBITED; });
}
CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ULONG_PTR pulSize) {
  return WithSession(hSession, [&](Session&, Slot&) -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
  return WithSession(hSession, [&](Session& ss, Slot& s) -> CK_RV {
    if (!pTemplate && ulCount) return CKR_ARGUMENTS_BAD;
    if (!s.loaded)
      if (CK_RV rv = LoadObjects(s)) return rv;
    auto it = s.objects.find(hObject);
    if (it == s.objects.end() || !Visible(s, it->second)) return CKR_OBJECT_HANDLE_INVALID;
    const Object& o = it->second;
    Bytes value;
    bool haveValue = false;
    if (o.cls == CKO_DATA && !o.secretValue && FindAttr(pTemplate, ulCount, CKA_VALUE))
      haveValue = s.token->ReadFile(o.file, value) == 0;
    return ReadAttributes(o, pTemplate, ulCount, ss.vendorSm2, haveValue ? &value : nullptr);
  });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
  return WithSession(hSession, [&](Session&, Slot&) -> CK_RV { return CKR_ACTION_PROHIBITED; });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return WithSession(hSession, [&](Session& ss, Slot& s) -> CK_RV {
    if (!pTemplate && ulCount) return CKR_ARGUMENTS_BAD;
    if (ss.finding) return CKR_OPERATION_ACTIVE;
    // Each search sees the key as it is now (another program may have changed it).
    if (CK_RV rv = LoadObjects(s)) return rv;
    const CK_ATTRIBUTE* kt = FindAttr(pTemplate, ulCount, CKA_KEY_TYPE);
    ss.vendorSm2 = kt && UlongOf(*kt) == RUV_CKK_SM2;
    ss.found.clear();
    ss.foundPos = 0;
    for (const auto& kv : s.objects)
      if (Visible(s, kv.second) && Matches(kv.second, pTemplate, ulCount)) ss.found.push_back(kv.first);
    ss.finding = true;
    return CKR_OK;
  });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount) {
  return WithSession(hSession, [&](Session& ss, Slot&) -> CK_RV {
    if (!phObject || !pulObjectCount) return CKR_ARGUMENTS_BAD;
    if (!ss.finding) return CKR_OPERATION_NOT_INITIALIZED;
    CK_ULONG n = 0;
    while (n < ulMaxObjectCount && ss.foundPos < ss.found.size()) phObject[n++] = ss.found[ss.foundPos++];
    *pulObjectCount = n;
    return CKR_OK;
  });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  return WithSession(hSession, [&](Session& ss, Slot&) -> CK_RV {
    if (!ss.finding) return CKR_OPERATION_NOT_INITIALIZED;
    ss.finding = false;
    ss.found.clear();
    return CKR_OK;
  });
}

// ---- Signatures -------------------------------------------------------------------------

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return WithSession(hSession, [&](Session& ss, Slot& s) -> CK_RV {
    if (!pMechanism) return CKR_ARGUMENTS_BAD;
    if (ss.sign.active) return CKR_OPERATION_ACTIVE;
    if (!s.loaded)
      if (CK_RV rv = LoadObjects(s)) return rv;
    auto it = s.objects.find(hKey);
    if (it == s.objects.end() || !Visible(s, it->second)) return CKR_KEY_HANDLE_INVALID;
    const Object& key = it->second;
    const Mech* m = FindMech(s, pMechanism->mechanism);
    if (!m || !(m->info.flags & CKF_SIGN)) return CKR_MECHANISM_INVALID;
    if (key.cls != CKO_PRIVATE_KEY) return CKR_KEY_TYPE_INCONSISTENT;
    if (m->sm2 != key.sm2) return CKR_KEY_TYPE_INCONSISTENT;
    if (!key.signHalf) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (s.login != Login::kUser) return CKR_USER_NOT_LOGGED_IN;
    Operation op;
    op.mech = m->type;
    op.key = hKey;
    if (m->type == RUV_CKM_SM2_SM3) {
      if (pMechanism->ulParameterLen > RUV_SM2_USER_ID_MAX || (pMechanism->ulParameterLen && !pMechanism->pParameter))
        return CKR_MECHANISM_PARAM_INVALID;
      const auto* p = static_cast<const unsigned char*>(pMechanism->pParameter);
      if (pMechanism->ulParameterLen)
        op.userId.assign(p, p + pMechanism->ulParameterLen);
      else
        op.userId.assign(kDefaultUserId, kDefaultUserId + sizeof kDefaultUserId);
    } else if (pMechanism->ulParameterLen != 0) {
      return CKR_MECHANISM_PARAM_INVALID;
    }
    op.active = true;
    ss.sign = std::move(op);
    return CKR_OK;
  });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen) {
  return WithSession(hSession, [&](Session& ss, Slot& s) -> CK_RV {
    if (!ss.sign.active) return CKR_OPERATION_NOT_INITIALIZED;
    if ((!pData && ulDataLen) || !pulSignatureLen) {
      ss.sign = Operation();
      return CKR_ARGUMENTS_BAD;
    }
    if (ss.sign.multi) return CKR_OPERATION_ACTIVE;
    const Bytes data(pData, pData + ulDataLen);
    return FinishSign(ss, s, data, pSignature, pulSignatureLen);
  });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return WithSession(hSession, [&](Session& ss, Slot&) -> CK_RV {
    if (!ss.sign.active) return CKR_OPERATION_NOT_INITIALIZED;
    if (!pPart && ulPartLen) {
      ss.sign = Operation();
      return CKR_ARGUMENTS_BAD;
    }
    // The mechanisms that sign what they are given as it is take it in one part.
    if (!HashesFirst(ss.sign.mech)) {
      ss.sign = Operation();
      return CKR_FUNCTION_NOT_SUPPORTED;
    }
    ss.sign.multi = true;
    ss.sign.data.insert(ss.sign.data.end(), pPart, pPart + ulPartLen);
    return CKR_OK;
  });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return WithSession(hSession, [&](Session& ss, Slot& s) -> CK_RV {
    if (!ss.sign.active) return CKR_OPERATION_NOT_INITIALIZED;
    if (!pulSignatureLen) {
      ss.sign = Operation();
      return CKR_ARGUMENTS_BAD;
    }
    if (!HashesFirst(ss.sign.mech)) {
      ss.sign = Operation();
      return CKR_FUNCTION_NOT_SUPPORTED;
    }
    const Bytes data = ss.sign.data;
    return FinishSign(ss, s, data, pSignature, pulSignatureLen);
  });
}

// ---- Digests ---------------------------------------------------------------------------

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
  return WithSession(hSession, [&](Session& ss, Slot&) -> CK_RV {
    if (!pMechanism) return CKR_ARGUMENTS_BAD;
    if (ss.digest.active) return CKR_OPERATION_ACTIVE;
    if (pMechanism->mechanism != RUV_CKM_SM3) return CKR_MECHANISM_INVALID;
    if (pMechanism->ulParameterLen) return CKR_MECHANISM_PARAM_INVALID;
    ss.digest = Operation();
    ss.digest.active = true;
    ss.digest.mech = RUV_CKM_SM3;
    return CKR_OK;
  });
}

CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
               CK_ULONG_PTR pulDigestLen) {
  return WithSession(hSession, [&](Session& ss, Slot&) -> CK_RV {
    if (!ss.digest.active) return CKR_OPERATION_NOT_INITIALIZED;
    if ((!pData && ulDataLen) || !pulDigestLen) {
      ss.digest = Operation();
      return CKR_ARGUMENTS_BAD;
    }
    if (ss.digest.multi) return CKR_OPERATION_ACTIVE;
    return DigestOut(ss, Bytes(pData, pData + ulDataLen), pDigest, pulDigestLen);
  });
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return WithSession(hSession, [&](Session& ss, Slot&) -> CK_RV {
    if (!ss.digest.active) return CKR_OPERATION_NOT_INITIALIZED;
    if (!pPart && ulPartLen) {
      ss.digest = Operation();
      return CKR_ARGUMENTS_BAD;
    }
    ss.digest.multi = true;
    ss.digest.data.insert(ss.digest.data.end(), pPart, pPart + ulPartLen);
    return CKR_OK;
  });
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  return WithSession(hSession, [&](Session& ss, Slot&) -> CK_RV {
    if (!ss.digest.active) return CKR_OPERATION_NOT_INITIALIZED;
    if (!pulDigestLen) {
      ss.digest = Operation();
      return CKR_ARGUMENTS_BAD;
    }
    const Bytes data = ss.digest.data;
    return DigestOut(ss, data, pDigest, pulDigestLen);
  });
}

CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE) {
  return WithSession(hSession, [&](Session&, Slot&) -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}

// ---- Key pairs and random ------------------------------------------------------------------

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                        CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                        CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey,
                        CK_OBJECT_HANDLE_PTR phPrivateKey) {
  return WithSession(hSession, [&](Session& ss, Slot& s) -> CK_RV {
    if (!pMechanism || !phPublicKey || !phPrivateKey || (!pPublicKeyTemplate && ulPublicKeyAttributeCount) ||
        (!pPrivateKeyTemplate && ulPrivateKeyAttributeCount))
      return CKR_ARGUMENTS_BAD;
    const Mech* m = FindMech(s, pMechanism->mechanism);
    if (!m || !(m->info.flags & CKF_GENERATE_KEY_PAIR)) return CKR_MECHANISM_INVALID;
    if (!(ss.flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
    if (s.login != Login::kUser) return CKR_USER_NOT_LOGGED_IN;
    const bool sm2 = m->type == CKM_EC_KEY_PAIR_GEN;
    unsigned bits = 256;
    if (sm2) {
      const CK_ATTRIBUTE* p = FindAttr(pPublicKeyTemplate, ulPublicKeyAttributeCount, CKA_EC_PARAMS);
      if (!p) return CKR_TEMPLATE_INCOMPLETE;
      if (!p->pValue || p->ulValueLen != kSm2Params.size() ||
          std::memcmp(p->pValue, kSm2Params.data(), kSm2Params.size()))
        return CKR_ATTRIBUTE_VALUE_INVALID;  // the key makes SM2 keys only
    } else {
      const CK_ATTRIBUTE* b = FindAttr(pPublicKeyTemplate, ulPublicKeyAttributeCount, CKA_MODULUS_BITS);
      if (!b) return CKR_TEMPLATE_INCOMPLETE;
      bits = static_cast<unsigned>(UlongOf(*b));
      if (bits != 1024 && bits != 2048) return CKR_KEY_SIZE_RANGE;
      const CK_ATTRIBUTE* e = FindAttr(pPublicKeyTemplate, ulPublicKeyAttributeCount, CKA_PUBLIC_EXPONENT);
      static const unsigned char kF4[] = {0x01, 0x00, 0x01};
      if (e && e->ulValueLen) {
        const auto* v = static_cast<const unsigned char*>(e->pValue);
        size_t i = 0;
        while (v && i < e->ulValueLen && v[i] == 0) ++i;
        if (!v || e->ulValueLen - i != sizeof kF4 || std::memcmp(v + i, kF4, sizeof kF4))
          return CKR_TEMPLATE_INCONSISTENT;  // the key's exponent is 65537
      }
    }
    // The new container is named by the label of the request, else made up.
    std::string name;
    const CK_ATTRIBUTE* label = FindAttr(pPrivateKeyTemplate, ulPrivateKeyAttributeCount, CKA_LABEL);
    if (!label) label = FindAttr(pPublicKeyTemplate, ulPublicKeyAttributeCount, CKA_LABEL);
    if (label && label->ulValueLen) {
      if (!label->pValue || label->ulValueLen > kContainerNameMax) return CKR_ATTRIBUTE_VALUE_INVALID;
      name.assign(static_cast<const char*>(label->pValue), label->ulValueLen);
      if (name.find('\0') != std::string::npos) return CKR_ATTRIBUTE_VALUE_INVALID;
    } else {
      unsigned char r[4];
      if (long rc = s.token->Random(r, sizeof r)) return Failure(s, rc);
      static const char kHex[] = "0123456789ABCDEF";
      name = "P11_";
      for (unsigned char c : r) name += std::string{kHex[c >> 4], kHex[c & 15]};
    }
    if (CK_RV rv = LoadObjects(s)) return rv;
    for (const auto& kv : s.objects)
      if (kv.second.cls == CKO_PRIVATE_KEY && kv.second.container == name) return CKR_ATTRIBUTE_VALUE_INVALID;
    const long rc = s.token->GenerateKeyPair(name, sm2, bits);
    if (rc != 0) return bridge::Classify(rc) == bridge::Fault::kExists ? CKR_ATTRIBUTE_VALUE_INVALID : Failure(s, rc);
    if (CK_RV rv = LoadObjects(s)) return rv;
    *phPublicKey = s.handleOf["c|" + name + "|sign|pub"];
    *phPrivateKey = s.handleOf["c|" + name + "|sign|priv"];
    return (*phPublicKey && *phPrivateKey) ? CKR_OK : CKR_FUNCTION_FAILED;
  });
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
  return WithSession(hSession, [&](Session&, Slot& s) -> CK_RV {
    if (!RandomData && ulRandomLen) return CKR_ARGUMENTS_BAD;
    return Failure(s, s.token->Random(RandomData, ulRandomLen));
  });
}

CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG) {
  return WithSession(hSession, [&](Session&, Slot&) -> CK_RV { return CKR_RANDOM_SEED_NOT_SUPPORTED; });
}

// ---- Slot events ---------------------------------------------------------------------------

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
  if (!pSlot || pReserved) return CKR_ARGUMENTS_BAD;
  try {
    std::unique_lock<std::mutex> lock(g_lock);
    if (!g_initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const unsigned generation = g_generation;
    for (;;) {
      lock.unlock();
      std::vector<bridge::KeyName> keys;
      const bool found = bridge::FindKeys(keys) == 0;
      lock.lock();
      if (!g_initialised || g_generation != generation) return CKR_CRYPTOKI_NOT_INITIALIZED;
      if (found) ApplyKeys(keys);
      if (!g_events.empty()) {
        *pSlot = *g_events.begin();
        g_events.erase(g_events.begin());
        return CKR_OK;
      }
      if (flags & CKF_DONT_BLOCK) return CKR_NO_EVENT;
      // Keys come and go at a person's pace: a look four times a second.
      g_wake.wait_for(lock, std::chrono::milliseconds(250));
      if (!g_initialised || g_generation != generation) return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

// ---- What the module does not do ----------------------------------------------------------

#define NOT_SUPPORTED_SESSION(name, params, ...)                                          \
  CK_RV name params {                                                                     \
    return WithSession(hSession, [&](Session&, Slot&) -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; }); \
  }
NOT_SUPPORTED_SESSION(C_GetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_SetOperationState,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))
NOT_SUPPORTED_SESSION(C_EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NOT_SUPPORTED_SESSION(C_Encrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_EncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_EncryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_DecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NOT_SUPPORTED_SESSION(C_Decrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_DecryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_DecryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_SignRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NOT_SUPPORTED_SESSION(C_SignRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NOT_SUPPORTED_SESSION(C_Verify, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG))
NOT_SUPPORTED_SESSION(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG))
NOT_SUPPORTED_SESSION(C_VerifyFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG))
NOT_SUPPORTED_SESSION(C_VerifyRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NOT_SUPPORTED_SESSION(C_VerifyRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_DigestEncryptUpdate,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_DecryptDigestUpdate,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_SignEncryptUpdate,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_DecryptVerifyUpdate,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_GenerateKey,
                      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
NOT_SUPPORTED_SESSION(C_WrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,
                                  CK_BYTE_PTR, CK_ULONG_PTR))
NOT_SUPPORTED_SESSION(C_UnwrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                                    CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
NOT_SUPPORTED_SESSION(C_DeriveKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR,
                                    CK_ULONG, CK_OBJECT_HANDLE_PTR))
#undef NOT_SUPPORTED_SESSION

// Functions of parallel sessions, which the standard retired.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }
CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
#define CK_ENTRY(name, params) name,
  static CK_FUNCTION_LIST list = {{2, 40}, CK_FUNCTIONS(CK_ENTRY)};
#undef CK_ENTRY
  if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
  *ppFunctionList = &list;
  return CKR_OK;
}

}  // extern "C"
