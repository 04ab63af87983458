// The key texts, as stored settings are named by them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/setting_keys.h"

// Pins each setting constant to the exact text under which its value is stored. The table pairs
// every listed constant with a literal written out by hand, the loop compares the two and gathers
// the constants in a set, and the last check demands that no two are alike. The store finds a
// value by the md5 of this text, so a changed text leaves values already on disk unreachable, even
// if constant and literal are changed together and the test passes.
TEST(SettingKeys, Texts) {
    using namespace SettingKeys;
    // Only constants listed here are checked, so a new one needs its own row.
    const std::pair<const char*, const char*> keys[] = {
        {update_merged, "update::merged"},
        {update_newversion, "update::newversion"},
        {update_registry, "update::registry"},
        {info_welcome, "info::welcome"},
        {device_id, "device::id"},
        {user_token, "user::token"},
        {user_id, "user::id"},
        {user_email, "user::email"},
        {encrypt_public_key, "encrypt::public_key"},
        {request_timestamp, "request::timestamp"},
        {init_homepage, "init::homepage"},
        {init_developer, "init::developer"},
        {init_e2ee, "init::e2ee"},
        {init_datasafe, "init::datasafe"},
        {init_feedback, "init::feedback"},
        {init_help_member, "init::help_member"},
        {init_help_home_url, "init::help_home_url"},
        {search_index, "search::index"},
        {history_last_clip_hash, "history::last_clip_hash"},
        {member_hotkey_major, "member::hotkey::major"},
        {member_hotkey_minor, "member::hotkey::minor"},
        {member_hotkey_key, "member::hotkey::key"},
        {member_setting_history_count, "member::setting::history_count"},
        {setting_generl_auto_set_clipboard, "setting::generl::auto_set_clipboard"},
        {setting_generl_show_cleanup_in_menu, "setting::generl::show_cleanup_in_menu"},
        {setting_generl_download_path, "setting::generl::download_path"},
        {setting_generl_startup, "setting::generl::startup"},
        {setting_network_proxytype, "setting::network::proxytype"},
        {setting_network_proxyhost, "setting::network::proxyhost"},
        {setting_network_proxyport, "setting::network::proxyport"},
        {setting_hotkey_major, "setting::hotkey::major"},
        {setting_hotkey_minor, "setting::hotkey::minor"},
        {setting_hotkey_key, "setting::hotkey::key"},
        {setting_hotkey_pastekey, "setting::hotkey::pastekey"},
        {setting_privacy_monitor_sensitive_data, "setting::privacy::monitor_sensitive_data"},
        {setting_privacy_file_as_sensitive, "setting::privacy::file_as_sensitive"},
        {setting_privacy_image_as_sensitive, "setting::privacy::image_as_sensitive"},
        {setting_privacy_default_sensitive_keywords, "setting::privacy::default_sensitive_keywords"},
        {setting_privacy_user_keywords, "setting::privacy::user_keywords"},
        {config_api_root, "config::api_root"},
        {config_mqtt_host, "config::mqtt_host"},
        {config_mqtt_port, "config::mqtt_port"},
        {config_mqtt_password, "config::mqtt_password"},
        {config_sign_key, "config::sign_key"},
        {config_ca_file, "config::ca_file"},
    };
    std::set<std::string> distinct;
    for (const auto& [constant, text] : keys) {
        // Compares the characters; EXPECT_EQ on two const char* would compare addresses.
        EXPECT_STREQ(constant, text);
        // The set holds std::string copies, so equality goes by content here too.
        distinct.insert(constant);
    }
    // Two constants sharing a text would make two settings overwrite each other. The 45 rows must
    // give 45 set entries; one shared text would leave 44.
    EXPECT_EQ(distinct.size(), std::size(keys));
}
