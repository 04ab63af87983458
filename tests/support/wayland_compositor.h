// A Wayland compositor beside a test's X display, as a Wayland desktop session
// has one: Debian's weston with its headless backend, listening in this
// process's XDG_RUNTIME_DIR, stopped by PID when the object goes away.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <set>
#include <string>

#include "support/subprocess.h"

namespace norvane::test {

class WaylandCompositor {
public:
    // Starts weston and returns once its socket listens; throws when it does
    // not within 15 s.
    WaylandCompositor();
    ~WaylandCompositor();
    WaylandCompositor(const WaylandCompositor&) = delete;
    WaylandCompositor& operator=(const WaylandCompositor&) = delete;

    // The value of WAYLAND_DISPLAY that names it.
    const std::string& name() const { return name_; }
    std::filesystem::path socketPath() const;

    // The inodes of the clients' ends of the connections it has accepted;
    // throws when the system's sockets cannot be read.
    std::set<ino_t> clientSockets() const;

private:
    Subprocess server_;
    std::string name_;
};

// The inodes of the sockets the process has open.
std::set<ino_t> socketsOf(pid_t process);

}  // namespace norvane::test
