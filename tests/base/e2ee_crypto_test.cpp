// End-to-end primitives: key blocks, PIN wrapping, buffer and blob forms, sealing.
#include <gtest/gtest.h>

#include <sodium.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/digests.h"
#include "base/e2ee_crypto.h"

namespace {

// Gives each test its own new key block, with libsodium initialised once for the whole suite. The
// tests pin exact sizes and hash inputs as well as round trips, so a change of stored format fails
// here even if encryption and decryption still agree with each other.
class E2EE : public ::testing::Test {
protected:
    // Runs before the first fixture object is built, which matters because the member initialiser
    // below already creates a key.
    static void SetUpTestSuite() { sodiumInit(); }
    KeyDataPtr keyData{newKeyData()};
    const unsigned char* key() const { return keyData->key; }
};

// Only a cast: nothing is copied, so the string must outlive the returned pointer.
const unsigned char* u(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Repeatable test data starting 11, 48, 85. As 37 is odd, all 256 byte values, zero included,
// occur before the sequence repeats.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return s;
}

bool allZero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// An empty string passes as well, which is why the callers also check for a length of 64.
bool isLowerHex(const char* text) {
    for (; *text; ++text)
        if (!std::strchr("0123456789abcdef", *text)) return false;
    return true;
}

TEST_F(E2EE, KeyBlockHoldsItsHashAndNothingElse) {
    ASSERT_TRUE(keyData);
    EXPECT_FALSE(allZero(keyData->key, 32));
    EXPECT_EQ(std::strlen(keyData->key_hash), 64u);
    EXPECT_TRUE(isLowerHex(keyData->key_hash));
    EXPECT_TRUE(allZero(keyData->unused, sizeof keyData->unused)) << "block not zero-filled";

    // Rebuilds the hashed message by hand: the 32 key bytes, then the 8 timestamp bytes as they
    // lie in memory. The same key also serves as the BLAKE2b key.
    unsigned char input[40];
    std::memcpy(input, keyData->key, 32);
    std::memcpy(input + 32, &keyData->key_timestamp, 8);
    EXPECT_EQ(keyData->key_hash, blake2bKeyedHex(input, 40, keyData->key, 32));
    // The hash covers the timestamp.
    const int64_t later = keyData->key_timestamp + 1;
    std::memcpy(input + 32, &later, 8);
    EXPECT_NE(keyData->key_hash, blake2bKeyedHex(input, 40, keyData->key, 32));

    KeyDataPtr other{newKeyData()};
    EXPECT_NE(std::memcmp(other->key, keyData->key, 32), 0);
}

TEST_F(E2EE, WrappedKeyOpensOnlyWithItsPin) {
    CipherDataPtr wrapped{wrapKeyData(u("1234"), 4, keyData.get())};
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(std::strlen(wrapped->cipher_hash), 64u);
    EXPECT_TRUE(isLowerHex(wrapped->cipher_hash));
    EXPECT_TRUE(allZero(wrapped->unused, sizeof wrapped->unused));
    // Here the message is the 48-byte box followed by the 8-byte timestamp, 56 in all. It is keyed
    // with the unwrapped data key, so checking this hash requires having opened the box.
    unsigned char input[56];
    std::memcpy(input, wrapped->box, 48);
    std::memcpy(input + 48, &wrapped->cipher_timestamp, 8);
    EXPECT_EQ(wrapped->cipher_hash, blake2bKeyedHex(input, 56, keyData->key, 32));

    unsigned char out[32];
    unboxKey(u("1234"), 4, wrapped->box, out);
    EXPECT_EQ(std::memcmp(out, keyData->key, 32), 0);

    for (const std::string pin : {"1235", "123", "12345", ""}) {
        // Filled with a non-zero value so that the zeros found afterwards must have been written
        // by unboxKey: a failed opening clears the output instead of leaving it alone.
        std::memset(out, 0xAA, sizeof out);
        unboxKey(u(pin.c_str()), static_cast<uint32_t>(pin.size()), wrapped->box, out);
        EXPECT_TRUE(allZero(out, 32)) << "PIN '" << pin << "'";
    }
    unsigned char altered[48];
    std::memcpy(altered, wrapped->box, 48);
    altered[40] ^= 1;
    unboxKey(u("1234"), 4, altered, out);
    EXPECT_TRUE(allZero(out, 32));

    // Same PIN, same key: the same box (key and nonce come from the PIN alone).
    CipherDataPtr again{wrapKeyData(u("1234"), 4, keyData.get())};
    EXPECT_EQ(std::memcmp(again->box, wrapped->box, 48), 0);
}

// A buffer is a 24-byte header followed by chunks of at most 4096 plain bytes, each 17 bytes
// longer once encrypted. So 10000 bytes make two chunks of 4113 and one of 1808 + 17. An exact
// multiple such as 8192 gets no empty chunk at the end, and empty text gives an empty buffer
// without a header.
TEST_F(E2EE, BufferSizesAndRoundTrips) {
    const std::pair<size_t, size_t> cases[] = {
        {0, 0},
        {1, 24 + 18},
        {4095, 24 + 4112},
        {4096, 24 + 4113},
        {4097, 24 + 4113 + 18},
        {8192, 24 + 2 * 4113},
        {10000, 24 + 2 * 4113 + 1808 + 17},
    };
    for (const auto& [plain, size] : cases) {
        const std::string text = pattern(plain);
        const auto buffer = encryptBuffer(text, key());
        EXPECT_EQ(buffer->size(), size) << plain;
        EXPECT_EQ(encryptedBufferSize(plain), size) << plain;
        EXPECT_EQ(*decryptBuffer(*buffer, key()), text) << plain;
    }
}

TEST_F(E2EE, DamagedBuffersDecryptToNothing) {
    const std::string good = *encryptBuffer(pattern(9000), key());  // 4113, 4113, 838
    KeyDataPtr otherKey{newKeyData()};
    EXPECT_EQ(*decryptBuffer(good, otherKey->key), "") << "wrong key";
    std::string altered = good;
    // Byte 5000 lies in the second chunk, which covers bytes 4137 to 8249. The first chunk is
    // still intact, but its text must not be returned on its own.
    altered[5000] ^= 1;
    // Both cuts fall on chunk boundaries, so every chunk left is valid and only the absence of the
    // final one shows that data is missing.
    const std::pair<const char*, std::string> cases[] = {
        {"altered chunk", altered},
        {"cut after the first chunk", good.substr(0, 24 + 4113)},
        {"cut after the second chunk", good.substr(0, 24 + 2 * 4113)},
        {"bytes after FINAL", good + "!"},
        {"header only", good.substr(0, 24)},
    };
    for (const auto& [what, buffer] : cases) EXPECT_EQ(*decryptBuffer(buffer, key()), "") << what;
    // The shortest stream with a chunk has 24 + 17 = 41 bytes. Length 0 is left out because it is
    // the valid form of empty text.
    for (size_t n = 1; n <= 40; ++n) EXPECT_EQ(*decryptBuffer(good.substr(0, n), key()), "") << n;
}

TEST_F(E2EE, BlobSizesAndRoundTrips) {
    for (size_t n : {0u, 1u, 4096u, 5000u}) {
        const std::string text = pattern(n);
        unsigned char* blob = nullptr;
        size_t blobLength = 0;
        ASSERT_EQ(encryptBlob(u(text.data()), n, &blob, &blobLength, key()), 0);
        ASSERT_NE(blob, nullptr);
        // The 24-byte header plus 17 bytes for a single chunk. Unlike a buffer, a blob of empty
        // text still has these 41 bytes.
        EXPECT_EQ(blobLength, n + 41);
        unsigned char* plain = nullptr;
        // A value no case expects, so that a length left unwritten shows, above all for empty
        // text.
        size_t plainLength = 99;
        ASSERT_EQ(decryptBlob(blob, blobLength, &plain, &plainLength, key()), 0) << n;
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength), text);
        KeyDataPtr otherKey{newKeyData()};
        // A non-null value that is never dereferenced: finding null afterwards proves that
        // decryptBlob reset the pointer on failure.
        unsigned char* wrong = reinterpret_cast<unsigned char*>(1);
        EXPECT_EQ(decryptBlob(blob, blobLength, &wrong, &plainLength, otherKey->key), 1);
        EXPECT_EQ(wrong, nullptr);
        std::free(plain);
        std::free(blob);
    }
}

TEST_F(E2EE, BlobRefusesShortAndMultiChunkInput) {
    unsigned char* plain = nullptr;
    size_t plainLength = 0;
    // Makes the smallest valid blob and copies it into a string, so that the C buffer can be freed
    // at once.
    const std::string empty41 = [&] {
        unsigned char* blob = nullptr;
        size_t n = 0;
        encryptBlob(nullptr, 0, &blob, &n, key());
        std::string s(reinterpret_cast<char*>(blob), n);
        std::free(blob);
        return s;
    }();
    ASSERT_EQ(empty41.size(), 41u);
    for (size_t n = 0; n <= 40; ++n) {
        // Copies exactly n bytes, so a read beyond the given length leaves the allocation instead
        // of quietly finding the rest of a valid blob.
        std::vector<unsigned char> bytes(empty41.begin(), empty41.begin() + static_cast<long>(n));
        EXPECT_EQ(decryptBlob(bytes.data(), n, &plain, &plainLength, key()), 1) << n;
        EXPECT_EQ(plain, nullptr);
    }
    // 5000 bytes need two chunks, and decryptBlob accepts only one, so it refuses the whole input
    // rather than return the first 4096 bytes.
    const std::string chunked = *encryptBuffer(pattern(5000), key());
    EXPECT_EQ(decryptBlob(u(chunked.data()), chunked.size(), &plain, &plainLength, key()), 1);
    // A single-chunk buffer is a blob.
    const std::string single = *encryptBuffer("short", key());
    ASSERT_EQ(decryptBlob(u(single.data()), single.size(), &plain, &plainLength, key()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength), "short");
    std::free(plain);
}

TEST_F(E2EE, SealedBoxOpensWithTheSecretKey) {
    unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(pk, sk);
    for (size_t n : {0u, 16u, 1000u}) {
        const std::string message = pattern(n);
        unsigned char* sealed = nullptr;
        size_t sealedLength = 0;
        sealBox(u(message.data()), n, &sealed, &sealedLength, pk);
        ASSERT_NE(sealed, nullptr);
        // A sealed box carries a 32-byte one-time public key and a 16-byte authentication tag
        // besides the message.
        EXPECT_EQ(sealedLength, n + 48);
        // One spare byte keeps the vector from being empty when n is 0.
        std::vector<unsigned char> opened(n + 1);
        ASSERT_EQ(crypto_box_seal_open(opened.data(), sealed, sealedLength, pk, sk), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(opened.data()), n), message);
        std::free(sealed);
    }
    const unsigned char zeroKey[32] = {};
    unsigned char* sealed = reinterpret_cast<unsigned char*>(1);
    size_t sealedLength = 7;
    sealBox(u("x"), 1, &sealed, &sealedLength, zeroKey);
    EXPECT_EQ(sealed, nullptr) << "a small-order public key cannot seal";
}

}  // namespace

// sodium_init returns 1, not 0, when the library is already initialised. The test captures
// standard output to check that this is not reported as an error.
TEST(SodiumInit, RepeatedInitialisationIsNoFailure) {
    testing::internal::CaptureStdout();
    sodiumInit();
    sodiumInit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
