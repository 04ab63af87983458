// The single-instance lock of the real program, as end-to-end tests watch it,
// and the polling wait they use on a process of its own.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace norvane::test {

// The program built beside the test programs (build/src/norvane).
inline std::filesystem::path builtProgram() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "norvane";
}

inline std::filesystem::path programLockFile() {
    return std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "com.clipboard.zembl.lock";
}

// Whether the process has the lock file open, that is, holds the lock.
inline bool holdsProgramLock(pid_t pid) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec) == programLockFile()) return true;
    return false;
}

// Polls `done` until it holds or `limit` has passed; another process is
// watched, so there is nothing to wait on but time.
template <typename Done>
bool waitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace norvane::test
