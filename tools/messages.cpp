// What each result code means to the person at the terminal: the library's own
// codes and the GM/T 0016 codes of key drivers, from the one table (codes.txt).
#include <cstdio>
#include <string>

#include "cli.h"

namespace cli {

namespace {

const CodeEntry kCodes[] = {
#include "codes.inc"
};

}  // namespace

const CodeEntry* FindCode(long code) {
  for (const CodeEntry& e : kCodes)
    if (e.code == code) return &e;
  return nullptr;
}

const CodeEntry* CodesBegin() { return kCodes; }
const CodeEntry* CodesEnd() { return kCodes + sizeof kCodes / sizeof kCodes[0]; }

std::string CodeMessage(long code) {
  const CodeEntry* e = FindCode(code);
  return e ? e->english : "unknown code (see `ruveduraz codes`)";
}

std::string CodeText(long code) {
  char num[48];
  std::snprintf(num, sizeof num, "code %ld, 0x%08lX", code, static_cast<unsigned long>(code) & 0xFFFFFFFFul);
  const CodeEntry* e = FindCode(code);
  return CodeMessage(code) + " (" + (e ? std::string(e->name) + ", " : std::string()) + num + ")";
}

bool PinRequestCancelled();  // session.cpp

void Fail(const std::string& what, long code) {
  std::string text = what + " failed: " + CodeText(code);
  int exit = ExitFor(code);
  // A cancelled PIN request reaches the caller as a bad argument.
  if (code == PKI_ERR_BAD_ARGUMENT && PinRequestCancelled()) {
    text += "\nthe library asked for the user PIN and the request was cancelled: give --pin, --pin-file or "
            "RUVEDURAZ_PIN";
    exit = kExitPin;
  }
  // Without the configuration file most steps fail with the lookup's code.
  const std::string conf = ConfigPath();
  if (!FileExists(conf)) text += "\nconfiguration file not found: " + conf + " (see `ruveduraz config init`)";
  throw Failure{text, exit};
}

int ExitFor(long code) {
  switch (code) {
    case 0x0A00001A:                   // SAR_HASHNOTEQUALERR
    case PKI_ERR_CONTENT_MISMATCH:
    case PKI_ERR_NO_MATCHING_PARTY:
    case PKI_ERR_KEYID_MISMATCH:
    case PKI_ERR_NO_ISSUER:
    case PKI_ERR_CERT_EXPIRED:
    case PKI_ERR_ISSUER_NOT_CA:
    case PKI_ERR_ISSUER_EXPIRED:
    case PKI_ERR_ALGORITHM_MISMATCH:
      return kExitNotVerified;
    case 0x0A000024:  // SAR_PIN_INCORRECT
    case 0x0A000025:  // SAR_PIN_LOCKED
    case PKI_ERR_ADMIN_PIN:
      return kExitPin;
    case PKI_ERR_NO_KEY:
    case PKI_ERR_DIALOG_CANCELLED:
      return kExitNoKey;
    default:
      return kExitFailure;
  }
}

}  // namespace cli
