// Changes of files that a kill cannot lose: the companion file, its record, and
// completing or removing what an interrupted change left.
#include "storage/files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "algo/algo.h"

namespace {

// The companion record, little-endian:
//   "RVZC" | count (1) | count x { name length (1) | name | read rights (4) | write rights (4)
//                                  | length (4) | content }
//   | SM3 of everything before it (32)
// A file made and never written is zero-filled and a write cut short leaves a
// tail of zeros: neither passes the digest.
const unsigned char kMagic[4] = {'R', 'V', 'Z', 'C'};
constexpr size_t kDigestLen = 32;
constexpr size_t kMaxChanges = 8;
constexpr size_t kMaxFileNameLen = 32;
const char kCompanionPrefix[] = "LBL_NEW_";
constexpr size_t kCompanionHexDigits = 16;

char* Name(const std::string& s) { return const_cast<char*>(s.c_str()); }

void PutU32(plat::SecureBytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool Encode(const std::vector<FileChange>& changes, plat::SecureBytes& out) {
  if (changes.empty() || changes.size() > kMaxChanges) return false;
  out.assign(kMagic, kMagic + sizeof kMagic);
  out.push_back(static_cast<unsigned char>(changes.size()));
  for (const FileChange& c : changes) {
    if (c.name.empty() || c.name.size() > kMaxFileNameLen) return false;
    out.push_back(static_cast<unsigned char>(c.name.size()));
    out.insert(out.end(), c.name.begin(), c.name.end());
    PutU32(out, c.readRights);
    PutU32(out, c.writeRights);
    PutU32(out, static_cast<uint32_t>(c.data.size()));
    out.insert(out.end(), c.data.begin(), c.data.end());
  }
  unsigned char digest[kDigestLen];
  if (!Sm3Hash(out.data(), static_cast<unsigned int>(out.size()), digest)) return false;
  out.insert(out.end(), digest, digest + kDigestLen);
  return true;
}

// A whole record whose first file's companion is `companion`.
bool Decode(const unsigned char* p, size_t n, const std::string& companion, std::vector<FileChange>& changes) {
  changes.clear();
  if (n < sizeof kMagic + 1 + kDigestLen || std::memcmp(p, kMagic, sizeof kMagic) != 0) return false;
  const size_t body = n - kDigestLen;
  unsigned char digest[kDigestLen];
  if (!Sm3Hash(p, static_cast<unsigned int>(body), digest) || std::memcmp(digest, p + body, kDigestLen) != 0)
    return false;
  size_t pos = sizeof kMagic;
  const size_t count = p[pos++];
  if (count == 0 || count > kMaxChanges) return false;
  for (size_t i = 0; i < count; ++i) {
    if (pos >= body) return false;
    const size_t nameLen = p[pos++];
    if (nameLen == 0 || nameLen > kMaxFileNameLen || body - pos < nameLen + 12) return false;
    FileChange c;
    c.name.assign(reinterpret_cast<const char*>(p + pos), nameLen);
    if (c.name.find('\0') != std::string::npos) return false;
    pos += nameLen;
    c.readRights = GetU32(p + pos);
    c.writeRights = GetU32(p + pos + 4);
    const uint32_t len = GetU32(p + pos + 8);
    pos += 12;
    if (body - pos < len) return false;
    c.data.assign(p + pos, p + pos + len);
    pos += len;
    changes.push_back(std::move(c));
  }
  return pos == body && CompanionFileName(changes.front().name) == companion;
}

// Gives each file the content of its change: one write when the size stays,
// otherwise the file is made again. 0 or the first failure's code.
ULONG Apply(const SkfFunctions& t, HAPPLICATION app, const std::vector<FileChange>& changes, const char** step) {
  for (const FileChange& c : changes) {
    FILEATTRIBUTE attr;
    std::memset(&attr, 0, sizeof attr);
    const bool exists = SKF(t, SKF_GetFileInfo, app, Name(c.name), &attr) == 0;
    const ULONG len = static_cast<ULONG>(c.data.size());
    BYTE* data = const_cast<BYTE*>(c.data.data());
    if (!exists || attr.FileSize != len) {
      if (exists) {
        if (ULONG dr = SKF(t, SKF_DeleteFile, app, Name(c.name))) {
          *step = "SKF_DeleteFile(删除文件失败)";
          return dr;
        }
      }
      if (ULONG cr = SKF(t, SKF_CreateFile, app, Name(c.name), len, c.readRights, c.writeRights)) {
        *step = "SKF_CreateFile(创建文件失败)";
        return cr;
      }
    }
    if (len == 0) continue;
    if (ULONG wr = SKF(t, SKF_WriteFile, app, Name(c.name), 0, data, len)) {
      *step = "SKF_WriteFile(写入文件内容失败)";
      return wr;
    }
  }
  return 0;
}

// Reads a whole file (and its rights into attrs). False when it is not there or cannot be read.
bool ReadWhole(const SkfFunctions& t, HAPPLICATION app, const std::string& name, plat::SecureBytes& out,
               FileChange* attrs = nullptr) {
  FILEATTRIBUTE attr;
  std::memset(&attr, 0, sizeof attr);
  if (SKF(t, SKF_GetFileInfo, app, Name(name), &attr) != 0) return false;
  out.assign(attr.FileSize, 0);
  ULONG got = attr.FileSize;
  if (attr.FileSize > 0 && SKF(t, SKF_ReadFile, app, Name(name), 0, attr.FileSize, out.data(), &got) != 0) return false;
  if (got < attr.FileSize) return false;
  if (attrs) {
    attrs->readRights = attr.ReadRights;
    attrs->writeRights = attr.WriteRights;
  }
  return true;
}

// Settles the companion `companion`; `pending` as SettleFile. `names` receives the
// files of a whole change, completed or not.
ULONG SettleCompanion(const SkfFunctions& t, HAPPLICATION app, const std::string& companion,
                      std::vector<FileChange>* pending, std::vector<std::string>* names = nullptr) {
  plat::SecureBytes record;
  // Not there, or not readable here (a key object's companion before the login,
  // where the file itself cannot be read either): nothing this reader can settle.
  if (!ReadWhole(t, app, companion, record)) return 0;
  std::vector<FileChange> changes;
  if (!Decode(record.data(), record.size(), companion, changes)) {
    // Its writing never finished: the files were not touched yet.
    SKF(t, SKF_DeleteFile, app, Name(companion));
    return 0;
  }
  if (names)
    for (const FileChange& c : changes) names->push_back(c.name);
  const char* step = nullptr;
  if (ULONG rc = Apply(t, app, changes, &step)) {
    if (pending) *pending = std::move(changes);
    return rc;
  }
  SKF(t, SKF_DeleteFile, app, Name(companion));
  return 0;
}

}  // namespace

std::string CompanionFileName(const std::string& fileName) {
  unsigned char digest[kDigestLen] = {0};
  (void)Sm3Hash(reinterpret_cast<const unsigned char*>(fileName.data()), static_cast<unsigned int>(fileName.size()),
                digest);
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = kCompanionPrefix;
  for (size_t i = 0; i < kCompanionHexDigits / 2; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return name;
}

bool IsCompanionFileName(const std::string& name) {
  const size_t plen = sizeof kCompanionPrefix - 1;
  if (name.size() != plen + kCompanionHexDigits || name.compare(0, plen, kCompanionPrefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(plen), name.end(),
                     [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'); });
}

const FileChange* FindChange(const std::vector<FileChange>& changes, const std::string& name) {
  for (const FileChange& c : changes)
    if (c.name == name) return &c;
  return nullptr;
}

ULONG SettleFile(const SkfFunctions& t, HAPPLICATION app, const std::string& fileName,
                 std::vector<FileChange>* pending) {
  return SettleCompanion(t, app, CompanionFileName(fileName), pending);
}

void SettleFileList(const SkfFunctions& t, HAPPLICATION app, std::vector<std::string>& names) {
  std::vector<std::string> companions, added;
  for (const std::string& n : names)
    if (IsCompanionFileName(n)) companions.push_back(n);
  for (const std::string& c : companions) (void)SettleCompanion(t, app, c, nullptr, &added);
  names.erase(std::remove_if(names.begin(), names.end(), IsCompanionFileName), names.end());
  for (const std::string& a : added)
    if (std::find(names.begin(), names.end(), a) == names.end()) names.push_back(a);
}

ULONG WriteFiles(const SkfFunctions& t, HAPPLICATION app, const std::vector<FileChange>& changes,
                 const char** failedStep) {
  const char* step = nullptr;
  const char* const kSettle = "SKF_WriteFile(完成上次未完成的写入失败)";
  // What an earlier change left is settled first, so that it cannot later be
  // completed over this one.
  for (const FileChange& c : changes) {
    if (ULONG rc = SettleFile(t, app, c.name, nullptr)) {
      *failedStep = kSettle;
      return rc;
    }
  }
  if (changes.size() == 1) {
    FILEATTRIBUTE attr;
    std::memset(&attr, 0, sizeof attr);
    const FileChange& c = changes.front();
    if (SKF(t, SKF_GetFileInfo, app, Name(c.name), &attr) == 0 && attr.FileSize == c.data.size())
      return Apply(t, app, changes, failedStep);
  }
  plat::SecureBytes record;
  if (!Encode(changes, record)) {
    *failedStep = "SKF_CreateFile(文件名过长)";
    return SAR_NAMELENERR;
  }
  // What the files hold now, to be put back if the change cannot be written whole.
  std::vector<FileChange> before;
  std::vector<std::string> absent;
  bool canRestore = true;
  for (const FileChange& c : changes) {
    FileChange old;
    old.name = c.name;
    FILEATTRIBUTE attr;
    std::memset(&attr, 0, sizeof attr);
    if (SKF(t, SKF_GetFileInfo, app, Name(c.name), &attr) != 0) {
      absent.push_back(c.name);
      continue;
    }
    if (!ReadWhole(t, app, c.name, old.data, &old)) canRestore = false;
    before.push_back(std::move(old));
  }

  const std::string companion = CompanionFileName(changes.front().name);
  const FileChange& first = changes.front();
  if (ULONG cr = SKF(t, SKF_CreateFile, app, Name(companion), static_cast<ULONG>(record.size()), first.readRights,
                     first.writeRights)) {
    *failedStep = "SKF_CreateFile(创建文件失败)";
    return cr;
  }
  if (ULONG wr = SKF(t, SKF_WriteFile, app, Name(companion), 0, record.data(), static_cast<ULONG>(record.size()))) {
    SKF(t, SKF_DeleteFile, app, Name(companion));
    *failedStep = "SKF_WriteFile(写入文件内容失败)";
    return wr;
  }
  // From here on the change is on the key: a kill leaves it to be completed.
  if (ULONG ar = Apply(t, app, changes, &step)) {
    *failedStep = step;
    if (!canRestore) return ar;  // left for a reader to complete rather than lost
    const char* ignored = nullptr;
    bool restored = Apply(t, app, before, &ignored) == 0;
    for (const std::string& a : absent) {
      FILEATTRIBUTE attr;
      if (SKF(t, SKF_GetFileInfo, app, Name(a), &attr) == 0 && SKF(t, SKF_DeleteFile, app, Name(a)) != 0)
        restored = false;
    }
    if (restored) SKF(t, SKF_DeleteFile, app, Name(companion));
    return ar;
  }
  // The files hold the change; a companion that stays is completed again, to the same content.
  SKF(t, SKF_DeleteFile, app, Name(companion));
  return 0;
}
