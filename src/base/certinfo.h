// Certificate information without token access: the named functions behind
// pkiGetCertInfo, pkiGetCertInfoEx, pkiGetXMLCertInfo and pkiAnalysisByOID (same
// arguments and results; the handles are only written into log lines).
#pragma once
#include <cstdint>

#include "common/bytes.h"
#include "razuze.h"

[[nodiscard]] int32_t GetCertInfo(ruv::ByteView cert, unsigned char* out);
[[nodiscard]] int32_t GetCertInfoEx(int32_t type, ruv::ByteView cert, PKI_DATA* out);
[[nodiscard]] int32_t GetXMLCertInfo(PKI_HANDLE hDev, PKI_HANDLE hApp, ruv::ByteView cert, PKI_DATA* out);
// The same XML without log lines or parser diagnostics (the PKCS#11 module's holder names).
[[nodiscard]] int32_t GetXMLCertInfoQuietly(ruv::ByteView cert, PKI_DATA* out);
[[nodiscard]] int32_t AnalysisByOID(const char* oid, const char* xml, unsigned char* out, int32_t* outLen);
