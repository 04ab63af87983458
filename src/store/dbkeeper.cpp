// Clip record queries.
#include "store/dbkeeper.h"

#include <cstdio>
#include <optional>

#include "store/dbkeeper_rows.h"

namespace {

int countRow(sqlite::database& d, const clipobj& clip) {
    int count = 0;
    d << "select count(file_hash) from history where file_hash = ? and category = ?;" << clip.file_hash
      << clip.category >>
        count;
    return count;
}

int capped(int limit, int cap) { return static_cast<uint32_t>(limit) < static_cast<uint32_t>(cap) ? limit : cap; }

}  // namespace

void dbkeeper::save(const clipobj& clip) {
    if (!isFileHash(clip.file_hash)) {
        std::printf("refused clip: file hash \"%s\" is not 32 lower-case hex digits\n",
                    clip.file_hash.substr(0, 64).c_str());
        std::fflush(stdout);
        return;
    }
    dbrows::exec([&](sqlite::database& d) {
        const int present = clip.file_exist() ? 1 : 0;
        if (countRow(d, clip) != 0) {
            d << "update history set content = ?, timestamp = ?, device_name = ?, file_hash = ?, type = ?, "
                 "history_id = ?, file_id = ?, file_ready = ?, file_name = ?, local_file_ok= ?, file_size = ?, "
                 "favourite = ?, key_hash = ? where file_hash = ? and category = ?;"
              << clip.content << clip.timestamp << clip.device_name << clip.file_hash << clip.type << clip.history_id
              << clip.file_id << clip.file_ready << clip.file_name << present << clip.file_size << clip.favourite
              << clip.key_hash << clip.file_hash << clip.category;
        } else {
            d << "replace into history (content, timestamp, device_name, file_hash, type, history_id, file_id, "
                 "file_ready, file_name, change_timestamp, local_file_ok, file_size, secert, category, favourite, "
                 "key_hash) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);"
              << clip.content << clip.timestamp << clip.device_name << clip.file_hash << clip.type << clip.history_id
              << clip.file_id << clip.file_ready << clip.file_name << clip.change_timestamp << present << clip.file_size
              << clip.secert << clip.category << clip.favourite << clip.key_hash;
        }
    });
}

ReadResult dbkeeper::fetch(clipobj& clip) {
    // Until the count has been read, nothing is known; a statement that fails
    // leaves its reason here and the clip as it was.
    ReadResult result = ReadResult::failed("the clip database could not be read");
    // The windows read single rows here: they never wait behind a write, nor
    // behind the store's check at start. Each statement reads the last
    // committed state, so the row is found only where it was also read.
    dbrows::read([&](sqlite::database& d) {
        try {
            if (countRow(d, clip) == 0) {
                result = ReadResult::missing();
                return;
            }
            // The stored local_file_ok is not read: whether the data file is
            // there now stands in its place.
            const std::string select =
                "select content, timestamp, device_name, file_hash, type, history_id, file_id, file_name, key_hash, "
                "file_ready, change_timestamp, clip_file_exist(file_hash, favourite) as clip_exist, file_size, secert, "
                "category, favourite from history where file_hash = ? and category = ?;";
            std::optional<clipobj> row;
            d << select << clip.file_hash << clip.category >> dbrows::clips([&](clipobj read) { row = std::move(read); });
            // Gone between the count and the select: no such row.
            if (!row) {
                result = ReadResult::missing();
                return;
            }
            if (clip.change_timestamp != 0) row->change_timestamp = clip.change_timestamp;
            clip = std::move(*row);
            result = ReadResult::found({});
        } catch (const std::exception& e) {
            result = ReadResult::failed(e.what());
            throw;  // reported by the connection, as every failed statement is
        }
    });
    return result;
}

ReadResult dbkeeper::exists(const clipobj& clip) {
    // As in fetch: until the count has been read, nothing is known.
    ReadResult result = ReadResult::failed("the clip database could not be read");
    dbrows::exec([&](sqlite::database& d) {
        try {
            result = countRow(d, clip) != 0 ? ReadResult::found({}) : ReadResult::missing();
        } catch (const std::exception& e) {
            result = ReadResult::failed(e.what());
            throw;  // reported by the connection, as every failed statement is
        }
    });
    return result;
}

void dbkeeper::del_clip(const clipobj& clip) {
    dbrows::exec([&](sqlite::database& d) {
        d << "delete from history where file_hash is ? and category is ?;" << clip.file_hash << clip.category;
    });
}

void dbkeeper::del_hash(const std::string& file_hash) {
    dbrows::exec([&](sqlite::database& d) { d << "delete from history where file_hash is ?;" << file_hash; });
}

void dbkeeper::set_secret(const clipobj& clip, bool secret) {
    dbrows::exec([&](sqlite::database& d) {
        d << "UPDATE history SET secert = ? where file_hash is ?;" << (secret ? 1 : 0) << clip.file_hash;
    });
}

void dbkeeper::set_timestamp(const std::string& file_hash, int64_t timestamp) {
    dbrows::exec([&](sqlite::database& d) {
        d << "update history set timestamp = ? where file_hash is ?;" << timestamp << file_hash;
    });
}

void dbkeeper::set_local_file_ok(const std::string& file_hash, int ok) {
    dbrows::exec([&](sqlite::database& d) {
        d << "update history set local_file_ok = ? where file_hash = ?;" << ok << file_hash;
    });
}

clipobj_list dbkeeper::gethistories(const std::string& category, int limit) {
    auto list = std::make_shared<std::vector<clipobj>>();
    const int n = capped(limit, 30);
    dbrows::read([&](sqlite::database& d) {
        d << "select " CLIP_COLUMNS " from history where category is ? order by timestamp desc limit ?;" << category
          << n >>
            dbrows::clips([&](clipobj&& clip) { list->push_back(std::move(clip)); });
    });
    return list;
}

clipobj_list dbkeeper::get_search_histories(const std::string& category, int limit) {
    auto list = std::make_shared<std::vector<clipobj>>();
    const int n = capped(limit, 30);
    dbrows::read([&](sqlite::database& d) {
        d << "select " CLIP_COLUMNS
             " from history where category is ? and (type like 'text%' or type like 'file%') order by timestamp "
             "desc limit ?;"
          << category << n >>
            dbrows::clips([&](clipobj&& clip) { list->push_back(std::move(clip)); });
    });
    return list;
}
