// Splitting, list membership, version comparison and the clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utils.h"

namespace {

using Pieces = std::vector<std::string>;

// Tests the string, version, clock and notice helpers, each in a test that shares no state with
// the others, so their order is free. The splitting and version tests walk tables of inputs with
// the expected result, and a new case is one more row. Failures print the inputs, because the
// loops carry on past a wrong row.
TEST(Utils, SplitStringKeepsOnlyNonEmptyPieces) {
    // "x::y::::z" holds two separators side by side, and the empty piece between them is dropped.
    // A lone ":" stays whole under "::", since a separator has to match in full.
    const std::tuple<std::string, std::string, Pieces> cases[] = {
        {"+a++b+", "+", {"a", "b"}}, {"", ".", {}},
        {"abc", ".", {"abc"}},       {"6.0.0", ".", {"6", "0", "0"}},
        {"a=b=", "=", {"a", "b"}},   {"x::y::::z", "::", {"x", "y", "z"}},
        {":", "::", {":"}},          {"C:\\dir\\file", "\\", {"C:", "dir", "file"}},
    };
    for (const auto& [text, sep, pieces] : cases) EXPECT_EQ(splitString(text, sep), pieces) << text;
}

TEST(Utils, ContainsString) {
    EXPECT_TRUE(containsString({"a", "b"}, "b"));
    EXPECT_FALSE(containsString({"a", "b"}, "B"));
    EXPECT_FALSE(containsString({}, "a"));
    // An empty search text is not found, even though the list holds an empty entry.
    EXPECT_FALSE(containsString({"", "a"}, ""));
    // The explicit length 3 keeps the NUL byte in the entry; a comparison that stopped there would
    // wrongly match "a".
    EXPECT_FALSE(containsString({std::string("a\0b", 3)}, "a"));
}

TEST(Utils, NewerVersion) {
    // The third column is the newer of the two, or empty when neither is. Parts compare as
    // numbers: 6.0.10 beats 6.0.9, which a comparison as text would reverse.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"6.0.0", "6.0.0", ""},
        {"6.0.0", "6.0.0.0", ""},
        {"6.0.0.1", "6.0.0", "6.0.0.1"},
        {"6.0.0", "6.0.0.1", "6.0.0.1"},
        {"6.0.10", "6.0.9", "6.0.10"},
        {"5.9.9", "6.0.0", "6.0.0"},
        {"6.0.3b", "6.0.3", ""},  // "3b" reads as 3
        {"6.0.4b", "6.0.3", "6.0.4b"},
        {"6..1", "6.1", ""},    // empty parts vanish
        {"7.x", "6.0", "7.x"},  // decided before the letters are read
        // Unreadable parts make neither version newer.
        {"6.0.x", "6.0.1", ""},
        {"beta", "6.0.0", ""},
        {"6.0.0", "6.0.0.rc", ""},
        {"6.99999999999", "6.1", ""},
        {"", "", ""},
        {"1", "", "1"},
    };
    for (const auto& [a, b, newer] : cases) {
        std::string result;
        EXPECT_NO_THROW(result = newerVersion(a, b)) << a << " vs " << b;
        EXPECT_EQ(result, newer) << a << " vs " << b;
    }
}

TEST(Utils, ClockReadingsAgree) {
    // The millisecond reading is taken between two readings in seconds, so cut to whole seconds it
    // must lie between them, even if a second turns over meanwhile.
    const int64_t before = nowSeconds();
    const int64_t millis = nowMillis();
    const int64_t after = nowSeconds();
    EXPECT_GE(millis / 1000, before);
    EXPECT_LE(millis / 1000, after);
    EXPECT_GT(before, 1600000000);
}

TEST(Utils, LicenceNoticeNamesTheCryptoLibraries) {
    const std::string text = licenceNotice();
    for (const char* name : {"libsodium", "SQLCipher", "OpenSSL", "wxWidgets", "ICU"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
}

}  // namespace
