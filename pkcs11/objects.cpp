// The objects a token shows: per container the certificates, public and private
// keys (linked by one CKA_ID, labelled with the container's name), and the
// application's files as read-only data objects.
#include <cstring>

#include "pkcs11/state.h"

namespace p11 {

namespace {

// The file prefixes of the library's label types.
const char* const kFilePrefixes[] = {"LBL_CONFIG_", "LBL_CERT_", "LBL_KEY_", "LBL_OTHER_"};
// Has to stay equal to its entry in kFilePrefixes: BuildObjects strips the label with the array
// but decides on secrecy with this string.
const char kKeyFilePrefix[] = "LBL_KEY_";

// Wraps v as a DER OCTET STRING: tag, length, content. Lengths below 0x80 take one byte, longer
// ones 0x81 and a byte, which covers content up to 255 bytes. A 65-byte point becomes 04 41 and
// then the point.
Bytes OctetString(const Bytes& v) {
  Bytes out;
  out.push_back(0x04);
  if (v.size() < 0x80) {
    out.push_back(static_cast<unsigned char>(v.size()));
  } else {
    out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(v.size()));
  }
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

// isPrivate is kept twice, as a field for the module and as CKA_PRIVATE for callers; setting both
// here keeps them in agreement.
void Common(Object& o, CK_OBJECT_CLASS cls, bool isPrivate, const std::string& label) {
  o.cls = cls;
  o.isPrivate = isPrivate;
  o.attrs[CKA_CLASS] = Ulong(cls);
  o.attrs[CKA_TOKEN] = Bool(true);
  o.attrs[CKA_PRIVATE] = Bool(isPrivate);
  o.attrs[CKA_MODIFIABLE] = Bool(false);
  o.attrs[CKA_COPYABLE] = Bool(false);
  o.attrs[CKA_DESTROYABLE] = Bool(false);
  o.attrs[CKA_LABEL] = Text(label);
}

// Fills what both halves of a pair share. Taking CKA_ID from the public half for either object is
// what lets a caller go from a public key or certificate to its private key.
void KeyCommon(Object& o, const bridge::Container& c, const bridge::KeyHalf& h, bool sign, const Bytes& subject) {
  o.sm2 = c.sm2;
  o.container = c.name;
  o.signHalf = sign;
  o.attrs[CKA_KEY_TYPE] = Ulong(c.sm2 ? CKK_EC : CKK_RSA);
  o.attrs[CKA_ID] = h.pub.id;
  o.attrs[CKA_SUBJECT] = subject;
  o.attrs[CKA_DERIVE] = Bool(false);
  o.attrs[CKA_LOCAL] = Bool(false);
  o.attrs[CKA_KEY_GEN_MECHANISM] = Ulong(CK_UNAVAILABLE_INFORMATION);
  o.attrs[CKA_PUBLIC_KEY_INFO] = h.pub.spki;
  if (c.sm2) {
    o.attrs[CKA_EC_PARAMS] = Bytes(kSm2Params.begin(), kSm2Params.end());
  } else {
    o.attrs[CKA_MODULUS] = h.pub.modulus;
    o.attrs[CKA_PUBLIC_EXPONENT] = h.pub.exponent;
  }
}

}  // namespace

// The value keeps the process's own size and byte order, because callers read and compare it as a
// CK_ULONG in memory.
Bytes Ulong(CK_ULONG v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}
Bytes Bool(bool v) { return Bytes(1, v ? CK_TRUE : CK_FALSE); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each object is paired with a string key. The "c|" and "f|" prefixes keep containers and files
// apart, and the half and kind at the end separate the objects of one container, as in
// "c|name|sign|cert".
std::vector<std::pair<std::string, Object>> BuildObjects(const std::vector<bridge::Container>& containers,
                                                         const std::vector<bridge::FileEntry>& files) {
  std::vector<std::pair<std::string, Object>> out;
  for (const bridge::Container& c : containers) {
    for (int half = 0; half < 2; ++half) {
      const bool sign = half == 0;
      const bridge::KeyHalf& h = sign ? c.sign : c.enc;
      const std::string id = "c|" + c.name + (sign ? "|sign|" : "|enc|");
      bridge::CertFields fields;
      // A certificate that cannot be parsed yields no certificate object, but the keys of that
      // half are still listed.
      const bool cert = !h.cert.empty() && bridge::ReadCertFields(h.cert, fields);
      if (cert) {
        Object o;
        Common(o, CKO_CERTIFICATE, false, c.name);
        o.sm2 = c.sm2;
        o.container = c.name;
        o.signHalf = sign;
        o.attrs[CKA_CERTIFICATE_TYPE] = Ulong(CKC_X_509);
        o.attrs[CKA_TRUSTED] = Bool(false);
        o.attrs[CKA_CERTIFICATE_CATEGORY] = Ulong(1);  // the token user's own
        // Without a key pair there is no ID to link to, so the attribute is present but empty.
        o.attrs[CKA_ID] = h.present ? h.pub.id : Bytes();
        o.attrs[CKA_SUBJECT] = fields.subject;
        o.attrs[CKA_ISSUER] = fields.issuer;
        o.attrs[CKA_SERIAL_NUMBER] = fields.serial;
        o.attrs[CKA_VALUE] = h.cert;
        out.emplace_back(id + "cert", std::move(o));
      }
      // Tested only after the certificate is added, so a certificate without a key pair still
      // shows.
      if (!h.present) continue;
      Object pub;
      Common(pub, CKO_PUBLIC_KEY, false, c.name);
      KeyCommon(pub, c, h, sign, fields.subject);
      pub.attrs[CKA_VERIFY] = Bool(sign);
      // Only the RSA encryption pair offers encryption; an SM2 public key of that half offers
      // neither this nor verification.
      pub.attrs[CKA_ENCRYPT] = Bool(!sign && !c.sm2);
      pub.attrs[CKA_VERIFY_RECOVER] = Bool(false);
      pub.attrs[CKA_WRAP] = Bool(false);
      pub.attrs[CKA_TRUSTED] = Bool(false);
      if (c.sm2) {
        // PKCS#11 wants the point DER-encoded, not as bare bytes.
        pub.attrs[CKA_EC_POINT] = OctetString(h.pub.point);
      } else {
        pub.attrs[CKA_MODULUS_BITS] = Ulong(h.pub.bits);
      }
      out.emplace_back(id + "pub", std::move(pub));

      Object priv;
      Common(priv, CKO_PRIVATE_KEY, true, c.name);
      KeyCommon(priv, c, h, sign, fields.subject);
      // A key signs with the signature pair only; its interface decrypts nothing
      // for the caller (an encryption pair only imports session keys).
      priv.attrs[CKA_SIGN] = Bool(sign);
      priv.attrs[CKA_DECRYPT] = Bool(false);
      priv.attrs[CKA_SIGN_RECOVER] = Bool(false);
      priv.attrs[CKA_UNWRAP] = Bool(false);
      priv.attrs[CKA_SENSITIVE] = Bool(true);
      priv.attrs[CKA_ALWAYS_SENSITIVE] = Bool(true);
      priv.attrs[CKA_EXTRACTABLE] = Bool(false);
      priv.attrs[CKA_NEVER_EXTRACTABLE] = Bool(true);
      priv.attrs[CKA_WRAP_WITH_TRUSTED] = Bool(false);
      priv.attrs[CKA_ALWAYS_AUTHENTICATE] = Bool(false);
      // These types are not in attrs. Listing them makes a read answer "sensitive" instead of "no
      // such attribute", while a search template naming one matches nothing.
      if (c.sm2)
        priv.sensitive = {CKA_VALUE};
      else
        priv.sensitive = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
                          CKA_COEFFICIENT};
      out.emplace_back(id + "priv", std::move(priv));
    }
  }
  for (const bridge::FileEntry& f : files) {
    std::string label = f.name, app;
    for (const char* prefix : kFilePrefixes) {
      const size_t n = std::strlen(prefix);
      // "LBL_CERT_abc" gives label "abc" and application "LBL_CERT". A name that is just a prefix
      // keeps its whole name as label and an empty application.
      if (f.name.compare(0, n, prefix) == 0 && f.name.size() > n) {
        label = f.name.substr(n);
        app = std::string(prefix, n - 1);
        break;
      }
    }
    // Key objects hold private keys: listed for the logged-in user, never read out.
    const bool keyFile = f.name.compare(0, std::strlen(kKeyFilePrefix), kKeyFilePrefix) == 0;
    Object o;
    Common(o, CKO_DATA, keyFile, label);
    o.attrs[CKA_APPLICATION] = Text(app);
    o.attrs[CKA_OBJECT_ID] = Bytes();
    // The content is not loaded here, so CKA_VALUE is missing from attrs and a search by value
    // finds no data object.
    o.file = f.name;
    o.secretValue = keyFile;
    if (keyFile) o.sensitive = {CKA_VALUE};
    out.emplace_back("f|" + f.name, std::move(o));
  }
  return out;
}

// All entries must match, so an empty template matches every object. isPrivate is not consulted;
// hiding private objects from a search is left to the caller.
bool Matches(const Object& o, const CK_ATTRIBUTE* tmpl, CK_ULONG n) {
  for (CK_ULONG i = 0; i < n; ++i) {
    const CK_ATTRIBUTE& a = tmpl[i];
    const unsigned char* want = static_cast<const unsigned char*>(a.pValue);
    if (a.ulValueLen > 0 && !want) return false;
    // An SM2 key answers to both key types, though attrs holds only CKK_EC. A value of another
    // length falls through to the size comparison below and fails there.
    if (a.type == CKA_KEY_TYPE && o.sm2 && o.attrs.count(CKA_KEY_TYPE) && a.ulValueLen == sizeof(CK_ULONG)) {
      CK_ULONG t = 0;
      std::memcpy(&t, want, sizeof t);
      if (t == RUV_CKK_SM2 || t == CKK_EC) continue;
      return false;
    }
    auto it = o.attrs.find(a.type);
    if (it == o.attrs.end()) return false;
    // Comparing sizes first keeps memcmp inside both buffers.
    if (it->second.size() != a.ulValueLen) return false;
    if (a.ulValueLen && std::memcmp(it->second.data(), want, a.ulValueLen) != 0) return false;
  }
  return true;
}

// Every entry is processed even after an error, so the caller gets all the lengths that can be
// given; with several errors the last one is returned.
CK_RV ReadAttributes(const Object& o, CK_ATTRIBUTE* tmpl, CK_ULONG n, bool vendorSm2, const Bytes* lazyValue) {
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < n; ++i) {
    CK_ATTRIBUTE& a = tmpl[i];
    const Bytes* value = nullptr;
    // Declared outside the branch that fills it because value points to it until the copy below.
    Bytes vendorType;
    bool isSensitive = false;
    for (CK_ATTRIBUTE_TYPE s : o.sensitive) isSensitive = isSensitive || s == a.type;
    if (isSensitive) {
      a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_SENSITIVE;
      continue;
    }
    if (a.type == CKA_VALUE && o.cls == CKO_DATA) {
      // A null lazyValue means the content is withheld or was not supplied, and is reported as
      // sensitive further down.
      value = lazyValue;
    } else if (a.type == CKA_KEY_TYPE && o.sm2 && vendorSm2 && o.attrs.count(CKA_KEY_TYPE)) {
      vendorType = Ulong(RUV_CKK_SM2);
      value = &vendorType;
    } else {
      auto it = o.attrs.find(a.type);
      if (it != o.attrs.end()) value = &it->second;
    }
    if (!value) {
      a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = (a.type == CKA_VALUE && o.cls == CKO_DATA) ? CKR_ATTRIBUTE_SENSITIVE : CKR_ATTRIBUTE_TYPE_INVALID;
      continue;
    }
    // A null buffer is a size query: the caller allocates that length and calls again.
    if (!a.pValue) {
      a.ulValueLen = value->size();
    } else if (a.ulValueLen < value->size()) {
      a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_BUFFER_TOO_SMALL;
    } else {
      // An empty vector may have a null data pointer, which memcpy must not be given.
      if (!value->empty()) std::memcpy(a.pValue, value->data(), value->size());
      a.ulValueLen = value->size();
    }
  }
  return rv;
}

bridge::Secret PinBytes(const CK_UTF8CHAR* p, CK_ULONG n) { return bridge::Secret(p, p + n); }

// The field gets no terminating NUL. With size 4 and "abc" plus a two-byte character, n starts at
// 4, text[4] is a continuation byte, so n drops to 3 and the field reads "abc" and one blank.
void PadText(CK_UTF8CHAR* field, size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  size_t n = text.size() < size ? text.size() : size;
  // Never cut a UTF-8 sequence: step back over continuation bytes.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text.data(), n);
}

}  // namespace p11
