// Byte order and sizes: the big-endian words of the ciphers and digests, the
// little-endian words of the key's own records, the cast of an interface
// length (int32_t) to a size, and ByteView, the bytes the core's functions read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace ruv {

inline uint32_t LoadBE(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline void StoreLE(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// An interface length as a size; a negative one (refused before any use) counts as none.
inline size_t Len(int32_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Bytes a function reads and does not keep: {pointer, size}, owning nothing. The
// core passes these instead of pointer/length pairs; an export checks its interface
// arguments (null pointer, length of 0 or less) and hands a view down, so that the
// functions below it have no length to re-check. A null pointer or a size of 0 is
// the empty view (data() null). Made from a pointer and a size, a fixed array, or
// anything with data() of bytes and size(): a byte vector of any allocator, a
// der::Reader (which is built back from a view).
class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(const unsigned char* p, size_t n) : p_(n ? p : nullptr), n_(p ? n : 0) {}
  template <size_t N>
  constexpr ByteView(const unsigned char (&a)[N]) : ByteView(a, N) {}
  template <class C, class = std::enable_if_t<std::is_convertible<
                         decltype(std::declval<const C&>().data()), const unsigned char*>::value>>
  ByteView(const C& c) : ByteView(c.data(), c.size()) {}

  constexpr const unsigned char* data() const { return p_; }
  constexpr size_t size() const { return n_; }
  constexpr bool empty() const { return n_ == 0; }
  constexpr const unsigned char* begin() const { return p_; }
  constexpr const unsigned char* end() const { return p_ + n_; }
  constexpr unsigned char operator[](size_t i) const { return p_[i]; }
  // The n bytes from offset on, both clamped to the view.
  constexpr ByteView subview(size_t offset, size_t n = size_t(-1)) const {
    return offset >= n_ ? ByteView() : ByteView(p_ + offset, n < n_ - offset ? n : n_ - offset);
  }

 private:
  const unsigned char* p_ = nullptr;
  size_t n_ = 0;
};

// The bytes of a plain object (a driver's blob) as a view.
template <class T>
ByteView BytesOf(const T& object) {
  static_assert(std::is_trivially_copyable<T>::value, "a plain object");
  return ByteView(reinterpret_cast<const unsigned char*>(&object), sizeof object);
}

}  // namespace ruv
