// The detector zorautonk: WHICH_KEY_Symm_Hash over the drivers listing file, with
// the small test drivers built beside it (and the software key when it is built).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "module_test.h"
#include "test_env.h"
#include "zorautonk.h"
#ifdef RUV_HAVE_SOFTTOKEN
#include "softkey_helper.h"
#endif

namespace {

struct Detection {
  int32_t rc = 0;
  std::string info;
  std::vector<std::string> drivers, algNames, keyTags, algCodes;
};

// A buffer's list, checked to end with its empty entry inside the buffer.
std::vector<std::string> ListOf(const char* buf) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < ZOR_BUFFER_SIZE && buf[pos]) {
    size_t len = strnlen(buf + pos, ZOR_BUFFER_SIZE - pos);
    EXPECT_LT(pos + len, static_cast<size_t>(ZOR_BUFFER_SIZE)) << "entry runs off the buffer";
    out.emplace_back(buf + pos, len);
    pos += len + 1;
  }
  EXPECT_LT(pos, static_cast<size_t>(ZOR_BUFFER_SIZE)) << "list without its closing empty entry";
  return out;
}

class Detector : public ::testing::Test {
 protected:
  static constexpr size_t kGuard = 32;

  void SetUp() override {
    void* m = plat::LoadModule("zorautonk.dll");
    ASSERT_NE(m, nullptr);
    detect_ = modtest::Bind<PFN_WHICH_KEY_Symm_Hash>(m, "WHICH_KEY_Symm_Hash");
    ASSERT_NE(detect_, nullptr);
    listPath_ = drive_.ConfDir() + "/" ZOR_DRIVERS_FILE;
    // Under Windows this is the prefix's real system drive: keep what was there.
    hadList_ = std::filesystem::exists(listPath_);
    if (hadList_) savedList_ = ruvtest::ReadFile(listPath_);
    RemoveList();
  }
  void TearDown() override {
    if (hadList_)
      ruvtest::WriteFile(listPath_, savedList_);
    else
      RemoveList();
  }

  void WriteList(const std::string& text) { ruvtest::WriteFile(listPath_, text); }
  void RemoveList() {
    std::error_code ec;
    std::filesystem::remove(listPath_, ec);
  }

  // Runs the detector on stale buffers followed by guard bytes that must survive.
  Detection Run() {
    std::vector<std::vector<char>> bufs(5, std::vector<char>(ZOR_BUFFER_SIZE + kGuard, '\x5A'));
    Detection d;
    d.rc = detect_(bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data(), bufs[4].data());
    for (auto& b : bufs)
      for (size_t i = ZOR_BUFFER_SIZE; i < b.size(); ++i) EXPECT_EQ(b[i], '\x5A') << "written past a buffer at " << i;
    d.info.assign(bufs[0].data(), strnlen(bufs[0].data(), ZOR_BUFFER_SIZE));
    d.drivers = ListOf(bufs[1].data());
    d.algNames = ListOf(bufs[2].data());
    d.keyTags = ListOf(bufs[3].data());
    d.algCodes = ListOf(bufs[4].data());
    return d;
  }

  ruvtest::SystemDrive drive_;
  PFN_WHICH_KEY_Symm_Hash detect_ = nullptr;
  std::string listPath_, savedList_;
  bool hadList_ = false;
};

using Strings = std::vector<std::string>;

TEST_F(Detector, ReportsTheListedDriversThatHaveAKeyInFileOrder) {
  WriteList(
      "zortest_key2.dll, SGD_SM1||SGD_SSF33, TAGTWO, 26132\n"
      "zortest_nokey.dll, SGD_SM1, NOKEY, 1\n"          // a key known but not plugged in
      "zortest_key1.dll, SGD_SMS4, TAGONE, 26115\n"
      "zortest_fail.dll, SGD_SM1, FAIL, 1\n"            // SKF_EnumDev fails
      "zortest_noenum.dll, SGD_SM1, NOENUM, 1\n"        // no SKF_EnumDev
      "zortest_not_installed.dll, SGD_SM1, GONE, 1\n"   // cannot be loaded
      "zortest_key3, SGD_SSF33, TAGTHREE, 9\n");        // a name without ".dll"
  Detection d = Run();
  EXPECT_EQ(d.rc, 3);
  EXPECT_EQ(d.info, "zortest_key2.dll");
  EXPECT_EQ(d.drivers, (Strings{"zortest_key2.dll", "zortest_key1.dll", "zortest_key3"}));
  EXPECT_EQ(d.algNames, (Strings{"SGD_SM1||SGD_SSF33", "SGD_SMS4", "SGD_SSF33"}));
  EXPECT_EQ(d.keyTags, (Strings{"TAGTWO", "TAGONE", "TAGTHREE"}));
  EXPECT_EQ(d.algCodes, (Strings{"26132", "26115", "9"}));
}

TEST_F(Detector, NoDriverWithAKeyGivesZeroAndEmptyBuffers) {
  WriteList(
      "zortest_nokey.dll, A, T, 1\n"
      "zortest_fail.dll, A, T, 1\n"
      "zortest_noenum.dll, A, T, 1\n"
      "zortest_not_installed.dll, A, T, 1\n");
  Detection d = Run();
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.info, "");
  EXPECT_TRUE(d.drivers.empty() && d.algNames.empty() && d.keyTags.empty() && d.algCodes.empty());
}

TEST_F(Detector, AnEmptyListingKnowsNoDriver) {
  // The file replaces the built-in list even when it names nothing.
  for (const char* text : {"", "# no drivers here\n\n"}) {
    WriteList(text);
    EXPECT_EQ(Run().rc, 0) << "listing: " << text;
  }
}

TEST_F(Detector, MalformedLinesAreSkipped) {
  const std::string longEntry(ZOR_MAX_ENTRY + 1, 'X');
  const std::string lines[] = {
      "zortest_key2.dll, SGD_SM1, TAG",                       // three fields
      "zortest_key2.dll, SGD_SM1, TAG, 1, 2",                 // five fields
      "zortest_key2.dll, , TAG, 1",                           // an empty field
      "zortest_key2.dll, SGD_SM1, TAG,",                      // an empty code
      "zortest_key2.dll SGD_SM1 TAG 1",                       // no separators
      "zortest_key2.dll, SGD_SM1, TAG, 12x",                  // code not decimal
      "zortest_key2.dll, SGD_SM1, TAG, -5",                   // negative code
      "zortest_key2.dll, SGD_SM1, TAG, 2147483648",           // code past 32 bits
      "zortest_key2.dll, " + longEntry + ", TAG, 1",          // algorithm names too long
      "zortest_key2.dll, SGD_SM1, " + longEntry + ", 1",      // key tag too long
      "zortest_longname_abcdefghijk.dll, SGD_SM1, TAG, 1",    // module name of 32 characters
      "zortest_key2.dll, SGD\x01SM1, TAG, 1",                 // a control character
      std::string("zortest_key2.dll, SGD\0SM1, TAG, 1", 33),  // a NUL inside
      "zortest_key2.dll, SGD_SM1, TAG, 1" + std::string(1100, ' '),  // a line far too long
      "\xFF\xFE\xFD garbage, \x80\x81, \x90, \x99",
  };
  for (const auto& bad : lines) {
    WriteList(bad + "\nzortest_key1.dll, SGD_SM1, GOOD, 1\n");
    Detection d = Run();
    EXPECT_EQ(d.rc, 1) << "line: " << bad;
    EXPECT_EQ(d.drivers, (Strings{"zortest_key1.dll"})) << "line: " << bad;
    EXPECT_EQ(d.keyTags, (Strings{"GOOD"})) << "line: " << bad;
  }
}

TEST_F(Detector, AcceptsEntriesAtTheirLimitsAndCommonFileForms) {
  const std::string names(ZOR_MAX_ENTRY, 'N'), tag(ZOR_MAX_ENTRY, 'T');
  // A byte-order mark, CR LF endings, comments, blank lines and blanks around fields.
  WriteList("\xEF\xBB\xBF# known drivers\r\n\r\n"
            "  zortest_longname_abcdefghij.dll ,\t" + names + " , " + tag + " , 2147483647  \r\n"
            "\t# zortest_key2.dll, A, T, 1\r\n"
            "zortest_key1.dll,SGD_SM1,T1,0");  // the last line without an ending
  Detection d = Run();
  ASSERT_EQ(d.rc, 2);
  EXPECT_EQ(d.drivers, (Strings{"zortest_longname_abcdefghij.dll", "zortest_key1.dll"}));
  EXPECT_EQ(d.algNames, (Strings{names, "SGD_SM1"}));
  EXPECT_EQ(d.keyTags, (Strings{tag, "T1"}));
  EXPECT_EQ(d.algCodes, (Strings{"2147483647", "0"}));
}

TEST_F(Detector, ReportsAtMostFourDriversWithinTheBuffers) {
  // Every entry as long as allowed: the fullest lists the detector can write.
  std::string text;
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    text += "zortest_key" + n + ".dll, " + std::string(ZOR_MAX_ENTRY - 1, 'A') + n + ", " +
            std::string(ZOR_MAX_ENTRY - 1, 'T') + n + ", " + std::string(9, '1') + n + "\n";
  }
  WriteList(text);
  Detection d = Run();  // also checks that no guard byte was touched
  ASSERT_EQ(d.rc, ZOR_MAX_DRIVERS);
  EXPECT_EQ(d.drivers, (Strings{"zortest_key1.dll", "zortest_key2.dll", "zortest_key3.dll", "zortest_key4.dll"}));
  ASSERT_EQ(d.keyTags.size(), 4u);
  EXPECT_EQ(d.keyTags[3], std::string(ZOR_MAX_ENTRY - 1, 'T') + "4");
  EXPECT_EQ(d.algCodes[3], "1111111114");
}

TEST_F(Detector, ADriverListedTwiceIsReportedOnce) {
  WriteList(
      "zortest_key1.dll, FIRST, T1, 1\n"
      "zortest_key2.dll, SECOND, T2, 2\n"
      "zortest_key1.dll, AGAIN, T3, 3\n");
  Detection d = Run();
  EXPECT_EQ(d.rc, 2);
  EXPECT_EQ(d.drivers, (Strings{"zortest_key1.dll", "zortest_key2.dll"}));
  EXPECT_EQ(d.algNames, (Strings{"FIRST", "SECOND"}));
}

TEST_F(Detector, AMissingBufferFailsDetection) {
  std::vector<char> b(ZOR_BUFFER_SIZE * 5);
  char* p[5];
  for (int i = 0; i < 5; ++i) p[i] = b.data() + i * ZOR_BUFFER_SIZE;
  for (int missing = 0; missing < 5; ++missing) {
    char* q[5] = {p[0], p[1], p[2], p[3], p[4]};
    q[missing] = nullptr;
    EXPECT_EQ(detect_(q[0], q[1], q[2], q[3], q[4]), ZOR_DETECTION_FAILED) << "buffer " << missing + 1;
  }
}


// A module of a listed or asked-for name that lies only in the current directory (or
// along PATH) is not loaded: anyone may put a DLL there. The same file is loaded by
// its full path, so it is the place that is refused, not the file.
TEST_F(Detector, ModulesInTheCurrentDirectoryAreNotLoaded) {
  namespace fs = std::filesystem;
  ruvtest::TempDir planted;
#ifdef _WIN32
  const std::string built = std::string(RUV_OUT_DIR) + "/zortest_key1.dll";
  const std::string copy = planted.path() + "\\zortest_planted.dll";
#else
  const std::string built = std::string(RUV_OUT_DIR) + "/libzortest_key1.so";
  const std::string copy = planted.path() + "/libzortest_planted.so";
#endif
  ASSERT_TRUE(fs::copy_file(built, copy));
  const fs::path cwd = fs::current_path();
  std::string path;
  plat::GetEnv("PATH", path);
  fs::current_path(planted.path());
  ruvtest::SetEnv("PATH", planted.path() + (path.empty() ? "" : (fs::path::preferred_separator == '\\' ? ";" : ":") + path));
  void* byName = plat::LoadModule("zortest_planted.dll");
  WriteList("zortest_planted.dll, SGD_SM1, PLANTED, 1\n");
  Detection d = Run();
  fs::current_path(cwd);
  ruvtest::SetEnv("PATH", path);
  EXPECT_EQ(byName, nullptr);
  EXPECT_EQ(d.rc, 0) << "the detector loads no planted driver";
  EXPECT_TRUE(d.drivers.empty());
#ifdef _WIN32
  EXPECT_NE(plat::LoadModule(copy.c_str()), nullptr) << "the file itself loads by its full path";
  EXPECT_EQ(plat::LoadModule("zortest_planted"), nullptr);
#endif
}

#ifdef RUV_HAVE_SOFTTOKEN
// A host program in another directory than the DLLs (an installed application with
// the DLLs in a directory of their own) finds keys through the detector: the
// detector looks for drivers beside itself first.
TEST_F(Detector, AHostOutsideTheDllsDirectoryFindsTheSoftwareKey) {
  ruvtest::TempDir store, elsewhere;
  ruvtest::SetEnv("VMSOFTTOGM_STORE", store.path());
  void* soft = plat::LoadModule("VMSOFTTOGM.dll");
  ASSERT_NE(soft, nullptr);
  ASSERT_TRUE(modtest::MakeSoftKey(soft, "zortest"));
#ifdef _WIN32
  const std::string dir = plat::ModuleDirectory();
  const std::string cmd = "cd /d \"" + elsewhere.path() + "\" && \"" + dir + "\\host\\detector_host.exe\" \"" + dir +
                          "\\zorautonk.dll\"";
#else
  const std::string cmd = "cd '" + elsewhere.path() + "' && '" RUV_OUT_DIR "/host/detector_host' '" RUV_OUT_DIR
                          "/libzorautonk.so'";
#endif
  std::string out;
  EXPECT_EQ(ruvtest::Shell(cmd, &out), 0) << out;
  EXPECT_NE(out.find("rc 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("driver VMSOFTTOGM.dll"), std::string::npos) << out;
  EXPECT_TRUE(modtest::DeleteSoftKey(soft, "zortest"));
  ruvtest::UnsetEnv("VMSOFTTOGM_STORE");
}

// Without a listing the software key is the one driver asked; it has a key present
// once its store holds one.
TEST_F(Detector, WithoutAListingTheSoftwareKeyIsAsked) {
  ruvtest::TempDir store;
  ruvtest::SetEnv("VMSOFTTOGM_STORE", store.path());
  void* soft = plat::LoadModule("VMSOFTTOGM.dll");
  ASSERT_NE(soft, nullptr);

  EXPECT_EQ(Run().rc, 0) << "an empty store has no key present";

  ASSERT_TRUE(modtest::MakeSoftKey(soft, "zortest"));
  Detection d = Run();
  EXPECT_EQ(d.rc, 1);
  EXPECT_EQ(d.info, "VMSOFTTOGM.dll");
  EXPECT_EQ(d.drivers, (Strings{"VMSOFTTOGM.dll"}));
  EXPECT_EQ(d.algNames, (Strings{"SGD_SM1||SGD_SSF33"}));
  EXPECT_EQ(d.keyTags, (Strings{"SOFT"}));
  EXPECT_EQ(d.algCodes, (Strings{"26132"}));
  EXPECT_TRUE(modtest::DeleteSoftKey(soft, "zortest"));
  ruvtest::UnsetEnv("VMSOFTTOGM_STORE");
}
#else
TEST_F(Detector, WithoutAListingOnlyTheSoftwareKeyIsAsked) {
  // The software key is not built here, so nothing listed can be loaded, although
  // the test drivers with keys sit beside the detector.
  ASSERT_EQ(plat::LoadModule("VMSOFTTOGM.dll"), nullptr);
  Detection d = Run();
  EXPECT_EQ(d.rc, 0);
  EXPECT_TRUE(d.drivers.empty());
}
#endif

}  // namespace
