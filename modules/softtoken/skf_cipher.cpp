// Session keys and symmetric ciphers, digests and MACs.
#define SKF_DECLARE_FUNCTIONS
#include <gcrypt.h>

#include <cstring>

#include "token.h"

using namespace vmsk;

namespace {

// ---- Session keys ---------------------------------------------------------------------------

struct SymKeyObject : HandleObject {
  SymKeyObject() : HandleObject(Kind::SymKey) {}
  // Held by the SKF calls from their first look at the operation state until they return, so two
  // threads using one handle cannot interleave their blocks or see half an Init.
  std::mutex mu;
  SymAlg alg;
  SecBytes key;
  // The operation started by SKF_EncryptInit / SKF_DecryptInit.
  bool active = false;
  bool encrypt = false;
  bool padding = false;
  // Stays zero unless the mode is CBC. It is kept for the whole operation because the cipher is
  // started from it later: by the first Update or Final, or afresh by each one-shot call.
  uint8_t iv[16] = {};
  bool streaming = false;  // an Update has run: only Update and Final may follow
  // Belongs to the streaming calls and carries the chaining state from one Update to the next.
  // SKF_Encrypt and SKF_Decrypt use a local CipherRun instead, so a failed one-shot call can be
  // repeated from the same IV.
  CipherRun run;
  SecBytes pending;        // bytes not yet processed (a partial block, or the held-back last block)
  // Set once SKF_DecryptFinal has decrypted the held-back block. A flag is needed because
  // finalPlain may rightly be empty: a last block made only of padding leaves no plaintext.
  bool finalReady = false;
  SecBytes finalPlain;

  // Ends the operation but keeps alg and key, so the same handle can be given another Init. The
  // caller holds mu.
  void End() {
    active = streaming = finalReady = false;
    run.Reset();
    pending.clear();
    finalPlain.clear();
  }
};

// One SKF_Encrypt / SKF_Decrypt call works in the caller's buffers, so it takes
// far more than the streaming calls buffer (kMaxBuffer): whole envelopes.
constexpr size_t kMaxOneShot = 1u << 30;

using KeyHeld = HeldOf<SymKeyObject>;

ULONG Init(const char* name, HANDLE hKey, const BLOCKCIPHERPARAM& p, bool encrypt) {
  return OnHandle<Hold::kObject, SymKeyObject>(
      name, hKey, Kind::SymKey,
      [&]() -> ULONG { return p.PaddingType > 1 || p.IVLen > MAX_IV_LEN ? SAR_INVALIDPARAMERR : SAR_OK; },
      [&](KeyHeld& k) -> ULONG {
        if (k->alg.cbc && p.IVLen != k->alg.block) return SAR_INVALIDPARAMERR;
        k->End();
        k->active = true;
        k->encrypt = encrypt;
        // The stream cipher has no blocks to pad.
        k->padding = p.PaddingType == 1 && k->alg.block > 1;
        std::memset(k->iv, 0, sizeof k->iv);
        if (k->alg.cbc) std::memcpy(k->iv, p.IV, k->alg.block);
        return SAR_OK;
      });
}

// Ciphertext length for n input bytes. Padding adds 1 to block bytes, never 0, so that it can be
// recognised on decryption: with a 16-byte block, 20 becomes 32, 16 also becomes 32, and 0 becomes
// 16.
size_t PaddedLength(const SymKeyObject& k, size_t n) {
  if (!k.padding) return n;
  return n + (k.alg.block - n % k.alg.block);
}

// Appends p bytes of value p up to the next block boundary. With a 16-byte block, 13 bytes get
// three bytes of 3, and 16 bytes get a whole block of sixteen 16s.
void AppendPadding(SecBytes& v, size_t block) {
  size_t p = block - v.size() % block;
  v.insert(v.end(), p, static_cast<uint8_t>(p));
}

// Undoes AppendPadding: the last byte gives the count p, and all of the last p bytes must equal
// it. On false v is left as it was. With a 16-byte block, 32 bytes ending in 4, 4, 4, 4 shrink to
// 28.
bool StripPadding(SecBytes& v, size_t block) {
  if (v.empty() || v.size() % block) return false;
  size_t p = v.back();
  if (p == 0 || p > block) return false;
  // Cannot start below index 0: v holds at least one block here and p is at most a block.
  for (size_t i = v.size() - p; i < v.size(); ++i)
    if (v[i] != p) return false;
  v.resize(v.size() - p);
  return true;
}

}  // namespace

// Copies alg.keyLen bytes from key, so the caller must supply at least that many and may wipe its
// own copy afterwards. The key starts with no operation active; SKF_EncryptInit or SKF_DecryptInit
// must follow before data is processed.
HANDLE vmsk::MakeSymKeyHandle(const std::shared_ptr<Token>& token, uintptr_t device, const SymAlg& alg,
                              const uint8_t* key) {
  auto obj = std::make_shared<SymKeyObject>();
  obj->token = token;
  // The value of the device handle the key was made under, the same value SKF_DisConnectDev passes
  // to TakeChildren.
  obj->device = device;
  obj->alg = alg;
  obj->key.assign(key, key + alg.keyLen);
  return ToHandle(RegisterHandle(obj));
}

ULONG SKFAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
  return OnHandle<Hold::kNone>("SKF_SetSymmKey", hDev, Kind::Device, [&](Held& dev) -> ULONG {
    if (!pbKey || !phKey) return SAR_INVALIDPARAMERR;
    SymAlg alg;
    if (!LookupSymAlg(ulAlgID, alg)) return SAR_NOTSUPPORTYETERR;
    *phKey = MakeSymKeyHandle(dev->token, dev->value, alg, pbKey);
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
  return Init("SKF_EncryptInit", hKey, EncryptParam, true);
}

ULONG SKFAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
  return Init("SKF_DecryptInit", hKey, DecryptParam, false);
}

ULONG SKFAPI SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
  return OnHandle<Hold::kObject, SymKeyObject>(
      "SKF_Encrypt", hKey, Kind::SymKey,
      [&]() -> ULONG {
        if ((!pbData && ulDataLen) || !pulEncryptedLen) return SAR_INVALIDPARAMERR;
        if (ulDataLen > kMaxOneShot) return SAR_INDATALENERR;
        return SAR_OK;
      },
      [&](KeyHeld& k) -> ULONG {
        if (!k->active || !k->encrypt || k->streaming) return SAR_NOTINITIALIZEERR;
        if (!k->padding && ulDataLen % k->alg.block) return SAR_INDATALENERR;
        size_t outLen = PaddedLength(*k, ulDataLen);
        if (!pbEncryptedData) {
          *pulEncryptedLen = static_cast<ULONG>(outLen);
          return SAR_OK;
        }
        if (*pulEncryptedLen < outLen) {
          *pulEncryptedLen = static_cast<ULONG>(outLen);
          return SAR_BUFFER_TOO_SMALL;
        }
        // In the output buffer, which may be the input (or overlap it): no copy of
        // the data is made, whatever its size.
        if (ulDataLen && pbEncryptedData != pbData) std::memmove(pbEncryptedData, pbData, ulDataLen);
        if (k->padding) {
          size_t p = outLen - ulDataLen;
          std::memset(pbEncryptedData + ulDataLen, static_cast<int>(p), p);
        }
        CipherRun run;
        if (!run.Start(k->alg, k->key.data(), k->iv) || !run.Encrypt(pbEncryptedData, outLen)) {
          Wipe(pbEncryptedData, outLen);
          return SAR_FAIL;
        }
        *pulEncryptedLen = static_cast<ULONG>(outLen);
        k->End();
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                               ULONG* pulEncryptedLen) {
  return OnHandle<Hold::kObject, SymKeyObject>(
      "SKF_EncryptUpdate", hKey, Kind::SymKey,
      [&]() -> ULONG {
        if ((!pbData && ulDataLen) || !pulEncryptedLen) return SAR_INVALIDPARAMERR;
        if (ulDataLen > kMaxBuffer) return SAR_INDATALENERR;
        return SAR_OK;
      },
      [&](KeyHeld& k) -> ULONG {
        if (!k->active || !k->encrypt) return SAR_NOTINITIALIZEERR;
        size_t total = k->pending.size() + ulDataLen;
        size_t outLen = total / k->alg.block * k->alg.block;
        if (!pbEncryptedData) {
          *pulEncryptedLen = static_cast<ULONG>(outLen);
          return SAR_OK;
        }
        if (*pulEncryptedLen < outLen) {
          *pulEncryptedLen = static_cast<ULONG>(outLen);
          return SAR_BUFFER_TOO_SMALL;
        }
        if (!k->run.started() && !k->run.Start(k->alg, k->key.data(), k->iv)) return SAR_FAIL;
        k->streaming = true;
        SecBytes buf = k->pending;
        buf.insert(buf.end(), pbData, pbData + ulDataLen);
        k->pending.assign(buf.begin() + static_cast<long>(outLen), buf.end());
        buf.resize(outLen);
        if (!k->run.Encrypt(buf.data(), buf.size())) return SAR_FAIL;
        if (outLen) std::memcpy(pbEncryptedData, buf.data(), outLen);
        *pulEncryptedLen = static_cast<ULONG>(outLen);
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
  return OnHandle<Hold::kObject, SymKeyObject>(
      "SKF_EncryptFinal", hKey, Kind::SymKey,
      [&]() -> ULONG { return !pulEncryptedDataLen ? SAR_INVALIDPARAMERR : SAR_OK; },
      [&](KeyHeld& k) -> ULONG {
        if (!k->active || !k->encrypt) return SAR_NOTINITIALIZEERR;
        if (!k->padding && !k->pending.empty()) return SAR_INDATALENERR;
        size_t outLen = k->padding ? k->alg.block : 0;
        if (!pbEncryptedData) {
          *pulEncryptedDataLen = static_cast<ULONG>(outLen);
          return SAR_OK;
        }
        if (*pulEncryptedDataLen < outLen) {
          *pulEncryptedDataLen = static_cast<ULONG>(outLen);
          return SAR_BUFFER_TOO_SMALL;
        }
        if (!k->run.started() && !k->run.Start(k->alg, k->key.data(), k->iv)) return SAR_FAIL;
        SecBytes buf = k->pending;
        if (k->padding) AppendPadding(buf, k->alg.block);
        if (!k->run.Encrypt(buf.data(), buf.size())) return SAR_FAIL;
        if (!buf.empty()) std::memcpy(pbEncryptedData, buf.data(), buf.size());
        *pulEncryptedDataLen = static_cast<ULONG>(buf.size());
        k->End();
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) {
  return OnHandle<Hold::kObject, SymKeyObject>(
      "SKF_Decrypt", hKey, Kind::SymKey,
      [&]() -> ULONG {
        if ((!pbEncryptedData && ulEncryptedLen) || !pulDataLen) return SAR_INVALIDPARAMERR;
        if (ulEncryptedLen > kMaxOneShot) return SAR_INDATALENERR;
        return SAR_OK;
      },
      [&](KeyHeld& k) -> ULONG {
        if (!k->active || k->encrypt || k->streaming) return SAR_NOTINITIALIZEERR;
        if (ulEncryptedLen % k->alg.block) return SAR_INDATALENERR;
        if (k->padding && ulEncryptedLen == 0) return SAR_INDATALENERR;
        if (!pbData) {
          // An upper bound: the padding is known only after decryption.
          *pulDataLen = ulEncryptedLen;
          return SAR_OK;
        }
        CipherRun run;
        if (!run.Start(k->alg, k->key.data(), k->iv)) return SAR_FAIL;
        if (*pulDataLen >= ulEncryptedLen) {
          // Room for the whole: decrypted where it goes, without a copy.
          if (ulEncryptedLen && pbData != pbEncryptedData) std::memmove(pbData, pbEncryptedData, ulEncryptedLen);
          size_t n = ulEncryptedLen;
          bool ok = run.Decrypt(pbData, n);
          if (ok && k->padding) {
            size_t p = n ? pbData[n - 1] : 0;
            ok = p >= 1 && p <= k->alg.block;
            for (size_t i = n - (ok ? p : 0); ok && i < n; ++i) ok = pbData[i] == p;
            if (ok) n -= p;
            if (!ok) {
              Wipe(pbData, ulEncryptedLen);
              return SAR_DECRYPTPADERR;
            }
          }
          if (!ok) {
            Wipe(pbData, ulEncryptedLen);
            return SAR_FAIL;
          }
          *pulDataLen = static_cast<ULONG>(n);
          k->End();
          return SAR_OK;
        }
        SecBytes buf(pbEncryptedData, pbEncryptedData + ulEncryptedLen);
        if (!run.Decrypt(buf.data(), buf.size())) return SAR_FAIL;
        if (k->padding && !StripPadding(buf, k->alg.block)) return SAR_DECRYPTPADERR;
        if (*pulDataLen < buf.size()) {
          *pulDataLen = static_cast<ULONG>(buf.size());
          return SAR_BUFFER_TOO_SMALL;
        }
        if (!buf.empty()) std::memcpy(pbData, buf.data(), buf.size());
        *pulDataLen = static_cast<ULONG>(buf.size());
        k->End();
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                               ULONG* pulDataLen) {
  return OnHandle<Hold::kObject, SymKeyObject>(
      "SKF_DecryptUpdate", hKey, Kind::SymKey,
      [&]() -> ULONG {
        if ((!pbEncryptedData && ulEncryptedLen) || !pulDataLen) return SAR_INVALIDPARAMERR;
        if (ulEncryptedLen > kMaxBuffer) return SAR_INDATALENERR;
        return SAR_OK;
      },
      [&](KeyHeld& k) -> ULONG {
        if (!k->active || k->encrypt || k->finalReady) return SAR_NOTINITIALIZEERR;
        size_t bs = k->alg.block;
        size_t total = k->pending.size() + ulEncryptedLen;
        // With padding the last whole block waits for SKF_DecryptFinal.
        size_t outLen = k->padding ? (total ? (total - 1) / bs * bs : 0) : total / bs * bs;
        if (!pbData) {
          *pulDataLen = static_cast<ULONG>(outLen);
          return SAR_OK;
        }
        if (*pulDataLen < outLen) {
          *pulDataLen = static_cast<ULONG>(outLen);
          return SAR_BUFFER_TOO_SMALL;
        }
        if (!k->run.started() && !k->run.Start(k->alg, k->key.data(), k->iv)) return SAR_FAIL;
        k->streaming = true;
        SecBytes buf = k->pending;
        buf.insert(buf.end(), pbEncryptedData, pbEncryptedData + ulEncryptedLen);
        k->pending.assign(buf.begin() + static_cast<long>(outLen), buf.end());
        buf.resize(outLen);
        if (!k->run.Decrypt(buf.data(), buf.size())) return SAR_FAIL;
        if (outLen) std::memcpy(pbData, buf.data(), outLen);
        *pulDataLen = static_cast<ULONG>(outLen);
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
  return OnHandle<Hold::kObject, SymKeyObject>(
      "SKF_DecryptFinal", hKey, Kind::SymKey,
      [&]() -> ULONG { return !pulDecryptedDataLen ? SAR_INVALIDPARAMERR : SAR_OK; },
      [&](KeyHeld& k) -> ULONG {
        if (!k->active || k->encrypt) return SAR_NOTINITIALIZEERR;
        if (!k->finalReady) {
          if (!k->padding) {
            if (!k->pending.empty()) return SAR_INDATALENERR;
          } else if (k->pending.size() != k->alg.block) {
            return SAR_INDATALENERR;
          }
          if (!pbDecryptedData) {
            *pulDecryptedDataLen = static_cast<ULONG>(k->pending.size());
            return SAR_OK;
          }
          if (!k->run.started() && !k->run.Start(k->alg, k->key.data(), k->iv)) return SAR_FAIL;
          SecBytes buf = k->pending;
          if (!k->run.Decrypt(buf.data(), buf.size())) return SAR_FAIL;
          if (k->padding && !StripPadding(buf, k->alg.block)) {
            k->End();
            return SAR_DECRYPTPADERR;
          }
          k->finalPlain.swap(buf);
          k->pending.clear();
          k->finalReady = true;
        }
        ULONG rv = WriteBytes(k->finalPlain.data(), k->finalPlain.size(), pbDecryptedData, pulDecryptedDataLen);
        if (rv == SAR_OK && pbDecryptedData) k->End();
        return rv;
      });
}

// ---- Digests ---------------------------------------------------------------------------------------

namespace {

struct HashObject : HandleObject {
  HashObject() : HandleObject(Kind::Hash) {}
  // Gives back the digest on every way out, including the early returns of SKF_DigestInit before
  // the handle is registered.
  ~HashObject() override { ReleaseDigest(md); }
  std::mutex mu;
  gcry_md_hd_t md = nullptr;
  int algo = 0;
  size_t length = 0;
  // Set once the digest has been read. Nothing resets it, so another message needs another
  // SKF_DigestInit.
  bool done = false;
};

using HashHeld = HeldOf<HashObject>;

}  // namespace

ULONG SKFAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pucID, ULONG ulIDLen,
                            HANDLE* phHash) {
  return OnHandle<Hold::kNone>("SKF_DigestInit", hDev, Kind::Device, [&](Held& dev) -> ULONG {
    if (!phHash) return SAR_INVALIDPARAMERR;
    int algo = DigestAlgo(ulAlgID);
    if (!algo) return SAR_NOTSUPPORTYETERR;
    auto obj = std::make_shared<HashObject>();
    obj->token = dev->token;
    obj->device = dev->value;
    obj->algo = algo;
    obj->length = DigestLength(ulAlgID);
    obj->md = AcquireDigest(algo);
    if (!obj->md) return SAR_HASHOBJERR;
    // SM3 with a signer's key and ID starts from Z, as an SM2 signature needs.
    if (ulAlgID == SGD_SM3 && pPubKey && pucID && ulIDLen > 0) {
      if (ulIDLen > 8191) return SAR_INVALIDPARAMERR;  // ENTL counts bits in 16 bits
      Sm2Point pub;
      if (!Sm2PointFromBlob(*pPubKey, pub) || !Sm2IsOnCurve(pub)) return SAR_INVALIDPARAMERR;
      uint8_t z[32];
      Sm2Z(pub, pucID, ulIDLen, z);
      gcry_md_write(obj->md, z, 32);
    }
    *phHash = ToHandle(RegisterHandle(obj));
    return SAR_OK;
  });
}

ULONG SKFAPI SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen) {
  return OnHandle<Hold::kObject, HashObject>(
      "SKF_Digest", hHash, Kind::Hash,
      [&]() -> ULONG { return (!pbData && ulDataLen) || !pulHashLen ? SAR_INVALIDPARAMERR : SAR_OK; },
      [&](HashHeld& h) -> ULONG {
        if (h->done) return SAR_HASHOBJERR;
        // A size query leaves the hash as it was.
        if (!pbHashData) {
          *pulHashLen = static_cast<ULONG>(h->length);
          return SAR_OK;
        }
        if (*pulHashLen < h->length) {
          *pulHashLen = static_cast<ULONG>(h->length);
          return SAR_BUFFER_TOO_SMALL;
        }
        if (ulDataLen) gcry_md_write(h->md, pbData, ulDataLen);
        std::memcpy(pbHashData, gcry_md_read(h->md, h->algo), h->length);
        *pulHashLen = static_cast<ULONG>(h->length);
        h->done = true;
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
  return OnHandle<Hold::kObject, HashObject>(
      "SKF_DigestUpdate", hHash, Kind::Hash,
      [&]() -> ULONG { return !pbData && ulDataLen ? SAR_INVALIDPARAMERR : SAR_OK; },
      [&](HashHeld& h) -> ULONG {
        if (h->done) return SAR_HASHOBJERR;
        if (ulDataLen) gcry_md_write(h->md, pbData, ulDataLen);
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
  return OnHandle<Hold::kObject, HashObject>(
      "SKF_DigestFinal", hHash, Kind::Hash, [&]() -> ULONG { return !pulHashLen ? SAR_INVALIDPARAMERR : SAR_OK; },
      [&](HashHeld& h) -> ULONG {
        if (h->done) return SAR_HASHOBJERR;
        if (!pHashData) {
          *pulHashLen = static_cast<ULONG>(h->length);
          return SAR_OK;
        }
        if (*pulHashLen < h->length) {
          *pulHashLen = static_cast<ULONG>(h->length);
          return SAR_BUFFER_TOO_SMALL;
        }
        std::memcpy(pHashData, gcry_md_read(h->md, h->algo), h->length);
        *pulHashLen = static_cast<ULONG>(h->length);
        h->done = true;
        return SAR_OK;
      });
}

// ---- MACs (CBC-MAC of the session key's block cipher) ------------------------------------------------

namespace {

struct MacObject : HandleObject {
  MacObject() : HandleObject(Kind::Mac) {}
  std::mutex mu;
  SymAlg alg;  // in CBC mode
  SecBytes key;
  // All zeros when the caller gives no IV.
  uint8_t iv[16] = {};
  bool padding = false;
  CipherRun run;
  // Less than one block between successful calls, since MacBlocks removes the whole blocks.
  SecBytes pending;
  uint8_t last[16] = {};
  bool done = false;
};

using MacHeld = HeldOf<MacObject>;

// Feeds whole blocks, keeping the last cipher block as the running MAC.
bool MacBlocks(MacObject& m, SecBytes& data) {
  size_t bs = m.alg.block;
  // With a 16-byte block, 40 bytes give whole = 32: the second cipher block becomes m.last and 8
  // bytes stay in data for the next call.
  size_t whole = data.size() / bs * bs;
  if (whole == 0) return true;
  SecBytes buf(data.begin(), data.begin() + static_cast<long>(whole));
  // m.run carries the CBC chain on from the previous call, so the MAC does not depend on how the
  // data was split up.
  if (!m.run.Encrypt(buf.data(), buf.size())) return false;
  std::memcpy(m.last, buf.data() + whole - bs, bs);
  data.erase(data.begin(), data.begin() + static_cast<long>(whole));
  return true;
}

// Both size answers come before the padding is added, so asking for the length or passing a short
// buffer changes nothing and the call can be repeated.
ULONG MacFinish(MacObject& m, BYTE* out, ULONG* outLen) {
  size_t bs = m.alg.block;
  if (!out) {
    *outLen = static_cast<ULONG>(bs);
    return SAR_OK;
  }
  if (*outLen < bs) {
    *outLen = static_cast<ULONG>(bs);
    return SAR_BUFFER_TOO_SMALL;
  }
  if (m.padding) {
    AppendPadding(m.pending, bs);
  } else if (!m.pending.empty()) {
    // The object is not marked done, so another SKF_MacUpdate may still fill the block.
    return SAR_INDATALENERR;
  }
  if (!MacBlocks(m, m.pending)) return SAR_FAIL;
  std::memcpy(out, m.last, bs);
  *outLen = static_cast<ULONG>(bs);
  m.done = true;
  return SAR_OK;
}

}  // namespace

ULONG SKFAPI SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac) {
  BLOCKCIPHERPARAM p;
  return OnHandle<Hold::kObject, SymKeyObject>(
      "SKF_MacInit", hKey, Kind::SymKey,
      [&]() -> ULONG {
        if (!pMacParam || !phMac) return SAR_INVALIDPARAMERR;
        std::memcpy(&p, pMacParam, sizeof p);
        return SAR_OK;
      },
      [&](KeyHeld& k) -> ULONG {
        if (k->alg.block < 8) return SAR_NOTSUPPORTYETERR;
        if (p.PaddingType > 1 || (p.IVLen != 0 && p.IVLen != k->alg.block)) return SAR_INVALIDPARAMERR;
        auto m = std::make_shared<MacObject>();
        m->token = k->token;
        m->device = k->device;
        m->alg = k->alg;
        m->alg.mode = GCRY_CIPHER_MODE_CBC;
        m->alg.cbc = true;
        m->key = k->key;
        if (p.IVLen) std::memcpy(m->iv, p.IV, p.IVLen);
        m->padding = p.PaddingType == 1;
        if (!m->run.Start(m->alg, m->key.data(), m->iv)) return SAR_FAIL;
        *phMac = ToHandle(RegisterHandle(m));
        return SAR_OK;
      });
}

ULONG SKFAPI SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen) {
  return OnHandle<Hold::kObject, MacObject>(
      "SKF_Mac", hMac, Kind::Mac,
      [&]() -> ULONG {
        if ((!pbData && ulDataLen) || !pulMacLen) return SAR_INVALIDPARAMERR;
        if (ulDataLen > kMaxBuffer) return SAR_INDATALENERR;
        return SAR_OK;
      },
      [&](MacHeld& m) -> ULONG {
        if (m->done || !m->pending.empty()) return SAR_NOTINITIALIZEERR;
        if (!m->padding && ulDataLen % m->alg.block) return SAR_INDATALENERR;
        if (!pbMacData || *pulMacLen < m->alg.block) return MacFinish(*m, pbMacData, pulMacLen);
        m->pending.assign(pbData, pbData + ulDataLen);
        if (!MacBlocks(*m, m->pending)) return SAR_FAIL;
        return MacFinish(*m, pbMacData, pulMacLen);
      });
}

ULONG SKFAPI SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen) {
  return OnHandle<Hold::kObject, MacObject>(
      "SKF_MacUpdate", hMac, Kind::Mac,
      [&]() -> ULONG {
        if (!pbData && ulDataLen) return SAR_INVALIDPARAMERR;
        if (ulDataLen > kMaxBuffer) return SAR_INDATALENERR;
        return SAR_OK;
      },
      [&](MacHeld& m) -> ULONG {
        if (m->done) return SAR_NOTINITIALIZEERR;
        m->pending.insert(m->pending.end(), pbData, pbData + ulDataLen);
        return MacBlocks(*m, m->pending) ? SAR_OK : SAR_FAIL;
      });
}

ULONG SKFAPI SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen) {
  return OnHandle<Hold::kObject, MacObject>(
      "SKF_MacFinal", hMac, Kind::Mac, [&]() -> ULONG { return !pulMacDataLen ? SAR_INVALIDPARAMERR : SAR_OK; },
      [&](MacHeld& m) -> ULONG {
        if (m->done) return SAR_NOTINITIALIZEERR;
        return MacFinish(*m, pbMacData, pulMacDataLen);
      });
}

ULONG SKFAPI SKF_CloseHandle(HANDLE hHandle) {
  return Entry("SKF_CloseHandle", [&]() -> ULONG {
    // Closes just these three kinds; applications and devices have their own closing calls. A call
    // still running in another thread holds its own shared_ptr, so its object lives until that
    // call returns.
    for (Kind k : {Kind::SymKey, Kind::Hash, Kind::Mac})
      if (TakeHandle(hHandle, k)) return SAR_OK;
    return SAR_INVALIDHANDLEERR;
  });
}
