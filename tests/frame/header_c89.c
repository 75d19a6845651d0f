/* The public header compiles as C89, also without <stdint.h> (as with old Visual C++). */
#include "razuze.h"

int ruvtest_header_c89_sizes(void) {
  return (int)(sizeof(int32_t) == 4 && sizeof(uint32_t) == 4 && sizeof(PKI_HANDLE) == sizeof(void*));
}
