// The dialogs on Linux: a child process gets a real controlling terminal (a
// pseudo-terminal), the test types into it and reads what the child showed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "razuze.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"
#include "ui_test_host.h"

namespace {

namespace d = ui::detail;

// Wait for `expect` on the screen (after what the last step found), then type `send`.
struct Step {
  // An empty `send` types nothing, so such a step just waits until its text has appeared.
  std::string expect;
  std::string send;
};

struct Session {
  std::string screen;  // what the terminal showed: the child's output and any echo
  std::string result;  // what the child reported
  // True when the child ended by itself with status 0; a child killed at the deadline does not
  // count.
  bool finished = false;
  std::string failure;
};

void WriteAll(int fd, const std::string& s) {
  // One write may take just part of the text, so it goes on from `off`, and an interrupted call is
  // tried again. Other errors end it silently; the caller notices through a missing answer or a
  // step that does not come.
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

// Runs `body` in a child whose controlling terminal is a new pseudo-terminal, with
// LC_ALL set to `locale`; the child reports body's answer through a pipe.
Session RunOnTerminal(const char* locale, const std::function<std::string()>& body, const std::vector<Step>& steps) {
  Session s;
  // Made before the fork, so both processes hold it. The parent closes its writing end after the
  // fork; otherwise its last read would wait for an end of file that cannot come.
  int report[2];
  if (::pipe(report) != 0) {
    s.failure = "pipe";
    return s;
  }
  int master = -1;
  // In the child, the new terminal is standard input, output and error as well as the controlling
  // terminal. The parent gets `master`, the side on which it types and reads the screen.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    s.failure = "forkpty";
    return s;
  }
  if (pid == 0) {
    ::close(report[0]);
    // Set in the child, so the test process keeps its own locale. Whatever else `body` changes,
    // such as callbacks, also stays in the child; what comes back is the answer string.
    setenv("LC_ALL", locale, 1);
    std::string answer = body();
    WriteAll(report[1], answer);
    // _exit skips the exit handlers and the flushing of buffers that were copied from the test
    // process, which would otherwise run or print twice.
    _exit(0);
  }
  ::close(report[1]);

  // Guards against a hang only: a child that never shows what a step waits for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Points just behind the last match. A step that waits for the same prompt again therefore needs
  // a new one on the screen and is not satisfied by the old.
  size_t searchFrom = 0;
  size_t step = 0;
  bool eof = false;
  while (!eof) {
    if (step < steps.size()) {
      size_t at = s.screen.find(steps[step].expect, searchFrom);
      if (at != std::string::npos) {
        searchFrom = at + steps[step].expect.size();
        WriteAll(master, steps[step].send);
        ++step;
        // Looks at the next step before reading more, because its text may already have arrived in
        // the same read.
        continue;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      s.failure = "no answer from the child; screen so far: " + s.screen;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p = {master, POLLIN, 0};
    // Zero is the 200 ms timeout, a negative value an interrupted or failed call. Both go round
    // again, which brings a silent child to the deadline check.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0)
      s.screen.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      eof = true;  // EIO once the child has closed the terminal
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  // The answer is read after the child has ended, so it must fit into the pipe's buffer; a child
  // with a longer one would block in its write and not exit.
  char buf[256];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) s.result.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  s.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Keeps an earlier failure, which says more. Steps are numbered from 0.
  if (s.failure.empty() && step < steps.size()) s.failure = "step " + std::to_string(step) + " never came";
  return s;
}

// The PIN is added after CANCEL too, so anything left in the string by a cancelled entry would
// show in the result.
std::string AskPinReport() {
  std::string pin;
  bool ok = ui::AskPin(pin);
  return ok ? "OK:" + pin : "CANCEL:" + pin;
}

// The handles come back in decimal through SelectReport: 0x11 reads as 17 and 0x22 as 34.
const ui::DeviceRow kRows[] = {{"SGD_SM2_1", "甲公司", 0x11}, {"SGD_RSA", "乙公司", 0x22}};

std::string SelectReport(const ui::DeviceRow* rows, int count) {
  PKI_HANDLE chosen = 0;
  bool ok = ui::SelectDevice(rows, count, &chosen);
  return ok ? "OK:" + std::to_string(chosen) : "CANCEL";
}

// Turns the library's GBK texts into what a UTF-8 terminal should show, or into what a user would
// type there.
std::string Utf8(const char* gbk) {
  std::string out;
  EXPECT_TRUE(plat::GbkToUtf8(gbk, out));
  return out;
}

class UiTerminal : public ::testing::Test {
 protected:
  // The child is forked from this process and inherits its callbacks, so clearing them here is
  // what gives the child the library's own prompts.
  void SetUp() override { pkiSetUiCallbacks(nullptr); }
  void TearDown() override { pkiSetUiCallbacks(nullptr); }
};

TEST_F(UiTerminal, PinIsReadWithoutEcho) {
  const std::string prompt = Utf8(d::kPinLabel);
  Session s = RunOnTerminal("C.UTF-8", AskPinReport, {{prompt, "1234\n"}});
  ASSERT_EQ(s.failure, "");
  ASSERT_TRUE(s.finished);
  EXPECT_EQ(s.result, "OK:1234");
  EXPECT_NE(s.screen.find(Utf8(d::kPinCaption)), std::string::npos) << s.screen;
  // The screen holds the terminal's echo as well as the child's output, so the typed digits would
  // be found here if echo were left on.
  EXPECT_EQ(s.screen.find("1234"), std::string::npos) << "the PIN was echoed: " << s.screen;
}

TEST_F(UiTerminal, PinPromptKeepsTheDialogsRules) {
  const std::string prompt = Utf8(d::kPinLabel);
  const std::string refusal = Utf8(d::kPinRefusal);
  const std::string max(ui::kPinMax, 'k');
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string result;
    // How often the refusal must appear. The 600-character line must give exactly one: its tail
    // may not be read as further entries. "\x04" is Ctrl-D, which a terminal reports as end of
    // input when the line is still empty.
    int refusals;
  } cases[] = {
      {"empty, then a PIN", {{prompt, "\n"}, {refusal, ""}, {prompt, "5678\n"}}, "OK:5678", 1},
      {"too long, then the longest",
       {{prompt, std::string(ui::kPinMax + 1, 'k') + "\n"}, {prompt, max + "\n"}},
       "OK:" + max,
       1},
      {"far too long", {{prompt, std::string(600, 'z') + "\n"}, {prompt, "\x04"}}, "CANCEL:", 1},
      {"end of input", {{prompt, "\x04"}}, "CANCEL:", 0},
      {"empty, then end of input", {{prompt, "\n"}, {prompt, "\x04"}}, "CANCEL:", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = RunOnTerminal("C.UTF-8", AskPinReport, c.steps);
    ASSERT_EQ(s.failure, "");
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(s.result, c.result);
    size_t refusals = 0;
    // Moves on by one byte after each match, so each refusal on the screen is counted.
    for (size_t at = s.screen.find(refusal); at != std::string::npos; at = s.screen.find(refusal, at + 1)) ++refusals;
    EXPECT_EQ(refusals, static_cast<size_t>(c.refusals)) << s.screen;
    EXPECT_EQ(s.screen.find("kkkk"), std::string::npos) << "echoed";
  }
}

TEST_F(UiTerminal, TextsFollowTheLocalesEncoding) {
  // Not a UTF-8 locale: the library's GBK goes out as it is.
  Session gbk = RunOnTerminal("C", AskPinReport, {{d::kPinLabel, "abc\n"}});
  ASSERT_EQ(gbk.failure, "");
  EXPECT_EQ(gbk.result, "OK:abc");
  // Searching for the UTF-8 form shows that the prompt was not converted for this locale.
  EXPECT_EQ(gbk.screen.find(Utf8(d::kPinLabel)), std::string::npos);

  // A PIN typed on a UTF-8 terminal reaches the library in GBK.
  Session utf8 = RunOnTerminal("C.UTF-8", AskPinReport, {{Utf8(d::kPinLabel), Utf8("密码1") + "\n"}});
  ASSERT_EQ(utf8.failure, "");
  EXPECT_EQ(utf8.result, std::string("OK:") + "密码1");
}

TEST_F(UiTerminal, MenuPicksARow) {
  auto body = [] { return SelectReport(kRows, 2); };
  // This part of the prompt is plain ASCII, so the steps match whatever encoding the other texts
  // use.
  const std::string prompt = "[1-2]";
  Session s = RunOnTerminal("C.UTF-8", body, {{prompt, "2\n"}});
  ASSERT_EQ(s.failure, "");
  EXPECT_EQ(s.result, "OK:34");  // 0x22
  EXPECT_NE(s.screen.find(Utf8(d::kListCaption)), std::string::npos) << s.screen;
  EXPECT_NE(s.screen.find(" 1. SGD_SM2_1  " + Utf8("甲公司")), std::string::npos) << s.screen;
  EXPECT_NE(s.screen.find(" 2. SGD_RSA  " + Utf8("乙公司")), std::string::npos) << s.screen;
}

TEST_F(UiTerminal, MenuAnswers) {
  auto body = [] { return SelectReport(kRows, 2); };
  const std::string prompt = "[1-2]";
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // A wrong number or word brings the prompt back, so each such case needs one more step, while
    // an empty or blank line cancels at once. Blanks around a number are accepted: " 1 " picks row
    // 1, handle 17. The 20-digit number exceeds 64 bits and must be refused, not wrapped round to
    // a row.
    std::string result;
  } cases[] = {
      {"out of range, not a number, then a row",
       {{prompt, "3\n"}, {prompt, "0\n"}, {prompt, "x1\n"}, {prompt, " 1 \n"}},
       "OK:17"},
      {"empty line", {{prompt, "\n"}}, "CANCEL"},
      {"blanks only", {{prompt, "  \n"}}, "CANCEL"},
      {"end of input", {{prompt, "\x04"}}, "CANCEL"},
      {"a huge number, then end of input", {{prompt, "99999999999999999999\n"}, {prompt, "\x04"}}, "CANCEL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = RunOnTerminal("C.UTF-8", body, c.steps);
    ASSERT_EQ(s.failure, "");
    EXPECT_EQ(s.result, c.result);
  }
}

TEST_F(UiTerminal, NamesFromAKeyCannotSteerTheTerminal) {
  static const ui::DeviceRow rows[] = {{"SGD_SM2_1", "\x1b]0;owned\x07\x1b[2J", 0x11}, {"SGD_RSA", "", 0x22}};
  Session s = RunOnTerminal("C.UTF-8", [] { return SelectReport(rows, 2); }, {{"[1-2]", "1\n"}});
  ASSERT_EQ(s.failure, "");
  EXPECT_EQ(s.result, "OK:17");
  EXPECT_EQ(s.screen.find('\x1b'), std::string::npos);
  EXPECT_NE(s.screen.find("?]0;owned??[2J"), std::string::npos) << s.screen;
}

TEST_F(UiTerminal, HostMessageBoxAloneKeepsTheTerminalPrompt) {
  // Only the message box is the host's: the PIN is still asked on the terminal,
  // and its refusal is written there.
  auto body = [] {
    // The host is created in the child, so what it records stays in the child's memory. That is
    // why the number of boxes travels back inside the answer.
    ruvtest::Host host;
    host.callbacks.selectDevice = nullptr;
    host.callbacks.getPin = nullptr;
    pkiSetUiCallbacks(&host.callbacks);
    std::string r = AskPinReport();
    return r + " boxes=" + std::to_string(host.boxes.size());
  };
  const std::string prompt = Utf8(d::kPinLabel);
  Session s = RunOnTerminal("C.UTF-8", body, {{prompt, "\n"}, {prompt, "99\n"}});
  ASSERT_EQ(s.failure, "");
  EXPECT_EQ(s.result, "OK:99 boxes=0");
  EXPECT_NE(s.screen.find(Utf8(d::kPinRefusal)), std::string::npos);
}

// Runs body in a child that has no controlling terminal and reads from /dev/null.
std::string RunWithoutTerminal(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::setsid();
    // Opened after setsid has put the child into a session without a controlling terminal.
    // /dev/null is no terminal either, and reading it gives end of file at once.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    std::string answer = body();
    WriteAll(report[1], answer);
    _exit(0);
  }
  ::close(report[1]);
  // Here the pipe is read to its end before waiting for the child, so the length of the answer
  // does not matter.
  std::string result;
  char buf[256];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

TEST_F(UiTerminal, WithoutATerminalTheDialogsCancel) {
  // Both calls must come back with a cancel instead of waiting for input that cannot arrive.
  EXPECT_EQ(RunWithoutTerminal(AskPinReport), "CANCEL:");
  EXPECT_EQ(RunWithoutTerminal([] { return SelectReport(kRows, 2); }), "CANCEL");
}

TEST_F(UiTerminal, ResetCallbacksGiveTheLibrarysOwnDialogsBack) {
  auto body = [] {
    ruvtest::Host host;
    host.pinScript = {{1, "1111"}};
    pkiSetUiCallbacks(&host.callbacks);
    pkiSetUiCallbacks(nullptr);
    std::string pin = AskPinReport();
    std::string sel = SelectReport(kRows, 2);
    // Both counters are added up, so host=0 means that neither the PIN nor the selection went to
    // the host. The two cancels come from the library's own prompts, which find no terminal here.
    return pin + " " + sel + " host=" + std::to_string(host.pinCalls + host.selectCalls);
  };
  EXPECT_EQ(RunWithoutTerminal(body), "CANCEL: CANCEL host=0");
}

}  // namespace

// The prompt says how to cancel and, after a wrong PIN, how many tries are left;
// the menu names each key's serial number and label.
TEST_F(UiTerminal, PromptsTellTriesCancelAndWhichKey) {
  Session pin = RunOnTerminal("C.UTF-8", [] {
    std::string p;
    return ui::AskPin(p, 2) ? "OK:" + p : std::string("CANCEL");
  }, {{Utf8(d::kPinLabel), "12\n"}});
  ASSERT_EQ(pin.failure, "");
  EXPECT_EQ(pin.result, "OK:12");
  EXPECT_NE(pin.screen.find(Utf8("口令错误，还可以尝试 2 次")), std::string::npos) << pin.screen;
  EXPECT_NE(pin.screen.find("Ctrl-D"), std::string::npos) << pin.screen;
  Session first = RunOnTerminal("C.UTF-8", AskPinReport, {{Utf8(d::kPinLabel), "\x04"}});
  EXPECT_EQ(first.result, "CANCEL:") << "Ctrl-D cancels";
  EXPECT_EQ(first.screen.find(Utf8("还可以尝试")), std::string::npos) << first.screen;

  const ui::DeviceRow twins[] = {{"SGD_SM2_1", "", 0x11, "SN-1", "LEFT"}, {"SGD_SM2_1", "", 0x22, "SN-2", "RIGHT"}};
  Session menu = RunOnTerminal("C.UTF-8", [&] { return SelectReport(twins, 2); }, {{"[1-2]", "2\n"}});
  ASSERT_EQ(menu.failure, "");
  EXPECT_EQ(menu.result, "OK:34");
  EXPECT_NE(menu.screen.find(" 1. SGD_SM2_1    SN-1  LEFT"), std::string::npos) << menu.screen;
  EXPECT_NE(menu.screen.find(" 2. SGD_SM2_1    SN-2  RIGHT"), std::string::npos) << menu.screen;
}

TEST_F(UiTerminal, TheLibrarysTextsKeepTheirLineBreaks) {
  Session menu = RunOnTerminal("C.UTF-8", [] { return SelectReport(kRows, 2); }, {{"[1-2]", "1\n"}});
  ASSERT_EQ(menu.failure, "");
  // The terminal turns each "\n" into "\r\n" on output, hence the expected pair. The next check
  // makes sure that replacing control characters with "?" in key names does not reach the
  // library's own line breaks.
  EXPECT_NE(menu.screen.find(Utf8(d::kListCaption) + "\r\n 1. "), std::string::npos) << menu.screen;
  EXPECT_EQ(menu.screen.find(Utf8(d::kListCaption) + "?"), std::string::npos) << menu.screen;
  Session pin = RunOnTerminal("C.UTF-8", AskPinReport, {{Utf8(d::kPinLabel), "1\n"}});
  ASSERT_EQ(pin.failure, "");
  EXPECT_NE(pin.screen.find(Utf8(d::kPinCaption) + "\r\n" + Utf8(d::kPinLabel)), std::string::npos) << pin.screen;
}

TEST_F(UiTerminal, MessageBoxesFollowTheTerminalsEncoding) {
  auto body = [] {
    ui::MessageBox(d::kPinRefusal, d::kPinRefusalCaption, plat::kMbIconError);
    return std::string("shown");
  };
  // No steps: the box must return without any input, and "shown" is reported after it has. The
  // screen is read until the child closes the terminal.
  Session utf8 = RunOnTerminal("C.UTF-8", body, {});
  ASSERT_EQ(utf8.failure, "");
  EXPECT_EQ(utf8.result, "shown");
  EXPECT_NE(utf8.screen.find(Utf8(d::kPinRefusalCaption)), std::string::npos) << utf8.screen;
  EXPECT_NE(utf8.screen.find(Utf8(d::kPinRefusal)), std::string::npos) << utf8.screen;
  // Not a UTF-8 terminal: the GBK text as it is.
  Session gbk = RunOnTerminal("C", body, {});
  ASSERT_EQ(gbk.failure, "");
  EXPECT_NE(gbk.screen.find(d::kPinRefusal), std::string::npos) << gbk.screen;
}
