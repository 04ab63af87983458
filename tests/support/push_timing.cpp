/*
 * Measures on one steady clock when notices reach a subscriber and when rows are seen in the
 * store, so the times can be compared. The listener is fed by mosquitto's network thread, the row
 * observer by notifications posted in this process. Both record the first time per hash under a
 * mutex and wake waiters through a condition variable; a wait tests the recorded state first, so
 * an event that came before it counts too.
 */
#include "support/push_timing.h"

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>

#include "core/notification_center.h"
#include "store/clipobj.h"
#include "store/dbkeeper.h"

namespace norvane::test {

namespace {

std::string listenerId() {
    // A broker drops a client when another connects under the same id, so the process id and a
    // counter keep them apart: timing-4711-0, then timing-4711-1.
    static std::atomic<int> next{0};
    return "timing-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

}  // namespace

NoticeListener::NoticeListener(int port, const std::string& user, const std::string& password, const std::string& topic)
    : topic_(topic) {
    mosquitto_lib_init();
    handle = mosquitto_new(listenerId().c_str(), true, this);
    if (!handle) return;
    mosquitto_username_pw_set(handle, user.c_str(), password.c_str());
    // Subscribing here, not after mosquitto_connect(), renews the subscription after a reconnect,
    // as a clean session keeps none.
    mosquitto_connect_callback_set(handle, [](mosquitto* m, void* self, int rc) {
        if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<NoticeListener*>(self)->topic_.c_str(), 0);
    });
    mosquitto_subscribe_callback_set(handle, [](mosquitto*, void* self, int, int, const int*) {
        static_cast<NoticeListener*>(self)->onSubscribed();
    });
    mosquitto_message_callback_set(handle, [](mosquitto*, void* self, const mosquitto_message* message) {
        if (message && message->payload && message->payloadlen > 0)
            static_cast<NoticeListener*>(self)->onMessage(
                std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen)));
    });
    if (mosquitto_connect(handle, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return;
    if (mosquitto_loop_start(handle) != MOSQ_ERR_SUCCESS) return;
    // Waits for the broker to acknowledge the subscription, since what is published before that
    // would not be delivered.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return subscribed_; });
}

NoticeListener::~NoticeListener() {
    if (!handle) return;
    mosquitto_disconnect(handle);
    // Ends the network thread before the handle its callbacks use is destroyed.
    mosquitto_loop_stop(handle, true);
    mosquitto_destroy(handle);
}

void NoticeListener::onSubscribed() {
    std::lock_guard<std::mutex> lock(mutex);
    subscribed_ = true;
    changed.notify_all();
}

void NoticeListener::onMessage(const std::string& payload) {
    const auto at = Clock::now();
    const auto notice = nlohmann::json::parse(payload, nullptr, false);
    if (!notice.is_object() || !notice.contains("data") || !notice["data"].is_object()) return;
    const std::string protocol = notice.value("protocol", "");
    if (protocol != "history_push_put" && protocol != "history_upload_file") return;
    const auto& data = notice["data"];
    if (!data.contains("file_hash") || !data["file_hash"].is_string()) return;
    std::lock_guard<std::mutex> lock(mutex);
    // emplace leaves an existing entry alone, so a repeated notice does not move the first time.
    first.emplace(data["file_hash"].get<std::string>(), at);
    changed.notify_all();
}

std::optional<Clock::time_point> NoticeListener::firstNotice(const std::string& fileHash,
                                                             std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, timeout, [&] { return first.count(fileHash) > 0; })) return std::nullopt;
    return first[fileHash];
}

RowArrivals::RowArrivals() {
    NotificationCenter& centre = NotificationCenter::instance();
    centre.addObserver(this, NotificationNames::data_incoming_ok, [this](std::shared_ptr<void> payload) {
        const auto now = Clock::now();
        {
            // This scope frees the mutex before look(), which locks it again; one thread may not
            // lock a std::mutex twice.
            std::lock_guard<std::mutex> lock(mutex);
            if (payload) {
                const std::string hash = *std::static_pointer_cast<std::string>(payload);
                incoming.emplace(hash, now);
                // Unlike `incoming`, this keeps repeats: A, B, A gives three entries here and two
                // there.
                order.push_back(hash);
            }
        }
        look(now);
    });
    centre.addObserver(this, NotificationNames::data_history_changed,
                       [this](std::shared_ptr<void>) { look(Clock::now()); });
}

RowArrivals::~RowArrivals() {
    NotificationCenter::instance().removeObserver(this, NotificationNames::data_incoming_ok);
    NotificationCenter::instance().removeObserver(this, NotificationNames::data_history_changed);
}

// Copies the hashes still without a row, queries the store with the mutex free, then locks again
// to record. If two threads find the same row, the one recording first sets its time. `now` is
// taken by the caller, so query time is not counted.
void RowArrivals::look(Clock::time_point now) {
    std::set<std::string> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& hash : watched)
            if (!rows.count(hash)) waiting.insert(hash);
    }
    std::set<std::string> found;
    for (const auto& hash : waiting) {
        clipobj clip;
        clip.file_hash = hash;
        if (dbkeeper::exists(clip).present()) found.insert(hash);
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& hash : found) rows.emplace(hash, now);
    changed.notify_all();
}

void RowArrivals::watch(const std::string& fileHash) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Added before looking, so a row stored in between is not missed by the look below.
        watched.insert(fileHash);
    }
    look(Clock::now());
}

std::optional<Clock::time_point> RowArrivals::row(const std::string& fileHash, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // A hash that was not passed to watch() gets no entry and runs into the timeout.
    if (!changed.wait_for(lock, timeout, [&] { return rows.count(fileHash) > 0; })) return std::nullopt;
    return rows[fileHash];
}

std::optional<Clock::time_point> RowArrivals::announced(const std::string& fileHash) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = incoming.find(fileHash);
    if (it == incoming.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> RowArrivals::announcements() {
    std::lock_guard<std::mutex> lock(mutex);
    return order;
}

}  // namespace norvane::test
