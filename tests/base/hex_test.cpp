// Hex digits both ways, and what decoding refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/hex.h"

namespace {

TEST(Hex, EncodesLowerCaseAndDecodesBack) {
    // Inputs that hold a zero byte are built with an explicit length, because a plain literal
    // would end at the first zero.
    const std::pair<std::string, const char*> cases[] = {
        {"", ""},
        {std::string("\0", 1), "00"},
        {"\x01\x23\x45\x67\x89\xab\xcd\xef", "0123456789abcdef"},
        {std::string("\xff\x00\x10", 3), "ff0010"},
    };
    for (const auto& [bytes, hex] : cases) {
        EXPECT_EQ(hexEncode(bytes), hex);
        EXPECT_EQ(hexDecode(hex), bytes) << hex;
    }
    // Bytes from 0x80 up are negative where char is signed, and byte 0 ends a C string, so
    // covering all 256 values catches either slip.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(hexDecode(hexEncode(all)), all);
}

TEST(Hex, DecodingTakesEitherCaseAndRefusesAnythingElse) {
    EXPECT_EQ(hexDecode("ABcdEF"), std::string("\xab\xcd\xef"));
    // The two sized strings have an even length and valid digits in front, so they must be refused
    // for their zero bytes, not for an odd count.
    const std::string bad[] = {
        "0", "abc", "0g", "g0", " 00", "00 ", "0x00", "00:11", "-1", std::string("0\0", 2), std::string("00\0\0", 4)};
    for (const auto& text : bad) EXPECT_EQ(hexDecode(text), std::nullopt) << text;
}

}  // namespace
