// The key texts of every setting. Odd spellings ("generl") are kept: stored
// settings are named by them.
#pragma once

namespace SettingKeys {
// Stem of the one-time upgrade flags "update::merged::" + version.
inline constexpr const char* update_merged = "update::merged";
inline constexpr const char* update_newversion = "update::newversion";
// Nothing reads or writes this one.
inline constexpr const char* update_registry = "update::registry";
// Also stored as "info::welcome" + version.
inline constexpr const char* info_welcome = "info::welcome";
inline constexpr const char* device_id = "device::id";
inline constexpr const char* user_token = "user::token";
inline constexpr const char* user_id = "user::id";
inline constexpr const char* user_email = "user::email";
// Raw bytes: the cloud service's public key.
inline constexpr const char* encrypt_public_key = "encrypt::public_key";
inline constexpr const char* request_timestamp = "request::timestamp";
inline constexpr const char* init_homepage = "init::homepage";
inline constexpr const char* init_developer = "init::developer";
inline constexpr const char* init_e2ee = "init::e2ee";
inline constexpr const char* init_datasafe = "init::datasafe";
inline constexpr const char* init_feedback = "init::feedback";
inline constexpr const char* init_help_member = "init::help_member";
inline constexpr const char* init_help_home_url = "init::help_home_url";
// Nothing reads or writes this one.
inline constexpr const char* search_index = "search::index";
inline constexpr const char* history_last_clip_hash = "history::last_clip_hash";
inline constexpr const char* member_hotkey_major = "member::hotkey::major";
inline constexpr const char* member_hotkey_minor = "member::hotkey::minor";
inline constexpr const char* member_hotkey_key = "member::hotkey::key";
inline constexpr const char* member_setting_history_count = "member::setting::history_count";
inline constexpr const char* setting_generl_auto_set_clipboard = "setting::generl::auto_set_clipboard";
inline constexpr const char* setting_generl_show_cleanup_in_menu = "setting::generl::show_cleanup_in_menu";
inline constexpr const char* setting_generl_download_path = "setting::generl::download_path";
// Nothing reads or writes this one: autostart is the desktop's autostart entry.
inline constexpr const char* setting_generl_startup = "setting::generl::startup";
inline constexpr const char* setting_network_proxytype = "setting::network::proxytype";
inline constexpr const char* setting_network_proxyhost = "setting::network::proxyhost";
inline constexpr const char* setting_network_proxyport = "setting::network::proxyport";
inline constexpr const char* setting_hotkey_major = "setting::hotkey::major";
inline constexpr const char* setting_hotkey_minor = "setting::hotkey::minor";
inline constexpr const char* setting_hotkey_key = "setting::hotkey::key";
inline constexpr const char* setting_hotkey_pastekey = "setting::hotkey::pastekey";
inline constexpr const char* setting_privacy_monitor_sensitive_data = "setting::privacy::monitor_sensitive_data";
inline constexpr const char* setting_privacy_file_as_sensitive = "setting::privacy::file_as_sensitive";
inline constexpr const char* setting_privacy_image_as_sensitive = "setting::privacy::image_as_sensitive";
inline constexpr const char* setting_privacy_default_sensitive_keywords =
    "setting::privacy::default_sensitive_keywords";
inline constexpr const char* setting_privacy_user_keywords = "setting::privacy::user_keywords";

// Deployment values, written only by hand (tools/norvane-settings); each reads
// as its built-in value when missing. All are texts.
inline constexpr const char* config_api_root = "config::api_root";
inline constexpr const char* config_mqtt_host = "config::mqtt_host";
inline constexpr const char* config_mqtt_port = "config::mqtt_port";
inline constexpr const char* config_mqtt_password = "config::mqtt_password";
// 64 hex digits: the 32-byte request-signing key.
inline constexpr const char* config_sign_key = "config::sign_key";
// A CA bundle file; empty means the system's CAs.
inline constexpr const char* config_ca_file = "config::ca_file";
}  // namespace SettingKeys
