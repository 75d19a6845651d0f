// What the dialogs of both platforms share: their texts, the host's callbacks and
// the native windows behind ui::SelectDevice / ui::AskPin.
#pragma once
#include <cstddef>
#include <string>

#include "platform/platform.h"
#include "razuze.h"
#include "ui/ui.h"

namespace ui {
namespace detail {

// MessageBoxA's MB_SYSTEMMODAL: the dialogs' own refusals are system-modal.
constexpr unsigned kMbSystemModal = 0x1000;

// Texts of the dialogs (GBK, as every literal of the library).
extern const char kListCaption[];         // "电子营业执照选择"
extern const char kListColumnAlg[];       // "设备算法类型"
extern const char kListColumnName[];      // "设备名称"
extern const char kNoSelection[];         // "请选择一个设备"
extern const char kNoSelectionCaption[];  // "提示"
extern const char kPinCaption[];          // "电子营业执照口令框"
extern const char kPinLabel[];            // "请输入电子营业执照口令:"
extern const char kOkText[];              // "确定"
extern const char kCancelText[];          // "取消"
extern const char kPinRefusal[];          // "Pin码长度不合要求!"
extern const char kPinRefusalCaption[];   // "长度错误..."
// Beside the fixed texts: the tries left after a wrong PIN (a printf format with
// one %d), and on the terminal how to cancel.
extern const char kPinTriesLeft[];        // "口令错误，还可以尝试 %d 次"
extern const char kPinCancelHint[];       // "（按 Ctrl-D 取消）"

// The tries-left line for a PIN question, empty when the count is not known.
std::string TriesLeftText(int triesLeft);

constexpr unsigned kNoSelectionType = plat::kMbIconInfo | kMbSystemModal;
constexpr unsigned kPinRefusalType = plat::kMbIconError | kMbSystemModal;

// The PIN buffer handed to a host's getPin callback: room for far more than the
// longest PIN, so that a longer entry is seen (and refused) rather than cut short.
constexpr int kHostPinCapacity = 256;

// A PIN length the dialogs accept.
inline bool PinLengthOk(size_t n) { return n >= 1 && n <= static_cast<size_t>(kPinMax); }

// A message box raised by one of the library's own dialogs: the host's callback
// when installed, else the platform's box, owned by `owner` (the dialog's window
// on Windows; unused elsewhere).
int DialogMessageBox(void* owner, const char* text, const char* caption, unsigned type);

// Replaces the host's callbacks by one set (the other null); null for both gives
// the library's own windows back.
void InstallCallbacks(const PKI_UI_CALLBACKS* plain, const PKI_UI_CALLBACKS_EX* ex);

// The library's own windows (dialogs_win32.cpp / dialogs_posix.cpp). The rows
// have hDev != 0 and non-null texts; count >= 1.
bool NativeSelectDevice(const DeviceRow* rows, int count, PKI_HANDLE* chosen);
bool NativeAskPin(std::string& pin, int triesLeft);
int NativeMessageBox(void* owner, const char* text, const char* caption, unsigned type);

}  // namespace detail
}  // namespace ui
