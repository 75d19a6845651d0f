/*
 * rudiradu.h - the certificate store library: named stores of certificate items
 * (DER certificates and their XML forms) kept as directories of files.
 *
 * Every function uses the C calling convention and returns 0 on success or one
 * of the ROVAVE_ERR_* codes below. Names are NUL-terminated texts in the system's
 * code page (GBK on a Chinese system).
 *
 * Where the stores live: the directory named by RUDIRADU_STORE; else the sibling
 * "rudiradu" of the software key's store (VMSOFTTOGM_STORE); else
 * $XDG_DATA_HOME/rudiradu or ~/.local/share/rudiradu on Linux, %APPDATA%\rudiradu
 * (or %USERPROFILE%\rudiradu) on Windows. A store is a sub-directory, an item a file
 * in it.
 *
 * Compiles as C and as C++; needs no other header of this tree.
 */
#ifndef RUVEDURAZ_RUDIRADU_H
#define RUVEDURAZ_RUDIRADU_H

#include <stdint.h>

#if defined(_WIN32)
#define ROVAVEAPI __cdecl
#define ROVAVE_VISIBLE
#elif defined(__GNUC__)
#define ROVAVEAPI
#define ROVAVE_VISIBLE __attribute__((visibility("default")))
#else
#define ROVAVEAPI
#define ROVAVE_VISIBLE
#endif

#ifdef __cplusplus
#define ROVAVE_EXPORT extern "C" ROVAVE_VISIBLE
#else
#define ROVAVE_EXPORT extern ROVAVE_VISIBLE
#endif

/* A length and the bytes it counts (the layout of the caller's PKI_DATA). */
typedef struct ROVAVE_DATA {
  int32_t length;
  unsigned char* value;
} ROVAVE_DATA;

/* Item types and the file each is kept in ("%s" is the store name). */
#define ROVAVE_TYPE_CERT_EX 1  /* "%s-CertEx.cer": encryption certificate, DER */
#define ROVAVE_TYPE_CERT_SIG 2 /* "%s-CertSig.cer": signature certificate, DER */
#define ROVAVE_TYPE_XML_EX 10  /* "%s-XMLEx.cer": XML form of the encryption certificate */
#define ROVAVE_TYPE_XML_SIG 20 /* "%s-XMLSig.cer": XML form of the signature certificate */

/* Import mode: add the item, replacing an earlier one of the same type. */
#define ROVAVE_IMPORT_REPLACE 1
/* Export mode: copy the item into the caller's buffer. */
#define ROVAVE_EXPORT_COPY 1

/* Longest item name, in bytes; store names are shorter by the longest suffix, so
 * that every item name of a store fits. */
#define ROVAVE_MAX_NAME 255
#define ROVAVE_MAX_STORE_NAME 243

/* Result codes. */
#define ROVAVE_OK 0
#define ROVAVE_ERR_ARGUMENT 0x0C000001   /* null pointer, bad length, mode, selector or type */
#define ROVAVE_ERR_NAME 0x0C000002       /* a name that is empty, too long or would leave the store root */
#define ROVAVE_ERR_ROOT 0x0C000003       /* the directory of the stores cannot be made */
#define ROVAVE_ERR_NO_STORE 0x0C000004   /* the store does not exist */
#define ROVAVE_ERR_NO_ITEM 0x0C000005    /* the item (or property) does not exist */
#define ROVAVE_ERR_BUFFER 0x0C000006     /* the caller's buffer is too small; the needed length is stored */
#define ROVAVE_ERR_IO 0x0C000007         /* a file or directory operation failed */

/* 0 when the store exists. */
ROVAVE_EXPORT int32_t ROVAVEAPI ROVAVE_FindCertStore(const char* storeName);
/* Creates the store (and the root when needed); 0 also when it exists already. */
ROVAVE_EXPORT int32_t ROVAVEAPI ROVAVE_CreateCertStore(const char* storeName);
/*
 * Stores item (length > 0 bytes) as the store's item of the given type, replacing an
 * earlier one; the file is replaced atomically. mode: ROVAVE_IMPORT_REPLACE. selector:
 * the caller's purpose, 1 to 4 (kept by the caller; every purpose shares the store's
 * items). reserved: null or an empty record.
 */
ROVAVE_EXPORT int32_t ROVAVEAPI ROVAVE_ImportCert(const char* storeName, const ROVAVE_DATA* item, int32_t mode,
                                                  int32_t selector, ROVAVE_DATA* reserved, int32_t type);
/*
 * Copies the item named by itemName ("abc-CertSig.cer": the store name and the type's
 * suffix; length without terminator) into out->value, whose capacity is out->length.
 * On 0 out->length is the item's length. A null out->value only reports the length; a
 * capacity too small gives ROVAVE_ERR_BUFFER with the needed length stored.
 * mode: ROVAVE_EXPORT_COPY.
 */
ROVAVE_EXPORT int32_t ROVAVEAPI ROVAVE_ExportCert(ROVAVE_DATA* out, int32_t mode, const ROVAVE_DATA* itemName);
/*
 * A named property of an existing item (name: letters, digits, '_' and '-', at most 64),
 * kept beside it as the file "<item>.<property>". An empty value removes the property.
 */
ROVAVE_EXPORT int32_t ROVAVEAPI ROVAVE_SetCertProperty(const char* storeName, int32_t type, const char* property,
                                                       const ROVAVE_DATA* value);
/* Reads a property with the buffer rules of ROVAVE_ExportCert. */
ROVAVE_EXPORT int32_t ROVAVEAPI ROVAVE_GetCertProperty(const char* storeName, int32_t type, const char* property,
                                                       ROVAVE_DATA* value);

/* Prototype typedefs for callers that bind the functions by name. */
typedef int32_t(ROVAVEAPI* PFN_ROVAVE_FindCertStore)(const char*);
typedef int32_t(ROVAVEAPI* PFN_ROVAVE_CreateCertStore)(const char*);
typedef int32_t(ROVAVEAPI* PFN_ROVAVE_ImportCert)(const char*, const ROVAVE_DATA*, int32_t, int32_t, ROVAVE_DATA*,
                                                  int32_t);
typedef int32_t(ROVAVEAPI* PFN_ROVAVE_ExportCert)(ROVAVE_DATA*, int32_t, const ROVAVE_DATA*);
typedef int32_t(ROVAVEAPI* PFN_ROVAVE_SetCertProperty)(const char*, int32_t, const char*, const ROVAVE_DATA*);
typedef int32_t(ROVAVEAPI* PFN_ROVAVE_GetCertProperty)(const char*, int32_t, const char*, ROVAVE_DATA*);

#endif /* RUVEDURAZ_RUDIRADU_H */
