// The process-wide holder of the signed-in user's end-to-end data key and its
// PIN-wrapped form: makes, re-wraps, unlocks, stores and drops the key, and
// encrypts clip text and data files under it. Safe to call from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/e2ee_crypto.h"
#include "keys/e2ee_key_record.h"

class E2EEManager {
public:
    // Created on the first call (which initialises the crypto library); never destroyed.
    static E2EEManager& instance();

    // "user_<user id>_key": where the signed-in user's pair is stored.
    static std::string settingsKey();

    // Signed in and a current pair held; loads the stored pair when none is.
    bool isReady();
    // The hashes of the current pair in memory, "" when there is none.
    std::string keyHash();
    std::string cipherHash();

    // A new data key wrapped under the PIN becomes the pending pair. An empty
    // PIN or a failure gives the default record and changes nothing.
    E2EEKeyRecord createKey(const std::string& pin);
    // The current data key wrapped under a new PIN becomes the pending pair;
    // without a current key, or for an empty PIN, the default record.
    E2EEKeyRecord rewrapKey(const std::string& pin);
    // The pending pair becomes current and is stored; nothing without one.
    void commitKey();
    // Opens the record's box with the PIN; the pair becomes current and is
    // stored. A wrong PIN or a malformed record gives false and changes nothing.
    bool unlockKey(const std::string& pin, const E2EEKeyRecord& record);
    // True when the local key may be kept. A record whose hashes differ from
    // the current pair drops the key, makes the clip store forget server
    // copies when the key hash changed, and posts
    // "notification::encrypt::zero_changed".
    bool applyServerKey(const E2EEKeyRecord& record);
    // While signed in: removes the stored pair and drops all four blocks.
    void clearKey();
    // While signed in: reads or writes the stored pair.
    void loadKey();
    void saveKey();

    // One FINAL chunk under the data key (input + 41 bytes); "" on failure.
    std::string encryptBytes(const std::string& bytes);
    std::string decryptBytes(const std::string& bytes);
    // Base64 of encryptBytes, and its inverse; "" on failure or without the pair.
    std::string encryptText(const std::string& text);
    std::string decryptText(const std::string& text);
    // Chunks of 4096 plaintext bytes, the last FINAL; an empty string on failure.
    std::shared_ptr<std::string> encryptFileData(const std::string& bytes);
    std::shared_ptr<std::string> decryptFileData(const std::string& bytes);

    // The text sealed for a 32-byte public key (text + 48 bytes); "" for a key
    // of another length or on failure.
    static std::string seal(const std::string& text, const std::string& publicKey);
    // The 32 raw bytes of the unkeyed BLAKE2b-256 of the text; "" for "".
    static std::string digest(std::string text);
    // Base64 of digest (44 characters); "" for "".
    static std::string pinHash(const std::string& text);
    // 64 hex digits: the keyed BLAKE2b-256 of the input and the timestamp's 8
    // little-endian bytes under the request-signing key ("config::sign_key").
    static std::string signRequest(const std::string& input, int64_t timestamp);

    E2EEManager(const E2EEManager&) = delete;
    E2EEManager& operator=(const E2EEManager&) = delete;

private:
    // Blocks are never changed once made; a reader keeps its block alive while
    // it uses it, and the last owner wipes and frees it.
    using KeyBlock = std::shared_ptr<const E2EEKeyData>;
    using CipherBlock = std::shared_ptr<const E2EECipherData>;

    E2EEManager();

    // Callers hold `mutex`.
    void loadLocked();
    void saveLocked();
    void clearLocked();

    KeyBlock currentKey();

    std::mutex mutex;
    KeyBlock key;
    CipherBlock cipher;
    KeyBlock pendingKey;
    CipherBlock pendingCipher;
};
