// The handle lookups of the exported functions and their log-in on demand: for each
// way a call looks its handles up, a handle the library does not know, and a key
// that is not logged in, the code and exactly the lines of the log (natively also the
// debugger text).
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "e2e.h"

using namespace ruvtest;

namespace {

// The tests run tables of calls against a formatted key that is not logged in, or with handles the
// library does not know, and compare the return code and the complete log. Line, Bare and NoPin
// build the expected messages, with Hex, Dec and LowerHex giving numbers the form each message
// uses; -140015, for example, is FFFDDD11 in one and stays decimal in another. Check empties the
// log, makes the call and splits what was written with Entries. The rows of a table share one key
// and one library, so a row that changed their state would affect those after it.
std::string Hex(int32_t code) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(code));
  return b;
}
// The debugger text shows a handle in lower-case hexadecimal, unlike the decimal handles of the
// log.
std::string LowerHex(PKI_HANDLE h) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(h));
  return b;
}
std::string Dec(PKI_HANDLE h) { return std::to_string(static_cast<long long>(h)); }

// The messages of a log, without the time before each and the line end after.
std::vector<std::string> Entries(const std::string& log) {
  // A stamp starts with the line break before it, so the match takes that too. The pattern is
  // static because compiling a regex is costly and Entries runs once per case.
  static const std::regex stamp("\n[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  std::vector<std::string> out;
  // The -1 selects the text between the matches, not the matches themselves.
  std::sregex_token_iterator it(log.begin(), log.end(), stamp, -1), end;
  for (; it != end; ++it) {
    std::string m = *it;
    // The text before the first stamp is empty and is no message. An empty log therefore gives an
    // empty list, which is what the silent cases expect.
    if (m.empty()) continue;
    // Only one line break is removed, the one the log adds. The messages built by Line, Bare and
    // NoPin end in a line break of their own, and that one must stay for the comparison to hold.
    if (m.back() == '\n') m.pop_back();
    out.push_back(m);
  }
  return out;
}

class Lookups : public E2E {
 protected:
  Key k;
  PKI_HANDLE badDev = 0, badApp = 0;
  // Most calls pass a length of 5 and so use just the listed bytes; the symmetric call passes 16
  // and also takes zeros behind them.
  unsigned char data[32] = {0x30, 0x03, 0x02, 0x01, 0x01};
  unsigned char outBuf[4096] = {0};
  PKI_DATA out = {static_cast<int32_t>(sizeof outBuf), outBuf};

  void SetUp() override {
    E2E::SetUp();
    k = FormattedKey();  // not logged in
    // An offset from the real handle gives a value that is not 0, which calls treat as "no
    // application given", and that differs from the handle it is made from.
    badDev = k.hDev + 4096;
    badApp = k.hApp + 4096;
  }

  struct Case {
    const char* name;
    // The call is stored and not made while the table is built, so that its log lines fall between
    // the clearing and the reading in Check.
    std::function<int32_t()> call;
    int32_t code;
    std::vector<std::string> entries;  // the whole log the call writes
    std::string debug;                 // a debugger text it writes (natively)
  };

  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      drive.ClearLog();
#ifndef _WIN32
      // The capture must begin before the call and is stopped right after it, so that only this
      // call's debugger text is searched.
      DebugOutputCapture capture;
#endif
      // The size in out is input as well as output, so it is set back to the full 4096 bytes for
      // each call.
      out = {static_cast<int32_t>(sizeof outBuf), outBuf};
      EXPECT_EQ(c.call(), c.code) << c.name;
#ifndef _WIN32
      const std::string debug = capture.Stop();
      // The debugger text need only contain the expected part, while the log below must match
      // completely. A row with an empty text leaves the debugger output unchecked.
      if (!c.debug.empty()) EXPECT_NE(debug.find(c.debug), std::string::npos) << c.name << "\n" << debug;
#endif
      EXPECT_EQ(Entries(Log()), c.entries) << c.name;
    }
  }

  // The line of a call's failed step: its handles and its tail.
  static std::string Line(const std::string& fn, const std::string& step, int32_t code, PKI_HANDLE dev,
                          PKI_HANDLE app, const std::string& tail) {
    // The code is in hexadecimal here and the handles are in decimal. The tail holds the arguments
    // that differ from function to function, with PINs already as ***.
    return "razuze.cpp " + fn + "==>" + step + ",ret=" + Hex(code) + ",i_hDev=" + Dec(dev) + ",i_hApp=" + Dec(app) +
           tail + "\n";
  }
  // A bare step's line: the code in decimal.
  static std::string Bare(const std::string& fn, const std::string& step, int32_t code) {
    return "razuze.cpp " + fn + "==>" + step + ",ret=" + std::to_string(code) + "\n";
  }
  // What a log-in without a PIN (the dialog cancelled) writes.
  std::string NoPin() const {
    return "razuze.cpp pkiLogin(校验口令),i_hDev=" + Dec(k.hDev) + ",i_hApp=" + Dec(k.hApp) + ",lpPinCode=***\n";
  }
};

constexpr char kForHash[] = "SearchApiHandleForHash(链表中查询设备失败)";
constexpr char kDevice[] = "SearchDevHandle(链表中查询设备失败)";
// The envelope row below spells this step without the text in brackets, because that call logs the
// bare name.
constexpr char kInfo[] = "SearchApiHandleInfo(链表中查询设备失败)";
constexpr int32_t kUnknown = PKI_ERR_NOT_REGISTERED;

TEST_F(Lookups, AnUnknownHandleIsEachCallsOwnLineAndCode) {
  const char* sig = "pkiGetSignature(获取签名值)";
  const std::string sigTail = ",i_keylabel=LAB_USERCERT,i_passwd=***,i_digestAlgo=1";
  const char* upd = "pkiUpdatePrivKeyEx(写入加密密钥对)";
  const std::string updTail = ",i_keylabel=L,i_passwd=***";
  const char* wr = "pkiWriteLabel(写标示文件)";
  // A valid device handle goes with the bad application handle, so the failure can only come from
  // the application. With application 0 the device handle is looked up instead, which the other
  // step name in the log shows.
  auto sign = [&](PKI_HANDLE d, PKI_HANDLE a) {
    return api().pkiGetSignature(d, a, "LAB_USERCERT", kUserPin, 1, 5, data, &out);
  };
  auto open = [&](PKI_HANDLE d, PKI_HANDLE a) {
    return api().pkiOpenEnvelope(d, a, "LAB_USERCERT", kUserPin, 5, data, &out);
  };
  auto update = [&](PKI_HANDLE d, PKI_HANDLE a) { return api().pkiUpdatePrivKeyEx(d, a, "L", kUserPin, 5, data); };
  unsigned char key[16] = {1};
  // A valid PIN is passed where one is taken, yet no row expects a login line: the lookup fails
  // before any login is tried.
  const std::vector<Case> cases = {
      {"signature by application", [&] { return sign(k.hDev, badApp); }, kUnknown,
       {Line(sig, kForHash, kUnknown, k.hDev, badApp, sigTail)}, ""},
      {"signature by device", [&] { return sign(badDev, 0); }, kUnknown,
       {Line(sig, kDevice, kUnknown, badDev, 0, sigTail)}, ""},
      {"envelope by application", [&] { return open(k.hDev, badApp); }, kUnknown,
       {Bare("pkiOpenEnvelope", "SearchApiHandleInfo", kUnknown)}, ""},
      {"envelope by device", [&] { return open(badDev, 0); }, kUnknown, {Bare("pkiOpenEnvelope", kDevice, kUnknown)},
       ""},
      {"import by application", [&] { return update(k.hDev, badApp); }, kUnknown,
       {Line(upd, kInfo, kUnknown, k.hDev, badApp, updTail)}, ""},
      {"import by device", [&] { return update(badDev, 0); }, kUnknown,
       {Line(upd, kDevice, kUnknown, badDev, 0, updTail)}, ""},
      {"wrapped import, silent",
       [&] { return api().pkiUpdatePrivKey(k.hDev, badApp, 0, "L", kUserPin, 0x101, 0, nullptr, 5, data); },
       kUnknown, {}, ""},
      {"write by device", [&] { return api().pkiWriteLabel(badDev, 0, "X", 3, 2, data, 1); }, kUnknown,
       {Line(wr, kDevice, kUnknown, badDev, 0, ",i_label=X,i_type=3")}, ""},
      {"symmetric with the key's cipher, silent",
       [&] { return api().pkiSymmCryptData(k.hDev, badApp, 1, 9, 16, key, 16, data, &out); }, kUnknown, {}, ""},
      {"driver lookup with its debugger text",
       [&] { return api().pkiImportEncKey(k.hDev, badApp, 5, data); }, kUnknown,
       {Bare("pkiImportEncKey", kForHash, kUnknown)}, "razuze.cpp -> pkiImportEncKey(查询设备失败) ret = -140015  "},
      {"driver lookup by device",
       [&] { return api().pkiExternalEnvelopByPubKey(badDev, 0, 5, data, 5, data, 0x401, &out); },
       kUnknown, {Bare("pkiExternalEnvelopByPubKey", kDevice, kUnknown)}, ""},
      {"ending", [&] { return api().pkiEnd(badDev, 0); }, kUnknown,
       {Line("pkiEnd(初始化结束)", kDevice, kUnknown, badDev, 0, "")},
       "razuze.cpp -> pkiEnd -> SearchDevHandle 查询设备失败 ret = -140015  "},
      {"closing the application, silent", [&] { return api().pkiCloseApplication(badApp); }, kUnknown, {}, ""},
      {"closing the device, silent", [&] { return api().pkiCloseDevice(badDev); }, kUnknown, {}, ""},
  };
  Check(cases);
  // Nothing of the key's connection went with them.
  EXPECT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
}

TEST_F(Lookups, AKeyNotLoggedInIsLoggedInOnDemandOrRefused) {
  // An empty PIN makes the login ask through the dialog, and the cancelled dialog turns into this
  // code, which the calling function hands on.
  const int32_t bad = PKI_ERR_BAD_ARGUMENT;  // no PIN, and the dialog cancelled
  unsigned char pub[512];
  PKI_DATA pubKey = {static_cast<int32_t>(sizeof pub), pub};
  const std::vector<Case> cases = {
      {"signature", [&] { return api().pkiGetSignature(k.hDev, k.hApp, "LAB_USERCERT", "", 1, 5, data, &out); }, bad,
       {NoPin(), Line("pkiGetSignature(获取签名值)", "pkiLogin(校验口令失败)", bad, k.hDev, k.hApp,
                      ",i_keylabel=LAB_USERCERT,i_passwd=***,i_digestAlgo=1")},
       ""},
      {"envelope", [&] { return api().pkiOpenEnvelope(k.hDev, k.hApp, "LAB_USERCERT", "", 5, data, &out); }, bad,
       {NoPin(), Bare("pkiOpenEnvelope", "pkiLogin(校验口令)", bad)}, ""},
      {"import", [&] { return api().pkiUpdatePrivKeyEx(k.hDev, k.hApp, "L", "", 5, data); }, bad,
       {NoPin(), Line("pkiUpdatePrivKeyEx(写入加密密钥对)", "pkiLogin(校验口令失败)", bad, k.hDev, k.hApp,
                      ",i_keylabel=L,i_passwd=***")},
       ""},
      {"wrapped import",
       [&] { return api().pkiUpdatePrivKey(k.hDev, k.hApp, 0, "L", "", 0x101, 0, nullptr, 5, data); }, bad,
       {NoPin()}, ""},
      {"generation",
       [&] { return api().pkiGenRsaKeyInDevice(k.hDev, k.hApp, "L", "", 256, &pubKey, "SGD_SM2_1"); }, bad,
       {NoPin(), Line("pkiGenRsaKeyInDevice(设备内部生成密钥)", "pkiLogin(生成密钥之前未校验pin，校验pin失败)", bad,
                      k.hDev, k.hApp, ",i_keylabel=L,i_passwd=***,i_keySize=256,i_key=***")},
       ""},
      {"writing is refused", [&] { return api().pkiWriteLabel(k.hDev, k.hApp, "X", 3, 2, data, 1); },
       PKI_ERR_NOT_LOGGED_IN,
       {Line("pkiWriteLabel(写标示文件)", "(未校验用户口令)", PKI_ERR_NOT_LOGGED_IN, k.hDev, k.hApp,
             ",i_label=X,i_type=3")},
       // The application's own record is looked up record by record.
       "vmdebug shell SearchApiHandle i=1   i_hDev = " + LowerHex(k.hDev)},
  };
  Check(cases);
  // Five rows expect the NoPin line, one dialog for each. The sixth, writing a label, is refused
  // without asking, so a count of 6 would mean that it had tried to log in.
  EXPECT_EQ(ui.pinDialogs, 5) << "each log-in without a PIN asked once";
}

TEST_F(Lookups, ThePrivateKeyOperationLooksUpItsApplicationAlone) {
  // The temporary key is found through the device; the driver only by the
  // application handle, which 0 never is.
  ASSERT_EQ(api().pkiLogin(k.hDev, k.hApp, 1, kUserPin), 0);
  const std::vector<unsigned char> tmpKey(64, 0x11);
  // The label must exist, or the call under test could stop at the missing temporary key and not
  // reach the driver lookup. Writing it needs the login above, as the table before shows.
  ASSERT_EQ(api().pkiWriteLabel(k.hDev, k.hApp, "LAB_TMPKEY", 2, 2, tmpKey.data(), 64), 0);
  int32_t reserved = 0;
  // The log stays empty for this failure, so besides the code only the debugger text tells which
  // lookup failed, and that is compared natively only.
  const std::vector<Case> cases = {
      {"private key operation", [&] { return api().pkiPrivKeyDecrypt(k.hDev, 0, "L", &reserved, 5, data, &out); },
       kUnknown, {}, "razuze.cpp -> pkiPrivKeyDecrypt -> SearchApiHandleForHash 失败 ret = -140015  "},
  };
  Check(cases);
}

}  // namespace
