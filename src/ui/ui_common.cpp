// The dialogs' entry points: the host's windows when it installed them through
// pkiSetUiCallbacks, else the library's own (dialogs_win32.cpp / dialogs_posix.cpp).
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "platform/platform.h"
#include "platform/secure.h"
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
const char kPinTriesLeft[] = "口令错误，还可以尝试 %d 次";
const char kPinCancelHint[] = "（按 Ctrl-D 取消）";

std::string TriesLeftText(int triesLeft) {
  if (triesLeft < 0) return std::string();
  char text[96];
  std::snprintf(text, sizeof text, kPinTriesLeft, triesLeft);
  return text;
}

namespace {

// Hosts install their windows from one thread and raise dialogs from others.
std::mutex g_callbacksMutex;
PKI_UI_CALLBACKS g_plain = {};
PKI_UI_CALLBACKS_EX g_ex = {};

// The host's windows: either set of callbacks, as installed last (the other set
// is empty), as a copy, so that no lock is held while a host window is up (its
// callback may well install other callbacks).
struct Callbacks {
  PKI_UI_CALLBACKS plain;
  PKI_UI_CALLBACKS_EX ex;
};
Callbacks Current() {
  std::lock_guard<std::mutex> lock(g_callbacksMutex);
  return Callbacks{g_plain, g_ex};
}

bool HasMessageBox(const Callbacks& cb) { return cb.ex.messageBox || cb.plain.messageBox; }
bool HasSelectDevice(const Callbacks& cb) { return cb.ex.selectDevice || cb.plain.selectDevice; }
bool HasGetPin(const Callbacks& cb) { return cb.ex.getPin || cb.plain.getPin; }

int HostMessageBox(const Callbacks& cb, const char* text, const char* caption, unsigned type, int triesLeft) {
  text = text ? text : "";
  caption = caption ? caption : "";
  if (cb.ex.messageBox) return cb.ex.messageBox(cb.ex.context, text, caption, type, triesLeft);
  return cb.plain.messageBox(cb.plain.context, text, caption, type);
}

bool HostSelectDevice(const Callbacks& cb, const std::vector<DeviceRow>& shown, PKI_HANDLE* chosen) {
  int32_t index = -1;
  int32_t answer = 0;
  if (cb.ex.selectDevice) {
    std::vector<PKI_DEVICE_ROW_EX> rows(shown.size());
    for (size_t i = 0; i < shown.size(); ++i)
      rows[i] = {static_cast<uint32_t>(sizeof(PKI_DEVICE_ROW_EX)), shown[i].algName, shown[i].subject, shown[i].hDev,
                 shown[i].serialNumber, shown[i].label};
    answer = cb.ex.selectDevice(cb.ex.context, rows.data(), static_cast<int32_t>(rows.size()), &index);
  } else {
    std::vector<PKI_DEVICE_ROW> rows(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) rows[i] = {shown[i].algName, shown[i].subject, shown[i].hDev};
    answer = cb.plain.selectDevice(cb.plain.context, rows.data(), static_cast<int32_t>(rows.size()), &index);
  }
  if (answer != 1) return false;
  if (index < 0 || static_cast<size_t>(index) >= shown.size()) {
    // A row the host never had: nothing was chosen.
    DebugLog("ui SelectDevice: host answered a row out of range, taken as cancel");
    return false;
  }
  *chosen = shown[static_cast<size_t>(index)].hDev;
  return true;
}

bool HostAskPin(const Callbacks& cb, std::string& pin, int triesLeft) {
  char buf[kHostPinCapacity];
  for (;;) {
    std::memset(buf, 0, sizeof buf);
    const int32_t capacity = static_cast<int32_t>(sizeof buf);
    const int32_t answer = cb.ex.getPin ? cb.ex.getPin(cb.ex.context, buf, capacity, triesLeft)
                                        : cb.plain.getPin(cb.plain.context, buf, capacity);
    if (answer != 1) {
      plat::SecureZero(buf, sizeof buf);
      return false;
    }
    // No terminator within the buffer counts as too long.
    const void* nul = std::memchr(buf, 0, sizeof buf);
    const size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buf) : sizeof buf;
    if (PinLengthOk(len)) {
      pin.reserve(static_cast<size_t>(kPinBytesMax));
      pin.assign(buf, len);
      plat::SecureZero(buf, sizeof buf);
      return true;
    }
    plat::SecureZero(buf, sizeof buf);
    MessageBox(kPinRefusal, kPinRefusalCaption, kPinRefusalType);
  }
}

}  // namespace

int DialogMessageBox(void* owner, const char* text, const char* caption, unsigned type) {
  const Callbacks cb = Current();
  if (HasMessageBox(cb)) return HostMessageBox(cb, text, caption, type, kTriesUnknown);
  return NativeMessageBox(owner, text ? text : "", caption ? caption : "", type);
}

void InstallCallbacks(const PKI_UI_CALLBACKS* plain, const PKI_UI_CALLBACKS_EX* ex) {
  std::lock_guard<std::mutex> lock(g_callbacksMutex);
  g_plain = plain ? *plain : PKI_UI_CALLBACKS{};
  g_ex = PKI_UI_CALLBACKS_EX{};
  if (ex) {
    // Only what the host's header has: a shorter record leaves the rest null.
    const size_t n = ex->size < sizeof g_ex ? ex->size : sizeof g_ex;
    std::memcpy(&g_ex, ex, n);
    g_ex.size = static_cast<uint32_t>(n);
  }
}

}  // namespace detail

bool SelectDevice(const DeviceRow* rows, int count, PKI_HANDLE* chosen) {
  if (!rows || count <= 0 || !chosen) return false;
  // Only rows that stand for a connected key are offered.
  std::vector<DeviceRow> shown;
  auto text = [](const char* p) { return p ? p : ""; };
  for (int i = 0; i < count; ++i) {
    if (rows[i].hDev == 0) continue;
    shown.push_back({text(rows[i].algName), text(rows[i].subject), rows[i].hDev, text(rows[i].serialNumber),
                     text(rows[i].label)});
  }
  if (shown.empty()) return false;
  const detail::Callbacks cb = detail::Current();
  if (detail::HasSelectDevice(cb)) return detail::HostSelectDevice(cb, shown, chosen);
  return detail::NativeSelectDevice(shown.data(), static_cast<int>(shown.size()), chosen);
}

bool AskPin(std::string& pin, int triesLeft) {
  plat::Wipe(pin);
  const detail::Callbacks cb = detail::Current();
  bool ok = detail::HasGetPin(cb) ? detail::HostAskPin(cb, pin, triesLeft) : detail::NativeAskPin(pin, triesLeft);
  if (!ok) plat::Wipe(pin);
  return ok;
}

int MessageBox(const char* text, const char* caption, unsigned type, int triesLeft) {
  const detail::Callbacks cb = detail::Current();
  if (detail::HasMessageBox(cb)) return detail::HostMessageBox(cb, text, caption, type, triesLeft);
  // The platform's own box, with the dialogs' conversion of the GBK texts.
  return detail::NativeMessageBox(nullptr, text ? text : "", caption ? caption : "", type);
}

}  // namespace ui

RUVEDURAZ_API int32_t PKIAPI pkiSetUiCallbacks(const PKI_UI_CALLBACKS* callbacks) {
  try {
    ui::detail::InstallCallbacks(callbacks, nullptr);
    return PKI_OK;
  } catch (...) {
    return PKI_ERR_FAULT;
  }
}

RUVEDURAZ_API int32_t PKIAPI pkiSetUiCallbacksEx(const PKI_UI_CALLBACKS_EX* callbacks) {
  try {
    if (callbacks && callbacks->size < offsetof(PKI_UI_CALLBACKS_EX, context) + sizeof(void*))
      return PKI_ERR_BAD_ARGUMENT;
    ui::detail::InstallCallbacks(nullptr, callbacks);
    return PKI_OK;
  } catch (...) {
    return PKI_ERR_FAULT;
  }
}
