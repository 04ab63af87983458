#include "store/search_wrapper.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/embedded_resources.h"
#include "core/queues.h"
#include "base/digests.h"
#include "base/text.h"
#include "store/dbkeeper_rows.h"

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

int64_t Searchwrapper::count(const std::string& text, bool favourites_only) {
    int64_t n = 0;
    if (text.empty()) return n;
    // Each row of `search` holds a hash of its own, so counting the rows counts distinct hashes.
    const std::string sql = std::string("SELECT count(*) FROM " SEARCH_BY_ID " WHERE " MATCHED_SEARCH_ROWS
                                        " AND EXISTS (SELECT 1 FROM history h WHERE h.file_hash = s.hash AND "
                                        "h.local_file_ok = 1") +
                            (favourites_only ? " AND h.favourite > 0)" : ")");
    dbrows::read([&](sqlite::database& d) { d << sql << text >> n; });
    return n;
}

int64_t Searchwrapper::pageCount(const std::string& text, bool favourites_only) {
    const int64_t n = count(text, favourites_only);
    return n / 5 + (n % 5 != 0 ? 1 : 0);
}

namespace {

#define PAGE_COLUMNS                                                                                          \
    "h.content, h.timestamp, h.device_name, h.file_hash, h.type, h.history_id, h.file_id, h.file_name, "      \
    "h.key_hash, h.file_ready, h.change_timestamp, h.local_file_ok, h.file_size, h.secert, h.category, "      \
    "h.favourite"
// The order of a page's rows; (file_hash, category) is unique, so no two rows tie.
#define PAGE_ORDER " ORDER BY h.timestamp DESC, h.file_hash DESC, h.category"

constexpr int64_t kPageSize = 5;
// Offsets up to which a page is looked for by walking the history.
constexpr int64_t kWalkedOffsets = 20;
// History rows walked before giving up on the walk.
constexpr int kWalkedRows = 2000;
// Below this many matching index entries the grouped query is quick.
constexpr size_t kFewMatches = 100;
// Longer texts match few clips and cost more to look up (a long letter word
// has many pinyin divisions), so that reading their matches twice, for a walk
// and then the grouped query, would not pay.
constexpr size_t kWalkedTextBytes = 6;

// A matching hash and the newest time among its counted rows.
struct PageHash {
    std::string hash;
    int64_t max_ts = 0;
};

// Finalizes a prepared statement when it goes out of scope.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

bool prepare(sqlite3* db, const char* sql, Statement& statement) {
    return sqlite3_prepare_v2(db, sql, -1, &statement.handle, nullptr) == SQLITE_OK;
}

// The matching hashes of page offsets [offset, offset + 5), ordered as the
// grouped query orders them: the row ids that match are read from the
// full-text index once, then the history is walked newest first until the
// page is settled. Empty when the walk would not pay (few matches, which the
// grouped query finds quickly, or a long walk), on unusual values, or when a
// statement fails; then the grouped query answers.
std::optional<std::vector<PageHash>> walkedPage(sqlite3* db, const std::string& text, int64_t offset,
                                                bool favourites_only) {
    Statement matched, walk;
    if (!prepare(db, "SELECT rowid FROM search_fts WHERE txt MATCH simple_query(?)", matched) ||
        sqlite3_bind_text64(matched.handle, 1, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
        return std::nullopt;
    std::vector<int64_t> ids;
    int rc;
    while ((rc = sqlite3_step(matched.handle)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(matched.handle, 0));
    if (rc != SQLITE_DONE || ids.size() < kFewMatches) return std::nullopt;
    std::sort(ids.begin(), ids.end());

    // Without the index on time the walk would sort the whole history: then
    // the statement fails to prepare and the grouped query answers.
    const std::string walkSql =
        std::string("SELECT m.file_hash, m.timestamp, s.id FROM history m INDEXED BY history_timestamp CROSS JOIN "
                    "search s ON s.hash = m.file_hash WHERE m.local_file_ok = 1") +
        (favourites_only ? " AND m.favourite > 0" : "") + " ORDER BY m.timestamp DESC LIMIT " +
        std::to_string(kWalkedRows + 1);
    if (!prepare(db, walkSql.c_str(), walk)) return std::nullopt;

    const size_t wanted = static_cast<size_t>(offset + kPageSize);
    std::vector<PageHash> found;
    std::unordered_set<std::string> seen;
    int walked = 0;
    while ((rc = sqlite3_step(walk.handle)) == SQLITE_ROW) {
        if (sqlite3_column_type(walk.handle, 0) != SQLITE_TEXT || sqlite3_column_type(walk.handle, 1) != SQLITE_INTEGER)
            return std::nullopt;
        const int64_t ts = sqlite3_column_int64(walk.handle, 1);
        // Rows of the last wanted hash's time are walked too: a hash of the
        // same time may sort before it.
        if (found.size() >= wanted && ts < found[wanted - 1].max_ts) break;
        if (++walked > kWalkedRows) return std::nullopt;
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(walk.handle, 0));
        std::string hash(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(walk.handle, 0)));
        if (!seen.insert(hash).second) continue;
        if (!std::binary_search(ids.begin(), ids.end(), sqlite3_column_int64(walk.handle, 2))) continue;
        // The binding layer reads an empty text as NULL and stops a text at a NUL.
        if (hash.empty() || hash.find('\0') != std::string::npos) return std::nullopt;
        found.push_back({std::move(hash), ts});
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::nullopt;
    std::stable_sort(found.begin(), found.end(), [](const PageHash& a, const PageHash& b) {
        return a.max_ts != b.max_ts ? a.max_ts > b.max_ts : a.hash > b.hash;
    });
    if (found.size() <= static_cast<size_t>(offset)) return std::vector<PageHash>{};
    found.erase(found.begin(), found.begin() + offset);
    if (found.size() > static_cast<size_t>(kPageSize)) found.resize(kPageSize);
    return found;
}

// The rows of the chosen hashes at their newest time.
void readPageRows(sqlite::database& d, const std::vector<PageHash>& page, std::vector<clipobj>& list) {
    if (page.empty()) return;
    std::string sql = "WITH top(hash, max_ts) AS (VALUES ";
    for (size_t i = 0; i < page.size(); ++i) sql += i == 0 ? "(?, ?)" : ", (?, ?)";
    sql += ") SELECT " PAGE_COLUMNS " FROM top JOIN history h ON h.file_hash = top.hash AND h.timestamp = top.max_ts "
           "WHERE h.local_file_ok = 1" PAGE_ORDER;
    auto statement = d << sql;
    for (const PageHash& p : page) statement << p.hash << p.max_ts;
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

clipobj_list Searchwrapper::searchLine(const std::string& text, int64_t page, bool favourites_only) {
    auto list = std::make_shared<std::vector<clipobj>>();
    if (text.empty()) return list;
    const int64_t offset = pageOffset(page);
    dbrows::read([&](sqlite::database& d) {
        sqlite3* db = d.connection().get();
        // One read transaction, so that the walk and the rows it picks see the same history.
        const bool own = sqlite3_get_autocommit(db) != 0;
        if (own) d << "BEGIN;";
        try {
            std::optional<std::vector<PageHash>> walked;
            if (offset <= kWalkedOffsets && text.size() <= kWalkedTextBytes)
                walked = walkedPage(db, text, std::max<int64_t>(offset, 0), favourites_only);
            if (walked)
                readPageRows(d, *walked, *list);
            else
                groupedPage(d, text, offset, favourites_only, *list);
            if (own) d << "COMMIT;";
        } catch (const std::exception&) {
            if (own && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            throw;
        }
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
constexpr int kBulkAutomerge = 16, kBulkCrisismerge = 64;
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
