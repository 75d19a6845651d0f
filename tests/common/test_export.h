// The calling convention and export of the small drivers and detectors the tests
// build as modules.
#pragma once

#if defined(_WIN32)
#define TDAPI __stdcall
#define TDEXPORT extern "C"
#else
#define TDAPI
#define TDEXPORT extern "C" __attribute__((visibility("default")))
#endif
