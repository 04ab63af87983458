// Folders the system knows about: the XDG user directories and the running
// executable's location.
#pragma once

#include <filesystem>
#include <string>

// The folder configured for XDG_<key>_DIR ("DOCUMENTS", "DESKTOP", ...) in
// $XDG_CONFIG_HOME/user-dirs.dirs; empty when it is not configured.
std::filesystem::path xdgUserDir(const std::string& key);
// The user's Documents folder: the configured one, else $HOME/Documents;
// empty when the home folder is unknown.
std::filesystem::path documentsPath();
// Full path of the running executable (/proc/self/exe); empty when unreadable.
std::filesystem::path exePath();
// exePath without its file name, ending with "/".
std::filesystem::path exeFolder();
