// Opening a database file: the integrity test, moving an unreadable file
// aside, the pragmas, the queue, the table and column tests and clip_file_exist.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "store/clip_test_support.h"
#include "store/dbconnection.h"
#include "store/failing_reads.h"
#include "support/program_lock.h"

namespace {

namespace fs = std::filesystem;
using norvane::test::countOf;
using norvane::test::FailingReads;
using norvane::test::fileBytes;
using norvane::test::namesStartingWith;
using norvane::test::stdoutOf;
using norvane::test::writeBytes;

const std::string kKey(32, '\x5a');

fs::path home() { return std::getenv("HOME"); }

std::string textOf(dbconnection& c, const std::string& sql) {
    std::string value;
    c.exec([&](sqlite::database& d) { d << sql >> value; });
    return value;
}

int64_t numberOf(dbconnection& c, const std::string& sql) {
    int64_t value = -1;
    c.exec([&](sqlite::database& d) { d << sql >> value; });
    return value;
}

// A database file holding one table with one row, made by the binding layer.
void makeDatabase(const fs::path& path, const std::string& key) {
    if (key.empty()) {
        sqlite::database d(path.string());
        d << "create table kept (v);";
        d << "insert into kept values ('old');";
    } else {
        sqlite::sqlcipher_config config;
        config.key = key;
        sqlite::sqlcipher_database d(path.string(), config);
        d << "create table kept (v);";
        d << "insert into kept values ('old');";
    }
}

TEST(DbConnection, NewFileIsCreatedAndKeptAsItIs) {
    const fs::path path = home() / "new.db";
    std::string out = stdoutOf([&] {
        dbconnection c(path, "");
        EXPECT_EQ(textOf(c, "pragma journal_mode;"), "wal");
        EXPECT_EQ(numberOf(c, "pragma synchronous;"), 1);  // normal
        EXPECT_EQ(numberOf(c, "pragma temp_store;"), 2);   // memory
        EXPECT_EQ(textOf(c, "pragma encoding;"), "UTF-16le");
        c.close();
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(namesStartingWith(home(), "new.db.broken-").empty());
}

TEST(DbConnection, KeyedFileIsEncryptedAndKeepsUtf8) {
    const fs::path path = home() / "keyed.db";
    {
        dbconnection c(path, kKey);
        EXPECT_EQ(textOf(c, "pragma encoding;"), "UTF-8");
        c.exec([](sqlite::database& d) { d << "create table t (v);"; });
        c.close();
    }
    EXPECT_NE(fileBytes(path).substr(0, 15), "SQLite format 3");
    dbconnection again(path, kKey);
    EXPECT_EQ(numberOf(again, "select count(*) from sqlite_master where name = 't';"), 1);
}

// Each unreadable case: the old file moves aside byte for byte, and an empty
// database of the kind asked for takes its place.
TEST(DbConnection, UnreadableFilesAreMovedAsideNotDeleted) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string openKey;
    };
    const Case cases[] = {
        {"encrypted file opened plain", [](const fs::path& p) { makeDatabase(p, kKey); }, ""},
        {"encrypted file, wrong key", [](const fs::path& p) { makeDatabase(p, std::string(32, 'x')); }, kKey},
        {"plain file opened with a key", [](const fs::path& p) { makeDatabase(p, ""); }, kKey},
        {"not a database", [](const fs::path& p) { writeBytes(p, std::string(8192, '\x07')); }, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path path = home() / ("case" + std::to_string(n++) + ".db");
        c.make(path);
        const std::string before = fileBytes(path);
        const std::string out = stdoutOf([&] {
            dbconnection opened(path, c.openKey);
            EXPECT_EQ(numberOf(opened, "select count(*) from sqlite_master;"), 0) << c.what;
            opened.exec([](sqlite::database& d) { d << "create table fresh (v);"; });
            opened.close();
        });
        EXPECT_EQ(countOf(out, "!! db error !! -> "), 1u) << c.what << out;
        const auto moved = namesStartingWith(home(), path.filename().string() + ".broken-");
        ASSERT_EQ(moved.size(), 1u) << c.what;
        EXPECT_EQ(fileBytes(home() / moved[0]), before) << c.what;
        const bool plainNow = fileBytes(path).substr(0, 15) == "SQLite format 3";
        EXPECT_EQ(plainNow, c.openKey.empty()) << c.what;
    }
}

// A check that cannot run because another process holds the file (as one
// still does just after a crash, while it recovers the log) says nothing
// about the file: it stays where it is.
TEST(DbConnection, FileLockedByAnotherConnectionIsNotMovedAside) {
    const fs::path path = home() / "held.db";
    makeDatabase(path, "");
    const std::string before = fileBytes(path);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "pragma locking_mode = exclusive; begin exclusive;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    stdoutOf([&] { dbconnection opened(path, ""); });
    EXPECT_TRUE(namesStartingWith(home(), "held.db.broken-").empty());
    EXPECT_TRUE(fileBytes(path) == before);
    sqlite3_exec(holder, "rollback;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

// What an error of the test of a file says about it: damage (SQLITE_CORRUPT)
// and a file that is no database under the key (SQLITE_NOTADB) move it aside;
// any other error leaves it in place, untested this time and said so, and
// its rows read once the error has passed. Both the full check and the key
// test of a check left for later.
TEST(DbConnection, OnlyDamageOrAWrongKeyMovesAFileAsideNotAnyError) {
    FailingReads::install();
    const struct {
        const char* name;
        int code;
        bool moved;
        const char* said;
    } cases[] = {
        {"out of memory", SQLITE_NOMEM, false, "could not be checked and was left in place"},
        {"read error", SQLITE_IOERR_READ, false, "could not be checked and was left in place"},
        {"disk full", SQLITE_FULL, false, "could not be checked and was left in place"},
        {"permission", SQLITE_PERM, false, "could not be checked and was left in place"},
        {"locked", SQLITE_BUSY, false, "held by another connection and was not checked"},
        {"damaged", SQLITE_CORRUPT, true, "failed its check and was moved to"},
        {"damaged index", SQLITE_CORRUPT_INDEX, true, "failed its check and was moved to"},
        {"not a database under the key", SQLITE_NOTADB, true, "failed its check and was moved to"},
    };
    int n = 0;
    for (const auto check : {dbconnection::checking::at_open, dbconnection::checking::later}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (check == dbconnection::checking::later ? ", key test" : ", check"));
            const fs::path path = home() / ("errors" + std::to_string(n++) + ".db");
            makeDatabase(path, kKey);
            const std::string before = fileBytes(path);
            FailingReads::arm(path, c.code);
            std::unique_ptr<dbconnection> opened;
            const std::string out = stdoutOf([&] {
                opened = std::make_unique<dbconnection>(path, kKey, dbconnection::access::read_write, "", check);
                FailingReads::disarm();
            });
            EXPECT_EQ(countOf(out, c.said), 1u) << out;
            const auto moved = namesStartingWith(home(), path.filename().string() + ".broken-");
            if (c.moved) {
                ASSERT_EQ(moved.size(), 1u);
                EXPECT_EQ(fileBytes(home() / moved[0]), before);
                EXPECT_EQ(numberOf(*opened, "select count(*) from sqlite_master;"), 0);
            } else {
                EXPECT_TRUE(moved.empty());
                EXPECT_EQ(textOf(*opened, "select v from kept;"), "old") << "the same connection reads on";
            }
            opened->close();
            if (!c.moved) {
                dbconnection again(path, kKey);
                EXPECT_EQ(textOf(again, "select v from kept;"), "old");
            }
        }
    }
}

// A check that answers with rows of findings fails, as does one that answers
// with one finding: the file is moved aside.
TEST(DbConnection, ACheckWithFindingsMovesTheFileAside) {
    const fs::path path = home() / "findings.db";
    {
        sqlite::database d(path.string());
        d << "create table t (a, b);";
        d << "create index ta on t (a);";
        for (int i = 0; i < 50; ++i) d << "insert into t values (?, ?);" << i << -i;
        // The index of a now claims to index b: every row is missing from it.
        d << "pragma writable_schema = on;";
        d << "update sqlite_master set sql = 'CREATE INDEX ta ON t (b)' where name = 'ta';";
    }
    int64_t findings = 0;
    {
        sqlite::database d(path.string());
        d << "pragma integrity_check;" >> [&](std::string) { ++findings; };
    }
    ASSERT_GT(findings, 1);
    const std::string before = fileBytes(path);
    const std::string out = stdoutOf([&] { dbconnection(path, "").close(); });
    EXPECT_NE(out.find("failed its check and was moved to"), std::string::npos) << out;
    const auto moved = namesStartingWith(home(), "findings.db.broken-");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(fileBytes(home() / moved[0]), before);
}

TEST(DbConnection, SideFilesMoveWithTheDatabase) {
    // A name already taken in this second is not overwritten.
    const fs::path path = home() / "side.db";
    const fs::path taken = brokenDatabasePath(path, 1700000000);
    EXPECT_EQ(taken, home() / "side.db.broken-1700000000");
    writeBytes(fs::path(taken.string() + "-wal"), "earlier");
    EXPECT_EQ(brokenDatabasePath(path, 1700000000), home() / "side.db.broken-1700000000.1");
    fs::remove(taken.string() + "-wal");

    // Another connection keeps rows in the log of a database under another key.
    const std::string otherKey(32, 'o');
    sqlite::sqlcipher_config config;
    config.key = otherKey;
    auto holder = std::make_unique<sqlite::database>(sqlite::sqlcipher_database(path.string(), config));
    *holder << "pragma journal_mode = WAL;";
    *holder << "pragma wal_autocheckpoint = 0;";
    *holder << "create table kept (v);";
    *holder << "insert into kept values ('in the log');";
    ASSERT_TRUE(fileExists(home() / "side.db-wal"));

    stdoutOf([&] { dbconnection(path, kKey).close(); });
    const auto moved = namesStartingWith(home(), "side.db.broken-");
    ASSERT_EQ(moved.size(), 3u);
    const std::string base = moved[0];
    EXPECT_EQ(moved[1], base + "-shm");
    EXPECT_EQ(moved[2], base + "-wal");
    holder.reset();

    // The moved set is still one readable database.
    sqlite::sqlcipher_database old((home() / base).string(), config);
    std::string value;
    old << "select v from kept;" >> value;
    EXPECT_EQ(value, "in the log");
}

TEST(DbConnection, FileThatCannotBeOpenedAtAllRaisesAnOpenError) {
    EXPECT_THROW(dbconnection(home() / "missing-folder" / "x.db", ""), dbopen_error);
    EXPECT_THROW(dbconnection(home() / "missing-folder" / "x.db", kKey), dbopen_error);
    try {
        dbconnection(home() / "missing-folder" / "x.db", "");
    } catch (const dbopen_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing-folder/x.db"), std::string::npos) << e.what();
    }
}

TEST(DbConnection, ExecPrintsOneLineAndReentersItsOwnQueue) {
    dbconnection c(home() / "exec.db", "");
    const std::string out = stdoutOf([&] { c.exec([](sqlite::database&) { throw std::runtime_error("boom"); }); });
    EXPECT_EQ(out, "!! db error !! -> boom\n");

    // Statements before the failing one stay done; the ones after it do not run.
    stdoutOf([&] {
        c.exec([](sqlite::database& d) {
            d << "create table t (v);";
            d << "insert into t values (1);";
            d << "insert into nowhere values (2);";
            d << "insert into t values (3);";
        });
    });
    EXPECT_EQ(numberOf(c, "select sum(v) from t;"), 1);

    int inner = 0;
    c.exec([&](sqlite::database&) {
        EXPECT_TRUE(c.table_exists("t").present());  // runs directly, no deadlock
        c.exec([&](sqlite::database& d) { d << "select count(*) from t;" >> inner; });
    });
    EXPECT_EQ(inner, 1);
}

TEST(DbConnection, TableAndColumnTests) {
    dbconnection c(home() / "tables.db", "");
    c.exec([](sqlite::database& d) { d << "create table History (content TEXT, secert INTEGER);"; });
    EXPECT_TRUE(c.table_exists("history").present());
    EXPECT_TRUE(c.table_exists("History").absent()) << "the argument is not lower-cased";
    EXPECT_TRUE(c.table_exists("sqlite_master").absent());
    EXPECT_TRUE(c.column_exists("history", "SECERT").present());
    EXPECT_TRUE(c.column_exists("History", "content").present());
    EXPECT_TRUE(c.column_exists("history", "category").absent());
    EXPECT_TRUE(c.column_exists("nothing", "content").absent());
}

// A schema that cannot be read says so: neither test answers "absent".
TEST(DbConnection, TableAndColumnTestsThatCannotReadSaySo) {
    FailingReads::install();
    const fs::path path = home() / "unread.db";
    {
        dbconnection made(path, "");
        made.exec([](sqlite::database& d) { d << "create table History (content TEXT);"; });
        made.close();
    }
    FailingReads::arm(path, SQLITE_IOERR_READ);
    dbconnection c(path, "");
    ReadResult table, column;
    const std::string out = stdoutOf([&] {
        table = c.table_exists("history");
        column = c.column_exists("history", "category");
    });
    FailingReads::disarm();
    EXPECT_TRUE(table.unreadable());
    EXPECT_TRUE(column.unreadable());
    EXPECT_EQ(countOf(out, "!! db error !! -> "), 2u) << out;
    EXPECT_TRUE(c.table_exists("history").present()) << "once reads work";
    EXPECT_TRUE(c.column_exists("history", "category").absent());
}

TEST(DbConnection, ClipFileExistArguments) {
    dbconnection c(home() / "fn.db", "");
    const std::string hash = md5Hex("data");
    const std::string other = md5Hex("other");
    writeFile("x", filesV1Path(hash));
    writeFile("x", favouritePath(other));

    struct Case {
        std::string args;
        int64_t expected;
    };
    const Case cases[] = {
        {"'" + hash + "', 0", 1},
        {"'" + hash + "', -5", 1},
        {"'" + hash + "', 7", 0},  // a favourite looks only at its copy
        {"'" + other + "', 7", 1},
        {"'" + other + "', 0", 0},
        {"NULL, 0", 0},
        {"'" + hash + "', NULL", 0},
        {"'" + hash + "', '0'", 0},
        {"'" + hash + "', 0.0", 0},
        {"x'00', 0", 0},
        {"'../files_v1/" + hash + "', 0", 0},
        {"upper('" + hash + "'), 0", 0},
        {"'', 0", 0},
    };
    for (const Case& k : cases) EXPECT_EQ(numberOf(c, "select clip_file_exist(" + k.args + ");"), k.expected) << k.args;

    const std::string out = stdoutOf([&] { numberOf(c, "select clip_file_exist('" + hash + "');"); });
    EXPECT_EQ(countOf(out, "!! db error !! -> "), 1u) << "it takes exactly two arguments";
}

// Asking whether a data file exists makes no folder, as the whole history is
// asked at times (a pull, the search page).
TEST(DbConnection, ClipFileExistMakesNoFolder) {
    dbconnection c(home() / "nofolder.db", "");
    ASSERT_TRUE(removePath(libraryPath("files_v1", false), true));
    ASSERT_TRUE(removePath(libraryPath("favourite", false), true));
    for (const char* favourite : {"0", "4"}) {
        EXPECT_EQ(numberOf(c, "select clip_file_exist('" + md5Hex("gone") + "', " + favourite + ");"), 0) << favourite;
        clipobj clip;
        clip.file_hash = md5Hex("gone");
        clip.timestamp = 100;
        clip.type = "text_txt";
        clip.favourite = std::atoll(favourite);
        EXPECT_FALSE(clip.file_exist()) << favourite;
    }
    EXPECT_FALSE(fs::exists(libraryPath("files_v1", false)));
    EXPECT_FALSE(fs::exists(libraryPath("favourite", false)));
}

TEST(DbConnection, CloseReleasesTheFile) {
    const fs::path path = home() / "closed.db";
    auto c = std::make_unique<dbconnection>(path, "");
    c->exec([](sqlite::database& d) { d << "create table t (v);"; });
    c->close();
    EXPECT_TRUE(c->file().empty());
    c.reset();
    EXPECT_FALSE(fileExists(home() / "closed.db-wal")) << "the last connection checkpoints and removes its log";
}

size_t liveClipdbQueues() {
    const std::vector<dispatch_queue_t> found = dispatch_queues_labelled("clipdb");
    for (dispatch_queue_t q : found) dispatch_release(q);
    return found.size();
}

// A closed connection gives its queue back: none is left idle behind it.
// The queue's thread lets go of it just after the last block it ran, so its
// end is waited for (bounded).
TEST(DbConnection, CloseReleasesTheQueue) {
    const size_t before = liveClipdbQueues();
    auto c = std::make_unique<dbconnection>(home() / "queue.db", "");
    c->exec([](sqlite::database& d) { d << "create table t (v);"; });
    EXPECT_EQ(liveClipdbQueues(), before + 1);
    c->close();
    EXPECT_TRUE(norvane::test::waitFor([&] { return liveClipdbQueues() == before; }));
    c.reset();
    EXPECT_EQ(liveClipdbQueues(), before);
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The writer's derived key has SQLCipher's raw form, carries the file's salt,
// and opens a reader without deriving again; a derived key that does not read
// the file is passed over for the passphrase, and nothing is ever moved aside.
TEST(DbConnection, ReaderOpensWithTheWritersDerivedKey) {
    const fs::path path = home() / "derived.db";
    dbconnection writer(path, kKey);
    writer.exec([](sqlite::database& d) {
        d << "create table t (v);";
        d << "insert into t values ('first');";
    });
    const std::string derived = writer.derived_key();
    ASSERT_EQ(derived.size(), 99u);
    EXPECT_EQ(derived.substr(0, 2), "x'");
    EXPECT_EQ(derived.back(), '\'');
    EXPECT_EQ(derived.substr(2 + 64, 32), hexOf(fileBytes(path).substr(0, 16)))
        << "the salt is the file's first 16 bytes";

    std::string wrongKey = derived;
    wrongKey[2] = wrongKey[2] == '0' ? '1' : '0';
    std::string wrongSalt = derived;
    wrongSalt[2 + 64] = wrongSalt[2 + 64] == '0' ? '1' : '0';
    const struct {
        const char* name;
        std::string passphrase;
        std::string derived;
    } cases[] = {
        {"derived key alone (wrong passphrase)", std::string(32, 'w'), derived},
        {"wrong key digits", kKey, wrongKey},
        {"wrong salt", kKey, wrongSalt},
        {"not a raw key", kKey, "nonsense"},
        {"none", kKey, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = stdoutOf([&] {
            dbconnection reader(path, c.passphrase, dbconnection::access::read_only, c.derived);
            EXPECT_EQ(textOf(reader, "select v from t;"), "first");
            writer.exec([](sqlite::database& d) { d << "update t set v = 'second';"; });
            EXPECT_EQ(textOf(reader, "select v from t;"), "second") << "reads what the writer commits";
            writer.exec([](sqlite::database& d) { d << "update t set v = 'first';"; });
            reader.close();
        });
        EXPECT_EQ(out, "");
    }
    EXPECT_TRUE(namesStartingWith(home(), "derived.db.broken-").empty());
}

// A new store has no salt on disk before its first write: the derived key
// still opens a reader on it, which then sees what the writer adds.
TEST(DbConnection, DerivedKeyOfANewStore) {
    const fs::path path = home() / "fresh.db";
    dbconnection writer(path, kKey);
    const std::string derived = writer.derived_key();
    ASSERT_EQ(derived.size(), 99u);
    dbconnection reader(path, std::string(32, 'w'), dbconnection::access::read_only, derived);
    EXPECT_EQ(numberOf(reader, "select count(*) from sqlite_master;"), 0);
    writer.exec([](sqlite::database& d) {
        d << "create table t (v);";
        d << "insert into t values ('new');";
    });
    EXPECT_EQ(textOf(reader, "select v from t;"), "new");
    EXPECT_EQ(derived.substr(2 + 64, 32), hexOf(fileBytes(path).substr(0, 16)));
}

// A file without a header reads as empty under any key: the derived key is
// not tried on it, so the reader is not left holding a key that fails later.
TEST(DbConnection, DerivedKeyIsNotTriedOnAFileWithoutHeader) {
    std::string otherDerived;
    {
        dbconnection other(home() / "other.db", kKey);
        otherDerived = other.derived_key();
    }
    const fs::path path = home() / "empty.db";
    writeBytes(path, "");
    dbconnection reader(path, kKey, dbconnection::access::read_only, otherDerived);
    dbconnection writer(path, kKey);
    writer.exec([](sqlite::database& d) {
        d << "create table t (v);";
        d << "insert into t values ('later');";
    });
    EXPECT_EQ(textOf(reader, "select v from t;"), "later");
}

TEST(DbConnection, PlainFileHasNoDerivedKey) {
    dbconnection plain(home() / "plain.db", "");
    EXPECT_EQ(plain.derived_key(), "");
}

// Another process holding the file for a moment (opening it, recovering its
// log) makes a reader wait rather than fail its read.
TEST(DbConnection, AReaderWaitsForAShortLockInsteadOfFailing) {
    const fs::path path = home() / "held.db";
    {
        dbconnection writer(path, "");
        writer.exec([](sqlite::database& d) {
            d << "create table t (v);";
            d << "insert into t values ('before');";
        });
    }
    dbconnection reader(path, "", dbconnection::access::read_only);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "pragma locking_mode = exclusive; begin exclusive; update t set v = 'after';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The other process lets go a moment later, well inside the reader's wait.
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sqlite3_exec(holder, "commit;", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    });
    const std::string out = stdoutOf([&] { EXPECT_EQ(textOf(reader, "select v from t;"), "after"); });
    release.join();
    EXPECT_EQ(out, "");
}

}  // namespace

namespace {

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(DbConnection, ABlockWaitingForQuietRunsOnceOtherBlocksHaveStoppedForThatLong) {
    dbconnection c(home() / "idle.db", "");
    constexpr int64_t kQuietMs = 2000;
    std::atomic<int64_t> ranAt{0};
    std::atomic<int> runs{0};
    c.exec_when_idle(std::chrono::milliseconds(kQuietMs), [&](sqlite::database& d) {
        d << "create table ran (v);";
        ranAt = steadyMs();
        ++runs;
    });
    // A second of steady work keeps it waiting.
    int64_t lastBusy = steadyMs();
    for (const int64_t until = lastBusy + 1000; lastBusy < until; lastBusy = steadyMs())
        c.exec([](sqlite::database& d) { d << "select 1;"; });
    EXPECT_EQ(runs, 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (runs == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(runs, 1);
    EXPECT_GE(ranAt - lastBusy, kQuietMs - 10);  // the last block ended just before lastBusy was read
    EXPECT_TRUE(c.table_exists("ran").present());
}

}  // namespace
