// The call context: its lines are the library's existing texts byte for byte,
// secrets enter them only as the mask, and the lookup applies the no-application rule.
#include <gtest/gtest.h>

#include <string>

#include "base/call.h"
#include "base/log.h"
#include "device/registry.h"
#include "test_env.h"

namespace {

struct LineCase {
  const char* name;
  std::string composed;  // by the context
  std::string today;     // as the export wrote it by hand
};

}  // namespace

TEST(CallContext, FailureLinesAreTheExistingTexts) {
  const PKI_HANDLE dev = 0x1234, app = 77;
  const CallContext label("pkiReadLabel(读取文件)", dev, app, LogArgs().Text("i_label", "lab").Int("i_type", 3));
  const CallContext sign("pkiGetSignature(获取签名值)", dev, app,
                         LogArgs().Text("i_keylabel", "k1").Secret("i_passwd").Int("i_digestAlgo", 2));
  const CallContext p7("pkiSignData", dev, 0,
                       LogArgs().Int("i_signType", 1).Text("i_keylabel", nullptr).Secret("i_passwd").Int("i_digestAlgo", 4));
  const CallContext exx("pkiLoginEx(校验口令扩展)", dev, app);
  const CallContext bare("pkiReadLabelList", dev, app);
  const LineCase cases[] = {
      {"hex code, label tail", label.FailureLine("ConvertLabelNameAddType(标签类型错误或标签过长)", PKI_ERR_BAD_ARGUMENT),
       LogFormat("razuze.cpp pkiReadLabel(读取文件)==>ConvertLabelNameAddType(标签类型错误或标签过长),ret=%02X,i_hDev=%lld,"
                 "i_hApp=%lld,i_label=%s,i_type=%d\n",
                 Hex(PKI_ERR_BAD_ARGUMENT), H(dev), H(app), "lab", 3)},
      {"small code keeps two digits", label.FailureLine("SKF_ReadFile(读取普通文件失败)", 0x0A),
       "razuze.cpp pkiReadLabel(读取文件)==>SKF_ReadFile(读取普通文件失败),ret=0A,i_hDev=4660,i_hApp=77,i_label=lab,i_type=3\n"},
      {"extra after the tail", label.FailureLine("SKF_ReadFile(缓冲区小于文件长度)", PKI_ERR_BAD_ARGUMENT, false, ",length=16"),
       LogFormat("razuze.cpp pkiReadLabel(读取文件)==>SKF_ReadFile(缓冲区小于文件长度),ret=%02X,i_hDev=%lld,i_hApp=%lld,"
                 "i_label=%s,i_type=%d,length=%u\n",
                 Hex(PKI_ERR_BAD_ARGUMENT), H(dev), H(app), "lab", 3, 16u)},
      {"masked password", sign.FailureLine("SKF_ECCSignData(ECC签名失败)", 0x0A000005),
       LogFormat("razuze.cpp pkiGetSignature(获取签名值)==>%s,ret=%02X,i_hDev=%lld,i_hApp=%lld,i_keylabel=%s,"
                 "i_passwd=%s,i_digestAlgo=%d%s\n",
                 "SKF_ECCSignData(ECC签名失败)", Hex(0x0A000005), H(dev), H(app), "k1", "***", 2, "")},
      {"decimal code, null text", p7.FailureLine("pkiReadLabel", -140104, true),
       LogFormat("razuze.cpp %s==>%s,ret=%s,i_hDev=%lld,i_hApp=%lld,%si_keylabel=%s,i_passwd=%s,i_digestAlgo=%d\n",
                 "pkiSignData", "pkiReadLabel", "-140104", H(dev), H(0), "i_signType=1,", "", "***", 4)},
      {"no tail", bare.FailureLine("SKF_EnumFiles", 0x0A000001),
       LogFormat("razuze.cpp pkiReadLabelList==>SKF_EnumFiles,ret=%02X,i_hDev=%lld,i_hApp=%lld\n", Hex(0x0A000001), H(dev),
                 H(app))},
      {"a stage under another text keeps the handles",
       label.Stage("pkiReadLabel(读取普通文件)", LogArgs().Text("i_label", "LBL_OTHER_lab").Int("i_type", 3))
           .FailureLine("SKF_GetFileInfo(获取文件信息失败)", 0x0A000031),
       "razuze.cpp pkiReadLabel(读取普通文件)==>SKF_GetFileInfo(获取文件信息失败),ret=A000031,i_hDev=4660,i_hApp=77,"
       "i_label=LBL_OTHER_lab,i_type=3\n"},
      {"pin step with a counter after the tail",
       exx.Stage("pkiLoginEx(校验口令扩展)", LogArgs().Int("i_pinType", 0).Secret("i_pin"))
           .FailureLine("SKF_VerifyPIN,ADMIN_TYPE", 0x0A000024, false, LogFormat(",o_puReCount=%u", 5u)),
       LogFormat("razuze.cpp pkiLoginEx(校验口令扩展)==>SKF_VerifyPIN,ADMIN_TYPE,ret=%02X,i_hDev=%lld,i_hApp=%lld,"
                 "i_pinType=0,i_pin=%s,o_puReCount=%u\n",
                 Hex(0x0A000024), H(dev), H(app), "***", 5u)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.composed, c.today) << c.name;
}

TEST(CallContext, WritesTheLogAndAppliesTheNoApplicationRule) {
  ruvtest::SystemDrive drive;
  drive.EnableLog();
  const PKI_HANDLE dev = 0x5150, unknownApp = 0x5151;

  HandleRecord r;
  SkfFunctions none;
  AddApiHandleForDev(none, dev, 0, "SM2", "", "");
  // Unknown application: the lookup's code and its line, with the call's tail.
  CallContext byApp("pkiDeleteLabel", dev, unknownApp, LogArgs().Text("i_label", "x").Int("i_type", 0));
  byApp.DebugName("pkiDeleteLabel");
  EXPECT_EQ(byApp.Resolve(r), PKI_ERR_NOT_REGISTERED);
  // A device known without an application: found, but refused where an application is needed.
  CallContext byDev("pkiGetContainerNameList(获取容器列表)", dev, 0);
  EXPECT_EQ(byDev.Resolve(r), static_cast<int32_t>(PKI_SAR_NO_APPLICATION));
  EXPECT_EQ(byDev.Resolve(r, Need::kDevice), 0);
  EXPECT_EQ(r.hDev, dev);
  EXPECT_EQ(r.hApp, 0);
  DeleteApiHandleByDev(dev);

  EXPECT_EQ(byDev.Failed("SKF_EnumContainer(枚举容器失败)", 0x0A000010), 0x0A000010);
  const std::string log = drive.ReadLog();
  EXPECT_NE(log.find(LogFormat("razuze.cpp pkiDeleteLabel==>SearchApiHandleForHash(链表中查询设备失败),ret=%02X,"
                               "i_hDev=%lld,i_hApp=%lld,i_label=x,i_type=0\n",
                               Hex(PKI_ERR_NOT_REGISTERED), H(dev), H(unknownApp))),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("razuze.cpp pkiGetContainerNameList(获取容器列表)==>SKF_EnumContainer(枚举容器失败),ret=A000010,"
                     "i_hDev=20816,i_hApp=0\n"),
            std::string::npos)
      << log;
}
