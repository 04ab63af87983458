// The process-wide owner of the encrypted clip database "clip.db": opens it
// under the key derived from the device id, migrates the legacy
// "clipboard.db" once and creates what the schema lacks. Every statement on
// the clip database runs through dbfetcher::exec.
#pragma once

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

    // Why the clip database could not be opened; empty when it is open.
    const std::string& open_error() const { return error; }

private:
    void migrate_legacy();

    std::unique_ptr<dbconnection> connection;
    std::string error;
};
