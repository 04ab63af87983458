#include "sync/sync_manager.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "api/api_client.h"
#include "api/pull_ops.h"
#include "api/push_ops.h"
#include "base/base64.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "core/gui_handoff.h"
#include "core/notification_center.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_key_record.h"
#include "keys/e2ee_manager.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "sync/file_worker.h"
#include "sync/push_worker.h"
#include "sync/traffic_manager.h"

namespace clip::sync {

const std::string kFavouriteChanged = std::string("favourite::") + "changed";

namespace {

// A pull's completion goes to the GUI thread; a process without the
// toolkit's application object (a headless agent, a test) gets it on the
// "fake main queue" instead, so that it still runs.
void deliver(const std::function<void()>& done) { runOnGuiThread(done); }

void startWorkers() {
    FileWorker::instance().run();
    PushWorker::instance().run();
}

// Removes the row of a change the service has taken, unless the clip's mark
// changed again while it was sent: then the row (rewritten or about to be)
// stays for the next step. One unit with the mark's read, on the database's
// queue, where the marks and the rows are written too.
void removeIfSent(const SyncModel& model, int64_t sent) {
    dbfetcher::instance().exec([&](sqlite::database& d) {
        int64_t mark = sent;
        d << "select favourite from history where file_hash = ? and category = 'history';" << model.hash >>
            [&](int64_t value) { mark = value; };
        if (mark != sent) return;
        d << "delete from sync where hash = ? and type = ?;" << model.hash << model.type;
    });
}

void runStep(std::unordered_set<std::string> passed);

// The next step of the same run, which keeps passing over what it passed over.
void nextStep(std::unordered_set<std::string> passed) {
    dispatch_async(SyncManager::instance().queue, [passed = std::move(passed)] { runStep(passed); });
}

// One step of the favourite change loop; on "sync queu". `passed` holds the
// hashes of the changes this run could not send: their rows stay for the next
// run, and the older rows go on meanwhile.
void changeLoopStep(std::unordered_set<std::string> passed) {
    SyncManager& manager = SyncManager::instance();
    const SyncModel model = manager.getUnProcessModel(passed);
    if (model.type.empty()) return;
    if (model.hash.empty()) {
        manager.removeModel(model);
        return;
    }
    if (model.type != kFavouriteChanged) return;
    const auto passOver = [&] {
        passed.insert(model.hash);
        nextStep(std::move(passed));
    };
    clipobj clip;
    clip.file_hash = model.hash;
    const ReadResult row = dbkeeper::fetch(clip);
    // A clip that could not be read may still be there: its change waits for
    // the next run, and nothing is sent of it meanwhile.
    if (row.unreadable()) return passOver();
    if (row.absent()) {
        manager.removeModel(model);
        nextStep(std::move(passed));
        return;
    }
    auto request = std::make_shared<clip::request::push_post>();
    request->clip = clip;
    const auto reply = std::dynamic_pointer_cast<clip::response::push_post>(ApiClient::instance().perform(request));
    if (!reply) {
        // A clip that may not leave in clear is never sent; anything else
        // without a reply (no service, no data key) holds for every row.
        if (!clip.sealed()) passOver();
        return;
    }
    if (reply->status == 200) {
        TrafficManager::instance().update(reply->upload_size, reply->upload_limit);
        if (reply->code != 0) return passOver();
        dbkeeper::mark_pushed(clip);
        FileWorker::instance().run();
        removeIfSent(model, clip.favourite);
        nextStep(std::move(passed));
    } else if (reply->status == 402) {
        TrafficManager::instance().update(reply->upload_size, reply->upload_limit);
    }
}

void runStep(std::unordered_set<std::string> passed) {
    try {
        changeLoopStep(std::move(passed));
    } catch (const std::exception& e) {
        std::printf("sync queu: favourite change not sent: %s\n", e.what());
    }
}

}  // namespace

const char* SyncTask::wireName(SyncTaskType scope) {
    switch (scope) {
        case All: return "all";
        case NonFavourites: return "non_fav";
        case Favourites: return "fav";
        default: return "";
    }
}

void SyncTask::run() {
    if (type == None) return;
    SyncPullHashListRequest request;
    request.set_allocated_common(ApiClient::makeCommonParams());
    request.set_type(wireName(type));
    request.set_limit(AppInfo::instance().historyCount());
    int status = -1;
    const auto reply = ApiClient::instance().post<SyncPullHashListRequest, SyncPullHashListResponse>(request, &status);
    if (!reply || status != 200) return;
    const bool changed = reply->code() == 0 && handleHashList(*reply);
    startWorkers();
    if (changed) NotificationCenter::instance().post(NotificationNames::data_history_changed);
}

SyncManager& SyncManager::instance() {
    static dispatch_once_t once;
    static SyncManager* manager = nullptr;
    dispatch_once(&once, [] { manager = new SyncManager(); });
    return *manager;
}

SyncManager::SyncManager()
    : queue(dispatch_queue_create("sync queu", DISPATCH_QUEUE_SERIAL)), semaphore(dispatch_semaphore_create(1)) {}

bool SyncManager::sync(SyncTask::SyncTaskType scope, std::function<void()> done) {
    if (scope == SyncTask::None) return false;
    if (!E2EEManager::instance().isReady()) return false;
    dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
    if (running.count(scope)) {
        dispatch_semaphore_signal(semaphore);
        return false;
    }
    running.insert(scope);
    auto task = std::make_shared<SyncTask>();
    task->type = scope;
    task->completion = [this, scope, done = std::move(done)] { finish(scope, done); };
    dispatch_async(queue, [task] {
        try {
            task->run();
        } catch (const std::exception& e) {
            std::printf("sync queu: pull failed: %s\n", e.what());
        }
        // The scope is freed and done runs even when the pull threw.
        task->completion();
    });
    dispatch_semaphore_signal(semaphore);
    return true;
}

void SyncManager::finish(SyncTask::SyncTaskType scope, const std::function<void()>& done) {
    dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
    running.erase(scope);
    dispatch_semaphore_signal(semaphore);
    if (done) deliver(done);
}

bool SyncManager::inFlight(SyncTask::SyncTaskType scope) {
    dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
    const bool held = running.count(scope) > 0;
    dispatch_semaphore_signal(semaphore);
    return held;
}

void SyncManager::addModel(const SyncModel& model) {
    dbfetcher::instance().exec([&](sqlite::database& d) {
        d << "insert or replace into sync (ts, hash, type) values(?, ?, ?)" << nowSeconds() << model.hash << model.type;
    });
}

void SyncManager::removeModel(const SyncModel& model) {
    dbfetcher::instance().exec([&](sqlite::database& d) {
        // An empty hash is stored, and bound, as NULL.
        d << "delete from sync where ifnull(hash, '') = ifnull(?, '') and type = ?;" << model.hash << model.type;
    });
}

SyncModel SyncManager::getUnProcessModel(const std::unordered_set<std::string>& passed) {
    SyncModel model;
    const std::string passedList = nlohmann::json(passed).dump();
    dbfetcher::instance().exec([&](sqlite::database& d) {
        // Of rows written in the same second, the one written last.
        d << "select ifnull(hash, ''), type from sync "
             "where not (type = ? and ifnull(hash, '') in (select value from json_each(?))) "
             "order by ts desc, rowid desc limit 1;"
          << std::string(kFavouriteChanged) << passedList >>
            [&](std::string hash, std::string type) {
                model.hash = std::move(hash);
                model.type = std::move(type);
            };
    });
    return model;
}

void SyncManager::push() { nextStep({}); }

}  // namespace clip::sync
