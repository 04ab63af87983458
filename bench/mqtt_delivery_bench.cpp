// Push-channel delivery: from device A's stored clip (a sync agent storing a
// text as a capture does, which starts its push worker) to device B's stored
// row (this process), over build/tools/localcloud and a mosquitto broker on
// loopback. Two series of 30 texts: one at a time, A's workers idle before
// each text; then back to back, A storing all 30 at once. Each text's time is
// taken from the service's first notice of it (seen by a listener of its own
// on the user's topic) to B's row; the first series also from A's stored clip.
// When B announced the text ("notification::data::incoming::ok") is printed
// beside it; a text whose row B does not store within 60 s ends the run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/account_ops.h"
#include "api/api_client.h"
#include "api/key_ops.h"
#include "api/localcloud_process.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "store/dbfetcher.h"
#include "store/simple_tokenizer.h"
#include "support/mqtt_broker.h"
#include "support/push_timing.h"
#include "support/sync_agent.h"
#include "support/temp_home.h"
#include "sync/mqtt_client.h"

namespace {

using namespace norvane::test;

constexpr const char* kBrokerPassword = "bench-pw";
constexpr const char* kToken = "tokBench";

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[at];
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void printFigures(const char* what, const std::vector<double>& ms) {
    std::printf("%s, %zu texts: min %.1f ms, p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", what, ms.size(),
                *std::min_element(ms.begin(), ms.end()), percentile(ms, 0.5), percentile(ms, 0.95),
                *std::max_element(ms.begin(), ms.end()));
}

// One text's line: its times from the first notice, to the row and to the announcement.
void printText(const char* series, int i, Clock::time_point notice, Clock::time_point row, RowArrivals& arrivals,
               const std::string& hash) {
    const auto announced = arrivals.announced(hash);
    if (announced)
        std::printf("%s %2d: row %+.1f ms, announced %+.1f ms after the first notice\n", series, i,
                    msBetween(notice, row), msBetween(notice, *announced));
    else
        std::printf("%s %2d: row %+.1f ms after the first notice, not announced\n", series, i, msBetween(notice, row));
}

}  // namespace

int main() {
    auto home = std::make_unique<TempHome>();
    MqttBroker broker({{"pubclient", kBrokerPassword}, {"localcloud", "bench-svc"}});
    if (!broker.started()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    LocalCloud cloud({"--token", kToken, "--mqtt-port", std::to_string(broker.port()), "--mqtt-user", "localcloud",
                      "--mqtt-password", "bench-svc"});
    if (!cloud.started() || !cloud.setUser(kToken, {{"user_id", 7}})) {
        std::fprintf(stderr, "localcloud did not start\n");
        return 1;
    }
    registerSimpleExtension();
    dbfetcher::instance();
    SettingsStore& settings = SettingsStore::instance();
    const std::string ca = localCloudCa().string();
    for (auto [key, value] : std::vector<std::pair<const char*, std::string>>{
             {SettingKeys::config_api_root, cloud.root()},
             {SettingKeys::config_ca_file, ca},
             {SettingKeys::config_mqtt_host, "127.0.0.1"},
             {SettingKeys::config_mqtt_port, std::to_string(broker.port())},
             {SettingKeys::config_mqtt_password, kBrokerPassword},
             {SettingKeys::user_token, kToken},
             {SettingKeys::user_id, "7"}})
        settings.setString(key, value);

    // Device B, this process: the account's data key, made here.
    ApiClient::instance().perform(std::make_shared<clip::request::sync_pbk>());
    auto& keys = E2EEManager::instance();
    const E2EEKeyRecord record = keys.createKey("1234");
    keys.commitKey();
    auto upload = std::make_shared<clip::request::zero_push>();
    upload->set_key_dict(record);
    const auto uploaded = ApiClient::instance().perform(upload);
    if (!uploaded || uploaded->code != 0) {
        std::fprintf(stderr, "the data key was not taken\n");
        return 1;
    }
    RowArrivals arrivals;
    NoticeListener notices(broker.port(), "pubclient", kBrokerPassword, "user_id_7");
    if (!notices.listening()) {
        std::fprintf(stderr, "the notice listener did not subscribe\n");
        return 1;
    }
    MqttClient::instance().start();
    if (!broker.waitForLog("Sending SUBACK to " + AppInfo::deviceId())) {
        std::fprintf(stderr, "device B did not subscribe\n");
        return 1;
    }

    // Device A: a sync agent with the same account and key.
    SyncAgent a(home->root() / "device-a");
    if (!a.ready()) {
        std::fprintf(stderr, "the sync agent did not start\n");
        return 1;
    }
    a.send("set", {{SettingKeys::config_api_root, cloud.root()}, {SettingKeys::config_ca_file, ca}});
    a.send("signin", {{"token", kToken}, {"user_id", "7"}});
    if (!a.send("key", {{"pin", "1234"}}).value("ok", false)) {
        std::fprintf(stderr, "device A could not unlock the key\n");
        return 1;
    }

    constexpr int kTexts = 30;
    const std::string run = std::to_string(std::time(nullptr));
    std::vector<double> fromStore, oneAtATime, backToBack;
    for (int i = 0; i < kTexts; ++i) {
        a.send("sync");
        const std::string text = "delivery bench text " + std::to_string(i) + " " + run;
        const std::string hash = md5Hex(text);
        arrivals.watch(hash);
        const auto stored = a.send("store", {{"text", text}});
        const auto start = Clock::now();
        if (!stored.value("ok", false)) {
            std::fprintf(stderr, "one at a time %d: A did not store the text\n", i);
            return 1;
        }
        const auto notice = notices.firstNotice(hash);
        const auto row = arrivals.row(hash);
        if (!notice || !row) {
            std::fprintf(stderr, "one at a time %d: %s\n", i, notice ? "B did not store the text" : "no notice");
            return 1;
        }
        printText("one at a time", i, *notice, *row, arrivals, hash);
        fromStore.push_back(msBetween(start, *row));
        oneAtATime.push_back(msBetween(*notice, *row));
    }

    a.send("sync");
    std::vector<std::string> hashes;
    for (int i = 0; i < kTexts; ++i) {
        const std::string text = "back to back " + std::to_string(i) + " " + run;
        hashes.push_back(md5Hex(text));
        arrivals.watch(hashes.back());
        if (!a.send("store", {{"text", text}}).value("ok", false)) {
            std::fprintf(stderr, "back to back %d: A did not store the text\n", i);
            return 1;
        }
    }
    for (int i = 0; i < kTexts; ++i) {
        const auto notice = notices.firstNotice(hashes[i]);
        const auto row = arrivals.row(hashes[i]);
        if (!notice || !row) {
            std::fprintf(stderr, "back to back %d: %s\n", i, notice ? "B did not store the text" : "no notice");
            return 1;
        }
        printText("back to back", i, *notice, *row, arrivals, hashes[i]);
        backToBack.push_back(msBetween(*notice, *row));
    }
    std::printf("\n");
    printFigures("One at a time, A's stored clip to B's row", fromStore);
    printFigures("One at a time, the service's first notice to B's row", oneAtATime);
    printFigures("Back to back, the service's first notice to B's row", backToBack);
    a.stop();
    MqttClient::instance().disconnect();
    return 0;
}
