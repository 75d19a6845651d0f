// Handle tables, connected keys, the fault switch and the helpers every entry point uses.
#include "token.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "os.h"

namespace vmsk {

// ---- Initialisation -------------------------------------------------------------------

void EnsureInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitCrypto();
    LoadFaultsFromEnvironment();
  });
}

// ---- Handles ------------------------------------------------------------------------------
//
// Handles are opaque numbers looked up in one table: a stale or made-up value finds
// nothing and gives SAR_INVALIDHANDLEERR. Values never repeat within a process and
// start at a random point, so a handle of an earlier run is not mistaken either.

namespace {

// The table is split in shards by handle value, each with a lock that lookups share:
// every entry point looks a handle up, and threads working on one key through one
// application handle would otherwise queue for one lock at each call. Consecutive
// handles fall into different shards.
constexpr size_t kShards = 16;

struct alignas(64) Shard {
  std::shared_mutex mu;
  std::map<uintptr_t, std::shared_ptr<HandleObject>> handles;
};

// Never destroyed while a call is inside the module (common/lasting.h).
plat::Lasting<std::array<Shard, kShards>> g_shards;
std::atomic<uintptr_t> g_nextHandle{0};

Shard& ShardOf(uintptr_t v) { return (*g_shards)[(v >> 4) % kShards]; }

// The next handle value of a kind: within 32 bits (what a Win32 host stores).
uintptr_t NextHandleValue(Kind kind) {
  uintptr_t cur = g_nextHandle.load(std::memory_order_relaxed), next = 0;
  do {
    const uintptr_t base = cur != 0 ? cur : 0x10000000u + ((RandomU64() & 0x3FFFFu) << 4);
    next = base + 0x10 + (static_cast<uintptr_t>(kind) & 0xF);
    if (next > 0x7FFFFFF0u) next = 0x10000000u;
  } while (!g_nextHandle.compare_exchange_weak(cur, next, std::memory_order_relaxed));
  return next;
}

}  // namespace

uintptr_t RegisterHandle(std::shared_ptr<HandleObject> obj) {
  for (;;) {
    const uintptr_t v = NextHandleValue(obj->kind);
    Shard& sh = ShardOf(v);
    std::lock_guard<std::shared_mutex> lk(sh.mu);
    if (sh.handles.count(v)) continue;  // only after the values went round
    obj->value = v;
    if (obj->kind == Kind::Device) obj->device = v;
    sh.handles[v] = std::move(obj);
    return v;
  }
}

std::shared_ptr<HandleObject> FindHandle(const void* h, Kind kind) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  Shard& sh = ShardOf(v);
  std::shared_lock<std::shared_mutex> lk(sh.mu);
  auto it = sh.handles.find(v);
  if (it == sh.handles.end() || it->second->kind != kind) return nullptr;
  return it->second;
}

std::shared_ptr<HandleObject> TakeHandle(const void* h, Kind kind) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  Shard& sh = ShardOf(v);
  std::lock_guard<std::shared_mutex> lk(sh.mu);
  auto it = sh.handles.find(v);
  if (it == sh.handles.end() || it->second->kind != kind) return nullptr;
  std::shared_ptr<HandleObject> obj = std::move(it->second);
  sh.handles.erase(it);
  return obj;
}

std::vector<std::shared_ptr<HandleObject>> TakeChildren(uintptr_t device) {
  std::vector<std::shared_ptr<HandleObject>> out;
  for (Shard& sh : *g_shards) {
    std::lock_guard<std::shared_mutex> lk(sh.mu);
    for (auto it = sh.handles.begin(); it != sh.handles.end();) {
      if (it->second->device == device && it->second->kind != Kind::Device) {
        out.push_back(std::move(it->second));
        it = sh.handles.erase(it);
      } else {
        ++it;
      }
    }
  }
  return out;
}

// ---- Connected keys ---------------------------------------------------------------------------

namespace {

// Connected keys by their directory: a key of the same name in another store (the
// store is read from the environment at each call) is another key.
struct Tokens {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Token>> byDir;
};
plat::Lasting<Tokens> g_connected;
std::mutex& g_tokenMu = g_connected->mu;
std::map<std::string, std::shared_ptr<Token>>& g_tokens = g_connected->byDir;

}  // namespace

std::shared_ptr<Token> OpenToken(const std::string& name, ULONG& rv) {
  std::lock_guard<std::mutex> lk(g_tokenMu);
  const std::string dir = KeyDirectory(name);
  auto it = g_tokens.find(dir);
  if (it != g_tokens.end()) {
    Exclusive tl(it->second->mu);
    ++it->second->connections;
    rv = SAR_OK;
    return it->second;
  }
  if (!KeyExists(name)) {
    rv = SAR_DEVICE_REMOVED;
    return nullptr;
  }
  auto t = std::make_shared<Token>();
  t->name = name;
  t->dir = dir;
  {
    // Under the store lock: the state and its MAC key are read as one, and what a
    // writer that died left behind goes.
    os::FileLock lock;
    if (!lock.Acquire(os::Join(dir, kLockFile))) {
      rv = lock.refused() ? SAR_FILEERR : SAR_READFILEERR;
      return nullptr;
    }
    RemoveStaleTemporaries(dir);
    rv = ReadState(t->dir, t->name, t->st, t->secret);
  }
  if (rv != SAR_OK) return nullptr;
  t->connections = 1;
  g_tokens[dir] = t;
  return t;
}

void ReleaseToken(const std::shared_ptr<Token>& t) {
  std::lock_guard<std::mutex> lk(g_tokenMu);
  Exclusive tl(t->mu);
  if (--t->connections > 0) return;
  // The last connection ends the security state; the next one reads the store again.
  t->devAuthed = false;
  t->haveChallenge = false;
  for (auto& a : t->apps) a.second.Forget();
  t->apps.clear();
  auto it = g_tokens.find(t->dir);
  if (it != g_tokens.end() && it->second == t) g_tokens.erase(it);
}

bool TokenInUse(const std::string& name) {
  std::lock_guard<std::mutex> lk(g_tokenMu);
  return g_tokens.count(KeyDirectory(name)) != 0;
}

ULONG Token::Commit(TokenState& next) {
  // Only a change made to the state read under the store lock may be written.
  if (!storeLocked) return SAR_FAIL;
  next.generation = st.generation + 1;
  ULONG rv = WriteState(dir, name, next, secret);
  if (rv != SAR_OK) return rv;
  st = std::move(next);
  trustedStamp.store(0, std::memory_order_release);
  return SAR_OK;
}

ULONG Token::Sync() {
  uint64_t onDisk = 0;
  if (!ReadGeneration(dir, onDisk)) return os::IsFile(os::Join(dir, kStateFile)) ? SAR_FILEERR : SAR_DEVICE_REMOVED;
  if (onDisk == st.generation) return SAR_OK;
  os::FileLock lock;
  if (!storeLocked && !lock.Acquire(os::Join(dir, kLockFile))) return lock.refused() ? SAR_FILEERR : SAR_READFILEERR;
  TokenState fresh;
  StoreSecret freshSecret;
  ULONG rv = ReadState(dir, name, fresh, freshSecret);
  if (rv != SAR_OK) return rv;
  // The generation only goes up while a process holds the key: an older state put
  // back (a copy with more tries left) is refused, never taken up.
  if (fresh.generation < st.generation) {
    os::DebugOutput(("VMSOFTTOGM: key " + name + ": token.dat went back to generation " +
                     std::to_string(fresh.generation) + " from " + std::to_string(st.generation) + "; refused\n")
                        .c_str());
    return SAR_FILEERR;
  }
  secret = std::move(freshSecret);
  Adopt(fresh);
  return SAR_OK;
}

void Token::Adopt(TokenState& fresh) {
  st = std::move(fresh);
  trustedStamp.store(0, std::memory_order_release);
  for (auto& entry : apps) {
    AppRuntime& rt = entry.second;
    const AppRecord* app = st.FindApp(entry.first);
    // Opened keys are opened again from the new state when next used.
    rt.keys.clear();
    // A deleted application, or PINs changed elsewhere, end what was verified here.
    if (!app || ((rt.user || rt.admin) && WrapsId(*app) != rt.wraps)) rt.Forget();
  }
}

const AppRuntime& Token::RuntimeOf(uint64_t appUid) const {
  static plat::Lasting<const AppRuntime> kNothingVerified;
  auto it = apps.find(appUid);
  return it == apps.end() ? *kNothingVerified : it->second;
}

ReadLock::ReadLock(Token& t, Source source) : t_(t) {
  if (source == kOpenHandle) {
    t.mu.lock_shared();
    return;
  }
  // Stamp first, then the content: a change between the two leaves a stamp older
  // than what was read, which only makes the next check read again.
  os::FileStamp stamp;
  const bool stamped = os::StampOf(os::Join(t.dir, kStateFile), stamp);
  const uint64_t trust = stamped && stamp.settled ? stamp.digest : 0;
  if (trust != 0 && trust == t.trustedStamp.load(std::memory_order_acquire)) {
    t.mu.lock_shared();
    return;
  }
  uint64_t onDisk = 0;
  const bool read = ReadGeneration(t.dir, onDisk);
  t.mu.lock_shared();
  if (read && onDisk == t.st.generation) {
    t.trustedStamp.store(trust, std::memory_order_release);
    return;
  }
  t.mu.unlock_shared();
  t.mu.lock();
  exclusive_ = true;
  rv_ = t.Sync();
  if (rv_ == SAR_OK) t.trustedStamp.store(trust, std::memory_order_release);
}

ReadLock::~ReadLock() {
  if (exclusive_) {
    t_.mu.unlock();
  } else {
    t_.mu.unlock_shared();
  }
}

Bytes WrapsId(const AppRecord& app) {
  Bytes all;
  for (const PinRecord* p : {&app.admin, &app.user})
    for (const Bytes* b : {&p->salt, &p->wrapped, &p->escrow}) all.insert(all.end(), b->begin(), b->end());
  Bytes id(32);
  Sha256(all.data(), all.size(), id.data());
  return id;
}

StoreLock::StoreLock(Token& t) : t_(t) {
  if (t.storeLocked && t.storeOwner == std::this_thread::get_id()) {
    rv_ = SAR_FAIL;  // never nested
    return;
  }
  // Another thread's change (or PIN check) in the middle: after it.
  t.storeCv.wait(t.mu, [&] { return !t.storeLocked; });
  if (!lock_.Acquire(os::Join(t.dir, kLockFile))) {
    rv_ = lock_.refused()                               ? SAR_FILEERR
          : os::IsFile(os::Join(t.dir, kStateFile)) ? SAR_WRITEFILEERR
                                                        : SAR_DEVICE_REMOVED;
    return;
  }
  t.storeLocked = true;
  t.storeOwner = std::this_thread::get_id();
  rv_ = t.Sync();
  if (rv_ != SAR_OK) {
    t.storeLocked = false;
    lock_.Release();
    t.storeCv.notify_all();
  }
}

StoreLock::~StoreLock() {
  if (lock_.held()) {
    RemoveStaleTemporaries(t_.dir);
    t_.storeLocked = false;
    lock_.Release();
    t_.storeCv.notify_all();
  }
}

AppRecord* ResolveApp(Token& t, uint64_t appUid) { return t.st.FindApp(appUid); }

ContainerRecord* ResolveContainer(Token& t, uint64_t appUid, uint64_t containerUid, AppRecord** app) {
  AppRecord* a = t.st.FindApp(appUid);
  if (app) *app = a;
  return a ? a->FindContainer(containerUid) : nullptr;
}

void CloseApplicationRuntime(Token& t, uint64_t appUid) {
  auto it = t.apps.find(appUid);
  if (it == t.apps.end()) return;
  if (--it->second.openHandles <= 0) {
    it->second.Forget();
    t.apps.erase(it);
  }
}

void ForgetContainerKeys(Token& t, uint64_t appUid, uint64_t containerUid) {
  auto it = t.apps.find(appUid);
  if (it == t.apps.end()) return;
  it->second.keys.erase(containerUid * 2);
  it->second.keys.erase(containerUid * 2 + 1);
}

// ---- Faults ---------------------------------------------------------------------------------------

namespace {

struct Fault {
  ULONG code = 0;
  long remaining = 0;  // < 0: always
};

struct Faults {
  std::mutex mu;
  std::map<std::string, Fault> byName;
};
plat::Lasting<Faults> g_faultTable;
std::mutex& g_faultMu = g_faultTable->mu;
std::map<std::string, Fault>& g_faults = g_faultTable->byName;
std::atomic<bool> g_anyFault{false};

}  // namespace

void SetFault(const std::string& name, ULONG code, long count) {
  std::lock_guard<std::mutex> lk(g_faultMu);
  if (count == 0 || code == 0) {
    g_faults.erase(name);
  } else {
    g_faults[name] = Fault{code, count};
  }
  g_anyFault = !g_faults.empty();
}

void ClearFaults() {
  std::lock_guard<std::mutex> lk(g_faultMu);
  g_faults.clear();
  g_anyFault = false;
}

ULONG TakeFault(const char* name) {
  if (!g_anyFault.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> lk(g_faultMu);
  auto it = g_faults.find(name);
  if (it == g_faults.end()) return 0;
  ULONG code = it->second.code;
  if (it->second.remaining > 0 && --it->second.remaining == 0) g_faults.erase(it);
  g_anyFault = !g_faults.empty();
  return code;
}

// VMSOFTTOGM_FAULTS="SKF_GetDevInfo=0x0A000001*1,SKF_VerifyPIN=0x0A000024*2": name=code[*count],
// count 1 when left out, "*always" for every call. Malformed entries are skipped.
void LoadFaultsFromEnvironment() {
  std::string setting;
  if (!os::GetEnv("VMSOFTTOGM_FAULTS", setting) || setting.empty()) return;
  size_t pos = 0;
  while (pos <= setting.size()) {
    size_t end = setting.find(',', pos);
    if (end == std::string::npos) end = setting.size();
    std::string item = setting.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = item.substr(0, eq), rest = item.substr(eq + 1), count = "1";
    size_t star = rest.find('*');
    if (star != std::string::npos) {
      count = rest.substr(star + 1);
      rest = rest.substr(0, star);
    }
    char* stop = nullptr;
    unsigned long code = std::strtoul(rest.c_str(), &stop, 0);
    if (rest.empty() || *stop || code == 0 || code > 0xFFFFFFFFul) continue;
    long n = 0;
    if (count == "always") {
      n = -1;
    } else {
      n = std::strtol(count.c_str(), &stop, 10);
      if (count.empty() || *stop || n <= 0) continue;
    }
    SetFault(name, static_cast<ULONG>(code), n);
  }
}

// ---- Helpers ----------------------------------------------------------------------------------------

ULONG WriteNameList(const std::vector<std::string>& names, LPSTR out, ULONG* size) {
  if (!size) return SAR_INVALIDPARAMERR;
  size_t need = 0;
  for (const auto& n : names) need += n.size() + 1;
  if (need) need += 1;
  if (!out) {
    *size = static_cast<ULONG>(need);
    return SAR_OK;
  }
  if (need == 0) {
    // Nothing to list: courtesy terminators within the caller's room.
    if (*size >= 1) out[0] = 0;
    if (*size >= 2) out[1] = 0;
    *size = 0;
    return SAR_OK;
  }
  if (*size < need) {
    *size = static_cast<ULONG>(need);
    return SAR_BUFFER_TOO_SMALL;
  }
  char* p = out;
  for (const auto& n : names) {
    std::memcpy(p, n.c_str(), n.size() + 1);
    p += n.size() + 1;
  }
  *p = 0;
  *size = static_cast<ULONG>(need);
  return SAR_OK;
}

ULONG WriteBytes(const uint8_t* data, size_t n, BYTE* out, ULONG* outLen) {
  if (!outLen) return SAR_INVALIDPARAMERR;
  if (!out) {
    *outLen = static_cast<ULONG>(n);
    return SAR_OK;
  }
  if (*outLen < n) {
    *outLen = static_cast<ULONG>(n);
    return SAR_BUFFER_TOO_SMALL;
  }
  if (n) std::memcpy(out, data, n);
  *outLen = static_cast<ULONG>(n);
  return SAR_OK;
}

bool Rights(const AppRuntime& rt, uint32_t rights) {
  if (rights == SECURE_ANYONE_ACCOUNT) return true;
  if ((rights & SECURE_USER_ACCOUNT) && rt.user) return true;
  if ((rights & SECURE_ADM_ACCOUNT) && rt.admin) return true;
  return false;
}

bool ValidName(const char* s, size_t maxLen, std::string& out) {
  if (!s) return false;
  size_t n = 0;
  while (n <= maxLen && s[n]) ++n;
  if (n == 0 || n > maxLen) return false;
  out.assign(s, n);
  return true;
}

}  // namespace vmsk
