// The library's two dialogs and its message boxes.
//
// Windows: real Win32 dialogs built from in-memory templates (the device-selection
// dialog CDlgList, the PIN dialog CDlgGetPin1) and MessageBoxA. Linux: a prompt on
// the controlling terminal (the PIN read without echo, the keys as a numbered
// menu); without a terminal the dialogs answer Cancel. A host program may install
// its own windows for all three through pkiSetUiCallbacks (razuze.h); tests answer
// the dialogs the same way.
#pragma once
#include <cstdint>
#include <string>

#include "razuze.h"

namespace ui {

// One row of the device-selection dialog.
struct DeviceRow {
  const char* algName;  // column 0, "设备算法类型"
  const char* subject;  // column 1, "设备名称"
  PKI_HANDLE hDev;      // the row's item data
  const char* serialNumber = "";  // for a host's window (PKI_DEVICE_ROW_EX)
  const char* label = "";
};

// Tries left before the key locks the PIN, where not known.
constexpr int kTriesUnknown = -1;

// Shows CDlgList with the rows (only rows whose hDev is not 0 are passed).
// true and *chosen = the chosen row's hDev on OK; false on Cancel.
bool SelectDevice(const DeviceRow* rows, int count, PKI_HANDLE* chosen);

// Shows CDlgGetPin1. true and the typed PIN (1 to 32 characters) on OK; false on
// Cancel, with pin cleared. The dialog itself refuses an empty entry.
// triesLeft goes to a host's extended window.
bool AskPin(std::string& pin, int triesLeft = kTriesUnknown);

// A message box: the host's callback when installed, else the platform's.
// type takes the plat::kMb* values; returns plat::kId*.
int MessageBox(const char* text, const char* caption, unsigned type, int triesLeft = kTriesUnknown);

// Longest PIN the dialog accepts, in characters, and in GBK bytes (two for each
// Chinese character).
constexpr int kPinMax = 32;
constexpr int kPinBytesMax = 2 * kPinMax;

}  // namespace ui
