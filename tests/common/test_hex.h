// Hexadecimal bytes for the tests, written here once: text to bytes (any
// character that is not a hex digit is passed over, so "30 03 02" reads as
// 300302) and bytes to upper-case (or lower-case) text.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace testhex {

inline std::vector<unsigned char> Hex(const std::string& text) {
  std::vector<unsigned char> out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<unsigned char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const unsigned char* p, size_t n, bool lower = false) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace testhex
