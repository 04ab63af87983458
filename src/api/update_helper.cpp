/*
 * Builds the address of the update feed once, fetches it with signed headers and picks the highest
 * valid version out of the JSON reply. Background and direct checks both go through fetchNewest,
 * which reports separately whether the feed was read and what it offered. A background check then
 * hands its result to fakeMainQueue, where the callbacks run. The mutex guards the stored offer
 * and the display callback; the atomic end flag is read without it.
 */
#include "api/update_helper.h"

#include <nlohmann/json.hpp>

#include "base/utils.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "keys/e2ee_manager.h"
#include "platform/system_info.h"

namespace {

std::string escaped(const std::string& value) {
    char* text = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    if (!text) return {};
    // curl owns the escaped text and it has to go back through curl_free, so it is copied first.
    std::string copy(text);
    curl_free(text);
    return copy;
}

std::string feedAddress() {
    std::string url = apiRootUrl() + "win_update/?device_type=" + escaped(platformName());
    if (AppInfo::isLoggedIn()) url += "&user_token=" + escaped(AppInfo::userToken());
    url += "&device_token=" + escaped(AppInfo::deviceId());
    url += std::string("&version=") + AppInfo::kVersion;
    url += "&encrypt=1&strhid=1";
    auto& keys = E2EEManager::instance();
    // The address is built only once, so keys that become ready later do not add their hashes to
    // it.
    if (keys.isReady()) url += "&key_hash=" + escaped(keys.keyHash()) + "&cipher_hash=" + escaped(keys.cipherHash());
    return url;
}

// "6.0.10": numbers joined by single dots, nothing else.
bool dottedNumbers(const std::string& version) {
    // True while the last character was a digit, so a dot is accepted only after one: "6..1" fails
    // at its second dot, "6." and "" at the final return.
    bool digitBefore = false;
    for (char c : version) {
        if (c == '.') {
            if (!digitBefore) return false;
            digitBefore = false;
        } else if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else {
            return false;
        }
    }
    return digitBefore && version.size() <= 32;
}

bool webLink(const std::string& link) { return link.rfind("https://", 0) == 0 || link.rfind("http://", 0) == 0; }

std::string textMember(const nlohmann::json& entry, const char* name) {
    const auto it = entry.find(name);
    // A missing member or one of another type becomes "" instead of throwing; a numeric version
    // thus fails dottedNumbers and its entry is skipped.
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

UpdateHelper::UpdateHelper() : appcast(feedAddress()) {}

UpdateHelper& UpdateHelper::instance() {
    // Never deleted, so a background check that captured the object can still use it while the
    // process exits.
    static UpdateHelper* const helper = new UpdateHelper;
    return *helper;
}

HeaderMap UpdateHelper::httpHeaders() const { return ApiClient::instance().signedHeaders(appcast, 0); }

std::optional<UpdateOffer> UpdateHelper::newestOffer(const std::string& feed) {
    // With exceptions off, a malformed body gives a discarded value, which the is_object test
    // turns away.
    const auto doc = nlohmann::json::parse(feed, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto versions = doc.find("versions");
    if (versions == doc.end() || !versions->is_array()) return std::nullopt;
    std::optional<UpdateOffer> best;
    for (const auto& entry : *versions) {
        if (!entry.is_object()) continue;
        UpdateOffer candidate{textMember(entry, "version"), textMember(entry, "notes"), textMember(entry, "link")};
        if (!dottedNumbers(candidate.version)) continue;
        // An unusable link costs the entry only its link; its version still competes.
        if (!webLink(candidate.link)) candidate.link.clear();
        if (!best || newerVersion(best->version, candidate.version) == candidate.version) best = std::move(candidate);
    }
    return best;
}

std::optional<UpdateOffer> UpdateHelper::checkNow() {
    bool read = false;
    return fetchNewest(read);
}

std::optional<UpdateOffer> UpdateHelper::fetchNewest(bool& read) {
    read = false;
    if (ended) return std::nullopt;
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    std::string reply;
    curl_slist* headers = ApiClient::toHeaderList(httpHeaders());
    bool ok = headers && ApiClient::setTransferOptions(curl, appcast, &reply) &&
              curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK && curl_easy_perform(curl) == CURLE_OK;
    long status = -1;
    if (ok) ok = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    // The handle refers to the header list without copying it, so the list is freed after the
    // handle. Both are released on failure too.
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    // Tested again because cleanup may have been called during the transfer; the reply is then
    // dropped before anything is recorded.
    if (!ok || ended) return std::nullopt;

    // Set before parsing: a reply with status 200 counts as read even when it holds no valid
    // entry, and the earlier offer then stays stored.
    read = true;
    std::optional<UpdateOffer> newest = newestOffer(reply);
    if (newest) AppInfo::instance().setNewVersion(newest->version);
    std::lock_guard<std::mutex> lock(mutex);
    if (newest) offer = newest;
    return newest;
}

void UpdateHelper::setResultDisplay(ResultDisplay shown) {
    std::lock_guard<std::mutex> lock(mutex);
    display = std::move(shown);
}

void UpdateHelper::check(bool withUI, std::function<void(std::optional<UpdateOffer>)> done) {
    if (ended) return;
    runBlocking([this, withUI, done = std::move(done)] {
        bool read = false;
        std::optional<UpdateOffer> newest = fetchNewest(read);
        ResultDisplay shown;
        if (withUI && !ended) {
            std::lock_guard<std::mutex> lock(mutex);
            // Copied under the lock and called later without it, so the callback may itself call
            // lastOffer or setResultDisplay.
            shown = display;
        }
        dispatch_async(fakeMainQueue(), [done, shown, read, newest] {
            if (done) done(newest);
            if (shown) shown(read, newest);
        });
    });
}

std::optional<UpdateOffer> UpdateHelper::lastOffer() {
    std::lock_guard<std::mutex> lock(mutex);
    return offer;
}

void UpdateHelper::cleanup() { ended = true; }
