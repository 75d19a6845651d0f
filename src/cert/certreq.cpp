// PKCS#10 certificate requests for a container's key pair: the subject Name from
// the caller's attribute and string-type lists, the public key and the signature
// from the key.
#include "cert/certreq.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "codec/asn1.h"
#include "common/der.h"
#include "common/oids.h"
#include "base/call.h"
#include "base/log.h"
#include "platform/platform.h"
#include "sign/sign.h"
#include "codec/pubkey.h"
#include "storage/keys.h"

// The request-info record crosses the boundary by value: its layout is the interface.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PKI_CERT_REQ_INFO) == 20 && offsetof(PKI_CERT_REQ_INFO, codeInfo) == 8 &&
                  offsetof(PKI_CERT_REQ_INFO, reserved) == 16,
              "PKI_CERT_REQ_INFO is five 32-bit members on Win32");
#endif

namespace {

// A comma starts a new entry only before one of these; any other comma is part of a value.
const char* const kEntryPrefixes[] = {"2.5.4", "1.2.840.113549.1.", "1.3.6.1.5.5.7.9", "0.9.2342.19200300.100.1."};

// String-type codes.
constexpr char kCodeUtf8 = '0';
constexpr char kCodeBmp = '1';
constexpr char kCodePrintable = '2';
constexpr char kCodeIa5 = '3';

constexpr size_t kLabelMax = 255;
constexpr size_t kPasswordMax = 30;
// Room of the key's answers and the margin of the size query.
constexpr int32_t kKeyAnswerRoom = 4096;

bool StartsEntry(const char* p) {
  for (const char* prefix : kEntryPrefixes)
    if (std::strncmp(p, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

struct Entry {
  std::string key;    // before the first '='
  std::string value;  // after it
};

// Splits a list by the comma rule. False for too many or too long entries, or an
// entry without '='.
bool SplitList(const char* text, std::vector<Entry>& entries) {
  entries.clear();
  if (*text == '\0') return true;
  std::string current;
  auto finish = [&]() -> bool {
    const size_t eq = current.find('=');
    if (eq == std::string::npos || current.size() > kSubjectMaxEntryLength || entries.size() >= kSubjectMaxEntries)
      return false;
    entries.push_back(Entry{current.substr(0, eq), current.substr(eq + 1)});
    current.clear();
    return true;
  };
  for (const char* p = text; *p; ++p) {
    if (*p == ',' && StartsEntry(p + 1)) {
      if (!finish()) return false;
      continue;
    }
    current += *p;
    if (current.size() > kSubjectMaxEntryLength) return false;
  }
  return finish();
}

// The string of one attribute value; false when the text does not convert.
bool EncodeValue(char code, const std::string& value, uint8_t* tag, std::string& octets) {
  switch (code) {
    case kCodeUtf8:
      *tag = der::kUtf8String;
      return plat::GbkToUtf8(value, octets);
    case kCodeBmp: {
      *tag = der::kBmpString;
      std::u16string wide;
      if (!plat::GbkToUtf16(value, wide)) return false;
      octets.clear();
      for (char16_t c : wide) {
        if (c >= 0xD800 && c <= 0xDFFF) return false;  // UCS-2 has no surrogates
        octets += static_cast<char>(c >> 8);
        octets += static_cast<char>(c & 0xFF);
      }
      return true;
    }
    case kCodePrintable:
      *tag = der::kPrintableString;
      octets = value;
      return true;
    default:
      *tag = der::kIa5String;
      octets = value;
      return true;
  }
}

bool Included(char code, const std::string& value) {
  return !value.empty() && value != "null" && code >= kCodeUtf8 && code <= kCodeIa5;
}

// Signature algorithms of requests, by key algorithm and digest code.
struct RequestAlgorithm {
  bool sm2;
  int32_t digest;
  oid::Ref oid;
};
const RequestAlgorithm kRequestAlgorithms[] = {
    {false, kDigestSm3, oid::Of(oid::kRsaWithSm3)},
    {false, kDigestSha1, oid::Of(oid::kSha1WithRsa)},
    {false, kDigestSha256, oid::Of(oid::kSha256WithRsa)},
    {true, kDigestSm3, oid::Of(oid::kSm2WithSm3)},
    {true, kDigestSha1, oid::Of(oid::kSm2WithSha1)},
    {true, kDigestSha256, oid::Of(oid::kSm2WithSha256)},
};

const RequestAlgorithm* FindRequestAlgorithm(bool sm2, int32_t digest) {
  for (const RequestAlgorithm& a : kRequestAlgorithms)
    if (a.sm2 == sm2 && a.digest == digest) return &a;
  return nullptr;
}

int32_t GenCertRequest(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const PKI_CERT_REQ_INFO& info, const char* i_passwd,
                       int32_t i_digestAlgo, const char* i_keylabel, PKI_DATA* o_request) {
  // Its failure lines carry the step and the code only: "...==>step,ret=%d".
  const CallContext c("pkiGenCertRequest(生成请求)", i_hDev, i_hApp);
  if (!i_keylabel || std::strlen(i_keylabel) > kLabelMax || !i_passwd || std::strlen(i_passwd) > kPasswordMax ||
      !o_request)
    return PKI_ERR_BAD_ARGUMENT;
  std::vector<der::Byte> name;
  int32_t rc = EncodeSubjectName(info.nameInfo.str, info.codeInfo.str, name);
  if (rc != 0) return rc;
  if (!o_request->value) {
    o_request->length = static_cast<int32_t>(name.size()) + kKeyAnswerRoom;
    return 0;
  }

  std::vector<der::Byte> key(kKeyAnswerRoom);
  PKI_DATA pub = {kKeyAnswerRoom, key.data()};
  rc = GetPublicKey(i_hDev, i_hApp, i_keylabel, &pub);
  if (rc != 0) {
    c.FailStep("pkiGetPublicKey(获取公钥失败)", rc);
    return rc;
  }
  uint32_t keyAlgo = 0;
  GetPubKeyAlgorithm(&pub, &keyAlgo);
  if (keyAlgo != kPubKeyAlgRsa && keyAlgo != kPubKeyAlgSm2) return PKI_ERR_BAD_PUBKEY;
  const bool sm2 = keyAlgo == kPubKeyAlgSm2;
  const RequestAlgorithm* alg = FindRequestAlgorithm(sm2, i_digestAlgo);
  if (!alg) return static_cast<int32_t>(PKI_SAR_BAD_DIGEST_CODE);

  std::vector<der::Byte> tbs;
  der::Writer w(&tbs);
  const size_t body = w.Open(der::kSequence);
  w.AddUint64(0);
  w.AddRaw(name.data(), name.size());
  w.AddRaw(pub.value, static_cast<size_t>(pub.length));
  w.Add(der::kContext0, nullptr, 0);
  if (!w.Close(body) || !w.ok()) return PKI_ERR_CODEC;

  std::vector<der::Byte> sigBuf(kKeyAnswerRoom);
  PKI_DATA sig = {kKeyAnswerRoom, sigBuf.data()};
  rc = GetSignatureForX509(i_hDev, i_hApp, i_keylabel, i_passwd, i_digestAlgo, tbs, &sig);
  if (rc != 0) {
    c.FailStep("pkiGetSignature(获取签名值失败)", rc);
    CallContext::Dump("签名原文值：", tbs);
    return rc;
  }
  // RSA signatures leave the signing function least significant byte first.
  if (!sm2) std::reverse(sig.value, sig.value + sig.length);

  std::vector<der::Byte> request;
  der::Writer r(&request);
  const size_t outer = r.Open(der::kSequence);
  r.AddRaw(tbs.data(), tbs.size());
  const size_t algId = r.Open(der::kSequence);
  r.AddOid(alg->oid.octets, alg->oid.length);
  r.AddNull();
  if (!r.Close(algId)) return PKI_ERR_CODEC;
  r.AddBitString(sig.value, static_cast<size_t>(sig.length));
  if (!r.Close(outer) || !r.ok()) return PKI_ERR_CODEC;

  const int32_t needed = static_cast<int32_t>(request.size());
  if (o_request->length < needed) {
    o_request->length = needed;
    return PKI_ERR_BAD_ARGUMENT;
  }
  std::memcpy(o_request->value, request.data(), request.size());
  o_request->length = needed;
  return 0;
}

}  // namespace

int32_t EncodeSubjectName(const char* attributes, const char* codes, std::vector<unsigned char>& name) {
  if (!attributes || !codes) return PKI_ERR_BAD_ARGUMENT;
  std::vector<Entry> attrs, types;
  if (!SplitList(codes, types) || !SplitList(attributes, attrs)) return PKI_ERR_BAD_ARGUMENT;

  std::vector<der::Byte> out;
  der::Writer w(&out);
  const size_t seq = w.Open(der::kSequence);
  for (size_t i = 0; i < attrs.size(); ++i) {
    const Entry& a = attrs[i];
    der::Byte oid[kOidMaxEncoded];
    PKI_DATA oidOut = {0, oid};
    if (EncodeOID(&oidOut, static_cast<int32_t>(a.key.size()), a.key.c_str()) != 0) return PKI_ERR_BAD_ARGUMENT;
    const char code = i < types.size() && !types[i].value.empty() ? types[i].value[0] : '\0';
    if (!Included(code, a.value)) continue;
    uint8_t tag = 0;
    std::string octets;
    if (!EncodeValue(code, a.value, &tag, octets)) return PKI_ERR_BAD_ARGUMENT;
    const size_t set = w.Open(der::kSet);
    const size_t atv = w.Open(der::kSequence);
    w.AddOid(oid, static_cast<size_t>(oidOut.length));
    w.Add(tag, reinterpret_cast<const der::Byte*>(octets.data()), octets.size());
    if (!w.Close(atv) || !w.Close(set)) return PKI_ERR_BAD_ARGUMENT;
  }
  if (!w.Close(seq) || !w.ok()) return PKI_ERR_BAD_ARGUMENT;
  name.swap(out);
  return 0;
}

int32_t SubjectIssuerASN1Encode_new(const char* attributes, const char* codes, PKI_DATA* out) {
  if (!attributes || !codes || !out) return PKI_ERR_BAD_ARGUMENT;
  if (!out->value) {
    out->length = static_cast<int32_t>(std::strlen(attributes) + std::strlen(codes)) + 1024;
    return 0;
  }
  std::vector<unsigned char> name;
  const int32_t rc = EncodeSubjectName(attributes, codes, name);
  if (rc != 0) return rc;
  if (out->length < 0 || static_cast<size_t>(out->length) < name.size()) return PKI_ERR_BAD_ARGUMENT;
  std::memcpy(out->value, name.data(), name.size());
  out->length = static_cast<int32_t>(name.size());
  return 0;
}

RUVEDURAZ_API int32_t PKIAPI pkiGenCertRequest(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, PKI_CERT_REQ_INFO i_certReqInfo,
                                               const char* i_passwd, int32_t, int32_t i_digestAlgo,
                                               const char* i_keylabel, PKI_DATA* o_request) {
  return Guarded(
      [&] { return GenCertRequest(i_hDev, i_hApp, i_certReqInfo, i_passwd, i_digestAlgo, i_keylabel, o_request); });
}
