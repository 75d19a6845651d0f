// The DER toolkit. See asn1.h for the contracts.
#include "codec/asn1.h"

#include <cstdio>
#include <cstring>

#include "common/der.h"
#include "platform/platform.h"

namespace {

void Diagnostic(const char* text) { plat::DebugOutput(text); }

// Reads the identifier and length octets at p, of which `avail` bytes may be
// read, with this model's limits on top of the shared length codec. Sets *type
// as soon as the identifier is read (as Parse reports it), then the content
// length and the header length. The contents must fit in `avail`.
bool ReadHeader(const unsigned char* p, size_t avail, int32_t* type, size_t* length, size_t* headerLen) {
  if (avail < 1) return false;
  const unsigned char id = p[0];
  if (id == 0x00) return false;
  // Tag number 31 opens the multi-octet form, which this model does not read;
  // 0x10 / 0x11 would alias the constructed SEQUENCE / SET types.
  if ((id & 0x1F) == 0x1F || id == 0x10 || id == 0x11) return false;
  *type = id == 0x30 ? int32_t{kAsn1Sequence} : id == 0x31 ? int32_t{kAsn1Set} : int32_t{id};
  if (avail < 2) return false;
  const unsigned char first = p[1];
  // Three length octets at most: longer contents have no form in this model.
  if (first == 0x80 || first > 0x83) {
    Diagnostic(" the number is not valid!\n");
    return false;
  }
  uint8_t tag = 0;
  return der::ParseHeader(p, avail, /*strict=*/false, &tag, length, headerLen);
}

size_t Available(const PKI_DATA& d) { return d.length > 0 ? static_cast<size_t>(d.length) : 0; }

}  // namespace

// ---- CASN1String ------------------------------------------------------------

CASN1String::CASN1String() : m_nType(0), m_pData(nullptr), m_nLength(0), m_pValue(nullptr) {}

CASN1String::~CASN1String() { m_pData = nullptr; }

int32_t CASN1String::SetData(const PKI_DATA* element) {
  m_pData = element;
  return Parse();
}

int32_t CASN1String::Parse() {
  m_nLength = 0;
  m_pValue = nullptr;
  if (m_pData == nullptr || m_pData->value == nullptr) {
    Diagnostic("CASN1String::Parse: m_pData->value is null!");
    Diagnostic("\n");
    return -1;
  }
  int32_t type = 0;
  size_t length = 0, hdr = 0;
  const bool ok = ReadHeader(m_pData->value, Available(*m_pData), &type, &length, &hdr);
  m_nType = type;
  if (!ok) return -1;
  m_nLength = static_cast<int32_t>(length);
  m_pValue = length > 0 ? m_pData->value + hdr : nullptr;
  return 0;
}

bool CASN1String::GetValue(PKI_DATA* out) {
  if (out == nullptr || Parse() != 0) return false;
  out->length = m_nLength;
  out->value = m_pValue;
  return true;
}

int32_t CASN1String::GetTotalLength() const {
  if (m_pData == nullptr || m_pData->value == nullptr) return 0;
  int32_t type = 0;
  size_t length = 0, hdr = 0;
  if (!ReadHeader(m_pData->value, Available(*m_pData), &type, &length, &hdr)) return 0;
  return static_cast<int32_t>(hdr + length);
}

// ---- CASN1Name --------------------------------------------------------------

CASN1Name::CASN1Name() : m_nCount(0), m_pData(nullptr), m_pItems(nullptr) {}

CASN1Name::~CASN1Name() {
  m_nCount = 0;
  m_pData = nullptr;
  m_pItems = nullptr;
}

int32_t CASN1Name::SetData(const PKI_DATA* contents) {
  m_nCount = 0;
  items_.clear();
  items_.shrink_to_fit();
  m_pItems = nullptr;
  m_pData = contents;
  if (contents == nullptr) return 0;
  if (contents->length <= 0) return 1;
  if (contents->value == nullptr) return 0;

  unsigned char* const start = contents->value;
  const size_t total = static_cast<size_t>(contents->length);

  // First pass: count, and check that every child lies inside the contents.
  size_t count = 0;
  for (size_t pos = 0; pos < total; ++count) {
    int32_t type = 0;
    size_t length = 0, hdr = 0;
    if (!ReadHeader(start + pos, total - pos, &type, &length, &hdr)) return 0;
    pos += hdr + length;
  }
  items_.reserve(count);

  // Second pass: the same walk, storing each child's start and whole length.
  for (size_t pos = 0; pos < total;) {
    int32_t type = 0;
    size_t length = 0, hdr = 0;
    if (items_.size() >= count || !ReadHeader(start + pos, total - pos, &type, &length, &hdr)) return 0;
    items_.push_back(PKI_DATA{static_cast<int32_t>(hdr + length), start + pos});
    pos += hdr + length;
  }
  m_pItems = items_.empty() ? nullptr : items_.data();
  m_nCount = static_cast<int32_t>(items_.size());
  return 1;
}

int32_t CASN1Name::GetSubString(int32_t index, PKI_DATA* out) const {
  if (index < 0 || index >= m_nCount || out == nullptr) {
    Diagnostic(" out of range....");
    Diagnostic("\n");
    return -1;
  }
  *out = m_pItems[index];
  return 0;
}

// ---- CASN1Builder -----------------------------------------------------------

CASN1Builder::CASN1Builder()
    : m_pHead(nullptr), m_pTail(nullptr), m_nTotal(0), m_nHeaderLen(0), m_pHeader(header_), header_() {}

CASN1Builder::~CASN1Builder() { Clear(); }

int32_t CASN1Builder::AddChild(const PKI_DATA* child) {
  if (child == nullptr || child->length < 0 || (child->length > 0 && child->value == nullptr)) return -1;
  nodes_.push_back(Node{child->length, child->value, nullptr});
  Node* node = &nodes_.back();
  if (m_pTail != nullptr) {
    m_pTail->next = node;
  } else {
    m_pHead = node;
  }
  m_pTail = node;
  return 0;
}

void CASN1Builder::Clear() {
  nodes_.clear();
  m_pHead = m_pTail = nullptr;
  m_nTotal = 0;
}

int32_t CASN1Builder::SetLength(int32_t n) {
  if (n < 0 || n > kAsn1MaxContentLength) return -1;
  m_nHeaderLen = static_cast<int32_t>(1 + der::PutLength(static_cast<size_t>(n), m_pHeader + 1));
  return 0;
}

int32_t CASN1Builder::Encode(int32_t type, unsigned char* out, PKI_DATA* result) {
  int64_t sum = 0;
  for (const Node* node = m_pHead; node != nullptr; node = node->next) {
    sum += node->length;
    if (sum > kAsn1MaxContentLength) return -1;
  }
  m_pHeader[0] = type == kAsn1Sequence ? 0x30 : type == kAsn1Set ? 0x31 : static_cast<unsigned char>(type & 0xFF);
  if (SetLength(static_cast<int32_t>(sum)) != 0) return -1;
  m_nTotal = m_nHeaderLen + static_cast<int32_t>(sum);
  if (result != nullptr) result->length = m_nTotal;
  if (out != nullptr) {
    std::memcpy(out, m_pHeader, static_cast<size_t>(m_nHeaderLen));
    unsigned char* p = out + m_nHeaderLen;
    for (const Node* node = m_pHead; node != nullptr; node = node->next) {
      if (node->length > 0) std::memcpy(p, node->value, static_cast<size_t>(node->length));
      p += node->length;
    }
  }
  return 0;
}

// ---- Object identifiers -----------------------------------------------------

namespace {

// Base 128, most significant group first, continuation bit on all but the last.
int PutSubidentifier(uint64_t v, unsigned char* out, int pos, int cap) {
  unsigned char groups[10];
  int n = 0;
  do {
    groups[n++] = static_cast<unsigned char>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  if (pos + n > cap) return -1;
  for (int i = 0; i < n; ++i) {
    out[pos + i] = static_cast<unsigned char>(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0x00));
  }
  return pos + n;
}

}  // namespace

int32_t EncodeOID(PKI_DATA* out, int32_t textLength, const char* text) {
  if (out == nullptr) return -1;
  out->length = 0;
  if (text == nullptr || textLength < 0) return -1;
  int32_t n = 0;
  while (n < textLength && text[n] != '\0') {
    if (n >= kOidMaxText) return -1;  // longer than the supported text
    ++n;
  }

  uint64_t arcs[kOidMaxArcs];
  int arcCount = 0;
  int32_t i = 0;
  while (true) {
    if (i >= n || text[i] < '0' || text[i] > '9') return -1;  // empty piece or not a number
    uint64_t v = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      const uint64_t d = static_cast<uint64_t>(text[i] - '0');
      if (v > (UINT64_MAX - d) / 10) return -1;
      v = v * 10 + d;
      ++i;
    }
    if (arcCount >= kOidMaxArcs) return -1;
    arcs[arcCount++] = v;
    if (i == n) break;
    if (text[i] != '.') return -1;
    ++i;  // a trailing '.' leaves an empty piece, refused at the loop head
  }
  if (arcCount < 2 || arcs[0] > 2) return -1;
  // Below arc 2 the second arc is under 40, or the first subidentifier would
  // stand for a different OID.
  if (arcs[0] < 2 && arcs[1] >= 40) return -1;
  if (arcs[1] > UINT64_MAX - 80) return -1;

  unsigned char buf[kOidMaxEncoded];
  int pos = PutSubidentifier(arcs[0] * 40 + arcs[1], buf, 0, kOidMaxEncoded);
  for (int k = 2; k < arcCount && pos >= 0; ++k) pos = PutSubidentifier(arcs[k], buf, pos, kOidMaxEncoded);
  if (pos < 0) return -1;
  out->length = pos;
  if (out->value != nullptr) std::memcpy(out->value, buf, static_cast<size_t>(pos));
  return 0;
}

int32_t DecodeOID(ruv::ByteView contents, PKI_DATA* out) {
  if (out == nullptr) return -1;
  out->length = 0;
  if (contents.empty()) return -1;
  const size_t length = contents.size();
  char text[kOidMaxText + 1];
  int used = 0;
  bool first = true;
  size_t i = 0;
  while (i < length) {
    uint64_t v = 0;
    bool done = false;
    while (i < length) {
      if (v > (UINT64_MAX >> 7)) return -1;
      const unsigned char b = contents[i++];
      v = (v << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) {
        done = true;
        break;
      }
    }
    if (!done) return -1;  // the last octet still carries the continuation bit
    char piece[48];
    int len;
    if (first) {
      const unsigned arc0 = v < 40 ? 0 : v < 80 ? 1 : 2;
      len = std::snprintf(piece, sizeof piece, "%u.%llu", arc0, static_cast<unsigned long long>(v - 40u * arc0));
      first = false;
    } else {
      len = std::snprintf(piece, sizeof piece, ".%llu", static_cast<unsigned long long>(v));
    }
    if (len < 0 || used + len > kOidMaxText) return -1;
    std::memcpy(text + used, piece, static_cast<size_t>(len));
    used += len;
  }
  out->length = used;
  if (out->value != nullptr) std::memcpy(out->value, text, static_cast<size_t>(used));
  return 0;
}
