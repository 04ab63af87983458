// The favourite marks' change loop: recording a change of mark and pulling the
// favourites scope, which start the sync workers.
#include "store/favourite_manager.h"

#include "base/utils.h"
#include "store/clipobj.h"
#include "sync/file_worker.h"
#include "sync/sync_manager.h"

namespace {

// Writes the rows first and records the change last; the caller's clip is updated too, so that it
// agrees with them.
void mark(clipobj& clip, int64_t value) {
    FavouriteManager::setFavourite(clip.file_hash, value);
    clip.favourite = value;
    FavouriteManager::recordChange(clip);
}

}  // namespace

void FavouriteManager::favourite(clipobj& clip) { mark(clip, nowSeconds()); }

// Unmarking at 1000 stores -1000, which outranks a mark made at 900 because its magnitude is
// larger.
void FavouriteManager::unfavourite(clipobj& clip) { mark(clip, -nowSeconds()); }

void FavouriteManager::recordChange(const clipobj& clip) {
    // A clip flagged secert that has no history id is not queued for sync.
    if (clip.secert && clip.history_id.empty()) return;
    auto& manager = clip::sync::SyncManager::instance();
    manager.addModel({clip.file_hash, clip::sync::kFavouriteChanged});
    manager.push();
}

bool FavouriteManager::pullFavourites(std::function<void()> done) {
    // The caller's done, which may be empty, runs before the push and the file worker start.
    return clip::sync::SyncManager::instance().sync(clip::sync::SyncTask::Favourites, [done = std::move(done)] {
        if (done) done();
        clip::sync::SyncManager::instance().push();
        FileWorker::instance().run();
    });
}
