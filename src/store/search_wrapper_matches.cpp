#include "store/search_wrapper_matches.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "store/query_builder.h"

namespace clip::matches {

namespace {

// Texts whose matches are kept, and the most row ids kept for them together.
constexpr size_t kRecentTexts = 4;
constexpr size_t kRecentIds = 1 << 20;

// Raised by forgetTexts().
std::atomic<uint64_t> textsGeneration{0};

struct ConnectionState {
    int64_t version = -1;     // the data version the standings were read at
    uint64_t generation = 0;  // textsGeneration when `recent` was last emptied
    bool usable = false;
    std::shared_ptr<const std::vector<Standing>> standings;
    std::deque<std::pair<std::string, std::shared_ptr<const std::vector<int64_t>>>> recent;  // newest first
};

// The state of each read-only connection, dropped when the connection closes,
// so that a later connection at the same address starts afresh.
std::mutex registryGuard;
std::unordered_map<sqlite3*, std::shared_ptr<ConnectionState>>& registry() {
    static auto* states = new std::unordered_map<sqlite3*, std::shared_ptr<ConnectionState>>();
    return *states;
}

void forgetConnection(void* db) {
    std::lock_guard<std::mutex> lock(registryGuard);
    registry().erase(static_cast<sqlite3*>(db));
}

void returnNull(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }

std::shared_ptr<ConnectionState> stateOf(sqlite3* db) {
    {
        std::lock_guard<std::mutex> lock(registryGuard);
        auto found = registry().find(db);
        if (found != registry().end()) return found->second;
    }
    // A function whose destructor runs when the connection closes.
    if (sqlite3_create_function_v2(db, "search_matches_state", 0, SQLITE_UTF8, db, returnNull, nullptr, nullptr,
                                   forgetConnection) != SQLITE_OK)
        return nullptr;
    std::lock_guard<std::mutex> lock(registryGuard);
    return registry().emplace(db, std::make_shared<ConnectionState>()).first->second;
}

// Finalizes a prepared statement when it goes out of scope.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

void prepare(sqlite3* db, const char* sql, Statement& statement) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &statement.handle, nullptr);
    if (rc != SQLITE_OK) sqlite::errors::throw_sqlite_error(rc, sql, sqlite3_errmsg(db));
}

bool step(sqlite3* db, Statement& statement) {
    const int rc = sqlite3_step(statement.handle);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    sqlite::errors::throw_sqlite_error(rc, sqlite3_sql(statement.handle), sqlite3_errmsg(db));
}

std::string_view textOf(sqlite3_stmt* statement, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return {bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column))};
}

// The standings, from the index entries and the rows with a data file, both
// in hash order (byte order, as the statements compare them). Null when a
// value is of a type the statements would compare otherwise.
// Puts the standings in row id order. Row ids are unique and mostly small: a
// radix sort on their bits, 16 at a time and as many passes as the largest id
// needs, orders a million of them several times faster than a comparison sort.
void sortById(std::vector<Standing>& standings) {
    const auto byId = [](const Standing& a, const Standing& b) { return a.id < b.id; };
    if (standings.size() < 1024) {
        std::sort(standings.begin(), standings.end(), byId);
        return;
    }
    int64_t smallest = standings.front().id, largest = smallest;
    for (const Standing& standing : standings) {
        smallest = std::min(smallest, standing.id);
        largest = std::max(largest, standing.id);
    }
    if (smallest < 0) {
        std::sort(standings.begin(), standings.end(), byId);
        return;
    }
    std::vector<Standing> sorted(standings.size());
    std::vector<size_t> starts(size_t{1} << 16);
    for (int shift = 0; shift < 64 && (static_cast<uint64_t>(largest) >> shift) != 0; shift += 16) {
        const auto digit = [shift](const Standing& standing) {
            return static_cast<size_t>((static_cast<uint64_t>(standing.id) >> shift) & 0xffff);
        };
        std::fill(starts.begin(), starts.end(), 0);
        for (const Standing& standing : standings) ++starts[digit(standing)];
        size_t at = 0;
        for (size_t& start : starts) at += std::exchange(start, at);
        for (const Standing& standing : standings) sorted[starts[digit(standing)]++] = standing;
        standings.swap(sorted);
    }
}

std::shared_ptr<const std::vector<Standing>> readStandings(sqlite3* db) {
    Statement entries, rows;
    prepare(db, "SELECT id, hash FROM search ORDER BY hash", entries);
    prepare(db, "SELECT file_hash, timestamp, favourite > 0 FROM history WHERE local_file_ok = 1 ORDER BY file_hash",
            rows);
    auto standings = std::make_shared<std::vector<Standing>>();
    bool row = step(db, rows);
    uint32_t rank = 0;
    while (step(db, entries)) {
        if (sqlite3_column_type(entries.handle, 1) != SQLITE_TEXT) return nullptr;
        const std::string_view hash = textOf(entries.handle, 1);
        Standing standing;
        standing.id = sqlite3_column_int64(entries.handle, 0);
        standing.hashRank = rank++;
        bool any = false;
        for (; row; row = step(db, rows)) {
            if (sqlite3_column_type(rows.handle, 0) != SQLITE_TEXT ||
                sqlite3_column_type(rows.handle, 1) != SQLITE_INTEGER)
                return nullptr;
            const std::string_view rowHash = textOf(rows.handle, 0);
            if (rowHash > hash) break;
            if (rowHash < hash) continue;
            const int64_t ts = sqlite3_column_int64(rows.handle, 1);
            standing.newest = any ? std::max(standing.newest, ts) : ts;
            any = true;
            if (sqlite3_column_int(rows.handle, 2) != 0) {
                standing.newestFavourite = standing.favourite ? std::max(standing.newestFavourite, ts) : ts;
                standing.favourite = true;
            }
        }
        if (any) standings->push_back(standing);
    }
    // The rows left after the last entry have no entry; they still must be of
    // the types the statements expect.
    for (; row; row = step(db, rows))
        if (sqlite3_column_type(rows.handle, 0) != SQLITE_TEXT || sqlite3_column_type(rows.handle, 1) != SQLITE_INTEGER)
            return nullptr;
    sortById(*standings);
    standings->shrink_to_fit();
    return standings;
}

std::shared_ptr<const std::vector<int64_t>> readMatches(sqlite::database& d, const std::string& text) {
    auto ids = std::make_shared<std::vector<int64_t>>();
    // The query simple_query(text) gives, less the pinyin divisions that can match nothing here.
    const PhraseOccurs occurs = [&d](const std::string& phrase) {
        bool found = false;
        d << "SELECT 1 FROM search_fts WHERE txt MATCH ? LIMIT 1" << phrase >> [&](int) { found = true; };
        return found;
    };
    d << "SELECT rowid FROM search_fts WHERE txt MATCH ?"
      << buildQuery(text.c_str(), std::strlen(text.c_str()), 1, occurs) >>
        [&](int64_t id) { ids->push_back(id); };
    if (!std::is_sorted(ids->begin(), ids->end())) std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    ids->shrink_to_fit();
    return ids;
}

bool pageOrder(const Counted& a, const Counted& b) {
    return a.newest != b.newest ? a.newest > b.newest : a.hashRank > b.hashRank;
}

}  // namespace

template <typename Visit>
void Matched::eachCounted(bool favourites_only, Visit visit) const {
    const std::vector<Standing>& all = *standings_;
    auto offer = [&](const Standing& s) {
        if (!favourites_only)
            visit(Counted{s.id, s.newest, s.hashRank});
        else if (s.favourite)
            visit(Counted{s.id, s.newestFavourite, s.hashRank});
    };
    auto byId = [](const Standing& s, int64_t id) { return s.id < id; };
    // Few matches: each is looked up; many: both lists are walked together.
    if (ids_->size() * 16 < all.size()) {
        for (const int64_t id : *ids_) {
            auto at = std::lower_bound(all.begin(), all.end(), id, byId);
            if (at != all.end() && at->id == id) offer(*at);
        }
        return;
    }
    auto at = all.begin();
    for (const int64_t id : *ids_) {
        while (at != all.end() && at->id < id) ++at;
        if (at == all.end()) break;
        if (at->id == id) offer(*at);
    }
}

int64_t Matched::count(bool favourites_only) const {
    int64_t n = 0;
    eachCounted(favourites_only, [&](const Counted&) { ++n; });
    return n;
}

std::vector<Counted> Matched::page(int64_t offset, size_t n, bool favourites_only) const {
    std::vector<Counted> counted;
    eachCounted(favourites_only, [&](const Counted& c) { counted.push_back(c); });
    offset = std::max<int64_t>(offset, 0);
    if (static_cast<uint64_t>(offset) >= counted.size()) return {};
    const size_t from = static_cast<size_t>(offset);
    const size_t to = std::min(counted.size(), from + n);
    std::partial_sort(counted.begin(), counted.begin() + static_cast<std::ptrdiff_t>(to), counted.end(), pageOrder);
    return {counted.begin() + static_cast<std::ptrdiff_t>(from), counted.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::unique_ptr<Matched> find(sqlite::database& d, const std::string& text) {
    sqlite3* db = d.connection().get();
    if (sqlite3_db_readonly(db, "main") != 1 || sqlite3_get_autocommit(db) != 0) return nullptr;
    int64_t version = 0;
    d << "PRAGMA data_version;" >> version;
    // The version must be that of the transaction's snapshot.
    if (sqlite3_txn_state(db, "main") != SQLITE_TXN_READ) return nullptr;
    const std::shared_ptr<ConnectionState> state = stateOf(db);
    if (!state) return nullptr;
    if (state->version != version) {
        state->recent.clear();
        state->standings.reset();
        state->version = -1;
        state->standings = readStandings(db);
        state->usable = state->standings != nullptr;
        state->version = version;
    }
    if (!state->usable) return nullptr;
    if (const uint64_t generation = textsGeneration.load(); state->generation != generation) {
        state->recent.clear();
        state->generation = generation;
    }
    auto recent = std::find_if(state->recent.begin(), state->recent.end(),
                               [&](const auto& entry) { return entry.first == text; });
    std::shared_ptr<const std::vector<int64_t>> ids;
    if (recent != state->recent.end()) {
        ids = recent->second;
        state->recent.erase(recent);
    } else {
        ids = readMatches(d, text);
    }
    state->recent.emplace_front(text, ids);
    size_t kept = 0, texts = 0;
    auto last = state->recent.begin();
    for (; last != state->recent.end() && texts < kRecentTexts; ++last, ++texts) {
        kept += last->second->size();
        if (texts > 0 && kept > kRecentIds) break;
    }
    state->recent.erase(last, state->recent.end());
    return std::make_unique<Matched>(state->standings, std::move(ids));
}

void forgetTexts() { ++textsGeneration; }

}  // namespace clip::matches
