// The clip data files: one local container per clip in "files_v1", named by
// its file hash, and a second name for the same data per favourite in
// "favourite". Files are replaced by writing a temporary file and renaming it.
#pragma once

#include <filesystem>
#include <functional>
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
    // Empties the temporary folders for a start. Removes the folders "encs"
    // and "zips" with everything in them, and the temporary files that writes
    // cut short left in "files_v1" and "previews" (only names
    // temporary_beside gives). Moves every entry of "tmp" but the folders
    // dropped there (droppedBy) into one new folder there (droppedFolderName),
    // never replacing anything, and returns the folders for the caller to
    // remove off the start's way: those earlier runs dropped, left where they
    // are so that what cannot be removed keeps its depth, and the new one, if
    // anything was moved; none when "tmp" holds nothing. The folders this
    // process dropped are left alone: their removal is under way.
    // An entry that cannot be moved stays where it is for the next start, and
    // nothing is removed in its place; a "tmp" that is no real folder (a link)
    // is removed itself, never what it leads to.
    static std::vector<std::filesystem::path> clear_temp();
    // For tests: called before each entry of "tmp" is moved, with the entry
    // and where it goes. Returns the one it replaces.
    using move_seam = std::function<void(const std::filesystem::path& entry, const std::filesystem::path& to)>;
    static move_seam set_temp_move_seam(move_seam seam);
    // A fresh name in the folder of `target` for the file that is written
    // first and then renamed to `target`.
    static std::filesystem::path temporary_beside(const std::filesystem::path& target);
};
