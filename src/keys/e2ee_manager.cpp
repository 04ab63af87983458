/*
 * Keeps a current pair (key block and wrapped block) and a pending pair under one mutex. Creating
 * or re-wrapping only fills the pending pair and returns its record; committing promotes and
 * stores it, so an abandoned attempt leaves the current key in use. Unlocking rebuilds a pair from
 * a record and makes it current directly. Encryption and decryption copy the shared pointer under
 * the lock and work outside it, so a key replaced meanwhile lives until its last reader is done.
 * The mutex is not recursive, so code already holding it calls the Locked variants.
 */
#include "keys/e2ee_manager.h"

#include <sodium.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/base64.h"
#include "base/digests.h"
#include "base/utils.h"
#include "compat/dispatch/dispatch.h"
#include "core/app_info.h"
#include "core/settings_store.h"
#include "keys/e2ee_stored_pair.h"

namespace {

constexpr size_t kHashLength = 64;

// Frees an output block of the primitives after wiping it.
struct MallocBlock {
    unsigned char* data = nullptr;
    size_t length = 0;
    // Runs on the failure returns too, where data may still be null. sodium_memzero is used
    // because a plain memset just before free may be optimised away.
    ~MallocBlock() {
        if (data) sodium_memzero(data, length);
        std::free(data);
    }
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(data), length); }
};

const unsigned char* bytesOf(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Takes ownership of the raw block. A failed allocation arrives as null and leaves as an empty
// pointer, so callers need test only the result.
std::shared_ptr<const E2EEKeyData> shareBlock(E2EEKeyData* block) {
    if (!block) return nullptr;
    return std::shared_ptr<const E2EEKeyData>(block, E2EEBlockDeleter{});
}

std::shared_ptr<const E2EECipherData> shareBlock(E2EECipherData* block) {
    if (!block) return nullptr;
    return std::shared_ptr<const E2EECipherData>(block, E2EEBlockDeleter{});
}

// Needs at least sizeof(Block) bytes; readStoredKeyPair has already checked the exact size.
template <class Block>
Block* copyBlock(const std::string& bytes) {
    auto* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    if (block) std::memcpy(block, bytes.data(), sizeof(Block));
    return block;
}

std::string hashText(const char* field) { return std::string(field, strnlen(field, kHashLength + 1)); }

// A hash that fits its field: at most 64 characters and no NUL among them.
bool fitsHashField(const std::string& hash) {
    // hashText stops at the first NUL, so a hash with one inside would read back shortened and no
    // longer match its record.
    return hash.size() <= kHashLength && hash.find('\0') == std::string::npos;
}

// Opens the box under the BLAKE2b-256 of the PIN (nonce: its first 24 bytes).
bool openBox(const std::string& pin, const std::string& box, unsigned char out[kDataKeyBytes]) {
    unsigned char h[crypto_generichash_BYTES];
    crypto_generichash(h, sizeof h, bytesOf(pin), pin.size(), nullptr, 0);
    // The box is authenticated as it is opened, so a wrong PIN fails here instead of yielding a
    // garbage key.
    const bool opened = crypto_secretbox_open_easy(out, bytesOf(box), box.size(), h, h) == 0;
    // The digest opens the box just as the PIN does, so it is wiped on success and failure alike.
    sodium_memzero(h, sizeof h);
    if (!opened) sodium_memzero(out, kDataKeyBytes);
    return opened;
}

bool anyNonZero(const unsigned char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (bytes[i]) return true;
    return false;
}

}  // namespace

E2EEManager& E2EEManager::instance() {
    // Threads racing on the first call wait here until the one construction has finished.
    static dispatch_once_t once;
    static E2EEManager* shared = nullptr;
    dispatch_once(&once, [] { shared = new E2EEManager(); });
    return *shared;
}

E2EEManager::E2EEManager() { sodiumInit(); }

std::string E2EEManager::settingsKey() { return "user_" + AppInfo::userId() + "_key"; }

bool E2EEManager::isReady() {
    std::lock_guard lock(mutex);
    if (!AppInfo::isLoggedIn()) return false;
    // Loading replaces both halves or neither, so a failed load leaves the members as they were.
    if (!key || !cipher) loadLocked();
    return key && cipher;
}

std::string E2EEManager::keyHash() {
    std::lock_guard lock(mutex);
    return key ? hashText(key->key_hash) : std::string();
}

std::string E2EEManager::cipherHash() {
    std::lock_guard lock(mutex);
    return cipher ? hashText(cipher->cipher_hash) : std::string();
}

E2EEKeyRecord E2EEManager::createKey(const std::string& pin) {
    E2EEKeyRecord record;
    // wrapKeyData takes a 32-bit length; a longer PIN is refused before the cast below could cut
    // it.
    if (pin.empty() || pin.size() > UINT32_MAX) return record;
    std::lock_guard lock(mutex);
    KeyBlock newKey = shareBlock(newKeyData());
    if (!newKey) return record;
    CipherBlock newCipher = shareBlock(wrapKeyData(bytesOf(pin), static_cast<uint32_t>(pin.size()), newKey.get()));
    if (!newCipher) return record;
    // The record is built before the moves empty both pointers. By now both blocks exist, so an
    // earlier failure has left any previous pending pair intact.
    record = makeKeyRecord(*newKey, *newCipher);
    pendingKey = std::move(newKey);
    pendingCipher = std::move(newCipher);
    return record;
}

E2EEKeyRecord E2EEManager::rewrapKey(const std::string& pin) {
    E2EEKeyRecord record;
    if (pin.empty() || pin.size() > UINT32_MAX) return record;
    std::lock_guard lock(mutex);
    // Looks only at memory and does not load the stored pair, so isReady or loadKey has to have
    // run first.
    if (!key) return record;
    CipherBlock newCipher = shareBlock(wrapKeyData(bytesOf(pin), static_cast<uint32_t>(pin.size()), key.get()));
    if (!newCipher) return record;
    // The key hash and key timestamp come from the unchanged block; only the cipher fields are
    // new. Data encrypted earlier therefore stays readable after a PIN change.
    record = makeKeyRecord(*key, *newCipher);
    // The key block never changes, so the pending pair shares it.
    pendingKey = key;
    pendingCipher = std::move(newCipher);
    return record;
}

void E2EEManager::commitKey() {
    std::lock_guard lock(mutex);
    if (!pendingKey || !pendingCipher) return;
    key = std::move(pendingKey);
    cipher = std::move(pendingCipher);
    pendingKey.reset();
    pendingCipher.reset();
    // While signed out this stores nothing, and the pair is current in memory only.
    saveLocked();
}

// Checks, decoding and both allocations happen on local blocks before the lock is taken; the
// members are touched only once nothing can be refused any more.
bool E2EEManager::unlockKey(const std::string& pin, const E2EEKeyRecord& record) {
    if (pin.empty() || record.incomplete()) return false;
    const std::string box = base64Decode(record.cipher);
    // A 48-byte box is a 16-byte tag and the 32-byte key. The key hash must have exactly 64
    // characters, while the cipher hash may be shorter: with 40 characters, the zeros from calloc
    // end it.
    if (box.size() != sizeof(E2EECipherData::box) || record.key_hash.size() != kHashLength ||
        !fitsHashField(record.key_hash) || !fitsHashField(record.cipher_hash))
        return false;

    auto* keyData = static_cast<E2EEKeyData*>(std::calloc(1, sizeof(E2EEKeyData)));
    // Ownership is taken at once so that each return below releases the block. keyData stays as
    // the writable view, because KeyBlock points to const.
    KeyBlock newKey = shareBlock(keyData);
    // A key whose first eight bytes are all zero is refused even though the box opened.
    if (!keyData || !openBox(pin, box, keyData->key) || !anyNonZero(keyData->key, 8)) return false;
    keyData->key_timestamp = record.key_timestamp;
    std::memcpy(keyData->key_hash, record.key_hash.data(), kHashLength);

    auto* cipherData = static_cast<E2EECipherData*>(std::calloc(1, sizeof(E2EECipherData)));
    CipherBlock newCipher = shareBlock(cipherData);
    if (!cipherData) return false;
    std::memcpy(cipherData->box, box.data(), box.size());
    cipherData->cipher_timestamp = record.cipher_timestamp;
    std::memcpy(cipherData->cipher_hash, record.cipher_hash.data(), record.cipher_hash.size());

    std::lock_guard lock(mutex);
    key = std::move(newKey);
    cipher = std::move(newCipher);
    saveLocked();
    return true;
}

void E2EEManager::clearKey() {
    std::lock_guard lock(mutex);
    clearLocked();
}

void E2EEManager::loadKey() {
    std::lock_guard lock(mutex);
    loadLocked();
}

void E2EEManager::saveKey() {
    std::lock_guard lock(mutex);
    saveLocked();
}

void E2EEManager::clearLocked() {
    // The settings entry is named after the user id, so clearing has to come before sign-out;
    // afterwards this returns with the blocks still in memory.
    if (!AppInfo::isLoggedIn()) return;
    SettingsStore::instance().remove(settingsKey());
    key.reset();
    cipher.reset();
    pendingKey.reset();
    pendingCipher.reset();
}

void E2EEManager::loadLocked() {
    if (!AppInfo::isLoggedIn()) return;
    std::optional<StoredKeyPair> stored = readStoredKeyPair(SettingsStore::instance().getString(settingsKey()));
    if (!stored) return;
    KeyBlock loadedKey = shareBlock(copyBlock<E2EEKeyData>(stored->keyBytes));
    CipherBlock loadedCipher = shareBlock(copyBlock<E2EECipherData>(stored->cipherBytes));
    // Both halves are swapped in together, so a failed allocation cannot pair a new key with an
    // old wrapped block.
    if (loadedKey && loadedCipher) {
        key = std::move(loadedKey);
        cipher = std::move(loadedCipher);
    }
    // The block has its own copy by now, and this one goes whether or not the allocations
    // succeeded.
    wipeSecret(stored->keyBytes);
}

void E2EEManager::saveLocked() {
    if (!AppInfo::isLoggedIn() || !key || !cipher) return;
    std::string text = storedKeyPairText(*key, *cipher);
    SettingsStore::instance().setString(settingsKey(), text);
    wipeSecret(text);
}

E2EEManager::KeyBlock E2EEManager::currentKey() {
    std::lock_guard lock(mutex);
    return key;
}

std::string E2EEManager::encryptBytes(const std::string& bytes) {
    const KeyBlock held = currentKey();
    // Empty input and failure both give an empty string, so a caller that must tell them apart
    // checks its input first.
    if (!held || bytes.empty()) return {};
    MallocBlock out;
    if (encryptBlob(bytesOf(bytes), bytes.size(), &out.data, &out.length, held->key) != 0) return {};
    return out.bytes();
}

std::string E2EEManager::decryptBytes(const std::string& bytes) {
    const KeyBlock held = currentKey();
    if (!held) return {};
    MallocBlock out;
    if (decryptBlob(bytesOf(bytes), bytes.size(), &out.data, &out.length, held->key) != 0) return {};
    return out.bytes();
}

std::string E2EEManager::encryptText(const std::string& text) {
    if (text.empty()) return {};
    KeyBlock held;
    {
        std::lock_guard lock(mutex);
        // Text needs both halves of the pair, whereas the byte and file variants need only the
        // key; hence the check here instead of currentKey.
        if (!key || !cipher) return {};
        held = key;
    }
    MallocBlock out;
    if (encryptBlob(bytesOf(text), text.size(), &out.data, &out.length, held->key) != 0) return {};
    // Five characters become 46 encrypted bytes and 64 characters of Base64.
    return base64Encode(out.data, out.length);
}

std::string E2EEManager::decryptText(const std::string& text) {
    if (text.empty()) return {};
    KeyBlock held;
    {
        std::lock_guard lock(mutex);
        if (!key || !cipher) return {};
        held = key;
    }
    const std::string bytes = base64DecodeOrEmpty(text);
    MallocBlock out;
    if (decryptBlob(bytesOf(bytes), bytes.size(), &out.data, &out.length, held->key) != 0) return {};
    return out.bytes();
}

std::shared_ptr<std::string> E2EEManager::encryptFileData(const std::string& bytes) {
    const KeyBlock held = currentKey();
    // Without a key the result is an empty string, not a null pointer. With one, 10000 bytes are
    // split into chunks of 4096, 4096 and 1808.
    if (!held || bytes.empty()) return std::make_shared<std::string>();
    return encryptBuffer(bytes, held->key);
}

std::shared_ptr<std::string> E2EEManager::decryptFileData(const std::string& bytes) {
    const KeyBlock held = currentKey();
    if (!held) return std::make_shared<std::string>();
    return decryptBuffer(bytes, held->key);
}

std::string E2EEManager::seal(const std::string& text, const std::string& publicKey) {
    if (publicKey.size() != crypto_box_PUBLICKEYBYTES) return {};
    // Sealing needs no data key, but this static method may be the first one called; creating the
    // instance makes sure the crypto library is initialised.
    instance();
    MallocBlock out;
    sealBox(bytesOf(text), text.size(), &out.data, &out.length, bytesOf(publicKey));
    // Failure is read from the output pointer alone. An empty text is no failure: it seals to 48
    // bytes.
    return out.data ? out.bytes() : std::string();
}

std::string E2EEManager::digest(std::string text) { return blake2bDigest(text); }

std::string E2EEManager::pinHash(const std::string& text) {
    const std::string raw = digest(text);
    return raw.empty() ? std::string() : base64Encode(raw.data(), raw.size());
}
