// MD5 names and identifies things (setting names, device ids, file hashes);
// BLAKE2b-256 serves the end-to-end encryption.
#pragma once

#include <openssl/types.h>
#include <cstddef>
#include <string>

// Keeps OpenSSL's shared state (its locks, its fetched algorithms) until the
// process has gone, instead of freeing it from an exit handler: threads still
// at work while the process exits (a completion on the fake main queue that
// hashes a setting's name) would otherwise reach freed locks and crash. Takes
// effect only as the process's first call into OpenSSL.
void keepCryptoThroughExit();

// One MD5 digest in progress. md5Init starts it and md5Final ends it; every
// started digest must be ended, as only md5Final releases the OpenSSL state.
// The three calls throw only when OpenSSL cannot give MD5 (no memory, no provider).
struct MD5Context {
    EVP_MD_CTX* evp;
};

void md5Init(MD5Context* context);
void md5Update(MD5Context* context, const void* data, size_t length);
// Writes the 16-byte digest and clears the context.
void md5Final(unsigned char digest[16], MD5Context* context);

// 32 lower-case hex digits of the MD5 of every byte of `text`.
std::string md5Hex(const std::string& text);

// Unkeyed 32-byte BLAKE2b of the bytes. `*out` receives a calloc block the
// caller frees with free(); `*outLength` is 32.
void blake2bHash(const void* data, size_t length, unsigned char** out, size_t* outLength);

// The 32 raw bytes of the unkeyed BLAKE2b-256 of the text; "" for "". The
// clip database's key is this digest of the device id.
std::string blake2bDigest(const std::string& text);

// 64 lower-case hex digits of the 32-byte BLAKE2b of the bytes keyed with `key`.
std::string blake2bKeyedHex(const void* data, size_t length, const unsigned char* key, size_t keyLength);
