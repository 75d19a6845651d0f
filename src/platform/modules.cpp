// Modules kept for the process and modules held for one call, on the loading
// primitives of either system.
#include <mutex>
#include <vector>

#include "common/lasting.h"
#include "platform/platform.h"

namespace plat {

void* LoadKeptModule(const char* name) {
  static std::mutex mu;
  static Lasting<std::vector<void*>> keptList;
  std::vector<void*>& kept = *keptList;
  void* m = LoadModule(name);
  if (!m) return nullptr;
  std::lock_guard<std::mutex> lock(mu);
  for (void* k : kept) {
    if (k == m) {
      UnloadModule(m);  // the reference this call took; the first one stays
      return m;
    }
  }
  kept.push_back(m);  // another file than before: it stays too
  return m;
}

CallModule::CallModule(const char* name)
    : release_(UnloadGivesBack()), module_(release_ ? LoadModule(name) : LoadKeptModule(name)) {}

CallModule::~CallModule() {
  if (release_ && module_) UnloadModule(module_);
}

}  // namespace plat
