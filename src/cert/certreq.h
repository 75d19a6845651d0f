// Certificate requests, certificate checks and CRLs: the internals beside the
// exported pkiGenCertRequest, pkiCheckCert and pkiGetCRLInfo, for the tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "razuze.h"

class CCertParser;

// Limits of the subject encoder's lists.
constexpr size_t kSubjectMaxEntries = 100;
constexpr size_t kSubjectMaxEntryLength = 255;

// The DER Name of an attribute list and its parallel string-type list (see
// PKI_CERT_REQ_INFO in razuze.h). 0, or -140002 (name untouched) for a null
// list, more than 100 entries, an entry over 255 characters or without '=', an
// OID that cannot be encoded, or a value that does not convert from GBK.
int32_t EncodeSubjectName(const char* attributes, const char* codes, std::vector<unsigned char>& name);

// The same through PKI_DATA. out->value null: out->length = the estimate
// strlen(attributes) + strlen(codes) + 1024. Otherwise out->length is the
// capacity (-140002 when the Name would not fit, nothing written) and becomes
// the Name's length.
int32_t SubjectIssuerASN1Encode_new(const char* attributes, const char* codes, PKI_DATA* out);

// Minutes since 1970-01-01 00:00 UTC of a UTCTime (tag 0x17: YYMMDDHHMMSS..., years
// 50-99 are 19xx, 00-49 20xx) or GeneralizedTime (0x18: YYYYMMDDHHMMSS...) content;
// seconds are not read. False for any other tag or text that is not a time.
bool CertTimeMinutes(uint8_t tag, ruv::ByteView text, int64_t* minutes);

// 0 when nowMinutes lies within the parsed certificate's validity, both ends
// included to the minute; -140027 outside it; -140020 for an unreadable validity.
int32_t CheckCertValidity(const CCertParser& cert, int64_t nowMinutes);

// The current UTC time in minutes since 1970.
int64_t CurrentUtcMinutes();

// Whether a parsed CA certificate may issue certificates at nowMinutes: 0; -140029
// (PKI_ERR_ISSUER_EXPIRED) outside its validity; -140028 (PKI_ERR_ISSUER_NOT_CA)
// when it carries extensions but no basicConstraints with cA TRUE, a keyUsage
// without keyCertSign, or extensions that do not read as DER. Without extensions
// (version 1) it may.
int32_t IssuerMayIssue(const CCertParser& issuer, int64_t nowMinutes);

// The directory of the CA certificates, with its trailing separator.
std::string CaCertDirectory();

// The content octets of every revoked serial number of a DER CRL, in order.
// 0, or -140002 when the bytes are not one CRL or a serial exceeds 50 octets.
constexpr size_t kCrlSerialMax = 50;
int32_t ReadCrlSerials(ruv::ByteView crl, std::vector<std::vector<unsigned char>>& serials);
