// Files, containers and certificates.
#define SKF_DECLARE_FUNCTIONS
#include <algorithm>
#include <cstring>

#include "keys.h"
#include "token.h"

using namespace vmsk;

namespace {

bool ValidRights(ULONG r) {
  return r == SECURE_NEVER_ACCOUNT || r == SECURE_ANYONE_ACCOUNT ||
         (r & ~(SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT)) == 0;
}

}  // namespace

// ---- Files -----------------------------------------------------------------------------------

ULONG SKFAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                            ULONG ulWriteRights) {
  return Entry("SKF_CreateFile", [&]() -> ULONG {
    auto h = FindHandle(hApplication, Kind::Application);
    if (!h) return SAR_INVALIDHANDLEERR;
    std::string name;
    if (!ValidName(szFileName, kMaxFileName, name)) return SAR_NAMELENERR;
    if (!ValidRights(ulReadRights) || !ValidRights(ulWriteRights)) return SAR_INVALIDPARAMERR;
    Token& t = *h->token;
    Exclusive lk(t.mu);
    StoreLock lock(t);
    if (lock.rv() != SAR_OK) return lock.rv();
    AppRecord* app = ResolveApp(t, h->appUid);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (!Rights(t.Runtime(h->appUid), app->createFileRights)) return SAR_USER_NOT_LOGGED_IN;
    if (app->FindFile(name)) return SAR_FILE_ALREADY_EXIST;
    if (app->files.size() >= kMaxFilesPerApp) return SAR_NO_ROOM;
    if (ulFileSize > kTotalSpace - t.st.UsedSpace()) return SAR_NO_ROOM;
    TokenState next = t.st;
    FileRecord f;
    f.name = name;
    f.readRights = ulReadRights;
    f.writeRights = ulWriteRights;
    f.data.assign(ulFileSize, 0);
    next.FindApp(h->appUid)->files.push_back(std::move(f));
    return t.Commit(next);
  });
}

ULONG SKFAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
  return Entry("SKF_DeleteFile", [&]() -> ULONG {
    auto h = FindHandle(hApplication, Kind::Application);
    if (!h) return SAR_INVALIDHANDLEERR;
    std::string name;
    if (!ValidName(szFileName, kMaxFileName, name)) return SAR_NAMELENERR;
    Token& t = *h->token;
    Exclusive lk(t.mu);
    StoreLock lock(t);
    if (lock.rv() != SAR_OK) return lock.rv();
    AppRecord* app = ResolveApp(t, h->appUid);
    if (!app) return SAR_INVALIDHANDLEERR;
    FileRecord* f = app->FindFile(name);
    if (!f) return SAR_FILE_NOT_EXIST;
    if (!Rights(t.Runtime(h->appUid), f->writeRights)) return SAR_USER_NOT_LOGGED_IN;
    TokenState next = t.st;
    auto& files = next.FindApp(h->appUid)->files;
    files.erase(std::remove_if(files.begin(), files.end(), [&](const FileRecord& r) { return r.name == name; }),
                files.end());
    return t.Commit(next);
  });
}

ULONG SKFAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
  return Entry("SKF_EnumFiles", [&]() -> ULONG {
    auto h = FindHandle(hApplication, Kind::Application);
    if (!h) return SAR_INVALIDHANDLEERR;
    Token& t = *h->token;
    std::vector<std::string> names;
    {
      ReadLock lk(t);
      if (lk.rv() != SAR_OK) return lk.rv();
      AppRecord* app = ResolveApp(t, h->appUid);
      if (!app) return SAR_INVALIDHANDLEERR;
      for (const auto& f : app->files) names.push_back(f.name);
    }
    return WriteNameList(names, szFileList, pulSize);
  });
}

ULONG SKFAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo) {
  return Entry("SKF_GetFileInfo", [&]() -> ULONG {
    auto h = FindHandle(hApplication, Kind::Application);
    if (!h) return SAR_INVALIDHANDLEERR;
    std::string name;
    if (!pFileInfo) return SAR_INVALIDPARAMERR;
    if (!ValidName(szFileName, kMaxFileName, name)) return SAR_NAMELENERR;
    Token& t = *h->token;
    ReadLock lk(t);
    if (lk.rv() != SAR_OK) return lk.rv();
    AppRecord* app = ResolveApp(t, h->appUid);
    if (!app) return SAR_INVALIDHANDLEERR;
    FileRecord* f = app->FindFile(name);
    if (!f) return SAR_FILE_NOT_EXIST;
    FILEATTRIBUTE a;
    std::memset(&a, 0, sizeof a);
    std::memcpy(a.FileName, f->name.data(), f->name.size());  // at most 32 bytes, NUL only when shorter
    a.FileSize = static_cast<ULONG>(f->size());
    a.ReadRights = f->readRights;
    a.WriteRights = f->writeRights;
    std::memcpy(pFileInfo, &a, sizeof a);
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,
                          ULONG* pulOutLen) {
  return Entry("SKF_ReadFile", [&]() -> ULONG {
    auto h = FindHandle(hApplication, Kind::Application);
    if (!h) return SAR_INVALIDHANDLEERR;
    std::string name;
    if (!pulOutLen) return SAR_INVALIDPARAMERR;
    if (!ValidName(szFileName, kMaxFileName, name)) return SAR_NAMELENERR;
    Token& t = *h->token;
    ReadLock lk(t);
    if (lk.rv() != SAR_OK) return lk.rv();
    AppRecord* app = ResolveApp(t, h->appUid);
    if (!app) return SAR_INVALIDHANDLEERR;
    FileRecord* f = app->FindFile(name);
    if (!f) return SAR_FILE_NOT_EXIST;
    const AppRuntime& rt = t.RuntimeOf(h->appUid);
    if (!Rights(rt, f->readRights)) return SAR_USER_NOT_LOGGED_IN;
    if (ulOffset > f->size()) return SAR_INDATALENERR;
    size_t n = std::min<size_t>(ulSize, f->size() - ulOffset);
    if (!f->sealed) return WriteBytes(f->data.data() + ulOffset, n, pbOutData, pulOutLen);
    if (!pbOutData) return WriteBytes(nullptr, n, nullptr, pulOutLen);
    SecBytes plain;
    if (ULONG rv = FileContent(KeyIdentity(t.name), *app, *f, rt.kek, plain)) return rv;
    return WriteBytes(plain.data() + ulOffset, n, pbOutData, pulOutLen);
  });
}

ULONG SKFAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize) {
  return Entry("SKF_WriteFile", [&]() -> ULONG {
    auto h = FindHandle(hApplication, Kind::Application);
    if (!h) return SAR_INVALIDHANDLEERR;
    std::string name;
    if (!pbData && ulSize) return SAR_INVALIDPARAMERR;
    if (!ValidName(szFileName, kMaxFileName, name)) return SAR_NAMELENERR;
    Token& t = *h->token;
    Exclusive lk(t.mu);
    StoreLock lock(t);
    if (lock.rv() != SAR_OK) return lock.rv();
    AppRecord* app = ResolveApp(t, h->appUid);
    if (!app) return SAR_INVALIDHANDLEERR;
    FileRecord* f = app->FindFile(name);
    if (!f) return SAR_FILE_NOT_EXIST;
    const AppRuntime& rt = t.Runtime(h->appUid);
    if (!Rights(rt, f->writeRights)) return SAR_USER_NOT_LOGGED_IN;
    // Files keep the size they were made with: nothing is written past it.
    if (ulOffset > f->size() || ulSize > f->size() - ulOffset) return SAR_INDATALENERR;
    if (ulSize == 0) return SAR_OK;
    // A file only the user reads is sealed with the key-encryption key, which only
    // the verified user PIN gives.
    if (f->Sealable() && rt.kek.size() != 32) return SAR_USER_NOT_LOGGED_IN;
    const std::string identity = KeyIdentity(t.name);
    SecBytes content;
    if (ULONG rv = FileContent(identity, *app, *f, rt.kek, content)) return rv;
    std::memcpy(content.data() + ulOffset, pbData, ulSize);
    TokenState next = t.st;
    AppRecord* napp = next.FindApp(h->appUid);
    if (ULONG rv = SetFileContent(identity, *napp, *napp->FindFile(name), rt.kek, content)) return rv;
    return t.Commit(next);
  });
}

// ---- Containers --------------------------------------------------------------------------------

namespace {

ULONG OpenContainerHandle(const std::shared_ptr<HandleObject>& app, uint64_t uid, HCONTAINER* ph) {
  auto obj = std::make_shared<HandleObject>(Kind::Container);
  obj->token = app->token;
  obj->device = app->device;
  obj->appUid = app->appUid;
  obj->containerUid = uid;
  *ph = ToHandle(RegisterHandle(obj));
  return SAR_OK;
}

}  // namespace

ULONG SKFAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  return Entry("SKF_CreateContainer", [&]() -> ULONG {
    auto h = FindHandle(hApplication, Kind::Application);
    if (!h) return SAR_INVALIDHANDLEERR;
    if (!phContainer) return SAR_INVALIDPARAMERR;
    std::string name;
    if (!ValidName(szContainerName, kMaxContainerName, name)) return SAR_NAMELENERR;
    Token& t = *h->token;
    Exclusive lk(t.mu);
    StoreLock lock(t);
    if (lock.rv() != SAR_OK) return lock.rv();
    AppRecord* app = ResolveApp(t, h->appUid);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (!t.Runtime(h->appUid).user) return SAR_USER_NOT_LOGGED_IN;
    if (app->FindContainer(name)) return SAR_FILE_ALREADY_EXIST;
    if (app->containers.size() >= kMaxContainersPerApp) return SAR_REACH_MAX_CONTAINER_COUNT;
    TokenState next = t.st;
    ContainerRecord c;
    c.name = name;
    c.uid = RandomU64();
    uint64_t uid = c.uid;
    next.FindApp(h->appUid)->containers.push_back(std::move(c));
    ULONG rv = t.Commit(next);
    if (rv != SAR_OK) return rv;
    return OpenContainerHandle(h, uid, phContainer);
  });
}

ULONG SKFAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  return Entry("SKF_DeleteContainer", [&]() -> ULONG {
    auto h = FindHandle(hApplication, Kind::Application);
    if (!h) return SAR_INVALIDHANDLEERR;
    std::string name;
    if (!ValidName(szContainerName, kMaxContainerName, name)) return SAR_NAMELENERR;
    Token& t = *h->token;
    Exclusive lk(t.mu);
    StoreLock lock(t);
    if (lock.rv() != SAR_OK) return lock.rv();
    AppRecord* app = ResolveApp(t, h->appUid);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (!t.Runtime(h->appUid).user) return SAR_USER_NOT_LOGGED_IN;
    ContainerRecord* c = app->FindContainer(name);
    if (!c) return SAR_FILE_NOT_EXIST;
    uint64_t uid = c->uid;
    TokenState next = t.st;
    auto& list = next.FindApp(h->appUid)->containers;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const ContainerRecord& r) { return r.uid == uid; }),
               list.end());
    ULONG rv = t.Commit(next);
    if (rv != SAR_OK) return rv;
    ForgetContainerKeys(t, h->appUid, uid);
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  return Entry("SKF_OpenContainer", [&]() -> ULONG {
    auto h = FindHandle(hApplication, Kind::Application);
    if (!h) return SAR_INVALIDHANDLEERR;
    if (!phContainer) return SAR_INVALIDPARAMERR;
    std::string name;
    if (!ValidName(szContainerName, kMaxContainerName, name)) return SAR_NAMELENERR;
    Token& t = *h->token;
    ReadLock lk(t);
    if (lk.rv() != SAR_OK) return lk.rv();
    AppRecord* app = ResolveApp(t, h->appUid);
    if (!app) return SAR_INVALIDHANDLEERR;
    ContainerRecord* c = app->FindContainer(name);
    if (!c) return SAR_FILE_NOT_EXIST;
    return OpenContainerHandle(h, c->uid, phContainer);
  });
}

ULONG SKFAPI SKF_CloseContainer(HCONTAINER hContainer) {
  return Entry("SKF_CloseContainer", [&]() -> ULONG {
    return TakeHandle(hContainer, Kind::Container) ? SAR_OK : SAR_INVALIDHANDLEERR;
  });
}

ULONG SKFAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  return Entry("SKF_EnumContainer", [&]() -> ULONG {
    auto h = FindHandle(hApplication, Kind::Application);
    if (!h) return SAR_INVALIDHANDLEERR;
    Token& t = *h->token;
    std::vector<std::string> names;
    {
      ReadLock lk(t);
      if (lk.rv() != SAR_OK) return lk.rv();
      AppRecord* app = ResolveApp(t, h->appUid);
      if (!app) return SAR_INVALIDHANDLEERR;
      for (const auto& c : app->containers) names.push_back(c.name);
    }
    return WriteNameList(names, szContainerName, pulSize);
  });
}

ULONG SKFAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
  return Entry("SKF_GetContainerType", [&]() -> ULONG {
    auto h = FindHandle(hContainer, Kind::Container);
    if (!h) return SAR_INVALIDHANDLEERR;
    if (!pulContainerType) return SAR_INVALIDPARAMERR;
    Token& t = *h->token;
    ReadLock lk(t, ReadLock::kOpenHandle);
    if (lk.rv() != SAR_OK) return lk.rv();
    ContainerRecord* c = ResolveContainer(t, h->appUid, h->containerUid);
    if (!c) return SAR_INVALIDHANDLEERR;
    *pulContainerType = c->type();
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen) {
  return Entry("SKF_ImportCertificate", [&]() -> ULONG {
    auto h = FindHandle(hContainer, Kind::Container);
    if (!h) return SAR_INVALIDHANDLEERR;
    if (!pbCert || ulCertLen == 0) return SAR_INVALIDPARAMERR;
    if (ulCertLen > kMaxCertificate) return SAR_INDATALENERR;
    Token& t = *h->token;
    Exclusive lk(t.mu);
    StoreLock lock(t);
    if (lock.rv() != SAR_OK) return lock.rv();
    if (!ResolveContainer(t, h->appUid, h->containerUid)) return SAR_INVALIDHANDLEERR;
    if (!t.Runtime(h->appUid).user) return SAR_USER_NOT_LOGGED_IN;
    if (ulCertLen > kTotalSpace - t.st.UsedSpace()) return SAR_NO_ROOM;
    TokenState next = t.st;
    ContainerRecord* c = next.FindApp(h->appUid)->FindContainer(h->containerUid);
    (bSignFlag ? c->signCert : c->encCert).assign(pbCert, pbCert + ulCertLen);
    return t.Commit(next);
  });
}

ULONG SKFAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) {
  return Entry("SKF_ExportCertificate", [&]() -> ULONG {
    auto h = FindHandle(hContainer, Kind::Container);
    if (!h) return SAR_INVALIDHANDLEERR;
    if (!pulCertLen) return SAR_INVALIDPARAMERR;
    Token& t = *h->token;
    ReadLock lk(t, ReadLock::kOpenHandle);
    if (lk.rv() != SAR_OK) return lk.rv();
    ContainerRecord* c = ResolveContainer(t, h->appUid, h->containerUid);
    if (!c) return SAR_INVALIDHANDLEERR;
    const Bytes& cert = bSignFlag ? c->signCert : c->encCert;
    if (cert.empty()) return SAR_CERTNOTFOUNTERR;
    return WriteBytes(cert.data(), cert.size(), pbCert, pulCertLen);
  });
}

ULONG SKFAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
  return Entry("SKF_ExportPublicKey", [&]() -> ULONG {
    auto h = FindHandle(hContainer, Kind::Container);
    if (!h) return SAR_INVALIDHANDLEERR;
    if (!pulBlobLen) return SAR_INVALIDPARAMERR;
    Token& t = *h->token;
    ReadLock lk(t, ReadLock::kOpenHandle);
    if (lk.rv() != SAR_OK) return lk.rv();
    ContainerRecord* c = ResolveContainer(t, h->appUid, h->containerUid);
    if (!c) return SAR_INVALIDHANDLEERR;
    const KeyPairRecord& k = bSignFlag ? c->sign : c->enc;
    if (!k.present()) return SAR_KEYNOTFOUNTERR;
    return WriteBytes(k.pub.data(), k.pub.size(), pbBlob, pulBlobLen);
  });
}
