// No copy of a PIN or of the configured device-authentication seed outlives the
// calls that used them: after failed and successful logins and a formatting, the
// process's writable memory is searched for them (Linux, where the process can read
// its own mappings).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "e2e.h"

#ifdef __linux__
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace ruvtest;

namespace {

// Distinctive values, used by nothing else; as literals they live in read-only data.
const char kSeedText[] = "WnE5TWFrZXJTZWVkNzIwNA==";  // "Zq9MakerSeed7204"
const char kNewUserPin[] = "UsrPin-5K8W";
const char kNewAdminPin[] = "AdmPin-3H6T";
const char kWrongPin[] = "BadPin-7Q3Z";

// Writes the configuration from a buffer that is wiped afterwards, so that the
// test itself leaves no copy of the seed behind.
void WriteConfWithSeed(const std::string& path) {
  std::vector<char> text;
  text.reserve(512);
  auto add = [&](const char* s) { text.insert(text.end(), s, s + std::strlen(s)); };
  add("<ISLOG>1</ISLOG>\n<ISUseSM4>1</ISUseSM4>\n<AuthData1>");
  add(kFactoryAuthKey);
  add("</AuthData1>\n<vmAuthData>");
  add(kSeedText);
  add("</vmAuthData>\n<ISChangeAuthData>0</ISChangeAuthData>\n");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  explicit_bzero(text.data(), text.size());
}

// The writable mappings of the process, each with where it comes from.
struct Region {
  uintptr_t begin, end;
  std::string what;
};

std::vector<Region> WritableRegions() {
  std::vector<Region> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms, offset, dev, inode, path;
    in >> range >> perms >> offset >> dev >> inode;
    std::getline(in, path);
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (path.find("[vvar") != std::string::npos || path.find("[vsyscall]") != std::string::npos) continue;
    const size_t dash = range.find('-');
    const uint64_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // AddressSanitizer's shadow is one writable reservation of terabytes that holds
    // no data of ours (reading it through /proc would take hours); nothing the
    // library allocates comes near this size.
    if (end - begin > (uint64_t{1} << 36)) continue;
    out.push_back({begin, end, line});
  }
  return out;
}

// Where `needle` occurs in writable memory (the mapping of each hit).
std::vector<Region> FindRegionsHolding(const char* needle) {
  const size_t n = std::strlen(needle);
  constexpr size_t kChunk = 1 << 20;
  // The reading buffer is a mapping of its own, left out of the search.
  void* area = mmap(nullptr, kChunk + n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return {{0, 0, "mmap failed"}};
  unsigned char* buf = static_cast<unsigned char*>(area);
  const uintptr_t self = reinterpret_cast<uintptr_t>(area);
  std::vector<Region> hits;
  int mem = open("/proc/self/mem", O_RDONLY);
  if (mem < 0) return {{0, 0, "cannot open /proc/self/mem"}};
  for (const Region& r : WritableRegions()) {
    if (r.begin <= self && self < r.end) continue;
    for (uintptr_t at = r.begin; at < r.end; at += kChunk) {
      const size_t want = static_cast<size_t>(std::min<uintptr_t>(r.end - at, kChunk + n - 1));
      const ssize_t got = pread(mem, buf, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const unsigned char* end = buf + got;
      for (const unsigned char* p = buf; (p = static_cast<const unsigned char*>(
                                              memchr(p, needle[0], static_cast<size_t>(end - p)))) != nullptr;
           ++p) {
        if (static_cast<size_t>(end - p) >= n && std::memcmp(p, needle, n) == 0) {
          hits.push_back(r);
          break;
        }
      }
    }
  }
  close(mem);
  explicit_bzero(buf, kChunk + n);
  munmap(area, kChunk + n);
  return hits;
}

std::vector<std::string> FindInMemory(const char* needle) {
  std::vector<std::string> out;
  for (const Region& r : FindRegionsHolding(needle)) out.push_back(r.what);
  return out;
}

// The start of each mapping that a core dump leaves out (MADV_DONTDUMP: "dd" in
// its VmFlags).
std::vector<uintptr_t> UndumpedRegions() {
  std::vector<uintptr_t> out;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  uintptr_t begin = 0;
  while (std::getline(smaps, line)) {
    std::istringstream in(line);
    std::string first;
    in >> first;
    if (first == "VmFlags:") {
      for (std::string flag; in >> flag;)
        if (flag == "dd") out.push_back(begin);
    } else if (first.back() != ':') {  // a mapping's line: "begin-end perms ..."
      begin = static_cast<uintptr_t>(std::stoull(first.substr(0, first.find('-')), nullptr, 16));
    }
  }
  return out;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

class Secrets : public E2E {};

}  // namespace

TEST_F(Secrets, NoCopyOfAPinOrTheSeedStaysInMemory) {
  CreateKey("key1");
  Install();
  WriteConfWithSeed(drive.ConfPath());
  Key k;
  ASSERT_EQ(SoftInit(k), 0);
  PKI_HANDLE app = 0;
  ASSERT_EQ(api().pkiFormat(k.hDev, kApp, nullptr, kNewAdminPin, kNewUserPin, 6, &app), 0);
  uint32_t count = 0;
  EXPECT_EQ(api().pkiLoginExx(k.hDev, app, 1, kWrongPin, &count), 0x0A000024);
  EXPECT_EQ(api().pkiLoginExx(k.hDev, app, 1, kNewUserPin, &count), 0);
  // Log lines and the configuration were written and read all along.
  ASSERT_TRUE(LogHas("i_pin=***")) << Log();

  for (const char* secret : {kSeedText, kNewUserPin, kNewAdminPin, kWrongPin}) {
    const std::vector<std::string> hits = FindInMemory(secret);
    EXPECT_TRUE(hits.empty()) << secret << " found in:\n" << Joined(hits);
  }
}

// The PIN typed into the dialog is kept for the logins that pass none (the PIN
// cache): on pages a core dump leaves out, and wiped when the key's use ends.
const char kDialogPin[] = "DlgPin-8N4R";

int32_t PKIAPI TypeDialogPin(void*, char* pin, int32_t capacity) {
  // Straight from read-only data into the library's buffer: the test keeps no copy.
  if (capacity <= static_cast<int32_t>(sizeof kDialogPin)) return 0;
  std::memcpy(pin, kDialogPin, sizeof kDialogPin);
  return 1;
}
int32_t PKIAPI SelectFirst(void*, const PKI_DEVICE_ROW*, int32_t, int32_t* chosen) {
  *chosen = 0;
  return 1;
}
int32_t PKIAPI AnswerOk(void*, const char*, const char*, uint32_t) { return 1; }

TEST_F(Secrets, TheDialogsPinIsKeptOutOfCoreDumpsAndGoesAtTheEnd) {
  CreateKey("key1");
  Install();
  Key k;
  ASSERT_EQ(SoftInit(k), 0);
  PKI_HANDLE app = 0;
  ASSERT_EQ(api().pkiFormat(k.hDev, kApp, nullptr, kNewAdminPin, kDialogPin, 6, &app), 0);
  PKI_UI_CALLBACKS cb = {nullptr, &SelectFirst, &TypeDialogPin, &AnswerOk};
  ASSERT_EQ(api().pkiSetUiCallbacks(&cb), 0);
  ASSERT_EQ(api().pkiLogin(k.hDev, app, 1, nullptr), 0);
  ASSERT_EQ(api().pkiLogout(k.hDev, app), 0);
  ASSERT_EQ(api().pkiLogin(k.hDev, app, 1, nullptr), 0) << "the cached PIN, no dialog";

  const std::vector<uintptr_t> undumped = UndumpedRegions();
  const std::vector<Region> held = FindRegionsHolding(kDialogPin);
  EXPECT_FALSE(held.empty()) << "the cache holds the PIN";
  for (const Region& r : held)
    EXPECT_NE(std::find(undumped.begin(), undumped.end(), r.begin), undumped.end()) << "dumped: " << r.what;

  ASSERT_EQ(api().pkiEnd(k.hDev, app), 0);
  const std::vector<std::string> hits = FindInMemory(kDialogPin);
  EXPECT_TRUE(hits.empty()) << "found in:\n" << Joined(hits);
  ASSERT_EQ(api().pkiSetUiCallbacks(nullptr), 0);
}

#endif  // __linux__
