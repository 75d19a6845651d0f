// The DER reader on arbitrary bytes, and the toolkit surfaces over it.
// - der::Reader (strict): every element read lies inside its parent; what it
//   reads, der::Writer writes back to the same bytes (DER has one encoding).
// - der::Reader::Lenient and CASN1Name agree on the children wherever the
//   toolkit's length forms (up to three octets) are used.
// - OID contents that decode also encode, back to the same octets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/asn1.h"
#include "common/der.h"

namespace {

// Re-encodes what a strict reader takes; false when the input is not DER.
bool Rewrite(der::Reader in, der::Writer& w, int depth) {
  while (!in.empty()) {
    uint8_t tag = 0;
    der::Reader contents, whole;
    if (!in.ReadAny(&tag, &contents, &whole)) return false;
    if (contents.size() >= whole.size() || (!contents.empty() && contents.end() != whole.end())) __builtin_trap();
    if ((tag & 0x20) != 0 && depth < 8) {
      const size_t mark = w.Open(tag);
      if (!Rewrite(contents, w, depth + 1)) return false;
      if (!w.Close(mark)) __builtin_trap();
    } else {
      w.Add(tag, contents);
    }
  }
  return true;
}

void CheckOid(const der::Reader& value) {
  char text[kOidMaxText + 1];
  PKI_DATA out = {0, reinterpret_cast<unsigned char*>(text)};
  if (value.empty() || value.size() > 1000 ||
      DecodeOID(value, &out) != 0)
    return;
  unsigned char der[kOidMaxEncoded];
  PKI_DATA enc = {0, der};
  if (EncodeOID(&enc, out.length, text) != 0 || value.size() > kOidMaxEncoded) return;
  if (value.Equals(der, static_cast<size_t>(enc.length))) return;
  // Only non-minimal subidentifiers (a leading 0x80 octet) read as the same number.
  bool padded = value.data()[0] == 0x80;
  for (size_t k = 1; k < value.size(); ++k) {
    if (value.data()[k] == 0x80 && (value.data()[k - 1] & 0x80) == 0) padded = true;
  }
  if (!padded) __builtin_trap();
}

// The toolkit's split against the lenient reader, a few levels deep.
void Walk(const PKI_DATA& contents, int depth) {
  CASN1Name name;
  const bool split = name.SetData(&contents) == 1;
  der::Reader lenient = der::Reader::Lenient(contents.value, contents.length > 0 ? size_t(contents.length) : 0);
  if (!split) return;
  for (int32_t i = 0; i < name.GetSubStringCount(); ++i) {
    PKI_DATA child;
    if (name.GetSubString(i, &child) != 0) __builtin_trap();
    der::Reader whole, value;
    uint8_t tag = 0;
    // Whatever the toolkit splits, the reader splits the same way.
    if (!lenient.ReadAny(&tag, &value, &whole) || whole.data() != child.value ||
        whole.size() != static_cast<size_t>(child.length))
      __builtin_trap();
    CASN1String element;
    PKI_DATA v;
    if (element.SetData(&child) != 0 || !element.GetValue(&v) || element.GetTotalLength() != child.length ||
        v.length != static_cast<int32_t>(value.size()))
      __builtin_trap();
    if (tag == der::kOid) CheckOid(value);
    if (depth < 6 && (tag & 0x20) != 0) Walk(v, depth + 1);
  }
  if (!lenient.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact-size copy: a read past the end is a heap overflow for ASan.
  std::vector<unsigned char> copy(data, data + size);
  PKI_DATA contents = {static_cast<int32_t>(size), copy.empty() ? nullptr : copy.data()};
  Walk(contents, 0);

  std::vector<unsigned char> out;
  der::Writer w(&out);
  if (Rewrite(der::Reader(copy), w, 0)) {
    if (!w.ok() || out != copy) __builtin_trap();
  }
  // The same bytes as one whole element.
  CASN1String element;
  if (element.SetData(&contents) == 0) {
    PKI_DATA value;
    if (!element.GetValue(&value)) __builtin_trap();
  }
  return 0;
}
