/*
 * Sends entries in a loop of cycles: run() picks one under the mutex and sets busy, the reply goes
 * through postDone() or putDone(), and finish() records the outcome in skips and has finishLater()
 * call run() again. busy stays set through the pause too, so while signed in a run() from
 * elsewhere returns without a second send. The times kept in skips decide which entries a pick
 * leaves out and when wakeUp() restarts an idle worker.
 */
#include "sync/push_worker.h"

#include <memory>

#include "api/api_client.h"
#include "api/push_ops.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "keys/e2ee_manager.h"
#include "store/dbkeeper.h"
#include "sync/file_worker.h"
#include "sync/traffic_manager.h"

namespace {

void reportIdle() {
    if (const auto& idle = syncWorkerSeams().idle) idle("push");
}

}  // namespace

PushWorker& PushWorker::instance() {
    static dispatch_once_t once;
    static PushWorker* worker = nullptr;
    // Callbacks and queued blocks keep a bare this, which stays valid only because the instance is
    // never deleted.
    dispatch_once(&once, [] { worker = new PushWorker(); });
    return *worker;
}

void PushWorker::run() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!AppInfo::isLoggedIn()) {
        busy = false;
        // Released first because the mutex is not recursive: an idle callback that calls run()
        // would lock it twice.
        lock.unlock();
        reportIdle();
        return;
    }
    if (busy) return;
    // One clock reading serves both waiting() and planWakeUp(); with two, a clip falling due in
    // between would be left out of the pick and then forgotten without a wake-up.
    const SyncClock::time_point now = syncNow();
    clipobj_ptr clip = dbkeeper::unprocess_history(skips.waiting(now));
    if (clip->file_hash.empty()) {
        busy = false;
        if (const auto wake = skips.planWakeUp(now)) dispatchWakeUp(*wake, [this](uint64_t ticket) { wakeUp(ticket); });
        dispatch_async(fakeMainQueue(), [] {
            FileWorker::instance().run();
            reportIdle();
        });
        return;
    }
    busy = true;
    const clipobj sent = *clip;
    if (!sent.history_id.empty()) {
        auto request = std::make_shared<clip::request::push_put>();
        request->clip = sent;
        ApiClient::instance().send(request, [this, sent](std::shared_ptr<clip::response::base> reply, int code) {
            if (!reply || code != 0) return finish(sent.file_hash, noReplyFailure());
            putDone(sent, reply->status, reply->code);
        });
    } else {
        auto request = std::make_shared<clip::request::push_post>();
        request->clip = sent;
        ApiClient::instance().send(request, [this, sent](std::shared_ptr<clip::response::base> reply, int code) {
            if (!reply || code != 0) return finish(sent.file_hash, noReplyFailure());
            auto post = std::dynamic_pointer_cast<clip::response::push_post>(reply);
            postDone(sent, reply->status, reply->code, post ? post->upload_size : 0, post ? post->upload_limit : 0);
        });
    }
}

void PushWorker::postDone(const clipobj& sent, int status, int code, int64_t upload_size, int64_t upload_limit) {
    if (status == 200) {
        TrafficManager::instance().update(upload_size, upload_limit);
        if (code != 0) return finish(sent.file_hash, codeFailure(code));
        dbkeeper::mark_pushed(sent);
        return finish(sent.file_hash, SyncFailure::none, true);
    }
    if (status == 402) TrafficManager::instance().update(upload_size, upload_limit);
    finish(sent.file_hash, statusFailure(status));
}

void PushWorker::putDone(const clipobj& sent, int status, int code) {
    if (status != 200) return finish(sent.file_hash, statusFailure(status));
    if (code == 0) {
        dbkeeper::mark_pushed(sent);
        return finish(sent.file_hash, SyncFailure::none);
    }
    // Code -10 counts as no failure: the clip is recorded with none, so no waiting time keeps it
    // out of the next pick.
    if (code == -10) {
        dbkeeper::clear_remote(sent.file_hash);
        return finish(sent.file_hash, SyncFailure::none);
    }
    finish(sent.file_hash, codeFailure(code));
}

void PushWorker::finish(const std::string& file_hash, SyncFailure failure, bool startFileWorker) {
    const bool goOn = failure != SyncFailure::notTheClip;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // With the default seams a first 503 makes the clip wait 1 s, which is over when the next
        // cycle starts; a second in a row makes it 2 s, so that cycle normally passes the clip
        // over.
        if (goOn)
            skips.record(file_hash, failure, syncNow());
        else
            busy = false;
    }
    if (goOn) return finishLater(startFileWorker);
    reportIdle();
}

void PushWorker::finishLater(bool startFileWorker) {
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(syncWorkerSeams().delay).count();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), fakeMainQueue(), [this, startFileWorker] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            busy = false;
        }
        if (startFileWorker) FileWorker::instance().run();
        run();
    });
}

void PushWorker::wakeUp(uint64_t ticket) {
    {
        // The lock ends with this block because run() takes the mutex itself.
        std::lock_guard<std::mutex> lock(mutex);
        if (!skips.wakeUpFired(ticket)) return;
    }
    run();
}
