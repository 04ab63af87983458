/*
 * Moves clip files to and from the server one at a time, in a loop that feeds itself. run picks
 * the next clip to handle and makes its favourite copy, downloads or uploads; the outcome reaches
 * finish, which notes it and, after a delay, calls run again. The loop rests when nobody is logged
 * in, no clip is eligible or the failure is not the clip's. The mutex guards the busy flag and the
 * skip list.
 */
#include "sync/file_worker.h"

#include "api/api_client.h"
#include "api/file_ops.h"
#include "base/data_paths.h"
#include "base/file_utils.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "keys/e2ee_manager.h"
#include "store/dbkeeper.h"
#include "store/favourite_manager.h"

namespace {

void reportIdle() {
    if (const auto& idle = syncWorkerSeams().idle) idle("file");
}

// A favourite whose data file is here but whose favourite copy is not.
bool lacksFavouriteCopy(const clipobj& clip) {
    return clip.favourite > 0 && isFileHash(clip.file_hash) && !fileExists(favouritePath(clip.file_hash)) &&
           fileExists(filesV1Path(clip.file_hash));
}

}  // namespace

FileWorker& FileWorker::instance() {
    static dispatch_once_t once;
    static FileWorker* worker = nullptr;
    dispatch_once(&once, [] { worker = new FileWorker(); });
    return *worker;
}

void FileWorker::run() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!AppInfo::isLoggedIn()) {
        busy = false;
        lock.unlock();
        reportIdle();
        return;
    }
    if (busy) return;
    const SyncClock::time_point now = syncNow();
    clipobj_ptr clip = dbkeeper::unprocess_file_history(skips.waiting(now));
    // An empty hash means that no clip is eligible now. Clips held back earlier may become so
    // later, hence the planned wake-up.
    if (clip->file_hash.empty()) {
        busy = false;
        if (const auto wake = skips.planWakeUp(now)) dispatchWakeUp(*wake, [this](uint64_t ticket) { wakeUp(ticket); });
        lock.unlock();
        reportIdle();
        return;
    }
    busy = true;
    const clipobj sent = *clip;
    // Here just the favourite copy is missing, and it can be made from the local data file without
    // a download.
    if (sent.file_ready == 1 && lacksFavouriteCopy(sent)) {
        FavouriteManager::ensureFavouriteFile(sent);
        const bool complete = sent.file_exist();
        sent.set_local_file_ok(complete);
        // finish locks the same mutex, which is not recursive, so it has to be released first.
        lock.unlock();
        return finish(sent.file_hash, complete ? SyncFailure::none : SyncFailure::refused);
    }
    if (sent.file_ready == 1 && sent.file_path_exist()) {
        sent.set_local_file_ok(sent.file_exist());
        lock.unlock();
        return finish(sent.file_hash, SyncFailure::none);
    }
    if (sent.file_ready == 1) {
        auto request = std::make_shared<clip::request::download>();
        request->clip = sent;
        ApiClient::instance().download(request, [this, sent](std::shared_ptr<clip::response::base> reply, int code) {
            if (!reply || code != 0) return finish(sent.file_hash, noReplyFailure());
            downloadDone(sent, reply->status);
        });
    } else {
        auto request = std::make_shared<clip::request::upload>();
        request->clip = sent;
        ApiClient::instance().upload(request, [this, request](std::shared_ptr<clip::response::base> reply, int code) {
            if (!reply || code != 0) return finish(request->clip.file_hash, noReplyFailure());
            uploadDone(request->clip, reply->status);
        });
    }
}

// A 2xx status marks the file as ready; a 404 calls clear_remote and counts as done, not as a
// failure. Below 200 the upload counts as refused, and the rest, such as 503, goes to
// statusFailure.
void FileWorker::uploadDone(const clipobj& sent, int status) {
    if (status >= 200 && status <= 299) {
        clipobj ready = sent;
        ready.file_ready = 1;
        dbkeeper::set_file_ready(ready);
        return finish(sent.file_hash, SyncFailure::none);
    }
    if (status == 404) {
        dbkeeper::clear_remote(sent.file_hash);
        return finish(sent.file_hash, SyncFailure::none);
    }
    finish(sent.file_hash, status < 200 ? SyncFailure::refused : statusFailure(status));
}

void FileWorker::downloadDone(const clipobj& sent, int status) {
    if (status == 200) return finish(sent.file_hash, SyncFailure::none);
    if (status == 404) {
        dbkeeper::clear_remote(sent.file_hash);
        return finish(sent.file_hash, SyncFailure::none);
    }
    finish(sent.file_hash, statusFailure(status));
}

// An outcome that concerns the clip is recorded, success included, and busy stays set through the
// delay so that other calls to run return early. With notTheClip nothing is recorded, so the clip
// is not held back, and the loop stops until run is called again.
void FileWorker::finish(const std::string& file_hash, SyncFailure failure) {
    const bool goOn = failure != SyncFailure::notTheClip;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (goOn)
            skips.record(file_hash, failure, syncNow());
        else
            busy = false;
    }
    if (goOn) return finishLater();
    reportIdle();
}

void FileWorker::finishLater() {
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(syncWorkerSeams().delay).count();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), fakeMainQueue(), [this] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Must be cleared before run, which returns at once while busy is set.
            busy = false;
        }
        run();
    });
}

void FileWorker::wakeUp(uint64_t ticket) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A ticket that the skip list turns down starts nothing.
        if (!skips.wakeUpFired(ticket)) return;
    }
    run();
}
