// The push channel's test set-up: a mosquitto broker that knows the
// program's user and the service's publisher, build/tools/localcloud
// publishing its change notices there, this process signed in as device B
// with the receiver subscribed, and the other device's requests sent over
// HTTPS under its own device id.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/pull_ops.h"
#include "api/push_ops.h"
#include "api/signed_in_cloud.h"
#include "base/digests.h"
#include "core/app_info.h"
#include "core/notification_center.h"
#include "core/queues.h"
#include "store/clipfile.h"
#include "store/clipobj.h"
#include "store/dbkeeper.h"
#include "support/mqtt_broker.h"
#include "support/semaphore.h"
#include "sync/mqtt_client.h"

namespace norvane::test {

inline constexpr const char* kBrokerPassword = "T3st-pw9";
inline constexpr const char* kServiceUser = "localcloud";
inline constexpr const char* kServicePassword = "svc-pw-7";
// The other device of the account.
inline constexpr const char* kDeviceA = "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0";
inline constexpr const char* kUserTopic = "user_id_7";

// Records "notification::data::incoming::ok" and
// "notification::data::history::changed" as they are delivered.
class DeliveredNotices {
public:
    DeliveredNotices();
    ~DeliveredNotices();
    DeliveredNotices(const DeliveredNotices&) = delete;
    DeliveredNotices& operator=(const DeliveredNotices&) = delete;

    // Waits until the data of this file hash has been announced.
    bool waitIncoming(const std::string& fileHash, int seconds = 60);
    // Waits until the history has been announced as changed `times` times in all.
    bool waitHistoryChanged(int times, int seconds = 60);
    int historyChanged();

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> incoming;
    int historyChanges = 0;
};

// A text clip as capture makes it (type "text_txt+enc").
inline clipobj textClip(const std::string& text, int64_t timestamp);
// The clip's row here; invalid when there is none.
inline clipobj storedRow(const std::string& fileHash);
// Runs a marker block on the queue "mqtt"; true once it ran, which the
// receiver's loop lets happen only when it has ended.
inline bool mqttQueueIdle(int seconds = 60);

struct BrokerFirst {
    BrokerFirst() : broker({{"pubclient", kBrokerPassword}, {kServiceUser, kServicePassword}}) {}
    MqttBroker broker;
};

class PushChannel : public BrokerFirst, public SignedInCloud {
protected:
    PushChannel();
    void SetUp() override;
    // Ends the receiver's loop and lets queued requests, store writes and
    // index steps finish, so that none runs while the process exits.
    void TearDown() override;

    // Waits until the broker has acknowledged the subscription of this device
    // `times` times in its current run.
    bool waitSubscribed(int times = 1);
    // A clip stored here and pushed by this device, so that the service holds it.
    clipobj storeAndPush(const std::string& text, int64_t timestamp);
    // A clip pushed by the other device; its service history id.
    std::string pushFromA(const std::string& text, int64_t timestamp);
    // The incremental pull, on this thread.
    std::shared_ptr<clip::response::base> pull();
    // Publishes on the user's topic as anybody who knows the program's broker password can.
    bool forge(const std::string& payload, const std::string& topic = kUserTopic);
};

// ---- definitions ----

inline DeliveredNotices::DeliveredNotices() {
    NotificationCenter& centre = NotificationCenter::instance();
    centre.addObserver(this, NotificationNames::data_incoming_ok, [this](std::shared_ptr<void> payload) {
        std::lock_guard<std::mutex> lock(mutex);
        if (payload) incoming.push_back(*std::static_pointer_cast<std::string>(payload));
        changed.notify_all();
    });
    centre.addObserver(this, NotificationNames::data_history_changed, [this](std::shared_ptr<void>) {
        std::lock_guard<std::mutex> lock(mutex);
        ++historyChanges;
        changed.notify_all();
    });
}

inline DeliveredNotices::~DeliveredNotices() {
    NotificationCenter::instance().removeObserver(this, NotificationNames::data_incoming_ok);
    NotificationCenter::instance().removeObserver(this, NotificationNames::data_history_changed);
}

inline bool DeliveredNotices::waitIncoming(const std::string& fileHash, int seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
        for (const auto& hash : incoming)
            if (hash == fileHash) return true;
        return false;
    });
}

inline bool DeliveredNotices::waitHistoryChanged(int times, int seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return historyChanges >= times; });
}

inline int DeliveredNotices::historyChanged() {
    std::lock_guard<std::mutex> lock(mutex);
    return historyChanges;
}

inline clipobj textClip(const std::string& text, int64_t timestamp) {
    clipobj clip;
    clip.content = text;
    clip.file_hash = md5Hex(text);
    clip.timestamp = timestamp;
    clip.type = "text_txt+enc";
    clip.file_size = static_cast<int64_t>(text.size());
    return clip;
}

inline clipobj storedRow(const std::string& fileHash) {
    clipobj row;
    row.file_hash = fileHash;
    if (!dbkeeper::fetch(row).present()) return clipobj();
    return row;
}

inline bool mqttQueueIdle(int seconds) {
    // Shared with the marker blocks, which may run after this has given up.
    auto ran = std::make_shared<Semaphore>();
    const auto queues = dispatch_queues_labelled("mqtt");
    for (dispatch_queue_t queue : queues) {
        dispatch_async(queue, [ran] { ran->signal(); });
        dispatch_release(queue);
    }
    for (size_t i = 0; i < queues.size(); ++i)
        if (!ran->wait(static_cast<uint64_t>(seconds))) return false;
    return !queues.empty();
}

inline PushChannel::PushChannel()
    : SignedInCloud({"--mqtt-port", std::to_string(broker.port()), "--mqtt-user", kServiceUser, "--mqtt-password",
                     kServicePassword}) {}

inline void PushChannel::SetUp() {
    ASSERT_TRUE(broker.started()) << "mosquitto did not start";
    // The service's account gets the user id that this device is signed in with.
    ASSERT_TRUE(cloud.setUser("tokA", {{"user_id", 7}}));
    SignedInCloud::SetUp();
    if (HasFatalFailure()) return;
    SettingsStore& settings = SettingsStore::instance();
    settings.setString(SettingKeys::config_mqtt_host, "127.0.0.1");
    settings.setString(SettingKeys::config_mqtt_port, std::to_string(broker.port()));
    settings.setString(SettingKeys::config_mqtt_password, kBrokerPassword);
    MqttClient::instance().start();
    ASSERT_TRUE(waitSubscribed()) << broker.log();
}

inline void PushChannel::TearDown() {
    MqttClient::instance().disconnect();
    EXPECT_TRUE(mqttQueueIdle());
    drainQueuesAtExit({"iface", "fake main queue", "iface", "clipdb", "search index"}, std::chrono::seconds(60));
}

inline bool PushChannel::waitSubscribed(int times) {
    return broker.waitForLog("Sending SUBACK to " + AppInfo::deviceId(), times);
}

inline clipobj PushChannel::storeAndPush(const std::string& text, int64_t timestamp) {
    clipobj clip = textClip(text, timestamp);
    clipfile::save(text, clip);
    dbkeeper::save(clip);
    auto request = std::make_shared<clip::request::push_post>();
    request->clip = clip;
    const auto reply = performAs<clip::response::push_post>(request);
    EXPECT_TRUE(reply && reply->code == 0) << "the service did not take " << text;
    return storedRow(clip.file_hash);
}

inline std::string PushChannel::pushFromA(const std::string& text, int64_t timestamp) {
    auto request = std::make_shared<clip::request::push_post>();
    request->device_token = kDeviceA;
    request->clip = textClip(text, timestamp);
    const auto reply = performAs<clip::response::push_post>(request);
    if (!reply || reply->code != 0) return {};
    return clip::response::history_member(reply->json, "history").history_id;
}

inline std::shared_ptr<clip::response::base> PushChannel::pull() {
    return ApiClient::instance().perform(std::make_shared<clip::request::pull>());
}

inline bool PushChannel::forge(const std::string& payload, const std::string& topic) {
    return broker.publish("pubclient", kBrokerPassword, topic, payload);
}

}  // namespace norvane::test
