// Starting outside programs from tests: short commands whose output is read,
// and long-running servers stopped by their PID.
#pragma once
#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

namespace norvane::test {

struct CommandResult {
    int exit_code = -1;  // -1 when the program could not run or was killed
    std::string out;
};

// Runs argv[0] (searched in PATH), feeds `input` to its standard input, waits
// at most `timeout` and returns its exit code and standard output.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A background program; stopped (SIGTERM, then SIGKILL) by the destructor.
class Subprocess {
public:
    Subprocess() = default;
    explicit Subprocess(const std::vector<std::string>& argv, bool quiet = true);
    ~Subprocess();
    Subprocess(Subprocess&& other) noexcept;
    Subprocess& operator=(Subprocess&& other) noexcept;

    pid_t pid() const { return pid_; }
    bool running();
    void stop();
    // Waits for the program to end by itself. Returns its exit status (0 to
    // 255); minus the number of the signal that ended it (-15 for SIGTERM,
    // -11 for SIGSEGV); kStillRunning when it had not ended by the timeout
    // (it is then still ours); kNotWaitable when there was nothing to wait
    // for (never started, already reaped, or waitpid failed). The last two
    // and a signal also say so on the standard error.
    int wait(std::chrono::milliseconds timeout);
    static constexpr int kStillRunning = -1000;
    static constexpr int kNotWaitable = -1001;

private:
    pid_t pid_ = -1;
};

// From now on, when this process exits, every program it started and that is
// still running is killed: a test process that ends early (an assertion
// ending it, a library calling exit) must not leave programs that hold its
// output open and keep the test runner waiting.
void endChildrenAtExit();

// The processes whose parent is `parent` and whose name starts with `prefix`
// (the kernel keeps 15 characters of a name).
std::vector<pid_t> childProcessesNamed(pid_t parent, const std::string& prefix);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

}  // namespace norvane::test
