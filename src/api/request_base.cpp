/*
 * Supplies what the operations share: the common query of their URLs and the guarded reading of
 * their replies. url() calls the virtual path() and appends device, login and key details,
 * escaping values through the attached curl handle, so the handle must be set before url() runs.
 * On the way back receive() filters by HTTP status and calls the virtual parse(), whose overrides
 * start with base::parse() and then pick out their own members.
 */
#include "api/request_base.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

#include "api/json_read.h"
#include "core/app_info.h"
#include "keys/e2ee_manager.h"
#include "platform/system_info.h"

void neverCalled() {
    std::printf("this method should never be called!\n");
    // Flushed so that the line shows at once even when standard output is buffered.
    std::fflush(stdout);
}

namespace clip {

namespace response {

// The pointer refers into `doc` and is valid only while that document lives unchanged.
const nlohmann::json* presentMember(const nlohmann::json& doc, const char* name) {
    if (!doc.is_object()) throw std::invalid_argument(std::string("reply is not an object; no \"") + name + "\"");
    const auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) return nullptr;
    if ((it->is_object() || it->is_array()) && it->empty()) return nullptr;
    return &*it;
}

bool base::parse(const std::string& text) {
    // The false argument turns a syntax error into a discarded value instead of an exception.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return false;
    json = std::move(doc);
    if (json.is_null() || ((json.is_object() || json.is_array()) && json.empty())) return false;
    // A reply without "code" still parses as true, with code left at kUnread.
    if (const auto* value = presentMember(json, "code")) {
        // A code past 32 bits would wrap, 4294967296 to 0: the reply does not read.
        const int64_t wide = toInt64(*value);
        if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
            throw nlohmann::json::out_of_range::create(406, "reply code out of range", value);
        code = static_cast<int32_t>(wide);
    }
    // Read after the code, so a "msg" of the wrong type throws but leaves the code in place.
    if (const auto* value = presentMember(json, "msg")) msg = value->get<std::string>();
    return true;
}

void base::receive(int32_t httpStatus, const std::string& body) {
    status = httpStatus;
    // A 402 body is read too, so its code and message reach the caller; for other statuses only
    // `status` changes.
    if ((status != 200 && status != 402) || body.empty()) return;
    try {
        parse(body);
    } catch (const std::exception&) {
    }
}

}  // namespace response

namespace request {

base::base() : device_token(AppInfo::deviceId()), version(AppInfo::kVersion) {}

std::string base::escape(const std::string& value) {
    if (!curl) return {};
    // For an empty value curl gets length 0 and measures the text itself, which yields "". The
    // result belongs to curl and must go back through curl_free().
    char* escaped = curl_easy_escape(curl, value.data(), static_cast<int>(value.size()));
    if (!escaped) return {};
    std::string text(escaped);
    curl_free(escaped);
    return text;
}

void base::build_body() { neverCalled(); }

std::string base::base_url() { return apiRootUrl(); }

std::string base::path() {
    neverCalled();
    return {};
}

std::string base::pair(const char* name, const std::string& value) {
    return std::string("&") + name + "=" + escape(value);
}

std::string base::url() {
    std::string text = path() + "?device_type=" + escape(platformName());
    // Cleared on each build, so a URL made after logout does not report the earlier token.
    sent_token_.clear();
    if (AppInfo::isLoggedIn()) {
        // Read once and kept, so that sent_token() matches the query even if the login changes
        // afterwards.
        sent_token_ = AppInfo::userToken();
        text += pair("user_token", sent_token_);
    }
    text += pair("device_token", device_token);
    text += pair("version", version);
    text += "&encrypt=1&strhid=1";
    auto& keys = E2EEManager::instance();
    // Without a loaded key both hashes are left out, not sent empty.
    if (keys.isReady()) {
        text += pair("key_hash", keys.keyHash());
        text += pair("cipher_hash", keys.cipherHash());
    }
    return text;
}

bool base::validate() { return true; }

std::shared_ptr<response::base> base::make_response() {
    neverCalled();
    return std::make_shared<response::base>();
}

}  // namespace request
}  // namespace clip
