// The shared library's own unit: the export table's names are the header's.
// The library is the layers' objects behind these names (src/CMakeLists.txt).
#include "razuze.h"

#define RUV_EXPORT(name, arg_bytes) static_assert(sizeof(&name) != 0, #name " is declared in razuze.h");
#include "exports.inc"
#undef RUV_EXPORT
