/*
 * Runs a plugin's helper as a child process and exchanges messages with it over a socket pair,
 * with a pipe for what it prints. A request goes through send, which resets the request's
 * counters, then receive, which reads until the answer or the deadline. Printed bytes pass from
 * passOutput through takeOutput to writeLine, and are drained while either half waits, since a
 * helper stuck on a full pipe would neither read nor answer. pid_, channel_ and output_ are -1
 * when there is nothing to reap or close, and stop brings them back to that.
 */
#include "plugins/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "base/printable.h"
#include "platform/helper_run.h"
#include "platform/system_paths.h"
#include "plugins/plugin.h"

extern char** environ;

namespace clip::plugin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHostProgram = "norvane-plugin-host";
// The helper's end of the channel, as it expects it.
constexpr int kHelperChannel = 3;
constexpr size_t kReadSize = 65536;

// Rounds down and stops at a minute, so callers must loop: with 90 s left, poll gets 60000 and is
// called again. With 0.4 ms left the result is already 0.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

std::string formatNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

}  // namespace

bool host_process::start(const budget& limits, std::string& why) {
    // An earlier helper is ended first, so that the members never lose a process or descriptor
    // they still own.
    end();
    const std::filesystem::path program = helperProgramPath(kHostProgram);
    if (program.empty()) {
        why = "the helper program norvane-plugin-host was not found";
        return false;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why = std::string("no channel to the helper: ") + std::strerror(errno);
        return false;
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        why = std::string("no pipe for the helper's output: ") + std::strerror(errno);
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    // The helper's ends are moved above the descriptors it is given, so that
    // the moves to 1, 2 and 3 in the child always clear close-on-exec.
    const int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    const int written = ::fcntl(output[1], F_DUPFD_CLOEXEC, 10);
    ::close(pair[1]);
    ::close(output[1]);
    // One of the two copies may exist without the other, so only those that are not negative are
    // closed. The originals of the helper's ends are closed already.
    if (theirs < 0 || written < 0) {
        for (int fd : {pair[0], output[0], theirs, written})
            if (fd >= 0) ::close(fd);
        why = "no channel to the helper";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, written, 1);
    posix_spawn_file_actions_adddup2(&actions, written, 2);
    posix_spawn_file_actions_adddup2(&actions, theirs, kHelperChannel);
    // The actions run in the order they were added. This one must stay last: it closes everything
    // from 4 up, which includes `theirs` and `written`, both 10 or more.
    posix_spawn_file_actions_addclosefrom_np(&actions, kHelperChannel + 1);
    posix_spawnattr_t attributes;
    // A group of its own, so that what it starts can be killed with it.
    initHelperSpawnAttributes(attributes);

    const std::string path = program.string();
    std::string instructions = std::to_string(limits.instructions);
    std::string seconds = formatNumber(limits.seconds);
    std::string memory = std::to_string(limits.memory_bytes);
    // The plugin sees the language and formats the program runs in.
    const char* current = std::setlocale(LC_ALL, nullptr);
    // With a null locale setlocale only asks. Its answer is copied because a later setlocale call
    // may overwrite it.
    std::string locale = current ? current : "C";
    char* argv[] = {
        const_cast<char*>(kHostProgram), instructions.data(), seconds.data(), memory.data(), locale.data(), nullptr};
    pid_t child = -1;
    const int failed = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The program's copies of the helper's ends go next, on failure too. Were they kept, neither
    // the channel nor the pipe would report its end when the helper exits.
    posix_spawnattr_destroy(&attributes);
    ::close(theirs);
    ::close(written);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (failed != 0) {
        ::close(pair[0]);
        ::close(output[0]);
        why = "the helper could not be started: " + std::string(std::strerror(failed));
        return false;
    }
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
    // The members are set only here, so a failed start leaves running() false. Both descriptors
    // are non-blocking by now: the loops below count on EAGAIN to get back to their deadline
    // checks.
    pid_ = child;
    channel_ = pair[0];
    output_ = output[0];
    // A fresh reader drops half a message, or the lasting broken state, left by an earlier helper.
    reader_ = host_message_reader();
    return true;
}

void host_process::set_output_name(const std::string& name) { output_name_ = quoted(withoutControls(name)); }

bool host_process::alive() {
    if (pid_ <= 0) return false;
    // Looked at without reaping, so that its group is still its own when
    // it is killed.
    siginfo_t info{};
    // With WNOHANG a child that has not ended gives success and leaves si_pid at the 0 set above.
    // A failed waitid also counts as running.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
        return true;
    kill_with_group();
    return false;
}

void host_process::end() { stop(false); }

void host_process::kill_with_group() { stop(true); }

// Each part has its own guard, so a second call does nothing. What is still unread in the pipe is
// lost here; a caller that wants it calls passQueuedOutput first.
void host_process::stop(bool group) {
    endOutputLine();
    if (channel_ >= 0) {
        ::close(channel_);
        channel_ = -1;
    }
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
    if (pid_ > 0) {
        // Not reaped yet, so the group's number is still the helper's.
        if (group) ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        // An interrupted wait is repeated, or the dead helper would stay a zombie. The wait is
        // short, as SIGKILL cannot be caught.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

// Makes one read of at most `most` or kReadSize bytes, whichever is less. A result of 0 may also
// mean that the pipe has just been closed, so callers look at output_ again before they poll it.
size_t host_process::passOutput(size_t most) {
    if (output_ < 0) return 0;
    char buffer[kReadSize];
    ssize_t got = -1;
    do {
        got = ::read(output_, buffer, std::min(most, sizeof buffer));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // Every writer closed it: nothing more will come.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(output_);
            // A pipe at its end would make every later poll return at once, so it is taken out of
            // the waiting.
            output_ = -1;
            endOutputLine();
        }
        return 0;
    }
    const size_t size = static_cast<size_t>(got);
    takeOutput(std::string_view(buffer, size));
    return size;
}

// For "ab\ncd" it writes "ab" and keeps "cd" in line_ for the next read. With 4000 bytes kept and
// 200 more before the newline, room is 96: those are added, the line is written as cut, and the
// other 104 are skipped up to the newline. line_ never exceeds kMaxOutputLine, so room cannot
// wrap.
void host_process::takeOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        if (!line_cut_) {
            const size_t room = kMaxOutputLine - line_.size();
            line_.append(piece.substr(0, room));
            if (piece.size() > room) {
                writeLine(true);
                line_cut_ = true;
            }
        }
        if (newline == std::string_view::npos) return;
        if (!line_cut_) writeLine(false);
        line_cut_ = false;
        bytes.remove_prefix(newline + 1);
    }
}

void host_process::writeLine(bool cut) {
    std::string text = "plugin " + output_name_ + " printed: " + withoutControls(line_);
    line_.clear();
    text += cut ? " [cut]\n" : "\n";
    // The prefix and line end count too. With 65500 of the 65536 bytes used, a 60-byte text does
    // not fit; from then on even a shorter one is dropped until send resets the flag.
    // output_passed_ never exceeds the bound, so the subtraction cannot wrap.
    if (!output_dropped_ && text.size() <= kMaxOutputPerRequest - output_passed_) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        output_passed_ += text.size();
        return;
    }
    if (output_dropped_) return;
    output_dropped_ = true;
    std::fprintf(stderr, "plugin %s: its output past %zu KiB in one request was dropped\n", output_name_.c_str(),
                 kMaxOutputPerRequest / 1024);
}

void host_process::endOutputLine() {
    // A cut line was written when it was cut, so it is not written again.
    if (!line_.empty() && !line_cut_) writeLine(false);
    line_.clear();
    line_cut_ = false;
}

void host_process::passQueuedOutput() {
    if (output_ < 0) return;
    int queued = 0;
    if (::ioctl(output_, FIONREAD, &queued) != 0 || queued <= 0) return;
    // The amount is fixed before the first read, so a helper that keeps printing cannot hold the
    // program here.
    for (size_t left = static_cast<size_t>(queued); left > 0;) {
        const size_t took = passOutput(left);
        if (took == 0) return;
        left -= std::min(left, took);
    }
}

void host_process::openKept(const std::function<void(const std::string&)>& open_url) {
    std::vector<std::string> urls;
    // The list is emptied before any callback runs, so a callback that leads back here does not
    // open the same addresses again.
    urls.swap(urls_);
    if (urls_dropped_ > 0) {
        std::fprintf(stderr, "plugin helper: %zu more addresses to open in one request were dropped (%zu at most)\n",
                     urls_dropped_, kMaxOpenUrlsPerRequest);
        urls_dropped_ = 0;
    }
    if (open_url)
        for (const std::string& url : urls) open_url(url);
}

// Sends the bytes in as many pieces as the socket takes. The deadline is looked at only when the
// socket is full, so a request that fits at once is sent even after it.
bool host_process::sendAll(const std::string& bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::send(channel_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (wrote > 0) {
            done += static_cast<size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A helper blocked on its output reads nothing until it is drained.
            while (passOutput(kReadSize) > 0) {
                // Checked between reads too, or a helper that prints without pause would keep this
                // loop going past the deadline.
                if (Clock::now() >= deadline) return false;
            }
            pollfd waiting[2] = {{channel_, POLLOUT, 0}, {output_, POLLIN, 0}};
            const int left = millisecondsLeft(deadline);
            if (left == 0) return false;
            // The pipe comes second so that a count of 1 leaves it out once it is closed. A
            // timeout or a signal just leads to another try.
            if (::poll(waiting, output_ >= 0 ? 2 : 1, left) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool host_process::ask(char request, const std::vector<std::string_view>& fields, char answer,
                       Clock::time_point deadline, const std::function<void(const std::string&)>& open_url,
                       host_message& reply, std::string& why) {
    return send(request, fields, deadline, why) && receive(answer, deadline, open_url, reply, why);
}

bool host_process::send(char request, const std::vector<std::string_view>& fields, Clock::time_point deadline,
                        std::string& why) {
    if (!running()) {
        why = "no helper";
        return false;
    }
    // Reset here and not in receive, because the output of this helper may be passed on by
    // another's receive before its own begins.
    urls_.clear();
    urls_dropped_ = 0;
    output_passed_ = 0;
    output_dropped_ = false;
    const std::string bytes = encode_host_message(request, fields);
    // Nothing has been sent yet, so the helper is left running and can take another request.
    if (bytes.empty()) {
        why = "the request is too large";
        return false;
    }
    if (sendAll(bytes, deadline)) return true;
    why = Clock::now() >= deadline ? "the helper took no request in time; killed" : "the helper ended";
    // Part of the request may have gone out, and the helper would take the next one for its rest,
    // so the channel cannot be used again.
    kill_with_group();
    return false;
}

bool host_process::receive(char answer, Clock::time_point deadline,
                           const std::function<void(const std::string&)>& open_url, host_message& reply,
                           std::string& why, const std::vector<host_process*>& alongside) {
    if (!running()) {
        why = "no helper";
        return false;
    }
    // The reply is already stored when this runs, and the addresses are opened last, after the
    // output of the request is written.
    const auto finish = [&](bool answered) {
        passQueuedOutput();
        endOutputLine();
        openKept(open_url);
        return answered;
    };
    const auto fail = [&](const std::string& reason) {
        why = reason;
        // Must come before the kill, which closes the pipe.
        passQueuedOutput();
        kill_with_group();
        openKept(open_url);
        return false;
    };
    // Once the deadline has passed, only what had been sent by then is read:
    // an answer among it is taken, and nothing more is waited for.
    bool late = false;
    size_t lateBytes = 0;
    char buffer[kReadSize];
    for (;;) {
        // Done once. With 70000 bytes queued at the deadline, the reads below take at most 65536
        // and then 4464; if no answer is whole by then, the request fails.
        if (!late && Clock::now() >= deadline) {
            late = true;
            int queued = 0;
            if (::ioctl(channel_, FIONREAD, &queued) == 0 && queued > 0) lateBytes = static_cast<size_t>(queued);
        }
        host_message message;
        // Asked before every read, since one read may bring several messages and the answer may
        // already be in the buffer.
        const host_message_reader::status status = reader_.next(message);
        if (status == host_message_reader::status::broken) return fail("the helper's answer is broken");
        if (status == host_message_reader::status::ready) {
            if (message.kind == answer) {
                reply = std::move(message);
                return finish(true);
            }
            if (message.kind != host_kind::open_url) return fail("the helper's answer is broken");
            // Of five addresses the first three are kept and urls_dropped_ becomes 2; openKept
            // reports that number.
            if (urls_.size() < kMaxOpenUrlsPerRequest) {
                urls_.push_back(std::move(message.fields[0]));
            } else {
                ++urls_dropped_;
            }
            continue;
        }
        if (late && lateBytes == 0) return fail("ran past its deadline; the helper was killed");
        const size_t most = late ? std::min(lateBytes, sizeof buffer) : sizeof buffer;
        const ssize_t got = ::recv(channel_, buffer, most, 0);
        if (got > 0) {
            reader_.feed(buffer, static_cast<size_t>(got));
            if (late) lateBytes -= std::min(lateBytes, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) return fail("the helper ended");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail("the helper ended");
        if (late) return fail("ran past its deadline; the helper was killed");
        // Nothing to read on the channel: its output and that of the helpers
        // alongside, a read each, then wait for any of them.
        if (passOutput(kReadSize) > 0) continue;
        // Built anew each round, because passOutput may have closed a pipe since the last one. The
        // results of poll are not looked at: the next round simply tries the channel and the pipes
        // again.
        std::vector<pollfd> waiting = {{channel_, POLLIN, 0}};
        if (output_ >= 0) waiting.push_back({output_, POLLIN, 0});
        for (host_process* other : alongside) {
            if (other == nullptr || other == this) continue;
            other->passOutput(kReadSize);
            if (other->output_ >= 0) waiting.push_back({other->output_, POLLIN, 0});
        }
        const int left = millisecondsLeft(deadline);
        // Less than a millisecond is left; the loop goes round until the clock reaches the
        // deadline and the late branch takes over.
        if (left == 0) continue;
        if (::poll(waiting.data(), waiting.size(), left) < 0 && errno != EINTR) return fail("the helper ended");
    }
}

}  // namespace clip::plugin
