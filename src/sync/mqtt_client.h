// The push channel: one MQTT connection to the service's broker while a user
// is signed in, subscribed to the user's topic. Its notices are only hints:
// what they announce changes the clip store only as the service confirms it
// over HTTPS (the incremental pull, or the fetch of the one item).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "compat/dispatch/dispatch.h"
#include "sync/fetch_budget.h"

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
    // A fetch asked by "history_upload_file": the item's data file has reached the service.
    bool upload = false;
};

// Reads a notice's payload ({"protocol", "data"}). A malformed notice, one of
// this device (`ownDeviceId`), an unknown protocol or a file hash that is not
// 32 lower-case hex digits asks nothing. Never throws.
NoticeAction readNotice(const std::string& payload, const std::string& ownDeviceId);

class MqttClient {
public:
    // What the notices may cost, since anyone with the broker password can
    // send them: fetches of announced clips come out of a budget of
    // kFetchBurst at once, refilled by kFetchesPerSecond (one fetch per clip:
    // a fetch paid from it that stored the clip pays for the one fetch of its
    // upload notice as well). Every other fetch, repeats and the one more
    // that a notice during a fetch asks for included, takes from the budget.
    // A clip announced when the budget is spent is brought in by the
    // incremental pull instead. Pulls, whatever asks for them, start at most
    // once every kPullSpacing, with at most one in flight and one owed.
    static constexpr int kFetchBurst = 20;
    static constexpr int kFetchesPerSecond = 10;
    static constexpr std::chrono::seconds kPullSpacing{1};
    // Clips announced over the budget, waiting for a pull to bring them, are
    // kept up to this number and this long.
    static constexpr size_t kAnnouncedKept = 256;
    static constexpr std::chrono::seconds kAnnouncedFor{60};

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
    // "fake main queue". True when it stored what the service holds.
    bool onPushGet(const std::shared_ptr<clip::response::base>& reply, int code, const std::string& askedHash);

    // The fetch budget's clock, replaced (the budget is full again), and what it holds now.
    void setBudgetClock(FetchBudget::Now now);
    int fetchesAvailable();

    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

private:
    MqttClient();

    // The connect and the blocking loop, on "mqtt".
    void runLoop();
    // start() after the reconnect delay, unless disconnect() has been called
    // more than `seen` times by then.
    void restartLater(uint64_t seen);
    // Owes the incremental pull; it is sent at once, or kPullSpacing after
    // the last one started, or after the one in flight ends.
    void requestPull();
    void armPull();
    void sendOwedPull();
    void onPull(const std::shared_ptr<clip::response::base>& reply, int code);
    void fetchItem(const NoticeAction& action);
    // With `mutex` held: takes the fetch that an earlier fetch of `key` paid
    // for; false when there is none.
    bool takePrepaidLocked(const std::string& key);
    // `tokenPaid`: the fetch came out of the budget.
    void sendFetch(const std::string& historyId, const std::string& fileHash, bool tokenPaid);
    // `prepaysUpload`: the fetch came out of the budget and stored the clip.
    void onFetchEnded(const std::string& historyId, const std::string& fileHash, bool prepaysUpload);
    // A clip announced while the budget was spent, for the pull to bring in.
    void noteAnnounced(const std::string& historyId, const std::string& fileHash);
    // After a pull that brought in `newer` (fetch keys of the rows it made
    // newer): the clips among them, and those of the pull before, that
    // notices announced end as fetched ones do; the newest of them is
    // announced on. Each is announced for one notice only.
    void announcePulled(std::set<std::string> newer);

    mosquitto* handle = nullptr;
    dispatch_queue_t queue;  // "mqtt"
    std::mutex mutex;        // guards the flags below
    bool running = false;
    bool looping = false;        // a connect-and-loop block is queued or running
    bool stopRequested = false;  // disconnect() since the last start()
    uint64_t disconnects = 0;    // calls of disconnect()
    bool pullInFlight = false;
    bool pullOwed = false;   // a pull is owed
    bool pullArmed = false;  // its sending is queued
    std::chrono::steady_clock::time_point lastPull{};
    // Announced items being fetched ("<history id> <file hash>"); a notice for
    // one of them while its fetch runs joins it: an update asks for one more
    // fetch afterwards (true), an upload only when the data is not here by then.
    std::set<std::string> fetching;
    std::map<std::string, bool> fetchAgain;
    // Items that a fetch paid from the budget stored lately: the fetch of
    // their upload notice (the data had not reached the service yet) is
    // already paid, once.
    std::deque<std::string> fetchedLately;
    // Clips announced while the budget was spent ("<history id> <file hash>"
    // and when), and those that the last pull made newer here and no notice
    // has had announced yet.
    struct Announced {
        std::string key;
        std::chrono::steady_clock::time_point at;
        bool pulled = false;  // the last pull had made it newer already
    };
    std::deque<Announced> announced;
    std::set<std::string> pulledNotAnnounced;
    FetchBudget budget{kFetchBurst, kFetchesPerSecond};
};
