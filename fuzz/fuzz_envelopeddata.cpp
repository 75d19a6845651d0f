// CPKCS7_EnvelopedData::Parse on arbitrary bytes: what parses is read through the
// accessors, whose views must lie inside the message.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/envelopeddata.h"

namespace {

void Inside(const der::Reader& r, const unsigned char* begin, size_t n) {
  if (r.empty()) return;
  if (r.data() < begin || r.data() + r.size() > begin + n) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<unsigned char> copy(data, data + size);
  const PKI_DATA message = {static_cast<int32_t>(size), copy.empty() ? nullptr : copy.data()};
  CPKCS7_EnvelopedData env(message);
  if (env.Parse() != 0 || !env.IsEnvelopedData()) return 0;
  if (env.GetRecipientCount() < 1) __builtin_trap();
  env.GetContentAlgorithm();
  for (int32_t i = 0; i < env.GetRecipientCount(); ++i) {
    der::Reader serial, key;
    if (!env.GetSerialContent(i, &serial) || !env.GetEncryptedKey(i, &key)) __builtin_trap();
    Inside(serial, copy.data(), size);
    Inside(key, copy.data(), size);
  }
  der::Reader none;
  if (env.GetSerialContent(env.GetRecipientCount(), &none)) __builtin_trap();
  Inside(env.GetEncryptedContent(), copy.data(), size);
  Inside(env.GetAlgParams(), copy.data(), size);
  return 0;
}
