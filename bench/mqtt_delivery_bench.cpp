// Push-channel delivery: from device A's stored clip (a sync agent storing a
// text as a capture does, which starts its push worker) to device B's stored
// row with its data (this process, "notification::data::incoming::ok"), over
// build/tools/localcloud and a mosquitto broker on loopback. 30 texts, one at
// a time; A's workers are idle before each text.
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
#include "support/sync_agent.h"
#include "support/temp_home.h"
#include "sync/mqtt_client.h"

namespace {

using namespace norvane::test;

constexpr const char* kBrokerPassword = "bench-pw";
constexpr const char* kToken = "tokBench";

// The hashes announced by "notification::data::incoming::ok", with their time.
class Arrivals {
public:
    Arrivals() {
        NotificationCenter::instance().addObserver(
            this, NotificationNames::data_incoming_ok, [this](std::shared_ptr<void> payload) {
                if (!payload) return;
                std::lock_guard<std::mutex> lock(mutex);
                arrived.emplace_back(*std::static_pointer_cast<std::string>(payload), std::chrono::steady_clock::now());
                changed.notify_all();
            });
    }
    ~Arrivals() { NotificationCenter::instance().removeObserver(this, NotificationNames::data_incoming_ok); }

    bool wait(const std::string& hash, std::chrono::steady_clock::time_point* at) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& [h, when] : arrived)
                if (h == hash) {
                    *at = when;
                    return true;
                }
            return false;
        });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> arrived;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[at];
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
    Arrivals arrivals;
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
    std::vector<double> ms;
    for (int i = 0; i < kTexts; ++i) {
        a.send("sync");
        const std::string text = "delivery bench text " + std::to_string(i) + " " + std::to_string(std::time(nullptr));
        const auto stored = a.send("store", {{"text", text}});
        const auto start = std::chrono::steady_clock::now();
        if (!stored.value("ok", false)) {
            std::fprintf(stderr, "round %d: A did not store the text\n", i);
            return 1;
        }
        std::chrono::steady_clock::time_point at;
        if (!arrivals.wait(md5Hex(text), &at)) {
            std::fprintf(stderr, "round %d: B did not receive the text\n", i);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(at - start).count());
    }
    std::printf("A's stored clip to B's stored row, %d texts: min %.1f ms, p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
                kTexts, *std::min_element(ms.begin(), ms.end()), percentile(ms, 0.5), percentile(ms, 0.95),
                *std::max_element(ms.begin(), ms.end()));
    a.stop();
    MqttClient::instance().disconnect();
    return 0;
}
