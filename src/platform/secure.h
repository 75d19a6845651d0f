// Byte buffers for secrets: a std::vector whose storage is wiped with
// plat::SecureZero before it is given back, on every path (destruction,
// reallocation, shrink_to_fit). clear() alone keeps the capacity and so the
// bytes; call Wipe() where a secret must go before the buffer dies.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    SecureZero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const WipingAllocator<U>&) const noexcept {
    return false;
  }
};

using SecureBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

// Zeroes the bytes in use and empties the buffer (its storage is wiped again
// when it is released).
inline void Wipe(SecureBytes& b) {
  SecureZero(b.data(), b.size());
  b.clear();
}

// Zeroes a string's characters and empties it (PINs and composed lines held as
// text; clear() alone leaves the characters in place).
inline void Wipe(std::string& s) {
  if (!s.empty()) SecureZero(&s[0], s.size());
  s.clear();
}

// Wipes a fixed record (a key blob, a PIN area) when the scope ends.
template <class T>
class Wiped {
 public:
  Wiped() : v_() {}
  ~Wiped() { SecureZero(&v_, sizeof v_); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  T& get() { return v_; }
  const T& get() const { return v_; }
  T* operator->() { return &v_; }
  T* ptr() { return &v_; }

 private:
  T v_;
};

}  // namespace plat
