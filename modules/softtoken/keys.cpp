// Sealing and opening the private keys of containers.
#include "keys.h"

#include <cstdio>
#include <cstring>

namespace vmsk {

namespace {

// What a sealed key is bound to: its slot, and (keys sealed since) the key's name.
std::string KeyAad(uint32_t seal, const std::string& identity, uint64_t appUid, uint64_t containerUid, bool sign) {
  // With appUid 1 and containerUid 2, a signing key gives "0000000000000001:0000000000000002:S".
  // The fixed-width text takes 35 characters, so it fits the buffer.
  char b[64];
  std::snprintf(b, sizeof b, "%016llx:%016llx:%c", static_cast<unsigned long long>(appUid),
                static_cast<unsigned long long>(containerUid), sign ? 'S' : 'E');
  // The older form leaves the identity out. Both strings must stay byte for byte as they are, or
  // keys already sealed under them no longer open.
  if (seal == kSealByApp) return std::string("vmsk-key:") + b;
  return "vmsk-key2:" + identity + ":" + b;
}

// Takes the form from the application's keySeal, so one value covers all keys of an application. A
// key sealed in another form than keySeal says could not be opened.
std::string KeyAad(const Token& t, const AppRecord& app, uint64_t containerUid, bool sign) {
  return KeyAad(app.keySeal, KeyIdentity(t.name), app.uid, containerUid, sign);
}

// Whether the stored public key is the opened private key's: a swapped one would
// make signatures nobody can verify.
bool PublicMatches(const KeyPairRecord& rec, const PrivateKey& key, const RsaPrivate* rsa) {
  // Any algorithm other than SM2 is compared as RSA, which needs the parsed key in `rsa`; a null
  // one counts as a mismatch.
  if (rec.alg == SGD_SM2_1) {
    ECCPUBLICKEYBLOB blob;
    Sm2Point p;
    if (rec.pub.size() != sizeof blob) return false;
    std::memcpy(&blob, rec.pub.data(), sizeof blob);
    return Sm2PointFromBlob(blob, p) && std::memcmp(&p, &key.sm2Public(), sizeof p) == 0;
  }
  RSAPUBLICKEYBLOB blob;
  Bytes n, e;
  if (!rsa || rec.pub.size() != sizeof blob) return false;
  std::memcpy(&blob, rec.pub.data(), sizeof blob);
  // Both sides hold n and e without leading zeros, so comparing the bytes compares the numbers.
  return RsaPublicFromBlob(blob, n, e) == SAR_OK && blob.BitLen == rsa->bits &&
         n == Bytes(rsa->n.begin(), rsa->n.end()) && e == Bytes(rsa->e.begin(), rsa->e.end());
}

// Index of an opened key in the runtime's cache: container 7 has 14 for signing and 15 for
// encryption.
uint64_t Slot(uint64_t containerUid, bool sign) { return containerUid * 2 + (sign ? 0 : 1); }

// Four length bytes, lowest first, then the value: a length of 256 is written 00 01 00 00.
void PutBlob(SecBytes& out, const SecBytes& v) {
  uint32_t n = static_cast<uint32_t>(v.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), v.begin(), v.end());
}

bool GetBlob(const SecBytes& in, size_t& off, SecBytes& v) {
  // The subtraction is unsigned, so `off` must not be past the end on entry; it moves only over
  // bytes found to be there.
  if (in.size() - off < 4) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(in[off + i]) << (8 * i);
  off += 4;
  // 512 bytes is ample, as the modulus of the largest key ParseRsa accepts (2048 bits) takes 256.
  if (n > 512 || in.size() - off < n) return false;
  v.assign(in.begin() + static_cast<long>(off), in.begin() + static_cast<long>(off + n));
  off += n;
  return true;
}

}  // namespace

namespace {

// The file name is part of the binding, so sealed content opens only under the name, application
// and identity it was sealed with.
std::string FileAad(const std::string& identity, uint64_t appUid, const std::string& fileName) {
  char b[24];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(appUid));
  return "vmsk-file:" + identity + ":" + b + ":" + fileName;
}

}  // namespace

ULONG FileContent(const std::string& identity, const AppRecord& app, const FileRecord& f, const SecBytes& kek,
                  SecBytes& out) {
  // Clear content is readable without a login; the key is asked for only when the file is sealed.
  if (!f.sealed) {
    out.assign(f.data.begin(), f.data.end());
    return SAR_OK;
  }
  if (kek.size() != 32) return SAR_USER_NOT_LOGGED_IN;
  return Unseal(kek.data(), FileAad(identity, app.uid, f.name), f.data, out) ? SAR_OK : SAR_FILEERR;
}

ULONG SetFileContent(const std::string& identity, const AppRecord& app, FileRecord& f, const SecBytes& kek,
                     const SecBytes& plain) {
  if (!f.Sealable()) {
    f.data.assign(plain.begin(), plain.end());
    f.sealed = false;
    return SAR_OK;
  }
  if (kek.size() != 32) return SAR_USER_NOT_LOGGED_IN;
  Bytes sealed = Seal(kek.data(), FileAad(identity, app.uid, f.name), plain.data(), plain.size());
  // Even an empty file seals to 28 bytes (nonce and tag), so an empty result can only mean
  // failure. The file then still has its old content and flag.
  if (sealed.empty()) return SAR_FAIL;
  f.data.swap(sealed);
  f.sealed = true;
  return SAR_OK;
}

// Returns true when at least one file was sealed. One that fails stays clear and readable, and is
// tried again on the next call.
bool SealClearFiles(AppRecord& app, const std::string& identity, const SecBytes& kek) {
  bool changed = false;
  for (auto& f : app.files) {
    if (f.sealed || !f.Sealable()) continue;
    SecBytes plain(f.data.begin(), f.data.end());
    if (SetFileContent(identity, app, f, kek, plain) == SAR_OK) changed = true;
  }
  return changed;
}

// Moves files and keys from the old key to the new one, working on copies. Sealable files that
// were still clear come out sealed as well.
ULONG ResealKeys(AppRecord& app, const std::string& identity, const SecBytes& oldKek, const SecBytes& newKek) {
  if (oldKek.size() != 32 || newKek.size() != 32) return SAR_FAIL;
  std::vector<FileRecord> files = app.files;
  for (auto& f : files) {
    if (!f.Sealable()) continue;
    SecBytes plain;
    ULONG rv = FileContent(identity, app, f, oldKek, plain);
    if (rv == SAR_OK) rv = SetFileContent(identity, app, f, newKek, plain);
    if (rv != SAR_OK) return rv == SAR_USER_NOT_LOGGED_IN ? SAR_FAIL : rv;
  }
  std::vector<ContainerRecord> out = app.containers;
  for (auto& c : out) {
    for (bool sign : {true, false}) {
      KeyPairRecord& k = sign ? c.sign : c.enc;
      if (!k.present()) continue;
      SecBytes plain;
      // Opened in the form the application has now but sealed again by name, so this is also where
      // older keys move to the newer form.
      if (!Unseal(oldKek.data(), KeyAad(app.keySeal, identity, app.uid, c.uid, sign), k.sealedPriv, plain))
        return SAR_FILEERR;
      k.sealedPriv = Seal(newKek.data(), KeyAad(kSealByName, identity, app.uid, c.uid, sign), plain.data(), plain.size());
      if (k.sealedPriv.empty()) return SAR_FAIL;
    }
  }
  // Nothing can fail from here on, so the application changes as a whole or not at all. keySeal
  // has to change together with the containers, since it tells how their keys are opened.
  app.containers = std::move(out);
  app.files = std::move(files);
  app.keySeal = kSealByName;
  return SAR_OK;
}

// The bit length, then eight length-prefixed values in the order ParseRsa reads them. A 2048-bit
// key with e = 65537 takes at most 36 + 256 + 3 + 256 + 5 * 128 = 1191 bytes.
SecBytes SerializeRsa(const RsaPrivate& key) {
  SecBytes out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(key.bits >> (8 * i)));
  for (const SecBytes* v : {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dp, &key.dq, &key.qinv}) PutBlob(out, *v);
  return out;
}

bool ParseRsa(const SecBytes& data, RsaPrivate& key) {
  if (data.size() < 4) return false;
  key.bits = 0;
  for (int i = 0; i < 4; ++i) key.bits |= static_cast<uint32_t>(data[i]) << (8 * i);
  size_t off = 4;
  for (SecBytes* v : {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dp, &key.dq, &key.qinv})
    if (!GetBlob(data, off, *v)) return false;
  // Bytes left over after the last value refuse the record, as does a bit length outside 512 to
  // 2048.
  return off == data.size() && key.bits >= 512 && key.bits <= 2048 && !key.n.empty();
}

ULONG CheckKeySlot(Token& t, uint64_t appUid, uint64_t containerUid, bool sign, ULONG alg) {
  ContainerRecord* c = ResolveContainer(t, appUid, containerUid);
  if (!c) return SAR_INVALIDHANDLEERR;
  const AppRuntime& rt = t.Runtime(appUid);
  if (!rt.user || rt.kek.size() != 32) return SAR_USER_NOT_LOGGED_IN;
  const KeyPairRecord& other = sign ? c->enc : c->sign;
  // Both pairs of a container share one algorithm. The slot's own pair is not compared, so it may
  // be replaced by another kind while the other slot is empty.
  if (other.present() && other.alg != alg) return SAR_KEYINFOTYPEERR;
  return SAR_OK;
}

ULONG StoreKeyPair(Token& t, uint64_t appUid, uint64_t containerUid, bool sign, ULONG alg, const uint8_t* pub,
                   size_t pubLen, const SecBytes& priv) {
  StoreLock lock(t);
  if (lock.rv() != SAR_OK) return lock.rv();
  ULONG rv = CheckKeySlot(t, appUid, containerUid, sign, alg);
  if (rv != SAR_OK) return rv;
  AppRuntime& rt = t.Runtime(appUid);
  KeyPairRecord rec;
  rec.alg = alg;
  rec.pub.assign(pub, pub + pubLen);
  rec.sealedPriv =
      Seal(rt.kek.data(), KeyAad(t, *t.st.FindApp(appUid), containerUid, sign), priv.data(), priv.size());
  if (rec.sealedPriv.empty()) return SAR_FAIL;
  // The change is made on a copy and handed to Commit; an error before that leaves the state as it
  // was.
  TokenState next = t.st;
  ContainerRecord* c = next.FindApp(appUid)->FindContainer(containerUid);
  // A certificate certifies the pair it was issued for: a new pair in the slot
  // (generated into a container that held one) leaves the slot without it.
  KeyPairRecord& slot = sign ? c->sign : c->enc;
  // Storing the same public key again keeps the certificate. The comparison must come before `rec`
  // is moved into the slot.
  if (slot.present() && slot.pub != rec.pub) (sign ? c->signCert : c->encCert).clear();
  slot = std::move(rec);
  rv = t.Commit(next);
  if (rv != SAR_OK) return rv;
  // The opened key of the replaced pair would otherwise still be found and used. It goes only once
  // the new pair is committed.
  rt.keys.erase(Slot(containerUid, sign));
  return SAR_OK;
}

// SAR_OK with a null `key` means that the checks passed but the key has not been opened yet. An
// `alg` of 0 accepts either kind.
ULONG FindOpenedKey(Token& t, uint64_t appUid, uint64_t containerUid, bool sign, ULONG alg,
                    std::shared_ptr<const PrivateKey>& key) {
  key.reset();
  ContainerRecord* c = ResolveContainer(t, appUid, containerUid);
  if (!c) return SAR_INVALIDHANDLEERR;
  const AppRuntime& rt = t.RuntimeOf(appUid);
  if (!rt.user || rt.kek.size() != 32) return SAR_USER_NOT_LOGGED_IN;
  const KeyPairRecord& rec = sign ? c->sign : c->enc;
  if (!rec.present()) return SAR_KEYNOTFOUNTERR;
  if (alg != 0 && rec.alg != alg) return SAR_KEYINFOTYPEERR;
  auto it = rt.keys.find(Slot(containerUid, sign));
  if (it != rt.keys.end()) key = it->second;
  return SAR_OK;
}

ULONG OpenPrivateKey(Token& t, uint64_t appUid, uint64_t containerUid, bool sign, ULONG alg,
                     std::shared_ptr<const PrivateKey>& key) {
  ULONG rv = FindOpenedKey(t, appUid, containerUid, sign, alg, key);
  // Returns on an error or with the cached key, so unsealing and parsing happen only on first use.
  if (rv != SAR_OK || key) return rv;
  const ContainerRecord* c = ResolveContainer(t, appUid, containerUid);  // found by the checks
  const KeyPairRecord& rec = sign ? c->sign : c->enc;
  AppRuntime& rt = t.Runtime(appUid);
  SecBytes plain;
  if (!Unseal(rt.kek.data(), KeyAad(t, *ResolveApp(t, appUid), containerUid, sign), rec.sealedPriv, plain))
    return SAR_FILEERR;
  std::shared_ptr<PrivateKey> opened;
  RsaPrivate rsa;
  if (rec.alg == SGD_SM2_1) {
    if (plain.size() != 32) return SAR_FILEERR;
    opened = PrivateKey::FromSm2(plain.data());
  } else {
    if (!ParseRsa(plain, rsa)) return SAR_FILEERR;
    opened = PrivateKey::FromRsa(rsa);
  }
  // A key enters the cache only after it matched its stored public key, so later lookups need not
  // compare again.
  if (!opened || !PublicMatches(rec, *opened, rec.alg == SGD_RSA ? &rsa : nullptr)) return SAR_FILEERR;
  // Ownership is shared: a caller still holding the key can finish with it after StoreKeyPair
  // drops it from the cache.
  rt.keys[Slot(containerUid, sign)] = opened;
  key = opened;
  return SAR_OK;
}

}  // namespace vmsk
