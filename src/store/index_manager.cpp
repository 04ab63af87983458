#include "store/index_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include "base/data_paths.h"
#include "base/text.h"
#include "base/utils.h"
#include "store/clipfile.h"
#include "store/clipobj.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/search_wrapper.h"

namespace clip {

IndexManager& IndexManager::instance() {
    static dispatch_once_t once;
    static IndexManager* shared = nullptr;
    dispatch_once(&once, [] { shared = new IndexManager(); });
    return *shared;
}

namespace {

// A batch ends once this much time has gone into it, so that a hash listed
// meanwhile waits for at most one batch.
constexpr auto kBatchTime = std::chrono::milliseconds(50);
constexpr int kBatchLimit = 512;
constexpr std::chrono::milliseconds kRetryDelayLimit = std::chrono::minutes(1);

void report(const std::exception& e) {
    std::printf("!! db error !! -> %s\n", e.what());
    std::fflush(stdout);
}

// Runs `work` in one transaction; an error rolls it back and is passed on.
void inTransaction(sqlite::database& d, const std::function<void()>& work) {
    d << "begin;";
    try {
        work();
        d << "commit;";
    } catch (const std::exception&) {
        if (!sqlite3_get_autocommit(d.connection().get())) d << "rollback;";
        throw;
    }
}

// What a listed hash puts into the index: the name of a file clip, the data
// file of a text clip, nothing for any other.
struct Pending {
    std::string hash;
    std::string name;                  // a file clip's name
    std::optional<clipobj> text_clip;  // a text clip, as far as reading its data file needs it
};

void reportRowCount(size_t rows) {
    if (rows == 1) return;
    std::printf("!! db error !! -> %s\n",
                rows == 0 ? "no rows to extract: exactly 1 row expected" : "not all rows extracted");
    std::fflush(stdout);
}

// One statement in place of the type, file name and clip row lookups: the type
// and name are those of the hash's first row (and a hash without exactly one
// row is reported as those lookups report it); a text clip's data file is
// that of its "history" row, a favourite's copy when that row is a favourite.
Pending lookUp(sqlite::database& d, const std::string& hash) {
    Pending item{hash, {}, std::nullopt};
    struct Row {
        std::string type, file_name, category;
        int64_t favourite;
    };
    std::vector<Row> rows;
    try {
        d << "select type, file_name, category, favourite from history where file_hash = ?;" << hash >>
            [&](std::string type, std::string file_name, std::string category, int64_t favourite) {
                rows.push_back({std::move(type), std::move(file_name), std::move(category), favourite});
            };
    } catch (const std::exception& e) {
        report(e);
        return item;
    }
    reportRowCount(rows.size());
    const std::string type = rows.empty() ? std::string() : rows.front().type;
    if (type.compare(0, 4, "file") == 0) {
        reportRowCount(rows.size());
        item.name = rows.front().file_name;
    } else if (type.compare(0, 4, "text") == 0) {
        clipobj clip;
        clip.file_hash = hash;
        for (const Row& row : rows)
            if (row.category == clip.category) clip.favourite = row.favourite;
        item.text_clip = std::move(clip);
    }
    return item;
}

// Stores the entries as Searchwrapper::indexAll() does, in one transaction,
// with one statement writing every row. FTS5 writes its pending terms out as a
// new segment whenever a statement that changed it ends inside a transaction,
// so a statement per entry leaves a segment per entry to be merged; one
// statement leaves one. The texts are made one-line here, before the clip
// database's queue is taken. False when the transaction did not commit, and
// then no entry is stored.
bool insertInOneStatement(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::pair<const std::string*, std::string>> rows;
    rows.reserve(entries.size());
    for (const auto& [file_hash, text] : entries)
        if (!file_hash.empty() && !text.empty()) rows.emplace_back(&file_hash, normalizeSpaces(text));
    if (rows.empty()) return true;
    bool committed = false;
    dbfetcher::instance().exec([&](sqlite::database& d) {
        // A table of the connection's temporary database: clip.db holds no trace of it.
        d << "create temp table if not exists index_batch(hash TEXT, txt TEXT);";
        inTransaction(d, [&] {
            for (const auto& [file_hash, text] : rows)
                d << "insert into temp.index_batch(hash, txt) values (?, ?);" << *file_hash << text;
            d << "insert or IGNORE into search(hash, txt) select hash, txt from temp.index_batch order by rowid;";
            d << "delete from temp.index_batch;";
        });
        committed = true;
    });
    return committed;
}

}  // namespace

IndexManager::IndexManager() {
    work_queue = dispatch_queue_create("search index", DISPATCH_QUEUE_SERIAL);
    try {
        connection = std::make_unique<dbconnection>(databasePath("index.db"), "");
    } catch (const dbopen_error& e) {
        std::printf("!! db error !! -> %s\n", e.what());
        std::fflush(stdout);
        return;
    }
    exec([](sqlite::database& d) {
        // Another reader of the list (a tool, a check) holds its lock only
        // briefly: a write waits for it rather than failing the batch.
        sqlite3_busy_timeout(d.connection().get(), 2000);
        d << "create table if not exists queue(hash TEXT UNIQUE, TS INT default 0);";
        d << "delete from queue where hash is NULL;";
        d << "create index if not exists queue_ts on queue(TS);";
    });
}

bool IndexManager::exec(const dbconnection::block_t& block) {
    if (!connection) return false;
    bool done = false;
    connection->exec([&](sqlite::database& d) {
        block(d);
        done = true;
    });
    return done;
}

namespace {
thread_local IndexManager::Gathering* gathering = nullptr;
}  // namespace

IndexManager::Gathering::Gathering() : outer(gathering) { gathering = this; }

IndexManager::Gathering::~Gathering() { gathering = outer; }

void IndexManager::add(const std::string& file_hash) {
    if (file_hash.empty()) return;
    if (gathering) {
        gathering->hashes.push_back(file_hash);
        return;
    }
    dispatch_async(work_queue, [this, file_hash] {
        exec([&](sqlite::database& d) {
            d << "replace into queue(hash, TS) values(?, ?);" << file_hash << nowSeconds();
        });
        indexNext();
    });
}

void IndexManager::addAll(const std::vector<std::string>& file_hashes) {
    if (file_hashes.empty()) return;
    dispatch_async(work_queue, [this, file_hashes] {
        exec([&](sqlite::database& d) {
            inTransaction(d, [&] {
                for (const std::string& hash : file_hashes) {
                    // An empty hash would list a NULL row that reads as an empty list.
                    if (hash.empty()) continue;
                    try {
                        d << "replace into queue(hash, TS) values(?, ?);" << hash << nowSeconds();
                    } catch (const std::exception& e) {
                        if (sqlite3_get_autocommit(d.connection().get())) throw;
                        report(e);
                    }
                }
            });
        });
        indexNext();
    });
}

void IndexManager::start() {
    dispatch_async(work_queue, [] { Searchwrapper::ensureIndexVersion(Searchwrapper::pinyinVersion()); });
    std::vector<std::string> hashes = dbkeeper::get_all_unsearched_hash();
    // Without a backlog the usual merging is set, in case a pass before was cut short.
    const bool backlog = !hashes.empty();
    dispatch_async(work_queue, [this, backlog] { bulk = Searchwrapper::setBulkMerging(backlog) && backlog; });
    addAll(hashes);
    // Hashes an earlier run listed and never took off (it ended between a
    // batch's commit and its removal) are worked off now, not at the next copy.
    if (!backlog) indexNext();
}

void IndexManager::indexNext() {
    dispatch_async(work_queue, [this] { step(); });
}

std::optional<std::vector<std::string>> IndexManager::newest(int limit) {
    std::vector<std::string> hashes;
    const bool read = exec([&](sqlite::database& d) {
        d << "select hash from queue order by TS desc limit ?;" << limit >> [&](std::string value) {
            if (!value.empty()) hashes.push_back(std::move(value));  // NULL rows are skipped
        };
    });
    if (!read) return std::nullopt;
    return hashes;
}

void IndexManager::setRetryDelay(std::chrono::milliseconds first) {
    dispatch_sync(work_queue, [this, first] {
        first_retry_delay = first;
        retry_delay = first;
    });
}

void IndexManager::retryLater() {
    if (retry_pending) return;
    retry_pending = true;
    const auto delay = retry_delay;
    retry_delay = std::min(retry_delay * 2, kRetryDelayLimit);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::chrono::nanoseconds(delay).count()), work_queue, [this] {
        retry_pending = false;
        step();
    });
}

void IndexManager::step() {
    const std::optional<std::vector<std::string>> listed = newest(kBatchLimit);
    if (!listed) {
        retryLater();
        return;
    }
    const std::vector<std::string>& hashes = *listed;
    if (hashes.empty()) {
        if (bulk) finishBulk();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kBatchTime;

    // The clips' rows, in one unit of work on the clip database.
    std::vector<Pending> items;
    dbfetcher::instance().exec([&](sqlite::database& d) {
        for (const std::string& hash : hashes) {
            items.push_back(lookUp(d, hash));
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
    });
    // The data files are read outside it; what is not read in time stays listed.
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> taken;
    for (Pending& item : items) {
        if (!item.name.empty()) {
            entries.emplace_back(item.hash, std::move(item.name));
        } else if (item.text_clip) {
            const auto content = clipfile::read(*item.text_clip);
            if (content && !content->empty()) entries.emplace_back(item.hash, *content);
        }
        taken.push_back(item.hash);
        if (std::chrono::steady_clock::now() >= deadline) break;
    }

    // A batch that cannot be committed or taken off the list (the index or the
    // list busy or failing) is tried again later, each time after a longer
    // pause, rather than at once: at once it would hand the same hashes to
    // every later step.
    // An entry the one statement cannot take fails them all: then each is
    // written by a statement of its own, and only a failing one is left out.
    if (!insertInOneStatement(entries) && !Searchwrapper::indexAll(entries)) {
        retryLater();
        return;
    }
    const bool removed = exec([&](sqlite::database& d) {
        inTransaction(d, [&] {
            for (const std::string& hash : taken) d << "delete from queue where hash = ?;" << hash;
        });
    });
    if (!removed) {
        retryLater();
        return;
    }
    retry_delay = first_retry_delay;
    indexNext();
}

void IndexManager::finishBulk() {
    // When the usual values cannot be set, the next empty step tries again.
    if (!Searchwrapper::setBulkMerging(false)) return;
    bulk = false;
    mergeNext();
}

void IndexManager::mergeNext() {
    dispatch_async(work_queue, [this] {
        if (Searchwrapper::mergeStep()) mergeNext();
    });
}

}  // namespace clip
