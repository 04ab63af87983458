// The pinyin table: the embedded table built from the Unihan readings, the
// reading parser, the syllable sets and the splitting of letter words.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/embedded_resources.h"
#include "store/pinyin_table.h"

namespace {

using Strings = std::vector<std::string>;

// Encodes one code point as UTF-8 by hand, so that tests can name characters by number. The size
// of the value picks one to four bytes; each byte after the first carries six bits. 0x30EDE takes
// the last branch: 0xF0, then 0x30, 0x3B and 0x1E each or'ed with 0x80, giving F0 B0 BB 9E. The
// value is not checked, so pass a real code point, not a surrogate.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

Strings readingsOf(const std::string& character) { return PinyinTable::instance().readingsOf(character); }

TEST(PinyinEmbedded, SpotReadings) {
    // A list holds the full readings and their first letters together, without repeats and in byte
    // order. The comparison is between vectors, so the order counts: 行 has to give h, hang, heng,
    // x, xing exactly so.
    const std::map<std::string, Strings> cases = {
        {"好", {"h", "hao"}},
        {"行", {"h", "hang", "heng", "x", "xing"}},
        {"绿", {"l", "lu"}},  // ü becomes u
        {"中", {"z", "zhong"}},
        {"你", {"n", "ni"}},
        {"呣", {"m", "mou"}},                 // ḿ, m̀ (combining grave) and móu
        {"嘸", {"f", "fu", "m", "w", "wu"}},  // fǔ, m̄ (combining macron), ḿ, wǔ
        {"㐀", {"q", "qiu"}},                 // U+3400, the first code point of the table
        {utf8(0x30EDE), {"b", "biang"}},      // the last one
    };
    for (const auto& [character, expected] : cases) {
        EXPECT_EQ(readingsOf(character), expected) << character;
    }
}

TEST(PinyinEmbedded, NonChineseHasNoReadings) {
    // Besides plain ASCII and an emoji, these are the awkward tokens: a lone continuation byte, a
    // lead byte with nothing after it, the empty string, and the code points just below U+3400 and
    // U+3007, which would show a lookup that takes a near neighbour for a match.
    const std::string tokens[] = {"a", "Z", "7", ",", "\"", "😀", "\x80", "\xC3", "", utf8(0x33FF), utf8(0x3006)};
    for (const auto& token : tokens) {
        EXPECT_TRUE(readingsOf(token).empty()) << token;
    }
}

TEST(PinyinEmbedded, EveryReadingIsPlainLowerCaseLetters) {
    // Tone marks, ü and the combining marks never survive into a reading.
    const auto& table = PinyinTable::instance();
    // Without this bound the loop below would pass on an empty table, which is what a failed load
    // leaves behind.
    EXPECT_GT(table.readings.size(), 40000u);
    for (const auto& [codePoint, list] : table.readings) {
        // A character maps to an index into lists, not to the readings themselves; characters with
        // equal readings share one entry.
        const auto& readings = table.lists[list];
        ASSERT_FALSE(readings.empty()) << codePoint;
        for (const auto& r : readings) {
            ASSERT_FALSE(r.empty()) << codePoint;
            // Bytes of 0x80 and up fail whether char is signed or not: they are either negative,
            // below 'a', or above 'z'.
            for (char c : r) ASSERT_TRUE(c >= 'a' && c <= 'z') << std::hex << codePoint << " " << r;
        }
        // Each reading comes with its first letter.
        for (const auto& r : readings) {
            ASSERT_TRUE(std::count(readings.begin(), readings.end(), r.substr(0, 1))) << codePoint << " " << r;
        }
    }
}

// The held form, whose characters share their lists, read back as a map.
PinyinTable::Readings held(const PinyinTable& table) {
    PinyinTable::Readings out;
    // Resolves each index with at(), so an index past the end of lists throws and fails the test
    // instead of reading out of bounds.
    for (const auto& [codePoint, list] : table.readings) out.emplace(codePoint, table.lists.at(list));
    return out;
}

TEST(PinyinEmbedded, HeldFormIsTheParsedTable) {
    const auto& table = PinyinTable::instance();
    const auto bytes = plainResource("contrib/pinyin.txt");
    ASSERT_TRUE(bytes);
    // load returns a fresh map and is called on a const table, so the result can be compared with
    // what the constructor stored from the same bytes.
    const auto parsed = table.load(*bytes);
    EXPECT_EQ(table.readings.size(), parsed.size());
    EXPECT_TRUE(held(table) == parsed);
    // Each list is held once.
    EXPECT_EQ(std::set<PinyinTable::ReadingList>(table.lists.begin(), table.lists.end()).size(), table.lists.size());
    // Shows that the sharing pays off: there must be fewer than one list for every four
    // characters.
    EXPECT_LT(table.lists.size(), table.readings.size() / 4);
}

TEST(PinyinEmbedded, ResourceIsThePlainTableFile) {
    auto bytes = plainResource("contrib/pinyin.txt");
    ASSERT_TRUE(bytes);
    ASSERT_FALSE(bytes->empty());
    EXPECT_EQ(bytes->substr(0, 11), "# version: ");
    EXPECT_EQ(bytes->back(), '\n');
    // The newline in front ties the match to the start of a line, so the same text inside a
    // trailing comment would not count.
    EXPECT_NE(bytes->find("\nU+597D: "), std::string_view::npos);
    auto resource = findEmbeddedResource("contrib/pinyin.txt");
    ASSERT_TRUE(resource);
    EXPECT_FALSE(resource->sealed);

    EXPECT_FALSE(plainResource("contrib/missing.txt"));
    // A leading part of a known path is not a name; the lookup needs the whole path.
    EXPECT_FALSE(findEmbeddedResource("contrib"));
    EXPECT_FALSE(findEmbeddedResource(""));
}

TEST(PinyinTones, MapHoldsTheTonedLettersOnly) {
    const std::map<std::string, char> expected = {
        {"ā", 'a'}, {"á", 'a'}, {"ǎ", 'a'}, {"à", 'a'}, {"ē", 'e'}, {"é", 'e'}, {"ě", 'e'}, {"è", 'e'},
        {"ế", 'e'}, {"ề", 'e'}, {"ê", 'e'}, {"ī", 'i'}, {"í", 'i'}, {"ǐ", 'i'}, {"ì", 'i'}, {"ō", 'o'},
        {"ó", 'o'}, {"ǒ", 'o'}, {"ò", 'o'}, {"ū", 'u'}, {"ú", 'u'}, {"ǔ", 'u'}, {"ù", 'u'}, {"ǘ", 'u'},
        {"ǚ", 'u'}, {"ǜ", 'u'}, {"ü", 'u'}, {"ń", 'n'}, {"ň", 'n'}, {"ǹ", 'n'}, {"ḿ", 'm'},
    };
    const auto& toneMap = PinyinTable::instance().toneMap;
    // Copied into an ordered map so that the comparison does not depend on how toneMap is stored.
    // It works both ways: an extra letter in toneMap fails just as a lost one does. Combining
    // marks are absent here because the reading parser drops them without the map.
    const std::map<std::string, char> actual(toneMap.begin(), toneMap.end());
    EXPECT_EQ(actual, expected);
}

TEST(PinyinSyllables, SetsAndCountsPerInitial) {
    const auto& table = PinyinTable::instance();
    EXPECT_EQ(table.syllables.size(), 412u);
    EXPECT_EQ(table.prefixes.size(), 58u);
    // These counts add up to the 412 above. Adding or removing a syllable means changing its
    // initial's count, that total and the same total in the load failure test.
    const std::map<char, int> perInitial = {
        {'a', 5},  {'b', 16}, {'c', 34}, {'d', 23}, {'e', 5},  {'f', 9},  {'g', 19}, {'h', 19},
        {'j', 15}, {'k', 19}, {'l', 26}, {'m', 19}, {'n', 25}, {'o', 2},  {'p', 17}, {'q', 15},
        {'r', 14}, {'s', 35}, {'t', 20}, {'w', 9},  {'x', 15}, {'y', 15}, {'z', 36},
    };
    std::map<char, int> counted;
    // A syllable beginning with i, u or v would add a key of its own and so break the comparison,
    // as those letters have no entry in perInitial.
    for (const auto& s : table.syllables) ++counted[s[0]];
    EXPECT_EQ(counted, perInitial);
    // The two sets do not overlap: a prefix is a syllable still being typed, such as "zhon" on the
    // way to "zhong".
    for (const auto& p : table.prefixes) EXPECT_FALSE(table.syllables.contains(p)) << p;
    // "biang" is the one expected miss. It is a reading of U+30EDE in the table, yet the syllable
    // set does not include it, so the two sources are not interchangeable.
    for (const char* s : {"a", "er", "jv", "lv", "nv", "qv", "xv", "zhuang", "shei", "biang"}) {
        EXPECT_EQ(table.syllables.contains(std::string(s)), std::string(s) != "biang") << s;
    }
    for (const char* p : {"ch", "sh", "zh", "zhon", "xion", "qion", "be", "we"}) {
        EXPECT_TRUE(table.prefixes.contains(std::string(p))) << p;
    }
}

class PinyinParser : public ::testing::Test {
protected:
    // A table over a tiny file, so that the embedded one is never loaded.
    PinyinTable table{"# version: test\n"};
};

TEST_F(PinyinParser, ReadingsField) {
    struct Case {
        std::string field;
        std::set<std::string> expected;
    };
    // Tones go first and duplicates then collapse in the set: the five readings of the first case
    // become hang, heng and xing, and their initials add h and x.
    const Case cases[] = {
        {"xíng,háng,héng,xìng,hàng", {"h", "hang", "heng", "x", "xing"}},
        {"hǎo,hào", {"h", "hao"}},
        {"lǜ,lù", {"l", "lu"}},
        // Combining grave, macron and caron are dropped whole.
        {"ḿ,m̀,móu", {"m", "mou"}},
        {"fǔ,m̄", {"f", "fu", "m"}},
        {"ê̄,ê̌,ế,ēi", {"e", "ei"}},
        // Another character outside the map leaves its lead byte alone.
        {"a\xC3\x9F", {"a", "a\xC3"}},
        {"a\xCC\x81", {"a", "a\xCC"}},
        // A character cut by the field's end.
        {"a\xE4\xB8", {"a", "a\xE4"}},
        // Bytes below 0xC0 are kept as they are.
        {"n\x80g", {"n", "n\x80g"}},
        // An empty reading adds the empty string.
        {"a,,b", {"", "a", "b"}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.parseReadings(c.field), c.expected) << c.field;
    }
}

TEST_F(PinyinParser, FileLines) {
    const std::string file = "# version: test\n"
                             "# source line\n"
                             "\n"
                             "U+597D: hǎo,hào  # 好\n"
                             "U+4E2D: zhōng,zhòng  # 中 more fields ignored\n"
                             "U+4E2D: zhòng  # a later line replaces an earlier one\n"
                             "U+30EDE: biáng  # five digits\n"
                             "U+3007: líng,xīng,yuán\n"
                             "#U+4E00: yī  # comment\n";
    // The code point is the hexadecimal number after "U+", of four or five digits here, and the
    // readings end at the next blank, so the rest of the line has no effect. Blank lines and lines
    // starting with '#' add nothing.
    const auto readings = table.load(file);
    const PinyinTable::Readings expected = {
        {0x597D, {"h", "hao"}},
        {0x4E2D, {"z", "zhong"}},
        {0x30EDE, {"b", "biang"}},
        {0x3007, {"l", "ling", "x", "xing", "y", "yuan"}},
    };
    EXPECT_EQ(readings, expected);
    // The held form of the same file, and its lookups.
    const PinyinTable fromFile(file);
    EXPECT_EQ(held(fromFile), expected);
    EXPECT_EQ(fromFile.readingsOf("中"), (Strings{"z", "zhong"}));
    EXPECT_EQ(fromFile.readingsOf(utf8(0x3007)), (Strings{"l", "ling", "x", "xing", "y", "yuan"}));
    EXPECT_TRUE(fromFile.readingsOf(utf8(0x3008)).empty());
    // 一 is U+4E00, whose only line is commented out, so finding it would mean that '#' lines are
    // parsed.
    EXPECT_TRUE(fromFile.readingsOf("一").empty());
}

TEST_F(PinyinParser, MalformedCodePointFieldsThrow) {
    // load lets its exceptions out, and their types tell the cases apart: out_of_range for a line
    // too short to hold a number and for a number too large, invalid_argument when no hexadecimal
    // digit follows "U+". The constructor, tested next, does not pass them on.
    EXPECT_THROW(table.load("U\n"), std::out_of_range);
    EXPECT_THROW(table.load("U+\n"), std::invalid_argument);
    EXPECT_THROW(table.load("U+ZZZZ: a  # z\n"), std::invalid_argument);
    EXPECT_THROW(table.load("U+FFFFFFFFFFFFFFFFFFFFFF: a  # z\n"), std::out_of_range);
}

TEST(PinyinLoadFailure, IsReportedOnceAndLeavesNoReadings) {
    ::testing::internal::CaptureStdout();
    std::unique_ptr<PinyinTable> table;
    // The first line is well formed, but the second one throws in load. The constructor absorbs
    // that and keeps nothing, not even 好 from the good line.
    ASSERT_NO_THROW(table = std::make_unique<PinyinTable>("U+597D: hǎo  # 好\nU+ZZZZ: a  # z\n"));
    EXPECT_TRUE(table->readings.empty());
    EXPECT_TRUE(table->readingsOf("好").empty());
    EXPECT_TRUE(table->readingsOf("好").empty());
    const std::string output = ::testing::internal::GetCapturedStdout();
    // One newline in the captured output means one message: the two lookups above must not report
    // the failure again.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find("pinyin"), std::string::npos) << output;
    // The syllable sets do not depend on the file.
    EXPECT_EQ(table->syllables.size(), 412u);
}

TEST(PinyinCodePoint, OfFirstCharacter) {
    struct Case {
        std::string text;
        // Signed, so that -1 can stand for "no character", which no code point uses. 好 is E5 A5
        // BD: 5, 0x25 and 0x3D joined as 4, 6 and 6 bits give 0x597D, while E5 A5 alone gives -1.
        int32_t expected;
    };
    const Case cases[] = {
        {"", -1},         {"a", 'a'},           {"ab", 'a'},
        {"\x80", 0x80},  // a lone continuation byte is its own value
        {"\xBF", 0xBF},   {"é", 0xE9},          {"好", 0x597D},
        {"好x", 0x597D},  {"😀", 0x1F600},       {utf8(0x30EDE), 0x30EDE},
        {"\xC3", -1},  // cut characters
        {"\xE5\xA5", -1}, {"\xF0\x9F\x98", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(codePointOf(c.text), c.expected) << c.text;
}

TEST(PinyinSplit, DivisionsOfAWord) {
    const auto& table = PinyinTable::instance();
    // The whole word comes first if it is a syllable, then each first syllable from short to long,
    // followed by every division of what remains. After "xi" the rest "an" gives "an" and "a+n";
    // after "xia" only "n" is left.
    EXPECT_EQ(table.split("xian", 0, 4), (Strings{"xian", "xi+an", "xi+a+n", "xia+n"}));
    EXPECT_EQ(table.split("nihao", 0, 5), (Strings{"ni+hao", "ni+ha+o"}));
    // The last argument is the end position in the word, 5, not the number of letters left, 3.
    EXPECT_EQ(table.split("nihao", 2, 5), (Strings{"hao", "ha+o"}));
    EXPECT_EQ(table.split("zhon", 0, 4), (Strings{"zhon"}));  // an incomplete syllable as the whole
    EXPECT_EQ(table.split("q", 0, 1), (Strings{"q"}));
    // An incomplete syllable may only come last. "q" is no full syllable, so it cannot stand
    // before another part, and "qq" has no division.
    EXPECT_EQ(table.split("qq", 0, 2), (Strings{}));
}

TEST(PinyinSplit, Alternatives) {
    const auto& table = PinyinTable::instance();
    using Set = std::set<std::string>;
    // alternatives adds two forms to the result of split: the letters one by one and the word
    // undivided. For a single letter these are the same text, and the set keeps one.
    EXPECT_EQ(table.alternatives("x"), (Set{"x"}));
    EXPECT_EQ(table.alternatives("nh"), (Set{"n+h", "nh"}));
    EXPECT_EQ(table.alternatives("ni"), (Set{"n+i", "ni"}));
    EXPECT_EQ(table.alternatives("xian"), (Set{"x+i+a+n", "xi+a+n", "xi+an", "xia+n", "xian"}));
    EXPECT_EQ(table.alternatives("qqq"), (Set{"q+q+q", "qqq"}));
    const std::string longWord(21, 'a');
    // A word of 21 letters is not divided at all, not even into its letters. This caps the number
    // of alternatives, which can double with every two letters.
    EXPECT_EQ(table.alternatives(longWord), (Set{longWord}));
    // Twenty letters are still divided. Each "an" added doubles the count, since the word can
    // begin with "a" or "an" and as many ways go on from either: 2^10 = 1024 divisions, plus the
    // single letters and the undivided word make 1026.
    EXPECT_EQ(table.alternatives("anananananananananan").size(), 1026u);
}

}  // namespace
