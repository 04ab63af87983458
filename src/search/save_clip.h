// Writes a stored clip's plain data into a folder of the user's under a name
// of its own: the file hash with "txt" or the image's format, or the clip's
// file name reduced to one plain component, with "(n)" before the extension
// when the name is taken. An existing file is never replaced.
#pragma once

#include <filesystem>
#include <string>

#include "search/save_name.h"
#include "store/clipobj.h"

// Saves the clip's data into `folder`, which must be an existing folder.
// Returns the file written; empty when nothing was written: the clip has no
// usable hash or name, its data file is missing or does not decrypt, or the
// file could not be created or written completely.
std::filesystem::path saveClipData(const clipobj& clip, const std::filesystem::path& folder);
