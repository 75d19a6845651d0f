// Helpers of the certificate tests: a DER writer of its own (so that the bytes
// under test do not come from the code under test), exact-size heap copies for
// AddressSanitizer, the fixtures, and a reader of the library's XML form.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "razuze.h"
#include "test_env.h"
#include "test_hex.h"
#include "test_tlv.h"

namespace certtest {

using Bytes = std::vector<unsigned char>;

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

using testhex::Hex;

inline std::string LowerHex(const unsigned char* p, size_t n) { return testhex::ToHex(p, n, true); }
inline std::string LowerHex(const Bytes& b) { return LowerHex(b.data(), b.size()); }

using testtlv::Cat;
using testtlv::Seq;
using testtlv::Set;
using testtlv::Tlv;
inline Bytes Oid(const std::string& hex) { return Tlv(0x06, Hex(hex)); }

// OID contents of the attributes and algorithms the synthetic certificates use.
constexpr const char* kOidCountry = "550406";
constexpr const char* kOidOrg = "55040A";
constexpr const char* kOidCommonName = "550403";
constexpr const char* kOidSha256Rsa = "2A864886F70D01010B";
constexpr const char* kOidRsa = "2A864886F70D010101";

inline Bytes Atv(const char* oidHex, unsigned char stringType, const Bytes& value) {
  return Set({Seq({Oid(oidHex), Tlv(stringType, value)})});
}

// The parts of a synthetic certificate; every field can be replaced.
struct CertParts {
  Bytes version = Tlv(0xA0, Tlv(0x02, {0x02}));
  Bytes serial = Tlv(0x02, {0x01, 0x23});
  Bytes signature = Seq({Oid(kOidSha256Rsa), Tlv(0x05, {})});
  Bytes issuer = Seq({Atv(kOidCountry, 0x13, B("CN")), Atv(kOidCommonName, 0x13, B("Test CA"))});
  Bytes validity = Seq({Tlv(0x17, B("200102030405Z")), Tlv(0x17, B("300102030405Z"))});
  Bytes subject = Seq({Atv(kOidCountry, 0x13, B("CN")), Atv(kOidCommonName, 0x13, B("Test"))});
  Bytes spki = Seq({Seq({Oid(kOidRsa), Tlv(0x05, {})}), Tlv(0x03, Hex("003006020105020103"))});
  std::vector<Bytes> more;  // fields after the seventh: [1], [2], [3] ...
  Bytes outerAlg = Seq({Oid(kOidSha256Rsa), Tlv(0x05, {})});
  Bytes sigValue = Tlv(0x03, Hex("00A1A2A3A4"));

  Bytes Tbs() const {
    Bytes body = Cat({version, serial, signature, issuer, validity, subject, spki});
    for (const Bytes& m : more) body.insert(body.end(), m.begin(), m.end());
    return Tlv(0x30, body);
  }
  Bytes Der() const { return Seq({Tbs(), outerAlg, sigValue}); }
};

inline Bytes Extensions(std::initializer_list<Bytes> items) { return Tlv(0xA3, Seq(items)); }
inline Bytes Extension(const std::string& oidHex, const Bytes& value, const Bytes& critical = {}) {
  return Seq({Oid(oidHex), critical, Tlv(0x04, value)});
}

// A heap copy of exactly the given bytes, so that a read past them is caught.
class Exact {
 public:
  explicit Exact(const Bytes& b) : buf_(new unsigned char[b.empty() ? 1 : b.size()]), size_(b.size()) {
    if (!b.empty()) std::memcpy(buf_.get(), b.data(), b.size());
    data_ = PKI_DATA{static_cast<int32_t>(size_), buf_.get()};
  }
  PKI_DATA* data() { return &data_; }
  const unsigned char* bytes() const { return buf_.get(); }
  unsigned char* bytes() { return buf_.get(); }
  int32_t size() const { return static_cast<int32_t>(size_); }

 private:
  std::unique_ptr<unsigned char[]> buf_;
  size_t size_;
  PKI_DATA data_;
};

// ---- Fixtures -----------------------------------------------------------------

inline std::string FixturePath(const std::string& name) { return std::string(RUV_FIXTURES_DIR) + "/" + name; }
inline Bytes Fixture(const std::string& name) { return B(ruvtest::ReadFile(FixturePath(name))); }

// ---- The library's XML form -------------------------------------------------------
// Elements hold an optional text followed by child elements; no attributes, no
// escaping: exactly what the parser writes.
struct XmlNode {
  std::string name;
  std::string text;
  std::vector<XmlNode> children;

  const XmlNode* Find(const std::string& n) const {
    for (const auto& c : children)
      if (c.name == n) return &c;
    return nullptr;
  }
};

// Reads one element at pos; false when the text is not of that form.
inline bool ReadXmlElement(const std::string& s, size_t& pos, XmlNode& out) {
  if (pos >= s.size() || s[pos] != '<' || (pos + 1 < s.size() && s[pos + 1] == '/')) return false;
  const size_t close = s.find('>', pos);
  if (close == std::string::npos) return false;
  out.name = s.substr(pos + 1, close - pos - 1);
  pos = close + 1;
  const size_t lt = s.find('<', pos);
  if (lt == std::string::npos) return false;
  out.text = s.substr(pos, lt - pos);
  pos = lt;
  while (pos + 1 < s.size() && s[pos + 1] != '/') {
    XmlNode child;
    if (!ReadXmlElement(s, pos, child)) return false;
    out.children.push_back(std::move(child));
  }
  const std::string end = "</" + out.name + ">";
  if (s.compare(pos, end.size(), end) != 0) return false;
  pos += end.size();
  return true;
}

inline bool ParseXml(const std::string& s, XmlNode& root) {
  size_t pos = 0;
  return ReadXmlElement(s, pos, root) && pos == s.size();
}

// (element name, text) of the children of an element.
inline std::vector<std::pair<std::string, std::string>> Pairs(const XmlNode* node) {
  std::vector<std::pair<std::string, std::string>> out;
  if (node)
    for (const auto& c : node->children) out.emplace_back(c.name, c.text);
  return out;
}

}  // namespace certtest
