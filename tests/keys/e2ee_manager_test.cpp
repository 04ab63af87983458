// The key manager: the pending pair and its commit, unlocking with a PIN,
// the service's record against the held pair, the stored form, and the
// encryption of clip text and data files under the data key.
#include <gtest/gtest.h>

#include <sodium.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/digests.h"
#include "base/e2ee_crypto.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/simple_tokenizer.h"

namespace {

using json = nlohmann::json;

// Drives the single key manager as user 42 and checks it from three sides: its hashes, the text it
// leaves in the settings store, and data opened or built directly with libsodium. KnownKey plays
// another device whose key the test holds, and ZeroChangedWatch counts the manager's
// notifications. A key moves from pending to current by commitKey, or becomes current at once
// through unlockKey or loadKey. Manager and settings outlive a test and SetUp clears neither, so
// tests that expect no key at their start need a fresh manager and store.
const std::string kPin = "246810";

SettingsStore& settings() { return SettingsStore::instance(); }
E2EEManager& manager() { return E2EEManager::instance(); }

std::string stored() { return settings().getString("user_42_key"); }

// The explicit size keeps NUL bytes, which a block contains in its timestamp and padding.
std::string blockText(const void* block, size_t size) { return std::string(static_cast<const char*>(block), size); }

// The stored form of a pair, as the manager writes it.
std::string storedForm(const std::string& keyBytes, const std::string& cipherBytes) {
    // nlohmann::json sorts member names and dump() adds no spaces, so this text can be compared
    // with the stored value character by character.
    return json{{"cipher_data", base64Encode(cipherBytes.data(), cipherBytes.size())},
                {"key_data", base64Encode(keyBytes.data(), keyBytes.size())}}
        .dump();
}

// A data key the test knows, wrapped under a PIN as another device would.
struct KnownKey {
    // Must be filled before the constructor body wraps it. Both smart pointers own their block for
    // the life of the KnownKey.
    KeyDataPtr keyData{newKeyData()};
    CipherDataPtr cipherData;
    E2EEKeyRecord record;

    // The PIN goes in as bytes with a length, not as a terminated string. The record is built from
    // the two finished blocks, so it matches what stored() returns.
    explicit KnownKey(const std::string& pin = kPin) {
        cipherData.reset(wrapKeyData(reinterpret_cast<const unsigned char*>(pin.data()),
                                     static_cast<uint32_t>(pin.size()), keyData.get()));
        record = makeKeyRecord(*keyData, *cipherData);
    }
    const unsigned char* key() const { return keyData->key; }
    // What the settings must hold after the manager unlocked `record`: unlocking rebuilds both
    // blocks byte for byte, timestamps included.
    std::string stored() const {
        return storedForm(blockText(keyData.get(), sizeof(E2EEKeyData)),
                          blockText(cipherData.get(), sizeof(E2EECipherData)));
    }
};

// Counts "notification::encrypt::zero_changed" posts; `delivered` waits until
// every post made before it has been delivered.
class ZeroChangedWatch {
public:
    // Both handlers lock the mutex because delivery may happen on another thread than the test's.
    ZeroChangedWatch() {
        NotificationCenter::instance().addObserver(this, NotificationNames::encrypt_zero_changed,
                                                   [this](std::shared_ptr<void> payload) {
                                                       std::lock_guard lock(mutex);
                                                       ++count;
                                                       // Adds one for a post without payload, so the number
                                                       // can be compared with `count`.
                                                       emptyPayloads += payload == nullptr;
                                                   });
        NotificationCenter::instance().addObserver(this, kMarker, [this](std::shared_ptr<void>) {
            std::lock_guard lock(mutex);
            marked = true;
            changed.notify_all();
        });
    }
    // The handlers use `this`, so they are removed before the members go away.
    ~ZeroChangedWatch() {
        NotificationCenter::instance().removeObserver(this, NotificationNames::encrypt_zero_changed);
        NotificationCenter::instance().removeObserver(this, kMarker);
    }
    // Posts a marker and waits for it. Since posts arrive in order, the earlier ones are counted
    // by then. The flag is reset so that the next call waits for its own marker.
    int delivered() {
        NotificationCenter::instance().post(kMarker);
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [this] { return marked; }));
        marked = false;
        EXPECT_EQ(emptyPayloads, count);
        // A running total since construction, not the number since the last call.
        return count;
    }

private:
    static constexpr const char* kMarker = "test::marker";
    std::mutex mutex;
    std::condition_variable changed;
    bool marked = false;
    int count = 0;
    int emptyPayloads = 0;
};

// Signs in before a test but leaves any key from earlier in place.
class KeyManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() { manager(); }
    void SetUp() override {
        manager();
        signIn();
    }
    // The user id selects the settings entry, here user_42_key; the token decides whether the
    // manager counts the user as signed in.
    static void signIn() {
        settings().setString(SettingKeys::user_token, "token");
        settings().setString(SettingKeys::user_id, "42");
    }
    // Only the token goes. The user id stays, so stored() still looks at the same entry.
    static void signOut() { settings().remove(SettingKeys::user_token); }
};

TEST_F(KeyManager, StoredUnderTheUsersKey) { EXPECT_EQ(E2EEManager::settingsKey(), "user_42_key"); }

// Until commitKey the new pair is visible only in the returned record: hashes, readiness and
// settings stay as they were. The second key shows the same while a current one exists.
TEST_F(KeyManager, PendingPairBecomesCurrentOnCommit) {
    const E2EEKeyRecord record = manager().createKey(kPin);
    ASSERT_FALSE(record.incomplete());
    EXPECT_EQ(record.version, "1.0");
    EXPECT_EQ(record.key_hash.size(), 64u);
    // Base64 of the 48-byte box: a 16-byte tag and the 32 wrapped key bytes.
    EXPECT_EQ(record.cipher.size(), 64u);
    EXPECT_EQ(manager().keyHash(), "");
    EXPECT_EQ(manager().cipherHash(), "");
    EXPECT_FALSE(manager().isReady());
    EXPECT_EQ(stored(), "");

    manager().commitKey();
    EXPECT_EQ(manager().keyHash(), record.key_hash);
    EXPECT_EQ(manager().cipherHash(), record.cipher_hash);
    EXPECT_TRUE(manager().isReady());

    const std::string text = stored();
    const json value = json::parse(text);
    EXPECT_EQ(text.find(' '), std::string::npos);
    // rfind with position 0 tests only the start of the text.
    EXPECT_EQ(text.rfind("{\"cipher_data\":\"", 0), 0u);
    ASSERT_EQ(value.size(), 2u);
    const std::string keyBytes = base64Decode(value["key_data"]);
    const std::string cipherBytes = base64Decode(value["cipher_data"]);
    ASSERT_EQ(keyBytes.size(), 112u);
    ASSERT_EQ(cipherBytes.size(), 128u);
    E2EEKeyData keyData;
    E2EECipherData cipherData;
    // The stored bytes are the raw blocks, so the sizes checked above must match the structs
    // before they are copied over them.
    std::memcpy(&keyData, keyBytes.data(), sizeof keyData);
    std::memcpy(&cipherData, cipherBytes.data(), sizeof cipherData);
    const E2EEKeyRecord fromStore = makeKeyRecord(keyData, cipherData);
    EXPECT_EQ(fromStore.toJson(), record.toJson());

    // Nothing pending any more: a second commit changes nothing.
    manager().commitKey();
    EXPECT_EQ(stored(), text);

    // A later key stays pending until committed.
    const E2EEKeyRecord next = manager().createKey("1357");
    EXPECT_NE(next.key_hash, record.key_hash);
    EXPECT_EQ(manager().keyHash(), record.key_hash);
    EXPECT_EQ(stored(), text);
    manager().commitKey();
    EXPECT_EQ(manager().keyHash(), next.key_hash);
    EXPECT_NE(stored(), text);
}

TEST_F(KeyManager, EmptyPinMakesNothing) {
    const E2EEKeyRecord pending = manager().createKey(kPin);
    // Both calls are refused before the loop starts, and the pair made above has to survive them:
    // the commit afterwards installs it.
    for (const E2EEKeyRecord& record : {manager().createKey(""), manager().rewrapKey("")}) {
        EXPECT_TRUE(record.toJson().is_null());
        EXPECT_EQ(record.version, "1.0");
        EXPECT_FALSE(record.platform.empty());
    }
    manager().commitKey();
    EXPECT_EQ(manager().keyHash(), pending.key_hash);
    EXPECT_EQ(manager().cipherHash(), pending.cipher_hash);
}

// Rewrapping changes the PIN and the box but not the data key, so content sealed earlier stays
// readable. It needs a current key; without one nothing becomes pending.
TEST_F(KeyManager, RewrapKeepsTheKeyAndChangesTheBox) {
    EXPECT_TRUE(manager().rewrapKey("1111").toJson().is_null());
    manager().commitKey();
    EXPECT_EQ(stored(), "") << "rewrap without a key made something pending";

    const E2EEKeyRecord first = manager().createKey(kPin);
    manager().commitKey();
    const E2EEKeyRecord second = manager().rewrapKey("1111");
    EXPECT_EQ(second.key_hash, first.key_hash);
    EXPECT_EQ(second.key_timestamp, first.key_timestamp);
    EXPECT_NE(second.cipher, first.cipher);
    EXPECT_NE(second.cipher_hash, first.cipher_hash);
    // The new box is still pending, so the current cipher hash is the first one.
    EXPECT_EQ(manager().cipherHash(), first.cipher_hash);

    // Sealed before the commit and opened after it, which works only if the data key stayed the
    // same.
    const std::string sealed = manager().encryptText("before the change");
    manager().commitKey();
    EXPECT_EQ(manager().cipherHash(), second.cipher_hash);
    EXPECT_EQ(manager().decryptText(sealed), "before the change");

    // The new record opens with the new PIN only.
    manager().clearKey();
    EXPECT_FALSE(manager().unlockKey(kPin, second));
    EXPECT_TRUE(manager().unlockKey("1111", second));
    EXPECT_EQ(manager().decryptText(sealed), "before the change");
}

// Unlocking writes the current pair and the settings at once, without commitKey. The pending pair
// stays aside, and a later commit replaces the unlocked key with it.
TEST_F(KeyManager, UnlockTakesTheRecordsPairAndLeavesThePendingOne) {
    const KnownKey other;
    const E2EEKeyRecord pending = manager().createKey("9999");
    ASSERT_TRUE(manager().unlockKey(kPin, other.record));
    EXPECT_EQ(manager().keyHash(), other.record.key_hash);
    EXPECT_EQ(manager().cipherHash(), other.record.cipher_hash);
    EXPECT_EQ(stored(), other.stored());
    EXPECT_TRUE(manager().isReady());

    // The unlocked key is the other device's key.
    const std::string sealed = manager().encryptBytes("shared");
    // decryptBlob allocates the plaintext and hands it over, so the test frees it with std::free.
    unsigned char* plain = nullptr;
    size_t length = 0;
    ASSERT_EQ(
        decryptBlob(reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(), &plain, &length, other.key()),
        0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), length), "shared");
    std::free(plain);

    manager().commitKey();
    EXPECT_EQ(manager().keyHash(), pending.key_hash);
}

// A refusal must neither install the new key nor drop the old one, so the cases run once without a
// held key and once with one.
TEST_F(KeyManager, RefusedUnlockChangesNothing) {
    const KnownKey held;
    const KnownKey other;
    std::string box = base64Decode(other.record.cipher);
    const auto with = [&](const std::function<void(E2EEKeyRecord&)>& change) {
        E2EEKeyRecord record = other.record;
        change(record);
        return record;
    };
    // Flips one bit of the box. Bytes 0 to 15 are the tag and 16 to 47 the wrapped key, so index 3
    // hits the tag and index 40 the key.
    const auto boxWith = [&](size_t at) {
        std::string altered = box;
        altered[at] = static_cast<char>(altered[at] ^ 0x01);
        return base64Encode(altered.data(), altered.size());
    };
    // The box must decode to exactly 48 bytes and the key hash must be 64 characters without a
    // NUL; the cipher hash may not be longer than 64.
    const struct {
        const char* name;
        std::string pin;
        E2EEKeyRecord record;
    } cases[] = {
        {"wrong PIN", "135790", other.record},
        {"empty PIN", "", other.record},
        {"incomplete", kPin, with([](E2EEKeyRecord& r) { r.cipher_timestamp = 0; })},
        {"altered tag", kPin, with([&](E2EEKeyRecord& r) { r.cipher = boxWith(3); })},
        {"altered key bytes", kPin, with([&](E2EEKeyRecord& r) { r.cipher = boxWith(40); })},
        {"box of 47 bytes", kPin, with([&](E2EEKeyRecord& r) { r.cipher = base64Encode(box.data(), 47); })},
        {"box of 49 bytes", kPin, with([&](E2EEKeyRecord& r) { r.cipher = base64Encode((box + "x").data(), 49); })},
        {"short key hash", kPin, with([](E2EEKeyRecord& r) { r.key_hash.pop_back(); })},
        {"long key hash", kPin, with([](E2EEKeyRecord& r) { r.key_hash += "0"; })},
        {"key hash with NUL", kPin, with([](E2EEKeyRecord& r) { r.key_hash[5] = '\0'; })},
        {"long cipher hash", kPin, with([](E2EEKeyRecord& r) { r.cipher_hash += "0"; })},
    };
    // Joins what is held in memory and what is stored, so one comparison covers both.
    const auto state = [&] { return manager().keyHash() + "|" + manager().cipherHash() + "|" + stored(); };

    for (bool withKey : {false, true}) {
        manager().clearKey();
        if (withKey) {
            ASSERT_TRUE(manager().unlockKey(kPin, held.record));
        }
        const std::string before = state();
        for (const auto& c : cases) {
            EXPECT_FALSE(manager().unlockKey(c.pin, c.record)) << c.name;
            EXPECT_EQ(state(), before) << c.name;
        }
    }
    // A shorter cipher hash still fits its field.
    EXPECT_TRUE(manager().unlockKey(kPin, with([](E2EEKeyRecord& r) { r.cipher_hash.resize(10); })));
    // The shortened hash is held as given, so unlocking does not insist on a full cipher hash.
    EXPECT_EQ(manager().cipherHash(), other.record.cipher_hash.substr(0, 10));
}

// A complete record that differs from the held pair drops it, in memory and in the settings, and
// posts one notification. Saved clips lose their server id and key hash only when the data key
// itself is new.
TEST_F(KeyManager, ServerRecordAgainstTheHeldPair) {
    registerSimpleExtension();
    const KnownKey held;
    const KnownKey rebuilt;
    const std::string otherHash(64, 'e');
    const auto with = [&](const std::function<void(E2EEKeyRecord&)>& change) {
        E2EEKeyRecord record = held.record;
        change(record);
        return record;
    };
    // `kept` is both the return value and whether the pair stays; `reset` tells whether the saved
    // clip is detached from the service.
    const struct {
        const char* name;
        E2EEKeyRecord record;
        bool kept;
        bool reset;
    } cases[] = {
        {"incomplete", with([](E2EEKeyRecord& r) {
             // The hash differs, but the zero timestamp makes the record incomplete, so it is
             // ignored.
             r.key_hash = std::string(64, 'e');
             r.key_timestamp = 0;
         }),
         true, false},
        {"equal", held.record, true, false},
        {"new cipher only", with([&](E2EEKeyRecord& r) { r.cipher_hash = otherHash; }), false, false},
        {"new key", rebuilt.record, false, true},
    };
    ZeroChangedWatch watch;
    int posts = 0;
    for (const auto& c : cases) {
        // Starts every case from the same held pair, which the case before may have dropped.
        // Neither this call nor the unlock adds a notification to the count.
        manager().clearKey();
        ASSERT_TRUE(manager().unlockKey(kPin, held.record));
        clipobj clip;
        clip.content = c.name;
        clip.timestamp = 1700000000;
        // Hashing the case name gives each case a row of its own.
        clip.file_hash = md5Hex(c.name);
        clip.type = "text_txt";
        clip.history_id = "h1";
        clip.key_hash = held.record.key_hash;
        clip.file_ready = 1;
        ASSERT_TRUE(clipfile::save(clip.content, clip));
        dbkeeper::save(clip);

        EXPECT_EQ(manager().applyServerKey(c.record), c.kept) << c.name;
        EXPECT_EQ(manager().keyHash(), c.kept ? held.record.key_hash : "") << c.name;
        EXPECT_EQ(stored(), c.kept ? held.stored() : "") << c.name;
        EXPECT_EQ(manager().isReady(), c.kept) << c.name;
        // `posts` adds up over the cases because the watch does not start again from zero.
        posts += c.kept ? 0 : 1;
        EXPECT_EQ(watch.delivered(), posts) << c.name;

        // Fetched by file hash alone, so the other fields come from the database and not from
        // `clip`.
        clipobj row;
        row.file_hash = clip.file_hash;
        ASSERT_TRUE(dbkeeper::fetch(row).present()) << c.name;
        EXPECT_EQ(row.history_id, c.reset ? "" : "h1") << c.name;
        EXPECT_EQ(row.key_hash, c.reset ? "" : held.record.key_hash) << c.name;
    }
}

// The pair is only in the settings, not loaded yet. A differing record then has nothing to be
// compared with: the call answers true and leaves the stored pair alone.
TEST_F(KeyManager, ServerRecordWithoutAHeldKeyChangesNothing) {
    const KnownKey elsewhere;
    settings().setString("user_42_key", elsewhere.stored());
    ZeroChangedWatch watch;
    const KnownKey rebuilt;
    EXPECT_TRUE(manager().applyServerKey(rebuilt.record));
    EXPECT_EQ(stored(), elsewhere.stored());
    EXPECT_EQ(watch.delivered(), 0);
    // Loads the stored pair, so it has to come before the hash is read.
    EXPECT_TRUE(manager().isReady());
    EXPECT_EQ(manager().keyHash(), elsewhere.record.key_hash);
}

// clearKey does nothing while signed out. Signed in, it drops the current pair, the stored text
// and the pending pair.
TEST_F(KeyManager, ClearDropsEveryBlockWhileSignedIn) {
    manager().createKey(kPin);
    manager().commitKey();
    manager().createKey("1111");
    signOut();
    manager().clearKey();
    EXPECT_NE(manager().keyHash(), "");
    EXPECT_NE(stored(), "");

    signIn();
    manager().clearKey();
    EXPECT_EQ(manager().keyHash(), "");
    EXPECT_EQ(manager().cipherHash(), "");
    EXPECT_EQ(stored(), "");
    // Would bring the key made under "1111" into use if it were still pending.
    manager().commitKey();
    EXPECT_EQ(manager().keyHash(), "") << "the pending pair outlived clearKey";
    EXPECT_FALSE(manager().isReady());
}

TEST_F(KeyManager, NotReadyWhileSignedOut) {
    const KnownKey held;
    settings().setString("user_42_key", held.stored());
    signOut();
    EXPECT_FALSE(manager().isReady());
    // An explicit load is ignored too while signed out, although a usable pair is stored.
    manager().loadKey();
    EXPECT_EQ(manager().keyHash(), "");

    signIn();
    // Asking for readiness loads the stored pair, so the hashes are known right after it without
    // loadKey.
    EXPECT_TRUE(manager().isReady());
    EXPECT_EQ(manager().keyHash(), held.record.key_hash);
    EXPECT_EQ(manager().cipherHash(), held.record.cipher_hash);

    signOut();
    EXPECT_FALSE(manager().isReady());
    // Empties the entry first; text left from before would hide whether saveKey wrote something.
    settings().remove("user_42_key");
    manager().saveKey();
    EXPECT_EQ(stored(), "") << "saved while signed out";
}

// A stored value that cannot be used leaves the held pair as it was, whether there is one or not,
// and raises nothing.
TEST_F(KeyManager, UnusableStoredValuesAreIgnored) {
    const KnownKey good;
    const KnownKey held;
    const std::string keyBytes = blockText(good.keyData.get(), 112);
    const std::string cipherBytes = blockText(good.cipherData.get(), 128);
    // Blocks one byte too short or too long, a missing, null or numeric member, an array in place
    // of the object, and broken JSON.
    const std::string values[] = {
        storedForm(keyBytes.substr(0, 111), cipherBytes),
        storedForm(keyBytes + "x", cipherBytes),
        storedForm(keyBytes, cipherBytes.substr(0, 127)),
        storedForm(keyBytes, cipherBytes + "x"),
        json{{"key_data", base64Encode(keyBytes.data(), 112)}}.dump(),
        json{{"key_data", base64Encode(keyBytes.data(), 112)}, {"cipher_data", nullptr}}.dump(),
        json{{"key_data", 5}, {"cipher_data", base64Encode(cipherBytes.data(), 128)}}.dump(),
        json::array({"a", "b"}).dump(),
        "{\"cipher_data\":",
        "not json",
    };
    for (bool withKey : {false, true}) {
        manager().clearKey();
        if (withKey) {
            ASSERT_TRUE(manager().unlockKey(kPin, held.record));
        }
        const std::string before = manager().keyHash();
        for (const std::string& value : values) {
            // Written behind the manager's back, so only loadKey brings it to the manager's
            // notice.
            settings().setString("user_42_key", value);
            manager().loadKey();
            EXPECT_EQ(manager().keyHash(), before) << value;
            EXPECT_EQ(manager().isReady(), withKey) << value;
        }
    }
    // A usable value does replace the held pair, so the cases above were refused for their
    // content.
    settings().setString("user_42_key", good.stored());
    manager().loadKey();
    EXPECT_EQ(manager().keyHash(), good.record.key_hash);
}

// Starts with a key the test knows as well, so it can build streams that the manager itself would
// not write. If the unlock in SetUp fails, the test body is skipped.
class KeyManagerWithKey : public KeyManager {
protected:
    void SetUp() override {
        KeyManager::SetUp();
        ASSERT_TRUE(manager().unlockKey(kPin, known.record));
    }

    // A stream under the held key whose chunks carry the given tags.
    std::string streamWithTags(const std::vector<std::pair<std::string, unsigned char>>& chunks) const {
        crypto_secretstream_xchacha20poly1305_state state;
        // The stream starts with its 24-byte header, which init_push fills in; the chunks follow
        // directly.
        std::string out(crypto_secretstream_xchacha20poly1305_HEADERBYTES, '\0');
        crypto_secretstream_xchacha20poly1305_init_push(&state, reinterpret_cast<unsigned char*>(out.data()),
                                                        known.key());
        for (const auto& [plain, tag] : chunks) {
            // A sealed chunk is 17 bytes longer than its plaintext.
            std::string chunk(plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
            // Pushing advances the state, so a chunk opens only at its own place in the stream.
            crypto_secretstream_xchacha20poly1305_push(&state, reinterpret_cast<unsigned char*>(chunk.data()), nullptr,
                                                       reinterpret_cast<const unsigned char*>(plain.data()),
                                                       plain.size(), nullptr, 0, tag);
            out += chunk;
        }
        return out;
    }

    KnownKey known;
};

// MESSAGE marks an ordinary chunk, FINAL the one that ends the stream.
constexpr unsigned char kMessage = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
constexpr unsigned char kFinal = crypto_secretstream_xchacha20poly1305_TAG_FINAL;

// Repeats after 256 bytes and covers every byte value, including NUL at index 231 (231 * 31 + 7 =
// 7168 = 28 * 256), so code that stops at a NUL would fail on the longer inputs.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return s;
}

TEST_F(KeyManagerWithKey, TextRoundTrips) {
    for (size_t n : {1u, 2u, 3u, 100u, 5000u}) {
        const std::string text = pattern(n);
        const std::string sealed = manager().encryptText(text);
        // 24 bytes of header and 17 of chunk overhead: 100 bytes of text become 141.
        EXPECT_EQ(base64Decode(sealed).size(), n + 41) << n;
        // Encoding the decoded bytes again gives the same text, so the output has no line breaks
        // or other alphabet.
        EXPECT_EQ(sealed, base64Encode(base64Decode(sealed).data(), n + 41)) << n;
        EXPECT_EQ(manager().decryptText(sealed), text) << n;
        EXPECT_EQ(manager().decryptBytes(manager().encryptBytes(text)), text) << n;
    }
    EXPECT_EQ(manager().encryptText(""), "");
    EXPECT_EQ(manager().decryptText(""), "");
    EXPECT_EQ(manager().encryptBytes(""), "");
    // One byte less than header and overhead need, so there is nothing to open.
    EXPECT_EQ(manager().decryptBytes(std::string(40, 'x')), "");
}

TEST_F(KeyManagerWithKey, DamagedTextFails) {
    const std::string bytes = manager().encryptBytes("a clip worth keeping");
    std::string altered = bytes;
    // The header ends at byte 23, so byte 30 lies in the encrypted text.
    altered[30] = static_cast<char>(altered[30] ^ 0x20);
    const auto text = [](const std::string& b) { return base64Encode(b.data(), b.size()); };
    // Text must be a single chunk tagged FINAL: one tagged MESSAGE is refused, and so are two
    // chunks even though the second ends the stream.
    const std::string cases[] = {
        text(bytes.substr(0, bytes.size() - 1)),
        text(altered),
        text(streamWithTags({{"not the last", kMessage}})),
        text(streamWithTags({{"two ", kMessage}, {"chunks", kFinal}})),
        "definitely not ciphertext",
    };
    for (const std::string& sealed : cases) EXPECT_EQ(manager().decryptText(sealed), "") << sealed;
    // The same helper with the right tag opens, so the tags caused the refusals above.
    EXPECT_EQ(manager().decryptText(text(streamWithTags({{"made elsewhere", kFinal}}))), "made elsewhere");
}

TEST_F(KeyManagerWithKey, FileDataRoundTrips) {
    const struct {
        // Data is cut into 4096-byte pieces, sealed to 4113 each. 4097 bytes give 24 + 4113 + 18 =
        // 4155, an exact multiple gets no empty chunk at the end, and empty data gets not even a
        // header.
        size_t plain;
        size_t sealed;
    } cases[] = {{0, 0}, {1, 42}, {4096, 24 + 4113}, {4097, 24 + 4113 + 18}, {3 * 4096, 24 + 3 * 4113}};
    for (const auto& c : cases) {
        const std::string data = pattern(c.plain);
        const auto sealed = manager().encryptFileData(data);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), c.sealed) << c.plain;
        // Compared inside EXPECT_TRUE, so a failure prints the size and not thousands of binary
        // bytes.
        EXPECT_TRUE(*manager().decryptFileData(*sealed) == data) << c.plain;
    }
}

TEST_F(KeyManagerWithKey, DamagedFileDataFails) {
    // Two chunks: the header is bytes 0 to 23, the first chunk 24 to 4136, the second 4137 to
    // 4154.
    const std::string sealed = *manager().encryptFileData(pattern(4097));
    std::string altered = sealed;
    altered[100] = static_cast<char>(altered[100] ^ 0x01);
    // Cutting at 4137 leaves a first chunk that opens without error; only the absent FINAL tag
    // tells that data is missing. FINAL on a chunk with more data behind it is refused as well.
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"last byte cut", sealed.substr(0, sealed.size() - 1)},
        {"last chunk cut off", sealed.substr(0, 24 + 4113)},
        {"altered", altered},
        {"header only", sealed.substr(0, 24)},
        {"last chunk not FINAL", streamWithTags({{pattern(4096), kMessage}, {"end", kMessage}})},
        {"FINAL too early", streamWithTags({{pattern(4096), kFinal}, {"end", kFinal}})},
    };
    for (const auto& c : cases) EXPECT_TRUE(manager().decryptFileData(c.data)->empty()) << c.name;
    EXPECT_EQ(*manager().decryptFileData(streamWithTags({{pattern(4096), kMessage}, {"end", kFinal}})),
              pattern(4096) + "end");
}

// Without a current key the calls return empty results, and a pending key does not count as one.
// Text and file data sealed earlier no longer open once the key is cleared.
TEST_F(KeyManager, NothingIsEncryptedWithoutAKey) {
    EXPECT_EQ(manager().encryptText("text"), "");
    EXPECT_EQ(manager().encryptBytes("text"), "");
    EXPECT_EQ(*manager().encryptFileData("text"), "");
    manager().createKey(kPin);
    EXPECT_EQ(manager().encryptText("text"), "") << "a pending key was used";
    const KnownKey held;
    ASSERT_TRUE(manager().unlockKey(kPin, held.record));
    const std::string sealed = manager().encryptText("text");
    const auto file = manager().encryptFileData("file");
    manager().clearKey();
    EXPECT_EQ(manager().decryptText(sealed), "");
    EXPECT_EQ(*manager().decryptFileData(*file), "");
}

// Sealing needs no held key, only the receiver's public key. A key of 0, 31 or 33 bytes gives an
// empty result.
TEST_F(KeyManager, SealsOnlyForA32BytePublicKey) {
    unsigned char publicKey[crypto_box_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(publicKey, secretKey);
    const std::string pk = blockText(publicKey, sizeof publicKey);

    const std::string sealed = E2EEManager::seal("password digest", pk);
    // A sealed box adds 48 bytes: the one-time public key of 32 and a tag of 16. The text has 15.
    ASSERT_EQ(sealed.size(), 15u + 48u);
    std::string opened(15, '\0');
    EXPECT_EQ(crypto_box_seal_open(reinterpret_cast<unsigned char*>(opened.data()),
                                   reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(), publicKey,
                                   secretKey),
              0);
    EXPECT_EQ(opened, "password digest");
    // Empty input is still sealed here, unlike in encryptText, so the result is just the overhead.
    EXPECT_EQ(E2EEManager::seal("", pk).size(), 48u);

    for (const std::string& key : {std::string(), pk.substr(0, 31), pk + "x"})
        EXPECT_EQ(E2EEManager::seal("password digest", key), "") << key.size();
}

// An empty PIN gives an empty text, not the digest of nothing. Otherwise pinHash is base64 of the
// 32 raw bytes: eleven groups of four characters, the last with one '='.
TEST_F(KeyManager, Digests) {
    EXPECT_EQ(E2EEManager::digest(""), "");
    EXPECT_EQ(E2EEManager::pinHash(""), "");
    const std::string raw = E2EEManager::digest("123456");
    ASSERT_EQ(raw.size(), 32u);
    const std::string hash = E2EEManager::pinHash("123456");
    EXPECT_EQ(hash.size(), 44u);
    EXPECT_EQ(hash.back(), '=');
    EXPECT_EQ(base64Decode(hash), raw);
}

// Freed blocks leave no key material behind: fresh allocations of the same
// sizes (which the allocator hands back first) hold no trace of the hashes.
TEST_F(KeyManager, DroppedBlocksAreWiped) {
    // Keeps its own two blocks allocated through the test, so they cannot be among the fresh ones
    // searched below.
    const KnownKey held;
    ASSERT_TRUE(manager().unlockKey(kPin, held.record));
    const std::string keyHash = held.record.key_hash;
    const std::string cipherHash = held.record.cipher_hash;
    std::vector<void*> blocks;
    // Room for both sizes times 16, taken before the key is dropped, so a growing vector cannot
    // pick up the freed blocks.
    blocks.reserve(32);
    manager().clearKey();

    bool traced = false;
    for (size_t size : {sizeof(E2EEKeyData), sizeof(E2EECipherData)}) {
        // Several blocks per size, in case the freed one is not handed out first.
        for (int i = 0; i < 16; ++i) {
            void* block = std::malloc(size);
            ASSERT_NE(block, nullptr);
            blocks.push_back(block);
            const std::string_view bytes(static_cast<const char*>(block), size);
            traced = traced || bytes.find(keyHash) != std::string::npos || bytes.find(cipherHash) != std::string::npos;
        }
    }
    // Freed only after the search; a block given back earlier could be handed out again in place
    // of a new one.
    for (void* block : blocks) std::free(block);
    EXPECT_FALSE(traced);
}

}  // namespace
