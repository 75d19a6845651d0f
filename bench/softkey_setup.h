// The software key of the SM2 benchmarks: a temporary store with one key, an SM2 pair
// made by libgcrypt in a container (as its signature and its encryption pair), a
// signature of a fixed value and a session key encrypted to the pair, and the same
// key, signature and ciphertext for libgcrypt. Shared by the native benchmark and the
// 32-bit one.
#pragma once
#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../modules/softtoken/vmsoftkey.h"
#include "platform/platform.h"

namespace ruvbench {

inline const char kUserPin[] = "bench-user-pin";
inline const char kAdminPin[] = "bench-admin-pin";

struct Setup {
  bool ok = false;
  std::string error;
  std::string store;
  PFN_SKF_ECCSignData sign = nullptr;
  PFN_SKF_ECCVerify verify = nullptr;
  PFN_SKF_ExtECCEncrypt encrypt = nullptr;
  PFN_SKF_ImportSessionKey importSession = nullptr;
  PFN_SKF_CloseHandle closeHandle = nullptr;
  DEVHANDLE dev = nullptr;
  HCONTAINER container = nullptr;
  gcry_sexp_t key = nullptr;
  gcry_sexp_t publicKey = nullptr;
  ECCPUBLICKEYBLOB pub;
  unsigned char e[32];
  ECCSIGNATUREBLOB signature;  // of e, made by the key
  gcry_sexp_t sigVal = nullptr, data = nullptr;  // the same for libgcrypt
  // A 16-byte session key: encrypted to the pair by the key (ECCCIPHERBLOB) and by
  // libgcrypt, and as libgcrypt's plaintext.
  unsigned char session[16];
  std::vector<unsigned char> wrapped;
  gcry_sexp_t sessionData = nullptr, sessionCipher = nullptr;

  // Decryption on the key, as an envelope's session key is opened: the key handle is
  // made and closed again. True on success.
  bool Unwrap() const {
    HANDLE h = nullptr;
    if (importSession(container, SGD_SM4_ECB, const_cast<BYTE*>(wrapped.data()), static_cast<ULONG>(wrapped.size()),
                      &h) != SAR_OK)
      return false;
    return closeHandle(h) == SAR_OK;
  }
  bool Wrap(std::vector<unsigned char>& out) const {
    out.assign(ECCCIPHERBLOB_HEADER_LEN + sizeof session, 0);
    return encrypt(dev, const_cast<ECCPUBLICKEYBLOB*>(&pub), const_cast<BYTE*>(session), sizeof session,
                   reinterpret_cast<ECCCIPHERBLOB*>(out.data())) == SAR_OK;
  }
  bool WrapAgain() const {
    std::vector<unsigned char> out;
    return Wrap(out);
  }
  bool TheirUnwrap() const {
    gcry_sexp_t plain = nullptr;
    const bool ok = gcry_pk_decrypt(&plain, sessionCipher, key) == 0;
    gcry_sexp_release(plain);
    return ok;
  }
  bool TheirWrap() const {
    gcry_sexp_t c = nullptr;
    const bool ok = gcry_pk_encrypt(&c, sessionData, publicKey) == 0;
    gcry_sexp_release(c);
    return ok;
  }

  Setup() {
    const char* why = Init();
    ok = why == nullptr;
    if (why) error = why;
  }

  // Null on success, else what failed.
  const char* Init() {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    for (int i = 0; i < 32; ++i) e[i] = static_cast<unsigned char>(0x5A ^ (i * 7));
    unsigned char tag[8];
    gcry_create_nonce(tag, sizeof tag);
    char name[40];
    std::snprintf(name, sizeof name, "vmsk-bench-%02x%02x%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3], tag[4],
                  tag[5]);
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec) / name;
    if (ec || !std::filesystem::create_directories(dir, ec)) return "no temporary store";
    store = dir.string();
#ifdef _WIN32
    _putenv_s("VMSOFTTOGM_STORE", store.c_str());
#else
    setenv("VMSOFTTOGM_STORE", store.c_str(), 1);
#endif
    void* m = plat::LoadModule("VMSOFTTOGM.dll");
    if (!m) return "VMSOFTTOGM cannot be loaded";
    auto get = [&](const char* n) { return plat::FindSymbol(m, n); };
    auto createKey = reinterpret_cast<PFN_VMSOFTTOGM_CreateKey>(get("VMSOFTTOGM_CreateKey"));
    auto importPair = reinterpret_cast<PFN_VMSOFTTOGM_ImportKeyPair>(get("VMSOFTTOGM_ImportKeyPair"));
    auto connect = reinterpret_cast<PFN_SKF_ConnectDev>(get("SKF_ConnectDev"));
    auto random = reinterpret_cast<PFN_SKF_GenRandom>(get("SKF_GenRandom"));
    auto devAuth = reinterpret_cast<PFN_SKF_DevAuth>(get("SKF_DevAuth"));
    auto createApp = reinterpret_cast<PFN_SKF_CreateApplication>(get("SKF_CreateApplication"));
    auto verify = reinterpret_cast<PFN_SKF_VerifyPIN>(get("SKF_VerifyPIN"));
    auto createCont = reinterpret_cast<PFN_SKF_CreateContainer>(get("SKF_CreateContainer"));
    sign = reinterpret_cast<PFN_SKF_ECCSignData>(get("SKF_ECCSignData"));
    this->verify = reinterpret_cast<PFN_SKF_ECCVerify>(get("SKF_ECCVerify"));
    encrypt = reinterpret_cast<PFN_SKF_ExtECCEncrypt>(get("SKF_ExtECCEncrypt"));
    importSession = reinterpret_cast<PFN_SKF_ImportSessionKey>(get("SKF_ImportSessionKey"));
    closeHandle = reinterpret_cast<PFN_SKF_CloseHandle>(get("SKF_CloseHandle"));
    if (!createKey || !importPair || !connect || !random || !devAuth || !createApp || !verify || !createCont || !sign ||
        !this->verify || !encrypt || !importSession || !closeHandle)
      return "an entry point is missing";

    VMSOFTTOGM_KEYPARAMS p;
    std::memset(&p, 0, sizeof p);
    std::strcpy(p.Label, "bench");
    std::strcpy(p.SerialNumber, "BENCH");
    p.AsymCap = VMSOFTTOGM_ASYM_BOTH;
    p.DevAuthAlgId = SGD_SM4_ECB;
    std::memcpy(p.DevAuthKey, VMSOFTTOGM_DEFAULT_DEVAUTH_KEY, 16);
    HAPPLICATION app = nullptr;
    if (createKey("BENCH", &p) != SAR_OK || connect(const_cast<LPSTR>("BENCH"), &dev) != SAR_OK)
      return "no key";
    BYTE block[16] = {}, auth[16];
    if (random(dev, block, 8) != SAR_OK) return "no challenge";
    std::memset(block + 8, 0, 8);
    gcry_cipher_hd_t hd;
    gcry_cipher_open(&hd, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_ECB, 0);
    gcry_cipher_setkey(hd, VMSOFTTOGM_DEFAULT_DEVAUTH_KEY, 16);
    gcry_cipher_encrypt(hd, auth, 16, block, 16);
    gcry_cipher_close(hd);
    ULONG retry = 0;
    if (devAuth(dev, auth, 16) != SAR_OK ||
        createApp(dev, const_cast<LPSTR>("APP"), const_cast<LPSTR>(kAdminPin), 5, const_cast<LPSTR>(kUserPin), 5,
                  SECURE_USER_ACCOUNT, &app) != SAR_OK ||
        verify(app, USER_TYPE, const_cast<LPSTR>(kUserPin), &retry) != SAR_OK ||
        createCont(app, const_cast<LPSTR>("LAB_USERCERT"), &container) != SAR_OK)
      return "no application or container";

    // One key for both sides: made by libgcrypt, put into the container.
    gcry_sexp_t parms = nullptr, pair = nullptr;
    gcry_sexp_build(&parms, nullptr, "(genkey (ecc (curve sm2p256v1)))");
    if (gcry_pk_genkey(&pair, parms)) return "no SM2 key";
    gcry_sexp_release(parms);
    key = gcry_sexp_find_token(pair, "private-key", 0);
    gcry_sexp_t d = gcry_sexp_find_token(key, "d", 0);
    size_t n = 0;
    const char* dv = gcry_sexp_nth_data(d, 1, &n);
    while (n > 32 && *dv == 0) ++dv, --n;
    ECCPRIVATEKEYBLOB priv;
    std::memset(&priv, 0, sizeof priv);
    priv.BitLen = 256;
    std::memcpy(priv.PrivateKey + 64 - n, dv, n);
    gcry_sexp_release(d);
    gcry_sexp_t q = gcry_sexp_find_token(key, "q", 0);
    size_t qn = 0;
    const char* qv = gcry_sexp_nth_data(q, 1, &qn);
    if (!qv || qn != 65) return "no public point";
    std::memset(&pub, 0, sizeof pub);
    pub.BitLen = 256;
    std::memcpy(pub.XCoordinate + 32, qv + 1, 32);
    std::memcpy(pub.YCoordinate + 32, qv + 33, 32);
    gcry_sexp_build(&publicKey, nullptr, "(public-key (ecc (curve sm2p256v1) (q %b)))", 65, qv);
    gcry_sexp_release(q);
    gcry_sexp_release(pair);
    if (importPair(container, TRUE, reinterpret_cast<BYTE*>(&priv), sizeof priv) != SAR_OK ||
        importPair(container, FALSE, reinterpret_cast<BYTE*>(&priv), sizeof priv) != SAR_OK)
      return "key not taken";
    std::memset(&priv, 0, sizeof priv);
    // Leading zero bytes would be lost in libgcrypt's SM2 encryption.
    for (int i = 0; i < 16; ++i) session[i] = static_cast<unsigned char>(0xA5 ^ (i * 11));
    if (!Wrap(wrapped) || !Unwrap()) return "no session key on the key";
    gcry_sexp_build(&sessionData, nullptr, "(data (flags sm2) (value %b))", 16, session);
    if (gcry_pk_encrypt(&sessionCipher, sessionData, publicKey) || !TheirUnwrap())
      return "no session key through libgcrypt";
    if (sign(container, e, 32, &signature) != SAR_OK) return "no signature";
    gcry_sexp_build(&sigVal, nullptr, "(sig-val (sm2 (r %b) (s %b)))", 32, signature.r + 32, 32, signature.s + 32);
    gcry_sexp_build(&data, nullptr, "(data (flags sm2) (hash sm3 %b))", 32, e);
    if (gcry_pk_verify(sigVal, data, publicKey) != 0) return "the key's signature does not verify";
    return nullptr;
  }
  ~Setup() {
    gcry_sexp_release(key);
    gcry_sexp_release(publicKey);
    gcry_sexp_release(sigVal);
    gcry_sexp_release(data);
    gcry_sexp_release(sessionData);
    gcry_sexp_release(sessionCipher);
    if (!store.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(store, ec);
    }
  }
};

inline Setup& SoftKey() {
  static Setup s;
  return s;
}

}  // namespace ruvbench
