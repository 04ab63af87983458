// What the workers hand the service is ciphertext that the account's data key,
// unwrapped from its PIN record, opens to the clip's data. The opening uses
// libsodium directly: the PIN key is the BLAKE2b-256 of the PIN (nonce: its
// first 24 bytes) over crypto_secretbox; the data is a secretstream
// (XChaCha20-Poly1305) header followed by chunks of at most 4096 bytes, the last
// one tagged FINAL.
#include <gtest/gtest.h>

#include <sodium.h>
#include <optional>

#include "base/base64.h"
#include "sync/worker_fixture.h"

using norvane::test::WorkerCloud;

namespace {

using Key = std::array<unsigned char, crypto_secretstream_xchacha20poly1305_KEYBYTES>;

std::optional<Key> dataKey(const std::string& pin, const std::string& wrapped) {
    unsigned char pinKey[crypto_generichash_BYTES];
    crypto_generichash(pinKey, sizeof pinKey, reinterpret_cast<const unsigned char*>(pin.data()), pin.size(), nullptr,
                       0);
    const std::string box = base64Decode(wrapped);
    Key key{};
    if (box.size() != key.size() + crypto_secretbox_MACBYTES ||
        crypto_secretbox_open_easy(key.data(), reinterpret_cast<const unsigned char*>(box.data()), box.size(), pinKey,
                                   pinKey) != 0)
        return std::nullopt;
    return key;
}

// The plaintext of a stream, or nothing when any chunk fails or the last is not FINAL.
std::optional<std::string> openStream(const std::string& sealed, const Key& key, size_t chunk) {
    constexpr size_t header = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
    constexpr size_t extra = crypto_secretstream_xchacha20poly1305_ABYTES;
    if (sealed.size() < header + extra) return std::nullopt;
    crypto_secretstream_xchacha20poly1305_state state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state, reinterpret_cast<const unsigned char*>(sealed.data()),
                                                        key.data()) != 0)
        return std::nullopt;
    std::string plain;
    unsigned char tag = 0;
    for (size_t at = header; at < sealed.size();) {
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) return std::nullopt;
        const size_t length = std::min(chunk + extra, sealed.size() - at);
        std::string part(length - extra, '\0');
        unsigned long long got = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&state, reinterpret_cast<unsigned char*>(part.data()), &got,
                                                       &tag, reinterpret_cast<const unsigned char*>(sealed.data()) + at,
                                                       length, nullptr, 0) != 0)
            return std::nullopt;
        plain.append(part.data(), got);
        at += length;
    }
    if (tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL) return std::nullopt;
    return plain;
}

class Ciphertext : public WorkerCloud {};

}  // namespace

TEST_F(Ciphertext, TheServiceHoldsOnlyWhatTheDataKeyOpens) {
    ASSERT_EQ(sodium_init() < 0, false);
    const auto key = dataKey("1234", record.cipher);
    ASSERT_TRUE(key);
    const std::string text = "a clip the service must not read";
    const clipobj textClipStored = textClip(text, 200);
    const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(9000, 'z') + "tail";
    clipobj imageClip;
    imageClip.content = "[image]";
    imageClip.file_hash = md5Hex(image);
    imageClip.timestamp = 100;
    imageClip.type = "image_png+enc";
    imageClip.key_hash = E2EEManager::instance().keyHash();
    ASSERT_TRUE(clipfile::save(image, imageClip));
    dbkeeper::save(imageClip);
    dbkeeper::mark_changed(imageClip);

    ASSERT_TRUE(pushUntilIdle());
    settle();
    ASSERT_TRUE(filesUntilIdle());
    const nlohmann::json held = account();

    std::map<std::string, nlohmann::json> items;
    for (const auto& item : held["items"]) items[item["file_hash"]] = item;
    ASSERT_EQ(items.size(), 2u);
    const std::string content = items[textClipStored.file_hash]["content"];
    EXPECT_EQ(content.find("service"), std::string::npos);
    // A text's content is one FINAL chunk.
    EXPECT_EQ(openStream(base64Decode(content), *key, SIZE_MAX / 2), text);

    for (const std::string& hash : {textClipStored.file_hash, imageClip.file_hash})
        ASSERT_TRUE(held["files"].contains(hash)) << hash;
    const std::string imageFile = base64Decode(held["files"][imageClip.file_hash].get<std::string>());
    EXPECT_EQ(imageFile.find(std::string(64, 'z')), std::string::npos);
    EXPECT_EQ(openStream(imageFile, *key, 4096), image);
    const std::string textFile = base64Decode(held["files"][textClipStored.file_hash].get<std::string>());
    EXPECT_EQ(textFile.find("service"), std::string::npos);
    EXPECT_EQ(openStream(textFile, *key, 4096), text);
    // A wrong key opens nothing.
    Key wrong = *key;
    wrong[0] ^= 1;
    EXPECT_FALSE(openStream(imageFile, wrong, 4096));
}
