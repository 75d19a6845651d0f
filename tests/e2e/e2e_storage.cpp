// Files, licence certificates, containers and key pairs on the key, through the
// exported functions and the software key.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "e2e.h"
#include "storage_helpers.h"

using namespace ruvtest;

namespace {

// The session key of the library's own key-pair imports: "0123456789abcdef".
constexpr char kSessionKeyB64[] = "MDEyMzQ1Njc4OWFiY2RlZg==";
// These 27 bytes go in front of the 32-byte x and 32-byte y to give the 91-byte public key (27 +
// 64) that the SM2 tests expect from the library.
const unsigned char kSm2InfoPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
                                        0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x03, 0x42, 0x00, 0x04};

// holder_cn's SM2 key: d, x, y.
struct Sm2Raw {
  // All three stay empty when the fixture is not exactly 96 bytes. PubBlob copies 32 bytes from x
  // and y without a check, so the tests assert d.size() == 32 before they use the key.
  Bytes d, x, y;
  Sm2Raw() {
    Bytes raw = FixtureBytes("holder_cn.sm2raw");
    if (raw.size() != 96) return;
    d.assign(raw.begin(), raw.begin() + 32);
    x.assign(raw.begin() + 32, raw.begin() + 64);
    y.assign(raw.begin() + 64, raw.end());
  }
  // Each coordinate field of the blob is 64 bytes wide and holds the number right-aligned, so the
  // 32 value bytes start at index 32 and the zeroed first half is leading padding. With BitLen in
  // front the blob takes 4 + 64 + 64 = 132 bytes.
  ECCPUBLICKEYBLOB PubBlob() const {
    ECCPUBLICKEYBLOB b;
    std::memset(&b, 0, sizeof b);
    b.BitLen = 256;
    std::memcpy(b.XCoordinate + 32, x.data(), 32);
    std::memcpy(b.YCoordinate + 32, y.data(), 32);
    return b;
  }
  // The same key in the form pkiGetPublicKey returns, so an imported pair can be compared byte for
  // byte with what the library exports.
  Bytes PubKeyInfo() const {
    Bytes der(kSm2InfoPrefix, kSm2InfoPrefix + sizeof kSm2InfoPrefix);
    der.insert(der.end(), x.begin(), x.end());
    der.insert(der.end(), y.begin(), y.end());
    return der;
  }
};

// Base of the suites below. A test calls Start to prepare the key, install the library and fill k;
// the wrappers then call the exported functions with k's handles and hand back the raw return
// code, because many tests expect a failure. Login is a separate step, so that behaviour before a
// login can be tested too.
class Storage : public E2E {
 protected:
  // Filled by pkiInitApp, in Start or in the tests that spell out its steps. The wrappers read
  // their handles from here, so none of them may run before that.
  Key k;
  // Created on first use by Module(), because it needs the installation directory, which is there
  // only after Install().
  std::unique_ptr<SoftKeyModule> mod;

  // Without the session key the configuration is otherwise complete, which lets a test tell a
  // missing key apart from a missing configuration.
  static std::string Conf(bool withSessionKey) {
    std::string c = StandardConf();
    if (withSessionKey) c += std::string("<UpdateKeyData>") + kSessionKeyB64 + "</UpdateKeyData>\n";
    return c;
  }
  void SetUp() override {
    E2E::SetUp();
    // The session key is configured by default. A test that wants it absent writes Conf(false)
    // over this later.
    drive.WriteConf(Conf(true));
  }
  void TearDown() override {
    // The module object goes before the base class takes down the installation it was built from.
    mod.reset();
    E2E::TearDown();
  }

  // Imports a fixture key pair (and a certificate) into a container of a key that
  // is being prepared (call from PrepareKey's `more`).
  void ImportPair(const std::string& key, const std::string& container, const std::string& slot,
                  const std::string& keyFile, const std::string& certFile = "") {
    const std::string dir = std::string(RUV_SOURCE_DIR) + "/tests/e2e/fixtures/";
    // The import tool takes the PIN from the environment and not from its command line. It is
    // unset again below so that it does not stay around for the library calls that follow.
    SetEnv("SOFTKEY_USER_PIN", kUserPin);
    std::string out;
    std::string args = "import " + key + " --app " + kApp + " --container " + container + " --slot " + slot +
                       " --key \"" + dir + keyFile + "\"";
    if (!certFile.empty()) args += " --cert \"" + dir + certFile + "\"";
    // EXPECT and not ASSERT: a failed import must still reach the UnsetEnv below.
    EXPECT_EQ(Tool(args, &out), 0) << out;
    UnsetEnv("SOFTKEY_USER_PIN");
  }

  // A prepared key, the library installed and initialised on it.
  void Start(const std::string& options = "--asym sm2", const std::function<void()>& more = std::function<void()>()) {
    PrepareKey("key1", options, more);
    // A failed ASSERT inside a helper returns only from that helper, so the state is checked after
    // each step. Otherwise the test would go on to install and initialise on a key that was not
    // prepared.
    if (HasFatalFailure()) return;
    Install();
    if (HasFatalFailure()) return;
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  }
  void Login() { ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0); }

  SoftKeyModule& Module() {
    // Install() must have run, since inst is dereferenced here. Later calls return the same
    // object, so a test can keep the reference.
    if (!mod) mod.reset(new SoftKeyModule(inst->dir()));
    EXPECT_TRUE(mod->ok());
    return *mod;
  }

  int32_t Write(const char* label, int32_t type, const Bytes& data) {
    return api().pkiWriteLabel(k.hDev, k.hApp, label, type, 2, data.data(), static_cast<int32_t>(data.size()));
  }
  // Size query, then the read into a buffer of that size.
  int32_t Read(const char* label, int32_t type, Bytes& out, PKI_HANDLE hApp = ~PKI_HANDLE(0)) {
    // The default is all ones because 0 is a meaningful handle to the library, the registered
    // application, and tests pass it on purpose.
    if (hApp == ~PKI_HANDLE(0)) hApp = k.hApp;
    out.clear();
    uint32_t len = 0;
    // A failure here returns with `out` empty. Otherwise len serves twice in the second call: it
    // goes in as the capacity and comes back as the number of bytes read, to which `out` is then
    // cut.
    int32_t rc = api().pkiReadLabel(k.hDev, hApp, label, type, nullptr, &len);
    if (rc != 0) return rc;
    out.assign(len, 0);
    rc = api().pkiReadLabel(k.hDev, hApp, label, type, out.data(), &len);
    if (rc == 0) out.resize(len);
    return rc;
  }
  std::vector<std::string> Files() {
    uint32_t len = 0;
    EXPECT_EQ(api().pkiReadLabelList(k.hDev, k.hApp, 0, nullptr, &len), 0);
    // The size query answers a fixed 640 however many files there are, so it is a buffer size and
    // not the length of the list.
    EXPECT_EQ(len, 640u);
    std::vector<char> buf(len, 0);
    EXPECT_EQ(api().pkiReadLabelList(k.hDev, k.hApp, 0, reinterpret_cast<unsigned char*>(buf.data()), &len), 0);
    std::vector<std::string> names;
    // The names are NUL-terminated and follow one another; an empty name ends the list.
    // "AB\0C\0\0" gives "AB" at 0, steps by 3 to "C", steps by 2 and stops at the NUL at 5.
    for (size_t pos = 0; pos < len && buf[pos];) {
      names.emplace_back(buf.data() + pos);
      pos += names.back().size() + 1;
    }
    return names;
  }
  bool HasFile(const std::string& name) {
    auto f = Files();
    return std::find(f.begin(), f.end(), name) != f.end();
  }
  // 800 is the size the library's own size query reports. On failure `out` ends up empty, so a
  // stale key from an earlier call cannot satisfy a comparison.
  int32_t PublicKey(const char* label, Bytes& out) {
    out.assign(800, 0);
    PKI_DATA d = {static_cast<int32_t>(out.size()), out.data()};  // the length is the capacity
    int32_t rc = api().pkiGetPublicKey(k.hDev, k.hApp, label, &d);
    out.resize(rc == 0 ? static_cast<size_t>(d.length) : 0);
    return rc;
  }
  int32_t Generate(const char* label, int32_t bits, const char* alg, Bytes& out) {
    out.assign(600, 0);
    // The length goes in as 0, where PublicKey passes its capacity; the 600 bytes are what the
    // size query of this function asks for.
    PKI_DATA d = {0, out.data()};
    int32_t rc = api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, label, kUserPin, bits, &d, alg);
    out.resize(rc == 0 ? static_cast<size_t>(d.length) : 0);
    return rc;
  }
  int32_t RsaPair(uint32_t bits, Bytes& pub, Bytes& priv) {
    // 300 and 1500 are the sizes the function's own size query reports for the public and the
    // private key. Both vectors are then cut to the real lengths, or emptied on failure.
    pub.assign(300, 0);
    priv.assign(1500, 0);
    PKI_DATA p = {0, pub.data()}, s = {0, priv.data()};
    int32_t rc = api().pkiGetRsaKeyPairDer(k.hDev, k.hApp, bits, &p, &s);
    pub.resize(rc == 0 ? static_cast<size_t>(p.length) : 0);
    priv.resize(rc == 0 ? static_cast<size_t>(s.length) : 0);
    return rc;
  }
  int32_t Update(uint32_t alg, const Bytes& wrapped, const Bytes& keyData, const char* label = "LAB_USERCERT_ENC") {
    // An empty `wrapped` is passed as a null pointer with length 0. In that form keyData is the
    // plain key pair and the library wraps it itself; otherwise keyData is already encrypted under
    // the key that `wrapped` carries.
    return api().pkiUpdatePrivKey(k.hDev, k.hApp, 1, label, kUserPin, alg, static_cast<int32_t>(wrapped.size()),
                                  wrapped.empty() ? nullptr : wrapped.data(), static_cast<int32_t>(keyData.size()),
                                  keyData.data());
  }
  // The whole import is in one record here: the algorithm, the encrypted key and the wrapped
  // session key sit at fixed offsets in it, so there is no algorithm argument.
  int32_t UpdateEx(const Bytes& record, const char* label = "LAB_USERCERT_ENC") {
    return api().pkiUpdatePrivKeyEx(k.hDev, k.hApp, label, kUserPin, static_cast<int32_t>(record.size()),
                                    record.data());
  }
};

// ---- Ordinary files -------------------------------------------------------------

class StorageFiles : public Storage {
 protected:
  void SetUp() override {
    Storage::SetUp();
    // Written straight to the key while it is prepared, because pkiWriteLabel puts a prefix before
    // the label of an ordinary file and so cannot make this one. The tests for deletion and
    // listing rely on it.
    Start("--asym sm2", [&]() { WriteKeyFile("key1", "BARE_LABEL", "stored under its bare name"); });
  }
};

TEST_F(StorageFiles, WriteReadReplaceAndDelete) {
  Login();
  ASSERT_EQ(Write("ENC_PUBKEY", 3, ToBytes("first content")), 0);
  // The size query stores the size whatever length came in.
  uint32_t len = 12345;
  EXPECT_EQ(api().pkiReadLabel(k.hDev, k.hApp, "ENC_PUBKEY", 3, nullptr, &len), 0);
  EXPECT_EQ(len, 13u);
  Bytes got;
  ASSERT_EQ(Read("ENC_PUBKEY", 3, got), 0);
  EXPECT_EQ(got, ToBytes("first content"));
  EXPECT_TRUE(HasFile("LBL_OTHER_ENC_PUBKEY"));

  // A rewrite with another size replaces the file; i_hApp 0 is the registered application.
  for (const std::string& next : {std::string("a much longer second content of the file"), std::string("short")}) {
    // First longer, then shorter than what is stored: the short text would come back with a tail
    // of the long one if a rewrite only overwrote the beginning.
    ASSERT_EQ(Write("ENC_PUBKEY", 3, ToBytes(next)), 0);
    ASSERT_EQ(Read("ENC_PUBKEY", 3, got, 0), 0);
    EXPECT_EQ(got, ToBytes(next));
  }

  EXPECT_EQ(api().pkiDeleteLabel(k.hDev, k.hApp, "ENC_PUBKEY", 3), 0);
  EXPECT_FALSE(HasFile("LBL_OTHER_ENC_PUBKEY"));
  // The error comes from the size query inside Read, which is the call that asks for the file's
  // information.
  EXPECT_EQ(Read("ENC_PUBKEY", 3, got), static_cast<int32_t>(SAR_FILE_NOT_EXIST));
  EXPECT_TRUE(LogHas("razuze.cpp pkiReadLabel(读取普通文件)==>SKF_GetFileInfo(获取文件信息失败),ret=A000031,")) << Log();
  // Neither the prefixed nor the bare name exists any more: the second attempt's code.
  EXPECT_EQ(api().pkiDeleteLabel(k.hDev, k.hApp, "ENC_PUBKEY", 3), static_cast<int32_t>(SAR_FILE_NOT_EXIST));
  EXPECT_TRUE(LogHas("razuze.cpp pkiDeleteLabel==>SKF_DeleteFile,ret=A000031,")) << Log();
  EXPECT_TRUE(LogHas("i_label=LBL_OTHER_ENC_PUBKEY,i_type=3\n")) << Log();
}

TEST_F(StorageFiles, EachTypeHasItsPrefix) {
  Login();
  struct Case {
    int32_t type;
    const char* file;
  } cases[] = {{0, "LBL_CONFIG_X1"}, {1, "LBL_CERT_X1"}, {2, "LBL_KEY_X1"}, {3, "LBL_OTHER_X1"}};
  // All four files are written before any is read, and each holds its own expected name. If two
  // types shared a name, the later write would show up as the wrong content of the earlier one.
  for (const Case& c : cases) ASSERT_EQ(Write("X1", c.type, ToBytes(c.file)), 0) << c.type;
  auto files = Files();
  for (const Case& c : cases) {
    EXPECT_NE(std::find(files.begin(), files.end(), c.file), files.end()) << c.file;
    Bytes got;
    ASSERT_EQ(Read("X1", c.type, got), 0) << c.type;
    EXPECT_EQ(got, ToBytes(c.file));
  }
  // A licence label with another type is an ordinary file; no container is involved.
  ASSERT_EQ(Write("LAB_USERCERT_SIG", 0, ToBytes("configuration")), 0);
  EXPECT_TRUE(HasFile("LBL_CONFIG_LAB_USERCERT_SIG"));
  Bytes got;
  ASSERT_EQ(Read("LAB_USERCERT_SIG", 0, got), 0);
  EXPECT_EQ(got, ToBytes("configuration"));
}

TEST_F(StorageFiles, BadTypesLabelsAndArguments) {
  Login();
  const Bytes data = ToBytes("x");
  uint32_t len = 0;
  // Valid types are 0 to 3, so 4 and -1 are the nearest values outside on either side. All four
  // functions have to refuse them.
  for (int32_t type : {4, -1, 7}) {
    EXPECT_EQ(api().pkiReadLabel(k.hDev, k.hApp, "X", type, nullptr, &len), PKI_ERR_BAD_ARGUMENT) << type;
    EXPECT_EQ(Write("X", type, data), PKI_ERR_BAD_ARGUMENT) << type;
    EXPECT_EQ(api().pkiDeleteLabel(k.hDev, k.hApp, "X", type), PKI_ERR_BAD_ARGUMENT) << type;
    EXPECT_EQ(api().pkiReadLabelList(k.hDev, k.hApp, type, nullptr, &len), PKI_ERR_BAD_ARGUMENT) << type;
  }
  // A file name that would not fit its 64-byte buffer is refused; one that fits
  // reaches the driver, which has its own limit.
  const std::string tooLong(54, 'A'), fits(53, 'A');
  EXPECT_EQ(Write(tooLong.c_str(), 3, data), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiReadLabel(k.hDev, k.hApp, tooLong.c_str(), 3, nullptr, &len), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiDeleteLabel(k.hDev, k.hApp, tooLong.c_str(), 3), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Write(fits.c_str(), 3, data), static_cast<int32_t>(SAR_NAMELENERR));
  // Null texts and outputs.
  EXPECT_EQ(api().pkiReadLabel(k.hDev, k.hApp, nullptr, 3, nullptr, &len), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiReadLabel(k.hDev, k.hApp, "X", 3, nullptr, nullptr), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, nullptr, 3, 2, data.data(), 1), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, "X", 3, 2, nullptr, 1), PKI_ERR_BAD_ARGUMENT);
  // A negative length is refused even though the pointer is good; taken as unsigned it would be a
  // huge size.
  EXPECT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, "X", 3, 2, data.data(), -1), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiDeleteLabel(k.hDev, k.hApp, nullptr, 3), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiReadLabelList(k.hDev, k.hApp, 0, nullptr, nullptr), PKI_ERR_BAD_ARGUMENT);
  // The list's size query touches nothing, not even the handles.
  len = 0;
  EXPECT_EQ(api().pkiReadLabelList(0, 0, 3, nullptr, &len), 0);
  EXPECT_EQ(len, 640u);
}

TEST_F(StorageFiles, UnknownHandlesAreLookupFailures) {
  // A value that was not handed out by pkiInitApp. It must fail in the library's own lookup and
  // not reach the driver.
  const PKI_HANDLE bogus = k.hApp + 4096;
  uint32_t len = 0;
  unsigned char buf[640];
  EXPECT_EQ(api().pkiReadLabel(k.hDev, bogus, "X", 3, nullptr, &len), PKI_ERR_NOT_REGISTERED);
  EXPECT_TRUE(LogHas("razuze.cpp pkiReadLabel(读取文件)==>SearchApiHandleForHash(链表中查询设备失败)")) << Log();
  // Here the application handle is 0, so the lookup goes by the device handle alone, and that one
  // is the unknown value.
  EXPECT_EQ(api().pkiDeleteLabel(k.hDev + 4096, 0, "X", 3), PKI_ERR_NOT_REGISTERED);
  EXPECT_TRUE(LogHas("razuze.cpp pkiDeleteLabel==>SearchDevHandle(链表中查询设备失败)")) << Log();
  // A buffer is given, so this is a real listing and the handles are looked up; with a null buffer
  // the same call would be a size query and succeed.
  EXPECT_EQ(api().pkiReadLabelList(k.hDev, bogus, 0, buf, &len), PKI_ERR_NOT_REGISTERED);
  EXPECT_EQ(api().pkiWriteLabel(k.hDev, bogus, "X", 3, 2, buf, 1), PKI_ERR_NOT_REGISTERED);
  EXPECT_TRUE(LogHas("razuze.cpp pkiWriteLabel(写标示文件)==>SearchApiHandleInfo(链表中查询设备失败)")) << Log();
}

TEST_F(StorageFiles, ReadingNeverWritesPastTheCallersBuffer) {
  Login();
  const Bytes content(100, 0x42);
  ASSERT_EQ(Write("BIG", 2, content), 0);
  // The buffer really has 150 bytes but the call below claims 50 for a file of 100. The 0xEE
  // filling shows any byte written, and the spare room keeps an overrun inside the test's own
  // memory.
  Bytes buf(150, 0xEE);
  uint32_t len = 50;
  EXPECT_EQ(api().pkiReadLabel(k.hDev, k.hApp, "BIG", 2, buf.data(), &len), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(len, 100u) << "the size is reported for the next try";
  EXPECT_EQ(buf, Bytes(150, 0xEE));
  // Uses the 100 that the refused call left in len, as a caller would on its second try. The last
  // 50 bytes must still be 0xEE.
  ASSERT_EQ(api().pkiReadLabel(k.hDev, k.hApp, "BIG", 2, buf.data(), &len), 0);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), content);
  EXPECT_EQ(Bytes(buf.begin() + 100, buf.end()), Bytes(50, 0xEE));
}

TEST_F(StorageFiles, WritingNeedsALoggedInUser) {
  EXPECT_EQ(Write("NEED_LOGIN", 3, ToBytes("x")), PKI_ERR_NOT_LOGGED_IN);
  // Zero bytes from a null pointer and application handle 0 get past the argument checks and the
  // lookup, so the login check has to stop this form as well.
  EXPECT_EQ(api().pkiWriteLabel(k.hDev, 0, "NEED_LOGIN", 3, 2, nullptr, 0), PKI_ERR_NOT_LOGGED_IN);
  EXPECT_FALSE(HasFile("LBL_OTHER_NEED_LOGIN"));
  Login();
  EXPECT_EQ(Write("NEED_LOGIN", 3, ToBytes("x")), 0);
  EXPECT_TRUE(HasFile("LBL_OTHER_NEED_LOGIN"));
  // After a logout the flag is clear again.
  ASSERT_EQ(api().pkiLogout(k.hDev, k.hApp), 0);
  EXPECT_EQ(Write("NEED_LOGIN", 3, ToBytes("y")), PKI_ERR_NOT_LOGGED_IN);
}

// A write the key refuses logs the data of an ordinary file, but of a key object
// (type 2, a private key) only its length: neither its bytes nor their Base64.
TEST_F(StorageFiles, AFailedWriteOfAKeyObjectKeepsItOutOfTheLog) {
  Login();
  // Both markers are 24 bytes long, which gives 32 Base64 characters without padding. They differ
  // in the last character because the log is not cleared between the cases: the data logged for
  // type 3 would otherwise be found again in the check for type 2.
  struct Case {
    int32_t type;
    const char* content;
    const char* encoded;  // its Base64, as the log writes data
    bool logged;
  } cases[] = {{3, "PRIVATE-KEY-MARKER-5d213", "UFUDQvOTYH7HKOlaQKYJP6ZIXNKeLlYm", true}, {2, "PRIVATE-KEY-MARKER-5d212", "UFNDQkKOSL7LKHxlEIKSQ8TRUTReReJk", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string content = c.content, encoded = c.encoded;
    // Armed anew in each round, so each write meets its own refusal by the key.
    SetKeyFault("SKF_WriteFile", SAR_WRITEFILEERR, 1);
    EXPECT_EQ(Write("FAILED", c.type, ToBytes(content)), static_cast<int32_t>(SAR_WRITEFILEERR));
    const std::string log = Log();
    EXPECT_NE(log.find("SKF_WriteFile(写入文件内容失败)"), std::string::npos) << log;
    EXPECT_EQ(log.find(encoded) != std::string::npos, c.logged) << log;
    // The plain text stays out of the log for both types; even an ordinary file's data is logged
    // only as Base64.
    EXPECT_EQ(log.find(content), std::string::npos) << log;
  }
  EXPECT_TRUE(LogHas("写入的文件值：(密钥对象，不记录内容，共24字节)")) << Log();
}

TEST_F(StorageFiles, DeleteFallsBackToTheBareLabel) {
  Login();
  ASSERT_TRUE(HasFile("BARE_LABEL"));
  // The name tried first is LBL_OTHER_BARE_LABEL, which does not exist, so success here can only
  // come from the second attempt with the label as given.
  EXPECT_EQ(api().pkiDeleteLabel(k.hDev, k.hApp, "BARE_LABEL", 3), 0);
  EXPECT_FALSE(HasFile("BARE_LABEL"));
}

TEST_F(StorageFiles, AListLargerThanItsBufferIsRefused) {
  Login();
  std::vector<std::string> expected = Files();
  ASSERT_EQ(expected.size(), 1u);  // BARE_LABEL
  // Names of 31 characters: with BARE_LABEL and the closing NUL, 19 of them fill
  // 620 bytes, a 20th 652 -- more than the 640 callers provide.
  auto label = [](int i) {
    char l[32];
    // "L", 18 times "x" and two digits make 21 characters; with the 10 of "LBL_OTHER_" the file
    // name has 31 and takes 32 bytes in the list with its NUL.
    std::snprintf(l, sizeof l, "L%s%02d", std::string(18, 'x').c_str(), i);
    return std::string(l);
  };
  for (int i = 0; i < 19; ++i) {
    ASSERT_EQ(Write(label(i).c_str(), 3, ToBytes("x")), 0) << label(i);
    expected.push_back("LBL_OTHER_" + label(i));
  }
  // The comparison covers the order too: BARE_LABEL first, then the files in the order they were
  // written. 11 + 19 * 32 + 1 = 620 bytes still fit in 640.
  EXPECT_EQ(Files(), expected);
  ASSERT_EQ(Write(label(19).c_str(), 3, ToBytes("x")), 0);
  // 60 bytes more than callers are told to provide. The listing may use the first 640 but must
  // leave this tail alone, though 652 bytes would be needed.
  std::vector<unsigned char> buf(700, 0xEE);
  uint32_t len = 0;
  EXPECT_NE(api().pkiReadLabelList(k.hDev, k.hApp, 0, buf.data(), &len), 0);
  EXPECT_EQ(Bytes(buf.begin() + 640, buf.end()), Bytes(60, 0xEE));
  EXPECT_TRUE(LogHas("razuze.cpp pkiReadLabelList==>SKF_EnumFiles,ret=")) << Log();
}

// ---- Licence certificates -----------------------------------------------------------

class StorageCerts : public Storage {};

TEST_F(StorageCerts, ReadTheCurrentLayout) {
  // The current layout keeps one container, LAB_USERCERT, for both labels; the label's ending
  // selects the signature or the encryption certificate in it.
  Start("--asym sm2", [&]() { ImportPair("key1", "LAB_USERCERT", "sign", "holder_o.key.pem", "holder_o.cer"); });
  Bytes got;
  ASSERT_EQ(Read("LAB_USERCERT_SIG", 1, got), 0);
  EXPECT_EQ(got, FixtureBytes("holder_o.cer"));
  // No encryption certificate, and no fallback for it.
  EXPECT_EQ(Read("LAB_USERCERT_ENC", 1, got), static_cast<int32_t>(SAR_CERTNOTFOUNTERR));
  EXPECT_TRUE(LogHas("razuze.cpp pkiReadLabel(读取执照文件)==>SKF_ExportCertificate(导出容器LAB_USERCERT中的加密执照失败),ret=A00001C,"))
      << Log();
  // The text is what the log says when the earlier container is tried, so its absence shows that
  // the encryption label did not go there.
  EXPECT_FALSE(LogHas("老版容器")) << Log();
}

TEST_F(StorageCerts, ReadTheEarlierLayout) {
  // The current container exists with a key pair but no certificate, while the earlier layout has
  // a container named after the whole label. This is the combination in which a signature
  // certificate is looked up there.
  Start("--asym sm2", [&]() {
    ImportPair("key1", "LAB_USERCERT", "sign", "holder_o.key.pem");
    ImportPair("key1", "LAB_USERCERT_SIG", "sign", "holder_cn.key.pem", "holder_cn.cer");
  });
  Bytes got;
  ASSERT_EQ(Read("LAB_USERCERT_SIG", 1, got), 0);
  EXPECT_EQ(got, FixtureBytes("holder_cn.cer"));
  EXPECT_TRUE(LogHas("razuze.cpp pkiReadLabel(读取执照文件)==>SKF_ExportCertificate(获取新版容器LAB_USERCERT中的电子执照信息失败),ret=A00001C,"))
      << Log();
  // The fallback belongs to the signature label alone: the encryption label reports the error of
  // the current container.
  EXPECT_EQ(Read("LAB_USERCERT_ENC", 1, got), static_cast<int32_t>(SAR_CERTNOTFOUNTERR));
}

TEST_F(StorageCerts, NoFallbackWhenTheCurrentContainerIsMissing) {
  // The certificate is on the key, in the earlier container, and must still not be found: a
  // failure to open LAB_USERCERT ends the read, and only a failed export from it leads to the
  // fallback.
  Start("--asym sm2", [&]() { ImportPair("key1", "LAB_USERCERT_SIG", "sign", "holder_cn.key.pem", "holder_cn.cer"); });
  Bytes got;
  EXPECT_EQ(Read("LAB_USERCERT_SIG", 1, got), static_cast<int32_t>(SAR_FILE_NOT_EXIST));
  EXPECT_TRUE(LogHas("razuze.cpp pkiReadLabel(读取执照文件)==>SKF_OpenContainer(打开容器LAB_USERCERT失败),ret=A000031,"))
      << Log();
  EXPECT_FALSE(LogHas("老版容器")) << Log();
}

TEST_F(StorageCerts, TheFallbackIsTakenOnlyWhenTheExportFails) {
  PrepareKey("key1", "--asym sm2", [&]() {
    ImportPair("key1", "LAB_USERCERT", "sign", "holder_o.key.pem", "holder_o.cer");
    ImportPair("key1", "LAB_USERCERT_SIG", "sign", "holder_cn.key.pem", "holder_cn.cer");
  });
  // The injected failure is set in the environment before Install and pkiInitApp, which is why
  // this test spells out the steps of Start instead of calling it.
  SetEnv("VMSOFTTOGM_FAULTS", "SKF_ExportCertificate=0x0A00001C*1");
  Install();
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  Bytes got;
  // The size query's export fails once: the earlier container answers it, and
  // the read that follows, sized by it, gets the current certificate only when
  // that fits; both certificates come from their own containers.
  uint32_t len = 0;
  ASSERT_EQ(api().pkiReadLabel(k.hDev, k.hApp, "LAB_USERCERT_SIG", 1, nullptr, &len), 0);
  EXPECT_EQ(len, FixtureBytes("holder_cn.cer").size());
  EXPECT_TRUE(LogHas("获取新版容器LAB_USERCERT中的电子执照信息失败")) << Log();
  // The one failure has been used up by the query above. Both calls inside this Read therefore
  // reach the current container, and the certificate is the other holder's.
  ASSERT_EQ(Read("LAB_USERCERT_SIG", 1, got), 0);
  EXPECT_EQ(got, FixtureBytes("holder_o.cer"));
}

// The earlier layout's export gets the caller's capacity, not the size the
// failed export of the current container asked for.
TEST_F(StorageCerts, TheFallbackKeepsTheCallersCapacity) {
  // The first container holds an RSA pair and the second an SM2 pair, so the key has to be
  // prepared for both.
  Start("--asym both", [&]() {
    ImportPair("key1", "LAB_USERCERT", "sign", "holder_rsa.key.pem", "holder_rsa.cer");   // 522 bytes
    ImportPair("key1", "LAB_USERCERT_SIG", "sign", "holder_o.key.pem", "holder_o.cer");  // 456 bytes
  });
  Bytes buf(600, 0xEE);
  // Too small for either certificate. The export from the current container would ask for 522; if
  // that number were passed on as the capacity, the 456 bytes of the earlier one would be written
  // into a buffer said to hold 400.
  uint32_t len = 400;
  EXPECT_EQ(api().pkiReadLabel(k.hDev, k.hApp, "LAB_USERCERT_SIG", 1, buf.data(), &len),
            static_cast<int32_t>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(len, 456u) << "the size the earlier container's certificate needs";
  EXPECT_EQ(buf, Bytes(600, 0xEE));
  // Exactly enough for the earlier certificate and still too little for the 522 bytes of the
  // current one, so the fallback is taken again and now succeeds.
  len = 456;
  ASSERT_EQ(api().pkiReadLabel(k.hDev, k.hApp, "LAB_USERCERT_SIG", 1, buf.data(), &len), 0);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 456), FixtureBytes("holder_o.cer"));
  EXPECT_EQ(Bytes(buf.begin() + 456, buf.end()), Bytes(144, 0xEE));
}

TEST_F(StorageCerts, WriteCertificatesThatMatchTheKeyPair) {
  Start("--asym sm2", [&]() { ImportPair("key1", "LAB_USERCERT", "sign", "holder_o.key.pem"); });
  const Bytes own = FixtureBytes("holder_o.cer"), other = FixtureBytes("holder_cn.cer");
  // Tried before the login with a certificate that does match, so only the missing login can be
  // the reason for the refusal.
  EXPECT_EQ(Write("LAB_USERCERT_SIG", 1, own), PKI_ERR_NOT_LOGGED_IN);
  Login();
  // Another holder's certificate: same blob length, other bytes.
  EXPECT_EQ(Write("LAB_USERCERT_SIG", 1, other), PKI_ERR_KEY_MISMATCH);
  EXPECT_TRUE(LogHas("razuze.cpp pkiWriteLabel(写标示文件)==>导入签名执照公钥与卡片中的公钥不匹配\n")) << Log();
  EXPECT_TRUE(LogHas("执照中的签名公钥值：")) << Log();
  EXPECT_TRUE(LogHas("卡片中的签名公钥值：")) << Log();
  Bytes got;
  // The code is that of the earlier layout: the export from LAB_USERCERT finds no certificate, the
  // fallback then looks for a container LAB_USERCERT_SIG, and there is none on this key.
  EXPECT_EQ(Read("LAB_USERCERT_SIG", 1, got), static_cast<int32_t>(SAR_FILE_NOT_EXIST)) << "nothing was written";
  // Anything but exactly one certificate is refused before the key is touched: a
  // licence certificate with bytes after it makes every message carrying it unreadable.
  Bytes trailing = own, twice = own, cut(own.begin(), own.end() - 1);
  trailing.push_back(0x00);
  twice.insert(twice.end(), own.begin(), own.end());
  const struct {
    const char* name;
    Bytes bytes;
  } bad[] = {{"not a certificate", FixtureBytes("not_a_cert.der")},
             {"one trailing byte", trailing},
             {"two certificates", twice},
             {"cut short", cut}};
  for (const auto& b : bad) {
    // Cleared for each case, because the message is the same for all four and an earlier one would
    // satisfy the check.
    drive.ClearLog();
    EXPECT_EQ(Write("LAB_USERCERT_SIG", 1, b.bytes), PKI_ERR_BAD_CERT) << b.name;
    EXPECT_TRUE(LogHas("razuze.cpp pkiWriteLabel(写标示文件)==>CCertParser.Parse(执照不是一个完整的证书),ret=FFFDDD0C,"))
        << b.name << Log();
    EXPECT_EQ(Read("LAB_USERCERT_SIG", 1, got), static_cast<int32_t>(SAR_FILE_NOT_EXIST)) << b.name;
  }
  // No encryption key pair to match.
  EXPECT_EQ(Write("LAB_USERCERT_ENC", 1, other), static_cast<int32_t>(SAR_KEYNOTFOUNTERR));
  EXPECT_TRUE(LogHas("SKF_ExportPublicKey(获取卡片中加密公钥失败),ret=A00001B,")) << Log();
  EXPECT_TRUE(LogHas("i_ContainerName=LAB_USERCERT,i_type=1")) << Log();

  ASSERT_EQ(Write("LAB_USERCERT_SIG", 1, own), 0);
  ASSERT_EQ(Read("LAB_USERCERT_SIG", 1, got), 0);
  EXPECT_EQ(got, own);
  // Certificates are not files: the list holds none.
  EXPECT_FALSE(HasFile("LBL_CERT_LAB_USERCERT_SIG"));
}

TEST_F(StorageCerts, AnSm2CertificateDoesNotGoIntoAnRsaContainer) {
  Start("--asym rsa", [&]() { ImportPair("key1", "LAB_USERCERT", "sign", "holder_rsa.key.pem"); });
  Login();
  // The lengths are compared before the bytes: the SM2 public key blob has 132 bytes and the RSA
  // one 268, so the log names the lengths and not the keys.
  EXPECT_EQ(Write("LAB_USERCERT_SIG", 1, FixtureBytes("holder_o.cer")), PKI_ERR_KEY_MISMATCH);
  EXPECT_TRUE(LogHas("razuze.cpp pkiWriteLabel(写标示文件)==>导入签名执照的公钥长度与卡片中的签名公钥长度不匹配,执照的公钥长度=132,卡片中公钥长度=268\n"))
      << Log();
  // The matching RSA certificate goes into the same container, so the refusal above was due to the
  // key type and left the container usable.
  ASSERT_EQ(Write("LAB_USERCERT_SIG", 1, FixtureBytes("holder_rsa.cer")), 0);
  Bytes got;
  ASSERT_EQ(Read("LAB_USERCERT_SIG", 1, got), 0);
  EXPECT_EQ(got, FixtureBytes("holder_rsa.cer"));
}

// ---- Key pairs and containers -------------------------------------------------------------

class StorageKeys : public Storage {};

TEST_F(StorageKeys, GenerateAnSm2PairInAFreshContainer) {
  Start("--asym sm2", [&]() {
    ImportPair("key1", "LAB_USERCERT", "sign", "holder_o.key.pem", "holder_o.cer");
    ImportPair("key1", "LAB_USERCERT_SIG", "sign", "holder_cn.key.pem", "holder_cn.cer");
  });
  Bytes before;
  // The ending "_SIG" is taken off to get the container name, so this is the pair in LAB_USERCERT,
  // not the one in the container that happens to be called LAB_USERCERT_SIG.
  ASSERT_EQ(PublicKey("LAB_USERCERT_SIG", before), 0);
  ASSERT_EQ(before.size(), 91u);

  PKI_DATA query = {0, nullptr};
  // A null data pointer makes this a size query. It must not generate anything, as generating
  // deletes the old container.
  EXPECT_EQ(api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, "LAB_USERCERT_SIG", kUserPin, 0, &query, "SGD_SM2_1"), 0);
  EXPECT_EQ(query.length, 600);

  // Without a prior login the call logs in with the PIN it is given.
  Bytes pub;
  ASSERT_EQ(Generate("LAB_USERCERT_SIG", 0, "SGD_SM2_1", pub), 0);
  ASSERT_EQ(pub.size(), 91u);
  EXPECT_TRUE(std::equal(kSm2InfoPrefix, kSm2InfoPrefix + sizeof kSm2InfoPrefix, pub.begin()));
  // A different key from before shows that the old pair was really replaced; the equal export
  // further down shows that the new one is what the container now holds.
  EXPECT_NE(pub, before);
  Bytes now;
  ASSERT_EQ(PublicKey("LAB_USERCERT_SIG", now), 0);
  EXPECT_EQ(now, pub);
  EXPECT_EQ(api().pkiGetContainerType(k.hDev, k.hApp, "LAB_USERCERT"), 2);

  // The old container went with its certificate; "LAB_USERCERT_SIG" was left
  // alone, so reading the signature certificate now falls back to it.
  Bytes cert;
  ASSERT_EQ(Read("LAB_USERCERT_SIG", 1, cert), 0);
  EXPECT_EQ(cert, FixtureBytes("holder_cn.cer"));
  char names[256] = {0};
  uint32_t size = sizeof names;
  ASSERT_EQ(api().pkiGetContainerNameList(k.hDev, k.hApp, names, &size), 0);
  std::vector<std::string> list;
  // The list is a run of NUL-terminated names. The bound on pos uses the size the call returned,
  // and an empty name also ends the walk.
  for (size_t pos = 0; pos < size && names[pos]; pos += list.back().size() + 1) list.emplace_back(names + pos);
  // Exactly once: the container was deleted and made again, not added beside the old one.
  EXPECT_EQ(std::count(list.begin(), list.end(), "LAB_USERCERT"), 1) << size;
  EXPECT_EQ(std::count(list.begin(), list.end(), "LAB_USERCERT_SIG"), 1);

  // The algorithm text is compared exactly: anything else asks for RSA, which
  // this key does not offer.
  EXPECT_EQ(Generate("LAB_USERCERT_SIG", 1024, "sgd_sm2_1", pub), static_cast<int32_t>(SAR_NOTSUPPORTYETERR));
  EXPECT_TRUE(LogHas("razuze.cpp pkiGenRsaKeyInDevice(设备内部生成密钥)==>SKF_GenRSAKeyPair(生成RSA密钥失败),ret=A000003,"))
      << Log();
  EXPECT_TRUE(LogHas(",i_passwd=***,i_keySize=1024,i_key=***\n")) << Log();
  // The PIN was passed to both generation calls, one of which logged its arguments; in the log it
  // must appear only as ***.
  EXPECT_FALSE(LogHas(kUserPin)) << Log();
}

TEST_F(StorageKeys, ASizeTheKeyCannotMakeDeletesNothing) {
  Start("--asym both", [&]() { ImportPair("key1", "LAB_USERCERT", "sign", "holder_o.key.pem", "holder_o.cer"); });
  Bytes before, cert;
  ASSERT_EQ(PublicKey("LAB_USERCERT_SIG", before), 0);
  ASSERT_EQ(Read("LAB_USERCERT_SIG", 1, cert), 0);
  // Generation removes the old container first, so a size that cannot work has to be caught before
  // that. 0 is refused for RSA, although the SM2 call takes it.
  for (int32_t bits : {0, -1, 1000, 512, 1536, 4096}) {
    Bytes pub;
    EXPECT_EQ(Generate("LAB_USERCERT_SIG", bits, "SGD_RSA", pub), PKI_ERR_BAD_ARGUMENT) << bits;
  }
  Bytes pub;
  // The size is checked for SM2 as well, where 0 is accepted but a negative value is not.
  EXPECT_EQ(Generate("LAB_USERCERT_SIG", -1, "SGD_SM2_1", pub), PKI_ERR_BAD_ARGUMENT);
  // The pair and its certificate are still there.
  Bytes now, certNow;
  // Read back and compared with the copies taken at the start: the certificate would be lost even
  // if only the container had been made anew.
  ASSERT_EQ(PublicKey("LAB_USERCERT_SIG", now), 0);
  EXPECT_EQ(now, before);
  ASSERT_EQ(Read("LAB_USERCERT_SIG", 1, certNow), 0);
  EXPECT_EQ(certNow, cert);
}

TEST_F(StorageKeys, GenerateRsaPairs) {
  Start("--asym both");
  struct Case {
    // The lengths follow from the DER header. 0x81 0x9F means 159 content bytes after a 3-byte
    // header, 162 in all; 0x82 0x01 0x22 means 290 after a 4-byte header, 294 in all.
    int32_t bits;
    size_t derLen;
    unsigned char head[4];
  } cases[] = {{1024, 162, {0x30, 0x81, 0x9F, 0x30}}, {2048, 294, {0x30, 0x82, 0x01, 0x22}}};
  for (const Case& c : cases) {
    Bytes pub;
    ASSERT_EQ(Generate("LAB_USERCERT_SIG", c.bits, "SGD_RSA", pub), 0) << c.bits;
    ASSERT_EQ(pub.size(), c.derLen);
    EXPECT_TRUE(std::equal(c.head, c.head + 4, pub.begin()));
    Bytes again;
    // A label without an ending also means the signature key of LAB_USERCERT, so it must export
    // the pair just generated under the _SIG label. The 2048-bit round replaces the pair of the
    // 1024-bit one.
    ASSERT_EQ(PublicKey("LAB_USERCERT", again), 0);
    EXPECT_EQ(again, pub);
    EXPECT_EQ(api().pkiGetContainerType(k.hDev, k.hApp, "LAB_USERCERT_ENC"), 1);
  }
}

TEST_F(StorageKeys, GenerationRefusesBadArguments) {
  Start();
  Bytes out(600, 0);
  PKI_DATA d = {0, out.data()};
  const std::string longLabel(256, 'L');
  EXPECT_EQ(api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, nullptr, kUserPin, 1024, &d, "SGD_RSA"), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, longLabel.c_str(), kUserPin, 1024, &d, "SGD_RSA"),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, "K_SIG", kUserPin, 4096, &d, "SGD_RSA"), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, "K_SIG", kUserPin, 1024, nullptr, "SGD_RSA"),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, "K_SIG", kUserPin, 1024, &d, nullptr), PKI_ERR_BAD_ARGUMENT);
  // A container name over 31 characters.
  const std::string longContainer = "A_" + std::string(30, 'C') + "_SIG";
  EXPECT_EQ(api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, longContainer.c_str(), kUserPin, 0, &d, "SGD_SM2_1"),
            PKI_ERR_BAD_ARGUMENT);
  Bytes pub;
  EXPECT_EQ(PublicKey(longContainer.c_str(), pub), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGetContainerType(k.hDev, k.hApp, longContainer.c_str()), PKI_ERR_BAD_ARGUMENT);
  // The longest name that fits works.
  const std::string longest = "A_" + std::string(29, 'C') + "_SIG";
  EXPECT_EQ(Generate(longest.c_str(), 0, "SGD_SM2_1", pub), 0);
  EXPECT_EQ(api().pkiGetContainerType(k.hDev, k.hApp, longest.c_str()), 2);
}

TEST_F(StorageKeys, PublicKeysAndContainerTypes) {
  Start();
  Bytes pub;
  PKI_DATA query = {0, nullptr};
  EXPECT_EQ(api().pkiGetPublicKey(k.hDev, k.hApp, "LAB_USERCERT_SIG", &query), 0);
  EXPECT_EQ(query.length, 800);
  EXPECT_EQ(api().pkiGetPublicKey(k.hDev, k.hApp, "LAB_USERCERT_SIG", nullptr), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGetContainerType(k.hDev, k.hApp, nullptr), PKI_ERR_BAD_ARGUMENT);
  // A container that does not exist.
  EXPECT_EQ(PublicKey("NO_SUCH_KEY", pub), static_cast<int32_t>(SAR_FILE_NOT_EXIST));
  EXPECT_TRUE(LogHas("razuze.cpp pkiGetPublicKey(获取公钥)==>SKF_OpenContainer(打开容器失败),ret=A000031,")) << Log();
  EXPECT_EQ(api().pkiGetContainerType(k.hDev, k.hApp, "NO_SUCH_KEY"), static_cast<int32_t>(SAR_FILE_NOT_EXIST));
  // An empty container, made by an import that finds no key pair type there.
  Bytes record(1472, 0);
  // The container is created before its type is looked at, so it stays on the key although the
  // import fails. The checks below use this leftover, whose type is 0 because it holds no key
  // pair.
  EXPECT_EQ(UpdateEx(record, "EMPTY_ONE"), static_cast<int32_t>(PKI_SAR_BAD_CONTAINER_TYPE));
  EXPECT_TRUE(LogHas("razuze.cpp pkiUpdatePrivKeyEx(写入加密密钥对)==>SKF_GetContainerType(获取容器类型,pulContainerType正常值为1或者2),ret=00,"))
      << Log();
  EXPECT_TRUE(LogHas("i_keylabel=EMPTY_ONE,i_passwd=***,o_pulContainerType=0\n")) << Log();
  EXPECT_EQ(api().pkiGetContainerType(k.hDev, k.hApp, "EMPTY_ONE"), 0);
  EXPECT_EQ(PublicKey("EMPTY_ONE", pub), static_cast<int32_t>(SAR_KEYNOTFOUNTERR));
  EXPECT_TRUE(LogHas("SKF_ExportPublicKey(获取公钥)--1,ret=A00001B,")) << Log();
  // Signature and encryption keys by the label's ending.
  Bytes sig;
  ASSERT_EQ(Generate("LAB_USERCERT_SIG", 0, "SGD_SM2_1", sig), 0);
  ASSERT_EQ(PublicKey("LAB_USERCERT_SIG", pub), 0);
  EXPECT_EQ(pub, sig);
  // No ending and "_SIG" lead to the same signature key, while "_ENC" asks for the encryption key,
  // which this container does not have.
  ASSERT_EQ(PublicKey("LAB_USERCERT", pub), 0);
  EXPECT_EQ(pub, sig);
  EXPECT_EQ(PublicKey("LAB_USERCERT_ENC", pub), static_cast<int32_t>(SAR_KEYNOTFOUNTERR));
  EXPECT_TRUE(LogHas("i_keylabel=LAB_USERCERT_ENC\n")) << Log();
}

TEST_F(StorageKeys, RsaKeyPairsFromTheDriver) {
  PrepareKey("key1", "--asym rsa");
  // The failure has to be in the environment before Install, as the steps of Start are spelled out
  // here. It strikes once, so the first driver call fails and later ones go through.
  SetEnv("VMSOFTTOGM_FAULTS", "SKF_GenExtRSAKey=0x0A000001*1");
  Install();
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  // Either value missing is the size query, which leaves the driver alone: the
  // injected failure still waits for the first real call.
  Bytes pubBuf(300, 0);
  PKI_DATA pub = {0, pubBuf.data()}, priv = {0, nullptr};
  // Only the private key's data pointer is null, yet both lengths are filled in. A null structure,
  // as in the call after it, is an argument error and not a size query.
  EXPECT_EQ(api().pkiGetRsaKeyPairDer(k.hDev, k.hApp, 1024, &pub, &priv), 0);
  EXPECT_EQ(pub.length, 300);
  EXPECT_EQ(priv.length, 1500);
  EXPECT_EQ(api().pkiGetRsaKeyPairDer(k.hDev, k.hApp, 1024, nullptr, &priv), PKI_ERR_BAD_ARGUMENT);
  Bytes p, s;
  EXPECT_EQ(RsaPair(1024, p, s), static_cast<int32_t>(SAR_FAIL));
  // This log line gives the code in decimal: 167772161 is 0x0A000001, the injected value.
  EXPECT_TRUE(LogHas("razuze.cpp pkiGetRsaKeyPairDer==>SKF_GenExtRSAKey,ret=167772161\n")) << Log();
  EXPECT_EQ(RsaPair(512, p, s), static_cast<int32_t>(SAR_MODULUSLENERR));

  struct Case {
    uint32_t bits;
    size_t pubLen;
  } cases[] = {{1024, 162}, {2048, 294}};
  for (const Case& c : cases) {
    ASSERT_EQ(RsaPair(c.bits, p, s), 0) << c.bits;
    EXPECT_EQ(p.size(), c.pubLen);
    ASSERT_GT(s.size(), 4u);
    EXPECT_EQ(s[0], 0x30);
    // version 0, then the modulus: the same bytes as in the public key.
    const unsigned char version[] = {0x02, 0x01, 0x00};
    // The private key's SEQUENCE has a 4-byte header for both sizes (tag, 0x82, two length bytes),
    // so the version is found at offset 4.
    EXPECT_TRUE(std::equal(version, version + 3, s.begin() + 4));
    const size_t n = c.bits / 8;
    // The public key ends with the modulus and then the exponent as a 5-byte INTEGER (tag, length,
    // three value bytes). For 1024 bits the modulus is therefore the 128 bytes from 133 to 5
    // before the end.
    const Bytes modulusInPub(p.end() - 5 - n, p.end() - 5);
    EXPECT_NE(std::search(s.begin(), s.end(), modulusInPub.begin(), modulusInPub.end()), s.end());
  }
}

#ifndef _WIN32
TEST_F(StorageKeys, RsaKeyPairsPassOpensslsChecks) {
  if (!HaveOpenSsl()) GTEST_SKIP() << "no openssl command";
  Start("--asym rsa");
  TempDir dir;
  const std::string d = dir.path() + "/";
  // Several 2048-bit pairs: half of the prime-sized values have their top bit
  // clear, so a wrong INTEGER form would show within a few keys.
  for (uint32_t bits : {1024u, 2048u, 2048u, 2048u, 2048u}) {
    Bytes p, s;
    ASSERT_EQ(RsaPair(bits, p, s), 0);
    WriteFile(d + "priv.der", std::string(s.begin(), s.end()));
    std::string out;
    // The check recomputes how the primes, exponents and coefficient fit together, so it also
    // catches values that are well-formed DER but stand in the wrong place.
    EXPECT_EQ(Shell("openssl rsa -inform DER -in " + d + "priv.der -check -noout", &out), 0) << out;
    EXPECT_NE(out.find("RSA key ok"), std::string::npos) << out;
    ASSERT_EQ(Shell("openssl rsa -inform DER -in " + d + "priv.der -pubout -outform DER -out " + d + "pub.der", &out), 0)
        << out;
    // The public key openssl derives from the private one must equal the driver's output byte for
    // byte, which ties the two halves to each other.
    EXPECT_EQ(ToBytes(ReadFile(d + "pub.der")), p) << bits;
  }
}

TEST_F(StorageKeys, GeneratedPairsTakeLicenceCertificatesOfATestCa) {
  if (!HaveOpenSsl()) GTEST_SKIP() << "no openssl command";
  Start("--asym both");
  TempDir dir;
  const std::string d = dir.path() + "/";
  std::string out;
  ASSERT_EQ(Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "ca.key", &out), 0) << out;
  ASSERT_EQ(Shell("openssl req -x509 -new -key " + d + "ca.key -subj /CN=TestCA -days 30 -out " + d + "ca.pem", &out), 0)
      << out;
  // The request only supplies the subject. It is signed with the CA's key because the container's
  // private key cannot be used by openssl, and its public key is replaced when the certificate is
  // issued.
  ASSERT_EQ(Shell("openssl req -new -key " + d + "ca.key -subj /CN=Holder -out " + d + "req.csr", &out), 0) << out;
  struct Case {
    const char* alg;
    int32_t bits;
  } cases[] = {{"SGD_SM2_1", 0}, {"SGD_RSA", 1024}, {"SGD_RSA", 2048}};
  for (const Case& c : cases) {
    Bytes pub;
    // Each round replaces the container, so the certificate stored in the round before is gone and
    // cannot be what is read back below.
    ASSERT_EQ(Generate("LAB_USERCERT_SIG", c.bits, c.alg, pub), 0) << c.alg;
    WriteFile(d + "pub.der", std::string(pub.begin(), pub.end()));
    ASSERT_EQ(Shell("openssl pkey -pubin -inform DER -in " + d + "pub.der -out " + d + "pub.pem", &out), 0) << out;
    // -force_pubkey puts the generated key into the certificate in place of the one in the
    // request, which is what makes it match the container.
    ASSERT_EQ(Shell("openssl x509 -req -in " + d + "req.csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -force_pubkey " + d +
                        "pub.pem -set_serial 7 -days 30 -outform DER -out " + d + "holder.cer",
                    &out),
              0)
        << out;
    const Bytes cert = ToBytes(ReadFile(d + "holder.cer"));
    ASSERT_EQ(Write("LAB_USERCERT_SIG", 1, cert), 0) << c.alg;
    Bytes got;
    ASSERT_EQ(Read("LAB_USERCERT_SIG", 1, got), 0);
    EXPECT_EQ(got, cert);
    // A certificate of the CA's own key does not belong to the container.
    ASSERT_EQ(Shell("openssl x509 -in " + d + "ca.pem -outform DER -out " + d + "ca.der", &out), 0) << out;
    // The CA's key is RSA with 2048 bits. Against the SM2 pair it already fails on the blob
    // length; against the RSA pairs the blobs are equally long and only the bytes differ.
    EXPECT_EQ(Write("LAB_USERCERT_SIG", 1, ToBytes(ReadFile(d + "ca.der"))), PKI_ERR_KEY_MISMATCH) << c.alg;
  }
}
#endif

// ---- Encryption key pairs -------------------------------------------------------------

TEST_F(StorageKeys, UpdatePrivKeyImportsAnSm2EncryptionPair) {
  Start("--asym sm2", [&]() { ImportPair("key1", "LAB_USERCERT", "sign", "holder_o.key.pem", "holder_o.cer"); });
  const Sm2Raw enc;
  ASSERT_EQ(enc.d.size(), 32u);
  Bytes record(208, 0xA5);  // bytes 0..3 and 136..139 are not read
  ECCPUBLICKEYBLOB pubBlob = enc.PubBlob();
  // The record is 4 unread bytes, the 132-byte public blob, 4 unread bytes and the 68-byte private
  // blob from 140, together 208. The 0xA5 filling makes an import that did use the unread bytes go
  // wrong.
  std::memcpy(record.data() + 4, &pubBlob, sizeof pubBlob);
  ECCPRIVATEKEYBLOB privBlob;
  std::memset(&privBlob, 0, sizeof privBlob);
  privBlob.BitLen = 256;
  // Right-aligned in a 64-byte field, like the coordinates of the public key.
  std::memcpy(privBlob.PrivateKey + 32, enc.d.data(), 32);
  std::memcpy(record.data() + 140, &privBlob, sizeof privBlob);

  Bytes sigBefore;
  ASSERT_EQ(PublicKey("LAB_USERCERT_SIG", sigBefore), 0);
  // Argument checks.
  const Bytes none;
  EXPECT_EQ(api().pkiUpdatePrivKey(k.hDev, k.hApp, 3, "LAB_USERCERT_ENC", kUserPin, 0x6614, 0, nullptr, 208, record.data()),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiUpdatePrivKey(k.hDev, k.hApp, 1, "LAB_USERCERT_ENC", nullptr, 0x6614, 0, nullptr, 208, record.data()),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiUpdatePrivKey(k.hDev, k.hApp, 1, "LAB_USERCERT_ENC", kUserPin, 0x6614, 0, nullptr, 0, record.data()),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiUpdatePrivKey(k.hDev, k.hApp, 1, "LAB_USERCERT_ENC", kUserPin, 0x6614, 0, nullptr, 208, nullptr),
            PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiUpdatePrivKey(k.hDev, k.hApp, 1, nullptr, kUserPin, 0x6614, 0, nullptr, 208, record.data()),
            PKI_ERR_BAD_ARGUMENT);
  // A record too short for the two blobs.
  EXPECT_EQ(Update(0x6614, none, Bytes(record.begin(), record.begin() + 207)), PKI_ERR_BAD_ARGUMENT);

  // Without the configured session key the import cannot be made.
  drive.WriteConf(Conf(false));
  EXPECT_EQ(Update(0x6614, none, record), -1);
  Bytes pub;
  // The failed import left no encryption pair behind, so the one found further down comes from the
  // successful call.
  EXPECT_EQ(PublicKey("LAB_USERCERT_ENC", pub), static_cast<int32_t>(SAR_KEYNOTFOUNTERR));
  drive.WriteConf(Conf(true));

  ASSERT_EQ(Update(0x6614, none, record), 0);
  ASSERT_EQ(PublicKey("LAB_USERCERT_ENC", pub), 0);
  EXPECT_EQ(pub, enc.PubKeyInfo());
  // The exported public key says nothing about the private half, so the software key is asked to
  // decrypt with the imported pair. The last argument is true for SM2 and false for RSA.
  EXPECT_TRUE(Module().EncryptionPairDecrypts(k.hDev, k.hApp, "LAB_USERCERT", true));
  // The signature pair stays as it was.
  Bytes sig;
  ASSERT_EQ(PublicKey("LAB_USERCERT_SIG", sig), 0);
  EXPECT_EQ(sig, sigBefore);
  // Its certificate now goes in, and reads back.
  ASSERT_EQ(Write("LAB_USERCERT_ENC", 1, FixtureBytes("holder_cn.cer")), 0);
  Bytes cert;
  ASSERT_EQ(Read("LAB_USERCERT_ENC", 1, cert), 0);
  EXPECT_EQ(cert, FixtureBytes("holder_cn.cer"));
  // The log holds no PIN.
  EXPECT_FALSE(LogHas(kUserPin)) << Log();
}

TEST_F(StorageKeys, UpdatePrivKeyImportsRsaEncryptionPairsItWraps) {
  Start("--asym rsa", [&]() { ImportPair("key1", "LAB_USERCERT", "sign", "holder_rsa.key.pem", "holder_rsa.cer"); });
  const Bytes none;
  // The file is the plain RSA private key. With no wrapped key given, the library encrypts it for
  // the key itself, using the configured session key.
  ASSERT_EQ(Update(0x6614, none, FixtureBytes("holder_rsa_enc.key.der")), 0);
  EXPECT_TRUE(Module().EncryptionPairDecrypts(k.hDev, k.hApp, "LAB_USERCERT", false));
  // The encryption certificate matches the imported pair.
  Login();
  ASSERT_EQ(Write("LAB_USERCERT_ENC", 1, FixtureBytes("holder_rsa_enc.cer")), 0);

  // A pair made by the driver, imported at once: the key exports its public half.
  for (uint32_t bits : {1024u, 2048u}) {
    Bytes p, s;
    ASSERT_EQ(RsaPair(bits, p, s), 0);
    // A different algorithm code from the fixture import above. Each round replaces the encryption
    // pair that was there, so the public key read back has to be the new one.
    ASSERT_EQ(Update(0x00000101, none, s), 0) << bits;
    Bytes pub;
    ASSERT_EQ(PublicKey("LAB_USERCERT_ENC", pub), 0);
    EXPECT_EQ(pub, p) << bits;
    EXPECT_TRUE(Module().EncryptionPairDecrypts(k.hDev, k.hApp, "LAB_USERCERT", false)) << bits;
  }

  // An RSAPrivateKey without its nine INTEGERs: the SEQUENCE cut after eight.
  Bytes der = FixtureBytes("holder_rsa_enc.key.der");
  ASSERT_EQ(der[0], 0x30);
  ASSERT_EQ(der[1], 0x82);
  Bytes eight;
  {
    // Walk to the ninth element and end the SEQUENCE before it.
    size_t pos = 4;
    for (int i = 0; i < 8; ++i) {
      // Reads one DER header: a length below 0x80 stands in the second byte (2 header bytes), 0x81
      // is followed by one length byte (3) and 0x82 by two (4). The position then moves past
      // header and content to the next INTEGER.
      size_t len = der[pos + 1], hdr = 2;
      if (len == 0x81) len = der[pos + 2], hdr = 3;
      else if (len == 0x82) len = (der[pos + 2] << 8) | der[pos + 3], hdr = 4;
      pos += hdr + len;
    }
    const size_t body = pos - 4;
    // The header is rebuilt with the shorter length, so the result is still well-formed DER and
    // only the number of INTEGERs is wrong. A body of 600 bytes, for example, would give 0x02
    // 0x58.
    eight = {0x30, 0x82, static_cast<unsigned char>(body >> 8), static_cast<unsigned char>(body & 0xFF)};
    eight.insert(eight.end(), der.begin() + 4, der.begin() + static_cast<long>(pos));
  }
  EXPECT_EQ(Update(0x6614, none, eight), PKI_ERR_BAD_RSA_PRIVKEY);
  EXPECT_EQ(Update(0x6614, none, ToBytes("not DER at all")), PKI_ERR_BAD_RSA_PRIVKEY);
}

TEST_F(StorageKeys, UpdatePrivKeyTakesRsaPairsTheCallerWrapped) {
  Start("--asym rsa", [&]() { ImportPair("key1", "LAB_USERCERT", "sign", "holder_rsa.key.pem", "holder_rsa.cer"); });
  SoftKeyModule& m = Module();
  ASSERT_TRUE(m.ok());
  Login();
  const unsigned char session[16] = {'c', 'a', 'l', 'l', 'e', 'r', 's', ' ', 's', 'e', 's', 's', 'i', 'o', 'n', '!'};
  const Bytes encrypted = m.Encrypt(k.hDev, session, SGD_SM1_ECB, 1, FixtureBytes("holder_rsa_enc.key.der"));
  ASSERT_FALSE(encrypted.empty());
  // The session key is wrapped for the container's signature key, the one pair that is already
  // there, so the key can unwrap it and then decrypt the new pair with it.
  Bytes wrapped = m.RsaWrap(k.hDev, m.PublicKey(k.hApp, "LAB_USERCERT", true), session, sizeof session);
  // 128 bytes is the size of one block of the 1024-bit signature key.
  ASSERT_EQ(wrapped.size(), 128u);
  std::reverse(wrapped.begin(), wrapped.end());  // callers hand it over least significant byte first
  ASSERT_EQ(Update(0x00000101, wrapped, encrypted), 0);
  EXPECT_TRUE(m.EncryptionPairDecrypts(k.hDev, k.hApp, "LAB_USERCERT", false));
  // The certificate only goes in if the imported public half is the fixture's.
  ASSERT_EQ(Write("LAB_USERCERT_ENC", 1, FixtureBytes("holder_rsa_enc.cer")), 0);
}

// The envelope of an SM2 encryption pair as callers make it: the private key
// under a session key, the session key under the container's signature key.
TEST_F(StorageKeys, UpdatePrivKeyExImportsAnSm2Envelope) {
  Start("--asym sm2", [&]() { ImportPair("key1", "LAB_USERCERT", "sign", "holder_o.key.pem"); });
  SoftKeyModule& m = Module();
  ASSERT_TRUE(m.ok());
  const Sm2Raw enc;
  ASSERT_EQ(enc.d.size(), 32u);
  const unsigned char session[16] = {'e', 'n', 'v', 'e', 'l', 'o', 'p', 'e', 'd', ' ', 's', 'e', 's', 's', 'i', 'o'};
  ENVELOPEDKEYBLOB env;
  std::memset(&env, 0, sizeof env);
  env.Version = 1;
  env.ulSymmAlgID = SGD_SM1_ECB;
  env.ulBits = 256;
  // The private key is encrypted without growing: 32 bytes in, 32 bytes out. They have to fill
  // exactly the second half of the 64-byte field, right-aligned as in the plain blobs.
  const Bytes encryptedKey = m.Encrypt(k.hDev, session, SGD_SM1_ECB, 0, enc.d);
  ASSERT_EQ(encryptedKey.size(), 32u);
  std::memcpy(env.cbEncryptedPriKey + 32, encryptedKey.data(), 32);
  env.PubKey = enc.PubBlob();
  const Bytes wrapped = m.Sm2Wrap(k.hDev, m.PublicKey(k.hApp, "LAB_USERCERT", true), session, sizeof session);
  // Checked before the copy, since the wrapped key is written over the whole ECCCipherBlob member.
  ASSERT_EQ(wrapped.size(), sizeof env.ECCCipherBlob);
  std::memcpy(&env.ECCCipherBlob, wrapped.data(), wrapped.size());
  // Only the envelope is given, and only its length is stated: nothing beyond
  // the caller's bytes is read.
  Bytes record(12 + sizeof env, 0);
  std::memcpy(record.data() + 12, &env, sizeof env);

  const std::string longLabel(256, 'L');
  const int32_t len = static_cast<int32_t>(record.size());
  EXPECT_EQ(api().pkiUpdatePrivKeyEx(k.hDev, k.hApp, nullptr, kUserPin, len, record.data()), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiUpdatePrivKeyEx(k.hDev, k.hApp, longLabel.c_str(), kUserPin, len, record.data()), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiUpdatePrivKeyEx(k.hDev, k.hApp, "LAB_USERCERT_ENC", nullptr, len, record.data()), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiUpdatePrivKeyEx(k.hDev, k.hApp, "LAB_USERCERT_ENC", kUserPin, 0, record.data()), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiUpdatePrivKeyEx(k.hDev, k.hApp, "LAB_USERCERT_ENC", kUserPin, len, nullptr), PKI_ERR_BAD_ARGUMENT);

  // A damaged envelope is the key's to refuse.
  Bytes damaged = record;
  // One bit of the wrapped session key is flipped in a copy, and `record` stays intact for the
  // import below. The bad one goes first, while there is no encryption pair yet that could hide a
  // wrongly accepted import.
  damaged[12 + offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + 70] ^= 0x01;
  EXPECT_NE(UpdateEx(damaged), 0);
  EXPECT_TRUE(LogHas("razuze.cpp pkiUpdatePrivKeyEx(写入加密密钥对)==>SKF_ImportECCKeyPair(生成密钥失败),ret=")) << Log();

  ASSERT_EQ(UpdateEx(record), 0);
  Bytes pub;
  ASSERT_EQ(PublicKey("LAB_USERCERT_ENC", pub), 0);
  EXPECT_EQ(pub, enc.PubKeyInfo());
  // This proves the private key that came through the envelope; the comparison above covers only
  // the public key, which the envelope carries in the clear.
  EXPECT_TRUE(m.EncryptionPairDecrypts(k.hDev, k.hApp, "LAB_USERCERT", true));
  ASSERT_EQ(Write("LAB_USERCERT_ENC", 1, FixtureBytes("holder_cn.cer")), 0);
  EXPECT_FALSE(LogHas(kUserPin)) << Log();
}

TEST_F(StorageKeys, UpdatePrivKeyExImportsRsaRecords) {
  Start("--asym rsa", [&]() { ImportPair("key1", "LAB_USERCERT", "sign", "holder_rsa.key.pem"); });
  SoftKeyModule& m = Module();
  ASSERT_TRUE(m.ok());
  const Bytes signPub = m.PublicKey(k.hApp, "LAB_USERCERT", true);
  // The blob is used as the wrapping key in each round of the loop below, so a missing signature
  // pair should stop the test here.
  ASSERT_EQ(signPub.size(), sizeof(RSAPUBLICKEYBLOB));
  // Both fields are measured up to their last nonzero byte: a session key whose
  // results end in zero would be cut, so take one whose results do not.
  unsigned char session[16] = {'r', 's', 'a', ' ', 'r', 'e', 'c', 'o', 'r', 'd', ' ', 'k', 'e', 'y', '0', '0'};
  Bytes encrypted, wrapped;
  // Each round raises the last byte of the session key, which changes both results. About one key
  // in 128 gives a zero at one of the two ends, so the loop normally stops at once; 64 is only an
  // upper bound.
  for (int i = 0; i < 64; ++i, ++session[15]) {
    encrypted = m.Encrypt(k.hDev, session, SGD_SM1_ECB, 1, FixtureBytes("holder_rsa_enc.key.der"));
    wrapped = m.RsaWrap(k.hDev, signPub, session, sizeof session);
    ASSERT_FALSE(encrypted.empty());
    ASSERT_EQ(wrapped.size(), 128u);
    if (encrypted.back() != 0 && wrapped.back() != 0) break;
  }
  // The encrypted key starts at 12 and the wrapped session key at 1216, which leaves 1204 bytes
  // between them. Anything longer would be overwritten by the second copy in recordFor.
  ASSERT_LE(encrypted.size(), 1200u);
  auto recordFor = [&](uint32_t code) {
    Bytes r(1472, 0);
    std::memcpy(r.data() + 4, &code, 4);
    std::memcpy(r.data() + 12, encrypted.data(), encrypted.size());
    // Stored in the order RsaWrap returns it, unlike the wrapped key of pkiUpdatePrivKey, which is
    // reversed first. The zeros after its 128 bytes are how the library finds where it ends.
    std::memcpy(r.data() + 1216, wrapped.data(), wrapped.size());
    return r;
  };
  // The software key runs SM1 and SSF33 as SM4; 0x6603 becomes 0x00000001, its
  // 3DES, whose 24-byte key the 16-byte session key cannot be: the key unwraps a
  // replacement of 24 bytes (it tells no padding or length apart), and the pair
  // does not decrypt.
  struct Case {
    uint32_t code;
    int32_t result;
  } cases[] = {{5, static_cast<int32_t>(PKI_SAR_BAD_ALGORITHM_CODE)},
               {0x6603, static_cast<int32_t>(SAR_INDATAERR)},
               {9, 0},
               {0x6614, 0}};
  // The two codes that must fail come first, while the container has no encryption pair, so a
  // success after them is due to its own import.
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateEx(recordFor(c.code)), c.result) << std::hex << c.code;
    if (c.result == 0) {
      EXPECT_TRUE(m.EncryptionPairDecrypts(k.hDev, k.hApp, "LAB_USERCERT", false)) << c.code;
    }
  }
  EXPECT_TRUE(LogHas("SKF_ImportRSAKeyPair(导入RSA加密密钥对失败),ret=A000011,")) << Log();
  // As in the other imports, the write needs no Login() of its own after the PIN was given, and it
  // succeeds only if the pair is the certificate's.
  ASSERT_EQ(Write("LAB_USERCERT_ENC", 1, FixtureBytes("holder_rsa_enc.cer")), 0);
}

}  // namespace
