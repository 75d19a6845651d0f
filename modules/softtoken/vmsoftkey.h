/*
 * vmsoftkey.h - control exports of the software key VMSOFTTOGM, beside its
 * GM/T 0016 entry points. Used by the administrator tool `softkey` and by tests;
 * hosts never need them. All use the C calling convention (cdecl on Win32) and
 * return a SAR_* code.
 */
#ifndef VMSOFTTOGM_VMSOFTKEY_H
#define VMSOFTTOGM_VMSOFTKEY_H

#include "skf.h"

#if defined(_WIN32)
#define VMSK_VISIBLE
#elif defined(__GNUC__)
#define VMSK_VISIBLE __attribute__((visibility("default")))
#else
#define VMSK_VISIBLE
#endif
#ifdef __cplusplus
#define VMSK_EXPORT extern "C" VMSK_VISIBLE
#else
#define VMSK_EXPORT extern VMSK_VISIBLE
#endif

/* Factory default device-authentication key of a key made without --devauth-key. */
#define VMSOFTTOGM_DEFAULT_DEVAUTH_KEY "1234567812345678"

/* AlgAsymCap choices of a new key. */
#define VMSOFTTOGM_ASYM_NONE 0u
#define VMSOFTTOGM_ASYM_SM2 1u
#define VMSOFTTOGM_ASYM_RSA 2u
#define VMSOFTTOGM_ASYM_BOTH 3u

/* Pseudo entry point of the fault switch: the next writes of the store fail half-way,
 * as on a full disk, and the entry point that wrote answers the code set. */
#define VMSOFTTOGM_FAULT_STORE_WRITE "StoreWrite"

#pragma pack(push, 1)
typedef struct VMSOFTTOGM_KEYPARAMS {
  CHAR Label[32];         /* fewer than 32 bytes, NUL-terminated */
  CHAR SerialNumber[32];  /* fewer than 32 bytes */
  CHAR Reserved[64];      /* text put at the start of DEVINFO.Reserved, fewer than 64 bytes */
  ULONG AsymCap;          /* VMSOFTTOGM_ASYM_* */
  ULONG DevAuthAlgId;     /* 0 or an SGD_SM1/SSF33/SM4 ECB identifier */
  BYTE DevAuthKey[16];
} VMSOFTTOGM_KEYPARAMS;

typedef struct VMSOFTTOGM_KEYINFO {
  CHAR Label[32];
  CHAR SerialNumber[32];
  CHAR Reserved[64];
  ULONG AsymCap;
  ULONG DevAuthAlgId;
  BOOL DevAuthKeyIsDefault; /* TRUE while the key is the factory default; the key itself is never told */
  ULONG ApplicationCount;
} VMSOFTTOGM_KEYINFO;

/* What guessing one PIN costs: how its record was wrapped. */
#define VMSOFTTOGM_KDF_PBKDF2_SHA256 1u
#define VMSOFTTOGM_KDF_ARGON2ID 2u
typedef struct VMSOFTTOGM_PINCOST {
  ULONG Kdf;        /* VMSOFTTOGM_KDF_* */
  ULONG Passes;     /* PBKDF2: iterations; Argon2id: time cost */
  ULONG MemoryKiB;  /* Argon2id only */
  ULONG Lanes;      /* Argon2id only */
} VMSOFTTOGM_PINCOST;
#pragma pack(pop)

/* Makes a new key (a sub-directory of the store) without applications. Names: 1 to 63
 * characters of A-Z a-z 0-9 _ - . not starting with '.'. Existing name: SAR_FILE_ALREADY_EXIST. */
VMSK_EXPORT ULONG VMSOFTTOGM_CreateKey(const char* name, const VMSOFTTOGM_KEYPARAMS* params);
/* Removes a key from the store. A key connected in this process: SAR_FAIL. */
VMSK_EXPORT ULONG VMSOFTTOGM_DeleteKey(const char* name);
VMSK_EXPORT ULONG VMSOFTTOGM_GetKeyInfo(const char* name, VMSOFTTOGM_KEYINFO* info);
/* The cost of the user (USER_TYPE) or administrator (ADMIN_TYPE) PIN's record of an
 * application; read without a login, like SKF_GetPINInfo. */
VMSK_EXPORT ULONG VMSOFTTOGM_GetPinCost(HAPPLICATION hApplication, ULONG ulPINType, VMSOFTTOGM_PINCOST* cost);
/* Puts a plain key pair into the signature (bSignFlag TRUE) or encryption slot of a
 * container, with the rights of key generation (the user PIN verified). pbKey is an
 * ECCPRIVATEKEYBLOB (68 bytes; the public key is derived) or an RSAPRIVATEKEYBLOB (1164). */
VMSK_EXPORT ULONG VMSOFTTOGM_ImportKeyPair(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbKey, ULONG ulKeyLen);
/* Makes entry point `name` answer `code` the next `count` times (count < 0: always;
 * count 0: removes the fault), then behave. */
VMSK_EXPORT ULONG VMSOFTTOGM_SetFault(const char* name, ULONG code, LONG count);
VMSK_EXPORT ULONG VMSOFTTOGM_ClearFaults(void);

typedef ULONG (*PFN_VMSOFTTOGM_CreateKey)(const char*, const VMSOFTTOGM_KEYPARAMS*);
typedef ULONG (*PFN_VMSOFTTOGM_DeleteKey)(const char*);
typedef ULONG (*PFN_VMSOFTTOGM_GetKeyInfo)(const char*, VMSOFTTOGM_KEYINFO*);
typedef ULONG (*PFN_VMSOFTTOGM_GetPinCost)(HAPPLICATION, ULONG, VMSOFTTOGM_PINCOST*);
typedef ULONG (*PFN_VMSOFTTOGM_ImportKeyPair)(HCONTAINER, BOOL, const BYTE*, ULONG);
typedef ULONG (*PFN_VMSOFTTOGM_SetFault)(const char*, ULONG, LONG);
typedef ULONG (*PFN_VMSOFTTOGM_ClearFaults)(void);

#endif /* VMSOFTTOGM_VMSOFTKEY_H */
