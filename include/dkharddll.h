/*
 * dkharddll.h - the partner hardware library: SHA-1 / SHA-256 digests and the
 * 3DES / RC4 ciphers, behind the codes and argument shapes ruveduraz calls.
 *
 * Every function returns 0 on success or one of the DK_ERR_* codes below.
 * Compiles as C and as C++; needs no other header of this tree.
 */
#ifndef RUVEDURAZ_DKHARDDLL_H
#define RUVEDURAZ_DKHARDDLL_H

#include <stdint.h>

#if defined(_WIN32)
#define DKAPI __stdcall
#define DK_VISIBLE
#elif defined(__GNUC__)
#define DKAPI
#define DK_VISIBLE __attribute__((visibility("default")))
#else
#define DKAPI
#define DK_VISIBLE
#endif

#ifdef __cplusplus
#define DK_EXPORT extern "C" DK_VISIBLE
#else
#define DK_EXPORT extern DK_VISIBLE
#endif

/* A length and the bytes it counts (the layout of the caller's PKI_DATA). */
typedef struct DK_DATA {
  int32_t length;
  unsigned char* value;
} DK_DATA;

/* Algorithm codes (the Windows CryptoAPI identifiers). */
#define DK_ALG_SHA1 0x8004
#define DK_ALG_SHA256 0x800C
#define DK_ALG_3DES 0x6603 /* 24-byte key: three-key 3DES; 16-byte key: two-key 3DES */
#define DK_ALG_RC4 0x6801  /* keys of 5 to 256 bytes */

/* Cipher mode: the algorithm's basic mode (ECB for 3DES, the plain key stream for RC4). */
#define DK_MODE_ECB 1
/* Padding: none, the caller hands whole blocks. */
#define DK_PAD_NONE 2

#define DK_SHA1_LEN 20
#define DK_SHA256_LEN 32

/* Result codes. */
#define DK_OK 0
#define DK_ERR_ARGUMENT 0x0D000001  /* a null pointer, a negative length, a non-zero reserved value */
#define DK_ERR_ALGORITHM 0x0D000002 /* algorithm code not supported */
#define DK_ERR_MODE 0x0D000003      /* cipher mode or padding value not supported */
#define DK_ERR_KEY 0x0D000004       /* key length not accepted by the algorithm */
#define DK_ERR_LENGTH 0x0D000005    /* input not a whole number of cipher blocks */
#define DK_ERR_BUFFER 0x0D000006    /* output capacity too small; the needed length is stored */
#define DK_ERR_CRYPTO 0x0D000007    /* the cryptographic library failed */

/*
 * Digest of data (dataLen bytes) with algo DK_ALG_SHA1 or DK_ALG_SHA256 into out,
 * which must hold 32 bytes; *outLen receives the digest length (its incoming value
 * is not used). A null out only stores the length.
 */
DK_EXPORT int32_t DKAPI DK_Digest(unsigned char* out, int32_t* outLen, const unsigned char* data, int32_t dataLen,
                                  int32_t algo);

/*
 * The same digest with pointer-sized arguments, in the order pkiHashDataEx hands on
 * its own (third, second, first, fourth, fifth): the data length, the data's address,
 * the algorithm code, and two reserved values that must be 0. *outLen is the capacity
 * of out on entry and the digest length on return; a null out only stores the length.
 */
DK_EXPORT int32_t DKAPI DK_DigestEx(unsigned char* out, int32_t* outLen, uintptr_t dataLen, uintptr_t data,
                                    uintptr_t algo, uintptr_t reserved1, uintptr_t reserved2);

/*
 * Encrypts / decrypts inLen bytes of in into out (out may equal in). key gives the key
 * bytes; iv is not used by DK_MODE_ECB and may be null; padding must be DK_PAD_NONE,
 * mode DK_MODE_ECB. *outLen is the capacity of out on entry and the output length on
 * return. For 3DES inLen must be a multiple of 8.
 */
DK_EXPORT int32_t DKAPI DK_SymmetricEncrypt(const DK_DATA* key, const DK_DATA* iv, int32_t padding,
                                            const unsigned char* in, int32_t inLen, unsigned char* out,
                                            int32_t* outLen, int32_t algo, int32_t mode);
DK_EXPORT int32_t DKAPI DK_SymmetryDecrypt(const DK_DATA* key, const DK_DATA* iv, int32_t padding,
                                           const unsigned char* in, int32_t inLen, unsigned char* out,
                                           int32_t* outLen, int32_t algo, int32_t mode);

/* Prototype typedefs for callers that bind the functions by name. */
typedef int32_t(DKAPI* PFN_DK_Digest)(unsigned char*, int32_t*, const unsigned char*, int32_t, int32_t);
typedef int32_t(DKAPI* PFN_DK_DigestEx)(unsigned char*, int32_t*, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                        uintptr_t);
typedef int32_t(DKAPI* PFN_DK_SymmetricEncrypt)(const DK_DATA*, const DK_DATA*, int32_t, const unsigned char*,
                                                int32_t, unsigned char*, int32_t*, int32_t, int32_t);
typedef PFN_DK_SymmetricEncrypt PFN_DK_SymmetryDecrypt;

#endif /* RUVEDURAZ_DKHARDDLL_H */
