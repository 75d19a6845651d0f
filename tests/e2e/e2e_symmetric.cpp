// Symmetric and password-based encryption through the exported functions: the
// key path (software key), the partner path (dkharddll), OpenSSL as the peer that
// checks the ciphertexts, and the password key against an independent
// implementation of its scheme (tests/e2e/fixtures/passwd_key.py).
#include <filesystem>
#include <string>
#include <vector>

#include "envelope_helpers.h"

using namespace ruvtest;

namespace {

// Passed as the mode argument; no other value is accepted, which the "mode 2" row of RefusedInputs
// checks.
constexpr int32_t kEnc = 1, kDec = 0;
// The first two codes run on the key itself, while 3DES and RC4 go through dkharddll.
// WithoutThePartnerCiphers relies on that split: without the partner's ciphers the last two fail
// and SSF33 still works.
constexpr int32_t kSsf33 = 9, kSm1 = 0x6614, k3Des = 0x6603, kRc4 = 0x6801;

const Bytes kKey16 = FromHex("00112233445566778899AABBCCDDEEFF");
const Bytes kKey24 = FromHex("0123456789ABCDEFFEDCBA98765432100F1E2D3C4B5A6978");

// Every test starts with a prepared key and an opened application, whose handles sit in k. Crypt
// and GenKey read them from there and return the library's code untouched, so a test can expect a
// success or a particular refusal through the same helper.
class Symmetric : public E2E {
 protected:
  Key k;

  void SetUp() override {
    E2E::SetUp();
    PrepareKey("sym", "--asym both");
    Install();
    // Comes last because it opens the application on the key that PrepareKey made; the handles it
    // writes into k go into nearly every later call.
    ASSERT_EQ(api().pkiInitApp(kApp, &k.hDev, &k.hApp, k.algName, &k.symmCode), 0);
  }

  // Size query, then the call with a buffer one byte larger than answered (to see
  // that nothing goes past the length).
  int32_t Crypt(int32_t mode, int32_t code, const Bytes& key, const Bytes& in, Bytes& out, bool rwk = false) {
    // Both exports take the same arguments, so one helper serves them. Encrypting through one and
    // decrypting through the other shows that their formats agree.
    auto fn = rwk ? api().pkiRWKCryptData : api().pkiSymmCryptData;
    // The null data pointer turns the call into a size query: only the length is filled in.
    PKI_DATA q = {0, nullptr};
    int32_t rc = fn(k.hDev, k.hApp, mode, code, static_cast<int32_t>(key.size()), key.data(),
                    static_cast<int32_t>(in.size()), in.data(), &q);
    if (rc != 0) return rc;
    // The added byte holds 0xEE as a marker. It also gives the second call a real buffer when the
    // answered length is 0, so that call can't be taken for another query.
    out.assign(static_cast<size_t>(q.length) + 1, 0xEE);
    // The length goes in as 0, so the call is not told how much room there is; the size query's
    // answer is the only bound it has to respect.
    PKI_DATA o = {0, out.data()};
    rc = fn(k.hDev, k.hApp, mode, code, static_cast<int32_t>(key.size()), key.data(), static_cast<int32_t>(in.size()),
            in.data(), &o);
    if (rc != 0) return rc;
    // The answer may be larger than the result, since the length of the padding is known only
    // after decrypting.
    EXPECT_LE(o.length, q.length);
    EXPECT_EQ(out.back(), 0xEE) << "written past the size query's length";
    // When the lengths are equal, the byte after the data is the marker checked above, so the zero
    // is looked for only when the result came out shorter.
    if (mode == kDec && o.length < q.length) {
      EXPECT_EQ(out[static_cast<size_t>(o.length)], 0) << "no zero after the data";
    }
    out.resize(static_cast<size_t>(o.length));
    return 0;
  }

  int32_t GenKey(const char* password, const Bytes& salt, int32_t len, Bytes& key) {
    // The salt goes in and the key comes out through this one buffer, so it must hold the longer
    // of the two. The inner max keeps a negative len from becoming a huge size_t: with a 15-byte
    // salt, len 32 gives 36 bytes and len -1 gives 19.
    Bytes buf(std::max(salt.size(), static_cast<size_t>(std::max(len, 0))) + 4, 0xEE);
    std::copy(salt.begin(), salt.end(), buf.begin());
    // On entry length is the salt's size, and on success it is the key's. With an empty salt the
    // pointer is still valid, so a refusal is about the length alone.
    PKI_DATA io = {static_cast<int32_t>(salt.size()), buf.data()};
    int32_t rc = api().GenKeyFrompasswd(k.hDev, k.hApp, password, 0, len, &io);
    if (rc == 0) {
      EXPECT_EQ(io.length, len);
      key.assign(buf.begin(), buf.begin() + len);
    }
    return rc;
  }
};

TEST_F(Symmetric, RoundTripsAndPaddedLengths) {
  struct Case {
    int32_t code;
    Bytes key;
    // Padding adds between 1 and a whole block, so data that already fills its blocks grows by
    // one: 16 bytes become 32 with 16-byte blocks, and 8 become 16 with the 8-byte blocks of 3DES.
    // RC4 is a stream cipher and keeps the length.
    size_t n, encrypted;
  } cases[] = {
      {kSsf33, kKey16, 0, 16},  {kSsf33, kKey16, 5, 16},  {kSsf33, kKey16, 16, 32}, {kSm1, kKey16, 17, 32},
      {k3Des, kKey24, 5, 8},    {k3Des, kKey24, 8, 16},   {k3Des, kKey16, 13, 16},  {kRc4, kKey16, 5, 5},
      {kRc4, kKey16, 1000, 1000},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.code);
    SCOPED_TRACE(t.n);
    Bytes data(t.n);
    // The values wrap at 256 and, 7 being odd, repeat only after 256 bytes, so swapped or repeated
    // blocks would show in the comparison.
    for (size_t i = 0; i < t.n; ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
    Bytes c, back;
    ASSERT_EQ(Crypt(kEnc, t.code, t.key, data, c), 0);
    EXPECT_EQ(c.size(), t.encrypted);
    ASSERT_EQ(Crypt(kDec, t.code, t.key, c, back, true), 0);
    EXPECT_EQ(back, data);
  }
}

TEST_F(Symmetric, RefusedInputs) {
  Bytes c, out;
  ASSERT_EQ(Crypt(kEnc, kSsf33, kKey16, Bytes(32, 0), c), 0);
  // 32 bytes of data plus a full block of padding. The slice below needs at least 32 bytes, and
  // cutting off the third block removes the real padding.
  ASSERT_EQ(c.size(), 48u);
  // ECB: the first two blocks decrypt to the 32 zero bytes, whose last byte is
  // not a padding; the same for 17 (above the block) from a block of 0x11.
  Bytes zeroEnd(c.begin(), c.begin() + 32);
  // 0x11 is 17, one more than the longest padding a 16-byte block allows. The call overwrites c,
  // but zeroEnd already has its own copy.
  ASSERT_EQ(Crypt(kEnc, kSsf33, kKey16, Bytes(32, 0x11), c), 0);
  Bytes seventeenEnd(c.begin(), c.begin() + 32);
  struct Case {
    const char* what;
    int32_t mode, code;
    Bytes key, data;
    int32_t rc;
  } cases[] = {
      {"17 bytes to decrypt", kDec, kSsf33, kKey16, Bytes(17, 0), PKI_ERR_CODEC},
      {"last byte 0", kDec, kSsf33, kKey16, zeroEnd, PKI_ERR_BAD_PADDING},
      {"last byte 17", kDec, kSsf33, kKey16, seventeenEnd, PKI_ERR_BAD_PADDING},
      {"3DES, 12 bytes", kDec, k3Des, kKey24, Bytes(12, 0), PKI_ERR_CODEC},
      {"SM1 with 32-byte key", kEnc, kSm1, Bytes(32, 1), Bytes(5, 0), PKI_ERR_BAD_ARGUMENT},
      {"RC4 with 24-byte key", kEnc, kRc4, kKey24, Bytes(5, 0), PKI_ERR_BAD_ARGUMENT},
      {"3DES with 8-byte key", kEnc, k3Des, Bytes(8, 1), Bytes(5, 0), PKI_ERR_BAD_ARGUMENT},
      {"unknown code", kEnc, 0x402, kKey16, Bytes(5, 0), PKI_ERR_BAD_ARGUMENT},
      {"mode 2", 2, kSsf33, kKey16, Bytes(5, 0), PKI_ERR_BAD_ARGUMENT},
      {"no key", kEnc, kSsf33, Bytes(), Bytes(5, 0), PKI_ERR_BAD_ARGUMENT},
  };
  for (const Case& t : cases) EXPECT_EQ(Crypt(t.mode, t.code, t.key, t.data, out), t.rc) << t.what;
  PKI_DATA o = {0, nullptr};
  EXPECT_EQ(api().pkiSymmCryptData(k.hDev, k.hApp, kEnc, kSsf33, 16, kKey16.data(), 5, kKey16.data(), nullptr),
            PKI_ERR_BAD_ARGUMENT);
  // Empty data may come with a null pointer: it is padded to one block, hence 16. The rows below
  // pair a null pointer with a length above 0, which is refused.
  EXPECT_EQ(api().pkiSymmCryptData(k.hDev, k.hApp, kEnc, kSsf33, 16, kKey16.data(), 0, nullptr, &o), 0);
  EXPECT_EQ(o.length, 16);
  // A negative length or a null pointer with a length, for the key and the data,
  // on the key and in the partner library.
  struct Raw {
    int32_t code;
    int32_t keyLen;
    const unsigned char* key;
    int32_t dataLen;
    const unsigned char* data;
  } raw[] = {
      {kSsf33, -1, kKey16.data(), 5, kKey16.data()}, {kSsf33, 16, nullptr, 5, kKey16.data()},
      {kSsf33, 16, kKey16.data(), -1, kKey16.data()}, {kSsf33, 16, kKey16.data(), 5, nullptr},
      {k3Des, -1, kKey24.data(), 5, kKey24.data()},   {k3Des, 24, nullptr, 5, kKey24.data()},
      {k3Des, 24, kKey24.data(), -1, kKey24.data()},  {k3Des, 24, kKey24.data(), 5, nullptr},
  };
  for (const Raw& t : raw) {
    // Clears the length left by the previous call and keeps the data pointer null, so the refusal
    // has to come already at the size query.
    o = PKI_DATA{0, nullptr};
    EXPECT_EQ(api().pkiSymmCryptData(k.hDev, k.hApp, kEnc, t.code, t.keyLen, t.key, t.dataLen, t.data, &o),
              PKI_ERR_BAD_ARGUMENT)
        << t.code << " " << t.keyLen << " " << t.dataLen;
  }
}

TEST_F(Symmetric, KeyFailuresComeBack) {
  const Bytes data(20, 3);
  Bytes c, out;
  // The ciphertext is made before any failure is set, so the decrypting loop has valid input and
  // can fail only at the chosen entry.
  ASSERT_EQ(Crypt(kEnc, kSm1, kKey16, data, c), 0);
  for (const char* entry : {"SKF_SetSymmKey", "SKF_EncryptInit", "SKF_Encrypt"}) {
    SetKeyFault(entry, SAR_FAIL, 1);
    // The key's own SAR code must reach the caller as it is, not translated into one of the
    // PKI_ERR values.
    EXPECT_EQ(Crypt(kEnc, kSm1, kKey16, data, out), static_cast<int32_t>(SAR_FAIL)) << entry;
  }
  for (const char* entry : {"SKF_SetSymmKey", "SKF_DecryptInit", "SKF_Decrypt"}) {
    SetKeyFault(entry, SAR_FAIL, 1);
    EXPECT_EQ(Crypt(kDec, kSm1, kKey16, c, out), static_cast<int32_t>(SAR_FAIL)) << entry;
  }
  // The codes of 32-byte blocks hand the key algorithm 0, which the key refuses.
  EXPECT_EQ(Crypt(kEnc, 13, Bytes(7, 1), data, out), static_cast<int32_t>(SAR_NOTSUPPORTYETERR));
  PKI_DATA o = {0, nullptr};
  EXPECT_EQ(api().pkiSymmCryptData(k.hDev, 424242, kEnc, kSm1, 16, kKey16.data(), 5, kKey16.data(), &o),
            PKI_ERR_NOT_REGISTERED);
}

TEST_F(Symmetric, WithoutThePartnerCiphers) {
  const Bytes data(20, 3);
  Bytes out;
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(inst->dir()) / ModuleFile("dkharddll"), ec);
  // remove does not count an absent file as an error, so this stops the test only when the file
  // could not be deleted.
  ASSERT_FALSE(ec);
#ifndef _WIN32
  // Once loaded, the partner library stays in the process (as on Windows, where
  // the test program's own directory holds one anyway): it is missing only for a
  // process that has not loaded it yet.
  if (!dlopen(ModuleFile("dkharddll").c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    EXPECT_EQ(Crypt(kEnc, k3Des, kKey24, data, out), PKI_ERR_PARTNER_MISSING);
  }
#endif
  // Puts a library in place under the partner's name, so the expected error changes from a missing
  // library to a missing export.
  inst->Add(ModuleFile("partner_nocipher"), ModuleFile("dkharddll"));
  for (int32_t code : {k3Des, kRc4}) {
    EXPECT_EQ(Crypt(kEnc, code, code == k3Des ? kKey24 : kKey16, data, out), PKI_ERR_PARTNER_EXPORT) << code;
    // 16 bytes are whole blocks for 3DES and a valid length for RC4, so the data's length can't be
    // what is refused.
    EXPECT_EQ(Crypt(kDec, code, code == k3Des ? kKey24 : kKey16, Bytes(16, 0), out), PKI_ERR_PARTNER_EXPORT) << code;
  }
  // The key path does not need it.
  EXPECT_EQ(Crypt(kEnc, kSsf33, kKey16, data, out), 0);
}

TEST_F(Symmetric, OpenSslDecryptsOurCiphertexts) {
  if (!HaveOpenSsl()) GTEST_SKIP() << "no openssl";
  TempDir t;
  const std::string d = t.path() + "/";
  // 41 is no multiple of 8 or 16, so both block sizes have to pad it, to 48 bytes.
  Bytes data = ToBytes("the licence holder's data, 41 bytes long!");
  WriteBytes(d + "plain", data);
  struct Case {
    int32_t code;
    const char* cipher;
    Bytes key;
  } cases[] = {{kSsf33, "sm4-ecb", kKey16}, {kSm1, "sm4-ecb", kKey16}, {k3Des, "des-ede3", kKey24},
               {kRc4, "rc4", kKey16}};
  for (const Case& c : cases) {
    Bytes ct;
    ASSERT_EQ(Crypt(kEnc, c.code, c.key, data, ct), 0);
    WriteBytes(d + "ct", ct);
    std::string out;
    // OpenSSL 3 keeps RC4 in its legacy provider. Naming any provider stops the default one from
    // loading by itself, so it has to be named as well.
    const std::string provider = c.code == kRc4 || c.code == k3Des ? " -provider legacy -provider default" : "";
    // -K takes the raw key in hex, so openssl derives nothing from a password. It also checks and
    // strips the padding, so equal plaintexts confirm our padding too.
    ASSERT_EQ(Shell(std::string("openssl enc -d -") + c.cipher + provider + " -K " + HexOf(c.key) + " -in " + d +
                        "ct -out " + d + "pt",
                    &out),
              0)
        << c.cipher << out;
    EXPECT_EQ(ReadBytes(d + "pt"), data) << c.cipher;
  }
}

TEST_F(Symmetric, PasswordKeysFollowTheDocumentedScheme) {
  // From passwd_key.py with the password "licence-pass" and the salt "salt of the key".
  const Bytes salt = ToBytes("salt of the key");
  // A shorter key is a prefix of the 32-byte one, so one value serves all lengths: for 21 bytes
  // the first 42 hex digits are compared.
  const std::string full = "A2B696493649859986E41FBE7D304BBCDA6C918E55A9777E1DEE144508FD5B0C";
  // Without Python the fixed value above is still compared; only the live run of the script is
  // left out.
  const bool python = Shell("python3 -c 1") == 0;
  for (int32_t len : {15, 16, 21, 32}) {
    Bytes key;
    ASSERT_EQ(GenKey("licence-pass", salt, len, key), 0) << len;
    EXPECT_EQ(HexOf(key), full.substr(0, static_cast<size_t>(2 * len))) << len;
    if (python) {
      std::string out;
      ASSERT_EQ(Shell("python3 \"" + std::string(RUV_SOURCE_DIR) + "/tests/e2e/fixtures/passwd_key.py\" licence-pass " +
                          HexOf(salt) + " " + std::to_string(len),
                      &out),
                0)
          << out;
      // Cutting the output to 2 * len digits drops the line end that follows the key.
      EXPECT_EQ(out.substr(0, static_cast<size_t>(2 * len)), HexOf(key)) << len;
    }
  }
  Bytes key;
  // An empty password is valid, whereas the null one below is refused.
  ASSERT_EQ(GenKey("", FromHex("01"), 5, key), 0);
  EXPECT_EQ(HexOf(key), "AC7D50B648");
  // A length of 0 succeeds and yields an empty key; only negative lengths are errors.
  EXPECT_EQ(GenKey("licence-pass", salt, 0, key), 0);
  EXPECT_EQ(GenKey("licence-pass", salt, -1, key), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(GenKey(nullptr, salt, 16, key), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(GenKey("licence-pass", Bytes(), 16, key), PKI_ERR_BAD_ARGUMENT);
}

TEST_F(Symmetric, PasswordBasedEncryption) {
  const Bytes data = ToBytes("data sealed under a password");
  // The key of "licence-pass" over 16 zero bytes (passwd_key.py).
  const Bytes derived = FromHex("ECB2F2D4964D4F728CDAAA55BA10FFE6");
  for (int32_t code : {kSsf33, kSm1, k3Des, kRc4}) {
    SCOPED_TRACE(code);
    PKI_DATA q = {0, nullptr};
    ASSERT_EQ(api().pkiPBKCryptData(k.hDev, k.hApp, kEnc, code, "licence-pass", static_cast<int32_t>(data.size()),
                                    data.data(), &q),
              0);
    Bytes c(static_cast<size_t>(q.length));
    PKI_DATA o = {0, c.data()};
    ASSERT_EQ(api().pkiPBKCryptData(k.hDev, k.hApp, kEnc, code, "licence-pass", static_cast<int32_t>(data.size()),
                                    data.data(), &o),
              0);
    c.resize(static_cast<size_t>(o.length));
    // The same as encrypting with the derived key (24 bytes K || K1 for 3DES).
    Bytes key = derived;
    if (code == k3Des) key.insert(key.end(), derived.begin(), derived.begin() + 8);
    // One byte more than the ciphertext leaves room for a zero after the decrypted data.
    Bytes direct, back(c.size() + 1);
    ASSERT_EQ(Crypt(kEnc, code, key, data, direct), 0);
    // Equality holds only because the derivation uses a fixed salt and the ciphertext carries no
    // header, so the output is the bare cipher result.
    EXPECT_EQ(c, direct);
    PKI_DATA b = {0, back.data()};
    ASSERT_EQ(api().pkiPBKCryptData(k.hDev, k.hApp, kDec, code, "licence-pass", static_cast<int32_t>(c.size()),
                                    c.data(), &b),
              0);
    back.resize(static_cast<size_t>(b.length));
    EXPECT_EQ(back, data);
  }
  PKI_DATA q = {0, nullptr};
  EXPECT_EQ(api().pkiPBKCryptData(k.hDev, k.hApp, kEnc, 12, "p", 5, data.data(), &q), PKI_ERR_BAD_ARGUMENT);
  EXPECT_EQ(api().pkiPBKCryptData(k.hDev, k.hApp, kEnc, kSsf33, nullptr, 5, data.data(), &q), PKI_ERR_BAD_ARGUMENT);
  // Unlike pkiSymmCryptData, which pads empty data to a block, the password variant refuses a
  // length of 0.
  EXPECT_EQ(api().pkiPBKCryptData(k.hDev, k.hApp, kEnc, kSsf33, "p", 0, data.data(), &q), PKI_ERR_BAD_ARGUMENT);
  // Code 15 derives a 32-byte key and hands the key algorithm 0, which it refuses.
  Bytes c(64);
  PKI_DATA o = {0, c.data()};
  EXPECT_EQ(api().pkiPBKCryptData(k.hDev, k.hApp, kEnc, 15, "p", 5, data.data(), &o),
            static_cast<int32_t>(SAR_NOTSUPPORTYETERR));
}

}  // namespace
