// The request signature, kept with the client that sends it.
#include <cstdio>

#include <sodium.h>

#include "core/app_info.h"
#include "keys/e2ee_manager.h"

std::string E2EEManager::signRequest(const std::string& input, int64_t timestamp) {
    static const int sodium = sodium_init();
    (void)sodium;
    std::string bytes = input;
    // The timestamp goes in low byte first whatever the machine's byte order: 258 appends 02 01
    // and then six zero bytes.
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>((static_cast<uint64_t>(timestamp) >> (8 * i)) & 0xff));
    const std::string key = requestSignKey();
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       reinterpret_cast<const unsigned char*>(key.data()), key.size());
    char hex[65];
    // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands at
    // index 64, hence 65 bytes.
    for (size_t i = 0; i < sizeof digest; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 64);
}
