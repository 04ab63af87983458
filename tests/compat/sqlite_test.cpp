// The binding layer on the real SQLCipher build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "compat/sqlite/sqlite.h"

namespace {

// HOME must be set, because the path is built straight from what getenv returns. The same name
// gives the same file on every call, which is how a test opens a second connection to a database
// it already has open.
std::string tempPath(const std::string& name) { return (std::filesystem::path(std::getenv("HOME")) / name).string(); }

// gcount() tells how many bytes really arrived, so a file shorter than n gives a shorter string
// and a file that cannot be opened gives an empty one. Callers must check the size before they
// read meaning into a mismatch.
std::string fileHead(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string head(n, '\0');
    in.read(head.data(), static_cast<std::streamsize>(n));
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

// The member initializer opens the database before SetUp() creates the table. The create statement
// has no "if not exists", so each test needs a HOME whose binding.db does not already hold t.
class Binding : public ::testing::Test {
protected:
    sqlite::database db{tempPath("binding.db")};
    // Column v has no declared type, so SQLite applies no affinity and keeps the storage class
    // that was bound. With a text or integer column typeof() could report the column's conversion
    // instead of the binding's choice.
    void SetUp() override { db << "create table t (v);"; }
    // typeof() and the text form of the one stored value.
    std::pair<std::string, std::string> stored() {
        // The callback overwrites out for each row, so the result is meaningful only while t holds
        // exactly one row. With no row both strings stay empty, which matches no case below.
        std::pair<std::string, std::string> out;
        db << "select typeof(v), quote(v) from t;" >> [&](std::string type, std::string quoted) {
            out = {type, quoted};
        };
        return out;
    }
};

TEST_F(Binding, ValuesAreBoundAsTheirSqlType) {
    struct Case {
        const char* what;
        // The lambdas take auto& and are instantiated here for sqlite::database&. Each insert is
        // one full expression inside its lambda, so the row is in the table by the time the call
        // returns.
        std::function<void(sqlite::database&)> insert;
        std::string type, quoted;
    };
    // The length 5 given with "ab\0cd" keeps the NUL and the bytes after it in the C++ string, so
    // the expected 'ab' shows a cut made further on. The blob with the bytes 00 41 00 comes back
    // whole as X'004100'.
    const Case cases[] = {
        {"empty text binds NULL", [](auto& d) { d << "insert into t values (?);" << std::string(); }, "null", "NULL"},
        {"empty C text binds NULL",
         [](auto& d) {
             d << "insert into t values (?);"
               << "";
         },
         "null", "NULL"},
        {"text ends at first NUL", [](auto& d) { d << "insert into t values (?);" << std::string("ab\0cd", 5); },
         "text", "'ab'"},
        {"UTF-8 text", [](auto& d) { d << "insert into t values (?);" << std::string("你好"); }, "text", "'你好'"},
        {"int64 max", [](auto& d) { d << "insert into t values (?);" << std::numeric_limits<int64_t>::max(); },
         "integer", "9223372036854775807"},
        {"int64 min", [](auto& d) { d << "insert into t values (?);" << std::numeric_limits<int64_t>::min(); },
         "integer", "-9223372036854775808"},
        {"int", [](auto& d) { d << "insert into t values (?);" << -7; }, "integer", "-7"},
        {"bool", [](auto& d) { d << "insert into t values (?);" << true; }, "integer", "1"},
        {"nullptr", [](auto& d) { d << "insert into t values (?);" << nullptr; }, "null", "NULL"},
        {"blob keeps NUL bytes",
         [](auto& d) {
             d << "insert into t values (?);" << std::vector<uint8_t>{0x00, 0x41, 0x00};
         },
         "blob", "X'004100'"},
        {"empty optional", [](auto& d) { d << "insert into t values (?);" << std::optional<int>(); }, "null", "NULL"},
    };
    for (const auto& c : cases) {
        // stored() expects a single row, so the previous case's value has to go first.
        db << "delete from t;";
        c.insert(db);
        EXPECT_EQ(stored(), std::make_pair(c.type, c.quoted)) << c.what;
    }
}

TEST_F(Binding, ColumnsConvertByTheCallbacksParameterTypes) {
    // Rows go in as NULL, blob, text, and the query orders by rowid, so index 0 is the NULL, 1 the
    // blob and 2 the text in all three vectors.
    db << "insert into t values (NULL);";
    db << "insert into t values (x'610062');";
    db << "insert into t values (?);" << std::string("text");
    std::vector<std::string> texts;
    std::vector<int64_t> ints;
    std::vector<std::optional<std::string>> maybe;
    // Selecting v three times hands the same stored value to three parameter types at once, so
    // differences between the vectors come from the conversion alone.
    db << "select v, v, v from t order by rowid;" >> [&](std::string s, int64_t i, std::optional<std::string> o) {
        texts.push_back(s);
        ints.push_back(i);
        maybe.push_back(o);
    };
    EXPECT_EQ(texts, (std::vector<std::string>{"", "a", "text"})) << "NULL reads as empty, text stops at NUL";
    EXPECT_EQ(ints[0], 0) << "integer NULL reads as 0";
    EXPECT_FALSE(maybe[0].has_value());
    EXPECT_TRUE(maybe[2].has_value());

    // The same blob that read as "a" through std::string keeps its three bytes 61 00 62 when read
    // into a byte vector.
    std::vector<char> blob;
    db << "select v from t where typeof(v) = 'blob';" >> blob;
    EXPECT_EQ(blob, (std::vector<char>{'a', '\0', 'b'}));
}

TEST_F(Binding, SingleValueNeedsExactlyOneRow) {
    // The starting value -1 occurs in no row, so finding it afterwards proves that a query without
    // rows left the variable alone.
    int value = -1;
    try {
        db << "select v from t;" >> value;
        FAIL() << "no exception for zero rows";
    } catch (const sqlite::errors::no_rows& e) {
        EXPECT_STREQ(e.what(), "no rows to extract: exactly 1 row expected");
    }
    EXPECT_EQ(value, -1);

    db << "insert into t values (1);";
    db << "insert into t values (2);";
    try {
        // The order by makes 1 the first row. Without it the value left behind by the failed
        // extraction would not be fixed.
        db << "select v from t order by v;" >> value;
        FAIL() << "no exception for two rows";
    } catch (const sqlite::errors::more_rows& e) {
        EXPECT_STREQ(e.what(), "not all rows extracted");
    }
    EXPECT_EQ(value, 1) << "the first row's value is assigned before the error";
}

TEST_F(Binding, StatementRunsAtTheEndOfTheExpression) {
    // Nothing executes the insert explicitly. It runs when the temporary made by << is destroyed
    // at the semicolon, so the count on the next statement already sees the row.
    db << "insert into t values (?);" << 5;
    int64_t count = 0;
    db << "select count(*) from t;" >> count;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(db.last_insert_rowid(), 1);
}

TEST_F(Binding, ErrorsCarryCodeAndSql) {
    try {
        db << "insert into missing values (1);";
        FAIL();
    } catch (const sqlite::sqlite_exception& e) {
        EXPECT_EQ(e.get_code(), SQLITE_ERROR);
        EXPECT_EQ(e.get_sql(), "insert into missing values (1);");
        EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos);
    }
    // Since k is an integer primary key, SQLite fills it in by itself, and the NULL bound to v is
    // the one thing that can break a constraint.
    db << "create table u (k integer primary key, v not null);";
    EXPECT_THROW(db << "insert into u (v) values (?);" << nullptr, sqlite::errors::constraint);
    EXPECT_THROW(db << "select 1; select 2;", sqlite::errors::more_statements);
}

TEST_F(Binding, KeptStatementsComeBackResetAndUnbound) {
    sqlite::statement_cache* kept = db.statements();
    ASSERT_NE(kept, nullptr);
    db << "insert into t values (?);" << 7;
    // At this point the cache already holds the parameterized insert. Four new texts follow before
    // the next size check: the insert of 8, the ordered select and the two counts. The repeated
    // select and the repeated insert add nothing, hence before + 4.
    const size_t before = kept->size();

    // A statement left after its first row, and one whose row callback threw:
    // both end their read, so a second connection can write and check-point.
    db << "insert into t values (8);";
    db << "select v from t order by v;" >> [](int64_t) {};
    try {
        // The exception leaves on the row with 7 while the row with 8 is still unread, so the
        // statement has to be reset on the way out.
        db << "select v from t order by v;" >> [](int64_t) { throw std::runtime_error("stop"); };
    } catch (const std::runtime_error&) {
    }
    {
        sqlite::database other(tempPath("binding.db"));
        other << "insert into t values (9);";
    }
    // The same text reuses its statement; an unbound parameter reads as NULL again.
    db << "insert into t values (?);";
    // The rows are now 7, 8, 9 and one NULL. A 7 still bound from the first use of the insert
    // would give no NULL at all, so the counts 1 and 4 show that the bindings were cleared.
    int64_t nulls = -1, rows = -1;
    db << "select count(*) from t where v is null;" >> nulls;
    db << "select count(*) from t;" >> rows;
    EXPECT_EQ(nulls, 1);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(kept->size(), before + 4);

    // A nested use of the same text gets a statement of its own.
    std::vector<int64_t> pairs;
    // The outer query visits 7, 8 and 9, and the inner one walks the same three rows each time, so
    // each value matches once. Sharing one statement would disturb the outer walk.
    db << "select v from t where v is not null order by v;" >> [&](int64_t outer) {
        db << "select v from t where v is not null order by v;" >> [&](int64_t inner) {
            if (inner == outer) pairs.push_back(inner);
        };
    };
    EXPECT_EQ(pairs, (std::vector<int64_t>{7, 8, 9}));

    // Several statements in one text are refused every time and never kept.
    const size_t kept_now = kept->size();
    EXPECT_THROW(db << "select 1; select 2;", sqlite::errors::more_statements);
    EXPECT_THROW(db << "select 1; select 2;", sqlite::errors::more_statements);
    EXPECT_EQ(kept->size(), kept_now);

    // The + binds tighter than <<, so the full text is built before it reaches db. The 200 texts
    // are all different, which pushes the cache to its limit and shows that it stops growing
    // there.
    for (int i = 0; i < 200; ++i) db << "select " + std::to_string(i) + ";";
    EXPECT_EQ(kept->size(), sqlite::statement_cache::kCapacity);
}

TEST(Open, PlainDatabaseFromAUtf16PathStoresUtf16) {
    std::u16string path;
    // Widening char by char is correct for ASCII paths only, so HOME must not contain other
    // characters here.
    for (char c : tempPath("plain.db")) path += static_cast<char16_t>(c);
    sqlite::database db(path);
    db << "create table t (v);";
    std::string encoding;
    db << "pragma encoding;" >> encoding;
    // rfind with position 0 is a prefix test. It accepts either byte order, as SQLite reports
    // UTF-16le or UTF-16be.
    EXPECT_EQ(encoding.rfind("UTF-16", 0), 0u) << encoding;
}

TEST(Utf16, ConvertsToUtf8AndRefusesUnpairedSurrogates) {
    // The code points sit on the edges of the UTF-8 lengths: U+07FF is the last with two bytes,
    // U+0800 the first and U+FFFF the last with three, U+10000 the first and U+10FFFF the last
    // with four.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"", ""},
        {u"plain.db", "plain.db"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {u"\u00e9\u07ff", "\xc3\xa9\xdf\xbf"},
        {u"\u0800\u4e2d\uffff", "\xe0\xa0\x80\xe4\xb8\xad\xef\xbf\xbf"},
        {u"\U00010000\U0001F600\U0010FFFF", "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
    };
    for (const auto& [utf16, utf8] : cases) EXPECT_EQ(sqlite::utf16_to_utf8(utf16), utf8) << utf8;

    // These are a high surrogate alone, a low one alone, a high one at the end of the text, a pair
    // in the wrong order and a pair split by a letter.
    const std::u16string unpaired[] = {
        {char16_t(0xD800)},
        {char16_t(0xDC00)},
        {u'a', char16_t(0xD83D)},
        {char16_t(0xDE00), char16_t(0xD83D)},
        {char16_t(0xD83D), u'a', char16_t(0xDE00)},
    };
    for (const auto& text : unpaired) {
        try {
            sqlite::utf16_to_utf8(text);
            ADD_FAILURE() << "accepted " << text.size() << " units";
        } catch (const sqlite::errors::invalid_utf16& e) {
            EXPECT_EQ(e.get_code(), SQLITE_MISUSE);
            EXPECT_STREQ(e.what(), "invalid UTF-16 in path");
        }
    }
}

TEST(Open, KeyedDatabaseIsEncryptedAndNeedsItsKey) {
    const std::string path = tempPath("keyed.db");
    const std::string key(32, '\x07');
    {
        sqlite::sqlcipher_database db(path, {{}, key});
        // The block closes the connection at its end, so the later opens read what is on disk.
        db << "create table t (v);";
        db << "insert into t values (?);" << std::string("secret");
        std::string encoding;
        db << "pragma encoding;" >> encoding;
        EXPECT_EQ(encoding, "UTF-8");
    }
    EXPECT_NE(fileHead(path, 15), "SQLite format 3");
    // An absent or short file would also differ from the plain SQLite header, so the size check is
    // what gives the comparison above its meaning.
    EXPECT_EQ(fileHead(path, 15).size(), 15u);
    {
        sqlite::sqlcipher_database db(path, {{}, key});
        std::string v;
        db << "select v from t;" >> v;
        EXPECT_EQ(v, "secret");
    }
    {
        // Opening with a wrong key succeeds. The error comes with the first statement that has to
        // read the file, which is why the constructor stands outside EXPECT_THROW.
        sqlite::sqlcipher_database wrong(path, {{}, std::string(32, '\x08')});
        int64_t n = 0;
        EXPECT_THROW(wrong << "select count(*) from sqlite_master;" >> n, sqlite::errors::notadb);
    }
    {
        sqlite::database plain(path);
        int64_t n = 0;
        EXPECT_THROW(plain << "select count(*) from sqlite_master;" >> n, sqlite::sqlite_exception);
    }
}

TEST(Open, MissingFolderFailsWithCantOpen) {
    EXPECT_THROW(sqlite::database(tempPath("no/such/folder/x.db")), sqlite::errors::cantopen);
}

TEST(Features, Fts5AndPragmaTableInfoAreAvailable) {
    sqlite::database db(tempPath("features.db"));
    db << "create virtual table f using fts5(body);";
    db << "insert into f values (?);" << std::string("hello world");
    int64_t hits = 0;
    db << "select count(*) from f where f match 'world';" >> hits;
    EXPECT_EQ(hits, 1);
    db << "create table h (id integer, secert integer);";
    int64_t columns = 0;
    db << "select count(name) from pragma_table_info(?) where lower(name) = ?;"
       << "h"
       << "secert" >>
        columns;
    EXPECT_EQ(columns, 1);
}

}  // namespace
