// One SQLite database file together with the serial queue "clipdb" on which
// every statement of that file runs (a read-only connection: its callers'
// threads, in turn). Opening tests the file; a file that fails the test is
// moved aside and replaced by an empty database.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/read_result.h"
#include "compat/dispatch/dispatch.h"
#include "compat/sqlite/sqlite.h"

// The database file cannot be opened at all (folder not writable, disk error),
// or an unreadable file could not be moved aside.
class dbopen_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class dbconnection {
public:
    using block_t = std::function<void(sqlite::database&)>;

    // A read-only connection is a second way into a file that another
    // connection has opened and tested: it is neither tested nor replaced,
    // and in WAL mode it reads the last committed state without waiting for
    // the writer. Its blocks run on the calling thread, one at a time and in
    // the order the callers came, which spares the short reads of the search
    // windows two thread switches.
    enum class access { read_write, read_only };

    // When a read-write connection runs its integrity check: in the
    // constructor, or when its owner calls check_integrity(). A connection
    // left to be checked later tests at once only that its key reads the
    // file, and moves a file it cannot read aside then.
    enum class checking { at_open, later };

    // A non-empty key opens the file encrypted with it; an empty key opens it
    // plain (a new plain file stores text as UTF-16). A read-only connection
    // given `derived`, another connection's derived_key(), opens with it and
    // skips the slow key derivation; when it does not read the file, `key` is
    // used instead. Throws dbopen_error.
    dbconnection(const std::filesystem::path& path, const std::string& key, access mode = access::read_write,
                 const std::string& derived = std::string(), checking check = checking::at_open);
    ~dbconnection();
    dbconnection(const dbconnection&) = delete;
    dbconnection& operator=(const dbconnection&) = delete;

    // Runs the block on this connection's queue and waits: directly when
    // already on it (a read-only connection: on the calling thread, holding
    // the connection's lock). A std::exception leaving the block is printed
    // as "!! db error !! -> <message>" on standard output and swallowed.
    void exec(const block_t& block);
    // As exec, with the block's statements as one transaction (a savepoint
    // inside an open one): when the block throws, none of them stays done.
    // Other blocks never run in between, including exec calls made inside it.
    void exec_unit(const block_t& block);

    // Runs the block on this connection's queue once no other block has run
    // on it for `quiet`; returns at once. Nothing runs when the connection has
    // been closed by then. Read-write connections only.
    void exec_when_idle(std::chrono::milliseconds quiet, const block_t& block);
    // Counts as work for exec_when_idle (reads made through another connection).
    void note_activity();

    // Runs the block on this connection's queue and returns at once; every
    // block asked for after this call runs after it. Read-write connections
    // only: nothing runs on a read-only one.
    void exec_async(const block_t& block);

    // "pragma integrity_check", through exec: true when it answers "ok";
    // false when it answers anything else, finds the file damaged or cannot
    // read it under the key; nullopt, said in one line, when another error
    // (a lock of another connection, memory, the disk) stopped it.
    std::optional<bool> check_integrity();
    // Moves the file aside (with its -wal and -shm, never deleted) and opens
    // an empty one in its place with `key`, prepared as the constructor
    // prepares a new file. Through exec; throws dbopen_error when the file
    // cannot be moved or the new one opened, and the connection then runs
    // nothing more.
    void replace_with_empty(const std::string& key);

    // The raw form of the key this connection derived (sqlite::derived_key);
    // empty for a plain file. The caller wipes it.
    std::string derived_key();

    // Whether the table, or the table's column, is there: present, absent,
    // or unreadable when the schema could not be read (the error is printed
    // as exec prints it). `name` is compared with the lower-cased stored
    // table names; a missing table has no columns.
    ReadResult table_exists(const std::string& name);
    ReadResult column_exists(const std::string& table, const std::string& column);

    // Releases the database, the function holder and the queue; the object is
    // only fit to be deleted afterwards.
    void close();

    const std::filesystem::path& file() const { return path; }
    // Whether the calling thread runs a block of this connection.
    bool on_queue() const { return serial_queue && dispatch_get_current_queue() == serial_queue; }

private:
    struct function_holder;

    void open(const std::string& key, access mode);
    // As check_integrity.
    std::optional<bool> passes_check();
    bool reads_schema();
    // Whether the key reads the file's schema: false for a damaged file or one
    // the key does not read (printed as a database error), nullopt, said in
    // one line, for any other error.
    std::optional<bool> key_reads_file();
    // What an error of those tests says about the file: false for damage or a
    // file that is not a database under the key; otherwise nullopt, said in one line.
    std::optional<bool> judge_error(sqlite::database& d, const std::exception& e);
    // Whether pages of an encrypted file fail their authentication.
    bool pages_fail_authentication(sqlite::database& d);
    void move_aside();
    // The pragmas of a read-write connection and the SQL function.
    void prepare_read_write();
    void register_functions();

    void run(const block_t& block);

    // Lets threads in one at a time, first come first served, so that a loop
    // of short blocks on one thread cannot keep another thread out; the
    // holder may enter again.
    class turn_lock {
    public:
        void lock();
        void unlock();

    private:
        std::mutex mutex;
        std::condition_variable turn;
        uint64_t next_ticket = 0;
        uint64_t serving = 0;
        std::thread::id owner;
        int depth = 0;
    };

    // When a block last ended (steady clock, ns), and whether the connection
    // is still open: shared with blocks waiting for quiet.
    struct activity {
        std::atomic<int64_t> last_ns{0};
        std::atomic<bool> open{true};
    };
    void run_when_idle(std::shared_ptr<activity> seen, std::chrono::milliseconds quiet, const block_t& block);

    std::filesystem::path path;
    std::shared_ptr<activity> recent = std::make_shared<activity>();
    std::unique_ptr<sqlite::database> db;
    std::shared_ptr<function_holder> sql_functions;
    dispatch_queue_t serial_queue = nullptr;  // none for a read-only connection
    bool keyed = false;                       // the file is opened with a key
    turn_lock turns;                          // a read-only connection's blocks take turns
};

// The name a file that failed its check is moved to: "<name>.broken-<seconds>",
// with ".<n>" added while that name (or its -wal/-shm) is taken.
std::filesystem::path brokenDatabasePath(const std::filesystem::path& path, int64_t seconds);
