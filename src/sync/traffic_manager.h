// The last usage and quota reply of the cloud service, refreshed when a push
// reply shows the upload counter in another zone; answers the usage icon's
// questions (near the daily upload limit, over it).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "protos/traffic_api.pb.h"

class TrafficManager {
public:
    // Receives a copy of the reply and true, or a default reply and false.
    using FetchCallback = std::function<void(TrafficResponse, bool)>;

    // Created on first use; never destroyed.
    static TrafficManager& instance();

    // Posts "traffic/statistic"; returns at once. A reply with status 200 and
    // code 0 replaces the cache. The callback (may be null) runs on the
    // "fake main queue".
    void fetch(FetchCallback callback);
    // A copy of the cached reply.
    TrafficResponse current();
    bool isNearLimit();
    bool isOverLimit();
    // The upload counters of a push reply; refreshes the cache when they lie
    // in another zone than the cached ones. Returns at once.
    void update(int64_t upload_size, int64_t upload_limit);

    TrafficManager(const TrafficManager&) = delete;
    TrafficManager& operator=(const TrafficManager&) = delete;

private:
    TrafficManager() = default;

    // The cached upload pair for the two questions, which the popup menu asks
    // on the GUI thread without waiting for the "fake main queue".
    std::pair<int64_t, int64_t> uploadPair();

    // Both only on the "fake main queue".
    TrafficResponse cache;
    bool refreshing = false;
    // A copy of the cache's upload_size and upload_limit, written with it.
    std::mutex pairMutex;
    int64_t uploadSize = 0;
    int64_t uploadLimit = 0;
};
