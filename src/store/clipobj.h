// The clip record: one clipboard entry as a row of the history table holds it,
// as the cloud service sends it and as the menus and the search page show it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/outside_names.h"

class ClipSyncObj;

class clipobj {
public:
    clipobj();
    // A clip of the pull by scope, as the service sent it (with the pull).
    static clipobj fromSyncObj(const ClipSyncObj& item);

    bool local_file_ok = false;
    std::string content;
    int64_t timestamp = 0;
    std::string device_name;
    std::string file_hash;
    std::string type = "text";
    std::string history_id;
    int64_t file_id = 0;
    std::string file_name;
    std::string key_hash;
    uint32_t file_ready = 0;
    int64_t change_timestamp = 0;
    int64_t file_size = 0;
    bool secert = false;
    std::string category = "history";
    int64_t favourite = 0;

    // No content, no timestamp or no file hash.
    bool invalid() const;
    // Thirteen keys; the private flag is written as "secret".
    nlohmann::json to_json() const;
    // The processing tags of the type: its pieces after the base type, in order.
    std::vector<std::string> type_tags() const;
    // Whether its content travels end-to-end encrypted: an "enc" tag.
    bool sealed() const;
    // MD5 hex of file_hash + "+" + key_hash; "" without a key hash.
    std::string enc_name() const;
    // The favourite copy for a favourite, else the data file in "files_v1";
    // empty for an invalid clip or a file hash that is not 32 lower-case hex digits.
    std::filesystem::path file_path() const;
    bool file_path_exist() const;
    // The data is complete here: the data file, and for a favourite its copy too.
    bool file_exist() const;

    // Records on every row of the file hash whether its data file is here;
    // a present file puts the clip on the full-text work list.
    void set_local_file_ok(bool ok) const;
    // The clip's data has arrived from elsewhere: marked present, listed for
    // the index, and "notification::data::incoming::ok" posted with the hash.
    void incoming_ok() const;
    // Deletes the clip for good: its data files, upload leftovers, exported
    // copy and previews, then its row. Files are touched only for a proper hash.
    void remove() const;
};

using clipobj_ptr = std::shared_ptr<clipobj>;
using clipobj_list = std::shared_ptr<std::vector<clipobj>>;
