// The command-line program over the built library (the copy in the output
// directory, with its modules beside it), as an administrator uses it.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#endif

#include "e2e.h"
#include "envelope_helpers.h"

using namespace ruvtest;

namespace {

const std::string kFixtures = std::string(RUV_SOURCE_DIR) + "/tests/e2e/fixtures/";

class Tool : public E2E {
 protected:
  // Both output streams together.
  int Run(const std::string& args, std::string* out = nullptr) { return Program("ruveduraz", args, out); }
  static bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }
  // Text on standard output, with Windows' line ends as Linux's.
  static std::string Text(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
  }

  // Standard input from a file, standard output and standard error apart.
  int RunSplit(const std::string& args, const std::string& input, std::string* out, std::string* err) {
    // The same two files are reused by every call, so a result has to be read before the next run;
    // both are read back below.
    const std::string o = dir.path() + "/stdout.bin", e = dir.path() + "/stderr.txt";
    // With an empty input name nothing is redirected and the program inherits the test's own
    // standard input. A test that wants an empty input must pass the path of an empty file.
    std::string cmd = "\"" + (std::filesystem::path(RUV_OUT_DIR) / ExeFile("ruveduraz")).string() + "\" " + args +
                      (input.empty() ? std::string() : " < \"" + input + "\"") + " > \"" + o + "\" 2> \"" + e + "\"";
#ifdef _WIN32
    cmd = "\"" + cmd + "\"";  // as Shell: cmd.exe drops the outer quotes
#endif
    int rc = std::system(cmd.c_str());
#ifndef _WIN32
    // On POSIX std::system returns a wait status, in which exit code 2 appears as 512; this turns
    // it back into the plain code that the tests compare.
    if (rc != -1 && WIFEXITED(rc)) rc = WEXITSTATUS(rc);
#endif
    *out = ReadFile(o);
    *err = ReadFile(e);
    return rc;
  }

  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }

  // A key formatted by the tool, holding the fixture holder's signature pair and certificate.
  void FormattedWithHolder(const std::string& name, const std::string& options) {
    CreateKey(name, options);
    std::string out;
    ASSERT_EQ(Run(std::string("--soft format --admin-pin ") + kAdminPin + " --user-pin " + kUserPin, &out), 0) << out;
    ImportSigned(name, "holder_o");
  }
  // The fixture holder's pair and certificate as the encryption pair of the key.
  void ImportEncryptionPair(const std::string& name, const std::string& fixture) {
    std::string out;
    SetEnv("SOFTKEY_USER_PIN", kUserPin);
    const std::string files =
        " --key " + Q(kFixtures + fixture + ".key.pem") + " --cert " + Q(kFixtures + fixture + ".cer");
    ASSERT_EQ(E2E::Tool("import " + name + " --app " + kApp + " --container LAB_USERCERT --slot enc" + files, &out), 0)
        << out;
    UnsetEnv("SOFTKEY_USER_PIN");
  }
  static std::string Q(const std::string& path) { return "\"" + path + "\""; }

  TempDir dir;
};

#ifndef _WIN32
// Runs the program on a pseudo-terminal of its own: waits for `prompt`, types
// `answer`, and returns the exit status with everything the terminal showed.
int OnTerminal(const std::vector<std::string>& args, const std::string& prompt, const std::string& answer,
               std::string* screen) {
  const std::string exe = (std::filesystem::path(RUV_OUT_DIR) / "ruveduraz").string();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  // Only a guard against a hang: a program that never shows the prompt.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool answered = false;
  for (;;) {
    if (!answered && screen->find(prompt) != std::string::npos) {
      if (write(master, answer.data(), answer.size()) < 0) break;
      answered = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    screen->append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// A DER element whose length octets account for exactly its size.
bool WholeDer(const std::string& b) {
  // Accepts only a SEQUENCE, tag 0x30, which is the outer element of a PKCS#7 message.
  if (b.size() < 2 || static_cast<unsigned char>(b[0]) != 0x30) return false;
  size_t len = static_cast<unsigned char>(b[1]), head = 2;
  // In the long form the low seven bits count the length octets that follow. For 30 82 01 0A, n is
  // 2, len becomes 0x010A = 266 and head 4, so the whole must be 270 bytes.
  if (len & 0x80) {
    const size_t n = len & 0x7F;
    // A count of 0 is the indefinite length, which DER forbids. The limit of 4 keeps len within 32
    // bits, and the size check keeps the loop inside the string.
    if (n == 0 || n > 4 || b.size() < 2 + n) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(b[2 + i]);
    head += n;
  }
  // Equality also catches extra bytes after the message, such as a status line printed to the same
  // stream.
  return head + len == b.size();
}

}  // namespace

TEST_F(Tool, HelpAndUsageErrors) {
  std::string out, err;
  EXPECT_EQ(Run("--help", &out), 0);
  EXPECT_TRUE(Has(out, "Commands:")) << out;
  EXPECT_TRUE(Has(out, "visible to other local users")) << out;
  for (const char* cmd : {"keys", "serial", "login", "format", "unlock", "set-pin", "genkey", "pubkey", "containers",
                          "labels", "read-label", "write-label", "delete-label", "delete-container", "info", "sign",
                          "verify", "extract", "req", "seal", "open", "encrypt", "decrypt", "check", "crl", "hash",
                          "random", "base64", "store", "codes", "config"}) {
    ASSERT_EQ(RunSplit(std::string(cmd) + " --help", "", &out, &err), 0) << cmd << err;
    EXPECT_TRUE(Has(out, std::string("usage: ruveduraz ") + cmd)) << cmd << ": help on standard output\n" << out;
  }
  EXPECT_EQ(Run("sign --help", &out), 0);
  EXPECT_TRUE(Has(out, "1  PKCS#7 signedData: data, no certificate")) << out;
  EXPECT_TRUE(Has(out, "2  PKCS#7 signedData: certificate, no data")) << out;
  // What a script needs to know: the exit statuses, and that verifying takes a key.
  EXPECT_EQ(Run("--help", &out), 0);
  EXPECT_TRUE(Has(out, "3 a signature or certificate\nthat does not verify, 4 a wrong or locked PIN, 5 no key found"))
      << out;
  for (const char* cmd : {"verify", "extract"}) {
    EXPECT_EQ(Run(std::string(cmd) + " --help", &out), 0);
    EXPECT_TRUE(Has(out, "A key must be plugged in")) << cmd << "\n" << out;
  }
  EXPECT_EQ(Run("--version", &out), 0);
  EXPECT_TRUE(Has(out, "ruveduraz 0.")) << out;
  ASSERT_EQ(Shell("\"" + (std::filesystem::path(RUV_OUT_DIR) / ExeFile("softkey")).string() + "\" --help > \"" +
                      Path("softkey-help.txt") + "\"",
                  &err),
            0)
      << err;
  EXPECT_TRUE(Has(ReadFile(Path("softkey-help.txt")), "usage: softkey create")) << "softkey's help on standard output";
  // A command's --help is the help, never a key named "--help".
  EXPECT_EQ(E2E::Tool("create --help", &out), 0);
  EXPECT_TRUE(Has(out, "usage: softkey create")) << out;
  EXPECT_EQ(E2E::Tool("list", &out), 0);
  EXPECT_FALSE(Has(out, "--help")) << out;
  EXPECT_EQ(E2E::Tool("--version", &out), 0);
  EXPECT_TRUE(Has(out, "softkey 0.")) << out;

  const std::string doc = kFixtures + "holder_cn.cer";
  struct Case {
    std::string args, message;
  } cases[] = {
      {"frobnicate", "unknown command frobnicate"},
      {"", "no command given"},
      {"read-label", "read-label needs --label"},
      {"sign --in " + Q(doc) + " --tpye 2", "unknown option --tpye for sign"},
      {"--lable X labels", "unknown option --lable"},
      {"sign --type x --in " + Q(doc), "--type needs a number from 0 to 3"},
      {"sign --type 4 --in " + Q(doc), "--type needs a number from 0 to 3"},
      {"sign --digest md5 --in " + Q(doc), "--digest needs sm3, sha1 or sha256, not \"md5\""},
      {"genkey --alg dsa", "--alg needs sm2 or rsa"},
      {"genkey --alg rsa --bits 1000", "--bits needs"},
      {"genkey --bits 2048", "--bits: SM2 keys have 256 bits"},
      {"genkey --label LAB_USERCERT_ENC", "genkey makes signature key pairs"},
      {"req", "req needs --subject"},
      {"req --subject 2.5.4.3=A --types utf8,ia5", "--types gives 2 types for 1 attributes"},
      {"req --subject 2.5.29.1=A", "is not an attribute the library takes"},
      {"req --subject Nick=A", "is neither an OID nor"},
      {"seal --in " + Q(doc), "seal needs --cert"},
      {"seal --pkcs7 --cert " + Q(doc) + " --cert " + Q(doc) + " --in " + Q(doc), "one recipient"},
      {"seal --alg rc4 --cert " + Q(doc) + " --in " + Q(doc), "--alg rc4 is for the PKCS#7 envelope"},
      {"seal --alg blowfish --cert " + Q(doc) + " --in " + Q(doc), "--alg needs sm1"},
      {"info --cert " + Q(doc) + " --cert " + Q(doc), "info takes one --cert"},
      {"random", "random needs --bytes"},
      {"random --bytes 0", "--bytes needs a number from 1 to 65536"},
      {"store list", "store needs import or export, not list"},
      {"store export --store S", "store export needs --type"},
      {"extract --sig " + Q(doc) + " --type 2", "--type 2 carries no data"},
      {"codes nonsense", "is not a code"},
      {"-q -v keys", "--quiet and --verbose exclude each other"},
      {"labels --key 0", "--key needs a number"},
      {"read-label --label", "--label needs a value"},
      {"login --admin=1", "--admin takes no value"},
      {"config", "config needs init or show"},
      {"config init", "needs --software-key or --auth-key"},
      {"config init --auth-key abc", "--auth-key needs the Base64 of 16 bytes"},
      {"verify --sig " + Q(doc) + " --type 2", "verify of type 2 needs --in"},
      {"labels extra", "unexpected argument extra"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args, &out), 2) << c.args << "\n" << out;
    EXPECT_TRUE(Has(out, c.message)) << c.args << "\n" << out;
  }
}

TEST_F(Tool, UnreadableFilesAndMissingConfiguration) {
  std::string out;
  EXPECT_EQ(Run("info --cert /no/such/file.der", &out), 1);
  EXPECT_TRUE(Has(out, "cannot read /no/such/file.der: No such file or directory")) << out;
  EXPECT_EQ(Run("info --cert " + Q(kFixtures + "not_a_cert.der"), &out), 1);
  EXPECT_TRUE(Has(out, "certificate")) << out;

  CreateKey("noconf", "--asym sm2");
  // The key is created first, so that the missing configuration is what stops the format command.
  drive.RemoveConf();
  EXPECT_EQ(Run(std::string("--soft format --admin-pin ") + kAdminPin + " --user-pin " + kUserPin, &out), 1);
  EXPECT_TRUE(Has(out, "configuration file not found: ")) << out;
  EXPECT_FALSE(Has(out, "DER")) << "code -1 is not only a DER failure\n" << out;
  EXPECT_EQ(Run("config show", &out), 1);
  EXPECT_TRUE(Has(out, "configuration file not found")) << out;
}

TEST_F(Tool, CertificateInHumanFormAndXml) {
  std::string out, err;
  // The name - makes info read the certificate from standard input, which RunSplit connects to the
  // fixture.
  ASSERT_EQ(RunSplit("info --cert -", kFixtures + "holder_o.cer", &out, &err), 0) << err;
  EXPECT_TRUE(Has(out, "Serial:      1001")) << out;
  EXPECT_TRUE(Has(out, "(valid)")) << out;
  EXPECT_TRUE(Has(out, "Key:         SM2, 256 bits")) << out;
  // This fingerprint belongs to the exact bytes of holder_o.cer; regenerating the fixture means
  // changing it here, and the serial above if that differs.
  EXPECT_TRUE(Has(out, "SHA-256:     5A:1B:6F:BA:F1:0E:E5:53:AC:1C:5E:39:2A:9C:52:53:F6:AF:2D:96:49:05:4E:D9:26:"
                       "9C:C2:2B:F9:F0:3C:4E"))
      << out;
  EXPECT_TRUE(Has(out, "Extensions:")) << out;
  ASSERT_EQ(Run("info --xml --cert " + Q(kFixtures + "holder_rsa.cer"), &out), 0) << out;
  EXPECT_TRUE(Has(out, "<certinfo>")) << out;
  ASSERT_EQ(Run("info --cert " + Q(kFixtures + "holder_rsa.cer"), &out), 0) << out;
  EXPECT_TRUE(Has(out, "Key:         RSA, 1024 bits")) << out;
}

// The session of an administrator: configuration, a key made and formatted, a
// key pair, its certificate, signatures, PINs forgotten and reset.
TEST_F(Tool, AdministratorWalk) {
  std::string out, err;
  drive.RemoveConf();
  ASSERT_EQ(Run("config init --software-key --log", &out), 0) << out;
  EXPECT_TRUE(Has(ReadFile(drive.ConfPath()), std::string("<AuthData1>") + kFactoryAuthKey + "</AuthData1>"));
  EXPECT_EQ(Run("config init --software-key", &out), 1);
  EXPECT_TRUE(Has(out, "configuration file exists")) << out;
  ASSERT_EQ(Run("config show", &out), 0) << out;
  EXPECT_TRUE(Has(out, "AuthData1         the software key's factory key")) << out;
  EXPECT_FALSE(Has(out, kFactoryAuthKey)) << "keys are masked\n" << out;

  CreateKey("walk1", "--asym sm2 --serial WALK-0001");
  EXPECT_EQ(Run("keys --soft", &out), 0) << out;
  EXPECT_TRUE(Has(out, "WALK-0001")) << out;
  EXPECT_TRUE(Has(out, "no application")) << out;

  // A key without the application is formatted without a question; one that holds
  // it only when confirmed, and with its present administrator PIN.
  const std::string pins = std::string(" --admin-pin ") + kAdminPin + " --user-pin " + kUserPin + " --tries 3";
  ASSERT_EQ(Run("--soft format" + pins, &out), 0) << out;
  const std::string empty = Path("empty");
  WriteFile(empty, "");
  EXPECT_EQ(RunSplit("--soft format" + pins + " --old-admin-pin " + kAdminPin, empty, &out, &err), 1);
  EXPECT_TRUE(Has(err, "confirm on a terminal or give --yes")) << err;
  ASSERT_EQ(Run("--soft format --yes" + pins + " --old-admin-pin " + kAdminPin, &out), 0) << out;

  // A key pair; a second one only with --force.
  const std::string user = std::string(" --pin ") + kUserPin;
  ASSERT_EQ(Run("--soft genkey --out " + Q(Path("pub.der")) + user, &out), 0) << out;
  EXPECT_EQ(ReadFile(Path("pub.der")).size(), 91u) << "an SM2 SubjectPublicKeyInfo";
  ASSERT_EQ(Run("--soft genkey --force --pem --out " + Q(Path("pub.pem")) + user, &out), 0) << out;
  EXPECT_TRUE(Has(ReadFile(Path("pub.pem")), "-----BEGIN PUBLIC KEY-----"));

  // Certified by a CA (OpenSSL where it is there) and written to the key.
  if (HaveOpenSsl()) {
    WriteFile(Path("ext.cnf"), "[v3]\nbasicConstraints=CA:FALSE\nsubjectKeyIdentifier=hash\n");
    ASSERT_EQ(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + Q(Path("ca.key")) +
                        " && openssl req -new -x509 -key " + Q(Path("ca.key")) +
                        " -sm3 -sigopt distid:1234567812345678 -subj /CN=WalkCA -days 30 -out " + Q(Path("ca.pem")) +
                        " && openssl x509 -new -force_pubkey " + Q(Path("pub.pem")) +
                        " -subj /C=CN/O=WalkOrg/CN=Walker -CA " + Q(Path("ca.pem")) + " -CAkey " + Q(Path("ca.key")) +
                        " -sm3 -sigopt distid:1234567812345678 -days 10 -extfile " + Q(Path("ext.cnf")) +
                        " -extensions v3 -out " + Q(Path("holder.pem")),
                    &out),
              0)
        << out;
  } else {
    // Without a CA at hand: a certified pair of the fixtures replaces the new one.
    ImportSigned("walk1", "holder_o");
    ASSERT_EQ(Run("read-label --soft --label LAB_USERCERT_SIG --pem --out " + Q(Path("holder.pem")), &out), 0) << out;
  }
  ASSERT_EQ(Run("--soft write-label --label LAB_USERCERT_SIG --in " + Q(Path("holder.pem")) + user, &out), 0) << out;
  EXPECT_EQ(Run("--soft genkey" + user, &out), 1);
  EXPECT_TRUE(Has(out, "holds the SM2 signature key pair and the signature licence certificate")) << out;
  EXPECT_TRUE(Has(out, "--force")) << out;
  ASSERT_EQ(Run("--soft info --label LAB_USERCERT_SIG", &out), 0) << out;
  EXPECT_TRUE(Has(out, "(valid)")) << out;

  // Signing from standard input to standard output; the status stays on standard error.
  const std::string doc = Path("doc.txt");
  WriteFile(doc, "a document to sign\n");
  ASSERT_EQ(RunSplit("--soft sign --in - --out -" + user, doc, &out, &err), 0) << err;
  EXPECT_TRUE(WholeDer(out)) << "standard output holds the DER message and nothing else";
  // Nor does anything reach standard error: no status without a file, and no note of
  // a library inside the modules (libgcrypt's log goes to the debugger output).
  EXPECT_EQ(err, "");
  WriteFile(Path("sig.der"), out);
  ASSERT_EQ(Run("--soft sign --pem --out " + Q(Path("sig.pem")) + " --in " + Q(doc) + user, &out), 0) << out;
  EXPECT_TRUE(Has(ReadFile(Path("sig.pem")), "-----BEGIN PKCS7-----"));
  ASSERT_EQ(RunSplit("--soft sign --in " + Q(doc) + user, "", &out, &err), 0) << err;
  WriteFile(Path("sig.b64"), out);
  for (const char* form : {"sig.der", "sig.pem", "sig.b64"}) {
    EXPECT_EQ(Run("--soft verify --sig " + Q(Path(form)) + " --in " + Q(doc), &out), 0) << form << "\n" << out;
    EXPECT_TRUE(Has(out, "signature verified")) << form;
  }
  ASSERT_EQ(Run("--soft sign --type 2 --out " + Q(Path("detached.p7")) + " --in " + Q(doc) + user, &out), 0) << out;
  EXPECT_EQ(RunSplit("--soft verify --type 2 --sig " + Q(Path("detached.p7")) + " --in -", doc, &out, &err), 0) << err;

  // Three wrong PINs, with the tries told; then the administrator unblocks.
  EXPECT_EQ(Run("--soft login --pin wrong-pin", &out), 4);
  EXPECT_TRUE(Has(out, "wrong user PIN, 2 tries left")) << out;
  EXPECT_EQ(Run("--soft login --pin wrong-pin", &out), 4);
  EXPECT_TRUE(Has(out, "wrong user PIN, 1 try left")) << out;
  EXPECT_EQ(Run("--soft login --pin wrong-pin", &out), 4);
  EXPECT_TRUE(Has(out, "locked")) << out;
  EXPECT_TRUE(Has(out, "ruveduraz unlock")) << out;
  EXPECT_EQ(Run("--soft login" + user, &out), 4);
  EXPECT_TRUE(Has(out, "the user PIN is locked: unblock it with `ruveduraz unlock`")) << out;
  ASSERT_EQ(E2E::Tool("list", &out), 0) << out;
  EXPECT_TRUE(Has(out, "application DZYYZZ_APP")) << out;
  EXPECT_TRUE(Has(out, "user PIN: locked")) << out;
  EXPECT_TRUE(Has(out, "administrator PIN: 3 of 3 tries left")) << out;
  EXPECT_EQ(Run("--soft unlock --admin-pin wrong-admin --new-pin 24682468", &out), 4);
  EXPECT_TRUE(Has(out, "wrong administrator PIN, 2 tries left")) << out;
  ASSERT_EQ(Run(std::string("--soft unlock --admin-pin ") + kAdminPin + " --new-pin 24682468", &out), 0) << out;
  EXPECT_EQ(Run("--soft login --pin 24682468", &out), 0) << out;
  ASSERT_EQ(E2E::Tool("list", &out), 0) << out;
  EXPECT_TRUE(Has(out, "user PIN: 3 of 3 tries left")) << out;
  // With the cost of each PIN's record (the suites run at the smallest memory).
  EXPECT_TRUE(Has(out, "user PIN: 3 of 3 tries left; Argon2id 8 MiB, 1 pass, 1 lane\n")) << out;

  // The user PIN changed back; given by file and by the environment.
  ASSERT_EQ(Run(std::string("--soft set-pin --pin 24682468 --new-pin ") + kUserPin, &out), 0) << out;
  WriteFile(Path("pin.txt"), std::string(kUserPin) + "\n");
  EXPECT_EQ(Run("login --soft --pin-file " + Q(Path("pin.txt")), &out), 0) << out;
  SetEnv("RUVEDURAZ_PIN", kUserPin);
  EXPECT_EQ(Run("--soft login", &out), 0) << out;
  UnsetEnv("RUVEDURAZ_PIN");
  ASSERT_EQ(Run(std::string("--soft set-pin --admin --admin-pin ") + kAdminPin + " --new-pin 13571357", &out), 0)
      << out;
  EXPECT_EQ(Run("--soft login --admin --admin-pin 13571357", &out), 0) << out;

  // What is on the key, by the names the commands take.
  WriteFile(Path("note.txt"), "hello from the tool");
  ASSERT_EQ(Run("--soft write-label --label NOTE --in " + Q(Path("note.txt")) + user, &out), 0) << out;
  ASSERT_EQ(Run("--soft containers", &out), 0) << out;
  EXPECT_TRUE(Has(out, "LAB_USERCERT  SM2")) << out;
  EXPECT_TRUE(Has(out, "the SM2 signature key pair")) << out;
  EXPECT_TRUE(Has(out, "the signature licence certificate (LAB_USERCERT_SIG)")) << out;
  ASSERT_EQ(Run("--soft labels", &out), 0) << out;
  EXPECT_TRUE(Has(out, "LAB_USERCERT_SIG          --type 1  signature licence certificate")) << out;
  EXPECT_TRUE(Has(out, "NOTE                      --type 3  file LBL_OTHER_NOTE, 19 bytes")) << out;
  ASSERT_EQ(RunSplit("--soft read-label --label NOTE --out -", "", &out, &err), 0) << err;
  EXPECT_EQ(out, "hello from the tool");
  EXPECT_EQ(Run("--soft delete-label --label LAB_USERCERT_SIG", &out), 1);
  EXPECT_TRUE(Has(out, "not a file")) << out;
  EXPECT_EQ(Run("--soft delete-label --label NOTE", &out), 0) << out;
  EXPECT_EQ(Run("--soft read-label --label NOTE", &out), 1);
  EXPECT_TRUE(Has(out, "reading NOTE failed: no such file")) << out;

  // Formatting with a wrong present administrator PIN changes nothing.
  EXPECT_EQ(Run("--soft format --yes" + pins + " --old-admin-pin 11110000", &out), 4);
  EXPECT_TRUE(Has(out, "wrong administrator PIN, 2 tries left: the key was not formatted")) << out;
  ASSERT_EQ(Run("--soft labels", &out), 0) << out;
  EXPECT_TRUE(Has(out, "LAB_USERCERT_SIG")) << "the licence certificate is still there\n" << out;

  // A typo never signs with a default.
  EXPECT_EQ(Run("--soft sign --in " + Q(doc) + " --tpye 0" + user, &out), 2);
  EXPECT_EQ(Log().find(kUserPin), std::string::npos) << "no PIN in the log";
  EXPECT_EQ(Log().find(kAdminPin), std::string::npos) << "no PIN in the log";
}

// Both tools load their modules from their own directory only, by full path: a
// module of one of their names planted in the current directory (and, on Windows,
// along PATH) is never loaded, whether the real one is missing beside the tool or
// there. The planted module would leave "planted-module-loaded" behind.
TEST_F(Tool, ModulesPlantedInTheCurrentDirectoryAreNotLoaded) {
  namespace fs = std::filesystem;
  CreateKey("key1");
  TempDir planted;
  const fs::path out(RUV_OUT_DIR);
  const std::vector<std::string> modules = {"ruveduraz", "VMSOFTTOGM", "zorautonk", "dkharddll", "rudiradu"};
  for (const std::string& m : modules)
    fs::copy_file(out / ModuleFile("planted_module"), fs::path(planted.path()) / ModuleFile(m));
  const fs::path marker = fs::path(planted.path()) / "planted-module-loaded";
  std::string path;
  if (const char* p = std::getenv("PATH")) path = p;
#ifdef _WIN32
  SetEnv("PATH", planted.path() + ";" + path);
#endif
  struct Case {
    const char* tool;
    bool withModules;  // the tool's own modules beside it
    const char* args;
    int expect;  // exit status; -1: not a success; -2: the system loader's choice
  } cases[] = {{"softkey", false, "list", 1},
#ifdef _WIN32
               {"ruveduraz", false, "--soft keys", -1},
#else
               // The run path ($ORIGIN), then the loader's own search: never the current directory.
               {"ruveduraz", false, "--soft keys", -2},
#endif
               {"softkey", true, "list", 0},
               {"ruveduraz", true, "--soft keys", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + (c.withModules ? " with its modules" : " alone"));
    TempDir home;
    fs::copy_file(out / ExeFile(c.tool), fs::path(home.path()) / ExeFile(c.tool));
    if (c.withModules)
      for (const std::string& m : modules) fs::copy_file(out / ModuleFile(m), fs::path(home.path()) / ModuleFile(m));
#ifdef _WIN32
    const std::string cd = "cd /d \"" + planted.path() + "\" && ";
#else
    const std::string cd = "cd '" + planted.path() + "' && ";
#endif
    std::string text;
    const int rc = Shell(cd + "\"" + (fs::path(home.path()) / ExeFile(c.tool)).string() + "\" " + c.args, &text);
    if (c.expect >= 0) {
      EXPECT_EQ(rc, c.expect) << text;
    } else if (c.expect == -1) {
      EXPECT_NE(rc, 0) << text;
    }
    if (!c.withModules && std::string(c.tool) == "softkey") {
      EXPECT_TRUE(Has(text, "from the tool's directory")) << text;
    }
    EXPECT_FALSE(fs::exists(marker)) << "a planted module was loaded\n" << text;
    fs::remove(marker);
  }
  SetEnv("PATH", path);
}

TEST_F(Tool, SeveralKeysAreListedAndChosenByNumber) {
  CreateKey("many1", "--asym sm2 --serial MANY-0001 --label FIRST");
  CreateKey("many2", "--asym rsa --serial MANY-0002 --label SECOND");
  std::string out;
  ASSERT_EQ(Run("--soft keys --key 2", &out), 0) << out;
  EXPECT_TRUE(Has(out, "1  SGD_SM2_1           MANY-0001         FIRST")) << out;
  EXPECT_TRUE(Has(out, "2  SGD_RSA             MANY-0002         SECOND")) << out;
  ASSERT_EQ(Run("serial --soft --key 2", &out), 0) << out;
  EXPECT_TRUE(Has(out, "MANY-0002")) << out;
  EXPECT_EQ(Run("--soft serial --key 3", &out), 5);
  EXPECT_TRUE(Has(out, "there are only 2 keys")) << out;
}

#ifndef _WIN32
// On a terminal, formatting a key that holds the application waits for "yes".
TEST_F(Tool, FormatAsksForConfirmationOnATerminal) {
  CreateKey("asked", "--asym sm2");
  std::string out;
  const std::vector<std::string> args = {"--soft", "format", "--admin-pin", kAdminPin, "--user-pin", kUserPin,
                                         "--old-admin-pin", kAdminPin};
  ASSERT_EQ(Run("--soft format --admin-pin " + std::string(kAdminPin) + " --user-pin " + kUserPin, &out), 0) << out;
  ASSERT_EQ(Run("--soft write-label --label KEEP --in " + Q(kFixtures + "holder_o.cer") + " --pin " + kUserPin, &out),
            0)
      << out;
  const std::string question = "Type yes to format it: ";
  std::string screen;
  EXPECT_EQ(OnTerminal(args, question, "no\n", &screen), 1) << screen;
  EXPECT_TRUE(Has(screen, "holds the application DZYYZZ_APP (0 containers, 1 files)")) << screen;
  EXPECT_TRUE(Has(screen, "not formatted")) << screen;
  EXPECT_EQ(Run("--soft read-label --label KEEP --out " + Q(Path("keep.der")), &out), 0) << "the refusal kept the file";
  screen.clear();
  EXPECT_EQ(OnTerminal(args, question, "yes\n", &screen), 0) << screen;
  EXPECT_TRUE(Has(screen, "application DZYYZZ_APP created")) << screen;
  EXPECT_EQ(Run("--soft read-label --label KEEP", &out), 1) << "formatted: the file is gone";
}
#endif

namespace {

// The values of the result codes that razuze.h defines (PKI_OK, PKI_ERR_*, PKI_SAR_*).
std::vector<std::pair<std::string, long>> HeaderCodes() {
  std::vector<std::pair<std::string, long>> codes;
  const std::string h = ReadFile(std::string(RUV_SOURCE_DIR) + "/include/razuze.h");
  for (size_t p = 0; (p = h.find("#define PKI_", p)) != std::string::npos; ++p) {
    const size_t nameAt = p + 8, nameEnd = h.find_first_of(" \t", nameAt);
    const std::string name = h.substr(nameAt, nameEnd - nameAt);
    if (name != "PKI_OK" && name.compare(0, 8, "PKI_ERR_") != 0 && name.compare(0, 8, "PKI_SAR_") != 0) continue;
    size_t v = h.find_first_not_of(" \t(", nameEnd);
    codes.emplace_back(name, std::strtol(h.c_str() + v, nullptr, 0));
  }
  return codes;
}

}  // namespace

// One table explains every code: each one razuze.h defines is in it, by the
// header's name, with an English and a Chinese meaning.
TEST_F(Tool, EveryCodeOfTheHeaderIsExplained) {
  std::string out, err;
  ASSERT_EQ(RunSplit("codes --json", "", &out, &err), 0) << err;
  const auto codes = HeaderCodes();
  ASSERT_GT(codes.size(), 40u);
  for (const auto& c : codes) {
    const std::string entry = "{\"code\": " + std::to_string(c.first.compare(0, 8, "PKI_SAR_") == 0 ? c.second : c.second);
    const size_t at = out.find(entry + ",");
    ASSERT_NE(at, std::string::npos) << c.first << " (" << c.second << ") is not in the table";
    const std::string row = out.substr(at, out.find('}', at) - at);
    if (c.first.compare(0, 8, "PKI_SAR_") != 0) EXPECT_TRUE(Has(row, "\"name\": \"" + c.first + "\"")) << row;
    EXPECT_FALSE(Has(row, "\"english\": \"\"")) << row;
    EXPECT_FALSE(Has(row, "\"chinese\": \"\"")) << row;
  }
  ASSERT_EQ(RunSplit("codes -140122", "", &out, &err), 0) << err;
  EXPECT_TRUE(Has(out, "PKI_ERR_CONTENT_MISMATCH")) << out;
  EXPECT_TRUE(Has(out, "the document was changed")) << out;
  EXPECT_EQ(Run("codes 0x0A000024", &out), 0);
  EXPECT_TRUE(Has(out, "SAR_PIN_INCORRECT")) << out;
  EXPECT_EQ(Run("codes 12345", &out), 1);
}

// Nothing is destroyed on a path that fails: the key chosen, the algorithm and the
// PIN are checked before a container or an application goes.
TEST_F(Tool, DestructiveCommandsCheckFirst) {
  ASSERT_NO_FATAL_FAILURE(FormattedWithHolder("only", "--asym sm2 --serial ONLY-0001"));
  std::string out;
  const std::string pins = std::string(" --admin-pin ") + kAdminPin + " --user-pin " + kUserPin;
  const std::string user = std::string(" --pin ") + kUserPin;

  // --key names a key that is not there, even when one key is.
  EXPECT_EQ(Run("--soft --key 2 format --yes" + pins + " --old-admin-pin " + kAdminPin, &out), 5);
  EXPECT_TRUE(Has(out, "there is only one key: --key 2 names none")) << out;
  EXPECT_EQ(Run("--soft --key 1 serial", &out), 0) << out;
  // An RSA pair on an SM2-only key, with --force: refused before the container goes.
  EXPECT_EQ(Run("--soft genkey --alg RSA --force" + user, &out), 1);
  EXPECT_TRUE(Has(out, "the key makes SGD_SM2_1 key pairs only, not RSA: nothing was changed")) << out;
  // A wrong PIN, with --force: refused before the container goes.
  EXPECT_EQ(Run("--soft genkey --force --pin 00000000", &out), 4);
  EXPECT_TRUE(Has(out, "wrong user PIN")) << out;
  // The present administrator PIN is verified before the new PINs are asked for.
  EXPECT_EQ(Run(std::string("--soft format --yes --old-admin-pin 11110000"), &out), 4);
  EXPECT_TRUE(Has(out, "wrong administrator PIN, 5 tries left: the key was not formatted")) << out;
  EXPECT_FALSE(Has(out, "new administrator PIN")) << out;
  ASSERT_EQ(Run(std::string("--soft login --admin --admin-pin ") + kAdminPin, &out), 0) << out;
  // Deleting a container: named and confirmed (no terminal here: --yes).
  EXPECT_EQ(Run("--soft delete-container --label LAB_USERCERT_SIG --pin 00000000 --yes", &out), 4) << out;
  const std::string empty = Path("empty");
  WriteFile(empty, "");
  std::string err;
  EXPECT_EQ(RunSplit("--soft delete-container --label LAB_USERCERT_SIG" + user, empty, &out, &err), 1);
  EXPECT_TRUE(Has(err, "holds the SM2 signature key pair and the signature licence certificate")) << err;
  EXPECT_TRUE(Has(err, "confirm on a terminal or give --yes")) << err;
  ASSERT_EQ(Run("--soft containers", &out), 0);
  EXPECT_TRUE(Has(out, "the signature licence certificate (LAB_USERCERT_SIG)")) << "all of it is still there\n" << out;
  ASSERT_EQ(Run("--soft delete-container --yes --label LAB_USERCERT_SIG" + user, &out), 0) << out;
  ASSERT_EQ(RunSplit("--soft containers --json", "", &out, &err), 0) << err;
  EXPECT_EQ(Text(out), "[]\n");
  EXPECT_EQ(Run("--soft delete-container --yes --label LAB_USERCERT_SIG" + user, &out), 1);
  EXPECT_TRUE(Has(out, "the key has no container LAB_USERCERT")) << out;

  // softkey: a key goes with everything on it only when confirmed.
  EXPECT_EQ(E2E::Tool("delete only < " + Q(empty), &out), 1);
  EXPECT_TRUE(Has(out, "confirm on a terminal or give --yes")) << out;
  ASSERT_EQ(E2E::Tool("list", &out), 0);
  EXPECT_TRUE(Has(out, "only")) << out;
  EXPECT_EQ(E2E::Tool("delete only --yes", &out), 0) << out;
}

// genkey generates into the container: the signature pair and its certificate go,
// the encryption pair and its certificate stay; a pair the key will not put beside
// that encryption pair would take all of it, and the refusal says so.
TEST_F(Tool, GenKeyReplacesTheSignaturePairOnly) {
  ASSERT_NO_FATAL_FAILURE(FormattedWithHolder("pairs", "--asym both"));
  ASSERT_NO_FATAL_FAILURE(ImportEncryptionPair("pairs", "holder_cn"));
  std::string out;
  const std::string user = std::string(" --pin ") + kUserPin;
  ASSERT_EQ(Run("--soft pubkey --label LAB_USERCERT_ENC --out " + Q(Path("enc.der")), &out), 0) << out;
  ASSERT_EQ(Run("--soft read-label --label LAB_USERCERT_ENC --out " + Q(Path("enc.cer")), &out), 0) << out;

  EXPECT_EQ(Run("--soft genkey" + user, &out), 1);
  EXPECT_TRUE(Has(out, "holds the SM2 signature key pair and the signature licence certificate (LAB_USERCERT_SIG): "
                       "the new key pair replaces the signature key pair"))
      << out;
  EXPECT_TRUE(Has(out, "(the SM2 encryption key pair and the encryption licence certificate (LAB_USERCERT_ENC) stay)"))
      << out;
  EXPECT_EQ(Run("--soft genkey --alg rsa" + user, &out), 1);
  EXPECT_TRUE(Has(out, "the container is made afresh and all of it is lost; give --force")) << out;

  ASSERT_EQ(Run("--soft genkey --force" + user, &out), 0) << out;
  ASSERT_EQ(Run("--soft pubkey --label LAB_USERCERT_ENC --out " + Q(Path("enc2.der")), &out), 0) << out;
  EXPECT_EQ(ReadFile(Path("enc2.der")), ReadFile(Path("enc.der")));
  ASSERT_EQ(Run("--soft read-label --label LAB_USERCERT_ENC --out " + Q(Path("enc2.cer")), &out), 0) << out;
  EXPECT_EQ(ReadFile(Path("enc2.cer")), ReadFile(Path("enc.cer")));
  EXPECT_NE(Run("--soft read-label --label LAB_USERCERT_SIG --out " + Q(Path("sig.cer")), &out), 0)
      << "the replaced pair's certificate went with it\n" << out;
}

// Two keys of one kind are told apart, and without a terminal the choice says how
// to make it.
TEST_F(Tool, KeysOfOneKindAreToldApart) {
  CreateKey("twin1", "--asym sm2 --serial TWIN-0001 --label LEFT");
  CreateKey("twin2", "--asym sm2 --serial TWIN-0002 --label RIGHT");
  std::string out, err;
  ASSERT_EQ(RunSplit("--soft keys --json", "", &out, &err), 0) << err;
  EXPECT_TRUE(Has(out, "{\"number\": 1, \"algorithms\": \"SGD_SM2_1\", \"serial\": \"TWIN-0001\", \"label\": \"LEFT\""))
      << out;
  EXPECT_TRUE(Has(out, "{\"number\": 2, \"algorithms\": \"SGD_SM2_1\", \"serial\": \"TWIN-0002\", \"label\": \"RIGHT\""))
      << out;
  const std::string empty = Path("empty");
  WriteFile(empty, "");
  EXPECT_EQ(RunSplit("--soft serial", empty, &out, &err), 5);
  EXPECT_TRUE(Has(err, "there are 2 keys and none was chosen: give --key N")) << err;
  ASSERT_EQ(RunSplit("--soft serial --key 2", empty, &out, &err), 0) << err;
  EXPECT_EQ(Text(out), "TWIN-0002\n");
}

#ifndef _WIN32
// On a terminal the choice shows each key's serial number and label.
TEST_F(Tool, TheChoiceOfKeyOnATerminalNamesSerialsAndLabels) {
  CreateKey("twin1", "--asym sm2 --serial TWIN-0001 --label LEFT");
  CreateKey("twin2", "--asym sm2 --serial TWIN-0002 --label RIGHT");
  std::string screen;
  EXPECT_EQ(OnTerminal({"--soft", "serial"}, "choose a key [1-2]", "2\n", &screen), 0) << screen;
  EXPECT_TRUE(Has(screen, "1. SGD_SM2_1  serial TWIN-0001  label LEFT")) << screen;
  EXPECT_TRUE(Has(screen, "2. SGD_SM2_1  serial TWIN-0002  label RIGHT")) << screen;
  EXPECT_TRUE(Has(screen, "--key N chooses without asking")) << screen;
  EXPECT_TRUE(Has(screen, "TWIN-0002")) << screen;
}
#endif

// Messages say what is meant; the exit status tells a script what went wrong.
TEST_F(Tool, MessagesAndExitStatuses) {
  ASSERT_NO_FATAL_FAILURE(FormattedWithHolder("msg", "--asym sm2"));
  std::string out, err;
  const std::string user = std::string(" --pin ") + kUserPin;
  const std::string doc = Path("doc.txt"), changed = Path("changed.txt");
  WriteFile(doc, "the licence\n");
  WriteFile(changed, "the licence, changed\n");

  // A changed document: named as such, exit status 3.
  ASSERT_EQ(Run("--soft sign --in " + Q(doc) + " --out " + Q(Path("doc.p7")) + user, &out), 0) << out;
  EXPECT_EQ(Run("--soft verify --sig " + Q(Path("doc.p7")) + " --in " + Q(changed), &out), 3);
  EXPECT_TRUE(Has(out, "the signed content differs from the data given (the document was changed) "
                       "(PKI_ERR_CONTENT_MISMATCH, code -140122, 0xFFFDDCA6)"))
      << out;
  // Digests by name in any case; SHA-256 for PKCS#7 too.
  for (const char* digest : {"SM3", "sha1", "SHA256"}) {
    ASSERT_EQ(Run("--soft sign --digest " + std::string(digest) + " --in " + Q(doc) + " --out " + Q(Path("d.p7")) + user,
                  &out),
              0)
        << digest << "\n" << out;
    EXPECT_EQ(Run("--soft verify --sig " + Q(Path("d.p7")) + " --in " + Q(doc), &out), 0) << digest << "\n" << out;
  }
  // A label whose container is not there is not "no such file".
  EXPECT_EQ(Run("--soft sign --type 0 --label NOSUCH --in " + Q(doc) + user, &out), 1);
  EXPECT_TRUE(Has(out, "the key has no container NOSUCH")) << out;
  EXPECT_EQ(Run("--soft pubkey --label OTHER_SIG", &out), 1);
  EXPECT_TRUE(Has(out, "the key has no container OTHER")) << out;
  // A container without a certificate of its own, signed as PKCS#7: the certificate named.
  ASSERT_EQ(Run("--soft genkey --label MYCONT_SIG --out " + Q(Path("my.der")) + user, &out), 0) << out;
  EXPECT_EQ(Run("--soft sign --label MYCONT_SIG --in " + Q(doc) + user, &out), 1);
  EXPECT_TRUE(Has(out, "the certificate LAB_USERCERT_SIG does not certify the key pair of MYCONT")) << out;
  EXPECT_EQ(Run("--soft sign --type 0 --label MYCONT_SIG --in " + Q(doc) + user, &out), 0) << out;
  // -q leaves the status out.
  ASSERT_EQ(RunSplit("--soft genkey --label QUIET_SIG --out " + Q(Path("q.der")) + user, "", &out, &err), 0) << err;
  EXPECT_TRUE(Has(err, "key pair generated")) << err;
  ASSERT_EQ(RunSplit("-q --soft genkey --force --label QUIET_SIG --out " + Q(Path("q.der")) + user, "", &out, &err), 0)
      << err;
  EXPECT_FALSE(Has(err, "key pair generated")) << err;
  EXPECT_FALSE(Has(err, "bytes written")) << err;
  EXPECT_EQ(Run("--soft unlock --admin-pin " + std::string(kAdminPin) + " --new-pin " + kUserPin, &out), 0) << out;
  EXPECT_TRUE(Has(out, "new user PIN set with the administrator PIN (unblocked if it was locked")) << out;
  // No key at all: exit status 5 and, for a verification, why one is needed.
  ASSERT_EQ(E2E::Tool("delete msg --yes", &out), 0) << out;
  EXPECT_EQ(Run("--soft verify --sig " + Q(Path("doc.p7")) + " --in " + Q(doc) + " --cert " +
                    Q(kFixtures + "holder_o.cer"),
                &out),
            5);
  EXPECT_TRUE(Has(out, "verifying needs a key plugged in")) << out;
  // -v tells the steps.
  EXPECT_EQ(RunSplit("-v --soft keys", "", &out, &err), 5) << err;
  EXPECT_TRUE(Has(err, "opening the key (the software key")) << err;
  // config show without the file says so once.
  drive.RemoveConf();
  EXPECT_EQ(RunSplit("config show", "", &out, &err), 1);
  EXPECT_EQ(err.find("configuration file not found"), err.rfind("configuration file not found")) << err;
}

#ifndef _WIN32
// Without RUVEDURAZ_SYSTEM_DRIVE the library reads the configuration at the
// filesystem root: config init says so rather than writing there.
TEST_F(Tool, ConfigInitWithoutASystemDriveExplains) {
  const std::string drivePath = std::getenv("RUVEDURAZ_SYSTEM_DRIVE") ? std::getenv("RUVEDURAZ_SYSTEM_DRIVE") : "";
  UnsetEnv("RUVEDURAZ_SYSTEM_DRIVE");
  std::string out;
  const int rc = Run("config init --software-key", &out);
  SetEnv("RUVEDURAZ_SYSTEM_DRIVE", drivePath);
  EXPECT_EQ(rc, 2) << out;
  EXPECT_TRUE(Has(out, "RUVEDURAZ_SYSTEM_DRIVE is not set, so the library reads /Program Files/dovadarodovoz")) << out;
  EXPECT_TRUE(Has(out, "--system-wide")) << out;
}
#endif

// softkey import takes a certificate only with its own key pair: one of another key
// (an RSA certificate for an SM2 pair, another SM2 or RSA key) is refused before
// anything goes into the key.
TEST_F(Tool, ImportRefusesACertificateOfAnotherKey) {
  ASSERT_NO_FATAL_FAILURE(FormattedWithHolder("imp", "--asym both"));
  SetEnv("SOFTKEY_USER_PIN", kUserPin);
  struct Case {
    const char* key;
    const char* cert;
    const char* refusal;  // null: imported
  } cases[] = {{"holder_o.key.pem", "holder_rsa.cer", "not for an SM2 key"},
               {"holder_o.key.pem", "holder_cn.cer", "SM2 key is not the key of the key file"},
               {"holder_rsa.key.pem", "holder_o.cer", "not for an RSA key"},
               {"holder_rsa.key.pem", "holder_rsa_enc.cer", "RSA key is not the key of the key file"},
               {"holder_o.key.pem", "holder_o.cer", nullptr},
               {"holder_rsa.key.pem", "holder_rsa.cer", nullptr}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " with " + c.cert);
    const std::string container = "IMPORTED" + std::to_string(n++);
    std::string out;
    const int rc = E2E::Tool("import imp --app " + std::string(kApp) + " --container " + container +
                                 " --slot sign --key " + Q(kFixtures + c.key) + " --cert " + Q(kFixtures + c.cert),
                             &out);
    EXPECT_EQ(rc, c.refusal ? 1 : 0) << out;
    if (c.refusal) {
      EXPECT_TRUE(Has(out, c.refusal)) << out;
    }
    ASSERT_EQ(Run("--soft containers", &out), 0) << out;
    EXPECT_EQ(Has(out, container), c.refusal == nullptr) << out;
  }
  UnsetEnv("SOFTKEY_USER_PIN");
}

// The commands over the rest of the library, each round trip once.
TEST_F(Tool, RequestsEnvelopesDigestsAndTheStore) {
  ASSERT_NO_FATAL_FAILURE(FormattedWithHolder("all", "--asym sm2"));
  std::string out, err;
  // The same pair as the encryption pair, with its certificate, for the envelopes.
  ASSERT_NO_FATAL_FAILURE(ImportEncryptionPair("all", "holder_o"));
  const std::string user = std::string(" --pin ") + kUserPin;
  const std::string cert = Q(kFixtures + "holder_o.cer"), other = Q(kFixtures + "holder_cn.cer");
  const std::string doc = Path("doc.txt");
  WriteFile(doc, "abc");

  // A certificate request with the default string types.
#ifdef _WIN32
  const std::string subject = "\"C=CN,O=示例科技有限公司,CN=张三\"";
#else
  const std::string subject = u8"\"C=CN,O=示例科技有限公司,CN=张三\"";
#endif
  ASSERT_EQ(Run("--soft req --subject " + subject + " --pem --out " + Q(Path("req.pem")) + user, &out), 0) << out;
  EXPECT_TRUE(Has(ReadFile(Path("req.pem")), "-----BEGIN CERTIFICATE REQUEST-----"));
  ASSERT_EQ(Run("--soft req --subject 2.5.4.3=Zhang --types printable --digest SHA256 --out " + Q(Path("req.der")) + user,
                &out),
            0)
      << out;
  EXPECT_TRUE(WholeDer(ReadFile(Path("req.der"))));
#ifndef _WIN32
  if (HaveOpenSsl()) {
    ASSERT_EQ(Shell("openssl req -in " + Q(Path("req.pem")) + " -verify -noout -vfyopt distid:1234567812345678 "
                    "-nameopt utf8,sep_comma_plus -subject",
                    &out),
              0)
        << out;
    EXPECT_TRUE(Has(out, u8"C=CN,O=示例科技有限公司,CN=张三")) << out;
    ASSERT_EQ(Shell("openssl asn1parse -inform DER -in " + Q(Path("req.der")), &out), 0) << out;
    EXPECT_TRUE(Has(out, "PRINTABLESTRING   :Zhang")) << out;
  }
#endif

  // Envelopes of both flavours, opened again; one library envelope for two recipients.
  for (const char* flavour : {"", " --pkcs7"}) {
    // Both fixtures have the serial number 1001, from different issuers: the key's own is found.
    const std::string certs = std::string(flavour).empty() ? " --cert " + other + " --cert " + cert : " --cert " + cert;
    ASSERT_EQ(Run("--soft seal --alg SM1" + std::string(flavour) + certs + " --in " + Q(doc) + " --out " +
                      Q(Path("env.der")),
                  &out),
              0)
        << flavour << out;
    ASSERT_EQ(RunSplit("--soft open" + std::string(flavour) + " --in " + Q(Path("env.der")) + user, "", &out, &err), 0)
        << flavour << err;
    EXPECT_EQ(out, "abc") << flavour;
  }
  // Public-key encryption (the SM2 ciphertext varies: its length tells it).
  ASSERT_EQ(Run("--soft encrypt --cert " + cert + " --in " + Q(doc) + " --out " + Q(Path("ct.der")), &out), 0) << out;
  EXPECT_TRUE(WholeDer(ReadFile(Path("ct.der"))));

  // The content of a message that carries it, only once it verifies.
  ASSERT_EQ(Run("--soft sign --in " + Q(doc) + " --out " + Q(Path("doc.p7")) + user, &out), 0) << out;
  ASSERT_EQ(RunSplit("--soft extract --sig " + Q(Path("doc.p7")), "", &out, &err), 0) << err;
  EXPECT_EQ(out, "abc");
  ASSERT_EQ(Run("--soft sign --type 1 --in " + Q(doc) + " --out " + Q(Path("t1.p7")) + user, &out), 0) << out;
  ASSERT_EQ(RunSplit("--soft extract --type 1 --sig " + Q(Path("t1.p7")), "", &out, &err), 0) << err;
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(RunSplit("--soft extract --type 1 --cert " + other + " --sig " + Q(Path("t1.p7")), "", &out, &err), 3);
  EXPECT_EQ(out, "") << "nothing unverified is written";

  // Certificate checks: the holder's self-issued certificate against itself and another.
  EXPECT_EQ(Run("--soft check --cert " + cert + " --ca " + cert, &out), 0) << out;
  EXPECT_EQ(Run("--soft check --cert " + cert + " --ca " + other, &out), 3) << out;

  // A CRL's serial numbers, one a line.
  const std::string crls = std::string(RUV_SOURCE_DIR) + "/tests/certreq/fixtures/";
  ASSERT_EQ(RunSplit("crl --in " + Q(crls + "crl_short.der"), "", &out, &err), 0) << err;
  EXPECT_EQ(Text(out), "01\n020A\n");
  ASSERT_EQ(RunSplit("crl --in " + Q(crls + "crl_empty.der"), "", &out, &err), 0) << err;
  EXPECT_EQ(out, "");

  // Digests, random bytes and Base64.
  ASSERT_EQ(RunSplit("hash --digest SHA256 --in " + Q(doc), "", &out, &err), 0) << err;
  EXPECT_EQ(Text(out), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n");
  ASSERT_EQ(RunSplit("--soft hash --in " + Q(doc), "", &out, &err), 0) << err;
  EXPECT_EQ(Text(out), "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0\n");
  ASSERT_EQ(RunSplit("--soft random --bytes 16", "", &out, &err), 0) << err;
  EXPECT_EQ(Text(out).size(), 33u) << out;
  ASSERT_EQ(RunSplit("base64 --in " + Q(doc), "", &out, &err), 0) << err;
  EXPECT_EQ(Text(out), "YWJj\n");
  WriteFile(Path("b64.txt"), out);
  ASSERT_EQ(RunSplit("base64 --decode --in " + Q(Path("b64.txt")), "", &out, &err), 0) << err;
  EXPECT_EQ(out, "abc");
  WriteFile(Path("bad64.txt"), "YW*j");
  EXPECT_EQ(RunSplit("base64 --decode --in " + Q(Path("bad64.txt")), "", &out, &err), 1);
  EXPECT_TRUE(Has(err, "PKI_ERR_BASE64_CHAR")) << err;

  // The certificate store.
  ASSERT_EQ(Run("store import --store TOOLSTORE --type 2 --in " + cert, &out), 0) << out;
  ASSERT_EQ(Run("store export --store TOOLSTORE --type 2 --out " + Q(Path("back.der")), &out), 0) << out;
  EXPECT_EQ(ReadFile(Path("back.der")), ReadFile(kFixtures + "holder_o.cer"));

  // The listings as JSON, with their documented fields.
  ASSERT_EQ(RunSplit("--soft labels --json", "", &out, &err), 0) << err;
  EXPECT_TRUE(Has(out, "{\"label\": \"LAB_USERCERT_SIG\", \"type\": 1, \"file\": \"\", \"size\": 456, \"kind\": "
                       "\"licence certificate\"}"))
      << out;
  ASSERT_EQ(RunSplit("--soft containers --json", "", &out, &err), 0) << err;
  EXPECT_TRUE(Has(out, "{\"name\": \"LAB_USERCERT\", \"type\": \"SM2\", \"reachable\": true, \"holds\": [\"the SM2 "
                       "signature key pair\", \"the SM2 encryption key pair\""))
      << out;
  ASSERT_EQ(RunSplit("info --json --cert " + cert, "", &out, &err), 0) << err;
  EXPECT_TRUE(Has(out, u8"\"subject\": \"C=CN, O=示例科技有限公司, CN=张三\"")) << out;
  EXPECT_TRUE(Has(out, "{\"oid\": \"2.5.29.19\", \"name\": \"basicConstraints\", \"critical\": true, \"value\": "
                       "\"CA:TRUE\"}"))
      << out;
  // In human form, the extensions by their English names.
  ASSERT_EQ(RunSplit("info --cert " + cert, "", &out, &err), 0) << err;
  EXPECT_TRUE(Has(out, "  subjectKeyIdentifier: 59:C9:E2:F0")) << out;
  EXPECT_TRUE(Has(out, "  basicConstraints (critical): CA:TRUE")) << out;

  // Without any key: an RSA issuer is checked in the library, an SM2 one needs a key.
  const std::string checks = std::string(RUV_SOURCE_DIR) + "/tests/certreq/fixtures/";
  ASSERT_EQ(E2E::Tool("delete all --yes", &out), 0) << out;
  EXPECT_EQ(Run("--soft check --cert " + Q(checks + "rsa_sha256.der") + " --ca " + Q(checks + "ca_rsa.der"), &out), 0)
      << out;
  EXPECT_EQ(Run("--soft check --cert " + Q(checks + "sm2_sm3.der") + " --ca " + Q(checks + "ca_sm2.der"), &out), 5)
      << out;
  EXPECT_TRUE(Has(out, "checking needs a key plugged in (or --soft) for an SM2 issuer")) << out;
}

// RSA public-key encryption for a certificate, decrypted with the key object
// LAB_TMPKEY written through the tool.
TEST_F(Tool, EncryptAndDecryptThroughTheKeyObject) {
  CreateKey("rsa", "--asym both");
  std::string out, err;
  ASSERT_EQ(Run(std::string("--soft format --admin-pin ") + kAdminPin + " --user-pin " + kUserPin, &out), 0) << out;
  const Bytes blob = RsaPrivateBlob(ReadBytes(kFixtures + "holder_rsa_enc.key.der"));
  ASSERT_EQ(blob.size(), 1164u);
  WriteFile(Path("tmpkey.bin"), std::string(blob.begin(), blob.end()));
  const std::string user = std::string(" --pin ") + kUserPin;
  ASSERT_EQ(Run("--soft write-label --label LAB_TMPKEY --type 2 --in " + Q(Path("tmpkey.bin")) + user, &out), 0)
      << out;
  WriteFile(Path("session.key"), "0123456789abcdef");
  ASSERT_EQ(Run("--soft encrypt --cert " + Q(kFixtures + "holder_rsa_enc.cer") + " --in " + Q(Path("session.key")) +
                    " --out " + Q(Path("ct.bin")),
                &out),
            0)
      << out;
  EXPECT_EQ(ReadFile(Path("ct.bin")).size(), 128u) << "k bytes, least significant first";
  ASSERT_EQ(RunSplit("--soft decrypt --in " + Q(Path("ct.bin")) + user, "", &out, &err), 0) << err;
  EXPECT_EQ(out, "0123456789abcdef");
  WriteFile(Path("long.key"), std::string(118, 'k'));
  EXPECT_EQ(Run("--soft encrypt --cert " + Q(kFixtures + "holder_rsa_enc.cer") + " --in " + Q(Path("long.key")), &out),
            1);
  EXPECT_TRUE(Has(out, "encrypt takes 1 to 117 bytes, not 118")) << out;
}
