// A module planted where a program might look for one of its modules by name (the
// current directory): loading it leaves the file "planted-module-loaded" there.
#if defined(_WIN32)
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HANDLE f = CreateFileA("planted-module-loaded", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  return TRUE;
}
#else
#include <cstdio>

__attribute__((constructor)) static void Loaded() {
  if (FILE* f = std::fopen("planted-module-loaded", "w")) std::fclose(f);
}
#endif
