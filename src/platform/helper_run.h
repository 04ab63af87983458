// A helper program of ours run to its end, out of the program's process, with
// a deadline: work that cannot be interrupted (a library call) is given up by
// killing the process that does it. While it runs, the GUI thread goes on
// serving the toolkit's events.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct HelperRun {
    enum class Outcome {
        exited,     // it ended by itself: `status` is its exit status
        signalled,  // a signal ended it before the deadline
        given_up,   // still running at the deadline: killed
        not_started,
    };
    Outcome outcome = Outcome::not_started;
    int status = -1;
    std::string why;  // when not started
};

// Starts `program` with `arguments` (after its own name), standard input from
// /dev/null, standard output and error the program's, no other descriptor, in
// a process group of its own, and waits until it ends or `limit` has passed.
// Called on the GUI thread of a process whose toolkit has started, the wait
// runs the toolkit's event loop, so events and calls handed to the GUI thread
// are served meanwhile, and the program's end (programEnding) gives the
// helper up at once; elsewhere it waits plainly. At the deadline its
// process group and the helper are killed. Whatever happens, the helper is
// reaped before this returns. `started`, when set, is called with the
// helper's process id once it runs.
HelperRun runHelper(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds limit, const std::function<void(pid_t)>& started = {});

// Spawn attributes for a helper program of ours: no signal blocked, every
// signal's action the default, and a process group of its own, so that what
// it starts can be killed with it. The caller destroys them
// (posix_spawnattr_destroy).
void initHelperSpawnAttributes(posix_spawnattr_t& attributes);
