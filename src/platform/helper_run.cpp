#include "platform/helper_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include <glib-unix.h>
#include <glib.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/thread.h>

#include "platform/program_end.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The helper holds the writing end of a pipe as this descriptor, without
// knowing it: the pipe reads as closed once the helper has ended.
constexpr int kEndedPipe = 3;

void killHelper(pid_t pid) {
    // Not reaped yet, so the group's number is still the helper's.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Reads what is in the pipe; true once every writer has closed it.
bool pipeClosed(int fd) {
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got > 0) continue;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// True when the helper ended before the deadline.
bool waitPlainly(int pipe, Clock::time_point deadline) {
    for (;;) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) return false;
        pollfd watched{pipe, POLLIN, 0};
        const int ready = ::poll(&watched, 1, left);
        if (ready < 0 && errno != EINTR) return pipeClosed(pipe);
        if (ready > 0 && pipeClosed(pipe)) return true;
    }
}

// How often the wait looks whether the program is ending.
constexpr guint kEndCheckMilliseconds = 50;

// The wait as a nested run of the toolkit's event loop, ended by the pipe, by
// the deadline or by the program's end. The helper is killed as the deadline
// passes or the end begins, even when another loop runs inside this one (a
// dialog, a chooser or a menu opened meanwhile): the exit is only scheduled,
// and this loop returns as soon as that loop has returned.
struct LoopWait {
    wxGUIEventLoop loop;
    pid_t pid = -1;
    bool ended = false;
    bool killed = false;
    guint pipeSource = 0;
    guint deadlineSource = 0;
    guint endSource = 0;

    // Called from a source's callback, which has cleared its own id: the
    // others are removed, so that nothing fires once the outcome is known.
    void stop() {
        for (guint* source : {&pipeSource, &deadlineSource, &endSource}) {
            if (*source != 0) g_source_remove(*source);
            *source = 0;
        }
        loop.ScheduleExit();
    }
    void giveUp() {
        killed = true;
        killHelper(pid);
        stop();
    }
    static gboolean onPipe(gint fd, GIOCondition, gpointer data) {
        auto* wait = static_cast<LoopWait*>(data);
        if (!pipeClosed(fd)) return G_SOURCE_CONTINUE;
        wait->ended = true;
        wait->pipeSource = 0;
        wait->stop();
        return G_SOURCE_REMOVE;
    }
    // The program's end gives the helper up at once: the main loop can end
    // only once this loop has returned.
    static gboolean onTick(gpointer data) {
        auto* wait = static_cast<LoopWait*>(data);
        if (!programEnding()) return G_SOURCE_CONTINUE;
        wait->endSource = 0;
        wait->giveUp();
        return G_SOURCE_REMOVE;
    }
    static gboolean onDeadline(gpointer data) {
        auto* wait = static_cast<LoopWait*>(data);
        wait->deadlineSource = 0;
        wait->giveUp();
        return G_SOURCE_REMOVE;
    }
};

// True when the helper ended by itself before it was given up.
bool waitServingEvents(int pipe, pid_t pid, Clock::time_point deadline) {
    LoopWait wait;
    wait.pid = pid;
    if (pipeClosed(pipe)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    wait.pipeSource =
        g_unix_fd_add(pipe, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &LoopWait::onPipe, &wait);
    wait.deadlineSource = g_timeout_add(static_cast<guint>(left), &LoopWait::onDeadline, &wait);
    wait.endSource = g_timeout_add(kEndCheckMilliseconds, &LoopWait::onTick, &wait);
    wait.loop.Run();
    // The sources only ever fire inside the loop.
    for (guint* source : {&wait.pipeSource, &wait.deadlineSource, &wait.endSource})
        if (*source != 0) g_source_remove(*source);
    // Given up means given up, whatever the pipe said afterwards.
    return wait.ended && !wait.killed;
}

bool toolkitRunsHere() { return wxTheApp != nullptr && wxTheApp->IsGUI() && wxThread::IsMain(); }

}  // namespace

void initHelperSpawnAttributes(posix_spawnattr_t& attributes) {
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

HelperRun runHelper(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds limit, const std::function<void(pid_t)>& started) {
    const Clock::time_point deadline = Clock::now() + limit;
    HelperRun result;
    if (program.empty()) {
        result.why = "no helper program";
        return result;
    }
    int ended[2];
    if (::pipe2(ended, O_CLOEXEC) != 0) {
        result.why = std::string("no pipe for the helper: ") + std::strerror(errno);
        return result;
    }
    // Moved above the descriptor the helper gets, so that the move to it in
    // the child clears close-on-exec.
    const int theirs = ::fcntl(ended[1], F_DUPFD_CLOEXEC, 10);
    ::close(ended[1]);
    if (theirs < 0) {
        ::close(ended[0]);
        result.why = "no pipe for the helper";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, theirs, kEndedPipe);
    posix_spawn_file_actions_addclosefrom_np(&actions, kEndedPipe + 1);
    posix_spawnattr_t attributes;
    initHelperSpawnAttributes(attributes);

    std::vector<std::string> words{program.filename().string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(theirs);
    if (failed != 0) {
        ::close(ended[0]);
        result.why = std::string("the helper could not be started: ") + std::strerror(failed);
        return result;
    }
    ::fcntl(ended[0], F_SETFL, ::fcntl(ended[0], F_GETFL) | O_NONBLOCK);
    if (started) started(pid);

    const bool endedInTime =
        toolkitRunsHere() ? waitServingEvents(ended[0], pid, deadline) : waitPlainly(ended[0], deadline);
    ::close(ended[0]);
    if (!endedInTime) killHelper(pid);
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (!endedInTime) {
        result.outcome = HelperRun::Outcome::given_up;
    } else if (reaped == pid && WIFEXITED(status)) {
        result.outcome = HelperRun::Outcome::exited;
        result.status = WEXITSTATUS(status);
    } else {
        result.outcome = HelperRun::Outcome::signalled;
    }
    return result;
}
