#include "app/legacy_settings.h"

#include <optional>
#include <string>

#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/registry_tree.h"

namespace {

constexpr const char* kLegacyKey = "Software\\torvemish\\vorra-lind";
constexpr const char* kLegacyRoot = "Software\\torvemish";

// Ends the migration early: a legacy value that cannot be read, or a setting
// that could not be stored.
struct Stop {};

// The value's text, nullopt when absent.
std::optional<std::string> legacyText(const RegistryKey& key, const char* name) {
    ReadResult value = key.readValue(name);
    if (value.unreadable()) throw Stop{};
    if (value.absent()) return std::nullopt;
    return std::move(value.bytes);
}

void stored(bool written) {
    if (!written) throw Stop{};
}

}  // namespace

void migrateLegacySettings() {
    const RegistryKey legacy(kLegacyKey);
    if (!legacy.exists()) return;
    auto& store = SettingsStore::instance();
    try {
        if (auto v = legacyText(legacy, "deviceToken")) stored(store.setString(SettingKeys::device_id, *v));
        if (auto token = legacyText(legacy, "user_token")) {
            stored(store.setString(SettingKeys::user_token, *token));
            if (auto v = legacyText(legacy, "user_email")) stored(store.setString(SettingKeys::user_email, *v));
            if (auto v = legacyText(legacy, "user_id")) stored(store.setString(SettingKeys::user_id, *v));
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
            if (flag.key && v && *v == flag.match) stored(store.setBool(flag.key, flag.value));
        }
    } catch (const Stop&) {
        return;
    }
    RegistryKey(kLegacyRoot).deleteSelf();
}
