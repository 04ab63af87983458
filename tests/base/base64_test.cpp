// Base64 encoder and the lenient decoder.
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"

namespace {

std::string enc(const std::string& s) { return base64Encode(s.data(), s.size()); }

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(enc(plain), coded);
        EXPECT_EQ(base64Decode(coded), plain);
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t n = 0; n <= all.size(); n += 37) {
        const std::string part = all.substr(all.size() - n);
        const std::string coded = enc(part);
        EXPECT_EQ(coded.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(base64Decode(coded), part);
    }
    EXPECT_EQ(enc(std::string("\xfb\xff", 2)), "+/8=");
}

TEST(Base64, DecoderStopsAtFirstForeignByteAndKeepsPartialGroups) {
    const std::pair<std::string, std::string> cases[] = {
        {"Zg", "f"},            // 2 symbols without padding
        {"Zm8", "fo"},          // 3 symbols without padding
        {"Zm9vY", "foo"},       // a lone symbol adds nothing
        {"Zm9v\nYmFy", "foo"},  // line break ends the input
        {"Zm9v YmFy", "foo"},   // so does a space
        {"Zm9v-_8", "foo"},     // URL-safe symbols are foreign
        {"Zg==Zm9v", "f"},      // "=" ends the input
        {"Zh==", "f"},          // bits beyond the last byte ignored
        {std::string("Zm9v\0YmFy", 9), "foo"},
    };
    for (const auto& [coded, plain] : cases) EXPECT_EQ(base64Decode(coded), plain) << coded;
    EXPECT_EQ(base64DecodeOrEmpty("Zm9vYmFy"), "foobar");
}

}  // namespace
