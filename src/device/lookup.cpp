// The handle lookups of the call context: declared with the context (base/call.h),
// built here on the registry, which sits above it.
#include <string>

#include "base/call.h"
#include "base/log.h"
#include "device/registry.h"

namespace {

constexpr char kDeviceStep[] = "SearchDevHandle(链表中查询设备失败)";

}  // namespace

int32_t CallContext::Resolve(HandleRecord& r, Need need) const {
  Lookup how;
  how.Needs(need);
  if (debugName_) how.AppDebug((std::string(debugName_) + " 查询设备失败").c_str());
  return Resolve(r, how);
}

namespace {

// Whether a lookup as `how` goes by application, and by which handle.
bool ByApplication(const Lookup::By by, bool ownApp, PKI_HANDLE ownHApp, PKI_HANDLE app, PKI_HANDLE* h) {
  const PKI_HANDLE hApp = ownApp ? ownHApp : app;
  const bool byApp = by == Lookup::By::kApplication || (by == Lookup::By::kEither && hApp != 0);
  *h = hApp;
  return byApp;
}

}  // namespace

int32_t CallContext::Resolve(HandleRecord& r, const Lookup& how) const {
  PKI_HANDLE hApp = 0;
  const bool byApp = ByApplication(how.by_, how.ownApp_, hApp_, how.app_, &hApp);
  int32_t rc = FindRecord(byApp ? Lookup::By::kApplication : Lookup::By::kDevice, byApp ? hApp : hDev_, r,
                          byApp && how.recordStep_);
  if (rc != 0) return Unresolved(how, rc);
  if (how.need_ == Need::kApplication && r.hApp == 0) {
    r = HandleRecord();
    return static_cast<int32_t>(PKI_SAR_NO_APPLICATION);
  }
  if (!byApp && how.recordStep_) {
    rc = FindRecord(Lookup::By::kApplication, r.hApp, r, true);
    if (rc != 0) return FailedAs(how, how.recordStep_, rc);
  }
  if (how.refusal_ && !r.loggedIn) {
    r = HandleRecord();
    return FailedAs(how, how.refusal_, PKI_ERR_NOT_LOGGED_IN);
  }
  return 0;
}

int32_t CallContext::Unresolved(const Lookup& how, int32_t rc) const {
  PKI_HANDLE hApp = 0;
  const bool byApp = ByApplication(how.by_, how.ownApp_, hApp_, how.app_, &hApp);
  const std::string& debug = byApp ? how.appDebug_ : how.by_ == Lookup::By::kDevice ? how.devDebug_ : std::string();
  if (!debug.empty()) Debug(LogFormat("razuze.cpp -> %s ret = %d  ", debug.c_str(), rc).c_str());
  return FailedAs(how, byApp ? how.appStep_ : kDeviceStep, rc);
}

int32_t CallContext::FailedAs(const Lookup& how, const char* step, int32_t rc) const {
  if (how.lines_ == Lookup::Lines::kCall) Fail(step, rc);
  if (how.lines_ == Lookup::Lines::kStep) FailStep(step, rc);
  return rc;
}
