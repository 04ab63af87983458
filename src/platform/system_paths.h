// The running executable's location.
#pragma once

#include <filesystem>

// Full path of the running executable (/proc/self/exe); empty when unreadable.
std::filesystem::path exePath();
// exePath without its file name, ending with "/".
std::filesystem::path exeFolder();
