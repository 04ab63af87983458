// Version 4 UUID texts and random ids.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/identifiers.h"

namespace {

TEST(Identifiers, UuidTextCarriesVersionAndVariant) {
    std::set<char> variants;
    for (int i = 0; i < 200; ++i) {
        const std::string text = randomUuidString();
        ASSERT_EQ(text.size(), 36u);
        for (size_t pos = 0; pos < text.size(); ++pos) {
            // The groups are 8, 4, 4, 4 and 12 digits long, which puts the hyphens at 8, 13, 18
            // and 23.
            if (pos == 8 || pos == 13 || pos == 18 || pos == 23)
                EXPECT_EQ(text[pos], '-') << text;
            else
                EXPECT_NE(std::string("0123456789abcdef").find(text[pos]), std::string::npos) << text;
        }
        EXPECT_EQ(text[14], '4') << text;
        // Position 19 opens the fourth group. The variant fixes its top two bits to 10, leaving 8,
        // 9, a or b.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        variants.insert(text[19]);
    }
    // With two random bits left in that digit, 200 draws that all agree are practically
    // impossible, so one single value means the bits were overwritten too.
    EXPECT_GT(variants.size(), 1u) << "the variant nibble keeps its random bits";
}

TEST(Identifiers, UuidToStringFormatsGivenBytes) {
    const unsigned char bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // 36 characters and the terminating zero.
    char text[37];
    uuidToString(bytes, text);
    EXPECT_STREQ(text, "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(Identifiers, RandomIdsAreDistinctMd5Texts) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = randomId();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        // The set drops duplicates, so a repeated id shows up as a final size below 100.
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
