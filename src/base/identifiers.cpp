/*
 * Draws UUIDs from libsodium's generator and formats them; the random id hashes the UUID's text,
 * not its 16 raw bytes.
 */
#include "base/identifiers.h"

#include <sodium.h>
#include <cstdio>

#include "base/digests.h"

void randomUuid(unsigned char uuid[16]) {
    randombytes_buf(uuid, 16);
    // Fixed version and variant bits replace the top of two random bytes: 0xFF becomes 0x4F here
    // and 0xBF in byte 8.
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);
}

void uuidToString(const unsigned char u[16], char text[37]) {
    std::snprintf(text, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2],
                  u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
}

std::string randomUuidString() {
    unsigned char uuid[16];
    char text[37];
    randomUuid(uuid);
    uuidToString(uuid, text);
    return text;
}

std::string randomId() { return md5Hex(randomUuidString()); }
