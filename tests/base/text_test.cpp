// Text helpers: lengths in UTF-16 units, the one-line form, previews, clip
// types, e-mail and regular-expression tests, conversions.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "base/text.h"

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::string kHan = "\xE4\xB8\xAD";        // U+4E2D, one unit, three bytes
// U+FFFD, which stands in for bytes that are not UTF-8 and for half a surrogate pair.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Text, ToLowerUsesTheFullMapping) {
    EXPECT_EQ(toLowerUtf8("HTTPS://Example.COM"), "https://example.com");
    // The literals are split because a hex escape takes as many hex digits as follow, and "BC"
    // would be read as part of it.
    EXPECT_EQ(toLowerUtf8("\xC3\x84"
                          "BC"),
              "\xC3\xA4"
              "bc");                                  // Ä
    // Two bytes become three, so the result can be longer than the input.
    EXPECT_EQ(toLowerUtf8("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot
    // The text ends at the first zero byte.
    EXPECT_EQ(toLowerUtf8(std::string("AB\0CD", 5)), "ab");
}

TEST(Text, NormalizeSpaces) {
    // Line ends and tabs become spaces, runs of spaces shrink to one, both ends are trimmed, and
    // "&" turns into the full-width U+FF06. Text stops at a zero byte: "x \0 y" is cut to "x ",
    // then trimmed to "x".
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb\tc", "a b c"},
        {"  a  b  ", "a b"},
        {"a\n\n\tb", "a b"},
        {"a&b&", "a\xEF\xBC\x86"
                 "b\xEF\xBC\x86"},
        {"a\rb", "a\rb"},  // a lone CR stays
        {"a\xE2\x80\xA8"
         "b",
         "a\xE2\x80\xA8"
         "b"},  // U+2028 stays
        {"a\xC2\xA0\xC2\xA0"
         "b",
         "a\xC2\xA0\xC2\xA0"
         "b"},  // no-break spaces stay
        {"\t\n ", ""},
        {"", ""},
        {std::string("x \0 y", 5), "x"},
        {"a\xFF"
         "b",
         "a" + kReplacement + "b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalizeSpaces(in), out) << in;
}

TEST(Text, PreviewCountsUtf16Units) {
    const std::string long300 = repeat("a", 300);
    // Past the limit, 25 units of the head and 6 of the tail remain, whatever the limit was.
    EXPECT_EQ(previewText(long300, 256), repeat("a", 25) + "  ...  " + repeat("a", 6));
    EXPECT_EQ(previewText(repeat("x", 256), 256), repeat("x", 256));
    // 128 emoji are 256 units; one more and the head cuts an emoji in half.
    EXPECT_EQ(previewText(repeat(kEmoji, 128), 256), repeat(kEmoji, 128));
    // 12 emoji fill 24 of the head's 25 units. The last unit is half of the thirteenth and becomes
    // U+FFFD, while the tail's 6 units are exactly 3 emoji.
    EXPECT_EQ(previewText(repeat(kEmoji, 129), 256), repeat(kEmoji, 12) + kReplacement + "  ...  " + repeat(kEmoji, 3));
    // The head is 23 letters plus CR and LF, the tail CR, LF, "xyz" and LF. Each line-end
    // character becomes a space of its own, with no collapsing as in normalizeSpaces.
    const std::string crlf = repeat("b", 23) + "\r\n" + repeat("c", 300) + "\r\nxyz\n";
    EXPECT_EQ(previewText(crlf, 256), repeat("b", 23) + "    ...  " + "  xyz ");
    const std::string invalid = "ab\xFF";
    EXPECT_EQ(previewText(invalid, 10), invalid) << "short text comes back byte for byte";
}

TEST(Text, TextType) {
    // Size is counted in bytes and decides before the prefix does: an address of 4096 bytes is
    // still a link, one of 5000 is large. The prefix ignores case but must stand at the very
    // start.
    const std::pair<std::string, const char*> cases[] = {
        {"HTTPS://example.com", "text_url_http"},
        {"http://x", "text_url_http"},
        {"Http://", "text_url_http"},
        {" https://example.com", "text_txt"},
        {"http:/x", "text_txt"},
        {"ftp://x", "text_txt"},
        {"", "text_txt"},
        {"http://" + repeat("a", 4096 - 7), "text_url_http"},
        {"http://" + repeat("a", 5000 - 7), "text_large"},
        {repeat(kHan, 1366), "text_large"},  // 4098 bytes, 1366 characters
    };
    for (const auto& [text, type] : cases) EXPECT_EQ(textType(text), type) << text.substr(0, 20);
}

TEST(Text, Abbreviate) {
    const std::string ten = "abcdefghij";
    // The tail keeps one unit more than asked: 3 gives "ghij".
    EXPECT_EQ(abbreviate(ten, 4, 3), "abcd ... ghij");
    // Head and tail together already cover the ten units, so the text comes back unchanged.
    EXPECT_EQ(abbreviate(ten, 5, 5), ten);
    EXPECT_EQ(abbreviate(ten, 4, 5), "abcd ... efghij");
    EXPECT_EQ(abbreviate("ab cdef", 3, 1), "ab ... ef");  // the space at the cut goes
    EXPECT_EQ(abbreviate(repeat(kHan, 10), 2, 1), kHan + kHan + " ... " + kHan + kHan);
}

TEST(Text, ShortText) {
    EXPECT_EQ(shortText("", 12), "");
    EXPECT_EQ(shortText("a  b", 12), "a b");
    EXPECT_EQ(shortText(repeat(kHan, 24), 12), repeat(kHan, 24)) << "24 units shown whole";
    // For 12, the head is 12 * 3 / 2 = 18 units and the tail 6 + 1 = 7. Shortening starts above 24
    // units, twice the number given.
    EXPECT_EQ(shortText(repeat(kHan, 30), 12), repeat(kHan, 18) + " ... " + repeat(kHan, 7));
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // 26 letters are just over the limit, so only the "s" is dropped and the result is longer than
    // the input.
    EXPECT_EQ(shortText(letters, 12), "abcdefghijklmnopqr ... tuvwxyz");
    // With 4, the head is 6 units and the tail 3, taken after the line break and the tab have
    // become spaces.
    EXPECT_EQ(shortText("line one\nline two\tand three", 4), "line o ... ree");
    // Long texts are cut to their ends before normalising, then always abbreviated.
    const std::string big = "start\n" + repeat("x", 5000) + "\nend";
    // The head is "start", a space and 12 x, 18 units together; the tail "xxx end" is 7.
    EXPECT_EQ(shortText(big, 12), "start xxxxxxxxxxxx ... xxx end");
    EXPECT_EQ(shortText(repeat(kHan, 1400), 12), repeat(kHan, 18) + " ... " + repeat(kHan, 7));
}

TEST(Text, IsEmail) {
    const std::pair<std::string, bool> cases[] = {
        {"a.b+c_d-e@example.com", true},
        {"user@mail.example.cn", true},
        {"a@b.cdefg", true},
        {"a@b.c-.d", true},
        {"a@b.c", false},       // last part of 1
        {"a@b.cdefgh", false},  // last part of 6
        {" a@b.cc", false},
        {"a@b.cc ", false},
        {"a@b.cc\n", false},
        {"a@@b.cc", false},
        {"ab.cc", false},
        {"\xE7\x94\xA8@b.cc", false},
        {"", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(isEmail(text), ok) << text;
}

TEST(Text, RegexFind) {
    EXPECT_TRUE(regexFind("xaby", "ab"));
    // An empty pattern finds nothing, and one that does not compile, as in the next line, gives
    // false instead of an error.
    EXPECT_FALSE(regexFind("xaby", ""));
    EXPECT_FALSE(regexFind("xaby", "("));
    EXPECT_FALSE(regexFind("XABY", "ab"));
    EXPECT_TRUE(regexFind("\xE4\xB8\xAD\xE6\x96\x87", "\xE6\x96\x87"));
    EXPECT_TRUE(regexFind("card 1234-5678", "\\d{4}-\\d{4}"));
}

TEST(Text, Conversions) {
    EXPECT_EQ(utf8ToWide(kHan + "a"), L"\u4E2Da");
    EXPECT_EQ(utf8ToWide(kEmoji), L"\U0001F600");
    // One invalid sequence empties the whole result, unlike normalizeSpaces, which puts U+FFFD in
    // its place.
    EXPECT_EQ(utf8ToWide("ab\xFF"), L"");
    EXPECT_EQ(utf8ToWide("\xC0\x80"), L"") << "overlong form";
    EXPECT_EQ(utf8ToWide(""), L"");
    EXPECT_EQ(utf8ToWide("\xED\xA0\x80"), L"") << "encoded surrogate";
    // Zero bytes inside the text are kept here and in wideToLocal, so lengths must come from the
    // string and not from a terminator.
    EXPECT_EQ(utf8ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));

    // Copied into a string because later setlocale calls may overwrite the buffer it points to.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_EQ(wideToLocal(L"abc"), "abc");
    EXPECT_EQ(wideToLocal(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(wideToLocal(L"caf\u00E9"), "") << "not in the C locale's code page";
    // Not each system has this locale; where it is missing, the check is skipped.
    if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
        EXPECT_EQ(wideToLocal(L"caf\u00E9"), "caf\xC3\xA9");
    }
    // The locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
