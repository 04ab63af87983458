/*
 * Finds the user's folders through GLib, with fallbacks under the home folder. The XDG base
 * folders go through absoluteOr; documentsPath and desktopPath ask xdgUserDir first and then use a
 * default name. Paths are neither created nor checked for existence, and callers must expect an
 * empty one.
 */
#include "base/user_folders.h"

#include <glib.h>

namespace fs = std::filesystem;

namespace {

fs::path absoluteOr(const char* folder, const char* underHome) {
    // A relative folder is passed over, since its meaning would change with the working directory.
    if (folder && folder[0] == '/') return folder;
    const fs::path home = profilePath();
    return home.empty() ? fs::path() : home / underHome;
}

// user-dirs.dirs keeps its values shell-escaped ("\"", "\\", "\$", "\`");
// GLib hands them on as written. What follows the home folder is unescaped.
std::string unescaped(const std::string& value, const std::string& home) {
    // The home prefix is copied unchanged, because a backslash in it is a real one. With home
    // /home/u, "/home/u/a\$b" becomes "/home/u/a$b".
    const size_t start = value.starts_with(home + "/") ? home.size() : 0;
    std::string out = value.substr(0, start);
    for (size_t i = start; i < value.size(); ++i) {
        // Skips the backslash and keeps the character after it, even another backslash; one at the
        // very end stays.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

fs::path profilePath() {
    const char* home = g_get_home_dir();
    return home ? fs::path(home) : fs::path();
}

fs::path xdgConfigHome() { return absoluteOr(g_get_user_config_dir(), ".config"); }
fs::path xdgDataHome() { return absoluteOr(g_get_user_data_dir(), ".local/share"); }
fs::path xdgCacheHome() { return absoluteOr(g_get_user_cache_dir(), ".cache"); }

fs::path xdgUserDir(const std::string& key) {
    static constexpr std::pair<const char*, GUserDirectory> kKeys[] = {
        {"DESKTOP", G_USER_DIRECTORY_DESKTOP},     {"DOCUMENTS", G_USER_DIRECTORY_DOCUMENTS},
        {"DOWNLOAD", G_USER_DIRECTORY_DOWNLOAD},   {"MUSIC", G_USER_DIRECTORY_MUSIC},
        {"PICTURES", G_USER_DIRECTORY_PICTURES},   {"PUBLICSHARE", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"TEMPLATES", G_USER_DIRECTORY_TEMPLATES}, {"VIDEOS", G_USER_DIRECTORY_VIDEOS},
    };
    const std::string home = profilePath();
    if (home.empty()) return {};
    for (const auto& [name, directory] : kKeys) {
        if (key != name) continue;
        const char* folder = g_get_user_special_dir(directory);
        // No default name is tried here, so callers can tell an unset folder from a configured
        // one.
        if (!folder || folder[0] != '/') return {};
        return unescaped(folder, home);
    }
    return {};
}

fs::path documentsPath() {
    if (fs::path configured = xdgUserDir("DOCUMENTS"); !configured.empty()) return configured;
    const fs::path home = profilePath();
    return home.empty() ? fs::path() : home / "Documents";
}

fs::path desktopPath() {
    if (fs::path configured = xdgUserDir("DESKTOP"); !configured.empty()) return configured;
    const fs::path home = profilePath();
    return home.empty() ? fs::path() : home / "Desktop";
}
