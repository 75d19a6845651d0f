/*
 * zorautonk.h - the detector: tells which key drivers have a key present.
 *
 * WHICH_KEY_Symm_Hash fills five 256-byte buffers:
 *   1. the first driver reported (a plain text), or empty;
 *   2. the driver module names, one per driver with a key present;
 *   3. each driver's symmetric algorithm names ("SGD_SM1||SGD_SSF33");
 *   4. each driver's key tag ("SOFT");
 *   5. each driver's symmetric algorithm code as decimal text ("26132").
 * Buffers 2 to 5 are lists: NUL-terminated entries ended by an empty one; entry i
 * of lists 3 to 5 belongs to entry i of list 2. At most ZOR_MAX_DRIVERS drivers,
 * names of at most ZOR_MAX_MODULE_NAME characters, other entries of at most
 * ZOR_MAX_ENTRY characters.
 *
 * Result: the number of drivers reported (1 to 4), 0 when no listed driver has a
 * key present, ZOR_DETECTION_FAILED when a buffer is missing or detection broke.
 *
 * Compiles as C and as C++; needs no other header of this tree.
 */
#ifndef RUVEDURAZ_ZORAUTONK_H
#define RUVEDURAZ_ZORAUTONK_H

#include <stdint.h>

#if defined(_WIN32)
#define ZORAPI __stdcall
#define ZOR_VISIBLE
#elif defined(__GNUC__)
#define ZORAPI
#define ZOR_VISIBLE __attribute__((visibility("default")))
#else
#define ZORAPI
#define ZOR_VISIBLE
#endif

#ifdef __cplusplus
#define ZOR_EXPORT extern "C" ZOR_VISIBLE
#else
#define ZOR_EXPORT extern ZOR_VISIBLE
#endif

#define ZOR_BUFFER_SIZE 256
#define ZOR_MAX_DRIVERS 4
#define ZOR_MAX_MODULE_NAME 31
#define ZOR_MAX_ENTRY 49
#define ZOR_DETECTION_FAILED (-1)

/* The drivers listing file, in the configuration directory beside zorClient.conf. */
#define ZOR_DRIVERS_FILE "zorDrivers.conf"

ZOR_EXPORT int32_t ZORAPI WHICH_KEY_Symm_Hash(char* info, char* drivers, char* algNames, char* keyTags,
                                              char* algCodes);

typedef int32_t(ZORAPI* PFN_WHICH_KEY_Symm_Hash)(char*, char*, char*, char*, char*);

#endif /* RUVEDURAZ_ZORAUTONK_H */
