// The push channel: one MQTT connection to the service's broker while a user
// is signed in, subscribed to the user's topic. Its notices are only hints:
// what they announce changes the clip store only as the service confirms it
// over HTTPS (the incremental pull, or the fetch of the one item).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "compat/dispatch/dispatch.h"

struct mosquitto;
struct mosquitto_message;

namespace clip::response {
class base;
}

// What a notice asks of this device: nothing, the incremental pull, or the
// fetch of one item from the service.
struct NoticeAction {
    enum class Kind { none, pull, fetch };
    Kind kind = Kind::none;
    std::string historyId;
    std::string fileHash;
};

// Reads a notice's payload ({"protocol", "data"}). A malformed notice, one of
// this device (`ownDeviceId`), an unknown protocol or a file hash that is not
// 32 lower-case hex digits asks nothing. Never throws.
NoticeAction readNotice(const std::string& payload, const std::string& ownDeviceId);

class MqttClient {
public:
    // Fetches of announced items one burst of notices may start; beyond them
    // one incremental pull stands in for the rest. A burst ends after a quiet
    // gap; the pull it owes runs then, or at the latest kOwedPullDelay after
    // the first notice over the cap.
    static constexpr int kFetchesPerBurst = 20;
    static constexpr std::chrono::seconds kBurstQuietGap{3};
    static constexpr std::chrono::seconds kOwedPullDelay{30};

    // Created on first use, with the library handle; never destroyed. It
    // starts on "notification::user::logined" and disconnects on
    // "notification::user::logouted".
    static MqttClient& instance();

    // (Re)makes the library handle: client id = this device's id, clean
    // session, user "pubclient" with the configured broker password.
    void create();
    // While signed in and no connection loop runs: connects on the queue
    // "mqtt" and runs the library's loop there, which reconnects by itself
    // (every 5 seconds) until disconnect() or sign-out.
    void start();
    // Ends the connection and its loop; no reconnect follows.
    void disconnect();
    // Connected, or a start is under way.
    bool isRunning();

    // The library's callbacks, on the loop's thread.
    void onConnect(int rc);
    void onDisconnect(int rc);
    void onMessage(const mosquitto_message* message);
    // The completion of the fetch of one announced item (`askedHash`), on the
    // "fake main queue".
    void onPushGet(const std::shared_ptr<clip::response::base>& reply, int code, const std::string& askedHash);

    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

private:
    MqttClient();

    // The connect and the blocking loop, on "mqtt".
    void runLoop();
    // start() after the reconnect delay, unless disconnect() has been called
    // more than `seen` times by then.
    void restartLater(uint64_t seen);
    // The incremental pull, at most one in flight and one more queued behind it.
    void requestPull();
    void onPull(const std::shared_ptr<clip::response::base>& reply, int code);
    void fetchItem(const std::string& historyId, const std::string& fileHash);
    void sendFetch(const std::string& historyId, const std::string& fileHash);
    void onFetchEnded(const std::string& historyId, const std::string& fileHash);
    // With `mutex` held: a pull is owed for notices over the cap.
    void owePullLocked();
    // Runs the owed pull once the burst has gone quiet (or waited long enough).
    void settleOwedPull();

    mosquitto* handle = nullptr;
    dispatch_queue_t queue;  // "mqtt"
    std::mutex mutex;        // guards the flags below
    bool running = false;
    bool looping = false;        // a connect-and-loop block is queued or running
    bool stopRequested = false;  // disconnect() since the last start()
    uint64_t disconnects = 0;    // calls of disconnect()
    bool pullInFlight = false;
    bool pullAgain = false;
    // Announced items being fetched ("<history id> <file hash>"); a notice for
    // one of them while its fetch runs asks for one more fetch afterwards.
    std::set<std::string> fetching;
    std::set<std::string> fetchAgain;
    int burstFetches = 0;
    std::chrono::steady_clock::time_point lastFetchNotice{};
    std::chrono::steady_clock::time_point pullOwedSince{};
    bool pullOwed = false;  // and its settling is queued
};
