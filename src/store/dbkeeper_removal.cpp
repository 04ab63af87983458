// History limit and bulk removal: each query selects the rows and deletes them
// with the same condition in one unit of work, so the list is what went.
#include <optional>

#include "core/app_info.h"
#include "store/dbkeeper.h"
#include "store/dbkeeper_rows.h"

// The limit-th newest candidate's time is the boundary: candidates strictly
// older go, all that share it stay. It is read as the (count - limit + 1)-th
// oldest, from the end of the time index where it lies after a capture, so
// that no statement sorts the whole history.
clipobj_list dbkeeper::cleanup(const std::string& category) {
    auto list = std::make_shared<std::vector<clipobj>>();
    dbrows::exec([&](sqlite::database& d) {
        const int64_t limit = AppInfo::instance().historyCount();
        int count = 0;
        d << "select count(*) from history where favourite <= 0 and category is ?" << category >> count;
        // A limit of 0 or below keeps everything.
        if (limit >= count || limit <= 0) return;
        std::optional<int64_t> boundary;
        d << "select timestamp from history where favourite <= 0 and category is ? order by timestamp limit 1 "
             "offset ?"
          << category << (count - limit) >>
            [&](int64_t timestamp) { boundary = timestamp; };
        if (!boundary) return;
        d << "select " CLIP_COLUMNS " from history where timestamp < ? and favourite <= 0 and category is ?"
          << *boundary << category >>
            dbrows::clips([&](clipobj&& clip) { list->push_back(std::move(clip)); });
        d << "delete from history where timestamp < ? and favourite <= 0 and category is ?" << *boundary << category;
    });
    return list;
}

clipobj_list dbkeeper::clear_history_less_than(int64_t timestamp) {
    auto list = std::make_shared<std::vector<clipobj>>();
    dbrows::exec([&](sqlite::database& d) {
        d << "select  " CLIP_COLUMNS "  from history where favourite <= 0 and timestamp < ?" << timestamp >>
            dbrows::clips([&](clipobj&& clip) { list->push_back(std::move(clip)); });
        d << "delete from history where favourite <= 0 and timestamp < ?" << timestamp;
    });
    return list;
}

clipobj_list dbkeeper::del_hid(const std::string& history_id) {
    auto list = std::make_shared<std::vector<clipobj>>();
    if (history_id.empty()) return list;
    dbrows::exec([&](sqlite::database& d) {
        d << "select  " CLIP_COLUMNS "  from history where history_id = ?" << history_id >>
            dbrows::clips([&](clipobj&& clip) { list->push_back(std::move(clip)); });
        d << "delete from history where history_id = ?" << history_id;
    });
    return list;
}
