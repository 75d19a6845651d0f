// GetPublicKeyFromCert on arbitrary bytes, and the same bytes read as a
// SubjectPublicKeyInfo by GetPubKeyAlgorithm and PubKeyDecode.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/pubkey.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<unsigned char> copy(data, data + size);
  const unsigned char* cert = copy.empty() ? nullptr : copy.data();

  unsigned char blob[kPubKeyBlobQuerySize];
  PKI_DATA out = {static_cast<int32_t>(sizeof blob), blob};
  if (GetPublicKeyFromCert({cert, size}, &out) == 0) {
    if (out.length != static_cast<int32_t>(sizeof(ECCPUBLICKEYBLOB)) &&
        out.length != static_cast<int32_t>(sizeof(RSAPUBLICKEYBLOB))) {
      __builtin_trap();
    }
    // The blob written back as DER.
    unsigned char der[kRsaPubKeyInfoMaxLen];
    PKI_DATA info = {static_cast<int32_t>(sizeof der), der};
    if (out.length == static_cast<int32_t>(sizeof(ECCPUBLICKEYBLOB))) {
      ECCPUBLICKEYBLOB ecc;
      std::memcpy(&ecc, blob, sizeof ecc);
      SM2PublicKeyRef ref;
      EccBlobToRef(&ecc, &ref);
      if (EncodeSM2PubKeyInfo(&ref, &info) != 0 || info.length != kSm2PubKeyInfoLen) __builtin_trap();
    } else {
      RsaBlobToPubKeyInfo({blob, sizeof(RSAPUBLICKEYBLOB)}, &info);
    }
  }

  PKI_DATA spki = {static_cast<int32_t>(size), copy.empty() ? nullptr : copy.data()};
  uint32_t algo = 0;
  GetPubKeyAlgorithm(&spki, &algo);
  SM2PublicKeyRef ref;
  PubKeyDecode(&spki, &ref);
  return 0;
}
