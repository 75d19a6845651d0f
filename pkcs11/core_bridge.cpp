// Every call of the PKCS#11 module into the library's core lives here: the
// driver binding and the detector's search, the driver table of a key, the
// container and public-key helpers, the certificate parser, the label rule, the
// digests and the configuration. The module's other files see only core_bridge.h.
#include "pkcs11/core_bridge.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "algo/algo.h"
#include "base/log.h"
#include "codec/pubkey.h"
#include "common/der.h"
#include "device/driver.h"
#include "device/holder.h"
#include "device/init.h"
#include "platform/platform.h"
#include "sign/sign.h"
#include "sign/softverify.h"
#include "storage/keys.h"

namespace bridge {

// A bound key driver: what the detector said about it and its table of entry points. It is shared
// by pointer, and KeyName compares that pointer, so two searches give equal names for the same key
// only because Bind hands out the same object each time.
struct Driver {
  DetectedDriver info;
  SkfFunctions funcs;
};

namespace {

constexpr char kDefaultApp[] = "DZYYZZ_APP";
constexpr char kAppSetting[] = "PKCS11App";
// Longest name list taken from a driver (device, container and file lists).
constexpr ULONG kMaxList = 16384;
// Longest file read into a data object.
constexpr ULONG kMaxFile = 1u << 20;
constexpr size_t kRandomChunk = 1024;

// Drivers are bound once for the process, as the library keeps them loaded.
std::mutex g_driversMutex;
// Keyed by the lower-cased DLL path and touched only under g_driversMutex. Entries are never
// removed, so a driver's table stays usable for every key name and token that refers to it.
std::map<std::string, std::shared_ptr<Driver>> g_drivers;

// Changes A to Z only, whatever the locale, so that paths differing just in case find the same
// entry.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Returns the existing binding or loads the driver. The lock is held across the load too, so two
// threads cannot bind the same driver twice. Null when the load fails.
std::shared_ptr<Driver> Bind(const DetectedDriver& d) {
  std::lock_guard<std::mutex> lock(g_driversMutex);
  const std::string key = Lower(d.dll);
  auto it = g_drivers.find(key);
  if (it != g_drivers.end()) return it->second;
  auto driver = std::make_shared<Driver>();
  driver->info = d;
  void* module = nullptr;
  // A failed load is not remembered: the entry is stored only afterwards, so the next search tries
  // this driver again.
  if (LoadKeyDll(d.dll.c_str(), driver->funcs, module) != 0) return nullptr;
  g_drivers[key] = driver;
  return driver;
}

// The driver wants writable text; PINs are passed NUL-terminated.
Secret Terminated(const Secret& pin) {
  Secret s(pin.begin(), pin.end());
  s.push_back(0);
  return s;
}
// The driver reads up to the NUL, so pass only what Terminated returned. The pointer holds while
// that Secret lives and is not resized.
char* Text(Secret& s) { return reinterpret_cast<char*>(s.data()); }

// Drops leading zero bytes but keeps the last byte, so a zero value stays one byte long: 00 01 00
// 01 becomes 01 00 01, and 00 00 becomes 00.
Bytes Trimmed(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i + 1 < n && p[i] == 0) ++i;
  return Bytes(p + i, p + n);
}

// Takes the key bits back out of the finished spki, so it must run after spki has its final
// length. When parsing or hashing fails the id stays empty and the key is still usable.
void FillId(PublicKey& k) {
  der::Reader alg, key;
  if (!ReadPubKeyInfo(der::Reader(k.spki), &alg, &key)) return;
  Bytes id;
  if (Sha(false, key.data(), key.size(), id) == 0) k.id = id;
}

// Turns the driver's raw key blob into the forms the objects show. On false, k may already be
// partly filled, so callers go by the result (KeyHalf::present) and not by the contents of k.
bool PublicKeyFromBlob(bool sm2, const std::vector<unsigned char>& blob, PublicKey& k) {
  k = PublicKey();
  k.sm2 = sm2;
  if (sm2) {
    // The blob's length comes from the driver; a short one must be refused before the fixed-size
    // copy below reads past its end.
    if (blob.size() < sizeof(ECCPUBLICKEYBLOB)) return false;
    ECCPUBLICKEYBLOB b;
    std::memcpy(&b, blob.data(), sizeof b);
    SM2PublicKeyRef ref;
    EccBlobToRef(&b, &ref);
    k.bits = ref.bits;
    k.spki.assign(kSm2PubKeyInfoLen, 0);
    PKI_DATA out = {kSm2PubKeyInfoLen, k.spki.data()};
    if (EncodeSM2PubKeyInfo(&ref, &out) != 0) return false;
    k.spki.resize(static_cast<size_t>(out.length));
    // The uncompressed point: one byte 04, then 32 bytes of x and 32 of y, 65 bytes in all.
    k.point.push_back(0x04);
    k.point.insert(k.point.end(), ref.x, ref.x + 32);
    k.point.insert(k.point.end(), ref.y, ref.y + 32);
  } else {
    if (blob.size() < sizeof(RSAPUBLICKEYBLOB)) return false;
    RSAPUBLICKEYBLOB b;
    std::memcpy(&b, blob.data(), sizeof b);
    const size_t bytes = (b.BitLen + 7) / 8;
    // Keeps the subtraction that finds the modulus below inside the array. A zero length would
    // leave nothing to show.
    if (bytes == 0 || bytes > sizeof b.Modulus) return false;
    k.bits = b.BitLen;
    k.spki.assign(kRsaPubKeyInfoMaxLen + 16, 0);
    PKI_DATA out = {static_cast<int32_t>(k.spki.size()), k.spki.data()};
    if (RsaBlobToPubKeyInfo({reinterpret_cast<const unsigned char*>(&b), sizeof b}, &out) != 0)
      return false;
    k.spki.resize(static_cast<size_t>(out.length));
    // The modulus sits at the end of its fixed array. For 2048 bits, bytes is (2048 + 7) / 8 =
    // 256, so the last 256 bytes are taken.
    k.modulus = Trimmed(b.Modulus + sizeof b.Modulus - bytes, bytes);
    k.exponent = Trimmed(b.PublicExponent, sizeof b.PublicExponent);
  }
  FillId(k);
  return true;
}

// Asks for the length with a null buffer, then fetches the certificate. The buffer is empty after
// any failure.
ULONG ExportCert(const SkfFunctions& t, HCONTAINER h, bool sign, Bytes& cert) {
  cert.clear();
  ULONG len = 0;
  ULONG rc = SKF(t, SKF_ExportCertificate, h, sign ? TRUE : FALSE, nullptr, &len);
  // A driver may answer success with length 0 when the slot has no certificate; that, like a
  // length over kMaxFile, is reported as certificate not found.
  if (rc != 0 || len == 0 || len > kMaxFile) return rc ? rc : SAR_CERTNOTFOUNTERR;
  cert.resize(len);
  rc = SKF(t, SKF_ExportCertificate, h, sign ? TRUE : FALSE, cert.data(), &len);
  // Must come before the final resize: a longer length on the second call would otherwise pad the
  // certificate with zero bytes and pass it off as complete.
  if (rc == 0 && len > cert.size()) rc = SAR_BUFFER_TOO_SMALL;
  if (rc != 0) {
    cert.clear();
    return rc;
  }
  cert.resize(len);
  return 0;
}

// The blob's r and s fields are 64 bytes wide with the 32-byte numbers at their ends, hence the
// offset of 32. The result is r || s.
void Sm2Raw(const ECCSIGNATUREBLOB& s, unsigned char out[64]) {
  std::memcpy(out, s.r + 32, 32);
  std::memcpy(out + 32, s.s + 32, 32);
}

}  // namespace

// Driver and core codes share one long and are told apart by sign: negative is the core's,
// positive the driver's. A SAR_* code not listed here, such as SAR_HASHERR from SignSm2Data,
// becomes kDevice.
Fault Classify(long code) {
  if (code == 0) return Fault::kNone;
  if (code < 0) return Fault::kCoreFailure;
  switch (static_cast<ULONG>(code)) {
    case SAR_PIN_INCORRECT: return Fault::kPinIncorrect;
    case SAR_PIN_LOCKED: return Fault::kPinLocked;
    case SAR_PIN_INVALID: return Fault::kPinInvalid;
    case SAR_PIN_LEN_RANGE: return Fault::kPinLenRange;
    case SAR_USER_NOT_LOGGED_IN: return Fault::kNotLoggedIn;
    case SAR_DEVICE_REMOVED: return Fault::kDeviceRemoved;
    case SAR_INDATALENERR: return Fault::kDataLenRange;
    case SAR_BUFFER_TOO_SMALL: return Fault::kBufferTooSmall;
    case SAR_MEMORYERR:
    case SAR_NO_ROOM: return Fault::kMemory;
    case SAR_NOTSUPPORTYETERR:
    case SAR_ALG_NOT_SUPPORTED: return Fault::kNotSupported;
    case SAR_FILE_ALREADY_EXIST:
    case SAR_APPLICATION_EXISTS: return Fault::kExists;
    default: return Fault::kDevice;
  }
}

long FindKeys(std::vector<KeyName>& keys) {
  keys.clear();
  std::vector<DetectedDriver> drivers;
  const int rc = DetectDriversQuietly(drivers);
  // Finding no driver is an ordinary state, so it counts as success with an empty list.
  if (rc == PKI_ERR_NO_KEY) return 0;
  if (rc != 0) return rc;
  for (const DetectedDriver& d : drivers) {
    std::shared_ptr<Driver> driver = Bind(d);
    if (!driver) continue;  // a driver that cannot be loaded has no keys to show
    std::vector<std::string> names;
    const SkfFunctions& t = driver->funcs;
    // One driver failing to list its devices must not hide the keys of the others. TRUE asks for
    // devices that are present only.
    if (ReadNameList([&](char* b, ULONG* n) { return SKF(t, SKF_EnumDev, TRUE, b, n); }, kMaxList, names) != 0) continue;
    for (const std::string& n : names) keys.push_back(KeyName{driver, n});
  }
  return 0;
}

// Any failure other than "not supported" counts as absent, as does every state but present.
bool KeyPresent(const KeyName& key) {
  ULONG state = DEV_ABSENT_STATE;
  const ULONG rc = SKF(key.driver->funcs, SKF_GetDevState, key.devName.c_str(), &state);
  if (rc == SAR_NOTSUPPORTYETERR) return true;  // a driver that cannot tell: taken as there
  return rc == 0 && state == DEV_PRESENT_STATE;
}

std::string TokenApplication() {
  char value[kConfValueMax + 2] = {0};
  // A setting that is there but empty also falls back to the default name.
  if (GetParamFromConf(value, kAppSetting) == 0 && value[0]) return value;
  return kDefaultApp;
}

// Walks the start of the certificate in its fixed order: optional version, serial, signature
// algorithm, issuer, validity, subject. The algorithm and validity are skipped. Bytes after the
// outer sequence make it fail, and out is written only once all fields have been read.
bool ReadCertFields(const Bytes& cert, CertFields& out) {
  der::Reader in(cert), c, tbs, field;
  if (!in.Read(der::kSequence, &c) || !in.empty() || !c.Read(der::kSequence, &tbs)) return false;
  bool present = false;
  if (!tbs.ReadOptional(0xA0, nullptr, &present)) return false;
  der::Reader serial, issuer, subject;
  if (!tbs.ReadElement(der::kInteger, &serial) || !tbs.Skip(der::kSequence) ||
      !tbs.ReadElement(der::kSequence, &issuer) || !tbs.Skip(der::kSequence) ||
      !tbs.ReadElement(der::kSequence, &subject))
    return false;
  out.serial = serial.ToVector();
  out.issuer = issuer.ToVector();
  out.subject = subject.ToVector();
  return true;
}

// ---- Token -------------------------------------------------------------------------

struct Token::Impl {
  SkfFunctions t;
  // Null means not open; the destructor goes by this to decide what to release.
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
};

// Sets out only when both steps succeed. On an early return the half-open token is destroyed,
// which releases just what was opened.
long Token::Open(const KeyName& key, const std::string& app, std::unique_ptr<Token>& out) {
  std::unique_ptr<Token> tok(new Token());
  tok->key_ = key;
  tok->impl_.reset(new Impl());
  Impl& m = *tok->impl_;
  m.t = key.driver->funcs;
  ULONG rc = SKF(m.t, SKF_ConnectDev, key.devName.c_str(), &m.dev);
  if (rc != 0) {
    // A failing driver may still have written to the handle; clearing it keeps the destructor from
    // disconnecting something that was never connected.
    m.dev = nullptr;
    return static_cast<long>(rc);
  }
  rc = SKF(m.t, SKF_OpenApplication, m.dev, app.c_str(), &m.app);
  if (rc != 0) {
    m.app = nullptr;
    return static_cast<long>(rc);  // the destructor disconnects
  }
  out = std::move(tok);
  return 0;
}

// Releases in the reverse order of Open: the application belongs to the connection, so it is
// closed first.
Token::~Token() {
  if (!impl_) return;
  if (impl_->app) SKF(impl_->t, SKF_CloseApplication, impl_->app);
  if (impl_->dev) SKF(impl_->t, SKF_DisConnectDev, impl_->dev);
}

long Token::DeviceInfo(std::string& serial, std::string& manufacturer, bool& sm2, bool& rsa) {
  DEVINFO info;
  std::memset(&info, 0, sizeof info);
  const ULONG rc = SKF(impl_->t, SKF_GetDevInfo, impl_->dev, &info);
  if (rc != 0) return static_cast<long>(rc);
  // The fields have a fixed width and may be full without a NUL, so the length is bounded by the
  // field size.
  serial.assign(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber));
  manufacturer.assign(info.Manufacturer, strnlen(info.Manufacturer, sizeof info.Manufacturer));
  // SGD_SM2_1 is more than one bit, so the whole mask has to match; for RSA any common bit is
  // enough.
  sm2 = (info.AlgAsymCap & SGD_SM2_1) == SGD_SM2_1;
  rsa = (info.AlgAsymCap & SGD_RSA) != 0;
  return 0;
}

std::string Token::HolderName() {
  // The rule of the key choice, read as an initialisation reads it, without its log lines.
  HolderSink quiet;
  std::string name;
  (void)ReadHolderName(impl_->t, impl_->app, quiet, name);
  return GbkToUtf8(name);
}

// Both counts are written even when the call fails, so check the code before using them.
long Token::PinInfo(bool so, unsigned long& maxTries, unsigned long& left) {
  ULONG mx = 0, rem = 0;
  BOOL isDefault = FALSE;
  const ULONG rc = SKF(impl_->t, SKF_GetPINInfo, impl_->app, so ? ADMIN_TYPE : USER_TYPE, &mx, &rem, &isDefault);
  maxTries = mx;
  left = rem;
  return static_cast<long>(rc);
}

// The tries left are passed on whatever the result. They start at 0, so a 0 after a success does
// not mean the PIN is locked; only the code tells that.
long Token::VerifyPin(bool so, const Secret& pin, unsigned long& left) {
  Secret p = Terminated(pin);
  ULONG retry = 0;
  const ULONG rc = SKF(impl_->t, SKF_VerifyPIN, impl_->app, so ? ADMIN_TYPE : USER_TYPE, Text(p), &retry);
  left = retry;
  return static_cast<long>(rc);
}

long Token::ChangePin(bool so, const Secret& oldPin, const Secret& newPin, unsigned long& left) {
  Secret o = Terminated(oldPin), n = Terminated(newPin);
  ULONG retry = 0;
  const ULONG rc =
      SKF(impl_->t, SKF_ChangePIN, impl_->app, so ? ADMIN_TYPE : USER_TYPE, Text(o), Text(n), &retry);
  left = retry;
  return static_cast<long>(rc);
}

long Token::UnblockPin(const Secret& soPin, const Secret& newUserPin, unsigned long& left) {
  Secret a = Terminated(soPin), n = Terminated(newUserPin);
  ULONG retry = 0;
  const ULONG rc = SKF(impl_->t, SKF_UnblockPIN, impl_->app, Text(a), Text(n), &retry);
  left = retry;
  return static_cast<long>(rc);
}

long Token::Logout() { return static_cast<long>(SKF(impl_->t, SKF_ClearSecureState, impl_->app)); }

// Lists containers with their public keys and certificates. A container that cannot be opened or
// typed ends the listing with its code, leaving the earlier ones in out; a half that cannot be
// read is merely shown without that part.
long Token::Containers(std::vector<Container>& out) {
  out.clear();
  const SkfFunctions& t = impl_->t;
  std::vector<std::string> names;
  ULONG rc = ReadNameList([&](char* b, ULONG* n) { return SKF(t, SKF_EnumContainer, impl_->app, b, n); }, kMaxList, names);
  if (rc != 0) return static_cast<long>(rc);
  for (const std::string& name : names) {
    ContainerGuard con(t);
    rc = con.Open(impl_->app, name.c_str());
    if (rc != 0) return static_cast<long>(rc);
    ULONG type = CONTAINER_TYPE_EMPTY;
    rc = SKF(t, SKF_GetContainerType, con.Get(), &type);
    if (rc != 0) return static_cast<long>(rc);
    if (type != CONTAINER_TYPE_RSA && type != CONTAINER_TYPE_ECC) continue;  // nothing to show
    Container c;
    c.name = name;
    c.sm2 = type == CONTAINER_TYPE_ECC;
    for (KeyHalf* half : {&c.sign, &c.enc}) {
      // The address tells which half this is, and so which slot the driver is asked for.
      const bool sign = half == &c.sign;
      std::vector<unsigned char> blob;
      if (ExportPublicKey(t, con.Get(), sign, blob) == 0) half->present = PublicKeyFromBlob(c.sm2, blob, half->pub);
      // A missing certificate is no failure: the half shows its keys alone.
      if (ExportCert(t, con.Get(), sign, half->cert) != 0) half->cert.clear();
    }
    out.push_back(std::move(c));
  }
  return 0;
}

long Token::Files(std::vector<FileEntry>& out) {
  out.clear();
  const SkfFunctions& t = impl_->t;
  std::vector<std::string> names;
  const ULONG rc = ReadNameList([&](char* b, ULONG* n) { return SKF(t, SKF_EnumFiles, impl_->app, b, n); }, kMaxList, names);
  if (rc != 0) return static_cast<long>(rc);
  for (const std::string& n : names) {
    FILEATTRIBUTE attr;
    std::memset(&attr, 0, sizeof attr);
    // A file whose attributes cannot be read is left out, and the listing goes on.
    if (SKF(t, SKF_GetFileInfo, impl_->app, n.c_str(), &attr) != 0) continue;
    out.push_back(FileEntry{n, attr.ReadRights == SECURE_ANYONE_ACCOUNT});
  }
  return 0;
}

// Asks for the size first, then reads the whole file in one call from offset 0. out stays empty
// unless everything succeeds.
long Token::ReadFile(const std::string& name, Bytes& out) {
  out.clear();
  FILEATTRIBUTE attr;
  std::memset(&attr, 0, sizeof attr);
  ULONG rc = SKF(impl_->t, SKF_GetFileInfo, impl_->app, name.c_str(), &attr);
  if (rc != 0) return static_cast<long>(rc);
  if (attr.FileSize > kMaxFile) return static_cast<long>(SAR_INDATALENERR);
  Bytes buf(attr.FileSize);
  ULONG len = attr.FileSize;
  if (attr.FileSize > 0) {
    rc = SKF(impl_->t, SKF_ReadFile, impl_->app, name.c_str(), 0, attr.FileSize, buf.data(), &len);
    if (rc != 0) return static_cast<long>(rc);
    if (len > buf.size()) return static_cast<long>(SAR_BUFFER_TOO_SMALL);
  }
  // The driver may return fewer bytes than the attributes promised; only those are kept.
  buf.resize(len);
  out.swap(buf);
  return 0;
}

// Draws in pieces of at most kRandomChunk: 2500 bytes take calls of 1024, 1024 and 452. After a
// failure the start of out may already be filled, so the buffer must not be used.
long Token::Random(unsigned char* out, size_t n) {
  while (n > 0) {
    const size_t k = std::min(n, kRandomChunk);
    const ULONG rc = SKF(impl_->t, SKF_GenRandom, impl_->dev, out, static_cast<ULONG>(k));
    if (rc != 0) return static_cast<long>(rc);
    out += k;
    n -= k;
  }
  return 0;
}

// Hashes in this process and sends only the 32-byte value to the key. The signing public key is
// exported first because Z depends on it.
long Token::SignSm2Data(const std::string& container, const Bytes& userId, const unsigned char* data, size_t n,
                        unsigned char sig[64]) {
  const SkfFunctions& t = impl_->t;
  ContainerGuard con(t);
  ULONG rc = con.Open(impl_->app, container.c_str());
  if (rc != 0) return static_cast<long>(rc);
  std::vector<unsigned char> blob;
  rc = ExportPublicKey(t, con.Get(), true, blob);
  if (rc != 0) return static_cast<long>(rc);
  if (blob.size() < sizeof(ECCPUBLICKEYBLOB)) return static_cast<long>(SAR_INDATALENERR);
  ECCPUBLICKEYBLOB pub;
  std::memcpy(&pub, blob.data(), sizeof pub);
  // SM3 of Z and the data with the library's SM3, as its own SM2 signatures take it.
  unsigned char digest[32] = {0};
  if (!Sm2SignedValue(kDigestSm3, pub.XCoordinate + 32, pub.YCoordinate + 32, userId, {data, n}, digest))
    return static_cast<long>(SAR_HASHERR);
  ECCSIGNATUREBLOB s;
  std::memset(&s, 0, sizeof s);
  rc = SKF(t, SKF_ECCSignData, con.Get(), digest, 32, &s);
  if (rc != 0) return static_cast<long>(rc);
  Sm2Raw(s, sig);
  // sig is already written here, but a failing close still makes the call fail, so use it only
  // when 0 is returned. The other signing calls end the same way.
  return static_cast<long>(con.Close());
}

// Adds no Z: a caller whose verifier expects the SM2 user identity must have hashed it in already.
long Token::SignSm2Digest(const std::string& container, const unsigned char digest[32], unsigned char sig[64]) {
  ContainerGuard con(impl_->t);
  ULONG rc = con.Open(impl_->app, container.c_str());
  if (rc != 0) return static_cast<long>(rc);
  ECCSIGNATUREBLOB s;
  std::memset(&s, 0, sizeof s);
  rc = SKF(impl_->t, SKF_ECCSignData, con.Get(), digest, 32, &s);
  if (rc != 0) return static_cast<long>(rc);
  Sm2Raw(s, sig);
  return static_cast<long>(con.Close());
}

long Token::SignRsa(const std::string& container, const unsigned char* data, size_t n, Bytes& sig) {
  ContainerGuard con(impl_->t);
  ULONG rc = con.Open(impl_->app, container.c_str());
  if (rc != 0) return static_cast<long>(rc);
  // Goes in as the room available and comes back as the signature's length, for example 256 for a
  // 2048-bit key.
  ULONG len = MAX_RSA_MODULUS_LEN;
  Bytes out(len);
  rc = SKF(impl_->t, SKF_RSASignData, con.Get(), data, static_cast<ULONG>(n), out.data(), &len);
  if (rc == 0 && (len == 0 || len > out.size())) rc = SAR_BUFFER_TOO_SMALL;
  if (rc != 0) return static_cast<long>(rc);
  out.resize(len);
  sig.swap(out);
  return static_cast<long>(con.Close());
}

long Token::GenerateKeyPair(const std::string& container, bool sm2, unsigned bits) {
  const SkfFunctions& t = impl_->t;
  ContainerGuard con(t);
  ULONG rc = con.Create(impl_->app, container.c_str());
  // This return must stay ahead of the clean-up below: when creation fails because the name is
  // taken, deleting by name would destroy the existing container and its keys.
  if (rc != 0) return static_cast<long>(rc);
  if (sm2) {
    ECCPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof pub);
    rc = SKF(t, SKF_GenECCKeyPair, con.Get(), SGD_SM2_1, &pub);
  } else {
    RSAPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof pub);
    rc = SKF(t, SKF_GenRSAKeyPair, con.Get(), static_cast<ULONG>(bits), &pub);
  }
  if (rc != 0) {
    // A call that fails leaves no empty container behind.
    con.Close();
    // Deleted by name, after the handle on it has been closed. The result is ignored so that the
    // caller sees why the generation failed.
    SKF(t, SKF_DeleteContainer, impl_->app, container.c_str());
    return static_cast<long>(rc);
  }
  return static_cast<long>(con.Close());
}

// ---- Digests and text ----------------------------------------------------------------

long Sm3(const unsigned char* data, size_t n, Bytes& out) {
  out.assign(32, 0);
  static const unsigned char kNothing = 0;
  if (n > 0xFFFFFFFFu) return PKI_ERR_BAD_ARGUMENT;
  // Empty input gets the address of a real byte, since the data pointer of an empty vector may be
  // null.
  return Sm3Hash(n ? data : &kNothing, static_cast<unsigned>(n), out.data()) ? 0 : PKI_ERR_SM3_FAILED;
}

long Sha(bool sha256, const unsigned char* data, size_t n, Bytes& out) {
  // PKI_DATA carries its lengths as signed 32-bit numbers, so longer input is refused.
  if (n > 0x7FFFFFFF) return PKI_ERR_BAD_ARGUMENT;
  unsigned char digest[kMaxDigestLen] = {0};
  PKI_DATA d = {kMaxDigestLen, digest};
  const int32_t rc = PartnerShaDigest(sha256 ? kDigestSha256 : kDigestSha1, {data, n}, &d);
  if (rc != 0) return rc;
  out.assign(digest, digest + d.length);
  return 0;
}

Bytes DigestInfo(bool sha256, const Bytes& digest) {
  // The 32 spare bytes hold the DER prefix, which is 15 bytes for SHA-1 and 19 for SHA-256: a
  // 32-byte digest gives 51 bytes in a buffer of 64.
  Bytes value(digest.size() + 32, 0);
  const int32_t n = RsaSignValue(sha256 ? kDigestSha256 : kDigestSha1, digest, value.data(), true);
  value.resize(static_cast<size_t>(n));
  return value;
}

std::string GbkToUtf8(const std::string& gbk) {
  std::string utf8;
  if (plat::GbkToUtf8(gbk, utf8)) return utf8;
  utf8.clear();
  for (char c : gbk) utf8 += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
  return utf8;
}

}  // namespace bridge
