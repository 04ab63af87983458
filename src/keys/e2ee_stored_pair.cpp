/*
 * Turns a key pair into the JSON text kept in the settings and back. Reading parses without
 * exceptions and accepts only two strings that decode to the exact block sizes, which is what lets
 * the caller copy the bytes straight into a block. The raw block layout is the stored format, so
 * changing the size of either struct makes existing entries unreadable.
 */
#include "keys/e2ee_stored_pair.h"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/utils.h"

namespace {

using json = nlohmann::json;

}  // namespace

std::optional<StoredKeyPair> readStoredKeyPair(std::string text) {
    if (text.empty()) return std::nullopt;
    json stored = json::parse(text, nullptr, false);
    // Wiped before the type checks, so rejected text is covered too.
    wipeSecret(text);
    if (!stored.is_object()) return std::nullopt;
    const auto keyMember = stored.find("key_data");
    const auto cipherMember = stored.find("cipher_data");
    if (keyMember == stored.end() || cipherMember == stored.end() || !keyMember->is_string() ||
        !cipherMember->is_string())
        return std::nullopt;
    StoredKeyPair pair;
    pair.keyBytes = base64DecodeOrEmpty(keyMember->get_ref<const std::string&>());
    pair.cipherBytes = base64DecodeOrEmpty(cipherMember->get_ref<const std::string&>());
    wipeSecret(keyMember->get_ref<std::string&>());
    if (pair.keyBytes.size() == sizeof(E2EEKeyData) && pair.cipherBytes.size() == sizeof(E2EECipherData)) return pair;
    wipeSecret(pair.keyBytes);
    return std::nullopt;
}

std::string storedKeyPairText(const E2EEKeyData& key, const E2EECipherData& cipher) {
    json stored{{"cipher_data", base64Encode(&cipher, sizeof(E2EECipherData))},
                {"key_data", base64Encode(&key, sizeof(E2EEKeyData))}};
    std::string text = stored.dump();
    // dump has already copied the Base64 into text.
    wipeSecret(stored["key_data"].get_ref<std::string&>());
    return text;
}
