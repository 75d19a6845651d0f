// Files, standard input and output, the forms of DER objects, and PINs.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "common/secure.h"
#include "terminal.h"

namespace cli {

namespace {

bool g_stdinTaken = false;
int g_verbosity = 1;

bool IsBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The characters of a Base64 text without white space; false when the input is no
// such text (a byte outside the alphabet, or not a whole number of quads).
bool Base64Text(const std::string& in, std::string& text) {
  text.clear();
  for (unsigned char c : in) {
    if (IsSpace(c)) continue;
    if (!IsBase64Char(c)) return false;
    text.push_back(static_cast<char>(c));
  }
  return text.size() >= 4 && text.size() % 4 == 0;
}

bool DecodeBase64(const std::string& text, Bytes& out) {
  PKI_DATA d = {0, nullptr};
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  if (pkiBase64Decode(static_cast<int32_t>(text.size()), text.data(), &d) != 0 || d.length < 0) return false;
  out.assign(static_cast<size_t>(d.length), 0);
  d.value = out.data();
  if (pkiBase64Decode(static_cast<int32_t>(text.size()), text.data(), &d) != 0) return false;
  out.resize(static_cast<size_t>(d.length));
  return true;
}

}  // namespace

void Wipe(std::string& secret) { ruv::Wipe(secret); }

void SetVerbosity(int level) { g_verbosity = level; }

void Status(const char* format, ...) {
  if (g_verbosity < 1) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

void Verbose(const char* format, ...) {
  if (g_verbosity < 2) return;
  va_list ap;
  va_start(ap, format);
  std::fputs("ruveduraz: ", stderr);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

std::string Json(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int32_t DigestOpt(const Args& a) {
  const std::string name = Lower(a.Get("digest", "sm3"));
  if (name == "sm3") return 1;
  if (name == "sha1" || name == "sha-1") return 0x8004;
  if (name == "sha256" || name == "sha-256") return 0x800C;
  throw Usage{"--digest needs sm3, sha1 or sha256, not \"" + a.Get("digest") + "\""};
}

std::string Hex(const unsigned char* p, size_t n, const char* sep) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i && *sep) out += sep;
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

Bytes ReadInput(const std::string& path) {
  FILE* f = nullptr;
  const bool stdinput = path == "-";
  if (stdinput) {
    if (g_stdinTaken) throw Usage{"standard input (-) can be read only once"};
    g_stdinTaken = true;
    SetBinaryMode(stdin);
    f = stdin;
  } else {
    f = std::fopen(path.c_str(), "rb");
    if (!f) throw Failure{"cannot read " + path + ": " + std::strerror(errno)};
  }
  const std::string name = stdinput ? std::string("standard input") : path;
  Bytes out;
  unsigned char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    // Everything goes to the library with 32-bit lengths.
    if (got > static_cast<size_t>(INT32_MAX) - out.size()) {
      if (!stdinput) std::fclose(f);
      throw Failure{name + " is too large (more than " + std::to_string(INT32_MAX) + " bytes)"};
    }
    out.insert(out.end(), chunk, chunk + got);
  }
  const int err = std::ferror(f) ? errno : 0;
  if (!stdinput) std::fclose(f);
  if (err) throw Failure{"cannot read " + name + ": " + std::strerror(err)};
  return out;
}

void WriteOutput(const std::string& path, const Bytes& data) {
  if (path == "-") {
    FILE* out = DataOut();
    SetBinaryMode(out);
    if ((!data.empty() && std::fwrite(data.data(), 1, data.size(), out) != data.size()) || std::fflush(out) != 0)
      throw Failure{std::string("cannot write to standard output: ") + std::strerror(errno)};
    return;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw Failure{"cannot write " + path + ": " + std::strerror(errno)};
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  const int err = errno;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) throw Failure{"cannot write " + path + ": " + std::strerror(err ? err : errno)};
}

std::string ToBase64(const Bytes& data) {
  if (data.empty()) return std::string();
  PKI_DATA t = {0, nullptr};
  int32_t rc = pkiBase64Encode(static_cast<int32_t>(data.size()), data.data(), &t);
  if (rc != 0) Fail("Base64 encoding", rc);
  std::string text(static_cast<size_t>(t.length) + 1, '\0');
  t.value = reinterpret_cast<unsigned char*>(&text[0]);
  rc = pkiBase64Encode(static_cast<int32_t>(data.size()), data.data(), &t);
  if (rc != 0) Fail("Base64 encoding", rc);
  text.resize(static_cast<size_t>(t.length));
  return text;
}

std::string ToPem(const Bytes& der, const char* label) {
  const std::string b64 = ToBase64(der);
  std::string out = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  out += std::string("-----END ") + label + "-----\n";
  return out;
}

Bytes DecodeObject(const Bytes& input) {
  const std::string s(input.begin(), input.end());
  const size_t begin = s.find("-----BEGIN ");
  if (begin != std::string::npos) {
    const size_t body = s.find('\n', begin);
    const size_t end = body == std::string::npos ? body : s.find("-----END ", body);
    std::string text;
    Bytes der;
    if (end == std::string::npos || !Base64Text(s.substr(body + 1, end - body - 1), text) || !DecodeBase64(text, der))
      throw Failure{"a PEM text that cannot be decoded"};
    return der;
  }
  std::string text;
  Bytes der;
  if (Base64Text(s, text) && DecodeBase64(text, der)) return der;
  return input;
}

void WriteResult(const Args& a, const Bytes& data, const char* what, const char* pemLabel) {
  const bool pem = a.flags.count("pem") != 0;
  const bool b64 = a.flags.count("base64") != 0;
  if (pem && b64) throw Usage{"--pem and --base64 exclude each other"};
  if (pem && !pemLabel) throw Usage{std::string("--pem: ") + what + " has no PEM form (use --base64)"};
  Bytes out;
  if (pem) {
    const std::string t = ToPem(data, pemLabel);
    out.assign(t.begin(), t.end());
  } else if (b64 || !a.opts.count("out")) {
    const std::string t = ToBase64(data) + "\n";
    out.assign(t.begin(), t.end());
  } else {
    out = data;
  }
  const std::string path = a.Get("out", "-");
  WriteOutput(path, out);
  if (path != "-") Status("%s: %zu bytes written to %s", what, out.size(), path.c_str());
}

void GetSecret(const Args& a, const char* name, const char* env, const char* prompt, bool confirm, Secret& out) {
  out.str().clear();
  auto given = a.opts.find(name);
  auto file = a.opts.find(std::string(name) + "-file");
  if (given != a.opts.end() && file != a.opts.end())
    throw Usage{std::string("--") + name + " and --" + name + "-file exclude each other"};
  if (given != a.opts.end()) {
    out.str() = given->second;
  } else if (file != a.opts.end()) {
    Bytes b = ReadInput(file->second);
    size_t n = 0;
    while (n < b.size() && b[n] != '\n' && b[n] != '\r') ++n;
    out.str().assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    for (auto& c : b) c = 0;
    if (out.empty()) throw Failure{"the first line of " + file->second + " is empty: no PIN"};
  } else if (const char* v = env ? std::getenv(env) : nullptr) {
    out.str() = v;
  }
  if (!out.empty()) return;
  if (given != a.opts.end()) throw Usage{std::string("--") + name + " is empty"};
  if (!ReadSecret(prompt, out.str())) {
    throw Failure{std::string("a PIN is needed: give --") + name + ", --" + name + "-file" +
                  (env ? std::string(" or ") + env : std::string()) + ", or run on a terminal"};
  }
  if (out.empty()) throw Failure{"no PIN typed"};
  if (confirm) {
    Secret again;
    if (!ReadSecret("again: ", again.str()) || again.str() != out.str()) {
      Wipe(out.str());
      throw Failure{"the two entries differ"};
    }
  }
}

}  // namespace cli
