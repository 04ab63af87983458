/*
 * Implements the clip record: its JSON form, the names and paths derived from its hashes, and the
 * calls that keep its files, table rows and index entry in step. The methods that look for or
 * delete data files first check that the hash is well formed, because it becomes part of a path. A
 * favourite above 0 switches the lookup to the favourite copy.
 */
#include "store/clipobj.h"

#include "base/data_paths.h"
#include "base/digests.h"
#include "base/file_utils.h"
#include "base/utils.h"
#include "core/notification_center.h"
#include "platform/system_info.h"
#include "store/dbkeeper.h"
#include "store/index_manager.h"

namespace fs = std::filesystem;

clipobj::clipobj() : device_name(deviceName()) {}

bool clipobj::invalid() const { return content.empty() || timestamp == 0 || file_hash.empty(); }

nlohmann::json clipobj::to_json() const {
    nlohmann::json out = nlohmann::json::object();
    out["content"] = content;
    out["timestamp"] = timestamp;
    out["device_name"] = device_name;
    out["file_hash"] = file_hash;
    out["type"] = type;
    out["history_id"] = history_id;
    out["file_id"] = file_id;
    out["file_ready"] = file_ready;
    out["file_name"] = file_name;
    out["file_size"] = file_size;
    out["favourite"] = favourite;
    out["key_hash"] = key_hash;
    out["secret"] = secert;
    return out;
}

std::vector<std::string> clipobj::type_tags() const {
    // The first piece is the base type: "text+enc" leaves "enc", and plain "text" leaves nothing.
    std::vector<std::string> pieces = splitString(type, "+");
    if (!pieces.empty()) pieces.erase(pieces.begin());
    return pieces;
}

bool clipobj::sealed() const { return containsString(type_tags(), "enc"); }

std::string clipobj::enc_name() const {
    if (key_hash.empty()) return {};
    return md5Hex(file_hash + "+" + key_hash);
}

fs::path clipobj::file_path() const {
    if (invalid() || !isFileHash(file_hash)) return {};
    return favourite > 0 ? favouritePath(file_hash) : filesV1Path(file_hash);
}

bool clipobj::file_path_exist() const {
    const fs::path path = file_path();
    return !path.empty() && fileExists(path);
}

bool clipobj::file_exist() const {
    if (invalid() || !isFileHash(file_hash)) return false;
    // Stricter than file_path_exist, which for a favourite looks at the copy alone: here both
    // files must be present.
    if (favourite > 0 && !fileExists(favouritePathToRead(file_hash))) return false;
    return fileExists(filesV1PathToRead(file_hash));
}

void clipobj::set_local_file_ok(bool ok) const {
    // Only the table is updated; this object's own local_file_ok keeps its value.
    dbkeeper::set_local_file_ok(file_hash, ok ? 1 : 0);
    if (ok) clip::IndexManager::instance().add(file_hash);
}

void clipobj::incoming_ok() const {
    set_local_file_ok(true);
    NotificationCenter::instance().post(NotificationNames::data_incoming_ok, std::make_shared<std::string>(file_hash));
}

void clipobj::remove() const {
    // With a malformed hash no file is touched, and only the row is deleted.
    if (isFileHash(file_hash)) {
        removePath(filesPath(file_hash), false);
        removePath(filesV1Path(file_hash), false);
        removePath(zipsPath(file_hash), false);
        removePath(favouritePath(file_hash), false);
        // An empty name would make encsPath give the whole folder, so it is skipped.
        if (const std::string enc = enc_name(); !enc.empty()) removePath(encsPath(enc), false);
        if (const std::string name = plainFileName(file_name); !name.empty()) {
            const fs::path exported = previewsPath(name);
            if (!exported.empty()) removePath(exported, false);
        }
        removeFilesContaining(previewsV1Path(""), file_hash);
    }
    // The row goes last: if the program stops before this, the clip is still listed and can be
    // removed again.
    dbkeeper::del_clip(*this);
}
