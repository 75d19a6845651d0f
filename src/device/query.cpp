// Device queries: random bytes, the serial number, the container list.
#include <cstring>
#include <string>

#include "base/call.h"
#include "base/log.h"
#include "device/query.h"
#include "device/registry.h"

namespace {

// Each part of the serial-number text: at most 32 bytes, cut where no GBK
// character is split.
constexpr size_t kSerialPartMax = 32;

std::string SerialPart(const char* field, size_t size) {
  const size_t n = strnlen(field, size);
  return std::string(field, GbkPrefixLength(field, n, kSerialPartMax));
}

}  // namespace

int32_t GenerateRandom(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_length, PKI_DATA* o_data) {
  if (i_length <= 0 || !o_data) return PKI_ERR_BAD_ARGUMENT;
  o_data->length = i_length;
  if (!o_data->value) return 0;
  CallContext c("pkiGenerateRandom(生成随机数)", i_hDev, i_hApp, LogArgs().Int("i_length", i_length));
  c.DebugName("pkiGenerateRandom");
  HandleRecord r;
  if (int32_t rc = c.Resolve(r, Need::kDevice)) return rc;
  ULONG dr = SKF(r.funcs, SKF_GenRandom, ToHandle(i_hDev), o_data->value, static_cast<ULONG>(i_length));
  if (dr != 0) return c.Failed("SKF_GenRandom(生成随机数失败)", dr);
  return 0;
}

RUVEDURAZ_API int32_t PKIAPI pkiGenerateRandom(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, int32_t i_length, PKI_DATA* o_data) {
  return Guarded([&] { return GenerateRandom(i_hDev, i_hApp, i_length, o_data); });
}

RUVEDURAZ_API int32_t PKIAPI pkiGetDevSerialNumber(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, char* o_serial,
                                                   int32_t* o_len) {
  return Guarded([&]() -> int32_t {
    if (!o_len) return PKI_ERR_BAD_ARGUMENT;
    // The answer can reach 66 bytes with its terminator; callers size by this query,
    // so a result that does not fit it is refused below rather than written past it.
    constexpr int32_t kSizeQuery = 64;
    if (!o_serial) {
      *o_len = kSizeQuery;
      return 0;
    }
    const CallContext c("pkiGetDevSerialNumber(获取设备序列号)", i_hDev, i_hApp);
    HandleRecord r;
    if (int32_t rc = c.Resolve(r, Need::kDevice)) return rc;
    DEVINFO info;
    std::memset(&info, 0, sizeof info);
    ULONG dr = SKF(r.funcs, SKF_GetDevInfo, ToHandle(i_hDev), &info);
    if (dr != 0) return c.Failed("SKF_GetDevInfo(获取设备信息失败)", dr);
    const std::string a = SerialPart(info.SerialNumber, sizeof info.SerialNumber);
    const std::string b = SerialPart(reinterpret_cast<const char*>(info.Reserved), sizeof info.Reserved);
    const std::string result = b.empty() ? a : a + "||" + b;
    if (result.size() + 1 > static_cast<size_t>(kSizeQuery))
      return c.Failed("(序列号超出缓冲区)", PKI_ERR_BAD_ARGUMENT);
    std::memcpy(o_serial, result.c_str(), result.size() + 1);
    *o_len = static_cast<int32_t>(result.size());
    return 0;
  });
}

RUVEDURAZ_API int32_t PKIAPI pkiGetContainerNameList(PKI_HANDLE i_hDev, PKI_HANDLE i_hApp, char* o_list,
                                                     uint32_t* io_size) {
  return Guarded([&]() -> int32_t {
    if (!io_size) return PKI_ERR_BAD_ARGUMENT;
    const CallContext c("pkiGetContainerNameList(获取容器列表)", i_hDev, i_hApp);
    HandleRecord r;
    if (int32_t rc = c.Resolve(r)) return rc;
    ULONG size = *io_size;
    ULONG dr = SKF(r.funcs, SKF_EnumContainer, ToHandle(r.hApp), o_list, &size);
    if (dr != 0) return c.Failed("SKF_EnumContainer(枚举容器失败)", dr);
    *io_size = size;
    return 0;
  });
}
