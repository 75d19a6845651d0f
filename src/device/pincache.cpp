// The PIN cache, on locked pages kept out of core dumps.
#include "device/pincache.h"

#include <mutex>

#include "common/lasting.h"
#include "ui/ui.h"

namespace {

std::mutex g_cacheMutex;

// Its room reserved once, so that the PIN is never copied to a new place; never
// destroyed under a call (common/lasting.h); its pages are wiped and given back when
// the library is unloaded.
plat::Lasting<plat::LockedBytes> g_cacheStore;

plat::LockedBytes& Cache() {
  static bool reserved = (g_cacheStore->reserve(static_cast<size_t>(ui::kPinBytesMax)), true);
  (void)reserved;
  return *g_cacheStore;
}

}  // namespace

plat::SecureBytes PinCache() {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  const plat::LockedBytes& c = Cache();
  return plat::SecureBytes(c.begin(), c.end());
}

void SetPinCache(const plat::SecureBytes& pin) {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  plat::LockedBytes& c = Cache();
  plat::SecureZero(c.data(), c.size());
  const size_t max = static_cast<size_t>(ui::kPinBytesMax);
  const size_t n = pin.size() < max ? pin.size() : max;
  c.assign(pin.begin(), pin.begin() + static_cast<std::ptrdiff_t>(n));
}

void ClearPinCache() {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  plat::LockedBytes& c = Cache();
  plat::SecureZero(c.data(), c.size());
  c.clear();
}
