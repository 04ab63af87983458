// The current user's folders: home, the XDG base folders and the XDG user
// folders (Documents, Desktop, Downloads...), as GLib gives them. GLib reads
// HOME, XDG_* and user-dirs.dirs once per process; later changes are not seen.
#pragma once

#include <filesystem>
#include <string>

// $HOME, else the user database's home folder; empty when unknown.
std::filesystem::path profilePath();

// $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME when absolute, else
// $HOME/.config, $HOME/.local/share, $HOME/.cache; empty when the home folder
// is unknown and the variable is not absolute.
std::filesystem::path xdgConfigHome();
std::filesystem::path xdgDataHome();
std::filesystem::path xdgCacheHome();

// The folder configured for XDG_<key>_DIR ("DESKTOP", "DOCUMENTS", "DOWNLOAD",
// "MUSIC", "PICTURES", "PUBLICSHARE", "TEMPLATES", "VIDEOS") in user-dirs.dirs;
// DESKTOP defaults to $HOME/Desktop, the others to empty. Empty when the home
// folder is unknown.
std::filesystem::path xdgUserDir(const std::string& key);
// The configured Documents folder, else $HOME/Documents; empty when the home
// folder is unknown.
std::filesystem::path documentsPath();
// The configured Desktop folder, else $HOME/Desktop; empty when the home
// folder is unknown.
std::filesystem::path desktopPath();
