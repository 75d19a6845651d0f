// The dialogs' entry points: the host's windows when it installed them through
// pkiSetUiCallbacks, else the library's own (dialogs_win32.cpp / dialogs_posix.cpp).
#include <cstring>
#include <mutex>
#include <vector>

#include "device/log.h"
#include "platform/platform.h"
#include "razuze.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"

namespace ui {
namespace detail {

const char kListCaption[] = "电子营业执照选择";
const char kListColumnAlg[] = "设备算法类型";
const char kListColumnName[] = "设备名称";
const char kNoSelection[] = "请选择一个设备";
const char kNoSelectionCaption[] = "提示";
const char kPinCaption[] = "电子营业执照口令框";
const char kPinLabel[] = "请输入电子营业执照口令:";
const char kOkText[] = "确定";
const char kCancelText[] = "取消";
const char kPinRefusal[] = "Pin码长度不合要求!";
const char kPinRefusalCaption[] = "长度错误...";

void SecureClear(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

void SecureClear(std::string& s) {
  if (!s.empty()) SecureClear(&s[0], s.size());
  s.clear();
}

namespace {

// Hosts install their windows from one thread and raise dialogs from others.
std::mutex g_callbacksMutex;
PKI_UI_CALLBACKS g_callbacks = {};

// A copy, so that no lock is held while a host window is up (its callback may
// well install other callbacks).
PKI_UI_CALLBACKS Callbacks() {
  std::lock_guard<std::mutex> lock(g_callbacksMutex);
  return g_callbacks;
}

int HostMessageBox(const PKI_UI_CALLBACKS& cb, const char* text, const char* caption, unsigned type) {
  return cb.messageBox(cb.context, text ? text : "", caption ? caption : "", type);
}

bool HostSelectDevice(const PKI_UI_CALLBACKS& cb, const std::vector<DeviceRow>& shown, PKI_HANDLE* chosen) {
  std::vector<PKI_DEVICE_ROW> rows(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) rows[i] = {shown[i].algName, shown[i].subject, shown[i].hDev};
  int32_t index = -1;
  if (cb.selectDevice(cb.context, rows.data(), static_cast<int32_t>(rows.size()), &index) != 1) return false;
  if (index < 0 || static_cast<size_t>(index) >= rows.size()) {
    // A row the host never had: nothing was chosen.
    DebugLog("ui SelectDevice: host answered a row out of range, taken as cancel");
    return false;
  }
  *chosen = rows[static_cast<size_t>(index)].hDev;
  return true;
}

bool HostAskPin(const PKI_UI_CALLBACKS& cb, std::string& pin) {
  char buf[kHostPinCapacity];
  for (;;) {
    std::memset(buf, 0, sizeof buf);
    const int32_t answer = cb.getPin(cb.context, buf, static_cast<int32_t>(sizeof buf));
    if (answer != 1) {
      SecureClear(buf, sizeof buf);
      return false;
    }
    // No terminator within the buffer counts as too long.
    const void* nul = std::memchr(buf, 0, sizeof buf);
    const size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buf) : sizeof buf;
    if (PinLengthOk(len)) {
      pin.reserve(static_cast<size_t>(kPinMax));
      pin.assign(buf, len);
      SecureClear(buf, sizeof buf);
      return true;
    }
    SecureClear(buf, sizeof buf);
    MessageBox(kPinRefusal, kPinRefusalCaption, kPinRefusalType);
  }
}

}  // namespace

int DialogMessageBox(void* owner, const char* text, const char* caption, unsigned type) {
  PKI_UI_CALLBACKS cb = Callbacks();
  if (cb.messageBox) return HostMessageBox(cb, text, caption, type);
  return NativeMessageBox(owner, text ? text : "", caption ? caption : "", type);
}

}  // namespace detail

bool SelectDevice(const DeviceRow* rows, int count, PKI_HANDLE* chosen) {
  if (!rows || count <= 0 || !chosen) return false;
  // Only rows that stand for a connected key are offered.
  std::vector<DeviceRow> shown;
  for (int i = 0; i < count; ++i) {
    if (rows[i].hDev == 0) continue;
    shown.push_back({rows[i].algName ? rows[i].algName : "", rows[i].subject ? rows[i].subject : "", rows[i].hDev});
  }
  if (shown.empty()) return false;
  PKI_UI_CALLBACKS cb = detail::Callbacks();
  if (cb.selectDevice) return detail::HostSelectDevice(cb, shown, chosen);
  return detail::NativeSelectDevice(shown.data(), static_cast<int>(shown.size()), chosen);
}

bool AskPin(std::string& pin) {
  detail::SecureClear(pin);
  PKI_UI_CALLBACKS cb = detail::Callbacks();
  bool ok = cb.getPin ? detail::HostAskPin(cb, pin) : detail::NativeAskPin(pin);
  if (!ok) detail::SecureClear(pin);
  return ok;
}

int MessageBox(const char* text, const char* caption, unsigned type) {
  PKI_UI_CALLBACKS cb = detail::Callbacks();
  if (cb.messageBox) return detail::HostMessageBox(cb, text, caption, type);
  // The platform's own box, with the dialogs' conversion of the GBK texts.
  return detail::NativeMessageBox(nullptr, text ? text : "", caption ? caption : "", type);
}

}  // namespace ui

RUVEDURAZ_API int32_t PKIAPI pkiSetUiCallbacks(const PKI_UI_CALLBACKS* callbacks) {
  try {
    std::lock_guard<std::mutex> lock(ui::detail::g_callbacksMutex);
    if (callbacks)
      ui::detail::g_callbacks = *callbacks;
    else
      ui::detail::g_callbacks = PKI_UI_CALLBACKS{};
    return PKI_OK;
  } catch (...) {
    return PKI_ERR_FAULT;
  }
}
