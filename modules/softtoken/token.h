// The software key's model: the persistent state of one key (device, applications,
// PINs, files, containers), its run-time security state, the handle tables and the
// fault switch. Shared by the files that implement the entry points.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto.h"
#include "os.h"
#include "common/lasting.h"
#include "skf.h"

namespace vmsk {

// ---- Limits ----------------------------------------------------------------------
constexpr size_t kMaxDeviceName = 63;
constexpr size_t kMaxAppName = 47;
constexpr size_t kMaxFileName = 32;
constexpr size_t kMaxContainerName = 64;
constexpr size_t kMaxPin = 64;
constexpr size_t kMaxApps = 16;
constexpr size_t kMaxFilesPerApp = 64;
constexpr size_t kMaxContainersPerApp = 32;
constexpr uint32_t kTotalSpace = 4u << 20;
constexpr size_t kMaxCertificate = 16384;
constexpr size_t kMaxEccCipher = 1024;
constexpr size_t kMaxBuffer = 1u << 20;
constexpr ULONG kMaxRetry = 255;
constexpr const char* kStateFile = "token.dat";
constexpr const char* kSecretFile = "token.key";  // the key of the state file's MAC
constexpr const char* kLockFile = "token.lock";

// ---- Persistent state ----------------------------------------------------------------
// A PIN opens the application's key-encryption key (KEK). Each PIN has an SM2 key
// pair of its own: the private half sealed under the key derived from the PIN, the
// KEK encrypted to the public half. So a PIN change can put every private object
// under a fresh KEK and hand that KEK to the other PIN without knowing it.
// Records of keys made before have no pair: the KEK itself is sealed under the PIN
// key (PBKDF2), until that PIN is next verified or changed.
struct PinRecord {
  KdfParams kdf;
  Bytes salt;
  Bytes wrapped;  // the PIN's private key (old records: the KEK) under the PIN key
  Bytes pub;      // x || y of the PIN's public key; empty in an old record
  Bytes escrow;   // the KEK encrypted to pub: C1 x || y, C3, C2 (128 bytes)
  uint32_t maxRetry = 0;
  uint32_t remain = 0;
  bool isDefault = true;  // still the PIN set when the application was made
  bool old() const { return pub.empty(); }
};

// How the private keys of an application are bound when sealed.
enum : uint32_t {
  kSealByApp = 1,   // keys made before: application, container and slot
  kSealByName = 2,  // and the key's own name, so a state file copied to another key opens nothing
};

struct KeyPairRecord {
  uint32_t alg = 0;   // 0 none, SGD_RSA, SGD_SM2_1
  Bytes pub;          // RSAPUBLICKEYBLOB or ECCPUBLICKEYBLOB
  Bytes sealedPriv;   // private key under the application's key-encryption key
  bool present() const { return alg != 0; }
};

// A file that only the user may read (read rights SECURE_USER_ACCOUNT) holds what a
// host keeps as a private object: it is stored sealed under the application's
// key-encryption key, like the private keys. Such a file made without the KEK at hand
// (zeros) or stored before this rule stays in the clear until it is next written or
// the user PIN is next verified.
constexpr size_t kSealOverhead = 28;  // nonce and tag of Seal
struct FileRecord {
  std::string name;
  uint32_t readRights = 0;
  uint32_t writeRights = 0;
  bool sealed = false;
  Bytes data;  // the content, fixed at the size given at creation; sealed: Seal of it
  size_t size() const { return sealed ? data.size() - kSealOverhead : data.size(); }
  bool Sealable() const { return readRights == SECURE_USER_ACCOUNT; }
};

struct ContainerRecord {
  std::string name;
  uint64_t uid = 0;
  KeyPairRecord sign, enc;
  Bytes signCert, encCert;
  ULONG type() const;
};

struct AppRecord {
  std::string name;
  uint64_t uid = 0;
  uint32_t keySeal = kSealByName;
  PinRecord admin, user;
  uint32_t createFileRights = 0;
  std::vector<FileRecord> files;
  std::vector<ContainerRecord> containers;
  FileRecord* FindFile(const std::string& n);
  ContainerRecord* FindContainer(const std::string& n);
  ContainerRecord* FindContainer(uint64_t uid);
};

struct TokenState {
  uint64_t generation = 0;
  std::string label, serial, reserved;
  uint32_t asymCap = 0;  // VMSOFTTOGM_ASYM_*
  uint32_t devAuthAlg = SGD_SM4_ECB;
  SecBytes devAuthKey;   // 16 bytes
  std::vector<AppRecord> apps;
  AppRecord* FindApp(const std::string& n);
  AppRecord* FindApp(uint64_t uid);
  uint32_t UsedSpace() const;
};

// The MAC key of a key's state file, kept in a file of its own beside it: a process
// that may write token.dat but cannot read token.key cannot forge a state. `pending`
// marks the one moment of upgrading a key made before: its old state (generation
// pendingGen, SHA-256 trailer) is still accepted until the first MAC'd one is written.
struct StoreSecret {
  SecBytes key;  // 32 bytes; empty while the key has none yet
  bool pending = false;
  uint64_t pendingGen = 0;
};

// `name` is the key's name: the MAC is bound to it as it is (letter case counts
// where the file system tells names of different case apart), so a copy of a key's
// folder under another name opens nothing.
Bytes SerializeState(const TokenState& st, const std::string& name, const StoreSecret& secret);
bool ParseState(const Bytes& data, const std::string& name, const StoreSecret& secret, TokenState& st);
// The name of a key as it binds its sealed objects (letter case does not count; kept
// so for what is already sealed). The state's MAC binds the name itself.
std::string KeyIdentity(const std::string& name);

// ---- Store --------------------------------------------------------------------------------
std::string StoreRoot();
bool ValidDeviceName(const char* name);
// Names of the keys of the store, sorted.
std::vector<std::string> ListKeys();
bool KeyExists(const std::string& name);
std::string KeyDirectory(const std::string& name);
// Writes the state of a key atomically, under the key's store lock; on failure
// nothing changed on disk and the result is SAR_WRITEFILEERR (or the code of the
// write fault switch). Makes the MAC key when the key has none yet.
ULONG WriteState(const std::string& dir, const std::string& name, const TokenState& st, StoreSecret& secret);
// The generation number of the state on disk, without reading the rest.
bool ReadGeneration(const std::string& dir, uint64_t& generation);
ULONG ReadState(const std::string& dir, const std::string& name, TokenState& st, StoreSecret& secret);
// Removes temporaries left by writers that died (under the store lock only).
void RemoveStaleTemporaries(const std::string& dir);

// ---- Run-time state of a key --------------------------------------------------------------
struct AppRuntime {
  int openHandles = 0;
  bool user = false;
  bool admin = false;
  SecBytes kek;  // held only while the user PIN is verified
  Bytes wraps;   // WrapsId of the application when a PIN was verified
  std::map<uint64_t, std::shared_ptr<const PrivateKey>> keys;  // container uid * 2 + slot
  void Forget() {
    user = admin = false;
    wraps.clear();
    SecBytes().swap(kek);  // frees (and so wipes) the buffer; clear() would keep the bytes
    keys.clear();
  }
};

// Identifies the PIN wrappings of an application: when another process changed them
// (a PIN change, an unblock), a verified PIN of this process no longer stands.
Bytes WrapsId(const AppRecord& app);

// The key's lock: changes, and everything that touches the run-time state, hold it
// exclusively; reads of the state (ReadLock) share it, so that threads signing on one
// key do not queue behind each other's certificate or public-key reads.
using Exclusive = std::lock_guard<std::shared_mutex>;

struct Token {
  std::string name, dir;  // fixed once the key is connected
  std::shared_mutex mu;
  TokenState st;
  StoreSecret secret;
  bool storeLocked = false;  // a StoreLock of this process is held
  std::thread::id storeOwner;          // by this thread
  std::condition_variable_any storeCv;  // told when it is let go
  int connections = 0;
  bool devAuthed = false;
  bool haveChallenge = false;
  uint8_t challenge[8] = {};
  std::map<uint64_t, AppRuntime> apps;
  // The stamp of token.dat (os::StampOf) when its generation was last found to be the
  // state's, if it had settled then; 0 for none. While token.dat keeps that stamp it
  // holds that generation, and a read need not open it.
  std::atomic<uint64_t> trustedStamp{0};
  // SKF_LockDev
  std::condition_variable_any lockCv;
  uintptr_t lockOwner = 0;

  // Under mu and a StoreLock: writes `next` and makes it the state; the state stays
  // as it was on failure.
  ULONG Commit(TokenState& next);
  // Under mu: takes up the state on disk when another process changed it since.
  ULONG Sync();
  AppRuntime& Runtime(uint64_t appUid) { return apps[appUid]; }
  // The same without making one (for readers under a shared lock): an application
  // with no run-time state has nothing verified.
  const AppRuntime& RuntimeOf(uint64_t appUid) const;

 private:
  void Adopt(TokenState& fresh);
};

// A read-modify-commit of a key: taken under Token::mu (exclusively), it holds the
// key's lock between processes and brings the state up to date under it, so the
// change is made to what is on disk and nothing another process wrote is lost. One
// thread of the process holds it at a time: another waits (releasing Token::mu
// meanwhile), the same thread nesting it gets SAR_FAIL. Its holder may let Token::mu
// go for a slow step (a PIN check) and take it again before the StoreLock ends.
class StoreLock {
 public:
  explicit StoreLock(Token& t);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ULONG rv() const { return rv_; }

 private:
  Token& t_;
  os::FileLock lock_;
  ULONG rv_ = SAR_OK;
};

// A read of a key's state under the shared lock, brought up to date with the disk
// first. The generation on disk is read before the lock is taken, so that the file
// read runs beside the other threads instead of inside their lock; only a state
// changed since (by another process, or by a commit of this one meanwhile) is read
// again, under the exclusive lock, which the reader then keeps.
//
// The check itself asks the file system for token.dat's stamp first: when it is the
// one trusted for the state in memory, the file is not opened (opening it costs ten
// to fifty times more, most of all under Wine). A file changed within the last
// seconds is always opened and read, as a timestamp could not yet tell the change.
//
// Reads through an open container handle (kOpenHandle) take the state as it is in
// memory, as signing with the container's key always has: the check was made when
// the handle was opened, and whatever this process has read since is newer still. A
// signature then checks the disk once, where the container is opened, instead of at
// every read of its certificate, type and public key.
class ReadLock {
 public:
  enum Source { kDisk, kOpenHandle };
  explicit ReadLock(Token& t, Source source = kDisk);
  ~ReadLock();
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  ULONG rv() const { return rv_; }

 private:
  Token& t_;
  bool exclusive_ = false;
  ULONG rv_ = SAR_OK;
};

// ---- Handles ----------------------------------------------------------------------------------
enum class Kind { Device = 1, Application, Container, SymKey, Hash, Mac };

struct HandleObject {
  explicit HandleObject(Kind k) : kind(k) {}
  virtual ~HandleObject() = default;
  Kind kind;
  uintptr_t value = 0;
  uintptr_t device = 0;  // the device handle it was made through (itself for a device)
  std::shared_ptr<Token> token;
  uint64_t appUid = 0;
  uint64_t containerUid = 0;
};

uintptr_t RegisterHandle(std::shared_ptr<HandleObject> obj);
std::shared_ptr<HandleObject> FindHandle(const void* h, Kind kind);
template <class T>
std::shared_ptr<T> Find(const void* h, Kind kind) {
  return std::static_pointer_cast<T>(FindHandle(h, kind));
}
std::shared_ptr<HandleObject> TakeHandle(const void* h, Kind kind);
// Removes every handle made through a device handle.
std::vector<std::shared_ptr<HandleObject>> TakeChildren(uintptr_t device);
inline void* ToHandle(uintptr_t v) { return reinterpret_cast<void*>(v); }

// Connected keys of this process, by name.
std::shared_ptr<Token> OpenToken(const std::string& name, ULONG& rv);
void ReleaseToken(const std::shared_ptr<Token>& t);
bool TokenInUse(const std::string& name);

// Application handle resolution under the key's lock: the record or null.
AppRecord* ResolveApp(Token& t, uint64_t appUid);
ContainerRecord* ResolveContainer(Token& t, uint64_t appUid, uint64_t containerUid, AppRecord** app = nullptr);
void CloseApplicationRuntime(Token& t, uint64_t appUid);
// Drops the opened private keys of a container (deleted, or a key replaced).
void ForgetContainerKeys(Token& t, uint64_t appUid, uint64_t containerUid);
// A session-key handle of a cipher, made through the device handle `device`.
HANDLE MakeSymKeyHandle(const std::shared_ptr<Token>& token, uintptr_t device, const SymAlg& alg, const uint8_t* key);

// ---- Faults ------------------------------------------------------------------------------------
void LoadFaultsFromEnvironment();
void SetFault(const std::string& name, ULONG code, long count);
void ClearFaults();
// The code to answer instead of running `name`, or 0.
ULONG TakeFault(const char* name);

// ---- Entry-point skeleton --------------------------------------------------------------------------
void EnsureInitialised();

// Runs the body of an entry point: fault switch first, then the body; nothing thrown
// crosses the boundary.
template <class F>
ULONG Entry(const char* name, F&& body) {
  // Counted, so that the exit handlers leave the state alone while it runs.
  plat::CallScope scope;
  if (!scope.open()) return SAR_FAIL;
  try {
    EnsureInitialised();
    if (ULONG f = TakeFault(name)) return f;
    return body();
  } catch (const std::bad_alloc&) {
    return SAR_MEMORYERR;
  } catch (...) {
    return SAR_UNKNOWNERR;
  }
}

// ---- Entry points on a handle ------------------------------------------------------------------------

// What an entry point holds of its key while its body runs.
enum class Hold {
  kNone,       // nothing: the body takes the key's lock itself, around its slow steps
  kRead,       // a ReadLock: the state as on disk, shared with other readers
  kReadOpen,   // a ReadLock through an open container handle (the state as in memory)
  kExclusive,  // Token::mu alone: the run-time state, the disk neither read nor written
  kWrite,      // Token::mu and a StoreLock: a read-modify-commit
  kObject,     // the handle object's own mutex (session keys, digests, MACs)
};

// What the body of an entry point works on: the handle's object (kept for the call),
// its key, and, found again under a lock of the key, the records of the application
// and container the handle names (never null there: a deleted one ended the call).
template <class Obj>
struct HeldOf {
  explicit HeldOf(std::shared_ptr<Obj> o) : ptr(std::move(o)), t(*ptr->token) {}
  Obj* operator->() const { return ptr.get(); }
  Obj& operator*() const { return *ptr; }
  std::shared_ptr<Obj> ptr;
  Token& t;
  AppRecord* app = nullptr;
  ContainerRecord* container = nullptr;
  // Token::mu under kExclusive and kWrite: a body may wait on it, or let it go for a
  // slow step and take it again before it returns (or throws).
  std::unique_lock<std::shared_mutex> lock;
};
using Held = HeldOf<HandleObject>;

// Under a lock of the key: the records an application or container handle names, as
// the state is now (another process may have deleted them since the handle was made).
template <class Obj>
ULONG ResolveHeld(HeldOf<Obj>& h) {
  if (h->kind == Kind::Application) {
    h.app = ResolveApp(h.t, h->appUid);
    return h.app ? SAR_OK : SAR_INVALIDHANDLEERR;
  }
  if (h->kind == Kind::Container) {
    h.container = ResolveContainer(h.t, h->appUid, h->containerUid, &h.app);
    return h.container ? SAR_OK : SAR_INVALIDHANDLEERR;
  }
  return SAR_OK;
}

// Runs `body` on a handle's object under the hold H: the lock taken (its failure
// answered), then the records resolved. The key's state is checked once, here.
template <Hold H, class Obj, class Body>
ULONG Holding(std::shared_ptr<Obj> obj, Body&& body) {
  HeldOf<Obj> h(std::move(obj));
  if constexpr (H == Hold::kNone) {
    return body(h);
  } else if constexpr (H == Hold::kObject) {
    std::lock_guard<std::mutex> lk(h->mu);
    return body(h);
  } else if constexpr (H == Hold::kRead || H == Hold::kReadOpen) {
    ReadLock lk(h.t, H == Hold::kRead ? ReadLock::kDisk : ReadLock::kOpenHandle);
    if (lk.rv() != SAR_OK) return lk.rv();
    if (ULONG rv = ResolveHeld(h)) return rv;
    return body(h);
  } else if constexpr (H == Hold::kExclusive) {
    h.lock = std::unique_lock<std::shared_mutex>(h.t.mu);
    if (ULONG rv = ResolveHeld(h)) return rv;
    return body(h);
  } else {
    static_assert(H == Hold::kWrite);
    h.lock = std::unique_lock<std::shared_mutex>(h.t.mu);
    StoreLock store(h.t);  // ends before h.lock lets Token::mu go
    if (store.rv() != SAR_OK) return store.rv();
    if (ULONG rv = ResolveHeld(h)) return rv;
    return body(h);
  }
}

// An entry point on a handle: the fault switch, then the handle of `kind` (else
// SAR_INVALIDHANDLEERR), then `before` (the argument checks, and work that needs no
// lock; a code other than SAR_OK ends the call), then `body` under the hold H.
template <Hold H, class Obj = HandleObject, class Before, class Body>
ULONG OnHandle(const char* name, const void* handle, Kind kind, Before&& before, Body&& body) {
  return Entry(name, [&]() -> ULONG {
    std::shared_ptr<Obj> obj = Find<Obj>(handle, kind);
    if (!obj) return SAR_INVALIDHANDLEERR;
    if (ULONG rv = before()) return rv;
    return Holding<H>(std::move(obj), body);
  });
}

template <Hold H, class Obj = HandleObject, class Body>
ULONG OnHandle(const char* name, const void* handle, Kind kind, Body&& body) {
  return OnHandle<H, Obj>(
      name, handle, kind, [] { return ULONG(SAR_OK); }, std::forward<Body>(body));
}

// Writes a NUL-separated list (ended by an extra NUL) with the two-call rule.
ULONG WriteNameList(const std::vector<std::string>& names, LPSTR out, ULONG* size);
// Two-call copy of a fixed result.
ULONG WriteBytes(const uint8_t* data, size_t n, BYTE* out, ULONG* outLen);
bool Rights(const AppRuntime& rt, uint32_t rights);
bool ValidName(const char* s, size_t maxLen, std::string& out);

}  // namespace vmsk
