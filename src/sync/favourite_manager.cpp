#include "sync/favourite_manager.h"

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "base/utils.h"
#include "store/clipobj.h"
#include "store/dbfetcher.h"
#include "sync/file_worker.h"
#include "sync/sync_manager.h"

namespace {

void mark(clipobj& clip, int64_t value) {
    FavouriteManager::setFavourite(clip.file_hash, value);
    clip.favourite = value;
    FavouriteManager::recordChange(clip);
}

}  // namespace

void FavouriteManager::favourite(clipobj& clip) { mark(clip, nowSeconds()); }

void FavouriteManager::unfavourite(clipobj& clip) { mark(clip, -nowSeconds()); }

void FavouriteManager::recordChange(const clipobj& clip) {
    if (clip.secert && clip.history_id.empty()) return;
    auto& manager = clip::sync::SyncManager::instance();
    manager.addModel({clip.file_hash, clip::sync::kFavouriteChanged});
    manager.push();
}

bool FavouriteManager::pullFavourites(std::function<void()> done) {
    return clip::sync::SyncManager::instance().sync(clip::sync::SyncTask::Favourites, [done = std::move(done)] {
        if (done) done();
        clip::sync::SyncManager::instance().push();
        FileWorker::instance().run();
    });
}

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
