// The exported interface as a host program reaches it: the library loaded by
// name from a directory of its own, every entry point bound by name.
//
// Each test gets a fresh copy of the library and its companion modules in a
// temporary directory, so it starts from an empty handle registry, an empty PIN
// cache and a freshly loaded software key — and so that a test can put a detector
// of its own beside the library, as a user's installation would.
#pragma once
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "razuze.h"
#include "test_env.h"

namespace ruvtest {

inline std::string ModuleFile(const std::string& name) {
#ifdef _WIN32
  return name + ".dll";
#else
  return "lib" + name + ".so";
#endif
}

inline std::string ExeFile(const std::string& name) {
#ifdef _WIN32
  return name + ".exe";
#else
  return name;
#endif
}

// A module file loaded by its full path, as a host loads a DLL it ships.
inline void* OpenModuleFile(const std::string& path) {
#ifdef _WIN32
  return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

inline void* ModuleSymbol(void* module, const char* name) {
  if (!module) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
  return dlsym(module, name);
#endif
}

inline void CloseModuleFile(void* module) {
  if (!module) return;
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(module));
#else
  dlclose(module);
#endif
}

struct Api {
// Every function of the export table, bound by name.
#define RUV_EXPORT(name, arg_bytes) decltype(&::name) name = nullptr;
#include "exports.inc"
#undef RUV_EXPORT

  void* module = nullptr;

  // Loads the library file at `path` and binds every export; false when any is missing.
  bool Load(const std::string& path, std::string& missing) {
    module = OpenModuleFile(path);
    auto sym = [&](const char* n) { return ModuleSymbol(module, n); };
    if (!module) {
      missing = "the library itself";
      return false;
    }
#define RUV_EXPORT(name, arg_bytes)                     \
  name = reinterpret_cast<decltype(name)>(sym(#name)); \
  if (!name) {                                         \
    missing = #name;                                   \
    return false;                                      \
  }
#include "exports.inc"
#undef RUV_EXPORT
    return true;
  }

  void Unload() {
    CloseModuleFile(module);
    module = nullptr;
  }
};

// A directory holding a copy of the library and the companion modules.
class Installation {
 public:
  // detector: the file name (in the build's output directory) of the detector to
  // install as zorautonk; empty for none at all.
  explicit Installation(const std::string& detector = ModuleFile("zorautonk")) {
    namespace fs = std::filesystem;
    const fs::path out = RUV_OUT_DIR;
    for (const char* m : {"ruveduraz", "VMSOFTTOGM", "dkharddll", "rudiradu"}) Copy(out / ModuleFile(m), ModuleFile(m));
    if (!detector.empty()) Copy(out / detector, ModuleFile("zorautonk"));
  }
  ~Installation() { api.Unload(); }

  // Puts a further module of the build's output directory beside the library.
  void Add(const std::string& file, const std::string& as) { Copy(std::filesystem::path(RUV_OUT_DIR) / file, as); }

  void Load() {
    std::string missing;
    ASSERT_TRUE(api.Load((std::filesystem::path(dir_.path()) / ModuleFile("ruveduraz")).string(), missing))
        << "cannot bind " << missing;
  }

  const std::string& dir() const { return dir_.path(); }
  Api api;

 private:
  void Copy(const std::filesystem::path& from, const std::string& as) {
    std::error_code ec;
    std::filesystem::copy_file(from, std::filesystem::path(dir_.path()) / as,
                               std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << "copy " << from << ": " << ec.message();
  }
  TempDir dir_;
};

}  // namespace ruvtest
