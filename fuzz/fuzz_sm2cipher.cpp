// The SM2Cipher reader on arbitrary bytes. It takes DER only, so whatever it takes
// the writer must give back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "envelope/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<unsigned char> copy(data, data + size);
  ECCCIPHERBLOB_FIXED blob;
  if (!ReadSm2Cipher(copy.empty() ? nullptr : copy.data(), size, &blob)) {
    if (blob.CipherLen != 0) __builtin_trap();
    return 0;
  }
  if (blob.CipherLen == 0 || blob.CipherLen > sizeof blob.Cipher) __builtin_trap();
  std::vector<unsigned char> room(ECCCIPHERBLOB_HEADER_LEN + blob.CipherLen);
  std::memcpy(room.data(), &blob, ECCCIPHERBLOB_HEADER_LEN);
  std::vector<unsigned char> again;
  der::Writer w(&again);
  WriteSm2Cipher(*reinterpret_cast<const ECCCIPHERBLOB*>(room.data()), blob.Cipher, blob.CipherLen, w);
  if (!w.ok() || again != copy) __builtin_trap();
  return 0;
}
