// Any bytes as a key record from the cloud service (its JSON form) and as the
// key pair stored for the signed-in user.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "keys/e2ee_key_record.h"
#include "keys/e2ee_stored_pair.h"

namespace {

bool sameRecord(const E2EEKeyRecord& a, const E2EEKeyRecord& b) {
    return a.key_timestamp == b.key_timestamp && a.key_hash == b.key_hash && a.cipher == b.cipher &&
           a.cipher_timestamp == b.cipher_timestamp && a.cipher_hash == b.cipher_hash && a.version == b.version;
}

// The record: only type errors leave fromJson, and a complete record survives
// its own JSON form.
void readRecord(const std::string& text) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return;
    E2EEKeyRecord record;
    try {
        record.fromJson(value);
    } catch (const nlohmann::json::type_error&) {
        return;
    }
    const nlohmann::json form = record.toJson();
    if (record.incomplete() != form.is_null()) std::abort();
    if (record.incomplete()) return;
    E2EEKeyRecord again;
    again.fromJson(form);
    if (!sameRecord(record, again)) std::abort();
}

// The stored pair: both blocks at their sizes or nothing, and a pair read is
// written back to a text that reads the same.
void readStoredPair(const std::string& text) {
    const std::optional<StoredKeyPair> pair = readStoredKeyPair(text);
    if (!pair) return;
    if (pair->keyBytes.size() != sizeof(E2EEKeyData) || pair->cipherBytes.size() != sizeof(E2EECipherData))
        std::abort();
    E2EEKeyData key;
    E2EECipherData cipher;
    std::memcpy(&key, pair->keyBytes.data(), sizeof key);
    std::memcpy(&cipher, pair->cipherBytes.data(), sizeof cipher);
    const std::string stored = storedKeyPairText(key, cipher);
    const std::optional<StoredKeyPair> again = readStoredKeyPair(stored);
    if (!again || again->keyBytes != pair->keyBytes || again->cipherBytes != pair->cipherBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    readRecord(text);
    readStoredPair(text);
    return 0;
}
