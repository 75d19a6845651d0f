// Loading a companion module by name and binding its exports, as the library does.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_hex.h"

namespace modtest {

template <typename Fn>
Fn Bind(void* module, const char* name) {
  return reinterpret_cast<Fn>(plat::FindSymbol(module, name));
}

using testhex::Hex;

inline std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

}  // namespace modtest
