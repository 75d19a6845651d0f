// A driver for the binding tests: it exports a handful of entry points only, and
// spells the unlock entry point the way some vendors do.
#include <cstdint>
#include <cstring>

#include "../common/test_export.h"

TDEXPORT uint32_t TDAPI SKF_EnumDev(int32_t present, char* list, uint32_t* size) {
  static const char names[] = "dev-a\0dev-b\0";
  if (!size) return 0x0A000006;
  if (!list) {
    *size = sizeof names;
    return 0;
  }
  if (*size < sizeof names) return 0x0A000020;
  std::memcpy(list, names, sizeof names);
  *size = sizeof names;
  return 0;
}

TDEXPORT uint32_t TDAPI SKF_UnLockDev(void* dev) { return dev ? 0 : 0x0A000005; }
