// Any bytes as the stored list of the user's sensitive keywords.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/user_keywords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string stored(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> keywords = userKeywordsFrom(stored);

    // Only a JSON array yields keywords, never more than it holds.
    if (!keywords.empty()) {
        const auto list = nlohmann::json::parse(stored, nullptr, false);
        if (!list.is_array() || keywords.size() > list.size()) std::abort();
    }

    // What was read is stored back as the manager stores it and reads the same.
    std::string again;
    try {
        again = nlohmann::json(keywords).dump();
    } catch (const nlohmann::json::exception&) {
        return 0;  // not UTF-8: the manager keeps the old stored list
    }
    if (userKeywordsFrom(again) != keywords) std::abort();
    return 0;
}
