// Data left by earlier versions, brought into the current layout at start-up:
// the data folder moved from the Documents folder to the profile folder, and
// the one-time upgrade of a version's data.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

// "update::merged::" + the version ("0" for an empty one): the flag that the
// upgrade of that version has run.
std::string upgradeFlagKey(const std::string& version);
// Runs the upgrade of that version once; only "3.1.0" has one: every plain data
// file in "files" is re-written in the local container into "files_v1" (the
// plain file is deleted only once its new file reads back whole), favourites
// get their copies, and the folders of the earlier layout are removed ("files"
// only when every file in it was re-written). When the clip history cannot be
// read, nothing is done and the upgrade runs again at the next start. Needs the
// clip store open.
void upgradeData(const std::string& version);

// The data folder of earlier versions: "Ustrava" in the Documents folder.
std::filesystem::path oldDataFolderPath();
// The current data folder, "Ustrava" in the profile folder, without creating it.
std::filesystem::path currentDataFolderPath();

// True when the current data folder is missing and the old one exists.
bool needsDataFolderMove();
// Moves the old data folder to the current place. Where a rename is not
// possible the tree is copied into "Ustrava.moving" beside the current place,
// which becomes the data folder only once the copy is complete; only then is
// the old folder removed. An interrupted move is made again at the next start.
void moveDataFolder();

// The two operations a folder move is made of; tests replace them.
struct FolderMoveSteps {
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> renameFolder;
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> copyFile;
};
FolderMoveSteps defaultFolderMoveSteps();

// Moves the tree `from` to `to` (which must not exist) through `staging`.
// True when `to` holds the whole tree; `from` is removed only then.
bool moveFolderTree(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::filesystem::path& staging, const FolderMoveSteps& steps);
