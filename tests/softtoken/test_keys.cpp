// Containers, key pairs, signatures, encryption, key import, ciphers and digests
// of the software key, checked against libgcrypt on the test's side.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "softkey_fixture.h"

namespace skt {
namespace {

// Drives the key functions in skf and compares what they return with values computed on the test's
// side by the Ref helpers, with known digests, or with the error code a misuse should give. SetUp
// leaves an opened device and an application with the user logged in, so the tests begin at dev_
// and app_. Data crosses in both directions: signatures and ciphertexts from the key are opened by
// the reference, and keys wrapped by the reference are imported and then proved by using them.
// Envelope and Sm2Digest prepare inputs for several tests. The last two tests share one key
// between threads and judge the answers after joining them.
class KeyTest : public SoftKeyTest {
 protected:
  void SetUp() override {
    SoftKeyTest::SetUp();
    // A fatal assertion inside the base SetUp returns from that function alone, so its failure has
    // to be looked up here. Without this line Ready would run on a device that did not come up.
    if (HasFatalFailure()) return;
    Ready();
  }

  // An SM2 container with a signature pair; its public key in pub.
  HCONTAINER Sm2Container(ECCPUBLICKEYBLOB& pub, const char* name = "SM2") {
    HCONTAINER c = MakeContainer(app_, name);
    // EXPECT rather than ASSERT, because the fatal form needs a function returning void. If
    // generation fails, the handle is still returned and the caller carries on into follow-up
    // failures.
    EXPECT_EQ(skf.GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_OK);
    return c;
  }

  // Passing the public key and the 16-byte id to DigestInit makes the hash start from Z, so the
  // result is SM3(Z || msg), the 32-byte value ECCSignData takes. The casts drop const since the
  // interface takes plain pointers; the reference checks here still use the same pub and msg
  // afterwards.
  Bytes Sm2Digest(const ECCPUBLICKEYBLOB& pub, const Bytes& msg) {
    HANDLE h = nullptr;
    EXPECT_EQ(skf.DigestInit(dev_, SGD_SM3, const_cast<ECCPUBLICKEYBLOB*>(&pub), DefaultId(), 16, &h),
              SAR_OK);
    Bytes out(32);
    ULONG len = 32;
    EXPECT_EQ(skf.Digest(h, const_cast<BYTE*>(msg.data()), static_cast<ULONG>(msg.size()), out.data(), &len), SAR_OK);
    skf.CloseHandle(h);
    return out;
  }

  // Builds the ENVELOPEDKEYBLOB the library sends: the SM2 pair's private key under a
  // session key, the session key under the container's signature public key.
  ENVELOPEDKEYBLOB Envelope(const ECCPUBLICKEYBLOB& signPub, const Sm2Pair& pair, ULONG alg, bool wholeField) {
    // The key length follows the algorithm: 24 bytes for triple DES, 16 for the others. The fill
    // 0x31 + 7 * i reaches 0xD2 at i = 23, so no value wraps and the bytes are all different,
    // which makes a shifted or truncated key show.
    Bytes session(alg == SGD_VENDOR_3DES_ECB ? 24 : 16);
    for (size_t i = 0; i < session.size(); ++i) session[i] = static_cast<uint8_t>(0x31 + 7 * i);
    ENVELOPEDKEYBLOB env;
    std::memset(&env, 0, sizeof env);
    env.Version = 1;
    env.ulSymmAlgID = alg;
    env.ulBits = 256;
    // The 32-byte scalar sits at the right end of a 64-byte field, with 32 zero bytes in front of
    // it, as the blobs hold big-endian numbers.
    Bytes field(64, 0);
    std::memcpy(&field[32], pair.d.data(), 32);
    // Two forms a sender may use: the whole 64-byte field encrypted, or the 32 scalar bytes alone.
    // In ECB mode blocks are independent, so the last 32 ciphertext bytes are equal in both; the
    // forms differ in the first half, which holds encrypted zeros in one and plain zeros in the
    // other.
    Bytes enc = wholeField ? RefCipher(alg, session, Bytes(), field, true)
                           : RefCipher(alg, session, Bytes(), Bytes(field.begin() + 32, field.end()), true);
    // Right-aligned like the scalar itself: 32 bytes of ciphertext go to offset 32, 64 bytes to
    // offset 0. The memset above supplies the zeros in front of the short form.
    std::memcpy(env.cbEncryptedPriKey + 64 - enc.size(), enc.data(), enc.size());
    env.PubKey = pair.pub;
    Bytes wrapped = RefSm2Encrypt(signPub, session);
    // The copy fits because the session key has at most 24 bytes: 164 bytes of fixed fields plus
    // 24 are 188, below the 228 of the fixed-size blob. What remains behind it stays zero.
    std::memcpy(&env.ECCCipherBlob, wrapped.data(), wrapped.size());
    return env;
  }
};

TEST_F(KeyTest, ContainersAreMadeListedTypedAndRemoved) {
  HCONTAINER a = MakeContainer(app_, "A");
  HCONTAINER b = MakeContainer(app_, "B");
  HCONTAINER dup = nullptr;
  // Whatever code the duplicate name gives, it must not be success. The listing below then shows
  // that A is still there once.
  EXPECT_NE(skf.CreateContainer(app_, S("A"), &dup), SAR_OK);
  std::string longName(65, 'n');
  EXPECT_EQ(skf.CreateContainer(app_, S(longName), &dup), SAR_NAMELENERR);
  char list[64];
  ULONG size = sizeof list;
  ASSERT_EQ(skf.EnumContainer(app_, list, &size), SAR_OK);
  EXPECT_EQ(SplitList(list, size), (std::vector<std::string>{"A", "B"}));

  // Starts from a value that is no expected type, so a call that reports success without writing
  // its result fails the comparison.
  ULONG type = 9;
  ASSERT_EQ(skf.GetContainerType(a, &type), SAR_OK);
  EXPECT_EQ(type, CONTAINER_TYPE_EMPTY);
  ECCPUBLICKEYBLOB pub;
  ASSERT_EQ(skf.GenECCKeyPair(a, SGD_SM2_1, &pub), SAR_OK);
  ASSERT_EQ(skf.GetContainerType(a, &type), SAR_OK);
  EXPECT_EQ(type, CONTAINER_TYPE_ECC);
  RSAPUBLICKEYBLOB rpub;
  ASSERT_EQ(skf.GenRSAKeyPair(b, 1024, &rpub), SAR_OK);
  ASSERT_EQ(skf.GetContainerType(b, &type), SAR_OK);
  EXPECT_EQ(type, CONTAINER_TYPE_RSA);

  // Public keys: two-call, signature slot filled, encryption slot empty.
  ULONG len = 0;
  ASSERT_EQ(skf.ExportPublicKey(a, TRUE, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, sizeof(ECCPUBLICKEYBLOB));
  ASSERT_EQ(skf.ExportPublicKey(b, TRUE, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, sizeof(RSAPUBLICKEYBLOB));
  // The buffer really has just these 10 bytes, so a copy made before the size check would run over
  // the stack.
  len = 10;
  BYTE small[10];
  EXPECT_EQ(skf.ExportPublicKey(b, TRUE, small, &len), SAR_BUFFER_TOO_SMALL);
  // An empty slot is an error already at the size query. A caller can therefore tell a missing key
  // from one of zero length without a second call.
  EXPECT_EQ(skf.ExportPublicKey(a, FALSE, nullptr, &len), SAR_KEYNOTFOUNTERR);

  // Certificates: two-call, missing ones an error.
  BYTE cert[300];
  // The value wraps after 255, so the 300 bytes contain each byte value, zero included. The
  // certificate must be kept as binary data of a given length, not as text that ends at a zero or
  // as something that parses.
  for (int i = 0; i < 300; ++i) cert[i] = static_cast<BYTE>(i);
  ASSERT_EQ(skf.ImportCertificate(a, FALSE, cert, sizeof cert), SAR_OK);
  ASSERT_EQ(skf.ExportCertificate(a, FALSE, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 300u);
  BYTE out[300];
  // One byte short is refused and the exact size accepted, which pins the comparison down at its
  // boundary. len is both input and output, so it is set again before the next call.
  len = 299;
  EXPECT_EQ(skf.ExportCertificate(a, FALSE, out, &len), SAR_BUFFER_TOO_SMALL);
  len = 300;
  ASSERT_EQ(skf.ExportCertificate(a, FALSE, out, &len), SAR_OK);
  EXPECT_EQ(std::memcmp(out, cert, 300), 0);
  // The certificate went into the FALSE slot; the TRUE slot must not answer with it.
  EXPECT_EQ(skf.ExportCertificate(a, TRUE, out, &len), SAR_CERTNOTFOUNTERR);

  // Removal takes keys and certificates; the handle dies with the container.
  ASSERT_EQ(skf.CloseContainer(a), SAR_OK);
  EXPECT_EQ(skf.CloseContainer(a), SAR_INVALIDHANDLEERR);
  // The container is opened again so that a live handle exists at the moment of deletion. The next
  // checks then separate the two effects: the handle turns invalid, and the name can no longer be
  // opened.
  ASSERT_EQ(skf.OpenContainer(app_, S("A"), &a), SAR_OK);
  ASSERT_EQ(skf.DeleteContainer(app_, S("A")), SAR_OK);
  EXPECT_EQ(skf.GetContainerType(a, &type), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf.OpenContainer(app_, S("A"), &a), SAR_FILE_NOT_EXIST);
  // Making the container under its old name must give an empty one. If deletion left the key data
  // behind, the old signature key would reappear here.
  ASSERT_EQ(skf.CreateContainer(app_, S("A"), &a), SAR_OK);
  EXPECT_EQ(skf.ExportPublicKey(a, TRUE, nullptr, &len), SAR_KEYNOTFOUNTERR);
  // A container holds keys of one kind.
  Sm2Pair sm2 = RefSm2Generate();
  EXPECT_EQ(skf.ImportKeyPair(b, FALSE, reinterpret_cast<const BYTE*>(&sm2.priv), sizeof sm2.priv),
            SAR_KEYINFOTYPEERR);
}

TEST_F(KeyTest, ContainerChangesNeedTheUserPin) {
  // SetUp logged the user in, so the login has to be dropped before the first refusal can be seen.
  ASSERT_EQ(skf.ClearSecureState(app_), SAR_OK);
  HCONTAINER c = nullptr;
  EXPECT_EQ(skf.CreateContainer(app_, S("X"), &c), SAR_USER_NOT_LOGGED_IN);
  Login(app_);
  c = MakeContainer(app_, "X");
  // The container is made while logged in and the login dropped afterwards. The handle c stays
  // valid, so the refusals below are about the PIN and not about the handle.
  ASSERT_EQ(skf.ClearSecureState(app_), SAR_OK);
  ECCPUBLICKEYBLOB pub;
  RSAPUBLICKEYBLOB rpub;
  BYTE cert[4] = {0x30, 2, 5, 0};
  EXPECT_EQ(skf.GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(skf.GenRSAKeyPair(c, 1024, &rpub), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(skf.ImportCertificate(c, TRUE, cert, 4), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(skf.DeleteContainer(app_, S("X")), SAR_USER_NOT_LOGGED_IN);
  // Reading needs no PIN.
  ULONG type;
  HCONTAINER again = nullptr;
  EXPECT_EQ(skf.OpenContainer(app_, S("X"), &again), SAR_OK);
  EXPECT_EQ(skf.GetContainerType(again, &type), SAR_OK);
}

TEST_F(KeyTest, Sm2SignaturesVerifyOnTheKeyAndWithLibgcrypt) {
  ECCPUBLICKEYBLOB pub;
  HCONTAINER c = Sm2Container(pub);
  // The unary plus passes the field's value to the macro, which takes its arguments by reference,
  // instead of a reference into the blob.
  EXPECT_EQ(+pub.BitLen, 256u);
  Bytes msg = {'m', 'e', 's', 's', 'a', 'g', 'e'};
  Bytes e = Sm2Digest(pub, msg);
  // The digest starts from Z of GM/T 0009.
  Bytes zm = RefZ(pub, Bytes({'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'}));
  // The reference input is Z followed by the message: 32 + 7 = 39 bytes under one plain SM3.
  zm.insert(zm.end(), msg.begin(), msg.end());
  EXPECT_EQ(Hex(e), Hex(Sm3(zm)));

  ECCSIGNATUREBLOB sig;
  // The signing call takes a finished digest, so any length but 32 is an input error; 31 is the
  // nearest one below.
  EXPECT_EQ(skf.ECCSignData(c, e.data(), 31, &sig), SAR_INDATALENERR);
  ASSERT_EQ(skf.ECCSignData(c, e.data(), 32, &sig), SAR_OK);
  EXPECT_TRUE(RefSm2Verify(pub, e.data(), sig));
  EXPECT_EQ(skf.ECCVerify(dev_, &pub, e.data(), 32, &sig), SAR_OK);
  EXPECT_EQ(skf.ExtECCVerify(dev_, &pub, e.data(), 32, &sig), SAR_OK);
  ECCSIGNATUREBLOB bad = sig;
  // Numbers are right-aligned in their 64-byte fields, so index 63 is the lowest byte and the flip
  // changes s by one. A flip in the leading bytes would test the handling of padding instead of
  // the signature equation.
  bad.s[63] ^= 1;
  EXPECT_NE(skf.ECCVerify(dev_, &pub, e.data(), 32, &bad), SAR_OK);
  Bytes other = e;
  other[0] ^= 0x80;
  EXPECT_NE(skf.ECCVerify(dev_, &pub, other.data(), 32, &sig), SAR_OK);
  ECCPUBLICKEYBLOB offCurve = pub;
  // Changing Y by one takes the point off the curve. That must come back as a bad parameter,
  // distinct from a signature that does not match, so the point is checked before the equation is
  // trusted to mean anything.
  offCurve.YCoordinate[63] ^= 1;
  EXPECT_EQ(skf.ECCVerify(dev_, &offCurve, e.data(), 32, &sig), SAR_INVALIDPARAMERR);
  // An RSA container has no SM2 key to sign with.
  HCONTAINER r = MakeContainer(app_, "R");
  RSAPUBLICKEYBLOB rpub;
  ASSERT_EQ(skf.GenRSAKeyPair(r, 1024, &rpub), SAR_OK);
  EXPECT_EQ(skf.ECCSignData(r, e.data(), 32, &sig), SAR_KEYINFOTYPEERR);
}

TEST_F(KeyTest, ExternalSm2KeysSignEncryptAndDecrypt) {
  Sm2Pair pair = RefSm2Generate();
  BYTE e[32];
  for (int i = 0; i < 32; ++i) e[i] = static_cast<BYTE>(i * 3);
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(skf.ExtECCSign(dev_, &pair.priv, e, 32, &sig), SAR_OK);
  EXPECT_TRUE(RefSm2Verify(pair.pub, e, sig));

  // Leading zero bytes are part of the message (a session key may start with them).
  Bytes msg(40);
  // Starting at 2 leaves the first two bytes zero. Code that treats the plaintext as a number and
  // strips leading zeros would return 38 bytes instead of 40.
  for (size_t i = 2; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
  // The ciphertext is as long as the message and follows 164 bytes of fixed fields, so 40 message
  // bytes need 204. The struct type alone does not give that room, which is why a byte buffer is
  // cast.
  Bytes blob(164 + msg.size());
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
  ASSERT_EQ(skf.ExtECCEncrypt(dev_, &pair.pub, msg.data(), static_cast<ULONG>(msg.size()), cipher), SAR_OK);
  EXPECT_EQ(+cipher->CipherLen, msg.size());
  ULONG len = 0;
  ASSERT_EQ(skf.ExtECCDecrypt(dev_, &pair.priv, cipher, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, msg.size());
  Bytes plain(msg.size());
  // A length below the 40 plaintext bytes is refused; the exact length then works on the same
  // blob, so the refused call has not used anything up.
  len = 10;
  EXPECT_EQ(skf.ExtECCDecrypt(dev_, &pair.priv, cipher, plain.data(), &len), SAR_BUFFER_TOO_SMALL);
  len = static_cast<ULONG>(plain.size());
  ASSERT_EQ(skf.ExtECCDecrypt(dev_, &pair.priv, cipher, plain.data(), &len), SAR_OK);
  EXPECT_EQ(plain, msg);

  // A reference ciphertext decrypts on the key, also one whose shared x2 starts with a
  // zero byte (all 32 bytes of it go into the hash); a damaged one does not.
  for (bool zeroX2 : {false, true}) {
    Bytes ref = RefSm2Encrypt(pair.pub, msg, zeroX2);
    len = static_cast<ULONG>(plain.size());
    ASSERT_EQ(skf.ExtECCDecrypt(dev_, &pair.priv, reinterpret_cast<ECCCIPHERBLOB*>(ref.data()), plain.data(), &len),
              SAR_OK)
        << zeroX2;
    EXPECT_EQ(plain, msg);
  }
  Bytes ref = RefSm2Encrypt(pair.pub, msg);
  auto* refCipher = reinterpret_cast<ECCCIPHERBLOB*>(ref.data());
  // Offset 164 is the first ciphertext byte. The decrypted text then differs in one byte and the
  // stored hash no longer fits it, which is the sole way the key can notice.
  ref[164] ^= 1;
  EXPECT_EQ(skf.ExtECCDecrypt(dev_, &pair.priv, refCipher, plain.data(), &len), SAR_INDATAERR);
  // The blob is still damaged from the step before, yet the expected code is now the length one:
  // the length is judged before the hash.
  refCipher->CipherLen = 0;
  EXPECT_EQ(skf.ExtECCDecrypt(dev_, &pair.priv, refCipher, plain.data(), &len), SAR_INDATALENERR);
}

// The key's SM2 encryption and decryption run on its own curve code: on random
// messages they agree with the reference both ways.
TEST_F(KeyTest, Sm2CiphertextsAgreeWithTheReferenceBothWays) {
  Sm2Pair pair = RefSm2Generate();
  // A fixed seed makes the lengths and bytes the same in each run, so a failing round can be
  // repeated.
  uint32_t x = 0x2545F491u;
  for (int round = 0; round < 12; ++round) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Lengths run from 1 to 300, so there is no empty message. Beyond 32 bytes the key stream
    // needs more than one SM3 output; 300 bytes take ten, which exercises the counter in the
    // derivation.
    Bytes msg(1 + x % 300);
    for (auto& b : msg) b = static_cast<uint8_t>(x = x * 1103515245u + 12345u);
    Bytes blob(164 + msg.size());
    ASSERT_EQ(skf.ExtECCEncrypt(dev_, &pair.pub, msg.data(), static_cast<ULONG>(msg.size()),
                                reinterpret_cast<ECCCIPHERBLOB*>(blob.data())),
              SAR_OK);
    Bytes plain;
    ASSERT_TRUE(RefSm2Decrypt(pair.d, blob, plain)) << msg.size();
    // Encryption is randomised, so the two ciphertexts of one message cannot be compared directly.
    // Each side decrypts the other's output instead, and a fault shared by the key's own
    // encryption and decryption still shows.
    EXPECT_EQ(plain, msg);
    Bytes ref = RefSm2Encrypt(pair.pub, msg);
    plain.assign(msg.size(), 0);
    ULONG len = static_cast<ULONG>(plain.size());
    ASSERT_EQ(skf.ExtECCDecrypt(dev_, &pair.priv, reinterpret_cast<ECCCIPHERBLOB*>(ref.data()), plain.data(), &len),
              SAR_OK);
    EXPECT_EQ(plain, msg);
  }
}

// The parameter is the algorithm that encrypts the private key inside the envelope; the session
// key around it is wrapped with SM2 in each case.
class ImportEccTest : public KeyTest, public ::testing::WithParamInterface<ULONG> {};

TEST_P(ImportEccTest, AnEnvelopedSm2PairBecomesTheEncryptionKey) {
  ECCPUBLICKEYBLOB signPub;
  HCONTAINER c = Sm2Container(signPub);
  Sm2Pair pair = RefSm2Generate();
  // Both forms of the encrypted field go into the same container, so the second import also shows
  // that an existing encryption key may be replaced.
  for (bool whole : {false, true}) {
    ENVELOPEDKEYBLOB env = Envelope(signPub, pair, GetParam(), whole);
    ASSERT_EQ(skf.ImportECCKeyPair(c, &env), SAR_OK) << "whole field " << whole;
  }
  ECCPUBLICKEYBLOB encPub;
  ULONG len = sizeof encPub;
  ASSERT_EQ(skf.ExportPublicKey(c, FALSE, reinterpret_cast<BYTE*>(&encPub), &len), SAR_OK);
  // The whole blob is compared, so the bit length and the zero bytes in front of the coordinates
  // must come back as well.
  EXPECT_EQ(std::memcmp(&encPub, &pair.pub, sizeof encPub), 0);

  // Session keys now unwrap with the encryption key.
  Bytes session(16, 0x6B);
  Bytes wrapped = RefSm2Encrypt(pair.pub, session);
  // The 16-byte key gives 164 + 16 = 180 bytes, and the resize adds 48 zeros. CipherLen inside the
  // blob still says 16, so the import must go by that field and not by the length argument.
  wrapped.resize(sizeof(ECCCIPHERBLOB_FIXED), 0);  // as the library keeps it: 228 bytes
  HANDLE key = nullptr;
  ASSERT_EQ(skf.ImportSessionKey(c, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()), &key), SAR_OK);
  BLOCKCIPHERPARAM param;
  std::memset(&param, 0, sizeof param);
  ASSERT_EQ(skf.EncryptInit(key, param), SAR_OK);
  Bytes data(32, 0x11), out(32);
  ULONG outLen = 32;
  ASSERT_EQ(skf.Encrypt(key, data.data(), 32, out.data(), &outLen), SAR_OK);
  // The imported key is known only through its handle, so it is proved by use: encrypting under
  // the handle must equal SM4 under the known session bytes.
  EXPECT_EQ(out, Sm4Ecb(session.data(), data));
  // A session key wrapped for the signature key is not the encryption key's.
  Bytes forSign = RefSm2Encrypt(signPub, session);
  EXPECT_NE(skf.ImportSessionKey(c, SGD_SM4_ECB, forSign.data(), static_cast<ULONG>(forSign.size()), &key), SAR_OK);
}

INSTANTIATE_TEST_SUITE_P(Algs, ImportEccTest, ::testing::Values(SGD_SM1_ECB, SGD_SM4_ECB, SGD_SSF33_ECB));

TEST_F(KeyTest, BadSm2EnvelopesAreRefusedAndChangeNothing) {
  ECCPUBLICKEYBLOB signPub;
  HCONTAINER c = Sm2Container(signPub);
  Sm2Pair pair = RefSm2Generate(), other = RefSm2Generate();
  // One good envelope is copied for each case and a single thing changed in the copy, so a refusal
  // can be put down to that change. The good one is kept for the last two checks, where the
  // container or the login is at fault.
  ENVELOPEDKEYBLOB env = Envelope(signPub, pair, SGD_SM4_ECB, false);
  ENVELOPEDKEYBLOB wrongPub = env;
  wrongPub.PubKey = other.pub;
  // The envelope decrypts correctly here; the refusal has to come from comparing the recovered
  // private key with the public key sent beside it. Stored unchecked, the container would publish
  // a key it cannot decrypt for.
  EXPECT_EQ(skf.ImportECCKeyPair(c, &wrongPub), SAR_INDATAERR);
  ENVELOPEDKEYBLOB wrongAlg = env;
  wrongAlg.ulSymmAlgID = 0x12345;
  EXPECT_EQ(skf.ImportECCKeyPair(c, &wrongAlg), SAR_NOTSUPPORTYETERR);
  ENVELOPEDKEYBLOB damaged = env;
  damaged.ECCCipherBlob.HASH[0] ^= 1;
  EXPECT_EQ(skf.ImportECCKeyPair(c, &damaged), SAR_INDATAERR);
  ENVELOPEDKEYBLOB longCipher = env;
  // The fixed blob has room for 228 - 164 = 64 ciphertext bytes, so 65 is the first length that
  // would read past it.
  longCipher.ECCCipherBlob.CipherLen = 65;
  EXPECT_EQ(skf.ImportECCKeyPair(c, &longCipher), SAR_INDATALENERR);
  ULONG len;
  // After the four refusals the encryption slot must still be empty, so nothing may be stored
  // before the last check has passed.
  EXPECT_EQ(skf.ExportPublicKey(c, FALSE, nullptr, &len), SAR_KEYNOTFOUNTERR);
  // Without a signature key there is nothing to unwrap with.
  HCONTAINER empty = MakeContainer(app_, "EMPTY");
  EXPECT_EQ(skf.ImportECCKeyPair(empty, &env), SAR_KEYNOTFOUNTERR);
  ASSERT_EQ(skf.ClearSecureState(app_), SAR_OK);
  EXPECT_EQ(skf.ImportECCKeyPair(c, &env), SAR_USER_NOT_LOGGED_IN);
}

TEST_F(KeyTest, RsaSignaturesFollowPkcs1) {
  HCONTAINER c = MakeContainer(app_, "RSA");
  RSAPUBLICKEYBLOB pub;
  EXPECT_EQ(skf.GenRSAKeyPair(c, 1000, &pub), SAR_MODULUSLENERR);
  ASSERT_EQ(skf.GenRSAKeyPair(c, 1024, &pub), SAR_OK);
  EXPECT_EQ(+pub.AlgID, SGD_RSA);
  EXPECT_EQ(+pub.BitLen, 1024u);
  // A DER DigestInfo of 35 bytes: 15 bytes of header and the SHA-1 of "abc", the same digest the
  // table in the digest test expects. The signing call pads what it is given and adds no header of
  // its own.
  Bytes digestInfo = FromHex("3021300906052b0e03021a05000414a9993e364706816aba3e25717850c26c9cd0d89d");
  ULONG len = 0;
  ASSERT_EQ(skf.RSASignData(c, digestInfo.data(), static_cast<ULONG>(digestInfo.size()), nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 128u);
  Bytes sig(128);
  len = 127;
  EXPECT_EQ(skf.RSASignData(c, digestInfo.data(), static_cast<ULONG>(digestInfo.size()), sig.data(), &len),
            SAR_BUFFER_TOO_SMALL);
  len = 128;
  ASSERT_EQ(skf.RSASignData(c, digestInfo.data(), static_cast<ULONG>(digestInfo.size()), sig.data(), &len), SAR_OK);
  // s^e mod n is the type-1 block around the data.
  Bytes block = RefRsaPublic(pub, sig);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 1);
  // In a 128-byte block the 35 data bytes start at 93, so the zero that separates them from the
  // padding is at 128 - 35 - 1 = 92.
  EXPECT_EQ(block[128 - digestInfo.size() - 1], 0);
  EXPECT_EQ(Bytes(block.end() - static_cast<long>(digestInfo.size()), block.end()), digestInfo);
  EXPECT_EQ(skf.RSAVerify(dev_, &pub, digestInfo.data(), static_cast<ULONG>(digestInfo.size()), sig.data(), 128),
            SAR_OK);
  sig[5] ^= 1;
  EXPECT_NE(skf.RSAVerify(dev_, &pub, digestInfo.data(), static_cast<ULONG>(digestInfo.size()), sig.data(), 128),
            SAR_OK);
  // Type-1 padding takes at least 11 bytes, so a 128-byte modulus has room for 117 bytes of data;
  // 118 is the first length that does not fit.
  Bytes tooLong(118, 1);
  EXPECT_EQ(skf.RSASignData(c, tooLong.data(), 118, sig.data(), &len), SAR_INDATALENERR);
}

TEST_F(KeyTest, Rsa2048KeysAndRawOperations) {
  RSAPRIVATEKEYBLOB blob;
  EXPECT_EQ(skf.GenExtRSAKey(dev_, 512, &blob), SAR_MODULUSLENERR);
  ASSERT_EQ(skf.GenExtRSAKey(dev_, 2048, &blob), SAR_OK);
  EXPECT_EQ(+blob.BitLen, 2048u);
  RSAPUBLICKEYBLOB pub;
  // The public blob is assembled from the private one. A 2048-bit modulus fills its 256-byte field
  // from the first byte, so it is copied without an offset, and the memset leaves no stray bytes
  // elsewhere.
  std::memset(&pub, 0, sizeof pub);
  pub.AlgID = SGD_RSA;
  pub.BitLen = 2048;
  std::memcpy(pub.Modulus, blob.Modulus, 256);
  std::memcpy(pub.PublicExponent, blob.PublicExponent, 4);
  Bytes m(256, 0);
  // Byte 0 stays zero. A 2048-bit modulus has its top bit set, so such a value is sure to be below
  // it, and the round trip also shows that the leading zero survives.
  for (size_t i = 1; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i);
  ULONG len = 0;
  ASSERT_EQ(skf.ExtRSAPubKeyOperation(dev_, &pub, m.data(), 256, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 256u);
  Bytes c(256), back(256);
  ASSERT_EQ(skf.ExtRSAPubKeyOperation(dev_, &pub, m.data(), 256, c.data(), &len), SAR_OK);
  EXPECT_EQ(c, RefRsaPublic(pub, m));
  len = 256;
  ASSERT_EQ(skf.ExtRSAPriKeyOperation(dev_, &blob, c.data(), 256, back.data(), &len), SAR_OK);
  EXPECT_EQ(back, m);
  // These raw operations add no padding, so the input must be as long as the modulus; 255 bytes
  // are refused instead of being filled up.
  EXPECT_EQ(skf.ExtRSAPubKeyOperation(dev_, &pub, m.data(), 255, c.data(), &len), SAR_INDATALENERR);
  Bytes big(256, 0xFF);  // not below the modulus
  EXPECT_EQ(skf.ExtRSAPubKeyOperation(dev_, &pub, big.data(), 256, c.data(), &len), SAR_INDATAERR);

  // The generated 2048-bit pair signs in a container too.
  HCONTAINER cont = MakeContainer(app_, "RSA2048");
  RSAPUBLICKEYBLOB cpub;
  ASSERT_EQ(skf.GenRSAKeyPair(cont, 2048, &cpub), SAR_OK);
  Bytes hash(32, 0xAB), sig(256);
  len = 256;
  ASSERT_EQ(skf.RSASignData(cont, hash.data(), 32, sig.data(), &len), SAR_OK);
  EXPECT_EQ(skf.RSAVerify(dev_, &cpub, hash.data(), 32, sig.data(), 256), SAR_OK);
}

// The parameter picks the encoding of the private key before encryption: false for the blob, true
// for DER. The same checks must pass after either.
class ImportRsaTest : public KeyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ImportRsaTest, AWrappedRsaPairBecomesTheEncryptionKey) {
  HCONTAINER c = MakeContainer(app_, "RSA");
  RSAPUBLICKEYBLOB signPub;
  ASSERT_EQ(skf.GenRSAKeyPair(c, 1024, &signPub), SAR_OK);
  RsaPair pair = RefRsaGenerate(1024);
  Bytes session(16);
  for (int i = 0; i < 16; ++i) session[i] = static_cast<uint8_t>(0xC0 + i);
  // The private key as the library sends it (the blob, PKCS#5-padded) or as the standard names it (DER).
  Bytes plain = GetParam() ? pair.der : Bytes(reinterpret_cast<uint8_t*>(&pair.blob),
                                             reinterpret_cast<uint8_t*>(&pair.blob) + sizeof pair.blob);
  // The padding is 1 to 16 bytes, each holding the count. A plaintext already on a block boundary
  // gets a full block: length 32 gives 16 - 0 = 16, so the last byte can always be read as the
  // count.
  size_t pad = 16 - plain.size() % 16;
  plain.insert(plain.end(), pad, static_cast<uint8_t>(pad));
  Bytes enc = RefCipher(SGD_SM4_ECB, session, Bytes(), plain, true);
  // Two layers, as on the SM2 side: SM4 protects the private key, and the container's signature
  // public key protects the SM4 key in a type-2 block as long as the 128-byte modulus.
  Bytes wrapped = RefRsaPublic(signPub, Pkcs1Type2(session, 128));
  ASSERT_EQ(skf.ImportRSAKeyPair(c, SGD_SM4_ECB, wrapped.data(), 128, enc.data(), static_cast<ULONG>(enc.size())),
            SAR_OK);
  RSAPUBLICKEYBLOB encPub;
  ULONG len = sizeof encPub;
  ASSERT_EQ(skf.ExportPublicKey(c, FALSE, reinterpret_cast<BYTE*>(&encPub), &len), SAR_OK);
  // A 1024-bit modulus takes the right half of the 256-byte field, so the comparison starts at
  // offset 128.
  EXPECT_EQ(Bytes(encPub.Modulus + 128, encPub.Modulus + 256), pair.n);

  // An RSA-wrapped session key unwraps with the encryption key.
  Bytes key3(24);
  for (int i = 0; i < 24; ++i) key3[i] = static_cast<uint8_t>(i * 11 + 1);
  // Wrapped with the key just exported from the encryption slot, so success also ties that public
  // key to the imported private one.
  Bytes wrappedSession = RefRsaPublic(encPub, Pkcs1Type2(key3, 128));
  HANDLE h = nullptr;
  ASSERT_EQ(skf.ImportSessionKey(c, SGD_VENDOR_3DES_ECB, wrappedSession.data(), 128, &h), SAR_OK);
  // Without its leading zero bytes the wrapped value is the same number.
  Bytes shortened = RefRsaPublic(encPub, Pkcs1Type2(key3, 128));
  // Counts the leading zeros that may be dropped. If there are none, the full 128 bytes are
  // passed, which is the ordinary case.
  size_t zeros = 0;
  while (zeros < shortened.size() && shortened[zeros] == 0) ++zeros;
  HANDLE h2 = nullptr;
  EXPECT_EQ(skf.ImportSessionKey(c, SGD_VENDOR_3DES_ECB, shortened.data() + zeros,
                                 static_cast<ULONG>(shortened.size() - zeros), &h2),
            SAR_OK);
  Bytes tooLong(129, 1);
  EXPECT_EQ(skf.ImportSessionKey(c, SGD_VENDOR_3DES_ECB, tooLong.data(), 129, &h2), SAR_INDATALENERR);
  BLOCKCIPHERPARAM param;
  std::memset(&param, 0, sizeof param);
  ASSERT_EQ(skf.DecryptInit(h, param), SAR_OK);
  Bytes data(16, 0x5C), ct = RefCipher(SGD_VENDOR_3DES_ECB, key3, Bytes(), data, true), pt(16);
  len = 16;
  ASSERT_EQ(skf.Decrypt(h, ct.data(), 16, pt.data(), &len), SAR_OK);
  EXPECT_EQ(pt, data);
  // A key of the wrong length for the algorithm gives no sign of it: a replacement
  // key comes out, the same each time, which does not decrypt what its first 16
  // bytes encrypted.
  const Bytes key16(key3.begin(), key3.begin() + 16);
  // What an import that cut the 24-byte key down to 16 would be able to decrypt. Decrypting it
  // below must therefore not give the data back.
  const Bytes ct16 = RefCipher(SGD_SM4_ECB, key16, Bytes(), data, true);
  Bytes first;
  for (int round = 0; round < 2; ++round) {
    HANDLE r = nullptr;
    ASSERT_EQ(skf.ImportSessionKey(c, SGD_SM4_ECB, wrappedSession.data(), 128, &r), SAR_OK);
    ASSERT_EQ(skf.DecryptInit(r, param), SAR_OK);
    len = 16;
    ASSERT_EQ(skf.Decrypt(r, const_cast<BYTE*>(ct16.data()), 16, pt.data(), &len), SAR_OK);
    EXPECT_NE(pt, data);
    // Round 0 records the output and round 1 is compared with it. A replacement key drawn at
    // random for each import would differ here.
    if (round == 0) first = pt;
    EXPECT_EQ(pt, first);
    skf.CloseHandle(r);
  }
  // A damaged private key, or one wrapped in a malformed block, does not get in.
  Bytes badBlock = Pkcs1Type2(session, 128);
  // The second byte is the block type, changed from 2 to 1. The RSA operation still recovers this
  // block intact, so the format check alone can refuse it.
  badBlock[1] = 0x01;
  const Bytes badWrap = RefRsaPublic(signPub, badBlock);
  EXPECT_EQ(skf.ImportRSAKeyPair(c, SGD_SM4_ECB, const_cast<BYTE*>(badWrap.data()), 128, enc.data(),
                                 static_cast<ULONG>(enc.size())),
            SAR_INDATAERR);
  // The wrapped key is still good, so this failure lies in the inner layer: one changed bit
  // garbles the first 16-byte block of the private key. Where that is noticed depends on the
  // encoding, hence a check for any error.
  enc[3] ^= 0x40;
  EXPECT_NE(skf.ImportRSAKeyPair(c, SGD_SM4_ECB, wrapped.data(), 128, enc.data(), static_cast<ULONG>(enc.size())),
            SAR_OK);
}

INSTANTIATE_TEST_SUITE_P(Forms, ImportRsaTest, ::testing::Values(false, true));

// The key makes the session key itself and hands out a handle and a wrapped copy. The test owns
// the recipient's private key, opens the copy and encrypts with it; equal ciphertexts mean that
// the handle and the copy hold one key.
TEST_F(KeyTest, ExportedSessionKeysMatchTheirWrapping) {
  Sm2Pair pair = RefSm2Generate();
  ECCPUBLICKEYBLOB pub;
  HCONTAINER c = Sm2Container(pub);
  Bytes blob(164 + 16);
  HANDLE h = nullptr;
  ASSERT_EQ(skf.ECCExportSessionKey(c, SGD_SM4_ECB, &pair.pub, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), &h),
            SAR_OK);
  Bytes session(16);
  ULONG len = 16;
  ASSERT_EQ(skf.ExtECCDecrypt(dev_, &pair.priv, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), session.data(), &len),
            SAR_OK);
  BLOCKCIPHERPARAM param;
  std::memset(&param, 0, sizeof param);
  ASSERT_EQ(skf.EncryptInit(h, param), SAR_OK);
  Bytes data(16, 3), out(16);
  len = 16;
  ASSERT_EQ(skf.Encrypt(h, data.data(), 16, out.data(), &len), SAR_OK);
  EXPECT_EQ(out, Sm4Ecb(session.data(), data));
}

TEST_F(KeyTest, DigestsWithTwoCallSizesAndKnownValues) {
  HANDLE h = nullptr;
  // Without a public key and an id the hash is plain SM3, with no Z in front.
  ASSERT_EQ(skf.DigestInit(dev_, SGD_SM3, nullptr, nullptr, 0, &h), SAR_OK);
  BYTE abc[] = {'a', 'b', 'c'};
  ULONG len = 0;
  // Size queries leave the hash as it was.
  ASSERT_EQ(skf.Digest(h, abc, 3, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 32u);
  ASSERT_EQ(skf.Digest(h, abc, 3, nullptr, &len), SAR_OK);
  BYTE out[32];
  len = 31;
  // Had a size query or this refused call taken in its input, the result below would be the hash
  // of "abc" repeated and not the known value for a single one.
  EXPECT_EQ(skf.Digest(h, abc, 3, out, &len), SAR_BUFFER_TOO_SMALL);
  len = 32;
  ASSERT_EQ(skf.Digest(h, abc, 3, out, &len), SAR_OK);
  EXPECT_EQ(Hex(out, 32), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  ASSERT_EQ(skf.CloseHandle(h), SAR_OK);
  EXPECT_EQ(skf.CloseHandle(h), SAR_INVALIDHANDLEERR);

  struct {
    ULONG alg;
    const char* hex;
  } cases[] = {{SGD_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
               {SGD_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}};
  for (const auto& k : cases) {
    ASSERT_EQ(skf.DigestInit(dev_, k.alg, nullptr, nullptr, 0, &h), SAR_OK);
    // Split into 1 and 2 bytes, so the update calls must carry a partial block between them.
    ASSERT_EQ(skf.DigestUpdate(h, abc, 1), SAR_OK);
    ASSERT_EQ(skf.DigestUpdate(h, abc + 1, 2), SAR_OK);
    len = 0;
    // A size query on the final call must not finish the hash, since the next call still has to
    // produce the digest.
    ASSERT_EQ(skf.DigestFinal(h, nullptr, &len), SAR_OK);
    len = sizeof out;
    ASSERT_EQ(skf.DigestFinal(h, out, &len), SAR_OK);
    EXPECT_EQ(Hex(out, len), k.hex);
    skf.CloseHandle(h);
  }
  EXPECT_EQ(skf.DigestInit(dev_, 0x8003, nullptr, nullptr, 0, &h), SAR_NOTSUPPORTYETERR);
}

struct CipherCase {
  ULONG alg;
  size_t keyLen;
  // In bytes. A value of 1 stands for a stream cipher, for which the padding and whole-block
  // checks are skipped.
  size_t block;
  bool cbc;
};

class CipherTest : public KeyTest, public ::testing::WithParamInterface<CipherCase> {
 protected:
  // Zeroed first, so without CBC both the IV and its length are zero. With CBC the IV is F0 to FF
  // on each call, so every Init made from this starts the same chain as the reference. A padding
  // of 0 means none, 1 means the key pads.
  BLOCKCIPHERPARAM Param(ULONG padding) {
    BLOCKCIPHERPARAM p;
    std::memset(&p, 0, sizeof p);
    p.PaddingType = padding;
    if (GetParam().cbc) {
      for (int i = 0; i < 16; ++i) p.IV[i] = static_cast<BYTE>(0xF0 + i);
      p.IVLen = 16;
    }
    return p;
  }
};

TEST_P(CipherTest, MatchesTheReferenceInOneShotAndInParts) {
  const CipherCase& k = GetParam();
  Bytes key(k.keyLen);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 13 + 5);
  BLOCKCIPHERPARAM ivParam = Param(0);
  Bytes iv = k.cbc ? Bytes(ivParam.IV, ivParam.IV + 16) : Bytes();
  HANDLE h = nullptr;
  // The call takes no key length; the algorithm decides how many bytes are read, so the buffer
  // must have at least keyLen bytes.
  ASSERT_EQ(skf.SetSymmKey(dev_, key.data(), k.alg, &h), SAR_OK);
  Bytes data(48);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  Bytes expect = RefCipher(k.alg, key, iv, data, true);

  // One shot, in place, with a size query first.
  ASSERT_EQ(skf.EncryptInit(h, Param(0)), SAR_OK);
  Bytes buf = data;
  ULONG len = 0;
  ASSERT_EQ(skf.Encrypt(h, buf.data(), 48, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 48u);
  len = 47;
  // Besides refusing, this call must leave the operation open and the buffer untouched: the next
  // one encrypts the same buffer in place and has to match the reference.
  EXPECT_EQ(skf.Encrypt(h, buf.data(), 48, buf.data(), &len), SAR_BUFFER_TOO_SMALL);
  len = 48;
  ASSERT_EQ(skf.Encrypt(h, buf.data(), 48, buf.data(), &len), SAR_OK);
  EXPECT_EQ(buf, expect);
  // The operation ended with the one-shot call.
  EXPECT_EQ(skf.Encrypt(h, data.data(), 48, buf.data(), &len), SAR_NOTINITIALIZEERR);

  // In parts of uneven size.
  ASSERT_EQ(skf.EncryptInit(h, Param(0)), SAR_OK);
  Bytes parts;
  // Pieces of 5, 16 and 27 bytes make up the 48. With 16-byte blocks the running totals are 5, 21
  // and 48: no full block, then one with 5 bytes over, then three with none over, so both keeping
  // and completing a partial block are covered.
  for (size_t off : {0, 5, 21}) {
    size_t n = (off == 0 ? 5 : off == 5 ? 16 : 27);
    Bytes out(64);
    len = 64;
    ASSERT_EQ(skf.EncryptUpdate(h, data.data() + off, static_cast<ULONG>(n), out.data(), &len), SAR_OK);
    parts.insert(parts.end(), out.begin(), out.begin() + len);
  }
  Bytes tail(16);
  len = 16;
  ASSERT_EQ(skf.EncryptFinal(h, tail.data(), &len), SAR_OK);
  parts.insert(parts.end(), tail.begin(), tail.begin() + len);
  EXPECT_EQ(parts, expect);

  // Back again, and with padding in the driver.
  ASSERT_EQ(skf.DecryptInit(h, Param(0)), SAR_OK);
  Bytes plain(48);
  len = 48;
  ASSERT_EQ(skf.Decrypt(h, expect.data(), 48, plain.data(), &len), SAR_OK);
  EXPECT_EQ(plain, data);
  if (k.block > 1) {
    Bytes odd(data.begin(), data.begin() + 21);
    ASSERT_EQ(skf.EncryptInit(h, Param(0)), SAR_OK);
    // Without padding a one-shot length must be a whole number of blocks. Init is called again
    // afterwards, so nothing relies on the state this failure leaves.
    EXPECT_EQ(skf.Encrypt(h, odd.data(), 21, buf.data(), &len), SAR_INDATALENERR);
    ASSERT_EQ(skf.EncryptInit(h, Param(1)), SAR_OK);
    len = 0;
    ASSERT_EQ(skf.Encrypt(h, odd.data(), 21, nullptr, &len), SAR_OK);
    // Rounds up to the next whole block: 21 bytes become (21 / 16 + 1) * 16 = 32, or (21 / 8 + 1)
    // * 8 = 24. The padding is then 11 bytes of value 11, or 3 of value 3.
    size_t padded = (21 / k.block + 1) * k.block;
    EXPECT_EQ(len, padded);
    Bytes ct(padded);
    ASSERT_EQ(skf.Encrypt(h, odd.data(), 21, ct.data(), &len), SAR_OK);
    Bytes padIn = odd;
    padIn.insert(padIn.end(), padded - 21, static_cast<uint8_t>(padded - 21));
    EXPECT_EQ(ct, RefCipher(k.alg, key, iv, padIn, true));
    ASSERT_EQ(skf.DecryptInit(h, Param(1)), SAR_OK);
    Bytes back(padded);
    len = static_cast<ULONG>(back.size());
    ASSERT_EQ(skf.Decrypt(h, ct.data(), static_cast<ULONG>(ct.size()), back.data(), &len), SAR_OK);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + len), odd);
    // Streaming decryption holds the last block back for the padding.
    ASSERT_EQ(skf.DecryptInit(h, Param(1)), SAR_OK);
    Bytes got(padded);
    len = static_cast<ULONG>(got.size());
    ASSERT_EQ(skf.DecryptUpdate(h, ct.data(), static_cast<ULONG>(ct.size()), got.data(), &len), SAR_OK);
    // The update cannot know whether more data follows, so it returns 32 - 16 or 24 - 8, 16 bytes
    // either way. The final call then strips the padding and yields the remaining 5.
    EXPECT_EQ(len, padded - k.block);
    ULONG first = len, rest = k.block;
    ASSERT_EQ(skf.DecryptFinal(h, got.data() + first, &rest), SAR_OK);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + first + rest), odd);
    // A damaged last block has no valid padding.
    ct.back() ^= 0x55;
    // The changed last byte garbles the whole last block on decryption. Key, IV and data are
    // fixed, so the outcome is the same in each run and does not hang on chance.
    ASSERT_EQ(skf.DecryptInit(h, Param(1)), SAR_OK);
    len = static_cast<ULONG>(back.size());
    EXPECT_EQ(skf.Decrypt(h, ct.data(), static_cast<ULONG>(ct.size()), back.data(), &len), SAR_DECRYPTPADERR);
  }
  skf.CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Algs, CipherTest,
                         ::testing::Values(CipherCase{SGD_SM4_ECB, 16, 16, false}, CipherCase{SGD_SM4_CBC, 16, 16, true},
                                           CipherCase{SGD_SM1_ECB, 16, 16, false},
                                           CipherCase{SGD_SSF33_CBC, 16, 16, true},
                                           CipherCase{SGD_VENDOR_3DES_ECB, 24, 8, false},
                                           CipherCase{SGD_VENDOR_RC4, 16, 1, false}));

// SM4 runs on the library's wide kernels from a few blocks up: long one-shot and
// streamed runs, both ways, equal libgcrypt's on random lengths and keys.
TEST_F(KeyTest, LongSm4RunsMatchTheReference) {
  uint32_t x = 0x9E3779B9u;
  // A xorshift step never takes a nonzero state to zero, so the fixed seed gives a long repeatable
  // sequence. A failing length is printed with the algorithm and comes back in the next run.
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (ULONG alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
    for (int round = 0; round < 6; ++round) {
      // From 1 to 5000 whole blocks, 16 to 80000 bytes, so no padding is needed and both short and
      // long runs occur.
      const size_t n = 16 * (1 + next() % 5000);
      Bytes key(16), data(n);
      for (auto& b : key) b = static_cast<uint8_t>(next());
      for (auto& b : data) b = static_cast<uint8_t>(next());
      BLOCKCIPHERPARAM p;
      std::memset(&p, 0, sizeof p);
      if (alg == SGD_SM4_CBC) {
        p.IVLen = 16;
        for (int i = 0; i < 16; ++i) p.IV[i] = static_cast<BYTE>(next());
      }
      const Bytes iv = alg == SGD_SM4_CBC ? Bytes(p.IV, p.IV + 16) : Bytes();
      const Bytes expect = RefCipher(alg, key, iv, data, true);
      HANDLE h = nullptr;
      ASSERT_EQ(skf.SetSymmKey(dev_, key.data(), alg, &h), SAR_OK);
      Bytes buf = data;
      ULONG len = static_cast<ULONG>(n);
      ASSERT_EQ(skf.EncryptInit(h, p), SAR_OK);
      ASSERT_EQ(skf.Encrypt(h, buf.data(), len, buf.data(), &len), SAR_OK);
      EXPECT_EQ(buf, expect) << alg << ", " << n;
      // Decrypted in two streamed parts, the chaining value carried between them.
      ASSERT_EQ(skf.DecryptInit(h, p), SAR_OK);
      Bytes back(n);
      // Mostly not on a block boundary: 160 bytes split at 53, which is three blocks and 5 bytes
      // over. The second part therefore begins in the middle of a block as well as in the middle
      // of the chain.
      const size_t first = n / 3;
      ULONG a = static_cast<ULONG>(n), b = 0;
      ASSERT_EQ(skf.DecryptUpdate(h, buf.data(), static_cast<ULONG>(first), back.data(), &a), SAR_OK);
      // Each call reports how much it wrote, and that sets both the next offset and the room left.
      // Offsets taken from the input lengths would be wrong, since the first call cannot return
      // its partial block.
      b = static_cast<ULONG>(n - a);
      ASSERT_EQ(skf.DecryptUpdate(h, buf.data() + first, static_cast<ULONG>(n - first), back.data() + a, &b), SAR_OK);
      ULONG c = static_cast<ULONG>(n - a - b);
      ASSERT_EQ(skf.DecryptFinal(h, back.data() + a + b, &c), SAR_OK);
      EXPECT_EQ(a + b + c, n);
      EXPECT_EQ(back, data) << alg << ", " << n;
      skf.CloseHandle(h);
    }
  }
}

TEST_F(KeyTest, CipherMisuseGivesErrors) {
  HANDLE h = nullptr;
  BYTE key[32] = {1};
  EXPECT_EQ(skf.SetSymmKey(dev_, key, 0x00000404, &h), SAR_NOTSUPPORTYETERR);  // SM4 CFB
  EXPECT_EQ(skf.SetSymmKey(dev_, key, 0x7777, &h), SAR_NOTSUPPORTYETERR);
  ASSERT_EQ(skf.SetSymmKey(dev_, key, SGD_SM4_CBC, &h), SAR_OK);
  BLOCKCIPHERPARAM p;
  std::memset(&p, 0, sizeof p);
  EXPECT_EQ(skf.EncryptInit(h, p), SAR_INVALIDPARAMERR);  // CBC without its IV
  // The IV is now right, so the next refusal can come only from the padding type.
  p.IVLen = 16;
  p.PaddingType = 2;
  EXPECT_EQ(skf.EncryptInit(h, p), SAR_INVALIDPARAMERR);
  BYTE data[16] = {}, out[16];
  ULONG len = 16;
  // Two failed Inits must not leave a cipher operation open.
  EXPECT_EQ(skf.Encrypt(h, data, 16, out, &len), SAR_NOTINITIALIZEERR);
  p.PaddingType = 0;
  ASSERT_EQ(skf.DecryptInit(h, p), SAR_OK);
  // An open decryption does not serve for encryption. The next line gets a length error and not a
  // missing Init, so this wrong call has left the decryption open.
  EXPECT_EQ(skf.Encrypt(h, data, 16, out, &len), SAR_NOTINITIALIZEERR);
  EXPECT_EQ(skf.Decrypt(h, data, 15, out, &len), SAR_INDATALENERR);
  ASSERT_EQ(skf.CloseHandle(h), SAR_OK);
  EXPECT_EQ(skf.Decrypt(h, data, 16, out, &len), SAR_INVALIDHANDLEERR);
}

TEST_F(KeyTest, MacIsTheLastCbcBlock) {
  Bytes key(16, 0x2F);
  HANDLE h = nullptr;
  ASSERT_EQ(skf.SetSymmKey(dev_, key.data(), SGD_SM4_MAC, &h), SAR_OK);
  BLOCKCIPHERPARAM p;
  std::memset(&p, 0, sizeof p);
  p.IVLen = 16;
  HANDLE mac = nullptr;
  // MacInit gives a handle of its own and leaves the key handle usable: h starts a second MAC
  // further down, after the first one is closed.
  ASSERT_EQ(skf.MacInit(h, &p, &mac), SAR_OK);
  Bytes data(48, 0x77), out(16);
  ULONG len = 0;
  ASSERT_EQ(skf.Mac(mac, data.data(), 48, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 16u);
  len = 16;
  ASSERT_EQ(skf.Mac(mac, data.data(), 48, out.data(), &len), SAR_OK);
  // The MAC parameters carry a zero IV, so the reference runs CBC from 16 zero bytes and its last
  // block is the expected value.
  Bytes cbc = RefCipher(SGD_SM4_CBC, key, Bytes(16, 0), data, true);
  EXPECT_EQ(out, Bytes(cbc.end() - 16, cbc.end()));
  skf.CloseHandle(mac);
  ASSERT_EQ(skf.MacInit(h, &p, &mac), SAR_OK);
  // 20 bytes are one block and 4 bytes, so the second update has to complete the partial block
  // before it goes on.
  ASSERT_EQ(skf.MacUpdate(mac, data.data(), 20), SAR_OK);
  ASSERT_EQ(skf.MacUpdate(mac, data.data() + 20, 28), SAR_OK);
  len = 16;
  ASSERT_EQ(skf.MacFinal(mac, out.data(), &len), SAR_OK);
  EXPECT_EQ(out, Bytes(cbc.end() - 16, cbc.end()));
}

TEST_F(KeyTest, EightThreadsSignAtOnceOnOneKey) {
  ECCPUBLICKEYBLOB pub;
  HCONTAINER c = Sm2Container(pub);
  RSAPUBLICKEYBLOB rpub;
  HCONTAINER r = MakeContainer(app_, "RSA");
  ASSERT_EQ(skf.GenRSAKeyPair(r, 1024, &rpub), SAR_OK);
  // The threads count failures instead of asserting: a fatal assertion would leave just the lambda
  // it stands in. The counters are read after the joins.
  std::atomic<int> failures{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        BYTE e[32];
        // The digest depends on thread and round, so a signature made from another thread's input
        // or half-mixed state does not verify against it.
        for (int j = 0; j < 32; ++j) e[j] = static_cast<BYTE>(t * 31 + i * 7 + j);
        ECCSIGNATUREBLOB sig;
        if (skf.ECCSignData(c, e, 32, &sig) != SAR_OK || !RefSm2Verify(pub, e, sig)) ++failures;
        // Each thread also opens its own handle now and then.
        if (i % 5 == 0) {
          HCONTAINER mine = nullptr;
          if (skf.OpenContainer(app_, S("SM2"), &mine) != SAR_OK) ++failures;
          if (skf.ECCSignData(mine, e, 32, &sig) != SAR_OK) ++failures;
          skf.CloseContainer(mine);
          BYTE rs[128];
          ULONG len = sizeof rs;
          if (skf.RSASignData(r, e, 32, rs, &len) != SAR_OK ||
              skf.RSAVerify(dev_, &rpub, e, 32, rs, len) != SAR_OK)
            ++failures;
        }
        ++done;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads times 25 rounds. It shows that each thread ran to its end, since a missing round
  // would not count as a failure.
  EXPECT_EQ(done.load(), 200);
}

// Signers, readers, a writer, a thread that logs out and in again and one that
// closes the handle the signers share, all at once on one key: every answer is a
// right one or the refusal of the moment (logged out, handle gone), a read never
// sees half a write, and nothing breaks (the thread sanitizer run of this suite
// checks the locks).
TEST_F(KeyTest, ReadersSignersAndWritersAtOnceOnOneKey) {
  ECCPUBLICKEYBLOB pub;
  HCONTAINER c = Sm2Container(pub);
  constexpr ULONG kFileSize = 16;
  ASSERT_EQ(skf.CreateFile(app_, S("f"), kFileSize, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  // The two differ in length and in fill byte, so a read mixing an old and a new certificate
  // equals neither. The first is stored before the threads start, so readers find one from the
  // beginning.
  const Bytes certs[2] = {Bytes(300, 0xA1), Bytes(500, 0xB2)};
  ASSERT_EQ(skf.ImportCertificate(c, TRUE, const_cast<BYTE*>(certs[0].data()), 300), SAR_OK);
  HCONTAINER shared = nullptr;
  ASSERT_EQ(skf.OpenContainer(app_, S("SM2"), &shared), SAR_OK);

  std::atomic<int> signedOk{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> loginsDone{false};
  std::mutex mu;
  std::set<std::string> wrong;  // the checks that failed
  // Called from many threads, so the set is guarded by the mutex. The set keeps one entry per
  // label, and a check that fails thousands of times is reported once.
  auto check = [&](bool ok, const char* what) {
    if (ok) return;
    std::lock_guard<std::mutex> lk(mu);
    wrong.insert(what);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Past the logins too, so that some signatures come after the last one
      // whatever the scheduling: all 30 may fall in the windows where the key
      // is logged out.
      for (int i = 0; i < 30 || !loginsDone; ++i) {
        BYTE e[32];
        for (int j = 0; j < 32; ++j) e[j] = static_cast<BYTE>(t * 17 + i * 5 + j);
        ECCSIGNATUREBLOB sig;
        ULONG rv = skf.ECCSignData(c, e, 32, &sig);
        check(rv == SAR_USER_NOT_LOGGED_IN || (rv == SAR_OK && RefSm2Verify(pub, e, sig)), "sign");
        if (rv == SAR_OK) ++signedOk;
        rv = skf.ECCSignData(shared, e, 32, &sig);
        // This handle is closed while the signers run, so an invalid handle is a proper answer
        // here, though not for c above.
        check(rv == SAR_USER_NOT_LOGGED_IN || rv == SAR_INVALIDHANDLEERR || (rv == SAR_OK && RefSm2Verify(pub, e, sig)),
              "sign through the shared handle");
        HCONTAINER mine = nullptr;
        // Opening and reading the type need no PIN, so they have to succeed during the logged-out
        // spells too.
        check(skf.OpenContainer(app_, S("SM2"), &mine) == SAR_OK, "open");
        ULONG type = 0;
        check(skf.GetContainerType(mine, &type) == SAR_OK && type == 2, "type");
        skf.CloseContainer(mine);
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        ECCPUBLICKEYBLOB got;
        ULONG len = sizeof got;
        check(skf.ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&got), &len) == SAR_OK &&
                  std::memcmp(&got, &pub, sizeof pub) == 0,
              "public key");
        BYTE cert[600];
        len = sizeof cert;
        check(skf.ExportCertificate(c, TRUE, cert, &len) == SAR_OK &&
                  (Bytes(cert, cert + len) == certs[0] || Bytes(cert, cert + len) == certs[1]),
              "certificate");
        BYTE data[kFileSize];
        len = kFileSize;
        // Each write fills the file with a single byte value, so any complete state is 16 equal
        // bytes and a half-finished write shows as two values. The contents before the first write
        // must be uniform as well.
        check(skf.ReadFile(app_, S("f"), 0, kFileSize, data, &len) == SAR_OK && len == kFileSize &&
                  Bytes(data, data + len) == Bytes(kFileSize, data[0]),
              "file");
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 1; !stop; ++i) {
      // The value wraps after 255, which does no harm as the readers check that the bytes are
      // equal and not which value they have.
      Bytes v(kFileSize, static_cast<uint8_t>(i));
      ULONG rv = skf.WriteFile(app_, S("f"), 0, v.data(), kFileSize);
      check(rv == SAR_OK || rv == SAR_USER_NOT_LOGGED_IN, "write");
      const Bytes& cert = certs[i % 2];
      rv = skf.ImportCertificate(c, TRUE, const_cast<BYTE*>(cert.data()), static_cast<ULONG>(cert.size()));
      check(rv == SAR_OK || rv == SAR_USER_NOT_LOGGED_IN, "import");
    }
  });
  threads.emplace_back([&] {
    ULONG retry = 0;
    for (int i = 0; i < 3; ++i) {
      check(skf.ClearSecureState(app_) == SAR_OK, "log out");
      check(skf.VerifyPIN(app_, USER_TYPE, S(kUserPin), &retry) == SAR_OK, "log in");
    }
    // Closed after the three rounds of logging out and in, and before loginsDone is set, so the
    // signers are still running and meet the closed handle.
    check(skf.CloseContainer(shared) == SAR_OK, "close the shared handle");
    loginsDone = true;
  });
  // The first four threads are the signers, which end by themselves once the login thread is done.
  // Setting stop before they finish would end the readers and the writer early and leave the
  // signers without competition.
  for (size_t i = 0; i < 4; ++i) threads[i].join();
  stop = true;
  for (size_t i = 4; i < threads.size(); ++i) threads[i].join();
  // All threads are joined by now, so the set is read without the lock.
  for (const std::string& w : wrong) ADD_FAILURE() << w;
  EXPECT_GT(signedOk.load(), 0);
  // Logged in again at the end: the key signs as before.
  BYTE e[32] = {1};
  ECCSIGNATUREBLOB sig;
  // Closing the shared handle must not have touched c, a separate handle to the same container.
  ASSERT_EQ(skf.ECCSignData(c, e, 32, &sig), SAR_OK);
  EXPECT_TRUE(RefSm2Verify(pub, e, sig));
}

}  // namespace
}  // namespace skt
