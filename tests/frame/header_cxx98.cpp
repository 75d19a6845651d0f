// The public header compiles as C++98 (no static_assert there).
#include "razuze.h"

int ruvtest_header_cxx98_sizeof_certinfo() { return static_cast<int>(sizeof(CertInfo)); }
