// The codecs' diagnostics sink and the formatting of their lines.
#include "codec/diagnostics.h"

#include <atomic>
#include <cstdio>

namespace codec {
namespace {

// Keeps one process-wide sink pointer, stored and loaded atomically, and turns printf-style
// arguments into strings of whatever length they need.
std::atomic<DiagnosticsSink> g_defaultSink{nullptr};

}  // namespace

void SetDefaultDiagnosticsSink(DiagnosticsSink sink) { g_defaultSink.store(sink); }

DiagnosticsSink DefaultDiagnosticsSink() { return g_defaultSink.load(); }

std::string FormatV(const char* format, va_list ap) {
  char small[512];
  va_list again;
  // The first vsnprintf uses ap up, so a second pass needs this copy. A 600-character result does
  // not fit small: out gets 601 bytes for the terminator, then shrinks to 600.
  va_copy(again, ap);
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  if (n < 0) {
    va_end(again);
    return std::string();
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    return std::string(small, static_cast<size_t>(n));
  }
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&out[0], out.size(), format, again);
  va_end(again);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = FormatV(format, ap);
  va_end(ap);
  return out;
}

}  // namespace codec
