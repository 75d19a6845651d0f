// Fixture and reference cryptography of the software key's tests.
#include "softkey_fixture.h"

#include <gcrypt.h>

#include <mutex>

#include "test_hex.h"
#include "test_tlv.h"
#include "test_os.h"

namespace skt {

const char kAdminPin[] = "admin-1234";
const char kUserPin[] = "user-5678";
const uint8_t kDefaultAuthKey[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};

std::string Hex(const uint8_t* p, size_t n) { return testhex::ToHex(p, n, true); }

Bytes FromHex(const char* hex) { return testhex::Hex(hex); }

std::vector<std::string> SplitList(const char* list, size_t size) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < size && list[i]) {
    std::string n(list + i);
    names.push_back(n);
    i += n.size() + 1;
  }
  return names;
}

VMSOFTTOGM_KEYPARAMS KeyParams(ULONG asym, ULONG devAuthAlg, const uint8_t* authKey) {
  VMSOFTTOGM_KEYPARAMS p;
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.Label, "test key");
  std::strcpy(p.SerialNumber, "SN-0001");
  std::strcpy(p.Reserved, "VMSK reserved text");
  p.AsymCap = asym;
  p.DevAuthAlgId = devAuthAlg;
  std::memcpy(p.DevAuthKey, authKey, 16);
  return p;
}

void SoftKeyTest::SetUp() {
  GcryInit();
  store_ = MakeTempDir();
  ASSERT_FALSE(store_.empty());
  SetEnv("VMSOFTTOGM_STORE", store_.c_str());
  SetEnv("VMSOFTTOGM_FAULTS", nullptr);
  Load();
  if (HasFatalFailure()) return;
  CreateKey("KEY1");
}

void SoftKeyTest::TearDown() {
  Unload();
  SetEnv("VMSOFTTOGM_FAULTS", nullptr);
  RemoveTree(store_);
}

void SoftKeyTest::Load() {
  std::string err;
  module_ = LoadSoftKey(err);
  ASSERT_NE(module_, nullptr) << err;
#define SKT_BIND(n)                                                              \
  skf.n = reinterpret_cast<PFN_SKF_##n>(Symbol(module_, "SKF_" #n));             \
  ASSERT_NE(skf.n, nullptr) << "SKF_" #n " is not exported under its plain name";
  SKT_ENTRY_POINTS(SKT_BIND)
#undef SKT_BIND
  skf.CreateKey = reinterpret_cast<PFN_VMSOFTTOGM_CreateKey>(Symbol(module_, "VMSOFTTOGM_CreateKey"));
  skf.DeleteKey = reinterpret_cast<PFN_VMSOFTTOGM_DeleteKey>(Symbol(module_, "VMSOFTTOGM_DeleteKey"));
  skf.GetKeyInfo = reinterpret_cast<PFN_VMSOFTTOGM_GetKeyInfo>(Symbol(module_, "VMSOFTTOGM_GetKeyInfo"));
  skf.ImportKeyPair = reinterpret_cast<PFN_VMSOFTTOGM_ImportKeyPair>(Symbol(module_, "VMSOFTTOGM_ImportKeyPair"));
  skf.SetFault = reinterpret_cast<PFN_VMSOFTTOGM_SetFault>(Symbol(module_, "VMSOFTTOGM_SetFault"));
  skf.ClearFaults = reinterpret_cast<PFN_VMSOFTTOGM_ClearFaults>(Symbol(module_, "VMSOFTTOGM_ClearFaults"));
  ASSERT_TRUE(skf.CreateKey && skf.DeleteKey && skf.GetKeyInfo && skf.ImportKeyPair && skf.SetFault &&
              skf.ClearFaults);
}

void SoftKeyTest::Unload() {
  skt::Unload(module_);
  module_ = nullptr;
  skf = Api();
  dev_ = nullptr;
  app_ = nullptr;
}

void SoftKeyTest::Reload() {
  Unload();
  Load();
}

void SoftKeyTest::CreateKey(const char* name, const VMSOFTTOGM_KEYPARAMS& p) {
  ASSERT_EQ(skf.CreateKey(name, &p), SAR_OK);
}

DEVHANDLE SoftKeyTest::Connect(const char* name) {
  DEVHANDLE dev = nullptr;
  EXPECT_EQ(skf.ConnectDev(S(name), &dev), SAR_OK);
  return dev;
}

ULONG SoftKeyTest::DevAuth(DEVHANDLE dev, const uint8_t key[16]) {
  BYTE challenge[8];
  ULONG rv = skf.GenRandom(dev, challenge, 8);
  if (rv != SAR_OK) return rv;
  Bytes block(16, 0);
  std::memcpy(block.data(), challenge, 8);
  Bytes auth = Sm4Ecb(key, block);
  return skf.DevAuth(dev, auth.data(), 16);
}

HAPPLICATION SoftKeyTest::MakeApp(DEVHANDLE dev, const char* name, ULONG createRights, ULONG retries) {
  HAPPLICATION app = nullptr;
  EXPECT_EQ(DevAuth(dev), SAR_OK);
  EXPECT_EQ(skf.CreateApplication(dev, S(name), S(kAdminPin), retries, S(kUserPin), retries, createRights, &app),
            SAR_OK);
  return app;
}

void SoftKeyTest::Login(HAPPLICATION app, const char* pin) {
  ULONG retry = 0;
  ASSERT_EQ(skf.VerifyPIN(app, USER_TYPE, S(pin), &retry), SAR_OK);
}

HCONTAINER SoftKeyTest::MakeContainer(HAPPLICATION app, const char* name) {
  HCONTAINER c = nullptr;
  EXPECT_EQ(skf.CreateContainer(app, S(name), &c), SAR_OK);
  return c;
}

void SoftKeyTest::Ready() {
  dev_ = Connect();
  ASSERT_NE(dev_, nullptr);
  app_ = MakeApp(dev_);
  ASSERT_NE(app_, nullptr);
  Login(app_);
}

// ---- Reference cryptography -------------------------------------------------------------------------

void GcryInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

Bytes Sm3(const Bytes& data) {
  Bytes out(32);
  gcry_md_hash_buffer(GCRY_MD_SM3, out.data(), data.data(), data.size());
  return out;
}

Bytes RefCipher(ULONG algId, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  int algo = GCRY_CIPHER_SM4, mode = GCRY_CIPHER_MODE_ECB;
  switch (algId) {
    case SGD_SM1_CBC:
    case SGD_SSF33_CBC:
    case SGD_SM4_CBC: mode = GCRY_CIPHER_MODE_CBC; break;
    case SGD_VENDOR_3DES_ECB: algo = GCRY_CIPHER_3DES; break;
    case SGD_VENDOR_RC4: algo = GCRY_CIPHER_ARCFOUR, mode = GCRY_CIPHER_MODE_STREAM; break;
    default: break;
  }
  gcry_cipher_hd_t hd;
  gcry_cipher_open(&hd, algo, mode, 0);
  gcry_cipher_setkey(hd, key.data(), key.size());
  if (mode == GCRY_CIPHER_MODE_CBC) gcry_cipher_setiv(hd, iv.data(), iv.size());
  Bytes out(in.size());
  if (encrypt)
    gcry_cipher_encrypt(hd, out.data(), out.size(), in.data(), in.size());
  else
    gcry_cipher_decrypt(hd, out.data(), out.size(), in.data(), in.size());
  gcry_cipher_close(hd);
  return out;
}

Bytes Sm4Ecb(const uint8_t key[16], const Bytes& in, bool encrypt) {
  return RefCipher(SGD_SM4_ECB, Bytes(key, key + 16), Bytes(), in, encrypt);
}

Bytes RefZ(const ECCPUBLICKEYBLOB& pub, const Bytes& id) {
  Bytes m;
  uint16_t bits = static_cast<uint16_t>(id.size() * 8);
  m.push_back(static_cast<uint8_t>(bits >> 8));
  m.push_back(static_cast<uint8_t>(bits));
  m.insert(m.end(), id.begin(), id.end());
  for (const char* c : {"FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
                        "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
                        "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
                        "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"}) {
    Bytes v = FromHex(c);
    m.insert(m.end(), v.begin(), v.end());
  }
  m.insert(m.end(), pub.XCoordinate + 32, pub.XCoordinate + 64);
  m.insert(m.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
  return Sm3(m);
}

namespace {

Bytes PointOf(const ECCPUBLICKEYBLOB& pub) {
  Bytes q(65);
  q[0] = 4;
  std::memcpy(&q[1], pub.XCoordinate + 32, 32);
  std::memcpy(&q[33], pub.YCoordinate + 32, 32);
  return q;
}

Bytes TokenValue(gcry_sexp_t s, const char* name) {
  Bytes out;
  gcry_sexp_t t = gcry_sexp_find_token(s, name, 0);
  if (!t) return out;
  size_t n = 0;
  const char* d = gcry_sexp_nth_data(t, 1, &n);
  if (d) out.assign(d, d + n);
  gcry_sexp_release(t);
  return out;
}

Bytes Fixed(Bytes v, size_t len) {
  while (v.size() > len && v[0] == 0) v.erase(v.begin());
  Bytes out(len - v.size(), 0);
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

Bytes Strip(Bytes v) {
  while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  return v;
}

Bytes DerInteger(const Bytes& v) {
  Bytes c = Strip(v);
  if (c[0] & 0x80) c.insert(c.begin(), 0);
  return testtlv::Tlv(0x02, c);
}

}  // namespace

namespace {

gcry_mpi_t Mpi(const Bytes& v) {
  gcry_mpi_t m = nullptr;
  gcry_mpi_scan(&m, GCRYMPI_FMT_USG, v.data(), v.size(), nullptr);
  return m;
}

Bytes Out(gcry_mpi_t m) {
  size_t n = 0;
  gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &n, m);
  Bytes b(n);
  gcry_mpi_print(GCRYMPI_FMT_USG, b.data(), n, &n, m);
  return b;
}

void Put(uint8_t* field, size_t room, const Bytes& v) { std::memcpy(field + room - v.size(), v.data(), v.size()); }

}  // namespace

bool RefSm2Verify(const ECCPUBLICKEYBLOB& pub, const uint8_t e[32], const ECCSIGNATUREBLOB& sig) {
  Bytes q = PointOf(pub);
  gcry_sexp_t key = nullptr, s = nullptr, data = nullptr;
  gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve sm2p256v1) (q %b)))", static_cast<int>(q.size()), q.data());
  gcry_sexp_build(&s, nullptr, "(sig-val (sm2 (r %b) (s %b)))", 32, sig.r + 32, 32, sig.s + 32);
  gcry_sexp_build(&data, nullptr, "(data (flags sm2) (hash sm3 %b))", 32, e);
  bool ok = gcry_pk_verify(s, data, key) == 0;
  gcry_sexp_release(key);
  gcry_sexp_release(s);
  gcry_sexp_release(data);
  return ok;
}

// The KDF of GM/T 0003.4 over x2 || y2, XORed into data, and C3 = SM3(x2 || M || y2).
void KdfXor(const Bytes& x2, const Bytes& y2, Bytes& data) {
  for (uint32_t ct = 1, off = 0; off < data.size(); ++ct, off += 32) {
    Bytes z = x2;
    z.insert(z.end(), y2.begin(), y2.end());
    for (int i = 3; i >= 0; --i) z.push_back(static_cast<uint8_t>(ct >> (8 * i)));
    Bytes t = Sm3(z);
    for (size_t i = 0; i < 32 && off + i < data.size(); ++i) data[off + i] ^= t[i];
  }
}

Bytes C3(const Bytes& x2, const Bytes& msg, const Bytes& y2) {
  Bytes h = x2;
  h.insert(h.end(), msg.begin(), msg.end());
  h.insert(h.end(), y2.begin(), y2.end());
  return Sm3(h);
}

// Written from GM/T 0003.4 on libgcrypt's curve arithmetic: libgcrypt's own SM2
// encryption shortens x2 and y2 that start with zero bytes.
Bytes RefSm2Encrypt(const ECCPUBLICKEYBLOB& pub, const Bytes& msg, bool zeroLeadingX2) {
  gcry_ctx_t ctx = nullptr;
  gcry_mpi_ec_new(&ctx, nullptr, "sm2p256v1");
  gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", ctx, 1);
  gcry_mpi_t n = gcry_mpi_ec_get_mpi("n", ctx, 1);
  Bytes qx(pub.XCoordinate + 32, pub.XCoordinate + 64), qy(pub.YCoordinate + 32, pub.YCoordinate + 64);
  gcry_mpi_point_t q = gcry_mpi_point_snatch_set(nullptr, Mpi(qx), Mpi(qy), gcry_mpi_set_ui(nullptr, 1));
  gcry_mpi_point_t p1 = gcry_mpi_point_new(0), p2 = gcry_mpi_point_new(0);
  gcry_mpi_t k = gcry_mpi_new(256), x = gcry_mpi_new(0), y = gcry_mpi_new(0);
  Bytes x1, y1, x2, y2;
  for (;;) {
    gcry_mpi_randomize(k, 256, GCRY_STRONG_RANDOM);
    gcry_mpi_mod(k, k, n);
    if (gcry_mpi_cmp_ui(k, 0) == 0) continue;
    gcry_mpi_ec_mul(p2, k, q, ctx);
    gcry_mpi_ec_get_affine(x, y, p2, ctx);
    x2 = Fixed(Out(x), 32);
    y2 = Fixed(Out(y), 32);
    if (zeroLeadingX2 && x2[0] != 0) continue;
    gcry_mpi_ec_mul(p1, k, g, ctx);
    gcry_mpi_ec_get_affine(x, y, p1, ctx);
    x1 = Fixed(Out(x), 32);
    y1 = Fixed(Out(y), 32);
    break;
  }
  Bytes c2 = msg;
  KdfXor(x2, y2, c2);
  Bytes c3 = C3(x2, msg, y2);
  Bytes out(164 + msg.size(), 0);
  std::memcpy(&out[32], x1.data(), 32);
  std::memcpy(&out[96], y1.data(), 32);
  std::memcpy(&out[128], c3.data(), 32);
  uint32_t len = static_cast<uint32_t>(msg.size());
  std::memcpy(&out[160], &len, 4);
  std::memcpy(&out[164], c2.data(), c2.size());
  for (gcry_mpi_t m : {n, k, x, y}) gcry_mpi_release(m);
  for (gcry_mpi_point_t pt : {g, q, p1, p2}) gcry_mpi_point_release(pt);
  gcry_ctx_release(ctx);
  return out;
}

bool RefSm2Decrypt(const Bytes& d, const Bytes& blob, Bytes& msg) {
  gcry_ctx_t ctx = nullptr;
  gcry_mpi_ec_new(&ctx, nullptr, "sm2p256v1");
  Bytes x1(&blob[32], &blob[64]), y1(&blob[96], &blob[128]);
  gcry_mpi_point_t c1 = gcry_mpi_point_snatch_set(nullptr, Mpi(x1), Mpi(y1), gcry_mpi_set_ui(nullptr, 1));
  gcry_mpi_point_t s = gcry_mpi_point_new(0);
  gcry_mpi_t dm = Mpi(d), x = gcry_mpi_new(0), y = gcry_mpi_new(0);
  gcry_mpi_ec_mul(s, dm, c1, ctx);
  gcry_mpi_ec_get_affine(x, y, s, ctx);
  const Bytes x2 = Fixed(Out(x), 32), y2 = Fixed(Out(y), 32);
  uint32_t len = 0;
  std::memcpy(&len, &blob[160], 4);
  msg.assign(blob.begin() + 164, blob.begin() + 164 + len);
  KdfXor(x2, y2, msg);
  for (gcry_mpi_t m : {dm, x, y}) gcry_mpi_release(m);
  for (gcry_mpi_point_t pt : {c1, s}) gcry_mpi_point_release(pt);
  gcry_ctx_release(ctx);
  return C3(x2, msg, y2) == Bytes(&blob[128], &blob[160]);
}

Sm2Pair RefSm2Generate() {
  gcry_sexp_t parms = nullptr, key = nullptr;
  gcry_sexp_build(&parms, nullptr, "(genkey (ecc (curve sm2p256v1)))");
  gcry_pk_genkey(&key, parms);
  Sm2Pair p;
  p.d = Fixed(TokenValue(key, "d"), 32);
  Bytes q = TokenValue(key, "q");
  std::memset(&p.pub, 0, sizeof p.pub);
  p.pub.BitLen = 256;
  std::memcpy(p.pub.XCoordinate + 32, &q[1], 32);
  std::memcpy(p.pub.YCoordinate + 32, &q[33], 32);
  std::memset(&p.priv, 0, sizeof p.priv);
  p.priv.BitLen = 256;
  std::memcpy(p.priv.PrivateKey + 32, p.d.data(), 32);
  gcry_sexp_release(parms);
  gcry_sexp_release(key);
  return p;
}


RsaPair RefRsaGenerate(unsigned bits) {
  gcry_sexp_t parms = nullptr, key = nullptr;
  gcry_sexp_build(&parms, nullptr, "(genkey (rsa (nbits %u)))", bits);
  gcry_pk_genkey(&key, parms);
  gcry_sexp_t priv = gcry_sexp_find_token(key, "private-key", 0);
  RsaPair r;
  r.n = Strip(TokenValue(priv, "n"));
  r.e = Strip(TokenValue(priv, "e"));
  r.d = Strip(TokenValue(priv, "d"));
  // PKCS#1 order: libgcrypt keeps p < q, so its q is prime1.
  r.p = Strip(TokenValue(priv, "q"));
  r.q = Strip(TokenValue(priv, "p"));
  gcry_sexp_release(priv);
  gcry_sexp_release(parms);
  gcry_sexp_release(key);
  gcry_mpi_t d = Mpi(r.d), p = Mpi(r.p), q = Mpi(r.q), t = gcry_mpi_new(0), v = gcry_mpi_new(0);
  gcry_mpi_sub_ui(t, p, 1);
  gcry_mpi_mod(v, d, t);
  Bytes dp = Out(v);
  gcry_mpi_sub_ui(t, q, 1);
  gcry_mpi_mod(v, d, t);
  Bytes dq = Out(v);
  gcry_mpi_invm(v, q, p);
  Bytes qinv = Out(v);
  for (gcry_mpi_t m : {d, p, q, t, v}) gcry_mpi_release(m);

  size_t k = bits / 8, h = k / 2;
  std::memset(&r.blob, 0, sizeof r.blob);
  r.blob.AlgID = SGD_RSA;
  r.blob.BitLen = bits;
  Put(r.blob.Modulus, 256, r.n);
  Put(r.blob.PublicExponent, 4, r.e);
  Put(r.blob.PrivateExponent, 256, r.d);
  Put(r.blob.Prime1, 128, r.p);
  Put(r.blob.Prime2, 128, r.q);
  Put(r.blob.Prime1Exponent, 128, dp);
  Put(r.blob.Prime2Exponent, 128, dq);
  Put(r.blob.Coefficient, 128, qinv);
  (void)k;
  (void)h;
  Bytes body = DerInteger(Bytes{0});
  for (const Bytes* v2 : {&r.n, &r.e, &r.d, &r.p, &r.q, &dp, &dq, &qinv}) {
    Bytes i = DerInteger(*v2);
    body.insert(body.end(), i.begin(), i.end());
  }
  r.der = testtlv::Tlv(0x30, body);
  return r;
}

Bytes RefRsaPublic(const RSAPUBLICKEYBLOB& pub, const Bytes& m) {
  size_t k = pub.BitLen / 8;
  Bytes n(pub.Modulus + 256 - k, pub.Modulus + 256), e(pub.PublicExponent, pub.PublicExponent + 4);
  gcry_mpi_t mn = Mpi(n), me = Mpi(e), mm = Mpi(m), r = gcry_mpi_new(0);
  gcry_mpi_powm(r, mm, me, mn);
  Bytes out = Fixed(Out(r), k);
  for (gcry_mpi_t x : {mn, me, mm, r}) gcry_mpi_release(x);
  return out;
}

Bytes Pkcs1Type2(const Bytes& data, size_t k) {
  Bytes b(k);
  b[0] = 0;
  b[1] = 2;
  size_t ps = k - data.size() - 3;
  for (size_t i = 0; i < ps; ++i) {
    do gcry_randomize(&b[2 + i], 1, GCRY_STRONG_RANDOM);
    while (b[2 + i] == 0);
  }
  b[2 + ps] = 0;
  std::memcpy(&b[3 + ps], data.data(), data.size());
  return b;
}

}  // namespace skt
