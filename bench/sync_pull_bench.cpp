// The pull by scope of 1,000 text clips from build/tools/localcloud: the
// time from the request to every clip decrypted, stored with its data file
// and in the full-text index, and clips per second. Each round pulls 1,000
// clips this device has never held.
// Runs in a temporary HOME of its own: build/bench/sync_pull_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/account_ops.h"
#include "api/api_client.h"
#include "api/key_ops.h"
#include "api/localcloud_process.h"
#include "base/data_paths.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "corpus.h"
#include "keys/e2ee_manager.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/index_manager.h"
#include "store/simple_tokenizer.h"
#include "support/semaphore.h"
#include "support/temp_home.h"
#include "sync/sync_manager.h"

// The process helpers of the local service, as the tests use them.
#include "api/localcloud_process.cpp"

using Clock = std::chrono::steady_clock;
using clip::sync::SyncManager;
using clip::sync::SyncTask;

namespace {

// Also the stride between rounds: ids and timestamps are offset by round * kClips, so no two
// rounds share a history id.
constexpr int kClips = 1000;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Blocks the calling thread until the transfer ends. The result is null when no reply came and
// also when the reply is of another type than Reply.
template <class Reply>
std::shared_ptr<Reply> performAs(const std::shared_ptr<clip::request::base>& request) {
    return std::dynamic_pointer_cast<Reply>(ApiClient::instance().perform(request));
}

// Signed in as "tokA" with a data key the service holds.
bool signIn(const norvane::test::LocalCloud& cloud) {
    SettingsStore& settings = SettingsStore::instance();
    settings.setString(SettingKeys::config_api_root, cloud.root());
    settings.setString(SettingKeys::config_ca_file, norvane::test::localCloudCa().string());
    settings.setString(SettingKeys::user_token, "tokA");
    settings.setString(SettingKeys::user_id, "7");
    // The reply object is only tested for presence; what matters is that sync_pbk's parse stores
    // the service's public key in the settings.
    if (!performAs<clip::response::sync_pbk>(std::make_shared<clip::request::sync_pbk>())) return false;
    auto& keys = E2EEManager::instance();
    const E2EEKeyRecord record = keys.createKey("1234");
    keys.commitKey();
    auto push = std::make_shared<clip::request::zero_push>();
    push->set_key_dict(record);
    const auto pushed = performAs<clip::response::zero_push>(push);
    // A reply alone is not enough: the service must also have answered with code 0, and the key
    // made above must be ready.
    return keys.isReady() && pushed && pushed->code == 0;
}

int64_t indexListLength() {
    int64_t left = 0;
    // Opens a connection of its own on each call, so the count comes from the database file and
    // not from state held by the index manager.
    sqlite::database list(databasePath("index.db").string());
    list << "select count(*) from queue;" >> left;
    return left;
}

// Waits until the index work list is empty and its last step has ended.
void waitForIndexing() {
    for (;;) {
        syncOnQueue(clip::IndexManager::instance().queue(), [] {});
        if (indexListLength() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The list can read as empty while the step that took its last row is still running; this
    // second pass through the queue waits for that step.
    syncOnQueue(clip::IndexManager::instance().queue(), [] {});
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering shows each round's result as it ends, also when the output goes to a pipe or
    // a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // No argument gives 5 rounds. Text that is not a number makes atoi return 0, which is raised
    // to 1, so the medians below have at least one value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    norvane::test::TempHome home;
    registerSimpleExtension();
    norvane::test::LocalCloud cloud({"--token", "tokA"});
    // The order counts: signIn sends requests to the service, so it is reached only once the
    // service has started.
    if (!cloud.started() || !dbfetcher::instance().open_error().empty() || !signIn(cloud)) {
        std::printf("sync_pull_bench: could not start the service or sign in\n");
        return 1;
    }
    AppInfo::instance().setHistoryCount(10000);
    auto& keys = E2EEManager::instance();
    bench::Corpus corpus(20261215);

    std::printf("sync_pull_bench: %d text clips per pull, %u hardware threads\n", kClips,
                std::thread::hardware_concurrency());
    // Both times of a round run from the same start, so the total contains the pull and is not to
    // be added to it.
    std::vector<double> pullMs, totalMs;
    for (int round = 0; round < rounds; ++round) {
        // The clips are made and encrypted before the clock starts, so only the receiving side is
        // timed.
        nlohmann::json items = nlohmann::json::array();
        size_t bytes = 0;
        for (int i = 0; i < kClips; ++i) {
            const std::string text = corpus.next();
            bytes += text.size();
            // The content is sealed text, but the hash is taken from the plain text. In the second
            // round (round = 1) the first clip gets timestamp 1700001000 and history id "1001".
            items.push_back({{"content", keys.encryptText(text)},
                             {"key_hash", keys.keyHash()},
                             {"file_hash", md5Hex(text)},
                             {"timestamp", 1700000000 + round * kClips + i},
                             {"history_id", std::to_string(round * kClips + i + 1)},
                             {"type", "text_txt+enc"},
                             {"file_ready", 1},
                             {"device_name", "device A"}});
        }
        if (!cloud.setUser("tokA", {{"items", items}})) return 1;
        // Removes the clips of the round before and lets the index settle, so that leftover index
        // work does not count in this round's time.
        dbkeeper::del_all();
        waitForIndexing();

        norvane::test::Semaphore done;
        const auto start = Clock::now();
        if (!SyncManager::instance().sync(SyncTask::NonFavourites, [&done] { done.signal(); })) return 1;
        if (!done.wait(600)) return 1;
        pullMs.push_back(msSince(start));
        // The indexing wait polls every 2 ms, so the total can be late by about one such pause.
        waitForIndexing();
        totalMs.push_back(msSince(start));
        // Shown for comparison only: the rates divide kClips, not this count.
        const int64_t stored = dbkeeper::count();
        std::printf("round %d: %lld clips stored (%.0f bytes of text on average); pulled and stored in %.0f ms, "
                    "indexed too in %.0f ms = %.0f clips/s\n",
                    round + 1, static_cast<long long>(stored), static_cast<double>(bytes) / kClips, pullMs.back(),
                    totalMs.back(), kClips / (totalMs.back() / 1000));
    }
    std::sort(pullMs.begin(), pullMs.end());
    std::sort(totalMs.begin(), totalMs.end());
    // With 5 rounds this is index 2, the middle value; with 4 it is also index 2, the higher of
    // the two middle ones. The two lists are sorted apart, so the medians printed may come from
    // different rounds.
    const double median = totalMs[totalMs.size() / 2];
    std::printf("median of %d rounds: pulled and stored %.0f ms; with the index %.0f ms = %.0f clips/s\n", rounds,
                pullMs[pullMs.size() / 2], median, kClips / (median / 1000));
    return 0;
}
