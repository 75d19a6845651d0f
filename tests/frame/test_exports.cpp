// The export table (src/exports.inc) against the public header: the header
// declares exactly the table's functions, and on Win32 each one's stdcall
// argument bytes are the table's, so the decorated names of the generated
// export list are the ones the compiler gives the definitions.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "razuze.h"

namespace {

#if defined(_WIN32)
// The bytes a stdcall function pops: each argument rounded up to 4 bytes.
template <typename F>
struct StdcallBytes;
template <typename R, typename... A>
struct StdcallBytes<R(__stdcall*)(A...)> {
  static constexpr int value = (0 + ... + static_cast<int>((sizeof(A) + 3) / 4 * 4));
};
#define RUV_EXPORT(name, arg_bytes)                                   \
  static_assert(StdcallBytes<decltype(&::name)>::value == (arg_bytes), \
                #name ": the table's argument bytes differ from the header's declaration");
#else
// Natively the table's names must at least all be declared.
#define RUV_EXPORT(name, arg_bytes) static_assert(sizeof(&::name) > 0, #name);
#endif
#include "exports.inc"
#undef RUV_EXPORT

std::set<std::string> TableNames() {
  std::set<std::string> names;
#define RUV_EXPORT(name, arg_bytes) names.insert(#name);
#include "exports.inc"
#undef RUV_EXPORT
  return names;
}

}  // namespace

TEST(ExportTable, HeaderDeclaresExactlyTheTablesFunctions) {
  std::ifstream in(RUV_SOURCE_DIR "/include/razuze.h", std::ios::binary);
  ASSERT_TRUE(in) << "cannot read include/razuze.h";
  std::stringstream text;
  text << in.rdbuf();
  const std::string header = text.str();
  std::set<std::string> declared;
  const std::regex decl(R"(RUVEDURAZ_API[^;{]*?\bPKIAPI\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), decl); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(declared.insert((*it)[1].str()).second) << "declared twice: " << (*it)[1].str();
  }
  const std::set<std::string> table = TableNames();
  for (const auto& name : declared) EXPECT_TRUE(table.count(name)) << name << " is declared but not in exports.inc";
  for (const auto& name : table) EXPECT_TRUE(declared.count(name)) << name << " is in exports.inc but not declared";
}
