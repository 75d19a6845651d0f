// A host program in a directory of its own, away from the DLLs: it loads the
// detector by the full path given and prints what WHICH_KEY_Symm_Hash reports,
// "rc N" and one "driver NAME" line per driver found.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <cstdio>
#include <cstring>

#include "zorautonk.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
#ifdef _WIN32
  void* m = reinterpret_cast<void*>(LoadLibraryA(argv[1]));
  auto detect = m ? reinterpret_cast<PFN_WHICH_KEY_Symm_Hash>(reinterpret_cast<void*>(
                        GetProcAddress(static_cast<HMODULE>(m), "WHICH_KEY_Symm_Hash")))
                  : nullptr;
#else
  void* m = dlopen(argv[1], RTLD_NOW);
  auto detect = m ? reinterpret_cast<PFN_WHICH_KEY_Symm_Hash>(dlsym(m, "WHICH_KEY_Symm_Hash")) : nullptr;
#endif
  if (!detect) {
    std::printf("no detector\n");
    return 1;
  }
  static char buf[5][ZOR_BUFFER_SIZE];
  int32_t rc = detect(buf[0], buf[1], buf[2], buf[3], buf[4]);
  std::printf("rc %d\n", static_cast<int>(rc));
  for (size_t pos = 0; pos < ZOR_BUFFER_SIZE && buf[1][pos];) {
    std::printf("driver %s\n", buf[1] + pos);
    pos += std::strlen(buf[1] + pos) + 1;
  }
  return 0;
}
