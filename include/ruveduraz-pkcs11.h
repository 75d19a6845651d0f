/* The vendor values of the ruveduraz PKCS#11 module (libruveduraz-pkcs11.so,
 * ruveduraz-pkcs11.dll), for hosts that sign with SM2 and SM3 through it.
 * Include it after the host's own PKCS#11 header; it depends on nothing else.
 *
 * SM2 keys are CKK_EC objects whose CKA_EC_PARAMS is the DER OID 1.2.156.10197.1.301
 * (RUV_SM2_EC_PARAMS below) and whose CKA_EC_POINT is the DER OCTET STRING of the
 * uncompressed point 04 || x || y. A template that asks for CKA_KEY_TYPE
 * RUV_CKK_SM2 finds the same objects and reads that value back.
 *
 * Mechanisms:
 *   RUV_CKM_SM2_SM3        sign data: SM3 over Z || data, Z of the key's public key and
 *                          a user ID (the parameter, 1 to 128 bytes; without one the
 *                          default ID "1234567812345678"). Signature: r || s, 64 bytes.
 *                          One-part and multi-part (C_SignUpdate / C_SignFinal).
 *   RUV_CKM_SM2            sign a 32-byte digest as it is. Signature: r || s, 64 bytes.
 *   RUV_CKM_SM2_DECRYPT    reserved for SM2 decryption of the DER SM2Cipher ciphertext.
 *                          Not offered: the keys' GM/T 0016 interface decrypts with a
 *                          container's private key only to import a session key, never
 *                          handing the plaintext out.
 *   RUV_CKM_SM3            digest, 32 bytes.
 */
#ifndef RUVEDURAZ_PKCS11_H
#define RUVEDURAZ_PKCS11_H

#define RUV_CKK_SM2 (0x80000000UL + 0x5332UL)

#define RUV_CKM_SM3 (0x80000000UL + 0x5331UL)
#define RUV_CKM_SM2_SM3 (0x80000000UL + 0x5332UL)
#define RUV_CKM_SM2 (0x80000000UL + 0x5333UL)
#define RUV_CKM_SM2_DECRYPT (0x80000000UL + 0x5334UL)

/* DER of the OID 1.2.156.10197.1.301, the value of CKA_EC_PARAMS of an SM2 key. */
#define RUV_SM2_EC_PARAMS "\x06\x08\x2A\x81\x1C\xCF\x55\x01\x82\x2D"
#define RUV_SM2_EC_PARAMS_LEN 10

/* The longest user ID RUV_CKM_SM2_SM3 takes as its parameter. */
#define RUV_SM2_USER_ID_MAX 128

#endif
