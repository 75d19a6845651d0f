// The one DER reader and the one DER writer of the tree.
//
// der::Reader is a bounded cursor: a const view {pointer, length} that every read
// consumes and advances. A read either succeeds and hands out a child view
// pointing into the same bytes, or fails and leaves the cursor where it was. A
// whole structure is read as
//
//   der::Reader in(p, n), seq, r, s;
//   if (!in.Read(der::kSequence, &seq) || !in.empty() ||
//       !seq.ReadUnsigned(&r) || !seq.ReadUnsigned(&s) || !seq.empty()) return false;
//
// so that nothing is taken unless every byte is accounted for.
//
// Identifiers are one octet (tag numbers 0 to 30); the high-tag-number form and the
// identifier 0x00 are refused. Lengths take the short form or 1 to 4 length octets
// (0x81-0x84) and are bounded by what is left; the indefinite form 0x80 is refused.
// A strict reader (the default) also refuses a long form where a shorter one
// exists (0x81 0x05, 0x82 0x00 0x80), as DER does; a lenient reader, for display
// code that must read what others wrote, takes any of them.
//
// der::Writer appends to a byte vector: Open / Close bracket a constructed
// element (Close writes the shortest length form), the Add* calls append whole
// elements. The length codec is shared with the reader, so whatever is written can
// be read back, including the 4-octet lengths of contents of 16 MiB and more.
//
// Header-only and free of library dependencies, so that the companion modules and
// the tools use the same code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bytes.h"

namespace der {

using Byte = unsigned char;

// Identifier octets.
enum Tag : uint8_t {
  kBoolean = 0x01,
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kEnumerated = 0x0A,
  kUtf8String = 0x0C,
  kPrintableString = 0x13,
  kT61String = 0x14,
  kIa5String = 0x16,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kUniversalString = 0x1C,
  kBmpString = 0x1E,
  kSequence = 0x30,
  kSet = 0x31,
  kContext0 = 0xA0,
  kContext1 = 0xA1,
  kContext2 = 0xA2,
  kContext3 = 0xA3,
};

// Largest content length the codec has a form for (four length octets).
constexpr size_t kMaxContentLength = 0xFFFFFFFFu;

// Number of octets the length form of n takes (the 0x8k octet included).
inline size_t LengthSize(size_t n) {
  if (n < 0x80) return 1;
  if (n <= 0xFF) return 2;
  if (n <= 0xFFFF) return 3;
  if (n <= 0xFFFFFF) return 4;
  return 5;
}

// Number of octets of identifier and length of an element with n content octets.
inline size_t HeaderSize(size_t n) { return 1 + LengthSize(n); }

// Writes the shortest length form of n at out (LengthSize(n) octets); returns
// the number written, or 0 when n has no form.
inline size_t PutLength(size_t n, Byte* out) {
  if (static_cast<uint64_t>(n) > kMaxContentLength) return 0;
  const size_t size = LengthSize(n);
  if (size == 1) {
    out[0] = static_cast<Byte>(n);
    return 1;
  }
  out[0] = static_cast<Byte>(0x80 + size - 1);
  for (size_t i = 1; i < size; ++i) out[i] = static_cast<Byte>(n >> (8 * (size - 1 - i)));
  return size;
}

// Writes identifier and length at out (HeaderSize(n) octets); returns the number
// written, or 0 when n has no form.
inline size_t PutHeader(uint8_t tag, size_t n, Byte* out) {
  out[0] = tag;
  const size_t used = PutLength(n, out + 1);
  return used == 0 ? 0 : used + 1;
}

// Reads identifier and length at p, of which avail octets may be read. On
// success *tag, *contentLength and *headerLength are set and the contents fit in
// avail. strict: the length must be in its shortest form.
inline bool ParseHeader(const Byte* p, size_t avail, bool strict, uint8_t* tag, size_t* contentLength,
                        size_t* headerLength) {
  if (p == nullptr || avail < 2) return false;
  const Byte id = p[0];
  if (id == 0x00 || (id & 0x1F) == 0x1F) return false;
  const Byte first = p[1];
  size_t n = 0;
  size_t header = 2;
  if (first < 0x80) {
    n = first;
  } else {
    const size_t extra = first - 0x80u;
    if (extra < 1 || extra > 4 || avail - 2 < extra) return false;
    for (size_t i = 0; i < extra; ++i) n = (n << 8) | p[2 + i];
    header += extra;
    if (strict && LengthSize(n) != extra + 1) return false;
  }
  if (n > avail - header) return false;
  *tag = id;
  *contentLength = n;
  *headerLength = header;
  return true;
}

class Reader {
 public:
  Reader() = default;
  Reader(const Byte* p, size_t n) : p_(n ? p : nullptr), n_(p ? n : 0) {}
  explicit Reader(const std::vector<Byte>& v) : Reader(v.data(), v.size()) {}
  // A strict reader over a view's bytes (a view is made from a reader the same way).
  Reader(ruv::ByteView v) : Reader(v.data(), v.size()) {}

  // A reader that accepts long length forms where short ones exist (display of
  // what other encoders wrote). Children of a lenient reader are lenient.
  static Reader Lenient(const Byte* p, size_t n) {
    Reader r(p, n);
    r.strict_ = false;
    return r;
  }

  const Byte* data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  bool strict() const { return strict_; }
  const Byte* begin() const { return p_; }
  const Byte* end() const { return p_ + n_; }
  std::vector<Byte> ToVector() const { return std::vector<Byte>(p_, p_ + n_); }
  bool Equals(const Byte* q, size_t m) const { return m == n_ && (m == 0 || std::memcmp(p_, q, m) == 0); }
  template <size_t M>
  bool Equals(const Byte (&q)[M]) const {
    return Equals(q, M);
  }
  bool Equals(const Reader& o) const { return Equals(o.p_, o.n_); }

  // The identifier of the next element, without consuming it.
  [[nodiscard]] bool PeekTag(uint8_t* tag) const {
    uint8_t t;
    size_t len, hdr;
    if (!ParseHeader(p_, n_, strict_, &t, &len, &hdr)) return false;
    if (tag) *tag = t;
    return true;
  }
  // True when the next element is readable and has this identifier.
  bool Peek(uint8_t tag) const {
    uint8_t t;
    return PeekTag(&t) && t == tag;
  }

  // Takes the next element, whatever its identifier: *tag, its contents and
  // (optionally) its whole encoding.
  [[nodiscard]] bool ReadAny(uint8_t* tag, Reader* contents, Reader* whole = nullptr) {
    uint8_t t;
    size_t len, hdr;
    if (!ParseHeader(p_, n_, strict_, &t, &len, &hdr)) return false;
    if (tag) *tag = t;
    if (contents) *contents = Child(p_ + hdr, len);
    if (whole) *whole = Child(p_, hdr + len);
    Advance(hdr + len);
    return true;
  }
  // Takes the next element if it has this identifier; its contents into *contents.
  [[nodiscard]] bool Read(uint8_t tag, Reader* contents) {
    Reader save = *this;
    uint8_t t;
    if (!ReadAny(&t, contents) || t != tag) {
      *this = save;
      return false;
    }
    return true;
  }
  // The same, handing out the whole encoding (identifier and length included).
  [[nodiscard]] bool ReadElement(uint8_t tag, Reader* whole) {
    Reader save = *this;
    uint8_t t;
    if (!ReadAny(&t, nullptr, whole) || t != tag) {
      *this = save;
      return false;
    }
    return true;
  }
  // Takes the element if the next one has this identifier (*present true);
  // succeeds without reading anything when the next element has another
  // identifier or nothing is left (*present false). Fails on unreadable input.
  [[nodiscard]] bool ReadOptional(uint8_t tag, Reader* contents, bool* present) {
    *present = false;
    if (empty()) return true;
    uint8_t t;
    if (!PeekTag(&t)) return false;
    if (t != tag) return true;
    *present = true;
    return Read(tag, contents);
  }
  [[nodiscard]] bool Skip(uint8_t tag) {
    Reader ignored;
    return Read(tag, &ignored);
  }
  [[nodiscard]] bool SkipAny() { return ReadAny(nullptr, nullptr); }

  // A DER INTEGER that is not negative; *magnitude gets its value octets without
  // the sign octet (one 0x00 octet for zero). Strict: minimal encoding (no 00
  // before an octet below 0x80, no FF before one above), no negative value.
  [[nodiscard]] bool ReadUnsigned(Reader* magnitude) {
    Reader save = *this, v;
    if (!Read(kInteger, &v) || v.empty() || (v.p_[0] & 0x80) != 0 ||
        (strict_ && v.n_ > 1 && v.p_[0] == 0x00 && (v.p_[1] & 0x80) == 0)) {
      *this = save;
      return false;
    }
    if (v.n_ > 1 && v.p_[0] == 0x00) v.Advance(1);
    *magnitude = v;
    return true;
  }
  // A non-negative INTEGER of at most 64 bits.
  [[nodiscard]] bool ReadUint64(uint64_t* value) {
    Reader save = *this, m;
    if (!ReadUnsigned(&m) || m.n_ > 8) {
      *this = save;
      return false;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < m.n_; ++i) v = (v << 8) | m.p_[i];
    *value = v;
    return true;
  }
  // The contents of an OBJECT IDENTIFIER (not empty, last octet without the
  // continuation bit).
  [[nodiscard]] bool ReadOid(Reader* contents) {
    Reader save = *this, v;
    if (!Read(kOid, &v) || v.empty() || (v.p_[v.n_ - 1] & 0x80) != 0) {
      *this = save;
      return false;
    }
    *contents = v;
    return true;
  }
  // A BOOLEAN: strict readers take only 00 and FF; lenient ones any non-zero
  // octet as true.
  [[nodiscard]] bool ReadBool(bool* value) {
    Reader save = *this, v;
    if (!Read(kBoolean, &v) || v.n_ != 1 || (strict_ && v.p_[0] != 0x00 && v.p_[0] != 0xFF)) {
      *this = save;
      return false;
    }
    *value = v.p_[0] != 0;
    return true;
  }
  // A BIT STRING without unused bits; *bits gets the octets after the count.
  [[nodiscard]] bool ReadBitStringOctets(Reader* bits) {
    Reader save = *this, v;
    if (!Read(kBitString, &v) || v.empty() || v.p_[0] != 0) {
      *this = save;
      return false;
    }
    v.Advance(1);
    *bits = v;
    return true;
  }
  // n raw octets.
  [[nodiscard]] bool ReadBytes(size_t n, Reader* out) {
    if (n > n_) return false;
    *out = Child(p_, n);
    Advance(n);
    return true;
  }
  [[nodiscard]] bool ReadByte(uint8_t* b) {
    if (n_ == 0) return false;
    *b = p_[0];
    Advance(1);
    return true;
  }

 private:
  Reader Child(const Byte* p, size_t n) const {
    Reader r(p, n);
    r.strict_ = strict_;
    return r;
  }
  void Advance(size_t k) {
    p_ += k;
    n_ -= k;
    if (n_ == 0) p_ = nullptr;
  }

  const Byte* p_ = nullptr;
  size_t n_ = 0;
  bool strict_ = true;
};

// Appends DER to a byte vector (std::vector<Byte> or one with a wiping allocator).
template <class Vec>
class BasicWriter {
 public:
  explicit BasicWriter(Vec* out) : out_(out) {}

  // Opens a constructed element; pass the mark to Close.
  size_t Open(uint8_t tag) {
    if (deferred_) ok_ = false;
    out_->push_back(tag);
    out_->push_back(0);  // room for the short form; Close widens it when needed
    return out_->size();
  }
  // Closes the element opened at mark: writes its length in the shortest form.
  [[nodiscard]] bool Close(size_t mark) {
    if (mark < 2 || mark > out_->size()) return ok_ = false;
    const size_t n = out_->size() - mark + deferred_;
    const size_t size = LengthSize(n);
    if (static_cast<uint64_t>(n) > kMaxContentLength) return ok_ = false;
    Byte len[5];
    PutLength(n, len);
    if (size > 1) out_->insert(out_->begin() + static_cast<std::ptrdiff_t>(mark), size - 1, Byte{0});
    std::memcpy(out_->data() + mark - 1, len, size);
    return ok_;
  }
  // A primitive (or ready-made constructed) element around these content octets.
  void Add(uint8_t tag, const Byte* contents, size_t n) {
    if (AddHeader(tag, n) && n) out_->insert(out_->end(), contents, contents + n);
  }
  void Add(uint8_t tag, const Reader& contents) { Add(tag, contents.data(), contents.size()); }
  // Octets that already are complete encodings.
  void AddRaw(const Byte* p, size_t n) {
    if (deferred_) ok_ = false;
    if (n) out_->insert(out_->end(), p, p + n);
  }
  void AddRaw(const Reader& r) { AddRaw(r.data(), r.size()); }
  // An unsigned INTEGER from big-endian magnitude octets: leading zeros are
  // dropped and a sign octet is added where the top bit is set; an empty or
  // all-zero magnitude is the INTEGER 0.
  void AddUnsigned(const Byte* magnitude, size_t n) {
    while (n > 0 && magnitude[0] == 0) ++magnitude, --n;
    const size_t content = n == 0 ? 1 : n + ((magnitude[0] & 0x80) ? 1 : 0);
    Byte header[6];
    const size_t h = PutHeader(kInteger, content, header);
    if (h == 0 || deferred_) {
      ok_ = false;
      return;
    }
    out_->insert(out_->end(), header, header + h);
    if (content > n) out_->push_back(0);
    if (n) out_->insert(out_->end(), magnitude, magnitude + n);
  }
  void AddUint64(uint64_t v) {
    Byte b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<Byte>(v >> (56 - 8 * i));
    AddUnsigned(b, 8);
  }
  void AddOid(const Byte* contents, size_t n) { Add(kOid, contents, n); }
  template <size_t M>
  void AddOid(const Byte (&contents)[M]) {
    AddOid(contents, M);
  }
  void AddNull() { Add(kNull, nullptr, 0); }
  void AddBool(bool v) {
    const Byte b = v ? 0xFF : 0x00;
    Add(kBoolean, &b, 1);
  }
  // A BIT STRING without unused bits.
  void AddBitString(const Byte* p, size_t n) {
    const size_t mark = Open(kBitString);
    out_->push_back(0);
    AddRaw(p, n);
    if (!Close(mark)) ok_ = false;
  }

  // The header of a last, primitive element whose n content octets the caller
  // places right after the writer's bytes, so that a large payload is written
  // once, where it belongs, instead of through the vector. Every element still
  // open counts the n octets; only Close may follow.
  void AddDeferred(uint8_t tag, size_t n) {
    if (AddHeader(tag, n)) deferred_ = n;
  }
  // Octets announced by AddDeferred (0 when none).
  size_t deferred() const { return deferred_; }

  // False once any step had no encoding (contents of 4 GiB or more, a bad mark,
  // an element added after deferred contents).
  bool ok() const { return ok_; }
  Vec& bytes() { return *out_; }

 private:
  // Identifier and length of an element of n content octets; false (and not ok)
  // when n has no form or deferred contents were announced.
  bool AddHeader(uint8_t tag, size_t n) {
    Byte header[6];
    const size_t h = PutHeader(tag, n, header);
    if (h == 0 || deferred_) return ok_ = false;
    out_->insert(out_->end(), header, header + h);
    return true;
  }

  Vec* out_;
  bool ok_ = true;
  size_t deferred_ = 0;
};

using Writer = BasicWriter<std::vector<Byte>>;

}  // namespace der
