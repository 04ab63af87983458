// The program's side of a plugin's helper process (norvane-plugin-host): it
// starts the helper, sends one request at a time and waits for the answer
// until a deadline, and ends the helper. A helper that does not answer by
// the deadline is killed; one that dies is reaped; neither ends the program
// (the channel is a socket written without SIGPIPE). GUI thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/host_messages.h"

namespace clip::plugin {

struct budget;

class host_process {
public:
    host_process() = default;
    ~host_process() { end(); }
    host_process(const host_process&) = delete;
    host_process& operator=(const host_process&) = delete;

    // Starts a helper with this budget; false (and why) when it could not.
    bool start(const budget& limits, std::string& why);
    bool running() const { return pid_ > 0; }
    // Reaps a helper that has ended on its own; true while it runs.
    bool alive();
    pid_t pid() const { return pid_; }

    // Sends the request and waits for the answer of kind `answer` until
    // `deadline`, handing each address the helper asks to open to `open_url`
    // meanwhile. False, with why, when the helper is not running, did not
    // answer in time (it is killed), ended, or broke the format; the helper
    // is gone then.
    bool ask(char request, const std::vector<std::string_view>& fields, char answer,
             std::chrono::steady_clock::time_point deadline, const std::function<void(const std::string&)>& open_url,
             host_message& reply, std::string& why);

    // The two halves of ask, so that several helpers can work at once.
    bool send(char request, const std::vector<std::string_view>& fields, std::chrono::steady_clock::time_point deadline,
              std::string& why);
    bool receive(char answer, std::chrono::steady_clock::time_point deadline,
                 const std::function<void(const std::string&)>& open_url, host_message& reply, std::string& why);

    // Kills the helper and reaps it; nothing when none runs.
    void end();

private:
    bool sendAll(const std::string& bytes, std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int channel_ = -1;
    host_message_reader reader_;
};

}  // namespace clip::plugin
