// The shared GBK conversions: see gbk.h.
#include "platform/gbk.h"

#include <string>
#include <vector>

#include "common/lasting.h"
#include "platform/platform.h"

namespace plat {

namespace {

// UTF-16 unit -> index + 1 into the table (0: none); the first entry wins.
const std::vector<uint16_t>& ReverseTable() {
  static Lasting<const std::vector<uint16_t>> reverse([] {
    std::vector<uint16_t> r(0x10000, 0);
    for (size_t i = 0; i < kGbkTableSize; ++i) {
      uint16_t& slot = r[kGbkTable[i]];
      if (slot == 0) slot = static_cast<uint16_t>(i + 1);
    }
    return r;
  }());
  return *reverse;
}

// Next code point of a UTF-8 text at i (advanced); false for an invalid or
// truncated sequence (i then steps over one byte).
bool NextCodePoint(const std::string& s, size_t& i, uint32_t& cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    ++i;
    return false;
  }
  if (s.size() - i < n) {
    ++i;
    return false;
  }
  for (size_t k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    cp = (cp << 6) | (t & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    ++i;
    return false;
  }
  i += n;
  return true;
}

// Appends a converted character, or the fallback in place of one without a form
// (false when there is no fallback: the conversion then fails, empty).
bool Append(std::string& gbk, const unsigned char* code, size_t n, const char* fallback) {
  if (n > 0) {
    gbk.append(reinterpret_cast<const char*>(code), n);
  } else if (fallback) {
    gbk += fallback;
  } else {
    gbk.clear();
    return false;
  }
  return true;
}

}  // namespace

bool GbkTwoByteCode(char16_t c, unsigned char out[2]) {
  // U+FFFD, which marks the unassigned codes, finds the first of them (81 7F).
  const uint16_t slot = ReverseTable()[c];
  if (slot == 0) return false;
  const size_t index = static_cast<size_t>(slot - 1);
  out[0] = static_cast<unsigned char>(0x81 + index / kGbkTrailCount);
  out[1] = static_cast<unsigned char>(0x40 + index % kGbkTrailCount);
  return true;
}

size_t GbkCode(uint32_t cp, unsigned char out[2]) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp == 0x20AC) {  // the code page's one single-byte character above ASCII
    out[0] = 0x80;
    return 1;
  }
  if (cp > 0xFFFF || cp == 0xFFFD) return 0;  // U+FFFD only marks codes without a character
  return GbkTwoByteCode(static_cast<char16_t>(cp), out) ? 2 : 0;
}

bool Utf8ToGbk(const std::string& utf8, std::string& gbk, const char* fallback) {
  gbk.clear();
  gbk.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    unsigned char code[2];
    const size_t n = NextCodePoint(utf8, i, cp) ? GbkCode(cp, code) : 0;
    if (!Append(gbk, code, n, fallback)) return false;
  }
  return true;
}

bool Utf16ToGbk(const std::u16string& utf16, std::string& gbk, const char* fallback) {
  gbk.clear();
  gbk.reserve(utf16.size() * 2);
  for (size_t i = 0; i < utf16.size(); ++i) {
    unsigned char code[2];
    uint32_t cp = utf16[i];
    size_t n = 0;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000) {
      ++i;  // a pair travels together; no character beyond the BMP has a GBK form
    } else if (cp < 0xD800 || cp >= 0xE000) {
      n = GbkCode(cp, code);
    }
    if (!Append(gbk, code, n, fallback)) return false;
  }
  return true;
}

}  // namespace plat
