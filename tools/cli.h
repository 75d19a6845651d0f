// The command-line program `ruveduraz`: what its parts share.
//
// Every command goes through the library's exported interface, exactly as a host
// program would. Failures are thrown (Usage: exit 2, Failure: exit 1) and caught
// once in main, so a command is its steps and nothing else.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "razuze.h"

namespace cli {

using Bytes = std::vector<unsigned char>;

// Exit statuses that a script can tell apart.
enum : int {
  kExitOk = 0,
  kExitFailure = 1,      // any other failure
  kExitUsage = 2,        // the command line is wrong
  kExitNotVerified = 3,  // a signature or certificate that does not verify
  kExitPin = 4,          // a wrong or locked PIN
  kExitNoKey = 5,        // no key found, or none chosen
};

// A usage error: exit status 2, the message and a hint at --help.
struct Usage {
  std::string why;
};
// A failed step: the message (already complete) and the exit status.
struct Failure {
  std::string what;
  int exit = kExitFailure;
};

// "what failed: <message of code> (NAME, code N, 0xHEX)" as a Failure whose exit
// status follows from the code (ExitFor).
[[noreturn]] void Fail(const std::string& what, long code);
// The exit status for a failing result code.
int ExitFor(long code);

// One result code of the library or of GM/T 0016, with its meaning (codes.txt).
struct CodeEntry {
  long code;
  const char* name;
  const char* english;
  const char* chinese;  // GBK, as every text of the library
};
const CodeEntry* FindCode(long code);  // null for a code not in the table
const CodeEntry* CodesBegin();
const CodeEntry* CodesEnd();
// The English meaning of a code, and "meaning (NAME, code N, 0xHEX)".
std::string CodeMessage(long code);
std::string CodeText(long code);

// ---- The command line -------------------------------------------------------

// Overwrites a string's bytes (a PIN) so that no copy stays in freed memory.
void Wipe(std::string& secret);

// A string that is wiped when it dies: PINs.
class Secret {
 public:
  Secret() = default;
  ~Secret() { Wipe(value_); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::string& str() { return value_; }
  const char* c_str() const { return value_.c_str(); }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

struct Args {
  std::string command;  // "sign", "config", ...
  std::string sub;      // "init" / "show" of config
  std::string operand;   // the code of `codes CODE`
  std::map<std::string, std::string> opts;
  std::vector<std::string> certs;  // every --cert, in order (seal takes several)
  std::set<std::string> flags;
  // Global options.
  std::string app = "DZYYZZ_APP";
  int32_t keyIndex = 0;  // 1-based; 0: one key, or the library's own choice
  bool soft = false;
  bool help = false;

  ~Args();
  bool Has(const std::string& name) const { return opts.count(name) != 0 || flags.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& def = std::string()) const;
};

// Parses argv into args (throws Usage). Options may come before or after the
// command; each command accepts its own options and the global ones.
void ParseArgs(int argc, char** argv, Args& args);
// The help of a command (or of the whole program for an empty name).
std::string HelpText(const std::string& command);

// A whole number written in full (decimal, or hexadecimal after "0x") within
// [min, max].
bool ParseInt(const std::string& text, long long min, long long max, int32_t& value);
// The number of an option, or def; throws Usage when it is not a number in range.
int32_t NumberOpt(const Args& a, const char* name, int32_t def, long long min, long long max);

// ---- Files and forms ------------------------------------------------------------

// Reads a file, or standard input for "-" (once per run). Throws Failure with the
// path and the system's reason.
Bytes ReadInput(const std::string& path);
// Writes bytes to a file, or to standard output for "-".
void WriteOutput(const std::string& path, const Bytes& data);
// Status lines go to standard error, never into data on standard output; -q
// leaves them out, -v adds the Verbose ones.
void Status(const char* format, ...);
void Verbose(const char* format, ...);
void SetVerbosity(int level);  // 0 quiet, 1 normal, 2 verbose

// A DER object given as DER, PEM or Base64 text (detected); anything else as it is.
Bytes DecodeObject(const Bytes& input);
// The PEM form of DER bytes under a label ("CERTIFICATE", "PUBLIC KEY", "PKCS7").
std::string ToPem(const Bytes& der, const char* label);
std::string ToBase64(const Bytes& data);

// Writes a result as the options ask: --out FILE|- (DER, or PEM with --pem, or
// Base64 with --base64); without --out, Base64 (or PEM) text on standard output.
// pemLabel null: this object has no PEM form.
void WriteResult(const Args& a, const Bytes& data, const char* what, const char* pemLabel);

// A PIN from --NAME, --NAME-file FILE, the environment variable env (when not
// null), or the terminal without echo (asked twice when confirm). Throws Failure
// when none can be had.
void GetSecret(const Args& a, const char* name, const char* env, const char* prompt, bool confirm, Secret& out);

// ---- Keys --------------------------------------------------------------------------

struct Session {
  const Args* args = nullptr;
  PKI_HANDLE hDev = 0;
  PKI_HANDLE hApp = 0;
  char algName[20] = {0};
  int32_t symmCode = 0;
  // The PIN that the library's PIN dialog is answered with (once), when known.
  const Secret* pin = nullptr;
  bool pinAnswered = false;
  // Rows of the last selection dialog, and whether it is only looked at.
  struct Row {
    std::string algName, subject, serial, label;
  };
  std::vector<Row> rows;
  bool listOnly = false;
  int32_t choose = -1;  // row to answer with (0-based); -1: asked on the terminal
  // A PIN request answered with Cancel (no PIN given, or the given one was wrong).
  bool pinCancelled = false;

  ~Session();
  // Opens the key (the software key with --soft, else through the detector).
  // Throws Failure unless quiet, when it returns the code.
  int32_t Open(bool quiet = false);
  void Close();
};

// Refuses a key without the application (--app).
void RequireApp(const Session& s);
// Opens the key and logs in with the user PIN (asked for when not given); the
// PIN also answers the library's PIN dialog.
void OpenAsUser(Session& s, Secret& pin);

// Verifies a PIN without any dialog (pkiLoginExx). Wrong and locked PINs are
// told with the tries left and what to do next. Throws Failure.
void Login(Session& s, int32_t pinType, const Secret& pin);

// The path of zorClient.conf as the library reads it, and of its log folder.
std::string ConfigPath();
std::string LogDirPath();
bool FileExists(const std::string& path);

// The library's texts are GBK: in the terminal's (or console's) encoding.
std::string ForTerminal(const std::string& gbk);
// A GBK text as UTF-8 (JSON); a text of the command line as GBK (for the library).
std::string Utf8FromGbk(const std::string& gbk);
std::string GbkFromArgument(const std::string& arg);

// A JSON string literal of a UTF-8 text.
std::string Json(const std::string& utf8);
// An algorithm name as the user wrote it, in lower case (names are case-insensitive).
std::string Lower(std::string s);
// The digest code of --digest (sm3, sha1, sha256; default sm3).
int32_t DigestOpt(const Args& a);
// Hexadecimal text of bytes.
std::string Hex(const unsigned char* p, size_t n, const char* sep = "");

// ---- Commands ---------------------------------------------------------------------
int CmdKeys(Session& s);
int CmdSerial(Session& s);
int CmdLogin(Session& s);
int CmdFormat(Session& s);
int CmdUnlock(Session& s);
int CmdSetPin(Session& s);
int CmdGenKey(Session& s);
int CmdPubKey(Session& s);
int CmdContainers(Session& s);
int CmdLabels(Session& s);
int CmdReadLabel(Session& s);
int CmdWriteLabel(Session& s);
int CmdDeleteLabel(Session& s);
int CmdInfo(Session& s);
int CmdSign(Session& s);
int CmdVerify(Session& s);
int CmdDeleteContainer(Session& s);
int CmdExtract(Session& s);
int CmdReq(Session& s);
int CmdSeal(Session& s);
int CmdOpen(Session& s);
int CmdEncrypt(Session& s);
int CmdDecrypt(Session& s);
int CmdCheck(Session& s);
int CmdCrl(Session& s);
int CmdHash(Session& s);
int CmdRandom(Session& s);
int CmdBase64(Session& s);
int CmdStore(Session& s);
int CmdCodes(const Args& a);
int CmdConfig(const Args& a);

// A failing call that takes a key label: "no container" rather than "no such file".
[[noreturn]] void FailWithLabel(Session& s, const std::string& what, long code, const std::string& label);
// A certificate from --cert (DER, PEM or Base64) or, with --label or a default
// label, a licence certificate on the key.
Bytes CertificateArg(Session& s, const char* defaultLabel);
// The container a label names: the label cut before its second underscore.
std::string ContainerOf(const std::string& label);
// The result of a two-call function into a vector (size query, then the call).
template <typename F>
Bytes TwoCalls(const std::string& what, F call) {
  PKI_DATA d = {0, nullptr};
  int32_t rc = call(&d);
  if (rc) Fail(what, rc);
  Bytes buf(static_cast<size_t>(d.length > 0 ? d.length : 1) + 1);
  d.value = buf.data();
  d.length = static_cast<int32_t>(buf.size() - 1);
  rc = call(&d);
  if (rc) Fail(what, rc);
  buf.resize(static_cast<size_t>(d.length));
  return buf;
}

// Shared by the commands.
Bytes ReadLabelBytes(Session& s, const std::string& label, int32_t type, int32_t& rc);
// The XML form of a certificate (empty and rc set on failure).
std::string XmlOf(const Bytes& cert, int32_t& rc);
// The text of the first <tag>...</tag> of an XML text.
std::string Element(const std::string& xml, const std::string& tag);
// The licence holder's name on the opened key: dn_o, else dn_cn.
std::string Holder(Session& s);

}  // namespace cli
