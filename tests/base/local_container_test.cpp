// The local container: layout, round trips and every way a container is refused.
#include <gtest/gtest.h>

#include <sodium.h>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/local_container.h"
#include "base/local_key_table.h"

namespace fs = std::filesystem;

namespace {

// Starts 7, 138, 13 and repeats after 256 bytes. As 1024 is a multiple of 256, full chunks hold
// equal plain bytes, so chunks in the wrong order cannot be told by their text.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

// HOME has to be set: a path cannot be built from the null pointer getenv gives otherwise.
fs::path home() { return fs::path(std::getenv("HOME")); }

// A file that cannot be opened reads as an empty string here, without an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream truncates the file and closes it at the end of the statement, so a read
// that follows sees all the bytes.
void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Dereferences without a check, so the tests on damaged input also require that a refused
// container yields a value, namely an empty string.
std::string decrypt(const std::string& c) { return *localDecrypt(c); }

// The tags of a container's chunks, read with libsodium independently of the reader.
std::vector<unsigned char> chunkTags(const std::string& c) {
    unsigned char key[kLocalKeyBytes];
    // The two selector bytes follow the 24-byte stream header and form the key index, high byte
    // first: 7 and 9 give 7 * 256 + 9 = 1801. The casts matter because a plain char of 0xFE may be
    // negative.
    localKeyTable(static_cast<uint16_t>(static_cast<unsigned char>(c[24]) * 256 + static_cast<unsigned char>(c[25])),
                  key);
    crypto_secretstream_xchacha20poly1305_state st;
    EXPECT_EQ(
        crypto_secretstream_xchacha20poly1305_init_pull(&st, reinterpret_cast<const unsigned char*>(c.data()), key), 0);
    std::vector<unsigned char> tags;
    // Chunks start at 26, after 24 header and 2 selector bytes. A full one is 1041 bytes, 1024 of
    // text plus the 17 libsodium adds, and the last takes whatever remains.
    for (size_t pos = 26; pos < c.size();) {
        size_t n = std::min<size_t>(1041, c.size() - pos);
        std::vector<unsigned char> out(n);
        // 0xFF and 0xEE are not libsodium tags. A chunk that fails to authenticate is recorded as
        // 0xEE, so it makes the comparison fail instead of going unnoticed.
        unsigned char tag = 0xFF;
        if (crypto_secretstream_xchacha20poly1305_pull(&st, out.data(), nullptr, &tag,
                                                       reinterpret_cast<const unsigned char*>(c.data()) + pos, n,
                                                       nullptr, 0) != 0)
            tag = 0xEE;
        tags.push_back(tag);
        pos += n;
    }
    return tags;
}

TEST(LocalKeyTable, EntriesAreDerivedFromTheDefaultMasterKey) {
    // The table below holds for this one master key, so a build with a different one skips the
    // test instead of failing it.
    if (std::string_view(NORVANE_LOCAL_MASTER_KEY) !=
        "6e6f7276616e652d6c6f63616c2d636f6e7461696e65722d6b65792d76312e30")
        GTEST_SKIP() << "built with another master key";
    // Computed with an independent BLAKE2b (salt = index, personal = context).
    const std::pair<uint16_t, const char*> cases[] = {
        {0, "ddb9344eb72656b3be41f0eaef20f5342766684f854d0f91835973f8b5716f54"},
        {1, "bf06a4bddb886b05bcb1e82b86c0048204da883292b508001e90b99a2e05766a"},
        {258, "32b7b8b707c8bbbb45216edeb29536a79c3bd579984f301b72cba2c8b65ae587"},
        {65535, "d11313bca8b3e7846242162b78131ba07fc712e96d78de3a8e11bbc394bb2e42"},
    };
    for (const auto& [index, hex] : cases) {
        unsigned char key[kLocalKeyBytes];
        localKeyTable(index, key);
        // Two hex digits for each key byte, and the terminating zero.
        char text[2 * kLocalKeyBytes + 1];
        sodium_bin2hex(text, sizeof text, key, sizeof key);
        EXPECT_STREQ(text, hex) << "entry " << index;
    }
}

TEST(LocalContainer, SizeAndChunkLayout) {
    struct Case {
        size_t plain, container;
        std::vector<unsigned char> tags;
    };
    // The numeric values of libsodium's MESSAGE and FINAL tags.
    const unsigned char M = 0, F = 3;
    // The size is 26 + plain + 17 per chunk: 1025 bytes need two chunks, 26 + 1025 + 34 = 1085.
    // Empty text still gets one FINAL chunk, hence 43, and a length that is an exact multiple of
    // 1024 gets no empty chunk at its end.
    const Case cases[] = {
        {0, 43, {F}},         {1, 44, {F}},         {1023, 1066, {F}},       {1024, 1067, {F}},
        {1025, 1085, {M, F}}, {2048, 2108, {M, F}}, {2049, 2126, {M, M, F}},
    };
    for (const auto& c : cases) {
        const std::string plain = pattern(c.plain);
        const auto container = localEncrypt(plain);
        ASSERT_TRUE(container);
        EXPECT_EQ(container->size(), c.container) << c.plain;
        EXPECT_EQ(chunkTags(*container), c.tags) << c.plain;
        EXPECT_EQ(decrypt(*container), plain) << c.plain;
    }
}

TEST(LocalContainer, SealPutsTheSelectorsAfterTheHeader) {
    // The second selector is above 0x7F, so a sign slip in storing or reading it would show.
    const std::string sealed = localSeal("page", 4, 0x12, 0xFE);
    ASSERT_EQ(sealed.size(), 26u + 4 + 17);
    EXPECT_EQ(static_cast<unsigned char>(sealed[24]), 0x12);
    EXPECT_EQ(static_cast<unsigned char>(sealed[25]), 0xFE);
    EXPECT_EQ(decrypt(sealed), "page");
}

TEST(LocalContainer, WritesInOneSecondShareSelectorsButNotHeaders) {
    // The selectors follow the clock, so the comparison counts only when the second was the same
    // before and after both writes. An attempt that crosses into a new second is repeated.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const auto a = localEncrypt("same");
        const auto b = localEncrypt("same");
        if (std::time(nullptr) != before) continue;
        EXPECT_EQ(a->substr(24, 2), b->substr(24, 2));
        // The header is drawn afresh for each write, so equal text and equal selectors still give
        // different containers.
        EXPECT_NE(a->substr(0, 24), b->substr(0, 24));
        return;
    }
    FAIL() << "never managed two writes within one second";
}

TEST(LocalContainer, DamagedContainersReadAsEmpty) {
    const std::string plain = pattern(2500);
    // 2500 is 1024 + 1024 + 452, and the last chunk is 452 + 17 = 469 bytes, for 2577 in all.
    const std::string good = *localEncrypt(plain);  // chunks: 1041, 1041, 469
    ASSERT_EQ(decrypt(good), plain);

    // Changes a single bit in a copy; the good container stays as it is for the other cases.
    auto flip = [&](size_t at) {
        std::string c = good;
        c[at] = static_cast<char>(c[at] ^ 0x01);
        return c;
    };
    // A changed selector leads to a different key. The cuts at chunk borders leave chunks that are
    // each authentic, so what gives them away is the missing FINAL tag. The swapped case keeps all
    // the bytes and breaks only the order, which the stream's state covers.
    const std::pair<const char*, std::string> cases[] = {
        {"header byte", flip(3)},
        {"selector s1", flip(24)},
        {"selector s2", flip(25)},
        {"first chunk", flip(26 + 500)},
        {"last byte", flip(good.size() - 1)},
        {"cut after the first chunk", good.substr(0, 26 + 1041)},
        {"cut after the second chunk", good.substr(0, 26 + 2 * 1041)},
        {"cut inside a chunk", good.substr(0, good.size() - 5)},
        {"bytes after FINAL", good + "x"},
        {"a whole chunk after FINAL", good + good.substr(26, 1041)},
        {"chunks swapped",
         good.substr(0, 26) + good.substr(26 + 1041, 1041) + good.substr(26, 1041) + good.substr(26 + 2082)},
        {"prefix only", good.substr(0, 26)},
    };
    for (const auto& [what, container] : cases) EXPECT_EQ(decrypt(container), "") << what;
}

TEST(LocalContainer, ContainerWithoutFinalChunkReadsAsEmpty) {
    // Built by hand: a well-formed stream whose only chunk carries the message tag.
    unsigned char key[kLocalKeyBytes];
    // The index must match the selectors 7 and 9 stored below; otherwise the container would be
    // refused for a wrong key and the missing FINAL tag would go untested.
    localKeyTable(7 * 256 + 9, key);
    crypto_secretstream_xchacha20poly1305_state st;
    std::string c(26 + 5 + 17, '\0');
    auto* out = reinterpret_cast<unsigned char*>(c.data());
    // Writes the 24-byte header at the start of the buffer; the selectors go right behind it and
    // the chunk at 26.
    crypto_secretstream_xchacha20poly1305_init_push(&st, out, key);
    out[24] = 7;
    out[25] = 9;
    crypto_secretstream_xchacha20poly1305_push(&st, out + 26, nullptr, reinterpret_cast<const unsigned char*>("hello"),
                                               5, nullptr, 0, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    EXPECT_EQ(decrypt(c), "");
    const fs::path file = home() / "nofinal";
    spit(file, c);
    EXPECT_EQ(*localDecryptFile(file), "");
}

TEST(LocalContainer, ShortInputsReadAsEmptyWithinTheirBounds) {
    const std::string good = *localEncrypt("");
    ASSERT_EQ(good.size(), 43u);
    EXPECT_EQ(*localDecrypt(nullptr, 0), "");
    // 43 bytes, the container of an empty text, is the smallest there can be, so each shorter
    // length has to be refused.
    for (size_t n = 0; n < 43; ++n) {
        // Exactly sized heap copies, so an over-read trips AddressSanitizer.
        auto bytes = std::make_unique<unsigned char[]>(n ? n : 1);
        std::memcpy(bytes.get(), good.data(), n);
        EXPECT_EQ(*localDecrypt(bytes.get(), n), "") << n;
    }
    // The complete container gives the same empty string as the cut ones: the result alone does
    // not tell an empty text from a refused container.
    EXPECT_EQ(decrypt(good), "");
}

TEST(LocalContainer, FileRoundTrips) {
    for (size_t n : {0u, 1u, 1024u, 1025u, 2048u, 100000u}) {
        const std::string plain = pattern(n);
        const fs::path file = home() / ("c" + std::to_string(n));
        ASSERT_TRUE(localEncryptToFile(plain, file)) << n;
        const std::string onDisk = slurp(file);
        // Adding 1023 rounds the chunk count up: 1025 gives 2048 / 1024 = 2. For 0 bytes the
        // division gives 0, and max raises it to the one chunk that is still written.
        EXPECT_EQ(onDisk.size(), 26 + n + 17 * std::max<size_t>(1, (n + 1023) / 1024)) << n;
        EXPECT_EQ(decrypt(onDisk), plain) << n;
        EXPECT_EQ(*localDecryptFile(file), plain) << n;
    }
    // An in-memory container is readable as a file and the other way round.
    const fs::path file = home() / "mem";
    spit(file, *localEncrypt("from memory"));
    EXPECT_EQ(*localDecryptFile(file), "from memory");
}

TEST(LocalContainer, WritingTruncatesAnExistingFile) {
    const fs::path file = home() / "again";
    // Five chunks, 26 + 5000 + 85 = 5111 bytes. If the second write left the old tail in place, it
    // would count as bytes after FINAL and the file would read as empty.
    ASSERT_TRUE(localEncryptToFile(pattern(5000), file));
    ASSERT_TRUE(localEncryptToFile("short", file));
    EXPECT_EQ(fs::file_size(file), 26u + 5 + 17);
    EXPECT_EQ(*localDecryptFile(file), "short");
}

TEST(LocalContainer, DamagedOrMissingFilesReadAsEmpty) {
    // Two full chunks, so the first cut below ends exactly on a chunk border, and byte 100 lies
    // inside the first chunk.
    const std::string good = *localEncrypt(pattern(2048));
    const std::pair<const char*, std::string> cases[] = {
        {"cut after a chunk", good.substr(0, 26 + 1041)},
        {"bytes after FINAL", good + "tail"},
        {"altered byte", good.substr(0, 100) + static_cast<char>(good[100] ^ 4) + good.substr(101)},
        {"header only", good.substr(0, 26)},
        {"shorter than a header", good.substr(0, 10)},
        {"empty file", ""},
    };
    for (const auto& [what, bytes] : cases) {
        const fs::path file = home() / "damaged";
        spit(file, bytes);
        EXPECT_EQ(*localDecryptFile(file), "") << what;
    }
    EXPECT_EQ(*localDecryptFile(home() / "missing"), "");
    EXPECT_EQ(*localDecryptFile(home()), "") << "a folder";
}

TEST(LocalContainer, FailedWritesReturnFalse) {
    const fs::path missing = home() / "no-such-folder" / "file";
    EXPECT_FALSE(localEncryptToFile("data", missing));
    // A failed write must not create the missing parent folder on the way.
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_FALSE(localEncryptToFile("data", home())) << "a folder";
    // The device that is always full: the data only fails to land when flushed.
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(localEncryptToFile("small", "/dev/full"));
        // Long enough to outgrow a usual stream buffer, so the error can come up while writing
        // instead of at the final flush.
        EXPECT_FALSE(localEncryptToFile(pattern(200000), "/dev/full"));
    }
}

}  // namespace
