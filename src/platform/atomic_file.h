// Replacing a file whole: the bytes go to a temporary file in the same folder,
// which is flushed and renamed into place, so a reader sees the old or the new
// contents and never a mix.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string>

// False when the file could not be replaced; the old contents then stay.
bool replaceFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode);

// Creates the folder and every missing parent with `mode`; true when it is a
// folder afterwards. Existing folders keep their mode.
bool makeFolders(const std::filesystem::path& folder, mode_t mode);
