// The one-line form is made by hand for speed; it must give what the three
// regular expressions it replaces gave, byte for byte, because the index holds
// it. The reference below is that earlier form.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "base/text.h"

namespace {

using icu::RegexMatcher;
using icu::UnicodeString;

bool replaceAll(UnicodeString& text, const UnicodeString& pattern, const UnicodeString& replacement) {
    UErrorCode status = U_ZERO_ERROR;
    RegexMatcher matcher(pattern, 0, status);
    if (status != U_ZERO_ERROR) return false;
    matcher.reset(text);
    UnicodeString result = matcher.replaceAll(replacement, status);
    if (U_FAILURE(status)) return false;
    text = result;
    return true;
}

std::string regexForm(const std::string& input) {
    UnicodeString text = UnicodeString::fromUTF8(input.c_str());
    if (!replaceAll(text, UnicodeString::fromUTF8("\n|\r\n|\t"), u" ")) return {};
    if (!replaceAll(text, u" +", u" ")) return {};
    if (!replaceAll(text, u"^ +| +$", u"")) return {};
    text.findAndReplace(u"&", u"\uFF06");
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

TEST(NormalizeEquivalence, TheHandMadeFormEqualsTheRegularExpressions) {
    // Pieces that matter to the rules: spaces, every line end a regular
    // expression knows, tabs, "&", other spaces, text, a surrogate pair and
    // bytes that are not UTF-8.
    const std::vector<std::string> pieces = {
        " ",
        " ",
        "\n",
        "\r",
        "\r\n",
        "\t",
        "\v",
        "\f",
        "\xC2\x85",
        "\xE2\x80\xA8",
        "\xE2\x80\xA9",
        "&",
        "a",
        "中",
        "\xC2\xA0",
        "\xF0\x9F\x98\x80",
        "\xFF",
        "\xE4\xB8",
        "  ",
        "x y",
    };
    std::mt19937 random(20261216);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 9);
    for (int round = 0; round < 50000; ++round) {
        std::string input;
        for (int n = length(random); n > 0; --n) input += pieces[piece(random)];
        ASSERT_EQ(normalizeSpaces(input), regexForm(input)) << ::testing::PrintToString(input);
    }
}
