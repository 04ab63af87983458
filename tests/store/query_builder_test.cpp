// simple_query and the auxiliary functions simple_highlight,
// simple_highlight_pos and simple_snippet on real full-text tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "store/query_builder.h"
#include "store/tokenizer_support.h"

namespace {

using norvane::test::Connection;
using Rows = std::vector<std::string>;

// Calls the builder directly, without SQL. The copy has no NUL at its end, so the builder has to
// rely on the length it is given.
std::string build(const std::string& text, int pinyin) {
    // An exact heap copy, so that a read past the end is caught by the sanitizer.
    auto copy = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), copy.get());
    return buildQuery(copy.get(), text.size(), pinyin);
}

class QueryBuilder : public ::testing::Test {
protected:
    // Members are built in the order declared and destroyed in reverse, so this one is in place
    // before the connection opens and goes only after it has closed. Keep the two in this order.
    norvane::test::SimpleExtensionInstalled installed;
    Connection db;

    // The query text simple_query gives, through SQL.
    std::string sqlQuery(const std::string& text, const std::string& flag) {
        // Both arguments are bound as text, so the function sees the flag as "0" or "1", never as
        // an integer. SqlArguments covers the other types.
        return db.value("select simple_query(?, ?);", {text, flag});
    }
};

TEST_F(QueryBuilder, QueryTexts) {
    struct Case {
        std::string search;
        int pinyin;
        std::string query;
    };
    // One letter more than the longest word that is divided, so even with pinyin on only the word
    // itself is left.
    const std::string longWord(21, 'q');
    // Letter runs are lower-cased and end in *, digit runs are quoted and end in *, and any other
    // character is a quoted term of its own without *. Blanks only separate. Terms are joined by
    // AND, and a quote inside a quoted term is doubled, so a lone quote becomes four. Lower-casing
    // also keeps words such as OR and NEAR from being read as FTS5 operators.
    const Case cases[] = {
        {"nihao", 1, "( n+i+h+a+o* OR ni+ha+o* OR ni+hao* OR nihao* )"},
        {"NiHao", 0, "nihao*"},
        {"Ni hao", 1, "( n+i* OR ni* ) AND ( h+a+o* OR ha+o* OR hao* )"},
        {"nh", 1, "( n+h* OR nh* )"},
        {"x", 1, "x*"},
        {"xian", 1, "( x+i+a+n* OR xi+a+n* OR xi+an* OR xia+n* OR xian* )"},
        {"zhongguo", 1, "( z+h+o+n+g+g+u+o* OR zhong+gu+o* OR zhong+guo* OR zhongguo* )"},
        {"你好 2023", 1, "\"你\" AND \"好\" AND \"2023\"*"},
        {"a\"b", 1, "a* AND \"\"\"\" AND b*"},
        {"e-mail", 1, "e* AND \"-\" AND ( m+a+i+l* OR mai+l* OR mail* )"},
        {"  abc", 1, "( a+b+c* OR abc* )"},
        {longWord, 1, "( " + longWord + "* )"},
        {longWord, 0, longWord + "*"},
        {"AND OR NOT NEAR", 0, "and* AND or* AND not* AND near*"},
        {"x 1 y", 1, "x* AND \"1\"* AND y*"},
        {"😀.", 1, "\"😀\" AND \".\""},
        {"", 1, ""},
        {" \t\r\n", 1, ""},
        // A quote byte inside a longer (malformed) character is doubled too.
        {"\xC3\"x", 1, "\"\xC3\"\"\" AND x*"},
        {"\xE4\"\"", 0, "\"\xE4\"\"\"\"\""},
        // A lead byte at the end takes only what is left.
        {"a\xE4", 1, "a* AND \"\xE4\""},
        {"\xF0\x9F", 1, "\"\xF0\x9F\""},
    };
    for (const auto& c : cases) {
        // Each case runs directly and through SQL, so a difference in how the SQL function passes
        // on its text or flag shows up as well.
        EXPECT_EQ(build(c.search, c.pinyin), c.query) << c.search;
        EXPECT_EQ(sqlQuery(c.search, std::to_string(c.pinyin)), c.query) << c.search;
    }
}

// Given the index's answer, a division of a long word whose terms before the
// last occur nowhere as a phrase is left out; shorter words, the word itself
// and a word without divisions stay as they are.
TEST_F(QueryBuilder, DivisionsThatCanMatchNothingAreLeftOut) {
    struct Case {
        std::string search;
        std::vector<std::string> phrases;  // those that occur
        std::string query;
        std::vector<std::string> asked;
    };
    // The phrase asked about is the division without its last term, since that term is a prefix
    // and may be unfinished. For "zhong+guo" it is "zhong", for "zhong+gu+o" it is "zhong+gu". If
    // only "zhong" occurs, "zhong+guo" stays and the longer divisions go. The undivided word is
    // never asked about and never dropped.
    const Case cases[] = {
        {"zhongguo", {"zhong"}, "( zhong+guo* OR zhongguo* )", {"z+h+o+n+g+g+u", "zhong+gu", "zhong"}},
        {"zhongguo", {}, "( zhongguo* )", {"z+h+o+n+g+g+u", "zhong+gu", "zhong"}},
        {"zhongguo",
         {"z+h+o+n+g+g+u", "zhong+gu", "zhong"},
         "( z+h+o+n+g+g+u+o* OR zhong+gu+o* OR zhong+guo* OR zhongguo* )",
         {"z+h+o+n+g+g+u", "zhong+gu", "zhong"}},
        // Under eight letters nothing is asked.
        {"xian", {}, "( x+i+a+n* OR xi+a+n* OR xi+an* OR xia+n* OR xian* )", {}},
        {"你好 beijingdaxue",
         {"bei+jing+da"},
         "\"你\" AND \"好\" AND ( bei+jing+da+xue* OR beijingdaxue* )",
         {"b+e+i+j+i+n+g+d+a+x+u", "bei+jing+da+xu", "bei+jing+da"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        // Stands in for the index: it notes every question and says yes only to the phrases listed
        // in the case.
        const PhraseOccurs occurs = [&](const std::string& phrase) {
            asked.push_back(phrase);
            return std::find(c.phrases.begin(), c.phrases.end(), phrase) != c.phrases.end();
        };
        EXPECT_EQ(buildQuery(c.search.c_str(), c.search.size(), 1, occurs), c.query) << c.search;
        // The order of the questions is left open, but their number is not: sorting keeps
        // duplicates, so asking the same phrase twice would fail.
        std::sort(asked.begin(), asked.end());
        std::vector<std::string> expected = c.asked;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(asked, expected) << c.search;
    }
}

TEST_F(QueryBuilder, SqlArguments) {
    EXPECT_EQ(db.value("select simple_query();"), "<null>");
    EXPECT_EQ(db.value("select simple_query(NULL);"), "<null>");
    EXPECT_EQ(db.value("select simple_query(NULL, 1);"), "<null>");
    EXPECT_EQ(db.value("select simple_query('');"), "");
    EXPECT_EQ(db.value("select simple_query('   ');"), "");
    // A number is taken as its text, and digits become a quoted prefix term.
    EXPECT_EQ(db.value("select simple_query(42);"), "\"42\"*");
    EXPECT_EQ(db.value("select simple_query('nh');"), "( n+h* OR nh* )");  // the flag is 1 by default

    struct Case {
        const char* flag;
        std::string query;
    };
    // The flag is read as the integer at the start of its text, after blanks, and anything but 0
    // turns pinyin on: ' 7x' is 7, while 'x1' and '' are 0. A NULL flag counts as 0, unlike a NULL
    // text, which makes the result NULL. Arguments after the second are ignored.
    const Case flags[] = {
        {"0", "nh*"},
        {"'0'", "nh*"},
        {"1", "( n+h* OR nh* )"},
        {"' 7x'", "( n+h* OR nh* )"},
        {"'-1'", "( n+h* OR nh* )"},
        {"'x1'", "nh*"},
        {"''", "nh*"},
        {"NULL", "nh*"},
        {"1, 'more'", "( n+h* OR nh* )"},
        {"0, 1", "nh*"},
    };
    for (const auto& c : flags) {
        // The flag is pasted in as SQL source so that integers, NULL and a third argument reach
        // the function; binding through sqlQuery would turn them all into one string.
        EXPECT_EQ(db.value(std::string("select simple_query('nh', ") + c.flag + ");"), c.query) << c.flag;
    }

    // The text ends at its first NUL byte.
    EXPECT_EQ(db.value("select simple_query(?);", {std::string("ab\0cd", 5)}), "( a+b* OR ab* )");
}

TEST_F(QueryBuilder, QuotedTermsAreValidMatchText) {
    ASSERT_EQ(db.exec("create virtual table t using fts5(x, tokenize = 'simple');"), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "insert into t values (?);", -1, &insert, nullptr), SQLITE_OK);
    // In the second text \xC3 takes the quote after it into one two-byte character. That document
    // therefore has no quote token, and a search for a lone quote finds only the first one.
    const std::string docs[] = {"say \"hi\"", std::string("x\xC3\"y"), "a-b"};
    for (const auto& d : docs) {
        // The size is passed explicitly, and SQLITE_TRANSIENT has SQLite copy the bytes, so the
        // binding does not depend on the string staying alive.
        sqlite3_bind_text(insert, 1, d.data(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    struct Case {
        std::string search;
        Rows found;
    };
    // The terms are joined by AND, so the last search finds nothing: one document has the hyphen
    // and another the quote, but none has both.
    const Case cases[] = {
        {"\"", {"say \"hi\""}},    {"\"hi\"", {"say \"hi\""}}, {"\xC3\"", {"x\xC3\"y"}},
        {"\xC3\"y", {"x\xC3\"y"}}, {"a-b", {"a-b"}},           {"-\"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db.column("select x from t where t match simple_query(?) order by rowid;", {c.search}), c.found)
            << c.search;
    }
}

class Marking : public QueryBuilder {
protected:
    void SetUp() override {
        // The rows serve different tests: a NULL column, ten characters in a row for window
        // arithmetic, a text whose 你 is only in column b, and one with a sentence start after its
        // full stop.
        ASSERT_EQ(db.exec("create virtual table t using fts5(a, b, tokenize = 'simple');"
                          "insert into t values ('你好世界', NULL);"
                          "insert into t values ('一二三四五六七八九十', 'x');"
                          "insert into t values ('苹果很好吃', '一二三 你好');"
                          "insert into t values ('甲乙. 丙丁戊己庚辛壬癸子丑', 'y');"),
                  SQLITE_OK);
    }
    // One function call over the rows the search matches.
    Rows call(const std::string& function, const std::string& search) {
        // FTS5 auxiliary functions work only in a full-text query, hence the MATCH. Rows that do
        // not match are missing from the result, so a place in the returned list is not a rowid.
        return db.column("select " + function + " from t where t match simple_query(?) order by rowid;", {search});
    }
};

TEST_F(Marking, HighlightJoinsAdjacentMatches) {
    struct Case {
        std::string search;
        Rows highlighted;
        Rows positions;
    };
    // Positions are token numbers from 0 with the end excluded. In the last case 三四五 are tokens 2,
    // 3 and 4 and merge into "2,5;", while 七 is token 6 and stays apart as "6,7;". The order of
    // the search words does not matter. For "nihao" the third row matches only in column b, so
    // column a comes back unmarked and its positions are NULL.
    const Case cases[] = {
        {"你好", {"[你好]世界", "苹果很[好]吃"}, {"0,2;", "3,4;"}},
        {"你世", {"[你]好[世]界"}, {"0,1;2,3;"}},
        {"nihao", {"[你好]世界", "苹果很好吃"}, {"0,2;", "<null>"}},
        {"nihaoshijie", {"[你好世界]"}, {"0,4;"}},
        {"界你", {"[你]好世[界]"}, {"0,1;3,4;"}},
        {"三四五七", {"一二[三四五]六[七]八九十"}, {"2,5;6,7;"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("simple_highlight(t, 0, '[', ']')", c.search), c.highlighted) << c.search;
        EXPECT_EQ(call("simple_highlight_pos(t, 0)", c.search), c.positions) << c.search;
    }
}

TEST_F(Marking, HighlightEdges) {
    // A NULL mark adds nothing; a NULL column gives NULL.
    EXPECT_EQ(call("simple_highlight(t, 0, NULL, '>')", "你世"), (Rows{"你>好世>界"}));
    EXPECT_EQ(call("simple_highlight(t, 1, '[', ']')", "你世"), (Rows{"<null>"}));
    EXPECT_EQ(call("simple_highlight_pos(t, 1)", "你世"), (Rows{"<null>"}));
    // Matches in the other column only.
    EXPECT_EQ(call("simple_highlight(t, 1, '[', ']')", "你好"), (Rows{"<null>", "一二三 [你好]"}));
    // The blank in '一二三 你好' is no token, so 你好 are tokens 3 and 4 and the group is "3,5;", not
    // "4,6;".
    EXPECT_EQ(call("simple_highlight_pos(t, 1)", "你好"), (Rows{"<null>", "3,5;"}));
}

TEST_F(Marking, WrongArgumentCounts) {
    struct Case {
        std::string call;
        std::string message;
    };
    // The messages name the functions without their simple_ prefix. The table counts as an
    // argument in these calls, so the complete forms have four, two and six.
    const Case cases[] = {
        {"simple_highlight(t, 0, '[')", "wrong number of arguments to function highlight()"},
        {"simple_highlight(t, 0, '[', ']', 1)", "wrong number of arguments to function highlight()"},
        {"simple_highlight_pos(t)", "wrong number of arguments to function highlight_pos()"},
        {"simple_highlight_pos(t, 0, 1)", "wrong number of arguments to function highlight_pos()"},
        {"simple_snippet(t, 0, '[', ']', '...')", "wrong number of arguments to function snippet()"},
    };
    for (const auto& c : cases) {
        std::string error;
        // The match text is written out in FTS5 syntax, without simple_query, and it has to match
        // a row: the function runs, and can fail, only when there is a row to work on.
        EXPECT_EQ(db.exec("select " + c.call + " from t where t match '\"你\"';", &error), SQLITE_ERROR);
        EXPECT_EQ(error, c.message) << c.call;
    }
}

TEST_F(Marking, Snippets) {
    struct Case {
        std::string function;
        std::string search;
        Rows snippets;
    };
    // The last argument is the window's length in tokens. With 3, the match 五 at token 4 gives
    // tokens 3 to 5. For 己 at token 6 a centred window of 4 would begin at 戊, but the sentence
    // starts at 丙, token 3, and tokens 3 to 6 still hold the match. A column without a match is
    // shown from its beginning.
    const Case cases[] = {
        // The window is centred on the match.
        {"simple_snippet(t, 0, '[', ']', '…', 3)", "五", {"…四[五]六…"}},
        {"simple_snippet(t, 0, '[', ']', '…', 3)", "一", {"[一]二三…", "苹果很…"}},
        {"simple_snippet(t, 0, '[', ']', '…', 4)", "四五", {"…三[四五]六…"}},
        // A window larger than the column gives the whole text.
        {"simple_snippet(t, 0, '[', ']', '…', 20)", "五", {"一二三四[五]六七八九十"}},
        // A NULL ellipsis or mark counts as empty text.
        {"simple_snippet(t, 0, NULL, ']', NULL, 3)", "五", {"四五]六"}},
        // A window that can begin at a sentence start does.
        {"simple_snippet(t, 0, '[', ']', '…', 4)", "己", {"…丙丁戊[己]…"}},
        // Column -1 takes the best column.
        {"simple_snippet(t, -1, '[', ']', '…', 10)", "你", {"[你]好世界", "一二三 [你]好"}},
        {"simple_snippet(t, 0, '[', ']', '…', 10)", "你", {"[你]好世界", "苹果很好吃"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.function, c.search), c.snippets) << c.function << " " << c.search;
    }
}

// Random bytes through the query builder and into MATCH: every query is valid
// FTS5 text, and marking with empty marks gives back the column's text.
TEST_F(QueryBuilder, RandomBytes) {
    ASSERT_EQ(db.exec("create virtual table t using fts5(x, tokenize = 'simple');"), SQLITE_OK);
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may give other values in another one.
    std::mt19937 random(7011);
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> lengthOf(0, 30);
    // Ordinary words are mixed with FTS5's own syntax characters and with cut or stray UTF-8
    // bytes, so that unquoted operators and broken characters both turn up often.
    const std::string pieces[] = {"好", "你",   "行",   "世界", "ni", "hao", "Zhong", "guo", "a", "7", " ", "\"",
                                  "-",  "\xE4", "\xC3", "\x80", "*",  "(",   ")",     ":",   "^", "+", ".", "\n"};
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    auto randomText = [&] {
        std::string text;
        const int n = lengthOf(random);
        // The length is tested before a piece is added, so a text can run over: from 29 bytes, the
        // six bytes of 世界 lead to 35. About one step in five adds a raw byte instead, which may be
        // a NUL.
        while (static_cast<int>(text.size()) < n) {
            if (kind(random) == 0) {
                text += static_cast<char>(byte(random));
            } else {
                text += pieces[piece(random)];
            }
        }
        return text;
    };

    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "insert into t values (?);", -1, &insert, nullptr), SQLITE_OK);
    std::vector<std::string> docs;
    for (int i = 0; i < 200; ++i) {
        docs.push_back(randomText());
        // Without a NUL, find gives npos, the largest size_t, and min keeps the full length.
        docs.back().resize(std::min(docs.back().size(), docs.back().find('\0')));  // stored text ends at a NUL
        sqlite3_bind_text(insert, 1, docs.back().data(), static_cast<int>(docs.back().size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);

    sqlite3_stmt* search = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(),
                                 "select x, simple_highlight(t, 0, '', ''), simple_snippet(t, -1, '', '', '', 64),"
                                 " simple_highlight_pos(t, 0), simple_snippet(t, 0, '[', ']', '…', 3)"
                                 " from t where t match simple_query(?, ?);",
                                 -1, &search, nullptr),
              SQLITE_OK);
    const std::regex positions("([0-9]+,[0-9]+;)+");
    int matched = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        if (round % 2 == 0 && !docs.empty()) {
            // A piece of a stored text, so that most searches find something.
            const auto& doc = docs[static_cast<size_t>(round / 2) % docs.size()];
            // The upper bound is included, so the piece may start at the end and be empty. It is
            // cut by bytes and can begin or end inside a character.
            std::uniform_int_distribution<size_t> at(0, doc.size());
            const size_t from = at(random);
            text = doc.substr(from, std::min<size_t>(doc.size() - from, 8));
        } else {
            text = randomText();
        }
        // Threes and twos mix, so stored pieces and random texts are both searched with pinyin on
        // and off.
        const int pinyin = round % 3 == 0 ? 0 : 1;
        const std::string query = build(text, pinyin);
        // Only blanks and control bytes give no terms (FTS5 rejects an empty query).
        const std::string stored = text.substr(0, text.find('\0'));
        // The SQL function sees the text only up to its first NUL, so this shorter part decides
        // whether MATCH gets an empty query. Judging by the full text would let "\0abc" through,
        // and the search would then fail.
        if (build(stored, pinyin).empty()) {
            for (char c : stored) ASSERT_EQ(byteClassOf(static_cast<unsigned char>(c)), ByteClass::space);
            continue;
        }
        ASSERT_FALSE(query.empty());
        sqlite3_bind_text(search, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(search, 2, pinyin);
        int rc;
        while ((rc = sqlite3_step(search)) == SQLITE_ROW) {
            ++matched;
            auto column = [&](int i) {
                // The text is fetched before its size, so that sqlite3_column_bytes gives the
                // length of the UTF-8 form.
                const auto* s = reinterpret_cast<const char*>(sqlite3_column_text(search, i));
                return s ? std::string(s, static_cast<size_t>(sqlite3_column_bytes(search, i))) : "<null>";
            };
            const std::string doc = column(0);
            ASSERT_EQ(column(1), doc);
            // A window of 64 tokens covers any stored text, as none is longer than 35 bytes, so
            // the snippet has to be the whole column.
            ASSERT_EQ(column(2), doc);
            const std::string groups = column(3);
            ASSERT_TRUE(groups == "<null>" || std::regex_match(groups, positions)) << groups;
            ASSERT_NE(column(4), "<null>");
        }
        // Stepping ends with an error code instead of SQLITE_DONE if FTS5 rejects the query text,
        // so this is the check that each generated query is valid.
        ASSERT_EQ(rc, SQLITE_DONE) << "search text (hex) " << ::testing::PrintToString(text) << ": "
                                   << sqlite3_errmsg(db.get());
        sqlite3_reset(search);
    }
    sqlite3_finalize(search);
    // The checks inside the loop run only for rows found; this makes sure that they ran often
    // enough to mean something.
    EXPECT_GT(matched, 500);
}

}  // namespace
