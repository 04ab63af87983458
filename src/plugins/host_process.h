// The program's side of a plugin's helper process (norvane-plugin-host): it
// starts the helper, sends one request at a time and waits for the answer
// until a deadline, and ends the helper. A helper that does not answer by
// the deadline is killed; one that dies is reaped; neither ends the program
// (the channel is a socket written without SIGPIPE). The helper runs in a
// process group of its own. A helper that failed (past its deadline, a broken
// answer, ended by itself, a load its budget stopped) is killed with its
// group, so the programs its plugin started go too (unless they left the
// group); one the program ends on purpose (at exit, at a removal or a
// replacement) ends alone, and the programs its plugin started keep running.
// Its standard output and error come through a pipe that is drained while an
// answer is awaited, from it or from a helper working alongside it. They reach
// the program's standard error line by line, each line without control
// characters or bytes that are not UTF-8 (withoutControls) and after
// "plugin "<name>" printed: ", where the name is the plugin's, filtered the
// same way and quoted (quoted); a line longer than kMaxOutputLine bytes is cut there, and a line
// not ended when the request ends is ended then. At most kMaxOutputPerRequest
// bytes of such lines are written for one request, then one line saying the
// rest was dropped. The programs its plugin starts write to /dev/null, not to
// that pipe. GUI thread only.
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

// How many addresses one request (a load or a run) may have opened; the rest
// are dropped.
inline constexpr size_t kMaxOpenUrlsPerRequest = 3;
// How much of a helper's output one request writes, counted as written.
inline constexpr size_t kMaxOutputPerRequest = 64 * 1024;
// The longest line of a helper's output passed on; the rest of a longer line
// is dropped.
inline constexpr size_t kMaxOutputLine = 4096;

class host_process {
public:
    host_process() = default;
    ~host_process() { end(); }
    host_process(const host_process&) = delete;
    host_process& operator=(const host_process&) = delete;

    // Starts a helper with this budget, in the C library's locale of the
    // moment; false (and why) when it could not.
    bool start(const budget& limits, std::string& why);
    bool running() const { return pid_ > 0; }
    // Kills a helper that has ended on its own with its group, and reaps it;
    // true while it runs.
    bool alive();
    pid_t pid() const { return pid_; }
    // The name the helper's output lines are written under, quoted: the
    // plugin's folder's name until its bundle id is known, then the id.
    void set_output_name(const std::string& name);

    // Sends the request and waits for the answer of kind `answer` until
    // `deadline`. The first kMaxOpenUrlsPerRequest addresses the helper asks
    // to open meanwhile are handed to `open_url` when the wait ends, whatever
    // its outcome. False, with why, when the helper is not running, did not
    // answer in time (it is killed), ended, or broke the format; the helper
    // is gone then. An answer already sent when the deadline passes is still
    // taken.
    bool ask(char request, const std::vector<std::string_view>& fields, char answer,
             std::chrono::steady_clock::time_point deadline, const std::function<void(const std::string&)>& open_url,
             host_message& reply, std::string& why);

    // The two halves of ask, so that several helpers can work at once. While
    // it waits, receive also passes on the output of the helpers `alongside`
    // (within each one's own bound of its request), so that none of them
    // blocks on a full pipe meanwhile.
    bool send(char request, const std::vector<std::string_view>& fields, std::chrono::steady_clock::time_point deadline,
              std::string& why);
    bool receive(char answer, std::chrono::steady_clock::time_point deadline,
                 const std::function<void(const std::string&)>& open_url, host_message& reply, std::string& why,
                 const std::vector<host_process*>& alongside = {});

    // Ends the helper alone, on purpose, and reaps it: the programs its plugin
    // started keep running. Nothing when none runs.
    void end();
    // Kills a helper that failed with its whole process group, and reaps it;
    // nothing when none runs.
    void kill_with_group();

private:
    bool sendAll(const std::string& bytes, std::chrono::steady_clock::time_point deadline);
    // Passes on what the helper wrote, reading at most `most` bytes; how
    // many were read, 0 when nothing is there now.
    size_t passOutput(size_t most);
    // Passes on what is in the pipe now, no more.
    void passQueuedOutput();
    // Writes the lines the bytes end, keeping the start of a line they do not.
    void takeOutput(std::string_view bytes);
    // Writes the line begun (`cut`: cut at kMaxOutputLine), within the bound
    // of the request.
    void writeLine(bool cut);
    // Ends a line the request left open.
    void endOutputLine();
    // Closes the channel and the pipe, signals the helper (and with `group`
    // its process group) and reaps it.
    void stop(bool group);
    // Opens the kept addresses and says how many were dropped.
    void openKept(const std::function<void(const std::string&)>& open_url);

    pid_t pid_ = -1;
    int channel_ = -1;
    int output_ = -1;
    host_message_reader reader_;
    // Of the request under way.
    std::vector<std::string> urls_;
    size_t urls_dropped_ = 0;
    size_t output_passed_ = 0;
    bool output_dropped_ = false;
    // Of the output: the name it is written under (printable), the start of
    // a line not yet ended, and whether the rest of a cut line is passed over.
    std::string output_name_;
    std::string line_;
    bool line_cut_ = false;
};

}  // namespace clip::plugin
