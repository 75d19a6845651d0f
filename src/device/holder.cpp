// The holder name of a key. See holder.h.
#include "device/holder.h"

#include <cstring>

#include "base/certinfo.h"
#include "device/init.h"

const char kHolderEmpty[] = "空KEY";
const char kHolderIncomplete[] = "卡片中文件不完整";

namespace {

constexpr size_t kListBuffer = 256;
constexpr ULONG kCertMax = 1u << 24;
constexpr size_t kNameArea = 256;

ruv::ByteView Text(const char* s) { return {reinterpret_cast<const unsigned char*>(s), std::strlen(s)}; }

}  // namespace

int32_t HolderSink::CertXml(const std::vector<unsigned char>& cert, PKI_DATA* out) {
  return GetXMLCertInfoQuietly(cert, out);
}

ULONG ReadHolderName(const SkfFunctions& t, HAPPLICATION app, HolderSink& sink, std::string& name) {
  // Set before the first driver call, so a return that assigns nothing else still leaves a name to
  // show; a failed open or export returns 0 with it.
  name = kHolderEmpty;
  // Zero-filled, because the split below scans the whole 256 bytes: bytes the driver did not write
  // read as the empty name that ends the list.
  char list[kListBuffer + 2] = {0};
  ULONG size = kListBuffer;
  ULONG rc = SKF(t, SKF_EnumContainer, app, list, &size);
  if (rc != 0) {
    sink.Step(HolderStep::kListFailed, static_cast<long>(rc), {});
    return rc;
  }
  // The first name as far as the buffer goes, whatever size the driver reported.
  const std::vector<std::string> names = size == 0 ? std::vector<std::string>() : SplitNameList(list, kListBuffer);
  if (names.empty()) {
    sink.Step(HolderStep::kListEmpty, 0, {});
    return 0;
  }
  const std::string& container = names[0];
  sink.Container(container);

  HCONTAINER hc = nullptr;
  rc = SKF(t, SKF_OpenContainer, app, container.c_str(), &hc);
  if (rc != 0) {
    sink.Step(HolderStep::kOpenFailed, static_cast<long>(rc), {});
    return 0;
  }
  // Declared only once the open has succeeded, so each later return closes the container exactly
  // once.
  struct Closer {
    const SkfFunctions& t;
    HCONTAINER h;
    ~Closer() { SKF(t, SKF_CloseContainer, h); }
  } closer{t, hc};
  ULONG certLen = 0;
  rc = SKF(t, SKF_ExportCertificate, hc, TRUE, nullptr, &certLen);
  std::vector<unsigned char> cert;
  // A length of 0 or of 16 MiB and more skips the second call; cert stays empty and the step is
  // reported as kExportFailed with code 0.
  if (rc == 0 && certLen > 0 && certLen < kCertMax) {
    cert.resize(certLen);
    rc = SKF(t, SKF_ExportCertificate, hc, TRUE, cert.data(), &certLen);
    // A larger length on the second call is refused, since the resize below would pad the
    // certificate with zeros.
    if (certLen > cert.size()) rc = SAR_BUFFER_TOO_SMALL;
  }
  if (rc != 0 || certLen == 0 || cert.empty()) {
    sink.Step(HolderStep::kExportFailed, static_cast<long>(rc), {});
    return 0;
  }
  cert.resize(certLen);

  PKI_DATA xml = {0, nullptr};
  int32_t xr = sink.CertXml(cert, &xml);
  std::vector<unsigned char> xmlText;
  if (xr == 0 && xml.length >= 0) {
    // One byte more than the reported length keeps a NUL at the end: for length 100 the buffer has
    // 101 bytes, and a second length of 101 is refused.
    xmlText.assign(static_cast<size_t>(xml.length) + 1, 0);
    xml.value = xmlText.data();
    xr = sink.CertXml(cert, &xml);
    if (xr == 0 && (xml.length < 0 || static_cast<size_t>(xml.length) >= xmlText.size())) xr = PKI_ERR_BAD_ARGUMENT;
  }
  if (xr != 0) {
    sink.Step(HolderStep::kXmlFailed, xr, cert);
    name = kHolderIncomplete;
    return 0;
  }
  const char* xmlStr = reinterpret_cast<const char*>(xmlText.data());

  // As large as the whole XML, so GetParam cannot cut the subject; zeroed because GetParam writes
  // no NUL.
  std::vector<char> subject(xmlText.size() + 1, 0);
  if (GetParam(xmlStr, "subject", subject.data(), subject.size()) != 0) {
    sink.Step(HolderStep::kNoSubject, -1, Text(xmlStr));
    name = kHolderIncomplete;
    return 0;
  }
  char value[kNameArea] = {0};
  // An empty dn_o element counts as found: the name becomes empty and dn_cn is not tried.
  if (GetParam(subject.data(), "dn_o", value, sizeof value) == 0) {
    name = value;
    return 0;
  }
  sink.Step(HolderStep::kNoDnO, -1, Text(subject.data()));
  std::memset(value, 0, sizeof value);
  if (GetParam(subject.data(), "dn_cn", value, sizeof value) == 0) {
    name = value;
    return 0;
  }
  // The name is still kHolderEmpty here, not kHolderIncomplete.
  sink.Step(HolderStep::kNoDnCn, -1, Text(subject.data()));
  return 0;
}
