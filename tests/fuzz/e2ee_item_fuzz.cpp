// Any bytes as a downloaded item's text, a downloaded data file or a key
// record from the cloud service, read by the key manager holding a fixed
// data key (unlocked once from its PIN-wrapped record in a temporary HOME).
//
// Input: one mode byte, then the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/base64.h"
#include "base/e2ee_crypto.h"
#include "fixed_data_key.h"
#include "fuzz_home.h"
#include "keys/e2ee_key_record.h"
#include "keys/e2ee_manager.h"

namespace {

const std::string kPin = "fuzz-pin-4711";
E2EEKeyRecord heldRecord;

const unsigned char* bytesOf(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The blob opened with the primitive under the fixed key, "" on failure.
std::string openBlob(const std::string& bytes) {
    unsigned char* out = nullptr;
    size_t length = 0;
    std::string plain;
    if (decryptBlob(bytesOf(bytes), bytes.size(), &out, &length, kFuzzDataKey) == 0)
        plain.assign(reinterpret_cast<const char*>(out), length);
    else if (out || length)
        std::abort();
    std::free(out);
    return plain;
}

void requireHeldKey() {
    E2EEManager& keys = E2EEManager::instance();
    if (keys.keyHash() != heldRecord.key_hash || keys.cipherHash() != heldRecord.cipher_hash) std::abort();
}

void roundTrip(const std::string& plain) {
    E2EEManager& keys = E2EEManager::instance();
    if (plain.empty()) return;
    if (keys.decryptText(keys.encryptText(plain)) != plain) std::abort();
    if (keys.decryptBytes(keys.encryptBytes(plain)) != plain) std::abort();
    if (*keys.decryptFileData(*keys.encryptFileData(plain)) != plain) std::abort();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
}

int64_t number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Lines: cipher, cipher_hash, key_hash, key_timestamp, cipher_timestamp, PIN.
void unlock(const std::string& text) {
    std::vector<std::string> fields = lines(text);
    fields.resize(6);
    E2EEKeyRecord record;
    record.cipher = fields[0];
    record.cipher_hash = fields[1];
    record.key_hash = fields[2];
    record.key_timestamp = number(fields[3]);
    record.cipher_timestamp = number(fields[4]);
    const std::string& pin = fields[5];
    E2EEManager& keys = E2EEManager::instance();
    if (!keys.unlockKey(pin, record)) {
        // Refused: the held pair is untouched.
        requireHeldKey();
        return;
    }
    if (keys.keyHash() != record.key_hash || keys.cipherHash() != record.cipher_hash) std::abort();
    if (!keys.unlockKey(kPin, heldRecord)) std::abort();
    requireHeldKey();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    norvane::fuzz::makeHome();

    E2EEKeyData keyData{};
    std::memcpy(keyData.key, kFuzzDataKey, sizeof keyData.key);
    keyData.key_timestamp = 1700000000;
    std::memset(keyData.key_hash, 'a', 64);
    const CipherDataPtr wrapped(wrapKeyData(bytesOf(kPin), static_cast<uint32_t>(kPin.size()), &keyData));
    if (!wrapped) std::abort();
    heldRecord = makeKeyRecord(keyData, *wrapped);
    if (!E2EEManager::instance().unlockKey(kPin, heldRecord)) std::abort();
    requireHeldKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 5;
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    E2EEManager& keys = E2EEManager::instance();
    switch (mode) {
        case 0: {  // a pulled or pushed item's content: Base64 of a blob
            const std::string plain = keys.decryptText(payload);
            if (plain != (payload.empty() ? std::string() : openBlob(base64DecodeOrEmpty(payload)))) std::abort();
            roundTrip(plain);
            break;
        }
        case 1: {  // a downloaded data file
            const auto plain = keys.decryptFileData(payload);
            if (!plain || *plain != *decryptBuffer(payload, kFuzzDataKey)) std::abort();
            break;
        }
        case 2:
            if (keys.decryptBytes(payload) != openBlob(payload)) std::abort();
            break;
        case 3: unlock(payload); break;
        default: roundTrip(payload); break;
    }
    return 0;
}
