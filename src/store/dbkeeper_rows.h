// Shared by the dbkeeper sources: the sixteen-column clip select list and the
// reader that turns such a row into a clipobj.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "store/clipobj.h"
#include "store/dbfetcher.h"

#define CLIP_COLUMNS                                                                                           \
    "content, timestamp, device_name, file_hash, type, history_id, file_id, file_name, key_hash, file_ready, " \
    "change_timestamp, local_file_ok, file_size, secert, category, favourite"

namespace dbrows {

// A row callback for the sixteen columns: every field of a default clip is set
// from the row and the clip is handed to `sink`.
template <typename Sink>
auto clips(Sink sink) {
    return [sink](std::string content, int64_t timestamp, std::string device_name, std::string file_hash,
                  std::string type, std::string history_id, int64_t file_id, std::string file_name,
                  std::string key_hash, bool file_ready, int64_t change_timestamp, bool local_file_ok,
                  int64_t file_size, bool secert, std::string category, int64_t favourite) {
        clipobj clip;
        clip.content = std::move(content);
        clip.timestamp = timestamp;
        clip.device_name = std::move(device_name);
        clip.file_hash = std::move(file_hash);
        clip.type = std::move(type);
        clip.history_id = std::move(history_id);
        clip.file_id = file_id;
        clip.file_name = std::move(file_name);
        clip.key_hash = std::move(key_hash);
        clip.file_ready = file_ready ? 1 : 0;
        clip.change_timestamp = change_timestamp;
        clip.local_file_ok = local_file_ok;
        clip.file_size = file_size;
        clip.secert = secert;
        clip.category = std::move(category);
        clip.favourite = favourite;
        sink(std::move(clip));
    };
}

inline void exec(const dbconnection::block_t& block) { dbfetcher::instance().exec(block); }
// For statements that only read and serve the windows: they never wait behind a write.
inline void read(const dbconnection::block_t& block) { dbfetcher::instance().read(block); }

}  // namespace dbrows
