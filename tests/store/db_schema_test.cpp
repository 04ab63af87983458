// Opening the clip database: key, schema, start-up clean-up, the delete
// trigger, the legacy migration and the handling of unreadable files.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "keys/e2ee_manager.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/failing_reads.h"

namespace {

namespace fs = std::filesystem;
using norvane::test::countOf;
using norvane::test::fileBytes;
using norvane::test::makeClip;
using norvane::test::namesStartingWith;
using norvane::test::stdoutOf;
using norvane::test::writeBytes;

// A row with this hash is gone from the history after a start, whether it was stored there before
// or came in a legacy file; three tests below plant one.
const std::string kEmptyHash = "d41d8cd98f00b204e9800998ecf8427e";

// Holds one store at a time. The helpers send their SQL through the store's own exec, so a test
// sees its connection, temp objects included, and not a second view of the file.
class ClipDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        // search_fts is declared with the tokenizer 'simple' and searched with simple_query,
        // neither of which is built into SQLite, so this comes before any database is opened.
        registerSimpleExtension();
        // Made before any output is captured: the key manager's first creation
        // prints when the crypto library was already initialised.
        stdoutOf([] { E2EEManager::instance(); });
    }

    // One start of the clip database; the returned text is what it printed.
    std::string start(dbfetcher::checking when = dbfetcher::checking::at_open) {
        // The old store has to go first: assigning over it would build the new one while the old
        // one still had the file open.
        fetcher.reset();
        return stdoutOf([&] { fetcher = std::make_unique<dbfetcher>(when); });
    }

    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> rows;
        fetcher->exec([&](sqlite::database& d) {
            // A null comes back as "<null>", so that it cannot be mistaken for an empty string.
            d << sql >> [&](std::optional<std::string> v) { rows.push_back(v ? *v : "<null>"); };
        });
        return rows;
    }
    int64_t scalar(const std::string& sql) {
        // Stays -1 when the query never delivers a value; the test of a database that cannot be
        // opened relies on this.
        int64_t value = -1;
        fetcher->exec([&](sqlite::database& d) { d << sql >> value; });
        return value;
    }
    void run(const std::string& sql) {
        fetcher->exec([&](sqlite::database& d) { d << sql; });
    }

    // The history rows as "content|category|favourite".
    std::vector<std::string> rows() {
        // Sorted by content, so the expected lists do not depend on insertion order. In SQL, ||
        // with a null gives null, so a row with any of the three missing shows up as "<null>".
        return column("select content || '|' || category || '|' || favourite from history order by content;");
    }

    std::unique_ptr<dbfetcher> fetcher;
};

// Works the key out again from the device id, apart from the store, so a change in how the store
// derives it makes the direct opening below fail.
std::string clipKey() { return E2EEManager::digest(AppInfo::deviceId()); }

TEST_F(ClipDatabase, FirstStartCreatesAnEncryptedDatabaseWithTheWholeSchema) {
    const std::string out = start();
    EXPECT_EQ(out, "");
    EXPECT_TRUE(fetcher->open_error().empty());
    const fs::path file = dataPath("clip.db");
    ASSERT_TRUE(fileExists(file));
    // A plain SQLite file begins with these 16 bytes. The length is given because the last one is
    // a NUL: without it the string would have 15 characters, never equal the 16 read, and the
    // check would pass on a plain file too.
    EXPECT_NE(fileBytes(file).substr(0, 16), std::string("SQLite format 3\0", 16));

    // Leaves out SQLite's own objects and the shadow tables of the full-text index. The "_" before
    // "%" matches exactly one character, so "search_fts" itself, with nothing after it, stays in
    // the list.
    EXPECT_EQ(column("select type || ':' || name from sqlite_master where name not like 'sqlite_%' and name not "
                     "like 'search_fts_%' order by name;"),
              (std::vector<std::string>{"table:history", "index:history_file_hash_category", "index:history_hash_state",
                                        "index:history_timestamp", "table:search", "trigger:search_del",
                                        "table:search_fts", "index:search_id_hash", "trigger:search_insert",
                                        "trigger:search_update", "table:sync"}));
    // A temp trigger belongs to the connection and is not stored in the file, so it is missing
    // from the list above and each start has to create it again.
    EXPECT_EQ(column("select type || ':' || name from sqlite_temp_master;"),
              (std::vector<std::string>{"trigger:history_delete"}));
    EXPECT_EQ(column("select name from pragma_table_info('history') order by cid;"),
              (std::vector<std::string>{"content", "timestamp", "device_name", "file_hash", "type", "history_id",
                                        "file_id", "file_ready", "file_name", "change_timestamp", "local_file_ok",
                                        "file_size", "secert", "category", "favourite", "key_hash"}));
    // The tokenizer and the prefix setting are checked in the stored create statement, since a
    // list of columns would not show them.
    const std::string fts = column("select sql from sqlite_master where name = 'search_fts';")[0];
    EXPECT_NE(fts.find("tokenize = 'simple'"), std::string::npos) << fts;
    EXPECT_NE(fts.find("prefix = '1'"), std::string::npos) << fts;

    // The key is the BLAKE2b-256 of the device id; the file opens with it and nothing else.
    fetcher.reset();
    sqlite::sqlcipher_config config;
    // Only the key is set, so this also fails if the store begins to use cipher settings other
    // than the defaults.
    config.key = clipKey();
    sqlite::sqlcipher_database direct(file.string(), config);
    int64_t tables = 0;
    // SQLCipher does not test a key when it is set; the first read of a page does. This query is
    // therefore what proves the key right.
    direct << "select count(*) from sqlite_master where name = 'history';" >> tables;
    EXPECT_EQ(tables, 1);
    EXPECT_EQ(clipKey().size(), 32u);
}

TEST_F(ClipDatabase, LaterStartCleansUpAndRecreatesTheTrigger) {
    start();
    // Two rows that differ in their hash: the second start must drop the first and keep the other.
    // Neither sets category or favourite, so "kept|history|0" shows the column defaults as well.
    run("insert into history (content, file_hash) values ('empty data', '" + kEmptyHash + "');");
    run("insert into history (content, file_hash) values ('kept', '" + md5Hex("kept") + "');");

    const std::string out = start();
    EXPECT_EQ(out, "");
    EXPECT_EQ(rows(), (std::vector<std::string>{"kept|history|0"}));
    EXPECT_EQ(column("select name from sqlite_temp_master;"), (std::vector<std::string>{"history_delete"}));
}

// The limit is strict: 25 of 100 is exactly a quarter and is left alone, 26 is not. In small files
// 1 of 4 is still a quarter, while 2 of 7 is about 29 percent. An empty file, 0 of 0, must give
// false and not divide by zero.
TEST(ClipDatabaseCompaction, WorthItWhenFreePagesAreMoreThanAQuarter) {
    struct Case {
        int64_t free, pages;
        bool worth;
    };
    for (const Case& c : {Case{0, 0, false}, Case{0, 100, false}, Case{25, 100, false}, Case{26, 100, true},
                          Case{1, 4, false}, Case{2, 7, true}, Case{90, 100, true}})
        EXPECT_EQ(dbfetcher::worth_compacting(c.free, c.pages), c.worth) << c.free << " of " << c.pages;
}

// A start on a file of `keptRows` rows after `droppedRows` were deleted.
class Compaction : public ClipDatabase {
protected:
    // Leaves a file with a known share of free pages. fill(100, 400) writes 500 rows and deletes
    // 400, so about four fifths of the filler is free; fill(400, 100) frees about one fifth, which
    // is below the limit.
    void fill(int keptRows, int droppedRows) {
        start();
        run("create table filler (v);");
        // Random blobs of equal size, so the share of rows deleted is roughly the share of filler
        // pages freed.
        run("insert into filler select randomblob(1000) from (with recursive n(i) as (select 1 union all select "
            "i + 1 from n where i < " +
            std::to_string(keptRows + droppedRows) + ") select i from n);");
        // Deletes one unbroken run of rowids at the end, which empties whole pages. Deletes
        // scattered over the table would leave pages half full, and those do not count as free.
        run("delete from filler where rowid > " + std::to_string(keptRows) + ";");
        // An ASSERT in a helper ends only the helper, not the test, so both callers go on to
        // assert worth() themselves.
        ASSERT_GT(scalar("pragma freelist_count;"), 0);
    }
    bool worth() { return dbfetcher::worth_compacting(scalar("pragma freelist_count;"), scalar("pragma page_count;")); }
};

TEST_F(Compaction, AFileMoreThanAQuarterFreeIsCompactedOnceTheStoreIsIdle) {
    fill(100, 400);
    ASSERT_TRUE(worth());
    const int64_t pages = scalar("pragma page_count;");
    // Set before the start that uses it. The 200 ms leave time to see below that the opening
    // itself did not compact the file.
    dbfetcher::set_compact_quiet(std::chrono::milliseconds(200));

    start();
    EXPECT_TRUE(fetcher->compaction_due());
    EXPECT_EQ(scalar("pragma page_count;"), pages) << "compacted while opening";
    // Polls up to a deadline, so a compaction that never runs fails the test and does not hang it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fetcher->compaction_due() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(fetcher->compaction_due());
    EXPECT_EQ(scalar("pragma freelist_count;"), 0);
    // About four fifths of the filler was free, so the compacted file must have lost well over
    // half its pages; the row count after it shows that nothing kept was lost.
    EXPECT_LT(scalar("pragma page_count;"), pages / 2);
    EXPECT_EQ(scalar("select count(*) from filler;"), 100);
}

TEST_F(Compaction, AFileWithAQuarterFreeOrLessIsLeftAsItIs) {
    fill(400, 100);
    ASSERT_FALSE(worth());
    const int64_t free = scalar("pragma freelist_count;");
    // With no quiet time to wait for, a compaction wrongly taken as due would have no reason to
    // hold back, which gives the unchanged free page count below more weight.
    dbfetcher::set_compact_quiet(std::chrono::milliseconds(0));

    start();
    EXPECT_FALSE(fetcher->compaction_due());
    EXPECT_EQ(scalar("pragma freelist_count;"), free);
}

// Search and sync hold one row per hash while history can hold several, so the trigger may clear
// them only when no history row with that hash is left. Deleting the favourite leaves the other
// row, and both entries must survive it.
TEST_F(ClipDatabase, DeleteTriggerRemovesSearchAndSyncRowsWithTheLastRowOfAHash) {
    start();
    const std::string h = md5Hex("a");
    run("insert into history (content, file_hash, category) values ('a', '" + h + "', 'history');");
    run("insert into history (content, file_hash, category) values ('a', '" + h + "', 'favourite');");
    run("insert into search (hash, txt) values ('" + h + "', 'a');");
    run("insert into sync (hash, type) values ('" + h + "', 'favourite::changed');");

    run("delete from history where category = 'favourite';");
    EXPECT_EQ(scalar("select count(*) from search;"), 1);
    EXPECT_EQ(scalar("select count(*) from sync;"), 1);

    // SQLite's shortcut of emptying a table without visiting its rows is not taken when the table
    // has a delete trigger, so the trigger still runs here.
    run("delete from history;");
    EXPECT_EQ(scalar("select count(*) from search;"), 0);
    EXPECT_EQ(scalar("select count(*) from sync;"), 0);
    // The test never touches search_fts itself; this shows that the full-text index follows the
    // rows of search.
    EXPECT_EQ(scalar("select count(*) from search_fts where search_fts match 'a';"), 0);
}

TEST_F(ClipDatabase, WrongKeyOrCorruptDatabaseIsMovedAsideAndHistoryStartsEmpty) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    // Two ways a file can be unreadable: a sound database under another key, and bytes that are no
    // database at all.
    const Case cases[] = {
        {"another key",
         [](const fs::path& p) {
             sqlite::sqlcipher_config config;
             config.key = std::string(32, 'w');
             // The connection closes when the lambda returns, so the file is complete before its
             // bytes are taken as the reference.
             sqlite::sqlcipher_database d(p.string(), config);
             d << "create table history (content);";
             d << "insert into history values ('secret');";
         }},
        {"damaged", [](const fs::path& p) { writeBytes(p, std::string(3000, '\x13')); }},
    };
    // A check left for later tests the key at once all the same.
    for (const auto when : {dbfetcher::checking::at_open, dbfetcher::checking::later}) {
        // Four rounds share one data folder, so each starts by closing the store and removing the
        // database and the copies moved aside earlier. Otherwise the count of exactly one moved
        // file would fail from the second round on.
        for (const Case& c : cases) {
            fetcher.reset();
            const fs::path file = dataPath("clip.db");
            removePath(file, false);
            for (const auto& name : namesStartingWith(dataFolderPath(), "clip.db.broken-"))
                removePath(dataFolderPath() / name, false);
            c.make(file);
            const std::string before = fileBytes(file);

            const std::string out = start(when);
            EXPECT_NE(out.find("!! db error !! -> "), std::string::npos) << c.what;
            // Passed, not replaced: the bad file was already exchanged while opening, so the check
            // looks at the new, empty one.
            EXPECT_EQ(fetcher->wait_for_check(std::chrono::seconds(60)), dbfetcher::check_outcome::passed) << c.what;
            EXPECT_TRUE(fetcher->open_error().empty()) << c.what;
            EXPECT_EQ(scalar("select count(*) from history;"), 0) << c.what;
            const auto moved = namesStartingWith(dataFolderPath(), "clip.db.broken-");
            ASSERT_EQ(moved.size(), 1u) << c.what;
            // The moved file must equal the original byte for byte, so that a user who finds the
            // right key can still open it.
            EXPECT_EQ(fileBytes(dataFolderPath() / moved[0]), before) << c.what;
        }
    }
}

// The integrity check left for later, held by the test seam: the searches
// read meanwhile, the writes wait for it and run once it has decided.
class CheckLater : public ClipDatabase {
protected:
    // The order matters. A check still held would keep the store from closing until the hook's 60
    // seconds were over, so it is released first. The hook is cleared last, when no store is left
    // that could be calling it.
    void TearDown() override {
        release();
        fetcher.reset();
        dbfetcher::set_before_check(nullptr);
    }

    // Starts the store with its check held on its queue; returns once the
    // check has been reached.
    void startHeld() {
        fetcher.reset();
        held = std::make_shared<Hold>();
        // The hook takes its own copy of the shared pointer, so the Hold lives as long as a check
        // may be waiting on it, whatever happens to the fixture's pointer.
        dbfetcher::set_before_check([hold = held] {
            std::unique_lock<std::mutex> lock(hold->mutex);
            hold->reached = true;
            hold->changed.notify_all();
            // The limit lets the check go on by itself when a failing test never releases it.
            hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->released; });
        });
        // This returns although the check is held, so the constructor must not wait for the check
        // when it is left for later.
        start(dbfetcher::checking::later);
        std::unique_lock<std::mutex> lock(held->mutex);
        // The predicate covers a check that got there before this wait began: its notification is
        // past, but the flag is set.
        ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(60), [&] { return held->reached; }));
    }
    // Can be called more than once, and before any startHeld: tests release by hand and TearDown
    // does it again.
    void release() {
        if (!held) return;
        {
            // The flag changes under the mutex, so the change cannot fall between the hook's look
            // at the flag and its going to sleep, which would lose the wake-up.
            std::lock_guard<std::mutex> lock(held->mutex);
            held->released = true;
        }
        held->changed.notify_all();
    }

    // Goes through read and not exec. While the check is held, exec waits behind it, so scalar()
    // would block the test.
    int64_t readScalar(const std::string& sql) {
        int64_t value = -1;
        fetcher->read([&](sqlite::database& d) { d << sql >> value; });
        return value;
    }
    // A write from another thread, as capture makes it.
    std::future<void> writeMeanwhile(const std::string& content) {
        // A future from std::async waits for its thread when it is destroyed. A test that ends
        // early with the check held therefore blocks there until the hook's limit runs out, before
        // TearDown is reached.
        return std::async(std::launch::async, [this, content] {
            fetcher->exec([&](sqlite::database& d) {
                d << "insert into history (content, file_hash) values (?, ?);" << content << md5Hex(content);
            });
        });
    }

    // Shared by the test's thread and the thread that runs the check, with both flags guarded by
    // the mutex. "reached" tells the test that the check has begun, "released" tells the check to
    // go on. One condition variable serves both directions, hence the predicates on each wait.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
        bool released = false;
    };
    std::shared_ptr<Hold> held;
};

TEST_F(CheckLater, SearchesAreAnsweredWhileTheCheckRunsAndAWriteWaitsUntilItPasses) {
    start();
    run("insert into history (content, file_hash) values ('kept clip', '" + md5Hex("kept clip") + "');");
    run("insert into search (hash, txt) values ('" + md5Hex("kept clip") + "', 'kept clip');");

    startHeld();
    EXPECT_EQ(readScalar("select count(*) from search_fts where txt match simple_query('kept');"), 1);
    // A wait of zero only asks for the present state.
    EXPECT_EQ(fetcher->wait_for_check(std::chrono::milliseconds(0)), dbfetcher::check_outcome::pending);
    auto write = writeMeanwhile("copied meanwhile");
    // The timeout shows the write has not finished; the count after it, still 1, shows that
    // nothing of it is visible to readers either.
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(readScalar("select count(*) from history;"), 1);

    release();
    EXPECT_EQ(write.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(fetcher->wait_for_check(std::chrono::seconds(60)), dbfetcher::check_outcome::passed);
    EXPECT_EQ(readScalar("select count(*) from history;"), 2);
}

// The start-up clean-up is a write too: it runs once the check has passed.
TEST_F(CheckLater, TheStartUpCleanUpWaitsForTheCheck) {
    start();
    run("insert into history (content, file_hash) values ('empty data', '" + kEmptyHash + "');");
    startHeld();
    // The row is still there because the clean-up has not run; once the check has passed, the
    // count drops to 0.
    EXPECT_EQ(readScalar("select count(*) from history;"), 1);
    release();
    EXPECT_EQ(fetcher->wait_for_check(std::chrono::seconds(60)), dbfetcher::check_outcome::passed);
    EXPECT_EQ(scalar("select count(*) from history;"), 0);
}

// The descriptors of this process open on `file`.
size_t descriptorsOn(const fs::path& file) {
    size_t n = 0;
    std::error_code ec;
    // Linux lists each open descriptor here as a link to its file. If the folder cannot be read,
    // the loop does not run and the result is 0.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        // A link that cannot be read, such as one for a descriptor closed meanwhile, gives an
        // empty path and is not counted.
        if (fs::read_symlink(entry.path(), linkError) == file) ++n;
    }
    return n;
}

// A file whose first page reads but whose check fails: the reading connection
// is closed and the file moved aside, unchanged, before the write that waited
// runs; that write goes into the empty file that takes its place.
TEST_F(CheckLater, AFileThatFailsTheCheckIsMovedAsideUntouchedAndTheReaderClosed) {
    start();
    fetcher->exec([](sqlite::database& d) {
        // 300 rows of more than 500 bytes make over 150,000 bytes, well above the 20 pages of 4096
        // asserted below.
        for (int i = 0; i < 300; ++i) {
            const std::string content = "clip " + std::to_string(i) + " " + std::string(500, 'x');
            d << "insert into history (content, file_hash) values (?, ?);" << content << md5Hex(content);
        }
    });
    fetcher.reset();
    const fs::path file = dataPath("clip.db");
    std::string bytes = fileBytes(file);
    ASSERT_GT(bytes.size(), 4096u * 20);
    // Changes the 100 bytes from 41060 to 41159, inside the eleventh page. The first page stays
    // whole, so the key test and the opening succeed and only the full check can find the damage.
    // The XOR value is not zero, so every one of these bytes really changes.
    for (size_t at = 4096 * 10 + 100; at < 4096 * 10 + 200; ++at) bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    writeBytes(file, bytes);

    startHeld();
    EXPECT_EQ(readScalar("select count(*) from sqlite_master where name = 'history';"), 1);
    EXPECT_GT(descriptorsOn(file), 1u) << "the writer and the reader";
    auto write = writeMeanwhile("copied meanwhile");
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

    // The capture starts before the release, because the message is printed by the check, which
    // runs on as soon as it is let go.
    const std::string out = stdoutOf([&] {
        release();
        EXPECT_EQ(write.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(fetcher->wait_for_check(std::chrono::seconds(60)), dbfetcher::check_outcome::replaced);
    });
    EXPECT_NE(out.find("failed its check and was moved to"), std::string::npos) << out;
    EXPECT_TRUE(fetcher->open_error().empty());

    const auto moved = namesStartingWith(dataFolderPath(), "clip.db.broken-");
    ASSERT_FALSE(moved.empty());
    const fs::path aside = dataFolderPath() / moved[0];
    EXPECT_EQ(fileBytes(aside), bytes) << "written to after the check failed";
    // A descriptor follows its file through a rename, so a connection left open would be listed
    // under the new name. All moved names are looked at, not just the first.
    for (const std::string& name : moved) EXPECT_EQ(descriptorsOn(dataFolderPath() / name), 0u) << name;
    // The history is empty but for the write that waited.
    EXPECT_EQ(readScalar("select count(*) from history where content = 'copied meanwhile';"), 1);
    EXPECT_EQ(readScalar("select count(*) from history;"), 1);
    // The replacement has the full schema, not just the history table the waiting write needed.
    EXPECT_EQ(readScalar("select count(*) from sqlite_master where name = 'search_fts';"), 1);
}

TEST_F(ClipDatabase, DatabaseThatCannotBeOpenedReportsAnErrorAndQueriesFailQuietly) {
    const fs::path folder = fs::path(std::getenv("HOME")) / "no" / "such";
    ::setenv("HOME", folder.c_str(), 1);  // the data folder cannot be made
    // A failed opening neither throws nor prints; it is reported through open_error, which names
    // the file.
    const std::string out = start();
    EXPECT_EQ(out, "");
    EXPECT_NE(fetcher->open_error().find("clip.db"), std::string::npos) << fetcher->open_error();
    // Even a query that needs no table fails, with one printed error and no exception. The -1 is
    // the initial value in scalar().
    const std::string failed = stdoutOf([&] { EXPECT_EQ(scalar("select 1;"), -1); });
    EXPECT_EQ(countOf(failed, "!! db error !! -> "), 1u);
}

// Legacy "clipboard.db" fixtures, written plain as the earlier generation did.
class LegacyMigration : public ClipDatabase {
protected:
    fs::path legacyFile() { return dataPath("clipboard.db"); }

    void makeLegacy(const std::vector<std::string>& statements) {
        // A plain connection without a key. It closes when the function returns, so the next start
        // finds a finished file.
        sqlite::database d(legacyFile().string());
        for (const auto& sql : statements) d << sql;
    }

    // The empty prefix matches every name, so the tests also notice anything unexpected left in
    // the folder.
    std::vector<std::string> movedLegacy() { return namesStartingWith(tmpPath("", false), ""); }
};

// The oldest form: it has neither secert nor category, so it needs rebuilding before it can be
// copied.
constexpr const char* kLegacyWithoutSecert =
    "create table History (content TEXT NOT NULL, timeStamp REAL NOT NULL DEFAULT 0, deviceName TEXT, file_hash "
    "TEXT NOT NULL, type TEXT, history_id INTEGER NOT NULL DEFAULT 0, file_id INTEGER NOT NULL DEFAULT 0, "
    "file_ready INTEGER NOT NULL DEFAULT 0, file_name TEXT, change_timestamp INTEGER NOT NULL DEFAULT 0, "
    "local_file_ok INTEGER NOT NULL DEFAULT 0, file_size REAL NOT NULL DEFAULT 0);";

// Gives its 12 values by position, so it fits only the 12 columns of kLegacyWithoutSecert. The
// content goes into the SQL as it is and must not contain a quote.
std::string legacyRow(const std::string& content, int64_t ts) {
    return "insert into History values ('" + content + "', " + std::to_string(ts) + ", 'old pc', '" + md5Hex(content) +
           "', 'text_txt', 0, 0, 0, NULL, 0, 1, 5);";
}

TEST_F(LegacyMigration, TableWithoutCategoryIsRebuiltCopiedAndMovedIntoTmp) {
    // A row already in the clip database is not replaced by its legacy copy.
    start();
    // Same content as a legacy row below, but with another time and device, so the result shows
    // which of the two survived: "dup|500|this pc" is the stored one.
    clipobj stored = makeClip("dup", 500);
    stored.device_name = "this pc";
    fetcher->exec([&](sqlite::database& d) {
        d << "insert into history (content, timestamp, device_name, file_hash) values (?, ?, ?, ?);" << stored.content
          << stored.timestamp << stored.device_name << stored.file_hash;
    });
    fetcher.reset();

    makeLegacy({kLegacyWithoutSecert, legacyRow("one", 100), legacyRow("dup", 200),
                "insert into History (content, file_hash) values ('empty', '" + kEmptyHash + "');"});
    const int64_t before = nowSeconds();
    const std::string out = start();

    // The exact text shows the path taken: "column secert not exist!" stands for the rebuild and
    // is absent when the table already has its newer columns.
    EXPECT_EQ(out,
              "old db existed!\nwill upgrade old db to new!\nold history exist!\ncolumn secert not exist!\nhere\n");
    // key_hash goes through ifnull because a single null would turn the whole joined string into
    // null.
    EXPECT_EQ(column("select content || '|' || timestamp || '|' || device_name || '|' || category || '|' || "
                     "favourite || '|' || ifnull(key_hash, 'null') || '|' || secert || '|' || local_file_ok from "
                     "history order by content;"),
              (std::vector<std::string>{"dup|500|this pc|history|0|null|0|0", "one|100|old pc|history|0|null|0|1"}));
    EXPECT_FALSE(fileExists(legacyFile()));
    const auto moved = movedLegacy();
    ASSERT_EQ(moved.size(), 1u);
    // stoll stops at the first character that is no digit, so "1700000000.db" gives 1700000000.
    // Building the name again from that number then proves that nothing else is in it.
    const int64_t stamp = std::stoll(moved[0]);
    EXPECT_GE(stamp, before);
    EXPECT_EQ(moved[0], std::to_string(stamp) + ".db");
}

// The later form, with secert and category, which is copied without a rebuild.
constexpr const char* kLegacyWithCategory =
    "create table History (content TEXT NOT NULL, timeStamp REAL NOT NULL DEFAULT 0, deviceName TEXT, file_hash "
    "TEXT NOT NULL, type TEXT, history_id INTEGER NOT NULL DEFAULT 0, file_id INTEGER NOT NULL DEFAULT 0, "
    "file_ready INTEGER NOT NULL DEFAULT 0, file_name TEXT, change_timestamp INTEGER NOT NULL DEFAULT 0, "
    "local_file_ok INTEGER NOT NULL DEFAULT 0, file_size REAL NOT NULL DEFAULT 0, secert INTEGER NOT NULL DEFAULT "
    "0, category TEXT NOT NULL DEFAULT 'history');";

// Names its columns and leaves the rest to the defaults. The time is the same for every row, so
// for two rows of equal content only the device tells which one won.
std::string categoryRow(const std::string& content, const std::string& device, const std::string& category) {
    return "insert into History (content, timeStamp, deviceName, file_hash, category) values ('" + content +
           "', 100, '" + device + "', '" + md5Hex(content) + "', '" + category + "');";
}

// "both" exists in each category under one hash and must end as a single history row carrying the
// favourite's device. "fav only" has no partner and becomes an ordinary history row.
TEST_F(LegacyMigration, LegacyFavouriteFoldsIntoTheHistoryRow) {
    makeLegacy({kLegacyWithCategory, categoryRow("both", "history pc", "history"),
                categoryRow("both", "favourite pc", "favourite"), categoryRow("fav only", "favourite pc", "favourite"),
                categoryRow("plain", "history pc", "history")});
    const std::string out = start();
    EXPECT_EQ(out, "old db existed!\nwill upgrade old db to new!\nold history exist!\nhere\n");
    EXPECT_EQ(column("select content || '|' || category || '|' || device_name from history order by content;"),
              (std::vector<std::string>{"both|history|favourite pc", "fav only|history|favourite pc",
                                        "plain|history|history pc"}));
    EXPECT_EQ(movedLegacy().size(), 1u);
}

TEST_F(LegacyMigration, FailingCopyLeavesTheLegacyFileInPlaceAndDetached) {
    // A legacy table that has category but lost change_timestamp cannot be copied.
    makeLegacy({"create table History (content TEXT NOT NULL, timeStamp REAL, deviceName TEXT, file_hash TEXT NOT "
                "NULL, type TEXT, history_id INTEGER, file_id INTEGER, file_ready INTEGER, file_name TEXT, "
                "local_file_ok INTEGER, file_size REAL, secert INTEGER, category TEXT NOT NULL DEFAULT 'history');",
                "insert into History (content, file_hash) values ('left', '" + md5Hex("left") + "');"});
    const std::string out = start();
    EXPECT_NE(out.find("!! db error !! -> no such column: change_timestamp"), std::string::npos) << out;
    EXPECT_TRUE(fileExists(legacyFile()));
    EXPECT_TRUE(movedLegacy().empty());
    // An attached legacy file would appear here as a third entry.
    EXPECT_EQ(column("select name from pragma_database_list order by seq;"),
              (std::vector<std::string>{"main", "temp"}));
    EXPECT_EQ(scalar("select count(*) from history;"), 0);

    // The next start tries again.
    EXPECT_NE(start().find("old db existed!"), std::string::npos);
    EXPECT_TRUE(fileExists(legacyFile()));
}

// The rebuild of a legacy table fails after History is dropped (here the
// rename trips over a view on History, as a crash would stop it): the legacy
// table must stay whole, so that no later start takes the file for one without
// history and moves it away uncopied.
TEST_F(LegacyMigration, RebuildFailingHalfwayLeavesTheLegacyTableWhole) {
    makeLegacy({kLegacyWithoutSecert, legacyRow("kept", 100), "create view recent as select content from History;"});
    const std::string first = start();
    // The text of the error proves that the failure came at the rename, when the old table had
    // already been dropped, and not at some earlier step.
    EXPECT_NE(first.find("!! db error !! -> error in view recent: no such table: main.History"), std::string::npos)
        << first;
    const std::string second = start();
    EXPECT_NE(second.find("old history exist!"), std::string::npos) << second;

    EXPECT_TRUE(fileExists(legacyFile()));
    EXPECT_TRUE(movedLegacy().empty());
    fetcher.reset();
    sqlite::database legacy(legacyFile().string());
    std::vector<std::string> tables;
    legacy << "select name from sqlite_master where type = 'table' order by name;" >>
        [&](std::string name) { tables.push_back(name); };
    // History must be the only table: the half-finished copy has to be gone along with the undone
    // drop.
    EXPECT_EQ(tables, (std::vector<std::string>{"History"}));
    std::string content;
    legacy << "select content from History;" >> content;
    EXPECT_EQ(content, "kept");
}

// A legacy file whose schema cannot be read is not taken for one without
// history: it stays where it is through the start (the migration and the
// emptying of "tmp" after it), and migrates at a start that reads it.
TEST_F(LegacyMigration, UnreadableLegacyFileStaysInPlaceUntilItReads) {
    norvane::test::FailingReads::install();
    makeLegacy({kLegacyWithoutSecert, legacyRow("kept", 100)});
    const std::string before = fileBytes(legacyFile());
    // A failed disk read and a lack of memory. Neither says anything about whether the file holds
    // a history table.
    for (const int code : {SQLITE_IOERR_READ, SQLITE_NOMEM}) {
        SCOPED_TRACE(code);
        // The fault is armed only around the start, so the test's own reads of the file afterwards
        // are not affected.
        norvane::test::FailingReads::arm(legacyFile(), code);
        const std::string out = start();
        norvane::test::FailingReads::disarm();
        // Empties "tmp" as the program does after the migration. Had the file been moved there by
        // mistake, it would now be lost and the checks below would fail.
        clipfile::clear_temp();
        EXPECT_NE(out.find("old db could not be read and was left in place\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("here\n"), std::string::npos) << out;
        ASSERT_TRUE(fileExists(legacyFile()));
        EXPECT_EQ(fileBytes(legacyFile()), before);
        EXPECT_TRUE(movedLegacy().empty());
        EXPECT_EQ(scalar("select count(*) from history;"), 0);
    }

    // The same file, now readable, migrates in full: the failed starts left no mark that would
    // make a later one skip it.
    const std::string out = start();
    clipfile::clear_temp();
    EXPECT_NE(out.find("here\n"), std::string::npos) << out;
    EXPECT_EQ(column("select content from history;"), (std::vector<std::string>{"kept"}));
    EXPECT_FALSE(fileExists(legacyFile()));
}

TEST_F(LegacyMigration, LegacyFileWithoutHistoryIsMovedWithoutCopy) {
    makeLegacy({"create table other (v);"});
    const std::string out = start();
    // Only the first two messages appear: without a history table there is neither a rebuild nor a
    // copy, yet the file is still moved so that the next start does not find it again.
    EXPECT_EQ(out, "old db existed!\nwill upgrade old db to new!\n");
    EXPECT_FALSE(fileExists(legacyFile()));
    EXPECT_EQ(movedLegacy().size(), 1u);
    EXPECT_EQ(scalar("select count(*) from history;"), 0);
}

}  // namespace
