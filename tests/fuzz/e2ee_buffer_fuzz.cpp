// Any bytes as an end-to-end encrypted buffer or blob from the cloud storage,
// opened under a fixed data key; and plaintext from the bytes encrypted, cut,
// altered or extended before it is opened again.
//
// Input: one mode byte, then for mode "alter" four bytes saying what to
// change, then the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/e2ee_crypto.h"
#include "fixed_data_key.h"

namespace {

constexpr size_t kHeader = 24;
constexpr size_t kOverhead = 17;
constexpr size_t kChunk = 4096 + kOverhead;

struct Blob {
    unsigned char* data = nullptr;
    size_t length = 0;
    int result = 1;
    ~Blob() { std::free(data); }
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(data), length); }
};

const unsigned char* bytesOf(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

void openBlob(const std::string& bytes, Blob& out) {
    out.result = decryptBlob(bytesOf(bytes), bytes.size(), &out.data, &out.length, kFuzzDataKey);
}

// What the readers promise for any input.
void readAny(const std::string& bytes) {
    const auto buffer = decryptBuffer(bytes, kFuzzDataKey);
    if (!buffer) std::abort();
    if (!buffer->empty()) {
        // Every chunk carries its header share and authenticator.
        const size_t body = bytes.size() - kHeader;
        const size_t chunks = (body + kChunk - 1) / kChunk;
        if (buffer->size() != body - chunks * kOverhead) std::abort();
    }
    Blob blob;
    openBlob(bytes, blob);
    if (blob.result == 0) {
        if (!blob.data || blob.length != bytes.size() - kHeader - kOverhead) std::abort();
    } else if (blob.data || blob.length != 0) {
        std::abort();
    }
    // A blob that fits one chunk is a buffer of one FINAL chunk, and back.
    if (bytes.size() <= kHeader + kChunk) {
        if (!buffer->empty() && (blob.result != 0 || blob.bytes() != *buffer)) std::abort();
        if (blob.result == 0 && blob.length != 0 && blob.bytes() != *buffer) std::abort();
    }
}

// Changes `sealed` as the four control bytes say: flips a byte, cuts it
// short or appends a byte. Never leaves it unchanged.
std::string alter(std::string sealed, const uint8_t control[4]) {
    const size_t at = ((size_t(control[1]) << 8 | control[2]) * 0x10001u + control[3]) % sealed.size();
    switch (control[0] % 3) {
        case 0: sealed[at] = static_cast<char>(sealed[at] ^ (control[3] | 1)); break;
        case 1: sealed.resize(at); break;
        default: sealed.push_back(static_cast<char>(control[3])); break;
    }
    return sealed;
}

void roundTrip(const std::string& plain, const uint8_t control[4]) {
    const auto sealed = encryptBuffer(plain, kFuzzDataKey);
    if (!sealed) std::abort();
    if (plain.empty()) {
        if (!sealed->empty()) std::abort();
    } else {
        if (*decryptBuffer(*sealed, kFuzzDataKey) != plain) std::abort();
        if (!decryptBuffer(alter(*sealed, control), kFuzzDataKey)->empty()) std::abort();
    }

    Blob blob;
    blob.result = encryptBlob(bytesOf(plain), plain.size(), &blob.data, &blob.length, kFuzzDataKey);
    if (blob.result != 0 || blob.length != plain.size() + kHeader + kOverhead) std::abort();
    const std::string sealedBlob = blob.bytes();
    Blob opened;
    openBlob(sealedBlob, opened);
    if (opened.result != 0 || opened.bytes() != plain) std::abort();
    Blob altered;
    openBlob(alter(sealedBlob, control), altered);
    if (altered.result == 0 || altered.data) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sodiumInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 2;
    ++data;
    --size;
    if (mode == 0) {
        readAny(std::string(reinterpret_cast<const char*>(data), size));
    } else if (size >= 4) {
        roundTrip(std::string(reinterpret_cast<const char*>(data) + 4, size - 4), data);
    }
    return 0;
}
