// The main thread of a process the test started, stopped for the object's
// life while the process's other threads run on: the real program's GUI
// thread busy, as a long step of its own or a loaded machine makes it, and
// serving no events meanwhile. It is traced (ptrace) for that time, as its
// parent may.
#pragma once

#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace norvane::test {

class MainThreadHeld {
public:
    explicit MainThreadHeld(pid_t process) {
        if (ptrace(PTRACE_SEIZE, process, nullptr, nullptr) != 0) return;
        traced_ = process;
        int status = 0;
        held_ = ptrace(PTRACE_INTERRUPT, process, nullptr, nullptr) == 0 &&
                waitpid(process, &status, __WALL) == process && WIFSTOPPED(status);
    }
    ~MainThreadHeld() {
        if (traced_ > 0) ptrace(PTRACE_DETACH, traced_, nullptr, nullptr);
    }
    MainThreadHeld(const MainThreadHeld&) = delete;
    MainThreadHeld& operator=(const MainThreadHeld&) = delete;

    // Stopped, until the object goes.
    bool held() const { return held_; }

private:
    pid_t traced_ = 0;
    bool held_ = false;
};

}  // namespace norvane::test
