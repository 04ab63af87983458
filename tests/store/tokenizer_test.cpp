// The tokenizer "simple" through the FTS5 tokenizer interface, its positions in
// a real index, and its installation for every new connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compat/sqlite/sqlite.h"
#include "store/simple_tokenizer.h"
#include "store/tokenizer_support.h"

namespace {

using norvane::test::Connection;
using norvane::test::SimpleTokenizerHandle;
using norvane::test::Token;
using Tokens = std::vector<Token>;

// Marks a token that shares the position of the one before it. The readings of a character carry
// this flag; the character itself has flags 0.
constexpr int kColocated = FTS5_TOKEN_COLOCATED;

// HOME must be set, and should hold no plain.db or keyed.db from an earlier run: the tests create
// their tables without "if not exists", so a leftover table would make them fail.
std::string homePath(const std::string& name) { return (std::filesystem::path(std::getenv("HOME")) / name).string(); }

class Tokenizer : public ::testing::Test {
protected:
    // Runs before each test body, so the connections opened there have the tokenizer. A failed
    // installation is fatal, and the body is then not run.
    void SetUp() override { norvane::test::installSimpleExtension(); }
};

// Stands outside the fixture because it needs a process in which nothing has registered the
// extension yet. Once registered, the extension would already be present in the connection
// `before`, and the first expectations would fail.
TEST(TokenizerRegistration, EveryNewConnectionHasTheExtension) {
    {
        // Opened before the registration and closed at the end of the block. It shows that
        // tokenizer and function are not there by default.
        Connection before;
        std::string error;
        EXPECT_NE(before.exec("create virtual table t using fts5(x, tokenize = 'simple');", &error), SQLITE_OK);
        EXPECT_NE(before.exec("select simple_query('a');", &error), SQLITE_OK);
        // The second exec overwrote the error text, so this looks at the message about the unknown
        // function and not at the one about the tokenizer.
        EXPECT_NE(error.find("simple_query"), std::string::npos) << error;
    }
    ASSERT_EQ(registerSimpleExtension(), SQLITE_OK);
    ASSERT_EQ(registerSimpleExtension(), SQLITE_OK);  // a second call changes nothing

    // A plain file, an in-memory database and a keyed database, with no call of their own.
    Connection file(homePath("plain.db"));
    Connection memory;
    for (Connection* c : {&file, &memory}) {
        std::string error;
        ASSERT_EQ(c->exec("create virtual table t using fts5(x, tokenize = 'simple');"
                          "insert into t values ('你好 World');",
                          &error),
                  SQLITE_OK)
            << error;
        // 你好 is found by its spelled-out readings. The next search matches "World" although its
        // case differs and it is just the beginning of the word.
        EXPECT_EQ(c->value("select x from t where t match simple_query('nihao');"), "你好 World");
        EXPECT_EQ(c->value("select x from t where t match simple_query('WOR');"), "你好 World");
    }

    sqlite::sqlcipher_config config;
    // The same checks on a database opened through the wrapper with a key, to show that the
    // extension is installed on that path as well.
    config.key = std::string(32, 'k');
    sqlite::sqlcipher_database keyed(homePath("keyed.db"), config);
    keyed << "create virtual table t using fts5(x, tokenize = 'simple');";
    keyed << "insert into t values (?);" << std::string("中国");
    std::string found;
    keyed << "select x from t where t match simple_query(?);" << std::string("zg") >> found;
    EXPECT_EQ(found, "中国");
    std::string query;
    keyed << "select simple_query(?);" << std::string("zg") >> query;
    // The letters can be initials of two characters or the start of one word. 中国 gives z and zhong
    // at one position, g and guo at the next, so the phrase z+g* matches it while zg* does not.
    EXPECT_EQ(query, "( z+g* OR zg* )");
}

// One tokenizer serves all the cases, so a case would also fail if something from the text before
// it carried over.
TEST_F(Tokenizer, TokenTables) {
    Connection db;
    SimpleTokenizerHandle tokenizer(db);
    struct Case {
        const char* what;
        // Some literals are split after a hex escape because a following a, b or c would otherwise
        // be read as another hex digit.
        std::string text;
        int flags;
        Tokens expected;
    };
    // An expected token is its text, its flags, its first byte and the byte past its end. In
    // "Hello, 世界 42!" the blank at byte 6 gives no token, so 世 covers 7 to 10. Its readings s and
    // shi repeat those offsets, since they stand for the same bytes. For several readings the
    // order is sorted and without repeats: 行 gives h, hang, heng, x, xing.
    const Case cases[] = {
        {"letters, digits, letters",
         "Abc42XYZ",
         FTS5_TOKENIZE_DOCUMENT,
         {{"abc", 0, 0, 3}, {"42", 0, 3, 5}, {"xyz", 0, 5, 8}}},
        {"document gets readings",
         "你好",
         FTS5_TOKENIZE_DOCUMENT,
         {{"你", 0, 0, 3},
          {"n", kColocated, 0, 3},
          {"ni", kColocated, 0, 3},
          {"好", 0, 3, 6},
          {"h", kColocated, 3, 6},
          {"hao", kColocated, 3, 6}}},
        {"query gets none", "你好", FTS5_TOKENIZE_QUERY, {{"你", 0, 0, 3}, {"好", 0, 3, 6}}},
        {"prefix query gets none",
         "你好",
         FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX,
         {{"你", 0, 0, 3}, {"好", 0, 3, 6}}},
        {"auxiliary gets none", "你好", FTS5_TOKENIZE_AUX, {{"你", 0, 0, 3}, {"好", 0, 3, 6}}},
        {"punctuation one by one", "a-b", FTS5_TOKENIZE_DOCUMENT, {{"a", 0, 0, 1}, {"-", 0, 1, 2}, {"b", 0, 2, 3}}},
        {"quotes and symbols",
         "\"'!!",
         FTS5_TOKENIZE_DOCUMENT,
         {{"\"", 0, 0, 1}, {"'", 0, 1, 2}, {"!", 0, 2, 3}, {"!", 0, 3, 4}}},
        {"emoji", "😀", FTS5_TOKENIZE_DOCUMENT, {{"😀", 0, 0, 4}}},
        {"stray continuation byte", "\x80", FTS5_TOKENIZE_DOCUMENT, {{"\x80", 0, 0, 1}}},
        {"lead byte takes the next bytes whatever they are",
         "\xE4"
         "ab"
         "c",
         FTS5_TOKENIZE_QUERY,
         {{"\xE4"
           "ab",
           0, 0, 3},
          {"c", 0, 3, 4}}},
        {"blanks and control bytes only move offsets",
         "\tA\r\n\x01 b\x7F"
         "c",
         FTS5_TOKENIZE_DOCUMENT,
         {{"a", 0, 1, 2}, {"b", 0, 6, 7}, {"c", 0, 8, 9}}},
        {"high bytes are never letters",
         "\xC3\xA9t\xC3\xA9",
         FTS5_TOKENIZE_DOCUMENT,
         {{"\xC3\xA9", 0, 0, 2}, {"t", 0, 2, 3}, {"\xC3\xA9", 0, 3, 5}}},
        {"mixed",
         "Hello, 世界 42!",
         FTS5_TOKENIZE_DOCUMENT,
         {{"hello", 0, 0, 5},
          {",", 0, 5, 6},
          {"世", 0, 7, 10},
          {"s", kColocated, 7, 10},
          {"shi", kColocated, 7, 10},
          {"界", 0, 10, 13},
          {"j", kColocated, 10, 13},
          {"jie", kColocated, 10, 13},
          {"42", 0, 14, 16},
          {"!", 0, 16, 17}}},
        {"many readings in sorted order",
         "行",
         FTS5_TOKENIZE_DOCUMENT,
         {{"行", 0, 0, 3},
          {"h", kColocated, 0, 3},
          {"hang", kColocated, 0, 3},
          {"heng", kColocated, 0, 3},
          {"x", kColocated, 0, 3},
          {"xing", kColocated, 0, 3}}},
        {"empty text", "", FTS5_TOKENIZE_DOCUMENT, {}},
        {"blanks only", "  \t\n", FTS5_TOKENIZE_DOCUMENT, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizer.tokenize(c.text, c.flags), c.expected) << c.what;
    }
}

// A lead byte announces a length that the text may not have. E4 stands for three bytes, so in "a"
// followed by E4 the token must stop at the end, covering 1 to 2. F0 announces four bytes, and
// with three present the token covers 0 to 3.
TEST_F(Tokenizer, LeadByteAtTheEndStaysInsideTheText) {
    Connection db;
    SimpleTokenizerHandle tokenizer(db);
    struct Case {
        std::string text;
        Tokens expected;
    };
    const Case cases[] = {
        {"a\xE4", {{"a", 0, 0, 1}, {"\xE4", 0, 1, 2}}},
        {"\xE4\xBD", {{"\xE4\xBD", 0, 0, 2}}},
        {"\xF0\x9F\x98", {{"\xF0\x9F\x98", 0, 0, 3}}},
        {"\xC3", {{"\xC3", 0, 0, 1}}},
    };
    for (const auto& c : cases) {
        // An exact heap copy, so that a read past the end is caught by the sanitizer.
        auto copy = std::make_unique<char[]>(c.text.size());
        // The copy has no terminating NUL, so the length passed below is the tokenizer's sole
        // bound.
        std::copy(c.text.begin(), c.text.end(), copy.get());
        EXPECT_EQ(tokenizer.tokenize(copy.get(), static_cast<int>(c.text.size()), FTS5_TOKENIZE_DOCUMENT), c.expected);
    }
}

TEST_F(Tokenizer, ArgumentSwitchesReadingsOff) {
    Connection db;
    const std::string text = "好a";
    const Tokens plain = {{"好", 0, 0, 3}, {"a", 0, 3, 4}};
    const Tokens withReadings = {{"好", 0, 0, 3}, {"h", kColocated, 0, 3}, {"hao", kColocated, 0, 3}, {"a", 0, 3, 4}};
    struct Case {
        std::vector<const char*> arguments;
        Tokens expected;
    };
    // The first argument decides, which is why "0" followed by "1" gives no readings. The results
    // are those of reading it as a number: "2" and " 1" are not zero and switch readings on, while
    // "no" holds no number and switches them off like "0".
    const Case cases[] = {
        {{}, withReadings},    {{"1"}, withReadings}, {{"0"}, plain},         {{"0", "1"}, plain},
        {{"2"}, withReadings}, {{"no"}, plain},       {{" 1"}, withReadings},
    };
    for (const auto& c : cases) {
        // Arguments are handed over when a tokenizer is created, so a new one is made for each
        // case.
        SimpleTokenizerHandle tokenizer(db, c.arguments);
        EXPECT_EQ(tokenizer.tokenize(text, FTS5_TOKENIZE_DOCUMENT), c.expected)
            << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    }

    // A table that passes 0 indexes no readings.
    ASSERT_EQ(db.exec("create virtual table plain using fts5(x, tokenize = 'simple 0');"
                      "insert into plain values ('你好');"
                      "create virtual table v using fts5vocab(plain, 'row');"),
              SQLITE_OK);
    // The vocabulary table lists a distinct term once. With readings it would also hold n, ni, h
    // and hao. 你 sorts first because its UTF-8 bytes are lower than those of 好.
    EXPECT_EQ(db.column("select term from v order by term;"), (std::vector<std::string>{"你", "好"}));
}

// An error from the callback has to end the run and come back unchanged, since FTS5 uses it to
// report its own failures to the caller.
TEST_F(Tokenizer, CallbackErrorEndsTokenizing) {
    Connection db;
    SimpleTokenizerHandle tokenizer(db);
    for (int flags : {FTS5_TOKENIZE_DOCUMENT, FTS5_TOKENIZE_QUERY}) {
        int rc = SQLITE_OK;
        // The second token is a reading in a document, the next character in a query.
        auto tokens = tokenizer.tokenize("你好 abc", 10, flags, &rc, 2, SQLITE_NOMEM);
        // Two tokens recorded means that the callback was not called again after it returned the
        // error.
        EXPECT_EQ(rc, SQLITE_NOMEM);
        EXPECT_EQ(tokens.size(), 2u);
    }
    // Starts at a value that is no success code, so the check proves that the tokenizer's result
    // was stored.
    int rc = -1;
    tokenizer.tokenize("abc", 3, FTS5_TOKENIZE_DOCUMENT, &rc);
    EXPECT_EQ(rc, SQLITE_OK);
}

TEST_F(Tokenizer, PositionsInTheIndex) {
    Connection db;
    ASSERT_EQ(db.exec("create virtual table t using fts5(x, tokenize = 'simple');"
                      "create virtual table v using fts5vocab(t, 'instance');"
                      "insert into t values ('Hello, 世界 42!');"),
              SQLITE_OK);
    // Here offset counts tokens, not bytes. The comma takes position 1 for itself, while s, shi
    // and 世 share position 2. If readings advanced the position, phrases over neighbouring
    // characters would no longer match. Within a position the ASCII terms sort before the
    // characters.
    EXPECT_EQ(
        db.column("select term || '@' || offset from v order by offset, term;"),
        (std::vector<std::string>{"hello@0", ",@1", "s@2", "shi@2", "世@2", "j@3", "jie@3", "界@3", "42@4", "!@5"}));
}

TEST_F(Tokenizer, DocumentsAreFoundByTheirReadings) {
    Connection db;
    ASSERT_EQ(db.exec("create virtual table t using fts5(x, tokenize = 'simple');"
                      "insert into t values ('你好世界'), ('中国'), ('hello world 2023');"),
              SQLITE_OK);
    struct Case {
        std::string search;
        std::vector<std::string> found;
    };
    // The cases cover full syllables, initials, a mix with an unfinished last syllable (nihaoshij)
    // and a match inside the text (好世). Order matters, so guozhong does not find 中国. 世x finds
    // nothing because no reading of 界 starts with x.
    const Case cases[] = {
        {"nihao", {"你好世界"}},
        {"ni hao", {"你好世界"}},
        {"nh", {"你好世界"}},
        {"nihaoshij", {"你好世界"}},
        {"你好", {"你好世界"}},
        {"好世", {"你好世界"}},
        {"zhongguo", {"中国"}},
        {"zg", {"中国"}},
        {"zhongg", {"中国"}},
        {"guozhong", {}},
        {"世x", {}},
        {"HELLO wor", {"hello world 2023"}},
        {"202", {"hello world 2023"}},
        {"h", {"你好世界", "hello world 2023"}},
    };
    for (const auto& c : cases) {
        // Ordering by rowid gives the order of insertion, which the two results for "h" rely on.
        EXPECT_EQ(db.column("select x from t where t match simple_query(?) order by rowid;", {c.search}), c.found)
            << c.search;
    }
}

// Random bytes through the tokenizer in every mode: tokens stay inside the
// text, follow each other and cover every byte that is not blank.
TEST_F(Tokenizer, RandomBytes) {
    Connection db;
    SimpleTokenizerHandle tokenizer(db);
    // A fixed seed repeats the same texts on each run with the same standard library, so a failure
    // can be reproduced.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> lengthOf(1, 48);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> byte(0, 255);
    // Whole characters with readings and lone lead or continuation bytes, which purely random
    // bytes would seldom place in telling spots.
    const std::string pieces[] = {"好", "行", "a", "Z", "7", " ", "\"", "\xE4", "\xF0", "\x80"};
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = lengthOf(random);
        // The length is a minimum: a three-byte piece added at n - 1 makes the text n + 2 bytes
        // long.
        while (static_cast<int>(text.size()) < n) {
            // About one step in four adds a piece and the others add a single random byte.
            if (kind(random) == 0) {
                text += pieces[piece(random)];
            } else {
                text += static_cast<char>(byte(random));
            }
        }
        auto copy = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), copy.get());
        for (int flags : {FTS5_TOKENIZE_DOCUMENT, FTS5_TOKENIZE_QUERY, FTS5_TOKENIZE_AUX}) {
            int rc = -1;
            const auto tokens = tokenizer.tokenize(copy.get(), static_cast<int>(text.size()), flags, &rc);
            ASSERT_EQ(rc, SQLITE_OK);
            // The end of the last token that was not a reading, and so the point up to which the
            // text is accounted for.
            int covered = 0;
            for (const auto& t : tokens) {
                ASSERT_LT(t.start, t.end);
                ASSERT_LE(t.end, static_cast<int>(text.size()));
                // Readings repeat the offsets of their character, so they must not move `covered`;
                // they may appear in document mode alone.
                if (t.flags & kColocated) {
                    ASSERT_EQ(flags, FTS5_TOKENIZE_DOCUMENT);
                    continue;
                }
                // Bytes between two tokens must be blanks or control bytes. For " a" the token
                // starts at 1, byte 0 is checked, and `covered` becomes 2.
                for (int i = covered; i < t.start; ++i) {
                    const auto b = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
                    ASSERT_TRUE(b <= 0x20 || b == 0x7F) << "byte " << i << " skipped";
                }
                // Guards against overlap, which the loop above cannot notice: it does not run when
                // a token starts before `covered`.
                ASSERT_GE(t.start, covered);
                covered = t.end;
            }
        }
    }
    // The same kind of text stored in a real index. Stored text ends at its
    // first NUL byte, as the program binds it.
    ASSERT_EQ(db.exec("create virtual table t using fts5(x, tokenize = 'simple');"), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "insert into t values (?);", -1, &insert, nullptr), SQLITE_OK);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int n = lengthOf(random);
        for (int i = 0; i < n; ++i) text += static_cast<char>(byte(random));
        // Without a NUL, find gives npos and the minimum keeps the full size. A text starting with
        // NUL becomes empty and is still inserted.
        text.resize(std::min(text.size(), text.find('\0')));
        sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE)
            << sqlite3_errmsg(db.get()) << " " << ::testing::PrintToString(text);
        // The statement must be reset before the next round can bind a new value to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The check compares the index with the stored text tokenized again, so it also fails if the
    // same bytes do not give the same tokens twice.
    EXPECT_EQ(db.exec("insert into t(t) values ('integrity-check');"), SQLITE_OK);
}

}  // namespace
