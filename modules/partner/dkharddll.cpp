// The partner hardware library in software: SHA-1 / SHA-256 digests and the
// 3DES / RC4 ciphers from libgcrypt, behind the codes and argument shapes that
// ruveduraz uses.
#include "dkharddll.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "common/secure.h"

namespace {

// A library must not finish libgcrypt's initialisation for the whole process
// (the host or another module may still configure it); selecting the version is
// all that is needed before use.
#if defined(_WIN32)
// libgcrypt is linked into this DLL on Windows, so its log is ours alone: its notes
// (the random gatherer's "you should run 'diskperf -y'") go to the debugger output,
// never to the host's standard error. Natively libgcrypt is the process's shared
// library, whose log handler belongs to the host.
void LogToDebugger(void*, int, const char* format, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  OutputDebugStringA(text);
}
#endif

#if !defined(_WIN32)
// The host loads this library for one call and unloads it after. libgcrypt, the
// process's shared library, would go with it and be initialised afresh by the next
// call, losing what its first initialisation allocated: it is made for one
// initialisation per process, so once here it stays for the life of the process.
void KeepGcryptLoaded() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&gcry_check_version), &info) || !info.dli_fname) return;
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&KeepGcryptLoaded), &self) && self.dli_fbase == info.dli_fbase) return;
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

bool GcryptReady() {
  static const bool ready = [] {
#if defined(_WIN32)
    gcry_set_log_handler(&LogToDebugger, nullptr);
#else
    KeepGcryptLoaded();
#endif
    return gcry_check_version(nullptr) != nullptr;
  }();
  return ready;
}

int DigestAlgo(uintptr_t algo, size_t* len) {
  switch (algo) {
    case DK_ALG_SHA1:
      *len = DK_SHA1_LEN;
      return GCRY_MD_SHA1;
    case DK_ALG_SHA256:
      *len = DK_SHA256_LEN;
      return GCRY_MD_SHA256;
    default:
      return 0;
  }
}

// out null: only the length. capacity < 0: the caller gives none (out holds any digest).
int32_t Digest(unsigned char* out, int32_t* outLen, int32_t capacity, const unsigned char* data, size_t dataLen,
               uintptr_t algo) {
  if (!outLen || (!data && dataLen > 0)) return DK_ERR_ARGUMENT;
  size_t len = 0;
  int md = DigestAlgo(algo, &len);
  if (!md) return DK_ERR_ALGORITHM;
  if (!GcryptReady()) return DK_ERR_CRYPTO;
  if (!out) {
    *outLen = static_cast<int32_t>(len);
    return DK_OK;
  }
  if (capacity >= 0 && static_cast<size_t>(capacity) < len) {
    *outLen = static_cast<int32_t>(len);
    return DK_ERR_BUFFER;
  }
  static const unsigned char kEmpty[1] = {0};
  gcry_md_hash_buffer(md, out, data ? data : kEmpty, dataLen);
  *outLen = static_cast<int32_t>(len);
  return DK_OK;
}

using ruv::WipeOnExit;  // a key copy is wiped on every way out of its scope

int32_t Crypt(bool encrypt, const DK_DATA* key, int32_t padding, const unsigned char* in, int32_t inLen,
              unsigned char* out, int32_t* outLen, int32_t algo, int32_t mode) {
  if (!key || key->length < 0 || (!key->value && key->length > 0) || inLen < 0 || (!in && inLen > 0) ||
      (!out && inLen > 0) || !outLen)
    return DK_ERR_ARGUMENT;
  int cipher = 0;
  unsigned char key3[24];
  const WipeOnExit wipeKey3(key3, sizeof key3);
  const unsigned char* keyBytes = key->value;
  size_t keyLen = static_cast<size_t>(key->length);
  switch (algo) {
    case DK_ALG_3DES:
      cipher = GCRY_CIPHER_3DES;
      if (keyLen == 16) {
        // Two-key 3DES: K1 K2 K1.
        std::memcpy(key3, keyBytes, 16);
        std::memcpy(key3 + 16, keyBytes, 8);
        keyBytes = key3;
        keyLen = 24;
      } else if (keyLen != 24) {
        return DK_ERR_KEY;
      }
      break;
    case DK_ALG_RC4:
      cipher = GCRY_CIPHER_ARCFOUR;
      if (keyLen < 5 || keyLen > 256) return DK_ERR_KEY;
      break;
    default:
      return DK_ERR_ALGORITHM;
  }
  if (mode != DK_MODE_ECB || padding != DK_PAD_NONE) return DK_ERR_MODE;
  if (cipher == GCRY_CIPHER_3DES && inLen % 8 != 0) return DK_ERR_LENGTH;
  if (*outLen < inLen) {
    *outLen = inLen;
    return DK_ERR_BUFFER;
  }
  if (!GcryptReady()) return DK_ERR_CRYPTO;

  gcry_cipher_hd_t h = nullptr;
  int gmode = cipher == GCRY_CIPHER_ARCFOUR ? GCRY_CIPHER_MODE_STREAM : GCRY_CIPHER_MODE_ECB;
  if (gcry_cipher_open(&h, cipher, gmode, 0) != 0) return DK_ERR_CRYPTO;
  // A hardware cipher takes every key; so do we (weak DES keys included), or data
  // sealed elsewhere with such a key could not be opened here.
  gcry_cipher_ctl(h, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
  gcry_error_t err = gcry_cipher_setkey(h, keyBytes, keyLen);
  if (gcry_err_code(err) == GPG_ERR_WEAK_KEY) err = 0;
  if (err == 0 && inLen > 0) {
    // In place: the output buffer receives the input first (they may be the same or overlap).
    if (out != in) std::memmove(out, in, static_cast<size_t>(inLen));
    err = encrypt ? gcry_cipher_encrypt(h, out, static_cast<size_t>(inLen), nullptr, 0)
                  : gcry_cipher_decrypt(h, out, static_cast<size_t>(inLen), nullptr, 0);
  }
  gcry_cipher_close(h);
  if (err != 0) return DK_ERR_CRYPTO;
  *outLen = inLen;
  return DK_OK;
}

}  // namespace

DK_EXPORT int32_t DKAPI DK_Digest(unsigned char* out, int32_t* outLen, const unsigned char* data, int32_t dataLen,
                                  int32_t algo) {
  if (dataLen < 0) return DK_ERR_ARGUMENT;
  // The caller's length is not a capacity here: its buffer holds any digest.
  return Digest(out, outLen, -1, data, static_cast<size_t>(dataLen), static_cast<uint32_t>(algo));
}

DK_EXPORT int32_t DKAPI DK_DigestEx(unsigned char* out, int32_t* outLen, uintptr_t dataLen, uintptr_t data,
                                    uintptr_t algo, uintptr_t reserved1, uintptr_t reserved2) {
  if (!outLen || reserved1 != 0 || reserved2 != 0) return DK_ERR_ARGUMENT;
  // The values travel as 32-bit signed numbers from callers: a "negative" length is refused.
  if (dataLen > static_cast<uintptr_t>(INT32_MAX)) return DK_ERR_ARGUMENT;
  if (out && *outLen < 0) return DK_ERR_ARGUMENT;
  return Digest(out, outLen, out ? *outLen : 0, reinterpret_cast<const unsigned char*>(data),
                static_cast<size_t>(dataLen), algo);
}

DK_EXPORT int32_t DKAPI DK_SymmetricEncrypt(const DK_DATA* key, const DK_DATA* iv, int32_t padding,
                                            const unsigned char* in, int32_t inLen, unsigned char* out,
                                            int32_t* outLen, int32_t algo, int32_t mode) {
  return Crypt(true, key, padding, in, inLen, out, outLen, algo, mode);
}

DK_EXPORT int32_t DKAPI DK_SymmetryDecrypt(const DK_DATA* key, const DK_DATA* iv, int32_t padding,
                                           const unsigned char* in, int32_t inLen, unsigned char* out,
                                           int32_t* outLen, int32_t algo, int32_t mode) {
  return Crypt(false, key, padding, in, inLen, out, outLen, algo, mode);
}
