// The module's one door into the library's core: finding keys, their PINs,
// containers, certificates, files, signatures and digests, in the module's own
// plain types. Nothing here goes through the exported pki* functions, their
// dialogs or their log lines. Results are the key driver's SAR_* codes or the
// core's negative codes; 0 is success.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/secure.h"

namespace bridge {

using Bytes = std::vector<unsigned char>;
using Secret = plat::SecureBytes;  // wiped when released

// What a failure code means to the module.
enum class Fault {
  kNone,
  kPinIncorrect,
  kPinLocked,
  kPinInvalid,
  kPinLenRange,
  kNotLoggedIn,
  kDeviceRemoved,
  kDataLenRange,
  kBufferTooSmall,
  kMemory,
  kNotSupported,
  kExists,       // a container or file of that name is there already
  kCoreFailure,  // the core's own negative codes (a parser, the partner library)
  kDevice,       // any other code of the key's driver
};
Fault Classify(long code);

// One key driver the detector reported, bound.
struct Driver;

// A key found by a driver: which driver and the key's device name.
struct KeyName {
  std::shared_ptr<Driver> driver;
  std::string devName;
  bool operator==(const KeyName& o) const { return driver == o.driver && devName == o.devName; }
};

// The search of an initialisation: the detector's drivers (the software key among
// them when the detector lists it), each bound once for the process, and the keys
// each reports present. 0 with the keys (possibly none); a code of the detector step.
long FindKeys(std::vector<KeyName>& keys);
// Whether the key is still plugged in (the driver's device state).
bool KeyPresent(const KeyName& key);

// The application a token shows: DZYYZZ_APP, or the setting PKCS11App.
std::string TokenApplication();

// A public key as the objects show it.
struct PublicKey {
  bool sm2 = false;
  unsigned bits = 0;
  Bytes spki;      // DER SubjectPublicKeyInfo
  Bytes modulus;   // RSA, big-endian without leading zeros
  Bytes exponent;  // RSA
  Bytes point;     // SM2: 04 || x || y
  Bytes id;        // SHA-1 of the subjectPublicKey bits (RSAPublicKey / the point)
};

// One half (signature or encryption) of a container.
struct KeyHalf {
  bool present = false;   // a key pair
  PublicKey pub;
  Bytes cert;             // DER, empty when none
};

struct Container {
  std::string name;
  bool sm2 = false;  // else RSA
  KeyHalf sign, enc;
};

// A file of the application.
struct FileEntry {
  std::string name;
  bool readableByAnyone = false;
};

// The pieces of a certificate the objects carry (DER, whole elements).
struct CertFields {
  Bytes subject, issuer, serial;
};
// False when the bytes are not a certificate.
bool ReadCertFields(const Bytes& cert, CertFields& out);

// An open key: its device connection and application.
class Token {
 public:
  // Connects the key and opens the application. 0, or the driver's code.
  static long Open(const KeyName& key, const std::string& app, std::unique_ptr<Token>& out);
  ~Token();
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  const KeyName& key() const { return key_; }
  // The device information: serial number, the device's own label, manufacturer.
  long DeviceInfo(std::string& serial, std::string& manufacturer, bool& sm2, bool& rsa);
  // The licence holder's name by the library's label rule (UTF-8).
  std::string HolderName();

  // PIN tries (so: the administrator PIN).
  long PinInfo(bool so, unsigned long& maxTries, unsigned long& left);
  long VerifyPin(bool so, const Secret& pin, unsigned long& left);
  long ChangePin(bool so, const Secret& oldPin, const Secret& newPin, unsigned long& left);
  long UnblockPin(const Secret& soPin, const Secret& newUserPin, unsigned long& left);
  long Logout();

  long Containers(std::vector<Container>& out);
  long Files(std::vector<FileEntry>& out);
  long ReadFile(const std::string& name, Bytes& out);
  long Random(unsigned char* out, size_t n);

  // Signatures with the container's signature key pair (the only one a key signs with).
  // SM2: SM3 of Z (the key's public key and userId) and data on the key, then signed.
  long SignSm2Data(const std::string& container, const Bytes& userId, const unsigned char* data, size_t n,
                   unsigned char sig[64]);
  // SM2 over a 32-byte digest as it is.
  long SignSm2Digest(const std::string& container, const unsigned char digest[32], unsigned char sig[64]);
  // RSA PKCS#1 v1.5 (type 1) over the given bytes; sig big-endian, as long as the modulus.
  long SignRsa(const std::string& container, const unsigned char* data, size_t n, Bytes& sig);
  // A new signature key pair in a new container (RSA of `bits`, or SM2).
  long GenerateKeyPair(const std::string& container, bool sm2, unsigned bits);

 private:
  Token() = default;
  struct Impl;
  KeyName key_;
  std::unique_ptr<Impl> impl_;
};

// Digests in the core: SM3 here, SHA-1 / SHA-256 in the partner library. 0 or a code.
long Sm3(const unsigned char* data, size_t n, Bytes& out);
long Sha(bool sha256, const unsigned char* data, size_t n, Bytes& out);
// The PKCS#1 DigestInfo of a SHA-1 / SHA-256 digest.
Bytes DigestInfo(bool sha256, const Bytes& digest);

// Text conversion of the library's GBK names to UTF-8 (invalid bytes become '?').
std::string GbkToUtf8(const std::string& gbk);

}  // namespace bridge
