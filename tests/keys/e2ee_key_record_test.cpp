// The key record: completeness, its JSON forms, the protocol-buffer form and
// the record of a pair of key blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.h"
#include "keys/e2ee_key_record.h"
#include "platform/system_info.h"
#include "protos/cipher.pb.h"

namespace {

using json = nlohmann::json;

// Compares an E2EEKeyRecord with expected values along its routes: default construction, toJson
// and fromJson, fromCipher for the protocol-buffer message, and makeKeyRecord for a pair of key
// blocks. Most tests start from completeRecord(), change one part and look at incomplete() or the
// JSON, because an incomplete record turns into JSON null. The constants have the right lengths
// but are no real hashes or box, so nothing here depends on cryptography. Tests share only these
// constants and can run in any order.
const std::string kKeyHash(64, 'a');
const std::string kCipherHash(64, 'b');
// 48 bytes make 16 groups of three, so the base64 text is 64 characters long and has no padding.
const std::string kCipher = base64Encode(std::string(48, '\x07').data(), 48);

// Sets the five fields that completeness depends on; version and platform keep the values the
// constructor gave them.
E2EEKeyRecord completeRecord() {
    E2EEKeyRecord record;
    record.key_timestamp = 1700000000;
    record.key_hash = kKeyHash;
    record.cipher = kCipher;
    record.cipher_timestamp = 1700000123;
    record.cipher_hash = kCipherHash;
    return record;
}

TEST(E2EEKeyRecordTest, StartsWithVersionAndPlatformOnly) {
    const E2EEKeyRecord record;
    EXPECT_EQ(record.version, "1.0");
    EXPECT_EQ(record.platform, platformName());
    EXPECT_TRUE(record.incomplete());
    EXPECT_TRUE(record.toJson().is_null());
}

// Spoils one field at a time, so a check left out of incomplete() shows up under that field's
// name.
TEST(E2EEKeyRecordTest, AnyMissingPartMakesItIncomplete) {
    const std::vector<std::pair<const char*, std::function<void(E2EEKeyRecord&)>>> cases = {
        {"cipher", [](E2EEKeyRecord& r) { r.cipher.clear(); }},
        {"key_hash", [](E2EEKeyRecord& r) { r.key_hash.clear(); }},
        {"cipher_hash", [](E2EEKeyRecord& r) { r.cipher_hash.clear(); }},
        {"key_timestamp", [](E2EEKeyRecord& r) { r.key_timestamp = 0; }},
        {"cipher_timestamp", [](E2EEKeyRecord& r) { r.cipher_timestamp = 0; }},
    };
    EXPECT_FALSE(completeRecord().incomplete());
    for (const auto& [name, spoil] : cases) {
        E2EEKeyRecord record = completeRecord();
        spoil(record);
        EXPECT_TRUE(record.incomplete()) << name;
        EXPECT_TRUE(record.toJson().is_null()) << name;
    }
    // Version and platform do not count towards completeness, even when both are empty.
    E2EEKeyRecord noVersion = completeRecord();
    noVersion.version.clear();
    noVersion.platform.clear();
    EXPECT_FALSE(noVersion.incomplete());
}

TEST(E2EEKeyRecordTest, CompleteRecordWritesAllSevenMembersInKeyOrder) {
    E2EEKeyRecord record = completeRecord();
    // The default platform depends on the machine, so it is pinned before the text is compared
    // exactly.
    record.platform = "linux_6.1.0";
    EXPECT_EQ(record.toJson().dump(),
              "{\"cipher\":\"" + kCipher + "\",\"cipher_hash\":\"" + kCipherHash +
                  "\",\"cipher_timestamp\":1700000123,\"key_hash\":\"" + kKeyHash +
                  "\",\"key_timestamp\":1700000000,\"platform\":\"linux_6.1.0\",\"version\":\"1.0\"}");
}

TEST(E2EEKeyRecordTest, ReadsPresentMembersAndNotThePlatform) {
    E2EEKeyRecord source = completeRecord();
    // Differs from the default "1.0"; otherwise a version that was not read would go unnoticed.
    source.version = "2.0";
    json value = source.toJson();
    value["platform"] = "elsewhere";

    E2EEKeyRecord read;
    read.fromJson(value);
    EXPECT_EQ(read.cipher, kCipher);
    EXPECT_EQ(read.cipher_hash, kCipherHash);
    EXPECT_EQ(read.cipher_timestamp, 1700000123);
    EXPECT_EQ(read.key_hash, kKeyHash);
    EXPECT_EQ(read.key_timestamp, 1700000000);
    EXPECT_EQ(read.version, "2.0");
    EXPECT_EQ(read.platform, platformName());
}

// Null, {} and [] count as absent, both as the whole value and as a member, and the unknown member
// is ignored. A field cleared by mistake would make toJson() null and fail the comparison.
TEST(E2EEKeyRecordTest, EmptyOrAbsentMembersLeaveFieldsAsTheyWere) {
    const std::vector<json> values = {
        nullptr,
        json::object(),
        json::array(),
        json{{"cipher", nullptr}, {"key_hash", json::object()}, {"cipher_hash", json::array()}, {"other", 5}},
    };
    for (const auto& value : values) {
        E2EEKeyRecord record = completeRecord();
        record.fromJson(value);
        EXPECT_EQ(record.toJson(), completeRecord().toJson()) << value.dump();
    }
    // The one-character hash is taken as it is: fromJson does not check lengths, and members not
    // given keep their old values.
    E2EEKeyRecord partial = completeRecord();
    partial.fromJson(json{{"cipher_hash", "c"}});
    EXPECT_EQ(partial.cipher_hash, "c");
    EXPECT_EQ(partial.key_hash, kKeyHash);
}

TEST(E2EEKeyRecordTest, WrongShapesThrow) {
    const std::vector<json> values = {
        "text",
        42,
        json::array({1}),
        json{{"cipher", 5}},
        json{{"key_hash", true}},
        json{{"cipher_timestamp", "1700000000"}},
        json{{"key_timestamp", 1.5}},
        json{{"version", json::array({"1.0"})}},
    };
    for (const auto& value : values) {
        E2EEKeyRecord record;
        EXPECT_THROW(record.fromJson(value), json::type_error) << value.dump();
    }
}

// Unlike fromJson, this route does take the sender's platform. The timestamps 11 and 22 differ so
// that swapped fields would show.
TEST(E2EEKeyRecordTest, TakesAllSevenFieldsOfTheServiceMessage) {
    Cipher message;
    message.set_cipher(kCipher);
    message.set_cipher_hash(kCipherHash);
    message.set_cipher_timestamp(11);
    message.set_key_hash(kKeyHash);
    message.set_key_timestamp(22);
    message.set_platform("android");
    message.set_version("1.1");
    const E2EEKeyRecord record = E2EEKeyRecord::fromCipher(message);
    EXPECT_EQ(record.cipher, kCipher);
    EXPECT_EQ(record.cipher_hash, kCipherHash);
    EXPECT_EQ(record.cipher_timestamp, 11);
    EXPECT_EQ(record.key_hash, kKeyHash);
    EXPECT_EQ(record.key_timestamp, 22);
    EXPECT_EQ(record.platform, "android");
    EXPECT_EQ(record.version, "1.1");
    // A default message has empty strings and zero timestamps, which is incomplete.
    EXPECT_TRUE(E2EEKeyRecord::fromCipher(Cipher()).incomplete());
}

TEST(E2EEKeyRecordTest, RecordOfABlockPair) {
    E2EEKeyData keyData{};
    E2EECipherData cipherData{};
    keyData.key_timestamp = 1600000000;
    // Copies 64 characters without a terminator. The hash does not belong to the zeroed key
    // either, since makeKeyRecord copies fields and does not recompute them.
    std::memcpy(keyData.key_hash, kKeyHash.data(), 64);
    std::memset(cipherData.box, 0x07, sizeof cipherData.box);
    cipherData.cipher_timestamp = 1600000001;
    std::memcpy(cipherData.cipher_hash, kCipherHash.data(), 64);
    // Non-zero filler here must not leak into the record.
    std::memset(keyData.unused, 'x', sizeof keyData.unused);

    const E2EEKeyRecord record = makeKeyRecord(keyData, cipherData);
    EXPECT_EQ(record.key_timestamp, 1600000000);
    EXPECT_EQ(record.key_hash, kKeyHash);
    EXPECT_EQ(record.cipher, kCipher);
    EXPECT_EQ(record.cipher.size(), 64u);
    EXPECT_EQ(record.cipher_timestamp, 1600000001);
    EXPECT_EQ(record.cipher_hash, kCipherHash);
    EXPECT_EQ(record.version, "1.0");
    EXPECT_EQ(record.platform, platformName());

    // A hash field is text up to its NUL.
    cipherData.cipher_hash[10] = '\0';
    // The NUL at index 10 leaves the ten characters before it; the b's behind it are dropped.
    EXPECT_EQ(makeKeyRecord(keyData, cipherData).cipher_hash, kCipherHash.substr(0, 10));
}

}  // namespace
