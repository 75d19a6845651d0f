// The dialogs on Linux: a prompt on the controlling terminal. The PIN is read
// without echo, the keys are offered as a numbered menu. Without a controlling
// terminal there is nobody to ask, and both dialogs answer Cancel.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"

namespace ui {
namespace detail {

namespace {

// Two threads prompting at once would interleave on the one terminal.
std::mutex g_terminalMutex;

bool IsUtf8Name(const char* codeset) {
  if (!codeset) return false;
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

// The terminal's encoding as the locale tells it. A program that never chose a
// locale runs in "C" (ASCII); the user's environment then says what the terminal
// speaks.
bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  if (IsUtf8Name(codeset)) return true;
  if (codeset && std::strcmp(codeset, "ANSI_X3.4-1968") != 0) return false;
  locale_t env = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (!env) return false;
  const bool utf8 = IsUtf8Name(nl_langinfo_l(CODESET, env));
  freelocale(env);
  return utf8;
}

// Texts from a key (the licence holder's name) reach the terminal too: control
// characters in them must not act on it.
void NeutraliseControls(std::string& s, bool utf8) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      s[i] = '?';
    } else if (utf8 && c == 0xC2 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) s.replace(i, 2, "?");  // C1 controls
    }
  }
}

// A GBK text in the terminal's encoding.
std::string ForTerminal(const std::string& gbk, bool utf8) {
  std::string out;
  if (!utf8) return gbk;
  if (!plat::GbkToUtf8(gbk, out)) {
    out = gbk;  // not GBK after all: keep what can be shown
    for (auto& c : out)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return out;
}

class Terminal {
 public:
  Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)), utf8_(LocaleIsUtf8()) {}
  ~Terminal() {
    RestoreEcho();
    if (fd_ >= 0) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Open() const { return fd_ >= 0 && ::isatty(fd_); }
  bool Utf8() const { return utf8_; }

  // A GBK text of the library, in the terminal's encoding, line breaks and all.
  void Write(const std::string& gbk) {
    const std::string out = ForTerminal(gbk, utf8_);
    WriteRaw(out.data(), out.size());
  }

  // A text that came from a key (a licence holder's name): its control characters
  // must not act on the terminal.
  void WriteFromKey(const std::string& gbk) {
    std::string out = ForTerminal(gbk, utf8_);
    NeutraliseControls(out, utf8_);
    WriteRaw(out.data(), out.size());
  }

  void WriteRaw(const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

  // Reads one line into buf (without the line end, NUL-terminated). Bytes that do
  // not fit are read and dropped, and *overflow is set. False at end of input
  // before any byte.
  bool ReadLine(char* buf, size_t cap, size_t* len, bool* overflow) {
    *len = 0;
    *overflow = false;
    bool any = false;
    for (;;) {
      char c;
      ssize_t r = ::read(fd_, &c, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      any = true;
      if (c == '\n') break;
      if (*len + 1 < cap)
        buf[(*len)++] = c;
      else
        *overflow = true;
      c = 0;
    }
    if (*len > 0 && buf[*len - 1] == '\r') --*len;
    buf[*len] = 0;
    return any;
  }

  bool EchoOff() {
    if (::tcgetattr(fd_, &saved_) != 0) return false;
    termios t = saved_;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // Discard typeahead: nothing typed before the prompt counts as the PIN.
    if (::tcsetattr(fd_, TCSAFLUSH, &t) != 0) return false;
    echoOff_ = true;
    return true;
  }

  void RestoreEcho() {
    if (!echoOff_) return;
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    echoOff_ = false;
  }

 private:
  int fd_;
  bool utf8_;
  bool echoOff_ = false;
  termios saved_{};
};

// A PIN typed on a UTF-8 terminal, in the library's GBK; into a fixed buffer so
// that no copy of it is left on the heap. False when it cannot be converted.
bool Utf8PinToGbk(const char* in, size_t inLen, char* out, size_t cap, size_t* outLen) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in);
  size_t srcLeft = inLen;
  char* dst = out;
  size_t dstLeft = cap - 1;
  bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0 &&
            iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  *outLen = ok ? static_cast<size_t>(dst - out) : 0;
  out[*outLen] = 0;
  return ok;
}

bool ParseChoice(const char* line, int count, int* choice) {
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  const char* end = p + std::strlen(p);
  while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
  if (p == end || end - p > 9) return false;
  int v = 0;
  for (const char* q = p; q < end; ++q) {
    if (*q < '0' || *q > '9') return false;
    v = v * 10 + (*q - '0');
  }
  if (v < 1 || v > count) return false;
  *choice = v;
  return true;
}

bool IsBlank(const char* line) {
  for (; *line; ++line)
    if (*line != ' ' && *line != '\t') return false;
  return true;
}

}  // namespace

// The device-selection dialog CDlgList as a numbered menu.
class CDlgList {
 public:
  CDlgList(const DeviceRow* rows, int count) : m_rows(rows), m_count(count) {}

  bool DoModal(PKI_HANDLE* chosen) {
    std::lock_guard<std::mutex> lock(g_terminalMutex);
    Terminal tty;
    if (!tty.Open()) return false;
    tty.Write(std::string(kListCaption) + "\n");
    for (int i = 0; i < m_count; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "%2d. ", i + 1);
      tty.Write(number);
      // The serial number and label tell apart two keys of one kind.
      std::string row = std::string(m_rows[i].algName) + "  " + m_rows[i].subject;
      if (*m_rows[i].serialNumber) row += std::string("  ") + m_rows[i].serialNumber;
      if (*m_rows[i].label) row += std::string("  ") + m_rows[i].label;
      tty.WriteFromKey(row);
      tty.Write("\n");
    }
    char prompt[96];
    std::snprintf(prompt, sizeof prompt, "%s [1-%d]，回车取消: ", kNoSelection, m_count);
    for (;;) {
      tty.Write(prompt);
      char line[64];
      size_t len;
      bool overflow;
      if (!tty.ReadLine(line, sizeof line, &len, &overflow)) {
        tty.WriteRaw("\n", 1);
        return false;  // end of input
      }
      if (!overflow && IsBlank(line)) return false;
      int choice;
      if (!overflow && ParseChoice(line, m_count, &choice)) {
        *chosen = m_rows[choice - 1].hDev;
        return true;
      }
    }
  }

 private:
  const DeviceRow* m_rows;
  int m_count;
};

// The PIN dialog CDlgGetPin1 as a prompt without echo.
class CDlgGetPin1 {
 public:
  explicit CDlgGetPin1(int triesLeft) : m_triesLeft(triesLeft) {}

  bool DoModal(std::string& pin) {
    std::lock_guard<std::mutex> lock(g_terminalMutex);
    Terminal tty;
    if (!tty.Open()) return false;
    // Beside the dialog's own texts: the tries left after a wrong PIN, and how to
    // cancel (end of input).
    const std::string tries = TriesLeftText(m_triesLeft);
    tty.Write((tries.empty() ? std::string() : tries + "\n") + kPinCancelHint + "\n");
    tty.Write(std::string(kPinCaption) + "\n");
    char line[256];
    char gbk[256];
    bool ok = false;
    for (;;) {
      if (!tty.EchoOff()) break;
      tty.Write(kPinLabel);
      size_t len;
      bool overflow;
      const bool got = tty.ReadLine(line, sizeof line, &len, &overflow);
      tty.RestoreEcho();
      tty.WriteRaw("\n", 1);
      if (!got) break;  // end of input: Cancel
      const char* entry = line;
      size_t entryLen = len;
      bool convertible = true;
      if (tty.Utf8() && !overflow) {
        convertible = Utf8PinToGbk(line, len, gbk, sizeof gbk, &entryLen);
        entry = gbk;
      }
      if (!overflow && convertible && PinLengthOk(entryLen)) {
        pin.reserve(static_cast<size_t>(kPinMax));
        pin.assign(entry, entryLen);
        ok = true;
        break;
      }
      tty.Write(std::string(kPinRefusal) + "\n");
    }
    plat::SecureZero(line, sizeof line);
    plat::SecureZero(gbk, sizeof gbk);
    return ok;
  }

 private:
  int m_triesLeft;
};

bool NativeSelectDevice(const DeviceRow* rows, int count, PKI_HANDLE* chosen) {
  CDlgList dlg(rows, count);
  return dlg.DoModal(chosen);
}

bool NativeAskPin(std::string& pin, int triesLeft) {
  CDlgGetPin1 dlg(triesLeft);
  return dlg.DoModal(pin);
}

// A message box is written on standard error, in the terminal's encoding as the
// dialogs are.
int NativeMessageBox(void* /*owner*/, const char* text, const char* caption, unsigned type) {
  const bool utf8 = LocaleIsUtf8();
  const std::string t = ForTerminal(text ? text : "", utf8);
  const std::string c = ForTerminal(caption ? caption : "", utf8);
  return plat::ShowMessageBox(t.c_str(), c.c_str(), type);
}

}  // namespace detail
}  // namespace ui
