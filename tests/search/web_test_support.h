// Helpers of the request handler tests: requests as the web view makes them,
// a reply that records what a handler did, and seeded clips with data files.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/web_scheme.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"

namespace norvane::test {

inline WebRequest webRequest(const std::string& uri, std::vector<std::pair<std::string, std::string>> headers = {},
                             const std::string& method = "GET") {
    WebRequest request;
    request.uri = uri;
    request.method = method;
    for (auto& [name, value] : headers) request.headers[name] = value;
    return request;
}

// A request of the page, from the page host.
inline WebRequest pageRequest(const std::string& host, const std::string& path,
                              std::vector<std::pair<std::string, std::string>> headers = {},
                              const std::string& method = "GET") {
    headers.emplace_back("Origin", webOrigin(kPageHost));
    return webRequest(webAddress(host, path), std::move(headers), method);
}

class RecordingReply : public WebReply {
public:
    // Waits for the finish; false when none came within 10 s.
    bool waitFinished() {
        std::unique_lock<std::mutex> lock(guard_);
        return done_.wait_for(lock, std::chrono::seconds(10), [this] { return finishedOnce_; });
    }
    std::string text;
    std::unique_ptr<wxInputStream> data;
    int finishes = 0;

    // The body as the web view would read it: the text, or the whole stream.
    std::string body() {
        if (!data) return text;
        std::string all;
        char buffer[4096];
        while (true) {
            data->Read(buffer, sizeof buffer);
            if (data->LastRead() == 0) break;
            all.append(buffer, data->LastRead());
        }
        return all;
    }

protected:
    void finished(std::string t, std::unique_ptr<wxInputStream> d) override {
        std::lock_guard<std::mutex> lock(guard_);
        text = std::move(t);
        data = std::move(d);
        ++finishes;
        finishedOnce_ = true;
        done_.notify_all();
    }

private:
    std::mutex guard_;
    std::condition_variable done_;
    bool finishedOnce_ = false;
};

// Runs one request and waits for its finish.
inline std::shared_ptr<RecordingReply> run(WebHandler& handler, const WebRequest& request) {
    auto reply = std::make_shared<RecordingReply>();
    handler.StartRequest(request, reply);
    EXPECT_TRUE(reply->waitFinished()) << request.uri;
    return reply;
}

// A stored clip with its data file.
inline clipobj storeClip(const std::string& data, const std::string& type, int64_t timestamp,
                         const std::string& content = "", const std::string& file_name = "") {
    clipobj clip = makeClip(data, timestamp, type);
    clip.content = content.empty() ? data.substr(0, 64) : content;
    if (clip.content.empty()) clip.content = "empty";
    clip.file_name = file_name;
    EXPECT_TRUE(clipfile::save(data, clip));
    dbkeeper::save(clip);
    dbkeeper::set_local_file_ok(clip.file_hash, 1);
    return clip;
}

}  // namespace norvane::test
