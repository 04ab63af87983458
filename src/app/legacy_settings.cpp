#include "app/legacy_settings.h"

#include <optional>
#include <string>

#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/registry_tree.h"

namespace {

constexpr const char* kLegacyKey = "Software\\torvemish\\vorra-lind";
constexpr const char* kLegacyRoot = "Software\\torvemish";

struct ReadError {};

// The value's text, nullopt when absent; throws ReadError when it exists but
// cannot be read.
std::optional<std::string> legacyText(const RegistryKey& key, const char* name) {
    if (!key.hasValue(name)) return std::nullopt;
    auto text = key.queryValue(name);
    if (!text) throw ReadError{};
    return text;
}

}  // namespace

void migrateLegacySettings() {
    const RegistryKey legacy(kLegacyKey);
    if (!legacy.exists()) return;
    auto& store = SettingsStore::instance();
    try {
        if (auto v = legacyText(legacy, "deviceToken")) store.setString(SettingKeys::device_id, *v);
        if (auto token = legacyText(legacy, "user_token")) {
            store.setString(SettingKeys::user_token, *token);
            if (auto v = legacyText(legacy, "user_email")) store.setString(SettingKeys::user_email, *v);
            if (auto v = legacyText(legacy, "user_id")) store.setString(SettingKeys::user_id, *v);
        }

        // Flags count only for exactly the one text; the old popup hotkey
        // values are read and dropped, so the current default stays.
        struct Flag {
            const char* legacyName;
            const char* match;
            const char* key;  // null: read and dropped
            bool value;
        };
        static constexpr Flag kFlags[] = {
            {"auto_set_clipboard", "1", SettingKeys::setting_generl_auto_set_clipboard, true},
            {"menu_cleanup", "1", SettingKeys::setting_generl_show_cleanup_in_menu, true},
            {"shortkey_first", nullptr, nullptr, false},
            {"shortkey_middle", nullptr, nullptr, false},
            {"shortkey_last", nullptr, nullptr, false},
            {"check_secert", "0", SettingKeys::setting_privacy_monitor_sensitive_data, false},
            {"image_as_secert", "0", SettingKeys::setting_privacy_image_as_sensitive, false},
            {"file_as_secert", "0", SettingKeys::setting_privacy_file_as_sensitive, false},
        };
        for (const Flag& flag : kFlags) {
            const auto v = legacyText(legacy, flag.legacyName);
            if (flag.key && v && *v == flag.match) store.setBool(flag.key, flag.value);
        }
    } catch (const ReadError&) {
        return;
    }
    RegistryKey(kLegacyRoot).deleteSelf();
}
