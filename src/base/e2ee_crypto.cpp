/*
 * Makes, wraps and opens the data key and encrypts with it, using libsodium and keeping no state
 * between calls. newKeyData draws the key, wrapKeyData boxes it under a hash of the PIN, and
 * unboxKey gets it back. The buffer and blob functions then use that key with the same stream
 * cipher, buffers in many chunks and blobs in one. sodiumInit belongs before all of them, as no
 * other function here starts the library.
 */
#include "base/e2ee_crypto.h"

#include <sodium.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/digests.h"

namespace {

using Stream = crypto_secretstream_xchacha20poly1305_state;
constexpr size_t kHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;  // 24
constexpr size_t kOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;          // 17
constexpr size_t kPiece = kBufferPieceBytes;
constexpr size_t kChunk = kPiece + kOverhead;  // 4113
constexpr unsigned char kTagFinal = crypto_secretstream_xchacha20poly1305_TAG_FINAL;
constexpr unsigned char kTagMessage = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;

// The header gives these sizes as plain numbers without including sodium.h; the build stops here
// if the library's own sizes differ.
static_assert(kHeaderBytes == kBufferHeaderBytes && kOverhead == kBufferChunkOverhead);
static_assert(kDataKeyBytes == crypto_secretstream_xchacha20poly1305_KEYBYTES);
static_assert(kDataKeyBytes == crypto_secretbox_KEYBYTES);
static_assert(sizeof(E2EECipherData::box) == crypto_secretbox_MACBYTES + kDataKeyBytes);
// The nonce is read from the start of the 32-byte PIN hash, so it must not be longer than the
// hash.
static_assert(crypto_secretbox_NONCEBYTES <= crypto_generichash_BYTES);

// The PIN key H: BLAKE2b-256 of the PIN; wiped when it goes out of scope.
struct PinKey {
    PinKey(const unsigned char* pin, uint32_t length) {
        crypto_generichash(bytes, sizeof bytes, pin, length, nullptr, 0);
    }
    ~PinKey() { sodium_memzero(bytes, sizeof bytes); }
    // Copying is barred because a copy would be a second place holding the key bytes.
    PinKey(const PinKey&) = delete;
    PinKey& operator=(const PinKey&) = delete;
    unsigned char bytes[crypto_generichash_BYTES];
};

// Wipes the stream state, which holds key material, on every way out of a function, early returns
// included.
struct StreamGuard {
    Stream state{};
    ~StreamGuard() { sodium_memzero(&state, sizeof state); }
};

void littleEndian(int64_t value, unsigned char out[8]) {
    // Going through uint64_t keeps the shift free of sign bits. The value 0x0102 gives 02 01 and
    // six zero bytes.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
}

// Keyed BLAKE2b-256 of `fixed` followed by the timestamp, as 64 hex digits.
void hashWithTimestamp(const unsigned char* fixed, size_t length, int64_t timestamp,
                       const unsigned char key[kDataKeyBytes], char out[65]) {
    // The longest input is the 48-byte box with its 8-byte timestamp, 56 bytes in all. A `fixed`
    // part of more than 56 bytes would overrun the array.
    unsigned char input[64];
    std::memcpy(input, fixed, length);
    littleEndian(timestamp, input + length);
    const std::string hex = blake2bKeyedHex(input, length + 8, key, kDataKeyBytes);
    sodium_memzero(input, sizeof input);
    // Zeroing all 65 bytes ends the text after 64 digits and leaves an empty text when the hash
    // fails.
    std::memset(out, 0, 65);
    std::memcpy(out, hex.data(), hex.size() < 64 ? hex.size() : 64);
}

}  // namespace

void sodiumInit() {
    // 1 means "already initialised", which is no failure.
    if (sodium_init() < 0) {
        std::printf("sodium init failed!!!");
        std::fflush(stdout);
    }
}

E2EEKeyData* newKeyData() {
    // Zero-filled because the block is stored whole, so its unused bytes must not carry old heap
    // contents.
    auto* block = static_cast<E2EEKeyData*>(std::calloc(1, sizeof(E2EEKeyData)));
    if (!block) return nullptr;
    block->key_timestamp = static_cast<int64_t>(std::time(nullptr));
    crypto_secretstream_xchacha20poly1305_keygen(block->key);
    // Comes last, as the hash covers both the key and the timestamp. The data key itself also keys
    // the hash.
    hashWithTimestamp(block->key, sizeof block->key, block->key_timestamp, block->key, block->key_hash);
    return block;
}

E2EECipherData* wrapKeyData(const unsigned char* pin, uint32_t pinLength, const E2EEKeyData* keyData) {
    auto* block = static_cast<E2EECipherData*>(std::calloc(1, sizeof(E2EECipherData)));
    if (!block) return nullptr;
    block->cipher_timestamp = static_cast<int64_t>(std::time(nullptr));
    {
        // The inner scope wipes the PIN hash as soon as the box is made.
        PinKey h(pin, pinLength);
        // The PIN hash is passed twice: all 32 bytes as the key and the first 24 as the nonce. The
        // nonce therefore need not be stored, as unboxKey derives it again from the PIN.
        crypto_secretbox_easy(block->box, keyData->key, kDataKeyBytes, h.bytes, h.bytes);
    }
    // Keyed with the unwrapped data key, so checking this hash takes the key block or an opened
    // box.
    hashWithTimestamp(block->box, sizeof block->box, block->cipher_timestamp, keyData->key, block->cipher_hash);
    return block;
}

void unboxKey(const unsigned char* pin, uint32_t pinLength, const unsigned char box[48],
              unsigned char out[kDataKeyBytes]) {
    // Cleared before the box is read, so `out` must not overlap `box` or `pin`. The key reaches it
    // only after the box has proved authentic.
    std::memset(out, 0, kDataKeyBytes);
    PinKey h(pin, pinLength);
    unsigned char opened[kDataKeyBytes];
    if (crypto_secretbox_open_easy(opened, box, sizeof(E2EECipherData::box), h.bytes, h.bytes) == 0)
        std::memcpy(out, opened, kDataKeyBytes);
    sodium_memzero(opened, sizeof opened);
}

void freeKeyData(E2EEKeyData* block) {
    if (!block) return;
    // sodium_memzero is not optimised away, as a plain memset just before free could be.
    sodium_memzero(block, sizeof *block);
    std::free(block);
}

void freeCipherData(E2EECipherData* block) {
    if (!block) return;
    sodium_memzero(block, sizeof *block);
    std::free(block);
}

std::shared_ptr<std::string> encryptBuffer(const std::string& plaintext, const unsigned char key[kDataKeyBytes]) {
    auto result = std::make_shared<std::string>();
    if (plaintext.empty()) return result;
    // The loop writes through a raw pointer, so the size must be exact beforehand. For 5000 bytes
    // it is 24 + 5000 + 2 * 17 = 5058.
    result->resize(encryptedBufferSize(plaintext.size()));
    auto* out = reinterpret_cast<unsigned char*>(result->data());
    auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
    StreamGuard stream;
    // Writes a fresh random header into the first 24 bytes, so equal texts encrypt differently
    // each time.
    crypto_secretstream_xchacha20poly1305_init_push(&stream.state, out, key);
    out += kHeaderBytes;
    for (size_t left = plaintext.size();;) {
        const size_t piece = left > kPiece ? kPiece : left;
        // Exactly 4096 bytes left already make the FINAL chunk, so no empty chunk follows: 4096
        // bytes give one chunk, 8192 give a MESSAGE and a FINAL one.
        const unsigned char tag = left > kPiece ? kTagMessage : kTagFinal;
        unsigned long long written = 0;
        crypto_secretstream_xchacha20poly1305_push(&stream.state, out, &written, in, piece, nullptr, 0, tag);
        out += written;
        in += piece;
        left -= piece;
        if (tag == kTagFinal) break;
    }
    return result;
}

std::shared_ptr<std::string> decryptBuffer(const std::string& buffer, const unsigned char key[kDataKeyBytes]) {
    auto result = std::make_shared<std::string>();
    // Below 41 bytes there is no room for the header and even an empty chunk.
    if (buffer.size() < kHeaderBytes + kOverhead) return result;
    const auto* in = reinterpret_cast<const unsigned char*>(buffer.data());
    StreamGuard stream;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&stream.state, in, key) != 0) return result;
    // The plaintext is shorter than the buffer, so append does not have to reallocate and leave
    // copies of it behind.
    result->reserve(buffer.size());
    unsigned char plain[kPiece];
    for (size_t pos = kHeaderBytes; pos < buffer.size();) {
        // In a buffer of 5058 bytes the first chunk covers 24 to 4137, and the last is the
        // remaining 921 bytes, holding 904 of plaintext.
        const size_t chunk = buffer.size() - pos > kChunk ? kChunk : buffer.size() - pos;
        const bool last = pos + chunk == buffer.size();
        unsigned long long plainLength = 0;
        unsigned char tag = 0;
        // FINAL has to be on the last chunk and on no other, so a buffer cut at a chunk border
        // fails although each chunk left is authentic. The pieces already appended are then
        // dropped as well. The tag is compared last because only a successful pull sets it.
        if (chunk < kOverhead ||
            crypto_secretstream_xchacha20poly1305_pull(&stream.state, plain, &plainLength, &tag, in + pos, chunk,
                                                       nullptr, 0) != 0 ||
            (tag == kTagFinal) != last) {
            result->clear();
            break;
        }
        result->append(reinterpret_cast<const char*>(plain), static_cast<size_t>(plainLength));
        pos += chunk;
    }
    sodium_memzero(plain, sizeof plain);
    return result;
}

int encryptBlob(const unsigned char* data, size_t length, unsigned char** out, size_t* outLength,
                const unsigned char key[kDataKeyBytes]) {
    *out = nullptr;
    *outLength = 0;
    auto* block = static_cast<unsigned char*>(std::malloc(length + kHeaderBytes + kOverhead));
    if (!block) return 1;
    StreamGuard stream;
    unsigned long long written = 0;
    crypto_secretstream_xchacha20poly1305_init_push(&stream.state, block, key);
    // An empty blob still gets a chunk and takes 41 bytes, unlike encryptBuffer, which returns
    // nothing for empty input.
    crypto_secretstream_xchacha20poly1305_push(&stream.state, block + kHeaderBytes, &written, data, length, nullptr, 0,
                                               kTagFinal);
    *out = block;
    *outLength = kHeaderBytes + static_cast<size_t>(written);
    return 0;
}

int decryptBlob(const unsigned char* data, size_t length, unsigned char** out, size_t* outLength,
                const unsigned char key[kDataKeyBytes]) {
    *out = nullptr;
    *outLength = 0;
    // Exactly 41 bytes pass, being an encrypted empty blob. The test also keeps the subtraction
    // below from wrapping around.
    if (length <= kHeaderBytes + kOverhead - 1) return 1;
    StreamGuard stream;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&stream.state, data, key) != 0) return 1;
    const size_t plainLength = length - kHeaderBytes - kOverhead;
    // malloc(0) may return null, which would look like exhausted memory; one byte gives an empty
    // blob a real pointer.
    auto* block = static_cast<unsigned char*>(std::malloc(plainLength ? plainLength : 1));
    if (!block) return 1;
    unsigned long long opened = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&stream.state, block, &opened, &tag, data + kHeaderBytes,
                                                   length - kHeaderBytes, nullptr, 0) != 0 ||
        tag != kTagFinal) {
        // With a tag other than FINAL the block already holds decrypted text, so it is wiped
        // before being freed.
        sodium_memzero(block, plainLength);
        std::free(block);
        return 1;
    }
    *out = block;
    *outLength = static_cast<size_t>(opened);
    return 0;
}

void sealBox(const unsigned char* data, size_t length, unsigned char** out, size_t* outLength,
             const unsigned char publicKey[32]) {
    *out = nullptr;
    *outLength = 0;
    auto* block = static_cast<unsigned char*>(std::malloc(length + crypto_box_SEALBYTES));
    if (!block) return;
    // Each call seals with a new one-time key pair, so only the holder of the matching secret key
    // can open the message, not the sender. On failure both outputs keep their null and 0.
    if (crypto_box_seal(block, data, length, publicKey) != 0) {
        std::free(block);
        return;
    }
    *out = block;
    *outLength = length + crypto_box_SEALBYTES;
}
