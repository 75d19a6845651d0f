// The shared internals of the envelope functions: the symmetric algorithm codes,
// PKCS#7 padding and the failure lines.
#include "envelope/envelope.h"

#include <cstring>

#include "base/log.h"
#include "device/registry.h"

int32_t ResolveDriver(const CallContext& c, const char* debugText, SkfFunctions& t, PKI_HANDLE* app) {
  int rc;
  if (c.hApp() != 0) {
    rc = SearchApiHandleForHash(c.hApp(), &t, nullptr, nullptr, nullptr);
    if (rc != 0) {
      if (debugText) c.Debug(LogFormat("razuze.cpp -> %s ret = %d  ", debugText, rc).c_str());
      c.FailStep("SearchApiHandleForHash(链表中查询设备失败)", rc);
    }
    if (app) *app = c.hApp();
  } else {
    PKI_HANDLE recorded = 0;
    rc = SearchDevHandle(c.hDev(), &t, nullptr, nullptr, &recorded);
    if (rc != 0) c.FailStep("SearchDevHandle(链表中查询设备失败)", rc);
    if (app) *app = recorded;
  }
  return rc;
}
