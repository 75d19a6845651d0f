// Initialisation, the registry's ending functions, device queries and the
// licence holders' names, through the exported functions of an installed library.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

using namespace ruvtest;

// Both outcomes rest on there being one candidate: ui.selections stays empty because no choice had
// to be made, and the handles come from that key directly.
TEST_F(E2E, OneSm2KeyIsPickedWithoutADialog) {
  PrepareKey("key1");
  Install();
  Key k;
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  EXPECT_STREQ(k.algName, "SGD_SM2_1");
  EXPECT_EQ(k.symmCode, 26132);
  EXPECT_NE(k.hDev, 0u);
  EXPECT_NE(k.hApp, 0u);
  EXPECT_TRUE(ui.selections.empty());
  // One record: ending it empties the registry.
  EXPECT_EQ(api().pkiEnd(k.hDev, k.hApp), 0);
  // The same handles that just succeeded now get the empty-registry code, not
  // PKI_ERR_NOT_REGISTERED. EndingOrders shows the latter is what an unknown handle yields while a
  // record still exists, so this result proves that initialising added exactly one record.
  EXPECT_EQ(api().pkiEnd(k.hDev, k.hApp), PKI_ERR_REGISTRY_EMPTY);
}

// Each case gets a store of its own holding one key, so the reported name can come from no other
// key. A key with both capabilities reports the two names joined by a slash, SM2 first.
TEST_F(E2E, AlgorithmNamesFollowTheKeysCapabilities) {
  const struct {
    const char* asym;
    const char* alg;
    int32_t rc;
  } cases[] = {{"sm2", "SGD_SM2_1", 0},
               {"rsa", "SGD_RSA", 0},
               {"both", "SGD_SM2_1/SGD_RSA", 0},
               {"none", "", static_cast<int32_t>(PKI_SAR_NO_SM2_NOR_RSA)}};
  for (const auto& c : cases) {
    TempDir s;
    // The store path has to be in the environment before CreateKey and Install, because the tool
    // and the library must both work on this case's directory and not on that of the previous
    // case.
    SetEnv("VMSOFTTOGM_STORE", s.path());
    CreateKey("k", std::string("--asym ") + c.asym);
    Install();
    Key k;
    EXPECT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), c.rc) << c.asym;
    if (c.rc == 0) {
      EXPECT_STREQ(k.algName, c.alg) << c.asym;
    }
    // The library is released while the store directory s is still in scope, and before the next
    // pass points the variable elsewhere.
    inst.reset();
  }
  // The "none" case is the one that expects a failure, so it is the one to leave this line. The
  // log is read after inst has been reset, which shows that it outlives the library.
  EXPECT_TRUE(LogHas("razuze.cpp pkiInitApp(初始化)==>DevInfo.AlgAsymCap(获取非对称算法失败),ret=0x0A000034\n"));
}

TEST_F(E2E, SoftwareModeNeedsNoDetectorExportAndReportsTheSoftKey) {
  CreateKey("soft1");
  Install(ModuleFile("detector_noexport"));
  Key k;
  ASSERT_EQ(SoftInit(k), 0);
  EXPECT_EQ(k.symmCode, 26132);
  EXPECT_EQ(k.hApp, 0u) << "the key has no application yet";
  // Other modes ask the detector, which here lacks its export.
  Key k2;
  // The same installed detector serves both calls, so the different result comes from the mode
  // alone, here the 0 passed as second argument.
  EXPECT_EQ(api().pkiSoftInitApp(kApp, 0, &k2.hDev, &k2.hApp, k2.algName, &k2.symmCode), PKI_ERR_DETECTOR_EXPORT);
  // The expected text stops at "hTemp=" because a handle value follows, and that differs from run
  // to run. The name in the line is pkiInitAppOrSoft, not that of the exported function, so a
  // search by the export's name would miss it.
  EXPECT_TRUE(LogHas("razuze.cpp pkiInitAppOrSoft(初始化)==>WHICH_KEY_Symm_Hash,WHICH_KEY_Symm_Hash=0,hTemp="));
}

// Each row pairs a detector module with the code pkiInitApp must return and the log line it must
// leave. A null line means that the log is not checked for that row.
TEST_F(E2E, DetectorAnswers) {
  CreateKey("k");
  const struct {
    std::string detector;
    int32_t rc;
    const char* line;
  } cases[] = {
      {"", PKI_ERR_DETECTOR_MISSING, "razuze.cpp pkiInitApp(初始化)==>MyLoadLib(zorautonk.dll),hTemp==0\n"},
      {ModuleFile("detector_noexport"), PKI_ERR_DETECTOR_EXPORT,
       "razuze.cpp pkiInitApp(初始化)==>WHICH_KEY_Symm_Hash,WHICH_KEY_Symm_Hash=0,hTemp="},
      {ModuleFile("detector_minus1"), PKI_ERR_DETECTION_FAILED, "razuze.cpp pkiInitApp(初始化)==>WHICH_KEY_Symm_Hash,result=-1\n"},
      {ModuleFile("detector_zero"), PKI_ERR_NO_KEY,
       "razuze.cpp pkiInitApp(初始化)==>WHICH_KEY_Symm_Hash,result=0,没有找到设备\n"},
      {ModuleFile("detector_passon"), PKI_ERR_DETECTOR_PASSED_ON,
       "razuze.cpp pkiInitApp(初始化)==>WHICH_KEY_Symm_Hash,result=-140118\n"},
      {ModuleFile("detector_missing"), PKI_ERR_DRIVER_LOAD,
       "razuze.cpp pkiInitApp(初始化)==>LoadKeyDll(加载key的dll失败),ret=-140007,keydll=NoSuchDriver.dll\n"},
      // Any other answer proceeds; a driver listed twice in a row is bound once.
      {ModuleFile("detector_five"), 0, nullptr},
      {ModuleFile("detector_twice"), 0, nullptr},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    // Windows also searches the program's own directory, which holds the detector.
    if (c.detector.empty()) continue;
#endif
    // Without clearing, a line left by an earlier row could satisfy this row's LogHas check.
    drive.ClearLog();
    Install(c.detector);
    Key k;
    // A value no case is expected to produce: if it is still there after a failed call, the call
    // did not write its output.
    k.symmCode = -7;
    EXPECT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), c.rc) << c.detector;
    if (c.line) {
      EXPECT_TRUE(LogHas(c.line)) << c.detector << "\n" << Log();
    }
    if (c.rc != 0) {
      EXPECT_EQ(k.symmCode, -7) << "no output on failure";
    }
    if (c.rc == 0) {
      // For detector_twice a dialog would mean that the repeated driver had been bound twice and
      // its single key offered as two candidates.
      EXPECT_TRUE(ui.selections.empty()) << "one key, one driver: " << c.detector;
    }
    inst.reset();
  }
  // pkiInitEx has texts of its own.
#ifndef _WIN32
  drive.ClearLog();
  // An empty name installs the library without a detector, as in the first row of the table above.
  Install("");
  Key k;
  EXPECT_EQ(api().pkiInitEx(kApp, "OP", &k.hDev, &k.hApp, k.algName, &k.symmCode), PKI_ERR_DETECTOR_MISSING);
  EXPECT_TRUE(LogHas("razuze.cpp pkiInitEx(初始化扩展)==>MyLoadLib,hTemp=0\n")) << Log();
#endif
}

TEST_F(E2E, DriverListsOfTheDetector) {
  CreateKey("k");
  const struct {
    std::string detector;
    int32_t symmCode;
    const char* line;
  } cases[] = {
      // Each distinct driver once (names as the system compares them); a driver
      // without keys is passed over.
      {ModuleFile("detector_repeats"), 26132, "razuze.cpp pkiInitApp(初始化)==>SKF_EnumDev(枚举设备为空),pulSize=0\n"},
      {ModuleFile("detector_repeats_soft"), 26132, "razuze.cpp pkiInitApp(初始化)==>SKF_EnumDev(枚举设备为空),pulSize=0\n"},
      // A code that does not fit 32 bits is no code.
      {ModuleFile("detector_bigcode"), 0, nullptr},
      // An over-long driver name is skipped, and says so.
      {ModuleFile("detector_longname"), 26132,
       "razuze.cpp pkiInitApp(初始化)==>WHICH_KEY_Symm_Hash(驱动库名过长),keydll=ThisDriverNameIsLongerThanAllowed.dll\n"},
  };
  for (const auto& c : cases) {
    drive.ClearLog();
    // Selections pile up in ui across calls, so they are emptied for each row; otherwise one
    // unwanted dialog would make the later rows fail too.
    ui.selections.clear();
    Install(c.detector);
    // The driver without keys is present in each row, whether or not that row's detector names it.
    // Where it is named, its empty enumeration is logged and the call still succeeds with the
    // other driver's key.
    inst->Add(ModuleFile("testdriver_nokeys"), ModuleFile("NOKEYS"));
    Key k;
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0) << c.detector << "\n" << Log();
    // For detector_bigcode the call succeeds and reports 0: an oversized code is dropped and not
    // cut down to its low 32 bits, and the key itself stays usable.
    EXPECT_EQ(k.symmCode, c.symmCode) << c.detector;
    EXPECT_TRUE(ui.selections.empty()) << "the one key is offered once: " << c.detector;
    if (c.line) {
      EXPECT_TRUE(LogHas(c.line)) << c.detector << "\n" << Log();
    }
    inst.reset();
  }
}

TEST_F(E2E, ModulesInstalledBetweenInitialisationsAreFound) {
  CreateKey("k");
  Install(ModuleFile("detector_missing"));
  Key k;
  EXPECT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), PKI_ERR_DRIVER_LOAD);
  // The driver the detector names is looked up again by the next initialisation.
  inst->Add(ModuleFile("VMSOFTTOGM"), ModuleFile("NoSuchDriver"));
  // Nothing is reinstalled or restarted since the failure above, so success here shows that a
  // failed driver lookup is not remembered.
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0) << Log();
  EXPECT_EQ(api().pkiEnd(k.hDev, k.hApp), 0);
#ifndef _WIN32
  // Natively the detector is loaded for one initialisation only: one installed in
  // its place meanwhile gives the next answer. (Windows keeps the first one found.)
  const std::filesystem::path detector = std::filesystem::path(inst->dir()) / ModuleFile("zorautonk");
  // remove returns false when there was no such file, so the assertion also proves that the path
  // really names the installed detector before another takes its place.
  ASSERT_TRUE(std::filesystem::remove(detector));
  inst->Add(ModuleFile("detector_zero"), ModuleFile("zorautonk"));
  // The key is still in the store, so the answer "no key" can come only from the newly installed
  // detector.
  EXPECT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), PKI_ERR_NO_KEY);
#endif
}

// Eight threads make 200 rounds each, 1600 in total, against one shared registry. Each round
// initialises, looks its record up by the returned handle and ends it, so a record overwritten or
// removed by another thread shows up as a failed lookup or a failed end.
TEST_F(E2E, ConcurrentInitialisationsRegisterTheirOwnKey) {
  PrepareKey("key1");
  Install();
  constexpr int kThreads = 8, kRounds = 200;
  // Threads only count, and the main thread checks the totals after joining them. The counters are
  // atomic because the threads increment them at the same time.
  std::atomic<int> lost{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        Key k;
        if (api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode) != 0) {
          ++failed;
          // A failed initialisation leaves no handles to look up, so the round is skipped and not
          // counted as lost as well.
          continue;
        }
        // The record must be found under the handle this call returned.
        char serial[64];
        int32_t len = 0;
        if (api().pkiGetDevSerialNumber(k.hDev, 0, serial, &len) != 0) ++lost;
        if (api().pkiEnd(k.hDev, k.hApp) != 0) ++lost;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(lost.load(), 0);
}

TEST_F(E2E, TwoKeysAreOfferedInTheDialog) {
  PrepareKey("key1");
  PrepareKey("key2", "--asym rsa");
  Install();
  Key k;
  // Rows count from 0, so this picks the second one. The choice must be set before the call, since
  // the dialog is answered while pkiInitApp runs.
  ui.chooseRow = 1;
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  ASSERT_EQ(ui.selections.size(), 1u);
  ASSERT_EQ(ui.selections[0].size(), 2u);
  // A row is the algorithm name, a bar and the holder's name, as in "SGD_RSA|". Taking the text
  // from the bar on and finding just "|" shows that the name part is empty.
  for (const auto& row : ui.selections[0]) EXPECT_EQ(row.substr(row.find('|')), "|") << "no names in pkiInitApp";
  EXPECT_EQ(k.hDev, ui.rowHandles[1]);
  // The expected name is read from the chosen row and not fixed to SM2 or RSA, because the test
  // does not rely on the order in which the two keys are listed.
  EXPECT_EQ(std::string(k.algName), ui.selections[0][1].substr(0, ui.selections[0][1].find('|')));

  // Escape: nothing is written, nothing registered.
  ui.chooseRow = -1;
  Key none;
  none.symmCode = -7;
  EXPECT_EQ(api().pkiInitApp(kApp, &none.hDev, &none.hApp, none.algName, &none.symmCode), PKI_ERR_DIALOG_CANCELLED);
  EXPECT_EQ(none.hDev, 0u);
  EXPECT_EQ(none.symmCode, -7);
  EXPECT_EQ(none.algName[0], 0);
  EXPECT_EQ(api().pkiEnd(k.hDev, k.hApp), 0);
  EXPECT_EQ(api().pkiEnd(k.hDev, k.hApp), PKI_ERR_REGISTRY_EMPTY) << "the cancelled call registered nothing";
}

TEST_F(E2E, AKeyWithoutTheApplicationIsStillACandidate) {
  CreateKey("bare");
  Install();
  Key k;
  ASSERT_EQ(api().pkiInitApp("NO_SUCH_APP", &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  EXPECT_NE(k.hDev, 0u);
  EXPECT_EQ(k.hApp, 0u);
  // This line prints the code in hexadecimal without its leading zero, 0x0A00002E as A00002E,
  // whereas other lines give decimal. A search text has to follow the format of its own line.
  EXPECT_TRUE(LogHas("razuze.cpp pkiInitApp(初始化)==>SKF_OpenApplication(打开应用失败),ret=A00002E,appName=NO_SUCH_APP\n"))
      << Log();
  // The record resolves by device; queries needing an application say so.
  char list[64];
  uint32_t size = sizeof list;
  // The code tells of a missing application and not of an unregistered handle, so the record was
  // found by device and the query stopped at the next step.
  EXPECT_EQ(api().pkiGetContainerNameList(k.hDev, 0, list, &size), static_cast<int32_t>(PKI_SAR_NO_APPLICATION));
}

TEST_F(E2E, AKeyThatCannotAnswerAtFirstGetsTheDefaultLabel) {
  CreateKey("k", "--asym sm2 --label Original");
  // One call of SKF_GetDevInfo fails with this code and later ones work. That lets the library
  // repair the label and go on, which is why the initialisation below still returns 0.
  SetEnv("VMSOFTTOGM_FAULTS", "SKF_GetDevInfo=0x0A000001*1");
  Install();
  Key k;
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  inst.reset();
  // The list command has to run without the fault, or its own query of the key could fail in place
  // of the library's.
  UnsetEnv("VMSOFTTOGM_FAULTS");
  std::string out;
  ASSERT_EQ(Tool("list", &out), 0);
  // The key was created with the label "Original", so finding this one proves that the repair
  // overwrote it in the store.
  EXPECT_NE(out.find("label: 6180235369fcbede"), std::string::npos) << out;

  // A repair that fails ends the call with the driver's code.
  SetEnv("VMSOFTTOGM_FAULTS", "SKF_GetDevInfo=0x0A000001*1,SKF_SetLabel=0x0A000008*1");
  drive.ClearLog();
  Install();
  EXPECT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0x0A000008);
  // The code appears in decimal here: 0x0A000000 is 167772160, and adding 8 gives 167772168.
  EXPECT_TRUE(LogHas("razuze.cpp pkiInitApp(初始化)==>SKF_SetLabel,ret=167772168\n")) << Log();
}

TEST_F(E2E, AWholeFailedInitialisationLogsItsSteps) {
  CreateKey("k");
  // A detector of fixed answers, so that the library's own enumeration meets the fault.
  SetEnv("VMSOFTTOGM_FAULTS", "SKF_EnumDev=0x0A000002*1");
  Install(ModuleFile("detector_five"));
  Key k;
  EXPECT_EQ(api().pkiInit(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0x0A000002);
  EXPECT_TRUE(LogHas("razuze.cpp pkiInit(初始化)==>SKF_EnumDev(枚举设备失败),ret=167772162\n")) << Log();
  // Each fault is set between releasing one library and installing the next, so a fresh
  // installation starts with it.
  inst.reset();
  SetEnv("VMSOFTTOGM_FAULTS", "SKF_ConnectDev=0x0A000023*1");
  Install();
  EXPECT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0x0A000023);
  inst.reset();
  // SKF_GetDevInfo failing with 0x0A000001 leads to the label repair tested above. With 0x0A000005
  // there is no repair, and the call ends with the driver's code.
  SetEnv("VMSOFTTOGM_FAULTS", "SKF_GetDevInfo=0x0A000005*1");
  drive.ClearLog();
  Install();
  EXPECT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0x0A000005);
  EXPECT_TRUE(LogHas("razuze.cpp pkiInitApp(初始化)==>SKF_GetDevInfo(获取设备信息失败),ret=167772165\n")) << Log();
}

// Three connections are ended in three ways: by application, by device and by pkiEnd. Each part
// must leave the registry empty, because the next one relies on the difference between an empty
// registry and an unknown handle.
TEST_F(E2E, EndingOrders) {
  PrepareKey("key1");
  Install();
  Key a, b;
  ASSERT_EQ(api().pkiInitApp(kApp, &a.hDev, &a.hApp, a.algName, &a.symmCode), 0);
  // pkiCloseApplication(0) does nothing; then the application's record goes.
  EXPECT_EQ(api().pkiCloseApplication(0), 0);
  EXPECT_EQ(api().pkiCloseApplication(a.hApp), 0);
  EXPECT_EQ(api().pkiCloseApplication(a.hApp), PKI_ERR_REGISTRY_EMPTY);

  ASSERT_EQ(api().pkiInitApp(kApp, &b.hDev, &b.hApp, b.algName, &b.symmCode), 0);
  // A closed device leaves the registry: neither of its handles resolves any more
  // (a driver may hand the same values to a later connection).
  EXPECT_EQ(api().pkiCloseDevice(b.hDev), 0);
  PKI_DATA rnd = {8, nullptr};
  unsigned char buf[8];
  rnd.value = buf;
  EXPECT_EQ(api().pkiGenerateRandom(b.hDev, b.hApp, 8, &rnd), PKI_ERR_REGISTRY_EMPTY);
  EXPECT_EQ(api().pkiGenerateRandom(b.hDev, 0, 8, &rnd), PKI_ERR_REGISTRY_EMPTY);
  EXPECT_EQ(api().pkiCloseDevice(b.hDev), PKI_ERR_REGISTRY_EMPTY);

  Key c;
  ASSERT_EQ(api().pkiInitApp(kApp, &c.hDev, &c.hApp, c.algName, &c.symmCode), 0);
  // A record exists at this point, so handle 0 is reported as not registered and not as an empty
  // registry. pkiCloseApplication, in contrast, accepts 0 and returns success.
  EXPECT_EQ(api().pkiCloseDevice(0), PKI_ERR_NOT_REGISTERED);
  // pkiEnd whose disconnect fails in the driver keeps the record.
  SetKeyFault("SKF_DisConnectDev", 0x0A000005, 1);
  EXPECT_EQ(api().pkiEnd(c.hDev, c.hApp), 0x0A000005);
  EXPECT_TRUE(LogHas("razuze.cpp pkiEnd(初始化结束)==>SKF_DisConnectDev(断开设备失败),ret=A000005,i_hDev=")) << Log();
  // Random data by device handle alone still works, so the failed disconnect left both the record
  // and the connection usable. The fault was set for one call, which lets the second pkiEnd
  // succeed.
  EXPECT_EQ(api().pkiGenerateRandom(c.hDev, 0, 8, &rnd), 0);
  EXPECT_EQ(api().pkiEnd(c.hDev, c.hApp), 0);
  EXPECT_EQ(api().pkiGenerateRandom(c.hDev, 0, 8, &rnd), PKI_ERR_REGISTRY_EMPTY);
}

// The application closed first, then the device (pkiCloseDevice or pkiEnd): the
// device is still disconnected, by the driver (whose failure comes back), once.
TEST_F(E2E, ClosingTheApplicationFirstStillDisconnects) {
  PrepareKey("key1");
  Install();
  for (bool byEnd : {false, true}) {
    auto close = [&](const Key& k) { return byEnd ? api().pkiEnd(k.hDev, k.hApp) : api().pkiCloseDevice(k.hDev); };
    Key k;
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
    ASSERT_EQ(api().pkiCloseApplication(k.hApp), 0);
    SetKeyFault("SKF_DisConnectDev", 0x0A000005, 1);
    EXPECT_EQ(close(k), 0x0A000005) << byEnd;  // the driver was asked
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
    ASSERT_EQ(api().pkiCloseApplication(k.hApp), 0);
    EXPECT_EQ(close(k), 0) << byEnd;
    EXPECT_EQ(close(k), PKI_ERR_REGISTRY_EMPTY) << byEnd;
  }
}

// A software key whose files are damaged is left out of the keys offered: the sound
// key beside it opens, without a choice to make.
TEST_F(E2E, ADamagedKeyBesideASoundOneLeavesTheSoundOne) {
  namespace fs = std::filesystem;
  PrepareKey("key1", "--asym sm2 --serial SN-DAMAGED");
  PrepareKey("key2", "--asym sm2 --serial SN-SOUND");
  const fs::path dir = fs::path(store.path()) / "key1";
  const fs::path saved = fs::path(store.path()) / "saved";
  fs::copy(dir, saved);
  auto truncate = [](const fs::path& p, uintmax_t size) { fs::resize_file(p, size); };
  auto asDirectory = [](const fs::path& p) {
    fs::remove(p);
    fs::create_directory(p);
  };
  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"token.dat empty", [&] { truncate(dir / "token.dat", 0); }},
      {"token.dat truncated", [&] { truncate(dir / "token.dat", fs::file_size(dir / "token.dat") / 2); }},
      {"token.dat a directory", [&] { asDirectory(dir / "token.dat"); }},
      {"token.key empty", [&] { truncate(dir / "token.key", 0); }},
      {"token.key a directory", [&] { asDirectory(dir / "token.key"); }},
      {"token.lock a directory", [&] { asDirectory(dir / "token.lock"); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::copy(saved, dir);
    c.damage();
    Install();
    Key k;
    ui.selections.clear();
    ASSERT_EQ(SoftInit(k), 0) << c.what << Log();
    EXPECT_TRUE(ui.selections.empty()) << c.what;
    char serial[64] = {0};
    int32_t len = sizeof serial;
    ASSERT_EQ(api().pkiGetDevSerialNumber(k.hDev, k.hApp, serial, &len), 0) << c.what;
    EXPECT_STREQ(serial, "SN-SOUND") << c.what;
    inst.reset();
  }
}

TEST_F(E2E, DeviceQueries) {
  PrepareKey("key1", "--asym sm2 --serial SN-0001 --reserved EXTRA");
  PrepareKey("key2", "--asym sm2 --serial SN-0002");
  Install();
  Key k;
  ui.chooseRow = 0;
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  char serial[64];
  int32_t len = 0;
  ASSERT_EQ(api().pkiGetDevSerialNumber(k.hDev, k.hApp, nullptr, &len), 0);
  // With a null buffer the call reports the room to provide, 64 bytes. With a buffer it sets len
  // to the length of the text. Other tests here pass len as 0 together with a buffer and expect
  // success, so len is not checked as a capacity on entry.
  EXPECT_EQ(len, 64);
  ASSERT_EQ(api().pkiGetDevSerialNumber(k.hDev, 0, serial, &len), 0);
  std::string s(serial);
  // Row 0 may be either key, so both texts are accepted. Reserved text, where a key has it,
  // follows the serial number after two bars.
  EXPECT_TRUE(s == "SN-0001||EXTRA" || s == "SN-0002") << s;
  EXPECT_EQ(len, static_cast<int32_t>(s.size()));

  PKI_DATA out = {0, nullptr};
  EXPECT_EQ(api().pkiGenerateRandom(k.hDev, k.hApp, 0, &out), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiGenerateRandom(k.hDev, k.hApp, 16, nullptr), PKI_ERR_BAD_ARGUMENT);
  // A null value pointer makes this a size query, answered with the requested 16 even though both
  // handles are 0 and out.length was 0 on entry.
  ASSERT_EQ(api().pkiGenerateRandom(0, 0, 16, &out), 0) << "a size query touches nothing";
  EXPECT_EQ(out.length, 16);
  unsigned char a[16] = {0}, b[16] = {0};
  out.value = a;
  ASSERT_EQ(api().pkiGenerateRandom(k.hDev, k.hApp, 16, &out), 0);
  out.value = b;
  ASSERT_EQ(api().pkiGenerateRandom(k.hDev, 0, 16, &out), 0);
  EXPECT_NE(std::memcmp(a, b, 16), 0);
  // By application alone the driver is called with device handle 0.
  EXPECT_NE(api().pkiGenerateRandom(0, k.hApp, 16, &out), 0);

  uint32_t size = 0;
  ASSERT_EQ(api().pkiGetContainerNameList(k.hDev, k.hApp, nullptr, &size), 0);
  // Two spare bytes filled with 'x' give the second call more room than the size query asked for.
  // cap carries the capacity in and the length out, and the result must stay within that room.
  std::vector<char> names(size + 2, 'x');
  uint32_t cap = static_cast<uint32_t>(names.size());
  ASSERT_EQ(api().pkiGetContainerNameList(k.hDev, k.hApp, names.data(), &cap), 0);
  EXPECT_LE(cap, size + 2);

  EXPECT_EQ(api().pkiGetDevSerialNumber(k.hDev + 1000, 0, serial, &len), PKI_ERR_NOT_REGISTERED);
  // FFFDDD11 is a negative 32-bit code printed in hexadecimal; in decimal it is -140015.
  EXPECT_TRUE(LogHas("razuze.cpp pkiGetDevSerialNumber(获取设备序列号)==>SearchDevHandle(链表中查询设备失败),ret=FFFDDD11,"))
      << Log();
}

TEST_F(E2E, TheHostsSelectionNamesEachKey) {
  // Two keys of one kind look alike but for their serial numbers and labels.
  PrepareKey("key1", "--asym sm2 --serial SN-A1 --label first");
  PrepareKey("key2", "--asym sm2 --serial SN-B2 --label second");
  Install();
  ASSERT_EQ(InstallExtendedUi(), 0);
  Key k;
  ui.chooseRow = 1;
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  // A copy is sorted because the order of the keys is not fixed. ui.rowKeys itself must keep its
  // row order, since the last check matches row 1 with the chosen handle.
  std::vector<std::string> keys = ui.rowKeys;
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"SN-A1|first", "SN-B2|second"}));
  ASSERT_EQ(ui.rowHandles.size(), 2u);
  EXPECT_EQ(k.hDev, ui.rowHandles[1]);
  char serial[64];
  int32_t len = 0;
  ASSERT_EQ(api().pkiGetDevSerialNumber(k.hDev, k.hApp, serial, &len), 0);
  EXPECT_EQ(std::string(serial), ui.rowKeys[1].substr(0, ui.rowKeys[1].find('|')));
}

TEST_F(E2E, TheSerialNumberTextIsCutBetweenCharacters) {
  // 33 bytes: the 32-byte cut would fall inside the last double-byte character.
  std::string reserved = "A";
  for (int i = 0; i < 16; ++i) reserved += "中";
  PrepareKey("key1", "--asym sm2 --serial SN-9 --reserved " + reserved);
  Install();
  Key k;
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  char serial[64];
  int32_t len = 0;
  ASSERT_EQ(api().pkiGetDevSerialNumber(k.hDev, k.hApp, serial, &len), 0);
  // The kept part is "A" and 15 double-byte characters, 1 + 15 * 2 = 31 bytes. A 32nd byte would
  // be the first half of the sixteenth character, so it is dropped. The prefix "SN-9||" adds 6,
  // which makes the length 37.
  EXPECT_EQ(std::string(serial), "SN-9||" + reserved.substr(0, 31));
  EXPECT_EQ(len, 6 + 31);
}

TEST_F(E2E, LicenceHoldersNamesInTheDialog) {
  PrepareKey("a_org", "--asym sm2", [&] { ImportSigned("a_org", "holder_o"); });
  PrepareKey("b_cn", "--asym sm2", [&] { ImportSigned("b_cn", "holder_cn"); });
  PrepareKey("c_empty");
  PrepareKey("d_broken", "--asym sm2", [&] {
    ImportSigned("d_broken", "holder_cn");
    PutSignCertificate("d_broken", ReadFile(std::string(RUV_SOURCE_DIR) + "/tests/e2e/fixtures/not_a_cert.der"));
  });
  Install();
  Key k;
  ui.chooseRow = 2;
  ASSERT_EQ(api().pkiInit(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  ASSERT_EQ(ui.selections.size(), 1u);
  std::vector<std::string> names;
  for (const auto& row : ui.selections[0]) names.push_back(row.substr(row.find('|') + 1));
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"示例科技有限公司", "李四", "空KEY", "卡片中文件不完整"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(LogHas("razuze.cpp pkiInit(初始化)==>GetKeySubject_CN==>SKF_EnumContainer(枚举卡片中容器为空)\n")) << Log();
  EXPECT_TRUE(LogHas("==>GetKeySubject_CN==>pkiGetXMLCertInfo(卡片中执照信息不完整),ret=")) << Log();
  EXPECT_EQ(k.hDev, ui.rowHandles[2]);
}

TEST_F(E2E, InitExNeverPicksTheOperatorsKey) {
  PrepareKey("licence", "--asym sm2", [&] { ImportSigned("licence", "holder_o"); });
  PrepareKey("operator", "--asym sm2", [&] {
    ImportSigned("operator", "holder_cn");
    // A file of the "other" type holding the operator's identifier.
    WriteKeyFile("operator", "LBL_OTHER_LAB_OPERATORID", "OP-7");
  });
  Install();
  Key k;
  // The identifier stored on the second key equals the argument "OP-7", so that key drops out and
  // one candidate is left, which needs no dialog.
  ASSERT_EQ(api().pkiInitEx(kApp, "OP-7", &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  EXPECT_TRUE(ui.selections.empty()) << "the licence key is picked by rule";
  char serial[64];
  int32_t len = 0;
  ASSERT_EQ(api().pkiGetDevSerialNumber(k.hDev, k.hApp, serial, &len), 0);

  // Another identifier makes both keys licence keys: the dialog decides.
  ui.chooseRow = 0;
  Key k2;
  // The first connection has not been ended, so this call also runs with a record already in the
  // registry. No key holds this identifier, hence two rows.
  ASSERT_EQ(api().pkiInitEx(kApp, "SOMEONE-ELSE", &k2.hDev, &k2.hApp, k2.algName, &k2.symmCode), 0);
  ASSERT_EQ(ui.selections.size(), 1u);
  EXPECT_EQ(ui.selections[0].size(), 2u);
}

// This key has no certificate, just the identifier file, and that alone is enough to exclude it.
// Being the single key present does not bring it back as a fallback.
TEST_F(E2E, InitExWithTheOperatorsKeyAloneFindsNoKey) {
  PrepareKey("operator", "--asym sm2", [&] {
    WriteKeyFile("operator", "LBL_OTHER_LAB_OPERATORID", "OP-7");
  });
  Install();
  Key k;
  EXPECT_EQ(api().pkiInitEx(kApp, "OP-7", &k.hDev, &k.hApp, k.algName, &k.symmCode), PKI_ERR_NO_KEY);
  EXPECT_EQ(k.hDev, 0u);
}

TEST_F(E2E, OnlyFourKeysAreOffered) {
  for (const char* name : {"k1", "k2", "k3", "k4", "k5"}) PrepareKey(name);
  Install();
  Key k;
  // Row 3 is the last of the four offered, so the check also covers the upper end of the list.
  ui.chooseRow = 3;
  ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  ASSERT_EQ(ui.selections.size(), 1u);
  EXPECT_EQ(ui.selections[0].size(), 4u);
  EXPECT_EQ(k.hDev, ui.rowHandles[3]);
  // The fifth key was never registered: only the chosen one is.
  EXPECT_EQ(api().pkiEnd(k.hDev, k.hApp), 0);
  EXPECT_EQ(api().pkiEnd(k.hDev, k.hApp), PKI_ERR_REGISTRY_EMPTY);
}

TEST_F(E2E, InitExDoesNotPickAKeyItCouldNotConnect) {
  PrepareKey("only");
  // The detector with fixed answers is used so that the single fault set next is met by the
  // library's own connection attempt.
  Install(ModuleFile("detector_five"));
  SetKeyFault("SKF_ConnectDev", 0x0A000023, 1);
  Key k;
  k.symmCode = -7;
  // A key that fails to connect is passed over, and with no other candidate the result is "no key"
  // and not the driver's 0x0A000023. The outputs keep their earlier values.
  EXPECT_EQ(api().pkiInitEx(kApp, "OP", &k.hDev, &k.hApp, k.algName, &k.symmCode), PKI_ERR_NO_KEY);
  EXPECT_EQ(k.symmCode, -7);
  EXPECT_EQ(k.hDev, 0u);
  // pkiInitApp, in contrast, ends with the driver's code.
  SetKeyFault("SKF_ConnectDev", 0x0A000023, 1);
  EXPECT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0x0A000023);
}
