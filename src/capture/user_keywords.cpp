/*
 * Parses without exceptions: malformed JSON yields a discarded value, which is not an array and so
 * gives no keywords.
 */
#include "capture/user_keywords.h"

#include <nlohmann/json.hpp>

std::vector<std::string> userKeywordsFrom(const std::string& stored) {
    std::vector<std::string> keywords;
    if (stored.empty()) return keywords;
    const auto list = nlohmann::json::parse(stored, nullptr, false);
    if (!list.is_array()) return keywords;
    for (const auto& element : list) {
        // Reading stops at the first element that is no string: ["a", 1, "b"] gives just "a".
        if (!element.is_string()) break;
        keywords.push_back(element.get<std::string>());
    }
    return keywords;
}
