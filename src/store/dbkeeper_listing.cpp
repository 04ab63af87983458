// Single values by hash, whole-history lists, counts and pages of five clips.
#include <algorithm>
#include <cmath>
#include <limits>

#include "store/dbkeeper.h"
#include "store/dbkeeper_rows.h"

namespace {

// Runs selects on the history table and gathers the result in a local that the block captures by
// reference, so the block must be finished before the method returns. That local starts empty,
// zero or false, which is what a caller gets when no row matches. Counts and pages go through
// dbrows::read, the rest through dbrows::exec. The page size is also written out as page_count's
// divisor and get_clips' limit, so all three change together.
constexpr int64_t kPageSize = 5;

// Carries its own blanks on both sides, because callers join it directly between the table name
// and what follows.
const char* filterFor(bool favourites_only) { return favourites_only ? " where favourite > 0 " : " "; }

}  // namespace

std::string dbkeeper::get_type(const std::string& file_hash) {
    std::string type;
    // Extraction into a plain variable expects exactly one row: none is an error that leaves
    // `type` empty, a second one is an error after the first row's value was stored.
    dbrows::exec(
        [&](sqlite::database& d) { d << "select type from history where file_hash = ?;" << file_hash >> type; });
    return type;
}

std::string dbkeeper::get_file_name(const std::string& file_hash) {
    std::string name;
    dbrows::exec(
        [&](sqlite::database& d) { d << "select file_name from history where file_hash = ?;" << file_hash >> name; });
    return name;
}

std::vector<std::string> dbkeeper::get_all_unsearched_hash() {
    std::vector<std::string> hashes;
    dbrows::exec([&](sqlite::database& d) {
        // The grouping lists a hash once even when several rows carry it.
        d << "select file_hash from history where (type like 'text%%' or type like 'file%%') and file_hash not in "
             "(select hash from search) and local_file_ok = 1 group by file_hash;" >>
            [&](std::string hash) { hashes.push_back(std::move(hash)); };
    });
    return hashes;
}

std::vector<clipobj> dbkeeper::getTextClipsGreaterThan(int64_t timestamp) {
    std::vector<clipobj> list;
    dbrows::exec([&](sqlite::database& d) {
        // The bound is inclusive and the order oldest first: a caller passing the time of the last
        // clip it got receives that clip again.
        d << "select " CLIP_COLUMNS
             "  from history where category is 'history' and type like 'text%' and timestamp >= ? order by timestamp"
          << timestamp >>
            dbrows::clips([&](clipobj&& clip) { list.push_back(std::move(clip)); });
    });
    return list;
}

ReadResult dbkeeper::get_all_history(std::vector<clipobj>& clips) {
    clips.clear();
    // Until the select has run to its end, nothing is known: rows read before
    // a failure are not handed out as the whole history.
    ReadResult result = ReadResult::failed("the clip database could not be read");
    std::vector<clipobj> rows;
    dbrows::exec([&](sqlite::database& d) {
        try {
            // Grouping gives one clip per hash; where a hash has several rows, SQLite is free to
            // choose which one supplies the columns.
            d << "select " CLIP_COLUMNS " from history group by file_hash order by timestamp desc;" >>
                dbrows::clips([&](clipobj&& clip) { rows.push_back(std::move(clip)); });
            result = ReadResult::found({});
        } catch (const std::exception& e) {
            result = ReadResult::failed(e.what());
            throw;  // reported by the connection, as every failed statement is
        }
    });
    if (result.present()) clips = std::move(rows);
    return result;
}

// Counts rows, not distinct hashes, which matches the rows get_clips pages through.
int64_t dbkeeper::count() {
    int64_t n = 0;
    dbrows::read([&](sqlite::database& d) { d << "select count(*) from history;" >> n; });
    return n;
}

int64_t dbkeeper::count_favourites() {
    int64_t n = 0;
    dbrows::read([&](sqlite::database& d) { d << "select count(*) from history where favourite > 0;" >> n; });
    return n;
}

bool dbkeeper::is_latest(const std::string& file_hash) {
    bool latest = false;
    // An empty history has no newest row, which is no error.
    dbrows::exec([&](sqlite::database& d) {
        // Only the stored hash is lowered, so `file_hash` must come in lower case to match.
        d << "select case when LOWER(file_hash) = ? then 1 else 0 end as latest from history order by timestamp desc "
             "limit 1"
          << file_hash >>
            [&](bool value) { latest = value; };
    });
    return latest;
}

clipobj dbkeeper::latest_clip() {
    clipobj result;
    dbrows::exec([&](sqlite::database& d) {
        d << "select " CLIP_COLUMNS " from history order by timestamp desc limit 1;" >>
            dbrows::clips([&](clipobj&& clip) { result = std::move(clip); });
    });
    return result;
}

int64_t dbkeeper::page_count(bool favourites_only) {
    const int64_t n = favourites_only ? count_favourites() : count();
    if (n == 0) return 0;
    // A last, partly filled page counts too: 10 rows give 2 pages, 11 give 2.2 and so 3.
    return static_cast<int64_t>(std::ceil(static_cast<double>(n) / 5.0));
}

clipobj_list dbkeeper::get_clips(int64_t page, bool favourites_only) {
    auto list = std::make_shared<std::vector<clipobj>>();
    // Clamped so that the offset cannot overflow.
    constexpr int64_t maxPage = std::numeric_limits<int64_t>::max() / kPageSize;
    constexpr int64_t minPage = std::numeric_limits<int64_t>::min() / kPageSize;
    // Pages count from 0: page 2 skips 10 rows and lists the 11th to 15th. A negative page gives a
    // negative offset, which SQLite takes as 0, so it shows the first page; one past the end gives
    // an empty list.
    const int64_t offset = std::clamp(page, minPage, maxPage) * kPageSize;
    const std::string sql = std::string("select " CLIP_COLUMNS " from History") + filterFor(favourites_only) +
                            "order by timestamp desc limit 5 OFFSET ?;";
    dbrows::read([&](sqlite::database& d) {
        d << sql << offset >> dbrows::clips([&](clipobj&& clip) { list->push_back(std::move(clip)); });
    });
    return list;
}

// Does not look at local_file_ok, so hashes whose data file is not there are included.
std::shared_ptr<std::unordered_set<std::string>> dbkeeper::local_hashs_set(bool favourites_only) {
    auto hashes = std::make_shared<std::unordered_set<std::string>>();
    const std::string sql = std::string("select file_hash from History") + filterFor(favourites_only) + ";";
    dbrows::exec([&](sqlite::database& d) { d << sql >> [&](std::string hash) { hashes->insert(std::move(hash)); }; });
    return hashes;
}
