/*
 * Keeps the last good usage reply and answers the quota questions from it. fetch() writes the
 * reply to the cache and its two upload numbers to a pair under a mutex. current() reads the cache
 * through the queue, while the near and over questions read just the pair. update() sorts pushed
 * counters into a zone, checks them against the stored ones and calls fetch() when that check
 * fails.
 */
#include "sync/traffic_manager.h"

#include <memory>

#include "api/api_client.h"
#include "core/queues.h"

namespace {

enum class Zone { normal, near, over };

// Only meaningful for a limit that is not 0.
Zone zoneOf(int64_t size, int64_t limit) {
    // Taking a quarter off cannot overflow, as limit * 3 could. With limit 100, t is 75: size 75
    // is normal, 76 to 99 near, 100 over.
    const int64_t t = limit - limit / 4;
    if (size >= limit) return Zone::over;
    if (size > t) return Zone::near;
    return Zone::normal;
}

}  // namespace

TrafficManager& TrafficManager::instance() {
    static dispatch_once_t once;
    static TrafficManager* manager = nullptr;
    dispatch_once(&once, [] { manager = new TrafficManager(); });
    return *manager;
}

void TrafficManager::fetch(FetchCallback callback) {
    TrafficRequest request;
    // The request takes ownership of this pointer and frees it.
    request.set_allocated_common(ApiClient::makeCommonParams());
    ApiClient::instance().postThen<TrafficRequest, TrafficResponse>(
        request, [this, callback](std::shared_ptr<TrafficResponse> reply, int status) {
            if (reply && status == 200 && reply->code() == 0) {
                cache = *reply;
                {
                    std::lock_guard<std::mutex> lock(pairMutex);
                    uploadSize = reply->upload_size();
                    uploadLimit = reply->upload_limit();
                }
                if (callback) {
                    TrafficResponse copy = *reply;
                    dispatch_async(fakeMainQueue(), [callback, copy] { callback(copy, true); });
                }
                return;
            }
            if (callback) dispatch_async(fakeMainQueue(), [callback] { callback(TrafficResponse(), false); });
        });
}

TrafficResponse TrafficManager::current() {
    TrafficResponse copy;
    syncOnQueue(fakeMainQueue(), [&] { copy = cache; });
    return copy;
}

std::pair<int64_t, int64_t> TrafficManager::uploadPair() {
    std::lock_guard<std::mutex> lock(pairMutex);
    return {uploadSize, uploadLimit};
}

bool TrafficManager::isNearLimit() {
    // Both numbers are read under one lock, so they belong to the same reply.
    const auto [size, limit] = uploadPair();
    return limit != 0 && zoneOf(size, limit) == Zone::near;
}

bool TrafficManager::isOverLimit() {
    const auto [size, limit] = uploadPair();
    // Before the first good reply both numbers are 0, and 0 >= 0 would count as over.
    return limit != 0 && size >= limit;
}

void TrafficManager::update(int64_t upload_size, int64_t upload_limit) {
    if (upload_limit == 0) return;
    dispatch_async(fakeMainQueue(), [this, upload_size, upload_limit] {
        // One refresh at a time: a push that lands during a fetch is dropped, not queued.
        if (refreshing) return;
        refreshing = true;
        const TrafficResponse cached = cache;
        bool settled = false;
        switch (zoneOf(upload_size, upload_limit)) {
            case Zone::near: settled = isNearLimit(); break;
            case Zone::normal: settled = cached.upload_size() < cached.upload_limit(); break;
            case Zone::over: settled = cached.upload_size() >= cached.upload_limit(); break;
        }
        if (settled) {
            refreshing = false;
            return;
        }
        // Runs after success and failure alike; otherwise refreshing would stay true and block
        // later updates.
        fetch([this](TrafficResponse, bool) { refreshing = false; });
    });
}
