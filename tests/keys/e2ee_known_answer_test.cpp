// Known answers of the key format shared with the cloud service and other
// devices: key hash, PIN-wrapped box, cipher hash, the stored form and the PIN
// digest of fixed key bytes, timestamps and PINs. The expected values were
// computed apart from this program (Python's hashlib.blake2b, and libsodium's
// crypto_secretbox_easy called directly through ctypes).
#include <gtest/gtest.h>

#include <sodium.h>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "base/base64.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"

namespace {

// -1: the real clock.
std::atomic<int64_t> fixedNow{-1};

}  // namespace

// The clock the key blocks are stamped with, held still while a test asks.
extern "C" time_t time(time_t* out) noexcept {
    time_t now = static_cast<time_t>(fixedNow.load());
    if (now < 0) {
        timespec spec{};
        clock_gettime(CLOCK_REALTIME, &spec);
        now = spec.tv_sec;
    }
    if (out) *out = now;
    return now;
}

namespace {

// Random bytes i * 7 + 3, so a new data key is 03 0a 11 18 ...
void patternBytes(void* buf, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buf);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
}
uint32_t patternRandom() { return 0x03030303; }
const char* patternName() { return "pattern"; }
randombytes_implementation patternGenerator = {patternName, patternRandom, nullptr, nullptr, patternBytes, nullptr};

// Runs `call` with the clock at `now` and the pattern generator in place.
template <class Call>
auto withFixedInputs(int64_t now, Call call) {
    fixedNow = now;
    randombytes_set_implementation(&patternGenerator);
    auto result = call();
    randombytes_set_implementation(&randombytes_sysrandom_implementation);
    fixedNow = -1;
    return result;
}

constexpr int64_t kKeyTime = 1700000000;
constexpr int64_t kRewrapTime = 1700003600;
const std::string kKeyHash = "d3ee904d23280e76e69df1834124ae99ef9155341255bc7ccc7a519f8738e92e";
const std::string kCipher = "orpVTpgBVE80vxE2zkJHToKSkJ4Va1lvoQZsQVIOKfp4hPYpCBcxRDinKhBv5Yv3";
const std::string kCipherHash = "8fe951011d1bf6264b973b11d69ccd13713e6df8d240e24bbc1401d4f745067a";
const std::string kRewrapCipher = "zaOk8BPMet4gbcdjhF9qrZPwuARj0xh3QRQieeA+Mkj+Gb5TY0QSIgLfw6Xa3MNa";
const std::string kRewrapCipherHash = "7a0ccbdee277e63b95df935755be204f6c13ff754f872d5b3af168bb3b8e8571";
const std::string kStored =
    "{\"cipher_data\":"
    "\"orpVTpgBVE80vxE2zkJHToKSkJ4Va1lvoQZsQVIOKfp4hPYpCBcxRDinKhBv5Yv3APFTZQAAAAA4ZmU5NTEwMTFkMWJmNjI2"
    "NGI5NzNiMTFkNjljY2QxMzcxM2U2ZGY4ZDI0MGUyNGJiYzE0MDFkNGY3NDUwNjdhAAAAAAAAAAA=\",\"key_data\":"
    "\"AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dwA8VNlAAAAAGQzZWU5MDRkMjMyODBlNzZlNjlkZjE4MzQxMjRhZTk5ZWY5MTU1MzQx"
    "MjU1YmM3Y2NjN2E1MTlmODczOGU5MmUAAAAAAAAAAA==\"}";

class KnownAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        E2EEManager::instance();
        SettingsStore::instance().setString(SettingKeys::user_token, "token");
        SettingsStore::instance().setString(SettingKeys::user_id, "7");
    }
    E2EEManager& manager() { return E2EEManager::instance(); }
};

TEST_F(KnownAnswers, NewKeyUnderAPin) {
    const E2EEKeyRecord record = withFixedInputs(kKeyTime, [&] { return manager().createKey("123456"); });
    EXPECT_EQ(record.key_timestamp, kKeyTime);
    EXPECT_EQ(record.key_hash, kKeyHash);
    EXPECT_EQ(record.cipher, kCipher);
    EXPECT_EQ(record.cipher_timestamp, kKeyTime);
    EXPECT_EQ(record.cipher_hash, kCipherHash);

    manager().commitKey();
    EXPECT_EQ(SettingsStore::instance().getString("user_7_key"), kStored);
}

TEST_F(KnownAnswers, SameKeyUnderANewPin) {
    SettingsStore::instance().setString("user_7_key", kStored);
    ASSERT_TRUE(manager().isReady());
    EXPECT_EQ(manager().keyHash(), kKeyHash);
    EXPECT_EQ(manager().cipherHash(), kCipherHash);

    const E2EEKeyRecord record = withFixedInputs(kRewrapTime, [&] { return manager().rewrapKey("654321"); });
    EXPECT_EQ(record.key_timestamp, kKeyTime);
    EXPECT_EQ(record.key_hash, kKeyHash);
    EXPECT_EQ(record.cipher, kRewrapCipher);
    EXPECT_EQ(record.cipher_timestamp, kRewrapTime);
    EXPECT_EQ(record.cipher_hash, kRewrapCipherHash);
}

TEST_F(KnownAnswers, RecordFromAnotherDeviceUnlocks) {
    E2EEKeyRecord record;
    record.key_timestamp = kKeyTime;
    record.key_hash = kKeyHash;
    record.cipher = kCipher;
    record.cipher_timestamp = kKeyTime;
    record.cipher_hash = kCipherHash;
    EXPECT_FALSE(manager().unlockKey("123457", record));
    ASSERT_TRUE(manager().unlockKey("123456", record));
    EXPECT_EQ(SettingsStore::instance().getString("user_7_key"), kStored);
}

TEST_F(KnownAnswers, PinDigest) {
    EXPECT_EQ(E2EEManager::pinHash("123456"), "Q2G+YgAdJd6yvYX6s+RgEa+uV1OQJtjTfVf0XilXEnE=");
    const std::string raw = E2EEManager::digest("剪贴板 clip");
    ASSERT_EQ(raw.size(), 32u);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw) hex += {digits[c >> 4], digits[c & 15]};
    EXPECT_EQ(hex, "07b0d92b0c8cc952ae0c15f2438ff38b404b9cf81813b157e0a5e743039f5c70");
}

}  // namespace
