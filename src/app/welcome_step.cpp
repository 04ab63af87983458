/*
 * Picks the welcome section from two stored flags, one general, one per version.
 */
#include "app/my_app.h"

#include <string>

#include "core/app_info.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

std::optional<int> welcomePageIndex() {
    SettingsStore& settings = SettingsStore::instance();
    const std::string key = SettingKeys::info_welcome;
    const bool versionSeen = settings.getBool(key + AppInfo::kVersion, false);
    if (settings.getBool(key, false) && versionSeen) return std::nullopt;
    // An update leaves just the general flag set, which gives 3.
    return versionSeen ? 0 : 3;
}
