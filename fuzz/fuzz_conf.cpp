// The configuration lookup on arbitrary file content: in memory, and through the
// file itself under a private system drive.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"

namespace {

std::string g_confPath;

void Prepare() {
  char tmpl[] = "/tmp/ruv-fuzz-conf-XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (!root) std::abort();
  setenv("RUVEDURAZ_SYSTEM_DRIVE", root, 1);
  std::string dir = std::string(root) + "/Program Files";
  mkdir(dir.c_str(), 0700);
  dir += "/dovadarodovoz";
  mkdir(dir.c_str(), 0700);
  dir += "/zorConfig";
  mkdir(dir.c_str(), 0700);
  g_confPath = dir + "/zorClient.conf";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_confPath.empty()) Prepare();
  static const char* const kKeys[] = {"ISLOG", "ISUseSM4", "AuthData1", "vmAuthData", "ISChangeAuthData", "", "<",
                                      "a>b"};
  const char* text = reinterpret_cast<const char*>(data);
  for (const char* key : kKeys) {
    char out[kConfValueMax + 8];
    std::memset(out, 0x5A, sizeof out);
    out[kConfValueMax] = 0;
    std::memset(out, 0, kConfValueMax + 1);
    int rc = FindConfValue(text, size, key, out);
    if (rc == 0 && std::strlen(out) > kConfValueMax) std::abort();
    for (size_t i = kConfValueMax + 1; i < sizeof out; ++i)
      if (out[i] != 0x5A) std::abort();  // nothing past the value area
  }
  FILE* f = std::fopen(g_confPath.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  char value[kConfValueMax + 1] = {0};
  char again[kConfValueMax + 1] = {0};
  int a = GetParamFromConf(value, "ISLOG");
  int b = FindConfValue(text, size, "ISLOG", again);
  if (a != b || std::memcmp(value, again, sizeof value) != 0) std::abort();  // the file and the bytes agree
  return 0;
}
