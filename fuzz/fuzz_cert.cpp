// CCertParser on arbitrary bytes: InputCert, Parse, GetXmlCerInfo, and the
// exported functions built on it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/x509cert.h"
#include "razuze.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact heap copy: a read past the certificate is a read past this buffer.
  std::vector<unsigned char> bytes(data, data + size);
  PKI_DATA cert = {static_cast<int32_t>(size), bytes.empty() ? nullptr : bytes.data()};

  CCertParser parser;
  if (parser.InputCert(&cert) == 0 && parser.Parse() == 0) {
    PKI_DATA q = {0, nullptr};
    if (parser.GetXmlCerInfo(&q) == 0 && q.length > 0) {
      std::vector<unsigned char> xml(static_cast<size_t>(q.length));
      PKI_DATA out = {q.length, xml.data()};
      if (parser.GetXmlCerInfo(&out) != 0 || out.length != q.length - 1 || xml[static_cast<size_t>(out.length)] != 0)
        __builtin_trap();
    }
    if (parser.m_SignValue.length < 0 || parser.m_PublicKeyInfo.length < 0) __builtin_trap();
  }

  unsigned char info[456];
  pkiGetCertInfo(0, 0, cert.length, cert.value, info);
  std::vector<unsigned char> part(1024);
  for (int32_t selector : {31, 32, 33}) {
    PKI_DATA out = {1024, part.data()};
    pkiGetCertInfoEx(0, 0, selector, cert.length, cert.value, &out);
    if (out.length < 0 || out.length > 1024) __builtin_trap();
  }
  PKI_DATA q = {0, nullptr};
  if (size > 0 && pkiGetXMLCertInfo(0, 0, cert.length, cert.value, &q) == 0) {
    std::vector<unsigned char> xml(static_cast<size_t>(q.length));
    PKI_DATA out = {q.length, xml.data()};
    if (pkiGetXMLCertInfo(0, 0, cert.length, cert.value, &out) != 0 || out.length != q.length) __builtin_trap();
  }
  return 0;
}
