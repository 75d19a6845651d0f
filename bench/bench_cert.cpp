// Certificate parsing: CCertParser (InputCert + Parse + GetXmlCerInfo) against
// libcrypto (d2i_X509 + X509_NAME_oneline of subject and issuer) on the same
// licence certificate.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/x509cert.h"
#include "ratio.h"

namespace {

const std::vector<unsigned char>& LicenceCert() {
  static const std::vector<unsigned char> der = [] {
    std::ifstream in(RUV_FIXTURES_DIR "/licence_sm2.der", std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return der;
}

void BM_CertParse_Ours(benchmark::State& state) {
  std::vector<unsigned char> der = LicenceCert();
  if (der.empty()) {
    state.SkipWithError("licence_sm2.der not found");
    return;
  }
  PKI_DATA cert = {static_cast<int32_t>(der.size()), der.data()};
  std::vector<unsigned char> xml(CCertParser::kXmlMax + 1);
  for (auto _ : state) {
    CCertParser parser;
    parser.InputCert(&cert);
    if (parser.Parse() != 0) {
      state.SkipWithError("Parse failed");
      break;
    }
    PKI_DATA out = {static_cast<int32_t>(xml.size()), xml.data()};
    parser.GetXmlCerInfo(&out);
    benchmark::DoNotOptimize(out.length);
    benchmark::DoNotOptimize(parser.m_Info.version);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CertParse_Libcrypto(benchmark::State& state) {
  const std::vector<unsigned char>& der = LicenceCert();
  if (der.empty()) {
    state.SkipWithError("licence_sm2.der not found");
    return;
  }
  char subject[512], issuer[512];
  for (auto _ : state) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (x == nullptr) {
      state.SkipWithError("d2i_X509 failed");
      break;
    }
    X509_NAME_oneline(X509_get_subject_name(x), subject, sizeof subject);
    X509_NAME_oneline(X509_get_issuer_name(x), issuer, sizeof issuer);
    benchmark::DoNotOptimize(subject[0]);
    benchmark::DoNotOptimize(issuer[0]);
    X509_free(x);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_CertParse_Ours);
BENCHMARK(BM_CertParse_Libcrypto);
RUV_RATIO("cert_parse_vs_libcrypto", "BM_CertParse_Ours", "BM_CertParse_Libcrypto");
