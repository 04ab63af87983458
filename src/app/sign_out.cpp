// Sign-out: the one operation that drops what this device holds of an account.
#include <cstdio>
#include <filesystem>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "store/dbkeeper.h"

namespace {
SettingsStore& settings() { return SettingsStore::instance(); }
}  // namespace

bool AppInfo::logout() {
    // Whether anyone is signed in, and whose key record goes, must be known.
    for (const char* key : {SettingKeys::user_token, SettingKeys::user_id}) {
        const ReadResult stored = settings().readValue(key);
        if (stored.unreadable()) {
            std::printf("sign-out not done: %s cannot be read: %s\n", key, stored.reason.c_str());
            std::fflush(stdout);
            return false;
        }
    }
    // The key manager acts only while signed in, so it goes before the token.
    E2EEManager::instance().clearKey();
    settings().remove(SettingKeys::history_last_clip_hash);
    settings().remove(SettingKeys::user_token);
    settings().remove(SettingKeys::user_id);
    dbkeeper::del_all();
    using Folder = std::filesystem::path (*)();
    static constexpr Folder kFolders[] = {
        [] { return filesPath(""); },    [] { return filesV1Path(""); },    [] { return zipsPath(""); },
        [] { return encsPath(""); },     [] { return tmpPath("", false); }, [] { return favouritePath(""); },
        [] { return previewsPath(""); }, [] { return previewsV1Path(""); },
    };
    for (const Folder folder : kFolders) removePath(folder(), true);
    NotificationCenter::instance().post(NotificationNames::user_logouted);
    return true;
}
