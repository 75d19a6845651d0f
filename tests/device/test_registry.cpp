// Binding by name, the detector's lists, and the handle registry under load.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "device/driver.h"
#include "device/registry.h"

TEST(Binding, MissingExportsLeaveEmptySlotsThatAreNeverCalled) {
  SkfFunctions t;
  void* module = nullptr;
  ASSERT_EQ(LoadKeyDll("testdriver_unlock.dll", t, module), 0);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(t.SKF_EnumDev, nullptr);
  // Bound from the vendor spelling "SKF_UnLockDev".
  ASSERT_NE(t.SKF_UnlockDev, nullptr);
  int dummy = 0;
  EXPECT_EQ(SKF(t, SKF_UnlockDev, &dummy), 0u);
  EXPECT_EQ(t.SKF_GetBankCardNum, nullptr);
  EXPECT_EQ(t.SKF_ConnectDev, nullptr);
  void* dev = nullptr;
  EXPECT_EQ(SKF(t, SKF_ConnectDev, const_cast<char*>("dev-a"), &dev), SAR_NOTSUPPORTYETERR);
  ULONG size = 0;
  EXPECT_EQ(SKF(t, SKF_EnumDev, TRUE, nullptr, &size), 0u);
  EXPECT_EQ(size, 13u);
}

TEST(Binding, SlotsAreInTheDriverTableOrder) {
  EXPECT_STREQ(kSkfSlotNames[0], "SKF_WaitForDevEvent");
  EXPECT_STREQ(kSkfSlotNames[8], "SKF_UnlockDev");
  EXPECT_STREQ(kSkfSlotNames[43], "SKF_ECCSignData");
  EXPECT_STREQ(kSkfSlotNames[56], "SKF_EncryptInit");
  EXPECT_STREQ(kSkfSlotNames[77], "SKF_GetBankCardNum");
  SkfFunctions t;
  EXPECT_EQ(reinterpret_cast<char*>(&t.SKF_GetBankCardNum) - reinterpret_cast<char*>(&t), 77 * sizeof(void*));
}

TEST(Binding, NamesThatCannotBeLoaded) {
  SkfFunctions t;
  void* module = reinterpret_cast<void*>(1);
  EXPECT_EQ(LoadKeyDll("NoSuchDriver.dll", t, module), PKI_ERR_DRIVER_LOAD);
  EXPECT_EQ(module, nullptr);
  std::string longName(257, 'a');
  EXPECT_EQ(LoadKeyDll(longName.c_str(), t, module), PKI_ERR_DRIVER_NAME);
}

TEST(DetectorLists, SurplusAndOverlongEntriesStayInside) {
  char buf[256];
  std::memset(buf, 0, sizeof buf);
  size_t pos = 0;
  for (const char* e : {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"}) {
    std::strcpy(buf + pos, e);
    pos += std::strlen(e) + 1;
  }
  auto l = SplitDetectorList(buf, sizeof buf, 4);
  EXPECT_EQ(l, (std::vector<std::string>{"a.dll", "b.dll", "c.dll", "d.dll"}));

  // A buffer with no terminating entry at all is read only to its end.
  std::memset(buf, 'x', sizeof buf);
  l = SplitDetectorList(buf, sizeof buf, 4);
  EXPECT_TRUE(l.empty());

  std::memset(buf, 0, sizeof buf);
  std::memset(buf, 'y', 40);
  std::strcpy(buf + 41, "ok");
  l = SplitDetectorList(buf, sizeof buf, 4);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], std::string(40, 'y')) << "an over-long entry comes whole: the caller drops it, never cuts it";
  EXPECT_EQ(l[1], "ok");
}

// The drivers' name lists (SKF_EnumDev, SKF_EnumContainer, SKF_EnumFiles, ...) in the
// size the driver reported: unlike a detector list, a last name the size cuts before
// its NUL is still a name, and nothing past the size is read.
TEST(DetectorLists, DriverNameListsEndAtTheReportedSize) {
  const struct {
    const char* what;
    std::string bytes;
    size_t size;
    std::vector<std::string> names;
  } cases[] = {
      {"nothing reported", std::string("a\0b\0\0", 5), 0, {}},
      {"empty list", std::string("\0\0", 2), 2, {}},
      {"terminated names", std::string("con1\0con2\0\0", 11), 11, {"con1", "con2"}},
      {"the size counts no final NUL", std::string("con1\0con2", 9), 9, {"con1", "con2"}},
      {"a name cut by the size", std::string("con1\0con2\0", 10), 7, {"con1", "co"}},
      {"names after an empty one", std::string("a\0\0b\0\0", 6), 6, {"a"}},
  };
  for (const auto& c : cases) {
    std::vector<char> buf(c.bytes.begin(), c.bytes.end());
    buf.push_back('x');  // past every reported size: never part of a name
    EXPECT_EQ(SplitNameList(buf.data(), c.size), c.names) << c.what;
  }
}

TEST(Registry, LookupsCopyAndHandlesOfZeroNeverMatch) {
  constexpr auto kApp = Lookup::By::kApplication;
  constexpr auto kDev = Lookup::By::kDevice;
  HandleRecord rec;
  EXPECT_EQ(FindRecord(kDev, 1, rec), PKI_ERR_REGISTRY_EMPTY);
  SkfFunctions t;
  SetCurrentDevHandle(0x10);
  AddApiHandle(t, 0, "SGD_SM2_1", "SGD_SM1||SGD_SSF33", "SOFT");
  SetCurrentDevHandle(0x20);
  AddApiHandle(t, 0x21, "SGD_RSA", "x", "A_VERY_LONG_KEY_TAG");
  rec.hApp = 99;
  EXPECT_EQ(FindRecord(kDev, 0x10, rec), 0);
  EXPECT_EQ(rec.hApp, 0u);
  EXPECT_STREQ(rec.algName, "SGD_SM2_1");
  EXPECT_STREQ(rec.symmAlgs, "SGD_SM1||SGD_SSF33");
  EXPECT_EQ(FindRecord(kApp, 0, rec), PKI_ERR_NOT_REGISTERED) << "hApp 0 never matches";
  EXPECT_EQ(rec.algName[0], 0) << "a failed lookup leaves the record empty";
  EXPECT_EQ(FindRecord(kDev, 0, rec), PKI_ERR_NOT_REGISTERED);
  ASSERT_EQ(FindRecord(kApp, 0x21, rec), 0);
  EXPECT_STREQ(rec.keyTag, "A_VERY_LO") << "the record keeps 9 characters of the tag";
  EXPECT_EQ(rec.hDev, 0x20u);
  EXPECT_EQ(rec.loggedIn, 0);
  SetApiHandleLogin(0x21, 1);
  ASSERT_EQ(FindRecord(kApp, 0x21, rec), 0);
  EXPECT_EQ(rec.loggedIn, 1);
  ASSERT_EQ(FindRecord(kDev, 0x20, rec), 0);
  EXPECT_EQ(rec.loggedIn, 1) << "a lookup by device hands out the log-in flag too";
  DeleteApiHandleByDev(0x10);
  DeleteApiHandleByApp(0x21);
  EXPECT_EQ(ApiHandleCount(), 0u);
  EXPECT_EQ(FindRecord(kDev, 0x20, rec), PKI_ERR_REGISTRY_EMPTY);
}

TEST(Registry, TwoRecordsOfOneKeyResolveToTheOlderAndEndOneByOne) {
  SkfFunctions t;
  SetCurrentDevHandle(0x30);
  AddApiHandle(t, 0x31, "SGD_SM2_1", "", "first");
  AddApiHandle(t, 0x31, "SGD_RSA", "", "second");
  HandleRecord rec;
  ASSERT_EQ(FindRecord(Lookup::By::kApplication, 0x31, rec), 0);
  EXPECT_STREQ(rec.keyTag, "first");
  DeleteApiHandleByDev(0x30);
  ASSERT_EQ(FindRecord(Lookup::By::kApplication, 0x31, rec), 0);
  EXPECT_STREQ(rec.keyTag, "second");
  DeleteApiHandleByDev(0x30);
  EXPECT_EQ(ApiHandleCount(), 0u);
}

TEST(Registry, ConcurrentInitLookupAndEndKeepItWhole) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    threads.emplace_back([id, &failures] {
      SkfFunctions t;
      const PKI_HANDLE dev = 0x1000 + id;
      for (int i = 0; i < kRounds; ++i) {
        const PKI_HANDLE app = 0x100000 + id * kRounds + i;
        AddApiHandleForDev(t, dev, app, "SGD_SM2_1", "", "T");
        HandleRecord copy;
        if (FindRecord(Lookup::By::kApplication, app, copy) != 0 || std::strcmp(copy.algName, "SGD_SM2_1") != 0)
          ++failures;
        if (FindRecord(Lookup::By::kDevice, dev, copy) != 0) ++failures;
        DeleteApiHandleByApp(app);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ApiHandleCount(), 0u);
}
