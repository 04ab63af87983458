/*
 * Starts programs for the tests, waits for them within time limits and sees that they do not
 * outlive the test process. runCommand feeds and reads one program to its end, while a Subprocess
 * owns a running one through pid_, where a value of 0 or less means there is none. Both wait
 * through waitEnded, which collects the child's status, and a collected pid must not be used
 * again. endChildrenAtExit covers what is left over: it finds direct children through /proc and
 * kills them, on a normal exit and on a crash.
 */
#include "support/subprocess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

// POSIX leaves this declaration to the program. Passing it on gives the children the test's own
// environment.
extern char** environ;

namespace norvane::test {
namespace {

// The pointers borrow from `argv`, which must outlive the result. The closing null ends the list
// for posix_spawnp.
std::vector<char*> cArgs(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// How a wait for a program ended.
struct Ended {
    enum class How { exited, signalled, stillRunning, notWaitable } how = How::notWaitable;
    int value = 0;  // the exit status, the signal's number, or waitpid's errno
    bool core = false;
};

// waitpid has no time limit, so this asks without blocking and sleeps 5 ms between tries. The
// status is asked before the clock is read, so a timeout of zero still notices a program that has
// ended.
Ended waitEnded(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return {Ended::How::exited, WEXITSTATUS(status)};
            // Without WUNTRACED or WCONTINUED, waitpid reports only ended children, so one that
            // did not exit was ended by a signal.
            return {Ended::How::signalled, WTERMSIG(status), WCOREDUMP(status) != 0};
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            return {Ended::How::notWaitable, errno};
        }
        if (std::chrono::steady_clock::now() >= deadline) return {Ended::How::stillRunning};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The exit status; -1 when the program did not exit by itself; -2 when it
// was still running at the timeout.
int waitPid(pid_t pid, std::chrono::milliseconds timeout) {
    const Ended ended = waitEnded(pid, timeout);
    if (ended.how == Ended::How::exited) return ended.value;
    // Exit statuses run from 0 to 255, so the negative results cannot be mistaken for one.
    return ended.how == Ended::How::stillRunning ? -2 : -1;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds timeout) {
    CommandResult result;
    int in[2], out[2];
    // O_CLOEXEC closes these descriptors in the child, while the copies dup2 makes as 0 and 1 stay
    // open. Otherwise the child would hold the write end of its own input and never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0) return result;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return result;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    auto args = cArgs(argv);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    // From here the parent gives up the child's ends. If it kept out[1], the read loop below would
    // never see the end of the output.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // posix_spawnp returns the error number itself. There is no child then, so only the two
    // remaining pipe ends need closing.
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return result;
    }
    // Writing on a thread of its own avoids a deadlock: with a large input and a large output,
    // both pipes could fill while parent and child each wait for the other. Closing the descriptor
    // at the end tells the child that its input is complete.
    std::thread writer([fd = in[1], input] {
        size_t off = 0;
        while (off < input.size()) {
            ssize_t n = ::write(fd, input.data() + off, input.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    for (;;) {
        // Worked out afresh each round, so the timeout limits the whole run and not each read.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        int pr = ::poll(&p, 1, static_cast<int>(left.count()));
        if (pr <= 0) break;
        ssize_t n = ::read(out[0], buf, sizeof buf);
        // Zero is the end of the output, reached when no process holds the write end any more.
        if (n <= 0) break;
        result.out.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // The wait gets what is left of the timeout: if the output ended after 300 of 1000 ms, about
    // 700 remain. When nothing is left, the minimum of 1 ms replaces a zero or negative time.
    int code =
        waitPid(pid, std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                deadline - std::chrono::steady_clock::now())));
    if (code == -2) {
        ::kill(pid, SIGKILL);
        // The killed child must still be collected, or it would stay behind as a zombie.
        waitPid(pid, std::chrono::seconds(5));
        code = -1;
    }
    // Joined only after the wait and the kill, since the writer may be blocked on a full pipe for
    // as long as the child runs without reading.
    writer.join();
    result.exit_code = code;
    return result;
}

Subprocess::Subprocess(const std::vector<std::string>& argv, bool quiet) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only output and errors are silenced; standard input stays that of the test.
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    auto args = cArgs(argv);
    // The -1 marks a failed start, which running, stop and wait recognise by pid_ <= 0.
    if (::posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
}

Subprocess::~Subprocess() { stop(); }

// Emptying the source leaves one owner, so its destructor does not stop the program that was
// moved.
Subprocess::Subprocess(Subprocess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
    // Without this test a self-assignment would stop the object's own program.
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

bool Subprocess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // Noticing the end also collects the status, so a later wait finds no program and returns
    // kNotWaitable in place of the exit status.
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return r == 0;
}

void Subprocess::stop() {
    // This guard matters for more than the empty case: kill with pid -1 would signal every process
    // the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // The program has 3 seconds to end on SIGTERM before SIGKILL, and as long again to be
    // collected, so stop takes about 6 seconds at most.
    if (waitPid(pid_, std::chrono::seconds(3)) == -2) {
        ::kill(pid_, SIGKILL);
        waitPid(pid_, std::chrono::seconds(3));
    }
    pid_ = -1;
}

int Subprocess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        std::fprintf(stderr, "Subprocess::wait: no program to wait for\n");
        return kNotWaitable;
    }
    // A copy for the messages, as pid_ is cleared before they are printed.
    const pid_t pid = pid_;
    const Ended ended = waitEnded(pid, timeout);
    switch (ended.how) {
        case Ended::How::exited:
            pid_ = -1;
            return ended.value;
        case Ended::How::signalled:
            pid_ = -1;
            std::fprintf(stderr, "Subprocess::wait: %d was ended by signal %d (%s)%s\n", static_cast<int>(pid),
                         ended.value, strsignal(ended.value), ended.core ? ", core dumped" : "");
            // Negated to keep it apart from an exit status: a program ended by signal 11 gives
            // -11.
            return -ended.value;
        case Ended::How::stillRunning:
            std::fprintf(stderr, "Subprocess::wait: %d still runs after %lld ms\n", static_cast<int>(pid),
                         static_cast<long long>(timeout.count()));
            // pid_ is kept here, so the caller can wait again and the destructor still stops the
            // program.
            return kStillRunning;
        case Ended::How::notWaitable:
            break;
    }
    pid_ = -1;
    std::fprintf(stderr, "Subprocess::wait: waitpid(%d) failed: %s\n", static_cast<int>(pid), strerror(ended.value));
    return kNotWaitable;
}

namespace {

struct ProcessStat {
    std::string name;
    pid_t parent = -1;
};

// The name and parent of process `pid`; parent -1 when they cannot be read.
ProcessStat statOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    // A process may end before its file is opened; the line then stays empty and the search below
    // returns the unreadable result.
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const auto open = stat.find('(');
    // Searching from the end finds the true closing parenthesis: "42 (a) b) S 7 0" gives the name
    // "a) b" and the parent 7.
    const auto end = stat.rfind(')');
    if (open == std::string::npos || end == std::string::npos || end < open) return {};
    char state = 0;
    int parent = -1;
    if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) != 2) return {};
    return {stat.substr(open + 1, end - open - 1), parent};
}

pid_t parentOf(const std::string& pid) { return statOf(pid).parent; }

void killChildren() {
    const pid_t self = ::getpid();
    std::error_code error;
    // With the error code, a /proc that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Only direct children match; a child's own children have another parent and are left
        // alone.
        if (parentOf(name) == self) ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
}

// The parent of a process, read from /proc/<pid>/stat with calls that are
// safe in a signal handler (no allocation, no locks); -1 when unreadable.
pid_t parentReadInHandler(const char* pid) {
    char path[64] = "/proc/";
    size_t length = 6;
    // Stops at 58 characters, so that "/stat" and its closing null, 6 bytes, still fit into the
    // 64. For "1234" the digits fill places 6 to 9 and "/stat" starts at 10.
    for (const char* c = pid; *c != '\0' && length < sizeof path - 6; ++c) path[length++] = *c;
    std::memcpy(path + length, "/stat", 6);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // The parent is the fourth field, so it does not matter if the end of a long line is cut off.
    char stat[512];
    const ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (got <= 0) return -1;
    stat[got] = '\0';
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const char* end = std::strrchr(stat, ')');
    // Tested from left to right, so a short line stops at its null before anything beyond it is
    // read. The parent's digits start 4 places after the parenthesis.
    if (end == nullptr || end[1] != ' ' || end[2] == '\0' || end[3] != ' ') return -1;
    pid_t parent = 0;
    const char* digit = end + 4;
    if (*digit < '0' || *digit > '9') return -1;
    for (; *digit >= '0' && *digit <= '9'; ++digit) parent = parent * 10 + (*digit - '0');
    return parent;
}

// A test process that crashes: its programs go first (best effort; the
// process is dying anyway), then the signal does what it would have done.
// The heap may be what broke, so nothing here allocates.
void killChildrenAndDie(int signal) {
    const pid_t self = ::getpid();
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc >= 0) {
        // getdents64 fills this buffer on the stack, where opendir would allocate. The alignment
        // is needed because the entries are read in place as dirent64.
        alignas(dirent64) char entries[8192];
        ssize_t got = 0;
        while ((got = ::getdents64(proc, entries, sizeof entries)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                // Entries differ in length. Stepping on before the tests lets `continue` skip an
                // entry without meeting it again.
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (*name < '0' || *name > '9') continue;
                if (parentReadInHandler(name) != self) continue;
                pid_t child = 0;
                for (const char* c = name; *c >= '0' && *c <= '9'; ++c) child = child * 10 + (*c - '0');
                ::kill(child, SIGKILL);
            }
        }
        ::close(proc);
    }
    // A handler installed later (the web engine's) may have chained to this
    // one; the default action is what ends the process.
    struct sigaction byDefault {};
    // The signal is raised again under the default action, so the process ends by the original
    // signal and whoever waits for it sees that one.
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    ::raise(signal);
}

}  // namespace

std::vector<pid_t> childProcessesNamed(pid_t parent, const std::string& prefix) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const ProcessStat stat = statOf(name);
        // An empty prefix matches every child of `parent`. The kernel keeps only the first 15
        // characters of a program's name here, so a longer prefix finds nothing.
        if (stat.parent == parent && stat.name.compare(0, prefix.size(), prefix) == 0)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

void endChildrenAtExit() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        // Runs on a normal exit only, not when a signal ends the process; the handlers below cover
        // that case.
        std::atexit(killChildren);
        // Only where nothing else (a sanitizer) handles the signal already.
        for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            struct sigaction current {};
            // A null new action only reads the current one. With SA_SIGINFO set the handler is
            // held in the other field, so sa_handler alone would not tell.
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
                (current.sa_flags & SA_SIGINFO) != 0)
                continue;
            struct sigaction dying {};
            dying.sa_handler = killChildrenAndDie;
            // SA_RESETHAND restores the default action on entry, so a second fault inside the
            // handler ends the process instead of looping. SA_NODEFER leaves the signal unblocked,
            // so raise takes effect at once.
            dying.sa_flags = SA_RESETHAND | SA_NODEFER;
            sigemptyset(&dying.sa_mask);
            ::sigaction(signal, &dying, nullptr);
        }
    });
}

int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket is
    // closed before returning, so the number is not reserved and should be used soon.
    addr.sin_port = 0;
    int port = -1;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

}  // namespace norvane::test
