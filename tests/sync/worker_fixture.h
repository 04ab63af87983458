// A signed-in localcloud account for the push and file workers: no pause
// between cycles, short retry pauses after transient failures, a record of
// the workers going idle, a clock for retry times that a test can hold still,
// and helpers to make clips and to read what the service was asked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "api/signed_in_cloud.h"
#include "base/digests.h"
#include "core/queues.h"
#include "store/clipfile.h"
#include "store/dbfetcher.h"
#include "sync/file_worker.h"
#include "sync/push_worker.h"
#include "sync/sync_skips.h"

namespace norvane::test {

class WorkerCloud : public SignedInCloud {
protected:
    explicit WorkerCloud(std::vector<std::string> args = {}) : SignedInCloud(std::move(args)) {}

    void SetUp() override {
        SignedInCloud::SetUp();
        if (HasFatalFailure()) return;
        syncWorkerSeams().delay = std::chrono::milliseconds(0);
        syncWorkerSeams().idle = [](const char* worker) { idleRecord().note(worker); };
        syncWorkerSeams().transient = {std::chrono::milliseconds(20), std::chrono::milliseconds(200)};
    }

    void TearDown() override { settle(); }

    static int idles(const std::string& worker) { return idleRecord().count(worker); }

    // Runs `start` and waits until `worker` has gone idle once more; false
    // when it did not within a minute.
    template <class Start>
    static bool runUntilIdle(const std::string& worker, Start start) {
        const int before = idles(worker);
        start();
        return idleRecord().waitAbove(worker, before);
    }
    static bool pushUntilIdle() {
        return runUntilIdle("push", [] { PushWorker::instance().run(); });
    }
    static bool filesUntilIdle() {
        return runUntilIdle("file", [] { FileWorker::instance().run(); });
    }
    // Waits until `worker` has gone idle `count` times more; false when it did
    // not within a minute.
    static bool idlesPass(const std::string& worker, int count) {
        return idleRecord().waitAbove(worker, idles(worker) + count - 1, deadline());
    }
    // Waits until `done` holds, looking again each time `worker` goes idle;
    // false when it did not within a minute.
    template <class Done>
    static bool idleUntil(const std::string& worker, Done done) {
        const auto until = deadline();
        for (;;) {
            const int seen = idles(worker);
            if (done()) return true;
            if (!idleRecord().waitAbove(worker, seen, until)) return done();
        }
    }

    // From now on the workers read retry times from a clock that stands
    // still until advanced; a wake-up that comes before its time is arranged
    // again.
    static void holdRetryClock() {
        syncWorkerSeams().now = [] {
            return retryClock().start + std::chrono::milliseconds(retryClock().moved.load());
        };
    }
    static void advanceRetryClock(std::chrono::milliseconds by) { retryClock().moved += by.count(); }

    // Waits until the requests and completions queued so far have run.
    static void settle() {
        for (int round = 0; round < 3; ++round) {
            dispatch_sync(ApiClient::instance().queue, [] {});
            syncOnQueue(fakeMainQueue(), [] {});
            syncOnQueue(fakeMainQueue(), [] {});
        }
    }

    // A stored text clip; `dirty` sets its change mark.
    static clipobj textClip(const std::string& text, int64_t timestamp, bool dirty = true) {
        clipobj clip;
        clip.content = text;
        clip.file_hash = md5Hex(text);
        clip.timestamp = timestamp;
        clip.type = "text_txt+enc";
        clip.key_hash = E2EEManager::instance().keyHash();
        clipfile::save(text, clip);
        dbkeeper::save(clip);
        if (dirty) setChangeMark(clip.file_hash, timestamp);
        return clip;
    }

    static void setChangeMark(const std::string& hash, int64_t mark) {
        dbfetcher::instance().exec([&](sqlite::database& d) {
            d << "update history set change_timestamp = ? where file_hash = ?;" << mark << hash;
        });
    }
    static void setColumns(const std::string& hash, const std::string& assignments) {
        dbfetcher::instance().exec(
            [&](sqlite::database& d) { d << "update history set " + assignments + " where file_hash = ?;" << hash; });
    }

    static clipobj stored(const std::string& hash) {
        clipobj clip;
        clip.file_hash = hash;
        dbkeeper::fetch(clip);
        return clip;
    }

    // Requests to a path (and method, when given), oldest first.
    nlohmann::json requests(const std::string& path, const std::string& method = {}) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& entry : cloud.log())
            if (entry["path"] == path && (method.empty() || entry["method"] == method)) out.push_back(entry);
        return out;
    }
    // The file hashes of the history items posted, in order.
    std::vector<std::string> postedHashes() {
        std::vector<std::string> out;
        for (const auto& entry : requests("/push/", "POST"))
            out.push_back(nlohmann::json::parse(entry["body"].get<std::string>())["history"]["file_hash"]);
        return out;
    }

private:
    // Outlives every block that may still report to it.
    class IdleRecord {
    public:
        void note(const std::string& worker) {
            std::lock_guard<std::mutex> lock(mutex);
            ++counts[worker];
            changed.notify_all();
        }
        int count(const std::string& worker) {
            std::lock_guard<std::mutex> lock(mutex);
            return counts[worker];
        }
        // False when it did not happen by `until`.
        bool waitAbove(const std::string& worker, int count, std::chrono::steady_clock::time_point until = deadline()) {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_until(lock, until, [&] { return counts[worker] > count; });
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, int> counts;
    };
    static IdleRecord& idleRecord() {
        static IdleRecord* record = new IdleRecord();
        return *record;
    }
    static std::chrono::steady_clock::time_point deadline() {
        return std::chrono::steady_clock::now() + std::chrono::minutes(1);
    }

    struct RetryClock {
        const SyncClock::time_point start = SyncClock::now();
        std::atomic<int64_t> moved{0};  // milliseconds
    };
    // Outlives every wake-up that may still read it.
    static RetryClock& retryClock() {
        static RetryClock* clock = new RetryClock();
        return *clock;
    }
};

}  // namespace norvane::test
