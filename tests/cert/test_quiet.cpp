// The codecs are quiet: whatever they refuse, nothing reaches the host's standard
// output or standard error; their diagnostics go to the debugger output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/asn1.h"
#include "codec/pkcs7.h"
#include "codec/x509cert.h"
#include "cert_test.h"
#include "test_env.h"

using namespace certtest;

namespace {

// Every failing path of the element reader, the splitter, the OID functions, the
// certificate parser, the certificate information exports and the signedData codec.
void RunFailingCodecPaths() {
  const Bytes readerCases[] = {Hex("04 84 00 00 00 01 00"), Hex("30 80 05 00"), Hex("00 00"), Hex("04 05 01")};
  for (const Bytes& b : readerCases) {
    Exact e(b);
    CASN1String s;
    (void)s.SetData(e.data());
    CASN1Name n;
    (void)n.SetData(e.data());
    PKI_DATA out;
    (void)n.GetSubString(3, &out);
  }
  CASN1String nothing;
  PKI_DATA noBytes = {4, nullptr};
  (void)nothing.SetData(&noBytes);

  PKI_DATA oid = {0, nullptr};
  (void)EncodeOID(&oid, 4, "1..2");
  const unsigned char truncated[] = {0x2A, 0x86};
  (void)DecodeOID(truncated, &oid);

  // Certificates broken at each level the parser reports on.
  std::vector<Bytes> certs;
  certs.push_back(Hex("04 03 01 02 03"));                  // not a SEQUENCE
  certs.push_back(Seq({Hex("02 01 01")}));                  // not three elements
  CertParts p;
  certs.push_back(p.Der());
  p.version = Tlv(0xA0, Tlv(0x02, {0x09}));                // wrong version
  p.signature = Seq({Hex("05 00")});                        // algorithm without OID
  p.issuer = Seq({Tlv(0x30, {}), Set({Seq({Hex("02 01 01")})}), Atv("2A03", 0x13, B("x")),
                  Atv(kOidCommonName, 0x04, B("x")), Atv("2A864886F70D010901", 0x16, B("a@b")),
                  Atv(kOidCommonName, 0x0C, Hex("C0 80 FF"))});  // every kind of bad attribute
  p.validity = Seq({Tlv(0x02, {0x01})});
  p.more = {Extensions({Tlv(0x02, {}), Seq({Hex("02 01 01")}), Extension("2A03", Hex("01"), Hex("01 01 05"))})};
  certs.push_back(p.Der());
  p.signature = Seq({Oid("2A03"), Tlv(0x05, {})});          // unknown algorithm
  p.more = {Tlv(0xA1, Hex("00"))};                          // not the extensions wrapper
  certs.push_back(p.Der());
  CertParts v1;
  v1.version.clear();
  certs.push_back(v1.Der());
  for (const Bytes& c : certs) {
    Exact e(c);
    CCertParser parser;
    (void)parser.InputCert(e.data());
    (void)parser.Parse();
    PKI_DATA tooSmall = {1, nullptr};
    unsigned char one = 0;
    tooSmall.value = &one;
    (void)parser.GetXmlCerInfo(&tooSmall);
    unsigned char info[456];
    (void)pkiGetCertInfo(0, 0, e.size(), e.bytes(), info);
    PKI_DATA q = {0, nullptr};
    (void)pkiGetXMLCertInfo(0, 0, e.size(), e.bytes(), &q);
  }
  CCertParser none;
  (void)none.InputCert(nullptr);
  (void)none.Parse();
  int32_t len = 0;
  (void)pkiAnalysisByOID("1.2.3", "<ext_oid>2a03</ext_oid><ext_value>zz</ext_value>", nullptr, &len);

  // signedData: unreadable, another structure, an unknown digest code.
  for (const Bytes& m : {Hex("30 00"), Seq({Oid("2A864886F70D010702")}), Hex("30 84 00 00"), Bytes()}) {
    Exact e(m);
    CPKCS7_SignedData p7(e.data());
    (void)p7.Parse();
  }
  CPKCS7_SignedData p7;
  (void)p7.SetDigestAlgorithm(2);
  (void)p7.EncodeContentInfo();
}

TEST(Quiet, FailingCodecsWriteNothingOnTheConsole) {
  ruvtest::UnsetEnv("RUVEDURAZ_DEBUG");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RunFailingCodecPaths();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

#ifndef _WIN32
// The diagnostics still exist: on Linux the debugger output is standard error
// when RUVEDURAZ_DEBUG is set.
TEST(Quiet, DiagnosticsGoToTheDebuggerOutput) {
  ruvtest::SetEnv("RUVEDURAZ_DEBUG", "1");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RunFailingCodecPaths();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  ruvtest::UnsetEnv("RUVEDURAZ_DEBUG");
  EXPECT_EQ(out, "");
  for (const char* text : {" the number is not valid!\n", " out of range....\n", "the first byte is not valid \n",
                           "the cert is not valid \n", "Unkonw algorithm \n", " Name->Set: item is not valid !!!\n",
                           "in default.digestAlgo = 2\n", "CASN1String::Parse: m_pData->value is null!\n"}) {
    EXPECT_NE(err.find(text), std::string::npos) << text;
  }
}
#endif

}  // namespace
