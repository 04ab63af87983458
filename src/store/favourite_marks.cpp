// The favourite marks on the rows and the favourite copies of the data files;
// the change loop that sends marks to the service lives with the sync workers.
#include "store/favourite_manager.h"

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/utils.h"
#include "store/clipobj.h"
#include "store/dbfetcher.h"

void FavouriteManager::setFavourite(const std::string& file_hash, int64_t value) {
    if (file_hash.empty()) return;
    dbfetcher::instance().exec([&](sqlite::database& d) {
        d << "update history set favourite = ? where file_hash = ?;" << value << file_hash;
    });
    if (!isFileHash(file_hash)) return;
    if (value > 0)
        linkOrCopyFile(filesV1Path(file_hash), favouritePath(file_hash));
    else
        removePath(favouritePath(file_hash), false);
}

void FavouriteManager::ensureFavouriteFile(const clipobj& clip) {
    if (clip.invalid() || clip.favourite <= 0 || !isFileHash(clip.file_hash)) return;
    const auto copy = favouritePath(clip.file_hash);
    if (fileExists(copy)) return;
    linkOrCopyFile(filesV1Path(clip.file_hash), copy);
}
