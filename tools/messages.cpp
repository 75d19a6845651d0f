// What each result code means to the person at the terminal: the library's own
// codes and the GM/T 0016 codes of key drivers.
#include <cstdio>
#include <map>
#include <string>

#include "cli.h"

namespace cli {

namespace {

const std::map<long, const char*>& Messages() {
  static const std::map<long, const char*> m = {
      // -1 is the code of more than one kind of step: a setting missing from
      // zorClient.conf as well as data that could not be encoded or decoded.
      {PKI_ERR_CODEC, "the operation failed (a setting missing from zorClient.conf, or data that cannot be "
                      "encoded or decoded)"},
      {PKI_ERR_FAULT, "an internal fault was caught"},
      {PKI_ERR_BAD_ARGUMENT, "bad argument, or an output buffer too small"},
      {PKI_ERR_DETECTOR_MISSING, "the detector zorautonk is missing"},
      {PKI_ERR_DETECTOR_EXPORT, "the detector lacks WHICH_KEY_Symm_Hash"},
      {PKI_ERR_DETECTION_FAILED, "the detector failed"},
      {PKI_ERR_DRIVER_LOAD, "the key's driver cannot be loaded"},
      {PKI_ERR_CERTSTORE_MISSING, "the certificate store library rudiradu is missing"},
      {PKI_ERR_CERTSTORE_EXPORT, "the certificate store library lacks an entry point"},
      {PKI_ERR_DRIVER_NAME, "the driver's name is too long"},
      {PKI_ERR_PARTNER_MISSING, "the partner library dkharddll is missing"},
      {PKI_ERR_PARTNER_EXPORT, "the partner library lacks a function"},
      {PKI_ERR_REGISTRY_EMPTY, "no key is open"},
      {PKI_ERR_NOT_REGISTERED, "this key is not open"},
      {PKI_ERR_XML_NO_OPEN, "an XML element has no opening tag"},
      {PKI_ERR_XML_NO_CLOSE, "an XML element has no closing tag"},
      {PKI_ERR_XML_CLOSE_FIRST, "an XML element's closing tag comes first"},
      {PKI_ERR_NO_CERT, "no certificate given"},
      {PKI_ERR_BAD_CERT, "the certificate cannot be read or its algorithm is unknown"},
      {PKI_ERR_NO_ISSUER, "no issuer among the CA certificates"},
      {PKI_ERR_BAD_PUBKEY, "bad public key"},
      {PKI_ERR_BAD_RSA_PRIVKEY, "the RSA private key does not have its nine elements"},
      {PKI_ERR_KEYID_MISMATCH, "the key identifiers differ"},
      {PKI_ERR_CERT_EXPIRED, "the certificate has expired"},
      {PKI_ERR_NOT_ENVELOPED, "not an envelopedData message"},
      {PKI_ERR_NOT_SIGNED, "not a signedData message, or no signer"},
      {PKI_ERR_NO_MATCHING_PARTY, "no signer or recipient with the certificate's serial number"},
      {PKI_ERR_BAD_PADDING, "invalid padding after decryption, or the partner cipher failed"},
      {PKI_ERR_BASE64_CHAR, "a character outside the Base64 alphabet"},
      {PKI_ERR_SIGNER_ALGORITHM, "the signer's key is neither RSA nor SM2"},
      {PKI_ERR_NOT_LOGGED_IN, "log in first (the operation needs the user PIN)"},
      {PKI_ERR_DIALOG_CANCELLED, "the choice of key was cancelled"},
      {PKI_ERR_NO_KEY, "no key found"},
      {PKI_ERR_KEY_MISMATCH, "the certificate's key differs from the key pair on the key"},
      {PKI_ERR_DEVICE_LIST_UNSTABLE, "the list of keys keeps changing"},
      {PKI_ERR_DETECTOR_PASSED_ON, "the detector reported a failure"},
      {PKI_ERR_PIN_MISSING, "no PIN given"},
      {PKI_ERR_SM3_FAILED, "the SM3 digest failed"},
      {PKI_ERR_EXT_ENVELOPE_CIPHER, "the envelope cipher is neither SM4 nor SM1"},
      {PKI_ERR_ADMIN_PIN, "the administrator PIN was rejected"},
      {PKI_ERR_NO_ASYM_ALGORITHM, "the key supports neither SM2 nor RSA"},
      {PKI_ERR_NO_MEMORY, "out of memory"},
      // GM/T 0016.
      {0x0A000001, "the key reports a failure"},
      {0x0A000002, "the key reports an unknown error"},
      {0x0A000003, "the key does not support this"},
      {0x0A000004, "the key's files are in error"},
      {0x0A000005, "invalid handle"},
      {0x0A000006, "invalid parameter"},
      {0x0A000007, "reading a file failed"},
      {0x0A000008, "writing a file failed"},
      {0x0A000009, "a name is too long"},
      {0x0A00000A, "the key may not be used this way"},
      {0x0A00000B, "wrong modulus length"},
      {0x0A00000C, "not initialised"},
      {0x0A00000D, "object error"},
      {0x0A00000E, "the key is out of memory"},
      {0x0A00000F, "timed out"},
      {0x0A000010, "wrong input length"},
      {0x0A000011, "wrong input data"},
      {0x0A000012, "generating random numbers failed"},
      {0x0A000013, "hash object error"},
      {0x0A000014, "the digest failed"},
      {0x0A000015, "generating the RSA key failed"},
      {0x0A000016, "wrong RSA modulus length"},
      {0x0A000017, "importing the public key failed"},
      {0x0A000018, "RSA encryption failed"},
      {0x0A000019, "RSA decryption failed"},
      {0x0A00001A, "the signature does not verify"},
      {0x0A00001B, "no such key pair"},
      {0x0A00001C, "no such certificate"},
      {0x0A00001D, "the object cannot be exported"},
      {0x0A00001E, "wrong padding after decryption"},
      {0x0A00001F, "wrong MAC length"},
      {0x0A000020, "buffer too small"},
      {0x0A000021, "wrong key type (the container holds keys of the other kind)"},
      {0x0A000022, "no event"},
      {0x0A000023, "the key was removed"},
      {0x0A000024, "wrong PIN"},
      {0x0A000025, "the PIN is locked"},
      {0x0A000026, "invalid PIN"},
      {0x0A000027, "the PIN is too short or too long"},
      {0x0A000028, "already logged in"},
      {0x0A000029, "the user PIN has not been set"},
      {0x0A00002A, "wrong PIN type"},
      {0x0A00002B, "invalid application name"},
      {0x0A00002C, "the application already exists"},
      {0x0A00002D, "not logged in"},
      {0x0A00002E, "the application does not exist (format the key first)"},
      {0x0A00002F, "the file already exists"},
      {0x0A000030, "the key is full"},
      {0x0A000031, "no such file"},
      // Drivers answer this when they hold the most containers they can; the library
      // answers it for a digest code it does not know.
      {0x0A000032, "unsupported digest (or: the key holds the most containers it can)"},
      {0x0A000033, "unsupported algorithm"},
      {0x0A000034, "the key supports neither SM2 nor RSA"},
      {0x0A000036, "the container is neither RSA nor SM2"},
  };
  return m;
}

}  // namespace

std::string CodeMessage(long code) {
  auto it = Messages().find(code);
  return it != Messages().end() ? it->second : "error";
}

void Fail(const std::string& what, long code) {
  char num[48];
  std::snprintf(num, sizeof num, " (code %ld, 0x%08lX)", code, static_cast<unsigned long>(code) & 0xFFFFFFFFul);
  std::string text = what + " failed: " + CodeMessage(code) + num;
  // Without the configuration file most steps fail with the lookup's code.
  const std::string conf = ConfigPath();
  if (!FileExists(conf)) text += "\nconfiguration file not found: " + conf + " (see `ruveduraz config init`)";
  throw Failure{text};
}

}  // namespace cli
