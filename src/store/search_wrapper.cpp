#include "store/search_wrapper.h"

#include <algorithm>
#include <limits>
#include <optional>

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

clipobj_list Searchwrapper::search(const std::string& text) {
    auto list = std::make_shared<std::vector<clipobj>>();
    dbrows::exec([&](sqlite::database& d) {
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
    const std::string sql =
        std::string("SELECT COUNT(DISTINCT h.file_hash) FROM history h JOIN search_fts s ON h.file_hash = s.hash "
                    "WHERE s.txt MATCH simple_query(?) ") +
        (favourites_only ? " and h.favourite > 0 " : " ") + "AND h.local_file_ok = 1 ORDER BY s.rank;";
    dbrows::exec([&](sqlite::database& d) { d << sql << text >> n; });
    return n;
}

int64_t Searchwrapper::pageCount(const std::string& text, bool favourites_only) {
    const int64_t n = count(text, favourites_only);
    return n / 5 + (n % 5 != 0 ? 1 : 0);
}

clipobj_list Searchwrapper::searchLine(const std::string& text, int64_t page, bool favourites_only) {
    auto list = std::make_shared<std::vector<clipobj>>();
    if (text.empty()) return list;
    const std::string sql =
        std::string(
            "SELECT h.content, h.timestamp, h.device_name, h.file_hash, h.type, h.history_id, h.file_id, "
            "h.file_name, h.key_hash, h.file_ready, h.change_timestamp, h.local_file_ok, h.file_size, h.secert, "
            "h.category, h.favourite FROM history h JOIN ( SELECT s.hash, MAX(h_sub.timestamp) as max_ts FROM "
            "search_fts s JOIN history h_sub ON s.hash = h_sub.file_hash WHERE s.txt MATCH simple_query(?) AND "
            "h_sub.local_file_ok = 1 ") +
        (favourites_only ? " and favourite > 0 " : " ") +
        "GROUP BY s.hash ORDER BY max_ts DESC LIMIT 5 OFFSET ? ) AS filtered ON h.file_hash = filtered.hash AND "
        "h.timestamp = filtered.max_ts WHERE h.local_file_ok = 1 ORDER BY h.timestamp DESC;";
    // Clamped so that the offset cannot overflow; SQLite reads a negative offset as 0.
    constexpr int64_t maxPage = std::numeric_limits<int64_t>::max() / 5;
    constexpr int64_t minPage = std::numeric_limits<int64_t>::min() / 5;
    const int64_t offset = std::clamp(page, minPage, maxPage) * 5;
    dbrows::exec([&](sqlite::database& d) {
        d << sql << text << offset >> dbrows::clips([&](clipobj&& clip) { list->push_back(std::move(clip)); });
    });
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

bool Searchwrapper::ensureIndexVersion(const std::string& version) {
    bool rebuilt = false;
    dbrows::exec([&](sqlite::database& d) {
        d << "create table if not exists search_version(pinyin TEXT);";
        std::optional<std::string> stored;
        d << "select pinyin from search_version limit 1;" >> [&](std::string value) { stored = std::move(value); };
        if (stored == version) return;
        d << "insert into search_fts(search_fts) values('rebuild');";
        rebuilt = true;
        d << "delete from search_version;";
        d << "insert into search_version(pinyin) values(?);" << version;
    });
    return rebuilt;
}

}  // namespace clip
