// The root's wipe and secure allocator (common/secure.h) under the platform
// layer's names, which the library's code spells plat::.
#pragma once
#include "common/secure.h"
#include "platform/platform.h"

namespace plat {

using ruv::SecureBytes;
using ruv::Wipe;
using ruv::Wiped;
using ruv::WipingAllocator;

// Storage on locked pages kept out of core dumps (AllocLockedPages), for a secret
// that stays for the life of the process (the PIN cache).
struct LockedStorage {
  static void* Allocate(size_t bytes) { return AllocLockedPages(bytes); }
  static void Release(void* p, size_t bytes) noexcept { FreeLockedPages(p, bytes); }
};
using LockedBytes = std::vector<unsigned char, ruv::WipingAllocator<unsigned char, LockedStorage>>;

}  // namespace plat
