// Certificates and their XML forms in the named stores of the store library
// rudiradu, which is looked up by name at every call and kept loaded once found.
#include <cstring>
#include <string>

#include "codec/record.h"
#include "codec/x509cert.h"
#include "device/registry.h"
#include "platform/platform.h"
#include "razuze.h"
#include "rudiradu.h"

namespace {

const char kStoreModule[] = "rudiradu.dll";
const char kStoreMissingText[] = "vmdebug rudiradu.dll";


// Import replaces an item; export copies it.
constexpr int32_t kStoreMode = 1;
constexpr size_t kStoreNameMax = 255;
constexpr size_t kItemNameMax = 255;

// Item types.
constexpr int32_t kItemCertEx = 1;
constexpr int32_t kItemCertSig = 2;
constexpr int32_t kItemXmlEx = 10;
constexpr int32_t kItemXmlSig = 20;

const char* ItemSuffix(int32_t type) {
  switch (type) {
    case kItemCertEx:
      return "-CertEx.cer";
    case kItemCertSig:
      return "-CertSig.cer";
    case kItemXmlEx:
      return "-XMLEx.cer";
    case kItemXmlSig:
      return "-XMLSig.cer";
    default:
      return nullptr;
  }
}

// The store library for this call, or null (reported) when there is none.
void* LoadStore() {
  void* store = plat::LoadKeptModule(kStoreModule);
  if (!store) plat::DebugOutput(kStoreMissingText);
  return store;
}

template <typename Fn>
Fn StoreEntry(void* store, const char* name) {
  return reinterpret_cast<Fn>(plat::FindSymbol(store, name));
}

bool SelectorOk(int32_t selector) { return selector >= 1 && selector <= 4; }

int32_t ImportCert(const char* storeName, int32_t selector, int32_t type, const unsigned char* data, int32_t len) {
  void* store = LoadStore();
  if (!store) return PKI_ERR_CERTSTORE_MISSING;
  if (!storeName || std::strlen(storeName) > kStoreNameMax || !SelectorOk(selector) || !ItemSuffix(type) || !data ||
      len <= 0)
    return PKI_ERR_BAD_ARGUMENT;
  return Guarded([&]() -> int32_t {
    if (type == kItemCertEx || type == kItemCertSig) {
      CCertParser parser;
      const PKI_DATA cert = ReadOnlyRecord(data, len);
      int32_t prc = parser.InputCert(&cert);
      if (prc == 0) prc = parser.Parse();
      if (prc != 0) return prc;
    }
    auto import = StoreEntry<PFN_ROVAVE_ImportCert>(store, "ROVAVE_ImportCert");
    auto find = StoreEntry<PFN_ROVAVE_FindCertStore>(store, "ROVAVE_FindCertStore");
    auto create = StoreEntry<PFN_ROVAVE_CreateCertStore>(store, "ROVAVE_CreateCertStore");
    if (!import || !find || !create || !plat::FindSymbol(store, "ROVAVE_SetCertProperty"))
      return PKI_ERR_CERTSTORE_EXPORT;
    if (find(storeName) != 0) {
      const int32_t crc = create(storeName);
      if (crc != 0) return crc;
    }
    const ROVAVE_DATA item = ReadOnlyRecord<ROVAVE_DATA>(data, len);
    ROVAVE_DATA reserved = {0, nullptr};
    return import(storeName, &item, kStoreMode, selector, &reserved, type);
  });
}

int32_t ExportCert(const char* storeName, int32_t selector, int32_t type, unsigned char* out, int32_t* outLen) {
  void* store = LoadStore();
  if (!store) return PKI_ERR_CERTSTORE_MISSING;
  const char* suffix = ItemSuffix(type);
  if (!storeName || std::strlen(storeName) > kStoreNameMax || !SelectorOk(selector) || !suffix || !outLen ||
      (out && *outLen < 0))
    return PKI_ERR_BAD_ARGUMENT;
  auto exportCert = StoreEntry<PFN_ROVAVE_ExportCert>(store, "ROVAVE_ExportCert");
  if (!exportCert) return PKI_ERR_CERTSTORE_EXPORT;
  const std::string name = std::string(storeName) + suffix;
  if (name.size() > kItemNameMax) return PKI_ERR_BAD_ARGUMENT;

  const int32_t capacity = out ? *outLen : 0;
  ROVAVE_DATA item = {capacity, out};
  const ROVAVE_DATA itemName =
      ReadOnlyRecord<ROVAVE_DATA>(reinterpret_cast<const unsigned char*>(name.data()), static_cast<int32_t>(name.size()));
  const int32_t rc = exportCert(&item, kStoreMode, &itemName);
  if (rc != 0) {
    // A store that names the length it needs hands it on to the caller.
    if (item.length > capacity) *outLen = item.length;
    return rc;
  }
  if (item.length < 0) return PKI_ERR_BAD_ARGUMENT;
  if (out) {
    // Never more than the caller's buffer holds, whatever the store claims.
    if (item.length > capacity || (item.length > 0 && !item.value)) {
      *outLen = item.length;
      return PKI_ERR_BAD_ARGUMENT;
    }
    if (item.value != out && item.length > 0) std::memmove(out, item.value, static_cast<size_t>(item.length));
  }
  *outLen = item.length;
  return 0;
}

}  // namespace

RUVEDURAZ_API int32_t PKIAPI pkiImportCert(const char* i_storeName, int32_t i_selector, int32_t i_type,
                                           const unsigned char* i_data, int32_t i_length) {
  return Guarded([&] { return ImportCert(i_storeName, i_selector, i_type, i_data, i_length); });
}

RUVEDURAZ_API int32_t PKIAPI pkiExportCert(const char* i_storeName, int32_t i_selector, int32_t i_type,
                                           unsigned char* o_data, int32_t* io_length) {
  return Guarded([&] { return ExportCert(i_storeName, i_selector, i_type, o_data, io_length); });
}
