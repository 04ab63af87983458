#include "store/search_wrapper.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "base/digests.h"
#include "base/text.h"
#include "core/embedded_resources.h"
#include "core/queues.h"
#include "store/dbkeeper_rows.h"
#include "store/search_wrapper_matches.h"

namespace clip {

void Searchwrapper::index(const std::string& file_hash, const std::string& text) {
    if (file_hash.empty() || text.empty()) return;
    const std::string line = normalizeSpaces(text);
    dbrows::exec([&](sqlite::database& d) {
        d << "insert or IGNORE into search(hash, txt) values (?, ?);" << file_hash << line;
    });
}

bool Searchwrapper::indexAll(const std::vector<std::pair<std::string, std::string>>& entries) {
    bool committed = false;
    dbrows::exec([&](sqlite::database& d) {
        d << "begin;";
        try {
            for (const auto& [file_hash, text] : entries) {
                if (file_hash.empty() || text.empty()) continue;
                try {
                    d << "insert or IGNORE into search(hash, txt) values (?, ?);" << file_hash << normalizeSpaces(text);
                } catch (const std::exception& e) {
                    // Some errors end the transaction: then nothing can be kept.
                    if (sqlite3_get_autocommit(d.connection().get())) throw;
                    std::printf("!! db error !! -> %s\n", e.what());
                    std::fflush(stdout);
                }
            }
            d << "commit;";
            committed = true;
        } catch (const std::exception&) {
            if (!sqlite3_get_autocommit(d.connection().get())) d << "rollback;";
            throw;
        }
    });
    return committed;
}

// The matching rows of `search` are found by their row ids alone, so the
// full-text table never reads its content table, and their hashes are read
// from the small index on (id, hash); the history rows that make a match count
// are found through the hash.
#define MATCHED_SEARCH_ROWS "s.id IN (SELECT rowid FROM search_fts WHERE txt MATCH simple_query(?))"
#define SEARCH_BY_ID "search s INDEXED BY search_id_hash"

clipobj_list Searchwrapper::search(const std::string& text) {
    auto list = std::make_shared<std::vector<clipobj>>();
    dbrows::read([&](sqlite::database& d) {
        d << "select " CLIP_COLUMNS
             " from history where file_hash in (select hash from search_fts where txt match simple_query(?) order "
             "by rank limit ?) group by file_hash order by timestamp desc "
          << text << 100 >>
            dbrows::clips([&](clipobj&& clip) { list->push_back(std::move(clip)); });
    });
    return list;
}

namespace {

#define PAGE_COLUMNS                                                                                     \
    "h.content, h.timestamp, h.device_name, h.file_hash, h.type, h.history_id, h.file_id, h.file_name, " \
    "h.key_hash, h.file_ready, h.change_timestamp, h.local_file_ok, h.file_size, h.secert, h.category, " \
    "h.favourite"
// The order of a page's rows; (file_hash, category) is unique, so no two rows tie.
#define PAGE_ORDER " ORDER BY h.timestamp DESC, h.file_hash DESC, h.category"

constexpr int64_t kPageSize = 5;

// Runs `body` in one read transaction (unless the caller holds one), so that
// the matches and the rows they pick see the same history.
template <typename Body>
void inReadTransaction(sqlite::database& d, Body body) {
    sqlite3* db = d.connection().get();
    const bool own = sqlite3_get_autocommit(db) != 0;
    if (own) d << "BEGIN;";
    try {
        body();
        if (own) d << "COMMIT;";
    } catch (const std::exception&) {
        if (own && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }
}

int64_t countStatement(sqlite::database& d, const std::string& text, bool favourites_only) {
    // Each row of `search` holds a hash of its own, so counting the rows counts distinct hashes.
    const std::string sql = std::string("SELECT count(*) FROM " SEARCH_BY_ID " WHERE " MATCHED_SEARCH_ROWS
                                        " AND EXISTS (SELECT 1 FROM history h WHERE h.file_hash = s.hash AND "
                                        "h.local_file_ok = 1") +
                            (favourites_only ? " AND h.favourite > 0)" : ")");
    int64_t n = 0;
    d << sql << text >> n;
    return n;
}

// The rows of the chosen index entries at their newest time.
void readPageRows(sqlite::database& d, const std::vector<matches::Counted>& page, std::vector<clipobj>& list) {
    if (page.empty()) return;
    std::string sql = "WITH top(id, max_ts) AS (VALUES ";
    for (size_t i = 0; i < page.size(); ++i) sql += i == 0 ? "(?, ?)" : ", (?, ?)";
    sql += ") SELECT " PAGE_COLUMNS " FROM top JOIN search s ON s.id = top.id JOIN history h ON h.file_hash = s.hash "
           "AND h.timestamp = top.max_ts WHERE h.local_file_ok = 1" PAGE_ORDER;
    auto statement = d << sql;
    for (const matches::Counted& c : page) statement << c.id << c.newest;
    statement >> dbrows::clips([&](clipobj&& clip) { list.push_back(std::move(clip)); });
}

// Page offsets of page `page`, clamped so that they cannot overflow; SQLite
// reads a negative offset as 0.
int64_t pageOffset(int64_t page) {
    constexpr int64_t maxPage = std::numeric_limits<int64_t>::max() / kPageSize;
    constexpr int64_t minPage = std::numeric_limits<int64_t>::min() / kPageSize;
    return std::clamp(page, minPage, maxPage) * kPageSize;
}

// The page from one grouped query over every matching row. The page's five
// hashes are chosen first, by the newest time among their rows with a data
// file; only their rows are read in full. Equal times keep the order the
// plain join gives them: hash descending, then category.
void groupedPage(sqlite::database& d, const std::string& text, int64_t offset, bool favourites_only,
                 std::vector<clipobj>& list) {
    const std::string sql =
        std::string("SELECT " PAGE_COLUMNS " FROM (SELECT s.hash AS hash, max(m.timestamp) AS max_ts FROM " SEARCH_BY_ID
                    " JOIN history m ON m.file_hash = s.hash WHERE " MATCHED_SEARCH_ROWS " AND m.local_file_ok = 1") +
        (favourites_only ? " AND m.favourite > 0" : "") +
        " GROUP BY s.hash ORDER BY max_ts DESC, s.hash DESC LIMIT 5 OFFSET ?) AS top JOIN history h ON h.file_hash = "
        "top.hash AND h.timestamp = top.max_ts WHERE h.local_file_ok = 1" PAGE_ORDER;
    d << sql << text << offset >> dbrows::clips([&](clipobj&& clip) { list.push_back(std::move(clip)); });
}

}  // namespace

int64_t Searchwrapper::count(const std::string& text, bool favourites_only) {
    int64_t n = 0;
    if (text.empty()) return n;
    dbrows::read([&](sqlite::database& d) {
        inReadTransaction(d, [&] {
            if (auto matched = matches::find(d, text))
                n = matched->count(favourites_only);
            else
                n = countStatement(d, text, favourites_only);
        });
    });
    return n;
}

int64_t Searchwrapper::pageCount(const std::string& text, bool favourites_only) {
    const int64_t n = count(text, favourites_only);
    return n / 5 + (n % 5 != 0 ? 1 : 0);
}

clipobj_list Searchwrapper::searchLine(const std::string& text, int64_t page, bool favourites_only) {
    auto list = std::make_shared<std::vector<clipobj>>();
    if (text.empty()) return list;
    const int64_t offset = pageOffset(page);
    dbrows::read([&](sqlite::database& d) {
        inReadTransaction(d, [&] {
            if (auto matched = matches::find(d, text))
                readPageRows(d, matched->page(offset, kPageSize, favourites_only), *list);
            else
                groupedPage(d, text, offset, favourites_only, *list);
        });
    });
    return list;
}

clipobj_list Searchwrapper::searchLineGrouped(const std::string& text, int64_t page, bool favourites_only) {
    auto list = std::make_shared<std::vector<clipobj>>();
    if (text.empty()) return list;
    dbrows::read([&](sqlite::database& d) { groupedPage(d, text, pageOffset(page), favourites_only, *list); });
    return list;
}

dispatch_queue_t Searchwrapper::queue() {
    static dispatch_once_t once;
    static dispatch_queue_t handle = nullptr;
    dispatch_once(&once, [] { handle = dispatch_queue_create("search wrapper", DISPATCH_QUEUE_SERIAL); });
    return handle;
}

void Searchwrapper::searchAsync(dispatch_queue_t queue, const std::string& text,
                                const std::function<void(clipobj_list)>& completion) {
    dispatch_async(queue, [text, completion] {
        clipobj_list result = search(text);
        dispatch_async(fakeMainQueue(), [completion, result] {
            if (completion) completion(result);
        });
    });
}

std::string Searchwrapper::pinyinVersion() {
    const auto table = plainResource("contrib/pinyin.txt");
    return table ? md5Hex(std::string(*table)) : std::string();
}

namespace {

// FTS5's own defaults, and the relaxed values used while a backlog is indexed.
constexpr int kAutomerge = 4, kCrisismerge = 16;
constexpr int kBulkAutomerge = 64, kBulkCrisismerge = 64;
// Pages written by one merge step: a few tens of milliseconds of work.
constexpr int kMergePages = 256;

}  // namespace

bool Searchwrapper::setBulkMerging(bool bulk) {
    bool set = false;
    dbrows::exec([&](sqlite::database& d) {
        d << "INSERT INTO search_fts(search_fts, rank) VALUES('automerge', ?);" << (bulk ? kBulkAutomerge : kAutomerge);
        d << "INSERT INTO search_fts(search_fts, rank) VALUES('crisismerge', ?);"
          << (bulk ? kBulkCrisismerge : kCrisismerge);
        set = true;
    });
    return set;
}

bool Searchwrapper::mergeStep() {
    bool merged = false;
    dbrows::exec([&](sqlite::database& d) {
        sqlite3* db = d.connection().get();
        const int before = sqlite3_total_changes(db);
        d << "INSERT INTO search_fts(search_fts, rank) VALUES('merge', ?);" << kMergePages;
        // The merge command itself counts as one change; any more means segments were written.
        merged = sqlite3_total_changes(db) - before > 1;
    });
    return merged;
}

bool Searchwrapper::ensureIndexVersion(const std::string& version) {
    bool rebuilt = false;
    dbrows::exec([&](sqlite::database& d) {
        d << "create table if not exists search_version(pinyin TEXT);";
        int64_t hasDefinition = 0;
        d << "select count(*) from pragma_table_info('search_version') where name = 'fts';" >> hasDefinition;
        if (hasDefinition == 0) d << "alter table search_version add fts TEXT;";
        std::optional<std::string> pinyin, definition;
        d << "select pinyin, fts from search_version limit 1;" >>
            [&](std::optional<std::string> p, std::optional<std::string> f) {
                pinyin = std::move(p);
                definition = std::move(f);
            };
        const bool remake = definition != fullTextDefinition();
        if (!remake && pinyin == version) return;
        d << "begin;";
        try {
            if (remake) {
                for (const char* name : {"search_insert", "search_update", "search_del"})
                    d << std::string("drop trigger if exists ") + name + ";";
                d << "drop table if exists search_fts;";
                createFullTextTable(d);
            }
            d << "insert into search_fts(search_fts) values('rebuild');";
            d << "delete from search_version;";
            d << "insert into search_version(pinyin, fts) values(?, ?);" << version << fullTextDefinition();
            d << "commit;";
        } catch (const std::exception&) {
            if (!sqlite3_get_autocommit(d.connection().get())) d << "rollback;";
            throw;
        }
        rebuilt = true;
    });
    return rebuilt;
}

}  // namespace clip
