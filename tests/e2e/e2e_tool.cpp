// The command-line program over the built library (the copy in the output
// directory, with its modules beside it), as an administrator uses it.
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

using namespace ruvtest;

namespace {

// Runs the built program through the shell and collects exit status and output, with a temporary
// directory for each test's files. The class name hides the base's function Tool, which is why the
// tests below have to write E2E::Tool to reach it.
class Tool : public E2E {
 protected:
  // Both output streams together.
  int Run(const std::string& args, std::string* out = nullptr) { return Program("ruveduraz", args, out); }
  static bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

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
  // Quotes keep a path with spaces together as one shell argument.
  static std::string Q(const std::string& path) { return "\"" + path + "\""; }

  TempDir dir;
};

// Ends in a slash, so a file name can be appended directly.
const std::string kFixtures = std::string(RUV_SOURCE_DIR) + "/tests/e2e/fixtures/";

#ifndef _WIN32
// Runs the program on a pseudo-terminal of its own: waits for `prompt`, types
// `answer`, and returns the exit status with everything the terminal showed.
int OnTerminal(const std::vector<std::string>& args, const std::string& prompt, const std::string& answer,
               std::string* screen) {
  // argv will point into this string and into args, so they must stay alive until execv has run.
  const std::string exe = (std::filesystem::path(RUV_OUT_DIR) / "ruveduraz").string();
  int master = -1;
  // The child gets the new terminal as its controlling terminal and as all three standard streams,
  // so the program takes itself to be used interactively. The parent keeps the master side, where
  // it reads the screen and types.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and buffered output that the
    // child copied from the test process, which would otherwise run twice.
    _exit(127);
  }
  // Only a guard against a hang: a program that never shows the prompt.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The prompt remains in screen after it has been answered; without this flag the answer would be
  // typed again on every turn of the loop.
  bool answered = false;
  for (;;) {
    // Searches everything shown so far, because a prompt may arrive split over two reads. The
    // caller must therefore pass a screen that does not already contain it.
    if (!answered && screen->find(prompt) != std::string::npos) {
      if (write(master, answer.data(), answer.size()) < 0) break;
      answered = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Without the kill, waitpid below could block for good. A killed program makes the function
      // return -1.
      kill(pid, SIGKILL);
      break;
    }
    pollfd p = {master, POLLIN, 0};
    // Waits at most 200 ms at a time, so that the deadline is checked even while the program is
    // silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    screen->append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  // Reaps the child before the master is closed: closing it first would hang up the terminal and
  // could end the program by SIGHUP, losing its exit status.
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
                          "labels", "read-label", "write-label", "delete-label", "info", "sign", "verify", "config"}) {
    // The streams are kept apart because help that was asked for belongs on standard output, which
    // Run with its merged output could not show.
    ASSERT_EQ(RunSplit(std::string(cmd) + " --help", "", &out, &err), 0) << cmd << err;
    EXPECT_TRUE(Has(out, std::string("usage: ruveduraz ") + cmd)) << cmd << ": help on standard output\n" << out;
  }
  EXPECT_EQ(Run("sign --help", &out), 0);
  EXPECT_TRUE(Has(out, "1  PKCS#7 signedData: data, no certificate")) << out;
  EXPECT_TRUE(Has(out, "2  PKCS#7 signedData: certificate, no data")) << out;
  // Standard output goes to the file and what remains is captured in err, so finding the usage
  // text in the file proves which stream it came from.
  ASSERT_EQ(Shell("\"" + (std::filesystem::path(RUV_OUT_DIR) / ExeFile("softkey")).string() + "\" --help > \"" +
                      Path("softkey-help.txt") + "\"",
                  &err),
            0)
      << err;
  EXPECT_TRUE(Has(ReadFile(Path("softkey-help.txt")), "usage: softkey create")) << "softkey's help on standard output";

  // A file that exists, so the cases using it fail for their options and not for an unreadable
  // input.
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
      {"sign --type 3 --digest sha256 --in " + Q(doc), "--digest sha256 is not offered for type 3"},
      {"sign --digest md5 --in " + Q(doc), "--digest md5 is not offered"},
      {"genkey --alg dsa", "--alg needs sm2 or rsa"},
      {"genkey --alg rsa --bits 1000", "--bits needs"},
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
    // Status 2 stands for a wrong command line; the other tests expect 1 when a well-formed
    // command fails. No key is created in this test, so these refusals cannot depend on one.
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
  // config init refuses to replace an existing file, as the second call below checks, so the first
  // one needs a clean start.
  drive.RemoveConf();
  ASSERT_EQ(Run("config init --software-key --log", &out), 0) << out;
  // The file holds the key itself, while config show further down must describe it without
  // printing it.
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
  // Sets three tries for the PINs, the number from which the messages about wrong PINs below count
  // down.
  ASSERT_EQ(Run("--soft format" + pins, &out), 0) << out;
  const std::string empty = Path("empty");
  // A real empty file is needed: with an empty name RunSplit would leave standard input alone, and
  // on a terminal the program could wait for an answer.
  WriteFile(empty, "");
  // The old administrator PIN is right, so the missing confirmation is the only reason left to
  // refuse.
  EXPECT_EQ(RunSplit("--soft format" + pins + " --old-admin-pin " + kAdminPin, empty, &out, &err), 1);
  EXPECT_TRUE(Has(err, "confirm on a terminal or give --yes")) << err;
  ASSERT_EQ(Run("--soft format --yes" + pins + " --old-admin-pin " + kAdminPin, &out), 0) << out;

  // A key pair; a second one only with --force.
  const std::string user = std::string(" --pin ") + kUserPin;
  ASSERT_EQ(Run("--soft genkey --out " + Q(Path("pub.der")) + user, &out), 0) << out;
  // The header takes 26 bytes and the uncompressed point 65: one byte 04 and two coordinates of 32
  // bytes.
  EXPECT_EQ(ReadFile(Path("pub.der")).size(), 91u) << "an SM2 SubjectPublicKeyInfo";
  // This replaces the first pair, so pub.der is out of date from here on and the certificate has
  // to be made from pub.pem.
  ASSERT_EQ(Run("--soft genkey --force --pem --out " + Q(Path("pub.pem")) + user, &out), 0) << out;
  EXPECT_TRUE(Has(ReadFile(Path("pub.pem")), "-----BEGIN PUBLIC KEY-----"));

  // Certified by a CA (OpenSSL where it is there) and written to the key.
  if (HaveOpenSsl()) {
    WriteFile(Path("ext.cnf"), "[v3]\nbasicConstraints=CA:FALSE\nsubjectKeyIdentifier=hash\n");
    // The private key stays on the key, so there is no certificate request; -force_pubkey puts the
    // exported public key into the certificate instead. The CA signs with SM2 under the given
    // distinguishing identifier, which enters the hash and has to match on verification. The &&
    // chain stops at the first command that fails.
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
    // Leaves the certificate in the same file as the OpenSSL branch, so the steps that follow need
    // not know which branch ran.
    ASSERT_EQ(Run("read-label --soft --label LAB_USERCERT_SIG --pem --out " + Q(Path("holder.pem")), &out), 0) << out;
  }
  ASSERT_EQ(Run("--soft write-label --label LAB_USERCERT_SIG --in " + Q(Path("holder.pem")) + user, &out), 0) << out;
  // The key pair and its certificate are both in place now, and genkey without --force must name
  // what it would destroy.
  EXPECT_EQ(Run("--soft genkey" + user, &out), 1);
  EXPECT_TRUE(Has(out, "holds the SM2 signature key pair and the signature licence certificate")) << out;
  EXPECT_TRUE(Has(out, "--force")) << out;
  ASSERT_EQ(Run("--soft info --label LAB_USERCERT_SIG", &out), 0) << out;
  EXPECT_TRUE(Has(out, "(valid)")) << out;

  // Signing from standard input to standard output; the status stays on standard error.
  const std::string doc = Path("doc.txt");
  WriteFile(doc, "a document to sign\n");
  // The message itself is the output here, so any status text on standard output would corrupt it;
  // WholeDer would notice.
  ASSERT_EQ(RunSplit("--soft sign --in - --out -" + user, doc, &out, &err), 0) << err;
  EXPECT_TRUE(WholeDer(out)) << "standard output holds the DER message and nothing else";
  // Nor does anything reach standard error: no status without a file, and no note of
  // a library inside the modules (libgcrypt's log goes to the debugger output).
  EXPECT_EQ(err, "");
  // Saved now because the next run overwrites out.
  WriteFile(Path("sig.der"), out);
  ASSERT_EQ(Run("--soft sign --pem --out " + Q(Path("sig.pem")) + " --in " + Q(doc) + user, &out), 0) << out;
  EXPECT_TRUE(Has(ReadFile(Path("sig.pem")), "-----BEGIN PKCS7-----"));
  // With neither --out nor --pem the signature comes on standard output in the default form.
  // RunSplit keeps standard error out of the saved text.
  ASSERT_EQ(RunSplit("--soft sign --in " + Q(doc) + user, "", &out, &err), 0) << err;
  WriteFile(Path("sig.b64"), out);
  // No option tells verify which form it gets, so it has to recognise all three by itself.
  for (const char* form : {"sig.der", "sig.pem", "sig.b64"}) {
    EXPECT_EQ(Run("--soft verify --sig " + Q(Path(form)) + " --in " + Q(doc), &out), 0) << form << "\n" << out;
    EXPECT_TRUE(Has(out, "signature verified")) << form;
  }
  // A signature of type 2 does not contain the data, so verify must be given the document again,
  // here on standard input.
  ASSERT_EQ(Run("--soft sign --type 2 --out " + Q(Path("detached.p7")) + " --in " + Q(doc) + user, &out), 0) << out;
  EXPECT_EQ(RunSplit("--soft verify --type 2 --sig " + Q(Path("detached.p7")) + " --in -", doc, &out, &err), 0) << err;

  // Three wrong PINs, with the tries told; then the administrator unblocks.
  EXPECT_EQ(Run("--soft login --pin wrong-pin", &out), 1);
  EXPECT_TRUE(Has(out, "wrong user PIN, 2 tries left")) << out;
  EXPECT_EQ(Run("--soft login --pin wrong-pin", &out), 1);
  EXPECT_TRUE(Has(out, "wrong user PIN, 1 try left")) << out;
  EXPECT_EQ(Run("--soft login --pin wrong-pin", &out), 1);
  EXPECT_TRUE(Has(out, "locked")) << out;
  EXPECT_TRUE(Has(out, "ruveduraz unlock")) << out;
  // Even the right PIN is refused once the tries are used up.
  EXPECT_EQ(Run("--soft login" + user, &out), 1);
  EXPECT_TRUE(Has(out, "the user PIN is locked: unblock it with `ruveduraz unlock`")) << out;
  ASSERT_EQ(E2E::Tool("list", &out), 0) << out;
  EXPECT_TRUE(Has(out, "application DZYYZZ_APP")) << out;
  EXPECT_TRUE(Has(out, "user PIN: locked")) << out;
  // The wrong user PINs have not touched the administrator's counter; the wrong administrator PIN
  // in the next step costs one of its three.
  EXPECT_TRUE(Has(out, "administrator PIN: 3 of 3 tries left")) << out;
  EXPECT_EQ(Run("--soft unlock --admin-pin wrong-admin --new-pin 24682468", &out), 1);
  EXPECT_TRUE(Has(out, "wrong administrator PIN, 2 tries left")) << out;
  ASSERT_EQ(Run(std::string("--soft unlock --admin-pin ") + kAdminPin + " --new-pin 24682468", &out), 0) << out;
  EXPECT_EQ(Run("--soft login --pin 24682468", &out), 0) << out;
  ASSERT_EQ(E2E::Tool("list", &out), 0) << out;
  // Unblocking restores the full number of tries as well as setting the new PIN.
  EXPECT_TRUE(Has(out, "user PIN: 3 of 3 tries left")) << out;

  // The user PIN changed back; given by file and by the environment.
  ASSERT_EQ(Run(std::string("--soft set-pin --pin 24682468 --new-pin ") + kUserPin, &out), 0) << out;
  // The line end is not part of the PIN; the login would fail if it were kept.
  WriteFile(Path("pin.txt"), std::string(kUserPin) + "\n");
  EXPECT_EQ(Run("login --soft --pin-file " + Q(Path("pin.txt")), &out), 0) << out;
  // The program inherits this variable from the test process. The login after it is an EXPECT and
  // not an ASSERT, so the variable is removed even when that login fails.
  SetEnv("RUVEDURAZ_PIN", kUserPin);
  EXPECT_EQ(Run("--soft login", &out), 0) << out;
  UnsetEnv("RUVEDURAZ_PIN");
  // From here on kAdminPin is no longer the key's administrator PIN.
  ASSERT_EQ(Run(std::string("--soft set-pin --admin --admin-pin ") + kAdminPin + " --new-pin 13571357", &out), 0)
      << out;
  EXPECT_EQ(Run("--soft login --admin --admin-pin 13571357", &out), 0) << out;

  // What is on the key, by the names the commands take.
  WriteFile(Path("note.txt"), "hello from the tool");
  // The text is 19 bytes long, the size that the labels command must report below.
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
  // The certificate lies in a container and not in a file of its own, so delete-label must refuse
  // it.
  EXPECT_EQ(Run("--soft delete-label --label LAB_USERCERT_SIG", &out), 1);
  EXPECT_TRUE(Has(out, "not a file")) << out;
  EXPECT_EQ(Run("--soft delete-label --label NOTE", &out), 0) << out;
  EXPECT_EQ(Run("--soft read-label --label NOTE", &out), 1);
  EXPECT_TRUE(Has(out, "reading NOTE failed: no such file")) << out;

  // Formatting with a wrong present administrator PIN changes nothing.
  EXPECT_EQ(Run("--soft format --yes" + pins + " --old-admin-pin 11110000", &out), 1);
  EXPECT_TRUE(Has(out, "wrong administrator PIN: the key was not formatted")) << out;
  // The refusal message alone would not prove that the key was left as it was, so its content is
  // listed again.
  ASSERT_EQ(Run("--soft labels", &out), 0) << out;
  EXPECT_TRUE(Has(out, "LAB_USERCERT_SIG")) << "the licence certificate is still there\n" << out;

  // A typo never signs with a default.
  EXPECT_EQ(Run("--soft sign --in " + Q(doc) + " --tpye 0" + user, &out), 2);
  // Logging was switched on by --log at the start of the walk, and both PINs have been passed to
  // the program many times since.
  EXPECT_EQ(Log().find(kUserPin), std::string::npos) << "no PIN in the log";
  EXPECT_EQ(Log().find(kAdminPin), std::string::npos) << "no PIN in the log";
}

TEST_F(Tool, SeveralKeysAreListedAndChosenByNumber) {
  CreateKey("many1", "--asym sm2 --serial MANY-0001 --label FIRST");
  CreateKey("many2", "--asym rsa --serial MANY-0002 --label SECOND");
  std::string out;
  // The listing shows both keys although --key names one; the serial command below uses the number
  // to choose.
  ASSERT_EQ(Run("--soft keys --key 2", &out), 0) << out;
  EXPECT_TRUE(Has(out, "1  SGD_SM2_1           MANY-0001         FIRST")) << out;
  EXPECT_TRUE(Has(out, "2  SGD_RSA             MANY-0002         SECOND")) << out;
  ASSERT_EQ(Run("serial --soft --key 2", &out), 0) << out;
  EXPECT_TRUE(Has(out, "MANY-0002")) << out;
  // Numbers start at 1, so with two keys 3 is the first one past the end; 0 is already refused as
  // a usage error.
  EXPECT_EQ(Run("--soft serial --key 3", &out), 1);
  EXPECT_TRUE(Has(out, "there are only 2 keys")) << out;
}

#ifndef _WIN32
// On a terminal, formatting a key that holds the application waits for "yes".
TEST_F(Tool, FormatAsksForConfirmationOnATerminal) {
  CreateKey("asked", "--asym sm2");
  std::string out;
  // These go to execv as separate strings without a shell, so they need no quoting.
  const std::vector<std::string> args = {"--soft", "format", "--admin-pin", kAdminPin, "--user-pin", kUserPin,
                                         "--old-admin-pin", kAdminPin};
  // The new key holds no application yet, so this first format asks nothing and needs no terminal.
  ASSERT_EQ(Run("--soft format --admin-pin " + std::string(kAdminPin) + " --user-pin " + kUserPin, &out), 0) << out;
  // The file serves as a marker: it survives a refused format and is gone after a real one. It is
  // also the one file counted in the question.
  ASSERT_EQ(Run("--soft write-label --label KEEP --in " + Q(kFixtures + "holder_o.cer") + " --pin " + kUserPin, &out),
            0)
      << out;
  const std::string question = "Type yes to format it: ";
  std::string screen;
  EXPECT_EQ(OnTerminal(args, question, "no\n", &screen), 1) << screen;
  EXPECT_TRUE(Has(screen, "holds the application DZYYZZ_APP (0 containers, 1 files)")) << screen;
  EXPECT_TRUE(Has(screen, "not formatted")) << screen;
  EXPECT_EQ(Run("--soft read-label --label KEEP --out " + Q(Path("keep.der")), &out), 0) << "the refusal kept the file";
  // Without this, OnTerminal would find the old prompt at once and type the answer before the
  // program had asked.
  screen.clear();
  EXPECT_EQ(OnTerminal(args, question, "yes\n", &screen), 0) << screen;
  EXPECT_TRUE(Has(screen, "application DZYYZZ_APP created")) << screen;
  EXPECT_EQ(Run("--soft read-label --label KEEP", &out), 1) << "formatted: the file is gone";
}
#endif
