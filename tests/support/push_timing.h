// When the push channel's notices and the rows they announce arrive, for the
// sync tests and the delivery benchmark: a listener of its own on the user's
// topic notes the first notice of each file hash, and observers of this
// process's notifications note when the row of a watched hash is stored.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct mosquitto;

namespace norvane::test {

using Clock = std::chrono::steady_clock;

// A subscriber on `topic` (its own client id), connected and subscribed when
// listening() is true. Notes the first "history_push_put" or
// "history_upload_file" notice of each file hash.
class NoticeListener {
public:
    NoticeListener(int port, const std::string& user, const std::string& password, const std::string& topic);
    ~NoticeListener();
    NoticeListener(const NoticeListener&) = delete;
    NoticeListener& operator=(const NoticeListener&) = delete;

    bool listening() const { return subscribed_; }
    // Waits up to `timeout` for the first notice of `fileHash`; its time.
    std::optional<Clock::time_point> firstNotice(const std::string& fileHash,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(60));

    void onMessage(const std::string& payload);
    void onSubscribed();

private:
    mosquitto* handle = nullptr;
    bool subscribed_ = false;
    std::string topic_;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Clock::time_point> first;
};

// Rows of watched file hashes, noted when "notification::data::incoming::ok"
// or "notification::data::history::changed" is posted and the row is there.
class RowArrivals {
public:
    RowArrivals();
    ~RowArrivals();
    RowArrivals(const RowArrivals&) = delete;
    RowArrivals& operator=(const RowArrivals&) = delete;

    // Starts watching `fileHash`; a row already stored counts as arrived now.
    void watch(const std::string& fileHash);
    // Waits up to `timeout` for the row of a watched hash; when it was stored.
    std::optional<Clock::time_point> row(const std::string& fileHash,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // When the arrival of `fileHash`'s data was announced, if it was.
    std::optional<Clock::time_point> announced(const std::string& fileHash);
    // Every announcement so far, in order.
    std::vector<std::string> announcements();

private:
    void look(Clock::time_point now);

    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> watched;
    std::map<std::string, Clock::time_point> rows;
    std::map<std::string, Clock::time_point> incoming;
    std::vector<std::string> order;
};

}  // namespace norvane::test
