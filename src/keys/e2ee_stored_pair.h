// The key pair as stored for the signed-in user: a JSON object holding the
// Base64 of the raw key block ("key_data") and wrapped block ("cipher_data").
#pragma once

#include <optional>
#include <string>

#include "base/e2ee_crypto.h"

// The raw bytes of both blocks, each exactly its block's size.
struct StoredKeyPair {
    std::string keyBytes;
    std::string cipherBytes;
};

// The blocks of a stored text; nullopt for anything that does not hold both at
// their exact sizes. The key's Base64 and bytes are wiped on the way; the
// caller wipes the result's keyBytes.
std::optional<StoredKeyPair> readStoredKeyPair(std::string text);

// The stored text of a pair; the caller wipes it.
std::string storedKeyPairText(const E2EEKeyData& key, const E2EECipherData& cipher);
