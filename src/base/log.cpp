// The configuration file, the debug log and the debugger output.
#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "algo/algo.h"
#include "codec/diagnostics.h"
#include "platform/platform.h"
#include "platform/secure.h"

namespace {

const char* const kConfForm64 = "%s\\Program Files (x86)\\dovadarodovoz\\zorConfig\\zorClient.conf";
const char* const kConfForm = "%s/Program Files/dovadarodovoz/zorConfig/zorClient.conf";
const char* const kLogForm64 = "%s/Program Files (x86)/dovadarodovoz/vmlogs/vm_log.log";
const char* const kLogForm = "%s/Program Files/dovadarodovoz/vmlogs/vm_log.log";

// Tags are built in 50-byte areas: "<" + key + ">" must fit with its NUL.
constexpr size_t kTagArea = 50;

const char* const kSecretFields[] = {"i_pin",    "i_oldPin",     "i_oldpin",     "i_newPin",
                                     "i_soPin",  "i_newsoPinn",  "i_newuserPin", "i_newuserpin",
                                     "lpPinCode", "i_passwd",    "i_key"};

std::string PathFrom(const char* form, const char* form64) {
  std::string drive;
  plat::GetSystemDrive(drive);
  return LogFormat(plat::IsWow64() ? form64 : form, drive.c_str());
}

bool IdentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether text[pos..] starts a field: an identifier followed by '='.
bool FieldStartsAt(const std::string& text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && IdentChar(text[i])) ++i;
  return i > pos && i < text.size() && text[i] == '=';
}

// Whether logging is on. 0 when it is, else the code to return (>0 never happens:
// a value of "0" answers 1 so that the caller writes nothing and returns 0).
int LogSwitch() {
  char value[kConfValueMax + 1] = {0};
  int rc = GetParamFromConf(value, CONF_ISLOG);
  if (rc != 0) return rc;
  if (std::strcmp(value, "0") == 0) return 1;
  return 0;
}

// The log holds signed documents and certificates: created for its owner only.
// Its failures are told on the debugger output, never on the host's streams.
void AppendToLog(const char* bytes, size_t length) {
  std::string path = LogFilePath();
  // The line and its end in one write, so that lines of several processes never mix.
  std::string line(bytes ? bytes : "", bytes ? length : 0);
  line += '\n';
  if (!plat::AppendToPrivateFile(path, line.data(), line.size()))
    plat::DebugOutput(LogFormat("fopen %s: %s\n", path.c_str(), plat::LastErrorText().c_str()).c_str());
}

}  // namespace

// The codecs' diagnostics (a refused certificate) are lines of this log.
[[maybe_unused]] const bool kCodecDiagnosticsLogged =
    (codec::SetDefaultDiagnosticsSink([](const char* line) { WriteLog(line); }), true);

std::string LogFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = codec::FormatV(format, ap);
  va_end(ap);
  return out;
}

size_t GbkPrefixLength(const char* text, size_t length, size_t max) {
  size_t cut = 0;
  while (cut < length) {
    const size_t step = (static_cast<unsigned char>(text[cut]) >= 0x81 && cut + 1 < length) ? 2 : 1;
    if (cut + step > max) break;
    cut += step;
  }
  return cut;
}

bool IsSecretField(const char* name, size_t length) {
  for (const char* f : kSecretFields) {
    if (std::strlen(f) == length && std::memcmp(f, name, length) == 0) return true;
  }
  return false;
}

std::string MaskSecrets(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A field name starts at the beginning or after a character that cannot be part of it.
    if (IdentChar(text[i]) && (i == 0 || !IdentChar(text[i - 1])) && FieldStartsAt(text, i)) {
      size_t nameEnd = i;
      while (IdentChar(text[nameEnd])) ++nameEnd;
      out.append(text, i, nameEnd + 1 - i);  // name and '='
      size_t valueStart = nameEnd + 1;
      if (IsSecretField(text.data() + i, nameEnd - i)) {
        // The value runs to the next ",name=" field or to the end of the line, so a
        // secret that itself holds a comma is still masked whole.
        size_t j = valueStart;
        while (j < text.size() && text[j] != '\n' && text[j] != '\r' &&
               !(text[j] == ',' && FieldStartsAt(text, j + 1)))
          ++j;
        out += "***";
        i = j;
      } else {
        i = valueStart;
      }
      continue;
    }
    out += text[i++];
  }
  return out;
}

int GetSystemDrive(char* out, size_t size) {
  if (!out || size == 0) return -1;
  std::string drive;
  int rc = plat::GetSystemDrive(drive);
  size_t n = drive.size() < size - 1 ? drive.size() : size - 1;
  std::memcpy(out, drive.data(), n);
  out[n] = '\0';
  return rc;
}

std::string ConfigFilePath() { return PathFrom(kConfForm, kConfForm64); }
std::string LogFilePath() { return PathFrom(kLogForm, kLogForm64); }

int FindConfValue(const char* text, size_t length, const char* key, char* out) {
  if (!text || !key || !out) return -1;
  size_t keyLen = std::strlen(key);
  if (keyLen + 4 > kTagArea) return -1;
  // The file is a text: it ends at its first NUL, as for any string search. It is
  // searched where it lies: the settings hold secrets, and a copy would outlive the call.
  const std::string_view body(text, strnlen(text, length));
  const std::string open = "<" + std::string(key) + ">";
  const std::string close = "</" + std::string(key) + ">";
  size_t o = body.find(open);
  size_t c = body.find(close);
  if (o == std::string::npos || c == std::string::npos) return -1;
  size_t valueStart = o + open.size();
  if (c < valueStart) return -1;  // closing tag first (or overlapping the opening one)
  size_t n = c - valueStart;
  if (n > kConfValueMax) return -1;
  std::memcpy(out, body.data() + valueStart, n);
  return 0;
}

int GetParamFromConf(char* out, const char* key) {
  std::string path = ConfigFilePath();
  plat::DebugOutput(path.c_str());
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  // Unbuffered, so that the file's bytes (secrets among them) pass only through
  // buffers of ours, which are wiped.
  std::setvbuf(f, nullptr, _IONBF, 0);
  plat::SecureBytes text;
  unsigned char piece[100];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) text.insert(text.end(), piece, piece + got);
  plat::SecureZero(piece, sizeof piece);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    // Never on the host's standard error: the library is quiet.
    plat::DebugOutput(LogFormat("Read error: %s\n", plat::LastErrorText().c_str()).c_str());
    plat::DebugOutput(LogFormat("ReadFile %s Error!\n", path.c_str()).c_str());
    return -1;
  }
  const int rc = FindConfValue(reinterpret_cast<const char*>(text.data()), text.size(), key, out);
  plat::Wipe(text);
  return rc;
}

int WriteLog(const char* message) {
  int sw = LogSwitch();
  if (sw != 0) return sw < 0 ? sw : 0;
  plat::LocalTime t = plat::GetLocalTime();
  // A long message is written whole, never cut to a fixed line area.
  std::string line = LogFormat("\n%4d-%02d-%02d %.2d:%.2d:%.2d ", t.year, t.month, t.day, t.hour, t.minute,
                               t.second);
  line += MaskSecrets(message ? message : "");
  AppendToLog(line.data(), line.size());
  plat::Wipe(line);
  return 0;
}

int WriteLogLabel(const char* caption) {
  int sw = LogSwitch();
  if (sw != 0) return sw < 0 ? sw : 0;
  std::string text = caption ? caption : "";
  text.resize(GbkPrefixLength(text.data(), text.size(), 99));
  text = MaskSecrets(text);
  AppendToLog(text.data(), text.size());
  return 0;
}

void WriteLogText(std::string_view text) {
  if (LogSwitch() != 0) return;
  AppendToLog(text.data(), text.size());
}

void WriteLogData(ruv::ByteView bytes) {
  if (LogSwitch() != 0) return;
  const size_t length = bytes.size();
  // A failed signing of a large document would otherwise copy all of it into the
  // log: the first kLogDumpMax bytes are kept, with the full length stated.
  const size_t shown = length > kLogDumpMax ? kLogDumpMax : length;
  std::vector<char> text((shown * 4 + 24) / 3);
  size_t n = Base64EncodeCore(bytes.data(), shown, text.data());
  AppendToLog(text.data(), n);
  if (shown < length) {
    const std::string note = LogFormat("(数据共%zu字节，仅记录前%zu字节)", length, shown);
    AppendToLog(note.data(), note.size());
  }
}

void DebugLog(const char* text) {
  if (!text) return;
  plat::DebugOutput(MaskSecrets(text).c_str());
}
