// The SM2Cipher reader on arbitrary bytes. It also takes coordinates written at a
// fixed width (a zero octet more than DER allows), so the writer need not give the
// input back byte for byte; what it writes must read back as the same blob, and
// writing that again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "envelope/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<unsigned char> copy(data, data + size);
  ECCCIPHERBLOB_FIXED blob;
  if (!ReadSm2Cipher(copy, &blob)) {
    if (blob.CipherLen != 0) __builtin_trap();
    return 0;
  }
  if (blob.CipherLen == 0 || blob.CipherLen > sizeof blob.Cipher) __builtin_trap();
  std::vector<unsigned char> room(ECCCIPHERBLOB_HEADER_LEN + blob.CipherLen);
  std::memcpy(room.data(), &blob, ECCCIPHERBLOB_HEADER_LEN);
  std::vector<unsigned char> again;
  der::Writer w(&again);
  WriteSm2Cipher(*reinterpret_cast<const ECCCIPHERBLOB*>(room.data()), {blob.Cipher, blob.CipherLen}, w);
  if (!w.ok()) __builtin_trap();
  ECCCIPHERBLOB_FIXED back;
  if (!ReadSm2Cipher(again, &back)) __builtin_trap();
  if (back.CipherLen != blob.CipherLen ||
      std::memcmp(&back, &blob, ECCCIPHERBLOB_HEADER_LEN + blob.CipherLen) != 0)
    __builtin_trap();
  std::memcpy(room.data(), &back, ECCCIPHERBLOB_HEADER_LEN);
  std::vector<unsigned char> third;
  der::Writer w2(&third);
  WriteSm2Cipher(*reinterpret_cast<const ECCCIPHERBLOB*>(room.data()), {back.Cipher, back.CipherLen}, w2);
  if (!w2.ok() || third != again) __builtin_trap();
  return 0;
}
