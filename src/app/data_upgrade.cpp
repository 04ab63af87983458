#include "app/data_upgrade.h"

#include <system_error>
#include <vector>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/local_container.h"
#include "base/user_folders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "store/clipfile.h"
#include "store/clipobj.h"
#include "store/dbkeeper.h"
#include "store/favourite_manager.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataFolder = "Ustrava";
constexpr const char* kStagingSuffix = ".moving";

// Copies every folder, file and link of `from` below `to`; false at the first failure.
bool copyTree(const fs::path& from, const fs::path& to, const FolderMoveSteps& steps) {
    std::error_code ec;
    if (!fs::create_directory(to, from, ec) || ec) return false;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path target = to / fs::relative(it->path(), from, ec);
        if (ec) return false;
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return false;
        if (fs::is_directory(status)) {
            if (!fs::create_directory(target, it->path(), ec) || ec) return false;
        } else if (fs::is_symlink(status)) {
            fs::copy_symlink(it->path(), target, ec);
            if (ec) return false;
        } else if (fs::is_regular_file(status)) {
            if (!steps.copyFile(it->path(), target)) return false;
        }
    }
    return !ec;
}

// Re-writes the clip's plain data file from "files" into "files_v1" in the
// local container. True when there was none or its data is safe in the new
// file; a plain file that cannot be read, or whose new file does not read back
// whole, stays. A file under a name that is not a hash is never re-written, so
// it counts as not re-written when it is there.
bool rewriteOldFile(const clipobj& clip) {
    if (!isFileHash(clip.file_hash)) {
        if (clip.file_hash.empty()) return true;
        const fs::path old = filesPath(clip.file_hash);
        return old.empty() || !fileExists(old);
    }
    const fs::path old = filesPath(clip.file_hash);
    if (!fileExists(old)) return true;
    const auto bytes = readFile(old);
    std::error_code ec;
    if (bytes->empty() && !(fs::is_regular_file(old, ec) && fs::file_size(old, ec) == 0 && !ec)) return false;

    const fs::path target = filesV1Path(clip.file_hash);
    const fs::path temporary = clipfile::temporary_beside(target);
    if (!localEncryptToFile(*bytes, temporary) || *localDecryptFile(temporary) != *bytes ||
        !renamePath(temporary, target)) {
        removePath(temporary, false);
        return false;
    }
    removePath(old, false);
    return true;
}

}  // namespace

std::string upgradeFlagKey(const std::string& version) {
    std::string key = SettingKeys::update_merged;
    key.append("::").append(version.empty() ? "0" : version);
    return key;
}

void upgradeData(const std::string& version) {
    if (version != "3.1.0") return;
    auto& settings = SettingsStore::instance();
    const std::string flag = upgradeFlagKey(version);
    if (settings.getBool(flag, false)) return;

    // Without the whole history it is not known which files belong to clips:
    // nothing is re-written or removed and the flag stays unset, so the
    // upgrade runs again at the next start (the connection has reported why).
    std::vector<clipobj> clips;
    if (!dbkeeper::get_all_history(clips).present()) return;
    bool allRewritten = true;
    for (const clipobj& clip : clips) {
        if (!rewriteOldFile(clip)) allRewritten = false;
        if (clip.favourite > 0) FavouriteManager::ensureFavouriteFile(clip);
    }
    if (allRewritten) removePath(libraryPath("files", false), true);
    removePath(libraryPath("encrypt", false), true);
    removePath(libraryPath("zip", false), true);
    settings.setBool(flag, true);
}

fs::path oldDataFolderPath() {
    const fs::path documents = documentsPath();
    return documents.empty() ? fs::path() : documents / kDataFolder;
}

fs::path currentDataFolderPath() {
    const fs::path profile = profilePath();
    return profile.empty() ? fs::path(kDataFolder) : profile / kDataFolder;
}

bool needsDataFolderMove() {
    const fs::path old = oldDataFolderPath();
    return !old.empty() && !fileExists(currentDataFolderPath()) && fileExists(old);
}

FolderMoveSteps defaultFolderMoveSteps() {
    return {
        [](const fs::path& from, const fs::path& to) {
            std::error_code ec;
            fs::rename(from, to, ec);
            return !ec;
        },
        [](const fs::path& from, const fs::path& to) {
            std::error_code ec;
            return fs::copy_file(from, to, fs::copy_options::none, ec) && !ec;
        },
    };
}

bool moveFolderTree(const fs::path& from, const fs::path& to, const fs::path& staging, const FolderMoveSteps& steps) {
    if (steps.renameFolder(from, to)) return true;
    // A copy left by an interrupted move is incomplete: start again.
    removePath(staging, true);
    if (!copyTree(from, staging, steps) || !steps.renameFolder(staging, to)) {
        removePath(staging, true);
        return false;
    }
    removePath(from, true);
    return true;
}

void moveDataFolder() {
    const fs::path old = oldDataFolderPath();
    const fs::path current = currentDataFolderPath();
    if (old.empty()) return;
    fs::path staging = current;
    staging += kStagingSuffix;
    moveFolderTree(old, current, staging, defaultFolderMoveSteps());
}
