/*
 * Finds a lock file for the session, creates it if needed and tries an exclusive lock without
 * waiting. The kernel ties the lock to the open descriptor, so it goes when the process ends, even
 * by a crash, and a leftover file blocks nobody.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "base/user_folders.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kLockName = "com.clipboard.zembl.lock";
}

fs::path instanceLockPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const fs::path folder(runtime);
        std::error_code ec;
        if (folder.is_absolute() && fs::is_directory(folder, ec)) return folder / kLockName;
    }
    return xdgConfigHome() / "Norvane" / kLockName;
}

InstanceLock acquireInstanceLock() {
    const fs::path path = instanceLockPath();
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec)) {
        fs::create_directories(path.parent_path().parent_path(), ec);
        ::mkdir(path.parent_path().c_str(), 0700);
    }
    // Close-on-exec keeps the descriptor out of programs started from here; one that inherited it
    // would hold the lock after this process ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return InstanceLock::unavailable;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return InstanceLock::acquired;  // fd stays open on purpose
    // Read before close, which may change errno.
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? InstanceLock::heldElsewhere : InstanceLock::unavailable;
}
