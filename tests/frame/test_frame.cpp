// Configuration lookups, the four log writers and the secret mask.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "base/log.h"
#include "razuze.h"
#include "test_env.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

extern "C" int ruvtest_header_c_sizeof_pki_data(void);
extern "C" int ruvtest_header_c_bad_argument(void);
extern "C" int ruvtest_header_c89_sizes(void);
int ruvtest_header_cxx98_sizeof_certinfo();

using ruvtest::SystemDrive;

TEST(Header, CompilesAsCWithTheSameLayout) {
  EXPECT_EQ(ruvtest_header_c_sizeof_pki_data(), static_cast<int>(sizeof(PKI_DATA)));
  EXPECT_EQ(ruvtest_header_c_bad_argument(), -140002);
  // As C89 without <stdint.h>, and as C++98: the same sizes.
  EXPECT_EQ(ruvtest_header_c89_sizes(), 1);
  EXPECT_EQ(ruvtest_header_cxx98_sizeof_certinfo(), 452);
  EXPECT_EQ(sizeof(PKI_HANDLE), sizeof(void*));
  EXPECT_EQ(static_cast<uint32_t>(PKI_ERR_BASE64_CHAR), 0xFFFDDCB4u);
  EXPECT_EQ(static_cast<uint32_t>(PKI_ERR_ADMIN_PIN), 0xFFFFC8EBu);
  EXPECT_EQ(static_cast<uint32_t>(PKI_ERR_NO_MEMORY), 0xFFFFC8D6u);
}

struct ConfCase {
  const char* name;
  std::string text;
  const char* key;
  int rc;
  const char* value;
};

TEST(Config, FindsTheValueBetweenTheFirstTags) {
  const std::string v32(32, 'x'), v33(33, 'x');
  const ConfCase cases[] = {
      {"plain", "<ISLOG>1</ISLOG>", "ISLOG", 0, "1"},
      {"first occurrence wins", "<ISLOG>1</ISLOG><ISLOG>0</ISLOG>", "ISLOG", 0, "1"},
      {"anything around is ignored", "junk\r\n<a>b</a> <ISLOG>on</ISLOG> tail", "ISLOG", 0, "on"},
      {"value of 32 characters", "<K>" + v32 + "</K>", "K", 0, v32.c_str()},
      {"value of 33 characters is missing", "<K>" + v33 + "</K>", "K", -1, ""},
      {"closing tag first", "</ISLOG>1<ISLOG>", "ISLOG", -1, ""},
      {"closing tag first, then a whole element", "</ISLOG><ISLOG>1</ISLOG>", "ISLOG", -1, ""},
      {"no closing tag", "<ISLOG>1", "ISLOG", -1, ""},
      {"no opening tag", "1</ISLOG>", "ISLOG", -1, ""},
      {"empty value", "<ISLOG></ISLOG>", "ISLOG", 0, ""},
      {"key names are exact", "<ISLOGX>1</ISLOGX>", "ISLOG", -1, ""},
      {"text ends at a NUL", std::string("<A>1</A>\0<ISLOG>1</ISLOG>", 25), "ISLOG", -1, ""},
      {"GBK value", "<N>\xD6\xD0\xCE\xC4</N>", "N", 0, "\xD6\xD0\xCE\xC4"},
      {"over-long key", "<" + std::string(47, 'k') + ">1</" + std::string(47, 'k') + ">",
       "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", -1, ""},
  };
  for (const auto& c : cases) {
    char out[kConfValueMax + 1] = {0};
    EXPECT_EQ(FindConfValue(c.text.data(), c.text.size(), c.key, out), c.rc) << c.name;
    EXPECT_STREQ(out, c.value) << c.name;
  }
}

TEST(Config, PathsFollowTheSystemDrive) {
  SystemDrive drive;
  char area[260];
  ASSERT_EQ(GetSystemDrive(area, sizeof area), 0);
#ifdef _WIN32
  EXPECT_EQ(std::strlen(area), 2u);
  EXPECT_EQ(area[1], ':');
  if (ruvtest::Wow64()) {
    EXPECT_EQ(ConfigFilePath(), std::string(area) + "\\Program Files (x86)\\dovadarodovoz\\zorConfig\\zorClient.conf");
    EXPECT_EQ(LogFilePath(), std::string(area) + "/Program Files (x86)/dovadarodovoz/vmlogs/vm_log.log");
  } else {
    EXPECT_EQ(ConfigFilePath(), std::string(area) + "/Program Files/dovadarodovoz/zorConfig/zorClient.conf");
    EXPECT_EQ(LogFilePath(), std::string(area) + "/Program Files/dovadarodovoz/vmlogs/vm_log.log");
  }
#else
  EXPECT_EQ(std::string(area), drive.root());
  EXPECT_EQ(ConfigFilePath(), drive.root() + "/Program Files/dovadarodovoz/zorConfig/zorClient.conf");
  EXPECT_EQ(LogFilePath(), drive.root() + "/Program Files/dovadarodovoz/vmlogs/vm_log.log");
  ruvtest::UnsetEnv("RUVEDURAZ_SYSTEM_DRIVE");
  EXPECT_EQ(ConfigFilePath(), "/Program Files/dovadarodovoz/zorConfig/zorClient.conf");
  ruvtest::SetEnv("RUVEDURAZ_SYSTEM_DRIVE", drive.root());
#endif
}

#ifdef _WIN32
// The test command runs the Windows build in a 64-bit prefix, where the "(x86)"
// forms apply; it says so through RUV_EXPECT_WOW64.
TEST(Config, TheTestPrefixIsA64BitSystem) {
  const char* expect = std::getenv("RUV_EXPECT_WOW64");
  if (!expect || std::strcmp(expect, "1") != 0) GTEST_SKIP() << "not run by the test command";
  EXPECT_TRUE(ruvtest::Wow64());
  EXPECT_EQ(LogFilePath().substr(2), "/Program Files (x86)/dovadarodovoz/vmlogs/vm_log.log");
  EXPECT_EQ(ConfigFilePath().substr(2), "\\Program Files (x86)\\dovadarodovoz\\zorConfig\\zorClient.conf");
}
#endif

TEST(Config, ReadsTheFileAnewAtEachLookup) {
  SystemDrive drive;
  char out[kConfValueMax + 1] = {0};
  EXPECT_EQ(GetParamFromConf(out, "ISLOG"), -1) << "no file";
  drive.WriteConf("<ISUseSM4>1</ISUseSM4>\n<AuthData1>MTIzNDU2Nzg5MDEyMzQ1Ng==</AuthData1>\n");
  EXPECT_EQ(GetParamFromConf(out, "AuthData1"), 0);
  EXPECT_STREQ(out, "MTIzNDU2Nzg5MDEyMzQ1Ng==");
  drive.WriteConf("<AuthData1>QUJD</AuthData1>");
  char again[kConfValueMax + 1] = {0};
  EXPECT_EQ(GetParamFromConf(again, "AuthData1"), 0);
  EXPECT_STREQ(again, "QUJD");
}

namespace {

// Lines of the log as written: each WriteLog entry is "\n<timestamp> <message>\n".
const std::regex kEntry(R"(\n(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) (.*)\n)");

}  // namespace

TEST(Log, WritesTimestampedLinesLiterally) {
  SystemDrive drive;
  drive.EnableLog();
  ASSERT_EQ(WriteLog("razuze.cpp pkiInit(\xB3\xF5\xCA\xBC\xBB\xAF)==>x %s %d %n"), 0);
  std::string log = drive.ReadLog();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log, m, kEntry)) << log;
  int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
  EXPECT_GE(year, 2024);
  EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31);
  EXPECT_EQ(m[7].str(), "razuze.cpp pkiInit(\xB3\xF5\xCA\xBC\xBB\xAF)==>x %s %d %n");
}

TEST(Log, TheOtherWritersFormatTheirEntries) {
  SystemDrive drive;
  drive.EnableLog();
  EXPECT_EQ(WriteLogLabel("\xD4\xAD\xCE\xC4\xD6\xB5\xA3\xBA"), 0);  // 原文值：
  WriteLogText("<a>b</a>");
  const unsigned char bytes[] = {'a', 'b', 'c', 'a'};
  WriteLogData(bytes);
  WriteLogData({bytes, 0});
  EXPECT_EQ(drive.ReadLog(), "\xD4\xAD\xCE\xC4\xD6\xB5\xA3\xBA\n<a>b</a>\nYWJjYQ==\n\n");
}

TEST(Log, CaptionsAreCutAt99BytesAndMessagesAreNot) {
  SystemDrive drive;
  drive.EnableLog();
  const std::string caption(150, 'c');
  WriteLogLabel(caption.c_str());
  // A GBK character across the cut is left out whole.
  const std::string gbk = std::string(98, 'c') + "\xD6\xD0";
  WriteLogLabel(gbk.c_str());
  const std::string message(2000, 'm');
  WriteLog(message.c_str());
  std::string log = drive.ReadLog();
  EXPECT_EQ(log.substr(0, 100), std::string(99, 'c') + "\n");
  EXPECT_EQ(log.substr(100, 99), std::string(98, 'c') + "\n");
  EXPECT_NE(log.find(message + "\n"), std::string::npos);
}

TEST(Log, IsSwitchedByIslog) {
  SystemDrive drive;
  struct {
    const char* name;
    const char* conf;  // null: no file
    bool logged;
    int rc;
  } cases[] = {
      {"on", "<ISLOG>1</ISLOG>", true, 0},
      {"off", "<ISLOG>0</ISLOG>", false, 0},
      {"any other value is on", "<ISLOG>yes</ISLOG>", true, 0},
      {"first occurrence", "<ISLOG>1</ISLOG><ISLOG>0</ISLOG>", true, 0},
      {"first occurrence off", "<ISLOG>0</ISLOG><ISLOG>1</ISLOG>", false, 0},
      {"closing tag first", "</ISLOG><ISLOG>1</ISLOG>", false, -1},
      {"key missing", "<ISUseSM4>1</ISUseSM4>", false, -1},
      {"no file", nullptr, false, -1},
  };
  for (const auto& c : cases) {
    drive.ClearLog();
    if (c.conf)
      drive.WriteConf(c.conf);
    else
      drive.RemoveConf();
    EXPECT_EQ(WriteLog("hello"), c.rc) << c.name;
    EXPECT_EQ(WriteLogLabel("caption"), c.rc) << c.name;
    WriteLogText("t");
    WriteLogData({reinterpret_cast<const unsigned char*>("d"), 1});
    EXPECT_EQ(!drive.ReadLog().empty(), c.logged) << c.name;
  }
}

TEST(Log, AMissingLogDirectoryDropsTheEntry) {
  SystemDrive drive;
  drive.EnableLog();
  drive.RemoveLogDir();
  EXPECT_EQ(WriteLog("dropped"), 0);
  WriteLogData({reinterpret_cast<const unsigned char*>("abc"), 3});
  EXPECT_TRUE(drive.ReadLog().empty());
  drive.MakeLogDir();
}

TEST(Mask, SecretFieldsAreMaskedWhole) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"f==>SKF_VerifyPIN,ret=0A000024,i_hDev=3,i_pin=12345678", "f==>SKF_VerifyPIN,ret=0A000024,i_hDev=3,i_pin=***"},
      {"i_pin=1234,i_hApp=5\n", "i_pin=***,i_hApp=5\n"},
      {"x,i_oldPin=a,i_newPin=b,i_soPin=c", "x,i_oldPin=***,i_newPin=***,i_soPin=***"},
      {"i_oldpin=a,i_newsoPinn=b,i_newuserPin=c,i_newuserpin=d", "i_oldpin=***,i_newsoPinn=***,i_newuserPin=***,i_newuserpin=***"},
      {"lpPinCode=9999 i_passwd=pw,i_key=k3y", "lpPinCode=***,i_key=***"},
      {"i_pin=12,34,i_hDev=1", "i_pin=***,i_hDev=1"},
      {"i_pin=", "i_pin=***"},
      {"i_keylabel=LAB_USERCERT_SIG,i_keyLen=16", "i_keylabel=LAB_USERCERT_SIG,i_keyLen=16"},
      {"xi_pin=1,i_pinx=2", "xi_pin=1,i_pinx=2"},
      {"no fields at all", "no fields at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.in), c.out) << c.in;
}

TEST(Mask, APinNeverReachesTheLogOrTheDebuggerOutput) {
  SystemDrive drive;
  drive.EnableLog();
  const char* pin = "S3cr3tPin42";
  std::string line = LogFormat("razuze.cpp pkiLogin(\xD0\xA3\xD1\xE9\xBF\xDA\xC1\xEE)==>SKF_VerifyPIN,ret=%02X,i_hDev=%d,i_pin=%s\n",
                               0x0A000024, 7, pin);
  WriteLog(line.c_str());
  WriteLogLabel(LogFormat("i_oldPin=%s", pin).c_str());
#ifndef _WIN32
  // Natively the debugger output is standard error when RUVEDURAZ_DEBUG is set.
  ruvtest::TempDir tmp;
  std::string errPath = tmp.path() + "/stderr.txt";
  ruvtest::SetEnv("RUVEDURAZ_DEBUG", "1");
  std::fflush(stderr);
  int saved = dup(2);
  int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  DebugLog(line.c_str());
  std::fflush(stderr);
  dup2(saved, 2);
  close(fd);
  close(saved);
  ruvtest::UnsetEnv("RUVEDURAZ_DEBUG");
  std::string err = ruvtest::ReadFile(errPath);
  EXPECT_NE(err.find("i_pin=***"), std::string::npos) << err;
  EXPECT_EQ(err.find(pin), std::string::npos) << err;
#else
  DebugLog(line.c_str());
#endif
  std::string log = drive.ReadLog();
  EXPECT_NE(log.find("i_pin=***\n"), std::string::npos) << log;
  EXPECT_NE(log.find("i_oldPin=***\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(pin), std::string::npos) << log;
}
