// Whether opening an envelope for an RSA recipient tells a malformed session-key
// block from a wrong key by its time: a software key holding the RSA-2048
// encryption pair of the test fixtures, one envelope of 1 MiB sealed for it, and
// two copies whose encrypted key is replaced by a random number (a malformed
// block, as an attacker's query almost always is) and by a well-formed block of
// another key. Openings of the two alternate; the ratio is the median time of the
// malformed ones over that of the wrong-key ones (1 when nothing is told apart).
// Shared by the native benchmark and the 32-bit one.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/der.h"
#include "bench_data.h"
#include "library_key.h"
#include "razuze.h"

namespace ruvbench {

class EnvelopeOracle {
 public:
  // fixtures: the directory of holder_rsa2048_enc.cer and .key.der.
  explicit EnvelopeOracle(const std::string& fixtures) {
    const char* why = Init(fixtures);
    ok = why == nullptr;
    if (why) error = why;
  }

  bool ok = false;
  std::string error;

  // Median seconds of `rounds` openings of each kind; false when an opening did
  // not answer as a wrong key does.
  bool Measure(int rounds, double* bad, double* wrong) {
    std::vector<double> b, w;
    for (int i = 0; i < rounds; ++i) {
      double t = 0;
      if (!Time(bad_, &t)) return false;
      b.push_back(t);
      if (!Time(wrong_, &t)) return false;
      w.push_back(t);
    }
    *bad = Median(b);
    *wrong = Median(w);
    return true;
  }

 private:
  static constexpr size_t kContent = 1 << 20;
  static constexpr int32_t kSm1 = 0x6614;

  static std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }

  // A PKCS#1 RSAPrivateKey as the key's import takes it.
  static bool BlobOf(const std::vector<unsigned char>& der, RSAPRIVATEKEYBLOB& blob) {
    std::memset(&blob, 0, sizeof blob);
    der::Reader in(der), seq, version, v[8];
    if (!in.Read(der::kSequence, &seq) || !seq.Read(der::kInteger, &version)) return false;
    for (der::Reader& r : v)
      if (!seq.ReadUnsigned(&r)) return false;
    BYTE* fields[8] = {blob.Modulus, blob.PublicExponent, blob.PrivateExponent, blob.Prime1,
                       blob.Prime2, blob.Prime1Exponent, blob.Prime2Exponent, blob.Coefficient};
    const size_t rooms[8] = {sizeof blob.Modulus, sizeof blob.PublicExponent, sizeof blob.PrivateExponent,
                             sizeof blob.Prime1, sizeof blob.Prime2, sizeof blob.Prime1Exponent,
                             sizeof blob.Prime2Exponent, sizeof blob.Coefficient};
    for (int i = 0; i < 8; ++i) {
      if (v[i].size() > rooms[i]) return false;
      std::memcpy(fields[i] + rooms[i] - v[i].size(), v[i].data(), v[i].size());
    }
    blob.AlgID = SGD_RSA;
    blob.BitLen = static_cast<ULONG>(8 * v[0].size());
    return true;
  }

  // Where the encrypted session key sits in a library envelope: after the 12-byte
  // prefix of the first recipient's encryptedKey.
  static bool KeyPlace(const std::vector<unsigned char>& msg, size_t* offset, size_t* length) {
    der::Reader in(msg), info, oid, x, env, infos, ri, ias, kea, key;
    if (!in.Read(der::kSequence, &info) || !info.ReadOid(&oid) || !info.Read(der::kContext0, &x) ||
        !x.Read(der::kSequence, &env) || !env.Skip(der::kInteger) || !env.Read(der::kSet, &infos) ||
        !infos.Read(der::kSequence, &ri) || !ri.Skip(der::kInteger) || !ri.Skip(der::kSequence) ||
        !ri.Skip(der::kSequence) || !ri.Read(der::kOctetString, &key) || key.size() <= 12)
      return false;
    *offset = static_cast<size_t>(key.data() - msg.data()) + 12;
    *length = key.size() - 12;
    return true;
  }

  const char* Init(const std::string& fixtures) {
    cert_ = ReadAll(fixtures + "holder_rsa2048_enc.cer");
    RSAPRIVATEKEYBLOB blob;
    if (cert_.empty() || !BlobOf(ReadAll(fixtures + "holder_rsa2048_enc.key.der"), blob)) return "fixtures missing";
    const char* why = key_.Make("BENCHORACLE", "BENCH_ORACLE_APP", "12345678", "87654321", false, &blob, sizeof blob,
                                cert_);
    std::memset(&blob, 0, sizeof blob);
    if (why) return why;
    const std::vector<unsigned char> data = Bytes(kContent, 0x0AC1Eu);
    PKI_DATA q = {0, nullptr};
    if (pkiSealEnvelope(key_.hDev, key_.hApp, static_cast<int32_t>(cert_.size()), cert_.data(), kSm1,
                        static_cast<int32_t>(data.size()), data.data(), &q) != 0)
      return "size query failed";
    std::vector<unsigned char> msg(static_cast<size_t>(q.length));
    PKI_DATA o = {q.length, msg.data()};
    if (pkiSealEnvelope(key_.hDev, key_.hApp, static_cast<int32_t>(cert_.size()), cert_.data(), kSm1,
                        static_cast<int32_t>(data.size()), data.data(), &o) != 0)
      return "pkiSealEnvelope failed";
    msg.resize(static_cast<size_t>(o.length));
    size_t at = 0, k = 0;
    if (!KeyPlace(msg, &at, &k)) return "no encrypted key in the envelope";
    out_.assign(kContent + 16, 0);
    // Draw replacements until both answer as a wrong key usually does (invalid
    // padding, not the once-in-256 valid one), so that every opening does the same.
    for (uint32_t seed = 1; seed < 64 && (bad_.empty() || wrong_.empty()); ++seed) {
      if (bad_.empty()) {
        std::vector<unsigned char> m = msg, r = Bytes(k, 0xBAD0u + seed);
        r[k - 1] = 0x01;  // least significant byte first: the number stays below the modulus
        std::copy(r.begin(), r.end(), m.begin() + static_cast<long>(at));
        if (Open(m) == PKI_ERR_BAD_PADDING) bad_ = m;
      }
      if (wrong_.empty()) {
        const std::vector<unsigned char> other = Bytes(16, 0x0E1Eu + seed);
        std::vector<unsigned char> c(256);
        PKI_DATA e = {static_cast<int32_t>(c.size()), c.data()};
        if (pkiPubKeyEncryptByCert(key_.hDev, key_.hApp, static_cast<int32_t>(cert_.size()), cert_.data(), 16,
                                   other.data(), &e) != 0 ||
            static_cast<size_t>(e.length) != k)
          return "pkiPubKeyEncryptByCert failed";
        std::vector<unsigned char> m = msg;
        std::copy(c.begin(), c.begin() + e.length, m.begin() + static_cast<long>(at));
        if (Open(m) == PKI_ERR_BAD_PADDING) wrong_ = m;
      }
    }
    if (bad_.empty() || wrong_.empty()) return "no envelope answers -140106";
    return nullptr;
  }

  int32_t Open(const std::vector<unsigned char>& msg) {
    PKI_DATA o = {0, out_.data()};
    return pkiOpenEnvelope(key_.hDev, key_.hApp, "LAB_USERCERT_ENC", "12345678", static_cast<int32_t>(msg.size()),
                           msg.data(), &o);
  }

  bool Time(const std::vector<unsigned char>& msg, double* seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t rc = Open(msg);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return rc == PKI_ERR_BAD_PADDING;
  }

  LibraryKey key_;
  std::vector<unsigned char> cert_, bad_, wrong_, out_;
};

}  // namespace ruvbench
