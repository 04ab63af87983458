// A clip database and work list as the earlier schema left them: the store
// opens them, gains its indices, searches at once, and the start of the work
// list makes the full-text table anew with its prefix index, losing nothing.
#include <gtest/gtest.h>

#include "base/data_paths.h"
#include "core/app_info.h"
#include "keys/e2ee_manager.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/index_test_support.h"
#include "store/search_wrapper.h"

namespace {

using clip::Searchwrapper;
using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::contents;
using norvane::test::drained;
using norvane::test::listed;
using norvane::test::makeClip;
using norvane::test::scalar;
using norvane::test::stdoutOf;

// The schema statements of the earlier store.
const char* const kEarlierSchema[] = {
    "CREATE TABLE IF NOT EXISTS history (content TEXT NOT NULL, timestamp INTEGER NOT NULL DEFAULT 0, device_name "
    "TEXT, file_hash TEXT NOT NULL, type TEXT, history_id TEXT DEFAULT NULL, file_id INTEGER NOT NULL DEFAULT 0 "
    ",file_ready INTEGER NOT NULL DEFAULT 0,file_name TEXT, change_timestamp INTEGER NOT NULL DEFAULT 0, "
    "local_file_ok INTEGER NOT NULL DEFAULT 0, file_size INTEGER NOT NULL DEFAULT 0, secert INTEGER NOT NULL "
    "DEFAULT 0, category TEXT NOT NULL DEFAULT 'history', favourite INTEGER NOT NULL DEFAULT 0, key_hash TEXT "
    "DEFAULT NULL );",
    "CREATE UNIQUE INDEX IF NOT EXISTS history_file_hash_category ON history(file_hash, category);",
    "CREATE TABLE IF NOT EXISTS search (id INTEGER PRIMARY KEY, hash TEXT NOT NULL UNIQUE, txt TEXT);",
    "CREATE VIRTUAL TABLE IF NOT EXISTS search_fts USING fts5(hash, txt, content='search', content_rowid='id', "
    "tokenize = 'simple');",
    "CREATE TRIGGER IF NOT EXISTS search_insert AFTER INSERT ON search BEGIN INSERT INTO search_fts (rowid, hash, "
    "txt) VALUES (new.id, new.hash, new.txt); END;",
    "CREATE TRIGGER IF NOT EXISTS search_update AFTER UPDATE ON search BEGIN INSERT INTO search_fts (search_fts, "
    "rowid, hash, txt) VALUES ('delete', old.id, old.hash, old.txt); INSERT INTO search_fts (rowid, hash, txt) "
    "VALUES (new.id, new.hash, new.txt); END;",
    "CREATE TRIGGER IF NOT EXISTS search_del AFTER DELETE ON search BEGIN INSERT INTO search_fts (search_fts, "
    "rowid, hash, txt) VALUES ('delete', old.id, old.hash, old.txt); END;",
    "CREATE TABLE IF NOT EXISTS sync (ts TIMESTAMP NOT NULL DEFAULT (strftime('%s', 'now')), hash TEXT DEFAULT "
    "NULL, type TEXT NOT NULL, user_data BLOB DEFAULT NULL, UNIQUE(hash, type));",
    "create table if not exists search_version(pinyin TEXT);",
};

// Runs its preparation before the test body, because both steps there affect what the body can do:
// open tables that use the tokenizer "simple", and compare captured output with an empty string.
class StoreUpgrade : public ::testing::Test {
protected:
    void SetUp() override {
        // The extension reaches connections opened after this call. The test's own connection to
        // clip.db needs it too, since the earlier schema creates search_fts with the tokenizer
        // "simple".
        registerSimpleExtension();
        // Made before any output is captured: the key manager's first creation
        // prints when the crypto library was already initialised.
        stdoutOf([] { E2EEManager::instance(); });
    }

    // Joins four columns of a history row into one string, so two snapshots compare with a plain
    // ==. The four are NOT NULL in the schema; a NULL in one would turn the whole string into
    // NULL. Sorting by content keeps the result independent of the physical row order.
    static std::vector<std::string> snapshot() {
        return column("select content || '|' || timestamp || '|' || favourite || '|' || local_file_ok from history "
                      "order by content;");
    }
};

// Goes through four stages whose order matters: write the earlier files and close them, open the
// store, start the index manager and wait for it, then compare with what was seen before the
// start.
TEST_F(StoreUpgrade, AnEarlierStoreOpensUpgradesAndIsSearchable) {
    // The timestamps rise down the list, and the searches below expect the newest clip first: 200
    // comes before 100 for "nihao".
    const std::vector<std::pair<std::string, int64_t>> clips = {
        {"你好，世界", 100}, {"say nihao in 2024", 200}, {"北京 weather report", 300}, {"plain english", 400}};
    // This clip goes into history and the work list but not into search, so the first "nihao"
    // search must miss it and the one after the start must find it.
    const clipobj listedClip = makeClip("listed 你好 but not yet indexed", 500);
    {
        // Both connections live in this block, so they are closed before the store opens the same
        // files.
        sqlite::sqlcipher_config config;
        // The key has to be the one the store derives for itself, because a database written under
        // another key could not be read.
        config.key = E2EEManager::digest(AppInfo::deviceId());
        sqlite::sqlcipher_database earlier(dataPath("clip.db").string(), config);
        // WAL mode is recorded in the file, so it outlasts this connection.
        earlier << "pragma journal_mode = WAL;";
        // The array's order counts: the history table comes before its index, and the search
        // tables before the triggers on them.
        for (const char* statement : kEarlierSchema) earlier << statement;
        // The pinyin version is already the current one, so what this row lacks is the fts column
        // that is checked after the start.
        earlier << "insert into search_version(pinyin) values(?);" << Searchwrapper::pinyinVersion();
        for (const auto& [text, ts] : clips) {
            const clipobj clip = makeClip(text, ts);
            earlier << "insert into history (content, timestamp, file_hash, type, local_file_ok) values (?, ?, ?, "
                       "'text_txt', 1);"
                    << clip.content << clip.timestamp << clip.file_hash;
            // No insert into search_fts is needed: the trigger search_insert adds the index entry
            // for the new row.
            earlier << "insert into search (hash, txt) values (?, ?);" << clip.file_hash << clip.content;
        }
        earlier << "insert into history (content, timestamp, file_hash, type, local_file_ok) values (?, ?, ?, "
                   "'text_txt', 1);"
                << listedClip.content << listedClip.timestamp << listedClip.file_hash;
        // An unrelated sync row, there to show that the upgrade and the rebuild leave that table
        // alone.
        earlier << "insert into sync (hash, type) values (?, 'favourite::changed');" << listedClip.file_hash;

        // The work list is a separate database, opened without a key.
        sqlite::database list(databasePath("index.db").string());
        list << "create table if not exists queue(hash TEXT UNIQUE, TS INT default 0);";
        list << "insert into queue(hash, TS) values(?, 1);" << listedClip.file_hash;
    }
    clipobj withData = listedClip;
    ASSERT_TRUE(clipfile::save(listedClip.content, withData));

    // The first use of the store in this test, captured so that a message printed while opening or
    // upgrading fails the next check.
    const std::string opened = stdoutOf([] { clipDatabase(); });
    EXPECT_EQ(opened, "");
    // Four indexed clips and the listed one make five. These rows are compared again after the
    // full-text table is rebuilt.
    const std::vector<std::string> rows = snapshot();
    EXPECT_EQ(rows.size(), 5u);
    // The name filter drops the indices SQLite makes by itself for UNIQUE constraints, as on
    // search.hash. Of the four names left, the first comes from the earlier schema and the other
    // three from opening the store.
    EXPECT_EQ(column("select name from sqlite_master where type = 'index' and name not like 'sqlite_%' order by name;"),
              (std::vector<std::string>{"history_file_hash_category", "history_hash_state", "history_timestamp",
                                        "search_id_hash"}));
    // Searchable at once, through the earlier full-text table.
    EXPECT_EQ(contents(Searchwrapper::searchLine("nihao", 0, false)),
              (std::vector<std::string>{"say nihao in 2024", "你好，世界"}));
    // The letters are the initials of the two syllables of 北京, which one clip contains.
    EXPECT_EQ(Searchwrapper::count("bj", false), 1);

    const std::string started = stdoutOf([] {
        clip::IndexManager::instance().start();
        // An ASSERT inside the lambda leaves the lambda, not the test, so the checks below still
        // run after a failure here.
        ASSERT_TRUE(drained());
    });
    EXPECT_EQ(started, "");
    // The earlier definition had no prefix option, so finding it in the stored statement shows
    // that the table was made again.
    EXPECT_NE(column("select sql from sqlite_master where name = 'search_fts';")[0].find("prefix = '1'"),
              std::string::npos);
    // Comparing with a one-element vector also rules out a second version row left beside the new
    // one.
    EXPECT_EQ(column("select pinyin || '|' || fts from search_version;"),
              (std::vector<std::string>{Searchwrapper::pinyinVersion() + "|" + Searchwrapper::fullTextDefinition()}));
    EXPECT_TRUE(listed().empty());

    // Nothing stored is lost, and the listed clip was indexed after the upgrade.
    EXPECT_EQ(snapshot(), rows);
    // Four rows came from the earlier store, and the fifth is the listed clip.
    EXPECT_EQ(scalar("select count(*) from search;"), 5);
    EXPECT_EQ(scalar("select count(*) from sync;"), 1);
    EXPECT_EQ(contents(Searchwrapper::searchLine("nihao", 0, false)),
              (std::vector<std::string>{"listed 你好 but not yet indexed", "say nihao in 2024", "你好，世界"}));
    // Three clips contain 你 or "nihao", which a search for n reaches; "plain english" and the
    // weather clip have no word or reading starting with n.
    EXPECT_EQ(Searchwrapper::count("n", false), 3);
    EXPECT_EQ(Searchwrapper::count("bj", false), 1);
    EXPECT_EQ(Searchwrapper::count("2024", false), 1);
    EXPECT_EQ(stdoutOf([] {
                  clipDatabase().exec([](sqlite::database& d) {
                      // This insert is an FTS5 command and adds no row. The check passes when
                      // running it prints nothing.
                      d << "insert into search_fts(search_fts) values('integrity-check');";
                  });
              }),
              "");

    // A second start keeps the table as it is.
    EXPECT_FALSE(Searchwrapper::ensureIndexVersion(Searchwrapper::pinyinVersion()));
}

}  // namespace
