// The real Win32 dialogs. Each test raises a dialog on its own thread; a helper
// thread waits for the window, inspects it and works it as a user would (keys,
// clicks, the buttons), and the test then checks what the dialog answered.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "razuze.h"
#include "ui/ui.h"
#include "ui_test_host.h"

namespace {

// ---- Finding and reading windows ----------------------------------------------------

std::wstring TextOf(HWND w) {
  // Within one process GetWindowTextW asks the window itself, through WM_GETTEXT, so this reads an
  // edit's content as well as a caption. It returns once the dialog's thread handles messages.
  // Texts longer than 511 characters come back cut.
  wchar_t buf[512] = {0};
  GetWindowTextW(w, buf, 512);
  return buf;
}

std::wstring ClassOf(HWND w) {
  wchar_t buf[128] = {0};
  GetClassNameW(w, buf, 128);
  return buf;
}

// Travels through EnumThreadWindows as its LPARAM: the caption goes in, the window comes out.
// `found` stays null when nothing matches, which WaitForWindow takes as "look again".
struct Search {
  const wchar_t* caption;
  HWND found;
};

// FALSE stops the enumeration at the first match. Hidden windows are passed over, so a dialog
// still being set up is not handed to the helper before it is shown.
BOOL CALLBACK MatchCaption(HWND w, LPARAM lp) {
  Search* s = reinterpret_cast<Search*>(lp);
  if (IsWindowVisible(w) && TextOf(w) == s->caption) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

// Posts instead of sending, so the helper thread is not held up by whatever the window does on
// closing.
BOOL CALLBACK CloseAll(HWND w, LPARAM) {
  PostMessageW(w, WM_CLOSE, 0, 0);
  return TRUE;
}

BOOL CALLBACK CountVisible(HWND w, LPARAM lp) {
  if (IsWindowVisible(w)) ++*reinterpret_cast<int*>(lp);
  return TRUE;
}

// EnumThreadWindows lists top-level windows, not controls, so a dialog with its message box counts
// as two. Hidden windows are left out because the system may keep some for a thread, and the count
// would then not come down to zero.
int VisibleWindows(DWORD thread) {
  int n = 0;
  EnumThreadWindows(thread, CountVisible, reinterpret_cast<LPARAM>(&n));
  return n;
}

// The visible window of `thread` with this caption, waited for (the wait only
// guards against a hang).
HWND WaitForWindow(DWORD thread, const wchar_t* caption) {
  // 3000 rounds of 10 ms give at least 30 seconds. Each round looks before it sleeps, so a window
  // that is already open is returned without delay.
  for (int i = 0; i < 3000; ++i) {
    Search s = {caption, nullptr};
    EnumThreadWindows(thread, MatchCaption, reinterpret_cast<LPARAM>(&s));
    if (s.found) return s.found;
    Sleep(10);
  }
  return nullptr;
}

// True when the windows of `thread` are gone. If they stay, they are closed, so
// that the dialog under test returns and the failure shows instead of a hang.
bool WaitAllGone(DWORD thread) {
  for (int i = 0; i < 3000; ++i) {
    if (VisibleWindows(thread) == 0) return true;
    Sleep(10);
  }
  // Closing is repeated because one round may not be enough: a dialog can have a message box on
  // top that has to go first. The answer is still false afterwards, so the late end counts as a
  // failure.
  while (VisibleWindows(thread) > 0) {
    EnumThreadWindows(thread, CloseAll, 0);
    Sleep(50);
  }
  return false;
}

// Waits for the window to be destroyed, not just hidden.
bool WaitGone(HWND w) {
  for (int i = 0; i < 3000 && IsWindow(w); ++i) Sleep(10);
  return !IsWindow(w);
}

// A rectangle in dialog units, in the dialog's client pixels, converted as the
// dialog manager converts a control's place: position and size each on its own.
RECT Dlu(HWND dlg, int x, int y, int cx, int cy) {
  // MapDialogRect scales left and right alike, so passing the width as `right` rounds it apart
  // from x. With 12 pixels to 8 vertical units, y 7 becomes 11 and height 89 becomes 134, giving a
  // bottom of 145; converting 96 in one go would give 144 and fail a correctly placed control.
  RECT r = {x, y, cx, cy};
  MapDialogRect(dlg, &r);
  return {r.left, r.top, r.left + r.right, r.top + r.bottom};
}

RECT ClientRectOf(HWND child) {
  // GetWindowRect answers in screen pixels. Mapping the rectangle's two corners from the screen
  // (nullptr) to the parent's client area makes it comparable with what Dlu returns.
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string Show(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Findings of the helper thread, checked on the test's thread.
struct Findings {
  // Needs no lock: the helper thread writes here while it runs, and the test reads the list after
  // Done has joined that thread. An empty list means that each check held.
  std::vector<std::string> problems;
  void Check(bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  }
};

// Runs `drive` on a helper thread while the test's thread shows a dialog; the
// dialog must then end.
class Driver {
 public:
  // The init-capture `id` is evaluated here, on the test's own thread, before the helper starts.
  // It therefore names the thread that will show the dialog; asking for it inside the lambda body
  // would give the helper's id, and no window would be found.
  explicit Driver(std::function<void(DWORD thread, Findings&)> drive)
      : thread_([this, drive, id = GetCurrentThreadId()] {
          drive(id, findings_);
          // Also runs when `drive` gave up early. WaitAllGone then closes a dialog that is still
          // open, so that the modal call on the test's thread returns.
          findings_.Check(WaitAllGone(id), "the dialog did not end");
        }) {}
  // Covers a test that leaves before Done: destroying a std::thread that is still joinable would
  // end the whole process.
  ~Driver() {
    if (thread_.joinable()) thread_.join();
  }
  // Call it once, after the dialog call has returned. Before that, the helper would be waiting for
  // a window that this same thread has not shown yet; a second call would throw, as the thread is
  // already joined. The reference lives as long as the Driver.
  const Findings& Done() {
    thread_.join();
    return findings_;
  }

 private:
  // Must stay declared before thread_. Members are built in this order, and the helper starts
  // writing to findings_ as soon as thread_ is constructed.
  Findings findings_;
  std::thread thread_;
};

// The range-for evaluates its argument once, so passing driver.Done() joins once. ADD_FAILURE does
// not leave the test, so the checks on the dialog's answer still run after it.
#define EXPECT_NO_PROBLEMS(findings) \
  for (const auto& problem : (findings).problems) ADD_FAILURE() << problem

// Posts the characters straight to the edit, independent of keyboard layout and focus. Posted
// messages keep their order, so a Key or Click that follows is handled after the whole text.
void TypeText(HWND edit, const std::wstring& text) {
  for (wchar_t c : text) PostMessageW(edit, WM_CHAR, c, 1);
}

// Has to be posted: the dialog's message loop turns Return and Escape into commands while it takes
// messages from the queue, and a sent message would bypass that. The key-up's lParam carries a
// repeat count of 1 and the two top bits that mark a key being released.
void Key(HWND target, UINT vk) {
  PostMessageW(target, WM_KEYDOWN, vk, 1);
  PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
}

// Posts the WM_COMMAND that a pressed button would send to its dialog. Sending it would block the
// helper whenever the handler raises a message box, and the helper is the one that has to answer
// that box.
void Click(HWND dlg, int id) { PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dlg, id)); }

// The message box with this caption: checks its text, presses OK, and sees it go.
void AnswerMessageBox(DWORD thread, const wchar_t* caption, const wchar_t* text, Findings& f) {
  HWND box = WaitForWindow(thread, caption);
  f.Check(box != nullptr, "no message box");
  if (!box) return;
  // The text is looked for among all the box's children, so the check does not depend on the order
  // or ids of its controls.
  bool textFound = false;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (TextOf(c) == text) textFound = true;
  f.Check(textFound, "the message box does not say what it should");
  Click(box, IDOK);
  // The box must be gone before the caller goes on, because callers next check and use the dialog
  // underneath it.
  f.Check(WaitGone(box), "the message box stayed");
}

// The shell dialog font (which renders Chinese whatever the system locale), 10 points.
void CheckFont(HWND dlg, Findings& f) {
  // WM_GETFONT answers null when a dialog uses the system font. `lf` then stays zeroed, and the
  // face and height checks below report as well.
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0));
  LOGFONTW lf = {};
  f.Check(font && GetObjectW(font, sizeof lf, &lf) == sizeof lf, "the dialog has no font of its own");
  const std::wstring face = lf.lfFaceName;
  f.Check(face == L"MS Shell Dlg" || face == L"MS Shell Dlg 2",
          "the dialog's font is not the shell dialog font: " + std::string(face.begin(), face.end()));
  HDC dc = GetDC(dlg);
  // A point is 1/72 inch, so at 96 dpi this is 10 * 96 / 72 = 13.3, rounded to 13. The minus sign
  // is how LOGFONT asks for character height instead of cell height.
  const LONG height = -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(dlg, dc);
  f.Check(lf.lfHeight == height, "the dialog's font is not 10 points: " + std::to_string(lf.lfHeight));
}

class UiDialogs : public ::testing::Test {
 protected:
  // Starts from the library's own dialogs, then tries a window that is not shown. If even that
  // fails, GTEST_SKIP leaves SetUp and the test body does not run, where it would otherwise sit
  // through the waits.
  void SetUp() override {
    pkiSetUiCallbacks(nullptr);
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (!probe) GTEST_SKIP() << "no window can be created here (no display): the dialogs are not tested";
    DestroyWindow(probe);
  }
  // A Host lives inside the test body and is gone by now, so its callbacks must not stay
  // registered for the next test.
  void TearDown() override { pkiSetUiCallbacks(nullptr); }
};

// ---- CDlgList --------------------------------------------------------------------------

const wchar_t kListCaption[] = L"电子营业执照选择";

// Four slots, of which the second is empty with handle 0. CheckListDialog expects three rows from
// them, so from there on list rows and slots no longer have the same index. The third has no name
// but must still be listed.
const ui::DeviceRow kRows[] = {
    {"SGD_SM2_1", "甲公司", 0x1111}, {"", "", 0}, {"SGD_RSA", "", 0x2222}, {"SGD_SM2_1/SGD_RSA", "丙公司", 0x3333}};

// The row goes in wParam; the item structure names the column and the buffer. Plain pointers work
// because both threads belong to one process.
std::wstring ItemText(HWND list, int row, int col) {
  wchar_t buf[256] = {0};
  LVITEMW it = {};
  it.iSubItem = col;
  it.pszText = buf;
  it.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, row, (LPARAM)&it);
  return buf;
}

LPARAM ItemData(HWND list, int row) {
  LVITEMW it = {};
  it.mask = LVIF_PARAM;
  it.iItem = row;
  SendMessageW(list, LVM_GETITEMW, 0, (LPARAM)&it);
  return it.lParam;
}

// stateMask says which state bits may change, `state` their new values. The message is sent, so
// the row is selected before the helper posts a key or a click.
void Select(HWND list, int row) {
  LVITEMW it = {};
  it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  it.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, row, (LPARAM)&it);
}

void CheckListDialog(HWND dlg, Findings& f) {
  RECT client;
  GetClientRect(dlg, &client);
  // Wider than 160 units, so that the holder's name is not cut after a few characters.
  RECT size = Dlu(dlg, 0, 0, 260, 103);
  f.Check(client.right == size.right && client.bottom == size.bottom,
          "dialog is not 260x103 units: " + Show(client) + " vs " + Show(size));
  f.Check(GetWindow(dlg, GW_OWNER) == nullptr, "the dialog has an owner");
  CheckFont(dlg, f);

  HWND list = GetDlgItem(dlg, 1003);
  f.Check(list != nullptr, "no control 1003");
  if (!list) return;
  f.Check(ClassOf(list) == L"SysListView32", "1003 is not a list-view");
  LONG style = GetWindowLongW(list, GWL_STYLE);
  f.Check((style & LVS_TYPEMASK) == LVS_REPORT, "not a report view");
  f.Check((style & LVS_SINGLESEL) != 0, "not single selection");
  f.Check((style & LVS_SHOWSELALWAYS) != 0, "selection not always shown");
  RECT at = ClientRectOf(list), want = Dlu(dlg, 7, 7, 246, 89);
  f.Check(EqualRect(&at, &want), "list at " + Show(at) + ", not " + Show(want));
  DWORD ex = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  f.Check((ex & LVS_EX_FULLROWSELECT) != 0, "no full-row selection");

  int controls = 0;
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ++controls;
  f.Check(controls == 1, "the dialog has controls beside the list");

  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  f.Check(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0) == 2, "not two columns");
  const wchar_t* titles[] = {L"设备算法类型", L"设备名称"};
  for (int i = 0; i < 2; ++i) {
    wchar_t buf[64] = {0};
    LVCOLUMNW col = {};
    col.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
    col.pszText = buf;
    col.cchTextMax = 64;
    SendMessageW(list, LVM_GETCOLUMNW, i, (LPARAM)&col);
    f.Check(std::wstring(buf) == titles[i], "column " + std::to_string(i) + " title");
    f.Check((col.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_LEFT, "column " + std::to_string(i) + " not left-aligned");
    // The algorithm column as wide as its longest text; the name column takes the
    // rest, room for a licence holder's name of twelve Chinese characters.
    const int algWidth = static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, (LPARAM)L"SGD_SM2_1/SGD_RSA"));
    const int nameWidth = static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, (LPARAM)L"示例科技有限公司分公司一"));
    if (i == 0) f.Check(col.cx >= algWidth, "column 0 is " + std::to_string(col.cx) + " wide, its texts " +
                                                std::to_string(algWidth));
    if (i == 1) f.Check(col.cx >= nameWidth, "column 1 is " + std::to_string(col.cx) + " wide, a long name " +
                                                 std::to_string(nameWidth));
  }

  f.Check(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 3, "not one row per connected key");
  struct Row {
    const wchar_t* alg;
    const wchar_t* name;
    LPARAM data;
  } rows[] = {{L"SGD_SM2_1", L"甲公司", 0x1111}, {L"SGD_RSA", L"", 0x2222}, {L"SGD_SM2_1/SGD_RSA", L"丙公司", 0x3333}};
  for (int i = 0; i < 3; ++i) {
    f.Check(ItemText(list, i, 0) == rows[i].alg, "row " + std::to_string(i) + " algorithm");
    f.Check(ItemText(list, i, 1) == rows[i].name, "row " + std::to_string(i) + " name");
    f.Check(ItemData(list, i) == rows[i].data, "row " + std::to_string(i) + " item data");
  }
  f.Check(SendMessageW(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED) == -1, "a row is selected at first");
}

struct Selection {
  bool ok;
  PKI_HANDLE chosen;
};

// Blocks until the dialog ends, so the Driver must already be running when this is called.
// `chosen` starts at 0, which is no connected key's handle.
Selection RunList() {
  Selection s = {false, 0};
  s.ok = ui::SelectDevice(kRows, 4, &s.chosen);
  return s;
}

TEST_F(UiDialogs, DeviceListShowsTheKeysAndEnterTakesTheSelectedRow) {
  Driver driver([](DWORD thread, Findings& f) {
    HWND dlg = WaitForWindow(thread, kListCaption);
    f.Check(dlg != nullptr, "no selection dialog");
    if (!dlg) return;
    CheckListDialog(dlg, f);
    HWND list = GetDlgItem(dlg, 1003);
    // List row 2 is slot 3 of kRows, as the empty slot has no row. The right answer is therefore
    // 0x3333; using the row number as an index into kRows would give 0x2222.
    Select(list, 2);
    Key(list, VK_RETURN);
  });
  Selection s = RunList();
  EXPECT_NO_PROBLEMS(driver.Done());
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.chosen, 0x3333u);
}

TEST_F(UiDialogs, DeviceListWithoutSelectionAsksForOneAndStaysOpen) {
  Driver driver([](DWORD thread, Findings& f) {
    HWND dlg = WaitForWindow(thread, kListCaption);
    f.Check(dlg != nullptr, "no selection dialog");
    if (!dlg) return;
    HWND list = GetDlgItem(dlg, 1003);
    Key(list, VK_RETURN);
    AnswerMessageBox(thread, L"提示", L"请选择一个设备", f);
    f.Check(IsWindow(dlg) && IsWindowVisible(dlg), "the dialog closed without a selection");
    // Then a double-click on the second row.
    Select(list, 1);
    // LVM_GETITEMRECT reads from `left` which part of the row is wanted and then overwrites the
    // structure with that part's rectangle, in the list's client pixels. The double-click goes to
    // its middle.
    RECT r = {LVIR_LABEL, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 1, (LPARAM)&r);
    PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  });
  Selection s = RunList();
  EXPECT_NO_PROBLEMS(driver.Done());
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.chosen, 0x2222u);
}

TEST_F(UiDialogs, DeviceListCancels) {
  struct Case {
    const char* name;
    std::function<void(HWND dlg)> cancel;
  } cases[] = {
      {"Escape", [](HWND dlg) { Key(GetDlgItem(dlg, 1003), VK_ESCAPE); }},
      {"closing the window", [](HWND dlg) { PostMessageW(dlg, WM_CLOSE, 0, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing `c` by reference is sound because the Driver is joined within the same turn of the
    // loop.
    Driver driver([&c](DWORD thread, Findings& f) {
      HWND dlg = WaitForWindow(thread, kListCaption);
      f.Check(dlg != nullptr, "no selection dialog");
      if (!dlg) return;
      Select(GetDlgItem(dlg, 1003), 0);  // a selection does not make Cancel an OK
      c.cancel(dlg);
    });
    Selection s = RunList();
    EXPECT_NO_PROBLEMS(driver.Done());
    EXPECT_FALSE(s.ok);
  }
}

// ---- CDlgGetPin1 --------------------------------------------------------------------------

const wchar_t kPinCaption[] = L"电子营业执照口令框";

struct Entry {
  bool ok;
  std::string pin;
};

Entry RunPin() {
  // The marker text proves that AskPin empties the string itself: the cancel test expects "",
  // which a string left untouched would not give.
  Entry e = {false, "not cleared"};
  e.ok = ui::AskPin(e.pin);
  return e;
}

// Compares the control's class, text and place. A missing control is noted once and ends the
// check, since the later calls need its handle.
void CheckControl(HWND dlg, int id, const wchar_t* cls, const wchar_t* text, RECT want, Findings& f) {
  HWND c = GetDlgItem(dlg, id);
  const std::string name = "control " + std::to_string(id);
  f.Check(c != nullptr, name + " missing");
  if (!c) return;
  f.Check(ClassOf(c) == cls, name + " class");
  f.Check(TextOf(c) == text, name + " text");
  RECT at = ClientRectOf(c);
  f.Check(EqualRect(&at, &want), name + " at " + Show(at) + ", not " + Show(want));
}

void CheckPinDialog(HWND dlg, Findings& f) {
  RECT client;
  GetClientRect(dlg, &client);
  RECT size = Dlu(dlg, 0, 0, 208, 87);
  f.Check(client.right == size.right && client.bottom == size.bottom,
          "dialog is not 208x87 units: " + Show(client) + " vs " + Show(size));
  f.Check(GetWindow(dlg, GW_OWNER) == nullptr, "the dialog has an owner");
  CheckFont(dlg, f);
  CheckControl(dlg, 1001, L"Static", L"请输入电子营业执照口令:", Dlu(dlg, 14, 23, 101, 13), f);
  CheckControl(dlg, 1000, L"Edit", L"", Dlu(dlg, 112, 22, 76, 13), f);
  CheckControl(dlg, IDOK, L"Button", L"确定", Dlu(dlg, 91, 52, 44, 14), f);
  CheckControl(dlg, IDCANCEL, L"Button", L"取消", Dlu(dlg, 143, 52, 46, 14), f);
  HWND edit = GetDlgItem(dlg, 1000);
  LONG style = GetWindowLongW(edit, GWL_STYLE);
  f.Check((style & ES_PASSWORD) != 0, "the edit shows the PIN");
  f.Check((style & ES_AUTOHSCROLL) != 0, "the edit does not scroll");
  // The limit counts characters, not bytes; the tests below type past it and fill it with two-byte
  // characters.
  f.Check(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0) == 32, "the edit takes more than 32 characters");
  // The low four bits of a button's style hold its type, so they are compared as one value. The
  // style and the dialog's default id are checked separately, because Return goes by the id while
  // the style is what the button shows.
  f.Check((GetWindowLongW(GetDlgItem(dlg, IDOK), GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON, "OK is not the default");
  f.Check(LOWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0)) == IDOK, "OK is not the default id");
}

TEST_F(UiDialogs, PinDialogTakesTheTypedPin) {
  Driver driver([](DWORD thread, Findings& f) {
    HWND dlg = WaitForWindow(thread, kPinCaption);
    f.Check(dlg != nullptr, "no PIN dialog");
    if (!dlg) return;
    CheckPinDialog(dlg, f);
    HWND edit = GetDlgItem(dlg, 1000);
    TypeText(edit, L"1234");
    Key(edit, VK_RETURN);
  });
  Entry e = RunPin();
  EXPECT_NO_PROBLEMS(driver.Done());
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.pin, "1234");
}

// After a wrong PIN the dialog tells the tries left beside its own text; the first
// question (tries not known) shows nothing more.
TEST_F(UiDialogs, PinDialogTellsTheTriesLeft) {
  for (int tries : {4, -1}) {
    Driver driver([tries](DWORD thread, Findings& f) {
      HWND dlg = WaitForWindow(thread, kPinCaption);
      f.Check(dlg != nullptr, "no PIN dialog");
      if (!dlg) return;
      HWND hint = GetDlgItem(dlg, 1002);
      if (tries < 0) {
        f.Check(hint == nullptr, "a tries line for the first question");
      } else {
        wchar_t text[64] = {0};
        GetWindowTextW(hint, text, 64);
        f.Check(std::wstring(text) == L"口令错误，还可以尝试 4 次", "the tries line");
      }
      HWND edit = GetDlgItem(dlg, 1000);
      TypeText(edit, L"1234");
      Key(edit, VK_RETURN);
    });
    std::string pin;
    EXPECT_TRUE(ui::AskPin(pin, tries));
    EXPECT_NO_PROBLEMS(driver.Done());
    EXPECT_EQ(pin, "1234");
  }
}

TEST_F(UiDialogs, PinDialogStopsAt32Characters) {
  Driver driver([](DWORD thread, Findings& f) {
    HWND dlg = WaitForWindow(thread, kPinCaption);
    f.Check(dlg != nullptr, "no PIN dialog");
    if (!dlg) return;
    // Types 40 digits, of which the edit must drop the last 8. OK then has to accept the remaining
    // 32 as a full-length PIN.
    TypeText(GetDlgItem(dlg, 1000), std::wstring(40, L'9'));
    Click(dlg, IDOK);
  });
  Entry e = RunPin();
  EXPECT_NO_PROBLEMS(driver.Done());
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.pin, std::string(32, '9'));
}

TEST_F(UiDialogs, PinDialogCountsCharactersNotBytes) {
  // Chinese characters take two GBK bytes each: 17 to 32 of them are a valid PIN.
  for (size_t count : {size_t{17}, size_t{32}}) {
    SCOPED_TRACE(count);
    Driver driver([count](DWORD thread, Findings& f) {
      HWND dlg = WaitForWindow(thread, kPinCaption);
      f.Check(dlg != nullptr, "no PIN dialog");
      if (!dlg) return;
      TypeText(GetDlgItem(dlg, 1000), std::wstring(count, L'\x4E2D'));  // 中
      Click(dlg, IDOK);
    });
    Entry e = RunPin();
    EXPECT_NO_PROBLEMS(driver.Done());
    EXPECT_TRUE(e.ok);
    // Each character is the GBK pair D6 D0. 17 of them make 34 bytes, already past 32, so a limit
    // applied to bytes would refuse even the shorter case.
    std::string want;
    for (size_t i = 0; i < count; ++i) want += "\xD6\xD0";
    EXPECT_EQ(e.pin, want);
  }
}

TEST_F(UiDialogs, PinDialogRefusesAnEmptyEntryAndStaysOpen) {
  Driver driver([](DWORD thread, Findings& f) {
    HWND dlg = WaitForWindow(thread, kPinCaption);
    f.Check(dlg != nullptr, "no PIN dialog");
    if (!dlg) return;
    Click(dlg, IDOK);
    AnswerMessageBox(thread, L"长度错误...", L"Pin码长度不合要求!", f);
    f.Check(IsWindow(dlg) && IsWindowVisible(dlg), "the dialog closed on an empty entry");
    // Typing after the refusal shows that the same dialog is still usable, and that the entry
    // starts empty: the result must be exactly "abcd".
    TypeText(GetDlgItem(dlg, 1000), L"abcd");
    Click(dlg, IDOK);
  });
  Entry e = RunPin();
  EXPECT_NO_PROBLEMS(driver.Done());
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.pin, "abcd");
}

TEST_F(UiDialogs, PinDialogCancelEndsOnlyTheDialog) {
  struct Case {
    const char* name;
    std::function<void(HWND dlg)> cancel;
  } cases[] = {
      {"the Cancel button", [](HWND dlg) { Click(dlg, IDCANCEL); }},
      {"Escape", [](HWND dlg) { Key(GetDlgItem(dlg, 1000), VK_ESCAPE); }},
      {"closing the window", [](HWND dlg) { PostMessageW(dlg, WM_CLOSE, 0, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver driver([&c](DWORD thread, Findings& f) {
      HWND dlg = WaitForWindow(thread, kPinCaption);
      f.Check(dlg != nullptr, "no PIN dialog");
      if (!dlg) return;
      // The text is typed first so that a cancel has something to discard; none of it may come
      // back in e.pin.
      TypeText(GetDlgItem(dlg, 1000), L"typed but cancelled");
      c.cancel(dlg);
    });
    Entry e = RunPin();
    EXPECT_NO_PROBLEMS(driver.Done());
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.pin, "");
  }
  // Still here: the process went on.
}

TEST_F(UiDialogs, HostMessageBoxTakesTheDialogsRefusal) {
  ruvtest::Host host;
  // With these two callbacks null, only the message box belongs to the host. The library shows its
  // own PIN dialog and reports the refusal through the host.
  host.callbacks.selectDevice = nullptr;
  host.callbacks.getPin = nullptr;
  ASSERT_EQ(pkiSetUiCallbacks(&host.callbacks), PKI_OK);
  Driver driver([](DWORD thread, Findings& f) {
    HWND dlg = WaitForWindow(thread, kPinCaption);
    f.Check(dlg != nullptr, "no PIN dialog");
    if (!dlg) return;
    Click(dlg, IDOK);  // refused through the host's box, answered at once
    TypeText(GetDlgItem(dlg, 1000), L"5678");
    Click(dlg, IDOK);
  });
  Entry e = RunPin();
  EXPECT_NO_PROBLEMS(driver.Done());
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.pin, "5678");
  // One refused entry gives one box. The recorded tuple starts with the text, followed by the
  // caption.
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(std::get<0>(host.boxes[0]), "Pin码长度不合要求!");
  EXPECT_EQ(std::get<1>(host.boxes[0]), "长度错误...");
}

TEST_F(UiDialogs, ResetCallbacksGiveTheLibrarysOwnDialogsBack) {
  ruvtest::Host host;
  // The script would answer "1111" without a window. Getting "2222" and a pinCalls of 0 shows that
  // resetting the callbacks took the host out completely.
  host.pinScript = {{1, "1111"}};
  ASSERT_EQ(pkiSetUiCallbacks(&host.callbacks), PKI_OK);
  ASSERT_EQ(pkiSetUiCallbacks(nullptr), PKI_OK);
  Driver driver([](DWORD thread, Findings& f) {
    HWND dlg = WaitForWindow(thread, kPinCaption);
    f.Check(dlg != nullptr, "the library's own PIN dialog did not come back");
    if (!dlg) return;
    TypeText(GetDlgItem(dlg, 1000), L"2222");
    Click(dlg, IDOK);
  });
  Entry e = RunPin();
  EXPECT_NO_PROBLEMS(driver.Done());
  EXPECT_EQ(e.pin, "2222");
  EXPECT_EQ(host.pinCalls, 0u);
}

}  // namespace
