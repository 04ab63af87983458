#include "plugins/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system_paths.h"
#include "plugins/plugin.h"

extern char** environ;

namespace clip::plugin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHostProgram = "norvane-plugin-host";
// The helper's end of the channel, as it expects it.
constexpr int kHelperChannel = 3;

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
    // The helper's end is moved above the descriptors it is given, so that
    // the move to 3 in the child always clears close-on-exec.
    int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    ::close(pair[1]);
    if (theirs < 0) {
        ::close(pair[0]);
        why = "no channel to the helper";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A plugin's print goes to the program's standard error.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawn_file_actions_adddup2(&actions, theirs, kHelperChannel);
    posix_spawn_file_actions_addclosefrom_np(&actions, kHelperChannel + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string path = program.string();
    std::string instructions = std::to_string(limits.instructions);
    std::string seconds = formatNumber(limits.seconds);
    std::string memory = std::to_string(limits.memory_bytes);
    char* argv[] = {const_cast<char*>(kHostProgram), instructions.data(), seconds.data(), memory.data(), nullptr};
    pid_t child = -1;
    const int failed = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(theirs);
    if (failed != 0) {
        ::close(pair[0]);
        why = "the helper could not be started: " + std::string(std::strerror(failed));
        return false;
    }
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    pid_ = child;
    channel_ = pair[0];
    reader_ = host_message_reader();
    return true;
}

bool host_process::alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    end();
    return false;
}

void host_process::end() {
    if (channel_ >= 0) {
        ::close(channel_);
        channel_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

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
            pollfd waiting{channel_, POLLOUT, 0};
            const int left = millisecondsLeft(deadline);
            if (left == 0) return false;
            if (::poll(&waiting, 1, left) < 0 && errno != EINTR) return false;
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
    const std::string bytes = encode_host_message(request, fields);
    if (bytes.empty()) {
        why = "the request is too large";
        return false;
    }
    if (sendAll(bytes, deadline)) return true;
    why = Clock::now() >= deadline ? "the helper took no request in time; killed" : "the helper ended";
    end();
    return false;
}

bool host_process::receive(char answer, Clock::time_point deadline,
                           const std::function<void(const std::string&)>& open_url, host_message& reply,
                           std::string& why) {
    if (!running()) {
        why = "no helper";
        return false;
    }
    const auto fail = [&](const std::string& reason) {
        why = reason;
        end();
        return false;
    };
    char buffer[65536];
    for (;;) {
        host_message message;
        const host_message_reader::status status = reader_.next(message);
        if (status == host_message_reader::status::broken) return fail("the helper's answer is broken");
        if (status == host_message_reader::status::ready) {
            if (message.kind == answer) {
                reply = std::move(message);
                return true;
            }
            if (message.kind == host_kind::open_url && message.fields.size() == 1) {
                if (open_url) open_url(message.fields[0]);
                continue;
            }
            return fail("the helper's answer is broken");
        }
        const ssize_t got = ::recv(channel_, buffer, sizeof buffer, 0);
        if (got > 0) {
            reader_.feed(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) return fail("the helper ended");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail("the helper ended");
        const int left = millisecondsLeft(deadline);
        if (left == 0) return fail("ran past its deadline; the helper was killed");
        pollfd waiting{channel_, POLLIN, 0};
        if (::poll(&waiting, 1, left) < 0 && errno != EINTR) return fail("the helper ended");
    }
}

}  // namespace clip::plugin
