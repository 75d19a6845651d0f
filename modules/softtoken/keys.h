// Private keys of containers: sealed at rest under the application's
// key-encryption key, opened into memory while the user PIN is verified.
#pragma once
#include "token.h"

namespace vmsk {

// All under the key's lock (exclusive unless said otherwise).
// Checks that a key of `alg` may go into a slot: the container exists, the user
// PIN is verified and the other slot holds no key of another kind.
ULONG CheckKeySlot(Token& t, uint64_t appUid, uint64_t containerUid, bool sign, ULONG alg);
// Seals the private key (SM2: the 32-byte d; RSA: SerializeRsa) and writes the pair.
ULONG StoreKeyPair(Token& t, uint64_t appUid, uint64_t containerUid, bool sign, ULONG alg, const uint8_t* pub,
                   size_t pubLen, const SecBytes& priv);
// The opened key of a slot (alg 0: any kind); kept in memory for later calls.
// Under the exclusive lock.
ULONG OpenPrivateKey(Token& t, uint64_t appUid, uint64_t containerUid, bool sign, ULONG alg,
                     std::shared_ptr<const PrivateKey>& key);

// The same checks (container, user PIN verified, slot and kind), under the shared
// lock: changes nothing, and leaves `key` null when the key has yet to be opened.
ULONG FindOpenedKey(Token& t, uint64_t appUid, uint64_t containerUid, bool sign, ULONG alg,
                    std::shared_ptr<const PrivateKey>& key);

// Puts every private key and sealed file of the application under a new
// key-encryption key, bound to the key's name, and seals the files still in the clear
// that should be; SAR_FILEERR (and `app` unchanged) when one does not open.
ULONG ResealKeys(AppRecord& app, const std::string& identity, const SecBytes& oldKek, const SecBytes& newKek);

// Files that only the user may read (FileRecord::Sealable), sealed under the
// application's key-encryption key and bound to the key, the application and the
// file's name. The content of a file: a sealed one needs `kek` (SAR_USER_NOT_LOGGED_IN
// without it, SAR_FILEERR when it does not open).
ULONG FileContent(const std::string& identity, const AppRecord& app, const FileRecord& f, const SecBytes& kek,
                  SecBytes& out);
// Sets the content: sealed under `kek` when the file is sealable (SAR_USER_NOT_LOGGED_IN
// without the kek), in the clear otherwise.
ULONG SetFileContent(const std::string& identity, const AppRecord& app, FileRecord& f, const SecBytes& kek,
                     const SecBytes& plain);
// Seals the sealable files of the application still in the clear (stored before the
// rule, or made while no PIN was verified); true when one changed.
bool SealClearFiles(AppRecord& app, const std::string& identity, const SecBytes& kek);

SecBytes SerializeRsa(const RsaPrivate& key);
bool ParseRsa(const SecBytes& data, RsaPrivate& key);

}  // namespace vmsk
