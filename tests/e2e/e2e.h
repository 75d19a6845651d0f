// The end-to-end fixture: a system drive with the library's configuration and
// log, a software-key store, keys made with the `softkey` tool, and a fresh
// installation of the library whose exported functions the tests call.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api.h"
#include "razuze.h"
#include "skf.h"
#include "test_env.h"

namespace ruvtest {

// The software key's factory device-authentication key, and a maker's key.
constexpr char kFactoryAuthKey[] = "MTIzNDU2NzgxMjM0NTY3OA==";  // "1234567812345678"
constexpr char kMakerAuthKey[] = "bWFrZXJrZXkwMTIzNDU2Nw==";    // "makerkey01234567"
constexpr char kApp[] = "DZYYZZ_APP";
constexpr char kUserPin[] = "12345678";
constexpr char kAdminPin[] = "87654321";

// What the dialogs and message boxes saw, and what they answer.
struct UiScript {
  // Device selection: the rows shown; the answer is a row index, or -1 for Cancel.
  std::vector<std::vector<std::string>> selections;  // per dialog: "alg|subject" per row
  std::vector<PKI_HANDLE> rowHandles;                // of the last dialog
  int chooseRow = 0;
  // PIN entries to type, in order; an exhausted queue answers Cancel.
  std::deque<std::string> pins;
  int pinDialogs = 0;
  std::function<void()> onPinDialog;  // run as each PIN dialog opens
  std::vector<std::string> messages;  // "caption|text"
  // Through the extended windows: the tries left each PIN question and message box
  // was told, and the rows' "serial|label".
  std::vector<int> pinTries, boxTries;
  std::vector<std::string> rowKeys;
};

class E2E : public ::testing::Test {
 protected:
  SystemDrive drive;
  TempDir store;
  std::unique_ptr<Installation> inst;
  UiScript ui;

  void SetUp() override {
    SetEnv("VMSOFTTOGM_STORE", store.path());
    SetEnv("RUDIRADU_STORE", store.path() + "/certstore");
    UnsetEnv("VMSOFTTOGM_FAULTS");
    drive.WriteConf(StandardConf());
  }
  void TearDown() override {
    inst.reset();
    UnsetEnv("VMSOFTTOGM_FAULTS");
  }

  static std::string StandardConf(const std::string& useSm4 = "1", const std::string& change = "0") {
    return std::string("<ISLOG>1</ISLOG>\n<ISUseSM4>") + useSm4 + "</ISUseSM4>\n<AuthData1>" + kFactoryAuthKey +
           "</AuthData1>\n<vmAuthData>" + kMakerAuthKey + "</vmAuthData>\n<ISChangeAuthData>" + change +
           "</ISChangeAuthData>\n";
  }

  // Runs a tool of the build's output directory; returns its exit status and output.
  static int Tool(const std::string& args, std::string* output = nullptr) { return Program("softkey", args, output); }

  // Runs a program of the build's output directory; returns its exit status and output.
  static int Program(const std::string& name, const std::string& args, std::string* output = nullptr) {
    return Shell("\"" + (std::filesystem::path(RUV_OUT_DIR) / ExeFile(name)).string() + "\" " + args, output);
  }

  // A software key made by the administrator tool (no application yet).
  void CreateKey(const std::string& name, const std::string& options = "--asym sm2") {
    std::string out;
    ASSERT_EQ(Tool("create " + name + " " + options, &out), 0) << out;
  }

  // Installs the library (with the given detector) and binds its exports; the
  // dialogs are answered by `ui`.
  void Install(const std::string& detector = ModuleFile("zorautonk")) {
    inst.reset(new Installation(detector));
    inst->Load();
    if (HasFatalFailure()) return;
    PKI_UI_CALLBACKS cb;
    std::memset(&cb, 0, sizeof cb);
    cb.context = &ui;
    cb.selectDevice = &SelectDevice;
    cb.getPin = &GetPin;
    cb.messageBox = &MessageBox;
    ASSERT_EQ(api().pkiSetUiCallbacks(&cb), 0);
  }

  // The extended host windows instead, with a record of `size` bytes (a host built
  // against an earlier header passes less).
  int32_t InstallExtendedUi(uint32_t size = sizeof(PKI_UI_CALLBACKS_EX)) {
    PKI_UI_CALLBACKS_EX cb;
    std::memset(&cb, 0, sizeof cb);
    cb.size = size;
    cb.context = &ui;
    cb.selectDevice = &SelectDeviceEx;
    cb.getPin = &GetPinEx;
    cb.messageBox = &MessageBoxEx;
    return api().pkiSetUiCallbacksEx(&cb);
  }

  Api& api() { return inst->api; }

  struct Key {
    PKI_HANDLE hDev = 0;
    PKI_HANDLE hApp = 0;
    char algName[20] = {0};
    int32_t symmCode = 0;
  };

  // The software key alone through pkiSoftInitApp (mode 1).
  int32_t SoftInit(Key& k, const char* app = kApp) {
    return api().pkiSoftInitApp(app, 1, &k.hDev, &k.hApp, k.algName, &k.symmCode);
  }

  // A key with the application kApp and the test PINs, made by the library's own
  // formatting; returns the connection registered for it.
  Key FormattedKey(const std::string& name = "key1", const std::string& options = "--asym sm2") {
    Key k;
    CreateKey(name, options);
    if (!inst) Install();
    EXPECT_EQ(SoftInit(k), 0);
    PKI_HANDLE app = 0;
    EXPECT_EQ(api().pkiFormat(k.hDev, kApp, nullptr, kAdminPin, kUserPin, 6, &app), 0);
    k.hApp = app;
    return k;
  }

  // Makes a key with kApp and the test PINs (formatted by the library) in a store of
  // its own, runs `more` there (with the library unloaded: for the tool), and moves
  // the key into the main store. The main installation is not touched.
  void PrepareKey(const std::string& name, const std::string& options = "--asym sm2",
                  const std::function<void()>& more = std::function<void()>()) {
    const std::string prep = store.path() + "/prep-" + name;
    SetEnv("VMSOFTTOGM_STORE", prep);
    std::unique_ptr<Installation> saved(inst.release());
    {
      CreateKey(name, options);
      Install();
      Key k;
      ASSERT_EQ(SoftInit(k), 0);
      PKI_HANDLE app = 0;
      ASSERT_EQ(api().pkiFormat(k.hDev, kApp, nullptr, kAdminPin, kUserPin, 6, &app), 0);
      ASSERT_EQ(api().pkiEnd(k.hDev, app), 0);
      inst.reset();
      if (more) more();
    }
    inst.reset(saved.release());
    SetEnv("VMSOFTTOGM_STORE", store.path());
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(prep) / name, std::filesystem::path(store.path()) / name, ec);
    ASSERT_FALSE(ec) << ec.message();
    std::filesystem::remove_all(prep, ec);
  }

  // Puts a key pair and its certificate into the signature slot of LAB_USERCERT.
  void ImportSigned(const std::string& name, const std::string& fixture, const std::string& certFile = "") {
    const std::string dir = std::string(RUV_SOURCE_DIR) + "/tests/e2e/fixtures/";
    SetEnv("SOFTKEY_USER_PIN", kUserPin);
    std::string out;
    EXPECT_EQ(Tool("import " + name + " --app " + kApp + " --container LAB_USERCERT --slot sign --key \"" + dir +
                       fixture + ".key.pem\" --cert \"" + dir + (certFile.empty() ? fixture + ".cer" : certFile) + "\"",
                   &out),
              0)
        << out;
    UnsetEnv("SOFTKEY_USER_PIN");
  }

  // Writes a file into kApp of a key of the current store through the software
  // key's own entry points (the module of the build's output directory, loaded here
  // for the purpose while no installation uses the store).
  void WriteKeyFile(const std::string& key, const std::string& file, const std::string& content) {
    WithKeyApplication(key, [&](const std::function<void*(const char*)>& sym, HAPPLICATION app) {
      auto create = reinterpret_cast<PFN_SKF_CreateFile>(sym("SKF_CreateFile"));
      auto write = reinterpret_cast<PFN_SKF_WriteFile>(sym("SKF_WriteFile"));
      ASSERT_TRUE(create && write);
      ASSERT_EQ(create(app, const_cast<char*>(file.c_str()), static_cast<ULONG>(content.size()),
                       SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT),
                0u);
      ASSERT_EQ(write(app, const_cast<char*>(file.c_str()), 0,
                      reinterpret_cast<BYTE*>(const_cast<char*>(content.data())), static_cast<ULONG>(content.size())),
                0u);
    });
  }

  // Puts bytes in place of the signature certificate of LAB_USERCERT in kApp of a key
  // of the current store (softkey import takes only a certificate of the imported
  // key), through the software key's own entry points, as WriteKeyFile does.
  void PutSignCertificate(const std::string& key, const std::string& cert) {
    WithKeyApplication(key, [&](const std::function<void*(const char*)>& sym, HAPPLICATION app) {
      auto openCont = reinterpret_cast<PFN_SKF_OpenContainer>(sym("SKF_OpenContainer"));
      auto closeCont = reinterpret_cast<PFN_SKF_CloseContainer>(sym("SKF_CloseContainer"));
      auto importCert = reinterpret_cast<PFN_SKF_ImportCertificate>(sym("SKF_ImportCertificate"));
      ASSERT_TRUE(openCont && closeCont && importCert);
      HCONTAINER c = nullptr;
      ASSERT_EQ(openCont(app, const_cast<char*>("LAB_USERCERT"), &c), 0u);
      EXPECT_EQ(importCert(c, TRUE, reinterpret_cast<BYTE*>(const_cast<char*>(cert.data())),
                           static_cast<ULONG>(cert.size())),
                0u);
      closeCont(c);
    });
  }

  // Runs `body` with kApp of a key of the current store open and the user logged
  // in, through the software key's own entry points (the module of the build's
  // output directory, loaded for the purpose while no installation uses the store),
  // and closes everything after it.
  template <typename Body>
  void WithKeyApplication(const std::string& key, Body body) {
    const std::string path = (std::filesystem::path(RUV_OUT_DIR) / ModuleFile("VMSOFTTOGM")).string();
    void* m = OpenModuleFile(path);
    ASSERT_NE(m, nullptr);
    const std::function<void*(const char*)> sym = [&](const char* n) { return ModuleSymbol(m, n); };
    auto connect = reinterpret_cast<PFN_SKF_ConnectDev>(sym("SKF_ConnectDev"));
    auto disconnect = reinterpret_cast<PFN_SKF_DisConnectDev>(sym("SKF_DisConnectDev"));
    auto openApp = reinterpret_cast<PFN_SKF_OpenApplication>(sym("SKF_OpenApplication"));
    auto closeApp = reinterpret_cast<PFN_SKF_CloseApplication>(sym("SKF_CloseApplication"));
    auto verify = reinterpret_cast<PFN_SKF_VerifyPIN>(sym("SKF_VerifyPIN"));
    if (!(connect && disconnect && openApp && closeApp && verify)) {
      CloseModuleFile(m);
      FAIL() << "the software key lacks an entry point";
    }
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    ULONG retries = 0;
    if (connect(const_cast<char*>(key.c_str()), &dev) != 0) {
      ADD_FAILURE() << "SKF_ConnectDev " << key;
    } else {
      if (openApp(dev, const_cast<char*>(kApp), &app) != 0) {
        ADD_FAILURE() << "SKF_OpenApplication";
      } else {
        if (verify(app, USER_TYPE, const_cast<char*>(kUserPin), &retries) != 0)
          ADD_FAILURE() << "SKF_VerifyPIN";
        else
          body(sym, app);
        closeApp(app);
      }
      disconnect(dev);
    }
    CloseModuleFile(m);
  }

  // Makes an entry point of the installation's software key answer `code` the next
  // `count` times. The module is loaded here by its full path, so the library, which
  // loads the same file, shares this instance.
  void SetKeyFault(const char* entry, unsigned long code, long count) {
    ASSERT_TRUE(inst) << "install first";
    const std::string path = (std::filesystem::path(inst->dir()) / ModuleFile("VMSOFTTOGM")).string();
    typedef unsigned long (*SetFaultFn)(const char*, ULONG, LONG);
    void* m = OpenModuleFile(path);
    ASSERT_NE(m, nullptr) << path;
    auto fn = reinterpret_cast<SetFaultFn>(ModuleSymbol(m, "VMSOFTTOGM_SetFault"));
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(fn(entry, static_cast<ULONG>(code), static_cast<LONG>(count)), 0u);
    // The module stays loaded: drivers are never unloaded by the library either.
  }

  std::string Log() const { return drive.ReadLog(); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

 private:
  static int32_t PKIAPI SelectDevice(void* ctx, const PKI_DEVICE_ROW* rows, int32_t count, int32_t* chosen) {
    auto* s = static_cast<UiScript*>(ctx);
    std::vector<std::string> shown;
    s->rowHandles.clear();
    for (int32_t i = 0; i < count; ++i) {
      shown.push_back(std::string(rows[i].algName) + "|" + rows[i].subject);
      s->rowHandles.push_back(rows[i].hDev);
    }
    s->selections.push_back(shown);
    if (s->chooseRow < 0 || s->chooseRow >= count) return 0;
    *chosen = s->chooseRow;
    return 1;
  }
  static int32_t PKIAPI GetPin(void* ctx, char* pin, int32_t capacity) {
    auto* s = static_cast<UiScript*>(ctx);
    ++s->pinDialogs;
    if (s->onPinDialog) s->onPinDialog();
    if (s->pins.empty()) return 0;
    std::string p = s->pins.front();
    s->pins.pop_front();
    if (static_cast<int32_t>(p.size()) >= capacity) p.resize(static_cast<size_t>(capacity - 1));
    std::memcpy(pin, p.c_str(), p.size() + 1);
    return 1;
  }
  static int32_t PKIAPI MessageBox(void* ctx, const char* text, const char* caption, uint32_t) {
    static_cast<UiScript*>(ctx)->messages.push_back(std::string(caption) + "|" + text);
    return 1;
  }
  static int32_t PKIAPI SelectDeviceEx(void* ctx, const PKI_DEVICE_ROW_EX* rows, int32_t count, int32_t* chosen) {
    auto* s = static_cast<UiScript*>(ctx);
    std::vector<PKI_DEVICE_ROW> plain;
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_EQ(rows[i].size, sizeof(PKI_DEVICE_ROW_EX));
      s->rowKeys.push_back(std::string(rows[i].serialNumber) + "|" + rows[i].label);
      plain.push_back({rows[i].algName, rows[i].subject, rows[i].hDev});
    }
    return SelectDevice(ctx, plain.data(), count, chosen);
  }
  static int32_t PKIAPI GetPinEx(void* ctx, char* pin, int32_t capacity, int32_t triesLeft) {
    static_cast<UiScript*>(ctx)->pinTries.push_back(triesLeft);
    return GetPin(ctx, pin, capacity);
  }
  static int32_t PKIAPI MessageBoxEx(void* ctx, const char* text, const char* caption, uint32_t type, int32_t triesLeft) {
    static_cast<UiScript*>(ctx)->boxTries.push_back(triesLeft);
    return MessageBox(ctx, text, caption, type);
  }
};

}  // namespace ruvtest
