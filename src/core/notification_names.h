// The names of the in-process notifications.
#pragma once

namespace NotificationNames {
inline constexpr const char* user_logined = "notification::user::logined";
inline constexpr const char* user_logouted = "notification::user::logouted";
inline constexpr const char* encrypt_zero_changed = "notification::encrypt::zero_changed";
inline constexpr const char* data_history_changed = "notification::data::history::changed";
// Payload: std::shared_ptr<std::string> holding the clip's file hash.
inline constexpr const char* data_incoming_ok = "notification::data::incoming::ok";
// Nothing posts or observes this one.
inline constexpr const char* data_favourites_changed = "notification::data::favourites::changed";
inline constexpr const char* hotkey_gmenu_changed = "notification::hotkey::gmenu::changed";
inline constexpr const char* hotkey_search_changed = "notification::hotkey::search::changed";
inline constexpr const char* hotkey_paste_changed = "notification::hotkey::paste::changed";
}  // namespace NotificationNames
