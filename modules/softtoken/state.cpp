// The state file of a key and the store that holds the keys.
//
// One file per key (token.dat in the key's directory) holds everything, so that a
// change of several objects (an application with its PINs, a container with its
// keys) is replaced in one atomic step. A MAC at the end, keyed by token.key and
// bound to the key's name, catches a damaged, forged or copied file; keys made
// before it end with a plain SHA-256 digest until their first write. Each write also
// records its generation outside the key's folder (the mark, in the store's root),
// so that an older copy of the folder put back is refused.
#include <algorithm>
#include <cstring>

#include "os.h"
#include "token.h"

namespace vmsk {

namespace {

const char kMagic[] = "VMSOFTTOGM-STATE";  // 16 bytes without the NUL
const char kSecretMagic[] = "VMSOFTTOGM-MACK1";
const char kMarkMagic[] = "VMSOFTTOGM-MARK1";
const uint32_t kFormatDigest = 1;  // SHA-256 trailer, PBKDF2 records
const uint32_t kFormatMac = 2;     // MAC trailer (name in lower case), KDF parameters and PIN key pairs
const uint32_t kFormat = 3;        // the MAC over the name as it is; sealed files

class Writer {
 public:
  void U8(uint8_t v) { b_.push_back(v); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Raw(const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    b_.insert(b_.end(), c, c + n);
  }
  template <class V>
  void Blob(const V& v) {
    U32(static_cast<uint32_t>(v.size()));
    Raw(v.data(), v.size());
  }
  Bytes& bytes() { return b_; }

 private:
  Bytes b_;
};

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool U8(uint8_t& v) {
    if (!Need(1)) return false;
    v = p_[off_++];
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Need(4)) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[off_++]) << (8 * i);
    return true;
  }
  bool U64(uint64_t& v) {
    if (!Need(8)) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p_[off_++]) << (8 * i);
    return true;
  }
  template <class V>
  bool Blob(V& v, size_t max) {
    uint32_t n = 0;
    if (!U32(n) || n > max || !Need(n)) return false;
    v.assign(p_ + off_, p_ + off_ + n);
    off_ += n;
    return true;
  }
  bool Str(std::string& s, size_t max) {
    uint32_t n = 0;
    if (!U32(n) || n > max || !Need(n)) return false;
    s.assign(reinterpret_cast<const char*>(p_ + off_), n);
    off_ += n;
    return s.find('\0') == std::string::npos;
  }
  bool Count(uint32_t& n, uint32_t max) { return U32(n) && n <= max; }
  bool done() const { return off_ == n_; }

 private:
  bool Need(size_t k) const { return n_ - off_ >= k; }
  const uint8_t* p_;
  size_t n_;
  size_t off_ = 0;
};

void PutPin(Writer& w, const PinRecord& p) {
  w.U32(p.kdf.kdf);
  w.U32(p.kdf.passes);
  w.U32(p.kdf.memoryKiB);
  w.U32(p.kdf.lanes);
  w.Blob(p.salt);
  w.Blob(p.wrapped);
  w.Blob(p.pub);
  w.Blob(p.escrow);
  w.U32(p.maxRetry);
  w.U32(p.remain);
  w.U8(p.isDefault ? 1 : 0);
}

bool GetCounters(Reader& r, PinRecord& p) {
  uint8_t def = 0;
  if (!r.U32(p.maxRetry) || !r.U32(p.remain) || p.maxRetry == 0 || p.maxRetry > kMaxRetry || p.remain > p.maxRetry ||
      !r.U8(def))
    return false;
  p.isDefault = def != 0;
  return true;
}

// Parameters outside the accepted bounds refuse the whole file: reading it must not
// let a tampered count make every PIN check slow.
bool GetPin(Reader& r, uint32_t format, PinRecord& p) {
  if (format == kFormatDigest) {
    p.kdf = KdfParams{kKdfPbkdf2Sha256, 0, 0, 0};
    return r.Blob(p.salt, 64) && r.U32(p.kdf.passes) && KdfParamsAcceptable(p.kdf) && r.Blob(p.wrapped, 256) &&
           GetCounters(r, p);
  }
  if (!r.U32(p.kdf.kdf) || !r.U32(p.kdf.passes) || !r.U32(p.kdf.memoryKiB) || !r.U32(p.kdf.lanes) ||
      !KdfParamsAcceptable(p.kdf) || !r.Blob(p.salt, 64) || p.salt.size() < 16 || !r.Blob(p.wrapped, 256) ||
      !r.Blob(p.pub, 64) || !r.Blob(p.escrow, 256) || !GetCounters(r, p))
    return false;
  // A record has its key pair, or is an old one carried over as it was.
  if (p.pub.empty()) return p.escrow.empty() && p.kdf.kdf == kKdfPbkdf2Sha256;
  return p.pub.size() == 64 && p.escrow.size() == 128;
}

void PutPair(Writer& w, const KeyPairRecord& k) {
  w.U32(k.alg);
  w.Blob(k.pub);
  w.Blob(k.sealedPriv);
}

bool GetPair(Reader& r, KeyPairRecord& k) {
  if (!r.U32(k.alg) || !r.Blob(k.pub, 4096) || !r.Blob(k.sealedPriv, 8192)) return false;
  if (k.alg == 0) return k.pub.empty();
  if (k.alg == SGD_SM2_1) return k.pub.size() == sizeof(ECCPUBLICKEYBLOB);
  if (k.alg == SGD_RSA) return k.pub.size() == sizeof(RSAPUBLICKEYBLOB);
  return false;
}

}  // namespace

ULONG ContainerRecord::type() const {
  const KeyPairRecord& k = sign.present() ? sign : enc;
  if (k.alg == SGD_RSA) return CONTAINER_TYPE_RSA;
  if (k.alg == SGD_SM2_1) return CONTAINER_TYPE_ECC;
  return CONTAINER_TYPE_EMPTY;
}

FileRecord* AppRecord::FindFile(const std::string& n) {
  for (auto& f : files)
    if (f.name == n) return &f;
  return nullptr;
}

ContainerRecord* AppRecord::FindContainer(const std::string& n) {
  for (auto& c : containers)
    if (c.name == n) return &c;
  return nullptr;
}

ContainerRecord* AppRecord::FindContainer(uint64_t id) {
  for (auto& c : containers)
    if (c.uid == id) return &c;
  return nullptr;
}

AppRecord* TokenState::FindApp(const std::string& n) {
  for (auto& a : apps)
    if (a.name == n) return &a;
  return nullptr;
}

AppRecord* TokenState::FindApp(uint64_t id) {
  for (auto& a : apps)
    if (a.uid == id) return &a;
  return nullptr;
}

uint32_t TokenState::UsedSpace() const {
  size_t used = 0;
  for (const auto& a : apps) {
    for (const auto& f : a.files) used += f.size();
    for (const auto& c : a.containers) used += c.signCert.size() + c.encCert.size();
  }
  return static_cast<uint32_t>(std::min<size_t>(used, kTotalSpace));
}

std::string KeyIdentity(const std::string& name) {
  std::string id = name;
  for (auto& c : id)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return id;
}

namespace {

// The name the MAC binds. Windows folds the case of folder names, so there "KEY1"
// and "key1" are one folder and one key; elsewhere they are two.
std::string MacIdentity(const std::string& name, uint32_t format) {
#if defined(_WIN32)
  (void)format;
  return KeyIdentity(name);
#else
  return format == kFormatMac ? KeyIdentity(name) : name;
#endif
}

void StateMac(const StoreSecret& secret, const std::string& identity, const uint8_t* body, size_t n,
              uint8_t mac[32]) {
  // The name with its NUL, then the body.
  HmacSha256(secret.key.data(), secret.key.size(), reinterpret_cast<const uint8_t*>(identity.c_str()),
             identity.size() + 1, body, n, mac);
}

bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

}  // namespace

Bytes SerializeState(const TokenState& st, const std::string& name, const StoreSecret& secret) {
  Writer w;
  w.Raw(kMagic, 16);
  w.U32(kFormat);
  w.U64(st.generation);
  w.Blob(st.label);
  w.Blob(st.serial);
  w.Blob(st.reserved);
  w.U32(st.asymCap);
  w.U32(st.devAuthAlg);
  w.Blob(st.devAuthKey);
  w.U32(static_cast<uint32_t>(st.apps.size()));
  for (const auto& a : st.apps) {
    w.Blob(a.name);
    w.U64(a.uid);
    w.U32(a.keySeal);
    PutPin(w, a.admin);
    PutPin(w, a.user);
    w.U32(a.createFileRights);
    w.U32(static_cast<uint32_t>(a.files.size()));
    for (const auto& f : a.files) {
      w.Blob(f.name);
      w.U32(f.readRights);
      w.U32(f.writeRights);
      w.U8(f.sealed ? 1 : 0);
      w.Blob(f.data);
    }
    w.U32(static_cast<uint32_t>(a.containers.size()));
    for (const auto& c : a.containers) {
      w.Blob(c.name);
      w.U64(c.uid);
      PutPair(w, c.sign);
      PutPair(w, c.enc);
      w.Blob(c.signCert);
      w.Blob(c.encCert);
    }
  }
  Bytes& b = w.bytes();
  uint8_t mac[32];
  StateMac(secret, MacIdentity(name, kFormat), b.data(), b.size(), mac);
  b.insert(b.end(), mac, mac + 32);
  return b;
}

bool ParseState(const Bytes& data, const std::string& name, const StoreSecret& secret, TokenState& st) {
  if (data.size() < 16 + 4 + 32 || std::memcmp(data.data(), kMagic, 16) != 0) return false;
  size_t body = data.size() - 32;
  Reader r(data.data() + 16, body - 16);
  uint32_t format = 0, napps = 0;
  TokenState s;
  if (!r.U32(format) || format < kFormatDigest || format > kFormat || !r.U64(s.generation)) return false;
  uint8_t check[32];
  if (format != kFormatDigest) {
    if (secret.key.size() != 32) return false;
    StateMac(secret, MacIdentity(name, format), data.data(), body, check);
  } else {
    // A state of before the MAC: only while the key has no MAC key yet, or in the
    // middle of its upgrade. Once a MAC'd state was written, an old one is refused.
    if (!secret.key.empty() && !(secret.pending && secret.pendingGen == s.generation)) return false;
    Sha256(data.data(), body, check);
  }
  if (!SameBytes(check, data.data() + body, 32)) return false;
  if (!r.Str(s.label, 31) || !r.Str(s.serial, 31) || !r.Str(s.reserved, 63) || !r.U32(s.asymCap) ||
      !r.U32(s.devAuthAlg) || !r.Blob(s.devAuthKey, 16) || s.devAuthKey.size() != 16 || !r.Count(napps, kMaxApps))
    return false;
  s.apps.resize(napps);
  for (auto& a : s.apps) {
    uint32_t nfiles = 0, ncont = 0;
    if (!r.Str(a.name, kMaxAppName) || !r.U64(a.uid)) return false;
    if (format == kFormatDigest) {
      a.keySeal = kSealByApp;
    } else if (!r.U32(a.keySeal) || (a.keySeal != kSealByApp && a.keySeal != kSealByName)) {
      return false;
    }
    if (!GetPin(r, format, a.admin) || !GetPin(r, format, a.user) || !r.U32(a.createFileRights) ||
        !r.Count(nfiles, kMaxFilesPerApp))
      return false;
    a.files.resize(nfiles);
    for (auto& f : a.files) {
      uint8_t sealed = 0;
      if (!r.Str(f.name, kMaxFileName) || !r.U32(f.readRights) || !r.U32(f.writeRights) ||
          (format == kFormat && !r.U8(sealed)) || sealed > 1 || !r.Blob(f.data, kTotalSpace + kSealOverhead))
        return false;
      f.sealed = sealed == 1;
      if (f.sealed ? f.data.size() < kSealOverhead || !f.Sealable() : f.data.size() > kTotalSpace) return false;
    }
    if (!r.Count(ncont, kMaxContainersPerApp)) return false;
    a.containers.resize(ncont);
    for (auto& c : a.containers) {
      if (!r.Str(c.name, kMaxContainerName) || !r.U64(c.uid) || !GetPair(r, c.sign) || !GetPair(r, c.enc) ||
          !r.Blob(c.signCert, kMaxCertificate) || !r.Blob(c.encCert, kMaxCertificate))
        return false;
    }
  }
  if (!r.done()) return false;
  st = std::move(s);
  return true;
}

// ---- Store --------------------------------------------------------------------------------------

std::string StoreRoot() {
  std::string root;
  if (os::GetEnv("VMSOFTTOGM_STORE", root) && !root.empty()) return root;
  return os::DefaultStoreRoot();
}

bool ValidDeviceName(const char* name) {
  if (!name || !*name || name[0] == '.') return false;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    if (!ok || n >= kMaxDeviceName) return false;
  }
  return true;
}

std::string KeyDirectory(const std::string& name) { return os::Join(StoreRoot(), name); }

bool KeyExists(const std::string& name) {
  return ValidDeviceName(name.c_str()) && os::IsFile(os::Join(KeyDirectory(name), kStateFile));
}

namespace {

ULONG ReadStateOf(const std::string& dir, const std::string& name);

// Whether a key's files would let it be connected: its state reads and checks, its
// MAC key (when there is one) and its lock are files. A damaged key is left out of
// the device list, so that a host picking "the" key opens a sound one beside it.
bool Openable(const std::string& dir, const std::string& name) {
  if (os::IsDirectory(os::Join(dir, kLockFile)) || os::IsDirectory(os::Join(dir, kSecretFile))) return false;
  return ReadStateOf(dir, name) == SAR_OK;
}

}  // namespace

std::vector<std::string> ListKeys() {
  std::vector<std::string> dirs, keys;
  std::string root = StoreRoot();
  os::ListEntries(root, true, dirs);
  for (const auto& d : dirs) {
    const std::string dir = os::Join(root, d);
    if (ValidDeviceName(d.c_str()) && os::IsFile(os::Join(dir, kStateFile)) && Openable(dir, d)) keys.push_back(d);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

namespace {

// token.key: magic (16) || key (32) || pending (1) || pendingGen (8).
Bytes SerializeSecret(const StoreSecret& s) {
  Writer w;
  w.Raw(kSecretMagic, 16);
  w.Raw(s.key.data(), s.key.size());
  w.U8(s.pending ? 1 : 0);
  w.U64(s.pendingGen);
  return std::move(w.bytes());
}

// False when the file is there but unreadable or malformed; an absent file is an
// empty secret (a key made before MACs, or not made yet).
bool ReadSecret(const std::string& dir, StoreSecret& s, bool& exists) {
  s = StoreSecret();
  std::string path = os::Join(dir, kSecretFile);
  exists = os::IsFile(path);
  if (!exists) return true;
  Bytes data;
  if (!os::ReadWholeFile(path, data) || data.size() != 16 + 32 + 1 + 8 || std::memcmp(data.data(), kSecretMagic, 16))
    return false;
  s.key.assign(data.begin() + 16, data.begin() + 48);
  Reader r(data.data() + 48, 9);
  uint8_t pending = 0;
  if (!r.U8(pending) || !r.U64(s.pendingGen) || pending > 1) return false;
  s.pending = pending == 1;
  Wipe(data.data(), data.size());
  return true;
}

bool WriteSecret(const std::string& dir, const StoreSecret& s) {
  Bytes data = SerializeSecret(s);
  bool ok = os::ReplaceFileAtomically(os::Join(dir, kSecretFile), data.data(), data.size(), false);
  Wipe(data.data(), data.size());
  return ok;
}

// The mark of a key: the generation of its last state written, kept beside its folder
// in the store's root (".NAME.gen": no key's name starts with a dot), where putting
// back an older copy of the folder does not reach. magic (16) || generation (8) ||
// HMAC-SHA256 under token.key over the name and the generation (32): a mark made
// under another MAC key (a key deleted and made again under this name) is not this
// key's and is passed over.
std::string MarkPath(const std::string& dir, const std::string& name) {
  return dir.substr(0, dir.size() - name.size()) + "." + name + ".gen";
}

void MarkMac(const StoreSecret& secret, const std::string& name, const uint8_t gen[8], uint8_t mac[32]) {
  const std::string label = "vmsk-mark:" + MacIdentity(name, kFormat);
  HmacSha256(secret.key.data(), secret.key.size(), reinterpret_cast<const uint8_t*>(label.c_str()), label.size() + 1,
             gen, 8, mac);
}

bool WriteMark(const std::string& dir, const std::string& name, const StoreSecret& secret, uint64_t generation) {
  Writer w;
  w.Raw(kMarkMagic, 16);
  w.U64(generation);
  uint8_t mac[32];
  MarkMac(secret, name, w.bytes().data() + 16, mac);
  w.Raw(mac, 32);
  return os::ReplaceFileAtomically(MarkPath(dir, name), w.bytes().data(), w.bytes().size(), false);
}

// The generation of this key's mark; false when there is none (or none of this key).
bool ReadMark(const std::string& dir, const std::string& name, const StoreSecret& secret, uint64_t& generation) {
  Bytes data;
  if (secret.key.size() != 32 || !os::ReadWholeFile(MarkPath(dir, name), data) || data.size() != 56 ||
      std::memcmp(data.data(), kMarkMagic, 16) != 0)
    return false;
  uint8_t mac[32];
  MarkMac(secret, name, data.data() + 16, mac);
  if (!SameBytes(mac, data.data() + 24, 32)) return false;
  Reader r(data.data() + 16, 8);
  return r.U64(generation);
}

}  // namespace

ULONG WriteState(const std::string& dir, const std::string& name, const TokenState& st, StoreSecret& secret) {
  if (secret.key.empty()) {
    // The first MAC key of this key. A state already on disk is of before the MAC:
    // it stays readable (by its generation) until the new state replaces it.
    StoreSecret fresh;
    fresh.key.assign(32, 0);
    RandomBytes(fresh.key.data(), 32);
    uint64_t onDisk = 0;
    if (ReadGeneration(dir, onDisk)) {
      fresh.pending = true;
      fresh.pendingGen = onDisk;
    }
    if (!WriteSecret(dir, fresh)) return SAR_WRITEFILEERR;
    secret = std::move(fresh);
  }
  Bytes data = SerializeState(st, name, secret);
  ULONG full = TakeFault("StoreWrite");
  if (!os::ReplaceFileAtomically(os::Join(dir, kStateFile), data.data(), data.size(), full != 0))
    return full ? full : SAR_WRITEFILEERR;
  // After the state, never before: a mark ahead of the state would refuse the key.
  // A mark that cannot be written leaves the last one, lower: the state still counts.
  if (!WriteMark(dir, name, secret, st.generation))
    os::DebugOutput("VMSOFTTOGM: the generation mark of a key cannot be written beside its folder\n");
  if (secret.pending) {
    // The upgrade is done: from now on an old-form state is refused. If this write
    // fails, the next one tries again; the MAC'd state is what counts meanwhile.
    StoreSecret done = secret;
    done.pending = false;
    done.pendingGen = 0;
    if (WriteSecret(dir, done)) secret = std::move(done);
  }
  return SAR_OK;
}

bool ReadGeneration(const std::string& dir, uint64_t& generation) {
  Bytes head;
  if (!os::ReadFileHead(os::Join(dir, kStateFile), 28, head) || head.size() < 28) return false;
  if (std::memcmp(head.data(), kMagic, 16) != 0) return false;
  generation = 0;
  for (int i = 0; i < 8; ++i) generation |= static_cast<uint64_t>(head[20 + i]) << (8 * i);
  return true;
}

ULONG ReadState(const std::string& dir, const std::string& name, TokenState& st, StoreSecret& secret) {
  StoreSecret s;
  bool exists = false;
  if (!ReadSecret(dir, s, exists)) return SAR_FILEERR;
  Bytes data;
  bool refused = false;
  if (!os::ReadWholeFile(os::Join(dir, kStateFile), data, &refused)) return refused ? SAR_FILEERR : SAR_READFILEERR;
  TokenState fresh;
  if (!ParseState(data, name, s, fresh)) return SAR_FILEERR;
  uint64_t mark = 0;
  if (ReadMark(dir, name, s, mark) && fresh.generation < mark) {
    os::DebugOutput(("VMSOFTTOGM: key " + name + ": token.dat is older (generation " +
                     std::to_string(fresh.generation) + ") than the last one written (" + std::to_string(mark) +
                     "): an older copy was put back; refused\n")
                        .c_str());
    return SAR_FILEERR;
  }
  st = std::move(fresh);
  secret = std::move(s);
  return SAR_OK;
}

namespace {

ULONG ReadStateOf(const std::string& dir, const std::string& name) {
  TokenState st;
  StoreSecret secret;
  return ReadState(dir, name, st, secret);
}

}  // namespace

void RemoveStaleTemporaries(const std::string& dir) {
  std::vector<std::string> files;
  if (!os::ListEntries(dir, false, files)) return;
  for (const char* base : {kStateFile, kSecretFile}) {
    const std::string prefix = std::string(base) + os::kTempMarker;
    for (const auto& f : files)
      if (f.compare(0, prefix.size(), prefix) == 0) os::RemoveFile(os::Join(dir, f));
  }
}

}  // namespace vmsk
