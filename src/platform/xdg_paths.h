// The current user's XDG base folders.
#pragma once

#include <filesystem>

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::filesystem::path xdgConfigHome();
