#include "capture/sensitive_keyword_manager.h"

#include <nlohmann/json.hpp>

#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "capture/user_keywords.h"
#include "base/text.h"

SensitiveKeywordManager& SensitiveKeywordManager::instance() {
    static SensitiveKeywordManager* manager = new SensitiveKeywordManager();
    return *manager;
}

SensitiveKeywordManager::SensitiveKeywordManager()
    : defaultKeywords_{"码", "名", "卡", "账", "号", "户", "pass", "account", "user"} {
    loadUserKeywords();
    buildPattern();
}

std::vector<std::string> SensitiveKeywordManager::userKeywords() {
    std::lock_guard<std::mutex> guard(lock_);
    return userKeywords_;
}

void SensitiveKeywordManager::setUserKeywords(const std::vector<std::string>& keywords) {
    std::lock_guard<std::mutex> guard(lock_);
    userKeywords_ = keywords;
    saveUserKeywords();
    buildPattern();
}

void SensitiveKeywordManager::rebuild() {
    std::lock_guard<std::mutex> guard(lock_);
    buildPattern();
}

bool SensitiveKeywordManager::isSensitive(const std::string& text) {
    if (!SettingsStore::instance().getBool(SettingKeys::setting_privacy_monitor_sensitive_data, true))
        return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (pattern_.empty()) return false;
    return regexFind(text, pattern_);
}

bool SensitiveKeywordManager::isSensitiveKind(int kind) {
    auto& settings = SettingsStore::instance();
    if (!settings.getBool(SettingKeys::setting_privacy_monitor_sensitive_data, true)) return false;
    if (kind == 1) return settings.getBool(SettingKeys::setting_privacy_image_as_sensitive, true);
    if (kind == 0) return settings.getBool(SettingKeys::setting_privacy_file_as_sensitive, true);
    return false;
}

void SensitiveKeywordManager::loadUserKeywords() {
    userKeywords_ =
        userKeywordsFrom(SettingsStore::instance().getString(SettingKeys::setting_privacy_user_keywords));
}

void SensitiveKeywordManager::saveUserKeywords() {
    std::string text;
    try {
        text = nlohmann::json(userKeywords_).dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    SettingsStore::instance().setString(SettingKeys::setting_privacy_user_keywords, text);
}

void SensitiveKeywordManager::buildPattern() {
    pattern_.clear();
    std::vector<std::string> words;
    if (SettingsStore::instance().getBool(SettingKeys::setting_privacy_default_sensitive_keywords, true))
        words = defaultKeywords_;
    words.insert(words.end(), userKeywords_.begin(), userKeywords_.end());
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) pattern_ += "|";
        pattern_ += words[i];
    }
}
