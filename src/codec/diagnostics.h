// Where the codecs' diagnostics go. The codecs sit below the log: a parser reports
// an input it refuses to a sink. The log installs itself as the default sink, so
// that those lines reach the debug log; a caller may give a parser a sink of its
// own, or kNoDiagnostics for a quiet parse.
#pragma once
#include <cstdarg>
#include <string>

namespace codec {

using DiagnosticsSink = void (*)(const char* line);
constexpr DiagnosticsSink kNoDiagnostics = nullptr;

// The sink of parsers made without one (initially none).
void SetDefaultDiagnosticsSink(DiagnosticsSink sink);
DiagnosticsSink DefaultDiagnosticsSink();

// printf into a string.
std::string FormatV(const char* format, va_list ap);
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace codec
