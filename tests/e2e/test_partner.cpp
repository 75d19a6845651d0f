// A partner library without the cipher functions: only the digest entry, which
// answers with a failure. Installed as dkharddll by the tests that need it.
#include <cstdint>

#if defined(_WIN32)
#define TPAPI __stdcall
#define TPEXPORT extern "C"
#else
#define TPAPI
#define TPEXPORT extern "C" __attribute__((visibility("default")))
#endif

TPEXPORT int32_t TPAPI DK_Digest(unsigned char*, int32_t*, const unsigned char*, int32_t, int32_t) { return 1; }
