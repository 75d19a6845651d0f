// The CRL reader on arbitrary bytes: pkiGetCRLInfo never writes past the capacity
// it is given (an exact-size heap buffer of the needed length, and one byte less),
// and what it writes is the reader's serials, each inside the input, each of 1 to
// 50 octets, each followed by '+'.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cert/certreq.h"
#include "razuze.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  std::vector<unsigned char> crl(data, data + size);
  std::vector<std::vector<unsigned char>> serials;
  const int32_t rc = ReadCrlSerials(crl, serials);
  if (rc != 0 && rc != PKI_ERR_BAD_ARGUMENT) __builtin_trap();
  size_t total = 0;
  for (const auto& s : serials) {
    if (s.empty() || s.size() > kCrlSerialMax) __builtin_trap();
    total += s.size() + 1;
  }
  if (total > size) __builtin_trap();

  // The size query bounds the output.
  PKI_DATA q = {0, nullptr};
  if (pkiGetCRLInfo(0, 0, static_cast<int32_t>(size), crl.data(), &q) != 0 || q.length != static_cast<int32_t>(size))
    __builtin_trap();
  if (rc != 0) {
    std::vector<unsigned char> out(size, 0);
    PKI_DATA o = {static_cast<int32_t>(size), out.data()};
    if (pkiGetCRLInfo(0, 0, static_cast<int32_t>(size), crl.data(), &o) != rc) __builtin_trap();
    return 0;
  }
  // Exactly the bytes it needs: accepted, and every byte as the reader says.
  std::vector<unsigned char>* exact = new std::vector<unsigned char>(total ? total : 1, 0xEE);
  PKI_DATA o = {static_cast<int32_t>(exact->size()), exact->data()};
  if (pkiGetCRLInfo(0, 0, static_cast<int32_t>(size), crl.data(), &o) != 0) __builtin_trap();
  if (o.length != (total ? static_cast<int32_t>(total - 1) : 0)) __builtin_trap();
  size_t pos = 0;
  for (const auto& s : serials) {
    if (std::memcmp(exact->data() + pos, s.data(), s.size()) != 0 || (*exact)[pos + s.size()] != '+') __builtin_trap();
    pos += s.size() + 1;
  }
  delete exact;
  // One byte less is refused without a write.
  if (total > 1) {
    std::vector<unsigned char> small(total - 1, 0xEE);
    PKI_DATA s = {static_cast<int32_t>(small.size()), small.data()};
    if (pkiGetCRLInfo(0, 0, static_cast<int32_t>(size), crl.data(), &s) != PKI_ERR_BAD_ARGUMENT) __builtin_trap();
    for (unsigned char b : small)
      if (b != 0xEE) __builtin_trap();
  }
  return 0;
}
