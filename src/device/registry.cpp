// The handle registry and the exported functions that end connections.
#include "device/registry.h"

#include <cstring>
#include <list>
#include <mutex>
#include <shared_mutex>

#include "base/call.h"
#include "base/log.h"
#include "common/lasting.h"
#include "device/pincache.h"
#include "platform/platform.h"

namespace {

// One lock for the list and the process-wide current values beside it. Every
// exported call looks its handles up and records change only when connections come
// and go: lookups share the lock.
std::shared_mutex g_mutex;
using Reading = std::shared_lock<std::shared_mutex>;
using Writing = std::lock_guard<std::shared_mutex>;
// Never destroyed while a call is inside the library (common/lasting.h).
plat::Lasting<std::list<HandleRecord>> g_recordList;
std::list<HandleRecord>& g_records = *g_recordList;  // appended at the tail; lookups stop at the first match
// Devices still connected whose last record pkiCloseApplication removed, with their
// driver: pkiCloseDevice and pkiEnd can still disconnect them.
plat::Lasting<std::list<std::pair<PKI_HANDLE, SkfFunctions>>> g_appClosedDevs;
PKI_HANDLE g_currentDev = 0;
PKI_HANDLE g_currentApp = 0;
bool g_pinVerified = false;

template <typename Pred>
const HandleRecord* Find(Pred pred) {
  for (const auto& r : g_records)
    if (pred(r)) return &r;
  return nullptr;
}

template <typename Pred>
void DeleteFirst(Pred pred) {
  long i = 0;
  for (auto it = g_records.begin(); it != g_records.end(); ++it) {
    ++i;
    DebugLog(LogFormat("vmdebug shell SearchApiHandle i=%ld  i_hApp = %llx", i,
                       static_cast<unsigned long long>(it->hApp)).c_str());
    if (pred(*it)) {
      g_records.erase(it);
      return;
    }
  }
}

}  // namespace

void CopyText(char* area, size_t size, const char* text) {
  if (!area || size == 0) return;
  std::memset(area, 0, size);
  if (!text) return;
  size_t n = strnlen(text, size - 1);
  std::memcpy(area, text, n);
}

int FindRecord(Lookup::By by, PKI_HANDLE h, HandleRecord& out, bool traced) {
  out = HandleRecord();
  Reading lock(g_mutex);
  if (g_records.empty()) return PKI_ERR_REGISTRY_EMPTY;
  if (h == 0) return PKI_ERR_NOT_REGISTERED;
  const bool byDev = by == Lookup::By::kDevice;
  long i = 0;
  for (const auto& r : g_records) {
    if (traced)
      DebugLog(LogFormat("vmdebug shell SearchApiHandle i=%ld   i_hDev = %llx", ++i,
                         static_cast<unsigned long long>(r.hDev)).c_str());
    if ((byDev ? r.hDev : r.hApp) == h) {
      out = r;
      return 0;
    }
  }
  return PKI_ERR_NOT_REGISTERED;
}

namespace {

// Under the lock, held for writing.
void AddRecord(const SkfFunctions& funcs, PKI_HANDLE hDev, PKI_HANDLE hApp, const char* algName, const char* symmAlgs,
               const char* keyTag) {
  HandleRecord r;
  r.funcs = funcs;
  r.hApp = hApp;
  r.hDev = hDev;
  CopyText(r.algName, sizeof r.algName, algName);
  CopyText(r.symmAlgs, sizeof r.symmAlgs, symmAlgs);
  CopyText(r.keyTag, sizeof r.keyTag, keyTag);
  g_records.push_back(r);
  g_appClosedDevs->remove_if([&](const std::pair<PKI_HANDLE, SkfFunctions>& d) { return d.first == hDev; });
}

// The driver of a device whose application was closed.
bool FindAppClosedDevice(PKI_HANDLE hDev, SkfFunctions& funcs) {
  Reading lock(g_mutex);
  for (const auto& d : *g_appClosedDevs) {
    if (hDev != 0 && d.first == hDev) {
      funcs = d.second;
      return true;
    }
  }
  return false;
}

// Disconnects such a device; it stays listed when the driver fails.
ULONG DisconnectAppClosedDevice(PKI_HANDLE hDev, const SkfFunctions& funcs) {
  ULONG r = 0;
  try {
    r = SKF(funcs, SKF_DisConnectDev, ToHandle(hDev));
  } catch (...) {
    // Told to let go all the same.
  }
  if (r != 0) return r;
  Writing lock(g_mutex);
  g_appClosedDevs->remove_if([&](const std::pair<PKI_HANDLE, SkfFunctions>& d) { return d.first == hDev; });
  if (g_currentDev == hDev) g_currentDev = 0;
  return 0;
}

// After pkiCloseApplication: the record of hApp goes; its device, when no other
// record names it, is kept for the disconnection.
void CloseAppRecord(PKI_HANDLE hApp) {
  Writing lock(g_mutex);
  const HandleRecord* r = Find([&](const HandleRecord& x) { return x.hApp != 0 && x.hApp == hApp; });
  if (!r) return;
  const PKI_HANDLE hDev = r->hDev;
  const SkfFunctions funcs = r->funcs;
  DeleteFirst([&](const HandleRecord& x) { return x.hApp != 0 && x.hApp == hApp; });
  if (hDev != 0 && !Find([&](const HandleRecord& x) { return x.hDev == hDev; }))
    g_appClosedDevs->emplace_back(hDev, funcs);
}

}  // namespace

void AddApiHandle(const SkfFunctions& funcs, PKI_HANDLE hApp, const char* algName, const char* symmAlgs,
                  const char* keyTag) {
  Writing lock(g_mutex);
  AddRecord(funcs, g_currentDev, hApp, algName, symmAlgs, keyTag);
}

void AddApiHandleForDev(const SkfFunctions& funcs, PKI_HANDLE hDev, PKI_HANDLE hApp, const char* algName,
                        const char* symmAlgs, const char* keyTag) {
  Writing lock(g_mutex);
  AddRecord(funcs, hDev, hApp, algName, symmAlgs, keyTag);
}

void SetApiHandleLogin(PKI_HANDLE hApp, int32_t value) {
  Writing lock(g_mutex);
  for (auto& r : g_records) {
    if (r.hApp != 0 && r.hApp == hApp) {
      r.loggedIn = value;
      return;
    }
  }
}


void DeleteApiHandleByApp(PKI_HANDLE hApp) {
  Writing lock(g_mutex);
  DeleteFirst([&](const HandleRecord& r) { return r.hApp != 0 && r.hApp == hApp; });
}

void DeleteApiHandleByDev(PKI_HANDLE hDev) {
  Writing lock(g_mutex);
  DeleteFirst([&](const HandleRecord& r) { return r.hDev != 0 && r.hDev == hDev; });
}

void DeleteApiHandlesOfDev(PKI_HANDLE hDev) {
  Writing lock(g_mutex);
  g_records.remove_if([&](const HandleRecord& r) { return r.hDev != 0 && r.hDev == hDev; });
}

void DeleteApiHandleWithoutApp(PKI_HANDLE hDev) {
  Writing lock(g_mutex);
  DeleteFirst([&](const HandleRecord& r) { return r.hDev != 0 && r.hDev == hDev && r.hApp == 0; });
}

size_t ApiHandleCount() {
  Reading lock(g_mutex);
  return g_records.size();
}

PKI_HANDLE CurrentDevHandle() {
  Reading lock(g_mutex);
  return g_currentDev;
}
PKI_HANDLE CurrentAppHandle() {
  Reading lock(g_mutex);
  return g_currentApp;
}
void SetCurrentDevHandle(PKI_HANDLE h) {
  Writing lock(g_mutex);
  g_currentDev = h;
}
void SetCurrentAppHandle(PKI_HANDLE h) {
  Writing lock(g_mutex);
  g_currentApp = h;
}
bool PinVerified() {
  Reading lock(g_mutex);
  return g_pinVerified;
}
void SetPinVerified(bool value) {
  Writing lock(g_mutex);
  g_pinVerified = value;
}

// ---- Ending connections --------------------------------------------------------

RUVEDURAZ_API int32_t PKIAPI pkiEnd(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp) {
  return Guarded([&]() -> int32_t {
    const CallContext c("pkiEnd(初始化结束)", i_hDev, i_hApp);
    const Lookup byDevice = Lookup::Quiet().Only(Lookup::By::kDevice);
    HandleRecord rec;
    const int32_t rc = c.Resolve(rec, byDevice);
    if (rc == 0) SetCurrentAppHandle(rec.hApp);
    SkfFunctions& funcs = rec.funcs;
    // Its application was closed first: the connection still ends.
    if (rc != 0 && FindAppClosedDevice(i_hDev, funcs))
      return static_cast<int32_t>(DisconnectAppClosedDevice(i_hDev, funcs));
    if (rc != 0)
      return c.Unresolved(Lookup(byDevice).Writes(Lookup::Lines::kCall).DevDebug("pkiEnd -> SearchDevHandle 查询设备失败"),
                          rc);
    SetCurrentAppHandle(0);
    try {
      if (i_hDev != 0) {
        ULONG r = SKF(funcs, SKF_DisConnectDev, ToHandle(i_hDev));
        if (r != 0) {
          c.FailDevice("SKF_DisConnectDev(断开设备失败)", r);
          return static_cast<int32_t>(r);
        }
        SetCurrentDevHandle(0);
      }
      DeleteApiHandleByDev(i_hDev);
    } catch (...) {
      // A driver that faults while disconnecting has still been told to let go.
    }
    // The use of the key ends: the PIN typed into the dialog goes with it.
    ClearPinCache();
    return 0;
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiCloseApplication(PKI_HANDLE i_hApp) {
  return Guarded([&]() -> int32_t {
    if (i_hApp == 0) return 0;
    HandleRecord rec;
    if (const int32_t rc = CallContext("pkiCloseApplication", 0, i_hApp)
                               .Resolve(rec, Lookup::Quiet().Only(Lookup::By::kApplication)))
      return rc;
    const SkfFunctions& funcs = rec.funcs;
    try {
      ULONG r = SKF(funcs, SKF_CloseApplication, ToHandle(i_hApp));
      if (r != 0) return static_cast<int32_t>(r);
    } catch (...) {
      return 0;
    }
    CloseAppRecord(i_hApp);
    SetCurrentAppHandle(0);
    return 0;
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiCloseDevice(PKI_HANDLE i_hDev) {
  return Guarded([&]() -> int32_t {
    HandleRecord rec;
    const int32_t rc = CallContext("pkiCloseDevice", i_hDev, 0).Resolve(rec, Lookup::Quiet().Only(Lookup::By::kDevice));
    SkfFunctions& funcs = rec.funcs;
    // A device whose application was closed first is disconnected all the same.
    if (rc != 0 && FindAppClosedDevice(i_hDev, funcs))
      return static_cast<int32_t>(DisconnectAppClosedDevice(i_hDev, funcs));
    if (rc != 0) return rc;
    SetCurrentAppHandle(rec.hApp);
    try {
      ULONG r = SKF(funcs, SKF_DisConnectDev, ToHandle(i_hDev));
      if (r != 0) return static_cast<int32_t>(r);
    } catch (...) {
      // A driver that faults while disconnecting has still been told to let go.
    }
    // The handle is the driver's again, which may hand it to a later connection:
    // no record of this connection may answer for that one.
    DeleteApiHandlesOfDev(i_hDev);
    SetCurrentDevHandle(0);
    return 0;
  });
}
