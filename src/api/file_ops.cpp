/*
 * Builds the requests around clip files, versions and favourites, and reads their replies. Each
 * request supplies its address, body and precondition, and make_response() creates the reply type
 * whose parse() fits it. The parsers run the base parse first and then pick members out of `json`.
 * Most of them just fill fields, but the favourite list's parser changes the local store while it
 * reads.
 */
#include "api/file_ops.h"

#include <cstdlib>

#include "api/json_read.h"
#include "api/pull_ops.h"
#include "api/push_ops.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "keys/e2ee_manager.h"
#include "store/dbkeeper.h"
#include "store/favourite_manager.h"

namespace clip {

namespace response {

// Members absent from the reply keep their defaults, so a true result does not mean a complete
// grant. performUpload checks the host's scheme itself.
bool get_upload_token::parse(const std::string& text) {
    if (!base::parse(text)) return false;
    readText(json, "accessid", accessid);
    readText(json, "callback", callback);
    readText(json, "dir", dir);
    readInt64(json, "expire", expire);
    readText(json, "host", host);
    readText(json, "policy", policy);
    readText(json, "signature", signature);
    readText(json, "key", key);
    readText(json, "file_name", file_name);
    return true;
}

bool check_update::parse(const std::string& text) {
    if (!base::parse(text)) return false;
    // Unlike the other replies here, this one keeps its fields inside "data", and without that
    // member the parse fails.
    const nlohmann::json* data = presentMember(json, "data");
    if (!data) return false;
    readText(*data, "version", version);
    readText(*data, "download_url", download_url);
    readText(*data, "update_info", update_info);
    return true;
}

// Works in a fixed order: deletions, then cleared marks, then the items to store. Each list is
// optional. There is no rollback, so entries already applied stay applied if a later one throws.
bool favourite_get::parse(const std::string& text) {
    if (!base::parse(text)) return false;
    if (const auto* deleted = presentMember(json, "delfavourites")) {
        for (const auto& element : *deleted) {
            const clipobj item = history_from_json(element);
            // An item without a history id names no row, so it is skipped.
            if (!item.history_id.empty()) dbkeeper::del_hid(item.history_id);
        }
    }
    if (const auto* unmarked = presentMember(json, "unfavourites")) {
        for (const auto& element : *unmarked) {
            const clipobj item = history_from_json(element);
            const clipobj local = dbkeeper::clip_with_hid(item.history_id);
            // No usable hash means there is no local clip to change, and setFavourite needs the
            // hash to find it.
            if (!isFileHash(local.file_hash)) continue;
            // The side with the larger magnitude wins, whatever the signs. On a tie the local
            // value stays, so applying the same reply twice changes nothing more.
            if (magnitude(local.favourite) < magnitude(item.favourite))
                FavouriteManager::setFavourite(local.file_hash, item.favourite);
        }
    }
    if (const auto* histories = presentMember(json, "histories"))
        for (const auto& element : *histories) store_history_item(element);
    return true;
}

bool favourite_set::parse(const std::string& text) {
    if (!base::parse(text)) return false;
    clip = history_member(json, "history");
    return true;
}

}  // namespace response

namespace request {

std::string get_upload_token::path() { return base_url() + "get_upload_token/"; }
std::string get_upload_token::url() { return base::url() + pair("file_hash", clip.file_hash); }
// performUpload sends this request through perform(); the hash must be present because it is the
// query's only clip-specific value.
bool get_upload_token::validate() {
    return AppInfo::isLoggedIn() && E2EEManager::instance().isReady() && !clip.file_hash.empty();
}
std::shared_ptr<response::base> get_upload_token::make_response() {
    return std::make_shared<response::get_upload_token>();
}

std::string download::path() { return base_url() + "download_file/"; }
std::string download::url() { return base::url() + pair("file_hash", clip.file_hash); }
// Does not look at the hash; performDownload checks its form right after this.
bool download::validate() { return AppInfo::isLoggedIn() && E2EEManager::instance().isReady(); }
std::shared_ptr<response::base> download::make_response() { return std::make_shared<response::download>(); }

// performUpload calls this before it asks for a grant, so a signed-out user or keys that are not
// ready cost no request.
bool upload::validate() {
    return AppInfo::isLoggedIn() && E2EEManager::instance().isReady() && !clip.file_hash.empty();
}
std::shared_ptr<response::base> upload::make_response() { return std::make_shared<response::upload>(); }

std::string check_update::path() { return base_url() + "check_version/"; }
std::shared_ptr<response::base> check_update::make_response() { return std::make_shared<response::check_update>(); }

// Reads the store at the time of the call and keys each value by history id, so of two clips with
// one id the later wins. With no favourites the object is never created and the body is
// {"favourites":null}.
void favourite_get::build_body() {
    nlohmann::json favourites;
    for (const clipobj& clip : dbkeeper::getSyncFavourites())
        favourites[clip.history_id] = {{"favourite", clip.favourite}};
    body = compactJson({{"favourites", favourites}});
}

std::string favourite_get::path() { return base_url() + "get_favourite/"; }
bool favourite_get::validate() { return AppInfo::isLoggedIn() && E2EEManager::instance().isReady(); }
std::shared_ptr<response::base> favourite_get::make_response() { return std::make_shared<response::favourite_get>(); }

void favourite_set::build_body() {
    // Cleared first, so an invalid clip leaves an empty body and not one from an earlier build.
    body.clear();
    if (clip.invalid()) return;
    body = compactJson({{"history",
                         {{"create_timestamp", clip.timestamp},
                          {"device_name", clip.device_name},
                          {"favourite", clip.favourite},
                          {"file_hash", clip.file_hash},
                          {"timestamp", clip.timestamp},
                          {"type", clip.type}}}});
}

std::string favourite_set::path() { return base_url() + "set_favourite/"; }
bool favourite_set::validate() { return AppInfo::isLoggedIn() && E2EEManager::instance().isReady(); }
std::shared_ptr<response::base> favourite_set::make_response() { return std::make_shared<response::favourite_set>(); }

}  // namespace request
}  // namespace clip
