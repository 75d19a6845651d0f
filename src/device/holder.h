// The holder name of a key: what the key choice of an initialisation shows and what
// the PKCS#11 module labels a token with. One reader for both; it writes no log
// line itself, so that each front end reports its steps its own way (the flat
// exports log them, the PKCS#11 module passes them over).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "device/driver.h"
#include "razuze.h"
#include "skf.h"

// The steps that end or turn the reading.
enum class HolderStep {
  kListFailed,     // SKF_EnumContainer failed (code)
  kListEmpty,      // no container
  kOpenFailed,     // SKF_OpenContainer of the first container failed (code)
  kExportFailed,   // no signature certificate (the driver's code, or 0)
  kXmlFailed,      // the certificate is unreadable (code; `read` is the certificate)
  kNoSubject,      // its XML has no subject (`read` is the XML text)
  kNoDnO,          // the subject has no dn_o (`read` is the subject text); dn_cn is tried next
  kNoDnCn,         // nor dn_cn (`read` is the subject text)
};

class HolderSink {
 public:
  virtual ~HolderSink() = default;
  // The certificate as the XML text pkiGetXMLCertInfo gives (asked for its size
  // with out->value null, then written): 0 or a code. By default a quiet parse.
  virtual int32_t CertXml(const std::vector<unsigned char>& cert, PKI_DATA* out);
  // The container the reading goes into.
  virtual void Container(const std::string& /*name*/) {}
  // A step of HolderStep, with what it had read (empty for none).
  virtual void Step(HolderStep /*step*/, long /*code*/, ruv::ByteView /*read*/) {}
};

// The names a key without a holder name shows (GBK).
extern const char kHolderEmpty[];       // "空KEY": no container, certificate or name
extern const char kHolderIncomplete[];  // "卡片中文件不完整": a certificate without a readable subject

// The signature certificate of the application's first container, its subject's
// dn_o, else its dn_cn, into `name` (GBK); the sentinel names otherwise. Returns 0,
// or the code of a failed SKF_EnumContainer (`name` then kHolderEmpty).
ULONG ReadHolderName(const SkfFunctions& t, HAPPLICATION app, HolderSink& sink, std::string& name);
