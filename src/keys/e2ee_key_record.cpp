/*
 * Converts a key record between its in-memory form, the JSON exchanged with the service and the
 * protocol-buffer message, and builds one from a key block and its wrapped block. Writing is all
 * or nothing, as an incomplete record gives a JSON null. Reading JSON is a merge: a member without
 * a value leaves the field as it was, so a caller wanting only the new data starts from a fresh
 * record.
 */
#include "keys/e2ee_key_record.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "platform/platform_name.h"
#include "protos/cipher.pb.h"

namespace {

using json = nlohmann::json;

// A member counts when present and holding something.
const json* valueOf(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return nullptr;
    // Empty strings and zeros still count as values and overwrite the field: "cipher": "" clears
    // cipher, which makes the record incomplete.
    if ((found->is_object() || found->is_array()) && found->empty()) return nullptr;
    return &*found;
}

int64_t integerOf(const json& value) {
    // The library's own conversion would turn 1.9 into 1; checking the type first keeps a
    // timestamp from being cut silently.
    if (!value.is_number_integer())
        throw json::type_error::create(302, std::string("type must be an integer, but is ") + value.type_name(),
                                       &value);
    return value.get<int64_t>();
}

// strnlen stops at the field's size, so a hash that fills its field without a NUL is not read past
// the end.
std::string hashText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

E2EEKeyRecord::E2EEKeyRecord() : platform(platformName()) {}

bool E2EEKeyRecord::incomplete() const {
    // Timestamp 0 means unset, matching the member defaults, so a freshly constructed record is
    // incomplete.
    return cipher.empty() || key_hash.empty() || cipher_hash.empty() || key_timestamp == 0 || cipher_timestamp == 0;
}

json E2EEKeyRecord::toJson() const {
    if (incomplete()) return nullptr;
    return json{{"cipher", cipher},     {"cipher_hash", cipher_hash},     {"cipher_timestamp", cipher_timestamp},
                {"key_hash", key_hash}, {"key_timestamp", key_timestamp}, {"platform", platform},
                {"version", version}};
}

void E2EEKeyRecord::fromJson(const json& value) {
    if (value.is_null() || ((value.is_object() || value.is_array()) && value.empty())) return;
    if (!value.is_object())
        throw json::type_error::create(302, std::string("type must be object, but is ") + value.type_name(), &value);
    // Members are assigned in turn: a key_hash of the wrong type throws when the new cipher and
    // both timestamps are already in place.
    if (const json* v = valueOf(value, "cipher")) cipher = v->get<std::string>();
    if (const json* v = valueOf(value, "cipher_hash")) cipher_hash = v->get<std::string>();
    if (const json* v = valueOf(value, "cipher_timestamp")) cipher_timestamp = integerOf(*v);
    if (const json* v = valueOf(value, "key_timestamp")) key_timestamp = integerOf(*v);
    if (const json* v = valueOf(value, "key_hash")) key_hash = v->get<std::string>();
    if (const json* v = valueOf(value, "version")) version = v->get<std::string>();
}

E2EEKeyRecord E2EEKeyRecord::fromCipher(const Cipher& message) {
    E2EEKeyRecord record;
    record.cipher = message.cipher();
    record.cipher_hash = message.cipher_hash();
    record.cipher_timestamp = message.cipher_timestamp();
    record.key_hash = message.key_hash();
    record.key_timestamp = message.key_timestamp();
    record.platform = message.platform();
    record.version = message.version();
    return record;
}

E2EEKeyRecord makeKeyRecord(const E2EEKeyData& keyData, const E2EECipherData& cipherData) {
    // Platform and version keep the values set on construction, since neither block supplies them.
    E2EEKeyRecord record;
    record.key_timestamp = keyData.key_timestamp;
    record.key_hash = hashText(keyData.key_hash, sizeof keyData.key_hash);
    record.cipher = base64Encode(cipherData.box, sizeof cipherData.box);
    record.cipher_timestamp = cipherData.cipher_timestamp;
    record.cipher_hash = hashText(cipherData.cipher_hash, sizeof cipherData.cipher_hash);
    return record;
}
