// The text/uri-list format that file managers put on the clipboard.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The local paths of the file:// entries of a text/uri-list, in order;
// comments, other schemes and undecodable entries are left out.
std::vector<std::filesystem::path> fileUrisToPaths(const std::string& uriList);
