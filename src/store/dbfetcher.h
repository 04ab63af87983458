// The process-wide owner of the encrypted clip database "clip.db": opens it
// under the key derived from the device id, migrates the legacy
// "clipboard.db" once, creates what the schema lacks, and compacts the file
// when the store is idle and more than a quarter of it is free pages. Every
// statement on the clip database runs through dbfetcher::exec.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "store/dbconnection.h"

class dbfetcher {
public:
    // Created on the first call; never destroyed.
    static dbfetcher& instance();

    // Opens, migrates and prepares the clip database. Never throws: when the
    // file cannot be opened at all, open_error() says why and every exec is
    // reported as a database error.
    dbfetcher();
    virtual ~dbfetcher();
    dbfetcher(const dbfetcher&) = delete;
    dbfetcher& operator=(const dbfetcher&) = delete;

    void exec(const dbconnection::block_t& block);
    // As exec, the block being one transaction (dbconnection::exec_unit).
    void exec_unit(const dbconnection::block_t& block);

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
    const std::string& open_error() const { return error; }

private:
    struct reader_slot;

    void migrate_legacy();
    // `derived` is the writer's derived key; it is wiped once the open has ended.
    void open_reader(const std::filesystem::path& path, const std::string& key, std::string derived);
    // The read-only connection once its open has ended; nullptr when it failed.
    dbconnection* reader_connection();

    std::unique_ptr<dbconnection> connection;
    std::shared_ptr<reader_slot> reader;
    std::shared_ptr<std::atomic<bool>> compacting = std::make_shared<std::atomic<bool>>(false);
    std::string error;
};
