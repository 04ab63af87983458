// One device of a sync test: build/tools/syncagent/norvane-syncagent started
// with a HOME of its own (so its own settings, data folder and device id),
// driven one command at a time, and stopped by its PID.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace norvane::test {

class SyncAgent {
public:
    // Starts the agent with HOME and the XDG folders below `root` (made when
    // missing) and waits for its ready line; ready() says whether it came.
    explicit SyncAgent(const std::filesystem::path& root);
    // quit, else SIGKILL.
    ~SyncAgent();
    SyncAgent(const SyncAgent&) = delete;
    SyncAgent& operator=(const SyncAgent&) = delete;

    bool ready() const { return ready_; }
    const nlohmann::json& hello() const { return hello_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& home() const { return home_; }

    // Sends one command and returns its reply; {"ok": false, "error": ...}
    // when no reply line came within `timeout` or the agent has ended.
    nlohmann::json send(const std::string& verb, const nlohmann::json& args = nlohmann::json::object(),
                        std::chrono::milliseconds timeout = std::chrono::seconds(90));
    // As send; fails the running test when the reply is not ok.
    nlohmann::json must(const std::string& verb, const nlohmann::json& args = nlohmann::json::object());

    // The row of a file hash from the "rows" reply; null when there is none.
    nlohmann::json row(const std::string& fileHash);

    // Sends quit and waits for the agent to end; SIGKILL after `timeout`.
    // Returns its exit code, -1 when it was killed or had ended before.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::string readLine(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int toAgent_ = -1;
    int fromAgent_ = -1;
    bool ready_ = false;
    nlohmann::json hello_;
    std::filesystem::path home_;
    std::string pending_;
};

}  // namespace norvane::test
