// The key record exchanged with the cloud service: the PIN-wrapped data key
// with its hashes and timestamps, as another device needs it to unlock the
// same key.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/e2ee_crypto.h"

class Cipher;

struct E2EEKeyRecord {
    int64_t key_timestamp = 0;
    std::string key_hash;
    std::string cipher;  // Base64 of the 48-byte box
    int64_t cipher_timestamp = 0;
    std::string cipher_hash;
    std::string version = "1.0";
    std::string platform;  // this device's platform text unless read from elsewhere

    E2EEKeyRecord();

    // A record lacking cipher, a hash or a timestamp cannot unlock anything.
    bool incomplete() const;
    // All seven members, or null for an incomplete record.
    nlohmann::json toJson() const;
    // Takes each of "cipher", "cipher_hash", "cipher_timestamp", "key_timestamp",
    // "key_hash" and "version" that holds a value; "platform" is not read. Null
    // and empty objects or arrays change nothing; other non-objects and members
    // of the wrong type throw nlohmann::json::type_error.
    void fromJson(const nlohmann::json& value);
    // All seven fields of the service's protocol-buffer form.
    static E2EEKeyRecord fromCipher(const Cipher& message);
};

// The record of a key block and its wrapped block (hashes read up to their NUL).
E2EEKeyRecord makeKeyRecord(const E2EEKeyData& keyData, const E2EECipherData& cipherData);
