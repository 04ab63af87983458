#include "store/dbconnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include <sodium.h>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/hex.h"
#include "base/text.h"
#include "base/utils.h"
#include "core/queues.h"
#include "store/clipobj.h"

namespace fs = std::filesystem;

namespace {

const char* const kSideFiles[] = {"", "-wal", "-shm"};

fs::path withSuffix(const fs::path& path, const char* suffix) {
    fs::path out = path;
    out += suffix;
    return out;
}

// clip_file_exist(file_hash, favourite): whether the clip's data file (its
// favourite copy for a favourite) is on disk.
void clipFileExist(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 2 || sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
        sqlite3_log(0, "%s", "function need 2 arg\n");
        sqlite3_result_int(context, 0);
        return;
    }
    const unsigned char* text = sqlite3_value_text(argv[0]);
    const std::string hash = text ? reinterpret_cast<const char*>(text) : "";
    const int64_t favourite = sqlite3_value_int64(argv[1]);
    if (!isFileHash(hash)) {
        sqlite3_result_int(context, 0);
        return;
    }
    const fs::path file = favourite > 0 ? favouritePathToRead(hash) : filesV1PathToRead(hash);
    sqlite3_result_int(context, !file.empty() && fileExists(file) ? 1 : 0);
}

// Whether a raw key "x'<key><salt>'" carries the salt the file starts with. A
// file that has none yet reads as empty under any key, so a wrong key would
// only show later.
bool carriesFileSalt(const fs::path& path, const std::string& raw) {
    constexpr size_t kSaltAt = 2 + 64, kSaltSize = 16;
    if (raw.size() != kSaltAt + 2 * kSaltSize + 1) return false;
    std::ifstream in(path, std::ios::binary);
    char salt[kSaltSize];
    if (!in.read(salt, kSaltSize)) return false;
    const auto given = hexDecode(std::string_view(raw).substr(kSaltAt, 2 * kSaltSize));
    return given && *given == std::string_view(salt, kSaltSize);
}

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct dbconnection::function_holder {
    std::shared_ptr<sqlite3> handle;
};

fs::path brokenDatabasePath(const fs::path& path, int64_t seconds) {
    const std::string base = path.string() + ".broken-" + std::to_string(seconds);
    for (int n = 0;; ++n) {
        const fs::path candidate = n == 0 ? fs::path(base) : fs::path(base + "." + std::to_string(n));
        bool taken = false;
        for (const char* suffix : kSideFiles) taken = taken || fileExists(withSuffix(candidate, suffix));
        if (!taken) return candidate;
    }
}

dbconnection::dbconnection(const fs::path& file_path, const std::string& key, access mode, const std::string& derived,
                           checking check)
    : path(file_path) {
    if (mode == access::read_only && carriesFileSalt(path, derived)) {
        try {
            open(derived, mode);
        } catch (const dbopen_error&) {
            db.reset();
        }
        if (db && !reads_schema()) db.reset();
    }
    if (!db) open(key, mode);
    // Made once the file is open, so a failed open leaves no queue behind.
    if (mode == access::read_write) serial_queue = dispatch_queue_create("clipdb", DISPATCH_QUEUE_SERIAL);
    if (mode == access::read_only) {
        exec([](sqlite::database& d) {
            d << "pragma temp_store = memory;";
            d << "pragma mmap_size = 30000000000;";
        });
    } else {
        const std::optional<bool> passed = check == checking::at_open ? passes_check() : key_reads_file();
        if (passed == false) {
            db.reset();
            move_aside();
            open(key, mode);
        }
        prepare_read_write();
    }
    register_functions();
}

void dbconnection::prepare_read_write() {
    exec([](sqlite::database& d) {
        d << "pragma journal_mode = WAL;";
        d << "pragma synchronous = normal;";
        d << "pragma temp_store = memory;";
        d << "pragma mmap_size = 30000000000;";
    });
}

void dbconnection::register_functions() {
    sql_functions = std::make_shared<function_holder>();
    sql_functions->handle = db->connection();
    const int rc = sqlite3_create_function(sql_functions->handle.get(), "clip_file_exist", 2, SQLITE_UTF8, nullptr,
                                           clipFileExist, nullptr, nullptr);
    if (rc != SQLITE_OK) throw dbopen_error("cannot prepare database \"" + path.string() + "\": " + sqlite3_errstr(rc));
}

void dbconnection::open(const std::string& key, access mode) {
    // A read-only connection's blocks take turns (turn_lock), so SQLite's own
    // lock around each call on it, taken and released for every column of
    // every row read, is left out.
    const sqlite::OpenFlags flags = mode == access::read_only
                                        ? sqlite::OpenFlags::READONLY | sqlite::OpenFlags::NOMUTEX
                                        : sqlite::OpenFlags::READWRITE | sqlite::OpenFlags::CREATE;
    keyed = !key.empty();
    try {
        if (key.empty()) {
            sqlite::sqlite_config config;
            config.flags = flags;
            if (mode == access::read_write) config.encoding = sqlite::Encoding::UTF16;
            db = std::make_unique<sqlite::database>(path.string(), config);
        } else {
            sqlite::sqlcipher_config config;
            config.flags = flags;
            config.key = key;
            try {
                db = std::make_unique<sqlite::database>(sqlite::sqlcipher_database(path.string(), config));
            } catch (...) {
                sodium_memzero(config.key.data(), config.key.size());
                throw;
            }
            sodium_memzero(config.key.data(), config.key.size());
        }
    } catch (const std::exception& e) {
        db.reset();
        throw dbopen_error("cannot open database \"" + path.string() + "\": " + e.what());
    }
    // A reader meets a lock only while the writer's process opens or recovers
    // the file; it waits for that rather than failing the read.
    if (mode == access::read_only) sqlite3_busy_timeout(db->connection().get(), 2000);
}

std::optional<bool> dbconnection::passes_check() {
    std::optional<bool> passed;
    exec([&](sqlite::database& d) {
        try {
            std::string result;
            d << "pragma integrity_check;" >> result;
            passed = result == "ok";
        } catch (const sqlite::errors::more_rows&) {
            // Several rows of findings: the first is not "ok" either.
            passed = false;
            throw;
        } catch (const std::exception& e) {
            passed = judge_error(d, e);
            if (passed == false) throw;
        }
    });
    return passed;
}

std::optional<bool> dbconnection::check_integrity() { return passes_check(); }

std::optional<bool> dbconnection::key_reads_file() {
    std::optional<bool> reads;
    exec([&](sqlite::database& d) {
        try {
            int64_t count = 0;
            d << "select count(*) from sqlite_master;" >> count;
            reads = true;
        } catch (const std::exception& e) {
            reads = judge_error(d, e);
            if (reads == false) throw;
        }
    });
    return reads;
}

// Only damage (SQLITE_CORRUPT) or a file that is not a database under this key
// (SQLITE_NOTADB) fails the test. Any other error, such as a lock held by
// another connection, memory running short or a disk error, says nothing
// about the file: it stays as it is, untested this time.
std::optional<bool> dbconnection::judge_error(sqlite::database& d, const std::exception& e) {
    const auto* failure = dynamic_cast<const sqlite::sqlite_exception*>(&e);
    const int code = failure ? failure->get_code() : SQLITE_ERROR;
    if (failure && (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)) return false;
    if (failure && code == SQLITE_ERROR && pages_fail_authentication(d)) return false;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        std::printf("database %s is held by another connection and was not checked\n", path.string().c_str());
    else
        std::printf("database %s could not be checked and was left in place: %s\n", path.string().c_str(), e.what());
    std::fflush(stdout);
    return std::nullopt;
}

// An encrypted page that does not decrypt fails its statement with the plain
// SQLITE_ERROR, as does a cipher that could not run (memory running short):
// the codec's own check tells them apart, reading every page of the file and
// naming those whose authentication code does not match their bytes.
bool dbconnection::pages_fail_authentication(sqlite::database& d) {
    if (!keyed) return false;
    bool damaged = false;
    try {
        d << "pragma cipher_integrity_check;" >> [&](std::string finding) {
            if (finding.rfind("HMAC verification failed", 0) == 0 ||
                finding.find("has an invalid size") != std::string::npos)
                damaged = true;
        };
    } catch (const std::exception&) {
        return false;
    }
    return damaged;
}

void dbconnection::replace_with_empty(const std::string& key) {
    std::optional<dbopen_error> failed;
    exec([&](sqlite::database&) {
        try {
            sql_functions.reset();
            db.reset();
            move_aside();
            open(key, access::read_write);
            prepare_read_write();
            register_functions();
        } catch (const dbopen_error& e) {
            sql_functions.reset();
            db.reset();
            failed = e;
        }
    });
    if (failed) throw *failed;
}

// Reading the schema decrypts the first page, which a wrong key cannot.
bool dbconnection::reads_schema() {
    try {
        int64_t count = 0;
        *db << "select count(*) from sqlite_master;" >> count;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string dbconnection::derived_key() {
    std::string out;
    exec([&](sqlite::database& d) { out = sqlite::derived_key(d.connection().get()); });
    return out;
}

void dbconnection::move_aside() {
    const fs::path target = brokenDatabasePath(path, nowSeconds());
    for (const char* suffix : kSideFiles) {
        const fs::path from = withSuffix(path, suffix);
        if (!fileExists(from)) continue;
        if (!renamePath(from, withSuffix(target, suffix)))
            throw dbopen_error("cannot move the unreadable database \"" + from.string() + "\" aside");
    }
    std::printf("database %s failed its check and was moved to %s\n", path.string().c_str(), target.string().c_str());
    std::fflush(stdout);
}

void dbconnection::exec(const block_t& block) {
    if (serial_queue) {
        syncOnQueue(serial_queue, [&] { run(block); });
        return;
    }
    std::lock_guard<turn_lock> guard(turns);
    run(block);
}

void dbconnection::turn_lock::lock() {
    std::unique_lock<std::mutex> hold(mutex);
    if (depth > 0 && owner == std::this_thread::get_id()) {
        ++depth;
        return;
    }
    const uint64_t ticket = next_ticket++;
    turn.wait(hold, [&] { return serving == ticket; });
    owner = std::this_thread::get_id();
    depth = 1;
}

void dbconnection::turn_lock::unlock() {
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (--depth > 0) return;
        owner = std::thread::id();
        ++serving;
    }
    turn.notify_all();
}

void dbconnection::run(const block_t& block) {
    if (!db) return;
    try {
        block(*db);
    } catch (const std::exception& e) {
        std::printf("!! db error !! -> %s\n", e.what());
        std::fflush(stdout);
    }
    note_activity();
}

void dbconnection::note_activity() { recent->last_ns = steadyNs(); }

void dbconnection::exec_async(const block_t& block) {
    if (!serial_queue) return;
    dispatch_async(serial_queue, [this, seen = recent, block] {
        // close() runs on this queue too: an open connection stays open until the block ends.
        if (seen->open) run(block);
    });
}

void dbconnection::exec_when_idle(std::chrono::milliseconds quiet, const block_t& block) {
    if (!serial_queue) return;
    run_when_idle(recent, quiet, block);
}

// Looks again after `quiet` and, while blocks keep coming, after what is left
// of the quiet period following the last of them.
void dbconnection::run_when_idle(std::shared_ptr<activity> seen, std::chrono::milliseconds quiet,
                                 const block_t& block) {
    const int64_t quietNs = std::chrono::duration_cast<std::chrono::nanoseconds>(quiet).count();
    const int64_t wait = std::max<int64_t>(seen->last_ns + quietNs - steadyNs(), quietNs / 10);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, wait), serial_queue, [this, seen, quiet, block] {
        // close() runs on this queue too: an open connection stays open until the block ends.
        if (!seen->open) return;
        const int64_t quietNs = std::chrono::duration_cast<std::chrono::nanoseconds>(quiet).count();
        if (steadyNs() - seen->last_ns < quietNs) {
            run_when_idle(seen, quiet, block);
            return;
        }
        run(block);
    });
}

void dbconnection::exec_unit(const block_t& block) {
    exec([&](sqlite::database& d) {
        sqlite3* handle = d.connection().get();
        const bool outermost = sqlite3_get_autocommit(handle) != 0;
        d << (outermost ? "BEGIN IMMEDIATE;" : "SAVEPOINT unit;");
        try {
            block(d);
            d << (outermost ? "COMMIT;" : "RELEASE unit;");
        } catch (...) {
            // SQLite may already have rolled the whole transaction back itself.
            if (sqlite3_get_autocommit(handle) == 0) {
                try {
                    if (outermost) {
                        d << "ROLLBACK;";
                    } else {
                        d << "ROLLBACK TO unit;";
                        d << "RELEASE unit;";
                    }
                } catch (const std::exception& e) {
                    std::printf("!! db error !! -> %s\n", e.what());
                }
            }
            throw;
        }
    });
}

namespace {

// Runs a count through the connection: present above 0, absent at 0, and
// unreadable when the statement failed.
ReadResult countTest(dbconnection& connection, const std::function<int64_t(sqlite::database&)>& count) {
    ReadResult result = ReadResult::failed("the database could not be read");
    connection.exec([&](sqlite::database& d) {
        try {
            result = count(d) > 0 ? ReadResult::found({}) : ReadResult::missing();
        } catch (const std::exception& e) {
            result = ReadResult::failed(e.what());
            throw;  // printed by exec, as every failed statement is
        }
    });
    return result;
}

}  // namespace

ReadResult dbconnection::table_exists(const std::string& name) {
    return countTest(*this, [&](sqlite::database& d) {
        int64_t count = 0;
        d << "SELECT count(name) FROM sqlite_master WHERE type ='table' AND name NOT LIKE 'sqlite_%' AND "
             "lower(name) = ?;"
          << name >>
            count;
        return count;
    });
}

ReadResult dbconnection::column_exists(const std::string& table, const std::string& column) {
    const std::string lower = toLowerUtf8(column);
    return countTest(*this, [&](sqlite::database& d) {
        int64_t count = 0;
        d << "select count(name) from pragma_table_info(?) where lower(name) = ?;" << table << lower >> count;
        return count;
    });
}

dbconnection::~dbconnection() {
    if (recent->open) close();
}

void dbconnection::close() {
    auto release = [this] {
        recent->open = false;
        db.reset();
        sql_functions.reset();
    };
    if (serial_queue) {
        syncOnQueue(serial_queue, release);
        // A block still waiting for quiet holds the queue until it has run.
        dispatch_release(serial_queue);
    } else {
        std::lock_guard<turn_lock> guard(turns);
        release();
    }
    serial_queue = nullptr;
    path.clear();
}
