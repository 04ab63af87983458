// The process-wide owner of the encrypted clip database "clip.db": opens it
// under the key derived from the device id, migrates the legacy
// "clipboard.db" once, creates what the schema lacks, and compacts the file
// when the store is idle and more than a quarter of it is free pages. Every
// statement on the clip database runs through dbfetcher::exec.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "store/dbconnection.h"

class dbfetcher {
public:
    // Created on the first call; never destroyed.
    static dbfetcher& instance();
    // Start-up, before anything calls instance(): the instance is made with
    // its integrity check running behind its open (checking::later).
    static void check_later_when_made();

    // When the integrity check of the clip database runs: as the file is
    // opened, or on its queue once it is open and migrated, so that the
    // searches read meanwhile while every other block on the queue (the
    // writes) waits until the check has decided.
    enum class checking { at_open, later };

    // Opens, migrates and prepares the clip database. Never throws: when the
    // file cannot be opened at all, open_error() says why and every exec is
    // reported as a database error.
    explicit dbfetcher(checking when = checking::at_open);
    virtual ~dbfetcher();
    dbfetcher(const dbfetcher&) = delete;
    dbfetcher& operator=(const dbfetcher&) = delete;

    void exec(const dbconnection::block_t& block);
    // As exec, the block being one transaction (dbconnection::exec_unit).
    void exec_unit(const dbconnection::block_t& block);

    // Runs the block as exec does; while the integrity check left for later
    // has not decided, queues it behind the check instead and returns at once.
    void exec_after_check(const dbconnection::block_t& block);

    // Runs a block that only reads on the read-only connection of the
    // searches, so that it never waits behind a write. The first call waits
    // for that connection, which construction opens in the background. From
    // inside an exec block, or when that connection could not be opened, the
    // block runs as exec runs it (the first sees its own uncommitted writes).
    void read(const dbconnection::block_t& block);
    // Waits for the background open and the filling of that connection's page
    // cache; true when the read-only connection is open.
    bool reader_ready();

    // How long the store must have been idle before a file whose free pages
    // are more than a quarter of it is compacted (VACUUM, once per open; 10 s
    // unless set). Applies to opens that follow.
    static void set_compact_quiet(std::chrono::milliseconds quiet);
    // The rule: free pages are more than a quarter of the file's pages.
    static bool worth_compacting(int64_t free_pages, int64_t pages);
    // The open found the file worth compacting and that has not run yet.
    bool compaction_due() const;

    // Why the clip database could not be opened; empty when it is open.
    // After a check left for later, valid once wait_for_check() has returned.
    const std::string& open_error() const { return error; }

    // The outcome of the integrity check.
    enum class check_outcome {
        pending,   // left for later and not decided yet
        passed,    // or skipped: the file was new, or an error other than damage stopped the check
        replaced,  // failed: the file was moved aside and an empty one opened
        unusable,  // failed, and no empty file could take its place
    };
    // Waits at most `bound` for the check to decide.
    check_outcome wait_for_check(std::chrono::milliseconds bound);
    // Test seam: runs on the clip database's queue just before the check
    // that was left for later, so that a test can hold it there. Set before
    // the instance is made.
    static void set_before_check(std::function<void()> hook);

private:
    struct reader_slot;
    struct check_state;

    void migrate_legacy();
    // The schema objects a file lacks, the temporary trigger and the cache size.
    void prepare_schema();
    // Queues the check; the clip key is wiped once it has run.
    void check_later(std::string key);
    void end_check(check_outcome outcome);
    // Closes the read-only connection (waiting for its open and for a read in
    // progress); later reads wait until open_reader() has run again.
    void close_reader();
    // `derived` is the writer's derived key; it is wiped once the open has ended.
    void open_reader(const std::filesystem::path& path, const std::string& key, std::string derived);
    // The read-only connection once its open has ended; nullptr when it failed.
    std::shared_ptr<dbconnection> reader_connection();

    std::unique_ptr<dbconnection> connection;
    std::shared_ptr<reader_slot> reader;
    std::shared_ptr<check_state> checked;
    std::shared_ptr<std::atomic<bool>> compacting = std::make_shared<std::atomic<bool>>(false);
    std::string error;
};
