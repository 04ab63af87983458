// The clip data files: one local container per clip in "files_v1", named by
// its file hash, and a second name for the same data per favourite in
// "favourite". Files are replaced by writing a temporary file and renaming it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/clipobj.h"

class clipfile {
public:
    // Writes the data file (and a favourite's copy) and sets file_size; false
    // when nothing was written, also for a file hash that is not 32 hex digits.
    static bool save(const std::string& data, clipobj& clip);
    // The clip's data; "" when missing or damaged. Restores a favourite's
    // missing copy from "files_v1" first.
    static std::shared_ptr<std::string> read(const clipobj& clip);
    // Deletes the files of each clip whose row is gone.
    static void remove_orphans(const std::vector<clipobj>& clips);
    // Writes a file clip's plain data to "previews" under its file name and
    // returns that path; empty for other clips, for unusable names, and when
    // the data cannot be read or written.
    static std::filesystem::path export_file(const clipobj& clip);
    // Removes the folders "encs", "tmp" and "zips" with everything in them,
    // and the temporary files that writes cut short left in "files_v1" and
    // "previews" (only names temporary_beside gives).
    static void clear_temp();
    // A fresh name in the folder of `target` for the file that is written
    // first and then renamed to `target`.
    static std::filesystem::path temporary_beside(const std::filesystem::path& target);
};
