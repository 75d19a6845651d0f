// A driver with no key present: its device list is empty.
#include <cstdint>

#include "../common/test_export.h"

TDEXPORT uint32_t TDAPI SKF_EnumDev(int32_t /*present*/, char* list, uint32_t* size) {
  if (!size) return 0x0A000006;
  if (list && *size > 0) list[0] = 0;
  *size = 0;
  return 0;
}
