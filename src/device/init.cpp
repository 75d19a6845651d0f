// Initialisation: detect the drivers, connect every key, open the application,
// pick one key and register it.
#include "device/init.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/call.h"
#include "base/certinfo.h"
#include "base/log.h"
#include "device/holder.h"
#include "device/registry.h"
#include "ui/ui.h"

const char kDefaultDeviceLabel[] = "6180235369fcbede";

namespace {

constexpr size_t kCandidates = 4;   // keys the selection can offer
constexpr size_t kDevNameMax = 63;  // characters taken from the device list
constexpr size_t kEnumBuffer = 256;
const char kOperatorFile[] = "LBL_OTHER_LAB_OPERATORID";
constexpr size_t kOperatorFileMax = 4096;

enum class Kind { App, Soft, Init, InitEx };

struct Flavour {
  Kind kind;
  const char* name;  // in the Start/End texts and the debugger texts
  const char* fn;    // the function text of the log lines ("pkiInitApp(初始化)")
  bool ex() const { return kind == Kind::InitEx; }
  // "razuze.cpp <fn>==><text>\n", the lines of a step of the initialisation.
  void Note(const std::string& text) const { CallContext(fn, 0, 0).Note(text); }
  // "razuze.cpp <fn>==><step>,ret=<code in decimal><extra>\n".
  void FailStep(const char* step, long rc, const std::string& extra = std::string()) const {
    CallContext(fn, 0, 0).FailStep(step, rc, extra);
  }
  bool readsSubject() const { return kind == Kind::Init || kind == Kind::InitEx; }
};

// One key found by a driver: what the choice shows and what registration takes.
// A key that was listed but not connected has hDev 0; one whose application
// could not be opened has hApp 0.
struct Candidate {
  char devName[128] = {0};
  char subject[128] = {0};
  PKI_HANDLE hDev = 0;
  PKI_HANDLE hApp = 0;
  SkfFunctions funcs;
  int32_t driverIndex = 0;
  char algName[20] = {0};
  char symmAlgs[50] = {0};
  char keyTag[50] = {0};
  std::string symmCode;
  char serialNumber[33] = {0};  // from the device information, for a host's window
  char label[33] = {0};
  bool isOperator = false;  // pkiInitEx: the key carries the operator's identifier
  bool formatCut = false;   // the application is missing because a formatting was cut short
};

struct Key {
  std::string devName;
  size_t driver = 0;
  SkfFunctions funcs;
};

// Enumerates the present keys of one driver into names.
// 0, the driver's code, or -140114 for an empty list (both logged).
[[nodiscard]] int32_t EnumerateKeys(const Flavour& f, const SkfFunctions& table, std::vector<std::string>& names) {
  names.clear();
  char list[kEnumBuffer + 2] = {0};
  ULONG size = kEnumBuffer;
  ULONG rc = SKF(table, SKF_EnumDev, TRUE, list, &size);
  if (rc != 0) {
    if (f.readsSubject()) DebugLog(LogFormat("razuze.cpp -> %s 枚举设备失败 ret = %d  ", f.name, static_cast<int>(rc)).c_str());
    f.FailStep("SKF_EnumDev(枚举设备失败)", rc);
    return static_cast<int>(rc);
  }
  if (size == 0) {
    f.Note(LogFormat("SKF_EnumDev(枚举设备为空),pulSize=%d", 0));
    return PKI_ERR_NO_KEY;
  }
  if (size > kEnumBuffer) size = kEnumBuffer;
  names = SplitNameList(list, size);
  for (std::string& n : names)
    if (n.size() > kDevNameMax) n.resize(kDevNameMax);
  return 0;
}

// Where the list names one key three times in a row, or npos.
[[nodiscard]] size_t ThreeInARow(const std::vector<Key>& keys) {
  for (size_t i = 0; i + 2 < keys.size(); ++i)
    if (keys[i].devName == keys[i + 1].devName && keys[i + 1].devName == keys[i + 2].devName) return i;
  return std::string::npos;
}

// Reads the device information, writing the default label to a key that cannot
// answer at first. 0 or the failing code (logged).
[[nodiscard]] int32_t ReadDevInfo(const Flavour& f, const SkfFunctions& t, PKI_HANDLE hDev, DEVINFO& info) {
  std::memset(&info, 0, sizeof info);
  ULONG rc = SKF(t, SKF_GetDevInfo, ToHandle(hDev), &info);
  if (rc == SAR_FAIL) {
    if (f.kind == Kind::App || f.kind == Kind::Soft)
      DebugLog(LogFormat("razuze.cpp -> %s(获取设备信息失败) ret = %d  ", f.name, static_cast<int>(rc)).c_str());
    else
      DebugLog(LogFormat("razuze.cpp -> %s 获取设备信息失败 ret = %d  ", f.name, static_cast<int>(rc)).c_str());
    ULONG lr = SKF(t, SKF_SetLabel, ToHandle(hDev), kDefaultDeviceLabel);
    if (lr != 0) {
      f.FailStep("SKF_SetLabel", lr);
      return static_cast<int>(lr);
    }
    std::memset(&info, 0, sizeof info);
    rc = SKF(t, SKF_GetDevInfo, ToHandle(hDev), &info);
  }
  if (rc != 0) {
    if (f.ex()) {
      DebugLog(LogFormat("razuze.cpp -> pkiInitEx 获取设备信息失败 ret = %d  ", static_cast<int>(rc)).c_str());
      f.Note(LogFormat("SKF_GetDevInfo(获取设备信息失败),ret=%02X,hDev=%lld", Hex(rc), H(hDev)));
    } else {
      f.FailStep("SKF_GetDevInfo(获取设备信息失败)", rc);
    }
    return static_cast<int>(rc);
  }
  return 0;
}

// Whether the key carries the operator file with operatorId in it. false also when
// the file is missing (then the key's subject is not read; see the caller).
enum class OperatorCheck { NoFile, Operator, NotOperator };

[[nodiscard]] OperatorCheck CheckOperator(const Flavour& f, const SkfFunctions& t, PKI_HANDLE hApp, const char* operatorId) {
  FILEATTRIBUTE attr;
  std::memset(&attr, 0, sizeof attr);
  ULONG rc = SKF(t, SKF_GetFileInfo, ToHandle(hApp), kOperatorFile, &attr);
  if (rc != 0 || attr.FileSize == 0) {
    f.Note(LogFormat("SKF_GetFileInfo(获取管理员标示失败),filename=LAB_OPERATORID,ret=%02X,hApp=%lld", Hex(rc), H(hApp)));
    return OperatorCheck::NoFile;
  }
  ULONG size = attr.FileSize < kOperatorFileMax ? attr.FileSize : static_cast<ULONG>(kOperatorFileMax);
  std::vector<char> buf(size + 1, 0);
  ULONG len = size;
  rc = SKF(t, SKF_ReadFile, ToHandle(hApp), kOperatorFile, 0, size,
           reinterpret_cast<BYTE*>(buf.data()), &len);
  if (rc == 0 && len <= size) {
    buf[len] = 0;
    if (operatorId && std::strcmp(buf.data(), operatorId) == 0) return OperatorCheck::Operator;
  }
  f.Note(LogFormat("SKF_ReadFile(读取管理员标示内容失败),filename=LAB_OPERATORID,ret=%02X,hApp=%lld", Hex(rc), H(hApp)));
  return OperatorCheck::NotOperator;
}

// The decimal code text of a driver; 0 when it is not a number or does not fit
// 32 bits (the same on every target, whatever the width of long).
[[nodiscard]] int32_t SymmCodeOf(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

// ---- Candidates ---------------------------------------------------------------

// Whether the key lists an application of that name.
[[nodiscard]] bool HasApplication(const SkfFunctions& t, PKI_HANDLE hDev, const std::string& name) {
  std::vector<char> list(kEnumBuffer + 2, 0);
  ULONG size = kEnumBuffer;
  if (SKF(t, SKF_EnumApplication, ToHandle(hDev), list.data(), &size) != 0) return false;
  if (size > kEnumBuffer) size = kEnumBuffer;
  const std::vector<std::string> names = SplitNameList(list.data(), size);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Connects one listed key and reads what the choice needs. 0 with `c` filled (a key
// that pkiInitEx cannot connect, or whose application does not open, stays an
// entry without handles), or the code that ends the initialisation.
[[nodiscard]] int32_t ReadCandidate(const Flavour& f, const DetectedDriver& driver, const SkfFunctions& table,
                                    const std::string& devName, const char* appName, const char* operatorId,
                                    Candidate& c) {
  DEVHANDLE hDevRaw = nullptr;
  ULONG cr = SKF(table, SKF_ConnectDev, devName.c_str(), &hDevRaw);
  if (cr != 0) {
    if (f.ex()) {
      DebugLog(LogFormat("razuze.cpp -> pkiInitEx 连接设备失败 ret = %d  ", static_cast<int>(cr)).c_str());
      c.devName[0] = 0;
      return 0;
    }
    if (f.kind == Kind::Init)
      DebugLog(LogFormat("razuze.cpp -> pkiInit 连接设备失败 ret = %d  ", static_cast<int>(cr)).c_str());
    else
      DebugLog(LogFormat("razuze.cpp -> %s(连接设备失败) ret = %d  ", f.name, static_cast<int>(cr)).c_str());
    DebugLog(LogFormat("End  %s", f.name).c_str());
    return static_cast<int32_t>(cr);
  }
  c.hDev = FromHandle(hDevRaw);

  DEVINFO info;
  if (int32_t rc = ReadDevInfo(f, table, c.hDev, info)) return rc;
  std::memcpy(c.serialNumber, info.SerialNumber, std::min(sizeof c.serialNumber - 1, sizeof info.SerialNumber));
  std::memcpy(c.label, info.Label, std::min(sizeof c.label - 1, sizeof info.Label));
  CopyText(c.symmAlgs, sizeof c.symmAlgs, driver.symmAlgs.c_str());
  CopyText(c.keyTag, sizeof c.keyTag, driver.keyTag.c_str());
  c.symmCode = driver.symmCode;

  const char* alg = AlgNameFromCap(info.AlgAsymCap);
  if (!alg) {
    f.Note(f.ex() ? "SKF_GetDevInfo(获取设备信息失败),ret=0x0A000034" : "DevInfo.AlgAsymCap(获取非对称算法失败),ret=0x0A000034");
    return PKI_SAR_NO_SM2_NOR_RSA;
  }
  CopyText(c.algName, sizeof c.algName, alg);

  HAPPLICATION hAppRaw = nullptr;
  ULONG ar = SKF(table, SKF_OpenApplication, ToHandle(c.hDev), appName, &hAppRaw);
  if (ar != 0) {
    if (f.ex()) DebugLog(LogFormat("razuze.cpp -> pkiInitEx 打开应用失败 ret = %d  ", static_cast<int>(ar)).c_str());
    f.Note(LogFormat("SKF_OpenApplication(打开应用失败),ret=%02X,appName=%s", Hex(ar), appName));
    c.subject[0] = 0;
    c.hApp = 0;
    c.formatCut = HasApplication(table, c.hDev, FormatMarkerName(appName));
    return 0;
  }
  c.hApp = FromHandle(hAppRaw);
  if (!f.readsSubject()) return 0;

  if (f.ex()) {
    const OperatorCheck oc = CheckOperator(f, table, c.hApp, operatorId);
    c.isOperator = oc == OperatorCheck::Operator;
    // Without the operator file the key's subject is not read.
    if (oc == OperatorCheck::NoFile) {
      c.subject[0] = 0;
      return 0;
    }
  }
  char subject[256] = {0};
  int32_t subjectLen = sizeof subject;
  int sr = GetKeySubject_CN(c.hApp, c.hDev, table, subject, &subjectLen);
  if (sr != 0) {
    DebugLog(LogFormat("razuze.cpp -> %s 解析CN项失败 ret = %d  ", f.name, sr).c_str());
    f.Note(LogFormat("GetKeySubject_CN(解析CN项失败),ret=%02X,hDev=%lld,hApp=%lld", Hex(sr), H(c.hDev),
                       H(c.hApp)));
    return sr;
  }
  CopyText(c.subject, sizeof c.subject, subject);
  return 0;
}

// Binds every detected driver, lists its keys and reads each key into `found`, in
// enumeration order. A driver without keys is passed over. 0, or the code that
// ends the initialisation (logged).
[[nodiscard]] int32_t CollectCandidates(const Flavour& f, const std::vector<DetectedDriver>& drivers, const char* appName,
                                        const char* operatorId, std::vector<Candidate>& found) {
  std::vector<Key> keys;  // every key of every driver, in enumeration order; `found` follows it
  for (size_t d = 0; d < drivers.size(); ++d) {
    SkfFunctions table;
    void* module = nullptr;
    int rc = LoadKeyDll(drivers[d].dll.c_str(), table, module);
    SetCurrentFunctions(table);
    if (rc != 0) {
      if (f.ex()) {
        DebugLog(LogFormat("razuze.cpp -> pkiInitEx 加载动态库失败 ret = %d  ", rc).c_str());
        f.Note(LogFormat("LoadKeyDll(加载key的dll),ret=%02X,keydll=%s", Hex(rc), drivers[d].dll.c_str()));
      } else {
        if (f.kind == Kind::Init) DebugLog(LogFormat("razuze.cpp -> pkiInit 加载key的dll失败 ret = %d  ", rc).c_str());
        f.FailStep("LoadKeyDll(加载key的dll失败)", rc, LogFormat(",keydll=%s", drivers[d].dll.c_str()));
      }
      return rc;
    }

    std::vector<std::string> names;
    rc = EnumerateKeys(f, table, names);
    if (rc == PKI_ERR_NO_KEY) continue;  // logged; the other drivers may have keys
    if (rc != 0) return rc;
    size_t firstNew = keys.size();
    for (const auto& n : names) keys.push_back(Key{n, d, table});

    // Some drivers list one key several times while it settles: ask once more.
    const size_t repeated = ThreeInARow(keys);
    if (repeated != std::string::npos) {
      const SkfFunctions again = keys[repeated].funcs;
      rc = EnumerateKeys(f, again, names);
      if (rc != 0) return rc;
      keys.clear();
      found.clear();
      firstNew = 0;
      for (const auto& n : names) keys.push_back(Key{n, d, table});
      if (ThreeInARow(keys) != std::string::npos) return PKI_ERR_DEVICE_LIST_UNSTABLE;
    }

    for (size_t k = firstNew; k < keys.size(); ++k) {
      Candidate c;
      CopyText(c.devName, sizeof c.devName, keys[k].devName.c_str());
      c.funcs = table;
      c.driverIndex = static_cast<int32_t>(d);
      // Only four keys can be offered; the others are left alone, never connected.
      if (found.size() < kCandidates) {
        rc = ReadCandidate(f, drivers[d], table, keys[k].devName, appName, operatorId, c);
        if (rc != 0) return rc;
      }
      found.push_back(c);
    }
  }
  return 0;
}

// ---- Choice ---------------------------------------------------------------------

// Picks the key among the candidates: by rule where one is left, else in the
// selection dialog. 0 with *chosen, or -140114 / -140111.
[[nodiscard]] int32_t ChooseCandidate(const Flavour& f, const std::vector<Candidate>& found,
                                      const Candidate (&table)[kCandidates], PKI_HANDLE* chosen) {
  *chosen = 0;
  const size_t n = found.size();
  bool dialog = false;
  if (n == 0) return PKI_ERR_NO_KEY;
  if (f.ex()) {
    size_t operators = 0, other = 0;
    for (size_t i = 0; i < n && i < kCandidates; ++i) {
      if (found[i].isOperator) ++operators;
      else other = i;
    }
    if (n == 1) {
      if (operators == 1) return PKI_ERR_NO_KEY;
      *chosen = table[0].hDev;
    } else if (n == 2 && operators == 1) {
      *chosen = table[other].hDev;
    } else {
      dialog = true;
    }
    // The rule may point at a key that could not be connected.
    if (!dialog && *chosen == 0) return PKI_ERR_NO_KEY;
  } else if (n == 1) {
    *chosen = table[0].hDev;
  } else {
    dialog = true;
  }
  if (!dialog) return 0;

  ui::DeviceRow rows[kCandidates];
  int count = 0;
  for (size_t i = 0; i < kCandidates; ++i)
    if (table[i].hDev != 0)
      rows[count++] = ui::DeviceRow{table[i].algName, table[i].subject, table[i].hDev, table[i].serialNumber, table[i].label};
  if (count == 0) return PKI_ERR_NO_KEY;
  if (!ui::SelectDevice(rows, count, chosen)) return PKI_ERR_DIALOG_CANCELLED;
  return 0;
}

// ---- Registration -----------------------------------------------------------------

// Makes the chosen key current, fills the outputs and registers the key under its
// own handles (never the process-wide current ones, which another thread's
// initialisation may have changed meanwhile).
void RegisterCandidate(const Flavour& f, const Candidate& pick, PKI_HANDLE* o_hDev, PKI_HANDLE* o_hApp, char* o_algName,
                       int32_t* o_symmCode) {
  SetCurrentDevHandle(pick.hDev);
  SetCurrentAppHandle(pick.hApp);
  SetCurrentFunctions(pick.funcs);
  std::memset(o_algName, 0, 20);
  CopyText(o_algName, 20, pick.algName);
  *o_symmCode = SymmCodeOf(pick.symmCode);
  AddApiHandleForDev(pick.funcs, pick.hDev, pick.hApp, pick.algName, pick.symmAlgs, pick.keyTag);
  *o_hDev = pick.hDev;
  *o_hApp = pick.hApp;
  if (f.ex())
    DebugLog(LogFormat("razuze pkiInitEx hDev = %llx hApp = %llx", static_cast<unsigned long long>(pick.hDev),
                       static_cast<unsigned long long>(pick.hApp)).c_str());
}

// Detection, candidates, choice, registration.
[[nodiscard]] int32_t RunInit(const Flavour& f, const char* appName, const char* operatorId, bool softMode,
                              PKI_HANDLE* o_hDev, PKI_HANDLE* o_hApp, char* o_algName, int32_t* o_symmCode) {
  if (!f.ex()) DebugLog(LogFormat("Start  %s", f.name).c_str());
  if (!appName || !o_hDev || !o_hApp || !o_algName || !o_symmCode) return PKI_ERR_BAD_ARGUMENT;
  SetPinVerified(false);

  std::vector<DetectedDriver> drivers;
  if (int32_t rc = DetectDrivers(CallContext(f.fn, 0, 0), f.ex(), softMode, drivers)) return rc;
  std::vector<Candidate> found;
  if (int32_t rc = CollectCandidates(f, drivers, appName, operatorId, found)) return rc;

  // The candidate table: the first four keys; the operator's key keeps an empty slot.
  Candidate table[kCandidates];
  for (size_t i = 0; i < found.size() && i < kCandidates; ++i)
    if (!found[i].isOperator) table[i] = found[i];
  if (f.readsSubject())
    for (size_t i = 0; i < kCandidates; ++i)
      DebugLog(LogFormat("vmdebug hDev[%d] = %lld  ", static_cast<int>(i), H(table[i].hDev)).c_str());

  PKI_HANDLE chosen = 0;
  int32_t result = ChooseCandidate(f, found, table, &chosen);
  if (result == 0) {
    const Candidate* pick = nullptr;
    for (const Candidate& c : table)
      if (c.hDev != 0 && c.hDev == chosen) pick = &c;
    if (pick) {
      RegisterCandidate(f, *pick, o_hDev, o_hApp, o_algName, o_symmCode);
      NoteDriverDigestSetting(drivers[static_cast<size_t>(pick->driverIndex)].dll, pick->funcs);
      // Registered and handed out all the same, so that formatting it again can
      // finish what was cut short.
      if (pick->formatCut) {
        f.Note(LogFormat("SKF_OpenApplication(格式化未完成,应用不存在),ret=%02X,appName=%s",
                         Hex(PKI_SAR_NO_APPLICATION), appName));
        result = static_cast<int32_t>(PKI_SAR_NO_APPLICATION);
      }
    } else {
      result = PKI_ERR_NO_KEY;
    }
  }
  DebugLog(LogFormat("End  %s", f.name).c_str());
  return result;
}

}  // namespace

std::string FormatMarkerName(const char* appName) {
  unsigned char digest[32] = {0};
  (void)Sm3Hash(reinterpret_cast<const unsigned char*>(appName), static_cast<unsigned int>(std::strlen(appName)),
                digest);
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = "FMT_";
  for (size_t i = 0; i < 8; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return name;
}

const char* AlgNameFromCap(ULONG cap) {
  const bool sm2 = (cap & SGD_SM2_1) == SGD_SM2_1;
  const bool rsa = (cap & SGD_RSA) != 0;
  if (sm2 && rsa) return "SGD_SM2_1/SGD_RSA";
  if (sm2) return "SGD_SM2_1";
  if (rsa) return "SGD_RSA";
  return nullptr;
}

int GetParam(const char* text, const char* tagName, char* out, size_t outSize) {
  if (!text || !tagName || !out || outSize == 0) return -1;
  if (std::strlen(tagName) + 4 > 50) return -1;
  std::string open = std::string("<") + tagName + ">";
  std::string close = std::string("</") + tagName + ">";
  const char* o = std::strstr(text, open.c_str());
  const char* c = std::strstr(text, close.c_str());
  if (!o || !c) return -1;
  const char* start = o + open.size();
  if (c < start) return -1;
  size_t n = static_cast<size_t>(c - start);
  if (n > outSize - 1) n = outSize - 1;
  std::memcpy(out, start, n);
  return 0;
}

namespace {

std::string_view AsText(ruv::ByteView v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }

// The holder reading of an initialisation, logged as pkiInit's steps.
class LoggedHolder : public HolderSink {
 public:
  explicit LoggedHolder(const CallContext& c) : c_(c) {}

  int32_t CertXml(const std::vector<unsigned char>& cert, PKI_DATA* out) override {
    return GetXMLCertInfo(c_.hDev(), c_.hApp(), cert, out);
  }
  void Container(const std::string& name) override {
    in_.emplace(c_.Stage(nullptr, LogArgs().Text("i_ContainerName", name.c_str())));
  }
  void Step(HolderStep step, long code, ruv::ByteView read) override {
    const CallContext& in = in_ ? *in_ : c_;
    switch (step) {
      case HolderStep::kListFailed:
        c_.Fail("GetKeySubject_CN==>SKF_EnumContainer(枚举卡片中容器失败)", code);
        break;
      case HolderStep::kListEmpty:
        c_.Note("GetKeySubject_CN==>SKF_EnumContainer(枚举卡片中容器为空)");
        break;
      case HolderStep::kOpenFailed:
        in.Fail("GetKeySubject_CN==>SKF_OpenContainer(打开卡片中默认容器失败)", code);
        break;
      case HolderStep::kExportFailed:
        in.Fail("GetKeySubject_CN==>SKF_ExportCertificate(导出卡片中执照信息失败)", code);
        break;
      case HolderStep::kXmlFailed:
        in.FailDecimal("GetKeySubject_CN==>pkiGetXMLCertInfo(卡片中执照信息不完整)", code);
        CallContext::Dump("卡片中的执照信息：", read);
        break;
      case HolderStep::kNoSubject:
        Shown(in, "GetKeySubject_CN==>GetParam(解析xml执照中的subject项失败)", code, "执照XML信息值：", read);
        break;
      case HolderStep::kNoDnO:
        Shown(c_, "GetKeySubject_CN==>GetParam(先解析subject中的dn_o项失败)", code, "subject值：", read);
        break;
      case HolderStep::kNoDnCn:
        Shown(c_, "GetKeySubject_CN==>GetParam(subject中没有dn_o项时再解析dn_cn项失败)", code, "subject值：", read);
        break;
    }
  }

  // The failure line, then the text the step read under its caption.
  static void Shown(const CallContext& who, const char* step, long code, const char* caption, ruv::ByteView text) {
    who.FailDecimal(step, code);
    WriteLogLabel(caption);
    WriteLogText(AsText(text));
  }

 private:
  const CallContext& c_;
  std::optional<CallContext> in_;  // the steps inside the container name it
};

}  // namespace

int GetKeySubject_CN(PKI_HANDLE hApp, PKI_HANDLE hDev, const SkfFunctions& t, char* name, int32_t* nameLen) {
  const CallContext c("pkiInit(初始化)", hDev, hApp);
  constexpr size_t kNameArea = 256;
  if (!name) {
    if (nameLen) *nameLen = 128;
    return 0;
  }
  LoggedHolder sink(c);
  std::string holder;
  const ULONG rc = ReadHolderName(t, ToHandle(hApp), sink, holder);
  if (rc == 0xD1 || rc == 0x2D) return static_cast<int>(rc);
  std::memset(name, 0, 64);
  CopyText(name, kNameArea, holder.c_str());
  if (nameLen) *nameLen = static_cast<int32_t>(std::strlen(name));
  return 0;
}

RUVEDURAZ_API int32_t PKIAPI pkiInitApp(const char* appName, PKI_HANDLE* hDev, PKI_HANDLE* hApp, char* algName,
                                        int32_t* symmCode) {
  return Guarded([&] {
    static const Flavour f{Kind::App, "pkiInitApp", "pkiInitApp(初始化)"};
    return RunInit(f, appName, nullptr, false, hDev, hApp, algName, symmCode);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiSoftInitApp(const char* appName, int32_t mode, PKI_HANDLE* hDev, PKI_HANDLE* hApp,
                                            char* algName, int32_t* symmCode) {
  return Guarded([&] {
    static const Flavour f{Kind::Soft, "pkiInitAppOrSoft", "pkiInitAppOrSoft(初始化)"};
    return RunInit(f, appName, nullptr, mode == 1, hDev, hApp, algName, symmCode);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiInit(const char* appName, PKI_HANDLE* hDev, PKI_HANDLE* hApp, char* algName,
                                     int32_t* symmCode) {
  return Guarded([&] {
    static const Flavour f{Kind::Init, "pkiInit", "pkiInit(初始化)"};
    return RunInit(f, appName, nullptr, false, hDev, hApp, algName, symmCode);
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiInitEx(const char* appName, const char* operatorId, PKI_HANDLE* hDev,
                                       PKI_HANDLE* hApp, char* algName, int32_t* symmCode) {
  return Guarded([&] {
    static const Flavour f{Kind::InitEx, "pkiInitEx", "pkiInitEx(初始化扩展)"};
    return RunInit(f, appName, operatorId, false, hDev, hApp, algName, symmCode);
  });
}
