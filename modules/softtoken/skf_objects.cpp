// Files, containers and certificates.
#define SKF_DECLARE_FUNCTIONS
#include <algorithm>
#include <cstring>

#include "keys.h"
#include "token.h"

using namespace vmsk;

namespace {

// Accepted are "never", "anyone" taken as a whole value, and any mix of the administrator and user
// bits, including neither. A value with another bit set fails unless it equals one of the two
// whole values.
bool ValidRights(ULONG r) {
  return r == SECURE_NEVER_ACCOUNT || r == SECURE_ANYONE_ACCOUNT ||
         (r & ~(SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT)) == 0;
}

}  // namespace

// ---- Files -----------------------------------------------------------------------------------

ULONG SKFAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                            ULONG ulWriteRights) {
  std::string name;
  // The first lambda checks the arguments and fills name; the second works on the held token and
  // reads name, so the check has to come first. The other calls here that take a name follow the
  // same pattern.
  return OnHandle<Hold::kWrite>(
      "SKF_CreateFile", hApplication, Kind::Application,
      [&]() -> ULONG {
        if (!ValidName(szFileName, kMaxFileName, name)) return SAR_NAMELENERR;
        if (!ValidRights(ulReadRights) || !ValidRights(ulWriteRights)) return SAR_INVALIDPARAMERR;
        return SAR_OK;
      },
      [&](Held& h) -> ULONG {
        // Creation is governed by the application's createFileRights. The file's own rights matter
        // only once it exists.
        if (!Rights(h.t.Runtime(h->appUid), h.app->createFileRights)) return SAR_USER_NOT_LOGGED_IN;
        if (h.app->FindFile(name)) return SAR_FILE_ALREADY_EXIST;
        if (h.app->files.size() >= kMaxFilesPerApp) return SAR_NO_ROOM;
        // Subtracting from the total avoids a sum that could wrap for a huge ulFileSize. It relies
        // on UsedSpace() never exceeding kTotalSpace. With 100 bytes left, a size of 100 passes
        // and 101 is refused.
        if (ulFileSize > kTotalSpace - h.t.st.UsedSpace()) return SAR_NO_ROOM;
        // Changes are made to a copy of the state and handed over whole by Commit, so a return
        // before that leaves the token as it was. Every call here that changes stored records
        // works this way.
        TokenState next = h.t.st;
        FileRecord f;
        f.name = name;
        f.readRights = ulReadRights;
        f.writeRights = ulWriteRights;
        f.data.assign(ulFileSize, 0);
        // The application is looked up again by its uid, because h.app belongs to the held state
        // and not to the copy.
        next.FindApp(h->appUid)->files.push_back(std::move(f));
        return h.t.Commit(next);
      });
}

ULONG SKFAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
  std::string name;
  return OnHandle<Hold::kWrite>(
      "SKF_DeleteFile", hApplication, Kind::Application,
      [&]() -> ULONG { return ValidName(szFileName, kMaxFileName, name) ? SAR_OK : SAR_NAMELENERR; },
      [&](Held& h) -> ULONG {
        FileRecord* f = h.app->FindFile(name);
        if (!f) return SAR_FILE_NOT_EXIST;
        // Deleting asks for the file's write right, not for the right to create files in the
        // application.
        if (!Rights(h.t.Runtime(h->appUid), f->writeRights)) return SAR_USER_NOT_LOGGED_IN;
        TokenState next = h.t.st;
        auto& files = next.FindApp(h->appUid)->files;
        // f points into the held state, so the copy is searched by name instead. SKF_CreateFile
        // refuses duplicates, so this removes a single record.
        files.erase(std::remove_if(files.begin(), files.end(), [&](const FileRecord& r) { return r.name == name; }),
                    files.end());
        return h.t.Commit(next);
      });
}

ULONG SKFAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
  // The body tests no rights: names are listed even for files the caller may not read.
  return OnHandle<Hold::kRead>("SKF_EnumFiles", hApplication, Kind::Application, [&](Held& h) -> ULONG {
    std::vector<std::string> names;
    for (const auto& f : h.app->files) names.push_back(f.name);
    return WriteNameList(names, szFileList, pulSize);
  });
}

ULONG SKFAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo) {
  std::string name;
  return OnHandle<Hold::kRead>(
      "SKF_GetFileInfo", hApplication, Kind::Application,
      [&]() -> ULONG {
        if (!pFileInfo) return SAR_INVALIDPARAMERR;
        return ValidName(szFileName, kMaxFileName, name) ? SAR_OK : SAR_NAMELENERR;
      },
      [&](Held& h) -> ULONG {
        FileRecord* f = h.app->FindFile(name);
        if (!f) return SAR_FILE_NOT_EXIST;
        FILEATTRIBUTE a;
        // Zeroing the whole structure ends a short name with NUL and keeps stray stack bytes,
        // padding included, out of what is copied to the caller.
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
  std::string name;
  return OnHandle<Hold::kRead>(
      "SKF_ReadFile", hApplication, Kind::Application,
      [&]() -> ULONG {
        if (!pulOutLen) return SAR_INVALIDPARAMERR;
        return ValidName(szFileName, kMaxFileName, name) ? SAR_OK : SAR_NAMELENERR;
      },
      [&](Held& h) -> ULONG {
        FileRecord* f = h.app->FindFile(name);
        if (!f) return SAR_FILE_NOT_EXIST;
        const AppRuntime& rt = h.t.RuntimeOf(h->appUid);
        if (!Rights(rt, f->readRights)) return SAR_USER_NOT_LOGGED_IN;
        // An offset equal to the size is allowed and reads zero bytes. Refusing larger ones also
        // keeps the subtraction on the next line from wrapping.
        if (ulOffset > f->size()) return SAR_INDATALENERR;
        // A read past the end is shortened, not refused: for a 100-byte file, offset 90 and ulSize
        // 50 give min(50, 10) = 10 bytes.
        size_t n = std::min<size_t>(ulSize, f->size() - ulOffset);
        if (!f->sealed) return WriteBytes(f->data.data() + ulOffset, n, pbOutData, pulOutLen);
        // A null buffer asks only for the length, which is known without unsealing the content.
        if (!pbOutData) return WriteBytes(nullptr, n, nullptr, pulOutLen);
        SecBytes plain;
        // The content is unsealed as a whole, and the requested range is cut from it afterwards. A
        // nonzero result is an error code and goes straight back to the caller.
        if (ULONG rv = FileContent(KeyIdentity(h.t.name), *h.app, *f, rt.kek, plain)) return rv;
        return WriteBytes(plain.data() + ulOffset, n, pbOutData, pulOutLen);
      });
}

ULONG SKFAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize) {
  std::string name;
  return OnHandle<Hold::kWrite>(
      "SKF_WriteFile", hApplication, Kind::Application,
      [&]() -> ULONG {
        if (!pbData && ulSize) return SAR_INVALIDPARAMERR;
        return ValidName(szFileName, kMaxFileName, name) ? SAR_OK : SAR_NAMELENERR;
      },
      [&](Held& h) -> ULONG {
        FileRecord* f = h.app->FindFile(name);
        if (!f) return SAR_FILE_NOT_EXIST;
        const AppRuntime& rt = h.t.Runtime(h->appUid);
        if (!Rights(rt, f->writeRights)) return SAR_USER_NOT_LOGGED_IN;
        // Files keep the size they were made with: nothing is written past it.
        if (ulOffset > f->size() || ulSize > f->size() - ulOffset) return SAR_INDATALENERR;
        // An empty write succeeds without a commit, but only after the name, the write right and
        // the offset have been checked.
        if (ulSize == 0) return SAR_OK;
        // A file only the user reads is sealed with the key-encryption key, which only
        // the verified user PIN gives.
        if (f->Sealable() && rt.kek.size() != 32) return SAR_USER_NOT_LOGGED_IN;
        // The same identity serves to open the old content and to store the new; SKF_ReadFile
        // derives it from the token name in the same way, so the two must stay in step.
        const std::string identity = KeyIdentity(h.t.name);
        SecBytes content;
        // A write may cover just part of the file, so the full content is fetched first, patched
        // in memory and stored again.
        if (ULONG rv = FileContent(identity, *h.app, *f, rt.kek, content)) return rv;
        // The range check above keeps this copy inside the content: in a 100-byte file, offset 90
        // takes up to 10 bytes.
        std::memcpy(content.data() + ulOffset, pbData, ulSize);
        TokenState next = h.t.st;
        AppRecord* napp = next.FindApp(h->appUid);
        if (ULONG rv = SetFileContent(identity, *napp, *napp->FindFile(name), rt.kek, content)) return rv;
        return h.t.Commit(next);
      });
}

// ---- Containers --------------------------------------------------------------------------------

namespace {

// Makes a container handle from an application handle, taking over its token, device and
// application uid. The container is kept as a uid rather than a pointer, since Commit may replace
// the records. Each call registers a new object, so opening one container twice gives two handles.
ULONG OpenContainerHandle(const HandleObject& app, uint64_t uid, HCONTAINER* ph) {
  auto obj = std::make_shared<HandleObject>(Kind::Container);
  obj->token = app.token;
  obj->device = app.device;
  obj->appUid = app.appUid;
  obj->containerUid = uid;
  *ph = ToHandle(RegisterHandle(obj));
  return SAR_OK;
}

}  // namespace

ULONG SKFAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  std::string name;
  return OnHandle<Hold::kWrite>(
      "SKF_CreateContainer", hApplication, Kind::Application,
      [&]() -> ULONG {
        if (!phContainer) return SAR_INVALIDPARAMERR;
        return ValidName(szContainerName, kMaxContainerName, name) ? SAR_OK : SAR_NAMELENERR;
      },
      [&](Held& h) -> ULONG {
        // Containers have no rights of their own to consult: creating and deleting them needs the
        // user to be logged in.
        if (!h.t.Runtime(h->appUid).user) return SAR_USER_NOT_LOGGED_IN;
        if (h.app->FindContainer(name)) return SAR_FILE_ALREADY_EXIST;
        if (h.app->containers.size() >= kMaxContainersPerApp) return SAR_REACH_MAX_CONTAINER_COUNT;
        TokenState next = h.t.st;
        ContainerRecord c;
        c.name = name;
        // The random uid tells this container from an earlier one of the same name, so a handle to
        // a deleted container does not come to mean its successor.
        c.uid = RandomU64();
        uint64_t uid = c.uid;
        next.FindApp(h->appUid)->containers.push_back(std::move(c));
        // The handle is made only after the commit succeeds; on failure phContainer is left
        // unwritten.
        ULONG rv = h.t.Commit(next);
        if (rv != SAR_OK) return rv;
        return OpenContainerHandle(*h, uid, phContainer);
      });
}

ULONG SKFAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  std::string name;
  return OnHandle<Hold::kWrite>(
      "SKF_DeleteContainer", hApplication, Kind::Application,
      [&]() -> ULONG { return ValidName(szContainerName, kMaxContainerName, name) ? SAR_OK : SAR_NAMELENERR; },
      [&](Held& h) -> ULONG {
        if (!h.t.Runtime(h->appUid).user) return SAR_USER_NOT_LOGGED_IN;
        ContainerRecord* c = h.app->FindContainer(name);
        if (!c) return SAR_FILE_NOT_EXIST;
        // The uid is copied out now because c points into the held state, which should not be
        // relied on after Commit.
        uint64_t uid = c->uid;
        TokenState next = h.t.st;
        auto& list = next.FindApp(h->appUid)->containers;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const ContainerRecord& r) { return r.uid == uid; }),
                   list.end());
        ULONG rv = h.t.Commit(next);
        if (rv != SAR_OK) return rv;
        // Keys are forgotten only once the deletion is committed; doing it earlier would lose them
        // for a container that still exists if the commit failed.
        ForgetContainerKeys(h.t, h->appUid, uid);
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  std::string name;
  return OnHandle<Hold::kRead>(
      "SKF_OpenContainer", hApplication, Kind::Application,
      [&]() -> ULONG {
        if (!phContainer) return SAR_INVALIDPARAMERR;
        return ValidName(szContainerName, kMaxContainerName, name) ? SAR_OK : SAR_NAMELENERR;
      },
      [&](Held& h) -> ULONG {
        ContainerRecord* c = h.app->FindContainer(name);
        if (!c) return SAR_FILE_NOT_EXIST;
        return OpenContainerHandle(*h, c->uid, phContainer);
      });
}

ULONG SKFAPI SKF_CloseContainer(HCONTAINER hContainer) {
  return Entry("SKF_CloseContainer", [&]() -> ULONG {
    // Only the handle is given up; the stored container is not touched. A handle of another kind,
    // or one no longer registered, gets the error.
    return TakeHandle(hContainer, Kind::Container) ? SAR_OK : SAR_INVALIDHANDLEERR;
  });
}

ULONG SKFAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  return OnHandle<Hold::kRead>("SKF_EnumContainer", hApplication, Kind::Application, [&](Held& h) -> ULONG {
    std::vector<std::string> names;
    for (const auto& c : h.app->containers) names.push_back(c.name);
    return WriteNameList(names, szContainerName, pulSize);
  });
}

ULONG SKFAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
  return OnHandle<Hold::kReadOpen>(
      "SKF_GetContainerType", hContainer, Kind::Container,
      [&]() -> ULONG { return pulContainerType ? SAR_OK : SAR_INVALIDPARAMERR; },
      [&](Held& h) -> ULONG {
        *pulContainerType = h.container->type();
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen) {
  return OnHandle<Hold::kWrite>(
      "SKF_ImportCertificate", hContainer, Kind::Container,
      [&]() -> ULONG {
        if (!pbCert || ulCertLen == 0) return SAR_INVALIDPARAMERR;
        return ulCertLen > kMaxCertificate ? SAR_INDATALENERR : SAR_OK;
      },
      [&](Held& h) -> ULONG {
        if (!h.t.Runtime(h->appUid).user) return SAR_USER_NOT_LOGGED_IN;
        // The new length must fit in full, with nothing deducted for a certificate it replaces:
        // swapping 1000 bytes for 1000 needs 1000 free.
        if (ulCertLen > kTotalSpace - h.t.st.UsedSpace()) return SAR_NO_ROOM;
        TokenState next = h.t.st;
        ContainerRecord* c = next.FindApp(h->appUid)->FindContainer(h->containerUid);
        (bSignFlag ? c->signCert : c->encCert).assign(pbCert, pbCert + ulCertLen);
        return h.t.Commit(next);
      });
}

ULONG SKFAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) {
  return OnHandle<Hold::kReadOpen>(
      "SKF_ExportCertificate", hContainer, Kind::Container,
      [&]() -> ULONG { return pulCertLen ? SAR_OK : SAR_INVALIDPARAMERR; },
      [&](Held& h) -> ULONG {
        const Bytes& cert = bSignFlag ? h.container->signCert : h.container->encCert;
        // Import refuses zero length, so an empty field can only mean that no certificate is
        // stored for this flag.
        if (cert.empty()) return SAR_CERTNOTFOUNTERR;
        return WriteBytes(cert.data(), cert.size(), pbCert, pulCertLen);
      });
}

ULONG SKFAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
  return OnHandle<Hold::kReadOpen>(
      "SKF_ExportPublicKey", hContainer, Kind::Container,
      [&]() -> ULONG { return pulBlobLen ? SAR_OK : SAR_INVALIDPARAMERR; },
      [&](Held& h) -> ULONG {
        const KeyPairRecord& k = bSignFlag ? h.container->sign : h.container->enc;
        if (!k.present()) return SAR_KEYNOTFOUNTERR;
        // Just the public half of the chosen pair is copied out, and no login is asked for in this
        // body.
        return WriteBytes(k.pub.data(), k.pub.size(), pbBlob, pulBlobLen);
      });
}
