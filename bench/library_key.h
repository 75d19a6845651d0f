// The software key of the benchmarks that call the library's exported functions: a
// temporary store and system drive (logging off: the comparison is of the work,
// not of the debug log), one key made by the software key's administrator entry,
// formatted and logged in through the library, and one key pair (SM2 or RSA) with
// its certificate in the container LAB_USERCERT (Place adds the other slot's).
// Shared by the native benchmark and the 32-bit one.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../modules/softtoken/vmsoftkey.h"
#include "device/driver.h"
#include "base/log.h"
#include "platform/platform.h"
#include "razuze.h"

namespace ruvbench {

struct LibraryKey {
  std::string root;
  PKI_HANDLE hDev = 0, hApp = 0;

  // Null on success, else what failed. signSlot: the pair is the signature pair,
  // else the encryption pair.
  const char* Make(const char* serial, const char* app, const char* userPin, const char* adminPin, bool signSlot,
                   const ECCPRIVATEKEYBLOB& priv, const std::vector<unsigned char>& cert) {
    return Make(serial, app, userPin, adminPin, signSlot, &priv, sizeof priv, cert);
  }
  // The same with an ECCPRIVATEKEYBLOB or an RSAPRIVATEKEYBLOB of keyLen bytes.
  const char* Make(const char* serial, const char* app, const char* userPin, const char* adminPin, bool signSlot,
                   const void* key, size_t keyLen, const std::vector<unsigned char>& cert) {
    std::error_code ec;
    std::random_device rd;
    char name[40];
    std::snprintf(name, sizeof name, "ruv-bench-%08x%08x", rd(),
                  static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec) / name;
    if (ec || !std::filesystem::create_directories(dir, ec)) return "no temporary directory";
    root = dir.string();
    SetVariable("VMSOFTTOGM_STORE", root + "/store");
    SetVariable("RUVEDURAZ_SYSTEM_DRIVE", root + "/drive");
    std::filesystem::create_directories(std::filesystem::path(ConfigFilePath()).parent_path(), ec);
    std::filesystem::create_directories(std::filesystem::path(LogFilePath()).parent_path(), ec);
    std::ofstream(ConfigFilePath()) << "<ISLOG>0</ISLOG><ISUseSM4>1</ISUseSM4><AuthData1>MTIzNDU2NzgxMjM0NTY3OA==</AuthData1>"
                                       "<vmAuthData>bWFrZXJrZXkwMTIzNDU2Nw==</vmAuthData><ISChangeAuthData>0</ISChangeAuthData>";
    void* m = plat::LoadModule("VMSOFTTOGM.dll");
    if (!m) return "VMSOFTTOGM cannot be loaded";
    auto get = [&](const char* n) { return plat::FindSymbol(m, n); };
    auto createKey = reinterpret_cast<PFN_VMSOFTTOGM_CreateKey>(get("VMSOFTTOGM_CreateKey"));
    auto createCont = reinterpret_cast<PFN_SKF_CreateContainer>(get("SKF_CreateContainer"));
    importPair = reinterpret_cast<PFN_VMSOFTTOGM_ImportKeyPair>(get("VMSOFTTOGM_ImportKeyPair"));
    importCert = reinterpret_cast<PFN_SKF_ImportCertificate>(get("SKF_ImportCertificate"));
    closeCont = reinterpret_cast<PFN_SKF_CloseContainer>(get("SKF_CloseContainer"));
    openCont = reinterpret_cast<PFN_SKF_OpenContainer>(get("SKF_OpenContainer"));
    sign = reinterpret_cast<PFN_SKF_ECCSignData>(get("SKF_ECCSignData"));
    if (!createKey || !importPair || !createCont || !importCert || !closeCont || !openCont || !sign)
      return "an entry point is missing";
    VMSOFTTOGM_KEYPARAMS p;
    std::memset(&p, 0, sizeof p);
    std::strcpy(p.Label, "bench");
    std::strncpy(p.SerialNumber, serial, sizeof p.SerialNumber - 1);
    p.AsymCap = VMSOFTTOGM_ASYM_BOTH;
    p.DevAuthAlgId = SGD_SM4_ECB;
    std::memcpy(p.DevAuthKey, VMSOFTTOGM_DEFAULT_DEVAUTH_KEY, 16);
    if (createKey(serial, &p) != SAR_OK) return "no key";
    char alg[20] = {0};
    int32_t symm = 0;
    if (pkiSoftInitApp(app, 1, &hDev, &hApp, alg, &symm) != 0) return "pkiSoftInitApp failed";
    if (pkiFormat(hDev, app, nullptr, adminPin, userPin, 6, &hApp) != 0) return "pkiFormat failed";
    if (pkiLogin(hDev, hApp, 1, userPin) != 0) return "pkiLogin failed";
    HCONTAINER c = nullptr;
    if (createCont(ToHandle(hApp), const_cast<LPSTR>("LAB_USERCERT"), &c) != SAR_OK) return "no container";
    closeCont(c);
    return Place(signSlot, key, keyLen, cert);
  }

  // A key pair (blob of keyLen bytes) and its certificate into a slot of LAB_USERCERT.
  const char* Place(bool signSlot, const void* key, size_t keyLen, const std::vector<unsigned char>& cert) {
    HCONTAINER c = nullptr;
    const BOOL slot = signSlot ? TRUE : FALSE;
    const bool placed = openCont(ToHandle(hApp), const_cast<LPSTR>("LAB_USERCERT"), &c) == SAR_OK &&
                        importPair(c, slot, static_cast<const BYTE*>(key), static_cast<ULONG>(keyLen)) == SAR_OK &&
                        importCert(c, slot, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size())) == SAR_OK;
    if (c) closeCont(c);
    if (!placed) return "key pair or certificate not taken";
    // The software key's reads skip token.dat once it has been left unchanged for a
    // few seconds, as a host's signatures come long after its login: the comparisons
    // start from there.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    return nullptr;
  }

  // The key's raw SM2 signature of a 32-byte value with the signature pair (the
  // container stays open for the run). True on success.
  bool RawSign(const unsigned char e[32]) {
    if (!container && openCont(ToHandle(hApp), const_cast<LPSTR>("LAB_USERCERT"), &container) != SAR_OK) return false;
    ECCSIGNATUREBLOB sig;
    return sign(container, const_cast<BYTE*>(e), 32, &sig) == SAR_OK;
  }

  static void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
  }

  PFN_VMSOFTTOGM_ImportKeyPair importPair = nullptr;
  PFN_SKF_ImportCertificate importCert = nullptr;
  PFN_SKF_OpenContainer openCont = nullptr;
  PFN_SKF_CloseContainer closeCont = nullptr;
  PFN_SKF_ECCSignData sign = nullptr;
  HCONTAINER container = nullptr;

  ~LibraryKey() {
    if (container) closeCont(container);
    if (hDev) pkiEnd(hDev, hApp);
    if (!root.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }
  }
};

}  // namespace ruvbench
