#include "store/index_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/data_paths.h"
#include "base/text.h"
#include "base/utils.h"
#include "store/clipfile.h"
#include "store/clipobj.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/outside_names.h"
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
// A long batch reads its data files on up to this many threads, each taking
// at least this many items.
constexpr size_t kReaders = 4;
constexpr size_t kItemsPerReader = 32;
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

struct Row {
    std::string type, file_name, category;
    int64_t favourite;
};

// What the hash's rows put into the index: the type and name are those of its
// first row (and a hash without exactly one row is reported as the single
// lookups of type and name report it); a text clip's data file is that of its
// "history" row, a favourite's copy when that row is a favourite.
Pending pendingOf(const std::string& hash, const std::vector<Row>& rows) {
    Pending item{hash, {}, std::nullopt};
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

// The rows of every hash of a batch, read by one statement that takes the
// hashes as a JSON array; each hash's rows come in the order the lookup of
// that hash alone gives. Only hashes of 32 hex digits are put into the array;
// any other, and every hash when that statement fails, is looked up by a
// statement of its own. A hash whose rows could not be read is reported and
// indexes nothing.
std::vector<Pending> lookUpAll(sqlite::database& d, const std::vector<std::string>& hashes) {
    std::unordered_map<std::string, std::vector<Row>> rowsOf;
    std::string array = "[";
    for (const std::string& hash : hashes) {
        if (!isFileHash(hash) || !rowsOf.try_emplace(hash).second) continue;
        if (array.size() > 1) array += ',';
        array += '"' + hash + '"';
    }
    array += ']';
    try {
        d << "select j.value, h.type, h.file_name, h.category, h.favourite from json_each(?) j "
             "join history h on h.file_hash = j.value;"
          << array >>
            [&](std::string hash, std::string type, std::string file_name, std::string category, int64_t favourite) {
                rowsOf[hash].push_back({std::move(type), std::move(file_name), std::move(category), favourite});
            };
    } catch (const std::exception& e) {
        // Then each hash is looked up on its own, as below.
        report(e);
        rowsOf.clear();
    }
    std::vector<Pending> items;
    items.reserve(hashes.size());
    for (const std::string& hash : hashes) {
        const auto found = rowsOf.find(hash);
        if (found != rowsOf.end()) {
            items.push_back(pendingOf(hash, found->second));
            continue;
        }
        std::vector<Row> rows;
        try {
            d << "select type, file_name, category, favourite from history where file_hash = ?;" << hash >>
                [&](std::string type, std::string file_name, std::string category, int64_t favourite) {
                    rows.push_back({std::move(type), std::move(file_name), std::move(category), favourite});
                };
        } catch (const std::exception& e) {
            report(e);
            items.push_back({hash, {}, std::nullopt});
            continue;
        }
        items.push_back(pendingOf(hash, rows));
    }
    return items;
}

// Stores the entries as Searchwrapper::indexAll() does, in one transaction,
// with one statement writing every row. FTS5 writes its pending terms out as a
// new segment whenever a statement that changed it ends inside a transaction,
// so a statement per entry leaves a segment per entry to be merged; one
// statement leaves one. `oneLine` holds each entry's text made one-line
// (normalizeSpaces) beforehand, away from the clip database's queue. False
// when the transaction did not commit, and then no entry is stored.
bool insertInOneStatement(const std::vector<std::pair<std::string, std::string>>& entries,
                          const std::vector<std::string>& oneLine) {
    std::vector<std::pair<const std::string*, const std::string*>> rows;
    rows.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].first.empty() && !entries[i].second.empty()) rows.emplace_back(&entries[i].first, &oneLine[i]);
    if (rows.empty()) return true;
    bool committed = false;
    dbfetcher::instance().exec([&](sqlite::database& d) {
        // A table of the connection's temporary database: clip.db holds no trace of it.
        d << "create temp table if not exists index_batch(hash TEXT, txt TEXT);";
        inTransaction(d, [&] {
            for (const auto& [file_hash, text] : rows)
                d << "insert into temp.index_batch(hash, txt) values (?, ?);" << *file_hash << *text;
            d << "insert or IGNORE into search(hash, txt) select hash, txt from temp.index_batch order by rowid;";
            d << "delete from temp.index_batch;";
        });
        committed = true;
    });
    return committed;
}

// What a batch gives the index: each entry's text as read and made one-line,
// and the hashes the batch takes off the list.
struct Gathered {
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> oneLine;
    std::vector<std::string> taken;
};

// The entry an item puts into the index, if any: a file clip's name, or the
// content of a text clip's data file.
std::optional<std::string> textOf(Pending& item) {
    if (!item.name.empty()) return std::move(item.name);
    if (item.text_clip) {
        const auto content = clipfile::read(*item.text_clip);
        if (content && !content->empty()) return std::move(*content);
    }
    return std::nullopt;
}

// Reads the items' data files and makes their texts one-line, taking the items
// in list order until the deadline (at least one), on a few threads when there
// are many: what they take is always a first part of the list.
Gathered gather(std::vector<Pending>& items, std::chrono::steady_clock::time_point deadline) {
    std::vector<std::optional<std::string>> texts(items.size());
    std::vector<std::string> oneLine(items.size());
    std::atomic<size_t> next{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    auto work = [&] {
        try {
            for (;;) {
                size_t i = next.load();
                do {
                    if (i >= items.size() || (i > 0 && std::chrono::steady_clock::now() >= deadline)) return;
                } while (!next.compare_exchange_weak(i, i + 1));
                texts[i] = textOf(items[i]);
                if (texts[i]) oneLine[i] = normalizeSpaces(*texts[i]);
            }
        } catch (...) {
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
            next = items.size();
        }
    };
    std::vector<std::thread> helpers;
    if (items.size() >= kItemsPerReader * 2) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const size_t wanted = std::min<size_t>({kReaders, cores / 2, items.size() / kItemsPerReader});
        for (size_t n = 1; n < wanted; ++n) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer threads: the ones there do the work
            }
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);

    Gathered out;
    const size_t taken = std::min(next.load(), items.size());
    for (size_t i = 0; i < taken; ++i) {
        if (texts[i]) {
            out.entries.emplace_back(items[i].hash, std::move(*texts[i]));
            out.oneLine.push_back(std::move(oneLine[i]));
        }
        out.taken.push_back(items[i].hash);
    }
    return out;
}

// Looks up the hashes' rows on the clip database's queue and reads what they
// name until the deadline: a batch ready to be written.
Gathered prepare(const std::vector<std::string>& hashes, std::chrono::steady_clock::time_point deadline) {
    std::vector<Pending> items;
    dbfetcher::instance().exec([&](sqlite::database& d) { items = lookUpAll(d, hashes); });
    return gather(items, deadline);
}

}  // namespace

// The rows of the next batch are looked up on the clip database's queue
// before the batch in hand is written, so they are read as they stand after
// every write queued before that one; its data files are read meanwhile.
struct IndexManager::ReadAhead {
    std::future<Gathered> batch;
};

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

void IndexManager::readAhead(const std::vector<std::string>& skipped) {
    const std::optional<std::vector<std::string>> listed = newest(kBatchLimit + static_cast<int>(skipped.size()));
    if (!listed) return;
    const std::unordered_set<std::string> writing(skipped.begin(), skipped.end());
    std::vector<std::string> hashes;
    for (const std::string& hash : *listed) {
        if (hashes.size() == static_cast<size_t>(kBatchLimit)) break;
        if (!writing.count(hash)) hashes.push_back(hash);
    }
    if (hashes.empty()) return;
    auto items = std::make_shared<std::vector<Pending>>();
    dbfetcher::instance().exec([&](sqlite::database& d) { *items = lookUpAll(d, hashes); });
    auto next = std::make_unique<ReadAhead>();
    // Without a thread to spare the batch is read when it is taken up; either
    // way its reading gets the time of a batch from its start.
    next->batch = std::async(std::launch::async | std::launch::deferred,
                             [items] { return gather(*items, std::chrono::steady_clock::now() + kBatchTime); });
    ahead = std::move(next);
}

void IndexManager::dropReadAhead() {
    if (!ahead) return;
    try {
        ahead->batch.wait();
    } catch (...) {
    }
    ahead.reset();
}

void IndexManager::step() {
    Gathered batch;
    if (ahead) {
        std::unique_ptr<ReadAhead> taken = std::move(ahead);
        batch = taken->batch.get();
    } else {
        const std::optional<std::vector<std::string>> listed = newest(kBatchLimit);
        if (!listed) {
            retryLater();
            return;
        }
        if (listed->empty()) {
            if (bulk) finishBulk();
            return;
        }
        // The data files are read outside the clip database's queue; what is not
        // read in time stays listed.
        batch = prepare(*listed, std::chrono::steady_clock::now() + kBatchTime);
    }
    readAhead(batch.taken);

    // A batch that cannot be committed or taken off the list (the index or the
    // list busy or failing) is tried again later, each time after a longer
    // pause, rather than at once: at once it would hand the same hashes to
    // every later step. The batch read ahead is dropped then: it is read anew.
    // An entry the one statement cannot take fails them all: then each is
    // written by a statement of its own, and only a failing one is left out.
    if (!insertInOneStatement(batch.entries, batch.oneLine) && !Searchwrapper::indexAll(batch.entries)) {
        dropReadAhead();
        retryLater();
        return;
    }
    const bool removed = exec([&](sqlite::database& d) {
        inTransaction(d, [&] {
            for (const std::string& hash : batch.taken) d << "delete from queue where hash = ?;" << hash;
        });
    });
    if (!removed) {
        dropReadAhead();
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
