// The subject-list encoder on arbitrary texts (attribute list, NUL, string-type
// list): whatever it accepts is one DER Name of at most 100 RDNs, each a SET of one
// SEQUENCE { OID, string of the four types }, read back strictly; the record form
// keeps to its capacity.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/der.h"
#include "cert/certreq.h"
#include "razuze.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string attrs = input.substr(0, nul);
  const std::string codes = nul == std::string::npos ? std::string() : input.substr(nul + 1).c_str();

  std::vector<unsigned char> name;
  const int32_t rc = EncodeSubjectName(attrs.c_str(), codes.c_str(), name);
  if (rc != 0) {
    if (rc != PKI_ERR_BAD_ARGUMENT || !name.empty()) __builtin_trap();
    return 0;
  }
  der::Reader in(name), seq;
  if (!in.Read(der::kSequence, &seq) || !in.empty()) __builtin_trap();
  size_t rdns = 0;
  while (!seq.empty()) {
    der::Reader set, atv, oid, value;
    uint8_t tag = 0;
    if (!seq.Read(der::kSet, &set) || !set.Read(der::kSequence, &atv) || !set.empty() || !atv.ReadOid(&oid) ||
        !atv.ReadAny(&tag, &value) || !atv.empty() || value.empty())
      __builtin_trap();
    if (tag != der::kUtf8String && tag != der::kBmpString && tag != der::kPrintableString && tag != der::kIa5String)
      __builtin_trap();
    if (tag == der::kBmpString && value.size() % 2 != 0) __builtin_trap();
    ++rdns;
  }
  if (rdns > kSubjectMaxEntries) __builtin_trap();

  // The record form: the exact size is accepted, one byte less refused untouched.
  std::vector<unsigned char>* exact = new std::vector<unsigned char>(name.size());
  PKI_DATA out = {static_cast<int32_t>(exact->size()), exact->data()};
  if (SubjectIssuerASN1Encode_new(attrs.c_str(), codes.c_str(), &out) != 0 || *exact != name) __builtin_trap();
  delete exact;
  std::vector<unsigned char> small(name.size() - 1, 0xEE);
  PKI_DATA s = {static_cast<int32_t>(small.size()), small.data()};
  if (SubjectIssuerASN1Encode_new(attrs.c_str(), codes.c_str(), &s) != PKI_ERR_BAD_ARGUMENT) __builtin_trap();
  for (unsigned char b : small)
    if (b != 0xEE) __builtin_trap();
  return 0;
}
