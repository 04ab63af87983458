/*
 * Computes MD5 through OpenSSL and BLAKE2b-256 through libsodium. An MD5 digest runs from md5Init
 * through md5Update calls to md5Final, with the context carrying the OpenSSL state between them;
 * md5Hex does all of this for one text. MD5 failures are thrown, whereas the BLAKE2b functions
 * answer with an empty or null result.
 */
#include "base/digests.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <cstdlib>

#include <stdexcept>

#include "base/hex.h"

namespace {

[[noreturn]] void md5Failed() { throw std::runtime_error("MD5 is not available"); }

}  // namespace

void keepCryptoThroughExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

void md5Init(MD5Context* context) {
    context->evp = EVP_MD_CTX_new();
    if (!context->evp) throw std::bad_alloc();
    if (EVP_DigestInit_ex(context->evp, EVP_md5(), nullptr) != 1) {
        // A failed start frees its own state, so the caller has nothing to end after the
        // exception.
        EVP_MD_CTX_free(context->evp);
        context->evp = nullptr;
        md5Failed();
    }
}

void md5Update(MD5Context* context, const void* data, size_t length) {
    // A zero length never reaches OpenSSL, so `data` may be null then.
    if (length > 0 && EVP_DigestUpdate(context->evp, data, length) != 1) md5Failed();
}

void md5Final(unsigned char digest[16], MD5Context* context) {
    unsigned int length = 0;
    // The outcome is held back until the state is freed, so a failing digest releases it too.
    // Afterwards the context needs a new md5Init.
    const bool done = EVP_DigestFinal_ex(context->evp, digest, &length) == 1 && length == 16;
    EVP_MD_CTX_free(context->evp);
    context->evp = nullptr;
    if (!done) md5Failed();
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
    // Exhausted memory shows only as a null `*out`; the length is set to 32 either way.
    if (block)
        crypto_generichash(block, crypto_generichash_BYTES, static_cast<const unsigned char*>(data), length, nullptr,
                           0);
}

std::string blake2bDigest(const std::string& text) {
    // sodium_init returns 1 when the library is already running, so calling it for each digest
    // does no harm.
    if (text.empty() || sodium_init() < 0) return {};
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                       0);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string blake2bKeyedHex(const void* data, size_t length, const unsigned char* key, size_t keyLength) {
    unsigned char digest[crypto_generichash_BYTES];
    // libsodium refuses a key longer than 64 bytes, and the result is then "".
    if (crypto_generichash(digest, sizeof digest, static_cast<const unsigned char*>(data), length, key, keyLength) != 0)
        return {};
    return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}
