/*
 * Switches starting at login on and off through a desktop entry in the user's autostart folder.
 * Enabling builds the entry in a GKeyFile and replaces the file whole; disabling deletes it. The
 * check reads the entry back and compares its raw Exec value with the one that enabling would
 * write, so both must go through desktopExecValue. No state is cached: the file itself is the
 * setting.
 */
#include "platform/autostart.h"

#include <glib.h>
#include <memory>
#include <string_view>

#include "base/user_folders.h"
#include "platform/atomic_file.h"
#include "platform/system_paths.h"

namespace {

constexpr mode_t kEntryMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr const char* kGroup = "Desktop Entry";

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

KeyFile newKeyFile() { return KeyFile(g_key_file_new(), g_key_file_free); }

// The Exec argument for the path: quoted when it holds a reserved character,
// with field codes escaped. GLib has no writer for this quoting.
std::string execArgument(const std::string& path) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string argument;
    if (path.find_first_of(kReserved) == std::string::npos) {
        argument = path;
    } else {
        argument = "\"";
        for (char c : path) {
            // Inside double quotes these four characters still need a backslash; the quotes alone
            // cover the rest, such as spaces.
            if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
            argument += c;
        }
        argument += '"';
    }
    std::string escaped;
    // Runs after the quoting and over its result: /opt/my app/50% ends as "/opt/my app/50%%",
    // quotes included.
    for (char c : argument) {
        if (c == '%') escaped += '%';
        escaped += c;
    }
    return escaped;
}

}  // namespace

std::filesystem::path autoStartEntryPath() {
    const std::filesystem::path config = xdgConfigHome();
    return config.empty() ? std::filesystem::path() : config / "autostart" / "tessaly.desktop";
}

std::string desktopExecValue(const std::filesystem::path& executable) {
    // Storing a string and reading back the raw value yields the text as the file holds it. A
    // backslash in the path becomes four: execArgument doubles it, and the key file's escaping
    // doubles both again.
    const KeyFile entry = newKeyFile();
    g_key_file_set_string(entry.get(), kGroup, "Exec", execArgument(executable.string()).c_str());
    gchar* value = g_key_file_get_value(entry.get(), kGroup, "Exec", nullptr);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

std::string autoStartEntryText(const std::filesystem::path& executable) {
    const KeyFile entry = newKeyFile();
    g_key_file_set_string(entry.get(), kGroup, "Type", "Application");
    g_key_file_set_string(entry.get(), kGroup, "Name", "Norvane");
    // Set as a raw value because it is already escaped; setting it as a string would double its
    // backslashes once more.
    g_key_file_set_value(entry.get(), kGroup, "Exec", desktopExecValue(executable).c_str());
    // Not a command line: only the format's string escapes apply.
    g_key_file_set_string(entry.get(), kGroup, "TryExec", executable.c_str());
    g_key_file_set_string(entry.get(), kGroup, "Icon", "norvane");
    g_key_file_set_boolean(entry.get(), kGroup, "Terminal", false);
    g_key_file_set_boolean(entry.get(), kGroup, "X-GNOME-Autostart-enabled", true);
    gsize length = 0;
    gchar* text = g_key_file_to_data(entry.get(), &length, nullptr);
    std::string data = text != nullptr ? std::string(text, length) : std::string();
    g_free(text);
    return data;
}

bool isAutoStartEnabled() {
    const auto executable = exePath();
    const auto path = autoStartEntryPath();
    if (executable.empty() || path.empty()) return false;
    const KeyFile entry = newKeyFile();
    if (!g_key_file_load_from_file(entry.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
    gchar* exec = g_key_file_get_value(entry.get(), kGroup, "Exec", nullptr);
    // An entry that starts a different path counts as off.
    const bool startsThis = exec && exec == desktopExecValue(executable);
    g_free(exec);
    // A missing Hidden key reads as false, so the entry counts as on.
    return startsThis && !g_key_file_get_boolean(entry.get(), kGroup, "Hidden", nullptr);
}

void setAutoStart(bool enabled) {
    const auto path = autoStartEntryPath();
    if (path.empty()) return;
    if (!enabled) {
        // With an error code, a failed removal does not throw.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return;
    }
    const auto executable = exePath();
    if (executable.empty() || !makeFolders(path.parent_path(), kFolderMode)) return;
    const std::string text = autoStartEntryText(executable);
    if (!text.empty()) replaceFile(path, text, kEntryMode);
}
