// Key pairs: generation, import, signing, verification, encryption and session keys.
#define SKF_DECLARE_FUNCTIONS
#include <cstdio>
#include <cstring>

#include "common/der.h"
#include "keys.h"
#include "token.h"
#include "vmsoftkey.h"

using namespace vmsk;

namespace {

// ORs the bytes together without an early exit, so the time taken depends on n and not on the
// contents, which matters where a private key field is tested. With n = 0 the answer is true.
bool AllZero(const uint8_t* p, size_t n) {
  uint8_t acc = 0;
  for (size_t i = 0; i < n; ++i) acc |= p[i];
  return acc == 0;
}

// The lock is held just for this read, so the answer is a snapshot. The calling thread must not
// already hold t.mu: std::shared_mutex is not recursive, and a second lock from the same thread is
// undefined behaviour.
bool HasSm2(Token& t) {
  std::shared_lock<std::shared_mutex> lk(t.mu);
  return (t.st.asymCap & VMSOFTTOGM_ASYM_SM2) != 0;
}
// The locking rule of HasSm2 applies here too: SKF_GenRSAKeyPair asks before it takes its own
// exclusive lock, and moving the question inside that block would lock t.mu twice on one thread.
bool HasRsa(Token& t) {
  std::shared_lock<std::shared_mutex> lk(t.mu);
  return (t.st.asymCap & VMSOFTTOGM_ASYM_RSA) != 0;
}

// Each 32-byte number is right-aligned in its field: bytes 0 to 31 stay zero and the value fills
// bytes 32 to 63, the layout GetSignature expects. The blob is finished in a local first, so the
// caller's memory gets it in one copy.
void PutSignature(const uint8_t r[32], const uint8_t s[32], ECCSIGNATUREBLOB* sig) {
  ECCSIGNATUREBLOB out;
  std::memset(&out, 0, sizeof out);
  std::memcpy(out.r + 32, r, 32);
  std::memcpy(out.s + 32, s, 32);
  std::memcpy(sig, &out, sizeof out);
}

// r and s of a signature blob; false when a value does not fit 256 bits.
bool GetSignature(const ECCSIGNATUREBLOB* sig, uint8_t r[32], uint8_t s[32]) {
  // The upper halves must be zero, because dropping nonzero bytes there would verify a different
  // number from the one supplied.
  if (!AllZero(sig->r, 32) || !AllZero(sig->s, 32)) return false;
  std::memcpy(r, sig->r + 32, 32);
  std::memcpy(s, sig->s + 32, 32);
  return true;
}

// The private key of an ECCPRIVATEKEYBLOB.
bool Sm2PrivateFromBlob(const ECCPRIVATEKEYBLOB* blob, uint8_t d[32]) {
  // Only the form is tested here: the stated length and the empty upper half. Whether d makes a
  // usable key is left to PrivateKey::FromSm2, whose null result the callers report as a bad
  // parameter. The callers also wipe the copy placed in d.
  if (blob->BitLen != 256 || !AllZero(blob->PrivateKey, 32)) return false;
  std::memcpy(d, blob->PrivateKey + 32, 32);
  return true;
}

// Writes C1, C3 and C2 into a caller's ECCCIPHERBLOB (room for 164 + n bytes).
ULONG Sm2EncryptToBlob(const Sm2Point& pub, const uint8_t* msg, size_t n, ECCCIPHERBLOB* out) {
  // All three parts are produced in locals, so a failed encryption leaves the caller's blob
  // untouched.
  Sm2Point c1;
  uint8_t c3[32];
  Bytes c2(n);
  if (!Sm2Encrypt(pub, msg, n, c1, c3, c2.data())) return SAR_FAIL;
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  // Clearing the header gives the zero upper halves of both coordinates. X then lands in bytes 32
  // to 63, Y in 96 to 127, the hash in 128 to 159, the length in 160 to 163, and the ciphertext
  // follows from 164. A 16-byte session key therefore takes 180 bytes.
  std::memset(o, 0, ECCCIPHERBLOB_HEADER_LEN);
  std::memcpy(o + 32, c1.x, 32);
  std::memcpy(o + 96, c1.y, 32);
  std::memcpy(o + 128, c3, 32);
  ULONG len = static_cast<ULONG>(n);
  std::memcpy(o + 160, &len, 4);
  std::memcpy(o + ECCCIPHERBLOB_HEADER_LEN, c2.data(), n);
  return SAR_OK;
}

// Reads C1 and C3 of a cipher blob; the caller checks CipherLen.
bool Sm2CipherHeader(const ECCCIPHERBLOB* blob, Sm2Point& c1, uint8_t c3[32]) {
  // A coordinate wider than 256 bits is refused instead of cut. C2 is left to the callers because
  // its place differs: behind the header in a plain cipher blob, in the Cipher array of an
  // enveloped key.
  if (!AllZero(blob->XCoordinate, 32) || !AllZero(blob->YCoordinate, 32)) return false;
  std::memcpy(c1.x, blob->XCoordinate + 32, 32);
  std::memcpy(c1.y, blob->YCoordinate + 32, 32);
  std::memcpy(c3, blob->HASH, 32);
  return true;
}

// Copied bytewise from offset 160, since the blob may be a cast of a raw byte buffer with no
// particular alignment, as in SKF_ImportSessionKey. The whole header must be present, and the
// value is whatever the sender wrote, so callers bound it before sizing or reading anything by it.
uint32_t CipherLenOf(const ECCCIPHERBLOB* blob) {
  uint32_t n;
  std::memcpy(&n, reinterpret_cast<const uint8_t*>(blob) + 160, 4);
  return n;
}

// A symmetric algorithm as used to wrap keys (ECB or the stream cipher).
ULONG WrapAlg(ULONG id, SymAlg& alg) {
  // CBC is refused because it needs an IV, and neither import routine that calls this takes one
  // in.
  if (!LookupSymAlg(id, alg) || alg.cbc) return SAR_NOTSUPPORTYETERR;
  return SAR_OK;
}

// Works in place: the ciphertext in `data` is overwritten by the plaintext. Callers size `key` to
// alg.keyLen and settle the data length beforehand; the RSA import tests for whole blocks, the SM2
// import passes 32 or 64 bytes.
bool SymDecrypt(const SymAlg& alg, const SecBytes& key, uint8_t* data, size_t n) {
  CipherRun run;
  return run.Start(alg, key.data(), nullptr) && run.Decrypt(data, n);
}

// PKCS#5 padding removal over `block`; false when absent or malformed.
bool StripPkcs5(SecBytes& v, size_t block) {
  // A block size below 2 means a stream cipher, for which there is no padding to remove.
  if (v.empty() || block < 2) return false;
  size_t p = v.back();
  if (p == 0 || p > block || p > v.size()) return false;
  // Every padding byte must equal the count. With 16-byte blocks, an ending of 04 04 04 04 removes
  // four bytes, while 03 04 fails and leaves `v` as it was. A vector that is nothing but padding
  // becomes empty, which SKF_ImportRSAKeyPair relies on.
  for (size_t i = v.size() - p; i < v.size(); ++i)
    if (v[i] != p) return false;
  v.resize(v.size() - p);
  return true;
}

// ---- PKCS#1 RSAPrivateKey ----------------------------------------------------------------------

// Fills an RSAPRIVATEKEYBLOB from DER; the length of the RSAPrivateKey element
// (whatever follows it is not read) is returned in `used`.
bool RsaBlobFromDer(const uint8_t* p, size_t n, RSAPRIVATEKEYBLOB& blob, size_t& used) {
  der::Reader in(p, n), whole, seq;
  // `whole` keeps the tag and length bytes, so its size is the distance to whatever follows the
  // key. The contents are then read through the copy `outer`, which leaves that size intact.
  if (!in.ReadElement(der::kSequence, &whole)) return false;
  used = whole.size();
  der::Reader outer = whole;
  if (!outer.Read(der::kSequence, &seq)) return false;
  der::Reader v[9];
  for (int i = 0; i < 9; ++i)
    if (!seq.ReadUnsigned(&v[i])) return false;
  // Version 0 is the two-prime form with exactly nine integers. A multi-prime key has another
  // version and a further member, and fails here on both counts.
  if (!seq.empty() || v[0].size() != 1 || v[0].data()[0] != 0) return false;
  size_t k = v[1].size();
  // Accepts 512 to 2048 bits. The upper limit keeps the modulus within its 256-byte field, and an
  // even length makes h exactly half of it. The narrower choice of sizes is made later by
  // ValidRsaBits.
  if (k < 64 || k > 256 || k % 2) return false;
  size_t h = k / 2;
  // `room` is the width of the blob field and sets the alignment; `valueRoom` is the longest value
  // allowed for this key size. For 1024 bits k is 128 and h is 64, so a prime may take 64 bytes
  // although its field holds 128.
  struct {
    int idx;
    uint8_t* field;
    size_t room, valueRoom;
  } map[] = {{1, blob.Modulus, 256, k},         {2, blob.PublicExponent, 4, 4},   {3, blob.PrivateExponent, 256, k},
             {4, blob.Prime1, 128, h},          {5, blob.Prime2, 128, h},         {6, blob.Prime1Exponent, 128, h},
             {7, blob.Prime2Exponent, 128, h},  {8, blob.Coefficient, 128, h}};
  // Zeroed before the copies, as they fill just the tail of each field and the bytes in front must
  // read as leading zeros.
  std::memset(&blob, 0, sizeof blob);
  blob.AlgID = SGD_RSA;
  blob.BitLen = static_cast<ULONG>(k * 8);
  for (auto& m : map) {
    if (v[m.idx].size() > m.valueRoom) return false;
    // Right-aligns the big-endian value: a 128-byte modulus starts at offset 128 of its 256-byte
    // field, and the exponent 01 00 01 becomes 00 01 00 01.
    std::memcpy(m.field + m.room - v[m.idx].size(), v[m.idx].data(), v[m.idx].size());
  }
  return true;
}

// The key of a container slot, opened for use (user PIN verified). A key opened
// before is found under the shared lock: signers on one key do not wait in turn.
ULONG UseKey(const HandleObject& h, bool sign, ULONG alg, std::shared_ptr<const PrivateKey>& key) {
  Token& t = *h.token;
  {
    // The inner block ends the shared lock before the exclusive one is taken, since a shared_mutex
    // cannot be upgraded and waiting for exclusive access while sharing it would block forever.
    std::shared_lock<std::shared_mutex> lk(t.mu);
    ULONG rv = FindOpenedKey(t, h.appUid, h.containerUid, sign, alg, key);
    // SAR_OK with a null key means that the checks passed but the key has not been opened yet;
    // that case alone goes on to the exclusive lock.
    if (rv != SAR_OK || key) return rv;
  }
  Exclusive lk(t.mu);
  // Another thread may have opened, replaced or removed the key between the two locks, so nothing
  // found above is carried over. The shared_ptr handed back keeps the key object alive after the
  // lock is gone, which lets callers compute with it unlocked.
  return OpenPrivateKey(t, h.appUid, h.containerUid, sign, alg, key);
}

// Seals the private key and writes the pair into the container's slot, under the
// key's lock (StoreKeyPair takes the store lock).
ULONG PutKeyPair(const HandleObject& h, bool sign, ULONG alg, const void* pub, size_t pubLen, const SecBytes& priv) {
  // Callers must not hold the token's lock. They have the pair complete by the time they come
  // here, so slow key generation stays outside the exclusive section.
  Exclusive lk(h.token->mu);
  return StoreKeyPair(*h.token, h.appUid, h.containerUid, sign, alg, static_cast<const uint8_t*>(pub), pubLen, priv);
}

}  // namespace

// ---- SM2 --------------------------------------------------------------------------------------

ULONG SKFAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
  // The body takes the token's lock itself, first in HasSm2 and later in PutKeyPair, so it has to
  // be entered with none held.
  return OnHandle<Hold::kNone>("SKF_GenECCKeyPair", hContainer, Kind::Container, [&](Held& h) -> ULONG {
    if (!pBlob) return SAR_INVALIDPARAMERR;
    if (ulAlgId != SGD_SM2_1 || !HasSm2(h.t)) return SAR_NOTSUPPORTYETERR;
    SecBytes d;
    Sm2Point pub;
    if (!Sm2Generate(d, pub)) return SAR_FAIL;
    ECCPUBLICKEYBLOB blob;
    Sm2PointToBlob(pub, blob);
    // Generated pairs go into the signature slot (sign = true); the encryption slot is filled by
    // SKF_ImportECCKeyPair. The public key reaches the caller only once the pair is stored, so a
    // failed write does not hand out a key the container lacks.
    ULONG rv = PutKeyPair(*h, true, SGD_SM2_1, &blob, sizeof blob, d);
    if (rv != SAR_OK) return rv;
    std::memcpy(pBlob, &blob, sizeof blob);
    return SAR_OK;
  });
}

// Signs a ready 32-byte digest as it stands; no hashing happens here. The key comes through
// UseKey, so the user PIN must have been verified, and the signature itself is computed with no
// lock held.
ULONG SKFAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature) {
  return OnHandle<Hold::kNone>("SKF_ECCSignData", hContainer, Kind::Container, [&](Held& h) -> ULONG {
    if (!pbData || !pSignature) return SAR_INVALIDPARAMERR;
    if (ulDataLen != 32) return SAR_INDATALENERR;
    std::shared_ptr<const PrivateKey> key;
    ULONG rv = UseKey(*h, true, SGD_SM2_1, key);
    if (rv != SAR_OK) return rv;
    uint8_t r[32], s[32];
    if (!key->Sm2Sign(pbData, r, s)) return SAR_FAIL;
    PutSignature(r, s, pSignature);
    return SAR_OK;
  });
}

namespace {

// Common body of both exported verify calls, which differ only in the name they pass. The public
// key is the caller's, so no container or PIN is involved. A bad key is a parameter error, while a
// malformed signature gets the same answer as one that does not match.
ULONG VerifyEcc(const char* name, DEVHANDLE hDev, ECCPUBLICKEYBLOB* pPub, BYTE* pbData, ULONG ulDataLen,
                ECCSIGNATUREBLOB* pSignature) {
  return OnHandle<Hold::kNone>(name, hDev, Kind::Device, [&](Held& d) -> ULONG {
    if (!pPub || !pbData || !pSignature) return SAR_INVALIDPARAMERR;
    if (ulDataLen != 32) return SAR_INDATALENERR;
    if (!HasSm2(d.t)) return SAR_NOTSUPPORTYETERR;
    Sm2Point pub;
    if (!Sm2PointFromBlob(*pPub, pub) || !Sm2IsOnCurve(pub)) return SAR_INVALIDPARAMERR;
    uint8_t r[32], s[32];
    if (!GetSignature(pSignature, r, s)) return SAR_HASHNOTEQUALERR;
    return Sm2Verify(pub, pbData, r, s) ? SAR_OK : SAR_HASHNOTEQUALERR;
  });
}

}  // namespace

ULONG SKFAPI SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                           ECCSIGNATUREBLOB* pSignature) {
  return VerifyEcc("SKF_ECCVerify", hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature);
}

ULONG SKFAPI SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                              ECCSIGNATUREBLOB* pSignature) {
  return VerifyEcc("SKF_ExtECCVerify", hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature);
}

// The private key comes from the caller and lives for this call only; no container is touched and
// nothing is stored.
ULONG SKFAPI SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData, ULONG ulDataLen,
                            ECCSIGNATUREBLOB* pSignature) {
  return OnHandle<Hold::kNone>("SKF_ExtECCSign", hDev, Kind::Device, [&](Held& d) -> ULONG {
    if (!pECCPriKeyBlob || !pbData || !pSignature) return SAR_INVALIDPARAMERR;
    if (ulDataLen != 32) return SAR_INDATALENERR;
    if (!HasSm2(d.t)) return SAR_NOTSUPPORTYETERR;
    uint8_t k[32];
    if (!Sm2PrivateFromBlob(pECCPriKeyBlob, k)) return SAR_INVALIDPARAMERR;
    std::shared_ptr<PrivateKey> key = PrivateKey::FromSm2(k);
    // Wiped ahead of the null check so that the failing path clears the bytes too. The key object
    // is used after this, so it has to work from its own copy.
    Wipe(k, sizeof k);
    if (!key) return SAR_INVALIDPARAMERR;
    uint8_t r[32], s[32];
    if (!key->Sm2Sign(pbData, r, s)) return SAR_FAIL;
    PutSignature(r, s, pSignature);
    return SAR_OK;
  });
}

// There is no output length parameter and no size query: the caller must provide the 164-byte
// header plus ulPlainTextLen bytes.
ULONG SKFAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                               ULONG ulPlainTextLen, ECCCIPHERBLOB* pCipherText) {
  return OnHandle<Hold::kNone>("SKF_ExtECCEncrypt", hDev, Kind::Device, [&](Held& d) -> ULONG {
    if (!pECCPubKeyBlob || !pbPlainText || !pCipherText) return SAR_INVALIDPARAMERR;
    if (ulPlainTextLen == 0 || ulPlainTextLen > kMaxEccCipher) return SAR_INDATALENERR;
    if (!HasSm2(d.t)) return SAR_NOTSUPPORTYETERR;
    Sm2Point pub;
    if (!Sm2PointFromBlob(*pECCPubKeyBlob, pub) || !Sm2IsOnCurve(pub)) return SAR_INVALIDPARAMERR;
    return Sm2EncryptToBlob(pub, pbPlainText, ulPlainTextLen, pCipherText);
  });
}

ULONG SKFAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, ECCCIPHERBLOB* pCipherText,
                               BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  return OnHandle<Hold::kNone>("SKF_ExtECCDecrypt", hDev, Kind::Device, [&](Held& d) -> ULONG {
    if (!pECCPriKeyBlob || !pCipherText || !pulPlainTextLen) return SAR_INVALIDPARAMERR;
    if (!HasSm2(d.t)) return SAR_NOTSUPPORTYETERR;
    uint32_t n = CipherLenOf(pCipherText);
    if (n == 0 || n > kMaxEccCipher) return SAR_INDATALENERR;
    // The size is answered before the private key is looked at, so a size query succeeds even with
    // a key that would later be refused.
    if (!pbPlainText) {
      *pulPlainTextLen = n;
      return SAR_OK;
    }
    if (*pulPlainTextLen < n) {
      *pulPlainTextLen = n;
      return SAR_BUFFER_TOO_SMALL;
    }
    uint8_t k[32];
    if (!Sm2PrivateFromBlob(pECCPriKeyBlob, k)) return SAR_INVALIDPARAMERR;
    std::shared_ptr<PrivateKey> key = PrivateKey::FromSm2(k);
    Wipe(k, sizeof k);
    if (!key) return SAR_INVALIDPARAMERR;
    Sm2Point c1;
    uint8_t c3[32];
    if (!Sm2CipherHeader(pCipherText, c1, c3)) return SAR_INDATAERR;
    // Decrypts into a wiped-type buffer of its own, so the caller's buffer is not written when the
    // ciphertext fails.
    SecBytes plain(n);
    if (!key->Sm2Decrypt(c1, c3, reinterpret_cast<const uint8_t*>(pCipherText) + ECCCIPHERBLOB_HEADER_LEN, n,
                         plain.data()))
      return SAR_INDATAERR;
    std::memcpy(pbPlainText, plain.data(), n);
    *pulPlainTextLen = n;
    return SAR_OK;
  });
}

// The container serves only to reach the token and device; none of its keys is used. The new
// session key is encrypted for the public key passed in, and the caller gets a handle to the same
// key for its own use.
ULONG SKFAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey,
                                     ECCCIPHERBLOB* pData, HANDLE* phSessionKey) {
  return OnHandle<Hold::kNone>("SKF_ECCExportSessionKey", hContainer, Kind::Container, [&](Held& h) -> ULONG {
    if (!pPubKey || !pData || !phSessionKey) return SAR_INVALIDPARAMERR;
    if (!HasSm2(h.t)) return SAR_NOTSUPPORTYETERR;
    SymAlg alg;
    // Looked up directly and not through WrapAlg: the algorithm is the one the new key will serve,
    // not a wrapping cipher, so CBC is allowed.
    if (!LookupSymAlg(ulAlgId, alg)) return SAR_NOTSUPPORTYETERR;
    Sm2Point pub;
    if (!Sm2PointFromBlob(*pPubKey, pub) || !Sm2IsOnCurve(pub)) return SAR_INVALIDPARAMERR;
    SecBytes key(alg.keyLen);
    RandomBytes(key.data(), key.size());
    ULONG rv = Sm2EncryptToBlob(pub, key.data(), key.size(), pData);
    if (rv != SAR_OK) return rv;
    *phSessionKey = MakeSymKeyHandle(h->token, h->device, alg, key.data());
    return SAR_OK;
  });
}

// Unwraps in two steps: the container's signature key decrypts a session key, and the session key
// decrypts the private key, which goes into the encryption slot. A signature pair must therefore
// exist in the container first.
ULONG SKFAPI SKF_ImportECCKeyPair(HCONTAINER hContainer, ENVELOPEDKEYBLOB* pEnvelopedKeyBlob) {
  return OnHandle<Hold::kNone>("SKF_ImportECCKeyPair", hContainer, Kind::Container, [&](Held& h) -> ULONG {
    if (!pEnvelopedKeyBlob) return SAR_INVALIDPARAMERR;
    if (!HasSm2(h.t)) return SAR_NOTSUPPORTYETERR;
    ENVELOPEDKEYBLOB env;
    // Works on a copy, so values once checked cannot change under the code, and the field wiped
    // further down is not the caller's.
    std::memcpy(&env, pEnvelopedKeyBlob, sizeof env);
    if (env.ulBits != 256) return SAR_INVALIDPARAMERR;
    SymAlg alg;
    ULONG rv = WrapAlg(env.ulSymmAlgID, alg);
    if (rv != SAR_OK) return rv;
    // The session key comes wrapped for the container's signature key.
    std::shared_ptr<const PrivateKey> signKey;
    rv = UseKey(*h, true, SGD_SM2_1, signKey);
    if (rv != SAR_OK) return rv;
    uint32_t n = env.ECCCipherBlob.CipherLen;
    // The first test ties the wrapped length to the cipher's key size; the second keeps the read
    // below inside the fixed Cipher array of the envelope.
    if (n != alg.keyLen || n > SKF_ECC_CIPHER_FIXED_LEN) return SAR_INDATALENERR;
    Sm2Point c1;
    uint8_t c3[32];
    if (!Sm2CipherHeader(reinterpret_cast<const ECCCIPHERBLOB*>(&env.ECCCipherBlob), c1, c3)) return SAR_INDATAERR;
    SecBytes session(n);
    if (!signKey->Sm2Decrypt(c1, c3, env.ECCCipherBlob.Cipher, n, session.data())) return SAR_INDATAERR;
    // The private key: its last 32 bytes encrypted, or the whole 64-byte field.
    SecBytes priv(env.cbEncryptedPriKey, env.cbEncryptedPriKey + 64);
    Wipe(env.cbEncryptedPriKey, sizeof env.cbEncryptedPriKey);
    // Tells the two layouts apart while still encrypted. Zero leading bytes mean only the last 32
    // bytes were encrypted; otherwise all 64 were, and their first half must come out zero. An
    // encrypted half that is zero by chance is too improbable to matter.
    if (AllZero(priv.data(), 32)) {
      if (!SymDecrypt(alg, session, priv.data() + 32, 32)) return SAR_FAIL;
    } else {
      if (!SymDecrypt(alg, session, priv.data(), 64)) return SAR_FAIL;
      if (!AllZero(priv.data(), 32)) return SAR_INDATAERR;
    }
    SecBytes d(priv.begin() + 32, priv.end());
    Sm2Point derived, given;
    // Decrypting with a wrong session key raises no error, it just yields other bytes. Recomputing
    // the public key and comparing it with the enclosed one is what catches that before anything
    // is stored.
    if (!Sm2PublicFromPrivate(d.data(), derived)) return SAR_INDATAERR;
    if (!Sm2PointFromBlob(env.PubKey, given) || std::memcmp(&derived, &given, sizeof derived) != 0)
      return SAR_INDATAERR;
    ECCPUBLICKEYBLOB blob;
    Sm2PointToBlob(derived, blob);
    return PutKeyPair(*h, false, SGD_SM2_1, &blob, sizeof blob, d);
  });
}

// ---- RSA ------------------------------------------------------------------------------------------

namespace {
// Applies to generated and imported keys alike. An imported key of, say, 1536 bits gets through
// RsaBlobFromDer and is turned down by this test as a modulus length error.
bool ValidRsaBits(ULONG bits) { return bits == 1024 || bits == 2048; }
}  // namespace

// Hands the whole pair, private part included, to the caller and stores nothing on the token.
ULONG SKFAPI SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) {
  return OnHandle<Hold::kNone>("SKF_GenExtRSAKey", hDev, Kind::Device, [&](Held& d) -> ULONG {
    if (!pBlob) return SAR_INVALIDPARAMERR;
    if (!HasRsa(d.t)) return SAR_NOTSUPPORTYETERR;
    if (!ValidRsaBits(ulBitsLen)) return SAR_MODULUSLENERR;
    RsaPrivate key;
    if (!RsaGenerate(ulBitsLen, key)) return SAR_GENRSAKEYERR;
    RSAPRIVATEKEYBLOB blob;
    RsaToBlob(key, blob);
    std::memcpy(pBlob, &blob, sizeof blob);
    Wipe(&blob, sizeof blob);
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
  return OnHandle<Hold::kNone>("SKF_GenRSAKeyPair", hContainer, Kind::Container, [&](Held& h) -> ULONG {
    if (!pBlob) return SAR_INVALIDPARAMERR;
    if (!HasRsa(h.t)) return SAR_NOTSUPPORTYETERR;
    if (!ValidRsaBits(ulBitsLen)) return SAR_MODULUSLENERR;
    {
      // Generation is slow: refuse early what would be refused after it.
      Exclusive lk(h.t.mu);
      ULONG rv = CheckKeySlot(h.t, h->appUid, h->containerUid, true, SGD_RSA);
      if (rv != SAR_OK) return rv;
    }
    // Runs with the lock released so that other calls can go on meanwhile. The slot may change in
    // that time, so the early check is only a shortcut and the result of PutKeyPair decides.
    RsaPrivate key;
    if (!RsaGenerate(ulBitsLen, key)) return SAR_GENRSAKEYERR;
    RSAPUBLICKEYBLOB pub;
    RsaToPublicBlob(key, pub);
    SecBytes priv = SerializeRsa(key);
    ULONG rv = PutKeyPair(*h, true, SGD_RSA, &pub, sizeof pub, priv);
    if (rv != SAR_OK) return rv;
    std::memcpy(pBlob, &pub, sizeof pub);
    return SAR_OK;
  });
}

// Follows the same two steps as the SM2 import: the signature key recovers a session key, which
// decrypts the pair for the encryption slot. Here the pair may arrive in several encodings, sorted
// out after decryption.
ULONG SKFAPI SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey, ULONG ulWrappedKeyLen,
                                  BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) {
  return OnHandle<Hold::kNone>("SKF_ImportRSAKeyPair", hContainer, Kind::Container, [&](Held& h) -> ULONG {
    if (!pbWrappedKey || !pbEncryptedData || ulWrappedKeyLen == 0 || ulEncryptedDataLen == 0)
      return SAR_INVALIDPARAMERR;
    if (!HasRsa(h.t)) return SAR_NOTSUPPORTYETERR;
    if (ulEncryptedDataLen > 4096) return SAR_INDATALENERR;
    SymAlg alg;
    ULONG rv = WrapAlg(ulSymAlgId, alg);
    if (rv != SAR_OK) return rv;
    std::shared_ptr<const PrivateKey> signKey;
    rv = UseKey(*h, true, SGD_RSA, signKey);
    if (rv != SAR_OK) return rv;
    size_t k = signKey->modulusBytes();
    // A shorter value is the same number without its leading zero bytes.
    if (ulWrappedKeyLen > k) return SAR_INDATALENERR;
    // Restores the full modulus width by putting zeros in front: 126 bytes given for a 128-byte
    // modulus get two.
    Bytes wrapped(k - ulWrappedKeyLen, 0);
    wrapped.insert(wrapped.end(), pbWrappedKey, pbWrappedKey + ulWrappedKeyLen);
    // A key that does not unwrap becomes another key (no oracle): the pair then
    // does not decrypt to anything readable.
    SecBytes session(alg.keyLen);
    rv = signKey->RsaDecryptKey(wrapped.data(), alg.keyLen, session.data());
    if (rv != SAR_OK) return rv;
    if (alg.block > 1 && ulEncryptedDataLen % alg.block) return SAR_INDATALENERR;
    SecBytes plain(pbEncryptedData, pbEncryptedData + ulEncryptedDataLen);
    if (!SymDecrypt(alg, session, plain.data(), plain.size())) return SAR_FAIL;
    // The pair comes as a PKCS#1 RSAPrivateKey or as an RSAPRIVATEKEYBLOB, padded or not.
    RSAPRIVATEKEYBLOB blob;
    bool parsed = false;
    // 0x30 is the DER tag of a SEQUENCE; any other first byte sends the data to the fixed-size
    // blob branch.
    if (!plain.empty() && plain[0] == 0x30) {
      size_t used = 0;
      if (RsaBlobFromDer(plain.data(), plain.size(), blob, used)) {
        SecBytes rest(plain.begin() + static_cast<long>(used), plain.end());
        // After the DER element there may be nothing or one complete padding run. A 605-byte
        // element in 608 bytes leaves 03 03 03, which strips to empty; stray bytes before the
        // padding would remain and fail. Under a stream cipher only an exact fit passes.
        parsed = rest.empty() || (StripPkcs5(rest, alg.block) && rest.empty());
      }
    } else {
      // Data already of the blob's size is taken as unpadded, so a key whose last bytes look like
      // padding is not shortened. The result of the strip can be ignored because the size test
      // that follows decides.
      if (plain.size() != sizeof blob) StripPkcs5(plain, alg.block);
      if (plain.size() == sizeof blob) {
        std::memcpy(&blob, plain.data(), sizeof blob);
        parsed = true;
      }
    }
    if (!parsed) return SAR_INDATAERR;
    RsaPrivate key;
    rv = RsaFromBlob(blob, key, true);
    Wipe(&blob, sizeof blob);
    if (rv != SAR_OK) return rv;
    if (!ValidRsaBits(key.bits)) return SAR_MODULUSLENERR;
    RSAPUBLICKEYBLOB pub;
    RsaToPublicBlob(key, pub);
    SecBytes priv = SerializeRsa(key);
    return PutKeyPair(*h, false, SGD_RSA, &pub, sizeof pub, priv);
  });
}

// The key is fetched before the size query is answered, so even asking for the length needs a
// verified PIN and an RSA signature key.
ULONG SKFAPI SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                             ULONG* pulSignLen) {
  return OnHandle<Hold::kNone>("SKF_RSASignData", hContainer, Kind::Container, [&](Held& h) -> ULONG {
    if (!pbData || !pulSignLen || ulDataLen == 0) return SAR_INVALIDPARAMERR;
    std::shared_ptr<const PrivateKey> key;
    ULONG rv = UseKey(*h, true, SGD_RSA, key);
    if (rv != SAR_OK) return rv;
    size_t k = key->modulusBytes();
    if (ulDataLen + 11 > k) return SAR_INDATALENERR;
    if (!pbSignature) {
      *pulSignLen = static_cast<ULONG>(k);
      return SAR_OK;
    }
    if (*pulSignLen < k) {
      *pulSignLen = static_cast<ULONG>(k);
      return SAR_BUFFER_TOO_SMALL;
    }
    Bytes block(k), sig(k);
    // Block type 1 is the signature padding. The data goes in exactly as given: no hash is
    // computed and no digest identifier is added, so the caller supplies whatever structure the
    // verifier expects.
    Pkcs1Pad(1, pbData, ulDataLen, k, block.data());
    rv = key->RsaPrivateRaw(block.data(), sig.data());
    if (rv != SAR_OK) return rv;
    std::memcpy(pbSignature, sig.data(), k);
    *pulSignLen = static_cast<ULONG>(k);
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                           BYTE* pbSignature, ULONG ulSignLen) {
  return OnHandle<Hold::kNone>("SKF_RSAVerify", hDev, Kind::Device, [&](Held& d) -> ULONG {
    if (!pRSAPubKeyBlob || !pbData || !pbSignature || ulDataLen == 0) return SAR_INVALIDPARAMERR;
    if (!HasRsa(d.t)) return SAR_NOTSUPPORTYETERR;
    Bytes n, e;
    ULONG rv = RsaPublicFromBlob(*pRSAPubKeyBlob, n, e);
    if (rv != SAR_OK) return rv;
    size_t k = n.size();
    if (ulSignLen != k) return SAR_INDATALENERR;
    if (ulDataLen + 11 > k) return SAR_INDATALENERR;
    Bytes m(k), expect(k);
    rv = RsaPublicRaw(n, e, pbSignature, m.data());
    // A signature the public operation rejects as input is simply a signature that does not match,
    // and is reported as one; other errors keep their own code.
    if (rv == SAR_INDATAERR) return SAR_HASHNOTEQUALERR;
    if (rv != SAR_OK) return rv;
    // Builds the complete block expected for this data and compares all of it, instead of parsing
    // the recovered one, so any deviation in padding or data fails.
    Pkcs1Pad(1, pbData, ulDataLen, k, expect.data());
    return m == expect ? SAR_OK : SAR_HASHNOTEQUALERR;
  });
}

ULONG SKFAPI SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                                     ULONG* pulDataLen, HANDLE* phSessionKey) {
  return OnHandle<Hold::kNone>("SKF_RSAExportSessionKey", hContainer, Kind::Container, [&](Held& h) -> ULONG {
    if (!pPubKey || !pulDataLen) return SAR_INVALIDPARAMERR;
    if (!HasRsa(h.t)) return SAR_NOTSUPPORTYETERR;
    SymAlg alg;
    if (!LookupSymAlg(ulAlgId, alg)) return SAR_NOTSUPPORTYETERR;
    Bytes n, e;
    ULONG rv = RsaPublicFromBlob(*pPubKey, n, e);
    if (rv != SAR_OK) return rv;
    size_t k = n.size();
    if (!pbData) {
      *pulDataLen = static_cast<ULONG>(k);
      return SAR_OK;
    }
    // Tested only after the size query, which may therefore pass a null handle pointer.
    if (!phSessionKey) return SAR_INVALIDPARAMERR;
    if (*pulDataLen < k) {
      *pulDataLen = static_cast<ULONG>(k);
      return SAR_BUFFER_TOO_SMALL;
    }
    SecBytes key(alg.keyLen);
    RandomBytes(key.data(), key.size());
    Bytes block(k), out(k);
    Pkcs1Pad(2, key.data(), key.size(), k, block.data());
    rv = RsaPublicRaw(n, e, block.data(), out.data());
    // The padded block holds the session key in the clear, so it is erased right after use, before
    // the result is examined.
    Wipe(block.data(), block.size());
    if (rv != SAR_OK) return rv;
    std::memcpy(pbData, out.data(), k);
    *pulDataLen = static_cast<ULONG>(k);
    *phSessionKey = MakeSymKeyHandle(h->token, h->device, alg, key.data());
    return SAR_OK;
  });
}

// The bare public-key operation: the input must be exactly one modulus long, and padding is
// neither added nor removed.
ULONG SKFAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput,
                                       ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return OnHandle<Hold::kNone>("SKF_ExtRSAPubKeyOperation", hDev, Kind::Device, [&](Held& d) -> ULONG {
    if (!pRSAPubKeyBlob || !pbInput || !pulOutputLen) return SAR_INVALIDPARAMERR;
    if (!HasRsa(d.t)) return SAR_NOTSUPPORTYETERR;
    Bytes n, e;
    ULONG rv = RsaPublicFromBlob(*pRSAPubKeyBlob, n, e);
    if (rv != SAR_OK) return rv;
    size_t k = n.size();
    if (ulInputLen != k) return SAR_INDATALENERR;
    if (!pbOutput) {
      *pulOutputLen = static_cast<ULONG>(k);
      return SAR_OK;
    }
    if (*pulOutputLen < k) {
      *pulOutputLen = static_cast<ULONG>(k);
      return SAR_BUFFER_TOO_SMALL;
    }
    Bytes out(k);
    rv = RsaPublicRaw(n, e, pbInput, out.data());
    if (rv != SAR_OK) return rv;
    std::memcpy(pbOutput, out.data(), k);
    *pulOutputLen = static_cast<ULONG>(k);
    return SAR_OK;
  });
}

// Private counterpart of the bare operation, with a key the caller supplies for this call. The
// blob is parsed before the size query is answered, so a malformed key fails there as well.
ULONG SKFAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput,
                                       ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return OnHandle<Hold::kNone>("SKF_ExtRSAPriKeyOperation", hDev, Kind::Device, [&](Held& d) -> ULONG {
    if (!pRSAPriKeyBlob || !pbInput || !pulOutputLen) return SAR_INVALIDPARAMERR;
    if (!HasRsa(d.t)) return SAR_NOTSUPPORTYETERR;
    RSAPRIVATEKEYBLOB blob;
    std::memcpy(&blob, pRSAPriKeyBlob, sizeof blob);
    RsaPrivate key;
    ULONG rv = RsaFromBlob(blob, key, false);
    Wipe(&blob, sizeof blob);
    if (rv != SAR_OK) return rv;
    size_t k = key.bits / 8;
    if (ulInputLen != k) return SAR_INDATALENERR;
    if (!pbOutput) {
      *pulOutputLen = static_cast<ULONG>(k);
      return SAR_OK;
    }
    if (*pulOutputLen < k) {
      *pulOutputLen = static_cast<ULONG>(k);
      return SAR_BUFFER_TOO_SMALL;
    }
    std::shared_ptr<PrivateKey> pk = PrivateKey::FromRsa(key);
    if (!pk) return SAR_INVALIDPARAMERR;
    // The result may be a decrypted secret, hence SecBytes here where the public operation uses
    // plain Bytes.
    SecBytes out(k);
    rv = pk->RsaPrivateRaw(pbInput, out.data());
    if (rv != SAR_OK) return rv;
    std::memcpy(pbOutput, out.data(), k);
    *pulOutputLen = static_cast<ULONG>(k);
    return SAR_OK;
  });
}

// ---- Session keys ----------------------------------------------------------------------------------

ULONG SKFAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData, ULONG ulWrapedLen,
                                  HANDLE* phKey) {
  return OnHandle<Hold::kNone>("SKF_ImportSessionKey", hContainer, Kind::Container, [&](Held& h) -> ULONG {
    if (!pbWrapedData || !phKey || ulWrapedLen == 0) return SAR_INVALIDPARAMERR;
    SymAlg alg;
    if (!LookupSymAlg(ulAlgId, alg)) return SAR_NOTSUPPORTYETERR;
    // Session keys come wrapped for the container's encryption key.
    std::shared_ptr<const PrivateKey> key;
    // Algorithm 0 accepts either kind of key; the kind found in the slot then decides how the
    // wrapped data is read.
    ULONG rv = UseKey(*h, false, 0, key);
    if (rv != SAR_OK) return rv;
    SecBytes session;
    if (key->alg() == SGD_SM2_1) {
      if (ulWrapedLen < ECCCIPHERBLOB_HEADER_LEN) return SAR_INDATALENERR;
      const ECCCIPHERBLOB* blob = reinterpret_cast<const ECCCIPHERBLOB*>(pbWrapedData);
      uint32_t n = CipherLenOf(blob);
      // The header length was tested just above, so the subtraction cannot wrap, and comparing
      // this way avoids an overflow in header plus n. With 180 bytes supplied, n may be at most
      // 16.
      if (n == 0 || n > kMaxEccCipher || n > ulWrapedLen - ECCCIPHERBLOB_HEADER_LEN) return SAR_INDATALENERR;
      Sm2Point c1;
      uint8_t c3[32];
      if (!Sm2CipherHeader(blob, c1, c3)) return SAR_INDATAERR;
      session.resize(n);
      if (!key->Sm2Decrypt(c1, c3, pbWrapedData + ECCCIPHERBLOB_HEADER_LEN, n, session.data())) return SAR_INDATAERR;
    } else {
      // Whatever the block holds, a key of the algorithm's length comes out (a
      // malformed one gives a replacement key): a caller learns nothing from the
      // answer. Only the ciphertext's own length and range, which the public key
      // tells, are refused.
      size_t k = key->modulusBytes();
      if (ulWrapedLen > k) return SAR_INDATALENERR;
      Bytes wrapped(k - ulWrapedLen, 0);
      wrapped.insert(wrapped.end(), pbWrapedData, pbWrapedData + ulWrapedLen);
      session.resize(alg.keyLen);
      rv = key->RsaDecryptKey(wrapped.data(), alg.keyLen, session.data());
      if (rv != SAR_OK) return rv;
    }
    // Only the SM2 branch can fail this, since its length comes from the blob; the RSA branch
    // sized the key to the algorithm already.
    if (session.size() != alg.keyLen) return SAR_KEYINFOTYPEERR;
    *phKey = MakeSymKeyHandle(h->token, h->device, alg, session.data());
    return SAR_OK;
  });
}

// ---- SM2 key agreement: not offered by the software key -----------------------------------------------

ULONG SKFAPI SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                              ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                              HANDLE* phAgreementHandle) {
  // Like the two calls after it, answers without looking at any argument, so the handles are not
  // resolved and the output parameters stay as the caller left them.
  return Entry("SKF_GenerateAgreementDataWithECC", [&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG SKFAPI SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                    ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                    HANDLE* phKeyHandle) {
  return Entry("SKF_GenerateKeyWithECC", [&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG SKFAPI SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG ulAlgId,
                                                    ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                                    BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle) {
  return Entry("SKF_GenerateAgreementDataAndKeyWithECC", [&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}
