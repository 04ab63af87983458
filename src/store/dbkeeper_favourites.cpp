// Bulk deletes, favourites, merging clips from the service, and the reset of
// the sync state after the data key changed.
#include "base/utils.h"
#include "store/dbkeeper.h"
#include "store/dbkeeper_rows.h"
#include "store/favourite_manager.h"

void dbkeeper::del_fileless() {
    dbrows::exec([](sqlite::database& d) { d << "delete from history where file_ready = 0 and local_file_ok = 0;"; });
}

void dbkeeper::del_all() {
    dbrows::exec([](sqlite::database& d) { d << "delete from history"; });
}

void dbkeeper::del_non_favourites() {
    dbrows::exec([](sqlite::database& d) { d << "delete from history where favourite <= 0;"; });
}

std::vector<clipobj> dbkeeper::getSyncFavourites() {
    std::vector<clipobj> list;
    dbrows::exec([&](sqlite::database& d) {
        d << "select history_id, favourite from history where history_id not null and favourite > 0 order by "
             "timestamp;" >>
            [&](std::string history_id, int64_t favourite) {
                clipobj clip;
                clip.history_id = std::move(history_id);
                clip.favourite = favourite;
                list.push_back(std::move(clip));
            };
    });
    return list;
}

clipobj dbkeeper::clip_with_hid(const std::string& history_id) {
    clipobj result;
    dbrows::exec([&](sqlite::database& d) {
        d << "select " CLIP_COLUMNS " from history where history_id = ? and category = 'history' limit 1;"
          << history_id >>
            dbrows::clips([&](clipobj&& clip) { result = std::move(clip); });
    });
    return result;
}

clipobj_list dbkeeper::get_favourites(int limit) {
    auto list = std::make_shared<std::vector<clipobj>>();
    const int n = static_cast<uint32_t>(limit) < 200u ? limit : 200;
    dbrows::exec([&](sqlite::database& d) {
        d << "select " CLIP_COLUMNS " from history where favourite > 0 order by timestamp desc limit ?;" << n >>
            dbrows::clips([&](clipobj&& clip) { list->push_back(std::move(clip)); });
    });
    return list;
}

bool dbkeeper::merge(const clipobj& incoming, bool* rowUnreadable) {
    if (rowUnreadable) *rowUnreadable = false;
    if (!isFileHash(incoming.file_hash)) {
        save(incoming);  // refused there, with its message
        return false;
    }
    bool newer = false;
    // Read and write are one unit, so that a mark set in between is not lost.
    dbfetcher::instance().exec_unit([&](sqlite::database&) {
        const ReadResult held = exists(incoming);
        // A row that could not be counted is not saved over with the bare incoming clip.
        if (held.unreadable()) {
            if (rowUnreadable) *rowUnreadable = true;
            return;
        }
        if (held.absent()) {
            save(incoming);
            newer = exists(incoming).present();
            return;
        }
        clipobj merged;
        merged.file_hash = incoming.file_hash;
        // A row that could not be read is left as it is.
        const ReadResult read = fetch(merged);
        if (!read.present()) {
            if (rowUnreadable) *rowUnreadable = read.unreadable();
            return;
        }
        merged.file_id = incoming.file_id;
        merged.file_ready = incoming.file_ready;
        merged.history_id = incoming.history_id;
        merged.device_name = incoming.device_name;
        merged.file_name = incoming.file_name;
        merged.key_hash = incoming.key_hash;
        // The type, with its processing tags, stays this device's own: the
        // service never decides how a clip held here leaves it.
        if (incoming.timestamp > merged.timestamp) {
            merged.timestamp = incoming.timestamp;
            newer = true;
        }
        if (magnitude(incoming.favourite) > magnitude(merged.favourite)) {
            merged.favourite = incoming.favourite;
            FavouriteManager::ensureFavouriteFile(merged);
        }
        save(merged);
    });
    return newer;
}

void dbkeeper::reset_for_key(const std::string& key_hash) {
    if (key_hash.empty()) return;
    dbrows::exec([&](sqlite::database& d) {
        d << "update History set history_id = NULL, file_ready = 0, file_id = 0, key_hash = NULL where key_hash not "
             "NULL and key_hash is not ?;"
          << key_hash;
        d << "delete from History where local_file_ok = 0;";
        d << "UPDATE history SET change_timestamp = ? where category is 'history' and favourite > 0;" << nowSeconds();
        d << "UPDATE history SET change_timestamp = ? where file_hash in (select file_hash from history where "
             "category is 'history' and favourite <= 0 order by timestamp desc limit 30);"
          << nowSeconds();
    });
}
