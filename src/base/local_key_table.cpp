/*
 * Derives the container's keys on demand; no table is stored. The master key is checked and parsed
 * at compile time, and each lookup runs libsodium's crypto_kdf with the entry number as subkey id.
 * Master key, context and index together fix the result, so changing the master key or the context
 * makes existing containers unreadable.
 */
#include "base/local_key_table.h"

#include <sodium.h>
#include <array>
#include <string_view>

#ifndef NORVANE_LOCAL_MASTER_KEY
#error "NORVANE_LOCAL_MASTER_KEY (64 hex digits) must be defined"
#endif

namespace {

constexpr int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool validMasterKey(std::string_view hex) {
    if (hex.size() != 2 * crypto_kdf_KEYBYTES) return false;
    for (char c : hex)
        if (hexValue(c) < 0) return false;
    return true;
}

constexpr std::string_view kMasterKeyHex = NORVANE_LOCAL_MASTER_KEY;
// Stops the build on a bad key, so parseMasterKey can shift hexValue's result without testing for
// -1.
static_assert(validMasterKey(kMasterKeyHex), "NORVANE_LOCAL_MASTER_KEY must be 64 hex digits");
static_assert(crypto_kdf_BYTES_MIN <= kLocalKeyBytes && kLocalKeyBytes <= crypto_kdf_BYTES_MAX);

constexpr std::array<unsigned char, crypto_kdf_KEYBYTES> parseMasterKey(std::string_view hex) {
    std::array<unsigned char, crypto_kdf_KEYBYTES> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
    return key;
}

constexpr auto kMasterKey = parseMasterKey(kMasterKeyHex);

// Eight bytes that bind the derived keys to this one use.
constexpr char kContext[crypto_kdf_CONTEXTBYTES + 1] = "NvLocKey";

}  // namespace

void localKeyTable(uint16_t index, unsigned char key[kLocalKeyBytes]) {
    crypto_kdf_derive_from_key(key, kLocalKeyBytes, index, kContext, kMasterKey.data());
}
