// Sync work: change marks, the next clip to push, the next data file to move,
// and what the service holds of a clip.
#include "base/utils.h"
#include "core/app_info.h"
#include "store/dbkeeper.h"
#include "store/dbkeeper_rows.h"

// Tracks in the history rows what still has to travel to or from the service. A change_timestamp
// above 0 is an unsent change: mark_changed raises it, unprocess_history picks a clip by it, and
// mark_pushed resets it to 0, given the clip with the mark it was sent with. Data files go by
// file_ready and history_id instead, which set_file_ready, set_history_id and clear_remote write.
// Marks belong to a hash within its category, the remote fields to every row of the hash.
void dbkeeper::mark_changed(const clipobj& clip) {
    const uint64_t now = static_cast<uint32_t>(nowSeconds());
    // A mark is a second; a change in the same second as the one being sent
    // still gets a mark of its own, so the push's reply does not clear it.
    dbrows::exec([&](sqlite::database& d) {
        // With 1000 stored, a change in second 1000 stores 1001 and one in second 1005 stores
        // 1005; the mark rises even if the clock was set back.
        d << "UPDATE history SET change_timestamp = max(?, change_timestamp + 1) where file_hash is ? and category "
             "is ?;"
          << now << clip.file_hash << clip.category;
    });
}

void dbkeeper::mark_pushed(const clipobj& clip) {
    dbrows::exec([&](sqlite::database& d) {
        int64_t stored = 0;
        d << "select change_timestamp from history where file_hash is ? and category is ?;" << clip.file_hash
          << clip.category >>
            stored;
        const uint64_t mark = static_cast<uint32_t>(stored);
        // If 1000 was sent and a change has since stored 1001, the mark stays and the clip is
        // picked again.
        if (static_cast<int64_t>(mark) != clip.change_timestamp) return;
        d << "UPDATE history SET change_timestamp = 0 where file_hash is ? and category is ?;" << clip.file_hash
          << clip.category;
    });
}

clipobj_ptr dbkeeper::unprocess_history(const std::unordered_set<std::string>& skipped) {
    auto result = std::make_shared<clipobj>();
    // The whole set travels as one JSON parameter that json_each unpacks; an empty set becomes []
    // and excludes nothing.
    const std::string skippedList = nlohmann::json(skipped).dump();
    dbrows::exec([&](sqlite::database& d) {
        const int64_t maxSize = AppInfo::maxClipSize();
        d << "select " CLIP_COLUMNS
             " from history where change_timestamp > 0 and file_size <= ? and secert = 0 and category = 'history' "
             "and file_hash not in (select value from json_each(?)) order by timeStamp desc limit 1;"
          << maxSize << skippedList >>
            dbrows::clips([&](clipobj&& clip) { *result = std::move(clip); });
    });
    // Never null: a default clip means that nothing is waiting.
    return result;
}

// Exactly one side must have the file: file_ready 1 with clip_exist 0 is a download, 0 with 1 an
// upload, while sums of 0 and 2 leave nothing to move.
clipobj_ptr dbkeeper::unprocess_file_history(const std::unordered_set<std::string>& skipped) {
    auto result = std::make_shared<clipobj>();
    const std::string skippedList = nlohmann::json(skipped).dump();
    dbrows::exec([&](sqlite::database& d) {
        // A private clip is never offered for upload; its download still is.
        d << "select " CLIP_COLUMNS
             " ,clip_file_exist(file_hash, favourite) as clip_exist from history where (file_ready + clip_exist = "
             "1) and history_id not null and (secert = 0 or file_ready = 1) and file_hash not in (select value from "
             "json_each(?)) order by timeStamp desc limit 1;"
          << skippedList >>
            [&](std::string content, int64_t timestamp, std::string device_name, std::string file_hash,
                std::string type, std::string history_id, int64_t file_id, std::string file_name, std::string key_hash,
                bool file_ready, int64_t change_timestamp, bool /*stored local_file_ok*/, int64_t file_size,
                bool secert, std::string category, int64_t favourite, bool clip_exist) {
                // The extra column keeps clips() from taking the row directly. clip_exist goes in
                // as local_file_ok, so the result tells the direction: true for an upload, false
                // for a download.
                dbrows::clips([&](clipobj&& clip) { *result = std::move(clip); })(
                    std::move(content), timestamp, std::move(device_name), std::move(file_hash), std::move(type),
                    std::move(history_id), file_id, std::move(file_name), std::move(key_hash), file_ready,
                    change_timestamp, clip_exist, file_size, secert, std::move(category), favourite);
            };
    });
    return result;
}

// Once the id is set, the rows meet the history_id condition of unprocess_file_history.
void dbkeeper::set_history_id(const std::string& history_id, const std::string& file_hash) {
    dbrows::exec([&](sqlite::database& d) {
        d << "update history set history_id = ? where file_hash is ?;" << history_id << file_hash;
    });
}

void dbkeeper::set_file_ready(const clipobj& clip) {
    dbrows::exec([&](sqlite::database& d) {
        d << "update history set file_ready = ?, key_hash = ? where file_hash = ?;" << clip.file_ready << clip.key_hash
          << clip.file_hash;
    });
}

void dbkeeper::clear_remote(const std::string& file_hash) {
    dbrows::exec([&](sqlite::database& d) {
        // NULL, not an empty string, takes the rows out of unprocess_file_history.
        // change_timestamp is left alone, so this queues no push by itself.
        d << "update history set history_id = NULL, file_ready = 0, file_id = 0, key_hash = NULL where file_hash = "
             "?;"
          << file_hash;
    });
}
