// The single-instance lock: where it lives and who gets it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>

#include "base/user_folders.h"
#include "platform/single_instance.h"

namespace fs = std::filesystem;

// The tests steer the lock's path through environment variables and ask for the lock from this
// process and from a forked child. Environment changes and a lock once taken outlast the test that
// made them, so each test counts on a process that has not run another.
TEST(InstanceLock, LivesInTheRuntimeFolderElseInTheConfigFolder) {
    const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(instanceLockPath(), runtime / "com.clipboard.zembl.lock");

    const fs::path fallback = xdgConfigHome() / "Norvane" / "com.clipboard.zembl.lock";
    // Empty, relative and missing folders must all count as no runtime folder.
    for (const char* value : {"", "relative/run", "/no/such/folder"}) {
        ::setenv("XDG_RUNTIME_DIR", value, 1);
        EXPECT_EQ(instanceLockPath(), fallback) << value;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(instanceLockPath(), fallback);
    EXPECT_EQ(acquireInstanceLock(), InstanceLock::acquired);
    // The mask keeps the nine permission bits, so the folder must be exactly 0700.
    EXPECT_EQ(fs::status(fallback.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(InstanceLock, TheFirstHolderKeepsItUntilItEnds) {
    // toParent carries the child's one-byte result; toChild never carries data, and its closing is
    // the signal to exit.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child drops its own copy of toChild's write end first; otherwise its read would never
    // reach end-of-file.
    if (child == 0) {
        ::close(toChild[1]);
        const char result = static_cast<char>(acquireInstanceLock());
        (void)!::write(toParent[1], &result, 1);
        char go;
        (void)!::read(toChild[0], &go, 1);
        ::_exit(0);
    }
    ::close(toChild[0]);
    char childResult = -1;
    ASSERT_EQ(::read(toParent[0], &childResult, 1), 1);
    EXPECT_EQ(childResult, static_cast<char>(InstanceLock::acquired));
    EXPECT_EQ(acquireInstanceLock(), InstanceLock::heldElsewhere);

    ::close(toChild[1]);  // the child reads end-of-file and exits
    int status = 0;
    // Reaping the child first makes sure it has ended, and its hold with it, before the lock is
    // asked for again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(acquireInstanceLock(), InstanceLock::acquired);
    // This process holds it now: another attempt, even from here, is refused.
    EXPECT_EQ(acquireInstanceLock(), InstanceLock::heldElsewhere);
}

TEST(InstanceLock, NoLockFileMeansRunningAsTheFirstInstance) {
    // The config folder lies below a regular file, so nothing can be created.
    const fs::path blocker = fs::path(std::getenv("HOME")) / "not-a-folder";
    {
        std::FILE* f = std::fopen(blocker.c_str(), "w");
        std::fclose(f);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    EXPECT_EQ(acquireInstanceLock(), InstanceLock::unavailable);
}
