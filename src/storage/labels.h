// Labelled objects on the key: the file-name rule shared with the other
// subsystems that keep files of their own (the key exchange).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/call.h"

// Size of the buffer that holds a composed file name (63 characters + NUL).
constexpr size_t kLabelFileNameSize = 64;

// Appends the prefix of `type` ("LBL_CONFIG_", "LBL_CERT_", "LBL_KEY_",
// "LBL_OTHER_" for 0..3) and then `label` to the text already in `dest`, a buffer
// of kLabelFileNameSize bytes (callers pass it zeroed). 0, or PKI_ERR_BAD_ARGUMENT
// (dest unchanged) for a type outside 0..3, a null argument, or a name that would
// not fit the buffer.
int32_t ConvertLabelNameAddType(char* dest, int32_t type, const char* label);

// One ordinary file of WriteLabelFiles.
struct LabelFile {
  const char* label;
  int32_t type;
  const unsigned char* data;
  size_t length;
};

// What pkiWriteLabel does for ordinary files, for several labels as one change: a
// kill at any moment leaves all of them old or all new. The application record
// (hApp, or the device's of c when 0) must be logged in. 0 or the first failure's
// code, logged through c.
[[nodiscard]] int32_t WriteLabelFiles(const CallContext& c, PKI_HANDLE hApp, const std::vector<LabelFile>& files);

// pkiReadLabel without its boundary: the same lookup, rules, answers and log lines.
[[nodiscard]] int32_t ReadLabel(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, const char* i_label, int32_t i_type,
                                unsigned char* o_data, uint32_t* io_length);
