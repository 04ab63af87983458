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
    // Waits for the program to end by itself; returns its exit code or -1.
    int wait(std::chrono::milliseconds timeout);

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
