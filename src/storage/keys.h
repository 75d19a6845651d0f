// Key pairs and containers: the container-name rule and the helpers that the
// other subsystems working on containers share.
#pragma once
#include <cstddef>
#include <cstdint>

#include <vector>

#include "base/call.h"
#include "common/bytes.h"
#include "device/driver.h"

// Size of a container-name buffer (31 characters + NUL).
constexpr size_t kContainerNameSize = 32;

// The container of a key label: the label up to, not including, its second
// underscore ("LAB_USERCERT_SIG" -> "LAB_USERCERT"); a label with fewer than two
// underscores is the name as it is. The characters are copied into `dest` (a
// zeroed buffer of kContainerNameSize bytes) without a terminator. 0, or
// PKI_ERR_BAD_ARGUMENT (dest unchanged) for a null argument or a name longer than
// 31 characters.
int32_t ConvertLabelNametoContainerName(const char* label, char* dest);

// Configuration key holding the Base64 of the 16-byte session key under which
// pkiUpdatePrivKey wraps the encryption key pairs it imports.
#define CONF_UPDATEKEYDATA "UpdateKeyData"

// Holds an open container and closes it when the call ends, exactly once.
class ContainerGuard {
 public:
  explicit ContainerGuard(const SkfFunctions& t) : t_(t) {}
  ~ContainerGuard() { Close(); }
  // SKF_OpenContainer / SKF_CreateContainer; the handle is kept only on success
  // (a container held before is closed first).
  ULONG Open(HAPPLICATION app, const char* name) { return Take(SKF(t_, SKF_OpenContainer, app, name, &next_)); }
  ULONG Create(HAPPLICATION app, const char* name) {
    return Take(SKF(t_, SKF_CreateContainer, app, name, &next_));
  }
  HCONTAINER Get() const { return h_; }
  const SkfFunctions& funcs() const { return t_; }
  // Closes now; the driver's result (0 when nothing was open).
  ULONG Close() {
    if (!h_) return 0;
    HCONTAINER h = h_;
    h_ = nullptr;
    return SKF(t_, SKF_CloseContainer, h);
  }
  ContainerGuard(const ContainerGuard&) = delete;
  ContainerGuard& operator=(const ContainerGuard&) = delete;

 private:
  ULONG Take(ULONG rc) {
    HCONTAINER h = next_;
    next_ = nullptr;
    if (rc == 0) {
      Close();
      h_ = h;
    }
    return rc;
  }
  const SkfFunctions& t_;
  HCONTAINER h_ = nullptr;
  HCONTAINER next_ = nullptr;
};

// Exports the container's signature (sign) or encryption public key into a zeroed
// buffer at least as large as an RSA blob. *firstFailure, when given, tells which of
// the two calls failed (1 the length, 2 the export).
ULONG ExportPublicKey(const SkfFunctions& t, HCONTAINER cont, bool sign, std::vector<unsigned char>& blob,
                      ULONG* firstFailure = nullptr);

// Whether the signature key pair in the container of `label` is the key that the
// DER certificate `cert` certifies (compared as key blobs, as the key exports
// them). 0 when it is; PKI_ERR_KEY_MISMATCH when it is not; otherwise the code of
// the failing lookup, certificate reading or driver call, each logged through c.
[[nodiscard]] int32_t CheckSignatureKey(const CallContext& c, const char* label, ruv::ByteView cert);

// pkiGetPublicKey without its boundary.
[[nodiscard]] int32_t GetPublicKey(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_keylabel, PKI_DATA* o_pubKey);
