// Work done in a forked child, so that the singletons it makes (the store, the
// settings, with the profile they read) are not inherited by later children.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

// Runs `work` in a forked child and returns its exit code, -1 when it did not exit.
inline int inChild(const std::function<int()>& work) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int rc = work();
        std::fflush(stdout);
        ::_exit(rc);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
