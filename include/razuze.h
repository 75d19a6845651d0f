/*
 * razuze.h - the exported C interface of ruveduraz.
 *
 * One flat interface through which host programs of the electronic business
 * licence service reach the licence holder's USB key. Every function returns a
 * signed 32-bit result code: 0 on success, a GM/T 0016 SAR_* code passed on from
 * the key's driver, or one of the library's own codes below.
 *
 * Texts are NUL-terminated GBK. Byte buffers travel in PKI_DATA records owned by
 * the caller. An output PKI_DATA whose value is NULL is a size query: the
 * function stores the size it needs in length and returns 0.
 *
 * Output capacity. Each function below says what its output length means when a
 * buffer is given:
 *   "Capacity: length"  the incoming length is the buffer's capacity; a result
 *                       that does not fit is refused with -140002 (the functions
 *                       marked "needed length" then store the size it needs) and
 *                       nothing is written;
 *   "Capacity: query"   the incoming length is not read: the buffer must hold the
 *                       size the size query answered (or the fixed size named).
 * A caller that passes a buffer of the size-query size, with that size in
 * length, is served by both.
 *
 * Results. The "Returns" of each function lists every code it gives besides 0;
 * every function may also return PKI_ERR_FAULT (a fault caught inside). Four
 * groups recur and are named by these words:
 *   "the handle codes"  PKI_ERR_REGISTRY_EMPTY (no key registered) and
 *                       PKI_ERR_NOT_REGISTERED (the handle is not a registered
 *                       one); where the function works on the key's application
 *                       and is given i_hDev alone, also PKI_SAR_NO_APPLICATION
 *                       for a device registered without one;
 *   "the driver's code" the SAR_* code of a failing call of the key's driver,
 *                       passed on as it came; among them 0x0A000003
 *                       SAR_NOTSUPPORTYETERR, set here for a function the driver
 *                       does not export, and 0x0A000020 SAR_BUFFER_TOO_SMALL (or
 *                       0x0A000010 SAR_INDATALENERR for a public key), set here
 *                       when a driver names more bytes than it was given room for;
 *   "the login's codes" those of pkiLogin, for the functions that verify the user
 *                       PIN themselves when none was verified (the PIN dialog may
 *                       be shown);
 *   "the digest codes"  PKI_SAR_BAD_DIGEST_CODE (a digest code other than SM3,
 *                       SHA-1 or SHA-256); for SHA-1 and SHA-256, computed by the
 *                       partner library dkharddll, PKI_ERR_PARTNER_MISSING,
 *                       PKI_ERR_PARTNER_EXPORT and the partner's own code; for SM3
 *                       the handle codes (by device) and, where the setting
 *                       KeyDigest gives SM3 to the driver, the driver's code;
 *                       0x0A000014 SAR_HASHERR, set here for a digest of an
 *                       impossible length.
 * A code a driver passes on is the driver's own choice: where one is named below,
 * it is what the software key VMSOFTTOGM answers. The meaning of every code, in
 * English and Chinese, is the README's table (also `ruveduraz codes`).
 *
 * Compiles as C (C89 on) and as C++ (C++98 on), also with compilers that lack
 * <stdint.h> (Visual C++ before 2010).
 */
#ifndef RUVEDURAZ_RAZUZE_H
#define RUVEDURAZ_RAZUZE_H

#include <stddef.h>
#if (defined(_MSC_VER) && _MSC_VER < 1600) || defined(RUVEDURAZ_NO_STDINT_H)
/* No <stdint.h>: the fixed-width types from the sizes every Windows compiler gives
 * int, and the pointer-sized handle integer. A host that defines them itself
 * defines RUVEDURAZ_HAVE_FIXED_TYPES first. */
#ifndef RUVEDURAZ_HAVE_FIXED_TYPES
typedef int int32_t;
typedef unsigned int uint32_t;
#ifndef _UINTPTR_T_DEFINED
#if defined(_WIN64)
typedef unsigned __int64 uintptr_t;
#elif defined(_WIN32)
typedef unsigned int uintptr_t;
#else
typedef unsigned long uintptr_t;
#endif
#define _UINTPTR_T_DEFINED
#endif
#endif
#else
#include <stdint.h>
#endif

#if defined(_WIN32)
#define PKIAPI __stdcall
#else
#define PKIAPI
#endif

#if defined(_WIN32)
/* Windows exports come from ruveduraz.def under their plain names. */
#define RUVEDURAZ_VISIBLE
#elif defined(__GNUC__)
#define RUVEDURAZ_VISIBLE __attribute__((visibility("default")))
#else
#define RUVEDURAZ_VISIBLE
#endif

#ifdef __cplusplus
#define RUVEDURAZ_API extern "C" RUVEDURAZ_VISIBLE
#else
#define RUVEDURAZ_API extern RUVEDURAZ_VISIBLE
#endif

/* A byte buffer: never owns its bytes. */
typedef struct PKI_DATA {
  int32_t length;
  unsigned char* value;
} PKI_DATA;

/* The driver's own DEVHANDLE / HAPPLICATION, handed out and taken back unchanged:
 * 32-bit on Win32, pointer-sized on 64-bit Linux where drivers hand out pointers. */
typedef uintptr_t PKI_HANDLE;

/* ---- Result codes ------------------------------------------------------- */
#define PKI_OK 0
#define PKI_ERR_CODEC (-1)                   /* a DER codec step failed; decrypted length not a block multiple;
                                                a setting missing from zorClient.conf */
#define PKI_ERR_FAULT (-140001)              /* a fault was raised inside an exported function */
#define PKI_ERR_BAD_ARGUMENT (-140002)       /* bad argument, or output buffer too small */
#define PKI_ERR_DETECTOR_MISSING (-140004)   /* detector DLL missing */
#define PKI_ERR_DETECTOR_EXPORT (-140005)    /* detector export missing */
#define PKI_ERR_DETECTION_FAILED (-140006)   /* detection failed */
#define PKI_ERR_DRIVER_LOAD (-140007)        /* driver DLL cannot be loaded */
#define PKI_ERR_CERTSTORE_MISSING (-140009)  /* certificate store library missing */
#define PKI_ERR_CERTSTORE_EXPORT (-140010)   /* its entry point missing */
#define PKI_ERR_DRIVER_NAME (-140011)        /* driver name too long */
#define PKI_ERR_PARTNER_MISSING (-140012)    /* partner hardware library missing */
#define PKI_ERR_PARTNER_EXPORT (-140013)     /* its function missing */
#define PKI_ERR_REGISTRY_EMPTY (-140014)     /* handle registry empty */
#define PKI_ERR_NOT_REGISTERED (-140015)     /* handle not registered */
#define PKI_ERR_XML_NO_OPEN (-140016)        /* XML element without opening tag */
#define PKI_ERR_XML_NO_CLOSE (-140017)       /* XML element without closing tag */
#define PKI_ERR_XML_CLOSE_FIRST (-140018)    /* closing tag before opening tag */
#define PKI_ERR_NO_CERT (-140019)            /* no certificate given */
#define PKI_ERR_BAD_CERT (-140020)           /* certificate cannot be parsed or its algorithm is unknown */
#define PKI_ERR_NO_ISSUER (-140022)          /* no issuer among the CA certificates */
#define PKI_ERR_BAD_PUBKEY (-140023)         /* bad public key */
#define PKI_ERR_BAD_RSA_PRIVKEY (-140024)    /* RSAPrivateKey without nine elements */
#define PKI_ERR_KEYID_MISMATCH (-140025)     /* key identifiers differ */
#define PKI_ERR_CERT_EXPIRED (-140027)       /* certificate expired */
#define PKI_ERR_ISSUER_NOT_CA (-140028)      /* issuer is no CA: basicConstraints cA, keyUsage keyCertSign */
#define PKI_ERR_ISSUER_EXPIRED (-140029)     /* issuer certificate outside its validity */
#define PKI_ERR_ALGORITHM_MISMATCH (-140030) /* outer signatureAlgorithm differs from the signed one */
#define PKI_ERR_NOT_ENVELOPED (-140103)      /* not an envelopedData message */
#define PKI_ERR_NOT_SIGNED (-140104)         /* not a signedData message, or no signer */
#define PKI_ERR_NO_MATCHING_PARTY (-140105)  /* no signer/recipient with the certificate's serial */
#define PKI_ERR_BAD_PADDING (-140106)        /* invalid padding, or partner cipher failure */
#define PKI_ERR_BASE64_CHAR (-140108)        /* character outside the Base64 alphabet */
#define PKI_ERR_SIGNER_ALGORITHM (-140109)   /* signer key neither RSA nor SM2 */
#define PKI_ERR_NOT_LOGGED_IN (-140110)      /* the operation needs a logged-in user */
#define PKI_ERR_DIALOG_CANCELLED (-140111)   /* selection dialog cancelled */
#define PKI_ERR_NO_KEY (-140114)             /* no key found */
#define PKI_ERR_KEY_MISMATCH (-140116)       /* certificate key differs from the container's key pair */
#define PKI_ERR_DEVICE_LIST_UNSTABLE (-140117)
#define PKI_ERR_DETECTOR_PASSED_ON (-140118) /* passed on from the detector */
#define PKI_ERR_PIN_MISSING (-140119)
#define PKI_ERR_SM3_FAILED (-140120)
#define PKI_ERR_EXT_ENVELOPE_CIPHER (-140121) /* external envelope cipher neither SM4 nor SM1 */
#define PKI_ERR_CONTENT_MISMATCH (-140122)   /* the signed content differs from the data given */
#define PKI_ERR_ADMIN_PIN (-14101)           /* administrator PIN rejected */
#define PKI_ERR_NO_ASYM_ALGORITHM (-14129)   /* key reports neither SM2 nor RSA */
#define PKI_ERR_NO_MEMORY (-14122)           /* a temporary buffer cannot be allocated */

/* SAR_* codes that the library sets itself. */
#define PKI_SAR_NO_APPLICATION 0x0A00002E
#define PKI_SAR_BAD_DIGEST_CODE 0x0A000032
#define PKI_SAR_BAD_ALGORITHM_CODE 0x0A000033
#define PKI_SAR_NO_SM2_NOR_RSA 0x0A000034
#define PKI_SAR_BAD_CONTAINER_TYPE 0x0A000036

/* ---- Base64 ------------------------------------------------------------- */

/* Encodes i_inLen (>= 1) bytes. Size query: (4 * i_inLen + 24) / 3. The text is
 * followed by a NUL that o_data->length does not count. Capacity: query. */
/* Returns: PKI_ERR_BAD_ARGUMENT (i_inLen < 1, a null pointer, a text longer than
 * a 32-bit length). */
RUVEDURAZ_API int32_t PKIAPI pkiBase64Encode(int32_t i_inLen, const unsigned char* i_inData, PKI_DATA* o_data);

/* Decodes i_inLen (>= 4) characters; CR and LF are skipped. Size query:
 * (i_inLen / 4) * 3 + 5. The bytes are followed by one zero byte. Capacity: query. */
/* Returns: PKI_ERR_BASE64_CHAR (a character outside the alphabet),
 * PKI_ERR_BAD_ARGUMENT (i_inLen < 4, a null pointer, characters other than CR and
 * LF not a multiple of four), PKI_ERR_NO_MEMORY (a text with line breaks whose
 * copy cannot be allocated). */
RUVEDURAZ_API int32_t PKIAPI pkiBase64Decode(int32_t i_inLen, const char* i_inData, PKI_DATA* o_data);

/* ---- Initialisation and ending ---------------------------------------------
 * Each initialisation asks the detector which key drivers are present, connects
 * every key, opens appName on it, picks one key (alone, by rule or through the
 * selection dialog) and registers it. algName receives 20 bytes (it must hold
 * them): "SGD_SM2_1", "SGD_RSA" or "SGD_SM2_1/SGD_RSA". */
/* Returns (all four): PKI_ERR_BAD_ARGUMENT (a null argument),
 * PKI_ERR_DETECTOR_MISSING (zorautonk.dll missing: pkiSoftInitApp's mode 1 needs it
 * present too), PKI_ERR_DETECTOR_EXPORT, PKI_ERR_DETECTION_FAILED,
 * PKI_ERR_DETECTOR_PASSED_ON, PKI_ERR_DRIVER_LOAD / PKI_ERR_DRIVER_NAME (a driver),
 * PKI_ERR_NO_KEY (no key found, the detector reporting none, or pkiInitEx's rule
 * leaving none), PKI_ERR_DEVICE_LIST_UNSTABLE (the list keeps changing),
 * PKI_ERR_DIALOG_CANCELLED (the choice was cancelled), PKI_SAR_NO_SM2_NOR_RSA (a
 * key with neither SM2 nor RSA), the driver's code (SKF_EnumDev, SKF_ConnectDev,
 * over which pkiInitEx passes to the next key instead, SKF_GetDevInfo,
 * SKF_SetLabel; pkiInit and pkiInitEx also 0xD1 or 0x2D from SKF_EnumContainer
 * while they read a key's holder), and PKI_SAR_NO_APPLICATION for a key whose
 * formatting was cut short: its handles are handed out and registered all the
 * same, so that pkiFormat can finish it. A chosen key whose application does not
 * open for another reason gives 0 with *hApp 0. */
RUVEDURAZ_API int32_t PKIAPI pkiInitApp(const char* appName, PKI_HANDLE* hDev, PKI_HANDLE* hApp, char* algName,
                                        int32_t* symmCode);
/* mode 1: the software key, without asking the detector; any other mode as
 * pkiInitApp. Returns: as pkiInitApp. */
RUVEDURAZ_API int32_t PKIAPI pkiSoftInitApp(const char* appName, int32_t mode, PKI_HANDLE* hDev, PKI_HANDLE* hApp,
                                            char* algName, int32_t* symmCode);
/* As pkiInitApp, showing each key's licence holder in the selection dialog.
 * Returns: as pkiInitApp. */
RUVEDURAZ_API int32_t PKIAPI pkiInit(const char* appName, PKI_HANDLE* hDev, PKI_HANDLE* hApp, char* algName,
                                     int32_t* symmCode);
/* As pkiInit; a key whose operator file holds operatorId is never picked.
 * Returns: as pkiInitApp. */
RUVEDURAZ_API int32_t PKIAPI pkiInitEx(const char* appName, const char* operatorId, PKI_HANDLE* hDev,
                                       PKI_HANDLE* hApp, char* algName, int32_t* symmCode);
/* Ends the connection of i_hDev (i_hApp is not used).
 * Returns: the handle codes (of i_hDev), the driver's code of SKF_DisConnectDev. */
RUVEDURAZ_API int32_t PKIAPI pkiEnd(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp);
/* Returns: 0 for i_hApp 0; the handle codes, the driver's code of
 * SKF_CloseApplication (a driver that faults in it gives 0 and the handle stays
 * registered). */
RUVEDURAZ_API int32_t PKIAPI pkiCloseApplication(PKI_HANDLE i_hApp);
/* Returns: the handle codes, the driver's code of SKF_DisConnectDev. */
RUVEDURAZ_API int32_t PKIAPI pkiCloseDevice(PKI_HANDLE i_hDev);

/* ---- Device queries ---------------------------------------------------------- */
/* i_length random bytes from the key. Size query: i_length. Capacity: query (the
 * buffer must hold i_length bytes). */
/* Returns: PKI_ERR_BAD_ARGUMENT (i_length < 1, o_data null), the handle codes (not
 * for the size query), the driver's code of SKF_GenRandom. */
RUVEDURAZ_API int32_t PKIAPI pkiGenerateRandom(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_length, PKI_DATA* o_data);
/* Size query (out NULL): 64. The text is the serial number, then "||" and the
 * text of the device's reserved area when there is one. Capacity: query (64
 * bytes; *o_len is not read; a longer answer is refused with -140002). */
/* Returns: PKI_ERR_BAD_ARGUMENT (o_len null, an answer of 64 bytes or more), the
 * handle codes (not for the size query), the driver's code of SKF_GetDevInfo. */
RUVEDURAZ_API int32_t PKIAPI pkiGetDevSerialNumber(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, char* o_serial,
                                                   int32_t* o_len);
/* The container names, each NUL-terminated, ended by an empty name. o_list NULL
 * asks for the size. Capacity: length (*io_size in; a list that does not fit is
 * the driver's 0x0A000020 SAR_BUFFER_TOO_SMALL). */
/* Returns: PKI_ERR_BAD_ARGUMENT (io_size null), the handle codes, the driver's code
 * of SKF_EnumContainer. */
RUVEDURAZ_API int32_t PKIAPI pkiGetContainerNameList(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, char* o_list,
                                                     uint32_t* io_size);

/* ---- PINs and formatting -------------------------------------------------------
 * i_pinType: 1 user PIN, 0 administrator PIN. A NULL or empty PIN in pkiLogin and
 * pkiLoginEx asks the user (the PIN dialog), or takes the PIN typed last. */
/* pkiLogin returns: PKI_ERR_BAD_ARGUMENT (no PIN: none given, none typed last
 * and the PIN dialog cancelled, also when it asks again after a wrong PIN; an
 * i_pinType other than 0 or 1, told only once a PIN was found), the handle codes,
 * the driver's code of SKF_VerifyPIN: 0x0A000024 SAR_PIN_INCORRECT once the last
 * try is used (a wrong user PIN with tries left is asked for again in the dialog),
 * 0x0A000025 SAR_PIN_LOCKED. */
RUVEDURAZ_API int32_t PKIAPI pkiLogin(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin);
/* As pkiLogin, *o_puReCount the tries the key reports; an administrator PIN that
 * the key refuses for any reason, wrong or locked alike, is PKI_ERR_ADMIN_PIN. */
RUVEDURAZ_API int32_t PKIAPI pkiLoginEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin,
                                        uint32_t* o_puReCount);
/* No user interface at all.
 * Returns: PKI_ERR_PIN_MISSING (i_pin null or empty; *o_puReCount is then 10, not a
 * count of the key), the handle codes, PKI_ERR_BAD_ARGUMENT (an i_pinType other
 * than 0 or 1), the driver's code of SKF_VerifyPIN (0x0A000024 SAR_PIN_INCORRECT,
 * 0x0A000025 SAR_PIN_LOCKED; *o_puReCount the tries left). */
RUVEDURAZ_API int32_t PKIAPI pkiLoginExx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_pinType, const char* i_pin,
                                         uint32_t* o_puReCount);
/* Returns: the handle codes, the driver's code of SKF_ClearSecureState. */
RUVEDURAZ_API int32_t PKIAPI pkiLogout(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp);
/* Changes the PIN of i_userType, then logs in with the new one.
 * Returns: PKI_ERR_BAD_ARGUMENT (i_newPin null), the handle codes, the driver's code
 * of SKF_ChangePIN (0x0A000024 SAR_PIN_INCORRECT: a wrong i_oldPin), then the
 * login's codes. An i_userType other than 0 or 1 gives 0 and changes nothing. */
RUVEDURAZ_API int32_t PKIAPI pkiSetPin(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_userType, const char* i_newPin,
                                       const char* i_oldPin);
/* Unblocks the user PIN with the administrator PIN i_oldpin.
 * Returns: the handle codes, the driver's code of SKF_UnblockPIN (0x0A000024
 * SAR_PIN_INCORRECT: a wrong administrator PIN). */
RUVEDURAZ_API int32_t PKIAPI pkiUnlock(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_oldpin,
                                       const char* i_newuserpin);
/* Re-creates appName after device authentication with the configured keys. */
/* Returns: PKI_ERR_BAD_ARGUMENT (a null argument but i_soPin, i_hDev 0, a try count
 * outside 1..255, a PIN outside 1..64 bytes), PKI_ERR_NO_ASYM_ALGORITHM (the key
 * reports neither SM2 nor RSA; also whenever SKF_GetDevInfo fails, so that an
 * i_hDev the driver does not know gives it too), PKI_ERR_CODEC (zorClient.conf
 * missing, or a setting it needs missing from it: -1), PKI_ERR_BAD_ARGUMENT /
 * PKI_ERR_BASE64_CHAR (a key setting that is not Base64), the driver's code:
 * SKF_SetLabel; the device authentication (SKF_GenRandom, SKF_SetSymmKey,
 * SKF_EncryptInit, SKF_Encrypt, SKF_DevAuth); SKF_VerifyPIN of i_soPin
 * (0x0A000024 SAR_PIN_INCORRECT, 0x0A000025 SAR_PIN_LOCKED; nothing changed);
 * SKF_DeleteApplication, SKF_CreateApplication; and SKF_ChangeDevAuthKey, which
 * comes after the application was re-created: that failure leaves the new
 * application in place, o_hApp not written. */
RUVEDURAZ_API int32_t PKIAPI pkiFormat(PKI_HANDLE i_hDev, const char* i_appName, const char* i_soPin,
                                       const char* i_newsoPinn, const char* i_newuserPin, int32_t i_PinTryNum,
                                       PKI_HANDLE* o_hApp);

/* ---- Files, certificates and keys on the key --------------------------------
 * Files are named by a label and a type: 0 "LBL_CONFIG_", 1 "LBL_CERT_",
 * 2 "LBL_KEY_", 3 "LBL_OTHER_" + label. With type 1, "LAB_USERCERT_SIG" and
 * "LAB_USERCERT_ENC" are the licence certificates in the container "LAB_USERCERT".
 * Key labels name containers: the label cut before its second underscore. */
/* Ordinary file: *io_length receives the file size; o_data NULL is a size query;
 * with o_data given, *io_length is also its capacity (a file larger than that is
 * refused with -140002). Licence certificate: *io_length is the capacity in and
 * the certificate length out. Capacity: length. */
/* Returns: PKI_ERR_BAD_ARGUMENT (a null argument, a type outside 0..3, a file name
 * over 63 characters, an ordinary file larger than *io_length), the handle codes,
 * the driver's code (SKF_GetFileInfo, SKF_ReadFile: 0x0A000031 SAR_FILE_NOT_EXIST
 * for no such file; SKF_OpenContainer, SKF_ExportCertificate for a licence
 * certificate: 0x0A00001C SAR_CERTNOTFOUNTERR for no encryption certificate, and
 * for a licence certificate larger than *io_length 0x0A000020
 * SAR_BUFFER_TOO_SMALL with the length it needs). The signature certificate is
 * then looked for in the earlier container "LAB_USERCERT_SIG", whose answer is the
 * call's: where that container is not there, 0x0A000031 for a missing certificate
 * and for one that does not fit alike (*io_length then holds the length it
 * needs). */
RUVEDURAZ_API int32_t PKIAPI pkiReadLabel(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_label, int32_t i_type,
                                          unsigned char* o_data, uint32_t* io_length);
/* Needs a logged-in user (-140110). i_reserved is accepted and ignored. A licence
 * certificate must carry the public key of its container (-140116).
 * Returns: PKI_ERR_BAD_ARGUMENT (a null label, a negative length, no data for a
 * length, a type outside 0..3, a file name over 63 characters), the handle codes,
 * PKI_ERR_NOT_LOGGED_IN, the driver's code of creating and writing the file, and
 * 0x0A000009 SAR_NAMELENERR, set here for a file name over 32 characters that
 * needs a file made; a licence certificate: PKI_ERR_BAD_CERT (not exactly one
 * readable certificate), PKI_ERR_BAD_PUBKEY / PKI_ERR_CODEC (its key unreadable),
 * PKI_ERR_KEY_MISMATCH, the driver's code (SKF_OpenContainer, SKF_ExportPublicKey
 * for a pair the container lacks, SKF_ImportCertificate). */
RUVEDURAZ_API int32_t PKIAPI pkiWriteLabel(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_label, int32_t i_type,
                                           int32_t i_reserved, const unsigned char* i_data, int32_t i_length);
/* Returns: PKI_ERR_BAD_ARGUMENT (a null label, a type outside 0..3, a file name
 * over 63 characters), the handle codes, the driver's code of SKF_DeleteFile
 * (0x0A000031 SAR_FILE_NOT_EXIST for no such file). Where the named file is not
 * there, a file named i_label itself is deleted instead, with 0. */
RUVEDURAZ_API int32_t PKIAPI pkiDeleteLabel(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_label,
                                            int32_t i_type);
/* Every file name of the application, each NUL-terminated, ended by one more NUL.
 * o_data NULL: *o_length = 640. Capacity: query (640 bytes; *o_length is not read).
 * i_type is checked and not used otherwise.
 * Returns: PKI_ERR_BAD_ARGUMENT (a type outside 0..3, o_length null, a list over
 * 640 bytes), the handle codes (not for the size query), the driver's code of
 * SKF_EnumFiles. */
RUVEDURAZ_API int32_t PKIAPI pkiReadLabelList(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_type,
                                              unsigned char* o_data, uint32_t* o_length);
/* A signature key pair generated on the key in the label's container: i_key
 * "SGD_SM2_1" for SM2 (i_keySize 0..2048, not used), any other text RSA of
 * i_keySize bits (1024 or 2048). Output: DER SubjectPublicKeyInfo; size query 600.
 * Capacity: query (600 bytes). A missing container is made. In an existing one
 * the new pair replaces the signature pair, and the old pair stays until the new
 * one is made; the encryption pair stays (the software key drops the signature
 * certificate of the replaced pair, other drivers may keep it). Only a key that
 * refuses to generate there (the software key: an encryption pair of the other
 * algorithm) has the container deleted and made afresh, losing all it held. */
/* Returns: PKI_ERR_BAD_ARGUMENT (a null argument, a label over 255 characters or
 * whose container name is over 31, a size the algorithm does not take; checked
 * before anything changes), the login's codes (when no user PIN was verified in
 * this process since the last initialisation; before anything changes), the handle
 * codes, the driver's code: SKF_EnumContainer; the generation in the existing
 * container refused with 0x0A000003, 0x0A00000B, 0x0A00002D, 0x0A000008,
 * 0x0A000030, 0x0A00000E or 0x0A000023 (not supported, modulus length, not logged
 * in, write error, no room, memory, device removed), which leaves the container as
 * it was; after any other refusal SKF_DeleteContainer, SKF_CreateContainer and the
 * generation in the new container, whose failure leaves it without the old pair;
 * SKF_CloseContainer. PKI_ERR_CODEC (a public key that does not encode). */
RUVEDURAZ_API int32_t PKIAPI pkiGenRsaKeyInDevice(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                                  const char* i_passwd, int32_t i_keySize, PKI_DATA* o_pubKey,
                                                  const char* i_key);
/* The encryption public key for a label ending in "ENC", else the signature
 * public key, as DER SubjectPublicKeyInfo; size query 800. Capacity: length,
 * needed length.
 * Returns: PKI_ERR_BAD_ARGUMENT (a null argument, a container name over 31
 * characters, a buffer too small), the handle codes (not for the size query), the
 * driver's code (SKF_OpenContainer: 0x0A000031 SAR_FILE_NOT_EXIST for no such
 * container; SKF_GetContainerType; SKF_ExportPublicKey for a pair the container
 * lacks, 0x0A00001B SAR_KEYNOTFOUNTERR; SKF_CloseContainer),
 * PKI_SAR_BAD_CONTAINER_TYPE (a key that exports from a container neither RSA nor
 * SM2), PKI_ERR_CODEC (a key that does not encode). */
RUVEDURAZ_API int32_t PKIAPI pkiGetPublicKey(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                             PKI_DATA* o_pubKey);
/* The container's type (0 empty, 1 RSA, 2 SM2), or an error code.
 * Returns (besides the type): PKI_ERR_BAD_ARGUMENT (a null label, a container name
 * over 31 characters), the handle codes, the driver's code (SKF_OpenContainer:
 * 0x0A000031 for no such container; SKF_GetContainerType). */
RUVEDURAZ_API int32_t PKIAPI pkiGetContainerType(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel);
/* An RSA pair generated by the driver outside the key: DER SubjectPublicKeyInfo
 * and DER PKCS#1 RSAPrivateKey. Size query (either value NULL): 300 and 1500.
 * Capacity: query (300 and 1500 bytes).
 * Returns: PKI_ERR_BAD_ARGUMENT (a null record; a pair the driver makes of a size
 * that the blob or the two outputs cannot hold), the handle codes (not for the size
 * query), the driver's code of SKF_GenExtRSAKey (i_bits is the driver's to check),
 * PKI_ERR_CODEC (a key that does not encode). */
RUVEDURAZ_API int32_t PKIAPI pkiGetRsaKeyPairDer(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, uint32_t i_bits,
                                                 PKI_DATA* o_pubKey, PKI_DATA* o_privKey);
/* Imports an encryption key pair into the label's container. i_wrappedKeyLen 0:
 * the library wraps i_keyData (SM2: ECCPUBLICKEYBLOB at offset 4 and
 * ECCPRIVATEKEYBLOB at offset 140; RSA: DER RSAPrivateKey) under the configured
 * session key; otherwise i_keyData is the encrypted private key and i_wrappedKey
 * the session key wrapped under the container's signature key. A container that
 * is not SM2 (type 2) is taken as RSA, an empty one too; a missing one is made,
 * and stays when the import fails. i_type (0..2) is checked, not used.
 * Returns: PKI_ERR_BAD_ARGUMENT (a null label or password, a label over 255
 * characters or whose container name is over 31, i_keyDataLen < 1, i_type outside
 * 0..2, a negative i_wrappedKeyLen or no wrapped key for one, SM2 data under 208
 * bytes, a driver answer of the wrong length), the handle codes, the login's
 * codes, the driver's code (SKF_OpenContainer / SKF_CreateContainer,
 * SKF_GetContainerType, SKF_SetSymmKey, SKF_EncryptInit, SKF_Encrypt,
 * SKF_ExportPublicKey of the signature pair, SKF_ExtECCEncrypt /
 * SKF_ExtRSAPubKeyOperation, SKF_ImportECCKeyPair / SKF_ImportRSAKeyPair), -1
 * (the setting UpdateKeyData missing, or not the Base64 of 16 bytes),
 * PKI_ERR_BASE64_CHAR / PKI_ERR_BAD_ARGUMENT (it is not Base64),
 * PKI_ERR_BAD_RSA_PRIVKEY, PKI_ERR_BAD_PUBKEY (a signature key too short to wrap
 * the session key). */
RUVEDURAZ_API int32_t PKIAPI pkiUpdatePrivKey(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_type,
                                              const char* i_keylabel, const char* i_passwd, uint32_t i_symmAlgo,
                                              int32_t i_wrappedKeyLen, const unsigned char* i_wrappedKey,
                                              int32_t i_keyDataLen, const unsigned char* i_keyData);
/* Imports a ready-made encryption key pair record of 1472 bytes (a shorter one is
 * read with zero bytes after it). A missing container is made.
 * Returns: PKI_ERR_BAD_ARGUMENT (a null label or password, a label over 255
 * characters or whose container name is over 31, i_recordLen < 1, no record), the
 * handle codes, the login's codes, the driver's code (SKF_OpenContainer /
 * SKF_CreateContainer, SKF_GetContainerType, SKF_ImportECCKeyPair /
 * SKF_ImportRSAKeyPair, SKF_CloseContainer), PKI_SAR_BAD_ALGORITHM_CODE (an RSA
 * record's algorithm neither 0x6614, 9 nor 0x6603), PKI_SAR_BAD_CONTAINER_TYPE (a
 * container neither RSA nor SM2, a new one too). */
RUVEDURAZ_API int32_t PKIAPI pkiUpdatePrivKeyEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                                const char* i_passwd, int32_t i_recordLen,
                                                const unsigned char* i_record);

/* ---- Digests and signatures --------------------------------------------
 * Digest codes (i_digestAlgo): 1 SM3 (computed by the library, or by the key's
 * driver where the setting KeyDigest names it; a registered handle is needed
 * either way), 0x8004 SHA-1 and 0x800C SHA-256 (computed by the partner library
 * dkharddll); any other code is refused with 0x0A000032. */

/* Digest of i_dataLen (>= 1) bytes. Size query: the digest length (SM3 32,
 * SHA-1 20, SHA-256 32). The partner library must be present for every code.
 * Capacity: length, needed length. */
/* Returns: PKI_ERR_BAD_ARGUMENT (i_dataLen < 1, a null pointer, a buffer too
 * small), PKI_ERR_PARTNER_MISSING (for SM3 too), the digest codes. */
RUVEDURAZ_API int32_t PKIAPI pkiHashData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo, int32_t i_dataLen,
                                         const unsigned char* i_data, PKI_DATA* o_digest);
/* Hands its five values on to the partner library's DK_DigestEx as (third,
 * second, first, fourth, fifth): pkiHashDataEx(code, data address, length, 0, 0,
 * &result). The values are pointer-sized (32-bit on Win32). Capacity: length (as
 * DK_DigestEx takes it).
 * Returns: PKI_ERR_BAD_ARGUMENT (o_digest null), PKI_ERR_PARTNER_MISSING,
 * PKI_ERR_PARTNER_EXPORT (no DK_DigestEx), and what DK_DigestEx returns,
 * unchanged. */
RUVEDURAZ_API int32_t PKIAPI pkiHashDataEx(uintptr_t i_arg1, uintptr_t i_arg2, uintptr_t i_arg3, uintptr_t i_arg4,
                                           uintptr_t i_arg5, PKI_DATA* o_digest);

/* Signs with the private key of the label's container (logging in with i_passwd
 * when needed). SM2: DER SEQUENCE { INTEGER r, INTEGER s }, at most 72 bytes, the
 * digest taken over Z (default user ID) and the data; RSA: the signature least
 * significant byte first. Size query: 72 (SM2) or 256 (RSA); it opens the
 * container and may verify the PIN. Capacity: length, needed length (checked
 * before the key signs).
 * Returns: PKI_ERR_BAD_ARGUMENT (a null argument, i_dataLen < 1, a container name
 * over 31 characters, a buffer too small), the handle codes, the login's codes,
 * the driver's code (SKF_OpenContainer: 0x0A000031 for no such container;
 * SKF_GetContainerType; SKF_ExportPublicKey; SKF_ECCSignData / SKF_RSASignData;
 * SKF_CloseContainer), PKI_SAR_BAD_CONTAINER_TYPE (an empty container, or one
 * neither RSA nor SM2), the digest codes, 0x0A00000B SAR_MODULUSLENERR (an RSA key
 * the key reports without a length or over 2048 bits), PKI_ERR_CODEC (an SM2
 * signature that does not encode). */
RUVEDURAZ_API int32_t PKIAPI pkiGetSignature(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                             const char* i_passwd, int32_t i_digestAlgo, int32_t i_dataLen,
                                             const unsigned char* i_data, PKI_DATA* o_signature);
/* Verifies a signature in the form pkiGetSignature writes (an SM2 signature may
 * also be the raw 64 bytes r || s) with a DER SubjectPublicKeyInfo. 0: valid.
 * Returns: PKI_ERR_BAD_ARGUMENT (an input missing, an SM2 signature neither DER
 * nor 64 bytes), the handle codes (by device), PKI_ERR_BAD_PUBKEY (a key that is
 * not a readable RSA or SM2 SubjectPublicKeyInfo: any key not RSA is read as SM2),
 * the digest codes (an RSA key needs dkharddll for SM3 too:
 * PKI_ERR_PARTNER_MISSING), the driver's code of SKF_ECCVerify / SKF_RSAVerify
 * when the signature does not verify (0x0A00001A SAR_HASHNOTEQUALERR). */
RUVEDURAZ_API int32_t PKIAPI pkiVerifySignatureEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                                                  int32_t i_pubKeyLen, const unsigned char* i_pubKey,
                                                  int32_t i_dataLen, const unsigned char* i_data,
                                                  int32_t i_signatureLen, const unsigned char* i_signature);
/* As pkiVerifySignatureEx; the key is a DER certificate (0x30, more than 300
 * bytes), a DER SubjectPublicKeyInfo (0x30, at most 300 bytes) or text holding
 * the Base64 of a SubjectPublicKeyInfo in the element "执照公钥".
 * Returns: pkiVerifySignatureEx's codes, and, read first, those of the key:
 * PKI_ERR_NO_CERT / PKI_ERR_BAD_CERT (a certificate that cannot be read; one with
 * faults inside tbsCertificate has no key: PKI_ERR_BAD_PUBKEY), PKI_ERR_XML_NO_OPEN
 * / PKI_ERR_XML_NO_CLOSE / PKI_ERR_XML_CLOSE_FIRST (the element of a text),
 * PKI_ERR_BASE64_CHAR / PKI_ERR_BAD_ARGUMENT / PKI_ERR_NO_MEMORY (its Base64, or a
 * key over 2048 bytes). */
RUVEDURAZ_API int32_t PKIAPI pkiVerifySignature(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                                                int32_t i_keyLen, const unsigned char* i_key, int32_t i_dataLen,
                                                const unsigned char* i_data, int32_t i_signatureLen,
                                                const unsigned char* i_signature);
/* As pkiVerifySignature with the caller's SM2 user ID; the SM2 signature is the
 * raw 64 bytes r || s, the RSA signature big-endian over the bare digest.
 * Returns: as pkiVerifySignature (an SM2 signature under 64 bytes:
 * PKI_ERR_BAD_ARGUMENT), and PKI_ERR_BAD_ARGUMENT for a negative i_userIdLen or no
 * user ID for one, 0x0A000006 SAR_INVALIDPARAMERR (a user ID over 8191 bytes, set
 * here when the library computes SM3). The handles are looked up before the key
 * is read. */
RUVEDURAZ_API int32_t PKIAPI pkiVerifySignaturePure(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_digestAlgo,
                                                    int32_t i_keyLen, const unsigned char* i_key, int32_t i_dataLen,
                                                    const unsigned char* i_data, int32_t i_userIdLen,
                                                    const unsigned char* i_userId, int32_t i_signatureLen,
                                                    const unsigned char* i_signature);

/* ---- PKCS#7 signatures ------------------------------------------------------
 * i_signType: 0 the raw signature of pkiGetSignature, 1 signedData with the data,
 * 2 signedData with the signer's certificate (detached), 3 with both. The signer
 * certificate is the label's licence certificate, else "LAB_USERCERT_SIG"; it
 * must certify the container's signature key (-140116). Digests: 1 (SM3), 0x8004
 * (SHA-1), 0x800C (SHA-256); another code gives -1 for types 1 to 3. An RSA
 * encryptedDigest is written big-endian.
 * Size query: 2048, dataLen + 2048, 4096, dataLen + 4096 by type, or (types 2
 * and 3) more when the certificate needs it. Capacity: length (a result that
 * would not fit is refused with -140002). Everything is checked before the key
 * signs. */
/* Returns: PKI_ERR_BAD_ARGUMENT (i_signType outside 0..3, no data, o_data null;
 * type 0 with i_digestAlgo 0; a result that would not fit), PKI_ERR_CODEC (types 1
 * to 3: a digest code unknown, a signer key neither RSA nor SM2, an encoding step),
 * what reading the signer certificate gives (as pkiReadLabel, for
 * "LAB_USERCERT_SIG" when the label has none: on the software key 0x0A000031),
 * PKI_ERR_BAD_CERT (it cannot be read), the codes of comparing it with the
 * container's signature key (PKI_ERR_BAD_PUBKEY / PKI_ERR_CODEC, the handle codes,
 * PKI_ERR_BAD_ARGUMENT, the driver's code of SKF_OpenContainer and
 * SKF_ExportPublicKey), PKI_ERR_KEY_MISMATCH, then pkiGetSignature's codes (type
 * 0: PKI_SAR_BAD_DIGEST_CODE for a digest code unknown). The size query of types 2
 * and 3 reads the certificate: its codes. */
RUVEDURAZ_API int32_t PKIAPI pkiGetSignatureForPKCS7(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                                     int32_t i_signType, const char* i_passwd, int32_t i_digestAlgo,
                                                     int32_t i_dataLen, const unsigned char* i_data,
                                                     PKI_DATA* o_data);
/* i_signature is the raw signature (type 0, with i_cert and i_data) or the DER
 * message; type 2 takes the signed data in i_data, type 1 the certificate.
 * Given a certificate (types 1 to 3), the signer must be it: a SignerInfo names
 * its issuer and serial number and a certificate carried for that signer is the
 * same, else -140105. Given data (types 1 and 3), it must be the signed content,
 * else -140122. Without a certificate (types 2 and 3) the one that the first
 * SignerInfo names among those carried verifies. An RSA encryptedDigest is read
 * big-endian, else least significant byte first. */
/* Returns: PKI_ERR_BAD_ARGUMENT (i_digestAlgo 0, which types 1 to 3 do not use
 * otherwise; no signature; a type outside 0..3; type 0 without certificate or data,
 * type 1 without certificate, type 2 without data); type 0: pkiVerifySignature's
 * codes; types 1 to 3: PKI_ERR_NOT_SIGNED (not a signedData message, or no signer;
 * for type 1 a message that does not parse is PKI_ERR_CODEC instead),
 * PKI_ERR_NO_MATCHING_PARTY (not this signer), PKI_ERR_CONTENT_MISMATCH (the data
 * is not the signed content), PKI_ERR_SIGNER_ALGORITHM, PKI_ERR_NO_CERT /
 * PKI_ERR_BAD_CERT (the certificate given, or a carried one, cannot be read),
 * PKI_ERR_CODEC (types 2 and 3 without a certificate given: none carried), and
 * the verification's codes as pkiVerifySignatureEx's (the handle codes,
 * PKI_ERR_BAD_PUBKEY, the digest codes of the signer's digest algorithm, the
 * driver's code: 0x0A00001A SAR_HASHNOTEQUALERR when the signature does not
 * verify). */
RUVEDURAZ_API int32_t PKIAPI pkiVerifySignatureForPKCS7(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_signType,
                                                        int32_t i_digestAlgo, int32_t i_certLen,
                                                        const unsigned char* i_cert, int32_t i_dataLen,
                                                        const unsigned char* i_data, int32_t i_signatureLen,
                                                        const unsigned char* i_signature);
/* Verifies a signedData message that carries its data, signed by i_cert's holder
 * (-140105 when no SignerInfo names it, or a certificate carried for the signer
 * is another).
 * Returns: PKI_ERR_BAD_ARGUMENT (no certificate, no message), PKI_ERR_NO_CERT /
 * PKI_ERR_BAD_CERT (the certificate), PKI_ERR_CODEC (a message that does not
 * parse), PKI_ERR_NOT_SIGNED, PKI_ERR_NO_MATCHING_PARTY, PKI_ERR_SIGNER_ALGORITHM,
 * and the verification's codes as for pkiVerifySignatureForPKCS7. */
RUVEDURAZ_API int32_t PKIAPI pkiVerifyData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                           const unsigned char* i_cert, int32_t i_p7Len, const unsigned char* i_p7);
/* A signedData message carrying the data, without a certificate (as
 * pkiGetSignatureForPKCS7 type 1). Size query: dataLen + 2048. Capacity: length.
 * Returns: PKI_ERR_BAD_ARGUMENT (a null label or one over 255 characters, a
 * password over 30 characters, no data, o_data null), then the codes of
 * pkiGetSignatureForPKCS7 type 1, except that a signer certificate that cannot be
 * read gives PKI_ERR_NO_CERT / PKI_ERR_BAD_CERT as its parser answers. */
RUVEDURAZ_API int32_t PKIAPI pkiSignData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                         const char* i_passwd, int32_t i_digestAlgo, int32_t i_dataLen,
                                         const unsigned char* i_data, PKI_DATA* o_data);

/* ---- Host windows (an addition to the interface) -------------------------
 * The library asks the user in two dialogs (the choice among several keys, the
 * PIN) and tells of PIN failures in message boxes. A host program may show its own
 * windows for them instead — on Linux a graphical host needs this to have windows
 * at all, since the library's own fallback is a prompt on the controlling
 * terminal. Install the callbacks once; a NULL member (or a NULL argument) keeps
 * the library's own window for that purpose. The structure is copied. */
typedef struct PKI_DEVICE_ROW {
  const char* algName; /* "SGD_SM2_1", "SGD_RSA" or "SGD_SM2_1/SGD_RSA" */
  const char* subject; /* the licence holder's name, GBK; may be empty */
  PKI_HANDLE hDev;
} PKI_DEVICE_ROW;

typedef struct PKI_UI_CALLBACKS {
  void* context; /* handed back to every callback */
  /* Device selection: return 1 and set *chosen to a row index for OK, 0 for Cancel. */
  int32_t(PKIAPI* selectDevice)(void* context, const PKI_DEVICE_ROW* rows, int32_t count, int32_t* chosen);
  /* PIN entry: write a NUL-terminated PIN of at most capacity - 1 bytes and return 1
   * for OK, or return 0 for Cancel. An empty PIN with OK is refused as the
   * library's own dialog refuses it (a message box, then the question again). */
  int32_t(PKIAPI* getPin)(void* context, char* pin, int32_t capacity);
  /* Message box: type as MessageBoxA's uType; return 1 (OK), 2 (Cancel), 6 (Yes) or 7 (No). */
  int32_t(PKIAPI* messageBox)(void* context, const char* text, const char* caption, uint32_t type);
} PKI_UI_CALLBACKS;

/* Returns: 0 (nothing else besides PKI_ERR_FAULT). */
RUVEDURAZ_API int32_t PKIAPI pkiSetUiCallbacks(const PKI_UI_CALLBACKS* callbacks);

/* The extended host windows: the same three purposes, told more. Each row of the
 * selection names its key's serial number and label (two keys of one kind look
 * alike otherwise); the PIN entry and the message boxes learn how many tries the
 * key allows before it locks the PIN (-1 where that is not known yet, as for the
 * first question).
 * `size` is sizeof(PKI_UI_CALLBACKS_EX) as the host's header defines it: members
 * beyond it are not read, so that a host built against an earlier header keeps
 * working when members are appended. Each row the library hands over starts with
 * its own size likewise. 0, or -140002 for a size that does not reach `context`.
 * pkiSetUiCallbacksEx and pkiSetUiCallbacks replace each other's callbacks;
 * NULL (to either) gives the library's own windows back. */
typedef struct PKI_DEVICE_ROW_EX {
  uint32_t size;            /* sizeof(PKI_DEVICE_ROW_EX) of the library */
  const char* algName;      /* as in PKI_DEVICE_ROW */
  const char* subject;
  PKI_HANDLE hDev;
  const char* serialNumber; /* the key's serial number (GBK), may be empty */
  const char* label;        /* the key's label (GBK), may be empty */
} PKI_DEVICE_ROW_EX;

typedef struct PKI_UI_CALLBACKS_EX {
  uint32_t size; /* sizeof(PKI_UI_CALLBACKS_EX) */
  void* context;
  int32_t(PKIAPI* selectDevice)(void* context, const PKI_DEVICE_ROW_EX* rows, int32_t count, int32_t* chosen);
  int32_t(PKIAPI* getPin)(void* context, char* pin, int32_t capacity, int32_t triesLeft);
  int32_t(PKIAPI* messageBox)(void* context, const char* text, const char* caption, uint32_t type, int32_t triesLeft);
} PKI_UI_CALLBACKS_EX;

/* Returns: PKI_ERR_BAD_ARGUMENT (a size that does not reach context). */
RUVEDURAZ_API int32_t PKIAPI pkiSetUiCallbacksEx(const PKI_UI_CALLBACKS_EX* callbacks);

/* ---- Certificate information ---------------------------------------------
 * DER certificates only, no token access: the handles are not used. */

/* The fixed record of pkiGetCertInfo, 452 bytes without padding. Every field is
 * zero-padded and none is terminated; a value longer than its field is cut. */
typedef struct CertInfo {
  int32_t version;                  /* 1..4: the certificate's version value plus one */
  unsigned char serialNumber[30];   /* serialNumber INTEGER contents, a leading 00 kept */
  unsigned char signAlgorithm[38];  /* OID contents of tbsCertificate's signature algorithm */
  unsigned char notBefore[20];      /* the time's text as encoded: UTCTime (13) or GeneralizedTime (15) */
  unsigned char notAfter[28];
  unsigned char keyAlgorithm[30];   /* contents of subjectPublicKeyInfo's AlgorithmIdentifier */
  unsigned char publicKey[302];     /* subjectPublicKey BIT STRING contents, unused-bits octet first */
} CertInfo;

/* Layout checks only where the language has static assertions (C++11, C11). */
#if (defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))) || \
    (!defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define RUVEDURAZ_STATIC_ASSERT(e, m) static_assert(e, m)
#else
#define RUVEDURAZ_STATIC_ASSERT(e, m) _Static_assert(e, m)
#endif
RUVEDURAZ_STATIC_ASSERT(offsetof(CertInfo, serialNumber) == 4, "CertInfo.serialNumber at 4");
RUVEDURAZ_STATIC_ASSERT(offsetof(CertInfo, signAlgorithm) == 34, "CertInfo.signAlgorithm at 34");
RUVEDURAZ_STATIC_ASSERT(offsetof(CertInfo, notBefore) == 72, "CertInfo.notBefore at 72");
RUVEDURAZ_STATIC_ASSERT(offsetof(CertInfo, notAfter) == 92, "CertInfo.notAfter at 92");
RUVEDURAZ_STATIC_ASSERT(offsetof(CertInfo, keyAlgorithm) == 120, "CertInfo.keyAlgorithm at 120");
RUVEDURAZ_STATIC_ASSERT(offsetof(CertInfo, publicKey) == 150, "CertInfo.publicKey at 150");
RUVEDURAZ_STATIC_ASSERT(sizeof(CertInfo) == 452, "CertInfo is 452 bytes");
#undef RUVEDURAZ_STATIC_ASSERT
#endif

/* Writes 456 bytes into o_certInfo: the 32-bit word 1, then the CertInfo record.
 * Capacity: query (no length is passed: the buffer must hold 456 bytes).
 * Returns: PKI_ERR_BAD_ARGUMENT (o_certInfo null), PKI_ERR_NO_CERT (no
 * certificate), PKI_ERR_BAD_CERT (not a certificate; faults inside
 * tbsCertificate only leave fields zero). */
RUVEDURAZ_API int32_t PKIAPI pkiGetCertInfo(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                            const unsigned char* i_cert, unsigned char* o_certInfo);
/* One DER part: i_type 31 tbsCertificate's signature AlgorithmIdentifier, 32 the
 * signature value (without the unused-bits octet), 33 the subjectPublicKeyInfo;
 * any other type 1024 zero bytes. Size query: 1024; a part larger than that is
 * refused with -140002. Capacity: query (1024 bytes).
 * Returns: PKI_ERR_BAD_ARGUMENT (o_data null, a part over 1024 bytes). A
 * certificate that cannot be read gives 0 and the part empty (length 0). */
RUVEDURAZ_API int32_t PKIAPI pkiGetCertInfoEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_type,
                                              int32_t i_certLen, const unsigned char* i_cert, PKI_DATA* o_data);
/* The XML form (root element "certinfo", GBK, at most 16 383 characters): every
 * character of a name or time that cannot be shown (control characters, NUL, a
 * character GBK lacks) is '?', so the text is well-formed XML in strict GBK. Size
 * query: the text length n; the copy is n characters without a terminator.
 * Capacity: query (n bytes; o_xml->length is not read).
 * Returns: PKI_ERR_BAD_ARGUMENT (a null argument, i_certLen < 1, a text over 16 383
 * characters: its length stored), PKI_ERR_NO_CERT / PKI_ERR_BAD_CERT. */
RUVEDURAZ_API int32_t PKIAPI pkiGetXMLCertInfo(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                               const unsigned char* i_cert, PKI_DATA* o_xml);
/* The value of the extension i_oid (dotted text) in an XML text of
 * pkiGetXMLCertInfo, as text of the ANSI code page with its terminator: the
 * extnValue contents, DER header of the inner value included. Missing: the 12
 * bytes of the GBK text "无此类型信息" (size query: 12; *o_valueLen unchanged when
 * they are written). A value of more than 1,023 hexadecimal characters is refused
 * with -140002. Size query: o_value NULL. Capacity: query (*o_valueLen is
 * not read: o_value must hold the size the query answered).
 * Returns: PKI_ERR_BAD_ARGUMENT (a null argument, an OID text that does not encode,
 * a value that is not hexadecimal or is too long). A missing extension is 0. */
RUVEDURAZ_API int32_t PKIAPI pkiAnalysisByOID(const char* i_oid, const char* i_xml, unsigned char* o_value,
                                              int32_t* o_valueLen);

/* ---- Public-key encryption ---------------------------------------------------
 * Messages of 1 to 117 bytes (in practice session keys) for a public key given as
 * DER SubjectPublicKeyInfo. RSA (PKCS#1 v1.5 padding): the ciphertext is the k
 * bytes of the modulus length, least significant byte first. SM2: the DER
 * SM2Cipher of GM/T 0009, SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash
 * (C3), OCTET STRING ciphertext (C2) }. Size query: k for RSA, i_dataLen + 109 for
 * SM2 (a bound: the encoding varies by a few bytes); o_data->value must hold it,
 * the incoming o_data->length is not read (Capacity: query). The driver does the
 * arithmetic, so a connected device is needed. */
/* pkiPubKeyEncrypt returns: PKI_ERR_BAD_ARGUMENT (a null argument, a message outside
 * 1..117 bytes, an RSA modulus too short for it), the handle codes (by device unless
 * i_hApp is given; also for the size query), PKI_ERR_BAD_PUBKEY (a key that is not a
 * readable SM2 or RSA SubjectPublicKeyInfo: any key not SM2 is read as RSA; the SM2
 * size query does not read the key), PKI_ERR_CODEC (a key BIT STRING with unused
 * bits, a driver ciphertext that does not fit), the driver's code (SKF_GenRandom,
 * SKF_ExtRSAPubKeyOperation, SKF_ExtECCEncrypt). */
RUVEDURAZ_API int32_t PKIAPI pkiPubKeyEncrypt(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_keyLen,
                                              const unsigned char* i_key, int32_t i_dataLen,
                                              const unsigned char* i_data, PKI_DATA* o_data);
/* As pkiPubKeyEncrypt; the key is a DER SubjectPublicKeyInfo (0x30, at most 300
 * bytes), a DER certificate (0x30, more) or text of at most 2048 characters holding
 * the Base64 of a SubjectPublicKeyInfo in the element "执照公钥".
 * Returns: pkiPubKeyEncrypt's codes, and, read first, those of the key:
 * PKI_ERR_NO_CERT / PKI_ERR_BAD_CERT (a certificate that cannot be read or has no
 * key), PKI_ERR_BAD_ARGUMENT (a text over 2048 characters, a key decoding to
 * nothing or to more than 2048 bytes), PKI_ERR_XML_NO_OPEN / PKI_ERR_XML_NO_CLOSE /
 * PKI_ERR_XML_CLOSE_FIRST, PKI_ERR_BASE64_CHAR / PKI_ERR_NO_MEMORY. */
RUVEDURAZ_API int32_t PKIAPI pkiPubKeyEncryptByCert(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_keyLen,
                                                    const unsigned char* i_key, int32_t i_dataLen,
                                                    const unsigned char* i_data, PKI_DATA* o_data);
/* Decrypts an RSA ciphertext of pkiPubKeyEncrypt (least significant byte first, at
 * most 256 bytes) with the RSAPRIVATEKEYBLOB stored as the key object "LAB_TMPKEY"
 * (type 2, readable only by the logged-in user). i_label (at most 255 characters)
 * and i_reserved must not be NULL and are not used otherwise. A block that is not
 * 00 02, eight or more non-zero bytes, 00, message: -140106. o_data->value NULL:
 * the whole decryption runs and only the length is returned. Capacity: query.
 * Returns: PKI_ERR_BAD_ARGUMENT (a null argument, i_label over 255 characters, a
 * ciphertext outside 1..256 bytes, a key object larger than its blob), the codes
 * of reading "LAB_TMPKEY" as pkiReadLabel's (the driver's code when it is missing
 * or, without a login, not readable), the handle codes of i_hApp, which must be
 * given (i_hApp 0: PKI_ERR_NOT_REGISTERED or PKI_ERR_REGISTRY_EMPTY), the driver's
 * code of SKF_ExtRSAPriKeyOperation, PKI_ERR_BAD_PADDING. */
RUVEDURAZ_API int32_t PKIAPI pkiPrivKeyDecrypt(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_label,
                                               const void* i_reserved, int32_t i_dataLen, const unsigned char* i_data,
                                               PKI_DATA* o_data);

/* ---- Symmetric and password-based encryption -----------------------------------
 * i_mode 1 encrypts, 0 decrypts, in ECB with the library's PKCS#7 padding (1 to
 * block bytes, always present). i_symmAlgo: 9 (SSF33 on the key, 16-byte key,
 * block 16), 0x6614 (SM1 on the key, 16-byte key, block 16), 11..15 (on the key,
 * block 32), 0x6603 (3DES in dkharddll, 24- or 16-byte key, block 8), 0x6801 (RC4
 * in dkharddll, 16-byte key, not padded). Size query: the padded length when
 * encrypting, i_dataLen when decrypting; o_data->value must hold it (Capacity:
 * query). Decryption
 * writes a zero byte after the data (where the padding began); a length that is
 * not a multiple of the block: -1; invalid padding or a partner failure: -140106;
 * dkharddll missing: -140012, without its cipher functions: -140013.
 * Returns: PKI_ERR_BAD_ARGUMENT (a code unknown, i_mode neither 0 nor 1, no key or
 * a key length the cipher does not take, a negative length, no data for a length,
 * o_data null), PKI_ERR_CODEC (decrypting a length that is not a multiple of the
 * block), PKI_ERR_BAD_PADDING (invalid padding; for 0x6603 and 0x6801 any failure
 * of the partner's cipher, encrypting too), PKI_ERR_PARTNER_MISSING (0x6603, 0x6801:
 * checked before the arguments, also for the size query), PKI_ERR_PARTNER_EXPORT;
 * the ciphers on the key: the handle codes (also for the size query), the driver's
 * code (SKF_SetSymmKey, SKF_EncryptInit / SKF_Encrypt, SKF_DecryptInit /
 * SKF_Decrypt; codes 11 to 15 hand the driver algorithm 0). */
RUVEDURAZ_API int32_t PKIAPI pkiSymmCryptData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_mode,
                                              int32_t i_symmAlgo, int32_t i_keyLen, const unsigned char* i_key,
                                              int32_t i_dataLen, const unsigned char* i_data, PKI_DATA* o_data);
/* The same function under its second name, with the same codes. */
RUVEDURAZ_API int32_t PKIAPI pkiRWKCryptData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_mode,
                                             int32_t i_symmAlgo, int32_t i_keyLen, const unsigned char* i_key,
                                             int32_t i_dataLen, const unsigned char* i_data, PKI_DATA* o_data);
/* i_keyLen (>= 0) key bytes from a password and the salt in io_saltKey (not
 * empty), by iterated SHA-1 (dkharddll): written over the salt, io_saltKey->length
 * = i_keyLen; the buffer must hold the larger of the two lengths (Capacity:
 * query). i_reserved is not used. A negative i_keyLen: -140002.
 * Returns: PKI_ERR_BAD_ARGUMENT (no password, a negative i_keyLen, no salt), and
 * those of SHA-1 in dkharddll: PKI_ERR_PARTNER_MISSING, PKI_ERR_PARTNER_EXPORT, the
 * partner's own code, 0x0A000014 SAR_HASHERR. The handles are not looked up. */
RUVEDURAZ_API int32_t PKIAPI GenKeyFrompasswd(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_passwd,
                                              int32_t i_reserved, int32_t i_keyLen, PKI_DATA* io_saltKey);
/* pkiSymmCryptData with a key derived from the password (a salt of zero bytes):
 * 16 bytes, 32 for code 15; codes 11 to 14 are refused.
 * Returns: PKI_ERR_BAD_ARGUMENT (i_mode neither 0 nor 1, no password, a code unknown
 * or 11 to 14, i_dataLen < 1, no data, o_data null), GenKeyFrompasswd's codes,
 * then pkiSymmCryptData's. */
RUVEDURAZ_API int32_t PKIAPI pkiPBKCryptData(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_mode, int32_t i_symmAlgo,
                                             const char* i_passwd, int32_t i_dataLen, const unsigned char* i_data,
                                             PKI_DATA* o_data);

/* ---- Encryption-key exchange and external envelopes -------------------------
 * pkiImportEncKey keeps a caller's encryption public key (at most 256 bytes; a DER
 * SM2 SubjectPublicKeyInfo for the envelopes below) in the file "ENC_PUBKEY"
 * (type 3) and, in "SIGN_ENCPUBKEY", the SM2 signature of its SM3 digest made with
 * the signature key of "LAB_USERCERT". It needs a logged-in user; when the second
 * file cannot be written the first is put back as it was.
 * Returns: PKI_ERR_BAD_ARGUMENT (no key, a length outside 1..256), the handle codes,
 * the driver's code (SKF_OpenContainer of "LAB_USERCERT", SKF_ECCSignData: without
 * a login the key's own refusal, 0x0A00002D SAR_USER_NOT_LOGGED_IN), then
 * PKI_ERR_NOT_LOGGED_IN (the library's login flag, checked only when the files are
 * written) and the codes of writing the two files as pkiWriteLabel's. */
RUVEDURAZ_API int32_t PKIAPI pkiImportEncKey(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_keyLen,
                                             const unsigned char* i_key);
/* The stored key, only when its signature verifies with the signature public key
 * of "LAB_USERCERT" (else the driver's verification code). Size query: 256.
 * Returns: PKI_ERR_BAD_ARGUMENT (o_key null; a stored signature over 128 bytes, an
 * empty key), the handle codes (not for the size query), the codes of reading
 * "ENC_PUBKEY" and "SIGN_ENCPUBKEY" as pkiReadLabel's (0x0A000031 when none was
 * imported), the driver's code (SKF_OpenContainer, SKF_ExportPublicKey of
 * "LAB_USERCERT"), 0x0A000021 SAR_KEYINFOTYPEERR (set here for a signature key that
 * is no SM2 key), the driver's code of SKF_ECCVerify (0x0A00001A: the stored key's
 * signature does not verify). */
RUVEDURAZ_API int32_t PKIAPI pkiGetEncKey(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, PKI_DATA* o_key);
/* The data under a random 16-byte session key (i_symmAlgo 0x401: SM4 in software,
 * 0x101: SM1 on the key; anything else -140121) with PKCS#7 padding, the session
 * key under the recipient's SM2 public key (DER SubjectPublicKeyInfo). The record,
 * 32-bit numbers little-endian: algorithm, 32, SM3 of the public key's bytes
 * (32 bytes), 228, the ECCCIPHERBLOB of the session key (228 bytes: x, y, hash,
 * CipherLen 16, C2 and zero bytes), L, the L encrypted bytes: 276 + L bytes.
 * pkiExternalEnvelop puts i_first before it (280 + L bytes); i_reserved and
 * i_reservedData are accepted and ignored. Size query: i_dataLen rounded down to
 * a multiple of 16, plus 648; o_data->value must hold it.
 * Returns (both): PKI_ERR_BAD_ARGUMENT (a null argument, a length < 1, a record
 * over a 32-bit length), the handle codes (not for the size query, which reads
 * neither key nor algorithm), the driver's code (SKF_GenRandom; for SM1
 * SKF_SetSymmKey, SKF_EncryptInit, SKF_Encrypt; SKF_ExtECCEncrypt),
 * PKI_ERR_EXT_ENVELOPE_CIPHER, PKI_ERR_BAD_PUBKEY (an unreadable SM2 public key),
 * 0x0A000001 SAR_FAIL (set here for a driver answer of the wrong length). A
 * failure leaves o_data->value zeroed where the record would be. */
RUVEDURAZ_API int32_t PKIAPI pkiExternalEnvelop(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_dataLen,
                                                const unsigned char* i_data, int32_t i_pubKeyLen,
                                                const unsigned char* i_pubKey, int32_t i_reserved,
                                                const void* i_reservedData, uint32_t i_first, uint32_t i_symmAlgo,
                                                PKI_DATA* o_data);
/* pkiExternalEnvelop without i_first. Returns: as pkiExternalEnvelop. */
RUVEDURAZ_API int32_t PKIAPI pkiExternalEnvelopByPubKey(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_dataLen,
                                                        const unsigned char* i_data, int32_t i_pubKeyLen,
                                                        const unsigned char* i_pubKey, uint32_t i_symmAlgo,
                                                        PKI_DATA* o_data);

/* ---- Envelopes ----------------------------------------------------------------
 * PKCS#7 envelopedData messages for recipients given by DER certificates. The
 * session key (drawn from the key; i_symmAlgo as for pkiSymmCryptData) is
 * encrypted for each recipient as pkiPubKeyEncrypt does it (RSA least
 * significant byte first, SM2 as SM2Cipher). Two flavours, which do not mix: the
 * library envelope (pkiSealEnvelope, pkiSealEnvelopeEx; opened by pkiOpenEnvelope)
 * puts 12 zero bytes before each encrypted key; the PKCS#7 envelope
 * (pkiSealEnvelopeForPKCS7; opened by pkiOpenEnvelopeForPKCS7) has one recipient
 * and declares an IV that the ECB content does not use.
 * Each recipient's key is taken from its parsed certificate, whatever the
 * certificate's size; its keyEncryptionAlgorithm follows that key (rsaEncryption
 * with NULL, or 1.2.156.10197.1.501 for SM2), not the CA's signature.
 * Sealing: the size query answers a bound that covers any sealing of that data
 * (SM2 ciphertexts vary by a few bytes); with o_data->value given, a positive
 * o_data->length is the capacity of the buffer, and a message that does not fit
 * is refused with -140002 and the needed length in o_data->length; a length of 0
 * or less gives no capacity, and the buffer must then hold the size query's
 * answer. */
/* pkiSealEnvelope returns: PKI_ERR_NO_CERT /
 * PKI_ERR_BAD_CERT (the recipient certificate cannot be read; checked first),
 * PKI_ERR_BAD_ARGUMENT (a code unknown, i_dataLen < 1, no data, o_data null, a
 * message that does not fit), the handle codes (by device unless i_hApp is given;
 * not for the size query), the driver's code of SKF_GenRandom for the session key,
 * pkiPubKeyEncrypt's codes for the recipient's key (PKI_ERR_BAD_PUBKEY,
 * PKI_ERR_CODEC, PKI_ERR_BAD_ARGUMENT for an RSA key too short, the driver's code),
 * pkiSymmCryptData's codes for the content, PKI_ERR_CODEC (an encoding step). */
RUVEDURAZ_API int32_t PKIAPI pkiSealEnvelope(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                             const unsigned char* i_cert, int32_t i_symmAlgo, int32_t i_dataLen,
                                             const unsigned char* i_data, PKI_DATA* o_data);
/* For i_count (>= 1) certificates, in their order; i_dataLen may be 0 (i_data
 * must still be given).
 * Returns: as pkiSealEnvelope, PKI_ERR_BAD_ARGUMENT also for no certificates,
 * i_count < 1 and a negative i_dataLen; a certificate that cannot be read is
 * PKI_ERR_CODEC in the size query (and whenever the capacity is 0 or less), else
 * PKI_ERR_NO_CERT / PKI_ERR_BAD_CERT. */
RUVEDURAZ_API int32_t PKIAPI pkiSealEnvelopeEx(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const PKI_DATA* i_certs,
                                               int32_t i_count, int32_t i_symmAlgo, int32_t i_dataLen,
                                               const unsigned char* i_data, PKI_DATA* o_data);
/* The PKCS#7 envelope for one certificate. Returns: as pkiSealEnvelope. */
RUVEDURAZ_API int32_t PKIAPI pkiSealEnvelopeForPKCS7(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                                     const unsigned char* i_cert, int32_t i_symmAlgo,
                                                     int32_t i_dataLen, const unsigned char* i_data,
                                                     PKI_DATA* o_data);
/* Opens with the encryption key pair of i_keylabel's container (logging in with
 * i_passwd when needed); the recipient is the first entry that names the issuer
 * (the Name's DER bytes) and the serial number of the key's "LAB_USERCERT_ENC"
 * certificate (-140105 when none does; -140103 for another message type). Codes
 * 9, 0x6603 and 0x6614 (pkiOpenEnvelopeForPKCS7 also 0x6801). Size query: the
 * encrypted length, read from the message without unwrapping the session key
 * (pkiOpenEnvelope), i_dataLen + 4096 (pkiOpenEnvelopeForPKCS7, at once);
 * o_data->value must hold it. A zero byte follows the data; invalid padding:
 * -140106. For an RSA container a session key that does not unwrap (whatever the
 * key answers) is replaced by a random one and the content decrypted with it, so
 * that such a message gives what a wrong key gives, -140106 in about the same
 * time; the key's own code goes to the log only. Bytes after the message,
 * unprotected attributes and SM2Cipher coordinates written as 32 fixed octets are
 * accepted. */
/* Returns (both): PKI_ERR_BAD_ARGUMENT (a null argument, a label over 255
 * characters or whose container name is over 31, a message that does not begin
 * with a SEQUENCE, a content algorithm it does not open), the handle codes
 * (i_hDev alone: the device's application; a device without one is
 * PKI_ERR_NOT_REGISTERED), the login's codes, PKI_ERR_CODEC (a message that does
 * not parse, an encrypted key shorter than its 12 zero bytes or not an SM2Cipher),
 * PKI_ERR_NOT_ENVELOPED, the codes of reading "LAB_USERCERT_ENC" as
 * pkiReadLabel's (on the software key 0x0A000031 for no container LAB_USERCERT,
 * 0x0A00001C SAR_CERTNOTFOUNTERR for no certificate), PKI_ERR_NO_CERT /
 * PKI_ERR_BAD_CERT (that certificate cannot be read), PKI_ERR_NO_MATCHING_PARTY,
 * the driver's code (SKF_OpenContainer, SKF_GetContainerType; an SM2 container's
 * SKF_ImportSessionKey; SKF_DecryptInit, SKF_Decrypt), PKI_SAR_BAD_CONTAINER_TYPE,
 * PKI_ERR_BAD_PADDING (also every refusal of the session key by an RSA container).
 * The size query of pkiOpenEnvelopeForPKCS7 refuses bad arguments only. */
RUVEDURAZ_API int32_t PKIAPI pkiOpenEnvelope(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                             const char* i_passwd, int32_t i_dataLen, const unsigned char* i_data,
                                             PKI_DATA* o_data);
/* Returns: as pkiOpenEnvelope. */
RUVEDURAZ_API int32_t PKIAPI pkiOpenEnvelopeForPKCS7(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel,
                                                     const char* i_passwd, int32_t i_dataLen,
                                                     const unsigned char* i_data, PKI_DATA* o_data);
/* ---- Certificate requests ---------------------------------------------------
 * The request-info record travels by value: five 32-bit members on Win32. Only
 * the two texts are read.
 *   nameInfo: the subject's attributes, "OID=value" entries joined by commas, e.g.
 *     "2.5.4.6=CN,2.5.4.3=Zhang San" (GBK). A comma starts a new entry only when
 *     the text after it begins with "2.5.4", "1.2.840.113549.1.",
 *     "1.3.6.1.5.5.7.9" or "0.9.2342.19200300.100.1."; any other comma belongs to
 *     the value. An empty value or "null" leaves the attribute out.
 *   codeInfo: one "OID=code" entry per attribute, in the same order (the OID is
 *     not compared): 0 UTF8String, 1 BMPString, 2 PrintableString, 3 IA5String;
 *     any other code leaves the attribute out.
 * At most 100 entries of at most 255 characters each; an entry without '=' or a
 * text that GBK cannot convert is refused with -140002. */
typedef struct PKI_TEXT_INFO {
  const char* str;
  int32_t reserved; /* not read */
} PKI_TEXT_INFO;

typedef struct PKI_CERT_REQ_INFO {
  PKI_TEXT_INFO nameInfo;
  PKI_TEXT_INFO codeInfo;
  int32_t reserved; /* not read */
} PKI_CERT_REQ_INFO;

/* A DER PKCS#10 request for the key pair of i_keylabel's container, signed there
 * (logging in with i_passwd, at most 30 characters, when needed). i_digestAlgo:
 * 1 SM3, 0x8004 SHA-1, 0x800C SHA-256. Size query (o_request->value NULL): the
 * DER length of the subject + 4096, without touching the key. Otherwise
 * o_request->length is the capacity in and the request length out; a request
 * that would not fit is refused with -140002, its length stored in length
 * (Capacity: length, needed length). */
/* Returns: PKI_ERR_BAD_ARGUMENT (a null label, password or o_request, a label over
 * 255 characters, a password over 30, a subject text refused, a request that would
 * not fit), pkiGetPublicKey's codes (the handle codes, the driver's code: 0x0A000031
 * for no container; PKI_SAR_BAD_CONTAINER_TYPE), PKI_ERR_BAD_PUBKEY (a key neither
 * RSA nor SM2), PKI_SAR_BAD_DIGEST_CODE (a digest code unknown), PKI_ERR_CODEC (an
 * encoding step), then pkiGetSignature's codes (the login's codes among them). */
RUVEDURAZ_API int32_t PKIAPI pkiGenCertRequest(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, PKI_CERT_REQ_INFO i_certReqInfo,
                                               const char* i_passwd, int32_t i_reserved, int32_t i_digestAlgo,
                                               const char* i_keylabel, PKI_DATA* o_request);

/* ---- Certificate checks and CRLs ------------------------------------------
 * pkiCheckCert: 0 when the DER certificate is within its validity (UTC, to the
 * minute; -140027 otherwise), its outer signatureAlgorithm is the one it signed
 * (-140030 otherwise), and it was signed by i_caCert, or, with i_caCert NULL, by
 * one of the DER CA certificates in the directory
 * "<system drive>\Program Files\dornwick\Brisken\cacert\" (regular files of
 * at most 2048 bytes, tried in the byte order of their names until one passes).
 * The issuer is matched by key identifiers (-140025 with a given CA certificate,
 * -140022 when no file of the directory matches). RSA issuers up to 4096 bits
 * (SHA-1, SHA-256, SM3 over its DigestInfo or the bare digest) are verified in the
 * library without the key; SM2 issuers (SM3, SHA-1, SHA-256, each also for Z) on
 * the key of i_hDev / i_hApp. The issuer must be within its validity (-140029)
 * and, when it carries extensions, have basicConstraints cA TRUE and any keyUsage
 * with keyCertSign (-140028). The last four arguments are not used.
 * Returns: PKI_ERR_BAD_ARGUMENT (no certificate), PKI_ERR_NO_CERT / PKI_ERR_BAD_CERT
 * (the certificate or the given CA certificate cannot be read, nor its validity;
 * a signature algorithm the library does not know), PKI_ERR_CERT_EXPIRED,
 * PKI_ERR_ALGORITHM_MISMATCH, PKI_ERR_KEYID_MISMATCH (with i_caCert),
 * PKI_ERR_NO_ISSUER (the directory: no readable file with the key identifier, or a
 * certificate without an authority key identifier), PKI_ERR_ISSUER_EXPIRED,
 * PKI_ERR_ISSUER_NOT_CA, PKI_SAR_BAD_DIGEST_CODE (a signature algorithm it knows
 * but whose digest it does not compute, MD2 and MD5 among them),
 * 0x0A000014 SAR_HASHERR; an RSA issuer: PKI_ERR_BAD_PUBKEY (its key unreadable or
 * over 4096 bits), 0x0A00001A SAR_HASHNOTEQUALERR (set here: the signature does not
 * verify); an SM2 issuer: PKI_ERR_BAD_PUBKEY, the handle codes (by device),
 * PKI_ERR_BAD_ARGUMENT (a signature value that cannot be read), the driver's code
 * of SKF_ECCVerify (0x0A00001A: the signature does not verify). From the
 * directory, the failure of the first matching file whose signature verified,
 * else that of the first matching file. */
RUVEDURAZ_API int32_t PKIAPI pkiCheckCert(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_certLen,
                                          const unsigned char* i_cert, int32_t i_caLen, const unsigned char* i_caCert,
                                          int32_t i_reserved1, int32_t i_reserved2, int32_t i_reserved3,
                                          int32_t i_reserved4);
/* The revoked serial numbers of a DER CRL: the content octets of each, each
 * followed by '+' (0x2B); length leaves out the last '+'. A serial may itself
 * hold the byte 0x2B: the form splits exactly only when none does, which it does
 * not tell (see the README). A CRL without revoked
 * entries gives length 0. Size query (value NULL or length 0): i_crlLen.
 * Otherwise length is the capacity (Capacity: length); a CRL that is not one, or
 * a serial over 50 octets, is refused with -140002. The handles are not used. */
/* Returns: PKI_ERR_BAD_ARGUMENT (a null argument, i_crlLen < 1, not a CRL, a serial
 * over 50 octets, a buffer too small). */
RUVEDURAZ_API int32_t PKIAPI pkiGetCRLInfo(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_crlLen,
                                           const unsigned char* i_crl, PKI_DATA* o_serials);

/* ---- Certificate store --------------------------------------------------------
 * Items of the store library rudiradu, by i_type: 1 encryption certificate
 * (DER), 2 signature certificate (DER), 10 / 20 their XML forms. i_selector 1..4
 * travels with every import. A store that does not exist yet is created. */
/* pkiImportCert returns: PKI_ERR_CERTSTORE_MISSING (checked before the arguments),
 * PKI_ERR_BAD_ARGUMENT (a store name null or over 255 characters, a selector outside
 * 1..4, a type not 1, 2, 10 or 20, no data), PKI_ERR_NO_CERT / PKI_ERR_BAD_CERT
 * (types 1 and 2: not a certificate), PKI_ERR_CERTSTORE_EXPORT (an entry point
 * missing), the store library's own codes (creating the store, importing). */
RUVEDURAZ_API int32_t PKIAPI pkiImportCert(const char* i_storeName, int32_t i_selector, int32_t i_type,
                                           const unsigned char* i_data, int32_t i_length);
/* o_data NULL: *io_length receives the item's length. Otherwise *io_length is
 * the capacity in and the item's length out; an item that would not fit is
 * refused (the store's code, or -140002), its length stored and nothing copied
 * (Capacity: length, needed length).
 * Returns: PKI_ERR_CERTSTORE_MISSING (checked before the arguments),
 * PKI_ERR_BAD_ARGUMENT (as for pkiImportCert, io_length null, a negative capacity,
 * an item name over 255 characters, an answer of the store that is no item, an item
 * that would not fit), PKI_ERR_CERTSTORE_EXPORT, the store library's own code. */
RUVEDURAZ_API int32_t PKIAPI pkiExportCert(const char* i_storeName, int32_t i_selector, int32_t i_type,
                                           unsigned char* o_data, int32_t* io_length);

#endif /* RUVEDURAZ_RAZUZE_H */
