// The driver function table: the GM/T 0016 entry points of one key driver, bound
// by name, and the detector step that tells which drivers are present.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "base/call.h"
#include "razuze.h"
#include "skf.h"

// The 78 slots in binding order. X(slot name, exported name).
#define RUV_SKF_SLOTS(X)                                                                                            \
  X(SKF_WaitForDevEvent) X(SKF_EnumDev) X(SKF_ConnectDev) X(SKF_DisConnectDev) X(SKF_GetDevState) X(SKF_SetLabel)   \
  X(SKF_GetDevInfo) X(SKF_LockDev) X(SKF_UnlockDev) X(SKF_ChangeDevAuthKey) X(SKF_DevAuth) X(SKF_ChangePIN)         \
  X(SKF_GetPINInfo) X(SKF_VerifyPIN) X(SKF_UnblockPIN) X(SKF_ClearSecureState) X(SKF_CreateApplication)             \
  X(SKF_EnumApplication) X(SKF_DeleteApplication) X(SKF_OpenApplication) X(SKF_CloseApplication) X(SKF_CreateFile)  \
  X(SKF_DeleteFile) X(SKF_EnumFiles) X(SKF_GetFileInfo) X(SKF_ReadFile) X(SKF_WriteFile) X(SKF_CreateContainer)     \
  X(SKF_DeleteContainer) X(SKF_OpenContainer) X(SKF_CloseContainer) X(SKF_EnumContainer) X(SKF_GenRandom)           \
  X(SKF_GenExtRSAKey) X(SKF_GenRSAKeyPair) X(SKF_ImportRSAKeyPair) X(SKF_RSASignData) X(SKF_RSAVerify)              \
  X(SKF_RSAExportSessionKey) X(SKF_ExtRSAPubKeyOperation) X(SKF_ExtRSAPriKeyOperation) X(SKF_GenECCKeyPair)         \
  X(SKF_ImportECCKeyPair) X(SKF_ECCSignData) X(SKF_ECCVerify) X(SKF_ECCExportSessionKey) X(SKF_ExtECCEncrypt)       \
  X(SKF_ExtECCDecrypt) X(SKF_ExtECCSign) X(SKF_ExtECCVerify) X(SKF_GenerateAgreementDataWithECC)                    \
  X(SKF_GenerateKeyWithECC) X(SKF_GenerateAgreementDataAndKeyWithECC) X(SKF_ExportPublicKey)                        \
  X(SKF_ImportSessionKey) X(SKF_SetSymmKey) X(SKF_EncryptInit) X(SKF_Encrypt) X(SKF_EncryptUpdate)                  \
  X(SKF_EncryptFinal) X(SKF_DecryptInit) X(SKF_Decrypt) X(SKF_DecryptUpdate) X(SKF_DecryptFinal) X(SKF_DigestInit)  \
  X(SKF_Digest) X(SKF_DigestUpdate) X(SKF_DigestFinal) X(SKF_MacInit) X(SKF_Mac) X(SKF_MacUpdate) X(SKF_MacFinal)   \
  X(SKF_CloseHandle) X(SKF_Transmit) X(SKF_ImportCertificate) X(SKF_ExportCertificate) X(SKF_GetContainerType)      \
  X(SKF_GetBankCardNum)

// A plain value: copied whole into registry records, candidates and each call.
struct SkfFunctions {
#define RUV_SKF_MEMBER(name) PFN_##name name = nullptr;
  RUV_SKF_SLOTS(RUV_SKF_MEMBER)
#undef RUV_SKF_MEMBER
};

constexpr size_t kSkfSlotCount = 78;
static_assert(sizeof(SkfFunctions) == kSkfSlotCount * sizeof(void*), "78 slots");

// The slot names in binding order (for tests and diagnostics).
extern const char* const kSkfSlotNames[kSkfSlotCount];

// The driver's parameters are not const even where it only reads (a PIN, a name,
// data to sign): the facade hands a const buffer on as the driver's parameter, so
// that no call names a const_cast. Every other argument passes unchanged.
template <class T>
inline T* DriverArg(const T* p) {
  return const_cast<T*>(p);
}
template <class T>
inline T DriverArg(T v) {
  return v;
}

// Calls a slot; a slot the driver does not export is never called.
template <typename Fn, typename... Args>
inline ULONG SkfCall(Fn fn, Args... args) {
  return fn ? fn(DriverArg(args)...) : SAR_NOTSUPPORTYETERR;
}
#define SKF(table, name, ...) SkfCall((table).name, __VA_ARGS__)

// A key, hash or MAC handle of the driver, closed with SKF_CloseHandle when the
// call ends, on every path and exactly once.
class HandleGuard {
 public:
  explicit HandleGuard(const SkfFunctions& t) : t_(t) {}
  ~HandleGuard() {
    if (h_) SKF(t_, SKF_CloseHandle, h_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE* Out() { return &h_; }
  HANDLE Get() const { return h_; }

 private:
  const SkfFunctions& t_;
  HANDLE h_ = nullptr;
};

// Handles cross the interface as integers; the driver sees its own pointers.
inline void* ToHandle(PKI_HANDLE h) { return reinterpret_cast<void*>(h); }
inline PKI_HANDLE FromHandle(void* h) { return reinterpret_cast<PKI_HANDLE>(h); }

// Drivers whose keys compute the digest before a signature or verification
// themselves (SKF_DigestInit, SKF_Digest) rather than the library: the setting
// KeyDigest, read when a key of the driver is initialised ("1": every driver; a
// driver's file name: that driver; otherwise none). Known by the module behind the
// table, so every table bound from one driver answers alike.
void NoteDriverDigestSetting(const std::string& dllName, const SkfFunctions& table);
bool DriverHashesItself(const SkfFunctions& table);

// Loads a driver (plat::LoadKeptModule) and binds its entry points. The module
// stays loaded for the process; a name the detector reports for the first time is
// loaded then. 0; -140011 for a name over 256 characters; -140007 when it cannot be loaded.
int LoadKeyDll(const char* dllName, SkfFunctions& table, void*& module);

// The table of the device chosen by the latest successful initialisation.
SkfFunctions CurrentFunctions();
void SetCurrentFunctions(const SkfFunctions& table);

// One driver reported by the detector.
struct DetectedDriver {
  std::string dll;       // at most 31 characters
  std::string symmAlgs;  // at most 49
  std::string keyTag;    // at most 49
  std::string symmCode;  // at most 49, decimal text
};

class CallContext;  // base/call.h

// The detector step that opens every initialisation. `who` is the caller's call
// context (its function text "pkiInit(初始化)"), `exStyle` selects pkiInitEx's texts.
// softMode takes the software key's lists without asking the detector.
// 0 with the drivers to bind, or the failure code (already logged).
int DetectDrivers(const CallContext& who, bool exStyle, bool softMode, std::vector<DetectedDriver>& drivers);
// The same search as an initialisation's (not the software key's lists alone),
// without log lines: for the PKCS#11 module.
int DetectDriversQuietly(std::vector<DetectedDriver>& drivers);

// Splits a detector list (NUL-terminated strings ended by an empty one) of a
// 256-byte buffer into at most maxEntries entries, never reading past the buffer.
std::vector<std::string> SplitDetectorList(const char* buf, size_t size, size_t maxEntries);

// The names of a driver's name list (SKF_EnumDev, SKF_EnumApplication,
// SKF_EnumContainer, SKF_EnumFiles) in the `size` bytes the driver reported; a last
// name that the reported size cuts before its NUL counts as far as it goes.
std::vector<std::string> SplitNameList(const char* buf, size_t size);

// A name list asked for its size first (`list(nullptr, &size)`, then
// `list(buffer, &size)`), of at most maxSize bytes; no log lines. 0 or the
// driver's code, `names` empty after a failure.
template <typename ListFn>
ULONG ReadNameList(ListFn list, size_t maxSize, std::vector<std::string>& names) {
  names.clear();
  ULONG size = 0;
  ULONG rc = list(nullptr, &size);
  if (rc != 0) return rc;
  if (size == 0) return 0;
  if (size > maxSize) size = static_cast<ULONG>(maxSize);
  std::vector<char> buf(size + 2, 0);
  ULONG got = size;
  rc = list(buf.data(), &got);
  if (rc != 0) return rc;
  if (got > size) got = size;
  names = SplitNameList(buf.data(), got);
  return 0;
}
