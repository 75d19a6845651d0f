// Small detectors for the library's tests: each answers one fixed way, chosen
// when it is built (TEST_DETECTOR_RESULT, TEST_DETECTOR_DRIVERS, TEST_DETECTOR_CODE), or exports no
// WHICH_KEY_Symm_Hash at all (TEST_DETECTOR_NO_EXPORT).
#include <cstdint>
#include <cstring>

#include "../common/test_export.h"

#ifdef TEST_DETECTOR_NO_EXPORT
TDEXPORT int32_t TDAPI TestDetectorVersion(void) { return 1; }
#else

namespace {

// Appends one list entry (NUL-terminated) at *pos.
void Put(char* buf, size_t& pos, const char* text) {
  size_t n = std::strlen(text) + 1;
  std::memcpy(buf + pos, text, n);
  pos += n;
}

}  // namespace

TDEXPORT int32_t TDAPI WHICH_KEY_Symm_Hash(char* info, char* drivers, char* algs, char* tags, char* codes) {
#ifndef TEST_DETECTOR_DRIVERS
#define TEST_DETECTOR_DRIVERS "VMSOFTTOGM.dll"
#endif
#ifndef TEST_DETECTOR_CODE
#define TEST_DETECTOR_CODE "26132"
#endif
  // TEST_DETECTOR_DRIVERS: names separated by '|'.
  const char* list = TEST_DETECTOR_DRIVERS;
  size_t pd = 0, pa = 0, pt = 0, pc = 0;
  char name[64];
  while (*list) {
    size_t n = std::strcspn(list, "|");
    std::memcpy(name, list, n);
    name[n] = 0;
    if (pd == 0) std::strcpy(info, name);
    Put(drivers, pd, name);
    Put(algs, pa, "SGD_SM1||SGD_SSF33");
    Put(tags, pt, "SOFT");
    Put(codes, pc, TEST_DETECTOR_CODE);
    list += n;
    if (*list == '|') ++list;
  }
  return TEST_DETECTOR_RESULT;
}
#endif
