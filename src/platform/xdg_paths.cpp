/*
 * Finds the user's configuration folder from the environment, falling back on the password
 * database for the home folder.
 */
#include "platform/xdg_paths.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 too, with found left null.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace

std::filesystem::path xdgConfigHome() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        std::filesystem::path path(config);
        // A relative value counts as unset.
        if (path.is_absolute()) return path;
    }
    return homeFolder() / ".config";
}
