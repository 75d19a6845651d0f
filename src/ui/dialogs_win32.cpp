// The dialogs on Windows: CDlgList (device selection) and CDlgGetPin1 (PIN), plain
// Win32 dialogs built from in-memory templates. Templates and windows are UTF-16,
// so the GBK texts are converted here rather than left to the ANSI code page.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/platform.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"

namespace ui {
namespace detail {

namespace {

const WORD kIdcList = 1003;
const WORD kIdcPinEdit = 1000;
const WORD kIdcPinLabel = 1001;
const WORD kIdcPinTries = 1002;
// Predefined control classes of a dialog template.
const WORD kClassButton = 0x0080;
const WORD kClassEdit = 0x0081;
const WORD kClassStatic = 0x0082;

// The shell dialog font in the size the dialogs are laid out for. The "System" face
// has no Chinese glyphs on a Windows whose system locale is not Chinese (the texts
// show as empty boxes there); "MS Shell Dlg" with DS_SHELLFONT is mapped to the
// system's dialog font, whose font linking supplies the glyphs.
const wchar_t kFontName[] = L"MS Shell Dlg";
const WORD kFontSize = 10;

const DWORD kDialogStyle =
    DS_SHELLFONT | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | WS_POPUP | WS_CAPTION | WS_SYSMENU;

HINSTANCE ThisInstance() {
  HMODULE m = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisInstance), &m);
  return m;
}

// A GBK text for a window. Text that is not GBK (a name read from a key) still
// shows its ASCII part.
std::wstring Wide(const char* gbk) {
  std::u16string u;
  std::wstring w;
  if (plat::GbkToUtf16(gbk ? gbk : "", u)) {
    w.assign(u.begin(), u.end());
  } else {
    for (const char* p = gbk; *p; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      w.push_back(c < 0x80 ? static_cast<wchar_t>(c) : L'?');
    }
  }
  return w;
}

// An in-memory extended dialog template (DLGTEMPLATEEX: DS_SHELLFONT takes effect
// only there): the header, then each DLGITEMTEMPLATEEX on a DWORD boundary.
class DialogTemplate {
 public:
  DialogTemplate(short cx, short cy, const char* caption) {
    PushWord(1);       // dlgVer
    PushWord(0xFFFF);  // signature of the extended form
    PushDword(0);      // help id
    PushDword(0);      // extended style
    PushDword(kDialogStyle);
    countAt_ = words_.size();
    PushWord(0);  // control count, filled in by AddControl
    PushWord(0);
    PushWord(0);  // x, y: DS_CENTER places it
    PushWord(static_cast<WORD>(cx));
    PushWord(static_cast<WORD>(cy));
    PushWord(0);  // no menu
    PushWord(0);  // the dialog class
    PushString(Wide(caption));
    PushWord(kFontSize);
    PushWord(FW_NORMAL);
    PushWord(MAKEWORD(FALSE, DEFAULT_CHARSET));  // italic, charset
    PushString(kFontName);
  }

  void AddControl(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const wchar_t* className,
                  const std::wstring& text) {
    AlignDword();
    PushDword(0);  // help id
    PushDword(0);  // extended style
    PushDword(style | WS_CHILD | WS_VISIBLE);
    PushWord(static_cast<WORD>(x));
    PushWord(static_cast<WORD>(y));
    PushWord(static_cast<WORD>(cx));
    PushWord(static_cast<WORD>(cy));
    PushDword(id);
    if (className) {
      PushString(className);
    } else {
      PushWord(0xFFFF);
      PushWord(classAtom);
    }
    PushString(text);
    PushWord(0);  // no creation data
    ++words_[countAt_];
  }

  // The extended form travels under the plain template's pointer type.
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void PushWord(WORD w) { words_.push_back(w); }
  void PushDword(DWORD d) {
    PushWord(LOWORD(d));
    PushWord(HIWORD(d));
  }
  void PushString(const std::wstring& s) {
    for (wchar_t c : s) PushWord(static_cast<WORD>(c));
    PushWord(0);
  }
  // The buffer starts DWORD-aligned (allocator), so an even word count is a DWORD boundary.
  void AlignDword() {
    if (words_.size() % 2) PushWord(0);
  }

  std::vector<WORD> words_;
  size_t countAt_ = 0;
};

// What both dialogs share: `this` travels in DWLP_USER from WM_INITDIALOG on.
class CDialog {
 public:
  virtual ~CDialog() = default;

 protected:
  INT_PTR DoModalTemplate(const DialogTemplate& tmpl) {
    INT_PTR r =
        DialogBoxIndirectParamW(ThisInstance(), tmpl.get(), nullptr, &CDialog::Proc, reinterpret_cast<LPARAM>(this));
    if (r == -1 || r == 0) DebugLog("ui: the dialog could not be shown, taken as cancel");
    return r;
  }
  virtual INT_PTR OnInitDialog() = 0;
  virtual INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;

  HWND m_hWnd = nullptr;

 private:
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // No exception may unwind through the system's frames: the dialog ends as cancelled.
    try {
      if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        CDialog* dlg = reinterpret_cast<CDialog*>(lParam);
        dlg->m_hWnd = hwnd;
        return dlg->OnInitDialog();
      }
      CDialog* dlg = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
      if (!dlg) return FALSE;
      return dlg->OnMessage(msg, wParam, lParam);
    } catch (...) {
      EndDialog(hwnd, IDCANCEL);
      return TRUE;
    }
  }
};

}  // namespace

// The device-selection dialog.
class CDlgList : public CDialog {
 public:
  CDlgList(const DeviceRow* rows, int count) : m_rows(rows), m_count(count) {}

  bool DoModal(PKI_HANDLE* chosen) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    // Wider than the 160 units of old, so that a licence holder's name is not cut
    // after a few characters.
    DialogTemplate tmpl(260, 103, kListCaption);
    tmpl.AddControl(LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 7, 246, 89, kIdcList, 0,
                    WC_LISTVIEWW, L"");
    if (DoModalTemplate(tmpl) != IDOK) return false;
    *chosen = m_hDev;
    return true;
  }

 private:
  INT_PTR OnInitDialog() override {
    m_List = GetDlgItem(m_hWnd, kIdcList);
    SendMessageW(m_List, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    InsertColumn(0, kListColumnAlg, 160);
    InsertColumn(1, kListColumnName, 100);
    for (int i = 0; i < m_count; ++i) {
      std::wstring alg = Wide(m_rows[i].algName);
      std::wstring name = Wide(m_rows[i].subject);
      LVITEMW item = {};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = i;
      item.pszText = &alg[0];
      item.lParam = static_cast<LPARAM>(m_rows[i].hDev);
      int row = static_cast<int>(SendMessageW(m_List, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
      if (row < 0) continue;
      LVITEMW sub = {};
      sub.iSubItem = 1;
      sub.pszText = &name[0];
      SendMessageW(m_List, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub));
    }
    // The algorithm column as wide as its texts, the name column the rest.
    SendMessageW(m_List, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0));
    SendMessageW(m_List, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0));
    return TRUE;
  }

  void InsertColumn(int index, const char* title, int width) {
    std::wstring text = Wide(title);
    LVCOLUMNW col = {};
    col.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.fmt = LVCFMT_LEFT;
    col.cx = width;
    col.pszText = &text[0];
    col.iSubItem = index;
    SendMessageW(m_List, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&col));
  }

  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
          OnOK();
          return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
          EndDialog(m_hWnd, IDCANCEL);
          return TRUE;
        }
        break;
      case WM_NOTIFY: {
        const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr->idFrom == kIdcList && hdr->code == NM_DBLCLK &&
            reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem >= 0) {
          OnOK();
          return TRUE;
        }
        break;
      }
    }
    return FALSE;
  }

  void OnOK() {
    int row = static_cast<int>(SendMessageW(m_List, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (row < 0) {
      DialogMessageBox(m_hWnd, kNoSelection, kNoSelectionCaption, kNoSelectionType);
      return;
    }
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!SendMessageW(m_List, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return;
    m_hDev = static_cast<PKI_HANDLE>(item.lParam);
    EndDialog(m_hWnd, IDOK);
  }

  HWND m_List = nullptr;
  const DeviceRow* m_rows;
  int m_count;
  PKI_HANDLE m_hDev = 0;
};

// The PIN dialog.
class CDlgGetPin1 : public CDialog {
 public:
  explicit CDlgGetPin1(int triesLeft) : m_triesLeft(triesLeft) {}

  bool DoModal(std::string& pin) {
    DialogTemplate tmpl(208, 87, kPinCaption);
    tmpl.AddControl(SS_LEFT, 14, 23, 101, 13, kIdcPinLabel, kClassStatic, nullptr, Wide(kPinLabel));
    tmpl.AddControl(ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 112, 22, 76, 13, kIdcPinEdit, kClassEdit,
                    nullptr, L"");
    // After a wrong PIN: the tries left, beside the dialog's own text.
    const std::string tries = TriesLeftText(m_triesLeft);
    if (!tries.empty()) tmpl.AddControl(SS_LEFT, 14, 38, 180, 10, kIdcPinTries, kClassStatic, nullptr, Wide(tries.c_str()));
    tmpl.AddControl(BS_DEFPUSHBUTTON | WS_TABSTOP, 91, 52, 44, 14, IDOK, kClassButton, nullptr, Wide(kOkText));
    tmpl.AddControl(BS_PUSHBUTTON | WS_TABSTOP, 143, 52, 46, 14, IDCANCEL, kClassButton, nullptr, Wide(kCancelText));
    m_pin = &pin;
    return DoModalTemplate(tmpl) == IDOK;
  }

 private:
  INT_PTR OnInitDialog() override {
    SendDlgItemMessageW(m_hWnd, kIdcPinEdit, EM_LIMITTEXT, kPinMax, 0);
    return TRUE;  // the focus goes to the edit, the first control that takes it
  }

  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM) override {
    if (msg != WM_COMMAND) return FALSE;
    if (LOWORD(wParam) == IDOK) {
      OnOK();
      return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      // Only the dialog ends: the host program goes on, and its caller sees no PIN.
      ClearEdit();
      EndDialog(m_hWnd, IDCANCEL);
      return TRUE;
    }
    return FALSE;
  }

  void OnOK() {
    HWND edit = GetDlgItem(m_hWnd, kIdcPinEdit);
    wchar_t text[kPinMax + 2];
    char gbk[2 * (kPinMax + 2)];
    int n = GetWindowTextW(edit, text, kPinMax + 2);
    int len = 0;
    if (n > 0) {
      // The library's PINs are GBK bytes; a character without a GBK form cannot be one.
      BOOL lossy = FALSE;
      len = WideCharToMultiByte(936, 0, text, n, gbk, sizeof gbk - 1, nullptr, &lossy);
      if (lossy) len = 0;
    }
    // The limit is in characters, as the edit counts them: a PIN of Chinese
    // characters takes two GBK bytes for each.
    if (len <= 0 || !PinLengthOk(static_cast<size_t>(n))) {
      plat::SecureZero(text, sizeof text);
      plat::SecureZero(gbk, sizeof gbk);
      DialogMessageBox(m_hWnd, kPinRefusal, kPinRefusalCaption, kPinRefusalType);
      return;
    }
    m_pin->reserve(static_cast<size_t>(kPinBytesMax));
    m_pin->assign(gbk, static_cast<size_t>(len));
    plat::SecureZero(text, sizeof text);
    plat::SecureZero(gbk, sizeof gbk);
    ClearEdit();
    EndDialog(m_hWnd, IDOK);
  }

  // The edit control keeps its text until destroyed.
  void ClearEdit() { SetDlgItemTextW(m_hWnd, kIdcPinEdit, L""); }

  std::string* m_pin = nullptr;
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

int NativeMessageBox(void* owner, const char* text, const char* caption, unsigned type) {
  return MessageBoxW(static_cast<HWND>(owner), Wide(text).c_str(), Wide(caption).c_str(), type);
}

}  // namespace detail
}  // namespace ui
