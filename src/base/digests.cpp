#include "base/digests.h"

#include <cstdlib>
#include <cstring>
#include <sodium.h>

#include "base/hex.h"

namespace {

constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f, g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5Init(MD5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->bitCount = 0;
    std::memset(context->buffer, 0, sizeof context->buffer);
}

void md5Update(MD5Context* context, const void* data, size_t length) {
    if (length == 0) return;
    const auto* in = static_cast<const unsigned char*>(data);
    size_t used = (context->bitCount / 8) % 64;
    context->bitCount += uint64_t(length) * 8;
    if (used > 0) {
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(context->buffer + used, in, take);
        in += take;
        length -= take;
        if (used + take < 64) return;
        transform(context->state, context->buffer);
    }
    for (; length >= 64; in += 64, length -= 64) transform(context->state, in);
    if (length > 0) std::memcpy(context->buffer, in, length);
}

void md5Final(unsigned char digest[16], MD5Context* context) {
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(context->bitCount >> (8 * i));
    size_t used = (context->bitCount / 8) % 64;
    static const unsigned char padding[64] = {0x80};
    md5Update(context, padding, used < 56 ? 56 - used : 120 - used);
    md5Update(context, length, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<unsigned char>(context->state[i] >> (8 * j));
    sodium_memzero(context, sizeof *context);
}

std::string md5Hex(const std::string& text) {
    MD5Context context;
    unsigned char digest[16];
    md5Init(&context);
    md5Update(&context, text.data(), text.size());
    md5Final(digest, &context);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

void blake2bHash(const void* data, size_t length, unsigned char** out, size_t* outLength) {
    auto* block = static_cast<unsigned char*>(std::calloc(crypto_generichash_BYTES, 1));
    *out = block;
    *outLength = crypto_generichash_BYTES;
    if (block)
        crypto_generichash(block, crypto_generichash_BYTES, static_cast<const unsigned char*>(data),
                           length, nullptr, 0);
}

std::string blake2bDigest(const std::string& text) {
    if (text.empty() || sodium_init() < 0) return {};
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       nullptr, 0);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string blake2bKeyedHex(const void* data, size_t length, const unsigned char* key,
                            size_t keyLength) {
    unsigned char digest[crypto_generichash_BYTES];
    if (crypto_generichash(digest, sizeof digest, static_cast<const unsigned char*>(data), length, key,
                           keyLength) != 0)
        return {};
    return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}
