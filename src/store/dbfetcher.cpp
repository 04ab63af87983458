#include "store/dbfetcher.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>

#include <sodium.h>

#include "base/data_paths.h"
#include "base/digests.h"
#include "base/file_utils.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "store/search_wrapper.h"

namespace fs = std::filesystem;

namespace {

// Page cache limits of the clip database connections. SQLite allocates pages
// as they are read, so the cache grows with the database up to the limit.
constexpr int kWriterCacheKiB = 8 * 1024;
constexpr int kReaderCacheKiB = 16 * 1024;

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void createHistory(sqlite::database& d) {
    d << "CREATE TABLE IF NOT EXISTS history (content TEXT NOT NULL, timestamp INTEGER NOT NULL DEFAULT 0, "
         "device_name TEXT, file_hash TEXT NOT NULL, type TEXT, history_id TEXT DEFAULT NULL, file_id INTEGER "
         "NOT NULL DEFAULT 0 ,file_ready INTEGER NOT NULL DEFAULT 0,file_name TEXT, change_timestamp INTEGER NOT "
         "NULL DEFAULT 0, local_file_ok INTEGER NOT NULL DEFAULT 0, file_size INTEGER NOT NULL DEFAULT 0, secert "
         "INTEGER NOT NULL DEFAULT 0, category TEXT NOT NULL DEFAULT 'history', favourite INTEGER NOT NULL "
         "DEFAULT 0, key_hash TEXT DEFAULT NULL );";
    d << "CREATE UNIQUE INDEX IF NOT EXISTS history_file_hash_category ON history(file_hash, category);";
}

void startupCleanup(sqlite::database& d) {
    d << "delete FROM History where content is null;";
    d << "delete FROM History where file_hash is 'd41d8cd98f00b204e9800998ecf8427e';";
}

bool worthCompacting(sqlite::database& d) {
    int64_t free = 0, pages = 0;
    d << "pragma freelist_count;" >> free;
    d << "pragma page_count;" >> pages;
    return dbfetcher::worth_compacting(free, pages);
}

std::atomic<int64_t> compactQuietMs{10000};

void createSearchTables(sqlite::database& d) {
    d << "\n        CREATE TABLE IF NOT EXISTS search (\n                id INTEGER PRIMARY KEY,\n"
         "                hash TEXT NOT NULL UNIQUE,\n                txt TEXT\n        );\n        ";
    clip::Searchwrapper::createFullTextTable(d);
}

// Indices that only speed up reading: the history by time (listing, the
// history limit, the newest clip), the state of a hash's rows and the hash of
// an index entry (the searches). Made on every open when missing.
void createIndices(sqlite::database& d) {
    d << "CREATE INDEX IF NOT EXISTS history_timestamp ON history(timestamp, category, favourite);";
    d << "CREATE INDEX IF NOT EXISTS history_hash_state ON history(file_hash, local_file_ok, favourite, timestamp);";
    d << "CREATE INDEX IF NOT EXISTS search_id_hash ON search(id, hash);";
}

void createSync(sqlite::database& d) {
    d << "\n        CREATE TABLE IF NOT EXISTS sync (\n"
         "                ts TIMESTAMP NOT NULL DEFAULT (strftime('%s', 'now')),\n"
         "                hash TEXT DEFAULT NULL,\n                type TEXT NOT NULL,\n"
         "                user_data BLOB DEFAULT NULL,\n                UNIQUE(hash, type)\n        );\n        ";
}

void createDeleteTrigger(sqlite::database& d) {
    d << "\n        create temporary trigger history_delete after delete on history\n"
         "        WHEN ((select count() from history where file_hash = OLD.file_hash) = 0)\n        begin\n"
         "        delete from search where hash = OLD.file_hash;\n"
         "        delete from sync where hash = OLD.file_hash;\n        end;\n        ";
}

// The integrity check has read every page (VACUUM, besides, builds a copy of
// the file in memory); what capture needs of it comes back as it is used, so
// the page cache is emptied and the freed heap handed back to the system.
void releaseCheckMemory(dbconnection& connection) {
    connection.exec([](sqlite::database& d) { d << "pragma shrink_memory;"; });
    ::malloc_trim(0);
}

// Compacts the file once the store has been idle a while, when it is still
// worth it then. Runs on the connection's queue, so no other block waits on
// a half-done step; the searches read through their own connection meanwhile.
// `due` is true from now until that block has run.
void compactWhenIdle(dbconnection& connection, const std::shared_ptr<std::atomic<bool>>& due) {
    bool worth = false;
    connection.exec([&](sqlite::database& d) { worth = worthCompacting(d); });
    if (!worth) return;
    *due = true;
    connection.exec_when_idle(std::chrono::milliseconds(compactQuietMs.load()),
                              [&connection, due](sqlite::database& d) {
                                  try {
                                      if (worthCompacting(d)) {
                                          d << "VACUUM";
                                          releaseCheckMemory(connection);
                                      }
                                  } catch (...) {
                                      *due = false;
                                      throw;
                                  }
                                  *due = false;
                              });
}

// Brings a legacy table up to the thirteen-column layout with category,
// favourite and key_hash. Runs on the legacy connection's own queue.
// A column that could not be tested ends the upgrade, and with it the
// transaction it runs in.
void upgradeLegacy(dbconnection& legacy, sqlite::database& d) {
    const auto lacks = [&legacy](const char* column) {
        const ReadResult found = legacy.column_exists("history", column);
        if (found.unreadable()) throw std::runtime_error(found.reason);
        return found.absent();
    };
    say("old history exist!\n");
    d << "delete FROM History where content is null;";
    d << "delete FROM History where file_hash is 'd41d8cd98f00b204e9800998ecf8427e';";
    if (lacks("secert")) {
        say("column secert not exist!\n");
        d << "alter table History add secert INTEGER NOT NULL DEFAULT 0;";
    }
    if (lacks("category")) {
        d << "CREATE TABLE IF NOT EXISTS History2 (content TEXT NOT NULL, timeStamp REAL NOT NULL DEFAULT 0, "
             "deviceName TEXT, file_hash TEXT NOT NULL, type TEXT, history_id INTEGER NOT NULL DEFAULT 0, file_id "
             "INTEGER NOT NULL DEFAULT 0 , file_ready INTEGER NOT NULL DEFAULT 0, file_name TEXT, "
             "change_timestamp INTEGER NOT NULL DEFAULT 0, local_file_ok INTEGER NOT NULL DEFAULT 0, file_size "
             "REAL NOT NULL DEFAULT 0, secert INTEGER NOT NULL DEFAULT 0 );";
        d << "INSERT INTO History2 SELECT * FROM History;";
        d << "alter table History2 add category TEXT NOT NULL DEFAULT 'history';";
        d << "CREATE UNIQUE INDEX History_file_hash_category ON History2(file_hash, category);";
        d << "DROP TABLE History;";
        d << "ALTER TABLE History2 RENAME TO History;";
    }
    if (lacks("favourite")) d << "alter table History add favourite INTEGER NOT NULL DEFAULT 0;";
    if (lacks("key_hash")) d << "alter table History add key_hash TEXT DEFAULT NULL;";
}

// Copies the legacy rows into the clip database. True when the rows were
// copied; the legacy file is detached on every path.
bool copyLegacy(dbconnection& clip, const fs::path& legacyPath) {
    bool copied = false;
    clip.exec([&](sqlite::database& d) {
        d << "ATTACH DATABASE ? as OLDDB KEY '';" << legacyPath.string();
        try {
            d << "INSERT OR IGNORE INTO HISTORY (content,timestamp,device_name,file_hash,type,history_id,file_id,"
                 "file_ready,file_name,change_timestamp,local_file_ok,file_size,secert,category,favourite,key_hash) "
                 "SELECT content,timeStamp,deviceName,file_hash,type,history_id,file_id,file_ready,file_name,"
                 "change_timestamp,local_file_ok,file_size,secert,category,favourite,key_hash FROM OLDDB.HISTORY;";
        } catch (const std::exception&) {
            try {
                d << "DETACH DATABASE OLDDB";
            } catch (const std::exception& e) {
                std::printf("!! db error !! -> %s\n", e.what());
            }
            throw;
        }
        d << "DETACH DATABASE OLDDB";
        copied = true;
        d << "update or REPLACE history set category = 'history' where category = 'favourite'";
        d << "delete from history where category = 'favourite';";
    });
    return copied;
}

}  // namespace

struct dbfetcher::reader_slot {
    std::mutex mutex;
    std::condition_variable opened;
    bool done = false;  // the open has ended
    bool warm = false;  // and its page cache has been filled
    // Raised when the connection is closed; an open begun under an older
    // number leaves the slot alone.
    uint64_t generation = 0;
    std::shared_ptr<dbconnection> connection;
};

struct dbfetcher::check_state {
    std::mutex mutex;
    std::condition_variable decided;
    check_outcome outcome = check_outcome::pending;
};

namespace {

std::mutex& beforeCheckLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::function<void()>& beforeCheck() {
    static auto* hook = new std::function<void()>;
    return *hook;
}

}  // namespace

void dbfetcher::set_before_check(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(beforeCheckLock());
    beforeCheck() = std::move(hook);
}

namespace {

std::atomic<bool> checkLater{false};

}  // namespace

dbfetcher& dbfetcher::instance() {
    static dispatch_once_t once;
    static dbfetcher* shared = nullptr;
    dispatch_once(&once, [] {
        shared = new dbfetcher(checkLater ? checking::later : checking::at_open);
        // A process that ends at once must not pull the crypto library away
        // from the open still running in the background.
        std::atexit([] { shared->reader_ready(); });
    });
    return *shared;
}

void dbfetcher::check_later_when_made() { checkLater = true; }

dbfetcher::dbfetcher(checking when) : checked(std::make_shared<check_state>()) {
    const fs::path path = dataPath("clip.db");
    const std::string deviceId = AppInfo::deviceId();
    std::string key = blake2bDigest(deviceId);
    const auto wipeKey = [&key] {
        sodium_memzero(key.data(), key.size());
        key.clear();
    };
    try {
        connection = std::make_unique<dbconnection>(
            path, key, dbconnection::access::read_write, std::string(),
            when == checking::later ? dbconnection::checking::later : dbconnection::checking::at_open);
    } catch (const dbopen_error& e) {
        error = e.what();
        wipeKey();
        end_check(check_outcome::unusable);
        return;
    }

    migrate_legacy();

    // The clean-up removes rows: it runs only on a table that was read.
    if (!connection->table_exists("history").present()) {
        connection->exec(createHistory);
    } else if (when == checking::at_open) {
        connection->exec(startupCleanup);
        releaseCheckMemory(*connection);
    }
    prepare_schema();
    open_reader(path, key, connection->derived_key());
    if (when == checking::later) {
        check_later(std::move(key));
        return;
    }
    wipeKey();
    compactWhenIdle(*connection, compacting);
    end_check(check_outcome::passed);
}

void dbfetcher::prepare_schema() {
    // Each block creates only what is missing: run on a schema that could not
    // be read, it removes nothing.
    if (!connection->table_exists("history").present()) connection->exec(createHistory);
    if (!connection->table_exists("search").present()) connection->exec(createSearchTables);
    if (!connection->table_exists("sync").present()) connection->exec(createSync);
    connection->exec(createIndices);
    connection->exec(createDeleteTrigger);
    connection->exec([](sqlite::database& d) { d << "pragma cache_size = " + std::to_string(-kWriterCacheKiB) + ";"; });
}

// The check runs as one block on the queue "clipdb", queued before any other
// caller can reach the instance: the writes asked for meanwhile wait behind it,
// and a file that fails is moved aside before any of them runs. The searches
// read through the read-only connection meanwhile; that one is closed before
// the move, and opened again on the new file.
void dbfetcher::check_later(std::string key) {
    auto held = std::make_shared<std::string>(std::move(key));
    connection->exec_async([this, held](sqlite::database&) {
        check_outcome outcome = check_outcome::passed;
        try {
            std::function<void()> hook;
            {
                std::lock_guard<std::mutex> guard(beforeCheckLock());
                hook = beforeCheck();
            }
            if (hook) hook();
            const std::optional<bool> passed = connection->check_integrity();
            if (passed == false) {
                close_reader();
                try {
                    connection->replace_with_empty(*held);
                    prepare_schema();
                    open_reader(connection->file(), *held, connection->derived_key());
                    outcome = check_outcome::replaced;
                } catch (const dbopen_error& e) {
                    std::printf("!! db error !! -> %s\n", e.what());
                    std::fflush(stdout);
                    error = e.what();
                    outcome = check_outcome::unusable;
                    // The reads find no connection and return nothing.
                    std::lock_guard<std::mutex> lock(reader->mutex);
                    reader->done = reader->warm = true;
                }
                if (outcome == check_outcome::unusable) reader->opened.notify_all();
            } else {
                connection->exec(startupCleanup);
            }
            if (outcome != check_outcome::unusable) {
                releaseCheckMemory(*connection);
                compactWhenIdle(*connection, compacting);
            }
        } catch (const std::exception& e) {
            std::printf("!! db error !! -> %s\n", e.what());
            std::fflush(stdout);
        }
        sodium_memzero(held->data(), held->size());
        held->clear();
        end_check(outcome);
    });
}

void dbfetcher::end_check(check_outcome outcome) {
    {
        std::lock_guard<std::mutex> lock(checked->mutex);
        checked->outcome = outcome;
    }
    checked->decided.notify_all();
}

dbfetcher::check_outcome dbfetcher::wait_for_check(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(checked->mutex);
    checked->decided.wait_for(lock, bound, [this] { return checked->outcome != check_outcome::pending; });
    return checked->outcome;
}

void dbfetcher::close_reader() {
    std::shared_ptr<dbconnection> old;
    {
        std::unique_lock<std::mutex> lock(reader->mutex);
        reader->opened.wait(lock, [this] { return reader->done; });
        old = std::move(reader->connection);
        reader->connection.reset();
        reader->done = reader->warm = false;
        ++reader->generation;
    }
    // Waits for a read in progress; reads that still hold it find it closed.
    if (old) old->close();
}

void dbfetcher::set_compact_quiet(std::chrono::milliseconds quiet) { compactQuietMs = quiet.count(); }

bool dbfetcher::worth_compacting(int64_t free_pages, int64_t pages) { return free_pages * 4 > pages; }

bool dbfetcher::compaction_due() const { return *compacting; }

dbfetcher::~dbfetcher() {
    wait_for_check(std::chrono::hours(1));
    if (reader && reader_ready()) {
        std::shared_ptr<dbconnection> open;
        {
            std::lock_guard<std::mutex> lock(reader->mutex);
            open = reader->connection;
        }
        if (open) open->close();
    }
    if (connection) connection->close();
}

namespace {

void ignoreErrors(sqlite::database& d, const std::string& sql) {
    try {
        d << sql;
    } catch (const std::exception&) {
    }
}

// Reads what the searches read into the read-only connection's page cache:
// the small indices first, then full-text blocks while the cache has room.
// In short units of work, so that a search waits for one of them at most.
void warmPageCache(dbconnection& reader) {
    for (const char* sql : {"select count(hash) from search indexed by search_id_hash;",
                            "select max(timestamp) from history indexed by history_hash_state;",
                            "select count(*) from history indexed by history_timestamp;"})
        reader.exec([&](sqlite::database& d) { ignoreErrors(d, sql); });
    constexpr int64_t kBlocksPerUnit = 256;
    for (int64_t after = -1;;) {
        bool more = false;
        reader.exec([&](sqlite::database& d) {
            int used = 0, highwater = 0;
            sqlite3_db_status(d.connection().get(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
            // Room is left for what the searches read besides.
            if (used >= kReaderCacheKiB * 1024 / 10 * 8) return;
            try {
                int64_t last = after, blocks = 0;
                d << "select id, block from search_fts_data where id > ? order by id limit ?;" << after
                  << kBlocksPerUnit >>
                    [&](int64_t id, const std::vector<unsigned char>&) {
                        last = id;
                        ++blocks;
                    };
                after = last;
                more = blocks == kBlocksPerUnit;
            } catch (const std::exception&) {
            }
        });
        if (!more) break;
    }
}

// Key texts handed to the background open; wiped once it has ended, and
// when the block holding them goes.
struct reader_keys {
    std::string passphrase;
    std::string derived;
    void wipe() {
        sodium_memzero(passphrase.data(), passphrase.size());
        sodium_memzero(derived.data(), derived.size());
        passphrase.clear();
        derived.clear();
    }
    ~reader_keys() { wipe(); }
};

}  // namespace

// The read-only connection is opened, and its first statements run, on a
// background thread (with the writer's derived key that open is quick; a key
// derivation would take a noticeable time); its page cache is filled after that.
void dbfetcher::open_reader(const fs::path& path, const std::string& key, std::string derived) {
    auto keys = std::make_shared<reader_keys>();
    keys->passphrase = key;
    keys->derived = std::move(derived);
    if (!reader) reader = std::make_shared<reader_slot>();
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(reader->mutex);
        generation = reader->generation;
    }
    dispatch_async(
        dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [slot = reader, path, keys, generation] {
            std::shared_ptr<dbconnection> opened;
            try {
                opened = std::make_shared<dbconnection>(path, keys->passphrase, dbconnection::access::read_only,
                                                        keys->derived);
                opened->exec([](sqlite::database& d) {
                    d << "pragma cache_size = " + std::to_string(-kReaderCacheKiB) + ";";
                    // The schema, the full-text structure and the pinyin table are
                    // loaded before the first search needs them.
                    // One row is enough: a count would walk every match, which grows with the history.
                    ignoreErrors(d, "select rowid from search_fts where txt match simple_query('ab') limit 1;");
                });
            } catch (const dbopen_error& e) {
                std::printf("!! db error !! -> %s\n", e.what());
                std::fflush(stdout);
                opened.reset();
            }
            keys->wipe();
            {
                std::lock_guard<std::mutex> lock(slot->mutex);
                if (slot->generation != generation) {
                    // Closed meanwhile: its file has been moved aside.
                    if (opened) opened->close();
                    return;
                }
                slot->connection = opened;
                slot->done = true;
            }
            slot->opened.notify_all();
            if (opened) warmPageCache(*opened);
            {
                std::lock_guard<std::mutex> lock(slot->mutex);
                if (slot->generation == generation) slot->warm = true;
            }
            slot->opened.notify_all();
        });
}

std::shared_ptr<dbconnection> dbfetcher::reader_connection() {
    std::unique_lock<std::mutex> lock(reader->mutex);
    reader->opened.wait(lock, [this] { return reader->done; });
    return reader->connection;
}

bool dbfetcher::reader_ready() {
    if (!reader) return false;
    std::unique_lock<std::mutex> lock(reader->mutex);
    reader->opened.wait(lock, [this] { return reader->warm; });
    return reader->connection != nullptr;
}

void dbfetcher::read(const dbconnection::block_t& block) {
    std::shared_ptr<dbconnection> r = connection && reader && !connection->on_queue() ? reader_connection() : nullptr;
    if (!r) {
        exec(block);
        return;
    }
    r->exec(block);
    connection->note_activity();
}

void dbfetcher::migrate_legacy() {
    const fs::path legacyPath = dataPath("clipboard.db");
    if (!fileExists(legacyPath)) return;
    say("old db existed!\n");
    say("will upgrade old db to new!\n");

    bool copied = false;
    try {
        dbconnection legacy(legacyPath, "");
        const ReadResult history = legacy.table_exists("history");
        if (history.unreadable()) {
            // Nothing is known of its rows: it stays where it is for the next start.
            say("old db could not be read and was left in place\n");
        } else if (history.present()) {
            // One transaction: a table left half rebuilt (History dropped, History2
            // not yet renamed) would read as a file without history, which is
            // then moved away as migrated.
            legacy.exec_unit([&legacy](sqlite::database& d) { upgradeLegacy(legacy, d); });
            if (!connection->table_exists("history").present()) connection->exec(createHistory);
            copied = copyLegacy(*connection, legacyPath);
            say("here\n");
        } else {
            copied = true;  // nothing to copy
        }
        legacy.close();
    } catch (const dbopen_error& e) {
        std::printf("!! db error !! -> %s\n", e.what());
        std::fflush(stdout);
        return;
    }

    if (!copied) return;  // kept in place for the next start
    renamePath(legacyPath, tmpPath(std::to_string(nowSeconds()) + ".db", false));
}

void dbfetcher::exec(const dbconnection::block_t& block) {
    if (!connection) {
        std::printf("!! db error !! -> %s\n", error.c_str());
        std::fflush(stdout);
        return;
    }
    connection->exec(block);
}

void dbfetcher::exec_after_check(const dbconnection::block_t& block) {
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(checked->mutex);
        pending = checked->outcome == check_outcome::pending;
    }
    if (connection && pending && !connection->on_queue()) {
        connection->exec_async(block);
        return;
    }
    exec(block);
}

void dbfetcher::exec_unit(const dbconnection::block_t& block) {
    if (!connection) {
        std::printf("!! db error !! -> %s\n", error.c_str());
        std::fflush(stdout);
        return;
    }
    connection->exec_unit(block);
}
