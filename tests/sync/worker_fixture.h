// A signed-in localcloud account for the push and file workers: no pause
// between cycles, a record of the workers going idle, and helpers to make
// clips and to read what the service was asked.
#pragma once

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
        dbfetcher::instance().exec([&](sqlite::database& d) { d << "update history set " + assignments + " where file_hash = ?;" << hash; });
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
        // False when it did not happen within a minute.
        bool waitAbove(const std::string& worker, int count) {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::minutes(1), [&] { return counts[worker] > count; });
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
};

}  // namespace norvane::test
