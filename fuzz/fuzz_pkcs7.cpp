// CPKCS7_SignedData::Parse on arbitrary bytes; what parses is read through the
// accessors and encoded again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "codec/pkcs7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<unsigned char> copy(data, data + size);
  PKI_DATA message = {static_cast<int32_t>(size), copy.empty() ? nullptr : copy.data()};
  CPKCS7_SignedData p7(&message);
  if (p7.Parse() != 0) return 0;
  p7.IsSignedData();
  for (int32_t i = 0; i < p7.GetSignerNumber(); ++i) {
    PKI_DATA sig, serial, issuer;
    if (!p7.GetSignature(i, &sig) || !p7.GetSerialContent(i, &serial) || !p7.GetIssuerContent(i, &issuer)) {
      __builtin_trap();
    }
    p7.GetDigestAlgorithm(i);
    p7.GetEncryptionAlgorithm(i);
  }
  if (p7.GetSignerNumber() < 1) return 0;

  // Signer 0 written again as a message of our own, then read back.
  CPKCS7_SignedData out;
  PKI_DATA sig;
  p7.GetSignature(0, &sig);
  out.SetSignature(&sig);
  out.SetContent(&p7.m_Data);
  out.SetCertificate(&p7.m_Certificate);
  out.SetIssuer(&p7.m_Issuer[0]);
  out.SetSerialNumber(&p7.m_SerialNumber[0]);
  const int32_t digest = p7.GetDigestAlgorithm(0);
  const int32_t key = p7.GetEncryptionAlgorithm(0);
  if (out.SetDigestAlgorithm(digest == kP7DigestSm3Alt || digest == kP7DigestSha256Rsa ? kP7DigestSm3 : digest) != 0 ||
      out.SetEncryptionAlgorithm(key) != 0 || out.EncodeContentInfo() != 0) {
    return 0;
  }
  CPKCS7_SignedData back(&out.m_Der);
  if (back.Parse() != 0 || back.GetSignerNumber() != 1) __builtin_trap();
  return 0;
}
