// Binding key drivers by name, and asking the detector which drivers have a key.
#include "device/driver.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/call.h"
#include "base/log.h"
#include "platform/platform.h"
#include "zorautonk.h"

const char* const kSkfSlotNames[kSkfSlotCount] = {
#define RUV_SKF_NAME(name) #name,
    RUV_SKF_SLOTS(RUV_SKF_NAME)
#undef RUV_SKF_NAME
};

namespace {

std::mutex g_currentMutex;
SkfFunctions g_current;

// The detector's entry point fills five ZOR_BUFFER_SIZE buffers.
constexpr size_t kDetectorBuffer = ZOR_BUFFER_SIZE;
constexpr size_t kMaxDrivers = ZOR_MAX_DRIVERS;
constexpr size_t kDriverNameMax = ZOR_MAX_MODULE_NAME;
constexpr size_t kEntryMax = ZOR_MAX_ENTRY;

// Module names compare as the system loads them: without regard to ASCII case.
bool SameModuleName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The drivers that hash themselves, by the address of their SKF_ConnectDev (one
// module, one address). Read at every signature: no lock.
constexpr size_t kMaxHashingDrivers = 8;
std::atomic<uintptr_t> g_hashing[kMaxHashingDrivers];
std::mutex g_hashingWriters;

uintptr_t DriverId(const SkfFunctions& t) { return reinterpret_cast<uintptr_t>(t.SKF_ConnectDev); }

}  // namespace

void NoteDriverDigestSetting(const std::string& dllName, const SkfFunctions& table) {
  const uintptr_t id = DriverId(table);
  if (id == 0) return;
  char value[33] = {0};
  bool on = false;
  if (GetParamFromConf(value, CONF_KEYDIGEST) == 0) on = std::strcmp(value, "1") == 0 || SameModuleName(value, dllName);
  std::lock_guard<std::mutex> lock(g_hashingWriters);
  for (auto& slot : g_hashing)
    if (slot.load(std::memory_order_relaxed) == id) slot.store(0, std::memory_order_relaxed);
  if (!on) return;
  for (auto& slot : g_hashing) {
    if (slot.load(std::memory_order_relaxed) == 0) {
      slot.store(id, std::memory_order_relaxed);
      return;
    }
  }
}

bool DriverHashesItself(const SkfFunctions& table) {
  const uintptr_t id = DriverId(table);
  for (const auto& slot : g_hashing)
    if (id != 0 && slot.load(std::memory_order_relaxed) == id) return true;
  return false;
}

SkfFunctions CurrentFunctions() {
  std::lock_guard<std::mutex> lock(g_currentMutex);
  return g_current;
}

void SetCurrentFunctions(const SkfFunctions& table) {
  std::lock_guard<std::mutex> lock(g_currentMutex);
  g_current = table;
}

int LoadKeyDll(const char* dllName, SkfFunctions& table, void*& module) {
  table = SkfFunctions();
  module = nullptr;
  if (!dllName || std::strlen(dllName) > 256) return PKI_ERR_DRIVER_NAME;
  module = plat::LoadKeptModule(dllName);
  if (!module) return PKI_ERR_DRIVER_LOAD;
  void** slots = reinterpret_cast<void**>(&table);
  for (size_t i = 0; i < kSkfSlotCount; ++i) slots[i] = plat::FindSymbol(module, kSkfSlotNames[i]);
  // Some drivers spell the unlock entry point with a capital L.
  if (!table.SKF_UnlockDev)
    table.SKF_UnlockDev = reinterpret_cast<PFN_SKF_UnlockDev>(plat::FindSymbol(module, "SKF_UnLockDev"));
  return 0;
}

namespace {

// The one loop over such lists: NUL-terminated names ended by an empty one in the
// first `size` bytes; a last name that the end cuts counts only when `cutCounts`.
std::vector<std::string> SplitList(const char* buf, size_t size, size_t maxEntries, bool cutCounts) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < size && out.size() < maxEntries) {
    size_t len = strnlen(buf + pos, size - pos);
    if (len == 0) break;                         // the empty entry ends the list
    if (!cutCounts && pos + len >= size) break;  // an unterminated entry at the end is not an entry
    out.emplace_back(buf + pos, len);
    pos += len + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitDetectorList(const char* buf, size_t size, size_t maxEntries) {
  return SplitList(buf, size, maxEntries, false);
}

std::vector<std::string> SplitNameList(const char* buf, size_t size) { return SplitList(buf, size, SIZE_MAX, true); }

namespace {

// The detection itself; `who` null keeps it quiet (the PKCS#11 module's search).
int Detect(const CallContext* who, bool exStyle, bool softMode, std::vector<DetectedDriver>& drivers) {
  auto note = [who](const std::string& text) {
    if (who) who->Note(text);
  };
  drivers.clear();
  char bufs[5][kDetectorBuffer];
  std::memset(bufs, 0, sizeof bufs);

  // Released when detection ends, on every path, where releasing costs nothing.
  const plat::CallModule detectorModule("zorautonk.dll");
  void* detector = detectorModule.get();
  if (!detector) {
    note(exStyle ? "MyLoadLib,hTemp=0" : "MyLoadLib(zorautonk.dll),hTemp==0");
    return PKI_ERR_DETECTOR_MISSING;
  }

  if (softMode) {
    auto put = [](char* b, const char* text) { std::strcpy(b, text); };
    put(bufs[0], "VMSOFTTOGM.dll");
    put(bufs[1], "VMSOFTTOGM.dll");
    put(bufs[2], "SGD_SM1||SGD_SSF33");
    put(bufs[3], "SOFT");
    put(bufs[4], "26132");
  } else {
    auto fn = reinterpret_cast<PFN_WHICH_KEY_Symm_Hash>(plat::FindSymbol(detector, "WHICH_KEY_Symm_Hash"));
    if (!fn) {
      long long hTemp = static_cast<long long>(reinterpret_cast<intptr_t>(detector));
      note(exStyle ? std::string("WHICH_KEY_Symm_Hash,WHICH_KEY_Symm_Hash=0")
                       : LogFormat("WHICH_KEY_Symm_Hash,WHICH_KEY_Symm_Hash=0,hTemp=%lld", hTemp));
      return PKI_ERR_DETECTOR_EXPORT;
    }
    int32_t result = fn(bufs[0], bufs[1], bufs[2], bufs[3], bufs[4]);
    if (result == -1 || result == PKI_ERR_DETECTOR_PASSED_ON || result == 0) {
      if (result == -1) {
        note("WHICH_KEY_Symm_Hash,result=-1");
        return PKI_ERR_DETECTION_FAILED;
      }
      if (result == PKI_ERR_DETECTOR_PASSED_ON) {
        note("WHICH_KEY_Symm_Hash,result=-140118");
        return PKI_ERR_DETECTOR_PASSED_ON;
      }
      note("WHICH_KEY_Symm_Hash,result=0,没有找到设备");
      return PKI_ERR_NO_KEY;
    }
  }

  // Surplus entries beyond what the lists can hold are ignored; a driver whose
  // name does not fit is dropped with its entries rather than loaded under a cut name.
  std::vector<std::string> names = SplitDetectorList(bufs[1], kDetectorBuffer, kMaxDrivers);
  std::vector<std::string> algs = SplitDetectorList(bufs[2], kDetectorBuffer, kMaxDrivers);
  std::vector<std::string> tags = SplitDetectorList(bufs[3], kDetectorBuffer, kMaxDrivers);
  std::vector<std::string> codes = SplitDetectorList(bufs[4], kDetectorBuffer, kMaxDrivers);
  auto entry = [](const std::vector<std::string>& list, size_t i) {
    return i < list.size() ? list[i].substr(0, kEntryMax) : std::string();
  };

  // Each distinct driver is bound once, in the order of its first entry: a name the
  // detector repeats would list the same keys twice and push others out of the list.
  for (size_t i = 0; i < names.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j) seen = SameModuleName(names[j], names[i]);
    if (seen) continue;
    if (names[i].size() > kDriverNameMax) {
      note("WHICH_KEY_Symm_Hash(驱动库名过长),keydll=" + names[i]);
      continue;
    }
    drivers.push_back(DetectedDriver{names[i], entry(algs, i), entry(tags, i), entry(codes, i)});
  }
  return 0;
}

}  // namespace

int DetectDrivers(const CallContext& who, bool exStyle, bool softMode, std::vector<DetectedDriver>& drivers) {
  return Detect(&who, exStyle, softMode, drivers);
}

int DetectDriversQuietly(std::vector<DetectedDriver>& drivers) { return Detect(nullptr, false, false, drivers); }
