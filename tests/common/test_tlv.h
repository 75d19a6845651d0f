// A DER writer of the tests' own, so that the bytes under test do not come from
// the code under test: identifier, the shortest length form, contents.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace testtlv {

using Bytes = std::vector<unsigned char>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Tlv(unsigned char id, const Bytes& body) {
  Bytes out{id};
  const size_t n = body.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    const int octets = n > 0xFFFFFF ? 4 : n > 0xFFFF ? 3 : n > 0xFF ? 2 : 1;
    out.push_back(static_cast<unsigned char>(0x80 + octets));
    for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
inline Bytes Set(std::initializer_list<Bytes> parts) { return Tlv(0x31, Cat(parts)); }

}  // namespace testtlv
