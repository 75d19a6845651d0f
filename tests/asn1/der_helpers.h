// Small independent DER helpers for the tests: hexadecimal bytes, a TLV writer
// with its own length encoding, and exact-size heap copies so that AddressSanitizer
// sees any read past the bytes handed to the code under test.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "razuze.h"
#include "test_hex.h"
#include "test_tlv.h"

namespace dertest {

using Bytes = std::vector<unsigned char>;

using testhex::Hex;

using testhex::ToHex;
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
inline std::string ToHex(const PKI_DATA& d) {
  return d.value ? ToHex(d.value, static_cast<size_t>(d.length)) : std::string();
}

using testtlv::Cat;
using testtlv::Seq;
using testtlv::Set;
using testtlv::Tlv;

// An exact-size heap copy of some bytes, viewed as PKI_DATA.
class Exact {
 public:
  explicit Exact(const Bytes& b) : n_(b.size()), p_(new unsigned char[b.empty() ? 1 : b.size()]) {
    if (!b.empty()) std::memcpy(p_.get(), b.data(), b.size());
  }
  PKI_DATA data() const { return PKI_DATA{static_cast<int32_t>(n_), p_.get()}; }
  unsigned char* get() const { return p_.get(); }
  size_t size() const { return n_; }

 private:
  size_t n_;
  std::unique_ptr<unsigned char[]> p_;
};

// The bytes of a file; empty when it cannot be read.
inline Bytes ReadBytes(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  unsigned char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

inline Bytes Of(const PKI_DATA& d) {
  return d.value ? Bytes(d.value, d.value + d.length) : Bytes();
}

#ifndef _WIN32
// A shell command with its exit status and its output (stdout and stderr).
struct Shell {
  int rc;
  std::string out;
};

inline Shell Sh(const std::string& command) {
  Shell r{-1, std::string()};
  FILE* p = popen(("(" + command + ") 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.rc = pclose(p);
  return r;
}
#endif

}  // namespace dertest
