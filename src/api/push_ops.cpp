/*
 * Carries single clips to and from the service and brings the local rows in line with its answers.
 * A request's build_body() or url() describes the clip, and make_response() creates the matching
 * reply; for update and delete it also copies the clip in, because those replies find the local
 * rows by that clip's hash. A posted clip is encrypted under the loaded data key first, and its
 * reply is merged into the local row inside one database unit. History items in replies are read
 * by one shared function, which the incremental pull uses too.
 */
#include "api/push_ops.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "api/json_read.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "keys/e2ee_manager.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/favourite_manager.h"

namespace clip {

namespace response {

// Members that are missing, null or empty containers leave the clip's defaults in place, so
// callers have to check the fields they depend on. Content is returned as sent, still encrypted
// when key_hash is set.
clipobj history_from_json(const nlohmann::json& value) {
    clipobj item;
    if (value.is_null()) return item;
    if (!value.is_object()) throw nlohmann::json::type_error::create(302, "history item is not an object", &value);
    if (value.empty()) return item;
    readText(value, "content", item.content);
    readText(value, "file_hash", item.file_hash);
    readInt64(value, "timestamp", item.timestamp);
    readInt64(value, "file_id", item.file_id);
    int64_t ready = 0;
    if (readInt64(value, "file_ready", ready)) item.file_ready = static_cast<uint32_t>(ready);
    // The id may come as a number or as text: 42 and "42" both end up as "42".
    if (const auto* id = presentMember(value, "history_id")) item.history_id = idText(*id);
    readText(value, "type", item.type);
    readText(value, "device_name", item.device_name);
    readInt64(value, "favourite", item.favourite);
    readText(value, "file_name", item.file_name);
    readText(value, "key_hash", item.key_hash);
    return item;
}

clipobj history_member(const nlohmann::json& doc, const char* name) {
    // A missing member, null and {} all lead to a default clip, which push_post::parse recognises
    // by its empty history_id.
    const nlohmann::json* value = presentMember(doc, name);
    return history_from_json(value ? *value : nlohmann::json());
}

bool push_post::parse(const std::string& text) {
    if (!base::parse(text)) return false;
    // An acceptance counts only with the item it names: until that has been
    // read, the reply does not read.
    const int32_t replied = code;
    // receive() swallows exceptions, so this value is what remains if a member below has the wrong
    // type: a reply with code 0 whose "traffic" cannot be read ends as -100000, not as accepted.
    code = kUnread;
    // Read before the refusal check, so that the upload figures are available for a refused post
    // as well.
    if (const auto* traffic = presentMember(json, "traffic")) {
        readInt64(*traffic, "upload_size", upload_size);
        readInt64(*traffic, "upload_limit", upload_limit);
    }
    if (replied != 0) {
        code = replied;
        return false;
    }
    const clipobj item = history_member(json, "history");
    // Code stays kUnread here, although the service may have answered 0.
    if (item.history_id.empty() || !isFileHash(item.file_hash)) return false;
    // From here on code says the service accepted the clip, while the return value says whether
    // the local row took it over; the two can differ.
    code = 0;
    bool recorded = false;
    // One unit with the row's read, so that a favourite mark set meanwhile is
    // not written back over with the copy read before it.
    dbfetcher::instance().exec_unit([&](sqlite::database&) {
        // The row is looked up by hash alone, since a newly posted clip gets its history_id from
        // this reply.
        clipobj local;
        local.file_hash = item.file_hash;
        // A row that could not be read is left as it is; the reply is not recorded.
        if (!dbkeeper::fetch(local).present() || local.invalid()) return;
        local.history_id = item.history_id;
        local.file_ready = item.file_ready;
        local.file_id = item.file_id;
        local.device_name = item.device_name;
        // The type, with its processing tags, stays this device's own: it says
        // how the content leaves the device.
        // A signed time: the larger magnitude is the newer mark.
        if (magnitude(local.favourite) < magnitude(item.favourite))
            local.favourite = std::max<int64_t>(item.favourite, 0);
        // The mark saved is the merged one. A local 100 against a reply of -200 becomes 0, as the
        // newer mark is negative and is floored; against a reply of 50 it stays 100.
        dbkeeper::save(local);
        FavouriteManager::setFavourite(local.file_hash, local.favourite);
        dbkeeper::set_history_id(item.history_id, item.file_hash);
        dbkeeper::set_file_ready(item);
        recorded = true;
    });
    // The early return inside the unit leaves only the lambda, so a missing or unreadable row
    // arrives here with recorded still false.
    return recorded;
}

bool push_put::parse(const std::string& text) {
    const bool ok = base::parse(text);
    // The hash comes from the clip that was sent; the reply's own content is not consulted.
    if (ok && code == -10) dbkeeper::clear_remote(clip.file_hash);
    return ok;
}

bool push_get::parse(const std::string& text) {
    if (!base::parse(text)) return false;
    // A reply without "history" still returns true, with a default clip.
    clip = history_member(json, "history");
    return true;
}

bool push_delete::parse(const std::string& text) {
    const bool ok = base::parse(text);
    // An empty hash names no clip, so nothing local is deleted for it even when the service
    // reports success.
    if (ok && code == 0 && !clip.file_hash.empty()) {
        dbkeeper::del_hash(clip.file_hash);
        clipfile::remove_orphans({clip});
    }
    return ok;
}

}  // namespace response

namespace request {

push_post::push_post() { method = HttpMethod::post; }

void push_post::build_body() {
    // Cleared first, so that an invalid clip or an exception leaves an empty body and not one from
    // an earlier build.
    body.clear();
    if (clip.invalid()) return;
    // Clip content leaves the device only encrypted under the data key.
    if (!clip.sealed()) throw std::runtime_error("a clip whose type carries no encryption is not sent");
    nlohmann::json history = clip.to_json();
    history.erase("secret");
    auto& keys = E2EEManager::instance();
    const std::string sealed = keys.encryptText(clip.content);
    // An empty result counts as failure. The two exceptions keep a key that has gone, which is
    // worth a later try, apart from content that fails although the key is loaded.
    if (sealed.empty()) {
        // The key may have gone since the request was let through.
        if (!keys.isReady()) throw key_not_ready("the data key is not loaded");
        throw std::runtime_error("content could not be encrypted");
    }
    // Replaces whatever to_json() put under "content", so it has to happen before the body text is
    // made.
    history["content"] = sealed;
    // The receiving side compares this hash with its own loaded key before it tries to decrypt.
    history["key_hash"] = keys.keyHash();
    body = compactJson({{"history", history}});
}

std::string push_post::path() { return base_url() + "push/"; }
bool push_post::validate() { return E2EEManager::instance().isReady(); }
std::shared_ptr<response::base> push_post::make_response() { return std::make_shared<response::push_post>(); }

push_put::push_put() { method = HttpMethod::put; }

void push_put::build_body() {
    body.clear();
    if (clip.invalid()) return;
    // Only identifiers and the time are sent, so nothing needs encrypting here.
    body = compactJson(
        {{"history", {{"file_hash", clip.file_hash}, {"history_id", clip.history_id}, {"timestamp", clip.timestamp}}}});
}

std::string push_put::path() { return base_url() + "push/"; }
bool push_put::validate() { return E2EEManager::instance().isReady(); }

std::shared_ptr<response::base> push_put::make_response() {
    auto reply = std::make_shared<response::push_put>();
    reply->clip = clip;
    return reply;
}

std::string push_get::path() { return base_url() + "push/"; }
// base::url() already ends inside a query, which is why each pair can start with "&".
std::string push_get::url() { return base::url() + pair("history_id", history_id) + pair("file_hash", file_hash); }

bool push_get::validate() { return !history_id.empty() && !file_hash.empty() && E2EEManager::instance().isReady(); }

std::shared_ptr<response::base> push_get::make_response() { return std::make_shared<response::push_get>(); }

push_delete::push_delete() { method = HttpMethod::del; }
std::string push_delete::path() { return base_url() + "push/"; }
std::string push_delete::url() { return base::url() + pair("history_id", clip.history_id); }
bool push_delete::validate() { return E2EEManager::instance().isReady(); }

std::shared_ptr<response::base> push_delete::make_response() {
    auto reply = std::make_shared<response::push_delete>();
    // parse() needs the clip's hash to find the local rows, as only history_id goes into the URL.
    reply->clip = clip;
    return reply;
}

// Sent as a GET without a body; its reply reads only "code" and "msg" and leaves the local rows
// alone.
std::string clear_history::path() { return base_url() + "clear_history/"; }
bool clear_history::validate() { return AppInfo::isLoggedIn() && E2EEManager::instance().isReady(); }
std::shared_ptr<response::base> clear_history::make_response() { return std::make_shared<response::clear_history>(); }

}  // namespace request
}  // namespace clip
