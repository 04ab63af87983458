// The text of a clipboard owner's answer, by the type it handed its bytes over as.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/selection_text.h"

namespace {

// Each case pairs a type name and raw bytes with the text selectionText should return. The one
// parameterised test compares whole optionals, so an unreadable answer (nullopt) stays distinct
// from an empty text.
struct TextCase {
    const char* name;
    std::string type;
    std::string bytes;
    std::optional<std::string> text;  // nullopt: cannot be read as its type says
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the case's name instead
// of a dump of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class SelectionText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SelectionText, IsUtf8AsTheTypeSays) {
    const TextCase& c = GetParam();
    EXPECT_EQ(selectionText(c.type, c.bytes), c.text);
}

// The same caf\xe9 is refused as UTF8_STRING, because \xe9 opens a sequence that never continues,
// yet reads as café for STRING. The NUL case passes a length of 3, since a plain literal would end
// at "a".
const TextCase kCases[] = {
    {"Utf8AsItIs", "UTF8_STRING", "复制 text", "复制 text"},
    {"Utf8MimeAsItIs", "text/plain;charset=utf-8", "é", "é"},
    {"InvalidUtf8IsUnreadable", "UTF8_STRING", "caf\xe9", std::nullopt},
    {"InvalidUtf8MimeIsUnreadable", "text/plain;charset=utf-8", "caf\xe9", std::nullopt},
    {"OverlongFormIsUnreadable", "UTF8_STRING", "\xc0\xaf", std::nullopt},
    {"SurrogateIsUnreadable", "UTF8_STRING", "\xed\xa0\x80", std::nullopt},
    {"CutSequenceIsUnreadable", "UTF8_STRING", "ab\xe5\xa4", std::nullopt},
    {"StringIsLatin1", "STRING", "caf\xe9", "café"},
    {"StringThatLooksLikeUtf8IsStillLatin1", "STRING", "\xc3\xa9", "Ã©"},
    {"UntypedUtf8", "TEXT", "复制", "复制"},
    {"UntypedLatin1", "text/plain", "caf\xe9", "café"},
    {"Empty", "UTF8_STRING", "", ""},
    {"NulKept", "UTF8_STRING", std::string("a\0b", 3), std::string("a\0b", 3)},
};

INSTANTIATE_TEST_SUITE_P(Replies, SelectionText, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
