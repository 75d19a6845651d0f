// The PKCS#11 module as a host loads it: by its path, through C_GetFunctionList,
// against the software key made by the key's own tools (make-token.sh does the
// same for the peer tests). Signatures are checked by the software key's driver
// (SKF_ECCVerify, SKF_RSAVerify) over values the test computes itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/api.h"
#include "pkcs11/cryptoki.h"
#include "ruveduraz-pkcs11.h"
#include "skf.h"
#include "test_env.h"

namespace ruvtest {
namespace {

using Bytes = std::vector<unsigned char>;
const char kUserPin[] = "12345678";
const char kSoPin[] = "87654321";
const char kKey[] = "p11key";

Bytes B(const char* s) { return Bytes(s, s + std::strlen(s)); }
Bytes Hex(const char* h) {
  Bytes out;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) out.push_back(static_cast<unsigned char>(std::stoi(std::string(h + i, 2), nullptr, 16)));
  return out;
}

// A store and system drive with the test key (the steps of make-token.sh).
class Store {
 public:
  Store() {
    SetEnv("VMSOFTTOGM_STORE", store_.path());
    SetEnv("VMSOFTTOGM_KDF_MEMORY", "8192");
    // Logging on: the module must still write nothing to the library's log.
    drive_.WriteConf("<ISLOG>1</ISLOG>\n<ISUseSM4>1</ISUseSM4>\n<AuthData1>MTIzNDU2NzgxMjM0NTY3OA==</AuthData1>\n"
                     "<vmAuthData>bWFrZXJrZXkwMTIzNDU2Nw==</vmAuthData>\n<ISChangeAuthData>0</ISChangeAuthData>\n");
    const std::string fx = std::string(RUV_SOURCE_DIR) + "/tests/e2e/fixtures/";
    Run("softkey", std::string("create ") + kKey + " --asym both --serial P11TEST000000001");
    Run("ruveduraz", std::string("--soft format --admin-pin ") + kSoPin + " --user-pin " + kUserPin + " --tries 6");
    SetEnv("SOFTKEY_USER_PIN", kUserPin);
    auto import = [&](const char* container, const char* slot, const std::string& key, const std::string& cert) {
      Run("softkey", std::string("import ") + kKey + " --app DZYYZZ_APP --container " + container + " --slot " + slot +
                         " --key \"" + fx + key + "\" --cert \"" + fx + cert + "\"");
    };
    import("LAB_USERCERT", "sign", "holder_o.key.pem", "holder_o.cer");
    import("RSA_USERCERT", "sign", "holder_rsa.key.pem", "holder_rsa.cer");
    import("RSA_USERCERT", "enc", "holder_rsa_enc.key.der", "holder_rsa_enc.cer");
    UnsetEnv("SOFTKEY_USER_PIN");
    drive_.ClearLog();
  }
  static void Run(const std::string& tool, const std::string& args) {
    std::string out;
    const std::string exe = (std::filesystem::path(RUV_OUT_DIR) / ExeFile(tool)).string();
    ASSERT_EQ(Shell("\"" + exe + "\" " + args, &out), 0) << tool << " " << args << "\n" << out;
  }
  const SystemDrive& drive() const { return drive_; }

 private:
  SystemDrive drive_;
  TempDir store_;
};

// The module and the software key's driver, loaded once for the process.
struct Loaded {
  CK_FUNCTION_LIST* f = nullptr;
  void* driver = nullptr;
  Loaded() {
    void* m = OpenModuleFile((std::filesystem::path(RUV_OUT_DIR) / ModuleFile("ruveduraz-pkcs11")).string());
    if (!m) return;
    auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST**)>(ModuleSymbol(m, "C_GetFunctionList"));
    if (get) get(&f);
    driver = OpenModuleFile((std::filesystem::path(RUV_OUT_DIR) / ModuleFile("VMSOFTTOGM")).string());
    // The detector, which the module loads and releases at every search, stays
    // mapped: LeakSanitizer misreads the thread-local blocks of unloaded modules.
    OpenModuleFile((std::filesystem::path(RUV_OUT_DIR) / ModuleFile("zorautonk")).string());
  }
  template <typename Fn>
  Fn Skf(const char* name) const {
    return reinterpret_cast<Fn>(ModuleSymbol(driver, name));
  }
};
const Loaded& Lib() {
  static Loaded l;
  return l;
}

class P11 : public ::testing::Test {
 protected:
  static Store* store_;
  static void SetUpTestSuite() { store_ = new Store(); }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }

  CK_FUNCTION_LIST* f = nullptr;
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE s = 0;

  void SetUp() override {
    ASSERT_FALSE(HasFatalFailure());
    f = Lib().f;
    ASSERT_NE(f, nullptr) << "the module and C_GetFunctionList";
    CK_C_INITIALIZE_ARGS args = {};
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    ASSERT_EQ(n, 1u);
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, &slot, &n), CKR_OK);
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s), CKR_OK);
  }
  void TearDown() override {
    if (f) f->C_Finalize(nullptr);
  }

  CK_RV Login(CK_USER_TYPE who = CKU_USER, const char* pin = kUserPin) {
    return f->C_Login(s, who, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin)), std::strlen(pin));
  }

  std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> tmpl) {
    std::vector<CK_OBJECT_HANDLE> out;
    EXPECT_EQ(f->C_FindObjectsInit(s, tmpl.data(), tmpl.size()), CKR_OK);
    CK_OBJECT_HANDLE h[4];
    CK_ULONG n = 0;
    while (f->C_FindObjects(s, h, 4, &n) == CKR_OK && n > 0) out.insert(out.end(), h, h + n);
    EXPECT_EQ(f->C_FindObjectsFinal(s), CKR_OK);
    return out;
  }
  std::vector<CK_OBJECT_HANDLE> FindClass(CK_OBJECT_CLASS c) { return Find({{CKA_CLASS, &c, sizeof c}}); }
  CK_OBJECT_HANDLE Key(CK_OBJECT_CLASS c, const char* label) {
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &c, sizeof c}, {CKA_LABEL, const_cast<char*>(label), std::strlen(label)}};
    CK_BBOOL yes = CK_TRUE;
    if (c == CKO_PRIVATE_KEY) t.push_back({CKA_SIGN, &yes, 1});
    if (c == CKO_PUBLIC_KEY) t.push_back({CKA_VERIFY, &yes, 1});
    auto h = Find(t);
    return h.size() == 1 ? h[0] : 0;
  }
  Bytes Attr(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    if (f->C_GetAttributeValue(s, h, &a, 1) != CKR_OK) return Bytes();
    Bytes v(a.ulValueLen);
    a.pValue = v.data();
    EXPECT_EQ(f->C_GetAttributeValue(s, h, &a, 1), CKR_OK);
    return v;
  }
  CK_TOKEN_INFO Info() {
    CK_TOKEN_INFO ti;
    EXPECT_EQ(f->C_GetTokenInfo(slot, &ti), CKR_OK);
    return ti;
  }
  Bytes Sign(CK_MECHANISM m, CK_OBJECT_HANDLE key, const Bytes& data) {
    EXPECT_EQ(f->C_SignInit(s, &m, key), CKR_OK);
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_Sign(s, const_cast<unsigned char*>(data.data()), data.size(), nullptr, &n), CKR_OK);
    Bytes sig(n);
    EXPECT_EQ(f->C_Sign(s, const_cast<unsigned char*>(data.data()), data.size(), sig.data(), &n), CKR_OK);
    sig.resize(n);
    return sig;
  }
  Bytes Sm3(const Bytes& data) {
    CK_MECHANISM m = {RUV_CKM_SM3, nullptr, 0};
    EXPECT_EQ(f->C_DigestInit(s, &m), CKR_OK);
    Bytes d(32);
    CK_ULONG n = 32;
    EXPECT_EQ(f->C_Digest(s, const_cast<unsigned char*>(data.data()), data.size(), d.data(), &n), CKR_OK);
    return d;
  }

  // SKF_ECCVerify of the driver: the signature r || s of e under the point 04 || x || y.
  static bool Sm2Verifies(const Bytes& point, const Bytes& e, const Bytes& sig) {
    typedef ULONG(SKFAPI * Connect)(LPSTR, DEVHANDLE*);
    typedef ULONG(SKFAPI * Disconnect)(DEVHANDLE);
    typedef ULONG(SKFAPI * Verify)(DEVHANDLE, ECCPUBLICKEYBLOB*, BYTE*, ULONG, ECCSIGNATUREBLOB*);
    DEVHANDLE dev = nullptr;
    if (point.size() != 65 || sig.size() != 64 || Lib().Skf<Connect>("SKF_ConnectDev")(const_cast<char*>(kKey), &dev))
      return false;
    ECCPUBLICKEYBLOB pub = {};
    pub.BitLen = 256;
    std::memcpy(pub.XCoordinate + 32, point.data() + 1, 32);
    std::memcpy(pub.YCoordinate + 32, point.data() + 33, 32);
    ECCSIGNATUREBLOB sb = {};
    std::memcpy(sb.r + 32, sig.data(), 32);
    std::memcpy(sb.s + 32, sig.data() + 32, 32);
    const ULONG rc = Lib().Skf<Verify>("SKF_ECCVerify")(dev, &pub, const_cast<BYTE*>(e.data()), 32, &sb);
    Lib().Skf<Disconnect>("SKF_DisConnectDev")(dev);
    return rc == 0;
  }

  // Z of GM/T 0009 for the key and a user ID, computed here with the module's SM3.
  Bytes Z(const Bytes& point, const Bytes& id) {
    Bytes in = {static_cast<unsigned char>((id.size() * 8) >> 8), static_cast<unsigned char>(id.size() * 8)};
    in.insert(in.end(), id.begin(), id.end());
    for (const char* h : {"FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
                          "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
                          "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
                          "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"}) {
      Bytes v = Hex(h);
      in.insert(in.end(), v.begin(), v.end());
    }
    in.insert(in.end(), point.begin() + 1, point.end());
    return Sm3(in);
  }
  Bytes Sm2Point() {
    Bytes der = Attr(Key(CKO_PUBLIC_KEY, "LAB_USERCERT"), CKA_EC_POINT);  // 04 41 04 x y
    return der.size() == 67 ? Bytes(der.begin() + 2, der.end()) : Bytes();
  }
};
Store* P11::store_ = nullptr;

TEST_F(P11, TokenShowsTheKeyAndItsHolder) {
  CK_TOKEN_INFO ti = Info();
  // The holder's organisation of the licence certificate, in UTF-8, blank padded.
  const std::string label(reinterpret_cast<char*>(ti.label), sizeof ti.label);
  EXPECT_EQ(label.substr(0, label.find_last_not_of(' ') + 1), u8"示例科技有限公司");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ti.serialNumber), 16), "P11TEST000000001");
  const CK_FLAGS want = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
  EXPECT_EQ(ti.flags, want);
  EXPECT_EQ(ti.ulSessionCount, 1u);
  EXPECT_EQ(ti.ulRwSessionCount, 1u);

  CK_ULONG n = 0;
  ASSERT_EQ(f->C_GetMechanismList(slot, nullptr, &n), CKR_OK);
  std::vector<CK_MECHANISM_TYPE> mechs(n);
  CK_ULONG small = 1;
  EXPECT_EQ(f->C_GetMechanismList(slot, mechs.data(), &small), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, n);
  ASSERT_EQ(f->C_GetMechanismList(slot, mechs.data(), &n), CKR_OK);
  struct {
    CK_MECHANISM_TYPE m;
    CK_FLAGS flags;
  } const cases[] = {
      {CKM_RSA_PKCS, CKF_HW | CKF_SIGN},        {CKM_SHA1_RSA_PKCS, CKF_HW | CKF_SIGN},
      {CKM_SHA256_RSA_PKCS, CKF_HW | CKF_SIGN}, {RUV_CKM_SM2_SM3, CKF_HW | CKF_SIGN},
      {RUV_CKM_SM2, CKF_HW | CKF_SIGN},         {RUV_CKM_SM3, CKF_DIGEST},
      {CKM_RSA_PKCS_KEY_PAIR_GEN, CKF_HW | CKF_GENERATE_KEY_PAIR},
  };
  for (const auto& c : cases) {
    EXPECT_NE(std::find(mechs.begin(), mechs.end(), c.m), mechs.end()) << std::hex << c.m;
    CK_MECHANISM_INFO mi;
    ASSERT_EQ(f->C_GetMechanismInfo(slot, c.m, &mi), CKR_OK);
    EXPECT_EQ(mi.flags & c.flags, c.flags) << std::hex << c.m;
  }
  CK_MECHANISM_INFO mi;
  EXPECT_EQ(f->C_GetMechanismInfo(slot, RUV_CKM_SM2_DECRYPT, &mi), CKR_MECHANISM_INVALID);
  EXPECT_EQ(f->C_GetTokenInfo(slot + 7, &ti), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(f->C_InitToken(slot, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kSoPin)), 8, ti.label),
            CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(P11, ObjectsPerContainerLinkedByTheKeyIdentifier) {
  EXPECT_EQ(FindClass(CKO_CERTIFICATE).size(), 3u);
  EXPECT_EQ(FindClass(CKO_PUBLIC_KEY).size(), 3u);
  EXPECT_EQ(FindClass(CKO_PRIVATE_KEY).size(), 0u) << "private keys only for the logged-in user";
  ASSERT_EQ(Login(), CKR_OK);
  EXPECT_EQ(FindClass(CKO_PRIVATE_KEY).size(), 3u);

  // The certificates' subject key identifiers (SHA-1 of the key, by their CA) are the IDs.
  struct {
    const char* label;
    const char* id;
    CK_KEY_TYPE type;
  } const cases[] = {
      {"LAB_USERCERT", "59C9E2F0EAA9C9826D27ABA9B38905524A4CA576", CKK_EC},
      {"RSA_USERCERT", "AACEF9D2188EA29C7054A6A9E85B76E1F7DCCC00", CKK_RSA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const CK_OBJECT_HANDLE pub = Key(CKO_PUBLIC_KEY, c.label), priv = Key(CKO_PRIVATE_KEY, c.label);
    ASSERT_NE(pub, 0u);
    ASSERT_NE(priv, 0u);
    EXPECT_EQ(Attr(pub, CKA_ID), Hex(c.id));
    EXPECT_EQ(Attr(priv, CKA_ID), Hex(c.id));
    CK_OBJECT_CLASS cert = CKO_CERTIFICATE;
    Bytes id = Hex(c.id);
    auto certs = Find({{CKA_CLASS, &cert, sizeof cert}, {CKA_ID, id.data(), id.size()}});
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(Attr(certs[0], CKA_LABEL), B(c.label));
    EXPECT_EQ(Attr(certs[0], CKA_VALUE).at(0), 0x30);
    EXPECT_FALSE(Attr(certs[0], CKA_SERIAL_NUMBER).empty());
    EXPECT_EQ(Attr(certs[0], CKA_SUBJECT), Attr(pub, CKA_SUBJECT));
    CK_ULONG type = 0;
    Bytes t = Attr(priv, CKA_KEY_TYPE);
    std::memcpy(&type, t.data(), sizeof type);
    EXPECT_EQ(type, c.type);
  }
  const CK_OBJECT_HANDLE sm2 = Key(CKO_PUBLIC_KEY, "LAB_USERCERT");
  EXPECT_EQ(Attr(sm2, CKA_EC_PARAMS), Bytes(RUV_SM2_EC_PARAMS, RUV_SM2_EC_PARAMS + RUV_SM2_EC_PARAMS_LEN));
  EXPECT_EQ(Sm2Point().size(), 65u);
  const CK_OBJECT_HANDLE rsa = Key(CKO_PUBLIC_KEY, "RSA_USERCERT");
  EXPECT_EQ(Attr(rsa, CKA_MODULUS).size(), 128u);
  EXPECT_EQ(Attr(rsa, CKA_PUBLIC_EXPONENT), Bytes({0x01, 0x00, 0x01}));

  // The vendor key type finds the SM2 keys, and reads back as asked in that search.
  CK_KEY_TYPE vendor = RUV_CKK_SM2;
  auto found = Find({{CKA_KEY_TYPE, &vendor, sizeof vendor}});
  EXPECT_EQ(found.size(), 2u);
  for (CK_OBJECT_HANDLE h : found) EXPECT_EQ(Attr(h, CKA_KEY_TYPE), Bytes(reinterpret_cast<unsigned char*>(&vendor),
                                                                         reinterpret_cast<unsigned char*>(&vendor) + sizeof vendor));
}

TEST_F(P11, PrivateValuesCannotBeRead) {
  ASSERT_EQ(Login(), CKR_OK);
  struct {
    const char* label;
    CK_ATTRIBUTE_TYPE type;
  } const cases[] = {{"LAB_USERCERT", CKA_VALUE},      {"RSA_USERCERT", CKA_PRIVATE_EXPONENT},
                     {"RSA_USERCERT", CKA_PRIME_1},    {"RSA_USERCERT", CKA_COEFFICIENT}};
  for (const auto& c : cases) {
    const CK_OBJECT_HANDLE priv = Key(CKO_PRIVATE_KEY, c.label);
    unsigned char buf[512];
    CK_BBOOL sensitive = CK_FALSE, extractable = CK_TRUE;
    CK_ATTRIBUTE t[] = {{c.type, buf, sizeof buf}, {CKA_SENSITIVE, &sensitive, 1}, {CKA_EXTRACTABLE, &extractable, 1}};
    EXPECT_EQ(f->C_GetAttributeValue(s, priv, t, 3), CKR_ATTRIBUTE_SENSITIVE) << c.label << " " << c.type;
    EXPECT_EQ(t[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(sensitive, CK_TRUE);
    EXPECT_EQ(extractable, CK_FALSE);
  }
}

TEST_F(P11, WrongPinsCountDownAndTheRightOneRestores) {
  struct {
    CK_USER_TYPE who;
    const char* right;
    CK_FLAGS low, final;
  } const cases[] = {{CKU_USER, kUserPin, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY},
                     {CKU_SO, kSoPin, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(Login(c.who, "00000000"), CKR_PIN_INCORRECT);
    EXPECT_TRUE(Info().flags & c.low);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Login(c.who, "00000000"), CKR_PIN_INCORRECT);
    EXPECT_TRUE(Info().flags & c.final) << "one try left of six";
    EXPECT_EQ(Login(c.who, c.right), CKR_OK);
    EXPECT_EQ(Info().flags & (c.low | c.final), 0u);
    EXPECT_EQ(f->C_Logout(s), CKR_OK);
  }
  EXPECT_FALSE(std::filesystem::exists(store_->drive().LogPath())) << "the module writes no log lines";
}

TEST_F(P11, LoginRules) {
  CK_SESSION_HANDLE ro = 0;
  ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &ro), CKR_OK);
  EXPECT_EQ(Login(CKU_SO, kSoPin), CKR_SESSION_READ_ONLY_EXISTS);
  EXPECT_EQ(Login(7, kUserPin), CKR_USER_TYPE_INVALID);
  EXPECT_EQ(f->C_Login(s, CKU_USER, nullptr, 0), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>("1234\0" "5678")), 9),
            CKR_PIN_INVALID);
  ASSERT_EQ(Login(), CKR_OK);
  EXPECT_EQ(Login(), CKR_USER_ALREADY_LOGGED_IN);
  CK_SESSION_INFO si;
  ASSERT_EQ(f->C_GetSessionInfo(ro, &si), CKR_OK);
  EXPECT_EQ(si.state, CKS_RO_USER_FUNCTIONS) << "one login for every session of the token";
  EXPECT_EQ(f->C_CloseSession(ro), CKR_OK);
  EXPECT_EQ(f->C_CloseSession(ro), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(f->C_Logout(s), CKR_OK);
  EXPECT_EQ(f->C_Logout(s), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(P11, PinChangeAndUnblockBySo) {
  auto setPin = [&](const char* o, const char* n) {
    return f->C_SetPIN(s, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(o)), std::strlen(o),
                       reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(n)), std::strlen(n));
  };
  EXPECT_EQ(setPin("00000000", "11112222"), CKR_PIN_INCORRECT);
  ASSERT_EQ(setPin(kUserPin, "11112222"), CKR_OK);
  EXPECT_EQ(Login(CKU_USER, kUserPin), CKR_PIN_INCORRECT);
  EXPECT_EQ(Login(CKU_USER, "11112222"), CKR_OK);
  EXPECT_EQ(f->C_Logout(s), CKR_OK);
  // Locked by wrong tries, unblocked by the administrator with the old PIN as the new one.
  for (int i = 0; i < 6; ++i) Login(CKU_USER, "00000000");
  EXPECT_EQ(Login(CKU_USER, "11112222"), CKR_PIN_LOCKED);
  EXPECT_TRUE(Info().flags & CKF_USER_PIN_LOCKED);
  const CK_UTF8CHAR* pin = reinterpret_cast<const CK_UTF8CHAR*>(kUserPin);
  EXPECT_EQ(f->C_InitPIN(s, const_cast<CK_UTF8CHAR*>(pin), 8), CKR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(Login(CKU_SO, kSoPin), CKR_OK);
  ASSERT_EQ(f->C_InitPIN(s, const_cast<CK_UTF8CHAR*>(pin), 8), CKR_OK);
  EXPECT_EQ(f->C_Logout(s), CKR_OK);
  EXPECT_EQ(Login(), CKR_OK);
  EXPECT_EQ(Info().flags & CKF_USER_PIN_LOCKED, 0u);
}

TEST_F(P11, Sm2SignaturesVerify) {
  ASSERT_EQ(Login(), CKR_OK);
  const CK_OBJECT_HANDLE key = Key(CKO_PRIVATE_KEY, "LAB_USERCERT");
  const Bytes point = Sm2Point();
  const Bytes msg = B("营业执照 document");
  struct {
    const char* name;
    Bytes id;  // empty: the default
  } const cases[] = {{"default ID", Bytes()}, {"own ID", B("alice@example.cn")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes id = c.id.empty() ? B("1234567812345678") : c.id;
    Bytes zm = Z(point, id);
    zm.insert(zm.end(), msg.begin(), msg.end());
    const Bytes e = Sm3(zm);
    CK_MECHANISM m = {RUV_CKM_SM2_SM3, c.id.empty() ? nullptr : const_cast<unsigned char*>(c.id.data()), c.id.size()};
    const Bytes sig = Sign(m, key, msg);
    EXPECT_EQ(sig.size(), 64u);
    EXPECT_TRUE(Sm2Verifies(point, e, sig));
    // In parts: the same value is signed.
    ASSERT_EQ(f->C_SignInit(s, &m, key), CKR_OK);
    ASSERT_EQ(f->C_SignUpdate(s, const_cast<unsigned char*>(msg.data()), 3), CKR_OK);
    ASSERT_EQ(f->C_SignUpdate(s, const_cast<unsigned char*>(msg.data()) + 3, msg.size() - 3), CKR_OK);
    Bytes parts(64);
    CK_ULONG n = 64;
    ASSERT_EQ(f->C_SignFinal(s, parts.data(), &n), CKR_OK);
    EXPECT_TRUE(Sm2Verifies(point, e, parts));
    // The digest mechanism signs e as it is.
    CK_MECHANISM raw = {RUV_CKM_SM2, nullptr, 0};
    EXPECT_TRUE(Sm2Verifies(point, e, Sign(raw, key, e)));
  }
}

// RSA PKCS#1 v1.5 is deterministic: the hash-and-sign mechanisms must give what the
// raw mechanism gives over the DigestInfo of the known digests of "abc".
TEST_F(P11, RsaSignaturesMatchTheirDigestInfo) {
  ASSERT_EQ(Login(), CKR_OK);
  const CK_OBJECT_HANDLE key = Key(CKO_PRIVATE_KEY, "RSA_USERCERT");
  struct {
    CK_MECHANISM_TYPE mech;
    const char* digestInfo;
  } const cases[] = {
      {CKM_SHA1_RSA_PKCS, "3021300906052B0E03021A05000414A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {CKM_SHA256_RSA_PKCS, "3031300D060960864801650304020105000420"
                            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
  };
  const Bytes abc = B("abc");
  for (const auto& c : cases) {
    CK_MECHANISM raw = {CKM_RSA_PKCS, nullptr, 0}, hashed = {c.mech, nullptr, 0};
    const Bytes want = Sign(raw, key, Hex(c.digestInfo));
    EXPECT_EQ(want.size(), 128u);
    EXPECT_EQ(Sign(hashed, key, abc), want) << std::hex << c.mech;
    ASSERT_EQ(f->C_SignInit(s, &hashed, key), CKR_OK);
    for (unsigned char ch : abc) ASSERT_EQ(f->C_SignUpdate(s, &ch, 1), CKR_OK);
    Bytes sig(128);
    CK_ULONG n = 127;
    EXPECT_EQ(f->C_SignFinal(s, sig.data(), &n), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 128u) << "the needed length, and the operation goes on";
    ASSERT_EQ(f->C_SignFinal(s, sig.data(), &n), CKR_OK);
    EXPECT_EQ(sig, want);
  }
  // The driver checks the raw signature with the public key the objects show.
  typedef ULONG(SKFAPI * Connect)(LPSTR, DEVHANDLE*);
  typedef ULONG(SKFAPI * Verify)(DEVHANDLE, RSAPUBLICKEYBLOB*, BYTE*, ULONG, BYTE*, ULONG);
  const CK_OBJECT_HANDLE pub = Key(CKO_PUBLIC_KEY, "RSA_USERCERT");
  const Bytes mod = Attr(pub, CKA_MODULUS), exp = Attr(pub, CKA_PUBLIC_EXPONENT);
  RSAPUBLICKEYBLOB blob = {};
  blob.AlgID = SGD_RSA;
  blob.BitLen = static_cast<ULONG>(mod.size() * 8);
  std::memcpy(blob.Modulus + sizeof blob.Modulus - mod.size(), mod.data(), mod.size());
  std::memcpy(blob.PublicExponent + 4 - exp.size(), exp.data(), exp.size());
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(Lib().Skf<Connect>("SKF_ConnectDev")(const_cast<char*>(kKey), &dev), 0u);
  Bytes info = Hex(cases[1].digestInfo);
  CK_MECHANISM raw = {CKM_RSA_PKCS, nullptr, 0};
  Bytes sig = Sign(raw, key, info);
  EXPECT_EQ(Lib().Skf<Verify>("SKF_RSAVerify")(dev, &blob, info.data(), info.size(), sig.data(), sig.size()), 0u);
}

TEST_F(P11, BadCallsGetTheirCodes) {
  const Bytes e(32, 7);
  CK_MECHANISM sm2 = {RUV_CKM_SM2, nullptr, 0}, rsa = {CKM_RSA_PKCS, nullptr, 0}, none = {0x12345, nullptr, 0};
  ASSERT_EQ(Login(), CKR_OK);
  const CK_OBJECT_HANDLE sm2Key = Key(CKO_PRIVATE_KEY, "LAB_USERCERT");
  const CK_OBJECT_HANDLE rsaPub = Key(CKO_PUBLIC_KEY, "RSA_USERCERT");
  EXPECT_EQ(f->C_SignInit(s, &rsa, sm2Key), CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(f->C_SignInit(s, &none, sm2Key), CKR_MECHANISM_INVALID);
  EXPECT_EQ(f->C_SignInit(s, &rsa, rsaPub), CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(f->C_SignInit(s, &sm2, 999999), CKR_KEY_HANDLE_INVALID);
  EXPECT_EQ(f->C_SignInit(s + 1000, &sm2, sm2Key), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(f->C_SignInit(s, nullptr, sm2Key), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f->C_Sign(s, const_cast<unsigned char*>(e.data()), 32, nullptr, nullptr), CKR_OPERATION_NOT_INITIALIZED);
  // A digest of the wrong length ends the operation.
  ASSERT_EQ(f->C_SignInit(s, &sm2, sm2Key), CKR_OK);
  EXPECT_EQ(f->C_SignInit(s, &sm2, sm2Key), CKR_OPERATION_ACTIVE);
  unsigned char sig[64];
  CK_ULONG n = sizeof sig;
  EXPECT_EQ(f->C_Sign(s, const_cast<unsigned char*>(e.data()), 31, sig, &n), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(f->C_Sign(s, const_cast<unsigned char*>(e.data()), 32, sig, &n), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f->C_GenerateRandom(s, sig, sizeof sig), CKR_OK);
  EXPECT_EQ(f->C_GenerateRandom(s, nullptr, 4), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
  CK_INFO info;
  EXPECT_EQ(f->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(f->C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(f->C_CloseSession(s), CKR_SESSION_HANDLE_INVALID) << "sessions end with C_Finalize";
}

TEST_F(P11, ThreadsSignAtOnce) {
  ASSERT_EQ(Login(), CKR_OK);
  const CK_OBJECT_HANDLE key = Key(CKO_PRIVATE_KEY, "RSA_USERCERT");
  CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  const Bytes want = Sign(m, key, B("abc"));
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      CK_SESSION_HANDLE mine = 0;
      if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &mine) != CKR_OK) ++bad;
      for (int i = 0; i < 5; ++i) {
        unsigned char sig[128];
        CK_ULONG n = sizeof sig;
        if (f->C_SignInit(mine, &m, key) != CKR_OK ||
            f->C_Sign(mine, reinterpret_cast<unsigned char*>(const_cast<char*>("abc")), 3, sig, &n) != CKR_OK ||
            Bytes(sig, sig + n) != want)
          ++bad;
      }
      f->C_CloseSession(mine);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(P11, KeyPairsGoIntoNewContainers) {
  CK_MECHANISM ec = {CKM_EC_KEY_PAIR_GEN, nullptr, 0}, rsa = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_ULONG bits = 2048;
  char sm2Label[] = "P11_SM2", rsaLabel[] = "P11_RSA";
  CK_ATTRIBUTE ecPub[] = {{CKA_EC_PARAMS, const_cast<char*>(RUV_SM2_EC_PARAMS), RUV_SM2_EC_PARAMS_LEN}};
  CK_ATTRIBUTE rsaPub[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
  CK_ATTRIBUTE ecPriv[] = {{CKA_LABEL, sm2Label, 7}}, rsaPriv[] = {{CKA_LABEL, rsaLabel, 7}};
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  EXPECT_EQ(f->C_GenerateKeyPair(s, &ec, ecPub, 1, ecPriv, 1, &pub, &priv), CKR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(Login(), CKR_OK);
  ASSERT_EQ(f->C_GenerateKeyPair(s, &ec, ecPub, 1, ecPriv, 1, &pub, &priv), CKR_OK);
  EXPECT_EQ(Attr(priv, CKA_LABEL), B(sm2Label));
  EXPECT_EQ(Attr(pub, CKA_ID), Attr(priv, CKA_ID));
  CK_MECHANISM sign = {RUV_CKM_SM2_SM3, nullptr, 0};
  EXPECT_EQ(Sign(sign, priv, B("new")).size(), 64u);
  EXPECT_EQ(f->C_GenerateKeyPair(s, &ec, ecPub, 1, ecPriv, 1, &pub, &priv), CKR_ATTRIBUTE_VALUE_INVALID)
      << "an existing container is never replaced";
  ASSERT_EQ(f->C_GenerateKeyPair(s, &rsa, rsaPub, 1, rsaPriv, 1, &pub, &priv), CKR_OK);
  EXPECT_EQ(Attr(pub, CKA_MODULUS).size(), 256u);
  CK_MECHANISM rsaSign = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(Sign(rsaSign, priv, B("new")).size(), 256u);
  bits = 1536;
  EXPECT_EQ(f->C_GenerateKeyPair(s, &rsa, rsaPub, 1, nullptr, 0, &pub, &priv), CKR_KEY_SIZE_RANGE);
}

// A key that goes while a session is open: CKR_DEVICE_REMOVED, no slot with a token
// any more, and the event reported. Its own store, as the key is deleted.
TEST(P11Removal, KeyThatGoesAnswersDeviceRemoved) {
  Store store;
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  CK_FUNCTION_LIST* f = Lib().f;
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  CK_SLOT_ID slot = 0;
  CK_ULONG n = 1;
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, &slot, &n), CKR_OK);
  CK_SESSION_HANDLE s = 0;
  ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_OK);
  Store::Run("softkey", std::string("delete ") + kKey + " --yes");
  CK_OBJECT_CLASS c = CKO_CERTIFICATE;
  CK_ATTRIBUTE t = {CKA_CLASS, &c, sizeof c};
  EXPECT_EQ(f->C_FindObjectsInit(s, &t, 1), CKR_DEVICE_REMOVED);
  EXPECT_EQ(f->C_FindObjectsInit(s, &t, 1), CKR_DEVICE_REMOVED);
  CK_SLOT_ID event = 99;
  EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_OK);
  EXPECT_EQ(event, slot);
  EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_NO_EVENT);
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f->C_CloseSession(s), CKR_OK);
  EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

}  // namespace
}  // namespace ruvtest
