/*
 * Compiles each keyword in use into an ICU pattern of its own and searches a clip's text with them
 * in turn until one is found. Replacing the keywords or calling rebuild makes the whole pattern
 * list anew under lock_, which isSensitive also holds while it searches, so no search meets a
 * half-built list. Images and files use no patterns: their answer comes straight from the
 * settings.
 */
#include "capture/sensitive_keyword_manager.h"

#include <exception>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "capture/user_keywords.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

namespace {

// As the other text helpers read UTF-8: up to the first NUL, malformed
// sequences as U+FFFD.
icu::UnicodeString fromUtf8(const std::string& text) { return icu::UnicodeString::fromUTF8(text.c_str()); }

}  // namespace

SensitiveKeywordManager& SensitiveKeywordManager::instance() {
    static SensitiveKeywordManager* manager = new SensitiveKeywordManager();
    return *manager;
}

SensitiveKeywordManager::SensitiveKeywordManager()
    : defaultKeywords_{"码", "名", "卡", "账", "号", "户", "pass", "account", "user"} {
    // The user's keywords come first because buildPattern reads them.
    loadUserKeywords();
    buildPattern();
}

SensitiveKeywordManager::~SensitiveKeywordManager() = default;

std::vector<std::string> SensitiveKeywordManager::userKeywords() {
    std::lock_guard<std::mutex> guard(lock_);
    return userKeywords_;
}

void SensitiveKeywordManager::setUserKeywords(const std::vector<std::string>& keywords) {
    std::lock_guard<std::mutex> guard(lock_);
    // List, stored value and patterns change under one hold of the lock. saveUserKeywords and
    // buildPattern take no lock themselves: lock_ is not recursive, so their callers hold it.
    userKeywords_ = keywords;
    saveUserKeywords();
    buildPattern();
}

void SensitiveKeywordManager::rebuild() {
    std::lock_guard<std::mutex> guard(lock_);
    buildPattern();
}

bool SensitiveKeywordManager::isSensitive(const std::string& text) {
    // Read on each call, so switching the filter off needs no rebuild.
    if (!SettingsStore::instance().getBool(SettingKeys::setting_privacy_monitor_sensitive_data, true)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (patterns_.empty()) return false;
    try {
        // An ICU matcher refers to its input without copying it, so this string has to outlive the
        // matchers made in the loop.
        const icu::UnicodeString input = fromUtf8(text);
        for (const auto& pattern : patterns_) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
            if (matcher == nullptr || U_FAILURE(status)) continue;
            if (matcher->find()) return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

bool SensitiveKeywordManager::isOn() {
    return SettingsStore::instance().getBool(SettingKeys::setting_privacy_monitor_sensitive_data, true);
}

bool SensitiveKeywordManager::isSensitiveKind(int kind) {
    auto& settings = SettingsStore::instance();
    if (!settings.getBool(SettingKeys::setting_privacy_monitor_sensitive_data, true)) return false;
    if (kind == 1) return settings.getBool(SettingKeys::setting_privacy_image_as_sensitive, true);
    if (kind == 0) return settings.getBool(SettingKeys::setting_privacy_file_as_sensitive, true);
    return false;
}

void SensitiveKeywordManager::loadUserKeywords() {
    userKeywords_ = userKeywordsFrom(SettingsStore::instance().getString(SettingKeys::setting_privacy_user_keywords));
}

void SensitiveKeywordManager::saveUserKeywords() {
    std::string text;
    try {
        // dump throws on a keyword that is not valid UTF-8; the stored value then stays as it was.
        text = nlohmann::json(userKeywords_).dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    SettingsStore::instance().setString(SettingKeys::setting_privacy_user_keywords, text);
}

void SensitiveKeywordManager::buildPattern() {
    // Starting from an empty list leaves no pattern behind for a removed keyword or a switched-off
    // built-in list.
    patterns_.clear();
    std::vector<std::string> words;
    if (SettingsStore::instance().getBool(SettingKeys::setting_privacy_default_sensitive_keywords, true))
        words = defaultKeywords_;
    words.insert(words.end(), userKeywords_.begin(), userKeywords_.end());
    for (const std::string& word : words) {
        UErrorCode status = U_ZERO_ERROR;
        // With no flags set, "pass" is found in "password" but not in "PASSWORD".
        std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(fromUtf8(word), 0, status));
        // Warnings count as failures too, as everywhere else keywords are tested.
        if (pattern == nullptr || status != U_ZERO_ERROR) continue;
        patterns_.push_back(std::move(pattern));
    }
}
