// The debug log as a file: data dumps are capped, the file is its owner's, and a
// log that cannot be opened is told on the debugger output, not the host's streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#endif

#include "algo/algo.h"
#include "base/log.h"
#include "test_env.h"

namespace {

std::string Base64(const std::vector<unsigned char>& bytes, size_t n) {
  std::string out((n * 4 + 24) / 3, '\0');
  out.resize(Base64EncodeCore(bytes.data(), n, &out[0]));
  return out;
}

}  // namespace

TEST(DebugLog, DumpsAreCappedWithTheirFullLength) {
  ruvtest::SystemDrive drive;
  drive.EnableLog();
  struct Case {
    size_t length;
    bool cut;
  } cases[] = {{100, false}, {kLogDumpMax, false}, {kLogDumpMax + 1, true}, {3 * kLogDumpMax + 17, true}};
  for (const Case& c : cases) {
    drive.ClearLog();
    std::vector<unsigned char> data(c.length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + i / 251);
    WriteLogData(data);
    const std::string log = drive.ReadLog();
    const size_t shown = c.cut ? kLogDumpMax : c.length;
    EXPECT_EQ(log.compare(0, std::string::npos, Base64(data, shown) + "\n" +
                                                    (c.cut ? LogFormat("(数据共%zu字节，仅记录前%zu字节)\n", c.length,
                                                                       static_cast<size_t>(kLogDumpMax))
                                                           : std::string())),
              0)
        << c.length << ": " << log.size() << " bytes of log";
  }
}

#ifndef _WIN32
TEST(DebugLog, TheFileIsReadableByItsOwnerOnly) {
  ruvtest::SystemDrive drive;
  drive.EnableLog();
  const mode_t old = umask(0);  // even a permissive umask gives an owner-only log
  WriteLog("a line\n");
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(drive.LogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

#ifndef _WIN32
// A log planted by someone else in the log's place receives nothing: a symbolic link
// (to a file of the victim's, or to one it would create), a file another user may
// write, a file of another user. The debugger output says why.
TEST(DebugLog, APlantedLogIsRefused) {
  ruvtest::SystemDrive drive;
  drive.EnableLog();
  const std::string target = drive.LogDir() + "/profile";
  struct Case {
    const char* what;
    std::function<bool()> plant;  // false: cannot be set up here
    bool accepted;
    bool targetExists;  // afterwards: a link is never followed to make its target
  } cases[] = {
      {"a link to an existing file",
       [&] { return ruvtest::WriteFile(target, "export A=1\n"), symlink(target.c_str(), drive.LogPath().c_str()) == 0; },
       false, true},
      {"a link to a file yet to be made", [&] { return symlink(target.c_str(), drive.LogPath().c_str()) == 0; }, false,
       false},
      {"a file others may write",
       [&] { return ruvtest::WriteFile(drive.LogPath(), ""), chmod(drive.LogPath().c_str(), 0622) == 0; }, false,
       false},
      {"a file of another user",
       [&] {
         ruvtest::WriteFile(drive.LogPath(), "");
         chmod(drive.LogPath().c_str(), 0600);
         return geteuid() == 0 && chown(drive.LogPath().c_str(), 65534, 65534) == 0;
       },
       false, false},
      {"the owner's own file", [&] { return ruvtest::WriteFile(drive.LogPath(), ""), chmod(drive.LogPath().c_str(), 0600) == 0; },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive.ClearLog();
    unlink(target.c_str());
    if (!c.plant()) {
      std::printf("[ skipped ] %s: not possible without root\n", c.what);
      continue;
    }
    ruvtest::SetEnv("RUVEDURAZ_DEBUG", "1");
    testing::internal::CaptureStderr();
    WriteLog("the victim's line\n");
    const std::string debug = testing::internal::GetCapturedStderr();
    ruvtest::UnsetEnv("RUVEDURAZ_DEBUG");
    const std::string got = ruvtest::ReadFile(drive.LogPath()) + ruvtest::ReadFile(target);
    EXPECT_EQ(got.find("the victim's line") != std::string::npos, c.accepted) << got;
    if (!c.accepted) {
      EXPECT_NE(debug.find(drive.LogPath()), std::string::npos) << debug;
    }
    struct stat st {};
    EXPECT_EQ(lstat(target.c_str(), &st) == 0, c.targetExists);
  }
  drive.ClearLog();
  unlink(target.c_str());
}
#endif

#ifdef _WIN32
// The log the library makes is open to the process's user and the system only.
TEST(DebugLog, TheFileIsForItsUserAndTheSystemOnly) {
  ruvtest::SystemDrive drive;
  drive.EnableLog();
  WriteLog("a line\n");
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(drive.LogPath().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "a DACL, not open to everyone";
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char user[256];
  DWORD n = sizeof user;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, n, &n));
  CloseHandle(token);
  PSID system = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-18", &system));
  EXPECT_EQ(dacl->AceCount, 2u);
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID who = &ace->SidStart;
    EXPECT_TRUE(EqualSid(who, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) || EqualSid(who, system)) << i;
  }
  LocalFree(system);
  LocalFree(sd);
}
#endif

TEST(DebugLog, AnUnopenableLogIsToldOnTheDebuggerOutputOnly) {
  ruvtest::SystemDrive drive;
  drive.EnableLog();
  drive.RemoveLogDir();
#ifndef _WIN32
  ruvtest::UnsetEnv("RUVEDURAZ_DEBUG");
#endif
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  WriteLog("lost line\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing on the host's standard error";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
#ifndef _WIN32
  // Natively the debugger output is standard error when asked for: it names the path.
  ruvtest::SetEnv("RUVEDURAZ_DEBUG", "1");
  testing::internal::CaptureStderr();
  WriteLog("lost line\n");
  const std::string debug = testing::internal::GetCapturedStderr();
  ruvtest::UnsetEnv("RUVEDURAZ_DEBUG");
  EXPECT_NE(debug.find("fopen " + drive.LogPath()), std::string::npos) << debug;
#endif
  drive.MakeLogDir();
}
