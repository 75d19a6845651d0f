// The one wipe and the one secure allocator of the tree: the library, the
// companion modules and the tools all take them from here.
//
// SecureZero overwrites bytes in a way the optimiser cannot drop, even when the
// storage dies right after: memset, then a compiler barrier that makes the zeroed
// bytes observable. SecureBytes is a std::vector whose storage is wiped before it
// is given back, on every path (destruction, reallocation, shrink_to_fit); clear()
// alone keeps the capacity and so the bytes: call Wipe() where a secret must go
// before the buffer dies.
//
// The allocator takes its storage from a policy: the heap by default; the
// software key keeps its secrets in locked pages kept out of core dumps.
#pragma once
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ruv {

inline void SecureZero(void* p, size_t n) {
  if (p == nullptr || n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Plain heap storage for WipingAllocator.
struct HeapStorage {
  static void* Allocate(size_t bytes) { return ::operator new(bytes); }
  static void Release(void* p, size_t) noexcept { ::operator delete(p); }
};

template <class T, class Storage = HeapStorage>
struct WipingAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = WipingAllocator<U, Storage>;
  };
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U, Storage>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(Storage::Allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept {
    SecureZero(p, n * sizeof(T));
    Storage::Release(p, n * sizeof(T));
  }
  template <class U>
  bool operator==(const WipingAllocator<U, Storage>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const WipingAllocator<U, Storage>&) const noexcept {
    return false;
  }
};

using SecureBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

// Zeroes the bytes in use and empties the buffer (its storage is wiped again
// when it is released).
template <class T, class A>
inline void Wipe(std::vector<T, A>& b) {
  SecureZero(b.data(), b.size() * sizeof(T));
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

// Wipes a buffer the scope does not own (a caller's key copy) on every way out.
class WipeOnExit {
 public:
  WipeOnExit(void* p, size_t n) : p_(p), n_(n) {}
  ~WipeOnExit() { SecureZero(p_, n_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* p_;
  size_t n_;
};

}  // namespace ruv
