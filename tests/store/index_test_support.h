// Helpers of the work-list tests: the list's rows read on a connection of the
// test's own, and waits that step along the queue "search index".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/data_paths.h"
#include "compat/sqlite/sqlite.h"
#include "core/queues.h"
#include "store/index_manager.h"

namespace norvane::test {

// The listed hashes, newest first ("<null>" for a NULL hash).
inline std::vector<std::string> listed() {
    sqlite::database db(databasePath("index.db").string());
    std::vector<std::string> rows;
    db << "select hash from queue order by TS desc, rowid;" >>
        [&](std::optional<std::string> hash) { rows.push_back(hash ? *hash : "<null>"); };
    return rows;
}

// Returns once every block queued on "search index" before the call has run.
inline void barrier() {
    syncOnQueue(clip::IndexManager::instance().queue(), [] {});
}

// Lets the list work until `done` holds; false when it does not within 10 s.
inline bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        barrier();
    }
    return true;
}

// Everything listed so far has been worked off and the step that found the
// list empty has ended.
inline bool drained() {
    barrier();  // the listing blocks of earlier calls have run
    const bool empty = waitUntil([] { return listed().empty(); });
    barrier();
    barrier();
    return empty;
}

}  // namespace norvane::test
