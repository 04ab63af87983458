// Cryptographic ground of the end-to-end protection: the data key and its
// PIN-wrapped form, clip text and buffer encryption under the data key, and
// sealing a message for the cloud service's public key. Stateless.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

static_assert(std::endian::native == std::endian::little, "key blocks are stored little-endian");

inline constexpr size_t kDataKeyBytes = 32;

// The data key block, stored whole (Base64) by the key manager.
struct E2EEKeyData {
    unsigned char key[kDataKeyBytes];
    int64_t key_timestamp;  // Unix seconds when the key was made
    char key_hash[65];      // 64 lower-case hex digits and a zero byte
    unsigned char unused[7];
};

// The data key boxed under the PIN key, stored whole (Base64) by the key manager.
struct E2EECipherData {
    unsigned char box[48];     // 16-byte authenticator, then the 32 encrypted key bytes
    int64_t cipher_timestamp;  // Unix seconds when the key was wrapped
    char cipher_hash[65];      // 64 lower-case hex digits and a zero byte
    unsigned char unused[7];
};

static_assert(sizeof(E2EEKeyData) == 112 && offsetof(E2EEKeyData, key_timestamp) == 32 &&
              offsetof(E2EEKeyData, key_hash) == 40);
static_assert(sizeof(E2EECipherData) == 128 && offsetof(E2EECipherData, cipher_timestamp) == 48 &&
              offsetof(E2EECipherData, cipher_hash) == 56);

// Initialises libsodium; prints "sodium init failed!!!" when it cannot.
void sodiumInit();

// A fresh data key block (zero-filled, then set), or null when memory is exhausted.
E2EEKeyData* newKeyData();
// The block's data key boxed under the BLAKE2b-256 of the PIN (nonce: its first
// 24 bytes), or null when memory is exhausted. `keyData` is not changed.
E2EECipherData* wrapKeyData(const unsigned char* pin, uint32_t pinLength, const E2EEKeyData* keyData);
// Opens the box with the PIN into `out`; 32 zero bytes when the PIN is wrong
// or the box altered.
void unboxKey(const unsigned char* pin, uint32_t pinLength, const unsigned char box[48],
              unsigned char out[kDataKeyBytes]);

// Key blocks are released only through these: wiped, then freed. Null is fine.
void freeKeyData(E2EEKeyData* block);
void freeCipherData(E2EECipherData* block);
struct E2EEBlockDeleter {
    void operator()(E2EEKeyData* p) const { freeKeyData(p); }
    void operator()(E2EECipherData* p) const { freeCipherData(p); }
};
using KeyDataPtr = std::unique_ptr<E2EEKeyData, E2EEBlockDeleter>;
using CipherDataPtr = std::unique_ptr<E2EECipherData, E2EEBlockDeleter>;

// Chunked buffer: stream header, then chunks of 4096 plaintext bytes (4113
// bytes each), the last one FINAL. Empty in, empty out.
inline constexpr uint64_t kBufferHeaderBytes = 24;
inline constexpr uint64_t kBufferPieceBytes = 4096;
inline constexpr uint64_t kBufferChunkOverhead = 17;
// The size of the chunked buffer that holds `plaintext` bytes.
constexpr uint64_t encryptedBufferSize(uint64_t plaintext) {
    if (plaintext == 0) return 0;
    return kBufferHeaderBytes + plaintext +
           (plaintext + kBufferPieceBytes - 1) / kBufferPieceBytes * kBufferChunkOverhead;
}
std::shared_ptr<std::string> encryptBuffer(const std::string& plaintext, const unsigned char key[kDataKeyBytes]);
// The plaintext, or "" on any failure (also when the last chunk is not FINAL).
std::shared_ptr<std::string> decryptBuffer(const std::string& buffer, const unsigned char key[kDataKeyBytes]);

// Blob: stream header and the whole plaintext as one FINAL chunk (length + 41
// bytes). 0 with a malloc block in `*out`, 1 with null on failure.
int encryptBlob(const unsigned char* data, size_t length, unsigned char** out, size_t* outLength,
                const unsigned char key[kDataKeyBytes]);
int decryptBlob(const unsigned char* data, size_t length, unsigned char** out, size_t* outLength,
                const unsigned char key[kDataKeyBytes]);

// crypto_box_seal of the message for an X25519 public key: a malloc block of
// length + 48 bytes in `*out`, or null on failure.
void sealBox(const unsigned char* data, size_t length, unsigned char** out, size_t* outLength,
             const unsigned char publicKey[32]);
