/*
 * Converts between bytes and hex text with libsodium, sizing each output buffer beforehand.
 */
#include "base/hex.h"

#include <sodium.h>

std::string hexEncode(std::string_view bytes) {
    // sodium_bin2hex also writes a closing zero byte, so 3 bytes need 7 characters; pop_back then
    // drops it.
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    hex.pop_back();
    return hex;
}

std::optional<std::string> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes(text.size() / 2, '\0');
    size_t length = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                       &length, nullptr) != 0 ||
        length != bytes.size())
        return std::nullopt;
    return bytes;
}
