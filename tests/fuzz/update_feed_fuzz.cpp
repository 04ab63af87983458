// Any bytes as the body of the update feed. The offer read from it is the
// newest entry with a dotted version, its link only a web address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "api/update_helper.h"
#include "base/utils.h"

namespace {

// A version the feed may offer: digits joined by single dots, 32 characters
// at most (a longer one is no version).
bool dottedDigits(const std::string& text) {
    if (text.empty() || text.size() > 32 || text.front() == '.' || text.back() == '.') return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (text[i + 1] == '.') return false;
            continue;
        }
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool webLink(const std::string& link) { return link.rfind("http://", 0) == 0 || link.rfind("https://", 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string feed(reinterpret_cast<const char*>(data), size);
    std::optional<UpdateOffer> offer;
    try {
        offer = UpdateHelper::newestOffer(feed);
    } catch (...) {
        std::abort();  // a feed that does not read is "nothing"
    }
    if (!offer) return 0;
    if (!dottedDigits(offer->version)) std::abort();
    if (!offer->link.empty() && !webLink(offer->link)) std::abort();

    // The offer is one of the feed's entries, and none of them is newer.
    const nlohmann::json doc = nlohmann::json::parse(feed, nullptr, false);
    if (!doc.is_object() || !doc.contains("versions") || !doc["versions"].is_array()) std::abort();
    bool found = false;
    for (const auto& entry : doc["versions"]) {
        if (!entry.is_object() || !entry.contains("version") || !entry["version"].is_string()) continue;
        const std::string version = entry["version"].get<std::string>();
        if (version == offer->version) found = true;
        if (dottedDigits(version) && newerVersion(offer->version, version) == version) std::abort();
    }
    if (!found) std::abort();
    return 0;
}
