#include "store/clipfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/identifiers.h"
#include "base/local_container.h"
#include "store/dbkeeper.h"
#include "store/outside_names.h"

namespace fs = std::filesystem;

namespace {

const std::string kTemporaryPrefix = ".part-";

// A name temporary_beside gives: the prefix and 32 lower-case hex digits.
bool isTemporaryName(const std::string& name) {
    return name.size() > kTemporaryPrefix.size() && name.compare(0, kTemporaryPrefix.size(), kTemporaryPrefix) == 0 &&
           isFileHash(name.substr(kTemporaryPrefix.size()));
}

// Removes the regular files of `folder` that carry a temporary name.
void removeTemporaries(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ec) return;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (!isTemporaryName(it->path().filename().string()) || !it->is_regular_file(kind) || kind) continue;
        removePath(it->path(), false);
    }
}

// Writes through a temporary file beside `target` and renames it into place,
// so that a file sharing the old data under a hard link keeps it.
template <typename Writer>
bool replaceFile(const fs::path& target, Writer write) {
    if (target.empty() || !target.has_filename()) return false;
    const fs::path temporary = clipfile::temporary_beside(target);
    if (!write(temporary) || !renamePath(temporary, target)) {
        removePath(temporary, false);
        return false;
    }
    return true;
}

clipfile::move_seam& moveSeam() {
    static auto* seam = new clipfile::move_seam;
    return *seam;
}

// Moves every entry of "tmp" but the folders dropped there into one new
// folder there, and returns the folders earlier runs dropped and the new one
// (none when nothing was there). Renames within one folder cost the same whatever an
// entry holds, so a large leftover does not hold up the start.
std::vector<fs::path> moveTemporaryAside() {
    const fs::path temporary = libraryPath("tmp", false);
    std::error_code error;
    const fs::file_type type = fs::symlink_status(temporary, error).type();
    if (type == fs::file_type::not_found) return {};
    if (error) {
        std::fprintf(stderr, "tmp: %s cannot be read: %s\n", temporary.c_str(), error.message().c_str());
        return {};
    }
    if (type != fs::file_type::directory) {
        fs::remove(temporary, error);
        return {};
    }
    // A listing that fails part way moves what was listed; the rest waits
    // for the next start.
    std::vector<fs::path> entries;
    std::vector<fs::path> removed;
    fs::directory_iterator listing(temporary, error);
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        std::error_code kind;
        const DroppedBy by = droppedBy(listing->path().filename().string());
        const bool folder = listing->symlink_status(kind).type() == fs::file_type::directory && !kind;
        // A folder dropped earlier is left where it is, so that what cannot be
        // removed keeps its depth; one this process dropped is being removed.
        if (by == DroppedBy::none || !folder) {
            entries.push_back(listing->path());
        } else if (by == DroppedBy::earlier_run) {
            removed.push_back(listing->path());
        }
    }
    if (error) std::fprintf(stderr, "tmp: %s cannot be listed whole: %s\n", temporary.c_str(), error.message().c_str());
    if (entries.empty()) return removed;
    const fs::path aside = temporary / droppedFolderName();
    if (::mkdir(aside.c_str(), 0700) != 0) {
        std::fprintf(stderr, "tmp: %s cannot be made: %s\n", aside.c_str(), std::strerror(errno));
        return removed;
    }
    for (const fs::path& entry : entries) {
        const fs::path to = aside / entry.filename();
        if (moveSeam()) moveSeam()(entry, to);
        if (renameWithoutReplacing(entry, to)) continue;
        const int why = errno;
        std::error_code gone;
        if (fs::symlink_status(entry, gone).type() != fs::file_type::not_found)
            std::fprintf(stderr, "tmp: %s cannot be moved aside (%s); it stays for the next start\n", entry.c_str(),
                         std::strerror(why));
    }
    removed.push_back(aside);
    return removed;
}

std::shared_ptr<std::string> decryptedData(const clipobj& clip) {
    return localDecryptFile(clip.favourite > 0 ? favouritePathToRead(clip.file_hash)
                                               : filesV1PathToRead(clip.file_hash));
}

}  // namespace

bool clipfile::save(const std::string& data, clipobj& clip) {
    if (!isFileHash(clip.file_hash)) return false;
    const fs::path file = filesV1Path(clip.file_hash);
    if (!replaceFile(file, [&](const fs::path& temporary) { return localEncryptToFile(data, temporary); }))
        return false;
    if (clip.favourite > 0) linkOrCopyFile(file, favouritePath(clip.file_hash));
    clip.file_size = static_cast<int64_t>(data.size());
    return true;
}

std::shared_ptr<std::string> clipfile::read(const clipobj& clip) {
    if (!isFileHash(clip.file_hash)) return std::make_shared<std::string>();
    if (clip.favourite > 0) {
        const fs::path file = filesV1PathToRead(clip.file_hash);
        if (fileExists(file) && !fileExists(favouritePathToRead(clip.file_hash)))
            linkOrCopyFile(file, favouritePath(clip.file_hash));
    }
    return decryptedData(clip);
}

void clipfile::remove_orphans(const std::vector<clipobj>& clips) {
    for (const clipobj& clip : clips) {
        // Only a row known to be gone lets its files go: a row that could not
        // be read keeps them.
        if (!dbkeeper::exists(clip).absent() || !isFileHash(clip.file_hash)) continue;
        removePath(filesPath(clip.file_hash), false);
        removePath(filesV1Path(clip.file_hash), false);
        removePath(zipsPath(clip.file_hash), false);
        removePath(favouritePath(clip.file_hash), false);
        removeFilesContaining(previewsV1Path(""), clip.file_hash);
        if (const std::string enc = clip.enc_name(); !enc.empty()) removePath(encsPath(enc), false);
    }
}

fs::path clipfile::export_file(const clipobj& clip) {
    if (clip.type.size() < 4 || clip.type.compare(0, 4, "file") != 0) return {};
    const std::string name = plainFileName(clip.file_name);
    if (name.empty() || !isFileHash(clip.file_hash)) return {};
    const fs::path target = previewsPath(name);
    if (target.empty()) return {};
    // Capture never stores empty data: none means the data file is missing or damaged.
    const auto data = decryptedData(clip);
    if (data->empty()) return {};
    if (!replaceFile(target, [&](const fs::path& temporary) { return writeFile(*data, temporary); })) return {};
    return target;
}

fs::path clipfile::temporary_beside(const fs::path& target) {
    fs::path temporary = target;
    temporary.replace_filename(kTemporaryPrefix + randomId());
    return temporary;
}

std::vector<fs::path> clipfile::clear_temp() {
    removePath(encsPath(""), true);
    removePath(zipsPath(""), true);
    // A write cut short (the process killed) leaves its temporary file behind.
    removeTemporaries(libraryPath("files_v1", false));
    removeTemporaries(libraryPath("previews", false));
    return moveTemporaryAside();
}

clipfile::move_seam clipfile::set_temp_move_seam(move_seam seam) { return std::exchange(moveSeam(), std::move(seam)); }
