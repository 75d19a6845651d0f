// The debug log as a file: data dumps are capped, the file is its owner's, and a
// log that cannot be opened is told on the debugger output, not the host's streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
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
    WriteLogData(data.size(), data.data());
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
