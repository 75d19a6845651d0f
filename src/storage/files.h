// Files on the key changed so that a process killed at any moment, or a disk that
// fills, leaves every file with its old content or its new one.
//
// GM/T 0016 files keep the size they were made with, and there is no rename: a
// file of another size can only be deleted and made again, and a file made is
// zero-filled until it is written. So a change that needs a new file first writes
// the whole change (the names and contents of every file it touches) into a
// companion file, checked by its SM3 digest, and only then replaces the files and
// removes the companion. Whoever finds a companion later completes the change when
// it is whole, or removes it when its writing never finished. A change of one file
// whose size stays is one SKF_WriteFile and needs no companion.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "device/driver.h"
#include "platform/secure.h"

// One file of a change: its name, its content, and the rights a file made for it gets.
struct FileChange {
  std::string name;
  plat::SecureBytes data;
  ULONG readRights = SECURE_ANYONE_ACCOUNT;
  ULONG writeRights = SECURE_ANYONE_ACCOUNT;
};

// The companion of a file name: "LBL_NEW_" and 16 hex digits of the name's SM3,
// 24 characters whatever the name (keys take file names of 32 bytes).
std::string CompanionFileName(const std::string& fileName);
bool IsCompanionFileName(const std::string& name);

// Writes the files as one change (the first file's companion holds it). 0, or the
// code of the first failure, with *failedStep set to the step's log text; a failed
// change leaves the files as they were, where the key lets them be put back.
[[nodiscard]] ULONG WriteFiles(const SkfFunctions& t, HAPPLICATION app, const std::vector<FileChange>& changes,
                               const char** failedStep);

// Settles an interrupted change left in the companion of fileName before a reader
// answers: a whole one is completed, one whose writing never finished is removed.
// 0 when nothing is left to do. Otherwise the completion could not be written (the
// key refused it: rights, a full disk): the code, and `pending` holds the files of
// the change, which readers take as the content of those files.
ULONG SettleFile(const SkfFunctions& t, HAPPLICATION app, const std::string& fileName,
                 std::vector<FileChange>* pending);

// The same for every companion in a list of file names (from SKF_EnumFiles): the
// list comes back without companions, and with the files of every whole change
// (made now, or held only by a change the key would not let this call complete).
void SettleFileList(const SkfFunctions& t, HAPPLICATION app, std::vector<std::string>& names);

// The content of `name` in settled changes, or null.
const FileChange* FindChange(const std::vector<FileChange>& changes, const std::string& name);
