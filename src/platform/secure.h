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

}  // namespace plat
