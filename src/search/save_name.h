// The names a clip's data is saved under inside the user's download folder.
#pragma once

#include <optional>
#include <string>
#include <utility>

// "name.ext" split the way the save names the file: the part before the last
// "." and the part after it; without a "." the name is empty and the whole
// text is the extension.
std::pair<std::string, std::string> splitSaveName(const std::string& fileName);

// The name and extension of a file clip's copy: its file name reduced to one
// plain component, then split; nullopt when nothing is left of the name.
std::optional<std::pair<std::string, std::string>> fileClipSaveName(const std::string& fileName);

// "name.extension" for the first try; "name(n).extension" for try n + 2
// (n from 0) while the names before are taken.
std::string saveFileName(const std::string& name, const std::string& extension, std::optional<unsigned long> n);
