// The readers of signature inputs that come from outside: the "执照公钥" XML text,
// DER SM2 signatures and RSA SubjectPublicKeyInfo.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sign/sign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Exact-size copies, so that a read past the input is caught.
  std::vector<char> text(data, data + size);
  const int32_t n = static_cast<int32_t>(size);
  for (const char* tag : {"PubKey", "sm2", "", "x"}) {
    int32_t len = -1;
    if (parseXML(text.data(), n, tag, nullptr, &len) == 0) {
      if (len < 0 || len > n) std::abort();
      std::vector<char> out(static_cast<size_t>(len) + 1, 0x5A);
      int32_t len2 = -1;
      if (parseXML(text.data(), n, tag, out.data(), &len2) != 0 || len2 != len) std::abort();
      if (out[static_cast<size_t>(len)] != 0x5A) std::abort();  // nothing written past the length
    }
  }

  std::vector<unsigned char> bytes(data, data + size);
  ECCSIGNATUREBLOB sig;
  if (DecodeSm2Signature(der::Reader(bytes), sig)) {
    // A signature that decodes encodes back to at most the maximum length, and that
    // encoding decodes to the same values.
    unsigned char der[kSm2DerSignatureMax];
    int32_t len = EncodeSm2Signature(sig, der);
    if (len <= 0 || len > kSm2DerSignatureMax) std::abort();
    ECCSIGNATUREBLOB again;
    if (!DecodeSm2Signature(der::Reader(der, static_cast<size_t>(len)), again) || std::memcmp(&sig, &again, sizeof sig) != 0) std::abort();
  }

  PKI_DATA info = {n, bytes.data()};
  RSAPUBLICKEYBLOB blob;
  RsaBlobFromPubKeyInfo(&info, blob);
  return 0;
}
