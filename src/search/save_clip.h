// Writes a stored clip's plain data into a folder of the user's under a name
// of its own: the file hash with "txt" or the image's format, or the clip's
// file name reduced to one plain component, with "(n)" before the extension
// when the name is taken. An existing file is never replaced.
#pragma once

#include <filesystem>
#include <string>

#include "store/clipobj.h"

// "name.ext" split the way the save names the file: the part before the last
// "." and the part after it; without a "." the name is empty and the whole
// text is the extension.
std::pair<std::string, std::string> splitSaveName(const std::string& fileName);

// Saves the clip's data into `folder`, which must be an existing folder.
// Returns the file written; empty when nothing was written: the clip has no
// usable hash or name, its data file is missing or does not decrypt, or the
// file could not be created or written completely.
std::filesystem::path saveClipData(const clipobj& clip, const std::filesystem::path& folder);
