// The module's state: slots (one per key found), their tokens and objects, and
// the sessions. One lock guards all of it (CKF_OS_LOCKING_OK); see module.cpp.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/oids.h"
#include "pkcs11/core_bridge.h"
#include "pkcs11/cryptoki.h"
#include "ruveduraz-pkcs11.h"

namespace p11 {

// CKA_EC_PARAMS of SM2 keys: the DER of the SM2 curve's OID.
inline constexpr auto kSm2Params = oid::Element(oid::kSm2Curve);
static_assert(kSm2Params.size() == RUV_SM2_EC_PARAMS_LEN, "the installed header names the same OID");

using bridge::Bytes;

// One object of a token. Its attributes are kept encoded as PKCS#11 returns them.
struct Object {
  CK_OBJECT_CLASS cls = CKO_DATA;
  bool isPrivate = false;   // visible only while the user is logged in
  bool sm2 = false;         // keys and certificates of an SM2 container
  std::string container;    // keys and certificates
  bool signHalf = true;
  std::string file;         // data objects: read when CKA_VALUE is asked for
  bool secretValue = false; // a data object whose value is never handed out
  std::map<CK_ATTRIBUTE_TYPE, Bytes> attrs;
  std::vector<CK_ATTRIBUTE_TYPE> sensitive;  // present but never readable
};

// The objects of one token, from its containers and files.
std::vector<std::pair<std::string, Object>> BuildObjects(const std::vector<bridge::Container>& containers,
                                                         const std::vector<bridge::FileEntry>& files);

// Attribute encodings.
Bytes Ulong(CK_ULONG v);
Bytes Bool(bool v);
Bytes Text(const std::string& s);

// Whether the object matches a search template (vendorSm2: the template asked for
// the vendor key type of SM2, which SM2 keys answer).
bool Matches(const Object& o, const CK_ATTRIBUTE* tmpl, CK_ULONG n);

// Fills a caller's template from the object's attributes; `value` supplies CKA_VALUE
// of a data object on demand. vendorSm2: CKA_KEY_TYPE of SM2 keys reads as RUV_CKK_SM2.
CK_RV ReadAttributes(const Object& o, CK_ATTRIBUTE* tmpl, CK_ULONG n, bool vendorSm2, const Bytes* lazyValue);

// A PIN from the caller: its bytes (a NUL inside is refused by the caller).
bridge::Secret PinBytes(const CK_UTF8CHAR* p, CK_ULONG n);

// The fixed, blank-padded text fields of the info records; UTF-8 is cut at a
// character boundary.
void PadText(CK_UTF8CHAR* field, size_t size, const std::string& text);

}  // namespace p11
